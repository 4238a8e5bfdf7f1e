#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/console.h"
#include "host/host_win32.h"
#include "host/language.h"
#include "host/text.h"

namespace console {

// DOS programs' own way of asking; no path is just "/?".
const char* const kHelpFlag = "/?";

namespace {

// While standard output is a console, the run writes into a pipe, and
// this thread turns what arrives, the ANSI code page's bytes, into UTF-16
// for the console.
HANDLE console_output = INVALID_HANDLE_VALUE;
HANDLE pipe_output = INVALID_HANDLE_VALUE;
HANDLE copier = nullptr;
int saved_output = -1;
bool console_failed = false;
// True while the copier turns bytes it has read into the console's.
std::atomic<bool> showing{false};

// Japanese texts on a console whose ANSI code page cannot hold them are
// UTF-8, each run of their own words between these two bytes, so that
// what a conversion puts between the runs (a path, in the code page)
// stays apart. No path holds either byte.
constexpr char kOwnWords = '\x01';
constexpr char kOwnWordsEnd = '\x02';

bool own_words_in_utf8(std::string_view shift_jis, std::string* out) {
  std::string utf8;
  if (!shift_jis_to_utf8(shift_jis, &utf8)) return false;
  out->clear();
  bool open = false;
  for (size_t i = 0; i < utf8.size();) {
    if (utf8[i] == '%' && i + 1 < utf8.size() && utf8[i + 1] != '%') {
      if (open) out->push_back(kOwnWordsEnd);
      open = false;
      const size_t end =
          utf8.find_first_not_of("-+ #0123456789.*hlLqjzt", i + 1);
      const size_t stop = end == std::string::npos ? utf8.size() : end + 1;
      out->append(utf8, i, stop - i);
      i = stop;
      continue;
    }
    if (!open) out->push_back(kOwnWords);
    open = true;
    const size_t n = utf8[i] == '%' ? 2 : 1;  // "%%" stays whole
    out->append(utf8, i, n);
    i += n;
  }
  if (open) out->push_back(kOwnWordsEnd);
  return true;
}

// Whether the bytes that come next are the texts' own UTF-8.
bool in_own_words = false;

// How many of the bytes end in a whole character.
size_t whole_characters(const std::string& bytes) {
  const unsigned code_page = GetACP();
  bool own_words = in_own_words;
  size_t whole = 0;
  while (whole < bytes.size()) {
    const char c = bytes[whole];
    if (c == kOwnWords || c == kOwnWordsEnd) {
      own_words = c == kOwnWords;
      ++whole;
      continue;
    }
    const size_t length = host::win32::character_length(
        own_words ? CP_UTF8 : code_page, std::string_view(bytes).substr(whole));
    if (length == 0) break;
    whole += length;
  }
  return whole;
}

void append_wide(UINT code_page, const std::string& bytes, std::wstring* wide) {
  if (bytes.empty()) return;
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(),
                                    static_cast<int>(bytes.size()), nullptr, 0);
  const size_t at = wide->size();
  wide->resize(at + static_cast<size_t>(n));
  MultiByteToWideChar(code_page, 0, bytes.data(),
                      static_cast<int>(bytes.size()), &(*wide)[at], n);
}

void show(const std::string& bytes) {
  std::wstring wide;
  std::string run;
  for (char c : bytes) {
    if (c != kOwnWords && c != kOwnWordsEnd) {
      run.push_back(c);
      continue;
    }
    append_wide(in_own_words ? CP_UTF8 : CP_ACP, run, &wide);
    run.clear();
    in_own_words = c == kOwnWords;
  }
  append_wide(in_own_words ? CP_UTF8 : CP_ACP, run, &wide);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    if (!WriteConsoleW(console_output, wide.data() + done,
                       static_cast<DWORD>(wide.size() - done), &written,
                       nullptr) ||
        written == 0) {
      console_failed = true;
      return;
    }
    done += written;
  }
}

// What has arrived, as soon as it has, but for a character whose last
// byte is still to come.
DWORD WINAPI copy_to_console(void*) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe_output, buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    showing = true;
    pending.append(buffer, got);
    const size_t whole = whole_characters(pending);
    show(pending.substr(0, whole));
    pending.erase(0, whole);
    showing = false;
  }
  show(pending);
  return 0;
}

bool is_console(HANDLE handle) {
  DWORD mode;
  return GetConsoleMode(handle, &mode) != 0;
}

void write_through_console() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!is_console(output)) return;
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end),
                                 _O_WRONLY | _O_TEXT);
  if (fd < 0) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    return;
  }
  std::fflush(stdout);
  // Taking over descriptor 1 closes its handle: the console is written
  // through the copy that gives descriptor 1 back at the end.
  saved_output = _dup(1);
  console_output = reinterpret_cast<HANDLE>(_get_osfhandle(saved_output));
  pipe_output = read_end;
  _dup2(fd, 1);
  _close(fd);
  copier = CreateThread(nullptr, 0, copy_to_console, nullptr, 0, nullptr);
  if (!copier) {  // the bytes as they stand, then
    _dup2(saved_output, 1);
    _close(saved_output);
    CloseHandle(read_end);
  }
}

}  // namespace

void start() {
  const LocaleVariables variables = locale_variables();

  // The variables, as Git Bash and MSYS2 set them, choose only the
  // language; the bytes are the ANSI code page's.
  bool japanese = false;
  switch (asked_language(variables)) {
    case AskedLanguage::kJapanese: japanese = true; break;
    case AskedLanguage::kEnglish: break;
    case AskedLanguage::kNone:
      japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
      break;
  }
  // Japanese is Shift-JIS in the code page 932, the home system's own
  // listing, and UTF-8 where that is the ANSI code page (Windows' "Use
  // Unicode UTF-8 for worldwide language support"), as the names an .rme
  // holds are then too; any other code page cannot hold it, but a console
  // shows it all the same.
  TextForm form;
  form.language = japanese ? Language::kJapanese : Language::kEnglish;
  form.charset = Charset::kShiftJis;
  write_through_console();
  const unsigned code_page = GetACP();
  form.listing = japanese && code_page == 932;
  if (code_page == CP_UTF8) {
    form.charset = Charset::kUtf8;
  } else if (japanese && code_page != 932) {
    if (copier) {
      form.charset = Charset::kOther;
      form.convert = own_words_in_utf8;
    } else {
      form.language = Language::kEnglish;
    }
  }
  set_text_form(form);
}

bool finish() {
  if (!copier) return true;
  std::fflush(stdout);
  // The pipe's last writer closes, and the thread sees its end.
  _dup2(saved_output, 1);
  _close(saved_output);
  WaitForSingleObject(copier, INFINITE);
  CloseHandle(copier);
  CloseHandle(pipe_output);
  copier = nullptr;
  return !console_failed;
}

}  // namespace console

namespace host {
namespace win32 {

bool wait_for_pipe_drained(HANDLE pipe, const std::atomic<bool>& busy,
                           unsigned long limit_ms) {
  const ULONGLONG end = GetTickCount64() + limit_ms;
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr))
      return true;  // no pipe, or its reader is gone
    if (waiting == 0 && !busy) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(5);
  }
}

void drain_console_copy(unsigned long limit_ms) {
  if (console::copier)
    wait_for_pipe_drained(console::pipe_output, console::showing, limit_ms);
}

// The lead bytes of UTF-8 and GB18030 are not the code page's "DBCS lead
// bytes" (IsDBCSLeadByte is 0 for every byte of both): their lengths are
// their own. A byte that starts no character of the code page stands
// alone, as the conversion shows it, and so does a sequence broken off by
// a byte that cannot continue it.
size_t character_length(unsigned code_page, std::string_view text) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const auto between = [](uint8_t byte, uint8_t low, uint8_t high) {
    return byte >= low && byte <= high;
  };
  if (text.empty()) return 0;
  const uint8_t first = at(0);
  if (first < 0x80) return 1;
  if (code_page == CP_UTF8) {
    const size_t length = between(first, 0xC2, 0xDF)   ? 2
                          : between(first, 0xE0, 0xEF) ? 3
                          : between(first, 0xF0, 0xF4) ? 4
                                                       : 1;
    for (size_t i = 1; i < length; ++i) {
      if (i == text.size()) return 0;
      if ((at(i) & 0xC0) != 0x80) return i;
    }
    return length;
  }
  if (code_page == kGb18030) {
    // 81-FE then 40-FE (not 7F), or 81-FE 30-39 81-FE 30-39.
    if (!between(first, 0x81, 0xFE)) return 1;
    if (text.size() < 2) return 0;
    if (between(at(1), 0x30, 0x39)) return text.size() < 4 ? 0 : 4;
    return between(at(1), 0x40, 0xFE) && at(1) != 0x7F ? 2 : 1;
  }
  if (!IsDBCSLeadByteEx(code_page, first)) return 1;
  return text.size() < 2 ? 0 : 2;
}

}  // namespace win32
}  // namespace host

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/console.h"
#include "common/language.h"
#include "common/text.h"

namespace console {

// DOS programs' own way of asking; no path is just "/?".
const char* const kHelpFlag = "/?";

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// While standard output is a console, the run writes into a pipe, and
// this thread turns what arrives, the ANSI code page's bytes, into UTF-16
// for the console.
HANDLE console_output = INVALID_HANDLE_VALUE;
HANDLE pipe_output = INVALID_HANDLE_VALUE;
HANDLE copier = nullptr;
int saved_output = -1;
bool console_failed = false;

void show(const std::string& bytes) {
  if (bytes.empty()) return;
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(),
                                    static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                      &wide[0], n);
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

// What has arrived, as soon as it has, but for a lead byte whose second
// byte is still to come: no character is cut in two.
DWORD WINAPI copy_to_console(void*) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe_output, buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    pending.append(buffer, got);
    size_t whole = 0;
    while (whole < pending.size()) {
      const size_t length =
          IsDBCSLeadByte(static_cast<BYTE>(pending[whole])) ? 2 : 1;
      if (whole + length > pending.size()) break;
      whole += length;
    }
    show(pending.substr(0, whole));
    pending.erase(0, whole);
  }
  show(pending);
  return 0;
}

void write_through_console() {
  DWORD mode;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!GetConsoleMode(output, &mode)) return;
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
  LocaleVariables variables;
  variables.lc_all = variable("LC_ALL");
  variables.lc_messages = variable("LC_MESSAGES");
  variables.lc_ctype = variable("LC_CTYPE");
  variables.lang = variable("LANG");
  variables.language = variable("LANGUAGE");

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
  TextForm form;
  form.charset = Charset::kShiftJis;
  // The Japanese texts need code page 932; a path of another code page
  // could not be printed beside them.
  form.language =
      japanese && GetACP() == 932 ? Language::kJapanese : Language::kEnglish;
  set_text_form(form);
  write_through_console();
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

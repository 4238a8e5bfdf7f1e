#include "host/host_win32.h"

#include <conio.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwctype>
#include <string>

#include "host/host.h"
#include "host/temp_names.h"
#include "host/texts.h"

namespace host {

namespace {

// A byte of the ANSI code page (Shift-JIS on a Japanese system) that
// starts a two-byte character, whose second byte may be 0x5C.
bool is_ansi_lead_byte(uint8_t byte) { return IsDBCSLeadByte(byte) != 0; }

}  // namespace

const PathRules kPathRules = {kWindowsSeparators, is_ansi_lead_byte};

namespace {

// A file that another program holds open for a moment (a virus scanner,
// the search indexer, a cloud-sync client, the map editor) is tried again
// after growing pauses, about a second in all.
constexpr DWORD kPausesMs[] = {10, 20, 30, 50, 70, 100, 130, 160, 200, 230};

// Set when the console window closes or the session ends: Windows gives
// the process a few seconds, so nothing waits any more.
std::atomic<bool> closing{false};

win32::ReplaceStep replace_step = win32::replace_file;
void (*process_end)(unsigned code) = [](unsigned code) { ExitProcess(code); };

// The names of the files themselves (Target::path, temporary files and
// backups) are this host's own form, UTF-8 of the UTF-16 path, so that no
// character is lost on the way back to the system.
std::wstring from_code_page(UINT code_page, const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(code_page, 0, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()),
                      &wide[0], n);
  return wide;
}

std::string utf8_of(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      &text[0], n, nullptr, nullptr);
  return text;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::wstring full_path(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), n, &full[0], nullptr));
  return full;
}

// Paths whose full path comes near MAX_PATH take the \\?\ form, which has
// no such limit; room is left for a temporary name beside them. A short
// relative path under a deep current directory is long too. A \\?\ path
// the user gave stays as it is.
std::wstring system_path(std::wstring path) {
  if (starts_with(path, L"\\\\?\\")) return path;
  const std::wstring full = full_path(path);
  if (full.size() < MAX_PATH - 32 || starts_with(full, L"\\\\.\\")) return path;
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The names Windows keeps for devices in every directory, with any
// extension and trailing dots or spaces: CON, PRN, AUX, NUL, COM0 to COM9,
// LPT0 to LPT9 (also with the superscript digits), CONIN$ and CONOUT$.
bool is_device_name(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/:");
  std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" ||
      name == L"CONIN$" || name == L"CONOUT$")
    return true;
  if (name.size() != 4 ||
      (name.compare(0, 3, L"COM") != 0 && name.compare(0, 3, L"LPT") != 0))
    return false;
  const wchar_t digit = name[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' ||
         digit == L'\u00B2' || digit == L'\u00B3';
}

// True when path names a device rather than a file: a \\.\ path, one that
// the system makes into one, or a reserved name. In the \\?\ form a
// reserved name would be an ordinary file, but one that hardly any
// program can open again: it is refused all the same.
bool names_device(const std::wstring& path) {
  // \\?\C: and \\?\Volume{...} are volumes, not the files on them.
  if (starts_with(path, L"\\\\?\\") &&
      path.find_first_of(L"\\/", 4) == std::wstring::npos)
    return true;
  return starts_with(path, L"\\\\.\\") ||
         starts_with(full_path(path), L"\\\\.\\") || is_device_name(path);
}

// A path as the programs form it, in the ANSI code page.
std::wstring ansi_path(const std::string& path) {
  return system_path(from_code_page(CP_ACP, path));
}

// A path of the host's own form.
std::wstring own_path(const std::string& path) {
  return from_code_page(CP_UTF8, path);
}

// "dir\" of "dir\name", "C:" of "C:name", "" of "name".
std::wstring directory_of(const std::wstring& path) {
  const size_t end = path.find_last_of(L"\\/:");
  return end == std::wstring::npos ? L"" : path.substr(0, end + 1);
}

std::wstring temp_name(const std::wstring& directory) {
  static const unsigned long pid = GetCurrentProcessId();
  static std::atomic<unsigned> serial{0};
  wchar_t name[64];
  std::swprintf(name, 64, L".~%lu-%u.tmp", pid, serial++);
  return directory + name;
}

bool is_busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// ReplaceFileW's failures half-way, after which put_in_place() has put
// the old file back under its own name: an open handle caused them, as a
// sharing violation does.
bool is_half_way(DWORD error) {
  return error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}

// Runs step (which returns 0 or a Win32 error) until it succeeds, fails
// otherwise than by a busy file, or the pauses are used up. The last
// error is left in GetLastError().
template <typename Step>
bool with_retries(Step step) {
  for (size_t attempt = 0;; ++attempt) {
    const DWORD error = step();
    if (error == 0) return true;
    if (attempt == sizeof kPausesMs / sizeof kPausesMs[0] || closing ||
        !(is_busy(error) || is_half_way(error))) {
      SetLastError(error);
      return false;
    }
    Sleep(kPausesMs[attempt]);
  }
}

DWORD error_of(BOOL done) { return done ? 0 : GetLastError(); }

// Moves from to to, replacing what is there only when asked.
bool move(const std::wstring& from, const std::wstring& to, bool replace) {
  return with_retries([&] {
    return error_of(MoveFileExW(from.c_str(), to.c_str(),
                                replace ? MOVEFILE_REPLACE_EXISTING : 0));
  });
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Opened for its attributes only, which no sharing mode of another
// program's handle forbids; a link itself, not what it leads to.
bool identify_file(const std::wstring& path, win32::FileId* id) {
  const HANDLE file = CreateFileW(
      path.empty() ? L"." : path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->file =
      static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

std::wstring kept_name(const std::wstring& temp) {
  const size_t dot = temp.size() - 4;
  return temp.substr(0, dot) + L".old" + temp.substr(dot);
}

// FileDispositionInfoEx, which the headers declare only for a version
// number that no _WIN32_WINNT reaches.
constexpr auto kFileDispositionInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Deletes the file at path. Its name goes at once, even while another
// program has the file open with delete shared: by the POSIX delete
// where the system has it (NTFS on Windows 10 1709 and later), by a
// rename to a fresh temporary name elsewhere, so that a file that cannot
// go yet blocks no later run. A holder that shares no delete blocks
// both: only the wait helps there.
bool erase(const std::wstring& path) {
  std::wstring name = path;
  return with_retries([&]() -> DWORD {
    const HANDLE file = CreateFileW(
        name.c_str(), DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? 0
                 : error;
    }
    FILE_DISPOSITION_INFO_EX posix = {FILE_DISPOSITION_FLAG_DELETE |
                                      FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    const BOOL gone = SetFileInformationByHandle(file, kFileDispositionInfoEx,
                                                 &posix, sizeof posix);
    CloseHandle(file);
    if (gone) return 0;
    const std::wstring fresh = temp_name(directory_of(name));
    if (MoveFileExW(name.c_str(), fresh.c_str(), 0)) name = fresh;
    return error_of(DeleteFileW(name.c_str()));
  });
}

// True when standard output was a console at the start.
bool console_output = false;

// Outputs going into place hold it; an interrupt waits for it, and then
// never gives it back.
CRITICAL_SECTION& commit_lock() {
  static struct Lock {
    Lock() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
  } lock;
  return lock.section;
}

void remove_temp(const char* path) { erase(own_path(path)); }

BOOL WINAPI console_event(DWORD event) {
  return win32::on_console_event(event);
}

bool is_console(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void start_program() {
  commit_lock();
  SetConsoleCtrlHandler(console_event, TRUE);
  console_output = is_console(STD_OUTPUT_HANDLE);
}

void finish_program() {
  if (console_output) {
    // A window that only this program uses closes when it ends, before
    // anyone has read it; from a prompt, a batch file or a pipe there are
    // other processes on the console, or no console at all.
    DWORD processes[2];
    if (is_console(STD_INPUT_HANDLE) &&
        GetConsoleProcessList(processes, 2) == 1) {
      std::fputs(common_text::kPressAKey, stdout);
      std::fflush(stdout);
      _getch();
    }
  }
}

bool argument_fits_code_page(int index) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return true;
  BOOL lost = FALSE;
  if (index < count)
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, arguments[index], -1,
                        nullptr, 0, nullptr, &lost);
  LocalFree(arguments);
  return !lost;
}

InputFile::~InputFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InputFile::open(const std::string& path) {
  // A device (CON, COM1.bmp, \\.\...) would be read, or waited on, as if
  // it were the file.
  if (names_device(from_code_page(CP_ACP, path))) return false;
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE file =
      CreateFileW(ansi_path(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_STANDARD_INFO standard;
  LARGE_INTEGER size;
  if (GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard,
                                    sizeof standard) ||
      standard.Directory || !GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  size_ = size.QuadPart > 0 ? static_cast<uint64_t>(size.QuadPart) : 0;
  return true;
}

size_t InputFile::read_at(uint64_t offset, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const DWORD chunk =
        n - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n - done);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out + done, chunk, &got,
                  &at) ||
        got == 0)
      break;
    done += got;
  }
  return done;
}

bool make_directory(const std::string& path) {
  return CreateDirectoryW(ansi_path(path).c_str(), nullptr) != 0;
}

bool is_plain_file(const std::string& path) {
  // Hidden and system files count, and so does a link that leads nowhere;
  // a device is no file.
  if (names_device(from_code_page(CP_ACP, path))) return false;
  const DWORD attributes = GetFileAttributesW(ansi_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool probe_target(const std::string& output, Target* target) {
  target->exists = false;
  target->mode = 0;
  target->id = 0;
  if (names_device(from_code_page(CP_ACP, output))) return false;
  std::wstring path = ansi_path(output);
  DWORD attributes = GetFileAttributesW(path.c_str());
  target->exists = attributes != INVALID_FILE_ATTRIBUTES;
  target->mode = 0;
  if (!target->exists) {
    const DWORD error = GetLastError();
    target->path = utf8_of(path);
    // A target that does not exist yet needs only a directory where a
    // file can be made, which creating the temporary file finds out.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A symbolic link: the file it leads to is the one to replace.
    const HANDLE file = CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    wchar_t final_path[32768];
    const DWORD n = GetFinalPathNameByHandleW(file, final_path, 32768,
                                              FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (n == 0 || n >= 32768) return false;
    path.assign(final_path, n);
    attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  }
  target->path = utf8_of(path);
  target->mode = attributes;
  // Which file is there now, by which a later run tells, after this one
  // was killed, whether the new file has taken its place.
  win32::FileId id;
  target->id = identify_file(path, &id) ? id.file : 0;
  // A read-only file cannot be opened for writing, and a directory is no
  // file.
  return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}

FileHandle create_temp_beside(const Target& target, std::string* temp_path,
                              int* slot) {
  const std::wstring directory = directory_of(own_path(target.path));
  if (!win32::lock_for_temp(directory)) return kNoFile;
  // Made with the old file's attributes (a hidden or system file stays
  // so), which costs no call of its own.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = target.exists && (target.mode & kKept)
                               ? target.mode & kKept
                               : FILE_ATTRIBUTE_NORMAL;
  // The console handler, on its own thread, removes the temporary files
  // once: a file is made while it waits, never after it.
  EnterCriticalSection(&commit_lock());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring candidate = temp_name(directory);
    *temp_path = utf8_of(candidate);
    *slot = temp_names::add(temp_path->c_str());
    // Shared for deletion only, so that the console control handler,
    // on its own thread, can remove it while it is being written.
    const HANDLE file =
        CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      LeaveCriticalSection(&commit_lock());
      return reinterpret_cast<FileHandle>(file);
    }
    const bool taken = GetLastError() == ERROR_FILE_EXISTS;
    temp_names::remove(*slot);
    if (!taken) break;
  }
  LeaveCriticalSection(&commit_lock());
  *slot = -1;
  temp_path->clear();
  return kNoFile;
}

bool write_all(FileHandle file, const uint8_t* data, size_t n) {
  while (n > 0) {
    const DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &done,
                   nullptr) ||
        done == 0)
      return false;
    data += done;
    n -= done;
  }
  return true;
}

bool close_file(FileHandle file) {
  return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0;
}

bool put_in_place(const std::string& temp, const Target& target,
                  std::string* backup) {
  backup->clear();
  const std::wstring from = own_path(temp);
  const std::wstring to = own_path(target.path);
  if (!target.exists) return move(from, to, false);
  // ReplaceFileW keeps the old file's attributes and security on the new
  // one, and the old contents under the backup name. It may stop
  // half-way; whatever it left, the old file goes back under its own name
  // before the next try, and after the last one.
  const std::wstring aside = kept_name(from);
  const bool placed = with_retries([&] {
    const DWORD error = replace_step(to.c_str(), from.c_str(), aside.c_str());
    if (error != 0 && !exists(to) && exists(aside))
      MoveFileExW(aside.c_str(), to.c_str(), 0);
    return error;
  });
  // The old file would not go back at once, or the window is closing: it
  // is worth the pauses all the same, or the user's file is left under a
  // temporary name.
  for (DWORD pause : kPausesMs) {
    if (placed || exists(to) || !exists(aside) ||
        MoveFileExW(aside.c_str(), to.c_str(), 0))
      break;
    Sleep(pause);
  }
  if (placed) *backup = utf8_of(aside);
  return placed;
}

bool restore_target(const Target& target, const std::string& backup) {
  const std::wstring to = own_path(target.path);
  if (backup.empty()) return erase(to);
  return move(own_path(backup), to, true);
}

void remove_file(const std::string& path) { erase(own_path(path)); }

void hold_interrupts() { EnterCriticalSection(&commit_lock()); }

void release_interrupts() { LeaveCriticalSection(&commit_lock()); }

bool to_utf8(const std::string& text, std::string* utf8) {
  if (text.empty()) return utf8->clear(), true;
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n == 0) return false;
  *utf8 = utf8_of(from_code_page(CP_ACP, text));
  return true;
}

bool from_utf8(const std::string& utf8, std::string* text) {
  text->clear();
  if (utf8.empty()) return true;
  const int w = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (w == 0) return false;
  const std::wstring wide = from_code_page(CP_UTF8, utf8);
  BOOL lost = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, &lost);
  if (n == 0 || lost) return false;
  text->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                      static_cast<int>(wide.size()), &(*text)[0], n, nullptr,
                      nullptr);
  return true;
}

bool is_regular_file(const std::string& path) {
  const std::wstring name = ansi_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return false;
  // A name such as CON or NUL is a device whatever its attributes say.
  const HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return disk;
}

namespace win32 {

uint32_t replace_file(const wchar_t* target, const wchar_t* replacement,
                      const wchar_t* backup) {
  return ReplaceFileW(target, replacement, backup,
                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
             ? 0
             : GetLastError();
}

void set_replace_step(ReplaceStep step) {
  replace_step = step ? step : replace_file;
}

int on_console_event(unsigned long event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // A few seconds of grace: the outputs going into place are settled
      // or undone without waiting for busy files.
      closing = true;
      [[fallthrough]];
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      EnterCriticalSection(&commit_lock());
      temp_names::for_each(remove_temp);
      process_end(STATUS_CONTROL_C_EXIT);
      return TRUE;
  }
  return FALSE;
}

void set_process_end(void (*end)(unsigned code)) {
  process_end = end ? end : [](unsigned code) { ExitProcess(code); };
  closing = false;
}

std::wstring ansi_path(const std::string& path) {
  return host::ansi_path(path);
}
std::wstring own_path(const std::string& path) { return host::own_path(path); }
std::string to_utf8(const std::wstring& wide) { return host::utf8_of(wide); }
std::wstring directory_of(const std::wstring& path) {
  return host::directory_of(path);
}
bool file_id(const std::wstring& path, FileId* id) {
  return identify_file(path, id);
}
std::wstring kept_name(const std::wstring& temp) {
  return host::kept_name(temp);
}
bool move(const std::wstring& from, const std::wstring& to, bool replace) {
  return host::move(from, to, replace);
}
bool erase(const std::wstring& path) { return host::erase(path); }

}  // namespace win32

}  // namespace host

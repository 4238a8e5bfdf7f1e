#include <conio.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/host.h"
#include "common/temp_names.h"
#include "common/texts.h"

namespace host {

namespace {

// A byte of the ANSI code page (Shift-JIS on a Japanese system) that
// starts a two-byte character, whose second byte may be 0x5C.
bool is_ansi_lead_byte(uint8_t byte) { return IsDBCSLeadByte(byte) != 0; }

}  // namespace

// '/' is an ordinary character in DOS paths, as on the home system.
const PathRules kPathRules = {kDosSeparators, is_ansi_lead_byte};

namespace {

// A replacement that another program's open handle blocks (a virus
// scanner, a viewer, the map editor) is tried again, for half a second at
// most.
constexpr int kReplaceTries = 10;
constexpr DWORD kReplacePauseMs = 50;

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

std::string to_utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      &text[0], n, nullptr, nullptr);
  return text;
}

// Paths near MAX_PATH and longer take the \\?\ form of their full path,
// which has no such limit; room is left for a temporary name beside them.
std::wstring system_path(std::wstring path) {
  if (path.size() < MAX_PATH - 32 || path.rfind(L"\\\\?\\", 0) == 0)
    return path;
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), n, &full[0], nullptr));
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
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
  static unsigned serial = 0;
  wchar_t name[64];
  std::swprintf(name, 64, L".~%lu-%u.tmp", pid, serial++);
  return directory + name;
}

bool is_transient(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// Moves from to to, replacing what is there only when asked.
bool move(const std::wstring& from, const std::wstring& to, bool replace) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(),
                    replace ? MOVEFILE_REPLACE_EXISTING : 0))
      return true;
    if (attempt + 1 == kReplaceTries || !is_transient(GetLastError()))
      return false;
    Sleep(kReplacePauseMs);
  }
}

// The console's output code page before the run, 0 when there is no
// console.
UINT console_code_page = 0;

// Outputs going into place hold it; an interrupt waits for it, and then
// never gives it back.
CRITICAL_SECTION& commit_lock() {
  static struct Lock {
    Lock() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
  } lock;
  return lock.section;
}

void remove_temp(const char* path) { DeleteFileW(own_path(path).c_str()); }

// Runs on a thread of its own while the program goes on.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EnterCriticalSection(&commit_lock());
      temp_names::for_each(remove_temp);
      if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
      ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  return FALSE;
}

bool is_console(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void start_program() {
  commit_lock();
  SetConsoleCtrlHandler(on_console_event, TRUE);
  // The texts are Shift-JIS: a console of any language shows them right.
  if (is_console(STD_OUTPUT_HANDLE)) {
    console_code_page = GetConsoleOutputCP();
    SetConsoleOutputCP(932);
  }
}

void finish_program() {
  if (console_code_page != 0) {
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
    SetConsoleOutputCP(console_code_page);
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
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE file =
      CreateFileW(ansi_path(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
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
  // Hidden and system files count, and so does a link that leads nowhere.
  const DWORD attributes = GetFileAttributesW(ansi_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool probe_target(const std::string& output, Target* target) {
  std::wstring path = ansi_path(output);
  DWORD attributes = GetFileAttributesW(path.c_str());
  target->exists = attributes != INVALID_FILE_ATTRIBUTES;
  target->mode = 0;
  if (!target->exists) {
    const DWORD error = GetLastError();
    target->path = to_utf8(path);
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
  target->path = to_utf8(path);
  target->mode = attributes;
  // A read-only file cannot be opened for writing, and a directory is no
  // file.
  return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}

FileHandle create_temp_beside(const Target& target, std::string* temp_path,
                              int* slot) {
  const std::wstring directory = directory_of(own_path(target.path));
  // Made with the old file's attributes (a hidden or system file stays
  // so), which costs no call of its own.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = target.exists && (target.mode & kKept)
                               ? target.mode & kKept
                               : FILE_ATTRIBUTE_NORMAL;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring candidate = temp_name(directory);
    *temp_path = to_utf8(candidate);
    *slot = temp_names::add(temp_path->c_str());
    const HANDLE file = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<FileHandle>(file);
    const bool taken = GetLastError() == ERROR_FILE_EXISTS;
    temp_names::remove(*slot);
    if (!taken) break;
  }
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
  // one, and the old contents under the backup name.
  const std::wstring aside = temp_name(directory_of(to));
  for (int attempt = 0;; ++attempt) {
    if (ReplaceFileW(to.c_str(), from.c_str(), aside.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      *backup = to_utf8(aside);
      return true;
    }
    const DWORD error = GetLastError();
    // The old file went to the backup name, the new one could not follow.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      move(aside, to, false);
      return false;
    }
    if (attempt + 1 == kReplaceTries || !is_transient(error)) return false;
    Sleep(kReplacePauseMs);
  }
}

bool restore_target(const Target& target, const std::string& backup) {
  const std::wstring to = own_path(target.path);
  if (backup.empty()) return DeleteFileW(to.c_str()) != 0;
  return move(own_path(backup), to, true);
}

void remove_file(const std::string& path) {
  DeleteFileW(own_path(path).c_str());
}

void hold_interrupts() { EnterCriticalSection(&commit_lock()); }

void release_interrupts() { LeaveCriticalSection(&commit_lock()); }

bool to_utf8(const std::string& text, std::string* utf8) {
  if (text.empty()) return utf8->clear(), true;
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n == 0) return false;
  *utf8 = to_utf8(from_code_page(CP_ACP, text));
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

}  // namespace host

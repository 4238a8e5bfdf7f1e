// The Windows host's files and paths: the ANSI code page's paths as the
// system's UTF-16, devices, inputs, directories, and the tests for a plain
// or a regular file.
#include "host/host_win32.h"

#include <windows.h>

#include <cwctype>
#include <string>

#include "host/host.h"
#include "host/run_record.h"

namespace host {

namespace {

// A byte of the ANSI code page (Shift-JIS on a Japanese system) that
// starts a two-byte character, whose second byte may be 0x5C.
bool is_ansi_lead_byte(uint8_t byte) { return IsDBCSLeadByte(byte) != 0; }

}  // namespace

const PathRules kPathRules = {kWindowsSeparators, is_ansi_lead_byte};

namespace {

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

// True from Windows 11 on (build 22000), which keeps the device names
// only bare: CON.bmp is a file there. Asked of ntdll, which tells the
// truth to a program without a manifest.
bool devices_only_bare() {
  static const bool bare = [] {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                 GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    return get && get(&version) == 0 &&
           (version.dwMajorVersion > 10 ||
            (version.dwMajorVersion == 10 && version.dwBuildNumber >= 22000));
  }();
  return bare;
}

bool is_device_name(const std::wstring& path) {
  return win32::is_reserved_name(path, devices_only_bare());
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

}  // namespace

bool argument_fits_code_page(int index) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return true;
  std::string bytes;
  const bool fits =
      index >= count || win32::narrow(GetACP(), arguments[index], &bytes);
  LocalFree(arguments);
  return fits;
}

namespace {

// The messages' reason for a Windows error: the common ones by name, any
// other in the system's English words where it has them.
OpenError error_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return {OpenFailure::kNoSuchFile, ""};
    case ERROR_ACCESS_DENIED: return {OpenFailure::kNoPermission, ""};
    case ERROR_DIRECTORY: return {OpenFailure::kDirectory, ""};
    case ERROR_FILENAME_EXCED_RANGE: return {OpenFailure::kNameTooLong, ""};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return {OpenFailure::kInUse, ""};
  }
  char* words = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<char*>(&words), 0, nullptr);
  std::string reason = n > 0 && words ? std::string(words, n) : "";
  if (words) LocalFree(words);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  // The English words are ASCII; a system without them says the number.
  for (char c : reason)
    if (static_cast<unsigned char>(c) >= 0x80) reason.clear();
  if (reason.empty()) reason = "Windows error " + std::to_string(error);
  return {OpenFailure::kOther, reason};
}

}  // namespace

InputFile::~InputFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InputFile::open(const std::string& path) {
  error_ = {};
  // A device (CON, COM1.bmp, \\.\...) would be read, or waited on, as if
  // it were the file.
  if (names_device(from_code_page(CP_ACP, path))) {
    error_ = {OpenFailure::kNotRegularFile, ""};
    return false;
  }
  // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
  const std::wstring name = ansi_path(path);
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = error_of(GetLastError());
    // A directory says "access denied".
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (error_.why == OpenFailure::kNoPermission &&
        attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      error_ = {OpenFailure::kDirectory, ""};
    return false;
  }
  FILE_STANDARD_INFO standard = {};
  LARGE_INTEGER size;
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  if (!disk ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard,
                                    sizeof standard) ||
      standard.Directory || !GetFileSizeEx(file, &size)) {
    error_ = !disk                ? OpenError{OpenFailure::kNotRegularFile, ""}
             : standard.Directory ? OpenError{OpenFailure::kDirectory, ""}
                                  : error_of(GetLastError());
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  size_ = size.QuadPart > 0 ? static_cast<uint64_t>(size.QuadPart) : 0;
  // An output's file read through a link: a killed run's record where
  // the link leads is put right first, as if this run wrote there.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  const size_t end = name.find_last_of(L"\\/");
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      is_output_name(win32::to_utf8(
          end == std::wstring::npos ? name : name.substr(end + 1)))) {
    std::wstring final_path(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(
        file, &final_path[0], static_cast<DWORD>(final_path.size()),
        FILE_NAME_NORMALIZED);
    if (n > 0 && n < final_path.size()) {
      final_path.resize(n);
      win32::lock_for_temp(win32::directory_of(final_path));
    }
  }
  return true;
}

size_t InputFile::read_at(uint64_t offset, uint8_t* out, size_t n) {
  // Nothing is asked of the system past the size the file had when it
  // was opened, which is the size the readers go by.
  if (offset >= size_) return 0;
  if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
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

OpenError why_not_created(const std::string& path) {
  if (names_device(from_code_page(CP_ACP, path)))
    return {OpenFailure::kNotRegularFile, ""};
  const std::wstring name = ansi_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND)
      return {OpenFailure::kNoSuchDirectory, ""};
    if (error == ERROR_FILE_NOT_FOUND) return {};
    return error_of(error);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return {OpenFailure::kDirectory, ""};
  if (attributes & FILE_ATTRIBUTE_READONLY)
    return {OpenFailure::kNoPermission, ""};
  return {};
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
  return win32::narrow(GetACP(), from_code_page(CP_UTF8, utf8), text);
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

// UTF-8 and GB18030 hold every character, and WideCharToMultiByte takes
// no flag but WC_ERR_INVALID_CHARS for them and no used-default argument:
// anything else fails with ERROR_INVALID_FLAGS or ERROR_INVALID_PARAMETER.
// What they cannot take is UTF-16 that is no text, a lone surrogate.
// Every other code page replaces a character it lacks, by a look-alike
// unless told not to, and says so in the used-default argument.
Narrowing narrowing_for(unsigned code_page) {
  if (code_page == CP_UTF8 || code_page == kGb18030)
    return {WC_ERR_INVALID_CHARS, false};
  return {WC_NO_BEST_FIT_CHARS, true};
}

bool narrow(unsigned code_page, const std::wstring& wide, std::string* text) {
  text->clear();
  if (wide.empty()) return true;
  const Narrowing how = narrowing_for(code_page);
  BOOL lost = FALSE;
  BOOL* const lost_at = how.reports_lost ? &lost : nullptr;
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(code_page, how.flags, wide.data(), size,
                                    nullptr, 0, nullptr, lost_at);
  if (n == 0 || lost) return false;
  text->assign(static_cast<size_t>(n), '\0');
  return WideCharToMultiByte(code_page, how.flags, wide.data(), size,
                             &(*text)[0], n, nullptr, lost_at) == n &&
         !lost;
}

std::wstring ansi_path(const std::string& path) {
  return host::ansi_path(path);
}
std::wstring own_path(const std::string& path) { return host::own_path(path); }
std::string to_utf8(const std::wstring& wide) { return host::utf8_of(wide); }
std::wstring directory_of(const std::wstring& path) {
  return host::directory_of(path);
}
bool names_device(const std::string& path) {
  return host::names_device(from_code_page(CP_ACP, path));
}

// The names Windows keeps for devices in every directory, with trailing
// spaces: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (also with
// the superscript digits), CONIN$ and CONOUT$; before Windows 11 with any
// extension too. COM0 and LPT0 are files everywhere.
bool is_reserved_name(const std::wstring& path, bool only_bare) {
  const size_t slash = path.find_last_of(L"\\/:");
  std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  const size_t dot = name.find(L'.');
  if (only_bare && dot != std::wstring::npos) {
    // Trailing dots are dropped from a name, as the system drops them.
    if (name.find_first_not_of(L". ", dot) != std::wstring::npos) return false;
  }
  name = name.substr(0, dot);
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" ||
      name == L"CONIN$" || name == L"CONOUT$")
    return true;
  if (name.size() != 4 ||
      (name.compare(0, 3, L"COM") != 0 && name.compare(0, 3, L"LPT") != 0))
    return false;
  const wchar_t digit = name[3];
  return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' ||
         digit == L'\u00B2' || digit == L'\u00B3';
}

}  // namespace win32

}  // namespace host

// The replacement of outputs on Windows: the probe of a target, the
// temporary file beside it with the old file's attributes, and the step
// that puts it in place (ReplaceFileW, which keeps the old file's
// security), with the waits for files that other programs hold open.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_win32.h"
#include "host/run_record.h"
#include "host/temp_names.h"

namespace host {

namespace {

using win32::ansi_path;
using win32::directory_of;
using win32::names_device;
using win32::own_path;

std::string utf8_of(const std::wstring& wide) { return win32::to_utf8(wide); }

// A file that another program holds open for a moment (a virus scanner,
// the search indexer, a cloud-sync client, the map editor) is tried again
// after growing pauses, about a second in all.
constexpr DWORD kPausesMs[] = {10, 20, 30, 50, 70, 100, 130, 160, 200, 230};

win32::ReplaceStep replace_step = win32::replace_file;

std::wstring temp_name(const std::wstring& directory) {
  return win32::temp_name(directory);
}

bool is_busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// What a file that was refused otherwise than by a sharing violation is
// like now, for denial_may_pass(): its attributes, and whether it opens
// as ReplaceFileW opens the file it replaces (with every sharing mode, so
// that another program's handle answers as a sharing violation).
win32::DeniedFile denied_file(const std::wstring& path) {
  win32::DeniedFile file;
  file.attributes = GetFileAttributesW(path.c_str());
  if (file.attributes == INVALID_FILE_ATTRIBUTES) {
    file.attributes_error = GetLastError();
    return file;
  }
  const HANDLE handle = CreateFileW(
      path.c_str(), GENERIC_READ | FILE_WRITE_DATA | DELETE | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    file.open_error = GetLastError();
  else
    CloseHandle(handle);
  return file;
}

// ReplaceFileW's failures half-way, after which put_in_place() has put
// the old file back under its own name: an open handle caused them, as a
// sharing violation does.
bool is_half_way(DWORD error) {
  return error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}

// Runs step (which returns 0 or a Win32 error) on file until it succeeds,
// fails otherwise than by a busy file, or the pauses are used up. A file
// this user may not change fails at once. The last error is left in
// GetLastError().
template <typename Step>
bool with_retries(const std::wstring& file, Step step) {
  for (size_t attempt = 0;; ++attempt) {
    const DWORD error = step();
    if (error == 0) return true;
    const bool held =
        error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (attempt == sizeof kPausesMs / sizeof kPausesMs[0] || win32::closing() ||
        !(is_busy(error) || is_half_way(error)) ||
        (!held && !win32::denial_may_pass(denied_file(file)))) {
      SetLastError(error);
      return false;
    }
    Sleep(kPausesMs[attempt]);
  }
}

DWORD error_of(BOOL done) { return done ? 0 : GetLastError(); }

// ReplaceFileW's errors where the file system cannot replace at all.
bool replacement_unsupported(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// Moves from to to, replacing what is there only when asked.
bool move(const std::wstring& from, const std::wstring& to, bool replace) {
  return with_retries(to, [&] {
    return error_of(MoveFileExW(from.c_str(), to.c_str(),
                                replace ? MOVEFILE_REPLACE_EXISTING : 0));
  });
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Opened for its attributes only, which no sharing mode of another
// program's handle forbids; reparse points followed, so that a junction
// and the folder it leads to are one.
bool identify_file(const std::wstring& path, win32::FileId* id) {
  const HANDLE file = CreateFileW(
      path.empty() ? L"." : path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The 128-bit ID where the volume gives one: ReFS keeps only it unique.
  FILE_ID_INFO info128;
  BY_HANDLE_FILE_INFORMATION info;
  uint64_t volume = 0, high = 0, low = 0;
  bool known = false;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &info128,
                                   sizeof info128)) {
    volume = info128.VolumeSerialNumber;
    for (int i = 0; i < 8; ++i) {
      low |= static_cast<uint64_t>(info128.FileId.Identifier[i]) << (8 * i);
      high |= static_cast<uint64_t>(info128.FileId.Identifier[8 + i]) << (8 * i);
    }
    known = true;
  } else if (GetFileInformationByHandle(file, &info)) {
    volume = info.dwVolumeSerialNumber;
    low = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    known = true;
  }
  DWORD flags = 0;
  const bool vouched =
      GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags,
                                    nullptr, 0) &&
      (flags & FILE_SUPPORTS_OPEN_BY_FILE_ID);
  std::wstring final_path;
  if (known && (!vouched || (high | low) == 0)) {
    final_path.assign(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(
        file, &final_path[0], static_cast<DWORD>(final_path.size()),
        FILE_NAME_NORMALIZED);
    known = n > 0 && n < final_path.size();
    final_path.resize(known ? n : 0);
  }
  CloseHandle(file);
  if (known) *id = win32::identity(volume, high, low, vouched, final_path);
  return known;
}

std::wstring kept_name_of(const std::wstring& temp) {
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
  return with_retries(name, [&]() -> DWORD {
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

}  // namespace

bool probe_target(const std::string& output, Target* target) {
  target->exists = false;
  target->followed = false;
  target->mode = 0;
  target->size = 0;
  target->time = 0;
  if (names_device(output)) return false;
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
  target->followed = path != ansi_path(output);
  target->mode = attributes;
  // The old file's size and time, by which a repair tells it is still
  // there.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    target->size =
        static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    target->time = static_cast<int64_t>(
        static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
        data.ftLastWriteTime.dwLowDateTime);
  }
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
  EnterCriticalSection(&win32::commit_lock());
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
      LeaveCriticalSection(&win32::commit_lock());
      return reinterpret_cast<FileHandle>(file);
    }
    const bool taken = GetLastError() == ERROR_FILE_EXISTS;
    temp_names::remove(*slot);
    if (!taken) break;
  }
  LeaveCriticalSection(&win32::commit_lock());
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

bool sync_file(FileHandle file) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0;
}

void sync_directories_of(const std::vector<std::string>&) {}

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
  const std::wstring aside = kept_name_of(from);
  bool placed = with_retries(to, [&] {
    const DWORD error = replace_step(to.c_str(), from.c_str(), aside.c_str());
    if (error != 0 && !exists(to) && exists(aside))
      MoveFileExW(aside.c_str(), to.c_str(), 0);
    return error;
  });
  // Some redirectors (\\wsl$, some network file systems) have no
  // ReplaceFileW: the old file goes aside and the new one into its place
  // by two renames, as on POSIX hosts, and the record covers both.
  if (!placed && replacement_unsupported(GetLastError()) && !exists(aside) &&
      move(to, aside, false)) {
    placed = move(from, to, false);
    if (!placed) MoveFileExW(aside.c_str(), to.c_str(), 0);
  }
  // The old file would not go back at once, or the window is closing: it
  // is worth the pauses all the same, or the user's file is left under a
  // temporary name.
  for (DWORD pause : kPausesMs) {
    if (placed || exists(to) || !exists(aside) ||
        MoveFileExW(aside.c_str(), to.c_str(), 0))
      break;
    Sleep(pause);
  }
  // Still aside (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, and a rename back
  // that kept failing): the record, which plans this file, stays for the
  // next run to put it back.
  if (!placed && !exists(to) && exists(aside)) keep_records_for(target.path);
  if (placed) *backup = utf8_of(aside);
  return placed;
}

bool restore_target(const Target& target, const std::string& backup) {
  const std::wstring to = own_path(target.path);
  if (backup.empty()) return erase(to);
  return move(own_path(backup), to, true);
}

void remove_file(const std::string& path) { erase(own_path(path)); }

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

// Attributes that no wait changes make the file one this user may not
// replace, and so does its security when the file opens for its
// attributes but not as it is replaced. A file that does not open even
// for its attributes is delete-pending (a program deleted it, and holds
// it open) or just gone: the next try finds out. One that opens, or is
// held, is busy (a program holds it, or has it mapped).
bool denial_may_pass(const DeniedFile& file) {
  if (file.attributes_error != 0) return true;
  if (file.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
    return false;
  return file.open_error != ERROR_ACCESS_DENIED;
}

bool file_id(const std::wstring& path, FileId* id) {
  return identify_file(path, id);
}
FileId identity(uint64_t volume, uint64_t high, uint64_t low, bool vouched,
                const std::wstring& final_path) {
  FileId id;
  id.volume = volume;
  if (vouched && (high | low) != 0) {
    id.high = high;
    id.low = low;
    return id;
  }
  // File names compare without case on the volumes that give no IDs too.
  id.path = final_path;
  if (!id.path.empty())
    CharUpperBuffW(&id.path[0], static_cast<DWORD>(id.path.size()));
  return id;
}
bool same_file(const FileId& a, const FileId& b) {
  return a.volume == b.volume && a.high == b.high && a.low == b.low &&
         a.path == b.path;
}
bool file_id_before(const FileId& a, const FileId& b) {
  if (a.volume != b.volume) return a.volume < b.volume;
  if (a.path != b.path) return a.path < b.path;
  if (a.high != b.high) return a.high < b.high;
  return a.low < b.low;
}
std::wstring temp_name(const std::wstring& directory) {
  static std::atomic<uint32_t> serial{0};
  return directory + own_path(temporary_name(run_mark(), serial++));
}
std::wstring kept_name(const std::wstring& temp) {
  return kept_name_of(temp);
}
bool move(const std::wstring& from, const std::wstring& to, bool replace) {
  return host::move(from, to, replace);
}
bool erase(const std::wstring& path) { return host::erase(path); }

}  // namespace win32

}  // namespace host

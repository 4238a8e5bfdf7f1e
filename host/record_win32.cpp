// The intent record of a run on Windows (run_record.h): writing it, and
// the repair by a later run of what a killed one left.
#include <aclapi.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_win32.h"
#include "host/run_record.h"
#include "host/temp_names.h"

namespace host {

namespace {

using win32::FileId;

// The intent record (run_record.h), under a name with the temporary
// files' prefix. While the group is being settled, a target's old file is
// under the temporary file's kept_name().
constexpr wchar_t kRecordName[] = L".~run.tmp";

std::string record_path;  // while this run's record exists
HANDLE record_file = INVALID_HANDLE_VALUE;

int record_slot = -1;

// A record's paths are full paths, in the host's own form: a later run
// may start in another current directory.
std::string recorded(const std::wstring& path) {
  const std::wstring relative = path.empty() ? L".\\" : path;
  const DWORD n = GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
  if (n == 0) return win32::to_utf8(path);
  std::wstring full(n, L'\0');
  full.resize(GetFullPathNameW(relative.c_str(), n, &full[0], nullptr));
  return win32::to_utf8(full);
}

bool write_whole(HANDLE file, const std::string& text) {
  return write_all(reinterpret_cast<FileHandle>(file),
                   reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// True when the file is this user's: its owner is the user who runs the
// program, or the owner the user's new files get (the administrators,
// for an elevated run). A file system without owners (FAT) has no other
// user's files.
bool is_own(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                      nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return true;
  bool own = owner == nullptr;
  HANDLE token;
  if (!own && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(8) unsigned char buffer[512];
    DWORD n = 0;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &n))
      own = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    if (!own &&
        GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &n))
      own = EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner);
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return own;
}

// Opens a file of this user's that is neither a directory nor a link.
HANDLE open_own(const std::wstring& path, DWORD access) {
  const HANDLE file = CreateFileW(
      path.c_str(), access | READ_CONTROL,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !is_own(file)) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// Reads a record that this user's own run wrote. In a shared directory
// another user could plant one, or a link under its name, to have this
// run rename or remove files of its choosing: such a record is left
// alone.
bool read_own_record(const std::wstring& path, std::string* text) {
  const HANDLE file = open_own(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) return false;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
    text->append(block, got);
  CloseHandle(file);
  return true;
}

bool is_temporary_name(const std::wstring& name) {
  const size_t n = name.size();
  return n > 6 && name[0] == L'.' && name[1] == L'~' &&
         name.compare(n - 4, 4, L".tmp") == 0;
}

// Removes the temporary files and kept originals of the programs in
// directory; only a run that holds its lock may, since no living run
// then owns them.
void remove_temporary_files(const std::wstring& directory) {
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW((directory + L".~*").c_str(), FindExInfoBasic, &found,
                       FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (!is_temporary_name(name) || name == kRecordName ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    // Only this user's: a killed run of another user in a shared
    // directory left files that are not this run's to remove.
    const std::wstring path = directory + name;
    const HANDLE file = open_own(path, 0);
    if (file == INVALID_HANDLE_VALUE) continue;
    CloseHandle(file);
    win32::erase(path);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

bool exists(const std::wstring& path, FileId* id) {
  return win32::file_id(path, id);
}

// Puts right what the run of the record left: its group all old, or all
// new when it died while settling (when some kept original is gone
// already), and none of its files left over.
bool repair(const std::wstring& path) {
  std::string text;
  if (!read_own_record(path, &text)) return true;
  const RunRecord record = parse_record(text);
  std::vector<std::wstring> directories;
  for (const std::string& directory : record.directories)
    directories.push_back(win32::own_path(directory));
  if (record.whole) {
    for (const std::wstring& directory : directories) {
      if (!win32::lock_for_temp(directory)) return false;
    }
    const std::vector<PlannedFile>& plan = record.plan;
    if (record.planned) {
      std::vector<bool> placed, has_targets;
      bool settling = false;
      for (const PlannedFile& file : plan) {
        FileId target, temp, kept;
        const std::wstring temp_path = win32::own_path(file.temp);
        const bool has_target = exists(win32::own_path(file.target), &target);
        const bool has_temp = exists(temp_path, &temp);
        const bool has_kept = exists(win32::kept_name(temp_path), &kept);
        const bool is_placed = file.existed
                                   ? has_target && target.file != file.id
                                   : has_target && !has_temp;
        placed.push_back(is_placed);
        has_targets.push_back(has_target);
        settling = settling || (is_placed && file.existed && !has_kept);
      }
      for (size_t i = 0; i < plan.size(); ++i) {
        const PlannedFile& file = plan[i];
        const std::wstring target = win32::own_path(file.target);
        const std::wstring temp = win32::own_path(file.temp);
        if (settling && !placed[i]) {
          win32::move(temp, target, true);
        } else if (!settling && placed[i]) {
          if (file.existed)
            win32::move(win32::kept_name(temp), target, true);
          else
            win32::erase(target);
        } else if (!settling && file.existed && !has_targets[i]) {
          // Killed inside the replacement itself, between its two
          // renames: the old file is under the kept name alone.
          win32::move(win32::kept_name(temp), target, false);
        }
      }
      for (const PlannedFile& file : plan)
        directories.push_back(win32::directory_of(win32::own_path(file.temp)));
    }
    for (const std::wstring& directory : directories)
      remove_temporary_files(directory);
  }
  win32::erase(path);
  return true;
}

}  // namespace

void record_plan(const std::vector<PlannedFile>& files) {
  if (record_file == INVALID_HANDLE_VALUE) return;
  std::vector<PlannedFile> in_full = files;
  for (PlannedFile& file : in_full) {
    file.target = recorded(win32::own_path(file.target));
    file.temp = recorded(win32::own_path(file.temp));
  }
  write_whole(record_file, record_plan_text(in_full));
}

void end_record() {
  if (record_file == INVALID_HANDLE_VALUE) return;
  CloseHandle(record_file);
  record_file = INVALID_HANDLE_VALUE;
  win32::erase(win32::own_path(record_path));
  temp_names::remove(record_slot);
  record_slot = -1;
}

bool win32::start_record(const std::vector<std::wstring>& directories,
                         const std::vector<std::string>& files,
                         std::string* busy) {
  if (record_file != INVALID_HANDLE_VALUE) return true;
  const std::wstring record = directories[0] + kRecordName;
  if (!repair(record)) {
    const std::string name = files[0].substr(0, name_start(files[0], kPathRules));
    *busy = name.empty() ? "." : name;
    return false;
  }
  std::vector<std::string> in_full;
  for (const std::wstring& directory : directories)
    in_full.push_back(recorded(directory));
  // Shared for deletion, so that the console control handler can remove
  // it while it is open.
  record_file = CreateFileW(record.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  // Without a record (a directory where no file can be made, another
  // user's record left in a shared directory) the run goes on.
  if (record_file == INVALID_HANDLE_VALUE) return true;
  record_path = win32::to_utf8(record);
  record_slot = temp_names::add(record_path.c_str());
  if (!write_whole(record_file, record_head(in_full))) end_record();
  return true;
}

}  // namespace host

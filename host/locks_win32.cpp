// Directory locks on Windows: a hidden lock file in each directory,
// opened without sharing and removed when its handle closes, taken all at
// once and in one order.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_win32.h"

namespace host {

namespace {

using win32::FileId;

// "C:\\GAME\\" of "C:\\GAME\\FIELD.d", by the host's path rules: a byte after a
// lead byte never ends a directory part.
std::string directory_of(const std::string& path) {
  return path.substr(0, name_start(path, kPathRules));
}

// The directories this run holds locked, by volume and file ID, whatever
// their spelling ("GAME\", "game\", "SUB\..\GAME\", a short name), the
// lock files' handles, and the names under which the run knows them.
struct HeldLock {
  FileId id;
  HANDLE file;
};

std::vector<HeldLock> held_locks;

std::vector<std::wstring> locked_names;

// Set once the run has locked its directories: an output made without
// them (a test's) leaves no lock file behind.
bool locking = false;

bool same(const FileId& a, const FileId& b) { return win32::same_file(a, b); }

bool is_held(const FileId& id) {
  for (const HeldLock& lock : held_locks) {
    if (same(lock.id, id)) return true;
  }
  return false;
}

bool is_known_locked(const std::wstring& directory) {
  for (const std::wstring& name : locked_names) {
    if (name == directory) return true;
  }
  return false;
}

enum class Locked { kYes, kNotLockable, kBusy };

// A directory cannot be locked on Windows: a hidden file in it, opened
// without sharing and removed when the handle closes, does the same, and
// vanishes with the process however it ends. Waits for another run to
// let go of it; kNotLockable where no file can be made.
Locked lock_directory(const std::wstring& directory, const std::string& name,
                      LockWait waiting, void* context, HANDLE* lock) {
  constexpr DWORD kPollMilliseconds = 20;
  constexpr int kSayAfter = 1000 / kPollMilliseconds;
  constexpr int kGiveUpAfter = kLockPatienceSeconds * 1000 / kPollMilliseconds;
  const std::wstring path = directory + L".~lock";
  for (int tries = 0;; ++tries) {
    *lock = ::CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (*lock != INVALID_HANDLE_VALUE) return Locked::kYes;
    const DWORD error = ::GetLastError();
    // A lock file that another run holds, or one that is going (another
    // run closing it, a virus scanner or the indexer keeping it open
    // while it is deleted), is busy for as long as it takes. Access
    // denied on a lock file that does not exist is a directory where no
    // file can be made.
    bool held = error == ERROR_SHARING_VIOLATION;
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = GetFileAttributesW(path.c_str());
      held = attributes != INVALID_FILE_ATTRIBUTES ||
             GetLastError() == ERROR_ACCESS_DENIED;
    }
    if (!held) return Locked::kNotLockable;
    if (tries == kSayAfter && waiting) waiting(context, name);
    if (tries == kGiveUpAfter) return Locked::kBusy;
    ::Sleep(kPollMilliseconds);
  }
}

}  // namespace

// Locks a directory that the run did not lock at its start (one a
// followed link leads into, one that the record of a killed run names).
// Says nothing while waiting, and fails only when it gives up.
bool win32::lock_for_temp(const std::wstring& directory) {
  if (!locking || is_known_locked(directory)) return true;
  FileId id;
  if (!win32::file_id(directory, &id)) return true;
  locked_names.push_back(directory);
  if (is_held(id)) return true;
  HANDLE lock;
  switch (lock_directory(directory, "", nullptr, nullptr, &lock)) {
    case Locked::kYes: {
      held_locks.push_back({id, lock});
      // A preview folder made after the run locked its own directory is
      // part of that directory's record; any other directory, one a link
      // led into, has its own.
      const std::wstring path = directory.substr(0, directory.size() - 1);
      const size_t end = path.find_last_of(L"\\/");
      const std::wstring parent =
          end == std::wstring::npos ? L"" : path.substr(0, end + 1);
      const std::wstring name = path.substr(parent.size());
      if (!(name.size() > 4 && name.compare(name.size() - 4, 4, L".BM_") == 0 &&
            win32::record_subdirectory(parent, name)))
        win32::start_record(directory, true);
      return true;
    }
    case Locked::kNotLockable: return true;
    case Locked::kBusy: break;
  }
  locked_names.pop_back();
  return false;
}

bool lock_directories_of(const std::vector<std::string>& files,
                         LockWait waiting, void* context, std::string* busy) {
  struct Candidate {
    FileId id;
    std::wstring directory;
    std::string name;
  };
  locking = true;
  std::vector<Candidate> candidates;
  std::vector<std::wstring> directories;
  for (const std::string& file : files) {
    const std::string name = directory_of(file);
    const std::wstring directory = win32::ansi_path(name);
    directories.push_back(directory);
    if (is_known_locked(directory)) continue;
    Candidate c;
    c.directory = directory;
    c.name = name.empty() ? "." : name;
    // A directory that does not exist yet (a preview folder made late) is
    // locked when the run makes its first file there.
    if (!win32::file_id(directory, &c.id)) continue;
    locked_names.push_back(directory);
    bool again = is_held(c.id);
    for (const Candidate& other : candidates)
      again = again || same(other.id, c.id);
    if (!again) candidates.push_back(std::move(c));
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) {
              return win32::file_id_before(a.id, b.id);
            });
  bool all = true;
  std::vector<const Candidate*> locked;
  for (const Candidate& c : candidates) {
    if (!all) break;
    HANDLE lock;
    switch (lock_directory(c.directory, c.name, waiting, context, &lock)) {
      case Locked::kYes:
        // The handle stays open, and the lock with it, until the process
        // ends.
        held_locks.push_back({c.id, lock});
        locked.push_back(&c);
        break;
      case Locked::kNotLockable: break;
      case Locked::kBusy:
        *busy = c.name;
        all = false;
        break;
    }
  }
  if (!all || files.empty()) return all;
  // Each directory held has a record, once a killed run's there has been
  // put right; a preview folder in the run's own directory is part of
  // that directory's. Where no lock could be taken, no run repairs.
  const std::wstring own = directories[0];
  for (const Candidate* c : locked) {
    if (c->directory == own) win32::start_record(own, false);
  }
  for (const Candidate* c : locked) {
    if (c->directory == own) continue;
    const std::wstring& d = c->directory;
    if (d.size() > own.size() + 5 && d.compare(0, own.size(), own) == 0 &&
        d.compare(d.size() - 5, 4, L".BM_") == 0 &&
        d.find_first_of(L"\\/", own.size()) == d.size() - 1 &&
        win32::record_subdirectory(own, d.substr(own.size(), d.size() - own.size() - 1)))
      continue;
    win32::start_record(d, false);
  }
  return true;
}

namespace win32 {

void release_locks() {
  end_record();
  for (const HeldLock& lock : held_locks) CloseHandle(lock.file);
  held_locks.clear();
  locked_names.clear();
  locking = false;
}

}  // namespace win32

}  // namespace host

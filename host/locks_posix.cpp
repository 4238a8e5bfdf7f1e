// Directory locks on POSIX hosts: flock(2) on the directory itself, taken
// all at once and in one order, so that two runs never interleave in a
// directory and never wait for each other in a circle.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_posix.h"

namespace host {

using namespace posix;

namespace {

// The directories this run holds locked, by device and inode, and the
// names under which it knows them.
struct HeldLock {
  dev_t device;
  ino_t inode;
};
std::vector<HeldLock> held_locks;
std::vector<std::string> locked_names;
// Set once the run has locked its directories: an output made without
// them (a test's) takes no lock and leaves no record.
bool locking = false;

bool is_held(const struct stat& dir) {
  for (const HeldLock& lock : held_locks) {
    if (lock.device == dir.st_dev && lock.inode == dir.st_ino) return true;
  }
  return false;
}

bool is_known_locked(const std::string& directory) {
  for (const std::string& name : locked_names) {
    if (name == directory) return true;
  }
  return false;
}

enum class Locked { kYes, kNotLockable, kBusy };

// Takes the lock of the open directory fd, waiting for another run to let
// go of it; kNotLockable where the file system has no locks.
Locked lock_directory(int fd, const std::string& name, LockWait waiting,
                      void* context) {
  constexpr long kPollMilliseconds = 20;
  constexpr long kSayAfter = 1000 / kPollMilliseconds;
  constexpr long kGiveUpAfter = kLockPatienceSeconds * 1000 / kPollMilliseconds;
  for (long tries = 0;; ++tries) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Locked::kYes;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Locked::kNotLockable;
    if (tries == kSayAfter && waiting) waiting(context, name);
    if (tries == kGiveUpAfter) return Locked::kBusy;
    const timespec pause = {0, kPollMilliseconds * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

// Locks the directory where a temporary file is about to be made, when
// it is not one the run locked at its start (one a followed link leads
// into), and starts the run's record there. Said nothing while waiting,
// and fails only when it gives up.
bool posix::lock_for_temp(const std::string& directory) {
  if (!locking || is_known_locked(directory)) return true;
  const int fd = ::open(directory.empty() ? "." : directory.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  locked_names.push_back(directory);
  struct stat st;
  if (::fstat(fd, &st) != 0 || is_held(st)) {
    ::close(fd);
    return true;
  }
  switch (lock_directory(fd, directory, nullptr, nullptr)) {
    case Locked::kYes: {
      held_locks.push_back({st.st_dev, st.st_ino});
      // A preview folder made after the run locked its own directory is
      // part of that directory's record; any other directory, one a link
      // led into, has its own.
      const std::string path = directory.substr(0, directory.size() - 1);
      const size_t slash = path.rfind('/');
      const std::string parent =
          slash == std::string::npos ? "" : path.substr(0, slash + 1);
      const std::string name = path.substr(parent.size());
      if (!(is_preview_folder(name) && record_subdirectory(parent, name)))
        start_record(directory, true, st);
      write_record_heads();
      return true;
    }
    case Locked::kNotLockable: ::close(fd); return true;
    case Locked::kBusy: break;
  }
  ::close(fd);
  locked_names.pop_back();
  return false;
}

void posix::lock_where_link_leads(const std::string& link) {
  if (!locking) return;
  std::string path = link;
  struct stat st;
  bool exists = false;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  // A link this run may not follow leads to no directory of its.
  if (follow_links(&path, &st, &exists)) lock_for_temp(directory_of(path));
  clear_refusal();
}

bool lock_directories_of(const std::vector<std::string>& files,
                         LockWait waiting, void* context, std::string* busy) {
  struct Candidate {
    struct stat st;
    int fd;
    std::string directory;
    std::string name;
    bool link;  // the directory's last name is a link to it
  };
  locking = true;
  std::vector<Candidate> candidates;
  for (const std::string& file : files) {
    const std::string directory = directory_of(system_path(file));
    if (is_known_locked(directory)) continue;
    // Opened by its own name first, so that its status says whether that
    // name is the directory itself; a link to one is followed after.
    const std::string own_name =
        directory.size() > 1 ? directory.substr(0, directory.size() - 1)
                             : (directory.empty() ? "." : directory);
    bool link = false;
    int fd = ::open(own_name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) {
      link = true;
      fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // A directory this user may not read is written unlocked; one that
    // does not exist yet (a preview folder made late) is locked when the
    // run makes its first file there.
    if (fd < 0 && errno == ENOENT) continue;
    locked_names.push_back(directory);
    if (fd < 0) continue;
    Candidate c{{}, fd, directory, directory.empty() ? "." : directory, link};
    bool again = ::fstat(fd, &c.st) != 0 || is_held(c.st);
    for (const Candidate& other : candidates) {
      again = again || (other.st.st_dev == c.st.st_dev &&
                        other.st.st_ino == c.st.st_ino);
    }
    if (again) {
      ::close(fd);
      continue;
    }
    candidates.push_back(std::move(c));
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) {
              return a.st.st_dev != b.st.st_dev ? a.st.st_dev < b.st.st_dev
                                                : a.st.st_ino < b.st.st_ino;
            });
  bool all = true;
  std::vector<const Candidate*> locked;
  for (const Candidate& c : candidates) {
    if (!all) {
      ::close(c.fd);
      continue;
    }
    switch (lock_directory(c.fd, c.name, waiting, context)) {
      case Locked::kYes:
        // The descriptor stays open, and the lock with it, until the
        // process ends.
        held_locks.push_back({c.st.st_dev, c.st.st_ino});
        locked.push_back(&c);
        break;
      case Locked::kNotLockable: ::close(c.fd); break;
      case Locked::kBusy:
        ::close(c.fd);
        *busy = c.name;
        all = false;
        break;
    }
  }
  if (!all || files.empty()) return all;
  // Each directory held has a record, once a killed run's there has been
  // put right; a preview folder in the run's own directory is part of
  // that directory's. Where no lock could be taken, no run repairs.
  const std::string own = directory_of(system_path(files[0]));
  for (const Candidate* c : locked) {
    if (c->directory == own) start_record(own, false, c->st);
  }
  for (const Candidate* c : locked) {
    if (c->directory == own) continue;
    const std::string sub = c->directory.substr(
        0, c->directory.empty() ? 0 : c->directory.size() - 1);
    if (c->directory.compare(0, own.size(), own) == 0 &&
        is_preview_folder(sub.substr(own.size())) &&
        record_subdirectory(own, sub.substr(own.size()),
                            c->link ? nullptr : &c->st))
      continue;
    start_record(c->directory, false, c->st);
  }
  write_record_heads();
  return true;
}

}  // namespace host

#include <fcntl.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "common/host.h"
#include "common/temp_names.h"

namespace host {

// Paths are UTF-8, whose bytes never stand for a separator inside a
// character.
const PathRules kPathRules = {":\\/", nullptr};

namespace {

// The signals that end a run from outside: Ctrl-C, the terminal closing,
// a polite kill.
constexpr int kInterrupts[] = {SIGINT, SIGHUP, SIGTERM};

std::string system_path(const std::string& path) {
  std::string result = path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

// "dir/" of "dir/name", "" of "name".
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

uid_t user() {
  static const uid_t id = ::geteuid();
  return id;
}

void remove_temp(const char* path) { ::unlink(path); }

void on_interrupt(int signal) {
  temp_names::for_each(remove_temp);
  // Ends the process as the signal would have, once this returns.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

// Follows the symbolic link at *path, and any links it leads to, to the
// file itself, which need not exist. *st is the lstat of the end.
bool follow_links(std::string* path, struct stat* st, bool* exists) {
  for (int hops = 0; hops < 40; ++hops) {
    std::string link(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path->c_str(), &link[0], link.size());
      if (n < 0) return false;
      if (static_cast<size_t>(n) < link.size()) {
        link.resize(static_cast<size_t>(n));
        break;
      }
      link.resize(2 * link.size());
    }
    *path = link[0] == '/' ? link : directory_of(*path) + link;
    if (::lstat(path->c_str(), st) != 0) {
      *exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      return true;
    }
  }
  return false;
}

// A replacement renames over the target, which a sticky directory (as
// /tmp) allows only to the file's owner, the directory's owner and root.
bool may_replace(const std::string& path, const struct stat& file) {
  if (user() == 0 || file.st_uid == user()) return true;
  std::string directory = directory_of(path);
  if (directory.empty()) directory = ".";
  struct stat dir;
  if (::stat(directory.c_str(), &dir) != 0) return false;
  if ((dir.st_mode & S_ISVTX) && dir.st_uid != user()) return false;
  return ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

mode_t creation_mask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

// A short name of its own, so that a target name near the length limit
// still gets a temporary one.
std::string temp_name(const std::string& directory) {
  static const long pid = static_cast<long>(::getpid());
  static unsigned serial = 0;
  char name[64];
  std::snprintf(name, sizeof name, ".~%ld-%u.tmp", pid, serial++);
  return directory + name;
}

}  // namespace

void start_program() {
  // A write past RLIMIT_FSIZE then fails with EFBIG and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  for (int signal : kInterrupts) {
    struct sigaction action = {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (::sigaction(signal, nullptr, &action) != 0 ||
        action.sa_handler == SIG_IGN)
      continue;
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int other : kInterrupts) sigaddset(&action.sa_mask, other);
    action.sa_flags = 0;
    ::sigaction(signal, &action, nullptr);
  }
}

void finish_program() {}

bool argument_fits_code_page(int) { return true; }

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::open(const std::string& path) {
  const int fd = ::open(system_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

size_t InputFile::read_at(uint64_t offset, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(static_cast<int>(handle_), out + done, n - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool make_directory(const std::string& path) {
  return ::mkdir(system_path(path).c_str(), 0777) == 0;
}

bool is_plain_file(const std::string& path) {
  const std::string p = system_path(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return !S_ISDIR(st.st_mode);
  // A link that leads nowhere may point at a drive not mounted now.
  return ::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

bool probe_target(const std::string& output, Target* target) {
  std::string path = system_path(output);
  struct stat st;
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISLNK(st.st_mode) && !follow_links(&path, &st, &exists))
    return false;
  target->path = path;
  target->exists = exists;
  target->mode = 0;
  // A target that does not exist yet needs only a directory where a file
  // can be made, which creating the temporary file finds out.
  if (!exists) return true;
  if (S_ISDIR(st.st_mode)) return false;
  target->mode = st.st_mode & 07777;
  // The common cases answer from the lstat alone; the rest asks the system.
  const bool writable =
      user() == 0 || (st.st_uid == user() && (st.st_mode & S_IWUSR)) ||
      ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  return writable && may_replace(path, st);
}

FileHandle create_temp_beside(const Target& target, std::string* temp_path,
                              int* slot) {
  const std::string directory = directory_of(target.path);
  const mode_t mode = target.exists ? static_cast<mode_t>(target.mode) : 0666;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = temp_name(directory);
    *slot = temp_names::add(temp_path->c_str());
    const int fd = ::open(temp_path->c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      // The mode a file is created with loses the bits of the umask; a
      // replaced file keeps its own. Only a mode the umask would change
      // costs a call.
      if (!target.exists || (mode & creation_mask()) == 0 ||
          ::fchmod(fd, mode) == 0)
        return fd;
      ::close(fd);
      ::unlink(temp_path->c_str());
      break;
    }
    const bool taken = errno == EEXIST;
    temp_names::remove(*slot);
    if (!taken) break;
  }
  temp_names::remove(*slot);
  *slot = -1;
  temp_path->clear();
  return kNoFile;
}

bool write_all(FileHandle file, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(static_cast<int>(file), data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

bool close_file(FileHandle file) {
  return ::close(static_cast<int>(file)) == 0;
}

bool put_in_place(const std::string& temp, const Target& target,
                  std::string* backup) {
  backup->clear();
  const char* to = target.path.c_str();
  if (!target.exists) return ::rename(temp.c_str(), to) == 0;
#ifdef RENAME_EXCHANGE
  // One step: the finished file takes the target's place, and the old
  // contents take the temporary name.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    *backup = temp;
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  // File systems without the exchange: a second name for the old
  // contents, then the rename; without hard links, the old contents are
  // moved aside first.
  const std::string directory = directory_of(target.path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string aside = temp_name(directory);
    if (::link(to, aside.c_str()) == 0) {
      if (::rename(temp.c_str(), to) == 0) {
        *backup = std::move(aside);
        return true;
      }
      ::unlink(aside.c_str());
      return false;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return false;
    struct stat st;
    if (::lstat(aside.c_str(), &st) == 0 || errno != ENOENT) continue;
    if (::rename(to, aside.c_str()) != 0) return false;
    if (::rename(temp.c_str(), to) == 0) {
      *backup = std::move(aside);
      return true;
    }
    ::rename(aside.c_str(), to);
    return false;
  }
  return false;
}

bool restore_target(const Target& target, const std::string& backup) {
  if (backup.empty()) return ::unlink(target.path.c_str()) == 0;
  return ::rename(backup.c_str(), target.path.c_str()) == 0;
}

void remove_file(const std::string& path) {
  ::unlink(system_path(path).c_str());
}

namespace {
sigset_t mask_before_hold;
}  // namespace

void hold_interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterrupts) sigaddset(&set, signal);
  ::sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_interrupts() {
  ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

int cpu_count() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace host

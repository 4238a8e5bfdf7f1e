#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/select.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "host/host.h"
#include "host/run_record.h"
#include "host/shared_directory.h"
#include "host/temp_names.h"

namespace host {

// Paths are UTF-8, whose bytes never stand for a separator inside a
// character.
const PathRules kPathRules = {":\\/", nullptr};

namespace {

// The signals from outside whose default action ends the process:
// Ctrl-C and Ctrl-\, the terminal closing, a polite kill, a timer (what
// timeout -s sends), a CPU limit, the user-defined and real-time ones.
// SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS mean a
// fault of the program itself and keep their default action; SIGPIPE and
// SIGXFSZ are ignored, so that a closed pipe or a file-size limit is a
// failed write like any other.
bool is_interrupt(int signal) {
  switch (signal) {
    case SIGINT:
    case SIGHUP:
    case SIGTERM:
    case SIGQUIT:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGVTALRM:
    case SIGPROF:
    case SIGXCPU:
#ifdef SIGPOLL
    case SIGPOLL:
#endif
#ifdef SIGPWR
    case SIGPWR:
#endif
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
      return true;
    default: break;
  }
#ifdef SIGRTMIN
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) return true;
#endif
  return false;
}

constexpr int kLastSignal = 64;

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (is_interrupt(signal)) sigaddset(&set, signal);
  }
  return set;
}

// The console text of the run, in the program's own buffer rather than
// stdio's, so that an interrupt can still hand the whole lines printed so
// far to write(2) before the process ends. It goes out when the buffer is
// full and when the run is over, in pieces no larger than a pipe takes at
// once. Interrupts reach the process only while it waits for standard
// output to take the next piece, so that the handler knows to the byte
// what has gone out.
namespace console {

constexpr size_t kBytes = 64 * 1024;
constexpr size_t kPiece = PIPE_BUF;
char buffer[kBytes];
std::atomic<size_t> used{0};      // bytes in the buffer
std::atomic<size_t> line_end{0};  // just past its last '\n'
std::atomic<size_t> written{0};   // bytes of it that went out
bool failed = false;

// Not for a signal handler: writes the buffer out and empties it.
void drain() {
  const sigset_t interrupts = interrupt_set();
  sigset_t open_mask;
  ::sigprocmask(SIG_BLOCK, &interrupts, &open_mask);
  while (!failed && written < used) {
#ifdef __linux__
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    if (::ppoll(&out, 1, nullptr, &open_mask) < 0 && errno == EINTR) continue;
#elif defined(__EMSCRIPTEN__)
    // The web page's runtime has no signals from outside, and no wait for
    // standard output: it takes every write at once.
#else
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDOUT_FILENO, &set);
    if (::pselect(STDOUT_FILENO + 1, nullptr, &set, nullptr, nullptr,
                  &open_mask) < 0 &&
        errno == EINTR)
      continue;
#endif
    const size_t n = std::min(kPiece, used - written);
    const ssize_t done = ::write(STDOUT_FILENO, buffer + written.load(), n);
    if (done < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (done <= 0)
      failed = true;
    else
      written += static_cast<size_t>(done);
  }
  line_end = 0;
  written = 0;
  used = 0;
  ::sigprocmask(SIG_SETMASK, &open_mask, nullptr);
}

// In a signal handler: the whole lines that have not gone out.
void write_lines() {
  size_t from = written.load();
  const size_t to = line_end.load();
  while (from < to) {
    const ssize_t done = ::write(STDOUT_FILENO, buffer + from, to - from);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    from += static_cast<size_t>(done);
  }
}

ssize_t take(const char* data, size_t n) {
  for (size_t left = n; left > 0;) {
    if (used == kBytes) drain();
    const size_t at = used.load();
    const size_t part = std::min(left, kBytes - at);
    std::memcpy(buffer + at, data, part);
    used = at + part;
    for (size_t i = part; i-- > 0;) {
      if (data[i] == '\n') {
        line_end = at + i + 1;
        break;
      }
    }
    data += part;
    left -= part;
  }
  return static_cast<ssize_t>(n);
}

#ifdef __APPLE__
int write_cookie(void*, const char* data, int n) {
  return static_cast<int>(take(data, static_cast<size_t>(n)));
}
#else
ssize_t write_cookie(void*, const char* data, size_t n) {
  return take(data, n);
}
#endif

}  // namespace console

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

ProbeRefusal refusal;

bool refuse(Refusal why, const std::string& path) {
  refusal.why = why;
  refusal.path = path;
  return false;
}

// The directory that holds a link, as the rule for shared directories
// sees it.
bool may_follow(const std::string& link_path, const struct stat& link) {
  if (link.st_uid == user()) return true;
  std::string directory = directory_of(link_path);
  if (directory.empty()) directory = ".";
  struct stat dir;
  if (::stat(directory.c_str(), &dir) != 0) return false;
  return link_may_be_followed(dir.st_mode, dir.st_uid, link.st_uid, user());
}

// Walks directory (empty, or ending in '/') one name at a time, as the
// system will on every open in it, and refuses the first link on the way
// that the rule for shared directories would not follow. A directory
// found clean is not walked again: the previews of a sheet all lie in one.
bool directory_links_allowed(const std::string& directory) {
  static std::vector<std::string> clean;
  for (const std::string& known : clean) {
    if (known == directory) return true;
  }
  std::deque<std::string> rest;
  auto push_front = [&rest](const std::string& path) {
    std::deque<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) names.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    rest.insert(rest.begin(), names.begin(), names.end());
  };
  // A prefix without links, ending in '/' unless it is empty.
  std::string walked = !directory.empty() && directory[0] == '/' ? "/" : "";
  push_front(directory);
  for (int hops = 0; !rest.empty();) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    const std::string path = walked + name;
    struct stat st;
    // What does not exist holds no link; creating a file there fails.
    if (::lstat(path.c_str(), &st) != 0) break;
    if (!S_ISLNK(st.st_mode)) {
      walked = path + "/";
      continue;
    }
    if (!may_follow(path, st)) return refuse(Refusal::kForeignLink, path);
    std::string link(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), &link[0], link.size());
    // A loop, or a link that cannot be read, the system reports itself.
    if (n <= 0 || static_cast<size_t>(n) >= link.size() || ++hops > 40) break;
    link.resize(static_cast<size_t>(n));
    if (link[0] == '/') walked = "/";
    push_front(link);
  }
  clean.push_back(directory);
  return true;
}

void on_interrupt(int signal) {
  temp_names::for_each(remove_temp);
  console::write_lines();
  // Ends the process as the signal would have, here and now: returning
  // could land in a wait that keeps interrupts blocked, and let the run
  // go on printing.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
}

// Follows the symbolic link at *path, and any links it leads to, to the
// file itself, which need not exist. *st is the lstat of the end.
bool follow_links(std::string* path, struct stat* st, bool* exists) {
  for (int hops = 0; hops < 40; ++hops) {
    if (!may_follow(*path, *st)) return refuse(Refusal::kForeignLink, *path);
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

// The existing target's mode for the new file, without the set-id bits
// when the new file's owner or group is not the old one's.
mode_t mode_for_replacement(const Target& target, int fd) {
  const mode_t mode = static_cast<mode_t>(target.mode);
  if ((mode & kSetIdBits) == 0) return mode;
  struct stat old_file, new_file;
  if (::stat(target.path.c_str(), &old_file) != 0 ||
      ::fstat(fd, &new_file) != 0)
    return mode & ~kSetIdBits;
  return replacement_mode(mode, old_file.st_uid == new_file.st_uid,
                          old_file.st_gid == new_file.st_gid);
}

// The extended attributes a user set on an output survive its
// replacement: on Linux those of the user namespace (the others belong to
// the system and its security modules), on macOS all of them. A file
// system without them has nothing to copy, and the web page's has none.
#ifdef __EMSCRIPTEN__
void copy_user_attributes(const std::string&, int) {}
#else
bool attribute_is_kept(const char* name) {
#ifdef __APPLE__
  (void)name;
  return true;
#else
  return std::strncmp(name, "user.", 5) == 0;
#endif
}

void copy_user_attributes(const std::string& from, int to) {
  char names[4096];
#ifdef __APPLE__
  const ssize_t length = ::listxattr(from.c_str(), names, sizeof names, 0);
#else
  const ssize_t length = ::listxattr(from.c_str(), names, sizeof names);
#endif
  if (length <= 0) return;
  std::vector<char> value;
  for (const char* name = names; name < names + length;
       name += std::strlen(name) + 1) {
    if (!attribute_is_kept(name)) continue;
    value.resize(64 * 1024);
#ifdef __APPLE__
    const ssize_t n =
        ::getxattr(from.c_str(), name, value.data(), value.size(), 0, 0);
    if (n >= 0)
      ::fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0, 0);
#else
    const ssize_t n =
        ::getxattr(from.c_str(), name, value.data(), value.size());
    if (n >= 0) ::fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0);
#endif
  }
}
#endif

// The directories this run holds locked, by device and inode, and the
// names under which it knows them.
struct HeldLock {
  dev_t device;
  ino_t inode;
};
std::vector<HeldLock> held_locks;
std::vector<std::string> locked_names;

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

// Locks the directory where a temporary file is about to be made, when
// it is not one the run locked at its start (one a followed link leads
// into). Said nothing while waiting, and fails only when it gives up.
bool lock_for_temp(const std::string& directory) {
  if (is_known_locked(directory)) return true;
  const int fd = ::open(directory.empty() ? "." : directory.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  locked_names.push_back(directory);
  if (fd < 0) return true;
  struct stat st;
  if (::fstat(fd, &st) != 0 || is_held(st)) {
    ::close(fd);
    return true;
  }
  switch (lock_directory(fd, directory, nullptr, nullptr)) {
    case Locked::kYes:
      held_locks.push_back({st.st_dev, st.st_ino});
      return true;
    case Locked::kNotLockable: ::close(fd); return true;
    case Locked::kBusy: break;
  }
  ::close(fd);
  locked_names.pop_back();
  return false;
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
  // A write past RLIMIT_FSIZE then fails with EFBIG, and one to a closed
  // pipe with EPIPE, and either is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t interrupts = interrupt_set();
  // One call a signal: the handler goes in, and where the caller ignored
  // the signal (nohup, a background job) the old disposition comes back,
  // which also drops one that arrived in between, as it would have been.
  sigset_t open_mask;
  ::sigprocmask(SIG_BLOCK, &interrupts, &open_mask);
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  action.sa_mask = interrupts;
  action.sa_flags = 0;
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (!is_interrupt(signal)) continue;
    struct sigaction before = {};
    if (::sigaction(signal, &action, &before) == 0 &&
        before.sa_handler == SIG_IGN)
      ::sigaction(signal, &before, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &open_mask, nullptr);
}

void finish_program() {}

bool argument_fits_code_page(int) { return true; }

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::open(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer for ever; only
  // a regular file is read.
  const int fd =
      ::open(system_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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
  refusal = ProbeRefusal{};
  std::string path = system_path(output);
  if (!directory_links_allowed(directory_of(path))) return false;
  struct stat st;
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISLNK(st.st_mode)) {
    if (!follow_links(&path, &st, &exists)) return false;
    if (!directory_links_allowed(directory_of(path))) return false;
  }
  target->path = path;
  target->exists = exists;
  target->mode = 0;
  // A target that does not exist yet needs only a directory where a file
  // can be made, which creating the temporary file finds out.
  if (!exists) return true;
  if (S_ISDIR(st.st_mode)) return false;
  // A device or a FIFO would swallow the output, or block the run, and is
  // no file of this user's to replace.
  if (!S_ISREG(st.st_mode)) return refuse(Refusal::kNotRegularFile, path);
  target->mode = st.st_mode & 07777;
  target->id = static_cast<uint64_t>(st.st_ino);
  // The common cases answer from the lstat alone; the rest asks the system.
  const bool writable =
      user() == 0 || (st.st_uid == user() && (st.st_mode & S_IWUSR)) ||
      ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  return writable && may_replace(path, st);
}

FileHandle create_temp_beside(const Target& target, std::string* temp_path,
                              int* slot) {
  const std::string directory = directory_of(target.path);
  if (!lock_for_temp(directory)) return kNoFile;
  // The set-id bits come only once the new file's owner is known.
  const mode_t mode =
      target.exists ? static_cast<mode_t>(target.mode) & ~kSetIdBits : 0666;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = temp_name(directory);
    *slot = temp_names::add(temp_path->c_str());
    const int fd = ::open(temp_path->c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (target.exists) copy_user_attributes(target.path, fd);
      // The mode a file is created with loses the bits of the umask; a
      // replaced file keeps its own. Only a mode the umask would change
      // costs a call.
      const mode_t kept =
          target.exists ? mode_for_replacement(target, fd) : mode;
      if (!target.exists || ((kept & creation_mask()) == 0 && kept == mode) ||
          ::fchmod(fd, kept) == 0)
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
int holds = 0;  // a hold inside a hold releases nothing
}  // namespace

void hold_interrupts() {
  if (holds++ > 0) return;
  const sigset_t set = interrupt_set();
  ::sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_interrupts() {
  if (--holds > 0) return;
  ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

const ProbeRefusal& last_refusal() { return refusal; }

std::FILE* open_console() {
#ifdef __APPLE__
  std::FILE* stream =
      ::funopen(nullptr, nullptr, console::write_cookie, nullptr, nullptr);
#else
  cookie_io_functions_t functions = {};
  functions.write = console::write_cookie;
  std::FILE* stream = ::fopencookie(nullptr, "w", functions);
#endif
  if (!stream) return stdout;
  // Every piece of text lands in the console buffer at once; stdio keeps
  // none of it.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

bool flush_console(std::FILE* console) {
  if (console == stdout)
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
  const bool streamed = std::fflush(console) == 0 && !std::ferror(console);
  console::drain();
  return streamed && !console::failed;
}

namespace {

// The intent record (run_record.h), under a name with the temporary
// files' prefix.
constexpr char kRecordName[] = ".~run.tmp";
std::string record_path;  // while this run's record exists
int record_fd = -1;
int record_slot = -1;

// The record names every place by its full path, since the run that
// finds it may have started in another current directory.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  static const std::string current = [] {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) + "/" : "";
  }();
  return current + path;
}

bool write_whole(int fd, const std::string& text) {
  return write_all(fd, reinterpret_cast<const uint8_t*>(text.data()),
                   text.size());
}

// Reads a record that this user's own run wrote. In a shared directory
// another user could plant one, or a link under its name, to have this
// run rename or remove files of its choosing: such a record is left
// alone.
bool read_own_record(const std::string& path, std::string* text) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user()) {
    ::close(fd);
    return false;
  }
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text->append(block, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

bool is_temporary_name(const char* name) {
  const size_t n = std::strlen(name);
  return n > 6 && name[0] == '.' && name[1] == '~' &&
         std::strcmp(name + n - 4, ".tmp") == 0;
}

// Removes the temporary files and kept originals of the programs in
// directory; only a run that holds its lock may, since no living run
// then owns them.
void remove_temporary_files(const std::string& directory) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return;
  struct stat st;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temporary_name(entry->d_name) ||
        std::strcmp(entry->d_name, kRecordName) == 0)
      continue;
    // Only this user's: a killed run of another user in a shared
    // directory left files that are not this run's to remove.
    const std::string path = directory + entry->d_name;
    if (::lstat(path.c_str(), &st) == 0 && st.st_uid == user())
      ::unlink(path.c_str());
  }
  ::closedir(dir);
}

bool exists(const std::string& path, struct stat* st) {
  return ::lstat(path.c_str(), st) == 0;
}

// Puts right what the run of the record left: its group all old, or all
// new when it died while settling (when some kept original is gone
// already), and none of its files left over.
bool repair(const std::string& path) {
  std::string text;
  if (!read_own_record(path, &text)) return true;
  RunRecord record = parse_record(text);
  std::vector<std::string>& directories = record.directories;
  if (record.whole) {
    for (const std::string& directory : directories) {
      if (!lock_for_temp(directory)) return false;
    }
    const std::vector<PlannedFile>& plan = record.plan;
    if (record.planned) {
      std::vector<bool> placed;
      bool settling = false;
      for (const PlannedFile& file : plan) {
        struct stat target, temp;
        const bool has_target = exists(file.target, &target);
        const bool has_temp = exists(file.temp, &temp);
        const bool is_placed =
            file.existed
                ? has_target && static_cast<uint64_t>(target.st_ino) != file.id
                : has_target && !has_temp;
        placed.push_back(is_placed);
        settling = settling || (is_placed && file.existed && !has_temp);
      }
      for (size_t i = 0; i < plan.size(); ++i) {
        const PlannedFile& file = plan[i];
        if (settling && !placed[i]) {
          ::rename(file.temp.c_str(), file.target.c_str());
        } else if (!settling && placed[i]) {
          if (file.existed)
            ::rename(file.temp.c_str(), file.target.c_str());
          else
            ::unlink(file.target.c_str());
        }
      }
      for (const PlannedFile& file : plan)
        directories.push_back(directory_of(file.temp));
    }
    for (const std::string& directory : directories)
      remove_temporary_files(directory);
  }
  ::unlink(path.c_str());
  return true;
}

}  // namespace

void record_plan(const std::vector<PlannedFile>& files) {
  if (record_fd < 0) return;
  std::vector<PlannedFile> recorded = files;
  for (PlannedFile& file : recorded) {
    file.target = absolute(file.target);
    file.temp = absolute(file.temp);
  }
  write_whole(record_fd, record_plan_text(recorded));
}

void end_record() {
  if (record_fd < 0) return;
  ::unlink(record_path.c_str());
  ::close(record_fd);
  record_fd = -1;
  temp_names::remove(record_slot);
  record_slot = -1;
}

bool lock_directories_of(const std::vector<std::string>& files,
                         LockWait waiting, void* context, std::string* busy) {
  struct Candidate {
    struct stat st;
    int fd;
    std::string name;
  };
  std::vector<Candidate> candidates;
  for (const std::string& file : files) {
    const std::string directory = directory_of(system_path(file));
    if (is_known_locked(directory)) continue;
    locked_names.push_back(directory);
    const int fd = ::open(directory.empty() ? "." : directory.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // a directory this user may not read
    Candidate c{{}, fd, directory.empty() ? "." : directory};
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
  std::vector<std::string> directories;
  for (const std::string& file : files)
    directories.push_back(directory_of(system_path(file)));
  bool all = true;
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
        break;
      case Locked::kNotLockable: ::close(c.fd); break;
      case Locked::kBusy:
        ::close(c.fd);
        *busy = c.name;
        all = false;
        break;
    }
  }
  if (!all || files.empty() || record_fd >= 0) return all;
  // The run's own directory: a run killed there may have left a record.
  const std::string record = directories[0] + kRecordName;
  if (!repair(record)) {
    *busy = directories[0].empty() ? "." : directories[0];
    return false;
  }
  std::vector<std::string> recorded;
  for (const std::string& directory : directories)
    recorded.push_back(absolute(directory));
  record_path = record;
  record_fd =
      ::open(record_path.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Without a record (a directory where no file can be made, another
  // user's record left in a shared directory) the run goes on.
  if (record_fd < 0) return true;
  record_slot = temp_names::add(record_path.c_str());
  if (!write_whole(record_fd, record_head(recorded))) end_record();
  return true;
}

bool to_utf8(const std::string& text, std::string* utf8) {
  *utf8 = text;
  return true;
}

bool from_utf8(const std::string& utf8, std::string* text) {
  *text = utf8;
  return true;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(system_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int cpu_count() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  // The web page's runtime has no threads: a thread would not start, and
  // its failure could not be caught there. The caller's thread does all.
  return 1;
#else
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
#endif
}

}  // namespace host

// The POSIX host's files and paths: inputs, directories, the tests for a
// plain or a regular file, and the character set of paths (UTF-8).
#include <fcntl.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/host_posix.h"
#include "host/run_record.h"

namespace host {

using namespace posix;

// Paths are UTF-8, whose bytes never stand for a separator inside a
// character.
const PathRules kPathRules = {":\\/", nullptr};

std::string posix::system_path(const std::string& path) {
  std::string result = path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

// "dir/" of "dir/name", "" of "name".
std::string posix::directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

int64_t posix::modification_time(const struct stat& st) {
#ifdef __APPLE__
  const timespec& t = st.st_mtimespec;
#else
  const timespec& t = st.st_mtim;
#endif
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

uid_t posix::user() {
  static const uid_t id = ::geteuid();
  return id;
}

bool argument_fits_code_page(int) { return true; }

namespace {

// The messages' reason for errno; strerror() speaks English, since the
// programs never leave the C locale's messages.
OpenError error_of(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return {OpenFailure::kNoSuchFile, ""};
    case EISDIR: return {OpenFailure::kDirectory, ""};
    case EACCES:
    case EPERM: return {OpenFailure::kNoPermission, ""};
    case ENAMETOOLONG: return {OpenFailure::kNameTooLong, ""};
    case ENXIO: return {OpenFailure::kNotRegularFile, ""};  // a socket
    default: return {OpenFailure::kOther, std::strerror(error)};
  }
}

OpenError kind_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return {OpenFailure::kDirectory, ""};
  if (!S_ISREG(st.st_mode)) return {OpenFailure::kNotRegularFile, ""};
  return {};
}

bool may_access(const std::string& path, int how) {
  return ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

}  // namespace

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::open(const std::string& path) {
  error_ = {};
  // Without O_NONBLOCK, opening a FIFO waits for a writer for ever; only
  // a regular file is read.
  const std::string file = system_path(path);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    // An output's file read through a link: a killed run's record where
    // the link leads is put right first, as if this run wrote there.
    const size_t slash = file.rfind('/');
    if (is_output_name(slash == std::string::npos ? file : file.substr(slash + 1)))
      lock_where_link_leads(file);
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) {
    error_ = error_of(errno);
    return false;
  }
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    error_ = known ? kind_of(st) : error_of(errno);
    ::close(fd);
    return false;
  }
  handle_ = fd;
  size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

size_t InputFile::read_at(uint64_t offset, uint8_t* out, size_t n) {
  // Nothing is asked of the system past the size the file had when it
  // was opened, which is the size the readers go by.
  if (offset >= size_) return 0;
  if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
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

OpenError why_not_created(const std::string& path) {
  const std::string file = system_path(path);
  struct stat st;
  const bool exists = ::stat(file.c_str(), &st) == 0;
  if (!exists && errno != ENOENT)
    return errno == ENOTDIR ? OpenError{OpenFailure::kNoSuchDirectory, ""}
                            : error_of(errno);
  if (exists && !S_ISREG(st.st_mode)) return kind_of(st);
  if (exists && !may_access(file, W_OK)) return error_of(errno);
  const std::string directory =
      directory_of(file).empty() ? "." : directory_of(file);
  struct stat dir;
  if (::stat(directory.c_str(), &dir) != 0)
    return errno == EACCES ? OpenError{OpenFailure::kNoPermission, ""}
                           : OpenError{OpenFailure::kNoSuchDirectory, ""};
  if (!S_ISDIR(dir.st_mode)) return {OpenFailure::kNoSuchDirectory, ""};
  if (!may_access(directory, W_OK | X_OK)) return error_of(errno);
  // In a sticky directory (/tmp) only the file's owner replaces it.
  if (exists && (dir.st_mode & S_ISVTX) && user() != 0 && st.st_uid != user() &&
      dir.st_uid != user())
    return {OpenFailure::kNoPermission, ""};
  return {};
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

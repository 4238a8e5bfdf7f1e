#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/host.h"

namespace host {

const std::string_view kPathSeparators = ":\\/";

namespace {

std::string system_path(const std::string& path) {
  std::string result = path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path) {
  const int fd = ::open(system_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

size_t InputFile::read_at(uint64_t offset, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got =
        ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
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
  struct stat st;
  return ::stat(system_path(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool can_write_target(const std::string& target) {
  const std::string path = system_path(target);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  // The common cases answer from the stat alone; the rest asks the system.
  static const uid_t user = ::geteuid();
  if (user == 0 || (st.st_uid == user && (st.st_mode & S_IWUSR))) return true;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

int create_temp_beside(const std::string& target, std::string* temp_path) {
  // A short name of its own, so that a target name near the length limit
  // still gets a temporary one.
  static const long pid = static_cast<long>(::getpid());
  static unsigned serial = 0;
  const std::string path = system_path(target);
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "" : path.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".~%ld-%u.tmp", pid, serial++);
    const std::string candidate = dir + name;
    const int fd = ::open(candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *temp_path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool write_all(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

bool close_file(int fd) { return ::close(fd) == 0; }

bool replace_file(const std::string& from, const std::string& to) {
  return ::rename(system_path(from).c_str(), system_path(to).c_str()) == 0;
}

void remove_file(const std::string& path) {
  ::unlink(system_path(path).c_str());
}

}  // namespace host

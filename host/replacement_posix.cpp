// The replacement of outputs on POSIX hosts: the probe of a target, the
// temporary file beside it with the old file's mode and attributes, and
// the step that puts it in place, keeping the old contents until the
// group is settled or undone.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_posix.h"
#include "host/run_record.h"
#include "host/shared_directory.h"
#include "host/temp_names.h"

namespace host {

using namespace posix;

namespace {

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

}  // namespace

// A short name of its own, so that a target name near the length limit
// still gets a temporary one, with the run's mark.
std::string posix::temp_name(const std::string& directory) {
  static uint32_t serial = 0;
  return directory + temporary_name(run_mark(), serial++);
}

namespace {

// The name under which a target's old file waits while the group is
// settled, where the system has no exchange of two names: the temporary
// file's, with ".old" before its ".tmp".
std::string kept_name_of(const std::string& temp) {
  return temp.substr(0, temp.size() - 4) + ".old.tmp";
}

}  // namespace

bool probe_target(const std::string& output, Target* target) {
  clear_refusal();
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
  target->followed = path != system_path(output);
  target->exists = exists;
  target->mode = 0;
  target->size = 0;
  target->time = 0;
  // A target that does not exist yet needs only a directory where a file
  // can be made, which creating the temporary file finds out.
  if (!exists) return true;
  if (S_ISDIR(st.st_mode)) return false;
  // A device or a FIFO would swallow the output, or block the run, and is
  // no file of this user's to replace.
  if (!S_ISREG(st.st_mode)) return refuse(Refusal::kNotRegularFile, path);
  target->mode = st.st_mode & 07777;
  target->size = static_cast<uint64_t>(st.st_size);
  target->time = modification_time(st);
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

bool sync_file(FileHandle file) {
  return ::fsync(static_cast<int>(file)) == 0;
}

void sync_directories_of(const std::vector<std::string>& targets) {
  std::vector<std::string> synced;
  for (const std::string& target : targets) {
    const std::string directory = directory_of(target);
    bool seen = false;
    for (const std::string& done : synced) seen = seen || done == directory;
    if (seen) continue;
    synced.push_back(directory);
    const int fd = ::open(directory.empty() ? "." : directory.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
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
  // moved aside first. The second name is the temporary file's kept
  // name, by which a repair finds it.
  const std::string aside = kept_name_of(temp);
  if (::link(to, aside.c_str()) == 0) {
    if (::rename(temp.c_str(), to) == 0) {
      *backup = aside;
      return true;
    }
    ::unlink(aside.c_str());
    return false;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return false;
  if (::rename(to, aside.c_str()) != 0) return false;
  if (::rename(temp.c_str(), to) == 0) {
    *backup = aside;
    return true;
  }
  // Still aside: the record, which plans this file, stays for the next
  // run to put it back.
  if (::rename(aside.c_str(), to) != 0) keep_records_for(target.path);
  return false;
}

bool restore_target(const Target& target, const std::string& backup) {
  if (backup.empty()) return ::unlink(target.path.c_str()) == 0;
  return ::rename(backup.c_str(), target.path.c_str()) == 0;
}

void remove_file(const std::string& path) {
  ::unlink(system_path(path).c_str());
}

}  // namespace host

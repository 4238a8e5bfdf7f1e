// The intent record of a run on POSIX hosts (run_record.h): writing it,
// and the repair by a later run of what a killed one left.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_posix.h"
#include "host/run_record.h"
#include "host/temp_names.h"

namespace host {

using namespace posix;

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

bool posix::start_record(const std::vector<std::string>& directories,
                         std::string* busy) {
  if (record_fd >= 0) return true;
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

}  // namespace host

// The intent records of a run on POSIX hosts (run_record.h): one in each
// directory the run writes in, and the repair, by a later run that holds
// the directory's lock, of what a killed run left there (repair.h).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/content_hash.h"
#include "host/host.h"
#include "host/host_posix.h"
#include "host/repair.h"
#include "host/run_record.h"
#include "host/temp_names.h"

namespace host {

using namespace posix;

namespace {

// A record of this run's, and the directories it covers: its own and
// the subdirectories of its "sub" lines.
struct Record {
  struct Place {
    std::string sub;  // "" for the record's own directory
    dev_t device;
    ino_t inode;
  };
  std::string directory;  // "" or ending in '/'
  std::string path;       // the record itself; a temporary name at first
  int fd = -1;
  int slot = -1;
  std::vector<Place> places;
  bool planned = false;
  // A killed run left its record here: its preview folders are looked
  // through too.
  bool after_killed_run = false;
  // The record's lines not yet written: its head goes out with the "sub"
  // lines that follow it, in one write.
  std::string pending;
};
// Never moved: the interrupt handler holds the characters of each path.
std::vector<std::unique_ptr<Record>> records;

RepairSay repair_say = nullptr;
void* repair_context = nullptr;
// A target's old file is aside and would not go back: the records stay.
bool keep_records = false;

bool write_whole(int fd, const std::string& text) {
  return write_all(fd, reinterpret_cast<const uint8_t*>(text.data()),
                   text.size());
}

// Renames from to to unless to exists.
bool rename_new(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// The directory of one record, by names relative to it.
class PosixPlace final : public RepairPlace {
 public:
  explicit PosixPlace(std::string directory)
      : directory_(std::move(directory)) {}

  Entry look(const std::string& name) override {
    Entry entry;
    struct stat st;
    if (::lstat(at(name).c_str(), &st) != 0) return entry;
    entry.kind = S_ISREG(st.st_mode) ? Entry::kFile : Entry::kOther;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.time = modification_time(st);
    return entry;
  }

  bool is_directory(const std::string& sub) override {
    struct stat st;
    return ::lstat(at(sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool hash(const std::string& name, uint64_t* value) override {
    const int fd = ::open(at(name).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ContentHash hash;
    std::unique_ptr<uint8_t[]> block(new uint8_t[64 * 1024]);
    ssize_t got;
    while ((got = ::read(fd, block.get(), 64 * 1024)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      hash.add(block.get(), static_cast<size_t>(got));
    }
    ::close(fd);
    *value = hash.value();
    return got == 0;
  }

  bool rename(const std::string& from, const std::string& to,
              bool replace) override {
    if (replace) return ::rename(at(from).c_str(), at(to).c_str()) == 0;
    return rename_new(at(from), at(to));
  }

  void remove(const std::string& name) override { ::unlink(at(name).c_str()); }

  std::vector<std::string> hidden_names(const std::string& sub) override {
    std::vector<std::string> found;
    const std::string prefix = sub.empty() ? "" : sub + "/";
    DIR* dir = ::opendir(directory_.empty() && sub.empty()
                             ? "."
                             : at(sub).c_str());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.' || entry->d_name[1] != '~') continue;
      // Only this user's: in a shared directory, a killed run of another
      // user left files that are not this run's to remove.
      struct stat st;
      const std::string name = prefix + entry->d_name;
      if (::lstat(at(name).c_str(), &st) == 0 && st.st_uid == user())
        found.push_back(name);
    }
    ::closedir(dir);
    return found;
  }

 private:
  std::string at(const std::string& name) const { return directory_ + name; }

  std::string directory_;
};

void say(RepairNotice what, const std::string& text) {
  if (repair_say) repair_say(repair_context, what, text);
}

// Joins names, each in directory, for a notice.
std::string name_list(const std::string& directory,
                      const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names)
    list += (list.empty() ? "" : ", ") + directory + name;
  return list;
}

// Puts right what the run of the record in directory left, when there is
// one that this user's run could have written. In a shared directory
// another user could plant one, or a link under its name: such a record
// is left alone. One that breaks the record's rules, or names a
// subdirectory through a link, is no record: nothing it names is touched,
// and it goes. False when nothing is there under the record's name.
bool repair_in(const std::string& directory) {
  const std::string path = directory + kRecordName;
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return errno != ENOENT;
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode) || st.st_uid != user()) {
    ::close(fd);
    // Another user's run left it, in a shared directory.
    if (known && S_ISREG(st.st_mode)) say(RepairNotice::kForeignRecord, path);
    return true;
  }
  std::string text;
  bool trusted = static_cast<uint64_t>(st.st_size) <= kMaxRecordBytes;
  if (trusted) {
    char block[4096];
    for (;;) {
      const ssize_t got = ::read(fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(block, static_cast<size_t>(got));
      if (text.size() > kMaxRecordBytes) break;
    }
  }
  ::close(fd);
  // Killed before its record's first line was whole: it made no file.
  if (trusted && text.find('\n') == std::string::npos) {
    ::unlink(path.c_str());
    return true;
  }
  RunRecord record;
  RepairOutcome outcome;
  if (trusted && parse_record(text, NameRules{}, &record)) {
    PosixPlace place(directory);
    outcome = repair(record, place);
  }
  ::unlink(path.c_str());
  if (!outcome.trusted)
    say(RepairNotice::kUntrusted, path);
  else if (!outcome.left.empty())
    say(RepairNotice::kLeft, name_list(directory, outcome.left));
  return true;
}

// Puts right what killed runs left in directory: the record of the last
// one, then, where a record was there, the temporary files of any, in
// the directory (sub empty) or in its subdirectory sub. A run that ends
// removes its record last, so that a directory without one holds no
// temporary file of a run that is over; looking costs a run nothing
// more then. True when a record was there.
bool clean_up_after_killed_runs(const std::string& directory,
                                const std::string& sub) {
  if (sub.empty() && !repair_in(directory)) return false;
  PosixPlace place(directory);
  bool found = false;
  const std::vector<std::string> kept = remove_left_temporaries(
      place, place.hidden_names(sub), run_mark(), &found);
  if (!kept.empty())
    say(RepairNotice::kTemporariesKept, name_list(directory, kept));
  return true;
}

Record* record_of(const struct stat& dir, std::string* sub) {
  for (const std::unique_ptr<Record>& record : records) {
    for (const Record::Place& place : record->places) {
      if (place.device == dir.st_dev && place.inode == dir.st_ino) {
        *sub = place.sub;
        return record.get();
      }
    }
  }
  return nullptr;
}

// The record whose directory, or one of its subdirectories, directory
// names: by the name the run gave it, else by what the system says it is.
Record* record_named(const std::string& directory, std::string* sub) {
  for (const std::unique_ptr<Record>& record : records) {
    for (const Record::Place& place : record->places) {
      if (directory == record->directory +
                           (place.sub.empty() ? "" : place.sub + "/")) {
        *sub = place.sub;
        return record.get();
      }
    }
  }
  struct stat dir;
  if (::stat(directory.empty() ? "." : directory.c_str(), &dir) != 0)
    return nullptr;
  return record_of(dir, sub);
}

void append(Record* record, const std::string& text) {
  if (record->fd < 0) return;
  const bool written =
      record->pending.empty()
          ? write_whole(record->fd, text)
          : write_whole(record->fd, std::exchange(record->pending, {}) + text);
  if (!written) {
    // A record that cannot say what the run does would mislead a repair.
    ::unlink(record->path.c_str());
    ::close(record->fd);
    record->fd = -1;
    temp_names::remove(record->slot);
    record->slot = -1;
  }
}

}  // namespace

const std::string& posix::run_mark() {
  static const std::string mark = [] {
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    static int here;
    return make_mark(static_cast<uint64_t>(::getpid()),
                     static_cast<uint64_t>(now.tv_sec) * 1000000000u +
                         static_cast<uint64_t>(now.tv_nsec),
                     reinterpret_cast<uintptr_t>(&here));
  }();
  return mark;
}

bool posix::start_record(const std::string& directory, bool linked,
                         const struct stat& dir) {
  std::string sub;
  if (record_of(dir, &sub)) return true;
  auto record = std::make_unique<Record>();
  record->after_killed_run = clean_up_after_killed_runs(directory, "");
  record->directory = directory;
  record->places.push_back({"", dir.st_dev, dir.st_ino});
  // The interrupt handler knows the record's name before the file exists.
  // A run killed before its first line is whole has made no file here
  // yet, and the next run removes such a record without a word.
  record->path = directory + kRecordName;
  record->slot = temp_names::add(record->path.c_str());
  // Another user's record, or one of this user's that could not be
  // removed, keeps its place: the run goes on without one.
  record->fd = ::open(record->path.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (record->fd < 0) {
    temp_names::remove(record->slot);
    return true;
  }
  record->pending = record_head(run_mark(), linked);
  records.push_back(std::move(record));
  return true;
}

void posix::write_record_heads() {
  for (const std::unique_ptr<Record>& record : records) {
    if (!record->pending.empty()) append(record.get(), "");
  }
}

bool posix::is_preview_folder(const std::string& name) {
  return name.size() > 4 && name.find('/') == std::string::npos &&
         name.compare(name.size() - 4, 4, ".BM_") == 0;
}

bool posix::record_subdirectory(const std::string& directory,
                                const std::string& name,
                                const struct stat* plain) {
  struct stat st;
  if (plain)
    st = *plain;
  else if (::lstat((directory + name).c_str(), &st) != 0)
    return false;
  if (!S_ISDIR(st.st_mode)) return false;
  note_plain_directory(directory, name, st);
  std::string sub;
  Record* record = record_named(directory, &sub);
  if (!record || !sub.empty() || record->fd < 0) return false;
  std::string known;
  if (record_of(st, &known)) return true;
  if (record->after_killed_run) clean_up_after_killed_runs(directory, name);
  record->places.push_back({name, st.st_dev, st.st_ino});
  append(record, record_sub_text(name));
  return true;
}

void set_repair_notices(RepairSay say, void* context) {
  repair_say = say;
  repair_context = context;
}

std::vector<std::string> record_plan(const std::vector<PlannedFile>& files,
                                     bool flush) {
  std::vector<std::string> flushed;
  // Which record each directory of the group belongs to, asked once.
  struct Known {
    std::string directory;
    Record* record;
    std::string sub;
  };
  std::vector<Known> known;
  auto find = [&known](const std::string& directory, std::string* sub) {
    for (const Known& k : known) {
      if (k.directory == directory) {
        *sub = k.sub;
        return k.record;
      }
    }
    Record* record = record_named(directory, sub);
    known.push_back({directory, record, *sub});
    return record;
  };
  for (const std::unique_ptr<Record>& record : records) {
    std::vector<RecordEntry> plan;
    for (const PlannedFile& file : files) {
      const std::string directory = directory_of(file.target);
      std::string sub;
      uint32_t serial;
      if (find(directory, &sub) != record.get() ||
          !serial_of(file.temp.substr(directory_of(file.temp).size()),
                     run_mark(), &serial))
        continue;
      const std::string name = file.target.substr(directory.size());
      plan.push_back(record_entry(file, sub.empty() ? name : sub + "/" + name,
                                  serial));
    }
    if (plan.empty() || record->fd < 0) continue;
    append(record.get(), record_plan_text(plan));
    record->planned = true;
    if (flush && record->fd >= 0 && ::fsync(record->fd) == 0)
      flushed.push_back(record->path);
  }
  return flushed;
}

void record_settle() {
  for (const std::unique_ptr<Record>& record : records) {
    if (record->planned && record->fd >= 0) append(record.get(), kRecordSettle);
  }
}

void keep_records_for(const std::string& path) {
  keep_records = true;
  // Nor does an interrupt remove them now.
  for (const std::unique_ptr<Record>& record : records) {
    if (record->slot >= 0) temp_names::remove(record->slot);
    record->slot = -1;
  }
  say(RepairNotice::kLeftAside, path);
}

void end_record() {
  for (const std::unique_ptr<Record>& record : records) {
    if (record->fd < 0) continue;
    if (!keep_records) ::unlink(record->path.c_str());
    ::close(record->fd);
    record->fd = -1;
    if (record->slot >= 0) temp_names::remove(record->slot);
    record->slot = -1;
  }
  records.clear();
  keep_records = false;
}

}  // namespace host

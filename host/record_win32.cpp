// The intent records of a run on Windows (run_record.h): one in each
// directory the run writes in, and the repair, by a later run that holds
// the directory's lock, of what a killed run left there (repair.h).
#include <aclapi.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/content_hash.h"
#include "host/host.h"
#include "host/host_win32.h"
#include "host/repair.h"
#include "host/run_record.h"
#include "host/temp_names.h"

namespace host {

namespace {

using win32::FileId;

// A record of this run's, and the directories it covers: its own and
// the subdirectories of its "sub" lines.
struct Record {
  struct Place {
    std::string sub;  // "" for the record's own directory
    FileId id;
  };
  std::wstring directory;  // "" or ending in a separator
  std::string path;        // the record itself, in the host's own form
  HANDLE file = INVALID_HANDLE_VALUE;
  int slot = -1;
  std::vector<Place> places;
  bool planned = false;
  // A killed run left its record or temporary files here: its preview
  // folders are looked through too.
  bool after_killed_run = false;
};
// Never moved: the console control handler holds the characters of each
// path.
std::vector<std::unique_ptr<Record>> records;

RepairSay repair_say = nullptr;
void* repair_context = nullptr;
// A target's old file is aside and would not go back: the records stay.
bool keep_records = false;

bool write_whole(HANDLE file, const std::string& text) {
  return write_all(reinterpret_cast<FileHandle>(file),
                   reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// True when the file is this user's: its owner is the user who runs the
// program, or the owner the user's new files get (the administrators,
// for an elevated run), or one that no account of this machine or its
// domain is (an SMB server that maps owners to SIDs of its own gives the
// user's files such an owner): only a file the run can prove another's
// is not the user's. A file system without owners (FAT) has no other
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
  if (!own) {
    wchar_t name[256], domain[256];
    DWORD name_size = 256, domain_size = 256;
    SID_NAME_USE use;
    const bool mapped = LookupAccountSidW(nullptr, owner, name, &name_size,
                                          domain, &domain_size, &use) != 0;
    own = win32::counts_as_own(
        false, mapped ? ERROR_SUCCESS : GetLastError());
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

std::wstring wide(const std::string& own) { return win32::own_path(own); }

// The directory of one record, by names relative to it ('/' between a
// subdirectory and its file, as the record writes it).
class WindowsPlace final : public RepairPlace {
 public:
  explicit WindowsPlace(std::wstring directory)
      : directory_(std::move(directory)) {}

  Entry look(const std::string& name) override {
    Entry entry;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(at(name).c_str(), GetFileExInfoStandard, &data))
      return entry;
    entry.kind = data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY |
                                          FILE_ATTRIBUTE_REPARSE_POINT |
                                          FILE_ATTRIBUTE_DEVICE)
                     ? Entry::kOther
                     : Entry::kFile;
    entry.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 |
                 data.nFileSizeLow;
    entry.time = static_cast<int64_t>(
        static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
        data.ftLastWriteTime.dwLowDateTime);
    return entry;
  }

  bool is_directory(const std::string& sub) override {
    const DWORD attributes = GetFileAttributesW(at(sub).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  bool hash(const std::string& name, uint64_t* value) override {
    const HANDLE file = CreateFileW(
        at(name).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
        nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ContentHash hash;
    std::unique_ptr<uint8_t[]> block(new uint8_t[64 * 1024]);
    DWORD got = 0;
    bool read = true;
    while ((read = ReadFile(file, block.get(), 64 * 1024, &got, nullptr) != 0) &&
           got > 0)
      hash.add(block.get(), got);
    CloseHandle(file);
    *value = hash.value();
    return read;
  }

  bool rename(const std::string& from, const std::string& to,
              bool replace) override {
    return win32::move(at(from), at(to), replace);
  }

  void remove(const std::string& name) override { win32::erase(at(name)); }

  std::vector<std::string> hidden_names(const std::string& sub) override {
    std::vector<std::string> found;
    const std::string prefix = sub.empty() ? "" : sub + "/";
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        FindFirstFileExW((at(prefix) + L".~*").c_str(), FindExInfoBasic, &entry,
                         FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      // Only this user's: in a shared directory, a killed run of another
      // user left files that are not this run's to remove.
      const std::string name = prefix + win32::to_utf8(entry.cFileName);
      const HANDLE file = open_own(at(name), 0);
      if (file == INVALID_HANDLE_VALUE) continue;
      CloseHandle(file);
      found.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
  }

 private:
  std::wstring at(const std::string& name) const {
    std::wstring path = directory_ + wide(name);
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    return path;
  }

  std::wstring directory_;
};

void say(RepairNotice what, const std::string& text) {
  if (repair_say) repair_say(repair_context, what, text);
}

// Joins names, each in directory, for a notice.
std::string name_list(const std::wstring& directory,
                      const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names)
    list += (list.empty() ? "" : ", ") + win32::to_utf8(directory) + name;
  return list;
}

// Puts right what the run of the record in directory left, when there is
// one that this user's run could have written. In a shared directory
// another user could plant one, or a link under its name: such a record
// is left alone. One that breaks the record's rules, or names a
// subdirectory through a link, is no record: nothing it names is touched,
// and it goes.
void repair_in(const std::wstring& directory) {
  const std::wstring path = directory + wide(kRecordName);
  const HANDLE file = open_own(path, GENERIC_READ);
  if (file == INVALID_HANDLE_VALUE) {
    // There, and not the user's: another user's run left it.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      say(RepairNotice::kForeignRecord, win32::to_utf8(path));
    return;
  }
  std::string text;
  char block[4096];
  DWORD got = 0;
  while (text.size() <= kMaxRecordBytes &&
         ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
    text.append(block, got);
  CloseHandle(file);
  // Killed before its record's first line was whole: it made no file.
  if (text.find('\n') == std::string::npos) {
    win32::erase(path);
    return;
  }
  RunRecord record;
  RepairOutcome outcome;
  NameRules rules;
  rules.colon_allowed = false;
  if (parse_record(text, rules, &record)) {
    WindowsPlace place(directory);
    outcome = repair(record, place);
  }
  win32::erase(path);
  const std::string shown = win32::to_utf8(path);
  if (!outcome.trusted) return say(RepairNotice::kUntrusted, shown);
  if (outcome.left.empty()) return;
  say(RepairNotice::kLeft, name_list(directory, outcome.left));
}

// Puts right, in directory (sub empty) or its subdirectory sub, what
// killed runs left: the record of the last one, then the temporary files
// of any. True when there was any.
bool clean_up_after_killed_runs(const std::wstring& directory,
                                const std::string& sub) {
  WindowsPlace place(directory);
  std::vector<std::string> hidden = place.hidden_names(sub);
  bool record = false;
  for (const std::string& name : hidden) record = record || name == kRecordName;
  if (record) {
    repair_in(directory);
    hidden = place.hidden_names(sub);
  }
  bool found = false;
  const std::vector<std::string> kept =
      remove_left_temporaries(place, hidden, win32::run_mark(), &found);
  if (!kept.empty())
    say(RepairNotice::kTemporariesKept, name_list(directory, kept));
  return record || found;
}

Record* record_of(const FileId& id, std::string* sub) {
  for (const std::unique_ptr<Record>& record : records) {
    for (const Record::Place& place : record->places) {
      if (win32::same_file(place.id, id)) {
        *sub = place.sub;
        return record.get();
      }
    }
  }
  return nullptr;
}

void close_record(Record* record, bool remove) {
  if (record->file == INVALID_HANDLE_VALUE) return;
  CloseHandle(record->file);
  record->file = INVALID_HANDLE_VALUE;
  if (remove) win32::erase(wide(record->path));
  if (record->slot >= 0) temp_names::remove(record->slot);
  record->slot = -1;
}

void append(Record* record, const std::string& text) {
  // A record that cannot say what the run does would mislead a repair.
  if (!write_whole(record->file, text)) close_record(record, true);
}

}  // namespace

bool win32::counts_as_own(bool same_owner, unsigned long lookup_error) {
  return same_owner || lookup_error == ERROR_NONE_MAPPED;
}

const std::string& win32::run_mark() {
  static const std::string mark = [] {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return make_mark(GetCurrentProcessId(),
                     static_cast<uint64_t>(now.dwHighDateTime) << 32 |
                         now.dwLowDateTime,
                     static_cast<uint64_t>(counter.QuadPart));
  }();
  return mark;
}

bool win32::start_record(const std::wstring& directory, bool linked) {
  FileId id;
  if (!win32::file_id(directory, &id)) return false;
  std::string sub;
  if (record_of(id, &sub)) return true;
  auto record = std::make_unique<Record>();
  record->after_killed_run = clean_up_after_killed_runs(directory, "");
  record->directory = directory;
  record->places.push_back({"", id});
  // Written whole under a temporary name that the console control handler
  // knows before the file exists, then renamed into place: an interrupt
  // at any moment leaves neither. Shared for deletion, so that the handler
  // can remove it while it is open, and the rename can take place.
  const std::wstring temp = win32::temp_name(directory);
  record->path = win32::to_utf8(temp);
  EnterCriticalSection(&win32::commit_lock());
  record->slot = temp_names::add(record->path.c_str());
  record->file = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  bool placed = false;
  if (record->file != INVALID_HANDLE_VALUE &&
      write_whole(record->file, record_head(win32::run_mark(), linked))) {
    // Another user's record, or one of this user's that could not be
    // removed, keeps its place: the run goes on without one.
    const std::wstring path = directory + wide(kRecordName);
    placed = MoveFileExW(temp.c_str(), path.c_str(), 0) != 0;
    if (placed) {
      temp_names::remove(record->slot);
      record->path = win32::to_utf8(path);
      record->slot = temp_names::add(record->path.c_str());
    }
  }
  LeaveCriticalSection(&win32::commit_lock());
  if (!placed) {
    if (record->file != INVALID_HANDLE_VALUE)
      close_record(record.get(), true);
    else
      temp_names::remove(record->slot);
    return true;
  }
  records.push_back(std::move(record));
  return true;
}

bool win32::record_subdirectory(const std::wstring& directory,
                                const std::wstring& name) {
  FileId dir, own;
  const DWORD attributes = GetFileAttributesW((directory + name).c_str());
  if (!win32::file_id(directory, &dir) || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !win32::file_id(directory + name, &own))
    return false;
  std::string sub;
  Record* record = record_of(dir, &sub);
  if (!record || !sub.empty() || record->file == INVALID_HANDLE_VALUE)
    return false;
  std::string known;
  if (record_of(own, &known)) return true;
  const std::string utf8 = win32::to_utf8(name);
  if (record->after_killed_run) clean_up_after_killed_runs(directory, utf8);
  record->places.push_back({utf8, own});
  append(record, record_sub_text(utf8));
  return true;
}

void set_repair_notices(RepairSay say, void* context) {
  repair_say = say;
  repair_context = context;
}

std::vector<std::string> record_plan(const std::vector<PlannedFile>& files,
                                     bool flush) {
  std::vector<std::string> flushed;
  for (const std::unique_ptr<Record>& record : records) {
    std::vector<RecordEntry> plan;
    for (const PlannedFile& file : files) {
      const std::wstring target = win32::own_path(file.target);
      const std::wstring temp = win32::own_path(file.temp);
      const std::wstring directory = win32::directory_of(target);
      FileId id;
      std::string sub;
      uint32_t serial;
      if (!win32::file_id(directory, &id) || record_of(id, &sub) != record.get() ||
          !serial_of(win32::to_utf8(temp.substr(win32::directory_of(temp).size())),
                     win32::run_mark(), &serial))
        continue;
      const std::string name =
          win32::to_utf8(target.substr(directory.size()));
      plan.push_back(record_entry(file, sub.empty() ? name : sub + "/" + name,
                                  serial));
    }
    if (plan.empty() || record->file == INVALID_HANDLE_VALUE) continue;
    append(record.get(), record_plan_text(plan));
    record->planned = true;
    if (flush && record->file != INVALID_HANDLE_VALUE &&
        FlushFileBuffers(record->file))
      flushed.push_back(record->path);
  }
  return flushed;
}

void record_settle() {
  for (const std::unique_ptr<Record>& record : records) {
    if (record->planned && record->file != INVALID_HANDLE_VALUE)
      append(record.get(), kRecordSettle);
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
  for (const std::unique_ptr<Record>& record : records)
    close_record(record.get(), !keep_records);
  records.clear();
  keep_records = false;
}

}  // namespace host

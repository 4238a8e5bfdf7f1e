#include "host/output_file.h"

#include <cstring>
#include <utility>

#include "host/temp_names.h"

namespace {

SyncObserver sync_observer = nullptr;

}  // namespace

void set_sync_observer(SyncObserver observer) { sync_observer = observer; }

OutputFile::OutputFile(OutputFile&& other) noexcept {
  *this = std::move(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    // The interrupt handler holds a pointer to the name's characters,
    // which a move of the string may change: the copy is known to it
    // before the original is forgotten.
    state_ = std::exchange(other.state_, State::kEmpty);
    target_ = std::move(other.target_);
    temp_path_ = other.temp_path_;
    if (!temp_path_.empty()) slot_ = temp_names::add(temp_path_.c_str());
    other.forget_temp();
    other.temp_path_.clear();
    file_ = std::exchange(other.file_, host::kNoFile);
    failed_ = other.failed_;
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
    hash_ = other.hash_;
    durable_ = other.durable_;
  }
  return *this;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::forget_temp() {
  if (slot_ >= 0) temp_names::remove(slot_);
  slot_ = -1;
}

void OutputFile::discard() {
  if (state_ == State::kPlaced) undo();
  if (file_ != host::kNoFile) host::close_file(file_);
  file_ = host::kNoFile;
  // Removed before it is forgotten, so that an interrupt in between
  // removes it all the same.
  if (!temp_path_.empty()) host::remove_file(temp_path_);
  forget_temp();
  temp_path_.clear();
  buffer_.reset();
  state_ = State::kEmpty;
}

bool OutputFile::create(const std::string& target, Kind kind) {
  discard();
  if (!host::probe_target(target, &target_)) return false;
  durable_ = kind == Kind::kUsersWork && target_.exists;
  file_ = host::create_temp_beside(target_, &temp_path_, &slot_);
  if (file_ == host::kNoFile) return false;
  state_ = State::kOpen;
  failed_ = false;
  used_ = 0;
  hash_ = ContentHash();
  buffer_.reset(new uint8_t[kBufferBytes]);
  return true;
}

bool OutputFile::flush() {
  if (!failed_ && !host::write_all(file_, buffer_.get(), used_)) failed_ = true;
  used_ = 0;
  return !failed_;
}

bool OutputFile::write(const uint8_t* data, size_t n) {
  if (failed_ || state_ != State::kOpen) return false;
  if (used_ + n > kBufferBytes) {
    if (!flush()) return false;
    // A block as large as the buffer goes out as it is.
    if (n >= kBufferBytes) {
      hash_.add(data, n);
      failed_ = !host::write_all(file_, data, n);
      return !failed_;
    }
  }
  // Hashed as it is copied: the bytes are read once.
  if (n > 0) hash_.add_copying(data, n, buffer_.get() + used_);
  used_ += n;
  return true;
}

bool OutputFile::finish() {
  if (state_ != State::kOpen) return false;
  flush();
  buffer_.reset();
  if (durable_ && !failed_) {
    if (sync_observer) sync_observer(temp_path_, false);
    if (!host::sync_file(file_)) failed_ = true;
  }
  if (!host::close_file(file_)) failed_ = true;
  file_ = host::kNoFile;
  state_ = State::kFinished;
  return !failed_;
}

bool OutputFile::put_in_place() {
  if (state_ != State::kFinished || failed_) return false;
  std::string backup;
  if (!host::put_in_place(temp_path_, target_, &backup)) return false;
  // The temporary name, if it is still there, now holds the old contents,
  // as the backup does under a name of its own.
  forget_temp();
  temp_path_ = std::move(backup);
  if (!temp_path_.empty()) slot_ = temp_names::add(temp_path_.c_str());
  state_ = State::kPlaced;
  return true;
}

void OutputFile::settle() {
  if (state_ != State::kPlaced) return;
  if (!temp_path_.empty()) host::remove_file(temp_path_);
  forget_temp();
  temp_path_.clear();
  state_ = State::kEmpty;
}

void OutputFile::undo() {
  if (state_ != State::kPlaced) return;
  // A backup that could not be put back is left where it is rather than
  // lost.
  host::restore_target(target_, temp_path_);
  forget_temp();
  temp_path_.clear();
  state_ = State::kFinished;
  failed_ = true;  // never placed again
}

bool OutputFile::commit() { return commit_all({this}) == 1; }

host::PlannedFile OutputFile::planned() const {
  host::PlannedFile file;
  file.target = target_.path;
  file.followed = target_.followed;
  file.temp = temp_path_;
  file.existed = target_.exists;
  file.size = hash_.length();
  file.hash = hash_.value();
  file.old_size = target_.size;
  file.old_time = target_.time;
  return file;
}

size_t commit_all(const std::vector<OutputFile*>& files) {
  host::hold_interrupts();
  std::vector<host::PlannedFile> plan;
  bool users_work = false;
  for (const OutputFile* file : files) {
    plan.push_back(file->planned());
    users_work = users_work || file->durable_;
  }
  // Once the user's work is replaced, a power cut must leave the next run
  // a record to finish or undo the group by; regenerable outputs alone
  // are not worth the flush.
  const std::vector<std::string> flushed = host::record_plan(plan, users_work);
  if (sync_observer) {
    for (const std::string& record : flushed) sync_observer(record, false);
  }
  size_t placed = 0;
  while (placed < files.size() && files[placed]->put_in_place()) ++placed;
  if (placed == files.size()) {
    // The renames of the user's work reach the disk too.
    std::vector<std::string> durable;
    for (const OutputFile* file : files) {
      if (file->durable_) durable.push_back(file->target_.path);
    }
    if (!durable.empty()) {
      if (sync_observer) {
        for (const std::string& target : durable) sync_observer(target, true);
      }
      host::sync_directories_of(durable);
    }
    host::record_settle();
    for (OutputFile* file : files) file->settle();
  } else {
    for (size_t i = placed; i-- > 0;) files[i]->undo();
  }
  host::end_record();
  host::release_interrupts();
  return placed;
}

/*
 * Gathers output in a 64 KiB buffer in front of a temporary file's descriptor. fd_ and temp_path_
 * carry the state: both set while writing, only the path after finish(), neither after commit() or
 * discard(). A failed write sets failed_, which then makes finish() and commit() return false.
 */
#include "common/output_file.h"

#include <cstring>
#include <utility>

#include "common/host.h"

OutputFile::OutputFile(OutputFile&& other) noexcept {
  *this = std::move(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_path_ = std::move(other.temp_path_);
    fd_ = std::exchange(other.fd_, -1);
    failed_ = other.failed_;
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
    // A moved-from string may keep its text; with the path left there, the source's destructor
    // would remove the file now owned here.
    other.temp_path_.clear();
  }
  return *this;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (fd_ >= 0) host::close_file(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) host::remove_file(temp_path_);
  temp_path_.clear();
}

bool OutputFile::create(const std::string& target) {
  discard();
  if (!host::can_write_target(target)) return false;
  fd_ = host::create_temp_beside(target, &temp_path_);
  if (fd_ < 0) return false;
  target_ = target;
  failed_ = false;
  used_ = 0;
  buffer_.reset(new uint8_t[kBufferBytes]);
  return true;
}

bool OutputFile::flush() {
  if (!failed_ && !host::write_all(fd_, buffer_.get(), used_)) failed_ = true;
  used_ = 0;
  return !failed_;
}

bool OutputFile::write(const uint8_t* data, size_t n) {
  if (failed_ || fd_ < 0) return false;
  // With 65,000 bytes held, 536 more still fit; 537 flush first and then start the buffer afresh.
  if (used_ + n > kBufferBytes) {
    if (!flush()) return false;
    // A block as large as the buffer goes out as it is.
    if (n >= kBufferBytes) {
      failed_ = !host::write_all(fd_, data, n);
      return !failed_;
    }
  }
  if (n > 0) std::memcpy(buffer_.get() + used_, data, n);
  used_ += n;
  return true;
}

bool OutputFile::finish() {
  if (fd_ < 0) return false;
  flush();
  buffer_.reset();
  if (!host::close_file(fd_)) failed_ = true;
  fd_ = -1;
  return !failed_;
}

bool OutputFile::commit() {
  if (fd_ >= 0 || failed_ || temp_path_.empty()) return false;
  if (!host::replace_file(temp_path_, target_)) return false;
  // With no path left, discard() removes nothing; after a failed replace the path stays and the
  // temporary file goes.
  temp_path_.clear();
  return true;
}

/*
 * Hands out a source's bytes front to back. next_offset_ is where the next fetch starts, so it
 * runs ahead of the caller by the bytes between begin_ and end_; read drains those before it
 * fetches more.
 */
#include "host/reader.h"

#include <algorithm>
#include <cstring>

size_t MemorySource::read_at(uint64_t offset, uint8_t* out, size_t n) {
  if (offset >= size_) return 0;
  const size_t count = std::min<uint64_t>(n, size_ - offset);
  std::memcpy(out, data_ + offset, count);
  return count;
}

Reader::Reader(ByteSource& source, uint64_t start)
    : source_(source), next_offset_(start) {}

uint64_t Reader::remaining() const {
  // After a 100-byte source is fetched whole and 10 bytes are read, this is 100 - (100 - 10) = 10,
  // leaving 90.
  const uint64_t position = next_offset_ - (end_ - begin_);
  const uint64_t size = source_.size();
  return position < size ? size - position : 0;
}

bool Reader::refill() {
  if (!buffer_) buffer_.reset(new uint8_t[kBlockBytes]);
  begin_ = 0;
  end_ = source_.read_at(next_offset_, buffer_.get(), kBlockBytes);
  next_offset_ += end_;
  return end_ > 0;
}

bool Reader::read(uint8_t* out, size_t n) {
  const bool large = n >= kBlockBytes;
  const size_t buffered = std::min(n, end_ - begin_);
  if (buffered > 0) std::memcpy(out, buffer_.get() + begin_, buffered);
  begin_ += buffered;
  out += buffered;
  n -= buffered;
  if (n == 0) return true;
  // The rest of a large read goes straight into the caller's memory, so
  // that a run of large reads copies nothing through the buffer.
  if (large) {
    const size_t got = source_.read_at(next_offset_, out, n);
    next_offset_ += got;
    return got == n;
  }
  // The rest is below kBlockBytes here, so one refill is enough unless the source ends or fails.
  if (!refill() || end_ < n) return false;
  std::memcpy(out, buffer_.get(), n);
  begin_ = n;
  return true;
}

bool Reader::skip(uint64_t n) {
  const uint64_t buffered = end_ - begin_;
  if (n <= buffered) {
    begin_ += n;
    return true;
  }
  // Checked before anything moves, so a failed skip keeps the position, and the sum below cannot
  // wrap.
  if (n > remaining()) return false;
  next_offset_ += n - buffered;
  begin_ = end_ = 0;
  return true;
}

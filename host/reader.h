// Reading input files: a byte source with random access, and a buffered
// front-to-back reader over one. The readers of both file formats work on
// a ByteSource, so a test or a fuzzer can hand them bytes in memory.
#ifndef HOST_READER_H_
#define HOST_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The source's length in bytes, as known when it was opened.
  virtual uint64_t size() const = 0;
  // Copies up to n bytes from offset into out; returns how many it copied,
  // fewer than n only at the end of the source or on a read error.
  virtual size_t read_at(uint64_t offset, uint8_t* out, size_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit MemorySource(const std::vector<uint8_t>& bytes)
      : MemorySource(bytes.data(), bytes.size()) {}

  uint64_t size() const override { return size_; }
  size_t read_at(uint64_t offset, uint8_t* out, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// Reads a source from a start offset towards its end, never seeking back:
// small reads through a buffer of kBlockBytes, reads of that size or more
// straight into the caller's memory. Memory does not grow with the source.
class Reader {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;

  explicit Reader(ByteSource& source, uint64_t start = 0);

  // Fills out with the next n bytes; false when fewer than n bytes remain,
  // and then the position is undefined.
  bool read(uint8_t* out, size_t n);
  // Moves past the next n bytes; false when fewer than n remain.
  bool skip(uint64_t n);
  // Bytes between the position and the end of the source. A count in the
  // file that exceeds this cannot be backed by the file.
  uint64_t remaining() const;

 private:
  bool refill();

  ByteSource& source_;
  uint64_t next_offset_;  // of the first byte not yet in the buffer
  std::unique_ptr<uint8_t[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

#endif  // HOST_READER_H_

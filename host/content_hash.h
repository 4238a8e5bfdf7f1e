// A 64-bit hash of a file's bytes, taken while they are written, by which
// a later run tells whether a file still holds exactly what a run placed
// there: a copied folder gives every file a new inode and time, while a
// file the user saved since holds other bytes.
//
// The bytes are read as little-endian 64-bit words in four lanes of one
// 32-byte stripe each; the lanes, the last few bytes and the length are
// mixed at the end. The value is the same on every host, for any split of
// the same bytes into add() calls.
#ifndef HOST_CONTENT_HASH_H_
#define HOST_CONTENT_HASH_H_

#include <cstddef>
#include <cstdint>

class ContentHash {
 public:
  void add(const uint8_t* data, size_t n);
  // add() of data while it is copied to out: one pass over the bytes
  // where add() and a copy would take two.
  void add_copying(const uint8_t* data, size_t n, uint8_t* out);
  uint64_t value() const;
  uint64_t length() const { return length_; }

 private:
  void stripe(const uint8_t* data);

  uint64_t lanes_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull,
                        0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  uint8_t pending_[32] = {};
  size_t pending_bytes_ = 0;
  uint64_t length_ = 0;
};

#endif  // HOST_CONTENT_HASH_H_

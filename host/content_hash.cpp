/*
 * Feeds whole 32-byte stripes straight from the caller's buffer into the lanes and keeps only a
 * shorter remainder in pending_ for the next call. value() mixes a copy of that state, so it can
 * be called midway and adding can go on.
 */
#include "host/content_hash.h"

#include <cstring>

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t read_le64(const uint8_t* p) {
  uint64_t v = 0;
  // Byte 7 goes in first and so ends up highest, whatever the host's byte order.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint64_t rotate(uint64_t v, int by) { return v << by | v >> (64 - by); }

uint64_t round_of(uint64_t lane, uint64_t word) {
  return rotate(lane ^ (word * kMultiplier), 29) * 0xC2B2AE3D27D4EB4Full;
}

uint64_t finish(uint64_t v) {
  v ^= v >> 33;
  v *= 0xFF51AFD7ED558CCDull;
  v ^= v >> 33;
  v *= 0xC4CEB9FE1A85EC53ull;
  return v ^ (v >> 33);
}

}  // namespace

void ContentHash::stripe(const uint8_t* data) {
  for (int lane = 0; lane < 4; ++lane)
    lanes_[lane] = round_of(lanes_[lane], read_le64(data + 8 * lane));
}

void ContentHash::add(const uint8_t* data, size_t n) {
  length_ += n;
  if (pending_bytes_ > 0) {
    // With 20 bytes pending and n = 50, 12 complete the stripe; of the other 38, 32 go straight in
    // and 6 wait.
    const size_t part = n < 32 - pending_bytes_ ? n : 32 - pending_bytes_;
    std::memcpy(pending_ + pending_bytes_, data, part);
    pending_bytes_ += part;
    data += part;
    n -= part;
    if (pending_bytes_ < 32) return;
    stripe(pending_);
    pending_bytes_ = 0;
  }
  for (; n >= 32; data += 32, n -= 32) stripe(data);
  std::memcpy(pending_, data, n);
  pending_bytes_ = n;
}

// Must cut the bytes into stripes just as add() does, or the two would give different values.
void ContentHash::add_copying(const uint8_t* data, size_t n, uint8_t* out) {
  length_ += n;
  if (pending_bytes_ > 0) {
    const size_t part = n < 32 - pending_bytes_ ? n : 32 - pending_bytes_;
    std::memcpy(pending_ + pending_bytes_, data, part);
    std::memcpy(out, data, part);
    pending_bytes_ += part;
    data += part;
    out += part;
    n -= part;
    if (pending_bytes_ < 32) return;
    stripe(pending_);
    pending_bytes_ = 0;
  }
  for (; n >= 32; data += 32, out += 32, n -= 32) {
    std::memcpy(out, data, 32);
    stripe(data);
  }
  std::memcpy(out, data, n);
  std::memcpy(pending_, data, n);
  pending_bytes_ = n;
}

uint64_t ContentHash::value() const {
  // The length tells real zero bytes at the end from the zeros that pad tail.
  uint64_t v = length_ * kMultiplier;
  for (const uint64_t lane : lanes_) v = round_of(v, lane);
  uint8_t tail[32] = {};
  std::memcpy(tail, pending_, pending_bytes_);
  for (int word = 0; word < 4; ++word) v = round_of(v, read_le64(tail + 8 * word));
  return finish(v);
}

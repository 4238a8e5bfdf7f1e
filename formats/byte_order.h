// Fixed byte orders over plain byte pointers. Every multi-byte value that
// the programs read or write goes through these, so nothing depends on the
// host's own byte order or on shifts of negative numbers.
#ifndef FORMATS_BYTE_ORDER_H_
#define FORMATS_BYTE_ORDER_H_

#include <cstdint>

inline uint16_t load_le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Two's complement reinterpretation, well defined since C++20 and on every
// compiler this builds with.
inline int32_t load_le32_signed(const uint8_t* p) {
  return static_cast<int32_t>(load_le32(p));
}

inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline void store_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

#endif  // FORMATS_BYTE_ORDER_H_

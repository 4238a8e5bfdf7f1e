// The tests' independent PNG decoder, libspng: for the pictures the
// tests make and those other programs write, the indexes and the palette
// of an indexed PNG. Only where libspng is installed (HAVE_SPNG).
#ifndef TESTS_SPNG_DECODE_H_
#define TESTS_SPNG_DECODE_H_

#include <cstdint>
#include <string>

#include "tests/builders.h"

struct IndexedPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 0;
  Bytes indexes;  // width * height, top row first
  Bytes palette;  // red, green, blue per entry
};

// Empty when libspng decodes the file, otherwise its error.
std::string spng_decode_indexed(const Bytes& file, IndexedPicture* picture);

// Any PNG as red, green, blue and alpha, 16 bits each as libspng widens
// them (tRNS made alpha 0), to the high byte of each: 4 bytes a pixel.
std::string spng_decode_rgba(const Bytes& file, uint32_t* width,
                             uint32_t* height, Bytes* rgba);

#endif  // TESTS_SPNG_DECODE_H_

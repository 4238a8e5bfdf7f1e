// A small PNG reader for the tests, written from the format's definition:
// 8-bit RGB and 8-bit indexed pictures, every filter type, every chunk's
// CRC checked. Independent of the program's writer but for zlib.
#ifndef TESTS_PNG_DECODE_H_
#define TESTS_PNG_DECODE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/builders.h"

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row from the top left
  int idat_chunks = 0;
  bool indexed = false;

  uint32_t at(uint32_t x, uint32_t y) const { return pixels[y * width + x]; }
};

// Empty when the file is a valid picture, otherwise what is wrong.
std::string decode_png(const Bytes& file, Image* image);

#endif  // TESTS_PNG_DECODE_H_

// The console's character file, "chrdata.d": every chip's pixels in the
// console's order of 8 x 8 cells.
//
//   offset         size  content
//   0              2     chip count, little-endian (0 to 64)
//   2 + 256n       256   chip n, chips row by row from the picture's top left
//
// A chip is four cells of 64 bytes: top-left, top-right, bottom-left,
// bottom-right. A cell is its 8 rows from the top, 8 palette indexes each,
// left to right. The pixel in column x, row y of chip n is at
//
//   2 + 256n + 128(y / 8) + 64(x / 8) + 8(y % 8) + x % 8
#ifndef TILESET_CHARACTER_FILE_H_
#define TILESET_CHARACTER_FILE_H_

#include <cstddef>
#include <cstdint>

#include "tileset/bitmap.h"

constexpr size_t kChipBytes = 256;

void encode_chip_count(int chips, uint8_t* out);                   // 2 bytes
void encode_chip(const Picture& picture, int chip, uint8_t* out);  // kChipBytes

#endif  // TILESET_CHARACTER_FILE_H_

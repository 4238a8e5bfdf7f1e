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

#include "formats/editor_map.h"
#include "formats/bitmap.h"

constexpr size_t kChipBytes = 256;

void encode_chip_count(int chips, uint8_t* out);                   // 2 bytes
void encode_chip(const Picture& picture, int chip, uint8_t* out);  // kChipBytes

enum class CharacterFileError {
  kNone,
  kTooManyChips,  // a count above kMaxChips
  kWrongLength,   // the file is not 2 + 256 bytes per chip of its count
};

// Checks a character file of file_size bytes by its first two bytes and
// gives its chip count. A file that holds more or fewer chips than its
// count says is not one CHIPCUT wrote: a count that lost chips, or
// another file under this name.
CharacterFileError check_character_file(const uint8_t* count_bytes,
                                        uint64_t file_size, int* chips);

// The 256 pixels of one chip's kChipBytes, row by row from its top left.
void decode_chip(const uint8_t* cells, uint8_t* pixels);

#endif  // TILESET_CHARACTER_FILE_H_

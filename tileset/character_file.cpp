/*
 * Converts chips between a picture's row order and the console's order of cells, and checks a
 * file's length against its count. encode_chip walks cell by cell, so its output pointer only
 * moves forward; decode_chip computes each pixel's place from x and y.
 */
#include "tileset/character_file.h"

#include <cstring>

#include "formats/byte_order.h"

void encode_chip_count(int chips, uint8_t* out) {
  store_le16(out, static_cast<uint16_t>(chips));
}

void encode_chip(const Picture& picture, int chip, uint8_t* out) {
  const int64_t left = kChipSide * static_cast<int64_t>(chip % picture.tiles_x);
  const int64_t top = kChipSide * static_cast<int64_t>(chip / picture.tiles_x);
  for (int cell_y = 0; cell_y < 2; ++cell_y) {
    for (int cell_x = 0; cell_x < 2; ++cell_x) {
      for (int row = 0; row < 8; ++row) {
        // With width 32 and tiles_x 2, chip 3 starts at pixel 16 * 32 + 16 = 528.
        const uint8_t* pixels = &picture.pixels[static_cast<size_t>(
            (top + 8 * cell_y + row) * picture.width + left + 8 * cell_x)];
        std::memcpy(out, pixels, 8);
        out += 8;
      }
    }
  }
}

CharacterFileError check_character_file(const uint8_t* count_bytes,
                                        uint64_t file_size, int* chips) {
  const int count = load_le16(count_bytes);
  if (count > kMaxChips) return CharacterFileError::kTooManyChips;
  // A count of 3 needs exactly 770 bytes; on failure *chips is left as it was.
  if (file_size != 2 + kChipBytes * static_cast<uint64_t>(count))
    return CharacterFileError::kWrongLength;
  *chips = count;
  return CharacterFileError::kNone;
}

void decode_chip(const uint8_t* cells, uint8_t* pixels) {
  for (int y = 0; y < kChipSide; ++y) {
    for (int x = 0; x < kChipSide; ++x) {
      pixels[kChipSide * y + x] =
          cells[128 * (y / 8) + 64 * (x / 8) + 8 * (y % 8) + x % 8];
    }
  }
}

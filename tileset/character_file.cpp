#include "tileset/character_file.h"

#include <cstring>

#include "common/byte_order.h"

void encode_chip_count(int chips, uint8_t* out) {
  store_le16(out, static_cast<uint16_t>(chips));
}

void encode_chip(const Picture& picture, int chip, uint8_t* out) {
  const int64_t left = kChipSide * static_cast<int64_t>(chip % picture.tiles_x);
  const int64_t top = kChipSide * static_cast<int64_t>(chip / picture.tiles_x);
  for (int cell_y = 0; cell_y < 2; ++cell_y) {
    for (int cell_x = 0; cell_x < 2; ++cell_x) {
      for (int row = 0; row < 8; ++row) {
        const uint8_t* pixels = &picture.pixels[static_cast<size_t>(
            (top + 8 * cell_y + row) * picture.width + left + 8 * cell_x)];
        std::memcpy(out, pixels, 8);
        out += 8;
      }
    }
  }
}

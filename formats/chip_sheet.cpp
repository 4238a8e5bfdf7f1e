/*
 * Lays a chip set out as a grid, once as an indexed PNG streamed line by line and once as a
 * Picture in memory. Both take their grid from sheet_columns(), so chip k lands in the same place
 * in each. Both rely on the ranges ChipSet states.
 */
#include "formats/chip_sheet.h"

#include <cstring>

#include "formats/png.h"

int sheet_columns(int chips) {
  // Counting down makes the first divisor found the largest: 12 fails at 8 and 7 and stops at 6.
  for (int columns = kMaxSheetColumns; columns > 1; --columns)
    if (chips % columns == 0) return columns;
  return 1;
}

bool write_chip_sheet(const ChipSet& set, ByteSink* out) {
  const int columns = sheet_columns(set.count);
  const int rows = set.count / columns;
  PngWriter png;
  if (!png.begin(out, static_cast<uint32_t>(kChipSide * columns),
                 static_cast<uint32_t>(kChipSide * rows), set.colours,
                 static_cast<size_t>(set.colour_count), set.first_transparent))
    return false;
  for (int row = 0; row < rows; ++row) {
    for (int y = 0; y < kChipSide; ++y) {
      // Asked for again on each line, because write_row() moves on and may change to another
      // band's buffer.
      uint8_t* line = png.row();
      for (int column = 0; column < columns; ++column) {
        const uint8_t* chip =
            set.chips + kChipPixelCount * static_cast<size_t>(row * columns + column);
        std::memcpy(line + kChipSide * column, chip + kChipSide * y, kChipSide);
      }
      if (!png.write_row()) return false;
    }
  }
  return png.finish();
}

Picture chip_sheet_picture(const ChipSet& set) {
  Picture picture;
  for (int k = 0; k < set.colour_count; ++k) {
    // Red, green, blue triples become blue, green, red in four-byte entries; the fourth byte is
    // not written here.
    picture.colour_table[4 * k] = set.colours[3 * k + 2];
    picture.colour_table[4 * k + 1] = set.colours[3 * k + 1];
    picture.colour_table[4 * k + 2] = set.colours[3 * k];
  }
  picture.tiles_x = sheet_columns(set.count);
  picture.tiles_y = set.count / picture.tiles_x;
  picture.width = kChipSide * picture.tiles_x;
  picture.height = kChipSide * picture.tiles_y;
  picture.chips = set.count;
  picture.pixels.resize(static_cast<size_t>(picture.width * picture.height));
  for (int k = 0; k < set.count; ++k) {
    const uint8_t* chip = set.chips + kChipPixelCount * static_cast<size_t>(k);
    // In a sheet 6 chips wide, chip 8 has left 32 and top 16, so its pixels start at 16 * 96 + 32
    // = 1568.
    const int64_t left = kChipSide * static_cast<int64_t>(k % picture.tiles_x);
    const int64_t top = kChipSide * static_cast<int64_t>(k / picture.tiles_x);
    for (int y = 0; y < kChipSide; ++y)
      std::memcpy(&picture.pixels[static_cast<size_t>((top + y) * picture.width +
                                                      left)],
                  chip + kChipSide * y, kChipSide);
  }
  return picture;
}

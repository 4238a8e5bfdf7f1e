#include "formats/png_sheet.h"

#include "formats/editor_map.h"

BitmapError check_png_sheet(const PngInfo& info) {
  if (info.width % kChipSide != 0 || info.height % kChipSide != 0)
    return BitmapError::kSides;
  if (info.colour_type != kPngColourIndexed) return BitmapError::kNotIndexed;
  // Both sides are below 2^31, so the product fits in 64 bits.
  if (static_cast<int64_t>(info.width / kChipSide) * (info.height / kChipSide) >
      kMaxChips)
    return BitmapError::kTooManyChips;
  return BitmapError::kNone;
}

BitmapError read_png_sheet(ByteSource& file, const PngInfo& info,
                           Picture* picture) {
  picture->colour_table.fill(0);
  for (int k = 0; k < info.palette_entries; ++k) {
    picture->colour_table[4 * k] = info.palette[3 * k + 2];
    picture->colour_table[4 * k + 1] = info.palette[3 * k + 1];
    picture->colour_table[4 * k + 2] = info.palette[3 * k];
  }
  picture->width = info.width;
  picture->height = info.height;
  picture->tiles_x = static_cast<int>(info.width / kChipSide);
  picture->tiles_y = static_cast<int>(info.height / kChipSide);
  picture->chips = picture->tiles_x * picture->tiles_y;
  picture->pixels.assign(static_cast<size_t>(info.width) * info.height, 0);
  return read_png_indexes(file, info, picture->pixels.data()) == PngError::kNone
             ? BitmapError::kNone
             : BitmapError::kPngBroken;
}

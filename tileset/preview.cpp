/*
 * Builds a chip's preview bitmap in the caller's buffer: headers, colour table, then pixels
 * doubled both ways.
 */
#include "tileset/preview.h"

#include <cstring>

#include "formats/byte_order.h"

void fill_bitmap_headers(int32_t width, int32_t height, uint8_t* out) {
  // Fields not stored below, such as compression, rely on this zero fill.
  std::memset(out, 0, kBitmapHeaderBytes);
  out[0] = 'B';
  out[1] = 'M';
  // No row padding is counted, so width must be a multiple of 4.
  store_le32(out + 2,
             static_cast<uint32_t>(width) * static_cast<uint32_t>(height) +
                 kPreviewPixelOffset);
  store_le32(out + 10, kPreviewPixelOffset);
  store_le32(out + 14, 40);
  store_le32(out + 18, static_cast<uint32_t>(width));
  store_le32(out + 22, static_cast<uint32_t>(height));
  store_le16(out + 26, 1);
  store_le16(out + 28, 8);
}

void encode_preview(const Picture& picture, int chip, uint8_t* out) {
  fill_bitmap_headers(kPreviewSide, kPreviewSide, out);
  std::memcpy(out + kBitmapHeaderBytes, picture.colour_table.data(),
              kColourTableBytes);
  const int64_t left = kChipSide * static_cast<int64_t>(chip % picture.tiles_x);
  const int64_t top = kChipSide * static_cast<int64_t>(chip / picture.tiles_x);
  uint8_t* line = out + kPreviewPixelOffset;
  // Bitmap rows run bottom up, so the chip's last row is written first.
  for (int y = kChipSide - 1; y >= 0; --y) {
    for (int x = 0; x < kChipSide; ++x) {
      line[2 * x] = line[2 * x + 1] = picture.at(left + x, top + y);
    }
    // The second row is a copy, so each pass fills 64 bytes and 16 passes fill 1024.
    std::memcpy(line + kPreviewSide, line, kPreviewSide);
    line += 2 * kPreviewSide;
  }
}

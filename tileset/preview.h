// The preview bitmaps, one per chip: the chip magnified twice, 32 x 32
// pixels, with the source picture's own colour table, so that the map
// editor can show it. Every preview is 2102 bytes, little-endian:
//
//   offset  size  field                 value
//   0       2     type                  "BM"
//   2       4     file size             2102
//   6       4     reserved              0
//   10      4     pixel data offset     1078
//   14      4     header size           40
//   18      4     width                 32
//   22      4     height                32 (bottom row first)
//   26      2     planes                1
//   28      2     bits per pixel        8
//   30      24    compression, image size, resolutions, colours: 0
//   54      1024  the source's colour table, byte for byte
//   1078    1024  32 rows of 32 indexes, bottom row first
//
// Preview row k from the bottom holds chip row 15 - k / 2 from the top and
// preview column j chip column j / 2, so each chip pixel is a 2 x 2 block.
#ifndef TILESET_PREVIEW_H_
#define TILESET_PREVIEW_H_

#include <cstddef>
#include <cstdint>

#include "formats/bitmap.h"

constexpr int kPreviewSide = 32;
constexpr size_t kPreviewPixelOffset = kBitmapHeaderBytes + kColourTableBytes;
constexpr size_t kPreviewBytes =
    kPreviewPixelOffset + kPreviewSide * kPreviewSide;

// The 54 header bytes of an 8-bit bitmap with a full colour table and rows
// of exactly width bytes.
void fill_bitmap_headers(int32_t width, int32_t height, uint8_t* out);

void encode_preview(const Picture& picture, int chip,
                    uint8_t* out);  // kPreviewBytes

#endif  // TILESET_PREVIEW_H_

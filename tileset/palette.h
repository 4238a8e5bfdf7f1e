// The console's palette file, "paldata.d": 256 colour words, 512 bytes,
// nothing before or after.
//
//   offset 2i, 2 bytes, big-endian: colour word of colour table entry i
//
//   bit  15     0
//   bits 14-10  blue  >> 3
//   bits  9-5   green >> 3
//   bits  4-0   red   >> 3
//
// The low three bits of each 8-bit channel are dropped, not rounded; the
// fourth byte of an entry is ignored. A reader ignores bit 15.
#ifndef TILESET_PALETTE_H_
#define TILESET_PALETTE_H_

#include <cstddef>
#include <cstdint>

constexpr size_t kPaletteFileBytes = 512;

struct Colour5 {
  int red, green, blue;  // 0 to 31 each
};

// Entry i of a bitmap colour table (blue, green, red, reserved).
Colour5 colour5(const uint8_t* colour_table, int i);

void encode_palette(const uint8_t* colour_table, uint8_t* out);

// The channels of colour word i of a palette file's kPaletteFileBytes.
Colour5 decode_palette_entry(const uint8_t* palette_file, int i);

#endif  // TILESET_PALETTE_H_

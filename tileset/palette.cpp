/*
 * Packs colour table entries into big-endian words of five bits a channel, and unpacks them again.
 */
#include "tileset/palette.h"

#include "formats/byte_order.h"

Colour5 colour5(const uint8_t* colour_table, int i) {
  const uint8_t* entry = colour_table + 4 * i;
  return {entry[2] >> 3, entry[1] >> 3, entry[0] >> 3};
}

void encode_palette(const uint8_t* colour_table, uint8_t* out) {
  for (int i = 0; i < 256; ++i) {
    const Colour5 c = colour5(colour_table, i);
    // Red 255, green 128, blue 0 become 31, 16, 0 and the word 0x021F.
    store_be16(out + 2 * i,
               static_cast<uint16_t>(c.red | c.green << 5 | c.blue << 10));
  }
}

Colour5 decode_palette_entry(const uint8_t* palette_file, int i) {
  const int word = palette_file[2 * i] << 8 | palette_file[2 * i + 1];
  return {word & 31, word >> 5 & 31, word >> 10 & 31};
}

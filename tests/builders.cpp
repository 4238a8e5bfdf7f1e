/*
 * Serialises plans into the bytes of bitmaps and editor maps, appending little-endian fields to a
 * vector. Plans are not validated, so a test can describe files that a reader must reject. For
 * bitmaps the pixel data is made first, because the header written before it needs its size.
 */
#include "tests/builders.h"

// The tile terms set neighbouring chips apart: (1, 0) gives 7 and (17, 0) gives 119 + 101 = 220.
// Sums wrap at 256.
uint8_t default_pixel(int x, int y) {
  return static_cast<uint8_t>(x * 7 + y * 29 + (x / 16) * 101 + (y / 16) * 53);
}

// Entry 2 is 2, 253, 6, 167.
Entry default_entry(int i) {
  return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
          static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i ^ 0xA5)};
}

namespace {

void put_le16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

// Negative values go out in two's complement: -48 becomes D0 FF FF FF.
void put_le32(Bytes& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts bytes, and no terminator follows.
void put_string(Bytes& out, const std::string& text) {
  put_le32(out, static_cast<int32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

Bytes make_bitmap(const BitmapPlan& plan) {
  const auto pixel = plan.pixel ? plan.pixel : default_pixel;
  const auto entry = plan.entry ? plan.entry : default_entry;
  // Follows the rule the tests expect of the reader: 0 or anything above 255 stores a full table,
  // though the header still carries the plan's own number.
  const uint32_t entries = plan.colours_used >= 1 && plan.colours_used < 256
                               ? plan.colours_used
                               : 256;

  Bytes pixels;
  if (plan.compression == 1) {
    // Taken as it stands, so a stream may be broken or disagree with the sides.
    pixels = plan.rle;
  } else {
    for (int row = 0; row < plan.height; ++row) {
      // Bottom-up with height 48, the first stored row is y = 47. Rows get no padding, so widths
      // should be multiples of 4.
      const int y = plan.top_down ? row : plan.height - 1 - row;
      for (int x = 0; x < plan.width; ++x) pixels.push_back(pixel(x, y));
    }
  }

  const uint32_t offset = 14 + plan.header_size + 4 * entries;
  Bytes out;
  out.push_back('B');
  out.push_back('M');
  put_le32(out, static_cast<int32_t>(offset + pixels.size()));
  put_le32(out, 0);
  put_le32(out, static_cast<int32_t>(offset));
  put_le32(out, static_cast<int32_t>(plan.header_size));
  put_le32(out, plan.width);
  put_le32(out, plan.top_down ? -plan.height : plan.height);
  put_le16(out, 1);
  put_le16(out, static_cast<uint16_t>(plan.bits_per_pixel));
  put_le32(out, static_cast<int32_t>(plan.compression));
  put_le32(out, static_cast<int32_t>(pixels.size()));
  put_le32(out, 2835);
  put_le32(out, 2835);
  put_le32(out, static_cast<int32_t>(plan.colours_used));
  put_le32(out, 0);
  // The rest of a longer header: masks, colour space and the like, here
  // a recognisable filler that must never be taken for colours.
  while (out.size() < 14 + plan.header_size) out.push_back(0xEE);
  for (uint32_t i = 0; i < entries; ++i) {
    const Entry e = entry(static_cast<int>(i));
    out.insert(out.end(), {e.blue, e.green, e.red, e.reserved});
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Bytes make_map(const MapPlan& plan) {
  Bytes out;
  put_le32(out, plan.width);
  put_le32(out, plan.height);
  put_le32(out, static_cast<int32_t>(plan.chips.size()));
  for (const Chip& chip : plan.chips) {
    put_string(out, chip.name);
    put_string(out, chip.path);
    put_le32(out, chip.attribute);
  }
  // Written independently of the records that follow, so the two can disagree.
  put_le32(out, plan.aux_count);
  for (const Aux& a : plan.aux) {
    put_le32(out, a.first);
    put_le32(out, a.second);
    put_string(out, a.a);
    put_string(out, a.b);
    put_string(out, a.c);
    put_le32(out, a.last);
  }
  if (plan.cells.empty()) {
    // The default 10 x 10 map gets 400 zero bytes.
    out.resize(out.size() + 4 * static_cast<size_t>(plan.width) * plan.height,
               0);
  } else {
    // The number of cells is not compared with width * height.
    for (int32_t cell : plan.cells) put_le32(out, cell);
  }
  return out;
}

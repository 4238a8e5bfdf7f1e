// The three console-side files CHIPCUT derives from a picture: palette,
// character file and previews.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/builders.h"
#include "formats/bitmap.h"
#include "tileset/character_file.h"
#include "tileset/palette.h"
#include "tileset/preview.h"

namespace {

// Checks the palette, chip and preview encoders, and the matching decoders, byte by byte against
// fixed values or offsets worked out in the tests. Most tests build a Picture in memory, whose
// pixels stand row by row from the top left and whose chips are 16 x 16 squares counted by whole
// division of the sides. The encoders fill buffers the caller owns, so each test sizes its buffer
// first and then compares the contents. The palette tests and the last two tests need no picture
// and feed raw bytes to the functions under test.
Picture make_picture(int width, int height,
                     uint8_t (*pixel)(int x, int y) = default_pixel) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.tiles_x = width / 16;
  picture.tiles_y = height / 16;
  picture.chips = picture.tiles_x * picture.tiles_y;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture.pixels.push_back(pixel(x, y));
  for (int i = 0; i < 256; ++i) {
    const Entry e = default_entry(i);
    std::memcpy(&picture.colour_table[4 * i], &e, 4);
  }
  return picture;
}

// Joins the count and the chips as a whole file: chip n starts at 2 + kChipBytes * n, after the
// two count bytes. The buffer gets its full size first because the encoders write through bare
// pointers. With no chips the loop does not run and the count alone remains.
Bytes character_file(const Picture& picture) {
  Bytes out(2 + kChipBytes * static_cast<size_t>(picture.chips));
  encode_chip_count(picture.chips, out.data());
  for (int n = 0; n < picture.chips; ++n)
    encode_chip(picture, n, out.data() + 2 + kChipBytes * n);
  return out;
}

// Each channel keeps its top five bits, and the word is blue << 10 | green << 5 | red, high byte
// first. In the first case 0xFF, 0x80, 0x08 become 31, 16 and 1, so the word is 0x7C00 + 0x0200 +
// 0x0001 = 0x7E01.
TEST(Palette, ColourWords) {
  struct Case {
    Entry entry;  // blue, green, red, reserved
    Colour5 line;
    uint8_t high, low;
  } const cases[] = {
      {{0xFF, 0x80, 0x08, 0x00}, {1, 16, 31}, 0x7E, 0x01},
      {{0xFF, 0xFF, 0xFF, 0x00}, {31, 31, 31}, 0x7F, 0xFF},
      {{0x00, 0x00, 0x00, 0x00}, {0, 0, 0}, 0x00, 0x00},
      {{0x00, 0x00, 0xFF, 0x00}, {31, 0, 0}, 0x00, 0x1F},
      {{0x00, 0xFF, 0x00, 0x00}, {0, 31, 0}, 0x03, 0xE0},
      {{0xFF, 0x00, 0x00, 0x00}, {0, 0, 31}, 0x7C, 0x00},
      // Low bits dropped, not rounded; the fourth byte changes nothing.
      {{0x07, 0x0F, 0xF8, 0xFF}, {31, 1, 0}, 0x00, 0x3F},
      {{0xF7, 0x08, 0x10, 0x80}, {2, 1, 30}, 0x78, 0x22},
  };
  // Zeroed so that the entries after the cases are black, which the check on the rest of the file
  // relies on.
  uint8_t table[kColourTableBytes] = {};
  int i = 0;
  for (const Case& c : cases) std::memcpy(table + 4 * i++, &c.entry, 4);
  uint8_t file[kPaletteFileBytes];
  encode_palette(table, file);
  i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    const Colour5 line = colour5(table, i);
    EXPECT_EQ(line.red, c.line.red);
    EXPECT_EQ(line.green, c.line.green);
    EXPECT_EQ(line.blue, c.line.blue);
    EXPECT_EQ(file[2 * i], c.high);
    EXPECT_EQ(file[2 * i + 1], c.low);
    ++i;
  }
  // The entries left at 0 are black.
  for (size_t k = 2 * i; k < kPaletteFileBytes; ++k) EXPECT_EQ(file[k], 0);

  // Read back, each word gives the channels it was made of.
  i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    const Colour5 read = decode_palette_entry(file, i++);
    EXPECT_EQ(read.red, c.line.red);
    EXPECT_EQ(read.green, c.line.green);
    EXPECT_EQ(read.blue, c.line.blue);
  }
  // A reader ignores bit 15.
  const uint8_t set[2] = {0xFC, 0x00};
  // 0xFC00 has bit 15 and all five blue bits set; a shift by ten without a mask would give 63
  // instead of 31.
  EXPECT_EQ(decode_palette_entry(set, 0).blue, 31);
}

// With all 256 entries at 0xFF, the reserved byte included, neither a full blue channel nor the
// fourth byte may reach the top bit: each word is 0x7FFF.
TEST(Palette, BitFifteenIsAlwaysClear) {
  uint8_t table[kColourTableBytes];
  std::memset(table, 0xFF, sizeof table);
  uint8_t file[kPaletteFileBytes];
  encode_palette(table, file);
  for (size_t i = 0; i < kPaletteFileBytes; i += 2) {
    EXPECT_EQ(file[i], 0x7F);
    EXPECT_EQ(file[i + 1], 0xFF);
  }
}

// A chip is stored as four 8 x 8 cells of 64 bytes: top left, top right, bottom left, bottom
// right. Row 15, column 8 is therefore at 2 + 128 + 64 + 8 * 7 = 250 and holds 16 * 15 + 8 = 248.
TEST(CharacterFile, OneChipInCellOrder) {
  // Every pixel of the chip is different: 16 * y + x.
  const Picture picture = make_picture(
      16, 16, [](int x, int y) { return static_cast<uint8_t>(16 * y + x); });
  const Bytes file = character_file(picture);
  ASSERT_EQ(file.size(), 258u);
  EXPECT_EQ(file[0], 0x01);
  EXPECT_EQ(file[1], 0x00);
  struct Run {
    size_t offset;
    uint8_t first;  // the 8 bytes from offset are first, first + 1, ...
  } const runs[] = {
      {2, 0},      // row 0, columns 0-7
      {10, 16},    // row 1, columns 0-7
      {66, 8},     // row 0, columns 8-15
      {130, 128},  // row 8, columns 0-7
      {194, 136},  // row 8, columns 8-15
      {250, 248},  // row 15, columns 8-15
  };
  for (const Run& run : runs) {
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(file[run.offset + i], run.first + i)
          << "offset " << run.offset + i;
  }
}

TEST(CharacterFile, ChipsRowByRowFromTheTopLeft) {
  struct Case {
    int width, height;
    uint8_t count_low;
  } const cases[] = {{32, 32, 4}, {48, 16, 3}, {1024, 16, 64}, {16, 1024, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const Picture picture = make_picture(c.width, c.height);
    const Bytes file = character_file(picture);
    const int tiles_x = c.width / 16;
    const int chips = tiles_x * (c.height / 16);
    // An ASSERT, since the loops below index the file up to this length.
    ASSERT_EQ(file.size(), 2u + 256u * chips);
    EXPECT_EQ(file[0], c.count_low);
    EXPECT_EQ(file[1], 0);
    for (int n = 0; n < chips; ++n) {
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          // The whole divisions by 8 pick the cell within the chip, the remainders the byte within
          // the cell.
          const size_t offset =
              2 + 256 * n + 128 * (y / 8) + 64 * (x / 8) + 8 * (y % 8) + x % 8;
          ASSERT_EQ(file[offset], default_pixel(16 * (n % tiles_x) + x,
                                                16 * (n / tiles_x) + y))
              << "chip " << n << " x " << x << " y " << y;
        }
      }
    }
  }
  // The worked example: column 9, row 3 of a 32 x 32 picture is at 91.
  const Bytes file = character_file(make_picture(32, 32));
  // 2 for the count, 64 for the top right cell, 8 * 3 for the row and 1 for the column make 91.
  EXPECT_EQ(file[91], default_pixel(9, 3));
}

// A width of 0 gives 0 x 2 tiles, so the file is the count and nothing else.
TEST(CharacterFile, NoChips) {
  const Bytes file = character_file(make_picture(0, 32));
  EXPECT_EQ(file, (Bytes{0x00, 0x00}));
}

// The numbers are little-endian: file size 0x0836 = 2102, pixels from 0x0436 = 1078 (54 header
// bytes and 1024 of colour table), 32 x 32 pixels at 8 bits each.
TEST(Preview, HeaderBytes) {
  const uint8_t expected[54] = {
      0x42, 0x4D, 0x36, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36,
      0x04, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
      0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00};  // the rest 0
  uint8_t preview[kPreviewBytes];
  encode_preview(make_picture(16, 16), 0, preview);
  ASSERT_EQ(kPreviewBytes, 2102u);
  EXPECT_EQ(0, std::memcmp(preview, expected, sizeof expected));

  // The builder serves other sizes: the file size is width * height + 1078.
  uint8_t header[54];
  fill_bitmap_headers(4, 2, header);
  EXPECT_EQ(header[2], 0x3E);  // 1086
  EXPECT_EQ(header[3], 0x04);
  EXPECT_EQ(header[18], 4);
  EXPECT_EQ(header[22], 2);
}

TEST(Preview, ChipMagnifiedTwiceWithTheSourceColours) {
  const Picture picture = make_picture(32, 32);
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    uint8_t preview[kPreviewBytes];
    encode_preview(picture, n, preview);
    EXPECT_EQ(0, std::memcmp(preview + 54, picture.colour_table.data(), 1024));
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint8_t pixel = default_pixel(16 * (n % 2) + x, 16 * (n / 2) + y);
        // Bitmap rows run from the bottom up, and each chip row fills two preview rows of 32
        // bytes, hence 64 * (15 - y). Row 0 starts at 1078 + 960 = 2038. The four offsets are the
        // 2 x 2 block made from one pixel.
        const size_t at = 1078 + 64 * (15 - y) + 2 * x;
        for (size_t offset : {at, at + 1, at + 32, at + 33})
          ASSERT_EQ(preview[offset], pixel) << "x " << x << " y " << y;
      }
    }
  }
}

// The buffer starts uninitialised, so this also shows that each byte after the colour table gets
// written.
TEST(Preview, OneColourChip) {
  const Picture picture =
      make_picture(16, 16, [](int, int) -> uint8_t { return 7; });
  uint8_t preview[kPreviewBytes];
  encode_preview(picture, 0, preview);
  for (size_t i = 1078; i < kPreviewBytes; ++i) ASSERT_EQ(preview[i], 7);
}

TEST(CharacterFile, ReadBackChipByChip) {
  // The pixel at column x, row y of a chip stands at 128(y / 8) + 64(x / 8)
  // + 8(y % 8) + x % 8 of its 256 bytes.
  uint8_t cells[kChipBytes];
  // The cells are laid out by the formula and not by encode_chip, so an error shared by encoder
  // and decoder cannot cancel out.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      cells[128 * (y / 8) + 64 * (x / 8) + 8 * (y % 8) + x % 8] =
          static_cast<uint8_t>(16 * y + x);
  uint8_t pixels[256];
  decode_chip(cells, pixels);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(pixels[i], i);
}

// The count is low byte first, so {0, 1} means 256; reading the low byte alone would take it for
// 0. The cases over the limit of 64 have matching lengths, which leaves the count as the only
// reason to refuse them.
TEST(CharacterFile, CountAgainstLength) {
  struct Case {
    uint8_t count[2];
    uint64_t size;
    CharacterFileError error;
  } const cases[] = {
      {{0, 0}, 2, CharacterFileError::kNone},
      {{1, 0}, 258, CharacterFileError::kNone},
      {{64, 0}, 2 + 256 * 64, CharacterFileError::kNone},
      {{65, 0}, 2 + 256 * 65, CharacterFileError::kTooManyChips},
      {{0, 1}, 2 + 256 * 256, CharacterFileError::kTooManyChips},
      {{2, 0}, 258, CharacterFileError::kWrongLength},  // a chip lost
      {{2, 0}, 515, CharacterFileError::kWrongLength},  // a byte too many
      {{0, 0}, 258, CharacterFileError::kWrongLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int{c.count[0]} << " chips in " << c.size << " bytes");
    // No count can be -1, so an accepted file whose count was not stored fails the check, even
    // when 0 is expected.
    int chips = -1;
    EXPECT_EQ(check_character_file(c.count, c.size, &chips), c.error);
    if (c.error == CharacterFileError::kNone) {
      // Accepted counts are at most 64, so the low byte is the whole number.
      EXPECT_EQ(chips, c.count[0]);
    }
  }
}

}  // namespace

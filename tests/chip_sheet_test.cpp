// The chip sheet, in memory: the layout its header gives, and CHIPCUT's
// reader taking it back to the very picture chip_sheet_picture() says.
#include "formats/chip_sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "formats/png_sheet.h"
#include "tests/builders.h"

namespace {

TEST(ChipSheet, ColumnsAreTheLargestDivisorUpToEight) {
  // chips, columns: by the definition, worked out by hand.
  const int cases[][2] = {{1, 1},  {2, 2},  {7, 7},  {8, 8},  {9, 3},
                          {12, 6}, {13, 1}, {16, 8}, {35, 7}, {61, 1},
                          {62, 2}, {63, 7}, {64, 8}};
  for (const auto& c : cases) EXPECT_EQ(sheet_columns(c[0]), c[1]) << c[0];
}

TEST(ChipSheet, ChipcutReadsItBackAsItsPicture) {
  for (int chips : {1, 5, 13, 48, 64}) {
    for (int colours : {1, 17, 256}) {
     for (bool clear : {false, true}) {  // entry 0 transparent
      SCOPED_TRACE(testing::Message() << chips << " chips, " << colours
                                      << " colours" << (clear ? ", tRNS" : ""));
      std::vector<uint8_t> pixels(kChipPixelCount * chips);
      for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i * 7 + i / 256) % colours);
      std::vector<uint8_t> rgb(3 * colours);
      for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 37 + 11);
      ChipSet set;
      set.chips = pixels.data();
      set.count = chips;
      set.colours = rgb.data();
      set.colour_count = colours;
      set.first_transparent = clear;

      MemorySink sink;
      ASSERT_TRUE(write_chip_sheet(set, &sink));
      MemorySource source(sink.bytes);
      PngInfo info;
      ASSERT_EQ(read_png_info(source, &info), PngError::kNone);
      ASSERT_EQ(check_png_sheet(info), BitmapError::kNone);
      Picture read;
      ASSERT_EQ(read_png_sheet(source, info, &read), BitmapError::kNone);
      EXPECT_EQ(info.palette_entries, colours);

      const Picture rule = chip_sheet_picture(set);
      EXPECT_EQ(read.width, rule.width);
      EXPECT_EQ(read.height, rule.height);
      EXPECT_EQ(read.tiles_x, rule.tiles_x);
      EXPECT_EQ(read.chips, chips);
      EXPECT_EQ(rule.chips, chips);
      EXPECT_EQ(read.colour_table, rule.colour_table);
      EXPECT_EQ(read.pixels, rule.pixels);
      // Chip k stands at column k % C, row k / C, its pixels as given.
      const int columns = sheet_columns(chips);
      EXPECT_EQ(read.width, 16 * columns);
      for (int k = 0; k < chips; ++k)
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x)
            ASSERT_EQ(read.at(16 * (k % columns) + x, 16 * (k / columns) + y),
                      pixels[256 * k + 16 * y + x]);
      // Colour table entry k: blue, green, red, 0; none beyond the PLTE.
      for (int k = 0; k < 256; ++k) {
        const bool given = k < colours;
        EXPECT_EQ(read.colour_table[4 * k], given ? rgb[3 * k + 2] : 0);
        EXPECT_EQ(read.colour_table[4 * k + 2], given ? rgb[3 * k] : 0);
        EXPECT_EQ(read.colour_table[4 * k + 3], 0);
      }
      // The tRNS, one byte 0, tells a later run that entry 0 is clear.
      EXPECT_EQ(info.first_entry_clear, clear);
      const Bytes trns = {0, 0, 0, 1, 't', 'R', 'N', 'S', 0};
      EXPECT_EQ(std::search(sink.bytes.begin(), sink.bytes.end(), trns.begin(),
                            trns.end()) != sink.bytes.end(),
                clear);
     }
    }
  }
}

}  // namespace

// Pictures of colours made indexed: the palette's rules on their own, and
// the PNG readers (whole and in bands) on pictures of every colour type
// and depth, each compared with the indexed picture that the rules give
// for its pixels as the format defines them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "formats/chip_sheet.h"
#include "formats/png_sheet.h"
#include "formats/true_colour.h"
#include "tests/png_builder.h"
#ifdef HAVE_SPNG
#include "tests/spng_decode.h"
#endif

namespace {

using Samples = std::array<uint16_t, 4>;

// A picture as red, green, blue, alpha, 4 bytes a pixel, top row first.
struct Rgba {
  uint32_t width = 0, height = 0;
  Bytes pixels;
};

// The pixels of a plan of colours, as the format defines its samples:
// 16-bit ones by their high byte, grey of fewer bits widened to 8 by
// repeating them, alpha 0 and tRNS (its samples at full depth) making a
// pixel transparent.
Rgba rgba_of(const PngPlan& plan) {
  Rgba out;
  out.width = plan.width;
  out.height = plan.height;
  const int max = (1 << plan.depth) - 1;
  auto eight = [&](uint16_t sample) {
    if (plan.depth == 16) return static_cast<uint8_t>(sample >> 8);
    return static_cast<uint8_t>(sample * 255 / max);
  };
  auto key = [&](int k) {
    return static_cast<uint16_t>((plan.transparency[2 * k] << 8 |
                                  plan.transparency[2 * k + 1]) &
                                 (plan.depth == 16 ? 0xFFFF : max));
  };
  for (uint32_t y = 0; y < plan.height; ++y)
    for (uint32_t x = 0; x < plan.width; ++x) {
      const Samples s = plan.samples(static_cast<int>(x), static_cast<int>(y));
      uint8_t r, g, b, a = 255;
      bool keyed = !plan.transparency.empty();
      switch (plan.colour_type) {
        case 0:
          r = g = b = eight(s[0]);
          keyed = keyed && s[0] == key(0);
          break;
        case 2:
          r = eight(s[0]), g = eight(s[1]), b = eight(s[2]);
          keyed = keyed && s[0] == key(0) && s[1] == key(1) && s[2] == key(2);
          break;
        case 4:
          r = g = b = eight(s[0]);
          a = eight(s[1]);
          break;
        default:
          r = eight(s[0]), g = eight(s[1]), b = eight(s[2]);
          a = eight(s[3]);
      }
      if (keyed) a = 0;
      out.pixels.insert(out.pixels.end(), {r, g, b, a});
    }
  return out;
}

// The indexed picture the rules give: transparent first when there is
// any, then the opaque colours as they first appear row by row.
struct Indexed {
  Bytes palette;  // red, green, blue per entry
  Bytes indexes;
};
Indexed indexed_of(const Rgba& picture) {
  Indexed out;
  std::vector<uint32_t> colours;
  bool transparent = false;
  const size_t n = picture.pixels.size() / 4;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &picture.pixels[4 * i];
    if (p[3] == 0) {
      transparent = true;
      continue;
    }
    const uint32_t c = uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
    if (std::find(colours.begin(), colours.end(), c) == colours.end())
      colours.push_back(c);
  }
  if (transparent) out.palette = {0, 0, 0};
  for (uint32_t c : colours)
    out.palette.insert(out.palette.end(),
                       {static_cast<uint8_t>(c >> 16),
                        static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &picture.pixels[4 * i];
    if (p[3] == 0) {
      out.indexes.push_back(0);
      continue;
    }
    const uint32_t c = uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
    out.indexes.push_back(static_cast<uint8_t>(
        (transparent ? 1 : 0) +
        (std::find(colours.begin(), colours.end(), c) - colours.begin())));
  }
  return out;
}

void expect_picture(const Picture& picture, const Indexed& expected) {
  const int entries = static_cast<int>(expected.palette.size() / 3);
  EXPECT_EQ(picture.palette_entries, entries);
  std::array<uint8_t, kColourTableBytes> table{};
  for (int k = 0; k < entries; ++k) {
    table[4 * k] = expected.palette[3 * k + 2];
    table[4 * k + 1] = expected.palette[3 * k + 1];
    table[4 * k + 2] = expected.palette[3 * k];
  }
  EXPECT_EQ(picture.colour_table, table);
  EXPECT_EQ(picture.pixels, expected.indexes);
}

// The bands put together, with the final indexes.
Bytes gathered(BandSource& bands, const Picture& picture) {
  Bytes pixels(static_cast<size_t>(picture.width * picture.height), 0);
  Band band;
  while (bands.next(&band))
    for (int r = 0; r < 16; ++r)
      std::copy(band.rows[r], band.rows[r] + picture.width,
                pixels.begin() + (16 * band.index + r) * picture.width);
  EXPECT_EQ(bands.error(), BitmapError::kNone);
  const PictureColours* colours = picture_colours(bands);
  EXPECT_NE(colours, nullptr);
  if (colours)
    for (uint8_t& p : pixels) p = colours->palette.final_index[p];
  return pixels;
}

// A level of max + 1 at (x, y), the top left pixel not the lowest.
int level(int x, int y, int max) {
  return (x / 3 + y / 5 * 2 + 1) % (max + 1);
}

// 16-bit samples: the level in the high byte, and in the low byte noise,
// which the high byte leaves out.
uint16_t sample(int value, int depth, int x, int y) {
  if (depth != 16) return static_cast<uint16_t>(value);
  return static_cast<uint16_t>(value << 8 | ((x * 37 + y * 11) & 0xFF));
}

struct Case {
  const char* what;
  int colour_type;
  int depth;
  bool with_key = false;  // a tRNS chunk
  // Its values with bits set above the depth, which the format has a
  // reader clear.
  bool key_high_bits = false;
};

PngPlan plan_of(const Case& c, bool interlaced) {
  PngPlan plan;
  plan.width = 48;
  plan.height = 48;
  plan.colour_type = c.colour_type;
  plan.depth = c.depth;
  plan.interlaced = interlaced;
  plan.filter = -1;
  plan.idat_sizes = {0, 50, 7, 0, 900};
  const int d = c.depth;
  const int max = d == 16 ? 255 : (1 << d) - 1;
  switch (c.colour_type) {
    case 0:
      plan.samples = [d, max](int x, int y) {
        return Samples{sample(level(x, y, max), d, x, y), 0, 0, 0};
      };
      if (c.with_key) {
        // A level whose pixels turn transparent, compared at full depth:
        // of 16-bit samples only the one pixel of exactly this one.
        const uint16_t key = sample(level(5, 7, max), d, 5, 7);
        plan.transparency = {static_cast<uint8_t>(key >> 8),
                             static_cast<uint8_t>(key)};
      }
      break;
    case 4:
      plan.samples = [d, max](int x, int y) {
        const int opaque = d == 16 ? 0xFFFF : 255;
        // A transparent pixel keeps a grey of its own, which is lost.
        const int alpha = (x * y) % 7 == 3 ? (d == 16 ? 0x00FF : 0)
                                           : (d == 16 ? 0xFF00 | (x & 0xFF) : opaque);
        return Samples{sample(level(x, y, max), d, x, y),
                       static_cast<uint16_t>(alpha), 0, 0};
      };
      break;
    default: {
      // 4 x 4 x 3 colours, and under alpha 0 any colour.
      const bool alpha = c.colour_type == 6;
      plan.samples = [d, alpha](int x, int y) {
        const int r = (x / 12) * 80 + 15, g = (y / 12) * 70, b = (x + y) % 3 * 100;
        const bool clear = alpha && (x + 2 * y) % 9 == 4;
        const int opaque = d == 16 ? 0xFFFF : 255;
        return Samples{sample(clear ? x * 5 : r, d, x, y),
                       sample(clear ? y : g, d, x + 1, y), sample(b, d, x, y + 1),
                       static_cast<uint16_t>(clear ? 0 : opaque)};
      };
      if (c.with_key) {
        const Samples s = plan.samples(20, 30);
        for (int k = 0; k < 3; ++k)
          plan.transparency.insert(plan.transparency.end(),
                                   {static_cast<uint8_t>(s[k] >> 8),
                                    static_cast<uint8_t>(s[k])});
      }
    }
  }
  if (c.key_high_bits)
    for (size_t k = 0; k < plan.transparency.size(); k += 2)
      plan.transparency[k] |= 0xA0;
  return plan;
}

const Case kCases[] = {
    {"grey, 1 bit", 0, 1},
    {"grey, 2 bits", 0, 2},
    {"grey, 4 bits", 0, 4},
    {"grey, 8 bits", 0, 8},
    {"grey, 16 bits", 0, 16},
    {"grey, 1 bit, tRNS", 0, 1, true},
    {"grey, 4 bits, tRNS", 0, 4, true},
    {"grey, 8 bits, tRNS", 0, 8, true},
    {"grey, 16 bits, tRNS", 0, 16, true},
    {"grey and alpha, 8 bits", 4, 8},
    {"grey and alpha, 16 bits", 4, 16},
    {"RGB, 8 bits", 2, 8},
    {"RGB, 16 bits", 2, 16},
    {"RGB, 8 bits, tRNS", 2, 8, true},
    {"RGB, 16 bits, tRNS", 2, 16, true},
    {"grey, 4 bits, tRNS of high bits", 0, 4, true, true},
    {"RGB, 8 bits, tRNS of high bits", 2, 8, true, true},
    {"RGBA, 8 bits", 6, 8},
    {"RGBA, 16 bits", 6, 16},
};

TEST(TrueColour, EveryColourTypeAndDepthGivesTheIndexedPicture) {
  for (const Case& c : kCases) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what
                                      << (interlaced ? ", interlaced" : ""));
      const PngPlan plan = plan_of(c, interlaced);
      const Bytes file = make_png(plan);
      const Rgba rgba = rgba_of(plan);
      const Indexed expected = indexed_of(rgba);
      ASSERT_LE(expected.palette.size(), 3u * 256);
#ifdef HAVE_SPNG
      // libspng clears the high bits of an 8-bit RGB key, but keeps those
      // of a grey key below 8 bits, which then matches no pixel.
      if (!(c.key_high_bits && c.colour_type == 0)) {
        uint32_t w = 0, h = 0;
        Bytes decoded;
        ASSERT_EQ(spng_decode_rgba(file, &w, &h, &decoded), "");
        // The colour of a transparent pixel is no part of the picture.
        for (size_t i = 0; i < decoded.size(); i += 4)
          if (decoded[i + 3] == 0)
            std::fill(decoded.begin() + static_cast<ptrdiff_t>(i),
                      decoded.begin() + static_cast<ptrdiff_t>(i + 3), 0);
        Bytes want = rgba.pixels;
        for (size_t i = 0; i < want.size(); i += 4)
          if (want[i + 3] == 0)
            std::fill(want.begin() + static_cast<ptrdiff_t>(i),
                      want.begin() + static_cast<ptrdiff_t>(i + 3), 0);
        EXPECT_EQ(decoded, want);
      }
#endif
      MemorySource source(file);
      PngInfo info;
      ASSERT_EQ(read_png_info(source, &info), PngError::kNone);
      ASSERT_EQ(check_png_sheet(info), BitmapError::kNone);
      Picture whole;
      PictureColours colours;
      ASSERT_EQ(read_png_sheet(source, info, &whole, &colours),
                BitmapError::kNone);
      expect_picture(whole, expected);
      bool clear = false;
      for (size_t i = 3; i < rgba.pixels.size(); i += 4)
        clear = clear || rgba.pixels[i] == 0;
      EXPECT_EQ(colours.palette.transparent, clear);
      for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Picture picture;
        BitmapError error;
        const auto bands = read_png_bands(source, info, threads, &picture, &error);
        ASSERT_EQ(error, BitmapError::kNone);
        ASSERT_NE(bands, nullptr);
        picture.pixels = gathered(*bands, picture);
        expect_picture(picture, expected);
      }
    }
  }
}

// Beyond 256 colours the indexer counts every colour to the end.
TEST(TrueColour, ColoursBeyond256AreCounted) {
  ColourIndexer indexer;
  std::vector<uint32_t> keys;
  for (uint32_t c = 0; c < 5000; ++c) keys.push_back(opaque_key(c >> 8, c & 0xFF, 9));
  keys.push_back(kTransparent);
  keys.insert(keys.end(), keys.begin(), keys.begin() + 300);  // seen before
  std::vector<uint8_t> indexes(keys.size());
  indexer.index(keys.data(), 200, indexes.data());
  EXPECT_FALSE(indexer.too_many());
  EXPECT_EQ(indexes[199], 199);
  indexer.index(keys.data() + 200, keys.size() - 200, indexes.data() + 200);
  EXPECT_TRUE(indexer.too_many());
  EXPECT_EQ(indexer.colours(), 5001);
}

ColourPalette palette_of(std::vector<uint32_t> colours, bool transparent) {
  std::vector<uint32_t> keys;
  if (transparent) keys.push_back(kTransparent);
  for (uint32_t c : colours) keys.push_back(opaque_key(c >> 16, (c >> 8) & 0xFF, c & 0xFF));
  // The transparent colour met last, as in a picture whose first pixels
  // are opaque: it still comes first.
  std::rotate(keys.begin(), keys.begin() + (transparent ? 1 : 0), keys.end());
  return final_palette(keys, nullptr);
}

Bytes rgb_of(const std::vector<uint32_t>& colours) {
  Bytes out;
  for (uint32_t c : colours)
    out.insert(out.end(), {static_cast<uint8_t>(c >> 16),
                           static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
  return out;
}

TEST(TrueColour, TransparentComesFirst) {
  const ColourPalette p = palette_of({0x102030, 0x405060}, true);
  EXPECT_TRUE(p.transparent);
  EXPECT_EQ(p.entries, 3);
  EXPECT_EQ(Bytes(p.rgb, p.rgb + 9), rgb_of({0, 0x102030, 0x405060}));
  // Provisional 0 and 1 were the colours, 2 transparent.
  EXPECT_EQ(p.final_index[0], 1);
  EXPECT_EQ(p.final_index[1], 2);
  EXPECT_EQ(p.final_index[2], 0);
}

// A later run: every earlier colour the picture has keeps its index, the
// new ones take the free indexes from the lowest.
TEST(TrueColour, LaterPaletteKeepsEveryColoursIndex) {
  const uint32_t A = 0x110000, B = 0x220000, C = 0x330000, D = 0x440000,
                 E = 0x550000;
  struct KeepCase {
    const char* what;
    std::vector<uint32_t> earlier;
    bool earlier_transparent;
    std::vector<uint32_t> now;  // in order of first appearance
    bool now_transparent;
    std::vector<uint32_t> kept;  // the kept palette, transparent as 0
    std::vector<bool> shown = {};  // earlier entries that stay in the sheet
  } const cases[] = {
      {"the same colours in another order", {A, B, C}, false, {C, A, B}, false,
       {A, B, C}},
      {"a colour added", {A, B, C}, false, {B, D, A, C}, false, {A, B, C, D}},
      {"a colour gone: its entry stays", {A, B, C}, false, {A, C}, false,
       {A, B, C}},
      {"a colour gone, a new one takes its index", {A, B, C}, false, {D, A, C},
       false, {A, D, C}},
      {"the last colour gone: its entry goes", {A, B, C}, false, {A, B}, false,
       {A, B}},
      {"transparent kept at 0, a new colour in a gone one's entry",
       {0, A, B}, true, {B, E}, true, {0, E, B}},
      {"a gone colour that an earlier chip shows keeps its entry",
       {0, A, B}, true, {B, E}, true, {0, A, B, E}, {false, true, false}},
      {"transparent new: a free index", {A, B}, false, {B, A}, true, {A, B, 0}},
      {"an earlier black is no transparent", {0, A}, false, {A}, true, {0, A}},
      {"nor the other way round", {0, A}, true, {A, 0}, false, {0, A, 0},
       {true, false}},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ColourPalette first = palette_of(c.now, c.now_transparent);
    const Bytes earlier = rgb_of(c.earlier);
    ColourPalette kept;
    std::unique_ptr<bool[]> shown(new bool[c.earlier.size() + 1]());
    for (size_t i = 0; i < c.shown.size(); ++i) shown[i] = c.shown[i];
    ASSERT_TRUE(keep_palette(first, earlier.data(),
                             static_cast<int>(c.earlier.size()),
                             c.earlier_transparent, shown.get(), &kept));
    EXPECT_EQ(kept.entries, static_cast<int>(c.kept.size()));
    EXPECT_EQ(Bytes(kept.rgb, kept.rgb + 3 * c.kept.size()), rgb_of(c.kept));
    // Entry 0 is transparent where the picture's transparent went, or
    // where the earlier one stays.
    const bool zero_clear =
        c.now_transparent
            ? kept.final_index[first.entries - 1] == 0  // met last
            : c.earlier_transparent && !c.shown.empty() && c.shown[0];
    EXPECT_EQ(kept.transparent, zero_clear);
    // Each colour of the picture lands on its entry of the kept palette.
    for (int p = 0; p < first.entries; ++p) {
      const uint8_t k = kept.final_index[p];
      if (first.transparent && first.final_index[p] == 0) continue;
      EXPECT_EQ(Bytes(kept.rgb + 3 * k, kept.rgb + 3 * k + 3),
                Bytes(first.rgb + 3 * first.final_index[p],
                      first.rgb + 3 * first.final_index[p] + 3));
    }
  }
  // 256 colours that stay in the sheet leave a new colour no index.
  std::vector<uint32_t> full;
  for (uint32_t i = 0; i < 256; ++i) full.push_back(i << 8);
  const Bytes earlier = rgb_of(full);
  std::unique_ptr<bool[]> shown(new bool[256]);
  std::fill(shown.get(), shown.get() + 256, true);
  ColourPalette kept;
  EXPECT_FALSE(keep_palette(palette_of({0xFFFFFF}, false), earlier.data(), 256,
                            false, shown.get(), &kept));
  EXPECT_TRUE(keep_palette(palette_of({0xFFFFFF}, false), earlier.data(), 256,
                           false, nullptr, &kept));
}

TEST(TrueColour, ConsoleColours) {
  // Five bits f are drawn f << 3 | f >> 2: 0x08 and 0xFF come back as they
  // are; 0x09 and 0x0F become 0x08, 0xF9 becomes 0xFF and 0x20 0x21.
  const ColourPalette p = palette_of(
      {0x080808, 0x090808, 0xFFFFFF, 0x0F0808, 0xF9FFFF, 0x102030}, true);
  const ConsoleColours c = console_colours(p, 2);
  EXPECT_EQ(c.changed, 4);  // 0x090808, 0x0F0808, 0xF9FFFF, 0x102030
  EXPECT_EQ(c.merged_count, 4);  // 08/09, 08/0F, 09/0F, FF/F9
  ASSERT_EQ(c.merged.size(), 2u);
  EXPECT_EQ(c.merged[0].first, 1);
  EXPECT_EQ(c.merged[0].second, 2);
}

// The sheet an earlier run wrote gives the palette to keep: its PLTE,
// its tRNS for a transparent entry 0, and the colours its chips show.
TEST(TrueColour, LaterPaletteFromTheEarlierSheet) {
  const uint32_t A = 0x110000, B = 0x220000, C = 0x330000, D = 0x440000;
  const Bytes earlier_rgb = rgb_of({0, A, B, C});
  // Two chips that show entries 0, 1 and 3: B is shown by none.
  std::vector<uint8_t> chips(2 * kChipPixelCount, 0);
  chips[5] = 1;
  chips[kChipPixelCount + 9] = 3;
  ChipSet set;
  set.chips = chips.data();
  set.count = 2;
  set.colours = earlier_rgb.data();
  set.colour_count = 4;
  set.first_transparent = true;
  MemorySink sheet;
  ASSERT_TRUE(write_chip_sheet(set, &sheet));
  MemorySource source(sheet.bytes);
  ColourPalette kept;
  int64_t needed = -1;
  // Now transparent, C and a new D: D takes B's entry.
  ASSERT_TRUE(keep_sheet_palette(source, chips, palette_of({C, D}, true), &kept,
                                 &needed));
  EXPECT_EQ(kept.entries, 4);
  EXPECT_EQ(Bytes(kept.rgb, kept.rgb + 12), rgb_of({0, A, D, C}));
  EXPECT_TRUE(kept.transparent);
  // A sheet of 256 colours all shown leaves no room for 2 new ones.
  std::vector<uint32_t> full;
  for (uint32_t i = 0; i < 256; ++i) full.push_back(i << 8);
  const Bytes full_rgb = rgb_of(full);
  std::vector<uint8_t> all(kChipPixelCount);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  set.chips = all.data();
  set.count = 1;
  set.colours = full_rgb.data();
  set.colour_count = 256;
  set.first_transparent = false;
  MemorySink full_sheet;
  ASSERT_TRUE(write_chip_sheet(set, &full_sheet));
  MemorySource full_source(full_sheet.bytes);
  EXPECT_FALSE(keep_sheet_palette(full_source, all,
                                  palette_of({0x000100, 0xFFFFFF, 0xFFFFFE}, false),
                                  &kept, &needed));
  EXPECT_EQ(needed, 258);  // 0x000100 is the sheet's entry 1
}

// MAPCUT's chips of provisional indexes, renumbered into the palette of a
// first run and of a later one.
TEST(TrueColour, SettledChipsTakeThePalettesIndexes) {
  const uint32_t A = 0x110000, B = 0x220000, C = 0x330000;
  // Provisional: A 0, transparent 1, C 2.
  PictureColours colours;
  colours.palette = final_palette(
      {opaque_key(0x11, 0, 0), kTransparent, opaque_key(0x33, 0, 0)}, nullptr);
  const std::vector<uint8_t> provisional = {0, 1, 2, 1};
  std::vector<uint8_t> found = provisional;
  Picture picture;
  bool clear = false;
  int64_t needed = -1;
  ASSERT_TRUE(settle_picture_colours(colours, nullptr, {}, &found, &picture,
                                     &clear, &needed));
  EXPECT_EQ(found, (std::vector<uint8_t>{1, 0, 2, 0}));
  EXPECT_TRUE(clear);
  EXPECT_EQ(picture.palette_entries, 3);
  EXPECT_EQ(picture.colour_table[4 * 1 + 2], 0x11);  // red of entry 1
  // A later run over a sheet of C, B, A, and no transparent entry: the
  // transparent colour takes the first index after them.
  const Bytes earlier_rgb = rgb_of({C, B, A});
  std::vector<uint8_t> chips(kChipPixelCount, 0);
  chips[1] = 1;
  chips[2] = 2;
  ChipSet set;
  set.chips = chips.data();
  set.count = 1;
  set.colours = earlier_rgb.data();
  set.colour_count = 3;
  MemorySink sheet;
  ASSERT_TRUE(write_chip_sheet(set, &sheet));
  MemorySource source(sheet.bytes);
  found = provisional;
  ASSERT_TRUE(settle_picture_colours(colours, &source, chips, &found, &picture,
                                     &clear, &needed));
  EXPECT_EQ(found, (std::vector<uint8_t>{2, 3, 0, 3}));
  EXPECT_FALSE(clear);
  EXPECT_EQ(picture.palette_entries, 4);
}

}  // namespace

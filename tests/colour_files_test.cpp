// Pictures of colours as Pillow and ImageMagick save them, in every colour
// type and depth: CHIPCUT and MAPCUT give from each the console files
// they give from the same picture saved indexed, with the palette of the
// rules (transparent first, then the colours as they first appear, row by
// row); and the console-colour lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/files.h"
#include "tests/png_builder.h"
#include "tests/support.h"
#ifdef HAVE_SPNG
#include "tests/spng_decode.h"
#endif

namespace {

using Rgba = std::array<uint8_t, 4>;

// The kinds of picture the tools are given: the colours to convert from.
enum class Kind {
  kColours,     // 40 colours and transparent
  kOpaque,      // the same with no transparent: black in its place
  kGrey,        // 4 greys (multiples of 85, exact at 2 bits and more) and transparent
  kOpaqueGrey,  // the same, no transparent
  kTwoGreys,    // black and white, for 1 bit
};

// The colour of pixel (x, y) of chip k: 32 chips of 16 x 16.
Rgba chip_pixel(Kind kind, int k, int x, int y) {
  const int i = (k * 7 + x / 4 + y / 4 * 3) % 41;
  const bool clear = i == 17;
  switch (kind) {
    case Kind::kColours:
    case Kind::kOpaque:
      if (clear) return kind == Kind::kColours ? Rgba{9, 9, 9, 0} : Rgba{0, 0, 0, 255};
      return {static_cast<uint8_t>(i * 6), static_cast<uint8_t>(255 - i * 5),
              static_cast<uint8_t>(i * 37 % 256), 255};
    case Kind::kGrey:
    case Kind::kOpaqueGrey: {
      if (clear && kind == Kind::kGrey) return {0, 0, 0, 0};
      const auto v = static_cast<uint8_t>(85 * (i % 4));
      return {v, v, v, 255};
    }
    case Kind::kTwoGreys: {
      const auto v = static_cast<uint8_t>(i % 2 ? 255 : 0);
      return {v, v, v, 255};
    }
  }
  return {};
}

// The sheet: 8 x 4 chips, 128 x 64 pixels. The map: 10 x 10 cells of
// those chips, 160 x 160 pixels.
constexpr int kSheetWidth = 128, kSheetHeight = 64, kMapSide = 160;
Rgba sheet_pixel(Kind kind, int x, int y) {
  return chip_pixel(kind, x / 16 + 8 * (y / 16), x % 16, y % 16);
}
Rgba map_pixel(Kind kind, int x, int y) {
  return chip_pixel(kind, (x / 16 * 3 + y / 16 * 5) % 32, x % 16, y % 16);
}

// An 8-bit RGBA PNG of the picture, for the tools to open.
Bytes rgba_png(Kind kind, bool map) {
  PngPlan plan;
  plan.width = map ? kMapSide : kSheetWidth;
  plan.height = map ? kMapSide : kSheetHeight;
  plan.colour_type = 6;
  plan.samples = [kind, map](int x, int y) {
    const Rgba p = map ? map_pixel(kind, x, y) : sheet_pixel(kind, x, y);
    return std::array<uint16_t, 4>{p[0], p[1], p[2], p[3]};
  };
  return make_png(plan);
}

// The same picture as an indexed PNG with the rules' palette. keyed: the
// colour that a tRNS chunk makes transparent, if any.
Bytes indexed_png(Kind kind, bool map, const Rgba* keyed = nullptr) {
  const int w = map ? kMapSide : kSheetWidth, h = map ? kMapSide : kSheetHeight;
  std::vector<Rgba> pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgba p = map ? map_pixel(kind, x, y) : sheet_pixel(kind, x, y);
      if (keyed && p == *keyed) p[3] = 0;
      if (p[3] == 0) p = {0, 0, 0, 0};
      pixels.push_back(p);
    }
  std::vector<Rgba> colours;
  if (std::find(pixels.begin(), pixels.end(), Rgba{0, 0, 0, 0}) != pixels.end())
    colours.push_back({0, 0, 0, 0});
  for (const Rgba& p : pixels)
    if (p[3] != 0 && std::find(colours.begin(), colours.end(), p) == colours.end())
      colours.push_back(p);
  PngPlan plan;
  plan.width = static_cast<uint32_t>(w);
  plan.height = static_cast<uint32_t>(h);
  plan.palette.clear();
  for (const Rgba& c : colours) plan.palette.insert(plan.palette.end(), {c[0], c[1], c[2]});
  plan.pixel = [pixels, colours, w](int x, int y) {
    const Rgba& p = pixels[static_cast<size_t>(y * w + x)];
    return static_cast<uint8_t>(std::find(colours.begin(), colours.end(), p) -
                                colours.begin());
  };
  return make_png(plan);
}

std::string python_with_pillow() {
  for (const char* python : {"/usr/bin/python3", "python3"})
    if (std::system(
            (std::string(python) + " -c 'import PIL' 2>/dev/null").c_str()) == 0)
      return python;
  return "";
}

// One way to save the picture: a tool's command from in.png to out.png,
// and what the file must say it holds.
struct Way {
  const char* what;
  Kind kind;
  const char* pillow;  // Python, from im (the picture opened) to out
  const char* magick;  // convert's options between in.png and the output
  int colour_type, depth;
  bool interlaced = false;
  bool keyed = false;  // a tRNS chunk makes the colour of chip 0's (0, 0) transparent
};

const Way kWays[] = {
    {"Pillow RGBA", Kind::kColours, "im.save(out)", nullptr, 6, 8},
    {"Pillow RGB", Kind::kOpaque, "im.convert('RGB').save(out)", nullptr, 2, 8},
    {"Pillow RGB with transparency", Kind::kOpaque,
     "im.convert('RGB').save(out, transparency=im.getpixel((0, 0))[:3])", nullptr, 2,
     8, false, true},
    {"Pillow L", Kind::kOpaqueGrey, "im.convert('L').save(out)", nullptr, 0, 8},
    {"Pillow L with transparency", Kind::kOpaqueGrey,
     "im.convert('L').save(out, transparency=im.getpixel((0, 0))[0])", nullptr, 0,
     8, false, true},
    {"Pillow LA", Kind::kGrey, "im.convert('LA').save(out)", nullptr, 4, 8},
    {"Pillow I;16", Kind::kOpaqueGrey,
     "g = Image.new('I;16', im.size)\n"
     "g.putdata([p[0] * 257 for p in im.getdata()])\n"
     "g.save(out)",
     nullptr, 0, 16},
    {"Pillow 1", Kind::kTwoGreys, "im.convert('1', dither=Image.NONE).save(out)",
     nullptr, 0, 1},
    {"ImageMagick PNG32", Kind::kColours, nullptr, "PNG32:", 6, 8},
    {"ImageMagick PNG32 interlaced", Kind::kColours, nullptr,
     "-interlace PNG PNG32:", 6, 8, true},
    {"ImageMagick PNG64", Kind::kColours, nullptr, "PNG64:", 6, 16},
    {"ImageMagick PNG24", Kind::kOpaque, nullptr, "PNG24:", 2, 8},
    {"ImageMagick PNG48 interlaced", Kind::kOpaque, nullptr,
     "-interlace PNG PNG48:", 2, 16, true},
    {"ImageMagick grey, 2 bits", Kind::kOpaqueGrey, nullptr,
     "-define png:color-type=0 -define png:bit-depth=2 PNG:", 0, 2},
    {"ImageMagick grey, 4 bits interlaced", Kind::kOpaqueGrey, nullptr,
     "-interlace PNG -define png:color-type=0 -define png:bit-depth=4 PNG:", 0, 4,
     true},
    {"ImageMagick grey, 16 bits", Kind::kOpaqueGrey, nullptr,
     "-define png:color-type=0 -define png:bit-depth=16 PNG:", 0, 16},
    {"ImageMagick grey, 1 bit", Kind::kTwoGreys, nullptr,
     "-define png:color-type=0 -define png:bit-depth=1 PNG:", 0, 1},
    {"ImageMagick grey and alpha", Kind::kGrey, nullptr,
     "-define png:color-type=4 -define png:bit-depth=8 PNG:", 4, 8},
    {"ImageMagick grey and alpha, 16 bits", Kind::kGrey, nullptr,
     "-define png:color-type=4 -define png:bit-depth=16 PNG:", 4, 16},
};

// The console files a run leaves, by name.
std::vector<Bytes> console_files(const std::string& dir, const std::string& base,
                                 bool map) {
  std::vector<Bytes> out = {read_file(dir + "/paldata.d"),
                            read_file(dir + "/chrdata.d")};
  // NAME.chips.png is no console file: of a picture with transparent
  // pixels it says in a tRNS chunk that entry 0 is transparent.
  if (map) out.push_back(read_file(dir + "/" + base + ".d"));
  return out;
}

// Runs the program on file in a folder of its own.
std::vector<Bytes> cut(const TempDir& dir, const std::string& folder,
                       const Bytes& file, bool map) {
  const std::string where = dir / folder;
  EXPECT_EQ(std::system(("mkdir -p '" + where + "'").c_str()), 0);
  write_file(where + "/LEVEL.png", file);
  const RunResult r =
      run(map ? mapcut_path() : chipcut_path(), {"LEVEL.png"}, where);
  EXPECT_EQ(r.status, 0) << r.text;
  return console_files(where, "LEVEL", map);
}

TEST(ColourFiles, EachToolsSaveGivesTheIndexedPicturesFiles) {
  const std::string python = python_with_pillow();
  const bool magick = std::system("convert -version >/dev/null 2>&1") == 0;
  if (python.empty() && !magick)
    GTEST_SKIP() << "neither Pillow (python3-pil) nor ImageMagick";
  TempDir dir;
  int n = 0;
  for (const Way& way : kWays) {
    if ((way.pillow && python.empty()) || (way.magick && !magick)) continue;
    for (bool map : {false, true}) {
      SCOPED_TRACE(testing::Message() << way.what << (map ? ", MAPCUT" : ", CHIPCUT"));
      const std::string in = dir / ("in" + std::to_string(n) + ".png");
      const std::string out = dir / ("out" + std::to_string(n) + ".png");
      ++n;
      write_file(in, rgba_png(way.kind, map));
      std::string command;
      if (way.pillow) {
        write_file(dir / "save.py",
                   std::string("import sys\nfrom PIL import Image\n"
                               "im = Image.open(sys.argv[1]).convert('RGBA')\n"
                               "out = sys.argv[2]\n") +
                       way.pillow + "\n");
        command = python + " '" + (dir / "save.py") + "' '" + in + "' '" + out + "'";
      } else {
        command = "convert '" + in + "' " + way.magick + "'" + out + "'";
      }
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const Bytes saved = read_file(out);
      // The tool saved what the row says it covers.
      ASSERT_GT(saved.size(), 33u);
      EXPECT_EQ(saved[24], way.depth);
      EXPECT_EQ(saved[25], way.colour_type);
      EXPECT_EQ(saved[28], way.interlaced ? 1 : 0);
#ifdef HAVE_SPNG
      uint32_t w = 0, h = 0;
      Bytes decoded;
      EXPECT_EQ(spng_decode_rgba(saved, &w, &h, &decoded), "");
#endif
      const Rgba first = chip_pixel(way.kind, 0, 0, 0);
      const Bytes indexed = indexed_png(way.kind, map, way.keyed ? &first : nullptr);
      EXPECT_EQ(cut(dir, "colours" + std::to_string(n), saved, map),
                cut(dir, "indexed" + std::to_string(n), indexed, map));
    }
  }
}

// The console keeps five bits a channel: the colours it shows otherwise,
// and the pairs that become one, the first five named.
TEST(ColourFiles, TheConsoleColoursLine) {
  PngPlan plan;
  plan.width = plan.height = 160;
  plan.colour_type = 2;
  // Reds 0x08 + i: 0x08 is kept, 0x09 to 0x0F become it; blue 0x20 is
  // shown 0x21.
  plan.samples = [](int x, int y) {
    const int i = (x / 16 + y / 16) % 8;
    return std::array<uint16_t, 4>{static_cast<uint16_t>(0x08 + i), 0,
                                   static_cast<uint16_t>(y < 16 ? 0x20 : 0), 0};
  };
  TempDir dir;
  write_file(dir / "LEVEL.png", make_png(plan));
  RunOptions english;
  english.locale = {"LANG=en_US.UTF-8"};
  const RunResult r = run(mapcut_path(), {"LEVEL.png"}, dir.path(), english);
  EXPECT_EQ(r.status, 0) << r.output;
  // 16 colours: 8 reds with blue 0x20 in the top row of cells, 8 without.
  EXPECT_NE(r.output.find("(160x160x24)\nOf the picture's 16 colours, 15 look "
                          "different on the console, which shows five bits a "
                          "channel\nPairs of colours that become one colour on "
                          "the console: 56: #080020 & #090020, #080020 & "
                          "#0A0020, #090020 & #0A0020, #080020 & #0B0020, "
                          "#090020 & #0B0020, ...\n"),
            std::string::npos)
      << r.output;
  // The home listing has no such lines.
  const RunResult home = run(mapcut_path(), {"LEVEL.png"}, dir.path());
  EXPECT_EQ(home.status, 0);
  EXPECT_EQ(home.text.find("#08"), std::string::npos);
}

// A later run keeps every colour's index: a new colour takes a free one,
// so that the chips that did not change keep their bytes in chrdata.d.
TEST(ColourFiles, ALaterRunKeepsTheColoursIndexes) {
  // Ten chips, one to a row of cells: chip c flat in colour c, with a dot
  // of colour c + 1 at (3, 2); chip 5 is transparent around its dot.
  auto colour = [](int c) {
    return std::array<uint16_t, 4>{static_cast<uint16_t>(20 * c + 8),
                                   static_cast<uint16_t>(200 - 16 * c), 64,
                                   static_cast<uint16_t>(c == 5 ? 0 : 255)};
  };
  auto picture = [colour](bool added) {
    PngPlan plan;
    plan.width = plan.height = 160;
    plan.colour_type = 6;
    plan.samples = [colour, added](int x, int y) {
      const int chip = y / 16 % 10;
      if (x % 16 == 3 && y % 16 == 2) {
        // The new colour in cell (0, 0) alone, met before colour 1.
        if (added && x < 16 && y < 16)
          return std::array<uint16_t, 4>{250, 250, 250, 255};
        return colour(chip + 1);
      }
      return colour(chip);
    };
    return make_png(plan);
  };
  TempDir dir;
  write_file(dir / "LEVEL.png", picture(false));
  RunResult r = run(mapcut_path(), {"LEVEL.png"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.text;
  const Bytes palette = read_file(dir / "paldata.d");
  const Bytes characters = read_file(dir / "chrdata.d");
  // Transparent first, then colours 0 to 10 but 5 as they first appear.
  ASSERT_EQ(characters[0], 10);  // the count, little-endian
  EXPECT_EQ(palette[0] << 8 | palette[1], 0x0000);
  write_file(dir / "LEVEL.png", picture(true));
  r = run(mapcut_path(), {"LEVEL.png"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.text;
  const Bytes kept_palette = read_file(dir / "paldata.d");
  const Bytes kept_characters = read_file(dir / "chrdata.d");
  // The earlier 11 entries as they were, the new colour in entry 11.
  EXPECT_TRUE(std::equal(palette.begin(), palette.begin() + 22,
                         kept_palette.begin()));
  const int word = kept_palette[22] << 8 | kept_palette[23];
  EXPECT_EQ(word, (250 >> 3) << 10 | (250 >> 3) << 5 | (250 >> 3));
  // The ten chips keep their numbers and bytes; the new one is chip 10.
  ASSERT_EQ(kept_characters[0], 11);
  EXPECT_TRUE(std::equal(characters.begin() + 2, characters.end(),
                         kept_characters.begin() + 2));
}

}  // namespace

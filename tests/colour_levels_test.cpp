// MAPCUT over several pictures of colours in one run: one palette for all
// of them, transparent first, then the colours in the order they first
// appear, the pictures in the byte order of their names, each row by row;
// two cells the same chip when their colours are, across pictures; a
// later run keeping every colour's index; and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/files.h"
#include "tests/png_builder.h"
#include "tests/png_decode.h"
#include "tests/support.h"

namespace {

using Rgba = std::array<uint8_t, 4>;

// Colour c of the art; colour 3 is the one a picture may make transparent.
Rgba art_colour(int c) {
  return {static_cast<uint8_t>(c * 11 + 5), static_cast<uint8_t>(250 - c * 7),
          static_cast<uint8_t>(c * 29 % 256), 255};
}

// Chip a shows colours a to a + 11.
int art_index(int a, int x, int y) { return (a * 3 + x / 4 + y / 4 * 2) % 12 + a; }

// A level of 10 x 10 cells, cell (x, y) showing art arts[(x + 3y) % n].
struct ColourLevel {
  std::string name;  // "b.png"
  std::vector<int> arts;
  int colour_type = 6;  // 6 RGBA (colour 3 of alpha 0), 2 RGB (with a tRNS of colour 3)
  bool interlaced = false;
  // Pixels of their own: a colour no art has.
  std::vector<std::pair<int, int>> dots;
};

constexpr int kSide = 160;
const Rgba kDot = {250, 250, 250, 255};

// The colour at (x, y), alpha 0 for transparent.
Rgba colour_at(const ColourLevel& level, int x, int y) {
  if (std::find(level.dots.begin(), level.dots.end(), std::make_pair(x, y)) !=
      level.dots.end())
    return kDot;
  const int a = level.arts[static_cast<size_t>(x / 16 + 3 * (y / 16)) % level.arts.size()];
  const int c = art_index(a, x % 16, y % 16);
  Rgba rgba = art_colour(c);
  if (c == 3) rgba[3] = 0;
  return rgba;
}

Bytes picture_of(const ColourLevel& level) {
  PngPlan plan;
  plan.width = plan.height = kSide;
  plan.colour_type = level.colour_type;
  plan.interlaced = level.interlaced;
  plan.samples = [level](int x, int y) {
    Rgba p = colour_at(level, x, y);
    // A transparent pixel of RGBA keeps some colour of its own: alpha 0
    // is transparent whatever the rest.
    if (p[3] == 0 && level.colour_type == 6) p = {static_cast<uint8_t>(x), 1, 2, 0};
    if (p[3] == 0 && level.colour_type == 2) p = art_colour(3);
    return std::array<uint16_t, 4>{p[0], p[1], p[2], p[3]};
  };
  if (level.colour_type == 2) {
    const Rgba key = art_colour(3);
    plan.transparency = {0, key[0], 0, key[1], 0, key[2]};
  }
  return make_png(plan);
}

// The palette of the rules over levels: transparent first when any has
// it, then the colours as they first appear, the levels by name.
std::vector<Rgba> merged_palette(std::vector<ColourLevel> levels) {
  std::sort(levels.begin(), levels.end(),
            [](const ColourLevel& a, const ColourLevel& b) { return a.name < b.name; });
  std::vector<Rgba> colours;
  bool transparent = false;
  for (const ColourLevel& level : levels)
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const Rgba p = colour_at(level, x, y);
        if (p[3] == 0)
          transparent = true;
        else if (std::find(colours.begin(), colours.end(), p) == colours.end())
          colours.push_back(p);
      }
  if (transparent) colours.insert(colours.begin(), Rgba{0, 0, 0, 0});
  return colours;
}

// The level saved indexed with the merged palette.
Bytes indexed_picture_of(const ColourLevel& level, const std::vector<Rgba>& palette) {
  PngPlan plan;
  plan.width = plan.height = kSide;
  plan.palette.clear();
  for (const Rgba& c : palette) plan.palette.insert(plan.palette.end(), {c[0], c[1], c[2]});
  plan.pixel = [level, palette](int x, int y) {
    Rgba p = colour_at(level, x, y);
    if (p[3] == 0) p = {0, 0, 0, 0};
    return static_cast<uint8_t>(std::find(palette.begin(), palette.end(), p) -
                                palette.begin());
  };
  return make_png(plan);
}

std::string base_of(const std::string& name) { return name.substr(0, name.find('.')); }

std::vector<std::string> names_of(const std::vector<ColourLevel>& levels) {
  std::vector<std::string> names;
  for (const ColourLevel& level : levels) names.push_back(level.name);
  return names;
}

// paldata.d, chrdata.d and each level's console map.
std::vector<Bytes> console_files(const std::string& dir,
                                 const std::vector<ColourLevel>& levels) {
  std::vector<Bytes> files = {read_file(dir + "/paldata.d"),
                              read_file(dir + "/chrdata.d")};
  for (const ColourLevel& level : levels)
    files.push_back(read_file(dir + "/" + base_of(level.name) + ".d"));
  return files;
}

// MAPVIEW draws the level's console map as its picture shows, at five
// bits a channel; transparent as entry 0, black.
void expect_mapview_shows(const TempDir& dir, const ColourLevel& level) {
  SCOPED_TRACE(level.name);
  const std::string map = base_of(level.name) + ".d";
  const RunResult r = run(mapview_path(), {map}, dir.path());
  ASSERT_EQ(r.status, 0) << r.text;
  Image drawn;
  ASSERT_EQ(decode_png(read_file(dir / (map + ".png")), &drawn), "");
  ASSERT_EQ(drawn.width, uint32_t{kSide});
  ASSERT_EQ(drawn.height, uint32_t{kSide});
  auto five = [](uint32_t r, uint32_t g, uint32_t b) {
    return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
  };
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      Rgba p = colour_at(level, x, y);
      if (p[3] == 0) p = {0, 0, 0, 0};
      const uint32_t got = drawn.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      ASSERT_EQ(five(got >> 16 & 255, got >> 8 & 255, got & 255), five(p[0], p[1], p[2]))
          << x << ", " << y;
    }
  ::unlink((dir / (map + ".png")).c_str());
  ::unlink((dir / (map + ".attr.png")).c_str());
}

// Three levels sharing chips 0 and 2; b has transparent pixels by alpha,
// a by a tRNS, c is interlaced (its colours met pass by pass).
std::vector<ColourLevel> three_levels() {
  return {{"b.png", {0, 1, 2}, 6, false, {}},
          {"a.png", {2, 3, 4}, 2, false, {}},
          {"c.png", {5, 0, 6}, 6, true, {{37, 21}}}};
}

TEST(ColourLevels, OnePaletteOverThePicturesGivesTheIndexedPicturesFiles) {
  const std::vector<ColourLevel> levels = three_levels();
  const std::vector<Rgba> palette = merged_palette(levels);
  // Transparent, then colours 0 to 17 but 3, and the dot.
  ASSERT_EQ(palette.size(), 19u);
  TempDir colours, indexed;
  for (const ColourLevel& level : levels) {
    write_file(colours / level.name, picture_of(level));
    write_file(indexed / level.name, indexed_picture_of(level, palette));
  }
  const RunResult r = run(mapcut_path(), names_of(levels), colours.path());
  ASSERT_EQ(r.status, 0) << r.text;
  const RunResult i = run(mapcut_path(), names_of(levels), indexed.path());
  ASSERT_EQ(i.status, 0) << i.text;
  const std::vector<Bytes> files = console_files(colours.path(), levels);
  EXPECT_EQ(files, console_files(indexed.path(), levels));
  // Seven arts, and the dot's chip: chips 0 and 2 are one chip each over
  // the pictures.
  ASSERT_FALSE(files[1].empty());
  EXPECT_EQ(files[1][0], 8);
  // The palette's entries, as the console's words, from the rules.
  ASSERT_GE(files[0].size(), 2 * palette.size());
  for (size_t e = 1; e < palette.size(); ++e) {
    const Rgba& c = palette[e];
    EXPECT_EQ(files[0][2 * e] << 8 | files[0][2 * e + 1],
              (c[2] >> 3) << 10 | (c[1] >> 3) << 5 | c[0] >> 3)
        << e;
  }
  for (const ColourLevel& level : levels) expect_mapview_shows(colours, level);
}

// A later run after a colour is added in one level: every other colour
// keeps its index, the new one takes the next free entry although it
// first appears in the first picture, and the chips that did not change
// keep their bytes.
TEST(ColourLevels, ALaterRunKeepsTheColoursIndexes) {
  std::vector<ColourLevel> levels = {{"a.png", {0, 1}, 6, false, {}},
                                     {"b.png", {2, 3}, 6, false, {}}};
  TempDir dir;
  for (const ColourLevel& level : levels) write_file(dir / level.name, picture_of(level));
  RunResult r = run(mapcut_path(), names_of(levels), dir.path());
  ASSERT_EQ(r.status, 0) << r.text;
  const Bytes palette = read_file(dir / "paldata.d");
  const Bytes characters = read_file(dir / "chrdata.d");
  const Bytes b_map = read_file(dir / "b.d");
  // Transparent and colours 0 to 14 but 3.
  const size_t entries = merged_palette(levels).size();
  ASSERT_EQ(entries, 15u);
  ASSERT_EQ(characters[0], 4);
  levels[0].dots = {{5, 6}};  // in cell (0, 0) of a.png
  write_file(dir / levels[0].name, picture_of(levels[0]));
  r = run(mapcut_path(), names_of(levels), dir.path());
  ASSERT_EQ(r.status, 0) << r.text;
  const Bytes kept_palette = read_file(dir / "paldata.d");
  const Bytes kept_characters = read_file(dir / "chrdata.d");
  EXPECT_TRUE(std::equal(palette.begin(), palette.begin() + 2 * static_cast<long>(entries),
                         kept_palette.begin()));
  EXPECT_EQ(kept_palette[2 * entries] << 8 | kept_palette[2 * entries + 1],
            (250 >> 3) << 10 | (250 >> 3) << 5 | (250 >> 3));
  // Chips 0 to 3 as they were; the new one is chip 4.
  ASSERT_EQ(kept_characters[0], 5);
  EXPECT_TRUE(std::equal(characters.begin() + 2, characters.end(),
                         kept_characters.begin() + 2));
  EXPECT_EQ(read_file(dir / "b.d"), b_map);
  for (const ColourLevel& level : levels) expect_mapview_shows(dir, level);
}

// A picture of n colours of its own: colour i is (from + i) spread over
// the three channels.
Bytes many_colours(int from, int n) {
  PngPlan plan;
  plan.width = plan.height = kSide;
  plan.colour_type = 2;
  plan.samples = [from, n](int x, int y) {
    const int c = from + (x + kSide * y) % n;
    return std::array<uint16_t, 4>{static_cast<uint16_t>(c & 255),
                                   static_cast<uint16_t>(c >> 8), 7, 0};
  };
  return make_png(plan);
}

TEST(ColourLevels, Refusals) {
  RunOptions english;
  english.locale = {"LANG=en_US.UTF-8"};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> pictures;
    std::vector<std::string> said;
  };
  ColourLevel plain{"x.png", {0, 1}, 6, false, {}};
  const std::vector<Rgba> palette = merged_palette({plain});
  const Case cases[] = {
      {"150 and 150 other colours",
       {{"a.png", many_colours(0, 150)}, {"b.png", many_colours(150, 150)}},
       {"The picture has 300 different colours",
        "all the run's pictures together"}},
      {"an indexed picture and a picture of colours",
       {{"a.png", indexed_picture_of(plain, palette)}, {"b.png", picture_of(plain)}},
       {"b.png is a picture of colours", "and a.png an indexed one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> names;
    for (const auto& picture : c.pictures) {
      write_file(dir / picture.first, picture.second);
      names.push_back(picture.first);
    }
    const Tree before = snapshot(dir.path());
    const RunResult r = run(mapcut_path(), names, dir.path(), english);
    EXPECT_EQ(r.status, 1) << r.output;
    for (const std::string& said : c.said)
      EXPECT_NE(r.output.find(said), std::string::npos) << r.output;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace

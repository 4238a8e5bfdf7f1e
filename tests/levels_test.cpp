// MAPCUT over a game of many levels: several pictures of one folder, one
// chip set for all of them, numbered picture by picture in the byte order
// of their names; later runs with levels edited, added and left out; and
// the refusals that keep every level of the folder showing its picture.
// Each expected file comes from its format's definition, and every
// console map is drawn back by MAPVIEW and compared with its picture at
// the console's five bits a channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/png_decode.h"
#include "tests/support.h"

namespace {

// Chip a: its top left pixel is index a + 1, the others a pattern that
// depends on a, so that every art is a chip of its own.
uint8_t art_pixel(int a, int x, int y) {
  if (x == 0 && y == 0) return static_cast<uint8_t>(a + 1);
  return static_cast<uint8_t>(100 + (a * 7 + x * 3 + y * 5 + (x * y) % 7) % 150);
}

// A level: cell (x, y) shows art cell(x, y); pixels may be changed one by
// one (a slip of the pen).
struct LevelPlan {
  std::string name;  // "level1.bmp"
  int cells_x = 10;
  int cells_y = 10;
  std::function<int(int, int)> cell;
  std::function<Entry(int)> entry = default_entry;
  std::map<std::pair<int, int>, uint8_t> touched;  // by pixel
};

LevelPlan level(const std::string& name, std::vector<int> arts,
                int cells_x = 10, int cells_y = 10) {
  LevelPlan plan;
  plan.name = name;
  plan.cells_x = cells_x;
  plan.cells_y = cells_y;
  plan.cell = [arts](int x, int y) {
    return arts[static_cast<size_t>(x + 3 * y) % arts.size()];
  };
  return plan;
}

uint8_t pixel_of(const LevelPlan& p, int x, int y) {
  const auto touched = p.touched.find({x, y});
  if (touched != p.touched.end()) return touched->second;
  return art_pixel(p.cell(x / 16, y / 16), x % 16, y % 16);
}

Bytes picture_of(const LevelPlan& p) {
  BitmapPlan plan;
  plan.width = 16 * p.cells_x;
  plan.height = 16 * p.cells_y;
  plan.pixel = [p](int x, int y) { return pixel_of(p, x, y); };
  plan.entry = p.entry;
  return make_bitmap(plan);
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A chip as its 256 indexes.
using Chip = std::vector<uint8_t>;

Chip chip_at(const LevelPlan& p, int cx, int cy) {
  Chip chip;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      chip.push_back(pixel_of(p, 16 * cx + x, 16 * cy + y));
  return chip;
}

// The chips of a first run by the definition: in the order they first
// appear, the pictures in the byte order of their names, each row by row.
std::vector<Chip> first_run_chips(std::vector<LevelPlan> levels) {
  std::sort(levels.begin(), levels.end(),
            [](const LevelPlan& a, const LevelPlan& b) { return a.name < b.name; });
  std::vector<Chip> chips;
  for (const LevelPlan& p : levels)
    for (int y = 0; y < p.cells_y; ++y)
      for (int x = 0; x < p.cells_x; ++x) {
        const Chip chip = chip_at(p, x, y);
        if (std::find(chips.begin(), chips.end(), chip) == chips.end())
          chips.push_back(chip);
      }
  return chips;
}

// The character file of those chips: their count, then each chip's four
// 8 x 8 quarters, top left, top right, bottom left, bottom right.
Bytes characters_of(const std::vector<Chip>& chips) {
  Bytes file(2 + 256 * chips.size());
  file[0] = static_cast<uint8_t>(chips.size());
  for (size_t k = 0; k < chips.size(); ++k)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        file[2 + 256 * k + 128 * (y / 8) + 64 * (x / 8) + 8 * (y % 8) + x % 8] =
            chips[k][static_cast<size_t>(16 * y + x)];
  return file;
}

// The chip numbers of the characters in a character file.
std::vector<Chip> chips_of(const Bytes& characters) {
  std::vector<Chip> chips(characters.empty() ? 0 : characters[0]);
  for (size_t k = 0; k < chips.size(); ++k)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        chips[k].push_back(characters[2 + 256 * k + 128 * (y / 8) +
                                      64 * (x / 8) + 8 * (y % 8) + x % 8]);
  return chips;
}

// The console map of a level, whose chips are numbered as in chips: the
// sides big-endian, one byte a cell, no attributes.
Bytes console_map(const LevelPlan& p, const std::vector<Chip>& chips) {
  Bytes map = {static_cast<uint8_t>(p.cells_x >> 8), static_cast<uint8_t>(p.cells_x),
               static_cast<uint8_t>(p.cells_y >> 8), static_cast<uint8_t>(p.cells_y)};
  for (int y = 0; y < p.cells_y; ++y)
    for (int x = 0; x < p.cells_x; ++x) {
      const auto at = std::find(chips.begin(), chips.end(), chip_at(p, x, y));
      map.push_back(static_cast<uint8_t>(at - chips.begin()));
    }
  return map;
}

std::string base_of(const std::string& name) {
  return name.substr(0, name.find('.'));
}

// MAPVIEW draws the level's console map with the folder's palette and
// characters as its picture shows, at five bits a channel.
void expect_mapview_shows(const TempDir& dir, const LevelPlan& p) {
  SCOPED_TRACE(p.name);
  const std::string map = base_of(p.name) + ".d";
  const RunResult r = run(mapview_path(), {map}, dir.path());
  ASSERT_EQ(r.status, 0) << r.text;
  Image drawn;
  ASSERT_EQ(decode_png(read_file(dir / (map + ".png")), &drawn), "");
  ASSERT_EQ(drawn.width, 16u * p.cells_x);
  ASSERT_EQ(drawn.height, 16u * p.cells_y);
  for (int y = 0; y < 16 * p.cells_y; ++y)
    for (int x = 0; x < 16 * p.cells_x; ++x) {
      const Entry e = p.entry(pixel_of(p, x, y));
      const uint32_t got = drawn.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      ASSERT_EQ((got >> 19 & 31) << 10 | (got >> 11 & 31) << 5 | (got >> 3 & 31),
                static_cast<uint32_t>((e.red >> 3) << 10 | (e.green >> 3) << 5 |
                                      e.blue >> 3))
          << x << ", " << y;
    }
  ::unlink((dir / (map + ".png")).c_str());
  ::unlink((dir / (map + ".attr.png")).c_str());
}

void write_levels(const TempDir& dir, const std::vector<LevelPlan>& levels) {
  for (const LevelPlan& p : levels) write_file(dir / p.name, picture_of(p));
}

std::vector<std::string> names_of(const std::vector<LevelPlan>& levels) {
  std::vector<std::string> names;
  for (const LevelPlan& p : levels) names.push_back(p.name);
  return names;
}

// The tileset a Tiled map names.
std::string tileset_of(const TempDir& dir, const std::string& map) {
  const std::string text = text_of(read_file(dir / map));
  const std::string key = "<tileset firstgid=\"1\" source=\"";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  return text.substr(at + key.size(),
                     text.find('"', at + key.size()) - at - key.size());
}

// Three levels sharing some chips: 4 + 3 + 2 new ones, in name order.
std::vector<LevelPlan> three_levels() {
  return {level("level2.bmp", {2, 3, 4, 5, 6}), level("level1.bmp", {0, 1, 2, 3}),
          level("level3.bmp", {1, 7, 8}, 12, 10)};
}

TEST(Levels, OneSetNumberedInTheOrderOfNamesWhateverTheCommandLine) {
  const std::vector<LevelPlan> levels = three_levels();
  const std::vector<Chip> chips = first_run_chips(levels);
  ASSERT_EQ(chips.size(), 9u);
  Tree first;
  for (const std::vector<int>& order :
       {std::vector<int>{0, 1, 2}, {2, 1, 0}, {1, 2, 0}}) {
    TempDir dir;
    write_levels(dir, levels);
    std::vector<std::string> args;
    for (int i : order) args.push_back(levels[static_cast<size_t>(i)].name);
    const RunResult r = run(mapcut_path(), args, dir.path());
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("チップ数 : 9\n"), std::string::npos) << r.text;
    EXPECT_EQ(read_file(dir / "chrdata.d"), characters_of(chips));
    // The set is the first picture's by name: level1.
    for (const char* file : {"level1.chips.png", "level1.tsx", "level1.BM_/Bmp008.bmp"})
      EXPECT_TRUE(exists(dir / file)) << file;
    EXPECT_FALSE(exists(dir / "level2.tsx"));
    EXPECT_FALSE(exists(dir / "level1.BM_/Bmp009.bmp"));
    for (const LevelPlan& p : levels) {
      const std::string name = base_of(p.name);
      EXPECT_EQ(read_file(dir / (name + ".d")), console_map(p, chips)) << name;
      EXPECT_EQ(tileset_of(dir, name + ".tmx"), "level1.tsx") << name;
      // MAPBAKE on the editor map and on Tiled's writes the same map.
      for (const std::string& map : {name + ".rme", name + ".tmx"}) {
        ::unlink((dir / (name + ".d")).c_str());
        EXPECT_EQ(run(mapbake_path(), {map}, dir.path()).status, 0) << map;
        EXPECT_EQ(read_file(dir / (name + ".d")), console_map(p, chips)) << map;
      }
      expect_mapview_shows(dir, p);
    }
    const Tree now = snapshot(dir.path());
    if (first.empty()) first = now;
    EXPECT_EQ(now, first);
  }
}

// Later runs: one level edited with a slip of the pen, one added, one left
// out. The left-out level keeps its chips, and every level still shows.
TEST(Levels, LaterRunWithALevelEditedOneAddedAndOneLeftOut) {
  TempDir dir;
  std::vector<LevelPlan> levels = three_levels();
  write_levels(dir, levels);
  ASSERT_EQ(run(mapcut_path(), names_of(levels), dir.path()).status, 0);
  const std::vector<Chip> before = chips_of(read_file(dir / "chrdata.d"));
  const Bytes level3_map = read_file(dir / "level3.d");
  // Tiled, saving level3.tmx, may name the tileset ./level1.tsx.
  std::string level3 = text_of(read_file(dir / "level3.tmx"));
  level3.replace(level3.find("source=\"level1.tsx\""), 19, "source=\"./level1.tsx\"");
  write_file(dir / "level3.tmx", level3);

  // level2 (levels[0]) no longer shows art 6, and one cell of art 5 has
  // two pixels changed; level4 is new, of art 2 and 9. level3 is left out.
  LevelPlan edited = level("level2.bmp", {2, 3, 4, 5});
  edited.touched[{16 * 3 + 5, 7}] = 1;  // cell (3, 0) shows art 5
  edited.touched[{16 * 3 + 6, 7}] = 1;
  const LevelPlan added = level("level4.bmp", {9, 2});
  write_levels(dir, {edited, added});
  const RunResult r =
      run(mapcut_path(), {"level4.bmp", "level2.bmp"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.text;

  // Numbers: level1 (left out) shows 0 to 3 and level3 (left out) 1, 7
  // and 8, which keep their chips; level2 still shows 2 to 5. Number 6
  // (art 6) is shown by none: the first new chip takes it, the next one 9.
  const std::vector<Chip> after = chips_of(read_file(dir / "chrdata.d"));
  const Chip touched = chip_at(edited, 3, 0);
  const Chip art9 = chip_at(added, 0, 0);
  // In reading order: level2's touched chip first, then level4's art 9.
  std::vector<Chip> expected = before;
  expected[6] = touched;
  expected.push_back(art9);
  EXPECT_EQ(after, expected);
  EXPECT_NE(r.text.find(" チップ 6: level2.bmp (3, 0) で初めて出てきます。"
                        "チップ 5 と 2 ドットだけ違います\n"),
            std::string::npos)
      << r.text;
  EXPECT_NE(r.text.find(" チップ 9: level4.bmp (0, 0) で初めて出てきます\n"),
            std::string::npos)
      << r.text;
  // level3, left out, is as it was and still shows its picture; so do the
  // others with the new files.
  EXPECT_EQ(read_file(dir / "level3.d"), level3_map);
  EXPECT_EQ(tileset_of(dir, "level4.tmx"), "level1.tsx");
  for (const LevelPlan& p : {levels[1], edited, levels[2], added})
    expect_mapview_shows(dir, p);
}

// A picture cut alone beside a set joins it: the folder's one set.
TEST(Levels, APictureAloneJoinsTheFoldersSet) {
  TempDir dir;
  const LevelPlan one = level("level1.bmp", {0, 1, 2, 3});
  const LevelPlan two = level("level2.bmp", {2, 3, 4, 5});
  write_levels(dir, {one, two});
  ASSERT_EQ(run(mapcut_path(), {"level1.bmp"}, dir.path()).status, 0);
  const RunResult r = run(mapcut_path(), {"level2.bmp"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_EQ(tileset_of(dir, "level2.tmx"), "level1.tsx");
  EXPECT_FALSE(exists(dir / "level2.chips.png"));
  EXPECT_EQ(read_file(dir / "chrdata.d"), characters_of(first_run_chips({one, two})));
  expect_mapview_shows(dir, one);
  expect_mapview_shows(dir, two);
}

std::string shown_chip_counts(const std::vector<std::pair<std::string, int>>& counts) {
  std::string lines;
  for (const auto& [name, count] : counts)
    lines += " " + name + ": " + std::to_string(count) + " 種類\n";
  return lines;
}

// Every refusal: status 1, its message, and the folder as it was.
TEST(Levels, RefusalsLeaveTheFolderAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> prepare;  // the folder before
    std::vector<std::string> args;
    std::string message;  // a part of what is printed
  };
  // 65 chips over three pictures: 30, 30 and 25 of their own, 5 shared.
  auto arts = [](int from, int to) {
    std::vector<int> a;
    for (int i = from; i < to; ++i) a.push_back(i);
    return a;
  };
  const LevelPlan a = level("a.bmp", arts(0, 30));
  const LevelPlan b = level("b.bmp", arts(25, 55));
  const LevelPlan c = level("c.bmp", arts(40, 65));
  LevelPlan other_colours = level("b.bmp", {1, 2});
  other_colours.entry = [](int i) {
    return default_entry(i == 2 ? 77 : i);  // index 2: art 1's corner
  };
  const Case cases[] = {
      {"65 chips over three pictures",
       [&](const TempDir& dir) { write_levels(dir, {a, b, c}); },
       {"c.bmp", "a.bmp", "b.bmp"},
       "これらの絵には違うチップが全部で 65 種類あります。定義できるのは 64 "
       "種類までです\n" +
           shown_chip_counts({{"a.bmp", 30}, {"b.bmp", 30}, {"c.bmp", 25}}) +
           "違いの少ないチップの組:\n"},
      {"two folders",
       [&](const TempDir& dir) {
         ::mkdir((dir / "sub").c_str(), 0777);
         write_levels(dir, {level("a.bmp", {0, 1}), level("sub/b.bmp", {1, 2})});
       },
       {"a.bmp", "sub/b.bmp"},
       "a.bmp と sub/b.bmp は別のフォルダにあります。"},
      {"two palettes",
       [&](const TempDir& dir) {
         write_levels(dir, {level("a.bmp", {0, 1}), other_colours});
       },
       {"a.bmp", "b.bmp"},
       "a.bmp ではパレット 2 番の色が #06FD02、b.bmp では #E7B24D です。"},
      {"a second set, named by --chips",
       [&](const TempDir& dir) {
         write_levels(dir, {level("a.bmp", {0, 1}), level("b.bmp", {1, 2})});
         ASSERT_EQ(run(mapcut_path(), {"a.bmp"}, dir.path()).status, 0);
       },
       {"--chips", "other", "b.bmp"},
       "このフォルダの paldata.d と chrdata.d はチップの組 a のもの (マップ: a) "
       "です。"},
      {"the chips the set's other levels keep make more than 64",
       [&](const TempDir& dir) {
         // 36 and 30 chips: a 10 x 10 level shows at most 37 arts.
         write_levels(dir, {level("a.bmp", arts(0, 36)), level("b.bmp", arts(36, 66))});
         ASSERT_EQ(run(mapcut_path(), {"a.bmp"}, dir.path()).status, 0);
       },
       {"b.bmp"},
       "チップの組 a のほかのマップ (a) のチップを残すと 66 個になり、"},
      {"a folder of CHIPCUT's sheet",
       [&](const TempDir& dir) {
         BitmapPlan sheet;
         sheet.width = 64;
         sheet.height = 16;
         write_file(dir / "FIELD.bmp", make_bitmap(sheet));
         ASSERT_EQ(run(chipcut_path(), {"FIELD.bmp"}, dir.path()).status, 0);
         write_levels(dir, {level("a.bmp", {0, 1})});
       },
       {"a.bmp"},
       "このフォルダの paldata.d と chrdata.d は FIELD.bmp から CHIPCUT "
       "で作られたものなので、書き換えません。"},
      {"two pictures of one name",
       [&](const TempDir& dir) {
         write_levels(dir, {level("a.bmp", {0, 1}), level("a.x.bmp", {1, 2})});
       },
       {"a.x.bmp", "a.bmp"},
       "a.bmp と a.x.bmp は同じ名前のファイルを書き出すので、"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir dir;
    test.prepare(dir);
    const Tree before = snapshot(dir.path());
    const RunResult r = run(mapcut_path(), test.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.text.find(test.message), std::string::npos) << r.text;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace

// MAPVIEW end to end: the pictures it draws of the console's files,
// decoded and compared pixel by pixel with what the formats define, and
// the whole road from a bitmap to the picture of its map.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <utility>

#include "tests/png_decode.h"
#include "tests/support.h"

namespace {

const std::string kBanner =
    "MAPVIEW バージョン 1.0 - GAME BASIC for SEGASATURN 用のデータを PNG "
    "画像にします\n";
const std::string kUsage =
    "\n"
    "マップファイル (.d) を ドラッグ＆ドロップすると マップの画像を、\n"
    "chrdata.d を ドラッグ＆ドロップすると チップの一覧の画像を作ります\n"
    "\n"
    "使い方\n"
    " .d ファイルを ドラッグ＆ドロップしてください\n";

// The colour the console shows for a colour table entry: each channel cut
// to 5 bits, then widened again by repeating its top bits.
uint32_t shown(Entry e) {
  auto widen = [](int v) {
    return static_cast<uint32_t>((v >> 3) << 3 | (v >> 3) >> 2);
  };
  return widen(e.red) << 16 | widen(e.green) << 8 | widen(e.blue);
}

// A flagged cell's mark must show on any colour: a fifth of the cell's
// pixels or more differ from the plain picture by 96 or more in some
// channel. An unflagged cell is the plain picture's.
void expect_marked_as_flagged(const Image& picture, const Image& marked,
                              int cell_x, int cell_y, bool flagged) {
  int contrasting = 0, changed = 0;
  for (int y = 16 * cell_y; y < 16 * cell_y + 16; ++y) {
    for (int x = 16 * cell_x; x < 16 * cell_x + 16; ++x) {
      const uint32_t a = picture.at(x, y), b = marked.at(x, y);
      changed += a != b;
      for (int shift : {16, 8, 0}) {
        if (std::abs(static_cast<int>(a >> shift & 0xFF) -
                     static_cast<int>(b >> shift & 0xFF)) >= 96) {
          ++contrasting;
          break;
        }
      }
    }
  }
  if (flagged)
    EXPECT_GE(5 * contrasting, 256) << "cell " << cell_x << ", " << cell_y;
  else
    EXPECT_EQ(changed, 0) << "cell " << cell_x << ", " << cell_y;
}

uint32_t missing_pattern(int x, int y) {
  return (x / 4 + y / 4) % 2 == 0 ? 0xFF00FF : 0x000000;
}

Image decoded(const std::string& path) {
  Image image;
  const std::string error = decode_png(read_file(path), &image);
  EXPECT_EQ(error, "") << path;
  return image;
}

void expect_png_tools_accept(const std::string& path) {
  if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) return;
  EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0)
      << path;
}

Bytes bitmap(int width, int height) {
  BitmapPlan plan;
  plan.width = width;
  plan.height = height;
  return make_bitmap(plan);
}

// The picture's pixel (x, y) of chip n, as CHIPCUT cut it from a sheet of
// tiles_x chips to a row drawn with default_pixel.
uint32_t sheet_pixel(int tiles_x, int n, int x, int y) {
  return shown(default_entry(
      default_pixel(16 * (n % tiles_x) + x, 16 * (n / tiles_x) + y)));
}

// The chip sheet: every chip in number order, the palette's 256 colours
// as the console shows them in its colour table, in columns of the
// largest divisor of the count up to 8, so that CHIPCUT reads it back to
// the same palette and character files.
TEST(Mapview, ChipSheetShowsTheCutPicture) {
  struct Case {
    int width, height;
    uint32_t columns, rows;  // of the sheet
  } const cases[] = {{128, 128, 8, 8}, {64, 32, 8, 1}, {16, 16, 1, 1},
                     {48, 16, 3, 1},   {96, 32, 6, 2}, {16, 208, 1, 13},
                     {0, 16, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    TempDir dir;
    write_file(dir / "FIELD.BMP", bitmap(c.width, c.height));
    ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
    const int tiles_x = c.width / 16;
    const int chips = tiles_x * (c.height / 16);
    const RunResult r = run(mapview_path(), {"chrdata.d"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, kBanner + "入力ファイル: chrdata.d\nチップ数 : " +
                          std::to_string(chips) + "\nchrdata.d.png\n");
    const Image image = decoded(dir / "chrdata.d.png");
    ASSERT_EQ(image.width, 16 * c.columns);
    ASSERT_EQ(image.height, 16 * c.rows);
    EXPECT_TRUE(image.indexed);
    for (uint32_t n = 0; n < c.columns * c.rows; ++n) {
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const uint32_t expected =
              chips > 0 ? sheet_pixel(tiles_x, static_cast<int>(n), x, y)
                        : missing_pattern(x, y);
          ASSERT_EQ(image.at(16 * (n % c.columns) + x, 16 * (n / c.columns) + y),
                    expected)
              << "chip " << n << " at " << x << ", " << y;
        }
      }
    }
    expect_png_tools_accept(dir / "chrdata.d.png");
    // The palette file dropped instead draws the same sheet.
    const Bytes sheet = read_file(dir / "chrdata.d.png");
    ::unlink((dir / "chrdata.d.png").c_str());
    EXPECT_EQ(run(mapview_path(), {"paldata.d"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "chrdata.d.png"), sheet);
    if (chips == 0) continue;

    // The console's files become an editable sheet again.
    const Bytes palette = read_file(dir / "paldata.d");
    const Bytes characters = read_file(dir / "chrdata.d");
    const RunResult again = run(chipcut_path(), {"chrdata.d.png"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.text;
    EXPECT_EQ(read_file(dir / "paldata.d"), palette);
    EXPECT_EQ(read_file(dir / "chrdata.d"), characters);
  }
}

// A map drawn in the editor with the starter map's chips: attributes
// that set bit 0 or not, and cells of chips the sheet has, negative ones
// and ones it lacks.
// A small map, and one whose pictures are many bands that the writer
// deflates on several threads.
TEST(Road, BitmapToThePictureOfItsMap) {
  for (const auto& [width, height] : {std::pair{12, 10}, std::pair{120, 100}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const int cells = width * height;
    TempDir dir;
    write_file(dir / "FIELD.BMP", bitmap(48, 32));
    ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
    const int32_t attributes[] = {0, 1, 0, 3, 2, -1};
    MapPlan plan;
    plan.width = width;
    plan.height = height;
    for (int k = 0; k < 6; ++k)
      plan.chips.push_back({"bmp00" + std::to_string(k),
                            "FIELD.BM_\\Bmp00" + std::to_string(k) + ".bmp",
                            attributes[k]});
    for (int i = 0; i < cells; ++i)
      plan.cells.push_back((i + i / 7) % 9 - 1);  // -1 to 7
    write_file(dir / "FIELD.rme", make_map(plan));
    ASSERT_EQ(run(mapbake_path(), {"FIELD.rme"}, dir.path()).status, 0);

    const RunResult r = run(mapview_path(), {"FIELD.d"}, dir.path());
    EXPECT_EQ(r.status, 0);
    int missing = 0;
    for (int32_t v : plan.cells) missing += v >= 6;
    EXPECT_EQ(r.text,
              kBanner + "入力ファイル: FIELD.d\nチップ数 : 6\nマップサイズ: " +
                  std::to_string(width) + " x " + std::to_string(height) +
                  "\nFIELD.d.png\nFIELD.d.attr.png\n"
                  "キャラクタファイルにないチップのセル: " +
                  std::to_string(missing) + " 個\n");
    const Image picture = decoded(dir / "FIELD.d.png");
    const Image marked = decoded(dir / "FIELD.d.attr.png");
    ASSERT_EQ(picture.width, 16u * width);
    ASSERT_EQ(picture.height, 16u * height);
    ASSERT_EQ(marked.width, picture.width);
    ASSERT_EQ(marked.height, picture.height);
    for (int cell = 0; cell < cells; ++cell) {
      const int v = plan.cells[cell] < 0 ? 0 : plan.cells[cell];
      const bool flagged = v < 6 && (attributes[v] & 1);
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const uint32_t px = 16 * (cell % width) + x,
                         py = 16 * (cell / width) + y;
          const uint32_t expected =
              v < 6 ? sheet_pixel(3, v, x, y) : missing_pattern(x, y);
          ASSERT_EQ(picture.at(px, py), expected) << "cell " << cell;
        }
      }
      expect_marked_as_flagged(picture, marked, cell % width, cell / width,
                               flagged);
    }
    expect_png_tools_accept(dir / "FIELD.d.png");
    expect_png_tools_accept(dir / "FIELD.d.attr.png");
  }
}

// The mark on the colours where a tint cannot show: chips of pure red,
// white and black, and one of red and white pixels in a check, each in
// flagged cells and in unflagged ones beside them.
TEST(Mapview, FlaggedCellsAreMarkedOnEveryColour) {
  // Colour words (blue, green, red, 5 bits each): black, white, red.
  const uint16_t words[] = {0x0000, 0x7FFF, 0x001F};
  const uint32_t colours[] = {0x000000, 0xFFFFFF, 0xFF0000};
  Bytes palette(512, 0);
  for (int i = 0; i < 3; ++i) {
    palette[2 * i] = static_cast<uint8_t>(words[i] >> 8);
    palette[2 * i + 1] = static_cast<uint8_t>(words[i]);
  }
  // The chips' palette indexes at (x, y).
  const std::function<int(int, int)> chips[] = {
      [](int, int) { return 2; },
      [](int, int) { return 1; },
      [](int, int) { return 0; },
      [](int x, int y) { return (x + y) % 2 == 0 ? 2 : 1; },
  };
  const int count = 4;
  // Each chip in the console's four 8 x 8 cells: top left, top right,
  // bottom left, bottom right.
  Bytes characters = {count, 0};
  for (int chip = 0; chip < count; ++chip)
    for (int quarter = 0; quarter < 4; ++quarter)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          characters.push_back(static_cast<uint8_t>(
              chips[chip](quarter % 2 * 8 + x, quarter / 2 * 8 + y)));
  // 10 x 10 cells: the chips in turn, flagged in every other run of four.
  const int side = 10;
  Bytes map = {0, side, 0, side};
  for (int i = 0; i < side * side; ++i)
    map.push_back(static_cast<uint8_t>(i % count | (i / count % 2) << 7));
  TempDir dir;
  write_file(dir / "paldata.d", palette);
  write_file(dir / "chrdata.d", characters);
  write_file(dir / "M.d", map);
  ASSERT_EQ(run(mapview_path(), {"M.d"}, dir.path()).status, 0);

  const Image picture = decoded(dir / "M.d.png");
  const Image marked = decoded(dir / "M.d.attr.png");
  ASSERT_EQ(picture.width, 16u * side);
  ASSERT_EQ(picture.height, 16u * side);
  ASSERT_EQ(marked.width, picture.width);
  ASSERT_EQ(marked.height, picture.height);
  for (int i = 0; i < side * side; ++i) {
    SCOPED_TRACE("cell " + std::to_string(i));
    const int chip = i % count;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(picture.at(16 * (i % side) + x, 16 * (i / side) + y),
                  colours[chips[chip](x, y)]);
    expect_marked_as_flagged(picture, marked, i % side, i / side,
                             i / count % 2 == 1);
  }
}

// The console's files of a 32 x 16 sheet (two chips) and a 10 x 10 map.
Bytes palette_file() {
  Bytes out;
  for (int i = 0; i < 256; ++i) {
    out.push_back(static_cast<uint8_t>(i >> 1));
    out.push_back(static_cast<uint8_t>(i * 5));
  }
  return out;
}

Bytes character_file(int count, size_t chips_stored) {
  Bytes out = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  out.resize(2 + 256 * chips_stored, 7);
  return out;
}

Bytes console_map(int width, int height, size_t cells) {
  Bytes out = {static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
               static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
  out.resize(4 + cells, 0x81);
  return out;
}

TEST(Mapview, FailedRunsChangeNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> change;
    std::string text;  // after the banner
  };
  const std::string source = "入力ファイル: M.d\n";
  const std::string counted = source + "チップ数 : 2\n";
  const std::string sized = counted + "マップサイズ: 10 x 10\n";
  auto put = [](const char* name, Bytes bytes) {
    return [name, bytes](const TempDir& d) { write_file(d / name, bytes); };
  };
  auto remove = [](const char* name) {
    return [name](const TempDir& d) { ::unlink((d / name).c_str()); };
  };
  auto directory = [](const char* name) {
    return [name](const TempDir& d) { ::mkdir((d / name).c_str(), 0755); };
  };
  const Case cases[] = {
      {"no argument", {}, [](const TempDir&) {}, kUsage},
      {"two arguments", {"M.d", "M.d"}, [](const TempDir&) {}, kUsage},
      {"no such map",
       {"N.d"},
       [](const TempDir&) {},
       "N.d がオープンできませんでした\n"},
      {"no palette file",
       {"M.d"},
       remove("paldata.d"),
       source + "paldata.d がオープンできませんでした\n"},
      {"palette file of 511 bytes",
       {"M.d"},
       put("paldata.d", Bytes(511, 0)),
       source + "paldata.d は 512 バイトのパレットファイルではありません\n"},
      {"palette file of 513 bytes",
       {"M.d"},
       put("paldata.d", Bytes(513, 0)),
       source + "paldata.d は 512 バイトのパレットファイルではありません\n"},
      {"no character file",
       {"M.d"},
       remove("chrdata.d"),
       source + "chrdata.d がオープンできませんでした\n"},
      {"65 chips",
       {"M.d"},
       put("chrdata.d", character_file(65, 65)),
       source + "chrdata.d のチップ数が 64 個を超えています\n"},
      {"character file shorter than its count",
       {"M.d"},
       put("chrdata.d", character_file(2, 1)),
       source + "chrdata.d の長さがチップ数 2 と合いません\n"},
      {"character file longer than its count",
       {"M.d"},
       put("chrdata.d", character_file(2, 3)),
       source + "chrdata.d の長さがチップ数 2 と合いません\n"},
      {"character file of one byte",
       {"M.d"},
       put("chrdata.d", Bytes{2}),
       source + "chrdata.d の長さがチップ数 0 と合いません\n"},
      {"map of three bytes",
       {"M.d"},
       put("M.d", Bytes{0, 10, 0}),
       counted + "M.d のデータが途中で終わっています\n"},
      {"width 0",
       {"M.d"},
       put("M.d", console_map(0, 10, 0)),
       counted + "M.d のマップサイズが不正です\n"},
      {"height 0",
       {"M.d"},
       put("M.d", console_map(10, 0, 0)),
       counted + "M.d のマップサイズが不正です\n"},
      {"width 1001",
       {"M.d"},
       put("M.d", console_map(1001, 10, 10010)),
       counted + "M.d のマップサイズが不正です\n"},
      {"map shorter than its size",
       {"M.d"},
       put("M.d", console_map(10, 10, 99)),
       counted + "M.d のデータが途中で終わっています\n"},
      {"map longer than its size",
       {"M.d"},
       put("M.d", console_map(10, 10, 101)),
       counted + "M.d のマップの後ろに余分なデータがあります\n"},
      {"directory at the picture",
       {"M.d"},
       directory("M.d.png"),
       sized + "M.d.png\nM.d.png がオープンできませんでした\n"},
      {"directory at the marked picture",
       {"M.d"},
       directory("M.d.attr.png"),
       sized +
           "M.d.png\nM.d.attr.png\nM.d.attr.png がオープンできませんでした\n"},
      {"directory at the chip sheet",
       {"chrdata.d"},
       directory("chrdata.d.png"),
       "入力ファイル: chrdata.d\nチップ数 : 2\nchrdata.d.png\n"
       "chrdata.d.png がオープンできませんでした\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "paldata.d", palette_file());
    write_file(dir / "chrdata.d", character_file(2, 2));
    write_file(dir / "M.d", console_map(10, 10, 100));
    c.change(dir);
    for (const char* earlier : {"M.d.png", "M.d.attr.png", "chrdata.d.png"})
      if (!exists(dir / earlier))
        write_file(dir / earlier, std::string("earlier picture"));
    const Tree before = snapshot(dir.path());
    const RunResult r = run(mapview_path(), c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, kBanner + c.text);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(Mapview, FailedWriteKeepsTheEarlierPictures) {
  TempDir dir;
  write_file(dir / "paldata.d", palette_file());
  write_file(dir / "chrdata.d", character_file(2, 2));
  write_file(dir / "M.d", console_map(10, 10, 100));
  write_file(dir / "M.d.png", std::string("earlier picture"));
  const Tree before = snapshot(dir.path());
  RunOptions options;
  options.file_size_limit = 50;
  const RunResult r = run(mapview_path(), {"M.d"}, dir.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, kBanner +
                        "入力ファイル: M.d\nチップ数 : 2\nマップサイズ: 10 x "
                        "10\nM.d.png\nM.d.attr.png\n"
                        "M.d.png に書き込めませんでした\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The sample map's pictures shown in the README are what the programs
// make from the samples today.
TEST(Road, PicturesInTheDocsAreCurrent) {
  TempDir dir;
  for (const char* name : {"field.bmp", "field.rme"})
    write_file(dir / name, read_file(std::string(SAMPLES_DIR) + "/" + name));
  ASSERT_EQ(run(chipcut_path(), {"field.bmp"}, dir.path()).status, 0);
  ASSERT_EQ(run(mapbake_path(), {"field.rme"}, dir.path()).status, 0);
  ASSERT_EQ(run(mapview_path(), {"field.d"}, dir.path()).status, 0);
  for (const char* name : {"field.d.png", "field.d.attr.png"}) {
    SCOPED_TRACE(name);
    const Image made = decoded(dir / name);
    const Image shown = decoded(std::string(DOCS_DIR) + "/" + name);
    EXPECT_EQ(made.width, shown.width);
    EXPECT_EQ(made.height, shown.height);
    EXPECT_TRUE(made.pixels == shown.pixels)
        << "docs/" << name << " is out of date: copy build/road/" << name;
  }
}

}  // namespace

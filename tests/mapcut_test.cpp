// MAPCUT end to end: the built program on maps drawn as one picture, its
// console text, its exit status and every file it leaves, each expected
// file made here from its format's definition; CHIPCUT and MAPBAKE on
// what it wrote; later runs over a changed picture; and every refusal,
// which leaves the directory as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "tests/layer_data.h"
#include "tests/png_builder.h"
#include "tests/png_decode.h"
#include "tests/support.h"

namespace {

const std::string kBanner =
    "MAPCUT バージョン 1.0 - 一枚の絵に描いたマップを GAME BASIC for "
    "SEGASATURN 用のチップとマップに変換します\n\n";

// A map drawn as one picture: cell (x, y) shows the art cell(x, y), whose
// pixel (x, y) is art(a, x, y).
struct Drawing {
  int cells_x = 20;
  int cells_y = 12;
  std::function<int(int, int)> cell;
  std::function<uint8_t(int, int, int)> art;
  std::function<Entry(int)> entry = default_entry;
};

uint8_t pixel_of(const Drawing& d, int x, int y) {
  return d.art(d.cell(x / 16, y / 16), x % 16, y % 16);
}

BitmapPlan bitmap_of(const Drawing& d) {
  BitmapPlan plan;
  plan.width = 16 * d.cells_x;
  plan.height = 16 * d.cells_y;
  plan.pixel = [d](int x, int y) { return pixel_of(d, x, y); };
  plan.entry = d.entry;
  return plan;
}

// Six pieces of art, in an order of first appearance of their own. Art 3
// and 4 look alike: index 100 and index 200, which have the same colour.
Drawing six_chips() {
  Drawing d;
  d.cell = [](int x, int y) { return (x * 7 + y * 3 + 2) % 6; };
  d.art = [](int a, int x, int y) {
    if (a == 3) return uint8_t{100};
    if (a == 4) return uint8_t{200};
    return static_cast<uint8_t>(a * 37 + x * 3 + y * 5);
  };
  d.entry = [](int i) { return default_entry(i == 200 ? 100 : i); };
  return d;
}

// The chips by the definition: numbered as they first appear, reading the
// cells row by row from the top left.
struct Numbered {
  std::vector<int> art;    // of each chip number
  std::vector<int> cells;  // each cell's chip number, row by row
};

Numbered numbered(const Drawing& d) {
  Numbered n;
  std::map<int, int> number;
  for (int y = 0; y < d.cells_y; ++y)
    for (int x = 0; x < d.cells_x; ++x) {
      const int a = d.cell(x, y);
      if (!number.count(a)) {
        number[a] = static_cast<int>(n.art.size());
        n.art.push_back(a);
      }
      n.cells.push_back(number[a]);
    }
  return n;
}

int columns_of(int chips) {
  for (int c = 8; c > 1; --c)
    if (chips % c == 0) return c;
  return 1;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string number(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", n);
  return text;
}

// The files of the road for the chips numbered in n (attributes given,
// 0 by default), by their formats' definitions: all but the sheet, which
// is checked by what it shows.
Tree expected_outputs(const Drawing& d, const Numbered& n,
                      std::vector<int32_t> attributes = {}) {
  const int chips = static_cast<int>(n.art.size());
  attributes.resize(static_cast<size_t>(chips), 0);
  const int columns = columns_of(chips);
  Tree tree;
  Bytes palette;
  for (int i = 0; i < 256; ++i) {
    const Entry e = d.entry(i);
    const int word = (e.red >> 3) | (e.green >> 3) << 5 | (e.blue >> 3) << 10;
    palette.push_back(static_cast<uint8_t>(word >> 8));
    palette.push_back(static_cast<uint8_t>(word));
  }
  tree["paldata.d"] = palette;
  Bytes characters(2 + 256 * static_cast<size_t>(chips));
  characters[0] = static_cast<uint8_t>(chips);
  for (int k = 0; k < chips; ++k)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        characters[2 + 256 * k + 128 * (y / 8) + 64 * (x / 8) + 8 * (y % 8) +
                   x % 8] = d.art(n.art[k], x, y);
  tree["chrdata.d"] = characters;
  tree["FIELD.BM_/"] = {};
  for (int k = 0; k < chips; ++k) {
    // The sheet's colour table: blue, green, red and a fourth byte of 0.
    Bytes preview = {0x42, 0x4D, 0x36, 0x08, 0, 0, 0,  0,  0, 0,
                     0x36, 0x04, 0,    0,    40, 0, 0, 0, 32, 0,
                     0,    0,    32,   0,    0,  0, 1, 0, 8,  0};
    preview.resize(54, 0);
    for (int i = 0; i < 256; ++i) {
      const Entry e = d.entry(i);
      preview.insert(preview.end(), {e.blue, e.green, e.red, 0});
    }
    preview.resize(2102);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const size_t at = 1078 + 64 * (15 - y) + 2 * x;
        preview[at] = preview[at + 1] = preview[at + 32] = preview[at + 33] =
            d.art(n.art[k], x, y);
      }
    tree["FIELD.BM_/Bmp" + number(k) + ".bmp"] = preview;
  }
  Bytes map;
  put_le32(map, d.cells_x);
  put_le32(map, d.cells_y);
  put_le32(map, chips);
  for (int k = 0; k < chips; ++k) {
    put_string(map, "bmp" + number(k));
    put_string(map, "FIELD.BM_\\Bmp" + number(k) + ".bmp");
    put_le32(map, attributes[static_cast<size_t>(k)]);
  }
  put_le32(map, 0);
  for (int cell : n.cells) put_le32(map, cell);
  tree["FIELD.rme"] = map;

  std::string tileset =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<tileset version=\"1.8\" name=\"FIELD\" tilewidth=\"16\" "
      "tileheight=\"16\" tilecount=\"" +
      std::to_string(chips) + "\" columns=\"" + std::to_string(columns) +
      "\">\n <image source=\"FIELD.chips.png\" width=\"" +
      std::to_string(16 * columns) + "\" height=\"" +
      std::to_string(16 * (chips / columns)) + "\"/>\n";
  for (int k = 0; k < chips; ++k)
    tileset += " <tile id=\"" + std::to_string(k) +
               "\">\n  <properties>\n   <property name=\"attribute\" "
               "type=\"int\" value=\"" +
               std::to_string(attributes[static_cast<size_t>(k)]) +
               "\"/>\n  </properties>\n </tile>\n";
  tree["FIELD.tsx"] = bytes_of(tileset + "</tileset>\n");
  std::string rows;
  for (int y = 0; y < d.cells_y; ++y) {
    for (int x = 0; x < d.cells_x; ++x)
      rows += std::to_string(n.cells[static_cast<size_t>(y * d.cells_x + x)] + 1) +
              (x + 1 < d.cells_x || y + 1 < d.cells_y ? "," : "");
    rows += "\n";
  }
  const std::string w = std::to_string(d.cells_x), h = std::to_string(d.cells_y);
  tree["FIELD.tmx"] = bytes_of(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<map version=\"1.8\" orientation=\"orthogonal\" "
      "renderorder=\"right-down\" width=\"" + w + "\" height=\"" + h +
      "\" tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" "
      "nextlayerid=\"2\" nextobjectid=\"1\">\n"
      " <tileset firstgid=\"1\" source=\"FIELD.tsx\"/>\n"
      " <layer id=\"1\" name=\"Tile Layer 1\" width=\"" + w + "\" height=\"" +
      h + "\">\n  <data encoding=\"csv\">\n" + rows +
      "</data>\n </layer>\n</map>\n");
  // The console map: the sides big-endian, the chip with bit 0 of its
  // attribute in bit 7.
  Bytes console = {static_cast<uint8_t>(d.cells_x >> 8),
                   static_cast<uint8_t>(d.cells_x),
                   static_cast<uint8_t>(d.cells_y >> 8),
                   static_cast<uint8_t>(d.cells_y)};
  for (int cell : n.cells)
    console.push_back(static_cast<uint8_t>(
        cell | (attributes[static_cast<size_t>(cell)] & 1) << 7));
  tree["FIELD.d"] = console;
  return tree;
}

// The sheet as it shows: chip k in column k % C, row k / C, every pixel
// its index's colour.
void expect_sheet(const std::string& path, const Drawing& d,
                  const std::vector<const uint8_t*>& chips_or_null,
                  const std::vector<int>& art) {
  Image sheet;
  ASSERT_EQ(decode_png(read_file(path), &sheet), "");
  EXPECT_TRUE(sheet.indexed);
  const int chips = static_cast<int>(art.size());
  const int columns = columns_of(chips);
  ASSERT_EQ(sheet.width, 16u * columns);
  ASSERT_EQ(sheet.height, 16u * (chips / columns));
  for (int k = 0; k < chips; ++k)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t index =
            chips_or_null.empty() || !chips_or_null[k]
                ? d.art(art[k], x, y)
                : chips_or_null[k][16 * y + x];
        const Entry e = d.entry(index);
        ASSERT_EQ(sheet.at(16 * (k % columns) + x, 16 * (k / columns) + y),
                  static_cast<uint32_t>(e.red << 16 | e.green << 8 | e.blue))
            << "chip " << k << " at " << x << ", " << y;
      }
}

std::string header_lines(const Bytes& bitmap) {
  auto field = [&](size_t offset) {
    return static_cast<int32_t>(bitmap[offset] | bitmap[offset + 1] << 8 |
                                bitmap[offset + 2] << 16 |
                                static_cast<uint32_t>(bitmap[offset + 3]) << 24);
  };
  char text[128];
  std::snprintf(text, sizeof text, "file size :%d\nOffset    :%d\n(%dx%dx8)\n",
                field(2), field(10), field(18), field(22));
  return text;
}

std::string written(int chips) {
  return "出力したファイル:\nFIELD.chips.png\npaldata.d\nchrdata.d\n"
         "FIELD.BM_\\Bmp000.bmp - Bmp" + number(chips - 1) +
         ".bmp\nFIELD.rme\nFIELD.tsx\nFIELD.tmx\nFIELD.d\n";
}

Tree without(Tree tree, const std::string& name) {
  tree.erase(name);
  return tree;
}

TEST(Mapcut, FirstRun) {
  TempDir dir;
  const Drawing d = six_chips();
  const Bytes picture = make_bitmap(bitmap_of(d));
  write_file(dir / "FIELD.bmp", picture);
  const RunResult r = run(mapcut_path(), {"FIELD.bmp"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, kBanner + header_lines(picture) +
                        "チップ数 : 6\nマップサイズ: 20 x 12\n" + written(6));
  const Numbered n = numbered(d);
  ASSERT_EQ(n.art, (std::vector<int>{2, 3, 4, 5, 0, 1}));  // look-alikes apart
  Tree expected = expected_outputs(d, n);
  expected["FIELD.bmp"] = picture;
  EXPECT_EQ(without(snapshot(dir.path()), "FIELD.chips.png"), expected);
  expect_sheet(dir / "FIELD.chips.png", d, {}, n.art);

  // CHIPCUT on the sheet writes the same files, but for its starter maps.
  TempDir again;
  write_file(again / "FIELD.chips.png", read_file(dir / "FIELD.chips.png"));
  ASSERT_EQ(run(chipcut_path(), {"FIELD.chips.png"}, again.path()).status, 0);
  Tree from_chipcut = snapshot(again.path());
  for (const auto& [name, bytes] : snapshot(dir.path())) {
    if (name == "FIELD.rme" || name == "FIELD.tmx" || name == "FIELD.d" ||
        name == "FIELD.bmp")
      continue;
    EXPECT_EQ(from_chipcut[name], bytes) << name;
  }
  // MAPBAKE on both editor maps writes the console map MAPCUT wrote.
  for (const char* map : {"FIELD.rme", "FIELD.tmx"}) {
    SCOPED_TRACE(map);
    ::unlink((dir / "FIELD.d").c_str());
    EXPECT_EQ(run(mapbake_path(), {map}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "FIELD.d"), expected["FIELD.d"]);
  }
}

// An indexed PNG of any depth, interlaced or not, gives the bitmap's files.
TEST(Mapcut, PngPicturesAsTheirBitmap) {
  Drawing d;
  d.cells_x = 10;
  d.cells_y = 16;
  d.cell = [](int x, int y) { return (x / 3 + y * 2) % 5; };
  d.art = [](int a, int x, int y) {
    return static_cast<uint8_t>((a * 3 + (x ^ y) + (y > a ? 1 : 0)) % 16);
  };
  const Numbered n = numbered(d);
  const Tree expected = expected_outputs(d, n);
  for (int depth : {4, 8}) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << "depth " << depth
                                      << (interlaced ? ", interlaced" : ""));
      PngPlan plan;
      plan.width = 16 * d.cells_x;
      plan.height = 16 * d.cells_y;
      plan.depth = depth;
      plan.interlaced = interlaced;
      plan.filter = -1;
      plan.idat_sizes = {1000, 0, 77};
      plan.pixel = [d](int x, int y) { return pixel_of(d, x, y); };
      TempDir dir;
      write_file(dir / "FIELD.png", make_png(plan));
      const RunResult r = run(mapcut_path(), {"FIELD.png"}, dir.path());
      EXPECT_EQ(r.status, 0) << r.text;
      EXPECT_EQ(without(without(snapshot(dir.path()), "FIELD.chips.png"),
                        "FIELD.png"),
                expected);
      expect_sheet(dir / "FIELD.chips.png", d, {}, n.art);
    }
  }
}

Bytes cut_png() {
  PngPlan plan;
  plan.width = plan.height = 160;
  Bytes file = make_png(plan);
  file.resize(file.size() - 20);
  return file;
}

// Pictures that are no map MAPCUT takes: the message, nothing written,
// not even the preview folder.
TEST(Mapcut, RefusalsLeaveTheDirectoryAsItWas) {
  auto plan = [](int width, int height, int16_t bits = 8) {
    BitmapPlan p;
    p.width = width;
    p.height = height;
    p.bits_per_pixel = bits;
    return p;
  };
  Bytes cut = make_bitmap(plan(160, 160));
  cut.resize(cut.size() - 1);
  // 160 x 160 pixels of 25600 colours, and one half-transparent pixel.
  PngPlan rgb;
  rgb.width = rgb.height = 160;
  rgb.colour_type = 2;
  rgb.samples = [](int x, int y) {
    return std::array<uint16_t, 4>{static_cast<uint16_t>(x),
                                   static_cast<uint16_t>(y), 0, 0};
  };
  PngPlan rgba = rgb;
  rgba.colour_type = 6;
  rgba.samples = [](int x, int y) {
    return std::array<uint16_t, 4>{
        1, 2, 3, static_cast<uint16_t>(x == 37 && y == 100 ? 128 : 255)};
  };
  const std::string sides = "ビットマップサイズは縦、横とも16の倍数にしてください\n";
  const std::string map_size =
      "マップの絵は縦、横とも 10 から 1000 チップ (160 から 16000 ドット) "
      "にしてください\n";
  struct Case {
    const char* what;
    std::string name;
    Bytes file;
    std::string message;  // after the banner and the header lines
  } const cases[] = {
      {"sides", "FIELD.bmp", make_bitmap(plan(168, 160)), sides},
      {"height", "FIELD.bmp", make_bitmap(plan(160, 20)), sides},
      {"true colour", "FIELD.bmp", make_bitmap(plan(160, 160, 24)),
       "256色ビットマップファイルのみサポートしています\n"},
      {"25600 colours", "FIELD.png", make_png(rgb),
       "この絵には 25600 色あります。使えるのは 256 "
       "色までです。ディザなしで色を減らしてください (docs/sheets.md "
       "にツールごとのやり方があります)\n"},
      {"half transparent", "FIELD.png", make_png(rgba),
       "(37, 100) の画素 (セル 2, 6) は半透明 (アルファ 128) "
       "です。画素は不透明か、完全に透明にしてください\n"},
      {"nine cells", "FIELD.bmp", make_bitmap(plan(144, 160)), map_size},
      {"1001 cells", "FIELD.bmp", make_bitmap(plan(16016, 160)), map_size},
      {"a cut bitmap", "FIELD.bmp", cut, "ビットマップファイルが壊れています\n"},
      {"a cut PNG", "FIELD.png", cut_png(), "PNG ファイルが壊れています\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / c.name, c.file);
    const Tree before = snapshot(dir.path());
    const RunResult r = run(mapcut_path(), {c.name}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text.substr(0, kBanner.size()), kBanner);
    EXPECT_TRUE(r.text.size() >= c.message.size() &&
                r.text.compare(r.text.size() - c.message.size(),
                               c.message.size(), c.message) == 0)
        << r.text;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// 65 chips, two of them a pixel apart: the count, and the pairs that
// differ least, fewest first, the first found of each in reading order.
TEST(Mapcut, MoreThan64Chips) {
  Drawing d;
  d.cells_x = 13;
  d.cells_y = 10;
  d.cell = [](int x, int y) { return (y * 13 + x) % 65; };
  // Art a is flat index a; art 64 is art 5 with its pixel (3, 7) index 6.
  d.art = [](int a, int x, int y) {
    if (a == 64) return static_cast<uint8_t>(x == 3 && y == 7 ? 6 : 5);
    return static_cast<uint8_t>(a);
  };
  TempDir dir;
  const Bytes picture = make_bitmap(bitmap_of(d));
  write_file(dir / "FIELD.bmp", picture);
  const Tree before = snapshot(dir.path());
  const RunResult r = run(mapcut_path(), {"FIELD.bmp"}, dir.path());
  EXPECT_EQ(r.status, 1);

  // The pairs by brute force over the art, which appears in order 0..64.
  struct Pair {
    int pixels, a, b;
  };
  std::vector<Pair> pairs;
  for (int a = 0; a < 65; ++a)
    for (int b = a + 1; b < 65; ++b) {
      int pixels = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) pixels += d.art(a, x, y) != d.art(b, x, y);
      pairs.push_back({pixels, a, b});
    }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& p, const Pair& q) { return p.pixels < q.pixels; });
  std::string expected = kBanner + header_lines(picture) +
                         "この絵には違うチップが 65 種類あります。定義できるの"
                         "は 64 種類までです\n違いの少ないチップの組:\n";
  for (int i = 0; i < 5; ++i) {
    const Pair& p = pairs[static_cast<size_t>(i)];
    char line[160];
    std::snprintf(line, sizeof line,
                  " セル (%d, %d)・ドット (%d, %d) と セル (%d, %d)・ドット (%d, "
                  "%d): %d ドット違います\n",
                  p.a % 13, p.a / 13, 16 * (p.a % 13), 16 * (p.a / 13), p.b % 13,
                  p.b / 13, 16 * (p.b % 13), 16 * (p.b / 13), p.pixels);
    expected += line;
  }
  EXPECT_EQ(pairs[0].pixels, 1);
  EXPECT_EQ(r.text, expected);
  EXPECT_EQ(snapshot(dir.path()), before);
}

// A first run where an editor map or a Tiled file of the picture's name is
// there already: a map of the CHIPCUT road, left alone.
TEST(Mapcut, ChipcutRoadIsRefused) {
  for (const char* name : {"FIELD.rme", "FIELD.tsx", "FIELD.tmx"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    write_file(dir / "FIELD.bmp", make_bitmap(bitmap_of(six_chips())));
    write_file(dir / name, std::string("drawn"));
    const Tree before = snapshot(dir.path());
    const RunResult r = run(mapcut_path(), {"FIELD.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string message =
        std::string(name) +
        " がありますが FIELD.chips.png がありません。CHIPCUT で作ったマップ"
        "なので書き換えません。別のフォルダで実行するか、絵の名前を変えてく"
        "ださい\n";
    EXPECT_EQ(r.text.substr(r.text.size() - std::min(r.text.size(), message.size())),
              message);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  // CHIPCUT's own run over a sheet of that name, then MAPCUT.
  TempDir dir;
  write_file(dir / "FIELD.bmp", make_bitmap(BitmapPlan{}));
  ASSERT_EQ(run(chipcut_path(), {"FIELD.bmp"}, dir.path()).status, 0);
  PngPlan picture;
  picture.width = picture.height = 160;
  write_file(dir / "FIELD.png", make_png(picture));
  const Tree before = snapshot(dir.path());
  EXPECT_EQ(run(mapcut_path(), {"FIELD.png"}, dir.path()).status, 1);
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The picture is never one of the files MAPCUT writes for it, and a sheet
// of the picture's name must be one MAPCUT could have written.
TEST(Mapcut, NeverReplacesWhatItDidNotWrite) {
  PngPlan map;
  map.width = map.height = 160;
  for (const char* name :
       {"LEVEL.chips.png", "level.CHIPS.PNG", "LEVEL.d", "paldata.d",
        "LEVEL.rme"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    write_file(dir / name, make_png(map));
    const Tree before = snapshot(dir.path());
    const RunResult r = run(mapcut_path(), {name}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, kBanner + name +
                          " は MAPCUT が書き出すファイルです。マップの絵のファ"
                          "イルを指定してください\n");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  PngPlan odd, many, layout;
  odd.width = odd.height = 40;  // chips of another size
  many.width = 144;             // 72 chips
  many.height = 128;
  layout.width = 64;            // 8 chips in 4 columns
  layout.height = 32;
  for (const PngPlan& sheet : {odd, many, layout}) {
    SCOPED_TRACE(testing::Message() << sheet.width << " x " << sheet.height);
    TempDir dir;
    write_file(dir / "FIELD.bmp", make_bitmap(bitmap_of(six_chips())));
    write_file(dir / "FIELD.chips.png", make_png(sheet));
    const Tree before = snapshot(dir.path());
    const RunResult r = run(mapcut_path(), {"FIELD.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string message =
        "FIELD.chips.png は MAPCUT が書き出したチップの絵 (16x16 ドットの"
        "チップ 64 個まで、MAPCUT の並べ方) ではないので、書き換えません\n";
    EXPECT_EQ(r.text.substr(r.text.size() - std::min(r.text.size(), message.size())),
              message);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The picture changes: a chip goes, another comes, the map grows. The
// chips that stay keep their numbers, the new one takes the number set
// free, the properties set in the tileset stay with their chips, and
// the layer the user added to the map stays as it was.
TEST(Mapcut, LaterRunKeepsWhatTheUserHas) {
  TempDir dir;
  const Drawing first = six_chips();
  write_file(dir / "FIELD.bmp", make_bitmap(bitmap_of(first)));
  ASSERT_EQ(run(mapcut_path(), {"FIELD.bmp"}, dir.path()).status, 0);
  // Chips 0 to 5 are art 2, 3, 4, 5, 0, 1. The user sets attributes and
  // another property in the tileset, and adds an object layer.
  std::string tileset = text_of(read_file(dir / "FIELD.tsx"));
  const std::string zero =
      "<property name=\"attribute\" type=\"int\" value=\"0\"/>";
  auto tile = [&](int id) {
    return "<tile id=\"" + std::to_string(id) + "\">\n  <properties>\n   " + zero;
  };
  tileset = replaced(tileset, tile(1),
                     "<tile id=\"1\">\n  <properties>\n   <property "
                     "name=\"attribute\" type=\"int\" value=\"1\"/>\n   "
                     "<property name=\"kind\" value=\"wall\"/>");
  tileset = replaced(tileset, tile(2),
                     "<tile id=\"2\">\n  <properties>\n   <property "
                     "name=\"attribute\" type=\"int\" value=\"1\"/>");
  tileset = replaced(tileset, tile(3),
                     "<tile id=\"3\">\n  <properties>\n   <property "
                     "name=\"attribute\" type=\"bool\" value=\"true\"/>");
  tileset = replaced(tileset, tile(4),
                     "<tile id=\"4\">\n  <properties>\n   <property "
                     "name=\"attribute\" type=\"int\" value=\"5\"/>");
  write_file(dir / "FIELD.tsx", tileset);
  const std::string objects =
      " <objectgroup id=\"2\" name=\"Doors\">\n  <object id=\"1\" x=\"16\" "
      "y=\"32\" width=\"16\" height=\"16\"/>\n </objectgroup>\n";
  std::string map = text_of(read_file(dir / "FIELD.tmx"));
  map = replaced(map, "</map>", objects + "</map>");
  write_file(dir / "FIELD.tmx", map);

  // Art 4 (chip 2) goes, art 6 comes; art 0 (chip 4) goes too, and its
  // number is the second one free; the map is 24 x 14.
  Drawing later = first;
  later.cells_x = 24;
  later.cells_y = 14;
  later.cell = [](int x, int y) {
    const int a = (x * 7 + y * 3 + 2) % 6;
    return a == 4 ? 6 : a == 0 ? 3 : a;
  };
  later.art = [first](int a, int x, int y) {
    return a == 6 ? static_cast<uint8_t>(x * y) : first.art(a, x, y);
  };
  write_file(dir / "FIELD.bmp", make_bitmap(bitmap_of(later)));
  const RunResult r = run(mapcut_path(), {"FIELD.bmp"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.text;

  // Numbers: art 2, 3, 5, 1 keep 0, 1, 3, 5; art 6 takes 2; 4 stays with
  // art 0, which the picture no longer shows.
  const std::vector<int> art = {2, 3, 6, 5, 0, 1};
  std::map<int, int> number_of = {{2, 0}, {3, 1}, {6, 2}, {5, 3}, {1, 5}};
  Numbered n;
  n.art = art;
  for (int y = 0; y < later.cells_y; ++y)
    for (int x = 0; x < later.cells_x; ++x)
      n.cells.push_back(number_of[later.cell(x, y)]);
  Drawing both = later;
  both.art = [first, later](int a, int x, int y) { return later.art(a, x, y); };
  Tree expected = expected_outputs(both, n, {0, 1, 0, 1, 5, 0});
  EXPECT_EQ(r.text.substr(r.text.find("チップ数")),
            "チップ数 : 6\nマップサイズ: 24 x 14\n"
            "FIELD.chips.png の前回のチップ 6 個のうち 4 個が同じ番号のままです\n"
            "新しいチップの番号: 2\n"
            // Art 6 first in row 0 where (7x + 2) % 6 is 4: column 2.
            " チップ 2: FIELD.bmp (2, 0) で初めて出てきます\n"
            "絵で使われなくなったチップ (チップの絵にそのまま残します): 4\n"
            "FIELD.tsx のタイル 2 のプロパティはなくなります\n" +
                written(6));
  const Tree files = snapshot(dir.path());
  for (const char* name : {"chrdata.d", "paldata.d", "FIELD.rme", "FIELD.d",
                           "FIELD.BM_/Bmp002.bmp", "FIELD.BM_/Bmp004.bmp"})
    EXPECT_EQ(files.at(name), expected.at(name)) << name;
  expect_sheet(dir / "FIELD.chips.png", both, {}, art);

  // The tileset: every property where it was but chip 2's, which is new
  // and starts afresh.
  EXPECT_EQ(text_of(files.at("FIELD.tsx")),
            replaced(tileset,
                     "<tile id=\"2\">\n  <properties>\n   <property "
                     "name=\"attribute\" type=\"int\" value=\"1\"/>",
                     tile(2)));
  // The map: the picture's cells at its new size, the doors as they were.
  std::string expected_map = text_of(expected.at("FIELD.tmx"));
  expected_map = replaced(expected_map, "</map>", objects + "</map>");
  EXPECT_EQ(text_of(files.at("FIELD.tmx")), expected_map);
  for (const char* map_name : {"FIELD.rme", "FIELD.tmx"}) {
    SCOPED_TRACE(map_name);
    ::unlink((dir / "FIELD.d").c_str());
    EXPECT_EQ(run(mapbake_path(), {map_name}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "FIELD.d"), expected.at("FIELD.d"));
  }
}

}  // namespace

namespace {

// A PNG whose image data breaks a CRC is broken, and says only that, as
// CHIPCUT says it: no header lines before the message.
TEST(Mapcut, PngWithAWrongCrcIsBroken) {
  PngPlan plan;
  plan.width = plan.height = 160;
  plan.idat_sizes = {100, 1};
  std::vector<PngChunk> chunks = png_chunks(plan);
  ASSERT_EQ(chunks[3].type, "IDAT");
  chunks[3].bad_crc = true;  // the second IDAT
  TempDir dir;
  write_file(dir / "FIELD.png", png_file(chunks));
  const Tree before = snapshot(dir.path());
  const RunResult r = run(mapcut_path(), {"FIELD.png"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, kBanner + "PNG ファイルが壊れています\n");
  EXPECT_EQ(snapshot(dir.path()), before);
  write_file(dir / "SHEET.png", png_file(chunks));
  const RunResult sheet = run(chipcut_path(), {"SHEET.png"}, dir.path());
  EXPECT_EQ(sheet.text.substr(sheet.text.find('\n') + 2), "PNG ファイルが壊れています");
}

// What a later run cannot bring into step, it leaves alone, and writes
// nothing: a tileset of another image, a map with a second tile layer
// of the user's, which MAPBAKE would refuse.
TEST(Mapcut, LaterRunLeavesAloneWhatItCannotKeepInStep) {
  const struct {
    const char* what;
    std::string file, from, to;
    std::string message;
  } cases[] = {
      {"a tileset of another image", "FIELD.tsx", "FIELD.chips.png", "other.png",
       "FIELD.tsx を絵に合わせられないので、何も書き出していません:\n"
       " 画像が FIELD.chips.png ではありません\n"},
      {"a map of another tileset", "FIELD.tmx", "source=\"FIELD.tsx\"",
       "source=\"other.tsx\"",
       "FIELD.tmx を絵に合わせられないので、何も書き出していません:\n"
       " タイルセットが FIELD.tsx ひとつではありません\n"},
      {"a second tile layer", "FIELD.tmx", " </layer>\n",
       " </layer>\n <layer id=\"2\" name=\"Decor\" width=\"20\" "
       "height=\"12\">\n  <data encoding=\"csv\">\n" +
           std::string(239 * 2, ',').replace(0, 1, "0") + "</data>\n </layer>\n",
       "FIELD.tmx を絵のマップにすると MAPBAKE で変換できないので、何も書き出し"
       "ていません:\n タイルレイヤー Decor がふたつめです\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "FIELD.bmp", make_bitmap(bitmap_of(six_chips())));
    ASSERT_EQ(run(mapcut_path(), {"FIELD.bmp"}, dir.path()).status, 0);
    write_file(dir / c.file, replaced(text_of(read_file(dir / c.file)), c.from, c.to));
    const Tree before = snapshot(dir.path());
    const RunResult r = run(mapcut_path(), {"FIELD.bmp"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text.substr(r.text.size() - std::min(r.text.size(), c.message.size())),
              c.message);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace

namespace {

// The user's Tiled files as other tools write them, and a picture that
// lost chips: a later run writes them as they were written, and drops
// what named the chips that are gone, saying so.
TEST(Mapcut, LaterRunWritesTiledsFilesAsTheyWere) {
  TempDir dir;
  const Drawing first = six_chips();
  write_file(dir / "FIELD.bmp", make_bitmap(bitmap_of(first)));
  ASSERT_EQ(run(mapcut_path(), {"FIELD.bmp"}, dir.path()).status, 0);
  auto crlf_single = [](std::string text) {
    std::replace(text.begin(), text.end(), '"', '\'');
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
      text.replace(at, 1, "\r\n");
    return text;
  };
  // Chips 0 to 5. Tile 1 is animated through tiles 1 and 5; a wang set
  // is pictured by tile 4 and holds tiles 0 and 5. The image is named
  // from the tileset's folder.
  std::string tileset = text_of(read_file(dir / "FIELD.tsx"));
  tileset = replaced(tileset, "source=\"FIELD.chips.png\"",
                     "source=\"./FIELD.chips.png\"");
  tileset = replaced(tileset, " </tile>\n <tile id=\"2\">",
                     "  <animation>\n   <frame tileid=\"1\" duration=\"100\"/>\n"
                     "   <frame tileid=\"5\" duration=\"100\"/>\n  </animation>\n"
                     " </tile>\n <tile id=\"2\">");
  tileset = replaced(tileset, "</tileset>",
                     " <wangsets>\n  <wangset name=\"Path\" type=\"corner\" tile=\"4\">\n"
                     "   <wangcolor name=\"Dirt\" color=\"#ff0000\" tile=\"-1\" "
                     "probability=\"1\"/>\n"
                     "   <wangtile tileid=\"0\" wangid=\"0,1,0,1,0,1,0,1\"/>\n"
                     "   <wangtile tileid=\"5\" wangid=\"0,1,0,0,0,1,0,1\"/>\n"
                     "  </wangset>\n </wangsets>\n</tileset>");
  write_file(dir / "FIELD.tsx", crlf_single(tileset));
  // The map saved with zlib, its tileset named from its folder too.
  std::string map = text_of(read_file(dir / "FIELD.tmx"));
  const size_t csv = map.find("<data encoding=\"csv\">\n");
  const size_t end = map.find("</data>", csv);
  std::string raw;
  for (const char* p = map.c_str() + csv + 22; p < map.c_str() + end;) {
    char* next;
    const uint32_t gid = static_cast<uint32_t>(std::strtoul(p, &next, 10));
    for (int b = 0; b < 4; ++b) raw.push_back(static_cast<char>(gid >> (8 * b)));
    p = next + 1;
  }
  ASSERT_EQ(raw.size(), 4u * 20 * 12);
  map.replace(csv, end - csv,
              "<data encoding=\"base64\" compression=\"zlib\">\n   " +
                  base64(deflated(raw, false)) + "\n  ");
  map = replaced(map, "source=\"FIELD.tsx\"", "source=\"./FIELD.tsx\"");
  write_file(dir / "FIELD.tmx", crlf_single(map));

  // Only art 2, 3 and 4 stay (chips 0, 1, 2): the sheet ends at chip 2.
  Drawing later = first;
  later.cell = [](int x, int y) { return 2 + (x + y) % 3; };
  write_file(dir / "FIELD.bmp", make_bitmap(bitmap_of(later)));
  const RunResult r = run(mapcut_path(), {"FIELD.bmp"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_NE(r.text.find("FIELD.tsx のタイル 1 のアニメーションから、チップがなくなった"
                        "タイル 5 のフレームを外しました\n"
                        "FIELD.tsx の Wang セット Path から、チップがなくなったタイル "
                        "4, 5 を外しました\n"),
            std::string::npos)
      << r.text;

  // The tileset: three tiles, the frame and the wang tile of 5 gone and
  // the set without a picture, in CRLF and single quotes.
  std::string expected = replaced(tileset, "tilecount=\"6\" columns=\"6\"",
                                  "tilecount=\"3\" columns=\"3\"");
  expected = replaced(expected, "width=\"96\"", "width=\"48\"");
  for (int id : {3, 4, 5})
    expected = replaced(expected,
                        " <tile id=\"" + std::to_string(id) +
                            "\">\n  <properties>\n   <property name=\"attribute\" "
                            "type=\"int\" value=\"0\"/>\n  </properties>\n </tile>\n",
                        "");
  expected = replaced(expected, "   <frame tileid=\"5\" duration=\"100\"/>\n", "");
  expected = replaced(expected, "tile=\"4\">", "tile=\"-1\">");
  expected = replaced(expected, "   <wangtile tileid=\"5\" wangid=\"0,1,0,0,0,1,0,1\"/>\n", "");
  EXPECT_EQ(text_of(read_file(dir / "FIELD.tsx")), crlf_single(expected));

  // The map: zlib, CRLF and single quotes still; MAPBAKE reads the
  // picture's map from it, as from the editor map.
  const std::string now = text_of(read_file(dir / "FIELD.tmx"));
  EXPECT_NE(now.find("<data encoding='base64' compression='zlib'>\r\n   eJ"),
            std::string::npos)
      << now;
  EXPECT_EQ(now.find('"'), std::string::npos);
  for (size_t at = now.find('\n'); at != std::string::npos; at = now.find('\n', at + 1))
    EXPECT_EQ(now[at - 1], '\r') << at;
  const Bytes console = read_file(dir / "FIELD.d");
  for (const char* name : {"FIELD.tmx", "FIELD.rme"}) {
    SCOPED_TRACE(name);
    ::unlink((dir / "FIELD.d").c_str());
    ASSERT_EQ(run(mapbake_path(), {name}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "FIELD.d"), console);
  }
  ASSERT_EQ(console.size(), 4u + 20 * 12);
  for (int i = 0; i < 20 * 12; ++i)
    EXPECT_EQ(console[4 + static_cast<size_t>(i)], (i % 20 + i / 20) % 3) << i;
}

}  // namespace

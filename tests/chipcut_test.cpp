// CHIPCUT end to end: the built program in a scratch directory, its
// console output decoded from Shift-JIS, its exit status and every file it
// leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include "tests/support.h"

namespace {

// The expected texts are UTF-8 and are compared with the decoded console text. The banner ends in
// an empty line, which TypeIsNeverLookedAt uses to find where the messages begin in a listing of
// another language.
const std::string kBanner =
    "CHIPCUT バージョン 1.0 - 256色ビットマップを GAME BASIC for SEGASATURN "
    "用のデータに変換します\n\n";
// Printed after the banner whenever the argument count is not exactly one. The run then ends with
// status 1 and makes nothing.
const std::string kUsage =
    "256色ビットマップファイルから、GAME BASIC for SEGASATURN用\n"
    "パレットファイル、キャラクタデータファイル、\n"
    "外部の作者\n"
    "製作のマップエディタのデータ (.RME形式)のファイルを生成します\n"
    "\n"
    "使い方\n"
    " bmpファイルを ドラッグ＆ドロップしてください\n";
// The refusal texts from here to kBroken carry no line end, and they are the last thing a failed
// run prints. The tests compare for equality, so a changed character or an added newline shows.
const std::string kSides =
    "ビットマップサイズは縦、横とも16の倍数にしてください";
const std::string kDepth = "256色ビットマップファイルのみサポートしています";
const std::string kTooMany =
    "定義できる最大数は 64パターン(128x128ドット相当)までです";
const std::string kWidth = "ビットマップの幅が不正です";
const std::string kCompressed =
    "圧縮されたビットマップファイルには対応していません";
const std::string kBroken = "ビットマップファイルが壊れています";

// Reads the numbers straight from the file's bytes, so a damaged or negative field is expected on
// the console just as it is stored. It needs at least 30 bytes; callers leave it out for files
// shorter than the 54 bytes of headers.
std::string header_lines(const Bytes& bitmap) {
  auto field = [&](size_t offset) {
    // Only the top byte is widened to unsigned before its shift, so that bit 31 is not shifted
    // into a signed int. The bytes E0 FF FF FF come out as -32, the width printed in the negative
    // width case.
    return static_cast<int32_t>(
        bitmap[offset] | bitmap[offset + 1] << 8 | bitmap[offset + 2] << 16 |
        static_cast<uint32_t>(bitmap[offset + 3]) << 24);
  };
  char text[128];
  // The depth is a 16-bit field, unlike the four before it. An 8-bit picture of 32 x 32 ends these
  // lines with "(32x32x8)".
  std::snprintf(text, sizeof text, "file size :%d\nOffset    :%d\n(%dx%dx%d)\n",
                field(2), field(10), field(18), field(22),
                static_cast<int16_t>(bitmap[28] | bitmap[29] << 8));
  return text;
}

// There are 256 lines even when the bitmap stores fewer colours. The entry source is a plain
// function pointer, so a test can pass a lambda only if it captures nothing.
std::string colour_lines(Entry (*entry)(int) = default_entry) {
  std::string text;
  for (int i = 0; i < 256; ++i) {
    const Entry e = entry(i);
    // The console shows each channel cut to 5 bits, the precision the palette file keeps: 255
    // prints as 31, and 7 prints as 0.
    text += std::to_string(e.red >> 3) + " " + std::to_string(e.green >> 3) +
            " " + std::to_string(e.blue >> 3) + "\n";
  }
  return text;
}

// The expected outputs, from the formats' definitions.
Bytes expected_palette(Entry (*entry)(int) = default_entry) {
  Bytes out;
  for (int i = 0; i < 256; ++i) {
    const Entry e = entry(i);
    // Red takes the low five bits, green the next five and blue bits 10 to 14; bit 15 stays 0. Red
    // 255, green 0, blue 8 gives 31 | 1 << 10 = 0x041F.
    const int word = (e.red >> 3) | (e.green >> 3) << 5 | (e.blue >> 3) << 10;
    // The high byte goes first, so 0x041F is stored as 04 1F. The 256 words make a file of 512
    // bytes, a size FailedWritesChangeNothing counts on.
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word));
  }
  return out;
}

// Builds a two-byte head and then 256 bytes per chip, one byte per pixel. The picture must have
// been made with default_pixel, since the pixels are computed anew here and not read from the
// bitmap.
Bytes expected_characters(int width, int height) {
  const int tiles_x = width / 16;
  const int chips = tiles_x * (height / 16);
  Bytes out(2 + 256 * static_cast<size_t>(chips));
  // The second head byte stays 0. The count fits one byte because a converted sheet has at most 64
  // chips. With none, the loops below never run, so a tiles_x of 0 is never used as a divisor.
  out[0] = static_cast<uint8_t>(chips);
  // A chip is four 8 x 8 cells: top left, top right, bottom left, bottom right. Pixel (9, 10) of
  // chip 0 lands at 2 + 128 + 64 + 8 * 2 + 1 = 211. Chips run along the sheet's rows, so chip 3 of
  // a sheet two chips wide starts at pixel (16, 16).
  for (int n = 0; n < chips; ++n)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        out[2 + 256 * n + 128 * (y / 8) + 64 * (x / 8) + 8 * (y % 8) + x % 8] =
            default_pixel(16 * (n % tiles_x) + x, 16 * (n / tiles_x) + y);
  return out;
}

// Builds chip n as an 8-bit bitmap of 32 x 32, each pixel doubled both ways. The width is that of
// the whole sheet and serves only to find where the chip lies in it.
Bytes expected_preview(int width, int n, Entry (*entry)(int) = default_entry) {
  const int tiles_x = width / 16;
  // The multi-byte fields are little-endian: file size 0x0836 = 2102, pixel offset 0x0436 = 1078,
  // header size 40, sides of 32, one plane, 8 bits per pixel.
  Bytes out = {0x42, 0x4D, 0x36, 0x08, 0, 0, 0, 0,  0, 0, 0x36, 0x04, 0, 0, 40,
               0,    0,    0,    32,   0, 0, 0, 32, 0, 0, 0,    1,    0, 8, 0};
  // The header fields from byte 30 on, compression among them, are all 0.
  out.resize(54, 0);
  for (int i = 0; i < 256; ++i) {
    const Entry e = entry(i);
    // A bitmap's colour table is in blue, green, red order. The channels keep their full 8 bits
    // and the reserved byte goes along, unlike in the palette file. The table ends at 54 + 256 * 4
    // = 1078.
    out.insert(out.end(), {e.blue, e.green, e.red, e.reserved});
  }
  out.resize(2102);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t p =
          default_pixel(16 * (n % tiles_x) + x, 16 * (n / tiles_x) + y);
      // Rows are stored from the bottom up, and one row of the chip covers two rows of 32 bytes.
      // Row 0 therefore starts at 1078 + 64 * 15 = 2038, and its last doubled pixel ends at byte
      // 2101, the last of the file.
      const size_t at = 1078 + 64 * (15 - y) + 2 * x;
      out[at] = out[at + 1] = out[at + 32] = out[at + 33] = p;
    }
  return out;
}

// Builds the editor map for a sheet that has none yet: the sides, the chip list, then the cells.
// The size is 1040 bytes plus what each chip adds, which is 38 bytes for a preview_dir of
// "FIELD.BM_".
Bytes expected_starter_map(const std::string& preview_dir, int chips) {
  Bytes out;
  put_le32(out, 16);
  put_le32(out, 16);
  put_le32(out, chips);
  for (int k = 0; k < chips; ++k) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", k);
    put_string(out, std::string("bmp") + number);
    // The path inside the map keeps the backslash even though the file on disk lies behind a
    // slash. The chip's name has a small b and its file name a capital B.
    put_string(out, preview_dir + "\\Bmp" + number + ".bmp");
    put_le32(out, 0);
  }
  put_le32(out, 0);
  // 1024 zero bytes are the 16 x 16 cells of four bytes each, all of them chip 0.
  out.resize(out.size() + 1024, 0);
  return out;
}

// Gives the name as the console prints it, always with a backslash before the file name. For the
// key of the same file in a snapshot, complete_run_tree uses a slash.
std::string preview_name(const std::string& dir, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "\\Bmp%03d.bmp", n);
  return dir + name;
}

// Tiled's starter tileset for a sheet of the given size, as Tiled 1.8
// writes one: a tile of 16 x 16 per chip, each with an int "attribute" of
// 0; name and image escaped.
std::string expected_tileset(const std::string& name, const std::string& image,
                             int width, int height) {
  // A sheet of width 0 gives a tile count and a column count of 0, and no tile elements at all.
  const int chips = (width / 16) * (height / 16);
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<tileset version=\"1.8\" name=\"" + name +
                     "\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"" +
                     std::to_string(chips) + "\" columns=\"" +
                     std::to_string(width / 16) + "\">\n <image source=\"" +
                     image + "\" width=\"" + std::to_string(width) +
                     "\" height=\"" + std::to_string(height) + "\"/>\n";
  // The attribute is written out even when it is 0. EditorMapMovesIntoTiled relies on this when it
  // swaps one tile's value in the finished text.
  for (int k = 0; k < chips; ++k)
    text += " <tile id=\"" + std::to_string(k) +
            "\">\n  <properties>\n   <property name=\"attribute\" "
            "type=\"int\" value=\"0\"/>\n  </properties>\n </tile>\n";
  return text + "</tileset>\n";
}

// Tiled's starter map: 16 x 16 cells of chip 0 (gid 1; 0, an empty cell,
// for a sheet without chips) in one CSV layer, rows ending in a comma but
// the last.
std::string expected_tiled_map(const std::string& tileset, int chips) {
  std::string row;
  for (int x = 0; x < 16; ++x) row += chips > 0 ? "1," : "0,";
  std::string rows;
  for (int y = 0; y < 16; ++y) rows += row + "\n";
  // The text ends in ",\n", so the comma is the second character from the end; erasing one
  // character there keeps the line end.
  rows.erase(rows.size() - 2, 1);  // the last comma
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<map version=\"1.8\" orientation=\"orthogonal\" "
         "renderorder=\"right-down\" width=\"16\" height=\"16\" "
         "tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" "
         "nextlayerid=\"2\" nextobjectid=\"1\">\n"
         " <tileset firstgid=\"1\" source=\"" + tileset + "\"/>\n"
         " <layer id=\"1\" name=\"Tile Layer 1\" width=\"16\" height=\"16\">\n"
         "  <data encoding=\"csv\">\n" + rows +
         "</data>\n </layer>\n</map>\n";
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Everything a complete run over FIELD.BMP of width x height writes, given
// what was in the directory before.
Tree complete_run_tree(Tree before, int width, int height,
                       bool starter_map = true) {
  const int chips = (width / 16) * (height / 16);
  // A directory's key ends in a slash and has no content. The tree starts from what was there
  // before, so files the run does not write are expected to be unchanged, and any extra file
  // breaks the comparison.
  before["FIELD.BM_/"] = {};
  if (starter_map)
    before["FIELD.rme"] = expected_starter_map("FIELD.BM_", chips);
  // Tiled's starter files follow the editor map's rule each on its own.
  if (!before.count("FIELD.tsx"))
    before["FIELD.tsx"] =
        bytes_of(expected_tileset("FIELD", "FIELD.BMP", width, height));
  if (!before.count("FIELD.tmx"))
    before["FIELD.tmx"] = bytes_of(expected_tiled_map("FIELD.tsx", chips));
  // The palette, the characters and the previews replace whatever was there, unlike the starter
  // files above. The contents are those of the default colours and pixels, so tests with another
  // picture build their own expectation.
  before["paldata.d"] = expected_palette();
  before["chrdata.d"] = expected_characters(width, height);
  for (int n = 0; n < chips; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "FIELD.BM_/Bmp%03d.bmp", n);
    before[name] = expected_preview(width, n);
  }
  return before;
}

// Lists the output in printing order: palette name, colours, character file name, then one line
// per preview. The editor map and Tiled's files get no line. The prefix and the preview directory
// are given apart because they keep the separators the user typed.
std::string complete_run_text(const Bytes& bitmap, int chips,
                              const std::string& prefix = "",
                              const std::string& preview_dir = "FIELD.BM_") {
  std::string text = kBanner + header_lines(bitmap) + prefix + "paldata.d\n" +
                     colour_lines() + prefix + "chrdata.d\n";
  for (int n = 0; n < chips; ++n) text += preview_name(preview_dir, n) + "\n";
  return text;
}

// The sides go in unchecked, so tests also use this for pictures that must be refused, such as 20
// x 16 or a width of -32. Everything else keeps the plan's defaults.
Bytes bitmap(int width, int height) {
  BitmapPlan plan;
  plan.width = width;
  plan.height = height;
  return make_bitmap(plan);
}

TEST(Chipcut, CompleteRun) {
  TempDir dir;
  const Bytes input = bitmap(32, 32);
  write_file(dir / "FIELD.BMP", input);
  const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, complete_run_text(input, 4));
  // Comparing the whole directory also catches files that should not be there, such as a temporary
  // file left behind.
  EXPECT_EQ(snapshot(dir.path()),
            complete_run_tree({{"FIELD.BMP", input}}, 32, 32));
}

TEST(Chipcut, LargestTileSets) {
  // Each shape has exactly 64 chips, the most allowed: 64 x 1, 1 x 64 and 8 x 8. The limit is on
  // the count, not on a side. FailedRunsChangeNothing tests the far side of it with 9 x 8 = 72
  // chips.
  for (const auto& [width, height] :
       {std::pair{1024, 16}, std::pair{16, 1024}, std::pair{128, 128}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    TempDir dir;
    const Bytes input = bitmap(width, height);
    write_file(dir / "FIELD.BMP", input);
    const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, complete_run_text(input, 64));
    EXPECT_EQ(snapshot(dir.path()),
              complete_run_tree({{"FIELD.BMP", input}}, width, height));
  }
}

TEST(Chipcut, BitmapVariantsGiveTheSameOutputs) {
  // Each stores the same 32 x 16 picture and colours another way.
  std::vector<std::pair<const char*, BitmapPlan>> variants;
  BitmapPlan base;
  base.width = 32;
  base.height = 16;
  variants.push_back({"40-byte header", base});
  BitmapPlan v4 = base;
  v4.header_size = 108;
  variants.push_back({"108-byte header", v4});
  BitmapPlan v5 = base;
  v5.header_size = 124;
  variants.push_back({"124-byte header", v5});
  BitmapPlan top_down = base;
  top_down.top_down = true;
  variants.push_back({"top-down", top_down});
  BitmapPlan rle = base;
  // Compression 1 is RLE8, which must convert; compression 2 is refused in
  // FailedRunsChangeNothing.
  rle.compression = 1;
  // Row by row from the bottom, each as two literals of 16.
  for (int y = 15; y >= 0; --y) {
    for (int half = 0; half < 2; ++half) {
      // In RLE8 a 0 followed by a count of 3 or more announces that many literal pixels. Literals
      // are padded to an even length, so a run of 16 needs no filler byte.
      rle.rle.insert(rle.rle.end(), {0, 16});
      for (int x = 0; x < 16; ++x)
        rle.rle.push_back(default_pixel(16 * half + x, y));
    }
    // The pair 0, 0 ends a row. Each row takes 2 * (2 + 16) + 2 = 38 bytes.
    rle.rle.insert(rle.rle.end(), {0, 0});
  }
  // The pair 0, 1 ends the picture.
  rle.rle.insert(rle.rle.end(), {0, 1});
  variants.push_back({"RLE8", rle});

  for (const auto& [what, plan] : variants) {
    SCOPED_TRACE(what);
    TempDir dir;
    const Bytes input = make_bitmap(plan);
    write_file(dir / "FIELD.BMP", input);
    const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // The header lines come from each variant's own bytes and so may differ, while everything
    // after them is the same for all five.
    EXPECT_EQ(r.text, complete_run_text(input, 2));
    EXPECT_EQ(snapshot(dir.path()),
              complete_run_tree({{"FIELD.BMP", input}}, 32, 16));
  }
}

TEST(Chipcut, ShortColourTable) {
  BitmapPlan plan;
  // With a header of 124 bytes the colour table begins at byte 14 + 124 = 138, so this also shows
  // that a short table is found behind a long header.
  plan.header_size = 124;
  plan.colours_used = 16;
  TempDir dir;
  const Bytes input = make_bitmap(plan);
  write_file(dir / "FIELD.BMP", input);
  const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // Colours the file does not store count as black with a reserved byte of 0. The palette, the
  // console and the preview are all still filled up to 256 entries.
  auto sixteen = [](int i) {
    return i < 16 ? default_entry(i) : Entry{0, 0, 0, 0};
  };
  EXPECT_EQ(r.text, kBanner + header_lines(input) + "paldata.d\n" +
                        colour_lines(sixteen) +
                        "chrdata.d\nFIELD.BM_\\Bmp000.bmp\n");
  EXPECT_EQ(read_file(dir / "paldata.d"), expected_palette(sixteen));
  EXPECT_EQ(read_file(dir / "FIELD.BM_/Bmp000.bmp"),
            expected_preview(16, 0, sixteen));
}

TEST(Chipcut, NoChips) {
  TempDir dir;
  // A width of 0 is a multiple of 16 and gives 0 * 2 = 0 chips, so the run succeeds and writes its
  // files without any preview.
  const Bytes input = bitmap(0, 32);
  write_file(dir / "FIELD.BMP", input);
  const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, complete_run_text(input, 0));
  EXPECT_EQ(snapshot(dir.path()),
            complete_run_tree({{"FIELD.BMP", input}}, 0, 32));
  EXPECT_EQ(read_file(dir / "chrdata.d"), (Bytes{0, 0}));
  // 12 bytes for the sides and the chip count, no chips, a 4-byte zero and 1024 bytes of cells
  // make 1040.
  EXPECT_EQ(read_file(dir / "FIELD.rme").size(), 1040u);
}

TEST(Chipcut, PathsOfAnyLength) {
  TempDir dir;
  const std::string deep = make_deep_directory(dir.path(), 1100);
  const Bytes input = bitmap(16, 16);
  // The / of TempDir binds tighter than +, so this is the path of the deep directory with the file
  // name appended.
  write_file(dir / deep + "/FIELD.BMP", input);
  const RunResult r = run(chipcut_path(), {deep + "/FIELD.BMP"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The long directory must come back whole in each printed name and in the map's stored preview
  // path, so a cut at a fixed length anywhere fails here.
  EXPECT_EQ(r.text,
            complete_run_text(input, 1, deep + "/", deep + "/FIELD.BM_"));
  EXPECT_EQ(read_file(dir / deep + "/FIELD.rme"),
            expected_starter_map(deep + "/FIELD.BM_", 1));
  EXPECT_EQ(read_file(dir / deep + "/FIELD.BM_/Bmp000.bmp"),
            expected_preview(16, 0));
}

TEST(Chipcut, NamesFromThePath) {
  // The outputs' base name ends at the first dot of the file name, so "a.b.c" gives "a". A dot in
  // a directory name does not count, a name without an extension is taken whole, and a backslash
  // separates directories as a slash does.
  struct Case {
    const char* argument;
    const char* prefix;       // as printed
    const char* preview_dir;  // as printed and stored
    const char* rme;          // on disk
  } const cases[] = {
      {"tiles/my.dir/field.bmp", "tiles/my.dir/", "tiles/my.dir/field.BM_",
       "tiles/my.dir/field.rme"},
      {"tiles/my.dir/FIELD", "tiles/my.dir/", "tiles/my.dir/FIELD.BM_",
       "tiles/my.dir/FIELD.rme"},
      {"tiles\\my.dir\\a.b.c", "tiles\\my.dir\\", "tiles\\my.dir\\a.BM_",
       "tiles/my.dir/a.rme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    TempDir dir;
    ::mkdir((dir / "tiles").c_str(), 0755);
    ::mkdir((dir / "tiles/my.dir").c_str(), 0755);
    const Bytes input = bitmap(16, 16);
    // The argument goes to the program as typed, but the file has to be made under real
    // directories, so only the test's own path gets slashes.
    std::string on_disk = c.argument;
    for (char& ch : on_disk)
      if (ch == '\\') ch = '/';
    write_file(dir / on_disk, input);
    const RunResult r = run(chipcut_path(), {c.argument}, dir.path());
    EXPECT_EQ(r.status, 0);
    // The directory part is printed and stored with the separators of the argument; only the place
    // on disk is translated.
    EXPECT_EQ(r.text, complete_run_text(input, 1, c.prefix, c.preview_dir));
    EXPECT_EQ(read_file(dir / c.rme), expected_starter_map(c.preview_dir, 1));
    std::string preview = std::string(c.preview_dir) + "/Bmp000.bmp";
    for (char& ch : preview)
      if (ch == '\\') ch = '/';
    EXPECT_EQ(read_file(dir / preview), expected_preview(16, 0));
    EXPECT_TRUE(exists(dir / "tiles/my.dir/paldata.d"));
    EXPECT_TRUE(exists(dir / "tiles/my.dir/chrdata.d"));
  }
}

// A failed run: what it prints, and that it leaves every file as it was,
// but for the preview directory it may have made.
struct FailCase {
  const char* what;
  // Runs before the loop adds the older outputs, so a setup can put something of its own at an
  // output's path and the loop will leave it alone.
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;
  std::string text;  // after the banner
  // True when the run gets as far as making the directory. It is false when the run stops earlier,
  // and also when something already stands at that path.
  bool makes_preview_dir;
};

TEST(Chipcut, FailedRunsChangeNothing) {
  const Bytes good = bitmap(32, 32);
  auto with = [](const Bytes& file) {
    // The bytes are captured by copy because the setup runs later, when a temporary such as the
    // one in with({}) is gone.
    return [file](const TempDir& d) { write_file(d / "FIELD.BMP", file); };
  };
  // The picture, with a directory where an output would go.
  auto with_directory = [](const Bytes& file, const char* name) {
    return [file, name](const TempDir& d) {
      write_file(d / "FIELD.BMP", file);
      ::mkdir((d / name).c_str(), 0755);
    };
  };
  // The change is applied after the sides are set, so each case differs from a good 32 x 32
  // picture in just the field it names.
  auto plan_with = [](auto change) {
    BitmapPlan plan;
    plan.width = 32;
    plan.height = 32;
    change(plan);
    return make_bitmap(plan);
  };
  const Bytes sides = bitmap(20, 16);
  const Bytes depth = plan_with([](BitmapPlan& s) { s.bits_per_pixel = 24; });
  // 144 x 128 is 9 x 8 = 72 chips, above the 64 allowed, although both sides are multiples of 16.
  const Bytes too_many = bitmap(144, 128);
  const Bytes negative = bitmap(-32, 32);
  const Bytes compressed = plan_with([](BitmapPlan& s) { s.compression = 2; });
  // A single missing byte at the end of the pixels is enough for a refusal.
  const Bytes truncated(good.begin(), good.end() - 1);
  // One byte fewer than the 54 of the two headers, so the expected text has no header lines.
  const Bytes tiny(good.begin(), good.begin() + 53);
  Bytes os2_array = plan_with([](BitmapPlan& s) { s.bits_per_pixel = 1; });
  // Makes the type "BA". As the type is not looked at, the file is refused for its depth of 1,
  // after the header lines.
  os2_array[1] = 'A';
  const std::string colours_and_names =
      "paldata.d\n" + colour_lines() + "chrdata.d\n";

  // Each text shows how far the run gets. The argument count and the input file are checked before
  // the preview directory is made, and the picture after it. Then the editor map is opened, the
  // palette, the characters and the previews in turn. The editor map has its own wording for a
  // failed open, which is matched to the letter.
  const FailCase cases[] = {
      {"no argument", [](const TempDir&) {}, {}, kUsage, false},
      {"two arguments", with(good), {"FIELD.BMP", "FIELD.BMP"}, kUsage, false},
      {"no such file",
       [](const TempDir&) {},
       {"FIELD.BMP"},
       "file not found.",
       false},
      {"a directory",
       [](const TempDir& d) { ::mkdir((d / "FIELD.BMP").c_str(), 0755); },
       {"FIELD.BMP"},
       "file not found.",
       false},
      {"sides", with(sides), {"FIELD.BMP"}, header_lines(sides) + kSides, true},
      {"depth", with(depth), {"FIELD.BMP"}, header_lines(depth) + kDepth, true},
      {"too many chips",
       with(too_many),
       {"FIELD.BMP"},
       header_lines(too_many) + kTooMany,
       true},
      {"negative width",
       with(negative),
       {"FIELD.BMP"},
       header_lines(negative) + kWidth,
       true},
      {"compressed",
       with(compressed),
       {"FIELD.BMP"},
       header_lines(compressed) + kCompressed,
       true},
      {"truncated rows",
       with(truncated),
       {"FIELD.BMP"},
       header_lines(truncated) + kBroken,
       true},
      {"shorter than the headers", with(tiny), {"FIELD.BMP"}, kBroken, true},
      // The type is never looked at: any file that is no PNG is read as a
      // bitmap, and one too short for the headers is a broken one.
      {"empty file", with({}), {"FIELD.BMP"}, kBroken, true},
      {"one byte", with({'B'}), {"FIELD.BMP"}, kBroken, true},
      {"a JPEG",
       with({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}),
       {"FIELD.BMP"},
       kBroken,
       true},
      {"an OS/2 bitmap array of 1 bit per pixel",
       with(os2_array),
       {"FIELD.BMP"},
       header_lines(os2_array) + kDepth,
       true},
      {"directory at the editor map path",
       with_directory(good, "FIELD.rme"),
       {"FIELD.BMP"},
       header_lines(good) + "file cannnot open.",
       true},
      {"directory at the palette file",
       with_directory(good, "paldata.d"),
       {"FIELD.BMP"},
       header_lines(good) + "paldata.d\nfile cannot open.",
       true},
      {"directory at the character file",
       with_directory(good, "chrdata.d"),
       {"FIELD.BMP"},
       header_lines(good) + colours_and_names + "file cannot open.",
       true},
      {"no preview directory",
       [&](const TempDir& d) {
         // A plain file stands where the preview directory would go. The run notices only when it
         // opens the first preview, and the file must survive.
         with(good)(d);
         write_file(d / "FIELD.BM_", std::string("a file"));
       },
       {"FIELD.BMP"},
       header_lines(good) + colours_and_names +
           "FIELD.BM_\\Bmp000.bmp\nfile cannot open.",
       false},
      {"directory at the second preview",
       [&](const TempDir& d) {
         // The first preview could be written and its name is printed, but since the second cannot
         // be opened, the first must not be left behind either.
         with(good)(d);
         ::mkdir((d / "FIELD.BM_").c_str(), 0755);
         ::mkdir((d / "FIELD.BM_/Bmp001.bmp").c_str(), 0755);
       },
       {"FIELD.BMP"},
       header_lines(good) + colours_and_names +
           "FIELD.BM_\\Bmp000.bmp\nFIELD.BM_\\Bmp001.bmp\nfile cannot open.",
       false},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.setup(dir);
    // Outputs of an earlier run of another picture, which must survive.
    for (const char* name : {"paldata.d", "chrdata.d"})
      if (!exists(dir / name))
        write_file(dir / name, std::string("old ") + name);
    // Taken after the old outputs are in place, so they are part of what must come back unchanged.
    Tree before = snapshot(dir.path());
    const RunResult r = run(chipcut_path(), c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, kBanner + c.text);
    // The one difference a failed run may leave is an empty preview directory.
    if (c.makes_preview_dir) before["FIELD.BM_/"] = {};
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// The type field is never looked at: a bitmap whose first two bytes are
// not "BM" converts as one, in every locale. Outside the home listing a
// file with neither a bitmap's type nor a PNG's signature that would be
// refused as a bitmap is said to be no picture, in place of its header
// lines, and gets no preview directory.
TEST(Chipcut, TypeIsNeverLookedAt) {
  Bytes typeless = bitmap(32, 32);
  typeless[0] = 'X';
  typeless[1] = 'X';
  for (const char* locale : {"LC_ALL=C", "LANG=en_US.UTF-8"}) {
    SCOPED_TRACE(locale);
    TempDir dir;
    write_file(dir / "FIELD.BMP", typeless);
    const Tree before = snapshot(dir.path());
    RunOptions options;
    options.locale = {locale};
    const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path(), options);
    EXPECT_EQ(r.status, 0);
    // The expected listing is Japanese, so it can be compared only for this locale. The files must
    // be the same in both.
    if (std::string(locale) == "LC_ALL=C") {
      EXPECT_EQ(r.text, complete_run_text(typeless, 4));
    }
    EXPECT_EQ(snapshot(dir.path()), complete_run_tree(before, 32, 32));
  }

  BitmapPlan plan;
  plan.width = 32;
  plan.height = 32;
  plan.bits_per_pixel = 1;
  Bytes os2_array = make_bitmap(plan);
  os2_array[1] = 'A';
  const Bytes no_type_too_short = {'X', 'X', 0, 0};
  struct Case {
    const char* what;
    Bytes file;
    // Decides which refusal is expected: with the type "BM" the file counts as a broken bitmap,
    // without it as no picture at all.
    bool a_bitmap;  // with the type "BM"
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"one byte", {'B'}, false},
      {"too short, without the type", no_type_too_short, false},
      {"an OS/2 bitmap array", os2_array, false},
      {"a bitmap too short for its headers", {'B', 'M', 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "FIELD.BMP", c.file);
    Tree before = snapshot(dir.path());
    RunOptions options;
    options.locale = {"LANG=en_US.UTF-8"};
    const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path(), options);
    EXPECT_EQ(r.status, 1);
    if (c.a_bitmap) {
      // The banner is skipped up to its empty line, so its wording in this language is not tested
      // here. If there were no empty line, npos + 2 would wrap to 1 and the comparison would still
      // fail.
      EXPECT_EQ(r.output.substr(r.output.find("\n\n") + 2),
                "The bitmap file is broken\n");
      // Only a file taken for a bitmap gets a preview directory. The same "BA" file as in
      // FailedRunsChangeNothing, where the directory is made, leaves nothing under this locale.
      before["FIELD.BM_/"] = {};
    } else {
      EXPECT_EQ(r.output.substr(r.output.find("\n\n") + 2),
                "FIELD.BMP is neither a BMP nor a PNG file\n");
    }
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(Chipcut, SecondRunKeepsTheDrawnMap) {
  TempDir dir;
  const Bytes first = bitmap(32, 32);
  write_file(dir / "FIELD.BMP", first);
  ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  // The user draws a map; the picture then loses two chips.
  const Bytes drawn = {1, 2, 3};
  write_file(dir / "FIELD.rme", drawn);
  const Bytes second = bitmap(32, 16);
  write_file(dir / "FIELD.BMP", second);
  const Tree before = snapshot(dir.path());

  const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, complete_run_text(second, 2));
  // Previews 2 and 3 of the first run stay; the rest is replaced, and
  // the tileset follows its sheet.
  Tree expected = complete_run_tree(before, 32, 16, false);
  // complete_run_tree keeps a tileset that is already there, which would be the one for four
  // chips. This run must bring it down to two, so the entry is set by hand. The map of the first
  // run needs no change, as its text depends only on whether there are chips.
  expected["FIELD.tsx"] = bytes_of(expected_tileset("FIELD", "FIELD.BMP", 32, 16));
  // These two checks are on the expectation itself: they show that the helper has not overwritten
  // what the test wants kept.
  EXPECT_EQ(expected["FIELD.rme"], drawn);
  EXPECT_EQ(expected["FIELD.BM_/Bmp003.bmp"],
            before.at("FIELD.BM_/Bmp003.bmp"));
  EXPECT_EQ(snapshot(dir.path()), expected);
}

// An editor map the user drew moves into Tiled's starter files: its size
// and cells (a cell of no chip of the sheet empty), its chips' attributes
// whole; the editor map stays as it is, and the listing as it always was.
TEST(Chipcut, EditorMapMovesIntoTiled) {
  TempDir dir;
  const Bytes input = bitmap(32, 16);  // two chips
  write_file(dir / "FIELD.BMP", input);
  MapPlan plan;
  plan.width = 12;
  plan.height = 10;
  // The sheet has two chips but the map lists three, so the third and its attribute have no place
  // in the tileset.
  plan.chips = {{"grass", "a.bmp", 0}, {"wall", "b.bmp", -3}, {"x", "c", 1}};
  // Every seventh cell uses the chip the sheet lacks, and the others alternate between 0 and 1.
  // Cell 0 then becomes -1, so both kinds of cell that must come out empty are present.
  for (int i = 0; i < 120; ++i) plan.cells.push_back(i % 7 == 6 ? 2 : i % 2);
  plan.cells[0] = -1;
  const Bytes drawn = make_map(plan);
  write_file(dir / "FIELD.rme", drawn);
  const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, complete_run_text(input, 2));
  EXPECT_EQ(read_file(dir / "FIELD.rme"), drawn);
  std::string tileset = expected_tileset("FIELD", "FIELD.BMP", 32, 16);
  const std::string zero = "value=\"0\"";
  // Searching from the end finds the last tile, chip 1, whose attribute in the map is -3. Chip 0
  // keeps its 0.
  tileset.replace(tileset.rfind(zero), zero.size(), "value=\"-3\"");
  EXPECT_EQ(read_file(dir / "FIELD.tsx"), bytes_of(tileset));
  std::string rows;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 12; ++x) {
      const int cell = plan.cells[static_cast<size_t>(12 * y + x)];
      // Tiled numbers chips from 1 and uses 0 for an empty cell, so -1 and 2 both become 0. The
      // first row reads 0,2,1,2,1,2,0,2,1,2,1,2.
      rows += std::to_string(cell >= 0 && cell < 2 ? cell + 1 : 0);
      if (x < 11 || y < 9) rows += ",";
    }
    rows += "\n";
  }
  std::string map = expected_tiled_map("FIELD.tsx", 2);
  const std::string sides = "width=\"16\" height=\"16\"";
  // The pair of sides stands once in the map element and once in the layer element. Each search
  // finds the next one left, as the new text no longer matches. The tile sides do not match
  // either, because "tileheight" follows there.
  for (int i = 0; i < 2; ++i)
    map.replace(map.find(sides), sides.size(), "width=\"12\" height=\"10\"");
  // The 6 is the length of the searched text, so the replaced part runs from the first cell up to
  // the closing tag.
  map.replace(map.find("csv\">\n") + 6, map.find("</data>") - map.find("csv\">\n") - 6,
              rows);
  const Bytes tiled_map = read_file(dir / "FIELD.tmx");
  EXPECT_EQ(std::string(tiled_map.begin(), tiled_map.end()), map);

  // MAPBAKE bakes both alike once every cell is a chip of the sheet.
  for (int32_t& cell : plan.cells) cell = cell == 2 ? 1 : cell < 0 ? 0 : cell;
  // The third chip goes too, so that the editor map and the sheet describe the same two chips.
  plan.chips.pop_back();
  write_file(dir / "FIELD.rme", make_map(plan));
  // Existing Tiled files would be kept, so they are removed to have the next run make them from
  // the changed editor map.
  for (const char* name : {"FIELD.tmx", "FIELD.tsx"}) ::unlink((dir / name).c_str());
  ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  ASSERT_EQ(run(mapbake_path(), {"FIELD.rme"}, dir.path()).status, 0);
  // Both bakes write FIELD.d, so the first result is read before the second run replaces it.
  const Bytes from_editor_map = read_file(dir / "FIELD.d");
  ASSERT_EQ(run(mapbake_path(), {"FIELD.tmx"}, dir.path()).status, 0);
  EXPECT_EQ(read_file(dir / "FIELD.d"), from_editor_map);
}

TEST(Chipcut, ExistingEditorMapIsNeverTouched) {
  // Read-only, empty, or not a regular file at all: all are kept. Tiled's
  // tileset and map keep to the same rule, each on its own.
  const std::vector<
      std::pair<const char*, std::function<void(const std::string&)>>>
      maps = {
          {"read-only",
           [](const std::string& path) {
             write_file(path, std::string("drawn"));
             ::chmod(path.c_str(), 0444);
           }},
          {"empty", [](const std::string& path) { write_file(path, Bytes{}); }},
          {"symbolic link to a map",
           [](const std::string& path) {
             write_file(path + ".real", std::string("drawn"));
             // A relative link is resolved from the link's own directory, so it holds only the
             // file name.
             const std::string name = path.substr(path.rfind('/') + 1);
             ::symlink((name + ".real").c_str(), path.c_str());
           }},
          {"symbolic link to a drive not mounted",
           [](const std::string& path) {
             ::symlink("/media/no-such-drive/FIELD.rme", path.c_str());
           }},
      };
  // Each starter file takes its turn as the one already present, while the other two are still
  // expected to be made.
  for (const std::string target : {"FIELD.rme", "FIELD.tsx", "FIELD.tmx"}) {
    for (const auto& [what, make] : maps) {
      SCOPED_TRACE(target + ": " + what);
      TempDir dir;
      const Bytes input = bitmap(16, 16);
      write_file(dir / "FIELD.BMP", input);
      make(dir / target);
      // lstat looks at the link and not at its target, so it also works for the link that leads
      // nowhere.
      struct stat before_stat;
      ASSERT_EQ(::lstat((dir / target).c_str(), &before_stat), 0);
      const Tree before = snapshot(dir.path());
      EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
      EXPECT_EQ(snapshot(dir.path()),
                complete_run_tree(before, 16, 16, target != "FIELD.rme"));
      struct stat after_stat;
      ASSERT_EQ(::lstat((dir / target).c_str(), &after_stat), 0);
      // The same inode shows that the entry was left alone; a replacement with equal contents
      // would pass the comparison of the trees but not this one.
      EXPECT_EQ(after_stat.st_ino, before_stat.st_ino);
      EXPECT_EQ(after_stat.st_mode, before_stat.st_mode);
    }
  }
}

// Tiled's files are UTF-8 XML: the sheet's name is escaped in them, and a
// name that cannot become UTF-8 gets neither file and a line that says so,
// while the run goes on.
TEST(Chipcut, TiledStarterFilesTakeTheSheetsName) {
  {
    TempDir dir;
    const Bytes input = bitmap(32, 16);
    // Holds each of the XML characters & " < > and a letter of two UTF-8 bytes, which must pass
    // through unescaped.
    const std::string sheet = "R&D \"q\" <\xC3\xA9>.bmp";
    write_file(dir / sheet, input);
    const RunResult r = run(chipcut_path(), {sheet}, dir.path());
    EXPECT_EQ(r.status, 0);
    // The files' names on disk keep the raw characters; only the text inside is escaped.
    EXPECT_EQ(read_file(dir / "R&D \"q\" <\xC3\xA9>.tsx"),
              bytes_of(expected_tileset(
                  "R&amp;D &quot;q&quot; &lt;\xC3\xA9&gt;",
                  "R&amp;D &quot;q&quot; &lt;\xC3\xA9&gt;.bmp", 32, 16)));
    EXPECT_EQ(read_file(dir / "R&D \"q\" <\xC3\xA9>.tmx"),
              bytes_of(expected_tiled_map(
                  "R&amp;D &quot;q&quot; &lt;\xC3\xA9&gt;.tsx", 2)));
  }
  {
    TempDir dir;
    const Bytes input = bitmap(16, 16);
    const std::string sheet = "\x83\x7D.bmp";  // Shift-JIS, not UTF-8
    write_file(dir / sheet, input);
    const RunResult r = run(chipcut_path(), {sheet}, dir.path());
    EXPECT_EQ(r.status, 0);
    const std::string line =
        "\xE3\x83\x9E.bmp の名前は UTF-8 で表せないため、Tiled "
        "用のタイルセットとマップは作りません\n";
    std::string text = r.text;
    // The place of the line is not fixed. Once it is taken out, the rest must be the usual
    // listing. The assertion below must come before the erase, which would throw for npos.
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    text.erase(at, line.size());
    EXPECT_EQ(text, complete_run_text(input, 1, "", "\xE3\x83\x9E.BM_"));
    // The editor map is made all the same, under the raw bytes of the sheet's name.
    EXPECT_TRUE(exists(dir / "\x83\x7D.rme"));
    EXPECT_FALSE(exists(dir / "\x83\x7D.tsx"));
    EXPECT_FALSE(exists(dir / "\x83\x7D.tmx"));
  }
}

// Targets that the user may not write, and a directory where no file can
// be made. As root these hold only for another user.
TEST(Chipcut, PermissionsAreRespected) {
  const Bytes good = bitmap(32, 16);
  const std::string colours = "paldata.d\n" + colour_lines();
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
    // Differs from case to case because the last one puts the picture in a directory of its own.
    std::string argument;
    std::string text;  // after the header lines
  } const cases[] = {
      {"read-only palette file",
       [](const TempDir& d) {
         write_file(d / "paldata.d", std::string("old"));
         ::chmod((d / "paldata.d").c_str(), 0444);
       },
       "FIELD.BMP", "paldata.d\nfile cannot open."},
      {"read-only character file",
       [](const TempDir& d) {
         write_file(d / "chrdata.d", std::string("old"));
         ::chmod((d / "chrdata.d").c_str(), 0444);
       },
       "FIELD.BMP", colours + "chrdata.d\nfile cannot open."},
      {"read-only preview",
       [](const TempDir& d) {
         ::mkdir((d / "FIELD.BM_").c_str(), 0777);
         ::chmod((d / "FIELD.BM_").c_str(), 0777);
         // A mode given to mkdir is cut by the umask, hence the chmod calls above. The directory
         // must be open to the other user, so that only the read-only preview stops the run.
         write_file(d / "FIELD.BM_/Bmp001.bmp", std::string("old"));
         ::chmod((d / "FIELD.BM_/Bmp001.bmp").c_str(), 0444);
       },
       "FIELD.BMP",
       colours + "chrdata.d\nFIELD.BM_\\Bmp000.bmp\nFIELD.BM_\\Bmp001."
                 "bmp\nfile cannot open."},
      {"read-only directory",
       [&](const TempDir& d) {
         ::mkdir((d / "ro").c_str(), 0777);
         // The picture is written before the directory loses its write permission. Here the first
         // file to be opened is the editor map, so the run gets no further than the header lines.
         write_file(d / "ro/FIELD.BMP", good);
         ::chmod((d / "ro").c_str(), 0555);
       },
       "ro/FIELD.BMP", "file cannnot open."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    write_file(dir / "FIELD.BMP", good);
    c.setup(dir);
    const Tree before = snapshot(dir.path());
    RunOptions options;
    // Root is not held back by permission bits, so the program runs as another user. For the same
    // reason the scratch directory is opened to everyone above.
    options.as_other_user = true;
    const RunResult r = run(chipcut_path(), {c.argument}, dir.path(), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, kBanner + header_lines(good) + c.text);
    Tree after = snapshot(dir.path());
    // Whether the run makes the preview directory differs between the cases, so its key is dropped
    // on both sides. Previews inside it have keys of their own and are still compared.
    after.erase("FIELD.BM_/");
    after.erase("ro/FIELD.BM_/");
    Tree expected = before;
    expected.erase("FIELD.BM_/");
    EXPECT_EQ(after, expected);
  }
}

// Red and green fall to 0 in 5 bits and blue to i >> 3, so entry 255 prints as "0 0 31".
Entry other_entry(int i) { return Entry{1, 2, static_cast<uint8_t>(i), 4}; }

TEST(Chipcut, FailedWritesChangeNothing) {
  // The second run writes a starter map of 1116 bytes (when there is
  // none), a palette of 512, characters of 514 and previews of 2102.
  struct Case {
    // Each limit lies just under one file's size and above those before it. 1000 stops the map of
    // 1116 bytes, 500 the palette of 512. 2000 lets the palette and characters through and stops a
    // preview of 2102.
    long limit;
    bool map_exists;
    std::string failing;  // the file named in the message
    // -1 means that the run ends before even the character file's name is printed.
    int previews_printed;
  } const cases[] = {
      {1000, false, "FIELD.rme", -1},
      {500, true, "paldata.d", -1},
      {2000, true, "FIELD.BM_\\Bmp000.bmp", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    TempDir dir;
    const Bytes first = bitmap(32, 32);
    write_file(dir / "FIELD.BMP", first);
    ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
    // Without the map the run has to write a new one, and that write comes first.
    if (!c.map_exists) ::unlink((dir / "FIELD.rme").c_str());
    BitmapPlan plan;
    plan.width = 32;
    plan.height = 16;
    plan.entry = other_entry;
    plan.pixel = [](int x, int y) { return static_cast<uint8_t>(x ^ y); };
    const Bytes second = make_bitmap(plan);
    write_file(dir / "FIELD.BMP", second);
    const Tree before = snapshot(dir.path());

    RunOptions options;
    options.file_size_limit = c.limit;
    const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path(), options);
    EXPECT_EQ(r.status, 1);
    std::string text = kBanner + header_lines(second);
    if (c.failing != "FIELD.rme") {
      // The colours are listed before the failed write of the palette is reported, so they are
      // expected even when the palette is the file that fails.
      text += "paldata.d\n" + colour_lines(other_entry);
      if (c.previews_printed >= 0) text += "chrdata.d\n";
      for (int n = 0; n < c.previews_printed; ++n)
        text += preview_name("FIELD.BM_", n) + "\n";
    }
    EXPECT_EQ(r.text, text + c.failing + " に書き込めませんでした");
    // The first run's larger set of outputs must be whole again, including the map that was
    // removed and must not reappear.
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(Chipcut, EveryCutOfAGoodFile) {
  // Outputs of an earlier run stand beside each cut; none may change.
  TempDir dir;
  const Bytes earlier = bitmap(16, 16);
  write_file(dir / "FIELD.BMP", earlier);
  ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  BitmapPlan plan;
  // Two colours keep the file at 54 + 8 + 256 = 318 bytes, so running the program once per length
  // stays affordable. The pixels use only the values 0 and 1, which the table holds.
  plan.colours_used = 2;
  plan.pixel = [](int x, int y) { return static_cast<uint8_t>((x + y) & 1); };
  const Bytes good = make_bitmap(plan);
  ASSERT_EQ(good.size(), 54u + 8 + 256);
  for (size_t length = 0; length < good.size(); ++length) {
    const Bytes cut(good.begin(),
                    good.begin() + static_cast<ptrdiff_t>(length));
    write_file(dir / "FIELD.BMP", cut);
    const Tree before = snapshot(dir.path());
    const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path());
    ASSERT_EQ(r.status, 1) << "cut at " << length;
    // Below 54 bytes the headers are incomplete and nothing of them is printed. Cuts of 54 to 61
    // bytes lose part of the colour table, and longer ones lose pixels.
    const std::string lines = length < 54 ? "" : header_lines(cut);
    ASSERT_EQ(r.text, kBanner + lines + kBroken) << "cut at " << length;
    // The earlier run has already made the preview directory, so no exception for it is needed.
    ASSERT_EQ(snapshot(dir.path()), before) << "cut at " << length;
  }
  write_file(dir / "FIELD.BMP", good);
  // The whole file converts, which shows that the refusals above came from the cuts alone.
  EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
}

TEST(Chipcut, ReplacementsKeepWhatTheUserSetUp) {
  TempDir dir;
  const Bytes input = bitmap(16, 16);
  write_file(dir / "FIELD.BMP", input);
  ::mkdir((dir / "shared").c_str(), 0755);
  write_file(dir / "shared/paldata.d", std::string("old"));
  ::symlink("shared/paldata.d", (dir / "paldata.d").c_str());
  write_file(dir / "chrdata.d", std::string("old"));
  ::chmod((dir / "chrdata.d").c_str(), 0600);

  ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  struct stat st;
  ASSERT_EQ(::lstat((dir / "paldata.d").c_str(), &st), 0);
  // The palette is written through the link: the link stays and the file it points to gets the new
  // contents.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir / "shared/paldata.d"), expected_palette());
  ASSERT_EQ(::lstat((dir / "chrdata.d").c_str(), &st), 0);
  // Replacing the file must keep its mode; 0600 would be lost if a new file took its place with
  // default permissions.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(dir / "chrdata.d"), expected_characters(16, 16));
}

// The outputs go into place at the end, all of them or none: here the
// last one cannot be replaced, although it could be written.
TEST(Chipcut, LastReplacementFailingUndoesTheOthers) {
  if (!running_as_root()) GTEST_SKIP() << "the immutable flag needs root";
  TempDir dir;
  write_file(dir / "FIELD.BMP", bitmap(32, 32));
  ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  ::unlink((dir / "FIELD.rme").c_str());  // so the run makes a new one
  const std::string last = dir / "FIELD.BM_/Bmp003.bmp";
  if (!set_immutable(last, true))
    GTEST_SKIP() << "no immutable flag on this file system";
  BitmapPlan plan;
  plan.width = 32;
  plan.height = 32;
  plan.entry = other_entry;
  const Bytes second = make_bitmap(plan);
  write_file(dir / "FIELD.BMP", second);
  const Tree before = snapshot(dir.path());

  const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path());
  // The flag is cleared at once, ahead of the checks, because an immutable file cannot be deleted
  // even by root and would keep the scratch directory from being removed.
  set_immutable(last, false);
  EXPECT_EQ(r.status, 1);
  std::string text = kBanner + header_lines(second) + "paldata.d\n" +
                     colour_lines(other_entry) + "chrdata.d\n";
  // All four names are printed before the failure, since the replacing starts only after every
  // output has been prepared.
  for (int n = 0; n < 4; ++n) text += preview_name("FIELD.BM_", n) + "\n";
  EXPECT_EQ(r.text, text + "FIELD.BM_\\Bmp003.bmp に書き込めませんでした");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// In a sticky directory (as /tmp) only a file's owner may replace it,
// writable or not: the run stops where it would open that file.
TEST(Chipcut, StickyDirectoryStopsAtTheFileOfAnotherUser) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to run as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 01777);
  const Bytes input = bitmap(32, 16);
  write_file(dir / "FIELD.BMP", input);
  // The file belongs to root, and the mode set below lets everyone write it, so only the sticky
  // bit stands in the way.
  write_file(dir / "chrdata.d", std::string("root's"));
  ::chmod((dir / "chrdata.d").c_str(), 0666);
  Tree before = snapshot(dir.path());
  RunOptions options;
  options.as_other_user = true;
  const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path(), options);
  EXPECT_EQ(r.status, 1);
  // The palette passes because it does not exist yet. The run stops at the character file and must
  // not leave the palette behind.
  EXPECT_EQ(r.text, kBanner + header_lines(input) + "paldata.d\n" +
                        colour_lines() + "chrdata.d\nfile cannot open.");
  before["FIELD.BM_/"] = {};
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(Chipcut, InterruptedRunLeavesNoTemporaryFiles) {
  // Preview names of 3000 bytes fill the console buffer and the pipe,
  // which nobody reads, so the run stops among its outputs.
  TempDir dir;
  const std::string deep = make_deep_directory(dir.path(), 3000);
  // 64 previews with names of over 3000 bytes make more than 192,000 bytes of output.
  write_file(dir / deep + "/FIELD.BMP", bitmap(128, 128));
  write_file(dir / deep + "/paldata.d", std::string("earlier"));
  const Tree before = snapshot(dir.path());
  const Started started =
      start(chipcut_path(), {deep + "/FIELD.BMP"}, dir.path());
  // The signal is sent only once a temporary file is there; otherwise the test could pass without
  // anything to clean up.
  ASSERT_TRUE(wait_for_temp_file(dir / deep));
  ::kill(started.pid, SIGTERM);
  // Ending by a signal is reported as 128 plus its number, 143 for SIGTERM.
  EXPECT_EQ(wait(started).status, 128 + SIGTERM);
  Tree after = snapshot(dir.path());
  // The preview directory made by the run may stay, but nothing may be in it.
  after.erase(deep + "/FIELD.BM_/");
  EXPECT_EQ(after, before);
}

TEST(Chipcut, ConsoleThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  const Bytes input = bitmap(32, 32);
  write_file(dir / "FIELD.BMP", input);
  RunOptions options;
  // Each write to this device fails as if the disk were full. The status tells of the lost output,
  // while the converted files are still put in place.
  options.stdout_path = "/dev/full";
  EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path(), options).status, 1);
  EXPECT_EQ(snapshot(dir.path()),
            complete_run_tree({{"FIELD.BMP", input}}, 32, 32));
}

}  // namespace

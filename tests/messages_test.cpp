// Every message of every program in the languages and character sets the
// locale asks for: the C locale's bytes are the home system's Shift-JIS,
// Japanese locales get the same texts in their own character set, every
// other language English, and a run leaves the same files and ends with
// the same status whatever it prints.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>

#include "formats/tiled_files.h"
#include "formats/tiled_map.h"
#include "host/language.h"
#include "host/text.h"
#include "tests/png_builder.h"
#include "tests/support.h"

namespace {

// The cast matters where char is signed: there a byte such as 0xE3 is negative and would pass a
// plain comparison with 0x80. Controls and the empty string count as ASCII.
bool is_ascii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Counts line ends, not lines of text: "a\nb" gives 1. A last message without its newline is
// therefore not counted, which is why NoPictureOutsideTheHomeListing expects 2 for the home
// listing and 3 for the other forms.
size_t lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The default is the one length MAPVIEW accepts. The palette size case passes 100 to be refused,
// and the value of the bytes plays no part in any expected text.
Bytes palette_bytes(size_t size = 512) { return Bytes(size, 0x12); }

// The count in the header, low byte first, and the number of 256-byte chips that follow are given
// apart so that they can disagree: (3, 2) writes a count of 3 before 512 bytes of pixels, which
// MAPVIEW must refuse, while (2, 2) is a good file.
Bytes character_bytes(int count, int stored) {
  Bytes out = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  out.resize(2 + 256 * static_cast<size_t>(stored), 3);
  return out;
}

// The sides are stored high byte first, so 10 x 10 begins 0, 10, 0, 10. The number of cells is
// given apart from the sides, so that 99 or 101 cells make a map too short or too long for its
// size; a value of 5 beside a sheet of two chips makes every cell one that the sheet lacks.
Bytes console_map(int width, int height, size_t cells, uint8_t value = 0) {
  Bytes out = {static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
               static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
  out.resize(4 + cells, value);
  return out;
}

using Setup = std::function<void(const TempDir&)>;

// A run and how its output ends in each form: the home listing (the C
// locale's Shift-JIS, decoded here), Japanese in UTF-8 and English.
struct Case {
  // Names the row in a failure's trace; no output is compared with it.
  const char* what;
  std::string program;
  Setup setup;
  // An empty list marks a usage row. EveryMessageInEveryLanguage then compares only the banner
  // line between the two Japanese forms and asks for no equal line counts, because the help texts
  // differ.
  std::vector<std::string> args;
  int status;
  // Does two jobs: the home output must end with it, and the test cuts its length off to get the
  // listing with which the UTF-8 Japanese output must begin. It must therefore reach back to the
  // first place where the two forms differ, or that comparison fails.
  std::string home_end;
  std::string japanese_end;
  std::string english_end;
  // Set in the rows where a write must fail halfway. The number has to be below the size of the
  // file meant to fail: 300 for CHIPCUT stops its palette file of 512 bytes.
  long file_size_limit = -1;
  bool as_other_user = false;  // for a file that user may not read
};

// The output and the folder's contents are kept together because the folder belongs to one call of
// run_case; what it held must be copied out before that call returns.
struct Result {
  RunResult run;
  Tree files;
};

// Each call starts in a new folder. Reusing one would change the output from locale to locale,
// since CHIPCUT reports editor files that exist already as kept and not as written. The snapshot
// holds the files of the setup as well as those of the run, so damage to an input shows up too.
Result run_case(const Case& c, const std::vector<std::string>& locale) {
  TempDir dir;
  c.setup(dir);
  RunOptions options;
  options.locale = locale;
  options.file_size_limit = c.file_size_limit;
  options.as_other_user = c.as_other_user;
  Result result;
  result.run = run(c.program, c.args, dir.path(), options);
  result.files = snapshot(dir.path());
  return result;
}

// The sizes are compared first because the subtraction is unsigned: with a text shorter than the
// end it would wrap to a huge position, and compare would throw instead of giving false.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Builds the whole table anew at each call. The setups run long after this function has returned,
// so every lambda that uses a plan, a name or some bytes must hold its own copy; a capture by
// reference would dangle.
std::vector<Case> cases() {
  const std::string chipcut = chipcut_path();
  const std::string mapbake = mapbake_path();
  const std::string mapview = mapview_path();
  const std::string mapcut = mapcut_path();
  auto nothing = [](const TempDir&) {};
  // A directory standing where a file is wanted makes the open fail for any user, root included,
  // which permission bits would not do.
  auto directory = [](const std::string& name) {
    return [name](const TempDir& d) { ::mkdir((d / name).c_str(), 0755); };
  };
  // Mode 0 does not stop root from reading, so each row with this setup also sets as_other_user.
  // The bytes are a bitmap even under the name map.rme, since the run must fail before it reads
  // them.
  auto unreadable = [](const std::string& name) {
    return [name](const TempDir& d) {
      write_file(d / name, make_bitmap({}));
      ::chmod((d / name).c_str(), 0);
    };
  };
  // Eleven bytes that open the way a JFIF picture does, with neither the BM of a bitmap nor the
  // signature of a PNG.
  auto photo = [](const TempDir& d) {
    write_file(d / "photo.jpg",
               Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0});
  };
  // With the default plan this is the smallest sheet, 16 x 16 pixels at 8 bits and so one chip,
  // and the success row lists the single preview Bmp000.bmp. The other rows pass a plan with one
  // thing wrong.
  auto bitmap = [](BitmapPlan plan) {
    return [plan](const TempDir& d) {
      write_file(d / "FIELD.BMP", make_bitmap(plan));
    };
  };
  // The editor map is there beforehand, and CHIPCUT keeps one that exists. That leaves the
  // directory as the obstacle whose message the row expects.
  auto bitmap_and_directory = [](const std::string& name) {
    return [name](const TempDir& d) {
      write_file(d / "FIELD.BMP", make_bitmap({}));
      write_file(d / "FIELD.rme", make_map({}));
      ::mkdir((d / name).c_str(), 0755);
    };
  };
  // An RGBA sheet of 32 x 32 pixels of colours different ones, and with
  // one pixel of alpha 128.
  auto png_of_colours = [](int colours, bool half) {
    return [colours, half](const TempDir& d) {
      PngPlan plan;
      // Both sides are multiples of 16, so the size is accepted, and the 1024 pixels are enough
      // for all 300 colours to occur.
      plan.width = plan.height = 32;
      // Type 6 is PNG's truecolour with alpha, which is why the sampler returns four values for
      // each pixel.
      plan.colour_type = 6;
      plan.samples = [colours, half](int x, int y) {
        // Numbers the pixels row by row and wraps at the wanted count. The number is split over
        // red and green, so values above 255 stay different colours: 299 becomes red 43, green 1,
        // and 43 becomes red 43, green 0. With 1024 pixels every number from 0 to 299 is reached,
        // so the message must say exactly 300.
        const int k = (32 * y + x) % colours;
        return std::array<uint16_t, 4>{
            static_cast<uint16_t>(k & 0xFF), static_cast<uint16_t>(k >> 8), 9,
            static_cast<uint16_t>(half && x == 17 && y == 3 ? 128 : 255)};
      };
      write_file(d / "FIELD.png", make_png(plan));
    };
  };
  // Each of these plans departs from the good default in one respect only, so that one refusal is
  // possible and the order of CHIPCUT's checks does not decide which message appears.
  BitmapPlan sides, depth, many, negative, compressed;
  // 20 is 16 + 4, not a whole number of chips.
  sides.width = 20;
  depth.bits_per_pixel = 4;
  // 144 / 16 is 9, so the sheet has 9 x 9 = 81 chips, over the limit of 64, while its sides are
  // still multiples of 16 and pass the check of the size.
  many.width = many.height = 144;
  negative.width = -16;
  compressed.compression = 2;
  // The cut takes that many bytes off the end of a complete file; 0 leaves it whole. It must not
  // be larger than the file, or the unsigned subtraction would wrap and ask for an enormous
  // resize.
  auto map_file = [](MapPlan plan, size_t cut = 0) {
    return [plan, cut](const TempDir& d) {
      Bytes bytes = make_map(plan);
      if (cut) bytes.resize(bytes.size() - cut);
      write_file(d / "map.rme", bytes);
    };
  };
  // Sets only the chips and takes the sides and cells from the plan's defaults, a map of 10 x 10
  // cells as the MAPBAKE output row shows. The names grass and wall come back in the listing that
  // the success row expects.
  MapPlan good;
  good.chips = {{"grass", "a.bmp", 0}, {"wall", "b.bmp", 1}};
  // Copies of the good map, each then given a single fault, so the two chips already in it count
  // towards what follows.
  MapPlan small = good, many_chips = good, out_of_range = good;
  // Below the least side of 10 cells; the height stays good.
  small.width = 5;
  // 65 more on top of the two copied from the good map make 67, past the limit of 64.
  for (int k = 0; k < 65; ++k) many_chips.chips.push_back({"c", "c.bmp", 0});
  // The 100 cells of a 10 x 10 map are written out so that cell 7 exists to be changed. All the
  // others hold chip 0, which the map has, so 300 in cell 7 is the one value out of range and the
  // message must name both numbers.
  out_of_range.cells.assign(100, 0);
  out_of_range.cells[7] = 300;
  // Put together by hand, field by field. The values 10, 10 and 1 are ones a good map can begin
  // with, so reading gets past them and the -5 is the impossible field that the row is about.
  Bytes negative_name;
  put_le32(negative_name, 10);
  put_le32(negative_name, 10);
  put_le32(negative_name, 1);
  put_le32(negative_name, -5);
  // Returns a setup, and other setups call that result at once, as in tile_set(palette,
  // characters)(d), to lay down the two shared files before adding their own.
  auto tile_set = [](const Bytes& palette, const Bytes& characters) {
    return [palette, characters](const TempDir& d) {
      write_file(d / "paldata.d", palette);
      write_file(d / "chrdata.d", characters);
    };
  };
  // The palette is a good one in each row that uses this, so a refusal can come only from the map
  // or the character file passed in.
  auto with_map = [tile_set](const Bytes& map, const Bytes& characters) {
    return [tile_set, map, characters](const TempDir& d) {
      tile_set(palette_bytes(), characters)(d);
      write_file(d / "FIELD.d", map);
    };
  };
  // The contents are a bitmap even when the name ends in .png: the rows that use it expect a
  // message about the name, so the name is what has to be refused.
  auto named_picture = [](const std::string& name) {
    return [name](const TempDir& d) { write_file(d / name, make_bitmap({})); };
  };
  // Takes its sides in pixels, so 160 x 160 is a map of 10 x 10 cells, the smallest that MAPCUT
  // accepts. The row with 144 has 9 cells across and falls one short; the row with 168 is no
  // multiple of 16.
  auto map_picture = [](int width, int height, int chips, int16_t bits = 8) {
    return [=](const TempDir& d) {
      BitmapPlan plan;
      plan.width = width;
      plan.height = height;
      plan.bits_per_pixel = bits;
      plan.pixel = [chips](int x, int y) {
        // The value is the same all over a cell, so each value makes one chip of a single colour.
        // With 160 x 352 pixels, x / 16 runs from 0 to 9 and y / 16 * 3 from 0 to 63, whose sums
        // cover 0 to 72; modulo 66 all 66 values occur, two more than a set may hold. Two such
        // chips differ in all their 256 pixels, the number at the end of the expected message.
        return static_cast<uint8_t>((x / 16 + y / 16 * 3) % chips);
      };
      write_file(d / "LEVEL.BMP", make_bitmap(plan));
    };
  };
  // Count and contents agree, so the rows that share it fail, if they do, for another reason.
  const Bytes two_chips = character_bytes(2, 2);
  // Cell value 0 is a chip that the two-chip sheet has, so no line about missing chips is printed
  // for this map.
  const Bytes good_map = console_map(10, 10, 100);
  // The end of the help, shared by the usage rows of all four programs; each row adds its own
  // program's name to complete the line about the manual page.
  const std::string readme_ja = "フォルダの README-ja.txt。man ";
  const std::string readme_en =
      "or README.txt beside the programs on Windows; and in man ";

  // The fields are filled by position: label, program, setup, arguments, status, then the three
  // endings, home, Japanese and English. The size limit and the other user follow only where
  // needed, and the permission rows must write out the limit's default of -1 to reach the flag
  // after it. The endings for the home form keep its spelling exactly, for they are compared
  // character by character.
  return {
      {"CHIPCUT usage",
       chipcut,
       nothing,
       {},
       1,
       " bmpファイルを ドラッグ＆ドロップしてください\n",
       readme_ja + "chipcut もあります。\n",
       readme_en + "chipcut.\n"},
      {"CHIPCUT no such file",
       chipcut,
       nothing,
       {"none.bmp"},
       1,
       "file not found.",
       "none.bmp を開けません: ファイルがありません\n",
       "none.bmp cannot be opened: no such file\n"},
      {"CHIPCUT a directory",
       chipcut,
       directory("maps.bmp"),
       {"maps.bmp"},
       1,
       "file not found.",
       "maps.bmp を開けません: ディレクトリです\n",
       "maps.bmp cannot be opened: it is a directory\n"},
      {"CHIPCUT no permission",
       chipcut,
       unreadable("FIELD.BMP"),
       {"FIELD.BMP"},
       1,
       "file not found.",
       "FIELD.BMP を開けません: 権限がありません\n",
       "FIELD.BMP cannot be opened: permission denied\n",
       -1,
       true},
      // Names that a run, or a later run in the folder, would destroy a
      // file under: refused in every form.
      {"CHIPCUT MAPVIEW's picture",
       chipcut,
       named_picture("L.d.png"),
       {"L.d.png"},
       1,
       "L.d.png は MAPVIEW が L.d を描く画像の名前です。後の MAPVIEW で上書き"
       "されないよう、画像の名前を変えてください",
       "L.d.png は MAPVIEW が L.d を描く画像の名前です。後の MAPVIEW で上書き"
       "されないよう、画像の名前を変えてください\n",
       "L.d.png is the name of the picture MAPVIEW draws of L.d, which a later "
       "MAPVIEW would write over: rename the picture\n"},
      {"CHIPCUT sides",
       chipcut,
       bitmap(sides),
       {"FIELD.BMP"},
       1,
       "ビットマップサイズは縦、横とも16の倍数にしてください",
       "ビットマップサイズは縦、横とも16の倍数にしてください\n",
       "The picture's width and height must both be multiples of 16\n"},
      {"CHIPCUT depth",
       chipcut,
       bitmap(depth),
       {"FIELD.BMP"},
       1,
       "256色ビットマップファイルのみサポートしています",
       "256色ビットマップファイルのみサポートしています。同じ絵を PNG "
       "で保存すれば、色数にかかわらず読めます\n",
       "Only 256-colour (8-bit) bitmaps are supported; the same picture saved "
       "as a PNG is taken, in any colours\n"},
      {"CHIPCUT chips",
       chipcut,
       bitmap(many),
       {"FIELD.BMP"},
       1,
       "定義できる最大数は 64パターン(128x128ドット相当)までです",
       "定義できる最大数は 64パターン(128x128ドット相当)までです。チップは "
       "16x16 ドットなので、8x8 のタイルで描いた絵はチップの数が 4 倍になります\n",
       "At most 64 chips can be defined (a picture of 128x128 pixels); a chip "
       "is 16x16 pixels, so art drawn in 8x8 tiles has four times the chips\n"},
      {"CHIPCUT colours",
       chipcut,
       png_of_colours(300, false),
       {"FIELD.png"},
       1,
       "この絵には 300 色あります。使えるのは 256 "
       "色までです。ディザなしで色を減らしてください (docs/sheets.md "
       "にツールごとのやり方があります)",
       "この絵には 300 色あります。使えるのは 256 "
       "色までです。ディザなしで色を減らしてください (docs/sheets.md "
       "にツールごとのやり方があります)\n",
       "The picture has 300 different colours; at most 256 can be used: "
       "reduce them without dithering, as docs/sheets.md shows for each tool\n"},
      {"CHIPCUT half transparent",
       chipcut,
       png_of_colours(4, true),
       {"FIELD.png"},
       1,
       "(17, 3) の画素 (セル 1, 0) は半透明 (アルファ 128) "
       "です。画素は不透明か、完全に透明にしてください",
       "(17, 3) の画素 (セル 1, 0) は半透明 (アルファ 128) "
       "です。画素は不透明か、完全に透明にしてください\n",
       "The pixel at (17, 3), in cell (1, 0), is partly transparent (alpha "
       "128): make every pixel opaque or fully transparent\n"},
      {"CHIPCUT width",
       chipcut,
       bitmap(negative),
       {"FIELD.BMP"},
       1,
       "ビットマップの幅が不正です",
       "ビットマップの幅が不正です\n",
       "The bitmap's width is not valid\n"},
      {"CHIPCUT compressed",
       chipcut,
       bitmap(compressed),
       {"FIELD.BMP"},
       1,
       "圧縮されたビットマップファイルには対応していません",
       "圧縮されたビットマップファイルには対応していません\n",
       "This compressed bitmap is not supported; save it uncompressed\n"},
      {"CHIPCUT broken",
       chipcut,
       [](const TempDir& d) { write_file(d / "FIELD.BMP", std::string("BM")); },
       {"FIELD.BMP"},
       1,
       "ビットマップファイルが壊れています",
       "ビットマップファイルが壊れています\n",
       "The bitmap file is broken\n"},
      {"CHIPCUT editor map",
       chipcut,
       [](const TempDir& d) {
         // The picture is good, but the name of the editor map is taken by a directory, which is
         // no map to keep: the run has to end with status 1 and not report the name as an existing
         // file.
         write_file(d / "FIELD.BMP", make_bitmap({}));
         ::mkdir((d / "FIELD.rme").c_str(), 0755);
       },
       {"FIELD.BMP"},
       1,
       "file cannnot open.",
       "FIELD.rme を書き出せません: ディレクトリです\n",
       "FIELD.rme cannot be created: it is a directory\n"},
      {"CHIPCUT palette file",
       chipcut,
       bitmap_and_directory("paldata.d"),
       {"FIELD.BMP"},
       1,
       "file cannot open.",
       "paldata.d\npaldata.d を書き出せません: ディレクトリです\n",
       "paldata.d\npaldata.d cannot be created: it is a directory\n"},
      {"CHIPCUT no preview directory",
       chipcut,
       [](const TempDir& d) {
         write_file(d / "FIELD.BMP", make_bitmap({}));
         // The previews go into a directory of this name. An ordinary file in its place means that
         // Bmp000.bmp cannot be created inside it.
         write_file(d / "FIELD.BM_", std::string("a file"));
       },
       {"FIELD.BMP"},
       1,
       "file cannot open.",
       "FIELD.BM_\\Bmp000.bmp を書き出せません: ディレクトリがありません\n",
       "FIELD.BM_/Bmp000.bmp cannot be created: its directory does not "
       "exist\n"},
      {"CHIPCUT cannot write",
       chipcut,
       [](const TempDir& d) {
         write_file(d / "FIELD.BMP", make_bitmap({}));
         // The starter files exist, so that the palette is the first
         // file to pass the size limit.
         write_file(d / "FIELD.rme", std::string("a map"));
         // This has to be the tileset of this very sheet, 16 x 16 with one chip. CHIPCUT writes a
         // tileset again when the sheet has changed size, as the wider sheet in
         // EditorFilesWrittenOrKept shows, and that file could then meet the limit before the
         // palette does.
         write_file(d / "FIELD.tsx",
                    starter_tileset("FIELD", "FIELD.BMP", 16, 16, 1));
         write_file(d / "FIELD.tmx", std::string("a map"));
       },
       {"FIELD.BMP"},
       1,
       "paldata.d に書き込めませんでした",
       "paldata.d に書き込めませんでした\n",
       "paldata.d could not be written\n",
       300},
      {"CHIPCUT success",
       chipcut,
       bitmap({}),
       {"FIELD.BMP"},
       0,
       "chrdata.d\nFIELD.BM_\\Bmp000.bmp\n",
       "FIELD.BM_\\Bmp000.bmp\nFIELD.rme を書き出しました\n"
       "FIELD.tsx を書き出しました\nFIELD.tmx を書き出しました\n",
       "FIELD.BM_/Bmp000.bmp\nWrote FIELD.rme\nWrote FIELD.tsx\nWrote "
       "FIELD.tmx\n"},

      {"MAPBAKE usage",
       mapbake,
       nothing,
       {},
       1,
       " rmeファイルを ドラッグ＆ドロップしてください\n",
       readme_ja + "mapbake もあります。\n",
       readme_en + "mapbake.\n"},
      {"MAPBAKE no such file",
       mapbake,
       nothing,
       {"none.rme"},
       1,
       "none.rme がオープンできませんでした\n",
       "none.rme を開けません: ファイルがありません\n",
       "none.rme cannot be opened: no such file\n"},
      {"MAPBAKE a directory",
       mapbake,
       directory("maps.rme"),
       {"maps.rme"},
       1,
       "maps.rme がオープンできませんでした\n",
       "maps.rme を開けません: ディレクトリです\n",
       "maps.rme cannot be opened: it is a directory\n"},
      {"MAPBAKE no permission",
       mapbake,
       unreadable("map.rme"),
       {"map.rme"},
       1,
       "map.rme がオープンできませんでした\n",
       "map.rme を開けません: 権限がありません\n",
       "map.rme cannot be opened: permission denied\n",
       -1,
       true},
      {"MAPBAKE extension",
       mapbake,
       [](const TempDir& d) { write_file(d / "sheet.png", std::string("x")); },
       {"sheet.png"},
       1,
       "拡張子が .rme ではありません\n",
       "拡張子が .rme、.tmx、.tmj、.json のどれでもありません\n",
       "Source file: sheet.png\nThe file name does not end in .rme, .tmx, "
       ".tmj or .json, the maps MAPBAKE reads\n"},
      {"MAPBAKE palette file",
       mapbake,
       [](const TempDir& d) { write_file(d / "paldata.rme", std::string("x")); },
       {"paldata.rme"},
       1,
       "paldata.rme のマップファイルは paldata.d になり、同じ名前のタイルセットの"
       "ファイルを壊してしまいます。マップの名前を変えてください\n",
       "paldata.rme のマップファイルは paldata.d になり、同じ名前のタイルセットの"
       "ファイルを壊してしまいます。マップの名前を変えてください\n",
       "The console map of paldata.rme would be paldata.d, destroying the tile "
       "set's file of that name: rename the map\n"},
      {"MAPBAKE character file, a Tiled map",
       mapbake,
       [](const TempDir& d) { write_file(d / "CHRDATA.TMX", std::string("x")); },
       {"CHRDATA.TMX"},
       1,
       "CHRDATA.TMX のマップファイルは CHRDATA.d になり、同じ名前のタイルセットの"
       "ファイルを壊してしまいます。マップの名前を変えてください\n",
       "CHRDATA.TMX のマップファイルは CHRDATA.d になり、同じ名前のタイルセットの"
       "ファイルを壊してしまいます。マップの名前を変えてください\n",
       "The console map of CHRDATA.TMX would be CHRDATA.d, destroying the tile "
       "set's file of that name: rename the map\n"},
      {"MAPBAKE size",
       mapbake,
       map_file(small),
       {"map.rme"},
       1,
       "マップサイズが不正です。\n",
       "マップサイズが不正です。\n",
       "The map size is not valid: each side must be 10 to 1000 cells.\n"},
      {"MAPBAKE output",
       mapbake,
       [map_file, good](const TempDir& d) {
         // The map is good and is read to the end, so the run prints its size before it fails on
         // map.d; the English ending includes that line.
         map_file(good)(d);
         ::mkdir((d / "map.d").c_str(), 0755);
       },
       {"map.rme"},
       1,
       "map.d がオープンできませんでした\n",
       "map.d を書き出せません: ディレクトリです\n",
       "Map size: 10 x 10\nmap.d cannot be created: it is a directory\n"},
      {"MAPBAKE chips",
       mapbake,
       map_file(many_chips),
       {"map.rme"},
       1,
       "チップ数が 64 個を超えています",
       "チップ数が 64 個を超えています\n",
       "The map has more than 64 chips\n"},
      {"MAPBAKE ends early",
       mapbake,
       map_file(good, 3),
       {"map.rme"},
       1,
       "map.rme のデータが途中で終わっています\n",
       "map.rme のデータが途中で終わっています\n",
       "map.rme ends too early: the file is cut short\n"},
      {"MAPBAKE invalid",
       mapbake,
       [negative_name](const TempDir& d) {
         write_file(d / "map.rme", negative_name);
       },
       {"map.rme"},
       1,
       "map.rme の内容が不正です\n",
       "map.rme の内容が不正です\n",
       "map.rme is damaged: a field holds an impossible value\n"},
      {"MAPBAKE cell",
       mapbake,
       map_file(out_of_range),
       {"map.rme"},
       1,
       "セル 7 のチップ番号 300 が範囲外です\n",
       "セル 7 のチップ番号 300 が範囲外です\n",
       "Cell 7 holds chip number 300, which is out of range\n"},
      {"MAPBAKE cannot write",
       mapbake,
       map_file(good),
       {"map.rme"},
       1,
       "map.d に書き込めませんでした\n",
       "map.d に書き込めませんでした\n",
       "map.d could not be written\n",
       50},
      {"MAPBAKE success",
       mapbake,
       map_file(good),
       {"map.rme"},
       0,
       "  1: wall\n---------------------------\nmap.dを出力しました。\n",
       "  1: wall\n---------------------------\nmap.dを出力しました。\n",
       "Chips: 2\n---------------------------\n  0: grass\n  1: wall\n"
       "---------------------------\nWrote map.d.\n"},

      {"MAPVIEW usage",
       mapview,
       nothing,
       {},
       1,
       " .d ファイルを ドラッグ＆ドロップしてください\n",
       readme_ja + "mapview もあります。\n",
       readme_en + "mapview.\n"},
      {"MAPVIEW no such file",
       mapview,
       nothing,
       {"FIELD.d"},
       1,
       "FIELD.d がオープンできませんでした\n",
       "FIELD.d を開けません: ファイルがありません\n",
       "FIELD.d cannot be opened: no such file\n"},
      {"MAPVIEW a directory",
       mapview,
       directory("FIELD.d"),
       {"FIELD.d"},
       1,
       "FIELD.d がオープンできませんでした\n",
       "FIELD.d を開けません: ディレクトリです\n",
       "FIELD.d cannot be opened: it is a directory\n"},
      {"MAPVIEW no palette",
       mapview,
       [good_map](const TempDir& d) { write_file(d / "FIELD.d", good_map); },
       {"FIELD.d"},
       1,
       "paldata.d がオープンできませんでした\n",
       "paldata.d を開けません: ファイルがありません\n",
       "Input file: FIELD.d\npaldata.d cannot be opened: no such file\n"},
      {"MAPVIEW palette size",
       mapview,
       [tile_set, two_chips, good_map](const TempDir& d) {
         // 100 bytes where 512 are wanted; characters and map are both good.
         tile_set(palette_bytes(100), two_chips)(d);
         write_file(d / "FIELD.d", good_map);
       },
       {"FIELD.d"},
       1,
       "paldata.d は 512 バイトのパレットファイルではありません\n",
       "paldata.d は 512 バイトのパレットファイルではありません\n",
       "paldata.d is not a palette file of 512 bytes\n"},
      {"MAPVIEW chips",
       mapview,
       with_map(good_map, character_bytes(65, 65)),
       {"FIELD.d"},
       1,
       "chrdata.d のチップ数が 64 個を超えています\n",
       "chrdata.d のチップ数が 64 個を超えています\n",
       "chrdata.d holds more than 64 chips\n"},
      {"MAPVIEW character length",
       mapview,
       with_map(good_map, character_bytes(3, 2)),
       {"FIELD.d"},
       1,
       "chrdata.d の長さがチップ数 3 と合いません\n",
       "chrdata.d の長さがチップ数 3 と合いません\n",
       "chrdata.d: its length does not fit its count of 3 chips\n"},
      {"MAPVIEW map size",
       mapview,
       with_map(console_map(0, 10, 0), two_chips),
       {"FIELD.d"},
       1,
       "FIELD.d のマップサイズが不正です\n",
       "FIELD.d のマップサイズが不正です\n",
       "Chips: 2\nFIELD.d: the map size is not valid\n"},
      {"MAPVIEW ends early",
       mapview,
       with_map(console_map(10, 10, 99), two_chips),
       {"FIELD.d"},
       1,
       "FIELD.d のデータが途中で終わっています\n",
       "FIELD.d のデータが途中で終わっています\n",
       "FIELD.d ends too early: the file is cut short\n"},
      {"MAPVIEW too long",
       mapview,
       with_map(console_map(10, 10, 101), two_chips),
       {"FIELD.d"},
       1,
       "FIELD.d のマップの後ろに余分なデータがあります\n",
       "FIELD.d のマップの後ろに余分なデータがあります\n",
       "FIELD.d has more data than its map size says\n"},
      {"MAPVIEW picture",
       mapview,
       [with_map, good_map, two_chips](const TempDir& d) {
         // All three inputs are good, so the run gets as far as announcing FIELD.d.png and then
         // fails to create it. That is why the name stands twice in the Japanese and English
         // endings.
         with_map(good_map, two_chips)(d);
         ::mkdir((d / "FIELD.d.png").c_str(), 0755);
       },
       {"FIELD.d"},
       1,
       "FIELD.d.png がオープンできませんでした\n",
       "FIELD.d.png\nFIELD.d.png を書き出せません: ディレクトリです\n",
       "FIELD.d.png\nFIELD.d.png cannot be created: it is a directory\n"},
      {"MAPVIEW cannot write",
       mapview,
       with_map(good_map, two_chips),
       {"FIELD.d"},
       1,
       "FIELD.d.png に書き込めませんでした\n",
       "FIELD.d.png に書き込めませんでした\n",
       "FIELD.d.png could not be written\n",
       40},
      {"MAPVIEW map",
       mapview,
       with_map(console_map(10, 10, 100, 5), two_chips),
       {"FIELD.d"},
       0,
       "キャラクタファイルにないチップのセル: 100 個\n",
       "キャラクタファイルにないチップのセル: 100 個\n",
       "Input file: FIELD.d\nChips: 2\nMap size: 10 x 10\nFIELD.d.png\n"
       "FIELD.d.attr.png\nCells with a chip that the character file lacks: "
       "100\n"},
      {"MAPVIEW sheet",
       mapview,
       tile_set(palette_bytes(), two_chips),
       {"chrdata.d"},
       0,
       "チップ数 : 2\nchrdata.d.png\n",
       "チップ数 : 2\nchrdata.d.png\n",
       "Input file: chrdata.d\nChips: 2\nchrdata.d.png\n"},

      {"MAPCUT usage",
       mapcut,
       nothing,
       {},
       1,
       " マップの絵のファイルを ドラッグ＆ドロップしてください\n",
       readme_ja + "mapcut もあります。\n",
       readme_en + "mapcut.\n"},
      {"MAPCUT no such file",
       mapcut,
       nothing,
       {"none.bmp"},
       1,
       "none.bmp がオープンできませんでした\n",
       "none.bmp を開けません: ファイルがありません\n",
       "none.bmp cannot be opened: no such file\n"},
      {"MAPCUT no permission",
       mapcut,
       unreadable("LEVEL.BMP"),
       {"LEVEL.BMP"},
       1,
       "LEVEL.BMP がオープンできませんでした\n",
       "LEVEL.BMP を開けません: 権限がありません\n",
       "LEVEL.BMP cannot be opened: permission denied\n",
       -1,
       true},
      {"MAPCUT not a picture",
       mapcut,
       photo,
       {"photo.jpg"},
       1,
       "photo.jpg は BMP ファイルでも PNG ファイルでもありません\n",
       "photo.jpg は BMP ファイルでも PNG ファイルでもありません\n",
       "photo.jpg is neither a BMP nor a PNG file\n"},
      {"MAPCUT palette file",
       mapcut,
       named_picture("paldata.png"),
       {"paldata.png"},
       1,
       "paldata.png のマップファイルは paldata.d になり、同じ名前のタイルセットの"
       "ファイルを壊してしまいます。絵の名前を変えてください\n",
       "paldata.png のマップファイルは paldata.d になり、同じ名前のタイルセットの"
       "ファイルを壊してしまいます。絵の名前を変えてください\n",
       "The console map of paldata.png would be paldata.d, destroying the tile "
       "set's file of that name: rename the picture\n"},
      {"MAPCUT MAPVIEW's picture",
       mapcut,
       named_picture("L.D.attr.png"),
       {"L.D.attr.png"},
       1,
       "L.D.attr.png は MAPVIEW が L.d を描く画像の名前です。後の MAPVIEW で上書き"
       "されないよう、絵の名前を変えてください\n",
       "L.D.attr.png は MAPVIEW が L.d を描く画像の名前です。後の MAPVIEW で上書き"
       "されないよう、絵の名前を変えてください\n",
       "L.D.attr.png is the name of the picture MAPVIEW draws of L.d, which a "
       "later MAPVIEW would write over: rename the picture\n"},
      {"MAPCUT sides",
       mapcut,
       map_picture(168, 160, 2),
       {"LEVEL.BMP"},
       1,
       "ビットマップサイズは縦、横とも16の倍数にしてください\n",
       "ビットマップサイズは縦、横とも16の倍数にしてください\n",
       "The picture's width and height must both be multiples of 16\n"},
      {"MAPCUT map size",
       mapcut,
       map_picture(144, 160, 2),
       {"LEVEL.BMP"},
       1,
       "(160 から 16000 ドット) にしてください\n",
       "(160 から 16000 ドット) にしてください\n",
       "(160 to 16000 pixels) wide and high\n"},
      {"MAPCUT depth",
       mapcut,
       map_picture(160, 160, 2, 4),
       {"LEVEL.BMP"},
       1,
       "256色ビットマップファイルのみサポートしています\n",
       "256色ビットマップファイルのみサポートしています。同じ絵を PNG "
       "で保存すれば、色数にかかわらず読めます\n",
       "Only 256-colour (8-bit) bitmaps are supported; the same picture saved "
       "as a PNG is taken, in any colours\n"},
      {"MAPCUT chips",
       mapcut,
       map_picture(160, 352, 66),
       {"LEVEL.BMP"},
       1,
       ": 256 ドット違います\n",
       ": 256 ドット違います\nチップは 16x16 ドットです。8x8 "
       "のタイルで描いた絵はチップの数が 4 倍になります (docs/mapcut.md)\n",
       ": 256 pixels differ\nA chip is 16x16 pixels: art drawn in 8x8 tiles "
       "has four times the chips (docs/mapcut.md)\n"},
      {"MAPCUT own output",
       mapcut,
       [](const TempDir& d) { write_file(d / "LEVEL.d", std::string("x")); },
       {"LEVEL.d"},
       1,
       "LEVEL.d は MAPCUT "
       "が書き出すファイルです。マップの絵のファイルを指定してください\n",
       "LEVEL.d は MAPCUT "
       "が書き出すファイルです。マップの絵のファイルを指定してください\n",
       "LEVEL.d is a file MAPCUT writes: give it the picture of the map\n"},
      {"MAPCUT the CHIPCUT road",
       mapcut,
       [map_picture](const TempDir& d) {
         map_picture(160, 160, 2)(d);
         // An editor map that was there before MAPCUT ever ran in the folder makes it refuse. One
         // that MAPCUT wrote itself does not: the second run in EditorFilesWrittenOrKept succeeds
         // over its own LEVEL.rme.
         write_file(d / "LEVEL.rme", std::string("a map"));
       },
       {"LEVEL.BMP"},
       1,
       "別のフォルダで実行するか、絵の名前を変えてください\n",
       "別のフォルダで実行するか、絵の名前を変えてください\n",
       "Run MAPCUT in another folder, or give the picture another name\n"},
      {"MAPCUT an output",
       mapcut,
       [map_picture](const TempDir& d) {
         // The picture is acceptable and no LEVEL.rme is there, so the run goes on to its outputs
         // and fails on the directory.
         map_picture(160, 160, 2)(d);
         ::mkdir((d / "LEVEL.d").c_str(), 0755);
       },
       {"LEVEL.BMP"},
       1,
       "LEVEL.d がオープンできませんでした\n",
       "LEVEL.d を書き出せません: ディレクトリです\n",
       "LEVEL.d cannot be created: it is a directory\n"},
      {"MAPCUT complete",
       mapcut,
       map_picture(160, 160, 2),
       {"LEVEL.BMP"},
       0,
       "チップ数 : 2\nマップサイズ: 10 x "
       "10\n出力したファイル:\nLEVEL.chips.png\n"
       "paldata.d\nchrdata.d\nLEVEL.BM_\\Bmp000.bmp - Bmp001.bmp\nLEVEL.rme\n"
       "LEVEL.tsx\nLEVEL.tmx\nLEVEL.d\n",
       "チップ数 : 2\nマップサイズ: 10 x "
       "10\n出力したファイル:\nLEVEL.chips.png\n"
       "paldata.d\nchrdata.d\nLEVEL.BM_\\Bmp000.bmp - Bmp001.bmp\nLEVEL.rme\n"
       "LEVEL.tsx\nLEVEL.tmx\nLEVEL.d\n",
       // English shows the host's separator in the previews' path.
       "Chips: 2\nMap size: 10 x 10\nWritten:\nLEVEL.chips.png\npaldata.d\n"
       "chrdata.d\nLEVEL.BM_/Bmp000.bmp - Bmp001.bmp\nLEVEL.rme\nLEVEL.tsx\n"
       "LEVEL.tmx\nLEVEL.d\n"},
  };
}

// Every refusal and the end of every complete run, in each form. The home
// listing keeps the home system's texts byte for byte; Japanese in UTF-8
// keeps every line of it but the message, which, as in English, is a line
// of its own that names the file and why it did not open; and a run
// leaves the same files, with the same status, whatever it prints.
TEST(Messages, EveryMessageInEveryLanguage) {
  // Every row is run seven times: twice for the home listing, three times in Japanese and twice in
  // English. The home run comes first because the others are measured against its output and
  // files.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // The home system's bytes, with or without LC_ALL=C.
    const Result home = run_case(c, {"LC_ALL=C"});
    EXPECT_EQ(home.run.status, c.status);
    // Compares the decoded text, since the expected ending is written in UTF-8 in this source; the
    // next check compares raw bytes instead.
    EXPECT_TRUE(ends_with(home.run.text, c.home_end)) << home.run.text;
    // With no locale variable at all the bytes must be the same as under LC_ALL=C.
    EXPECT_EQ(run_case(c, {}).run.output, home.run.output);
    const std::string home_utf8 = converted(home.run.output, "CP932", "UTF-8");
    // This one stops the row on failure: the listing below is found by cutting the ending's length
    // off, which means nothing if the output does not end with it.
    ASSERT_TRUE(ends_with(home_utf8, c.home_end));
    // What the home form prints before its message. For the MAPVIEW row without a palette, this is
    // the banner and the input file line, and the UTF-8 output must begin with both.
    const std::string listing =
        home_utf8.substr(0, home_utf8.size() - c.home_end.size());

    // Declared outside the loop because the English runs are compared with it afterwards; it ends
    // up holding the output of the last Japanese locale.
    std::string japanese_output;
    // The first two reach the same result through different variables. The third names no
    // language, only a character set, and still has to print Japanese.
    for (const std::vector<std::string>& locale :
         std::vector<std::vector<std::string>>{
             {"LC_ALL=ja_JP.UTF-8"}, {"LANG=ja_JP.UTF-8"}, {"LANG=C.UTF-8"}}) {
      SCOPED_TRACE(locale[0]);
      const Result japanese = run_case(c, locale);
      const std::string& out = japanese.run.output;
      EXPECT_TRUE(ends_with(out, c.japanese_end)) << out;
      if (!c.args.empty()) {
        // Comparing the first listing.size() bytes is a test that the output starts with the
        // listing; an output that is shorter counts as different.
        EXPECT_EQ(out.compare(0, listing.size(), listing), 0) << out;
      } else {  // the banner, then the help
        // Only the first line, its newline included, has to agree here.
        EXPECT_EQ(out.compare(0, listing.find('\n') + 1, listing, 0,
                              listing.find('\n') + 1),
                  0)
            << out;
      }
      EXPECT_EQ(japanese.run.status, c.status);
      // Compares names and contents of everything in the folder, so a language that changed what
      // is written, or left a partial file behind, would be caught.
      EXPECT_EQ(japanese.files, home.files);
      japanese_output = out;
    }

    // English, plain ASCII, a line for each line of the Japanese.
    for (const char* locale : {"LANG=en_US.UTF-8", "LC_ALL=de_DE.UTF-8"}) {
      SCOPED_TRACE(locale);
      const Result english = run_case(c, {locale});
      // The arguments and file names in the table are all ASCII, so any byte of 0x80 or more would
      // be untranslated text. The German locale is there because a language without texts of its
      // own gets English.
      EXPECT_TRUE(is_ascii(english.run.output)) << english.run.output;
      // Each literal is exactly 20 characters, the length compared, and one of another length
      // could never be equal. MAPCUT has one letter fewer than the other names, so its literal
      // takes in the hyphen that follows the version.
      EXPECT_EQ(english.run.output.compare(
                    0, 20,
                    c.program == chipcut_path()   ? "CHIPCUT version 1.0 "
                    : c.program == mapbake_path() ? "MAPBAKE version 1.0 "
                    : c.program == mapcut_path()  ? "MAPCUT version 1.0 -"
                                                  : "MAPVIEW version 1.0 "),
                0)
          << english.run.output;
      EXPECT_TRUE(ends_with(english.run.output, c.english_end))
          << english.run.output;
      // Both languages must break their output into the same number of lines, except for the help,
      // whose wording is laid out separately.
      if (!c.args.empty()) {
        EXPECT_EQ(lines(english.run.output), lines(japanese_output));
      }
      EXPECT_EQ(english.run.status, c.status);
      EXPECT_EQ(english.files, home.files);
    }
  }
}

// CHIPCUT's lines about Tiled's files, which the home system's listing
// does not have: printed in every locale but the C locale, whose listing
// stays as it always was.
// A file that is neither a PNG nor a bitmap: the home listing reads it as
// a bitmap, whose type is never looked at, and finds it broken after
// making the preview directory; the other forms say what it is not, and
// make nothing.
TEST(Messages, NoPictureOutsideTheHomeListing) {
  const Bytes photo = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
  const struct {
    std::vector<std::string> locale;
    std::string end;
    // Decides two expectations: whether photo.BM_ is left behind, and whether the message lacks
    // its final newline.
    bool preview_dir;
  } forms[] = {
      {{"LC_ALL=C"}, "ビットマップファイルが壊れています", true},
      {{"LANG=ja_JP.UTF-8"},
       "photo.jpg は BMP ファイルでも PNG ファイルでもありません\n",
       false},
      {{"LANG=en_US.UTF-8"}, "photo.jpg is neither a BMP nor a PNG file\n",
       false},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.locale[0]);
    TempDir dir;
    write_file(dir / "photo.jpg", photo);
    RunOptions options;
    options.locale = form.locale;
    const RunResult r = run(chipcut_path(), {"photo.jpg"}, dir.path(), options);
    EXPECT_EQ(r.status, 1);
    // The home form is Shift-JIS, so its decoded text is used; the other two are already UTF-8 or
    // ASCII and are compared as they came.
    const std::string& text = form.locale[0] == "LC_ALL=C" ? r.text : r.output;
    EXPECT_TRUE(ends_with(text, form.end)) << text;
    // The home form ends its message without a newline, so its last line is not counted: 2 there
    // and 3 elsewhere stand for equally many lines on the screen.
    EXPECT_EQ(lines(text), form.preview_dir ? 2u : 3u);
    Tree expected = {{"photo.jpg", photo}};
    // The snapshot lists a directory under its name with a slash and with no contents. Comparing
    // the whole tree also proves that no other file was made and that the input is unchanged.
    if (form.preview_dir) expected["photo.BM_/"] = {};
    EXPECT_EQ(snapshot(dir.path()), expected);
  }
}

// Each row puts one of the editors' files in the folder in a state that CHIPCUT has to comment on,
// and the test cuts out just the lines between the sheet's size and the first output name to
// compare them.
TEST(Messages, TiledLinesOutsideTheHomeListing) {
  const struct {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::string japanese, english;
  } cases[] = {
      {"an editor map that does not read",
       [](const TempDir& d) { write_file(d / "FIELD.rme", std::string("drawn")); },
       "FIELD.rme が読めないので、FIELD.tmx は 16x16 のマップです\n",
       "FIELD.rme cannot be read, so FIELD.tmx is the 16 x 16 starter map\n"},
      {"an editor map with cells of no chip",
       [](const TempDir& d) {
         MapPlan plan;
         plan.cells.assign(100, 0);
         // The 16 x 16 sheet has the single chip 0, so the 1 here is past its end and the -2 below
         // is before its start. These are the 2 cells that the message counts; the other 98 hold
         // chip 0.
         plan.cells[5] = 1;
         plan.cells[6] = -2;
         write_file(d / "FIELD.rme", make_map(plan));
       },
       "FIELD.rme の 2 個のセルはシートのチップではないので、FIELD.tmx では空の"
       "セルにしました\n",
       "FIELD.rme: cells holding no chip of the sheet: 2, empty cells in "
       "FIELD.tmx\n"},
      {"a tileset of a larger sheet",
       [](const TempDir& d) {
         // A tileset for 32 x 16 pixels, two tiles, while the sheet in the folder is 16 x 16 with
         // one. Bringing it into step drops tile 1.
         std::string tileset = starter_tileset("FIELD", "FIELD.BMP", 32, 16, 2);
         const std::string zero = "value=\"0\"";
         // The last value of 0 in the file belongs to the last tile, tile 1. Setting it to 1 gives
         // that tile a property worth reporting as lost. Were the text not found, replace would
         // throw on the position, so the row cannot pass without having made the change.
         tileset.replace(tileset.rfind(zero), zero.size(), "value=\"1\"");
         write_file(d / "FIELD.tsx", tileset);
       },
       "FIELD.tsx をシートに合わせました (16 x 16 ドット、チップ 1 個)\n"
       "FIELD.tsx のタイル 1 のプロパティはなくなります\n",
       "FIELD.tsx brought into step with the sheet (16 x 16 pixels, chips: 1)\n"
       "FIELD.tsx: the tiles whose properties are lost: 1\n"},
      {"a tileset of another sheet",
       [](const TempDir& d) {
         // Size and chip count fit the sheet; only the image's name is another one, and that alone
         // makes CHIPCUT leave the tileset untouched.
         write_file(d / "FIELD.tsx",
                    starter_tileset("FIELD", "OTHER.BMP", 16, 16, 1));
       },
       "FIELD.tsx は CHIPCUT が書き出せるタイルセット (16x16 のタイル、マージン"
       "とスペーシングなし、このシートの画像) ではないので、そのままにしました\n",
       "FIELD.tsx is not a tileset CHIPCUT could have written (16x16 tiles, no "
       "margin or spacing, this sheet as its image): left as it is\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string home_output, home_files;
    // The C locale has to come first: its output is stored and the Japanese run is compared with
    // it.
    for (const char* locale : {"LC_ALL=C", "LANG=ja_JP.UTF-8", "LANG=en_US.UTF-8"}) {
      SCOPED_TRACE(locale);
      TempDir dir;
      write_file(dir / "FIELD.BMP", make_bitmap({}));
      c.setup(dir);
      RunOptions options;
      options.locale = {locale};
      const RunResult r = run(chipcut_path(), {"FIELD.BMP"}, dir.path(), options);
      EXPECT_EQ(r.status, 0);
      const std::string after_header = "(16x16x8)\n";
      // The position just after the line with the sheet's size. (16x16x8) is the same in every
      // form, being ASCII, so the search works on the raw bytes of all three.
      const size_t lines_at = r.output.find(after_header) + after_header.size();
      // Ends at the first output name. When nothing is printed in between, as in the home listing,
      // the two positions coincide and the piece is empty.
      const std::string lines =
          r.output.substr(lines_at, r.output.find("paldata.d\n") - lines_at);
      if (std::string(locale) == "LC_ALL=C") {
        EXPECT_EQ(lines, "");
        home_output = r.output;
      } else {
        EXPECT_EQ(lines, std::string(locale) == "LANG=ja_JP.UTF-8" ? c.japanese
                                                                  : c.english);
      }
      if (std::string(locale) == "LANG=ja_JP.UTF-8") {
        // The home listing, then what became of the editor's files.
        std::string without = r.output;
        // Takes the lines just checked out of a copy, so that what is left can be laid against the
        // home listing, which never had them.
        without.erase(lines_at, lines.size());
        const std::string listing = converted(home_output, "CP932", "UTF-8");
        EXPECT_EQ(without.substr(0, listing.size()), listing);
        const std::string after = without.substr(listing.size());
        // One line for each of FIELD.rme, FIELD.tsx and FIELD.tmx, saying whether it was written
        // or kept.
        EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 3);
      }
    }
  }
}

// What CHIPCUT did with the files of the map editor and of Tiled, a line
// for each once its files are in place, in every form but the home
// listing; and what MAPCUT left as the user has it.
TEST(Messages, EditorFilesWrittenOrKept) {
  BitmapPlan wider;
  // 32 pixels across are two chips, so the tileset of the earlier runs no longer fits and the
  // previews go up to Bmp001.bmp.
  wider.width = 32;
  // The order counts: the steps run in one folder, each on what the one before left. The first
  // finds nothing, the second finds all three files in step, and the third changes the sheet
  // beneath them.
  const struct {
    const char* what;
    BitmapPlan sheet;
    std::string japanese, english;
  } runs[] = {
      {"a first run",
       {},
       "FIELD.rme を書き出しました\nFIELD.tsx を書き出しました\n"
       "FIELD.tmx を書き出しました\n",
       "Wrote FIELD.rme\nWrote FIELD.tsx\nWrote FIELD.tmx\n"},
      {"a second run",
       {},
       "FIELD.rme はすでにあるので、そのままにしました\n"
       "FIELD.tsx はすでにあるので、そのままにしました\n"
       "FIELD.tmx はすでにあるので、そのままにしました\n",
       "Kept FIELD.rme, which exists already\n"
       "Kept FIELD.tsx, which exists already\n"
       "Kept FIELD.tmx, which exists already\n"},
      {"a wider sheet, which its tileset follows", wider,
       "FIELD.rme はすでにあるので、そのままにしました\n"
       "FIELD.tsx を書き出しました\n"
       "FIELD.tmx はすでにあるので、そのままにしました\n",
       "Kept FIELD.rme, which exists already\nWrote FIELD.tsx\n"
       "Kept FIELD.tmx, which exists already\n"},
  };
  for (const char* locale :
       {"LC_ALL=C", "LANG=ja_JP.UTF-8", "LANG=en_US.UTF-8"}) {
    SCOPED_TRACE(locale);
    TempDir dir;
    RunOptions options;
    options.locale = {locale};
    for (const auto& step : runs) {
      SCOPED_TRACE(step.what);
      write_file(dir / "FIELD.BMP", make_bitmap(step.sheet));
      const RunResult r =
          run(chipcut_path(), {"FIELD.BMP"}, dir.path(), options);
      EXPECT_EQ(r.status, 0);
      // After the last preview's name.
      const std::string last =
          step.sheet.width == 32 ? "Bmp001.bmp\n" : "Bmp000.bmp\n";
      // Searches from the end for the name of the last preview. Leaving the folder out of the
      // searched text makes it match with a backslash or a slash in front. For the home listing
      // nothing may remain after it.
      const std::string after =
          r.output.substr(r.output.rfind(last) + last.size());
      EXPECT_EQ(after, std::string(locale) == "LC_ALL=C" ? ""
                       : std::string(locale) == "LANG=ja_JP.UTF-8"
                           ? step.japanese
                           : step.english);
    }
  }

  // MAPCUT, once more over the same picture: its sheet, its editor map and
  // its console files are made again, the user's tileset and map stay.
  BitmapPlan level;
  // 160 pixels are 10 cells, the least that MAPCUT takes for a side.
  level.width = level.height = 160;
  level.pixel = [](int x, int y) {
    // Cells of one colour each, running diagonally through three values: cell (0, 0) has 0, (1, 0)
    // has 1, (1, 1) has 2 and (2, 1) is back at 0. The map thus needs three chips.
    return static_cast<uint8_t>((x / 16 + y / 16) % 3);
  };
  for (const char* locale :
       {"LC_ALL=C", "LANG=ja_JP.UTF-8", "LANG=en_US.UTF-8"}) {
    SCOPED_TRACE(locale);
    TempDir dir;
    write_file(dir / "LEVEL.BMP", make_bitmap(level));
    RunOptions options;
    options.locale = {locale};
    // The run under test is the next one. If this first run failed there would be nothing to keep,
    // so the test stops here.
    ASSERT_EQ(run(mapcut_path(), {"LEVEL.BMP"}, dir.path(), options).status, 0);
    const RunResult r = run(mapcut_path(), {"LEVEL.BMP"}, dir.path(), options);
    EXPECT_EQ(r.status, 0);
    const std::string text =
        std::string(locale) == "LC_ALL=C" ? decode_cp932(r.output) : r.output;
    // Unlike CHIPCUT, MAPCUT prints the lines about kept files in the home form as well, so the C
    // locale shares the Japanese expectation once its bytes are decoded.
    EXPECT_TRUE(ends_with(
        text, std::string(locale) == "LANG=en_US.UTF-8"
                  ? "LEVEL.rme\nLEVEL.d\n"
                    "Kept LEVEL.tsx: nothing in it changes\n"
                    "Kept LEVEL.tmx: nothing in it changes\n"
                  : "LEVEL.rme\nLEVEL.d\n"
                    "LEVEL.tsx は変わらないので、そのままにしました\n"
                    "LEVEL.tmx は変わらないので、そのままにしました\n"))
        << text;
  }
}

// Which variable decides, end to end; each row names what the run prints:
// the home listing, or this system's own texts in Japanese (Shift-JIS,
// UTF-8, EUC-JP) or in English.
TEST(Messages, TheVariablesInTheirOrder) {
  // kHome and kShiftJis both come out as Shift-JIS bytes but are different texts: the first is the
  // home listing, the second the UTF-8 form's text converted to that character set.
  enum Form { kHome, kShiftJis, kUtf8, kEnglish, kEucJp };
  // The rows show that LC_ALL outranks LC_MESSAGES, which outranks LANG. Language and character
  // set are found separately: with LANG=en_US.UTF-8 and LC_MESSAGES=ja_JP.SJIS the text is
  // Japanese but in UTF-8. LANGUAGE is a list in which the first language that has texts wins, so
  // de:ja gives Japanese, while de alone gives English even under a Japanese LANG. A character set
  // that cannot be used gives English.
  const struct {
    std::vector<std::string> locale;
    Form form;
  } rows[] = {
      {{}, kHome},
      {{"LANG=C"}, kHome},
      {{"LC_ALL=POSIX"}, kHome},
      {{"LANG=ja_JP.UTF-8", "LC_MESSAGES=en_US.UTF-8"}, kEnglish},
      {{"LANG=en_US.UTF-8", "LC_ALL=ja_JP.UTF-8"}, kUtf8},
      {{"LC_MESSAGES=ja_JP.UTF-8", "LC_CTYPE=en_US.UTF-8"}, kUtf8},
      {{"LANG=en_US.UTF-8", "LC_MESSAGES=ja_JP.SJIS"}, kUtf8},
      {{"LC_CTYPE=UTF-8"}, kUtf8},  // a macOS terminal
      {{"LANG=ja_JP.SJIS"}, kShiftJis},
      {{"LANG=ja_JP.Shift_JIS"}, kShiftJis},
      {{"LANG=ja_JP.PCK"}, kShiftJis},
      {{"LANG=ja_JP.eucJP"}, kEucJp},
      {{"LANG=ja_JP.eucJP@nothing"}, kEucJp},
      {{"LANG=ja_JP.no-such-codeset"}, kEnglish},
      {{"LANG=fr_FR.ISO-8859-1"}, kEnglish},
      {{"LANG=ja_JP.UTF-8", "LANGUAGE=en_GB:ja"}, kEnglish},
      {{"LANG=de_DE.UTF-8", "LANGUAGE=de:ja"}, kUtf8},
      {{"LANG=ja_JP.UTF-8", "LANGUAGE=de"}, kEnglish},
      {{"LC_ALL=C", "LANGUAGE=en"}, kHome},      // C ignores LANGUAGE
      {{"LANG=ja_JP.UTF-8", "LC_ALL="}, kUtf8},  // an empty one is not set
  };
  TempDir dir;
  // With no arguments MAPBAKE prints its help and writes nothing, so one folder serves every row.
  const RunResult home = run(mapbake_path(), {}, dir.path());
  RunOptions japanese;
  japanese.locale = {"LC_ALL=ja_JP.UTF-8"};
  const std::string utf8 = run(mapbake_path(), {}, dir.path(), japanese).output;
  // Makes sure that the two texts differ. If they were equal, a row that expects kHome and one
  // that expects kShiftJis could not be told apart.
  EXPECT_NE(utf8, converted(home.output, "CP932", "UTF-8"));  // the help
  for (const auto& row : rows) {
    SCOPED_TRACE(row.locale.empty() ? "nothing" : row.locale[0]);
    RunOptions options;
    options.locale = row.locale;
    const RunResult r = run(mapbake_path(), {}, dir.path(), options);
    EXPECT_EQ(r.status, 1);
    switch (row.form) {
      case kHome: EXPECT_EQ(r.output, home.output); break;
      case kShiftJis:
        // The expected bytes are made from the UTF-8 output, so the row checks the conversion and
        // the choice of text together, without a second copy of the help.
        EXPECT_EQ(r.output, converted(utf8, "UTF-8", "CP932"));
        break;
      case kUtf8: EXPECT_EQ(r.output, utf8); break;
      case kEucJp:
        EXPECT_EQ(r.output, converted(utf8, "UTF-8", "EUC-JP"));
        break;
      case kEnglish:
        // Searching backwards from position 0 can match only at the very start, so this asks that
        // the output begin with the English banner.
        EXPECT_EQ(r.output.rfind("MAPBAKE version 1.0", 0), 0u) << r.output;
        break;
    }
  }
}

// A locale named without a codeset takes the one the system gives it, or
// UTF-8 where it is not installed.
TEST(Messages, LocaleWithoutCodeset) {
  TempDir dir;
  RunOptions options;
  options.locale = {"LC_ALL=ja_JP.UTF-8"};
  // The reference for the comparisons below, taken from a locale that does name its character set.
  const std::string utf8 = run(mapview_path(), {}, dir.path(), options).output;
  // Neither the language nor the locale exists, and the run must still print its English texts.
  options.locale = {"LANG=xx_XX"};  // no such locale: English
  EXPECT_EQ(run(mapview_path(), {}, dir.path(), options)
                .output.rfind("MAPVIEW version", 0),
            0u);
  options.locale = {"LC_ALL=ja_JP"};
  const RunResult r = run(mapview_path(), {}, dir.path(), options);
  const std::string euc = converted(utf8, "UTF-8", "EUC-JP");
  // Which of the two comes out depends on the machine: glibc's ja_JP, where installed, is EUC-JP.
  // The test accepts both but nothing else, such as English or the home listing.
  EXPECT_TRUE(r.output == utf8 || r.output == euc) << r.output;
}

// Paths are printed as the user's bytes, in every language; in English
// the separator of the preview folder's paths is the host's.
TEST(Messages, PathsAsTheyCame) {
  const std::string path = "地図.bmp";  // UTF-8, as the terminal gave it
  for (const char* locale : {"LC_ALL=C", "LANG=ja_JP.UTF-8", "LANG=en_US.UTF-8",
                             "LANG=de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    TempDir dir;
    write_file(dir / path, make_bitmap({}));
    RunOptions options;
    options.locale = {locale};
    // The raw output is searched below, not the decoded text: under the C locale it mixes
    // Shift-JIS messages with the path's UTF-8 bytes, and decoding all of it as Shift-JIS would
    // garble the path.
    const RunResult cut = run(chipcut_path(), {path}, dir.path(), options);
    EXPECT_EQ(cut.status, 0);
    // English shows the host's separator in the paths the run forms.
    const bool english = std::string(locale).find("ja_JP") == std::string::npos &&
                         std::string(locale) != "LC_ALL=C";
    // The newlines on both sides make the path fill its line alone, so extra text around it would
    // not pass.
    EXPECT_NE(cut.output.find(english ? "\n地図.BM_/Bmp000.bmp\n"
                                      : "\n地図.BM_\\Bmp000.bmp\n"),
              std::string::npos)
        << cut.output;
    // Whatever separator is printed, the preview on disk is in a real subdirectory.
    EXPECT_TRUE(exists(dir / "地図.BM_/Bmp000.bmp"));

    MapPlan plan;
    plan.chips = {{"grass", "a.bmp", 0}};
    // Replaces the starter map that CHIPCUT has just made under this name with one whose chip is
    // known.
    write_file(dir / "地図.rme", make_map(plan));
    const RunResult bake =
        run(mapbake_path(), {"地図.rme"}, dir.path(), options);
    EXPECT_EQ(bake.status, 0);
    // Only the end of the line that names the input is searched for, because the words before the
    // colon change with the language.
    EXPECT_NE(bake.output.find(": 地図.rme\n"), std::string::npos)
        << bake.output;
    EXPECT_NE(bake.output.find("地図.d"), std::string::npos);
  }
}

// The chip names of an .rme are the Windows editor's Shift-JIS: the home
// listing prints their bytes as they stand, a UTF-8 console gets them
// decoded as code page 932, with each byte that starts no character of it
// shown as \xNN; controls are shown as \xNN everywhere. A path is the
// user's bytes, but for controls: on a UTF-8 console the C1 ones too.
TEST(Messages, ChipNamesOfAnEditorMap) {
  const struct {
    // Two of the literals are split before the A on purpose: a hex escape takes in every hex digit
    // that follows, so \x82A in one piece would be read as a single, too large number.
    std::string name;  // Shift-JIS bytes
    std::string utf8;  // as a UTF-8 console shows them
    // Equal to the name in every row but the one with ESC, the only control character below 0x20
    // in the table.
    std::string home;  // as the home listing shows them
  } chips[] = {
      {"\x91\x90\x8c\xb4", "草原", "\x91\x90\x8c\xb4"},
      {"\x90\x85", "水", "\x90\x85"},
      {"\x83\x8c\x83\x93\x83\x4b", "レンガ", "\x83\x8c\x83\x93\x83\x4b"},
      {"\xb1\xdd", "ｱﾝ", "\xb1\xdd"},  // half-width katakana
      {"\x82"
       "A",
       "\\x82A",
       "\x82"
       "A"},  // a lead byte without its trail
      {"\x80\xa0\xfd", "\\x80\\xa0\\xfd", "\x80\xa0\xfd"},  // no character
      {"\x1b[2J", "\\x1b[2J", "\\x1b[2J"},  // ESC, in every form
      {"\xc2\x9b", "ﾂ\\x9b", "\xc2\x9b"},   // Shift-JIS, not UTF-8's CSI
  };
  MapPlan plan;
  for (const auto& chip : chips) plan.chips.push_back({chip.name, "a.bmp", 0});
  // As a character this is U+009B, a C1 control, which some terminals obey like ESC followed by a
  // bracket.
  const std::string path = "a\xc2\x9b.rme";  // UTF-8 CSI in the name
  std::string home_listing, utf8_listing;
  // Builds the two expected listings in chip order, with lines such as "  1: " and the name. They
  // are searched for as one block, so the order is checked too, and that nothing stands between
  // the lines.
  for (size_t k = 0; k < std::size(chips); ++k) {
    const std::string number = "  " + std::to_string(k) + ": ";
    home_listing += number + chips[k].home + "\n";
    utf8_listing += number + chips[k].utf8 + "\n";
  }
  for (const char* locale :
       {"LC_ALL=C", "LANG=ja_JP.UTF-8", "LANG=en_US.UTF-8", "LC_ALL=C.UTF-8"}) {
    SCOPED_TRACE(locale);
    const bool home = std::string(locale) == "LC_ALL=C";
    TempDir dir;
    write_file(dir / path, make_map(plan));
    RunOptions options;
    options.locale = {locale};
    const RunResult r = run(mapbake_path(), {path}, dir.path(), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find(home ? home_listing : utf8_listing),
              std::string::npos)
        << r.output;
    // The home form prints the two bytes of the control unchanged; the UTF-8 forms print each as
    // an escape of four visible characters.
    EXPECT_NE(r.output.find(home ? ": " + path + "\n" : ": a\\xc2\\x9b.rme\n"),
              std::string::npos)
        << r.output;
    // The escapes are for display only: the file on disk has the path's own bytes in its name.
    EXPECT_TRUE(exists(dir / "a\xc2\x9b.d"));
  }
}

// Works on its own copy and removes the first occurrence only. A part that is not there leaves the
// text as it was, so callers must check separately that it was found.
std::string erased(std::string text, const std::string& part) {
  const size_t at = text.find(part);
  if (at != std::string::npos) text.erase(at, part.size());
  return text;
}

TEST(Messages, Flags) {
  for (const std::string& program :
       {chipcut_path(), mapbake_path(), mapview_path(), mapcut_path()}) {
    for (const char* locale :
         {"LC_ALL=C", "LANG=ja_JP.UTF-8", "LANG=en_US.UTF-8"}) {
      SCOPED_TRACE(program + " " + locale);
      const bool home = std::string(locale) == "LC_ALL=C";
      const bool english = std::string(locale) == "LANG=en_US.UTF-8";
      TempDir dir;
      RunOptions options;
      options.locale = {locale};
      // The reference for everything below: the output of a run without arguments, whose status is
      // 1 because no file was given.
      const RunResult usage = run(program, {}, dir.path(), options);
      EXPECT_EQ(usage.status, 1);
      for (const char* flag : {"--help", "-h"}) {
        const RunResult help = run(program, {flag}, dir.path(), options);
        // Same text as the usage, but asking for it is a success.
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.output, usage.output);
      }
      const RunResult version =
          run(program, {"--version"}, dir.path(), options);
      EXPECT_EQ(version.status, 0);
      // The version is the banner, the first line of the usage with its newline. Its length is
      // used below to find where the banner ends.
      EXPECT_EQ(version.output,
                usage.output.substr(0, usage.output.find('\n') + 1));
      // A lone -- ends the options and names no file, so it counts as giving no argument.
      EXPECT_EQ(run(program, {"--"}, dir.path(), options).output, usage.output);

      // Any other flag, and more than one file: a line that says so, on
      // the banner's heels, then the usage; the home listing has the
      // usage alone, as for no file at all.
      const struct {
        // In the last row -b comes after --, so it is a file like a and c, which makes the 3 in
        // the message. In the row with --bogus the unknown option is reported although a file is
        // given too.
        std::vector<std::string> args;
        std::string english, japanese;
      } refusals[] = {
          {{"-x"}, "unknown option -x\n", "-x というオプションはありません\n"},
          {{"--bogus", "a.bmp"},
           "unknown option --bogus\n",
           "--bogus というオプションはありません\n"},
          {{"-"}, "unknown option -\n", "- というオプションはありません\n"},
          {{"-\x1b[2J"},
           "unknown option -\\x1b[2J\n",
           "-\\x1b[2J というオプションはありません\n"},
          {{"a.bmp", "b.bmp"},
           "one file at a time, please: 2 were given\n",
           "ファイルは 1 回に 1 つだけ渡してください (2 個ありました)\n"},
          {{"--", "a", "-b", "c"},
           "one file at a time, please: 3 were given\n",
           "ファイルは 1 回に 1 つだけ渡してください (3 個ありました)\n"},
      };
      for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.args[0]);
        // MAPCUT takes every level's picture at once.
        if (program == mapcut_path() && refusal.args.back().back() != 'x' &&
            refusal.args.size() > 1 && refusal.args[0] != "--bogus")
          continue;
        // MAPCUT has by now passed over the two rows of several files, a.bmp with b.bmp and the
        // one that starts with --. It still runs the row with --bogus, which is refused for its
        // option.
        const RunResult r = run(program, refusal.args, dir.path(), options);
        EXPECT_EQ(r.status, 1);
        if (home) {
          EXPECT_EQ(r.output, usage.output);
          continue;
        }
        const std::string& line = english ? refusal.english : refusal.japanese;
        // Without the added line the output must be the usage exactly. This check would also pass
        // if the line were missing altogether, so the position is checked next.
        EXPECT_EQ(erased(r.output, line), usage.output);
        const size_t at = r.output.find(line);
        // Allows the line straight after the banner or after one blank line. A line that was not
        // found has the position npos and fails here.
        EXPECT_TRUE(at == version.output.size() ||
                    at == version.output.size() + 1)  // a blank line
            << r.output;
      }
      // Nothing else is a flag: these name files, which do not exist.
      for (const std::vector<std::string>& args :
           std::vector<std::vector<std::string>>{
               {"./-h"}, {"--", "-h"}, {"--", "-x.bmp"}, {"/?"}}) {
        const RunResult r = run(program, args, dir.path(), options);
        EXPECT_EQ(r.status, 1);
        // Everything in the usage after the banner is the help. Its absence, with status 1, shows
        // that the argument was taken for a file name and not for a flag.
        EXPECT_EQ(r.output.find(usage.output.substr(version.output.size())),
                  std::string::npos)
            << r.output;
      }
      // All runs of this program and locale shared the folder, so this covers the help, the
      // version, the refusals and the files that do not exist.
      EXPECT_TRUE(snapshot(dir.path()).empty());
    }
  }
}

// The help, in every form but the home listing, names what the program
// takes and writes today, and where the README is.
// Words a newcomer met that said the wrong thing: MAPCUT's sides are in
// cells, a PNG's sides are a picture's, and MAPBAKE bakes Tiled's maps
// too.
TEST(Messages, WordsForWhatIsMeant) {
  RunOptions english;
  english.locale = {"LANG=en_US.UTF-8"};
  RunOptions japanese;
  japanese.locale = {"LANG=ja_JP.UTF-8"};
  TempDir dir;
  const std::string help_en =
      run(mapcut_path(), {"--help"}, dir.path(), english).output;
  // The newline belongs to the search: the words have to end their line.
  EXPECT_NE(help_en.find("PNG, 10 to 1000 cells a side\n"), std::string::npos)
      << help_en;
  const std::string help_ja =
      run(mapcut_path(), {"--help"}, dir.path(), japanese).output;
  EXPECT_NE(help_ja.find("(縦横とも 10 から 1000 セル)\n"), std::string::npos)
      << help_ja;

  const std::string banner =
      run(mapbake_path(), {"--help"}, dir.path(), english).output;
  // The first line is compared whole, so a file type added to or dropped from the banner fails
  // here.
  EXPECT_EQ(banner.substr(0, banner.find('\n')),
            "MAPBAKE version 1.0 - turns a map drawn in the map editor (.rme) "
            "or in Tiled (.tmx, .tmj, .json) into a map for GAME BASIC for "
            "SEGASATURN");

  PngPlan plan;
  // 40 is 2 x 16 + 8, so the width alone is enough for the refusal.
  plan.width = 40;
  write_file(dir / "sheet.png", make_png(plan));
  const RunResult sides = run(chipcut_path(), {"sheet.png"}, dir.path(), english);
  EXPECT_EQ(sides.status, 1);
  // The newline in front requires the message to start a line of its own.
  EXPECT_TRUE(ends_with(sides.output,
                        "\nThe picture's width and height must both be "
                        "multiples of 16\n"))
      << sides.output;
}

TEST(Messages, HelpNamesWhatEachProgramTakes) {
  const struct {
    std::string program;
    // Each may stand anywhere in the help; the test does not look at order or layout, so the text
    // can be reworded freely as long as these stay.
    std::vector<std::string> names;
  } programs[] = {
      {chipcut_path(),
       {"BMP", "PNG", "paldata.d", "chrdata.d", "NAME.BM_", "NAME.rme",
        "NAME.tsx", "NAME.tmx", "man chipcut"}},
      {mapbake_path(),
       {"NAME.rme", "NAME.tmx", "NAME.tmj", "NAME.json", "NAME.d",
        "man mapbake"}},
      {mapview_path(),
       {"NAME.d", "paldata.d", "chrdata.d", "NAME.d.png", "NAME.d.attr.png",
        "chrdata.d.png", "man mapview"}},
      {mapcut_path(),
       {"BMP", "PNG", "SET.chips.png", "paldata.d", "chrdata.d", "SET.tsx",
        "NAME.rme", "NAME.tmx", "NAME.d", "--chips SET", "man mapcut"}},
  };
  for (const auto& p : programs) {
    for (const char* locale : {"LANG=ja_JP.UTF-8", "LANG=en_US.UTF-8"}) {
      SCOPED_TRACE(p.program + " " + locale);
      TempDir dir;
      RunOptions options;
      options.locale = {locale};
      const std::string help =
          run(p.program, {"--help"}, dir.path(), options).output;
      for (const std::string& name : p.names)
        EXPECT_NE(help.find(name), std::string::npos) << name << "\n" << help;
      EXPECT_NE(help.find("README.md"), std::string::npos);
      EXPECT_NE(help.find("share/doc/chipcut-mapbake-mapview"),
                std::string::npos);
      // Each language must name its own README, and README.txt is not contained in README-ja.txt,
      // so the Japanese name cannot satisfy the English check.
      EXPECT_NE(
          help.find(std::string(locale) == "LANG=ja_JP.UTF-8" ? "README-ja.txt"
                                                              : "README.txt"),
          std::string::npos);
    }
  }
}

// The UTF-8 form is the Shift-JIS decoded as code page 932, character
// for character, as glibc's converter has it.
TEST(Messages, CodePage932Table) {
  int characters = 0;
  // The range also takes in 0xA1 to 0xDF, which are whole characters by themselves, half-width
  // katakana. Such a pair, for instance 0xB1 0x41, decodes to two characters, and the comparison
  // covers that case as well.
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const std::string bytes = {static_cast<char>(lead),
                                 static_cast<char>(trail)};
      const std::string expected = converted(bytes, "CP932", "UTF-8");
      std::string utf8;
      const bool decoded = shift_jis_to_utf8(bytes, &utf8);
      // A result that begins with < is taken to mean that the converter has no such character: no
      // pair tried here can yield a real < first, since the lead byte is never ASCII. Leads 0xF0
      // to 0xF9 are code page 932's user-defined characters and are left out of the comparison.
      if (expected[0] == '<' || (lead >= 0xF0 && lead <= 0xF9)) continue;
      ++characters;
      EXPECT_TRUE(decoded) << std::hex << lead << " " << trail;
      EXPECT_EQ(utf8, expected) << std::hex << lead << " " << trail;
    }
  }
  // Keeps the loop honest: if the converter rejected everything, each pair would be skipped and no
  // comparison made, and the test would pass without this count.
  EXPECT_GT(characters, 7000);
  std::string utf8;
  // Backslash and tilde must stay the ASCII characters, not become the yen sign and overline that
  // some Shift-JIS tables put there. The two bytes after them are single-byte katakana.
  EXPECT_TRUE(shift_jis_to_utf8("a\\~\xb1\xdf", &utf8));
  EXPECT_EQ(utf8, "a\\~ｱﾟ");
  EXPECT_FALSE(shift_jis_to_utf8("\x82", &utf8));      // a lead byte alone
  EXPECT_FALSE(shift_jis_to_utf8("\x82\x20", &utf8));  // no trail byte
  EXPECT_FALSE(shift_jis_to_utf8("\x85\x40", &utf8));  // no such character
}

}  // namespace

// MAPBAKE end to end, and the whole road from a bitmap through CHIPCUT's
// starter map to the console map.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "tests/support.h"

namespace {

// Most tests build a map file from a MapPlan, run MAPBAKE on it in a temporary folder, and compare
// the exit status, the printed text and the M.d or FIELD.d left behind. The helpers below put the
// expected text together in the order it is printed: this banner, the input's name and size, the
// chip listing, then the closing line. Failure cases use the same pieces and stop where the run
// stops.
const std::string kBanner =
    "MAPBAKE バージョン 1.0 - マップエディタのデータ(.rme)を GAME BASIC for "
    "SEGASATURN 用のマップに変換します\n";
// Follows the banner when the run gets no argument or two; both cases exit with status 1.
const std::string kUsage =
    "\n"
    "外部の作者\n"
    "製作のマップエディタのデータ(.rme形式)のファイルを\n"
    "GAME BASIC for SEGASATURNの .0ファイルにコンバートします\n"
    "\n"
    "使い方\n"
    " rmeファイルを ドラッグ＆ドロップしてください\n";
// Printed once before the chip listing and once after it. A run that fails while reading the chips
// or cells, or while writing the map, has printed only the first.
const std::string kSeparator = "---------------------------\n";

// Chips named chip0, chip1 and so on, all with one path and attribute 0, so their cells carry no
// flag unless a test changes an attribute.
std::vector<Chip> chips(int count) {
  std::vector<Chip> out;
  for (int k = 0; k < count; ++k)
    out.push_back(
        {"chip" + std::to_string(k), "C:\\GAME\\FIELD.BM_\\Bmp.bmp", 0});
  return out;
}

// The listing as text: the index right-aligned to three places, so 7 gives "  7: " and 42 gives "
// 42: ". Names in a plan are the file's Shift-JIS bytes and are decoded here because
// RunResult::text is compared as UTF-8.
std::string listing(const std::vector<Chip>& chips) {
  std::string text;
  char number[32];
  for (size_t k = 0; k < chips.size(); ++k) {
    std::snprintf(number, sizeof number, "%3zu: ", k);
    text += number + decode_cp932(chips[k].name) + "\n";
  }
  return text;
}

// What has been printed once the size is accepted. The input's name appears just as it was given
// on the command line, and the size line ends in a space before its newline. Failures found later
// add their message to this.
std::string head_text(const std::string& input, int32_t width, int32_t height) {
  return kBanner + "コンバート元ファイル: " + input + "\n" +
         "マップサイズ: " + std::to_string(width) + " x " +
         std::to_string(height) + " \n";
}

// The whole text of a successful run. Size, chip count and names come from the plan, so it must be
// the same plan the input file was made from.
std::string success_text(const std::string& input, const std::string& output,
                         const MapPlan& plan) {
  return head_text(input, plan.width, plan.height) +
         "チップ数 : " + std::to_string(plan.chips.size()) + "\n" + kSeparator +
         listing(plan.chips) + kSeparator + output + "を出力しました。\n";
}

// The expected console map: width and height as 16-bit big-endian numbers, then the cell bytes as
// given. The number of cells is not checked against the sides, which lets a test pass no cells and
// get just the four header bytes.
Bytes console_map(int32_t width, int32_t height, const Bytes& cells) {
  Bytes out(4 + cells.size());
  out[0] = static_cast<uint8_t>(width >> 8);
  out[1] = static_cast<uint8_t>(width);
  out[2] = static_cast<uint8_t>(height >> 8);
  out[3] = static_cast<uint8_t>(height);
  std::copy(cells.begin(), cells.end(), out.begin() + 4);
  return out;
}

// A cell's byte is its chip number, with 0x80 added when the chip's attribute is odd. Attribute 3
// turns chip 3 into 0x83 and -1 turns chip 4 into 0x84, while 2 leaves chip 2 as 0x02: only the
// lowest bit counts, not whether the value is nonzero.
TEST(Mapbake, ConvertsCellsWithTheirChipsFlags) {
  MapPlan plan;
  plan.chips = {{"grass", "a", 0}, {"wall", "b", 1},  {"water", "c", 2},
                {"rock", "d", 3},  {"gate", "e", -1}, {"sand", "f", 5}};
  // In file order: each chip, negatives, and chips the map does not list.
  plan.cells = {0, 1, 2, 3, 4, 5, -1, INT32_MIN, 6, 63, 1};
  // The rest of the 10 x 10 map shows chip 1, whose attribute is 1, hence the 0x81 that fills the
  // expected bytes below.
  plan.cells.resize(100, 1);
  // Both negative cells become 0. Chips 6 and 63 are not in the list of six, so they have no
  // attribute to take a flag from and keep their plain numbers.
  Bytes expected = {0x00, 0x81, 0x02, 0x83, 0x84, 0x85,
                    0x00, 0x00, 0x06, 0x3F, 0x81};
  expected.resize(100, 0x81);

  TempDir dir;
  write_file(dir / "FIELD.rme", make_map(plan));
  const RunResult r = run(mapbake_path(), {"FIELD.rme"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, success_text("FIELD.rme", "FIELD.d", plan));
  EXPECT_EQ(read_file(dir / "FIELD.d"), console_map(10, 10, expected));
}

// The last name also has a backslash as folder separator and a second dot. The file is found in
// folder a, and only the final four characters are replaced: b.c.rme gives b.c.d.
TEST(Mapbake, ExtensionInAnyCase) {
  for (const char* name :
       {"FIELD.RME", "FIELD.Rme", "FIELD.rME", "a\\b.c.rme"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string input = name;
    std::string on_disk = input;
    // True only for the name with a folder. On disk the separator is a slash, but the printed
    // names must keep the backslash the user typed, so the two spellings are held apart.
    if (on_disk[1] == '\\') {
      ::mkdir((dir / "a").c_str(), 0755);
      on_disk[1] = '/';
    }
    MapPlan plan;
    write_file(dir / on_disk, make_map(plan));
    const std::string output = input.substr(0, input.size() - 4) + ".d";
    const RunResult r = run(mapbake_path(), {input}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, success_text(input, output, plan));
    std::string output_on_disk = on_disk.substr(0, on_disk.size() - 4) + ".d";
    EXPECT_EQ(read_file(dir / output_on_disk),
              console_map(10, 10, Bytes(100, 0)));
  }
}

// Sides from 10 to 1000 are accepted, both ends included; FailedRunsChangeNothing holds the values
// just outside, 9 and 1001.
TEST(Mapbake, SizesAndHeaders) {
  struct Case {
    int32_t width, height;
  } const good[] = {
      {10, 10}, {1000, 300}, {1000, 1000}, {10, 1000}, {200, 200}};
  for (const Case& c : good) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    TempDir dir;
    MapPlan plan;
    plan.width = c.width;
    plan.height = c.height;
    // With attribute 1 on chip 0, a map full of chip 0 becomes all 0x80, which tells converted
    // cells from bytes that were merely left zero.
    plan.chips = {{"x", "", 1}};
    write_file(dir / "M.rme", make_map(plan));
    const RunResult r = run(mapbake_path(), {"M.rme"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, success_text("M.rme", "M.d", plan));
    const Bytes out = read_file(dir / "M.d");
    // Has to stop the test on a mismatch, since the lines below take the first four bytes of out
    // and would run past the end of a shorter file.
    ASSERT_EQ(out.size(), 4u + static_cast<size_t>(c.width) * c.height);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4),
              console_map(c.width, c.height, {}));
    EXPECT_TRUE(std::all_of(out.begin() + 4, out.end(),
                            [](uint8_t b) { return b == 0x80; }));
  }
  // The two worked headers, byte for byte.
  TempDir dir;
  MapPlan plan;
  write_file(dir / "M.rme", make_map(plan));
  ASSERT_EQ(run(mapbake_path(), {"M.rme"}, dir.path()).status, 0);
  const Bytes small = read_file(dir / "M.d");
  EXPECT_EQ(Bytes(small.begin(), small.begin() + 4),
            (Bytes{0x00, 0x0A, 0x00, 0x0A}));
  // The second run finds the first run's M.d in place and must replace it. 1000 is 0x03E8 and 300
  // is 0x012C, so each of the four header bytes differs and a swapped order would show.
  plan.width = 1000;
  plan.height = 300;
  write_file(dir / "M.rme", make_map(plan));
  ASSERT_EQ(run(mapbake_path(), {"M.rme"}, dir.path()).status, 0);
  const Bytes big = read_file(dir / "M.d");
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 4),
            (Bytes{0x03, 0xE8, 0x01, 0x2C}));
}

// Names from empty to 1000 bytes must be listed whole, and a path of 5000 bytes must be passed
// over without disturbing the chips after it.
TEST(Mapbake, ChipListing) {
  MapPlan plan;
  plan.chips = chips(43);
  plan.chips[0].name = "";
  plan.chips[7].name = std::string(256, 'a');
  plan.chips[8].name = std::string(1000, 'b');
  plan.chips[42].name = "\x83\x5e\x83\x43\x83\x8b";  // "タイル" in Shift-JIS
  plan.chips[9].path = std::string(5000, 'p');
  TempDir dir;
  write_file(dir / "M.rme", make_map(plan));
  const RunResult r = run(mapbake_path(), {"M.rme"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, success_text("M.rme", "M.d", plan));
  // Spelled out for the lines whose shape matters.
  EXPECT_NE(r.text.find("\n  0: \n"), std::string::npos);
  // These checks write the line out instead of calling listing(), so a mistake in that helper
  // could not hide one in the program.
  EXPECT_NE(r.text.find("\n  7: " + std::string(256, 'a') + "\n"),
            std::string::npos);
  EXPECT_NE(r.text.find("\n 42: タイル\n"), std::string::npos);
  // RunResult::output holds the bytes as printed: the name reaches the console in Shift-JIS, while
  // the check above sees it decoded.
  EXPECT_NE(r.output.find(" 42: \x83\x5e\x83\x43\x83\x8b\n"),
            std::string::npos);
}

// The auxiliary records lie between the chips and the cells, so a length read wrongly would shift
// every cell. The strings run from empty to 70000 bytes, more than a 16-bit length can hold.
TEST(Mapbake, AuxiliaryRecordsAreReadPast) {
  MapPlan plan;
  plan.chips = chips(2);
  plan.chips[1].attribute = 1;
  plan.aux_count = 3;
  plan.aux = {{1, 2, "", "b", "cc", 0},
              {-1, -2, std::string(300, 'x'), "", "\x83\x5e", -1},
              {7, 7, "a", "bb", std::string(70000, 'c'), 9}};
  plan.cells.assign(100, 1);
  TempDir dir;
  write_file(dir / "M.rme", make_map(plan));
  const RunResult r = run(mapbake_path(), {"M.rme"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "M.d"), console_map(10, 10, Bytes(100, 0x81)));

  // A negative count means none; bytes after the last cell change nothing.
  plan.aux_count = -5;
  // The records go along with the count, so that the cells follow directly after the negative
  // number.
  plan.aux.clear();
  Bytes file = make_map(plan);
  file.insert(file.end(), {9, 9, 9});
  write_file(dir / "M.rme", file);
  EXPECT_EQ(run(mapbake_path(), {"M.rme"}, dir.path()).status, 0);
  EXPECT_EQ(read_file(dir / "M.d"), console_map(10, 10, Bytes(100, 0x81)));
}

// The output belongs beside the input, not in the working folder, and both long names must be
// printed uncut.
TEST(Mapbake, PathsOfAnyLength) {
  TempDir dir;
  const std::string input = make_deep_directory(dir.path(), 300) + "/M.rme";
  MapPlan plan;
  write_file(dir / input, make_map(plan));
  const std::string output = input.substr(0, input.size() - 4) + ".d";
  const RunResult r = run(mapbake_path(), {input}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, success_text(input, output, plan));
  EXPECT_EQ(read_file(dir / output), console_map(10, 10, Bytes(100, 0)));
}

// The two ends of the accepted range; 65 and -1 are refused in FailedRunsChangeNothing. Cell value
// 63 suits both: with 64 chips it is the last one, with none it is a chip the map does not list,
// and either way it comes out as 0x3F.
TEST(Mapbake, ChipCounts) {
  for (int count : {0, 64}) {
    SCOPED_TRACE(count);
    MapPlan plan;
    plan.chips = chips(count);
    plan.cells.assign(100, 63);
    TempDir dir;
    write_file(dir / "M.rme", make_map(plan));
    const RunResult r = run(mapbake_path(), {"M.rme"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, success_text("M.rme", "M.d", plan));
    EXPECT_EQ(read_file(dir / "M.d"), console_map(10, 10, Bytes(100, 0x3F)));
  }
}

// A run that fails leaves the directory as it was, an earlier console
// map included.
struct FailCase {
  // Names the case in the trace of a failed check.
  const char* what;
  std::vector<std::string> args;
  // Runs in the empty folder before the loop adds an earlier M.d and takes its snapshot, so it may
  // put something else at that name.
  std::function<void(const TempDir&)> setup;
  std::string text;  // after the banner
};

// Overwrites four bytes at offset with value, lowest byte first: -3 becomes FD FF FF FF. The file
// is taken by value, so the caller's good map stays usable for other cases, and at() throws on an
// offset outside it.
Bytes with_field(Bytes file, size_t offset, int32_t value) {
  for (int i = 0; i < 4; ++i)
    file.at(offset + i) =
        static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  return file;
}

// Each case expects status 1, its exact text after the banner, and a folder equal to its snapshot.
// The text also fixes how far the run got: a bad size is reported before the size line, a bad chip
// count after it, and a bad cell only after all chips are listed.
TEST(Mapbake, FailedRunsChangeNothing) {
  MapPlan base;
  base.chips = chips(2);
  const Bytes good = make_map(base);
  // Makes a setup step that writes the given map. The lambda copies the bytes but keeps only a
  // pointer to the name, so the name must outlive it, as a string literal does.
  auto with = [](const Bytes& file, const char* name = "M.rme") {
    return [file, name](const TempDir& d) { write_file(d / name, file); };
  };
  // One cell is enough whatever the sides say, because these sizes are refused from the header
  // before any cell is needed.
  auto sized = [](int32_t width, int32_t height) {
    MapPlan plan;
    plan.width = width;
    plan.height = height;
    plan.cells.assign(1, 0);
    return make_map(plan);
  };
  // The chip count is the third number of the header, at offset 8 after width and height. Two
  // chips still follow it, so the refusal must come from the count itself.
  auto counted = [&](int32_t count) { return with_field(good, 8, count); };
  const std::string head = "コンバート元ファイル: M.rme\n";
  const std::string size_line = "マップサイズ: 10 x 10 \n";
  // The listing as far as chip 0. Cases that get past chip 1 add its line themselves.
  const std::string listed = "チップ数 : 2\n" + kSeparator + "  0: chip0\n";
  MapPlan bad_cell = base;
  bad_cell.cells.assign(100, 0);
  // 64 is the lowest cell value out of range. The later 100 must not be mentioned, as the run
  // stops at the first bad cell.
  bad_cell.cells[57] = 64;
  bad_cell.cells[80] = 100;
  MapPlan huge_cell = base;
  huge_cell.cells.assign(100, 1);
  // The low 16 bits of this value are all ones. Narrowed to a signed short it would be -1 and pass
  // as an empty cell, so the range check has to see all 32 bits.
  huge_cell.cells[0] = INT32_MAX;
  MapPlan negative_string = base;
  negative_string.chips[1].name = "xyz";
  const Chip& first = negative_string.chips[0];
  // Where the second chip's name length lies: the 12-byte header, then the first chip's name
  // length, name, path length, path and attribute. With chip0 and its 25-byte path that is 12 + 4
  // + 5 + 4 + 25 + 4 = 54.
  const size_t second_name =
      12 + 4 + first.name.size() + 4 + first.path.size() + 4;
  // Chip 0 is still listed in the expected text, because a chip's line is printed before the next
  // chip is read.
  Bytes negative_string_file =
      with_field(make_map(negative_string), second_name, -3);

  const FailCase cases[] = {
      {"no argument", {}, [](const TempDir&) {}, kUsage},
      {"two arguments", {"M.rme", "M.rme"}, with(good), kUsage},
      {"no such file",
       {"NONE.rme"},
       [](const TempDir&) {},
       "NONE.rme がオープンできませんでした\n"},
      {"a directory",
       {"M.rme"},
       [](const TempDir& d) { ::mkdir((d / "M.rme").c_str(), 0755); },
       "M.rme がオープンできませんでした\n"},
      {"name of two characters",
       {"ab"},
       with(good, "ab"),
       "コンバート元ファイル: ab\n拡張子が .rme ではありません\n"},
      {"extension .rm",
       {"FIELD.rm"},
       with(good, "FIELD.rm"),
       "コンバート元ファイル: FIELD.rm\n拡張子が .rme ではありません\n"},
      {"extension .rmex",
       {"FIELD.rmex"},
       with(good, "FIELD.rmex"),
       "コンバート元ファイル: FIELD.rmex\n拡張子が .rme ではありません\n"},
      {"extension without its dot",
       {"FIELDxrme"},
       with(good, "FIELDxrme"),
       "コンバート元ファイル: FIELDxrme\n拡張子が .rme ではありません\n"},
      {"width 9",
       {"M.rme"},
       with(sized(9, 10)),
       head + "マップサイズが不正です。\n"},
      {"height 9",
       {"M.rme"},
       with(sized(10, 9)),
       head + "マップサイズが不正です。\n"},
      {"width 1001",
       {"M.rme"},
       with(sized(1001, 10)),
       head + "マップサイズが不正です。\n"},
      {"height 1001",
       {"M.rme"},
       with(sized(10, 1001)),
       head + "マップサイズが不正です。\n"},
      {"negative width",
       {"M.rme"},
       with(sized(-10, 10)),
       head + "マップサイズが不正です。\n"},
      {"negative height",
       {"M.rme"},
       with(sized(10, -1000)),
       head + "マップサイズが不正です。\n"},
      {"width 10 in the low 16 bits",
       {"M.rme"},
       with(sized(0x1000A, 10)),
       head + "マップサイズが不正です。\n"},
      {"65 chips",
       {"M.rme"},
       with(counted(65)),
       head + size_line + "チップ数が 64 個を超えています"},
      {"-1 chips",
       {"M.rme"},
       with(counted(-1)),
       head + size_line + "チップ数が 64 個を超えています"},
      {"directory at the output",
       {"M.rme"},
       [&](const TempDir& d) {
         // The input must be a good map here, so that the directory at M.d is the only reason to
         // fail.
         with(good)(d);
         ::mkdir((d / "M.d").c_str(), 0755);
       },
       head + size_line + "M.d がオープンできませんでした\n"},
      {"cell value 64",
       {"M.rme"},
       with(make_map(bad_cell)),
       head + size_line + listed + "  1: chip1\n" +
           "セル 57 のチップ番号 64 が範囲外です\n"},
      {"huge cell value",
       {"M.rme"},
       with(make_map(huge_cell)),
       head + size_line + listed + "  1: chip1\n" +
           "セル 0 のチップ番号 2147483647 が範囲外です\n"},
      {"negative string length",
       {"M.rme"},
       with(negative_string_file),
       head + size_line + listed + "M.rme の内容が不正です\n"},
      {"auxiliary records beyond the file",
       {"M.rme"},
       with(Bytes{10,   0,    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                  0xFF, 0x7F, 1, 2, 3,  4, 5, 6, 7, 8, 0, 0, 0,    0}),
       head + size_line + "チップ数 : 0\n" + kSeparator +
           "M.rme のデータが途中で終わっています\n"},
      {"chip count beyond the file",
       {"M.rme"},
       with(Bytes{10, 0, 0, 0, 10, 0, 0, 0, 64, 0, 0, 0}),
       head + size_line + "チップ数 : 64\n" + kSeparator +
           "M.rme のデータが途中で終わっています\n"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.setup(dir);
    // Leaves the directory made by the output case alone; elsewhere this gives the run an earlier
    // map it could damage.
    if (!exists(dir / "M.d"))
      write_file(dir / "M.d", std::string("earlier map"));
    // Taken after all preparation, so any difference afterwards is the run's doing, a leftover
    // temporary file included.
    const Tree before = snapshot(dir.path());
    const RunResult r = run(mapbake_path(), c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, kBanner + c.text);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// Cuts the map at each length from 0 to one byte short, so the end falls inside every number and
// string of the header, chips, auxiliary record and cells. The plan is kept small because each
// length costs one run.
TEST(Mapbake, EveryCutOfAGoodFile) {
  MapPlan plan;
  plan.chips = {{"ab", "pq", 1}, {"", "r", 0}};
  plan.aux_count = 1;
  plan.aux = {{1, 2, "x", "", "yz", 3}};
  plan.cells.assign(100, 1);
  const Bytes good = make_map(plan);
  TempDir dir;
  write_file(dir / "M.d", std::string("earlier map"));
  for (size_t length = 0; length < good.size(); ++length) {
    write_file(
        dir / "M.rme",
        Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)));
    const Tree before = snapshot(dir.path());
    const RunResult r = run(mapbake_path(), {"M.rme"}, dir.path());
    ASSERT_EQ(r.status, 1) << "cut at " << length;
    // Only the end of the text is compared: how many lines come before the message depends on
    // where the cut falls.
    ASSERT_TRUE(
        r.text.size() > 0 &&
        r.text.rfind("M.rme のデータが途中で終わっています\n") ==
            r.text.size() -
                std::string("M.rme のデータが途中で終わっています\n").size())
        << "cut at " << length << ": " << r.text;
    ASSERT_EQ(snapshot(dir.path()), before) << "cut at " << length;
  }
  // The uncut file must pass, which shows that the missing bytes alone caused the failures above.
  write_file(dir / "M.rme", good);
  EXPECT_EQ(run(mapbake_path(), {"M.rme"}, dir.path()).status, 0);
}

TEST(Mapbake, FailedWriteKeepsTheEarlierMap) {
  MapPlan plan;
  // 100 x 100 cells make a console map of 10004 bytes, about twice the limit set below, so writing
  // it must fail partway.
  plan.width = plan.height = 100;
  TempDir dir;
  write_file(dir / "M.rme", make_map(plan));
  write_file(dir / "M.d", std::string("earlier map"));
  const Tree before = snapshot(dir.path());
  RunOptions options;
  options.file_size_limit = 5000;
  const RunResult r = run(mapbake_path(), {"M.rme"}, dir.path(), options);
  EXPECT_EQ(r.status, 1);
  // Only one separator is expected: the write error is reported before the listing is closed.
  EXPECT_EQ(r.text, head_text("M.rme", 100, 100) + "チップ数 : 0\n" +
                        kSeparator + "M.d に書き込めませんでした\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The folder is writable by anyone, so a new file could be created there and renamed over M.d. The
// run must refuse because of the mode of M.d itself.
TEST(Mapbake, ReadOnlyOutputIsNotReplaced) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  write_file(dir / "M.rme", make_map(MapPlan{}));
  write_file(dir / "M.d", std::string("earlier map"));
  ::chmod((dir / "M.d").c_str(), 0444);
  const Tree before = snapshot(dir.path());
  RunOptions options;
  // Permission bits do not hold back the superuser, so the run needs an ordinary user for mode
  // 0444 to matter.
  options.as_other_user = true;
  const RunResult r = run(mapbake_path(), {"M.rme"}, dir.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text,
            head_text("M.rme", 10, 10) + "M.d がオープンできませんでした\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(Mapbake, InterruptedRunLeavesNoTemporaryFiles) {
  // A listing longer than the console buffer and the pipe, which nobody
  // reads, stops the run after the console map has been created.
  MapPlan plan;
  plan.chips = chips(64);
  // 64 names of 4000 bytes make 256000 bytes of listing, well beyond the 64 KiB a Linux pipe holds
  // by default.
  for (Chip& chip : plan.chips) chip.name = std::string(4000, 'n');
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    write_file(dir / "M.rme", make_map(plan));
    write_file(dir / "M.d", std::string("earlier map"));
    const Tree before = snapshot(dir.path());
    const Started started = start(mapbake_path(), {"M.rme"}, dir.path());
    // The signal must arrive while the temporary file exists. Sent earlier, it would end a run
    // that had nothing to clean up, and the test would prove nothing.
    ASSERT_TRUE(wait_for_temp_file(dir.path()));
    ::kill(started.pid, signal);
    // The status follows the shell's convention for a signal, for example 130 for SIGINT (2) and
    // 143 for SIGTERM (15).
    EXPECT_EQ(wait(started).status, 128 + signal);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// Every write to /dev/full fails for lack of space. The run reports that with status 1, yet the
// console map is complete, unlike the failures above that keep the earlier one.
TEST(Mapbake, ConsoleThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  write_file(dir / "M.rme", make_map(MapPlan{}));
  RunOptions options;
  options.stdout_path = "/dev/full";
  EXPECT_EQ(run(mapbake_path(), {"M.rme"}, dir.path(), options).status, 1);
  EXPECT_EQ(read_file(dir / "M.d"), console_map(10, 10, Bytes(100, 0)));
}

// A 48 x 32 picture holds 3 x 2 chips of 16 x 16 pixels. CHIPCUT names them bmp000 to bmp005 and
// writes a starter map of 16 x 16 cells, all chip 0, which MAPBAKE turns into 256 zero bytes.
TEST(Road, BitmapToConsoleMap) {
  TempDir dir;
  BitmapPlan picture;
  picture.width = 48;
  picture.height = 32;
  write_file(dir / "FIELD.BMP", make_bitmap(picture));
  ASSERT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
  const RunResult r = run(mapbake_path(), {"FIELD.rme"}, dir.path());
  EXPECT_EQ(r.status, 0);
  std::string names;
  for (int k = 0; k < 6; ++k)
    names += "  " + std::to_string(k) + ": bmp00" + std::to_string(k) + "\n";
  EXPECT_EQ(r.text, head_text("FIELD.rme", 16, 16) + "チップ数 : 6\n" +
                        kSeparator + names + kSeparator +
                        "FIELD.dを出力しました。\n");
  EXPECT_EQ(read_file(dir / "FIELD.d"), console_map(16, 16, Bytes(256, 0)));
}

// No road turns the tile set's files into a map or draws over the user's
// picture: the run that would is refused and leaves every file as it was.
TEST(Road, NamesThatWouldDestroyAFileAreRefused) {
  // Two chips side by side, for the runs of CHIPCUT; the level below is 10 x 10 cells of 16
  // pixels, for those of MAPCUT.
  BitmapPlan sheet;
  sheet.width = 32;
  sheet.height = 16;
  BitmapPlan level;
  level.width = 160;
  level.height = 160;
  // One run of a program in the case's folder, with the exit status it must give: 0 for the steps
  // that prepare it, 1 for the refused one.
  struct Step {
    std::string program;
    std::string argument;
    int status;
  };
  const struct {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<Step> before;  // runs that make the folder
    Step refused;
  } cases[] = {
      {"the palette file baked",
       {{"paldata.bmp", make_bitmap(sheet)}},
       {{chipcut_path(), "paldata.bmp", 0}},
       {mapbake_path(), "paldata.rme", 1}},
      {"MAPVIEW's chip sheet cut again, then baked",
       {{"FIELD.BMP", make_bitmap(sheet)}},
       {{chipcut_path(), "FIELD.BMP", 0},
        {mapview_path(), "chrdata.d", 0},
        {chipcut_path(), "chrdata.d.png", 0}},
       {mapbake_path(), "chrdata.rme", 1}},
      {"a Tiled map of the character file's name",
       {{"Chrdata.bmp", make_bitmap(sheet)}},
       {{chipcut_path(), "Chrdata.bmp", 0}},
       {mapbake_path(), "Chrdata.tmx", 1}},
      {"MAPCUT of the palette file's name",
       {{"paldata.d", Bytes(512, 7)}, {"PalData.png", make_bitmap(level)}},
       {},
       {mapcut_path(), "PalData.png", 1}},
      {"MAPCUT of MAPVIEW's picture",
       {{"L.d.png", make_bitmap(level)}},
       {},
       {mapcut_path(), "L.d.png", 1}},
      {"CHIPCUT of MAPVIEW's marked picture",
       {{"L.d.attr.png", make_bitmap(sheet)}},
       {},
       {chipcut_path(), "L.d.attr.png", 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& file : c.files) write_file(dir / file.first, file.second);
    // A preparing run that fails ends the test, since the refusal would then be tried on a folder
    // that lacks the files it is meant to protect.
    for (const Step& step : c.before)
      ASSERT_EQ(run(step.program, {step.argument}, dir.path()).status,
                step.status)
          << step.argument;
    // Includes what the preparing runs wrote, so the refused run may change neither the user's
    // pictures nor the tile set's files. Its message is not compared, only shown if the status is
    // wrong.
    const Tree before = snapshot(dir.path());
    const RunResult r = run(c.refused.program, {c.refused.argument}, dir.path());
    EXPECT_EQ(r.status, c.refused.status) << r.text;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace

/*
 * Checks the exact bytes of a generated starter map, then the reading and writing of the 32-bit
 * integers and length-prefixed strings such files are made of. Inputs are built in memory, wrapped
 * in a MemorySource and taken through a Reader, whose position moves on with each call, so reads
 * must come in file order. The last test exercises the Reader alone, across its block ends.
 */
#include "formats/editor_map.h"

#include <gtest/gtest.h>

#include "tests/builders.h"

namespace {

TEST(StarterMap, TwoChipExample) {
  const Bytes map = starter_map("C:\\GAME\\FIELD.BM_", 2);
  Bytes expected = {0x10, 0, 0, 0,  // width 16
                    0x10, 0, 0, 0,  // height 16
                    0x02, 0, 0, 0,  // two chips
                    0x06, 0, 0, 0, 'b', 'm', 'p', '0', '0', '0', 0x1C, 0, 0, 0};
  const std::string path0 = "C:\\GAME\\FIELD.BM_\\Bmp000.bmp";
  expected.insert(expected.end(), path0.begin(), path0.end());
  expected.insert(expected.end(),
                  {0, 0, 0, 0,  // attribute
                   0x06, 0, 0, 0, 'b', 'm', 'p', '0', '0', '1', 0x1C, 0, 0, 0});
  const std::string path1 = "C:\\GAME\\FIELD.BM_\\Bmp001.bmp";
  expected.insert(expected.end(), path1.begin(), path1.end());
  expected.insert(expected.end(), {0, 0, 0, 0,    // attribute
                                   0, 0, 0, 0});  // no auxiliary records
  // A header of 12 bytes, 46 for each chip (4 + 6 name, 4 + 28 path, 4 attribute) and the
  // auxiliary count: 12 + 2 * 46 + 4 = 108.
  ASSERT_EQ(expected.size(), 108u);
  // Each cell takes four bytes, so 108 + 256 * 4 = 1132.
  expected.resize(1132, 0);  // 256 cells of chip 0
  EXPECT_EQ(map, expected);
}

TEST(StarterMap, Sizes) {
  // 12 + 64 * 46 + 4 + 1024 = 3984; without chips, 1040 are left.
  EXPECT_EQ(starter_map("C:\\GAME\\FIELD.BM_", 64).size(), 3984u);
  EXPECT_EQ(starter_map("C:\\GAME\\FIELD.BM_", 0).size(), 1040u);
  // Any length of path is stored whole.
  const std::string long_dir(600, 'd');
  const Bytes map = starter_map(long_dir, 1);
  // A chip takes 18 bytes besides its path, which is the directory's 600 and 11 for "\Bmp000.bmp".
  EXPECT_EQ(map.size(), 1040u + 18 + 611);
  // The path's length starts at 22, after the header (12) and the chip's name with its count (4 +
  // 6).
  EXPECT_EQ(map[22], 0x63);  // 611 = 0x263
  EXPECT_EQ(map[23], 0x02);
}

struct ReadCase {
  const char* what;
  Bytes file;
  ReadResult result;
  std::string text;
};

// Takes the count apart from the bytes, so that a case can state a length its data does not have.
Bytes lp(int32_t count, const std::string& bytes) {
  Bytes out;
  put_le32(out, count);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

TEST(EditorMap, ReadLengthPrefixedStrings) {
  const std::string long_name(300, 'n');
  const std::string sjis_name = "\x83\x5e\x83\x43\x83\x8b";  // "タイル"
  // A negative count is invalid whatever follows it; one that is merely too large, even INT32_MAX,
  // is reported as a file that ends early.
  const ReadCase cases[] = {
      {"empty", lp(0, ""), ReadResult::kOk, ""},
      {"256 bytes", lp(256, std::string(256, 'x')), ReadResult::kOk,
       std::string(256, 'x')},
      {"longer than 256", lp(300, long_name), ReadResult::kOk, long_name},
      {"Shift-JIS", lp(6, sjis_name), ReadResult::kOk, sjis_name},
      {"bytes after the string", lp(2, "abcd"), ReadResult::kOk, "ab"},
      {"negative count", lp(-1, "abc"), ReadResult::kInvalid, ""},
      {"bit 31 set", lp(INT32_MIN, "abc"), ReadResult::kInvalid, ""},
      {"count beyond the file", lp(4, "abc"), ReadResult::kEndsEarly, ""},
      {"huge count", lp(INT32_MAX, "abc"), ReadResult::kEndsEarly, ""},
      {"count cut short", {5, 0, 0}, ReadResult::kEndsEarly, ""},
      {"nothing", {}, ReadResult::kEndsEarly, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.file);
    Reader in(source);
    std::string text;
    EXPECT_EQ(read_lp_string(in, &text), c.result);
    if (c.result == ReadResult::kOk) {
      EXPECT_EQ(text, c.text);
    }
    // Reading past a string meets the same result.
    Reader past(source);
    // The first Reader has already moved on, so a fresh one starts again at the count.
    EXPECT_EQ(read_lp_string(past, nullptr), c.result);
  }
}

TEST(EditorMap, FieldsFollowOneAnother) {
  Bytes file;
  put_le32(file, -7);
  put_string(file, "");
  put_string(file, "name");
  put_le32(file, 0x12345678);
  MemorySource source(file);
  Reader in(source);
  int32_t value = 0;
  std::string text;
  ASSERT_EQ(read_le32(in, &value), ReadResult::kOk);
  EXPECT_EQ(value, -7);
  ASSERT_EQ(read_lp_string(in, &text), ReadResult::kOk);
  EXPECT_EQ(text, "");
  // With no place to store it, the string must still be passed over whole, or the next integer
  // would be read from inside "name".
  ASSERT_EQ(read_lp_string(in, nullptr), ReadResult::kOk);
  ASSERT_EQ(read_le32(in, &value), ReadResult::kOk);
  EXPECT_EQ(value, 0x12345678);
  EXPECT_EQ(read_le32(in, &value), ReadResult::kEndsEarly);
}

TEST(EditorMap, WriteHelpers) {
  Bytes out;
  write_le32(out, -2);
  write_lp_string(out, "ab");
  EXPECT_EQ(out, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'a', 'b'}));
}

TEST(Reader, ReadsAcrossBlocks) {
  // Longer than one block, read in pieces that straddle block ends.
  Bytes file(3 * Reader::kBlockBytes + 123);
  // i * 31 alone repeats every 256 bytes; i / 251 makes bytes 256 apart differ, so data from a
  // wrong offset shows.
  for (size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<uint8_t>(i * 31 + i / 251);
  MemorySource source(file);
  Reader in(source, 5);
  Bytes got;
  const size_t pieces[] = {3, Reader::kBlockBytes, 7, Reader::kBlockBytes + 9,
                           1};
  for (size_t n : pieces) {
    Bytes piece(n);
    ASSERT_TRUE(in.read(piece.data(), n));
    got.insert(got.end(), piece.begin(), piece.end());
  }
  ASSERT_TRUE(in.skip(100));
  // Starting at 5, the pieces take two blocks and 20 bytes and the skip 100, which leaves one
  // block less 2 bytes.
  EXPECT_EQ(in.remaining(), file.size() - 5 - got.size() - 100);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + 5));
  // One byte more than is left, so the read must fail.
  Bytes rest(in.remaining() + 1);
  EXPECT_FALSE(in.read(rest.data(), rest.size()));
}

}  // namespace

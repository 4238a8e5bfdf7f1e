/*
 * Feeds hand-built bitmaps to the bitmap reader and compares the error code or the decoded
 * picture. A case describes its file in a BitmapPlan, make_bitmap turns that into bytes, and the
 * local read takes them through header parsing, header check and pixel reading, stopping at the
 * first error. The header rules are also tried directly, without a file. Damaged files come from
 * plans with faulty streams, from patched header fields and from cutting good files short.
 */
#include "formats/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/builders.h"

namespace {

BitmapError read(const Bytes& file, Picture* picture) {
  // The parser gets a bare pointer and no length, so shorter input has to be turned away before
  // the call.
  if (file.size() < kBitmapHeaderBytes) return BitmapError::kBroken;
  const BitmapHeader header = parse_bitmap_header(file.data());
  const BitmapError error = check_bitmap_header(header);
  if (error != BitmapError::kNone) return error;
  MemorySource source(file);
  return read_picture(source, header, picture);
}

BitmapError read(const Bytes& file) {
  Picture picture;
  return read(file, &picture);
}

// Patches a copy, so the caller's bytes stay as they were. The offset is not checked: offset + 3
// must lie inside the file. In these files the pixel data offset sits at byte 10 and the header
// size at byte 14.
Bytes with_le32(Bytes file, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return file;
}

TEST(Bitmap, HeaderFields) {
  BitmapPlan plan;
  plan.width = 32;
  plan.height = 48;
  const Bytes file = make_bitmap(plan);
  const BitmapHeader header = parse_bitmap_header(file.data());
  EXPECT_EQ(header.file_size, 54 + 1024 + 32 * 48);
  // 14 + 40 bytes of headers and 256 entries of 4 bytes: 54 + 1024 = 1078.
  EXPECT_EQ(header.pixel_offset, 1078);
  EXPECT_EQ(header.width, 32);
  EXPECT_EQ(header.height, 48);
  EXPECT_EQ(header.bits_per_pixel, 8);
}

// Rows with two faults pin the order of the checks: sides, then depth, then width and chip count,
// then compression. For example 144 x 128 at 24 bits has 72 chips, over the limit of 64, yet must
// report the depth.
TEST(Bitmap, ChecksInOrder) {
  struct Case {
    int32_t width, height;
    int16_t bits;
    uint32_t compression;
    BitmapError expected;
  } const cases[] = {
      {128, 128, 8, 0, BitmapError::kNone},  // 64 chips
      {144, 128, 8, 0, BitmapError::kTooManyChips},
      {1024, 16, 8, 0, BitmapError::kNone},
      {16, 1024, 8, 0, BitmapError::kNone},
      {1040, 16, 8, 0, BitmapError::kTooManyChips},
      {20, 16, 8, 0, BitmapError::kSides},
      {16, 20, 8, 0, BitmapError::kSides},
      {32, 32, 24, 0, BitmapError::kDepth},
      {20, 20, 24, 0, BitmapError::kSides},  // sides come first
      {32, 32, 4, 0, BitmapError::kDepth},
      {32, 32, 1, 0, BitmapError::kDepth},
      {144, 128, 24, 0, BitmapError::kDepth},
      {0, 32, 8, 0, BitmapError::kNone},
      {32, 0, 8, 0, BitmapError::kNone},
      {-32, 32, 8, 0, BitmapError::kWidth},
      {-2048, 16, 8, 0, BitmapError::kWidth},
      {-20, 32, 8, 0, BitmapError::kSides},
      {32, -32, 8, 0, BitmapError::kNone},  // top-down
      {16, -1040, 8, 0, BitmapError::kTooManyChips},
      {16, INT32_MIN, 8, 0, BitmapError::kTooManyChips},
      {INT32_MAX - 15, 16, 8, 0, BitmapError::kTooManyChips},
      {INT32_MAX - 15, 0, 8, 0, BitmapError::kNone},
      {144, 128, 8, 2, BitmapError::kTooManyChips},
      {-32, 32, 8, 2, BitmapError::kWidth},
      {32, 32, 8, 1, BitmapError::kNone},
      {32, 32, 8, 2, BitmapError::kCompressed},
      {32, 32, 8, 3, BitmapError::kCompressed},
      {32, 32, 8, 0xFFFFFFFF, BitmapError::kCompressed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << "x" << c.bits
                 << " compression " << c.compression);
    // Filled in by hand, so sides such as INT32_MAX - 15, a multiple of 16, need no file of that
    // size.
    BitmapHeader header;
    header.width = c.width;
    header.height = c.height;
    header.bits_per_pixel = c.bits;
    header.compression = c.compression;
    EXPECT_EQ(check_bitmap_header(header), c.expected);
  }
}

// The table begins at 14 + header_size, that is at 54, 122 or 138; a reader fixed on 54 would pick
// up filler from the longer headers.
TEST(Bitmap, ColourTableFollowsTheHeader) {
  for (uint32_t header_size : {40u, 108u, 124u}) {
    SCOPED_TRACE(header_size);
    BitmapPlan plan;
    plan.header_size = header_size;
    Picture picture;
    ASSERT_EQ(read(make_bitmap(plan), &picture), BitmapError::kNone);
    for (int i = 0; i < 256; ++i) {
      const Entry e = default_entry(i);
      ASSERT_EQ(0, std::memcmp(&picture.colour_table[4 * i], &e, 4)) << i;
    }
    // Pixel (5, 3) is 5 * 7 + 3 * 29 = 122, while the transposed (3, 5) would give 166.
    EXPECT_EQ(picture.at(5, 3), default_pixel(5, 3));
  }
}

// Entries past the stored ones must read as zeros, and the pixels follow the short table directly:
// with 2 colours they start at 14 + 124 + 8 = 146.
TEST(Bitmap, ShortColourTable) {
  for (uint32_t used : {1u, 2u, 255u}) {
    SCOPED_TRACE(used);
    BitmapPlan plan;
    plan.header_size = 124;
    plan.colours_used = used;
    Picture picture;
    ASSERT_EQ(read(make_bitmap(plan), &picture), BitmapError::kNone);
    for (uint32_t i = 0; i < 256; ++i) {
      Entry expected = {0, 0, 0, 0};
      if (i < used) expected = default_entry(static_cast<int>(i));
      ASSERT_EQ(0, std::memcmp(&picture.colour_table[4 * i], &expected, 4))
          << i;
    }
    // The index here is 540 mod 256 = 28, beyond a table of 1 or 2 colours, and must still come
    // back unchanged.
    EXPECT_EQ(picture.at(15, 15), default_pixel(15, 15));
  }
  // 0 and anything above 255 mean a full table.
  for (uint32_t used : {0u, 256u, 1000u}) {
    BitmapPlan plan;
    plan.colours_used = used;
    Picture picture;
    ASSERT_EQ(read(make_bitmap(plan), &picture), BitmapError::kNone);
    // Entry 255 is 255, 0, 253, 90, so a table cut short and filled with zeros would not match.
    const Entry last = default_entry(255);
    EXPECT_EQ(0, std::memcmp(&picture.colour_table[4 * 255], &last, 4));
  }
}

TEST(Bitmap, TopDownReadsLikeBottomUp) {
  BitmapPlan plan;
  plan.width = 32;
  plan.height = 48;
  Picture bottom_up, top_down;
  ASSERT_EQ(read(make_bitmap(plan), &bottom_up), BitmapError::kNone);
  plan.top_down = true;
  ASSERT_EQ(read(make_bitmap(plan), &top_down), BitmapError::kNone);
  EXPECT_EQ(top_down.tiles_x, 2);
  EXPECT_EQ(top_down.tiles_y, 3);
  EXPECT_EQ(top_down.pixels, bottom_up.pixels);
  // Equal pictures could both be upside down, so the pixels are also compared with their source.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(top_down.at(x, y), default_pixel(x, y));
}

// An RLE8 picture of 16 x 16 from its stream; the expected picture is
// given from the top row down as (x, y, index) of the pixels that are not 0.
struct RleCase {
  const char* what;
  // Pairs of count and index; a count of 0 introduces an end of row (0), end of picture (1), delta
  // (2) or a literal of that many bytes (3 and up), padded to an even length.
  Bytes stream;
  std::vector<std::array<int, 3>> pixels;
};

// Decoding starts at the bottom row, y = 15, and moves up. In the delta case the run leaves x at
// 1, and the step 3 right, 2 up lands on (4, 13). In the last but one case fifteen ends of row
// lead to y = 0, and the sixteenth, after the run, leaves the picture and ends it.
TEST(Bitmap, Rle8) {
  const RleCase cases[] = {
      {"runs on the bottom row, then end of picture",
       {3, 9, 2, 4, 0, 1},
       {{0, 15, 9}, {1, 15, 9}, {2, 15, 9}, {3, 15, 4}, {4, 15, 4}}},
      {"end of row moves up a row",
       {1, 5, 0, 0, 2, 6, 0, 1},
       {{0, 15, 5}, {0, 14, 6}, {1, 14, 6}}},
      {"odd literal with its pad byte",
       {0, 3, 7, 8, 9, 0xAA, 1, 1, 0, 1},
       {{0, 15, 7}, {1, 15, 8}, {2, 15, 9}, {3, 15, 1}}},
      {"even literal",
       {0, 4, 1, 2, 3, 4, 0, 1},
       {{0, 15, 1}, {1, 15, 2}, {2, 15, 3}, {3, 15, 4}}},
      {"delta right and up",
       {1, 1, 0, 2, 3, 2, 1, 2, 0, 1},
       {{0, 15, 1}, {4, 13, 2}}},
      {"a run past the row's end is dropped",
       {14, 3, 5, 4, 0, 0, 1, 6, 0, 1},
       {{0, 15, 3},
        {1, 15, 3},
        {2, 15, 3},
        {3, 15, 3},
        {4, 15, 3},
        {5, 15, 3},
        {6, 15, 3},
        {7, 15, 3},
        {8, 15, 3},
        {9, 15, 3},
        {10, 15, 3},
        {11, 15, 3},
        {12, 15, 3},
        {13, 15, 3},
        {14, 15, 4},
        {15, 15, 4},
        {0, 14, 6}}},
      {"a delta past the top ends the picture without an end mark",
       {1, 1, 0, 2, 0, 16},
       {{0, 15, 1}}},
      {"sixteen ends of row reach the top",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 0, 0},
       {{0, 0, 7},
        {1, 0, 7},
        {2, 0, 7},
        {3, 0, 7},
        {4, 0, 7},
        {5, 0, 7},
        {6, 0, 7}}},
      {"bytes after the end mark are not read", {0, 1, 0xFF}, {}},
  };
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.what);
    BitmapPlan plan;
    plan.compression = 1;
    plan.rle = c.stream;
    Picture picture;
    ASSERT_EQ(read(make_bitmap(plan), &picture), BitmapError::kNone);
    // Pixels the stream skips must come out as index 0.
    Bytes expected(256, 0);
    for (const auto& p : c.pixels)
      expected[16 * p[1] + p[0]] = static_cast<uint8_t>(p[2]);
    EXPECT_EQ(picture.pixels, expected);
  }
}

TEST(Bitmap, BrokenFiles) {
  // Shared by the cases below, each of which sets its own stream before building; the list is
  // evaluated in order, so they do not disturb one another.
  BitmapPlan rle;
  rle.compression = 1;
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"no end mark",
       [&] {
         rle.rle = {2, 1, 0, 0};
         return make_bitmap(rle);
       }()},
      {"ends inside a literal",
       [&] {
         rle.rle = {0, 5, 1, 2};
         return make_bitmap(rle);
       }()},
      {"ends before the pad byte",
       [&] {
         // The three literal bytes are complete; just the pad byte is missing.
         rle.rle = {0, 3, 1, 2, 3};
         return make_bitmap(rle);
       }()},
      {"ends inside a delta",
       [&] {
         rle.rle = {0, 2, 1};
         return make_bitmap(rle);
       }()},
      {"no data at all",
       [&] {
         rle.rle = {};
         return make_bitmap(rle);
       }()},
      {"RLE8 stored top-down",
       [&] {
         // The stream is a valid end mark, so the orientation alone must cause the error.
         BitmapPlan plan = rle;
         plan.rle = {0, 1};
         plan.top_down = true;
         return make_bitmap(plan);
       }()},
      {"rows outside the file",
       [] {
         Bytes file = make_bitmap(BitmapPlan{});
         // One byte short of 1334, so the last stored row is incomplete.
         file.pop_back();
         return file;
       }()},
      {"negative pixel data offset",
       with_le32(make_bitmap(BitmapPlan{}), 10, 0xFFFFFFF0)},
      {"pixel data offset past the end",
       with_le32(make_bitmap(BitmapPlan{}), 10, 1079)},
      {"colour table past the end",
       with_le32(make_bitmap(BitmapPlan{}), 14, 1000)},
      {"header size past the end",
       with_le32(make_bitmap(BitmapPlan{}), 14, 0xFFFFFFFF)},
  };
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(read(file), BitmapError::kBroken);
  }
}

TEST(Bitmap, NoChipsReadsNoPixels) {
  // Width 0: no rows to read, whatever the pixel data offset says.
  BitmapPlan plan;
  plan.width = 0;
  plan.height = 32;
  // The file is 1078 bytes long, so 5000 points past its end; with pixels to read that would be an
  // error, as in BrokenFiles.
  Bytes file = with_le32(make_bitmap(plan), 10, 5000);
  Picture picture;
  ASSERT_EQ(read(file, &picture), BitmapError::kNone);
  EXPECT_EQ(picture.chips, 0);
  EXPECT_TRUE(picture.pixels.empty());
}

TEST(Bitmap, EveryCutOfAGoodFileIsBroken) {
  BitmapPlan raw;
  BitmapPlan rle;
  rle.compression = 1;
  rle.colours_used = 3;
  // Run, odd literal with pad, end of row, delta, even literal, end mark: cuts fall inside each
  // kind of code.
  rle.rle = {4, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 0, 4, 5, 6, 7, 8, 0, 1};
  for (const BitmapPlan& plan : {raw, rle}) {
    const Bytes file = make_bitmap(plan);
    // The whole file has to pass first, or the failures below would prove nothing.
    ASSERT_EQ(read(file), BitmapError::kNone);
    // Starts with an empty file and stops one byte short of the whole one.
    for (size_t length = 0; length < file.size(); ++length) {
      const Bytes cut(file.begin(),
                      file.begin() + static_cast<ptrdiff_t>(length));
      ASSERT_EQ(read(cut), BitmapError::kBroken) << "cut at " << length;
    }
  }
}

}  // namespace

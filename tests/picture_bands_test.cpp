// The picture readers in bands, in memory: every kind of bitmap and PNG
// gives, band by band, the picture the whole readers give, with one
// thread or several; and every broken file the whole readers refuse ends
// the bands with the same refusal.
#include <gtest/gtest.h>

#include <vector>

#include "formats/bitmap.h"
#include "formats/png_sheet.h"
#include "tests/png_builder.h"
#include "tests/png_refusals.h"

namespace {

// The bands put together by their index, or the refusal that ended them.
BitmapError gather(BandSource& bands, const Picture& picture, Bytes* pixels,
                   int* seen = nullptr) {
  // The buffer starts as zeros, so a band that never comes leaves zeros where the comparison with
  // the whole picture can show them.
  pixels->assign(static_cast<size_t>(picture.width * picture.height), 0);
  std::vector<bool> have(static_cast<size_t>(picture.tiles_y), false);
  Band band;
  int count = 0;
  while (bands.next(&band)) {
    EXPECT_GE(band.index, 0);
    EXPECT_LT(band.index, picture.tiles_y);
    EXPECT_FALSE(have[static_cast<size_t>(band.index)]) << band.index;
    have[static_cast<size_t>(band.index)] = true;
    // A band is one row of 16-pixel tiles, and its index alone says where it belongs, so bands may
    // arrive in any order. In a picture 48 wide, row 3 of band 2 is pixel row 35 and starts at
    // offset 35 * 48 = 1680.
    for (int r = 0; r < 16; ++r)
      std::copy(band.rows[r], band.rows[r] + picture.width,
                pixels->begin() + (16 * band.index + r) * picture.width);
    ++count;
  }
  if (seen) *seen = count;
  // next() returns false both at the end of the picture and at a refusal; only error() tells the
  // two apart, once the loop is over.
  return bands.error();
}

Picture whole_png(const Bytes& file) {
  MemorySource source(file);
  PngInfo info;
  Picture picture;
  EXPECT_EQ(read_png_info(source, &info), PngError::kNone);
  EXPECT_EQ(read_png_sheet(source, info, &picture), BitmapError::kNone);
  return picture;
}

TEST(PictureBands, PngOfEveryKindGivesItsPicture) {
  // Each of the 16 combinations gets its own first_draw, 3 to 18.
  uint32_t next = 3;
  for (int depth : {1, 2, 4, 8}) {
    for (bool interlaced : {false, true}) {
      for (int threads : {1, 4}) {
        PngPlan plan;
        plan.width = 48;
        plan.height = 96;
        plan.depth = depth;
        plan.interlaced = interlaced;
        plan.filter = -1;
        plan.first_draw = next++;
        // The zero sizes ask for empty IDAT chunks, which PNG allows anywhere in the run of data
        // chunks.
        plan.idat_sizes = {0, 100, 7, 0, 3000};
        SCOPED_TRACE(testing::Message() << "depth " << depth
                                        << (interlaced ? " interlaced" : "")
                                        << ", threads " << threads);
        const Bytes file = make_png(plan);
        const Picture whole = whole_png(file);
        // The bands read from a source of their own, untouched by the whole reader's pass over the
        // same bytes.
        MemorySource source(file);
        PngInfo info;
        ASSERT_EQ(read_png_info(source, &info), PngError::kNone);
        Picture picture;
        BitmapError error;
        const auto bands = read_png_bands(source, info, threads, &picture, &error);
        // This has to hold before the bands are dereferenced below, since a refusal at opening can
        // give a null pointer.
        ASSERT_EQ(error, BitmapError::kNone);
        EXPECT_EQ(picture.colour_table, whole.colour_table);
        // The count is 256 at every depth, even at depth 1, where a pixel can name only two
        // colours.
        EXPECT_EQ(picture.palette_entries, 256);
        EXPECT_EQ(picture.tiles_x, 3);
        EXPECT_EQ(picture.tiles_y, 6);
        Bytes pixels;
        int seen = 0;
        EXPECT_EQ(gather(*bands, picture, &pixels, &seen), BitmapError::kNone);
        // With the range and duplicate checks in gather, six bands mean that each of the 96 / 16
        // tile rows came exactly once.
        EXPECT_EQ(seen, 6);
        EXPECT_EQ(pixels, whole.pixels);
      }
    }
  }
}

TEST(PictureBands, BrokenPngEndsTheBands) {
  for (int threads : {1, 4}) {
    for (const PngRefusal& c : png_refusals()) {
      SCOPED_TRACE(testing::Message() << c.what << ", threads " << threads);
      MemorySource source(c.file);
      PngInfo info;
      if (read_png_info(source, &info) != PngError::kNone ||
          check_png_sheet(info) != BitmapError::kNone)
        continue;  // refused before any band
      Picture picture;
      BitmapError error;
      const auto bands = read_png_bands(source, info, threads, &picture, &error);
      Bytes pixels;
      // A refusal may come at opening, with no bands, or after some bands were handed out; both
      // must end in the error the whole reader gives.
      const BitmapError result =
          bands ? gather(*bands, picture, &pixels) : error;
      EXPECT_EQ(result, c.sheet);
    }
    // A stream far longer than the picture stops where the picture ends.
    const Bytes zeros(8 << 20, 0);
    PngPlan plan = good_png_plan();
    std::vector<PngChunk> chunks = png_chunks(plan);
    // Zero bytes make valid rows, with filter type 0 and colour index 0, so the surplus length of
    // the stream is what gets refused here, not its contents.
    chunks[2].data = zlib_compress(zeros);
    const Bytes file = png_file(chunks);
    MemorySource source(file);
    PngInfo info;
    ASSERT_EQ(read_png_info(source, &info), PngError::kNone);
    Picture picture;
    BitmapError error;
    const auto bands = read_png_bands(source, info, threads, &picture, &error);
    Bytes pixels;
    EXPECT_EQ(gather(*bands, picture, &pixels), BitmapError::kPngBroken);
  }
}

Picture whole_bitmap(const Bytes& file) {
  MemorySource source(file);
  const BitmapHeader header = parse_bitmap_header(file.data());
  Picture picture;
  EXPECT_EQ(read_picture(source, header, &picture), BitmapError::kNone);
  return picture;
}

TEST(PictureBands, BitmapsGiveTheirPicture) {
  BitmapPlan bottom_up;
  bottom_up.width = 32;
  bottom_up.height = 64;
  BitmapPlan top_down = bottom_up;
  top_down.top_down = true;
  BitmapPlan short_table = bottom_up;
  short_table.colours_used = 16;
  BitmapPlan rle;
  rle.width = 16;
  rle.height = 32;
  rle.compression = 1;
  // In RLE8 this is 3 pixels of colour 9, end of line, 16 of colour 4, a move by 1 across and 20
  // rows, 5 of colour 7, and end of bitmap. The move leaves pixels that no code sets, and both
  // readers must fill them alike.
  rle.rle = {3, 9, 0, 0, 16, 4, 0, 2, 1, 20, 5, 7, 0, 1};
  const BitmapPlan plans[] = {bottom_up, top_down, short_table, rle};
  for (const BitmapPlan& plan : plans) {
    SCOPED_TRACE(testing::Message() << plan.height << (plan.top_down ? " top down" : "")
                                    << " compression " << plan.compression);
    const Bytes file = make_bitmap(plan);
    const Picture whole = whole_bitmap(file);
    MemorySource source(file);
    const BitmapHeader header = parse_bitmap_header(file.data());
    Picture picture;
    BitmapError error;
    const auto bands = read_bitmap_bands(source, header, &picture, &error);
    ASSERT_EQ(error, BitmapError::kNone);
    EXPECT_EQ(picture.colour_table, whole.colour_table);
    // A colours_used of 0 stands for the full table of 256 in an 8-bit bitmap.
    EXPECT_EQ(picture.palette_entries, plan.colours_used ? 16 : 256);
    Bytes pixels;
    EXPECT_EQ(gather(*bands, picture, &pixels), BitmapError::kNone);
    EXPECT_EQ(pixels, whole.pixels);
  }
  // A file that ends before its last pixel gives no band at all.
  Bytes cut = make_bitmap(bottom_up);
  cut.pop_back();
  MemorySource source(cut);
  Picture picture;
  BitmapError error;
  // The missing byte is noticed at opening, so the caller gets a null pointer and the error before
  // it has used any pixels.
  EXPECT_EQ(read_bitmap_bands(source, parse_bitmap_header(cut.data()), &picture,
                              &error),
            nullptr);
  EXPECT_EQ(error, BitmapError::kBroken);
}

TEST(PictureBands, MapsHaveTenToAThousandCellsASide) {
  struct Case {
    int32_t width, height;
    int16_t bits;
    // Cells are 16 pixels a side and both limits are included: 160 is 10 cells and 16000 is 1000,
    // while 144 is 9 and 16016 is 1001. A side of 168 is within the limits but is 10.5 cells,
    // hence the different error.
    BitmapError expected;
  } const cases[] = {
      {160, 160, 8, BitmapError::kNone},
      {16000, 160, 8, BitmapError::kNone},
      {160, -16000, 8, BitmapError::kNone},  // stored top row first
      {144, 160, 8, BitmapError::kMapSize},
      {160, 16016, 8, BitmapError::kMapSize},
      {-160, 160, 8, BitmapError::kMapSize},
      {0, 160, 8, BitmapError::kMapSize},
      {168, 160, 8, BitmapError::kSides},
      {160, 160, 24, BitmapError::kDepth},
      {144, 160, 24, BitmapError::kDepth},  // the depth comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bits);
    BitmapHeader header;
    header.width = c.width;
    header.height = c.height;
    header.bits_per_pixel = c.bits;
    EXPECT_EQ(check_bitmap_map(header), c.expected);
    // PNG sides are unsigned and never zero, so these cases, the top-down bitmap among them, have
    // no PNG to compare with.
    if (c.width <= 0 || c.height <= 0) continue;
    PngInfo info;
    info.width = static_cast<uint32_t>(c.width);
    info.height = static_cast<uint32_t>(c.height);
    info.bit_depth = 8;
    // Colour type 3 is a palette picture and 2 is true colour.
    info.colour_type = c.bits == 8 ? 3 : 2;
    // A PNG of colours has sides to check, as an 8-bit bitmap has.
    BitmapHeader eight = header;
    // Depth refuses a 24-bit bitmap but not a PNG of colours, so the PNG is held to the 8-bit
    // answer: 144 x 160 gives kDepth as a 24-bit bitmap and kMapSize as a PNG.
    eight.bits_per_pixel = 8;
    EXPECT_EQ(check_png_map(info), check_bitmap_map(eight));
  }
}

}  // namespace

// The PNG reader and CHIPCUT's PNG intake, in memory: every kind of
// indexed PNG gives the Picture of its bitmap, and every rule the format
// sets refuses the files that break it.
#include "formats/png_sheet.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "formats/png.h"
#include "tests/png_builder.h"
#include "tests/png_refusals.h"
#ifdef HAVE_SPNG
#include "tests/spng_decode.h"
#endif

namespace {

struct EveryRow final : PngRowVisitor {
  bool row(const PngPass&, uint32_t, const uint8_t*) override { return true; }
};

using Samples = std::function<std::array<uint16_t, 4>(int x, int y)>;

// Counts the pixels of the rows read, and the samples among them that
// are not the plan's, of a picture of `samples` samples of `depth` bits.
struct SamplesRead final : PngRowVisitor {
  SamplesRead(Samples plan, int samples, int depth)
      : plan(std::move(plan)), samples(samples), depth(depth) {}
  bool row(const PngPass& pass, uint32_t y, const uint8_t* bytes) override {
    ++rows;
    for (uint32_t i = 0; i < pass.width; ++i, ++pixels) {
      const auto want =
          plan(static_cast<int>(pass.x0 + i * pass.dx), static_cast<int>(y));
      for (int k = 0; k < samples; ++k) {
        const uint8_t* v = bytes + (i * samples + k) * (depth / 8);
        const unsigned got = depth == 8 ? v[0] : (v[0] << 8 | v[1]);
        wrong += got != want[static_cast<size_t>(k)];
      }
    }
    return true;
  }
  Samples plan;
  int samples, depth;
  uint64_t rows = 0, pixels = 0, wrong = 0;
};

// CHIPCUT's road for a PNG: what the run would say of the file.
BitmapError read_sheet(const Bytes& file, Picture* picture,
                       PngError* error = nullptr) {
  MemorySource source(file);
  PngInfo info;
  PngError e = read_png_info(source, &info);
  BitmapError result = BitmapError::kPngBroken;
  if (e == PngError::kNone) {
    result = check_png_sheet(info);
    if (result == BitmapError::kNone) {
      picture->pixels.clear();
      result = read_png_sheet(source, info, picture);
      if (result == BitmapError::kPngBroken) {
        EveryRow rows;
        e = info.colour_type == kPngColourIndexed
                ? read_png_indexes(source, info, picture->pixels.data())
                : read_png_rows(source, info, rows);
      }
    }
  }
  if (error) *error = e;
  return result;
}

// Gives the reference for a plan: the same picture built as a bitmap and read by the bitmap
// reader. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
Picture bitmap_picture(const PngPlan& plan) {
  const Bytes bitmap = make_bitmap(equivalent_bitmap(plan));
  MemorySource source(bitmap);
  BitmapHeader header;
  Picture picture;
  EXPECT_EQ(read_bitmap_header(source, &header), BitmapError::kNone);
  EXPECT_EQ(check_bitmap_header(header), BitmapError::kNone);
  EXPECT_EQ(read_picture(source, header, &picture), BitmapError::kNone);
  return picture;
}

void expect_same_picture(const Picture& png, const Picture& bmp) {
  EXPECT_EQ(png.width, bmp.width);
  EXPECT_EQ(png.height, bmp.height);
  EXPECT_EQ(png.tiles_x, bmp.tiles_x);
  EXPECT_EQ(png.tiles_y, bmp.tiles_y);
  EXPECT_EQ(png.chips, bmp.chips);
  EXPECT_EQ(png.colour_table, bmp.colour_table);
  EXPECT_EQ(png.pixels, bmp.pixels);
}

// The independent decoder must read the file as the plan defines it.
void expect_spng_agrees(const Bytes& file, const PngPlan& plan) {
#ifdef HAVE_SPNG
  IndexedPicture decoded;
  // A failed ASSERT leaves this helper alone; the test that called it carries on.
  ASSERT_EQ(spng_decode_indexed(file, &decoded), "");
  // An empty palette in a plan stands for the default one, so the comparison has to make the same
  // choice.
  const Bytes palette =
      plan.palette.empty() ? default_png_palette() : plan.palette;
  EXPECT_EQ(decoded.palette, palette);
  Bytes expected;
  for (uint32_t y = 0; y < plan.height; ++y)
    for (uint32_t x = 0; x < plan.width; ++x)
      expected.push_back(
          png_index(plan, static_cast<int>(x), static_cast<int>(y)));
  EXPECT_EQ(decoded.indexes, expected);
#else
  (void)file;
  (void)plan;
#endif
}

// Cuts the default palette to its first entries at three bytes each: 2 entries for depth 1 are 6
// bytes.
Bytes palette_of(int entries) {
  Bytes out = default_png_palette();
  out.resize(3 * static_cast<size_t>(entries));
  return out;
}

}  // namespace

TEST(PngSheet, EveryKindReadsAsItsBitmap) {
  struct Shape {
    uint32_t width, height;
  };
  // The sides are multiples of 16, as a sheet needs. 128 x 128, 1024 x 16 and 16 x 1024 all make
  // 64 chips, while png_refusals() has 72 refused as too many.
  const Shape shapes[] = {
      {16, 16}, {48, 32}, {128, 128}, {1024, 16}, {16, 1024}};
  uint32_t draw = 7;
  for (int depth : {1, 2, 4, 8}) {
    for (bool interlaced : {false, true}) {
      for (const Shape& shape : shapes) {
        PngPlan plan;
        plan.width = shape.width;
        plan.height = shape.height;
        plan.depth = depth;
        plan.interlaced = interlaced;
        plan.filter = -1;
        // The plan takes the old value and the loop below starts from the new one, so each picture
        // has its own draw and IDAT sizes. The first picture draws with 7 and lists 8 % 6 = 2
        // sizes, both 0 because 8 and 8 * 69069 + 1 are below 2^28. If the new value is a multiple
        // of 6, the list stays empty.
        plan.first_draw = draw++;
        // IDAT chunks of random sizes, some of them empty.
        for (uint32_t r = draw; plan.idat_sizes.size() < draw % 6;
             r = r * 69069 + 1)
          plan.idat_sizes.push_back(r >> 28 == 0 ? 0 : (r >> 20) % 300);
        plan.palette = palette_of(1 << depth);
        SCOPED_TRACE(testing::Message()
                     << shape.width << "x" << shape.height << " depth " << depth
                     << (interlaced ? " interlaced" : "") << " in "
                     << plan.idat_sizes.size() << " IDAT");
        const Bytes file = make_png(plan);
        MemorySource source(file);
        PngInfo info;
        ASSERT_EQ(read_png_info(source, &info), PngError::kNone);
        EXPECT_EQ(info.file_size, file.size());
        EXPECT_EQ(info.image_data_offset, first_idat_data(png_chunks(plan)));
        EXPECT_EQ(info.width, shape.width);
        EXPECT_EQ(info.bit_depth, depth);
        Picture picture;
        ASSERT_EQ(read_sheet(file, &picture), BitmapError::kNone);
        expect_same_picture(picture, bitmap_picture(plan));
        expect_spng_agrees(file, plan);
      }
    }
  }
}

// Holds one filter for a whole picture, so a fault shows under its own depth and type instead of
// in a mixture. Filters work on bytes even where pixels are smaller: at depth 1 a row of 32 pixels
// is 4 bytes, and the left neighbour is the byte before.
TEST(PngSheet, EveryFilterTypeOnEveryDepth) {
  for (int depth : {1, 2, 4, 8}) {
    for (int filter = 0; filter <= 4; ++filter) {
      SCOPED_TRACE(testing::Message()
                   << "depth " << depth << " filter " << filter);
      PngPlan plan;
      plan.width = 32;
      plan.height = 16;
      plan.depth = depth;
      plan.filter = filter;
      plan.palette = palette_of(1 << depth);
      const Bytes file = make_png(plan);
      Picture picture;
      ASSERT_EQ(read_sheet(file, &picture), BitmapError::kNone);
      expect_same_picture(picture, bitmap_picture(plan));
      expect_spng_agrees(file, plan);
    }
  }
}

TEST(PngSheet, PaletteEntriesBeyondThePlteAreBlack) {
  // Three colours, and indexes up to 255: the pixels keep their indexes.
  PngPlan plan;
  plan.width = 32;
  plan.height = 32;
  plan.palette = {255, 128, 8, 0, 0, 255, 1, 2, 3};
  const Bytes file = make_png(plan);
  Picture picture;
  ASSERT_EQ(read_sheet(file, &picture), BitmapError::kNone);
  EXPECT_EQ(picture.colour_table[0], 8);  // blue, green, red, 0
  EXPECT_EQ(picture.colour_table[1], 128);
  EXPECT_EQ(picture.colour_table[2], 255);
  EXPECT_EQ(picture.colour_table[3], 0);
  EXPECT_EQ(picture.colour_table[4], 255);
  EXPECT_EQ(picture.colour_table[8], 3);
  // The three colours fill 3 * 4 = 12 bytes of the table, so the unused entries begin at byte 12.
  for (size_t i = 12; i < picture.colour_table.size(); ++i)
    ASSERT_EQ(picture.colour_table[i], 0) << i;
  expect_same_picture(picture, bitmap_picture(plan));

  // More entries than the depth can index are colours of the sheet all
  // the same, as the bitmap's colour table has 256 at any depth.
  plan.depth = 1;
  plan.palette = default_png_palette();
  // `picture` still holds the first sheet here, so this also needs read_sheet to replace all of
  // its old contents.
  ASSERT_EQ(read_sheet(make_png(plan), &picture), BitmapError::kNone);
  expect_same_picture(picture, bitmap_picture(plan));
}

TEST(PngSheet, AncillaryChunksAndBytesAfterTheEndAreIgnored) {
  PngPlan plan = good_png_plan();
  plan.idat_sizes = {0, 40, 0, 30};
  std::vector<PngChunk> chunks = png_chunks(plan);
  const std::vector<PngChunk> before_palette = {
      {"gAMA", {0, 0, 0xB1, 0x8F}},
      {"sRGB", {0}},
      {"iCCP", {'p', 0, 0, 0x78, 0x9C, 3, 0, 0, 0, 0, 1}},
      {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
      {"acTL", {0, 0, 0, 1, 0, 0, 0, 0}}};
  // Puts these between IHDR and PLTE, where PNG wants gAMA, sRGB and iCCP. The IDAT is looked up
  // afterwards because this insertion moves it.
  chunks.insert(chunks.begin() + 1, before_palette.begin(),
                before_palette.end());
  size_t idat = 0;
  while (chunks[idat].type != "IDAT") ++idat;
  // tRNS belongs after PLTE and before the first IDAT, so this group goes directly in front of the
  // image data.
  chunks.insert(
      chunks.begin() + static_cast<ptrdiff_t>(idat),
      {{"tRNS", {0, 128}}, {"fcTL", Bytes(26, 0)}, {"tEXt", {'T', 0, 'x'}}});
  // Placed after the last IDAT and before IEND, so the image data stays in one run. The lower-case
  // first letter marks even the unknown prVt as a chunk that a reader may skip.
  chunks.insert(chunks.end() - 1,
                {{"fdAT", Bytes(9, 1)},
                 {"zTXt", {'a', 0, 0, 0x78, 0x9C, 3, 0, 0, 0, 0, 1}},
                 {"iTXt", {'a', 0, 0, 0, 0, 0, 'b'}},
                 {"prVt", {1, 2, 3}}});
  Bytes file = png_file(chunks);
  // Goes in behind IEND. The reader must not take these bytes for another chunk, yet file_size
  // below counts them.
  file.insert(file.end(), {0x00, 0x89, 'P', 'N', 'G'});
  Picture picture;
  ASSERT_EQ(read_sheet(file, &picture), BitmapError::kNone);
  expect_same_picture(picture, bitmap_picture(plan));
  MemorySource source(file);
  PngInfo info;
  ASSERT_EQ(read_png_info(source, &info), PngError::kNone);
  // The offset is worked out from the edited list, since the chunks added before the IDAT push its
  // data further back.
  EXPECT_EQ(info.image_data_offset, first_idat_data(chunks));
  EXPECT_EQ(info.file_size, file.size());
}

TEST(PngSheet, EachRuleRefusesTheFileThatBreaksIt) {
#ifdef HAVE_SPNG
  // libspng stops reading once it has the picture, and so lets through
  // what breaks a rule after that point, or in an IDAT's CRC.
  const std::set<std::string> spng_reads_no_further = {
      "bad CRC in IDAT",
      "bad CRC in IEND",
      "bad CRC in tEXt",
      "PLTE twice",
      "no IEND",
      "IEND with data",
      "stream cut off",
      "stream one byte longer than the picture",
      "bytes after the stream",
      "bytes after the stream in another IDAT"};
#endif
  for (const PngRefusal& c : png_refusals()) {
    SCOPED_TRACE(c.what);
    Picture picture;
    // Needs no starting value, as read_sheet writes it on each path when given a pointer.
    PngError error;
    EXPECT_EQ(read_sheet(c.file, &picture, &error), c.sheet);
    EXPECT_EQ(error, c.error);
#ifdef HAVE_SPNG
    IndexedPicture decoded;
    // Entries are matched by their `what` text, so one renamed in png_refusals() must be renamed
    // in the set above too. Those that expect kNone are left out, as the reader itself finds no
    // fault in them.
    if (c.error != PngError::kNone && !spng_reads_no_further.count(c.what)) {
      EXPECT_NE(spng_decode_indexed(c.file, &decoded), "");
    }
#endif
  }
}

TEST(PngSheet, EveryCutOfAGoodFileIsRefused) {
  const Bytes good = make_png(good_png_plan());
  // Runs from the empty file to one that lacks just the last byte of IEND's CRC. read_png_info has
  // to notice each cut by itself, since nothing here decodes the pixels.
  for (size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    Picture picture;
    MemorySource source(cut);
    PngInfo info;
    ASSERT_NE(read_png_info(source, &info), PngError::kNone) << n;
  }
}

// A picture of more than a few MiB of rows is inflated as it is read,
// row by row, and gives the same bytes as a small one read whole.
TEST(PngSheet, LargePictureOfColoursIsReadRowByRow) {
  const auto sample = [](int x, int y) {
    return std::array<uint16_t, 4>{static_cast<uint16_t>(x & 0xFF),
                                   static_cast<uint16_t>(y & 0xFF),
                                   static_cast<uint16_t>((x * 7 ^ y) & 0xFF),
                                   255};
  };
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced);
    PngPlan plan;
    plan.width = 1024;
    plan.height = 1040;  // 4.2 MB of rows
    plan.colour_type = 6;
    plan.interlaced = interlaced;
    plan.filter = -1;
    plan.level = 1;
    plan.samples = sample;
    const Bytes file = make_png(plan);
    MemorySource source(file);
    PngInfo info;
    ASSERT_EQ(read_png_info(source, &info), PngError::kNone);
    SamplesRead check(sample, 4, 8);
    EXPECT_EQ(read_png_rows(source, info, check), PngError::kNone);
    EXPECT_EQ(check.pixels, uint64_t{1024} * 1040);
    EXPECT_EQ(check.wrong, 0u);
  }
}

// Rows of pixel art, where the filters are undone four pixels at once
// (flat runs, rows that repeat the one above) and a pixel at a time where
// that does not hold: runs of colours, repeated rows, and pixels one
// sample away from their neighbours, so that every shortcut is nearly
// taken. Every depth of every colour type with more than one byte a
// pixel, each row filtered by each filter in turn, as the plan gives.
TEST(PngSheet, FiltersOfPixelArtAreUndone) {
  constexpr int kWidth = 69, kHeight = 48;
  std::vector<std::array<uint16_t, 4>> art(kWidth * kHeight);
  uint32_t random = 12345;
  const auto draw = [&random](uint32_t n) {
    random = random * 1103515245u + 12345u;
    return (random >> 16) % n;
  };
  for (int y = 0; y < kHeight; ++y) {
    const uint32_t kind = draw(4);
    std::array<uint16_t, 4> colour = {0, 0, 0, 0xFFFF};
    for (int x = 0; x < kWidth; ++x) {
      auto& pixel = art[static_cast<size_t>(y * kWidth + x)];
      if (y > 0 && kind < 2) {
        pixel = art[static_cast<size_t>((y - 1) * kWidth + x)];
        if (kind == 1 && draw(9) == 0) pixel[draw(4)] ^= 1;
        continue;
      }
      if (x == 0 || draw(6) == 0)
        for (int k = 0; k < 3; ++k)
          colour[static_cast<size_t>(k)] =
              static_cast<uint16_t>(draw(3) == 0 ? draw(65536) : 0x4242);
      pixel = colour;
      if (draw(11) == 0) pixel[draw(3)] ^= 0x101;
    }
  }
  for (int colour_type : {2, 4, 6}) {
    for (int depth : {8, 16}) {
      for (int filter : {1, 3, 4, -1}) {
        SCOPED_TRACE(testing::Message() << "colour type " << colour_type
                                        << ", depth " << depth << ", filter "
                                        << filter);
        PngPlan plan;
        plan.width = kWidth;
        plan.height = kHeight;
        plan.depth = depth;
        plan.colour_type = colour_type;
        plan.filter = filter;
        const int samples = colour_type == 2 ? 3 : colour_type == 4 ? 2 : 4;
        // Grey and alpha: the first sample and the alpha.
        const auto sample = [&art, depth, colour_type](int x, int y) {
          auto pixel = art[static_cast<size_t>(y * kWidth + x)];
          if (colour_type == 4) pixel = {pixel[0], pixel[3], 0, 0};
          for (uint16_t& v : pixel)
            if (depth == 8) v = static_cast<uint16_t>(v & 0xFF);
          return pixel;
        };
        plan.samples = sample;
        const Bytes file = make_png(plan);
        MemorySource source(file);
        PngInfo info;
        ASSERT_EQ(read_png_info(source, &info), PngError::kNone);
        SamplesRead check(sample, samples, depth);
        EXPECT_EQ(read_png_rows(source, info, check), PngError::kNone);
        EXPECT_EQ(check.rows, uint64_t{kHeight});
        EXPECT_EQ(check.wrong, 0u);
      }
    }
  }
}

// A sound stream far larger than its picture (here padded with empty
// stored blocks, 5 bytes each) is read a piece at a time, not held whole,
// and gives the same picture.
TEST(PngSheet, StreamLargerThanItsPictureIsReadAsWell) {
  for (int colour_type : {3, 6}) {
    SCOPED_TRACE(colour_type);
    PngPlan plan = good_png_plan();
    plan.colour_type = colour_type;
    if (colour_type == 6)
      plan.samples = [](int x, int y) {
        return std::array<uint16_t, 4>{static_cast<uint16_t>(x & 7),
                                       static_cast<uint16_t>(y & 7), 7, 255};
      };
    std::vector<PngChunk> chunks = png_chunks(plan);
    const Bytes stream = zlib_compress(png_rows(plan));
    Bytes padded(stream.begin(), stream.begin() + 2);  // the zlib header
    for (int i = 0; i < 20000; ++i)
      padded.insert(padded.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
    padded.insert(padded.end(), stream.begin() + 2, stream.end());
    const size_t idat = chunks.size() - 2;
    ASSERT_EQ(chunks[idat].type, "IDAT");
    Picture whole, piecewise;
    ASSERT_EQ(read_sheet(png_file(chunks), &whole), BitmapError::kNone);
    chunks[idat].data = padded;
    PngError error;
    EXPECT_EQ(read_sheet(png_file(chunks), &piecewise, &error),
              BitmapError::kNone);
    EXPECT_EQ(error, PngError::kNone);
    EXPECT_EQ(piecewise.pixels, whole.pixels);
  }
}

TEST(PngSheet, ZlibBombStopsOneBytePastThePicture) {
  // 64 MiB of zeros behind the header of a 64-chip sheet of 16 KiB.
  const Bytes zeros(64 << 20, 0);
  std::vector<PngChunk> chunks = png_chunks(good_png_plan());
  // The new header asks for 128 rows of 129 bytes, 16512 in all. Zeros are valid rows of filter
  // type 0 and index 0, so the surplus is the one thing to refuse.
  chunks[0].data = png_ihdr(128, 128, 8, 3);
  // chunks[2] is the plan's IDAT, behind IHDR and PLTE.
  chunks[2].data = zlib_compress(zeros);
  Picture picture;
  PngError error;
  EXPECT_EQ(read_sheet(png_file(chunks), &picture, &error),
            BitmapError::kPngBroken);
  EXPECT_EQ(error, PngError::kLongImageData);
}

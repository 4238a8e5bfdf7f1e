#include "formats/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <thread>

#ifdef HAVE_SPNG
#include <spng.h>
#endif

#include "tests/png_decode.h"

namespace {

void put_be32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk as the format defines it: length, type, data, CRC of type and
// data.
Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  put_be32(out, static_cast<uint32_t>(data.size()));
  for (char c : type) out.push_back(static_cast<uint8_t>(c));
  for (uint8_t b : data) out.push_back(b);
  put_be32(out,
           static_cast<uint32_t>(crc32(crc32(0, Z_NULL, 0), out.data() + 4,
                                       static_cast<uInt>(4 + data.size()))));
  return out;
}

TEST(Png, HeaderBytesAndPixels) {
  MemorySink sink;
  PngWriter png;
  ASSERT_TRUE(png.begin(&sink, 2, 1));
  const uint8_t row[6] = {255, 0, 0, 0, 128, 255};
  std::copy(row, row + 6, png.row());
  ASSERT_TRUE(png.write_row());
  ASSERT_TRUE(png.finish());

  // The signature, then IHDR: 2 x 1, 8 bits, RGB, deflate, no interlace.
  Bytes expected = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const Bytes ihdr = chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 2, 0, 0, 0});
  expected.insert(expected.end(), ihdr.begin(), ihdr.end());
  ASSERT_GT(sink.bytes.size(), expected.size());
  EXPECT_EQ(Bytes(sink.bytes.begin(), sink.bytes.begin() + 33), expected);
  const Bytes iend = chunk("IEND", {});
  EXPECT_EQ(Bytes(sink.bytes.end() - 12, sink.bytes.end()), iend);

  Image image;
  ASSERT_EQ(decode_png(sink.bytes, &image), "");
  EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0xFF0000, 0x0080FF}));
}

TEST(Png, IndexedPicture) {
  const uint8_t colours[] = {0, 0, 0, 10, 20, 30, 255, 255, 255};
  MemorySink sink;
  PngWriter png;
  ASSERT_TRUE(png.begin(&sink, 3, 2, colours, 3));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      png.row()[x] = static_cast<uint8_t>((x + y) % 3);
    ASSERT_TRUE(png.write_row());
  }
  ASSERT_TRUE(png.finish());
  // IHDR says colour type 3; PLTE follows it with the three colours.
  const Bytes ihdr = chunk("IHDR", {0, 0, 0, 3, 0, 0, 0, 2, 8, 3, 0, 0, 0});
  const Bytes plte = chunk("PLTE", Bytes(colours, colours + sizeof colours));
  EXPECT_EQ(Bytes(sink.bytes.begin() + 8, sink.bytes.begin() + 33), ihdr);
  EXPECT_EQ(Bytes(sink.bytes.begin() + 33, sink.bytes.begin() + 33 + 21), plte);
  Image image;
  ASSERT_EQ(decode_png(sink.bytes, &image), "");
  EXPECT_TRUE(image.indexed);
  EXPECT_EQ(image.pixels,
            (std::vector<uint32_t>{0x000000, 0x0A141E, 0xFFFFFF, 0x0A141E,
                                   0xFFFFFF, 0x000000}));
}

TEST(Png, LargePictureSpansChunks) {
  // Noise does not compress, so the data needs several IDAT chunks.
  constexpr uint32_t kWidth = 700, kHeight = 300;
  MemorySink sink;
  PngWriter png;
  ASSERT_TRUE(png.begin(&sink, kWidth, kHeight));
  std::vector<uint32_t> expected;
  uint32_t state = 1;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      state = state * 1103515245u + 12345u;
      const uint32_t c = state >> 8 & 0xFFFFFF;
      png.row()[3 * x] = static_cast<uint8_t>(c >> 16);
      png.row()[3 * x + 1] = static_cast<uint8_t>(c >> 8);
      png.row()[3 * x + 2] = static_cast<uint8_t>(c);
      expected.push_back(c);
    }
    ASSERT_TRUE(png.write_row());
  }
  ASSERT_TRUE(png.finish());
  Image image;
  ASSERT_EQ(decode_png(sink.bytes, &image), "");
  EXPECT_GT(image.idat_chunks, 1);
  EXPECT_EQ(image.pixels, expected);
}

class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(size_t room) : room_(room) {}
  bool write(const uint8_t*, size_t n) override {
    if (n > room_) return false;
    room_ -= n;
    return true;
  }

 private:
  size_t room_;
};

TEST(Png, FailuresAreReported) {
  MemorySink sink;
  PngWriter empty, short_of_rows, too_many;
  EXPECT_FALSE(empty.begin(&sink, 0, 5));
  ASSERT_TRUE(short_of_rows.begin(&sink, 4, 2));
  ASSERT_TRUE(short_of_rows.write_row());
  EXPECT_FALSE(short_of_rows.finish());
  ASSERT_TRUE(too_many.begin(&sink, 4, 1));
  ASSERT_TRUE(too_many.write_row());
  EXPECT_FALSE(too_many.write_row());

  FailingSink full(40);  // room for the signature and IHDR only
  PngWriter png;
  ASSERT_TRUE(png.begin(&full, 4, 1));
  // The only band goes out with the last row.
  EXPECT_FALSE(png.write_row() && png.finish());
  EXPECT_TRUE(png.failed());
}

// A picture of many bands: rows of flat colours that repeat the row
// above, rows of noise, rows that differ from the row above in a few
// bytes. Pixel (x, y) as RGB or as an index.
uint32_t test_pixel(uint32_t x, uint32_t y, bool indexed) {
  uint32_t v;
  if (y % 1500 < 600) {
    v = (x / 16 + y / 16) % 5 * 0x330000 + 0x0022AA;  // flat tiles
  } else if (y % 1500 < 1100) {
    uint32_t h = x * 2654435761u ^ y * 40503u;  // noise
    h ^= h >> 13;
    v = h * 2246822519u >> 8;
  } else {
    v = x == y % 97 ? 0xFFFFFF : 0x102030;  // one dot a row
  }
  return indexed ? v % 251 : v & 0xFFFFFF;
}

// The table for indexed pictures: entry i is (i, 255 - i, i / 2).
Bytes test_table() {
  Bytes table;
  for (int i = 0; i < 251; ++i) {
    table.push_back(static_cast<uint8_t>(i));
    table.push_back(static_cast<uint8_t>(255 - i));
    table.push_back(static_cast<uint8_t>(i / 2));
  }
  return table;
}

void fill_test_row(uint32_t width, uint32_t y, bool indexed, uint8_t* row) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t v = test_pixel(x, y, indexed);
    if (indexed) {
      row[x] = static_cast<uint8_t>(v);
    } else {
      row[3 * x] = static_cast<uint8_t>(v >> 16);
      row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(v);
    }
  }
}

class TestRows final : public PngWriter::RowSource {
 public:
  TestRows(uint32_t width, bool indexed) : width_(width), indexed_(indexed) {}
  void draw(uint32_t y, uint8_t* row) const override {
    fill_test_row(width_, y, indexed_, row);
  }

 private:
  uint32_t width_;
  bool indexed_;
};

struct Written {
  Bytes bytes;
  bool ok = false;
};

// The test picture through the writer, with `threads` threads, pushed row
// by row or drawn by the writer.
Written write_test_picture(uint32_t width, uint32_t height, bool indexed,
                           int threads, bool drawn) {
  Written result;
  MemorySink sink;
  PngWriter png(threads);
  const Bytes table = test_table();
  if (!png.begin(&sink, width, height, indexed ? table.data() : nullptr,
                 indexed ? table.size() / 3 : 0))
    return result;
  if (drawn) {
    if (!png.write_rows(TestRows(width, indexed))) return result;
  } else {
    for (uint32_t y = 0; y < height; ++y) {
      fill_test_row(width, y, indexed, png.row());
      if (!png.write_row()) return result;
    }
  }
  result.ok = png.finish();
  result.bytes = std::move(sink.bytes);
  return result;
}

uint32_t expected_colour(uint32_t x, uint32_t y, bool indexed) {
  const uint32_t v = test_pixel(x, y, indexed);
  if (!indexed) return v;
  return v << 16 | (255 - v) << 8 | v / 2;
}

#ifdef HAVE_SPNG
// The pixels as libspng decodes them, 0xRRGGBB; empty if it refuses the
// file.
std::vector<uint32_t> spng_pixels(const Bytes& file, uint32_t* width,
                                  uint32_t* height) {
  std::vector<uint32_t> pixels;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_image_limits(ctx, 0x7FFFFFFF, 0x7FFFFFFF);
  spng_set_png_buffer(ctx, file.data(), file.size());
  spng_ihdr ihdr;
  size_t size = 0;
  Bytes rgb;
  if (spng_get_ihdr(ctx, &ihdr) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
    rgb.resize(size);
    if (spng_decode_image(ctx, rgb.data(), size, SPNG_FMT_RGB8, 0) == 0) {
      *width = ihdr.width;
      *height = ihdr.height;
      for (size_t i = 0; i + 2 < size; i += 3)
        pixels.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 |
                         rgb[i + 2]);
    }
  }
  spng_ctx_free(ctx);
  return pixels;
}
#endif

// Every way of writing gives the same bytes, and they decode to the
// pixels written: with the tests' own reader and, where it is installed,
// with libspng.
TEST(Png, BandsGiveTheSameBytesForAnyNumberOfThreads) {
  struct Case {
    uint32_t width, height;
    bool indexed;
  } const cases[] = {
      {1000, 3000, true},  // Up and unfiltered bands
      {700, 2000, false},  // RGB rows
      {3, 700000, true},   // many rows of a few bytes to a band
      {200000, 6, false},  // bands of one row, larger than a band's room
  };
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Written one =
        write_test_picture(c.width, c.height, c.indexed, 1, false);
    ASSERT_TRUE(one.ok);
    for (int threads : {1, 3, static_cast<int>(cores), 64}) {
      for (bool drawn : {false, true}) {
        SCOPED_TRACE(std::to_string(threads) + (drawn ? " drawn" : " pushed"));
        const Written other =
            write_test_picture(c.width, c.height, c.indexed, threads, drawn);
        ASSERT_TRUE(other.ok);
        EXPECT_TRUE(other.bytes == one.bytes);
      }
    }
    Image image;
    ASSERT_EQ(decode_png(one.bytes, &image), "");
    EXPECT_EQ(image.indexed, c.indexed);
    std::vector<uint32_t> expected;
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x)
        expected.push_back(expected_colour(x, y, c.indexed));
    EXPECT_TRUE(image.pixels == expected);
#ifdef HAVE_SPNG
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(spng_pixels(one.bytes, &width, &height) == expected);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
#endif
  }
}

// Rows that repeat the row above are filtered away: flat rows compress to
// a fraction of one stream of unfiltered rows, noise no larger.
TEST(Png, FilteredBandsAreSmall) {
  auto unfiltered = [](uint32_t width, uint32_t height,
                       const std::function<uint8_t(uint32_t, uint32_t)>& px) {
    z_stream z{};
    deflateInit(&z, 1);
    Bytes row(1 + width), out(1 << 20);
    size_t total = 0;
    for (uint32_t y = 0; y <= height; ++y) {
      for (uint32_t x = 0; x < width; ++x) row[1 + x] = px(x, y);
      z.next_in = row.data();
      z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
        total += out.size() - z.avail_out;
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return total;
  };
  auto written = [](uint32_t width, uint32_t height,
                    const std::function<uint8_t(uint32_t, uint32_t)>& px) {
    MemorySink sink;
    PngWriter png(4);
    const Bytes table = test_table();
    EXPECT_TRUE(png.begin(&sink, width, height, table.data(), 251));
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) png.row()[x] = px(x, y);
      EXPECT_TRUE(png.write_row());
    }
    EXPECT_TRUE(png.finish());
    return sink.bytes.size();
  };
  // Tiles of 16 x 16 pixels, each three bands of colour, in a random
  // order: rows repeat the one above in most places but seldom whole.
  auto flat = [](uint32_t x, uint32_t y) {
    uint32_t tile = (x / 16) * 7919u + (y / 16) * 104729u;
    tile ^= tile >> 7;
    return static_cast<uint8_t>((tile % 40) * 3 + (y % 16) / 6);
  };
  auto noise = [](uint32_t x, uint32_t y) {
    uint32_t h = x * 2654435761u ^ y * 40503u;
    h ^= h >> 15;
    return static_cast<uint8_t>(h * 2246822519u >> 24);
  };
  EXPECT_LT(written(4000, 640, flat), 0.6 * unfiltered(4000, 640, flat));
  EXPECT_LT(written(4000, 640, noise), 1.01 * unfiltered(4000, 640, noise));
}

// A write that fails in any band is the picture's failure, and the
// writer's threads end with it, whether or not it is finished.
TEST(Png, FailedBandEndsThePicture) {
  const Written whole = write_test_picture(1000, 3000, true, 1, false);
  ASSERT_TRUE(whole.ok);
  for (size_t room :
       {size_t{1000}, whole.bytes.size() / 2, whole.bytes.size() - 13}) {
    for (bool drawn : {false, true}) {
      SCOPED_TRACE(std::to_string(room) + (drawn ? " drawn" : " pushed"));
      FailingSink sink(room);
      PngWriter png(4);
      const Bytes table = test_table();
      ASSERT_TRUE(png.begin(&sink, 1000, 3000, table.data(), 251));
      bool ok = true;
      if (drawn) {
        ok = png.write_rows(TestRows(1000, true));
      } else {
        for (uint32_t y = 0; ok && y < 3000; ++y) {
          fill_test_row(1000, y, true, png.row());
          ok = png.write_row();
        }
      }
      EXPECT_FALSE(ok && png.finish());
      EXPECT_TRUE(png.failed());
      EXPECT_FALSE(png.write_row());
    }
  }
  // Abandoned half way: the destructor ends the threads.
  MemorySink sink;
  auto png = std::make_unique<PngWriter>(4);
  ASSERT_TRUE(png->begin(&sink, 1000, 1200));
  for (uint32_t y = 0; y < 700; ++y) {
    fill_test_row(1000, y, false, png->row());
    ASSERT_TRUE(png->write_row());
  }
  png.reset();
}

}  // namespace

#include "common/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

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
  ASSERT_TRUE(png.write_row());
  EXPECT_FALSE(png.finish());
  EXPECT_TRUE(png.failed());
}

}  // namespace

#include "formats/run_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/png.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Raw inflate with zlib: the bytes, and whether the stream ended exactly
// where the data does.
struct Inflated {
  Bytes bytes;
  bool ended = false;
};
Inflated inflate_raw(const Bytes& deflated) {
  Inflated result;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return result;
  z.next_in = const_cast<uint8_t*>(deflated.data());
  z.avail_in = static_cast<uInt>(deflated.size());
  uint8_t out[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = out;
    z.avail_out = sizeof out;
    status = inflate(&z, Z_NO_FLUSH);
    result.bytes.insert(result.bytes.end(), out, out + (sizeof out - z.avail_out));
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  result.ended = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return result;
}

Bytes deflate_runs(const Bytes& data, bool last) {
  Bytes out;
  RunDeflater().deflate(data.data(), data.size(), last, &out);
  return out;
}

uint32_t next(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 16;
}

// Bytes in which no byte repeats the one before it, value v appearing
// counts[v] times: the most frequent value left that differs from the
// last goes next. Each count must be at most the others' sum plus one.
Bytes without_runs(const std::vector<uint32_t>& counts) {
  std::vector<uint32_t> left = counts;
  Bytes bytes;
  int last = -1;
  for (;;) {
    int best = -1;
    for (int v = 0; v < static_cast<int>(left.size()); ++v)
      if (v != last && left[v] > 0 && (best < 0 || left[v] > left[best]))
        best = v;
    if (best < 0) break;
    bytes.push_back(static_cast<uint8_t>(best));
    --left[best];
    last = best;
  }
  return bytes;
}

// Whatever the bytes, zlib inflates what the encoder wrote back to them,
// the last piece ending the stream and any other ending on a byte
// boundary after an empty stored block.
TEST(RunDeflate, InflatesToTheBytes) {
  uint32_t state = 7;
  auto make = [&state](size_t n, auto byte) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = byte(i, &state);
    return b;
  };
  // Symbol counts of Fibonacci numbers, in one block: a Huffman code of
  // them is deeper than deflate's 15 bits.
  std::vector<uint32_t> fibonacci(18);
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t i = 2; i < fibonacci.size(); ++i)
    fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  const Bytes deep = without_runs(fibonacci);
  const struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"two equal bytes", {9, 9}},
      {"a run of three after the first", {5, 5, 5, 5}},
      {"zeros", Bytes(3 * 1024 * 1024 + 17, 0)},
      {"every value, none repeated", make(300000, [](size_t i, uint32_t*) {
         return static_cast<uint8_t>(i * 7);
       })},
      {"noise", make(200000, [](size_t, uint32_t* s) {
         return static_cast<uint8_t>(next(s));
       })},
      {"runs of every length to 300",
       make(46000, [](size_t i, uint32_t*) {
         // Runs of 1, 2, 3, ... bytes, each value unlike the one before.
         size_t run = 1, start = 0;
         while (start + run <= i) start += run++;
         return static_cast<uint8_t>(run % 300 * 37 % 251 + 1);
       })},
      {"a few nonzero bytes in zeros", make(700000, [](size_t, uint32_t* s) {
         const uint32_t r = next(s);
         return static_cast<uint8_t>(r % 23 == 0 ? r >> 8 : 0);
       })},
      {"a deep code", deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Inflated last = inflate_raw(deflate_runs(c.data, true));
    EXPECT_TRUE(last.ended);
    EXPECT_TRUE(last.bytes == c.data);
    const Bytes piece = deflate_runs(c.data, false);
    ASSERT_GE(piece.size(), 4u);
    EXPECT_TRUE(Bytes(piece.end() - 4, piece.end()) ==
                Bytes({0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_TRUE(inflate_raw(piece).bytes == c.data);
  }
}

// Pieces reach back into no piece before them, so that they may be
// deflated apart and joined: the same bytes as the piece alone, and the
// pieces joined inflate to the bytes joined.
TEST(RunDeflate, PiecesJoin) {
  const Bytes first(1000, 3), second(1000, 3), third = {3, 3, 3, 1};
  Bytes joined;
  RunDeflater deflater;
  for (const Bytes* piece : {&first, &second, &third})
    deflater.deflate(piece->data(), piece->size(), piece == &third, &joined);
  Bytes whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  whole.insert(whole.end(), third.begin(), third.end());
  const Inflated inflated = inflate_raw(joined);
  EXPECT_TRUE(inflated.ended);
  EXPECT_TRUE(inflated.bytes == whole);
  Bytes alone = deflate_runs(first, false);
  const Bytes rest = deflate_runs(second, false);
  alone.insert(alone.end(), rest.begin(), rest.end());
  EXPECT_TRUE(Bytes(joined.begin(), joined.begin() + alone.size()) == alone);
}

// Runs of zeros are what the encoder is for: each run of 258 in two bits
// (its length code and its distance code, neither shorter than a bit),
// and a block head.
TEST(RunDeflate, ZerosAreSmall) {
  const size_t n = 1 << 20;
  EXPECT_LT(deflate_runs(Bytes(n, 0), true).size(), n / 258 * 2 / 8 + 100);
}

TEST(RunDeflate, Adler32IsZlibs) {
  uint32_t state = 99;
  Bytes data(300000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(next(&state));
  const Bytes ones(200000, 0xFF);
  for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33},
                   size_t{5552}, size_t{131072}, size_t{131105}, data.size()}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(png_adler32(1, data.data(), n),
              adler32(1, data.data(), static_cast<uInt>(n)));
    EXPECT_EQ(png_adler32(0xFFF0FFF0u, data.data(), n),
              adler32(0xFFF0FFF0u, data.data(), static_cast<uInt>(n)));
  }
  EXPECT_EQ(png_adler32(0xFFF0FFF0u, ones.data(), ones.size()),
            adler32(0xFFF0FFF0u, ones.data(), static_cast<uInt>(ones.size())));
}

}  // namespace

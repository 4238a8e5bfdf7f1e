// Builder of the PNG files the programs read, from the format's
// definition: indexed pictures of every bit depth, interlaced or not, each
// row with a filter of its own, the zlib stream cut into IDAT chunks of
// any sizes; and the chunks themselves, for files that break a rule.
// Shared by the tests and the fuzzers' seeds.
#ifndef TESTS_PNG_BUILDER_H_
#define TESTS_PNG_BUILDER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/builders.h"

struct PngChunk {
  std::string type;  // four letters
  Bytes data;
  bool bad_crc = false;  // stores the CRC with its lowest bit flipped
};

struct PngPlan {
  uint32_t width = 16;
  uint32_t height = 16;
  int depth = 8;
  int colour_type = 3;
  bool interlaced = false;
  // Red, green, blue per entry; 256 entries of default_entry() when
  // empty. Not written for colour types other than 2, 3 and 6.
  Bytes palette;
  // The index at (x, y) from the top left, masked to depth bits; for
  // other colour types each sample of the pixel is this value.
  std::function<uint8_t(int x, int y)> pixel;
  // In place of pixel, for grey, grey and alpha, RGB and RGBA: the
  // pixel's samples in the file's order, depth bits each (a 16-bit sample
  // whole).
  std::function<std::array<uint16_t, 4>(int x, int y)> samples;
  // A tRNS chunk's data, written after PLTE when not empty.
  Bytes transparency;
  // Row filters: 0 to 4 for every row, or -1 for each row's own, drawn
  // by a generator that starts from first_draw.
  int filter = 0;
  uint32_t first_draw = 1;
  // Sizes of the IDAT chunks, in order; the last one takes what is left.
  // Empty: one IDAT.
  std::vector<size_t> idat_sizes;
  int level = 9;  // zlib's compression level
};

// The default palette, default_entry()'s colours as red, green, blue.
Bytes default_png_palette();
// The plan's index at (x, y), masked to its depth.
uint8_t png_index(const PngPlan& plan, int x, int y);

// The filtered rows, pass by pass, before compression.
Bytes png_rows(const PngPlan& plan);
// The chunks of the plan's file: IHDR, PLTE, one or more IDAT, IEND.
std::vector<PngChunk> png_chunks(const PngPlan& plan);
// The IDAT chunks of a zlib stream, cut as sizes say.
std::vector<PngChunk> idat_chunks(const Bytes& stream,
                                  const std::vector<size_t>& sizes);
Bytes zlib_compress(const Bytes& data, int level = 9);
Bytes png_ihdr(uint32_t width, uint32_t height, int depth, int colour_type,
               int interlace = 0, int compression = 0, int filter = 0);

// The signature and the chunks, each with its length and CRC.
Bytes png_file(const std::vector<PngChunk>& chunks);
Bytes make_png(const PngPlan& plan);

// The bitmap of the same picture: the palette as its colour table (the
// entries the palette lacks 0), the same indexes.
BitmapPlan equivalent_bitmap(const PngPlan& plan);

// Offset of the first IDAT chunk's data in png_file(chunks).
uint64_t first_idat_data(const std::vector<PngChunk>& chunks);

#endif  // TESTS_PNG_BUILDER_H_

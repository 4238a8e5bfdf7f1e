// The four programs in one module for the web page, which shares one
// runtime between them. The page calls main with the program's name
// first, then the program's own arguments: "chipcut FIELD.BMP". Each run
// gets a fresh instance of the module, since the programs keep state in
// statics.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "formats/bitmap.h"
#include "formats/editor_map.h"
#include "formats/png.h"
#include "host/host.h"
#include "host/output_file.h"
#include "host/program.h"
#include "mapconv/mapbake.h"
#include "mapconv/texts.h"
#include "mapcut/mapcut.h"
#include "mapcut/texts.h"
#include "mapview/mapview.h"
#include "mapview/texts.h"
#include "tileset/chipcut.h"
#include "tileset/texts.h"

namespace {

// Cells of a chip's side, a part cell counting whole.
int64_t cells_of(int64_t pixels) {
  if (pixels < 0) pixels = -pixels;
  return (pixels + kChipSide - 1) / kChipSide;
}

}  // namespace

// The programs that take the picture at path, the one a drop runs first
// first, separated by spaces, as the page offers them. The picture's
// sides, as CHIPCUT's and MAPCUT's readers give them, decide: a picture of
// more cells than a sheet holds chips is a map drawn as one picture, for
// MAPCUT; a smaller one is a tile sheet, for CHIPCUT, which is the only
// one that can take it (a map has at least kMinMapCells cells a side),
// and for MAPCUT too, which tells a user who drew it as a map how large
// a map must be. A file whose header reads as neither a bitmap nor a
// PNG goes to CHIPCUT, which says what is wrong with it; so does a file
// that cannot be opened.
extern "C" const char* picture_programs(const char* path) {
  host::InputFile file;
  if (!file.open(path)) return "chipcut";
  int64_t width = 0, height = 0;
  if (has_png_signature(file)) {
    PngInfo info;
    if (read_png_layout(file, &info) != PngError::kNone) return "chipcut";
    width = info.width;
    height = info.height;
  } else {
    BitmapHeader header;
    if (read_bitmap_header(file, &header) != BitmapError::kNone)
      return "chipcut";
    width = header.width;
    height = header.height;
  }
  // At most 2^31 cells a side each: the product fits in 64 bits.
  return cells_of(width) * cells_of(height) > kMaxChips ? "mapcut"
                                                        : "chipcut mapcut";
}

namespace {

// The sample of depth bits at sample index i of a row's bytes, as 8 bits:
// a 16-bit sample's high byte, a smaller one as it is (an index) or
// scaled to 8 bits (a grey).
uint32_t sample_at(const uint8_t* row, uint64_t i, int depth) {
  if (depth == 16) return row[2 * i];
  if (depth == 8) return row[i];
  const uint64_t bit = i * static_cast<uint64_t>(depth);
  const unsigned shift = static_cast<unsigned>(8 - depth - bit % 8);
  return (row[bit / 8] >> shift) & ((1u << depth) - 1);
}

// The full sample (16 bits as they are) for a comparison with a key.
uint32_t full_sample_at(const uint8_t* row, uint64_t i, int depth) {
  if (depth == 16) return uint32_t{row[2 * i]} << 8 | row[2 * i + 1];
  return sample_at(row, i, depth);
}

// Pixel x of a row of a picture of colours as red, green, blue at out: a
// transparent pixel (alpha 0, or the tRNS key) black, as its palette entry
// is when the programs index the picture; any other alpha is left out.
void colour_of(const PngInfo& info, const uint8_t* row, uint32_t x,
               uint8_t* out) {
  const int depth = info.bit_depth;
  const int samples = png_samples(info.colour_type);
  const uint64_t first = uint64_t{x} * static_cast<uint64_t>(samples);
  bool clear = false;
  uint32_t red = 0, green = 0, blue = 0;
  if (info.colour_type == kPngColourGrey ||
      info.colour_type == kPngColourGreyAlpha) {
    red = green = blue = sample_at(row, first, depth);
    if (depth < 8) red = green = blue = red * 255 / ((1u << depth) - 1);
    if (info.colour_type == kPngColourGreyAlpha)
      clear = sample_at(row, first + 1, depth) == 0;
    else
      clear = info.has_key && full_sample_at(row, first, depth) == info.key[0];
  } else {
    red = sample_at(row, first, depth);
    green = sample_at(row, first + 1, depth);
    blue = sample_at(row, first + 2, depth);
    if (info.colour_type == kPngColourRgba)
      clear = sample_at(row, first + 3, depth) == 0;
    else
      clear = info.has_key && full_sample_at(row, first, depth) == info.key[0] &&
              full_sample_at(row, first + 1, depth) == info.key[1] &&
              full_sample_at(row, first + 2, depth) == info.key[2];
  }
  if (clear) red = green = blue = 0;
  out[0] = static_cast<uint8_t>(red);
  out[1] = static_cast<uint8_t>(green);
  out[2] = static_cast<uint8_t>(blue);
}

}  // namespace

// A copy of the PNG at from, at most most_width pixels wide, for the page
// to show a picture as wide as the page: a browser that scales down a
// picture of 16000 x 16000 pixels decodes all of it again for each piece
// of the page it draws, and stalls the page for seconds. Each pixel of the
// copy is the one at the middle of its square of factor x factor pixels,
// as a browser picks them when it keeps the pixels. The picture is read a
// band at a time, never whole, by the programs' own reader. An indexed
// picture's copy is indexed over its palette; that of a picture of
// colours (grey, grey and alpha, RGB, RGBA, of any depth) is RGB, its
// transparent pixels black.
//
// Returns the factor, 2 or more, after writing the copy to to; 1 when the
// picture is no wider than most_width, and 0 when it is interlaced, no PNG
// or cannot be read or written, each writing nothing.
extern "C" int reduce_picture(const char* from, const char* to,
                              int most_width) {
  host::InputFile file;
  PngInfo info;
  if (most_width < 1 || !file.open(from) ||
      read_png_info(file, &info) != PngError::kNone || info.interlaced)
    return 0;
  const bool indexed = info.colour_type == kPngColourIndexed;
  const uint32_t most = static_cast<uint32_t>(most_width);
  const uint32_t factor = (info.width + most - 1) / most;
  if (factor <= 1) return 1;
  const uint32_t width = (info.width + factor - 1) / factor;
  const uint32_t height = (info.height + factor - 1) / factor;
  // The row and the column of the source that give the copy's row or
  // column k.
  const auto source = [factor](uint32_t k, uint32_t side) {
    const uint64_t at = uint64_t{k} * factor + factor / 2;
    return static_cast<uint32_t>(std::min<uint64_t>(at, side - 1));
  };
  OutputFile out;
  PngWriter png;
  if (!out.create(to) ||
      !png.begin(&out, width, height, indexed ? info.palette : nullptr,
                 indexed ? static_cast<size_t>(info.palette_entries) : 0))
    return 0;
  PngRowReader rows(file, info, 64, 1);
  uint32_t y = 0, k = 0;
  for (;;) {
    const uint8_t* band = nullptr;
    size_t stride = 0;
    uint32_t count = 0;
    if (rows.next(&band, &stride, &count) != PngError::kNone) return 0;
    if (count == 0) break;
    for (uint32_t r = 0; r < count; ++r, ++y) {
      if (k == height || y != source(k, info.height)) continue;
      const uint8_t* row = band + r * stride;
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t at = source(x, info.width);
        if (indexed)
          png.row()[x] = static_cast<uint8_t>(sample_at(row, at, info.bit_depth));
        else
          colour_of(info, row, at, png.row() + 3 * size_t{x});
      }
      if (!png.write_row()) return 0;
      ++k;
    }
  }
  return png.finish() && out.finish() && out.commit() ? static_cast<int>(factor)
                                                      : 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const char* name = argv[1];
  // The program sees its own name as argv[0], as from a command line.
  if (std::strcmp(name, "chipcut") == 0)
    return run_program(run_chipcut, chipcut_text::kBanner, argc - 1, argv + 1);
  if (std::strcmp(name, "mapbake") == 0)
    return run_program(run_mapbake, mapbake_text::kBanner, argc - 1, argv + 1);
  if (std::strcmp(name, "mapview") == 0)
    return run_program(run_mapview, mapview_text::kBanner, argc - 1, argv + 1);
  if (std::strcmp(name, "mapcut") == 0)
    return run_program(run_mapcut, mapcut_text::kBanner, argc - 1, argv + 1);
  return 1;
}

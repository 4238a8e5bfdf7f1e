/*
 * Turns an indexed-colour PNG into a Picture, either whole for a tile sheet or in bands one chip
 * high for a map. The checks look at the header alone and come first, since the reading code
 * relies on the sides and colour type they let through. Both readers share the palette step, which
 * also sets the sides in pixels and tiles. A map that is not interlaced is then unpacked band by
 * band as the caller asks; an interlaced one is read whole and handed out from memory.
 */
#include "formats/png_sheet.h"

#include <cstring>

#include "formats/editor_map.h"

namespace {

bool is_map_side(uint32_t cells) {
  return cells >= kMinMapCells && cells <= kMaxMapCells;
}

// The first test that fails decides the error, so a picture with odd sides that is also not
// indexed gives kSides. A sheet is bounded by its number of chips, a map by each side on its own.
BitmapError check_png(const PngInfo& info, bool map) {
  if (info.width % kChipSide != 0 || info.height % kChipSide != 0)
    return BitmapError::kSides;
  if (info.colour_type != kPngColourIndexed) return BitmapError::kNotIndexed;
  // Both sides are below 2^31, so the product fits in 64 bits.
  if (!map &&
      static_cast<int64_t>(info.width / kChipSide) * (info.height / kChipSide) >
          kMaxChips)
    return BitmapError::kTooManyChips;
  if (map && (!is_map_side(info.width / kChipSide) ||
              !is_map_side(info.height / kChipSide)))
    return BitmapError::kMapSize;
  return BitmapError::kNone;
}

// The palette and the sides, without the pixels.
void take_palette(const PngInfo& info, Picture* picture) {
  picture->colour_table.fill(0);
  for (int k = 0; k < info.palette_entries; ++k) {
    // PLTE holds red, green, blue and the table blue, green, red, 0: entry 5 goes from bytes 15,
    // 16, 17 to bytes 22, 21, 20.
    picture->colour_table[4 * k] = info.palette[3 * k + 2];
    picture->colour_table[4 * k + 1] = info.palette[3 * k + 1];
    picture->colour_table[4 * k + 2] = info.palette[3 * k];
  }
  picture->palette_entries = info.palette_entries;
  picture->width = info.width;
  picture->height = info.height;
  picture->tiles_x = static_cast<int>(info.width / kChipSide);
  picture->tiles_y = static_cast<int>(info.height / kChipSide);
}

// The rows of a picture that is not interlaced, band after band, each
// index unpacked to a byte of its own when it has fewer bits.
class PngBands final : public BandSource {
 public:
  PngBands(ByteSource& file, const PngInfo& info, int threads)
      : rows_(file, info, kChipSide, threads),
        width_(info.width),
        depth_(info.bit_depth),
        unpacked_(depth_ == 8 ? nullptr
                              : new uint8_t[kChipSide * size_t{info.width}]) {}

  // False means either the end or a failure, which only error() tells apart. An error stays, and
  // later calls stop at once.
  bool next(Band* band) override {
    if (error_ != BitmapError::kNone) return false;
    const uint8_t* rows;
    size_t stride;
    uint32_t count;
    if (rows_.next(&rows, &stride, &count) != PngError::kNone) {
      error_ = BitmapError::kPngBroken;
      return false;
    }
    if (count == 0) return false;
    if (count != kChipSide) {  // the height is a multiple of 16
      error_ = BitmapError::kPngBroken;
      return false;
    }
    band->index = index_++;
    const unsigned mask = (1u << depth_) - 1;
    for (int r = 0; r < kChipSide; ++r) {
      const uint8_t* bytes = rows + r * stride;
      if (depth_ == 8) {
        // Not copied: the row points into the reader's band, which is valid only until the next
        // call.
        band->rows[r] = bytes;
        continue;
      }
      uint8_t* out = unpacked_.get() + r * size_t{width_};
      for (uint32_t x = 0; x < width_; ++x) {
        // 64 bits wide, as x times the depth can pass 2^32 in a very wide row.
        const uint64_t bit = uint64_t{x} * depth_;
        // The leftmost pixel sits in the highest bits. At depth 2, x = 5 gives bit 10: byte 1,
        // shifted right by 8 - 2 - 2 = 4.
        out[x] = static_cast<uint8_t>(
            (bytes[bit / 8] >> (8 - depth_ - bit % 8)) & mask);
      }
      band->rows[r] = out;
    }
    return true;
  }
  BitmapError error() const override { return error_; }

 private:
  PngRowReader rows_;
  uint32_t width_;
  unsigned depth_;
  // Must stay declared after depth_, which its initialiser reads.
  std::unique_ptr<uint8_t[]> unpacked_;
  int64_t index_ = 0;
  BitmapError error_ = BitmapError::kNone;
};

}  // namespace

BitmapError check_png_sheet(const PngInfo& info) {
  return check_png(info, false);
}

BitmapError check_png_map(const PngInfo& info) { return check_png(info, true); }

BitmapError read_png_sheet(ByteSource& file, const PngInfo& info,
                           Picture* picture) {
  take_palette(info, picture);
  picture->chips = picture->tiles_x * picture->tiles_y;
  // Widened before multiplying, so that the product does not wrap at 32 bits.
  picture->pixels.assign(static_cast<size_t>(info.width) * info.height, 0);
  return read_png_indexes(file, info, picture->pixels.data()) == PngError::kNone
             ? BitmapError::kNone
             : BitmapError::kPngBroken;
}

std::unique_ptr<BandSource> read_png_bands(ByteSource& file,
                                           const PngInfo& info, int threads,
                                           Picture* picture,
                                           BitmapError* error) {
  *error = BitmapError::kNone;
  if (!info.interlaced) {
    take_palette(info, picture);
    picture->chips = 0;
    picture->pixels.clear();
    return std::unique_ptr<BandSource>(new PngBands(file, info, threads));
  }
  // Adam7's passes each cover the whole picture.
  *error = read_png_sheet(file, info, picture);
  // Undoes the count read_png_sheet() set, so both paths leave chips at 0.
  picture->chips = 0;
  if (*error != BitmapError::kNone) return nullptr;
  return std::unique_ptr<BandSource>(new PictureBands(*picture));
}

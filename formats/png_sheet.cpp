#include "formats/png_sheet.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/editor_map.h"

namespace {

bool is_map_side(uint32_t cells) {
  return cells >= kMinMapCells && cells <= kMaxMapCells;
}

BitmapError check_png(const PngInfo& info, bool map) {
  if (info.width % kChipSide != 0 || info.height % kChipSide != 0)
    return BitmapError::kSides;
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

// The sides, and a palette of black.
void take_sides(const PngInfo& info, Picture* picture) {
  picture->colour_table.fill(0);
  picture->palette_entries = 0;
  picture->width = info.width;
  picture->height = info.height;
  picture->tiles_x = static_cast<int>(info.width / kChipSide);
  picture->tiles_y = static_cast<int>(info.height / kChipSide);
}

// The palette and the sides, without the pixels.
void take_palette(const PngInfo& info, Picture* picture) {
  take_sides(info, picture);
  for (int k = 0; k < info.palette_entries; ++k) {
    picture->colour_table[4 * k] = info.palette[3 * k + 2];
    picture->colour_table[4 * k + 1] = info.palette[3 * k + 1];
    picture->colour_table[4 * k + 2] = info.palette[3 * k];
  }
  picture->palette_entries = info.palette_entries;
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

// The keys (formats/true_colour.h) of the pixels of a picture of colours,
// row by row.
class PixelKeys {
 public:
  explicit PixelKeys(const PngInfo& info)
      : colour_(info.colour_type), depth_(info.bit_depth), has_key_(info.has_key) {
    std::copy(info.key, info.key + 3, key_);
  }

  // The keys of the w pixels in bytes, the row's unfiltered bytes, to
  // keys; false, with the column of the first pixel
  // neither opaque nor transparent and its alpha, if there is one.
  bool row(const uint8_t* bytes, uint32_t w, uint32_t* keys,
           uint32_t* column, int* alpha) const {
    switch (colour_) {
      case kPngColourGrey: grey(bytes, w, keys); return true;
      case kPngColourRgb: rgb(bytes, w, keys); return true;
      case kPngColourGreyAlpha:
        return depth_ == 8 ? with_alpha<2, 1>(bytes, w, keys, column, alpha)
                           : with_alpha<2, 2>(bytes, w, keys, column, alpha);
      default:
        return depth_ == 8 ? with_alpha<4, 1>(bytes, w, keys, column, alpha)
                           : with_alpha<4, 2>(bytes, w, keys, column, alpha);
    }
  }

 private:
  void grey(const uint8_t* bytes, uint32_t w, uint32_t* keys) const {
    const unsigned max = (1u << depth_) - 1;
    for (uint32_t x = 0; x < w; ++x) {
      unsigned sample, eight;
      if (depth_ == 16) {
        sample = static_cast<unsigned>(bytes[2 * x] << 8 | bytes[2 * x + 1]);
        eight = bytes[2 * x];
      } else if (depth_ == 8) {
        eight = sample = bytes[x];
      } else {
        const uint64_t bit = uint64_t{x} * depth_;
        sample = (bytes[bit / 8] >> (8 - depth_ - bit % 8)) & max;
        eight = sample * 255 / max;  // 1, 2 and 4 bits repeated
      }
      keys[x] = has_key_ && sample == key_[0]
                           ? kTransparent
                           : opaque_key(eight, eight, eight);
    }
  }

  void rgb(const uint8_t* bytes, uint32_t w, uint32_t* keys) const {
    if (depth_ == 8) {
      const uint32_t clear =
          has_key_ ? opaque_key(key_[0], key_[1], key_[2]) : kTransparent;
      uint32_t x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      // A key's three low bytes are the pixel's: read with the next
      // pixel's first byte as one number, where there is a next pixel.
      for (; x + 1 < w; ++x, bytes += 3) {
        uint32_t v;
        std::memcpy(&v, bytes, 4);
        v |= 0xFF000000u;
        keys[x] = v == clear ? kTransparent : v;
      }
#endif
      for (; x < w; ++x, bytes += 3) {
        const uint32_t v = opaque_key(bytes[0], bytes[1], bytes[2]);
        keys[x] = v == clear ? kTransparent : v;
      }
      return;
    }
    for (uint32_t x = 0; x < w; ++x, bytes += 6) {
      const bool clear = has_key_ && (bytes[0] << 8 | bytes[1]) == key_[0] &&
                         (bytes[2] << 8 | bytes[3]) == key_[1] &&
                         (bytes[4] << 8 | bytes[5]) == key_[2];
      keys[x] = clear ? kTransparent
                             : opaque_key(bytes[0], bytes[2], bytes[4]);
    }
  }

  // samples: 2 (grey and alpha) or 4 (RGBA); size: the bytes of one,
  // whose first is its high byte.
  template <int samples, int size>
  static bool with_alpha(const uint8_t* bytes, uint32_t w, uint32_t* keys,
                         uint32_t* column, int* alpha) {
    constexpr size_t pixel = size_t{size} * samples;
    if (samples == 4 && size == 1) {
      // The four bytes at once: an opaque pixel's are its key.
      uint32_t x = 0;
#if defined(__SSE2__)
      // Four pixels at a time while each is opaque or transparent.
      const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
      for (; w - x >= 4; x += 4, bytes += 16) {
        const __m128i four =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        const __m128i alphas = _mm_and_si128(four, top);
        const __m128i opaque = _mm_cmpeq_epi32(alphas, top);
        const __m128i shown = _mm_or_si128(
            opaque, _mm_cmpeq_epi32(alphas, _mm_setzero_si128()));
        if (_mm_movemask_epi8(shown) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + x),
                         _mm_and_si128(four, opaque));
      }
#endif
      for (; x < w; ++x, bytes += 4) {
        const uint32_t v = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                           uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
        const uint32_t a = v >> 24;
        if (a == 255) {
          keys[x] = v;
        } else if (a == 0) {
          keys[x] = kTransparent;
        } else {
          *column = x;
          *alpha = static_cast<int>(a);
          return false;
        }
      }
      return true;
    }
    for (uint32_t x = 0; x < w; ++x, bytes += pixel) {
      const uint8_t a = bytes[(samples - 1) * size];
      if (a == 0) {
        keys[x] = kTransparent;
      } else if (a == 255) {
        keys[x] = samples == 4
                             ? opaque_key(bytes[0], bytes[size], bytes[2 * size])
                             : opaque_key(bytes[0], bytes[0], bytes[0]);
      } else {
        *column = x;
        *alpha = a;
        return false;
      }
    }
    return true;
  }

  uint8_t colour_;
  unsigned depth_;
  bool has_key_;
  uint16_t key_[3] = {};
};

// Rows of a picture of colours made into provisional indexes, each row's
// keys kept for the row after it, which pixel art often repeats.
class ColourRows {
 public:
  ColourRows(const PngInfo& info, ColourIndexer& indexer)
      : keys_(info), indexer_(indexer), row_keys_(info.width),
        above_keys_(info.width) {}

  // The indexes of the w pixels in bytes to out, above_indexes those of
  // the row given before when it is the row above, else null; false, with
  // the column and alpha of the first pixel neither opaque nor
  // transparent, if there is one.
  bool index(const uint8_t* bytes, uint32_t w, uint8_t* out,
             const uint8_t* above_indexes, uint32_t* column, int* alpha) {
    if (!keys_.row(bytes, w, row_keys_.data(), column, alpha)) return false;
    indexer_.index(row_keys_.data(), w, out,
                   above_indexes ? above_keys_.data() : nullptr,
                   above_indexes);
    row_keys_.swap(above_keys_);
    return true;
  }

 private:
  PixelKeys keys_;
  ColourIndexer& indexer_;
  std::vector<uint32_t> row_keys_, above_keys_;
};

bool of_colours(const PngInfo& info) {
  return info.colour_type != kPngColourIndexed;
}

// Reads a picture of colours whole into picture->pixels, in its final
// indexes, and gives its palette; kNone, kPngBroken, kTooManyColours or
// kHalfTransparent.
class WholeColours final : public PngRowVisitor {
 public:
  // shared: the indexer of a run of several pictures, whose indexes stay
  // provisional; null for a picture of its own.
  WholeColours(const PngInfo& info, Picture* picture,
               ColourIndexer* shared = nullptr)
      : width_(info.width), interlaced_(info.interlaced), picture_(picture),
        row_indexes_(info.width),
        own_(shared ? nullptr : new ColourIndexer),
        indexer_(shared ? *shared : *own_), rows_(info, indexer_),
        from_(indexer_.keys().size()) {}

  bool row(const PngPass& pass, uint32_t y, const uint8_t* bytes) override {
    uint8_t* out = picture_->pixels.data() + size_t{y} * width_ + pass.x0;
    // Not interlaced, a row is indexed in place, and the row before is the
    // row above.
    const bool in_place = pass.dx == 1;
    const uint8_t* above =
        in_place && !interlaced_ && y > 0 ? out - width_ : nullptr;
    uint32_t column = 0;
    int alpha = 0;
    if (!rows_.index(bytes, pass.width, in_place ? out : row_indexes_.data(),
                     above, &column, &alpha)) {
      refusal_.kind = ColourRefusal::Kind::kHalfTransparent;
      refusal_.x = pass.x0 + int64_t{column} * pass.dx;
      refusal_.y = y;
      refusal_.alpha = alpha;
      return false;
    }
    if (!in_place)
      for (uint32_t i = 0; i < pass.width; ++i)
        out[size_t{i} * pass.dx] = row_indexes_[i];
    return true;
  }

  BitmapError read(ByteSource& file, const PngInfo& info,
                   PictureColours* colours) {
    picture_->pixels.resize(size_t{info.width} * info.height);
    if (read_png_rows(file, info, *this) != PngError::kNone)
      return BitmapError::kPngBroken;
    colours->refusal = refusal_;
    if (refusal_.kind != ColourRefusal::Kind::kNone)
      return BitmapError::kHalfTransparent;
    if (indexer_.too_many()) {
      colours->refusal.kind = ColourRefusal::Kind::kTooManyColours;
      colours->refusal.colours = indexer_.colours();
      return BitmapError::kTooManyColours;
    }
    if (!own_) return share(info, colours);
    // The order in which the provisional indexes first appear, row by
    // row: that of an interlaced picture's passes is another.
    std::vector<uint8_t> order;
    if (info.interlaced) {
      std::vector<bool> met(kMaxColours, false);
      const size_t colours_met = indexer_.keys().size();
      for (size_t i = 0;
           i < picture_->pixels.size() && order.size() < colours_met; ++i) {
        const uint8_t p = picture_->pixels[i];
        if (!met[p]) {
          met[p] = true;
          order.push_back(p);
        }
      }
    }
    colours->palette =
        final_palette(indexer_.keys(), info.interlaced ? &order : nullptr);
    bool same = true;
    for (size_t p = 0; p < indexer_.keys().size(); ++p)
      same = same && colours->palette.final_index[p] == p;
    if (!same)
      for (uint8_t& p : picture_->pixels) p = colours->palette.final_index[p];
    for (int p = 0; p < kMaxColours; ++p)
      colours->palette.final_index[p] = static_cast<uint8_t>(p);
    set_colour_table(colours->palette, picture_);
    return BitmapError::kNone;
  }

 private:
  // With a shared indexer: the colours this picture brings are renumbered
  // in the order they first appear row by row (an interlaced picture meets
  // them pass by pass), its pixels staying provisional.
  BitmapError share(const PngInfo& info, PictureColours* colours) {
    const size_t met = indexer_.keys().size() - from_;
    if (info.interlaced && met > 1) {
      std::vector<int> rank(met, -1);
      std::vector<uint8_t> order(met);
      int next = 0;
      for (size_t i = 0; i < picture_->pixels.size() && next < static_cast<int>(met); ++i) {
        const uint8_t p = picture_->pixels[i];
        if (p < from_ || rank[p - from_] >= 0) continue;
        rank[p - from_] = next;
        order[p - from_] = static_cast<uint8_t>(next);
        ++next;
      }
      indexer_.renumber(from_, order);
      uint8_t to[kMaxColours];
      for (int p = 0; p < kMaxColours; ++p)
        to[p] = static_cast<size_t>(p) < from_ || static_cast<size_t>(p) >= from_ + met
                    ? static_cast<uint8_t>(p)
                    : static_cast<uint8_t>(from_ + order[static_cast<size_t>(p) - from_]);
      for (uint8_t& p : picture_->pixels) p = to[p];
    }
    colours->palette = final_palette(indexer_.keys(), nullptr);
    set_colour_table(colours->palette, picture_);
    return BitmapError::kNone;
  }

  uint32_t width_;
  bool interlaced_;
  Picture* picture_;
  std::vector<uint8_t> row_indexes_;
  std::unique_ptr<ColourIndexer> own_;
  ColourIndexer& indexer_;
  ColourRows rows_;
  size_t from_;  // the provisional indexes other pictures took before
  ColourRefusal refusal_;
};

class ColourBands : public BandSource {
 public:
  PictureColours colours;
};

// An interlaced picture of colours, read whole on the first call.
class WholeColourBands final : public ColourBands {
 public:
  WholeColourBands(ByteSource& file, const PngInfo& info, Picture* picture,
                   ColourIndexer* shared)
      : file_(file), info_(info), picture_(picture), shared_(shared),
        bands_(*picture) {}

  bool next(Band* band) override {
    if (!read_) {
      read_ = true;
      error_ = WholeColours(info_, picture_, shared_).read(file_, info_, &colours);
    }
    return error_ == BitmapError::kNone && bands_.next(band);
  }
  BitmapError error() const override { return error_; }

 private:
  ByteSource& file_;
  PngInfo info_;
  Picture* picture_;
  ColourIndexer* shared_;
  PictureBands bands_;
  bool read_ = false;
  BitmapError error_ = BitmapError::kNone;
};

// A picture of colours that is not interlaced, band after band, in
// provisional indexes.
class StreamedColourBands final : public ColourBands {
 public:
  StreamedColourBands(ByteSource& file, const PngInfo& info, int threads,
                      Picture* picture, ColourIndexer* shared)
      : rows_(file, info, kChipSide, threads),
        width_(info.width),
        picture_(picture),
        indexes_(kChipSide * size_t{info.width}),
        own_(shared ? nullptr : new ColourIndexer),
        indexer_(shared ? *shared : *own_),
        colour_rows_(info, indexer_) {}

  bool next(Band* band) override {
    while (error_ == BitmapError::kNone && !done_) {
      const uint8_t* rows;
      size_t stride;
      uint32_t count;
      if (rows_.next(&rows, &stride, &count) != PngError::kNone) {
        error_ = BitmapError::kPngBroken;
        return false;
      }
      if (count == 0) {
        done_ = true;
        finish();
        return false;
      }
      if (count != kChipSide) {  // the height is a multiple of 16
        error_ = BitmapError::kPngBroken;
        return false;
      }
      for (int r = 0; r < kChipSide; ++r) {
        uint8_t* out = indexes_.data() + r * size_t{width_};
        // The row above stays in place until this row is done: the last
        // of the band before is the last of the rows kept.
        const int above_row = r > 0 ? r - 1 : kChipSide - 1;
        const uint8_t* above = index_ > 0 || r > 0
                                   ? indexes_.data() + above_row * size_t{width_}
                                   : nullptr;
        uint32_t column = 0;
        int alpha = 0;
        if (!colour_rows_.index(rows + r * stride, width_, out, above, &column,
                                &alpha)) {
          colours.refusal.kind = ColourRefusal::Kind::kHalfTransparent;
          colours.refusal.x = column;
          colours.refusal.y = kChipSide * index_ + r;
          colours.refusal.alpha = alpha;
          error_ = BitmapError::kHalfTransparent;
          return false;
        }
        band->rows[r] = out;
      }
      band->index = index_++;
      // A picture of too many colours is only counted to its end.
      if (!indexer_.too_many()) return true;
    }
    return false;
  }
  BitmapError error() const override { return error_; }

 private:
  void finish() {
    if (indexer_.too_many()) {
      colours.refusal.kind = ColourRefusal::Kind::kTooManyColours;
      colours.refusal.colours = indexer_.colours();
      error_ = BitmapError::kTooManyColours;
      return;
    }
    colours.palette = final_palette(indexer_.keys(), nullptr);
    set_colour_table(colours.palette, picture_);
  }

  PngRowReader rows_;
  uint32_t width_;
  Picture* picture_;
  std::vector<uint8_t> indexes_;
  std::unique_ptr<ColourIndexer> own_;
  ColourIndexer& indexer_;
  ColourRows colour_rows_;
  int64_t index_ = 0;
  bool done_ = false;
  BitmapError error_ = BitmapError::kNone;
};

}  // namespace

void set_colour_table(const ColourPalette& palette, Picture* picture) {
  picture->colour_table.fill(0);
  for (int k = 0; k < palette.entries; ++k) {
    picture->colour_table[4 * k] = palette.rgb[3 * k + 2];
    picture->colour_table[4 * k + 1] = palette.rgb[3 * k + 1];
    picture->colour_table[4 * k + 2] = palette.rgb[3 * k];
  }
  picture->palette_entries = palette.entries;
}

const PictureColours* picture_colours(const BandSource& bands) {
  const auto* colour_bands = dynamic_cast<const ColourBands*>(&bands);
  return colour_bands ? &colour_bands->colours : nullptr;
}

BitmapError check_png_sheet(const PngInfo& info) {
  return check_png(info, false);
}

BitmapError check_png_map(const PngInfo& info) { return check_png(info, true); }

BitmapError read_png_sheet(ByteSource& file, const PngInfo& info,
                           Picture* picture, PictureColours* colours) {
  if (of_colours(info)) {
    take_sides(info, picture);
    picture->chips = picture->tiles_x * picture->tiles_y;
    PictureColours read;
    const BitmapError error = WholeColours(info, picture).read(file, info, &read);
    if (colours) *colours = read;
    return error;
  }
  if (colours) *colours = PictureColours{};
  take_palette(info, picture);
  picture->chips = picture->tiles_x * picture->tiles_y;
  picture->pixels.assign(static_cast<size_t>(info.width) * info.height, 0);
  return read_png_indexes(file, info, picture->pixels.data()) == PngError::kNone
             ? BitmapError::kNone
             : BitmapError::kPngBroken;
}

std::unique_ptr<BandSource> read_png_bands(ByteSource& file,
                                           const PngInfo& info, int threads,
                                           Picture* picture,
                                           BitmapError* error,
                                           ColourIndexer* shared) {
  *error = BitmapError::kNone;
  if (of_colours(info)) {
    take_sides(info, picture);
    picture->chips = 0;
    picture->pixels.clear();
    if (info.interlaced)
      return std::unique_ptr<BandSource>(
          new WholeColourBands(file, info, picture, shared));
    return std::unique_ptr<BandSource>(
        new StreamedColourBands(file, info, threads, picture, shared));
  }
  if (!info.interlaced) {
    take_palette(info, picture);
    picture->chips = 0;
    picture->pixels.clear();
    return std::unique_ptr<BandSource>(new PngBands(file, info, threads));
  }
  // Adam7's passes each cover the whole picture.
  *error = read_png_sheet(file, info, picture);
  picture->chips = 0;
  if (*error != BitmapError::kNone) return nullptr;
  return std::unique_ptr<BandSource>(new PictureBands(*picture));
}

bool keep_sheet_palette(ByteSource& sheet, const std::vector<uint8_t>& earlier_chips,
                        const ColourPalette& first, ColourPalette* kept,
                        int64_t* needed) {
  *needed = 0;
  PngInfo info;
  if (read_png_layout(sheet, &info) != PngError::kNone ||
      info.colour_type != kPngColourIndexed)
    return false;
  bool shown[kMaxColours] = {};
  for (uint8_t index : earlier_chips) shown[index] = true;
  if (keep_palette(first, info.palette, info.palette_entries,
                   info.first_entry_clear, shown, kept))
    return true;
  // The entries the earlier chips show, and one for each colour of the
  // picture that is none of theirs.
  int64_t count = 0;
  for (int e = 0; e < info.palette_entries; ++e) count += shown[e] ? 1 : 0;
  for (int f = 0; f < first.entries; ++f) {
    const bool clear = first.transparent && f == 0;
    bool theirs = false;
    for (int e = 0; e < info.palette_entries && !theirs; ++e) {
      const bool earlier_clear = info.first_entry_clear && e == 0;
      theirs = shown[e] && clear == earlier_clear &&
               (clear || std::memcmp(&first.rgb[3 * f], &info.palette[3 * e], 3) == 0);
    }
    if (!theirs) ++count;
  }
  *needed = count;
  return false;
}

bool settle_picture_colours(const PictureColours& colours,
                            ByteSource* earlier_sheet,
                            const std::vector<uint8_t>& earlier_chips,
                            std::vector<uint8_t>* found, Picture* picture,
                            bool* first_transparent, int64_t* needed) {
  *needed = 0;
  ColourPalette palette = colours.palette;
  if (earlier_sheet && !keep_sheet_palette(*earlier_sheet, earlier_chips,
                                           colours.palette, &palette, needed) &&
      *needed > 0)
    return false;
  for (uint8_t& index : *found) index = palette.final_index[index];
  set_colour_table(palette, picture);
  *first_transparent = palette.transparent;
  return true;
}

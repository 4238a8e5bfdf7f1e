/*
 * Turns an 8-bit Windows bitmap into palette indexes, top row first, either whole or in bands of
 * 16 rows. A caller reads the header, has it checked as a sheet or as a map, and passes the same
 * header to read_picture() or read_bitmap_bands(); both rely on those checks for sides that are
 * multiples of 16 and a width that is not negative. Both read the colour table before the pixels,
 * which are uncompressed or RLE8. Failures come back as BitmapError values, and a Picture may be
 * partly filled by then.
 */
#include "formats/bitmap.h"

#include <algorithm>

#include "formats/byte_order.h"

namespace {

constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kColourEntries = 256;

int64_t rows_of(const BitmapHeader& header) {
  return header.height < 0 ? -static_cast<int64_t>(header.height)
                           : header.height;
}

// In 64 bits, so that no pair of 32-bit sides overflows. A negative
// width gives a negative count and is refused by the width test.
int64_t chip_count(const BitmapHeader& header) {
  return static_cast<int64_t>(header.width / kChipSide) *
         (rows_of(header) / kChipSide);
}

BitmapError read_colour_table(ByteSource& file, const BitmapHeader& header,
                              Picture* picture) {
  // Longer headers (108 and 124 bytes are common) push the table back.
  const uint64_t offset = header.header_size > kInfoHeaderBytes
                              ? 14 + static_cast<uint64_t>(header.header_size)
                              : kBitmapHeaderBytes;
  // A count of 0, or of 256 and more, means a full table, so entries stays within 1 to 256 and the
  // read below within the 1024 bytes of colour_table. A count of 16 gives 64 bytes.
  const uint32_t entries =
      header.colours_used >= 1 && header.colours_used < kColourEntries
          ? header.colours_used
          : kColourEntries;
  const size_t bytes = 4 * entries;
  if (offset + bytes > file.size()) return BitmapError::kBroken;
  picture->palette_entries = static_cast<int>(entries);
  picture->colour_table.fill(0);
  if (file.read_at(offset, picture->colour_table.data(), bytes) != bytes)
    return BitmapError::kBroken;
  return BitmapError::kNone;
}

BitmapError read_raw_pixels(ByteSource& file, const BitmapHeader& header,
                            Picture* picture) {
  const size_t bytes = picture->pixels.size();
  if (bytes == 0) return BitmapError::kNone;
  const uint64_t offset = static_cast<uint64_t>(header.pixel_offset);
  if (offset + bytes > file.size() ||
      file.read_at(offset, picture->pixels.data(), bytes) != bytes)
    return BitmapError::kBroken;
  if (header.height > 0) {
    // Stored bottom row first.
    const auto row_bytes = static_cast<size_t>(picture->width);
    // Swaps rows pairwise from both ends until the two meet. The height is a multiple of 16, so no
    // middle row is left over: with 16 rows, rows 0 to 7 change places with 15 to 8.
    auto top = picture->pixels.begin();
    auto bottom = picture->pixels.end() - static_cast<ptrdiff_t>(row_bytes);
    for (; top < bottom; top += static_cast<ptrdiff_t>(row_bytes),
                         bottom -= static_cast<ptrdiff_t>(row_bytes)) {
      std::swap_ranges(top, top + static_cast<ptrdiff_t>(row_bytes), bottom);
    }
  }
  return BitmapError::kNone;
}

// Needs picture->pixels sized and zeroed beforehand, because skipped pixels are not written. Data
// that runs out before an end-of-picture pair or the end of the top row gives kBroken.
BitmapError decode_rle8(ByteSource& file, const BitmapHeader& header,
                        Picture* picture) {
  Reader in(file, static_cast<uint64_t>(header.pixel_offset));
  const int64_t width = picture->width;
  const int64_t height = picture->height;
  int64_t x = 0;
  int64_t y = 0;  // from the bottom row up
  // x goes on counting past the row's end, so a run that is too long is cut off there and does not
  // wrap into the next row. y needs no test here: it changes only in cases 0 and 2, after which
  // the loop tests it again. With a height of 32, y = 0 writes row 31.
  auto put = [&](uint8_t index) {
    if (x < width)
      picture->pixels[static_cast<size_t>((height - 1 - y) * width + x)] =
          index;
    ++x;
  };
  while (y < height) {
    uint8_t pair[2];
    if (!in.read(pair, 2)) return BitmapError::kBroken;
    if (pair[0] > 0) {
      for (int i = 0; i < pair[0]; ++i) put(pair[1]);
      continue;
    }
    switch (pair[1]) {
      case 0:
        x = 0;
        ++y;
        break;
      case 1: return BitmapError::kNone;
      case 2: {
        uint8_t delta[2];
        if (!in.read(delta, 2)) return BitmapError::kBroken;
        x += delta[0];
        y += delta[1];
        break;
      }
      default: {
        const int count = pair[1];
        uint8_t literal[256];
        // The padding byte of an odd count is read but not drawn: 5 indexes take 6 bytes. The
        // largest count, 255, takes 256, which is just what literal holds.
        if (!in.read(literal, static_cast<size_t>(count + (count & 1))))
          return BitmapError::kBroken;
        for (int i = 0; i < count; ++i) put(literal[i]);
        break;
      }
    }
  }
  return BitmapError::kNone;
}

}  // namespace

BitmapHeader parse_bitmap_header(const uint8_t* bytes) {
  BitmapHeader header;
  header.file_size = load_le32_signed(bytes + 2);
  header.pixel_offset = load_le32_signed(bytes + 10);
  header.header_size = load_le32(bytes + 14);
  header.width = load_le32_signed(bytes + 18);
  header.height = load_le32_signed(bytes + 22);
  header.bits_per_pixel = static_cast<int16_t>(load_le16(bytes + 28));
  header.compression = load_le32(bytes + 30);
  header.colours_used = load_le32(bytes + 46);
  return header;
}

bool has_bitmap_signature(ByteSource& file) {
  uint8_t type[2];
  return file.read_at(0, type, sizeof type) == sizeof type && type[0] == 'B' &&
         type[1] == 'M';
}

BitmapError read_bitmap_header(ByteSource& file, BitmapHeader* header) {
  uint8_t bytes[kBitmapHeaderBytes];
  if (file.read_at(0, bytes, sizeof bytes) != sizeof bytes)
    return BitmapError::kBroken;
  *header = parse_bitmap_header(bytes);
  return BitmapError::kNone;
}

namespace {

bool is_map_side(int64_t cells) {
  return cells >= kMinMapCells && cells <= kMaxMapCells;
}

// The tests in their order; a sheet's chip count, or a map's size.
BitmapError check_header(const BitmapHeader& header, bool map) {
  // This test comes first so that the divisions by 16 further down are exact. The remainder of a
  // negative multiple is also 0 (-32 % 16), so top-down heights pass.
  if (header.width % kChipSide != 0 || header.height % kChipSide != 0)
    return BitmapError::kSides;
  if (header.bits_per_pixel != 8) return BitmapError::kDepth;
  if (!map && chip_count(header) > kMaxChips) return BitmapError::kTooManyChips;
  // For a map this also catches a negative width, which therefore gives kMapSize and not kWidth. A
  // sheet's negative width gets past the chip count, which is then negative too, and is refused by
  // the next test.
  if (map && (!is_map_side(header.width / kChipSide) ||
              !is_map_side(rows_of(header) / kChipSide)))
    return BitmapError::kMapSize;
  if (header.width < 0) return BitmapError::kWidth;
  if (header.compression != kCompressionNone &&
      header.compression != kCompressionRle8)
    return BitmapError::kCompressed;
  return BitmapError::kNone;
}

}  // namespace

BitmapError check_bitmap_header(const BitmapHeader& header) {
  return check_header(header, false);
}

BitmapError check_bitmap_map(const BitmapHeader& header) {
  return check_header(header, true);
}

BitmapError read_picture(ByteSource& file, const BitmapHeader& header,
                         Picture* picture) {
  if (BitmapError error = read_colour_table(file, header, picture);
      error != BitmapError::kNone)
    return error;
  // RLE8 has no top-down form.
  if (header.pixel_offset < 0 ||
      (header.compression == kCompressionRle8 && header.height < 0))
    return BitmapError::kBroken;

  picture->width = header.width;
  picture->height = rows_of(header);
  picture->tiles_x = static_cast<int>(picture->width / kChipSide);
  picture->tiles_y = static_cast<int>(picture->height / kChipSide);
  picture->chips = static_cast<int>(chip_count(header));
  // With a chip in the picture both sides are small; with none, one side
  // is 0 and so is the size.
  picture->pixels.assign(static_cast<size_t>(picture->width) *
                             static_cast<size_t>(picture->height),
                         0);
  return header.compression == kCompressionRle8
             ? decode_rle8(file, header, picture)
             : read_raw_pixels(file, header, picture);
}

bool PictureBands::next(Band* band) {
  if (next_ >= picture_.tiles_y) return false;
  band->index = next_;
  // The rows point into the picture's own pixels, so nothing is copied and they hold until that
  // vector changes. In band 2 of a picture 160 wide, row 3 is picture row 35 and starts at index
  // 5600.
  for (int r = 0; r < kChipSide; ++r)
    band->rows[r] = picture_.pixels.data() +
                    static_cast<size_t>((kChipSide * next_ + r) * picture_.width);
  ++next_;
  return true;
}

namespace {

// An uncompressed bitmap, band after band as the file stores them.
class BitmapBands final : public BandSource {
 public:
  BitmapBands(ByteSource& file, const BitmapHeader& header,
              const Picture& picture)
      : file_(file),
        offset_(static_cast<uint64_t>(header.pixel_offset)),
        width_(static_cast<size_t>(picture.width)),
        bands_(picture.tiles_y),
        bottom_up_(header.height > 0),
        buffer_(new uint8_t[kChipSide * width_]) {}

  bool next(Band* band) override {
    if (read_ >= bands_ || error_ != BitmapError::kNone) return false;
    const size_t bytes = kChipSide * width_;
    // A short read sets error_, which makes this and every later call return false; offset_ moves
    // on only after a full band.
    if (file_.read_at(offset_, buffer_.get(), bytes) != bytes) {
      error_ = BitmapError::kBroken;
      return false;
    }
    offset_ += bytes;
    // Of 10 bands stored bottom up, the first one read has index 9, and its top row is the last in
    // the buffer, so r = 0 points at buffer row 15.
    band->index = bottom_up_ ? bands_ - 1 - read_ : read_;
    for (int r = 0; r < kChipSide; ++r)
      band->rows[r] =
          buffer_.get() + (bottom_up_ ? kChipSide - 1 - r : r) * width_;
    ++read_;
    return true;
  }
  BitmapError error() const override { return error_; }

 private:
  ByteSource& file_;
  uint64_t offset_;
  // Must stay declared before buffer_, whose size is worked out from it during construction.
  size_t width_;
  int64_t bands_;
  bool bottom_up_;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t read_ = 0;
  BitmapError error_ = BitmapError::kNone;
};

}  // namespace

std::unique_ptr<BandSource> read_bitmap_bands(ByteSource& file,
                                              const BitmapHeader& header,
                                              Picture* picture,
                                              BitmapError* error) {
  *error = read_colour_table(file, header, picture);
  if (*error != BitmapError::kNone) return nullptr;
  // A negative offset has to be refused before the casts to unsigned below, where it would become
  // a huge number.
  if (header.pixel_offset < 0 ||
      (header.compression == kCompressionRle8 && header.height < 0)) {
    *error = BitmapError::kBroken;
    return nullptr;
  }
  picture->width = header.width;
  picture->height = rows_of(header);
  picture->tiles_x = static_cast<int>(picture->width / kChipSide);
  picture->tiles_y = static_cast<int>(picture->height / kChipSide);
  // Left at 0 because a map's picture can have up to 1000 x 1000 cells, far beyond kMaxChips.
  picture->chips = 0;
  picture->pixels.clear();
  if (header.compression == kCompressionRle8) {
    // Runs and jumps from the bottom row up, in no bands of their own.
    picture->pixels.assign(static_cast<size_t>(picture->width) *
                               static_cast<size_t>(picture->height),
                           0);
    *error = decode_rle8(file, header, picture);
    if (*error != BitmapError::kNone) return nullptr;
    // The bands refer to *picture, so the caller must keep it alive and its pixels unchanged while
    // reading them.
    return std::unique_ptr<BandSource>(new PictureBands(*picture));
  }
  // Every byte of the pixels is there before any is read, as for a sheet.
  if (static_cast<uint64_t>(header.pixel_offset) +
          static_cast<uint64_t>(picture->width) *
              static_cast<uint64_t>(picture->height) >
      file.size()) {
    *error = BitmapError::kBroken;
    return nullptr;
  }
  // This source takes the sides it needs from picture at once but keeps a reference to file, which
  // must outlive it.
  return std::unique_ptr<BandSource>(new BitmapBands(file, header, *picture));
}

// Reading the 256-colour Windows bitmap that CHIPCUT cuts into chips.
//
// All fields little-endian. The bytes read, by offset:
//
//   0    2  type "BM"                  the signature: a file without it
//                                      is no bitmap
//   2    4  file size                  printed
//   10   4  pixel data offset, signed  printed; where the pixels begin
//   14   4  header size                the colour table follows the header
//                                      when it is larger than 40 bytes
//   18   4  width, signed              a multiple of 16, not negative
//   22   4  height, signed             a multiple of 16; negative means the
//                                      rows are stored top row first
//   28   2  bits per pixel             must be 8
//   30   4  compression                0 (none) or 1 (RLE8)
//   46   4  colours used               1 to 255: that many table entries
//                                      are stored; otherwise 256
//   54   4n colour table (at 14 + header size for longer headers): n
//           entries of blue, green, red, reserved; missing entries are 0
//
// Uncompressed rows are width bytes each (width is a multiple of 16, so
// there is no padding), bottom row first unless the height is negative.
//
// RLE8 data runs from the pixel data offset to the end of the file and
// starts at the bottom row, column 0, as pairs of bytes (n, c):
//   n > 0          n pixels of index c
//   0, 0           end of row: column 0 of the next row up
//   0, 1           end of picture
//   0, 2, dx, dy   move right by dx and up by dy rows
//   0, n >= 3      n literal indexes, padded to an even count
// Decoding also stops when the row passes the top of the picture. Pixels
// never written are 0; pixels beyond a row's end or the top are dropped.
#ifndef FORMATS_BITMAP_H_
#define FORMATS_BITMAP_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/editor_map.h"
#include "host/reader.h"

constexpr size_t kBitmapHeaderBytes = 54;  // file header + information header
constexpr size_t kColourTableBytes = 1024;
constexpr int kChipSide = 16;
// A picture of a whole map has 10 to 1000 cells of a chip's side on each
// side, as a console map has.
constexpr int64_t kMinMapCells = 10;
constexpr int64_t kMaxMapCells = 1000;

struct BitmapHeader {
  int32_t file_size = 0;
  int32_t pixel_offset = 0;
  uint32_t header_size = 0;
  int32_t width = 0;
  int32_t height = 0;
  int16_t bits_per_pixel = 0;
  uint32_t compression = 0;
  uint32_t colours_used = 0;
};

// A picture that CHIPCUT accepted, ready to cut.
struct Picture {
  std::array<uint8_t, kColourTableBytes> colour_table{};
  // The entries the file gives (1 to 256); the others are 0.
  int palette_entries = 256;
  int64_t width = 0;   // in pixels, a multiple of 16
  int64_t height = 0;  // in pixels, a multiple of 16
  int tiles_x = 0;
  int tiles_y = 0;
  int chips = 0;                // tiles_x * tiles_y, at most kMaxChips
  std::vector<uint8_t> pixels;  // width * height indexes, top row first

  // The pixel in column x and row y of the picture, from its top left.
  uint8_t at(int64_t x, int64_t y) const {
    return pixels[static_cast<size_t>(y * width + x)];
  }
};

// The reasons to refuse a bitmap, in the order they are tested.
enum class BitmapError {
  kNone,
  kSides,         // width or height not a multiple of 16
  kDepth,         // not 8 bits per pixel
  kTooManyChips,  // more than kMaxChips chips
  kWidth,         // negative width
  kCompressed,    // compression other than none or RLE8
  kBroken,        // the file does not hold what its header promises
  kPngBroken,     // a PNG sheet that breaks the format's rules
  kMapSize,       // a picture of a map outside kMinMapCells to kMaxMapCells
  kTooManyColours,   // a PNG of colours with more than 256 of them
  kHalfTransparent,  // a PNG of colours with a pixel neither opaque nor clear
};

// True when the file begins with the type "BM". The programs take a
// file as a bitmap, or a PNG, by its first bytes.
bool has_bitmap_signature(ByteSource& file);

BitmapHeader parse_bitmap_header(const uint8_t* bytes);
// The first kBitmapHeaderBytes of file; kBroken when it is shorter.
BitmapError read_bitmap_header(ByteSource& file, BitmapHeader* header);

// The tests that need only the header.
BitmapError check_bitmap_header(const BitmapHeader& header);

// Reads the colour table and the pixels of a bitmap whose header passed
// check_bitmap_header(). Returns kNone or kBroken.
BitmapError read_picture(ByteSource& file, const BitmapHeader& header,
                         Picture* picture);

// Reading in bands of 16 rows, for a reader of a whole map's picture, which
// never needs all of it at once.
struct Band {
  int64_t index = 0;                     // 0 for the top band
  const uint8_t* rows[kChipSide] = {};  // from the top, width indexes each
};

class BandSource {
 public:
  virtual ~BandSource() = default;
  // The next band in the order the file stores them (a bitmap stored
  // bottom row first gives its bottom band first), valid until the next
  // call; false after the last one, or when the file turns out broken,
  // which error() then says.
  virtual bool next(Band* band) = 0;
  virtual BitmapError error() const = 0;
};

// The bands of a picture held whole, from the top.
class PictureBands final : public BandSource {
 public:
  explicit PictureBands(const Picture& picture) : picture_(picture) {}
  bool next(Band* band) override;
  BitmapError error() const override { return BitmapError::kNone; }

 private:
  const Picture& picture_;
  int64_t next_ = 0;
};

// The tests for the picture of a map, in the order of
// check_bitmap_header(), with the map's size in place of the chip count
// (kMapSize).
BitmapError check_bitmap_map(const BitmapHeader& header);

// Reads the colour table of a bitmap whose header passed
// check_bitmap_map() into picture, with its sides and tiles but no
// pixels, and gives its bands: read from the file one after the other,
// or, for RLE8, decoded whole first into picture->pixels. Null, with
// *error kBroken, when the file cannot hold what its header says.
std::unique_ptr<BandSource> read_bitmap_bands(ByteSource& file,
                                              const BitmapHeader& header,
                                              Picture* picture,
                                              BitmapError* error);

#endif  // FORMATS_BITMAP_H_

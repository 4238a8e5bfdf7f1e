// Writing PNG pictures row by row, 8 bits per channel, in RGB or, for a
// picture of at most 256 colours, as indexes into a table of them: a
// picture of any height costs one row of memory and the compressor's own.
//
//   offset  size  field
//   0       8     signature 89 50 4E 47 0D 0A 1A 0A
//   8       ...   chunks, each:
//                   4  data length n, big-endian
//                   4  type, four ASCII letters
//                   n  data
//                   4  CRC-32 of type and data, big-endian
//
// The chunks, in this order:
//   IHDR  13 bytes: width (4, big-endian, 1 to 2^31 - 1), height (4, the
//         same), bit depth 8, colour type 2 (RGB) or 3 (indexed),
//         compression 0 (deflate), filter method 0, interlace 0 (none)
//   PLTE  indexed pictures only: 1 to 256 colours of red, green, blue
//   IDAT  the zlib stream of the rows, split over as many IDAT chunks as
//         it needs; each row is a filter type byte, here 0 (none), then
//         width pixels, top row first: red, green and blue, or one index
//   IEND  empty
#ifndef COMMON_PNG_H_
#define COMMON_PNG_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/output_file.h"
#include "common/reader.h"

struct z_stream_s;

class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Writes the signature and the header to out, which must outlive the
  // writer. With colours (red, green, blue each) the picture is indexed.
  bool begin(ByteSink* out, uint32_t width, uint32_t height,
             const uint8_t* colours = nullptr, size_t colour_count = 0);
  // The next row, width pixels of 3 bytes (or 1 when indexed), to be
  // filled and then written.
  uint8_t* row() { return row_.get() + 1; }
  bool write_row();
  // After the last row: the end of the pixel data and the file. False if
  // a write failed or rows are missing.
  bool finish();
  // True once a write has failed.
  bool failed() const { return failed_; }

 private:
  bool fail();
  bool compress(int flush);
  bool write_chunk(const char* type, size_t length);

  ByteSink* out_ = nullptr;
  std::unique_ptr<z_stream_s> stream_;
  std::unique_ptr<uint8_t[]> row_;    // the filter type byte, then the row
  std::unique_ptr<uint8_t[]> chunk_;  // length, type, data, CRC
  size_t chunk_used_ = 0;             // compressed bytes waiting in chunk_
  size_t row_bytes_ = 0;
  uint32_t rows_left_ = 0;
  bool failed_ = false;
};

// Reading indexed-colour PNG pictures (tile sheets), as the PNG standard
// defines them, from a ByteSource: the whole picture in memory, one index
// a byte, top row first.
//
//   offset  size  field
//   0       8     signature 89 50 4E 47 0D 0A 1A 0A
//   8       ...   chunks, each: length n (4, big-endian, at most 2^31 - 1),
//                 type (4 letters), n bytes of data, CRC-32 of type and
//                 data (4, big-endian); a lower-case first letter marks an
//                 ancillary chunk, which is skipped once its CRC is right
//
// What is accepted, chunk by chunk (every CRC is checked):
//   IHDR  first, once, 13 bytes: width, height (4 each, big-endian, 1 to
//         2^31 - 1), bit depth, colour type, compression 0, filter
//         method 0, interlace 0 (none) or 1 (Adam7). The depths each type
//         allows: grey (0) 1, 2, 4, 8, 16; RGB (2) 8, 16; indexed (3) 1,
//         2, 4, 8; grey and alpha (4) and RGBA (6) 8, 16
//   PLTE  at most once, before the first IDAT, 1 to 256 entries of red,
//         green, blue; required for indexed pictures, not allowed in grey
//         ones
//   IDAT  one or more, one after the other with no other chunk between
//         them (empty ones too): together one zlib stream
//   IEND  empty; bytes after it are not read
//   any other chunk whose type starts with a capital letter is unknown
//   and critical, and refused
//
// The zlib stream holds the filtered rows, of each Adam7 pass in turn
// when interlaced (passes without pixels have no rows): a filter type
// byte 0 to 4 (none, sub, up, average, Paeth; the byte to the left is the
// previous byte, as every pixel is one byte or less), then the row's
// indexes packed from the most significant bit, width * depth bits
// rounded up to whole bytes. It must end exactly with the last row's last
// byte and with the last IDAT's last byte.

// What each reading step refuses; kNone when nothing.
enum class PngError {
  kNone,
  kSignature,        // not the eight bytes a PNG begins with
  kChunkLength,      // a chunk longer than 2^31 - 1 or than the file
  kChunkType,        // a type that is not four letters
  kCrc,              // a chunk whose CRC is wrong
  kHeader,           // IHDR missing, not first, twice, or with bad fields
  kPalette,          // PLTE missing, twice, late, or of a bad length
  kNoImageData,      // no IDAT
  kSplitImageData,   // IDAT chunks with another chunk between them
  kUnknownCritical,  // a critical chunk this reader does not know
  kEnd,              // no IEND, or one with data
  kFilter,           // a row filter type above 4
  kCompression,      // a zlib stream that inflate refuses
  kShortImageData,   // the stream ends before the picture is complete
  kLongImageData,    // the stream holds more than the picture
  kTrailingData,     // bytes after the end of the stream
};

constexpr uint8_t kPngColourIndexed = 3;

struct PngInfo {
  uint64_t file_size = 0;
  uint64_t image_data_offset = 0;  // of the first IDAT chunk's data
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 0;
  uint8_t colour_type = 0;
  bool interlaced = false;
  int palette_entries = 0;        // 0 when there is no PLTE
  uint8_t palette[3 * 256] = {};  // red, green, blue per entry
};

// True when the source begins with the PNG signature.
bool has_png_signature(ByteSource& file);

// Reads every chunk up to IEND and checks all that the format demands of
// them, inflating nothing: time in proportion to the file, memory fixed.
PngError read_png_info(ByteSource& file, PngInfo* info);

// Inflates and unfilters the picture of an indexed PNG that
// read_png_info() accepted into width * height indexes, top row first.
// The caller bounds the size: the stream is inflated into a buffer of the
// picture's size plus one byte, and never further.
PngError read_png_indexes(ByteSource& file, const PngInfo& info,
                          uint8_t* indexes);

#endif  // COMMON_PNG_H_

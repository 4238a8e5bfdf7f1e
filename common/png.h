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

#endif  // COMMON_PNG_H_

// Writing PNG pictures row by row, 8 bits per channel, in RGB or, for a
// picture of at most 256 colours, as indexes into a table of them. The
// rows are deflated in bands, on as many threads as the writer is given;
// a picture of any height costs a bounded number of bands in memory,
// never the whole picture.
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
//   IDAT  one chunk per band (below): together the zlib stream of the
//         rows, whose first chunk begins with the zlib header 78 01 and
//         whose last ends with the Adler-32 of all the rows; each row is
//         a filter type byte, then width pixels, top row first: red,
//         green and blue, or one index
//   IEND  empty
//
// Bands: the rows go in bands of max(1, 524288 / (1 + row bytes)) rows,
// the last band taking what remains. Each band is filtered and deflated
// on its own, from nothing (no dictionary: a band reaches back into no
// band before it), and ends on a byte boundary (a sync flush; the last
// band ends the stream); the Adler-32 of the whole comes from those of
// the bands. Every choice below is made from the band's own pixels and
// the row above it, so the bytes depend only on the pixels, never on the
// number of threads or on their timing:
//
//   filter  2 (Up) for every row of a band when, over its rows 0, 4, 8
//           and so on, at least half the bytes equal the byte above them
//           (the row above the top row counting as zeros); 0 (none) for
//           every row otherwise. A tile map of flat art repeats most of a
//           chip's rows in most places, which Up turns into runs of
//           zeros; noise repeats nothing and stays unfiltered.
//   deflate an Up band with the writer's own encoder of runs (matches at
//           distance 1 only, blocks of 8192 symbols with codes of their
//           own: run_deflate.h), which passes over its runs of zeros a
//           word at a time; an unfiltered band with zlib at level 1, the
//           quickest full matching, 32 KiB window, memory level 8, tuned
//           (deflateTune) to good 4, lazy 8, nice 16, chain 4 (a map is a
//           few chips over and over, which even that finds within a
//           band). The zlib header, 78 01, is the first band's.
#ifndef COMMON_PNG_H_
#define COMMON_PNG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/output_file.h"

struct z_stream_s;

class PngWriter {
 public:
  // threads: how many bands may be deflated at once; 1 (or less) deflates
  // every band on the caller's thread, and so does a picture of a few
  // bands.
  explicit PngWriter(int threads = 1);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Writes the signature and the header to out, which must outlive the
  // writer. With colours (red, green, blue each) the picture is indexed.
  // Only the caller's thread ever writes to out.
  bool begin(ByteSink* out, uint32_t width, uint32_t height,
             const uint8_t* colours = nullptr, size_t colour_count = 0);
  // The next row, width pixels of 3 bytes (or 1 when indexed), to be
  // filled whole and then written; it does not keep the row before.
  uint8_t* row() { return row_; }
  bool write_row();

  // The rows of a picture drawn on request: draw(y, row) fills row y,
  // counted from the top row 0, as row() would be filled. It is called
  // from the writer's threads, several at once for different rows, and
  // may be called more than once for a row.
  class RowSource {
   public:
    virtual ~RowSource() = default;
    virtual void draw(uint32_t y, uint8_t* row) const = 0;
  };
  // In place of row() and write_row() for every row: each band is drawn
  // by the thread that deflates it, where its rows are still in the
  // cache. False if a write failed or rows were written before.
  bool write_rows(const RowSource& source);
  // After the last row: the end of the pixel data and the file. False if
  // a write failed or rows are missing. No thread of the writer runs on
  // after it, nor after the writer is destroyed.
  bool finish();
  // True once a write has failed.
  bool failed() const { return failed_; }

 private:
  struct Band;
  struct Compressors;
  class Workers;

  bool fail();
  bool write_chunk(const char* type, size_t length);
  Band& band(uint64_t number);
  void start_band();
  uint8_t* take_input();
  uint8_t* pooled_input();
  void give_back_input(Band& band);
  bool start_workers();
  bool hand_on_band();
  bool write_band(Band& band);
  bool write_done_bands(uint64_t number);
  void stop();

  int threads_;
  ByteSink* out_ = nullptr;
  std::unique_ptr<uint8_t[]> chunk_;  // length, type, data, CRC
  uint8_t* row_ = nullptr;            // in the band being filled
  std::unique_ptr<uint8_t[]> spare_;  // the row when no band takes one
  std::unique_ptr<uint8_t[]> above_;  // the last row handed on, unfiltered
  // Room for the row above a band and its rows, fewer than the bands in
  // flight: a band the caller fills takes one until it is deflated, and
  // gives it back before it waits to be written; a worker draws bands in
  // a room of its own.
  std::vector<std::unique_ptr<uint8_t[]>> inputs_;
  std::vector<uint8_t*> free_inputs_;  // both guarded by the workers' mutex
  size_t inputs_allowed_ = 0;
  size_t input_bytes_ = 0;
  bool drawing_ = false;               // the writer draws the rows
  size_t pixel_row_bytes_ = 0;
  uint32_t height_ = 0;
  uint32_t rows_left_ = 0;
  uint32_t band_rows_ = 0;  // rows in a full band
  uint64_t bands_ = 0;      // in the picture
  uint64_t filling_ = 0;    // the band that takes the next rows
  uint64_t written_ = 0;    // bands written to out
  uint32_t rows_in_band_ = 0;
  uint32_t adler_ = 1;  // of the bands written
  std::unique_ptr<Band[]> ring_;
  size_t ring_size_ = 0;
  int workers_wanted_ = 0;
  std::unique_ptr<Workers> workers_;
  std::unique_ptr<Compressors> compressors_;  // without workers
  bool failed_ = false;
};

// The Adler-32 of n bytes after those that gave adler (1 for none), as
// zlib's adler32() computes it, several bytes at a time.
uint32_t png_adler32(uint32_t adler, const uint8_t* data, size_t n);

#endif  // COMMON_PNG_H_

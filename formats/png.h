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
//   tRNS  indexed pictures whose entry 0 is transparent only: one byte, 0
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
#ifndef FORMATS_PNG_H_
#define FORMATS_PNG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/output_file.h"
#include "host/reader.h"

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
  // writer. With colours (red, green, blue each) the picture is indexed,
  // and with first_transparent its entry 0 is transparent. Only the
  // caller's thread ever writes to out.
  bool begin(ByteSink* out, uint32_t width, uint32_t height,
             const uint8_t* colours = nullptr, size_t colour_count = 0,
             bool first_transparent = false);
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
  bool pass_band();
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

// Reading PNG pictures (tile sheets and maps), as the PNG standard
// defines them, from a ByteSource: indexed pictures whole in memory, one
// index a byte, top row first, or any picture row by row.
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
//   tRNS  before the first IDAT, for grey (2 bytes: the grey sample) and
//         RGB (6 bytes: red, green, blue samples) pictures: the pixels of
//         exactly those samples are transparent; not allowed in grey and
//         alpha or RGBA pictures; in indexed ones, where it gives alphas
//         of the palette's entries, only whether entry 0's is 0 is kept
//   IEND  empty; bytes after it are not read
//   any other chunk whose type starts with a capital letter is unknown
//   and critical, and refused
//
// The zlib stream holds the filtered rows, of each Adam7 pass in turn
// when interlaced (passes without pixels have no rows): a filter type
// byte 0 to 4 (none, sub, up, average, Paeth; the byte to the left is the
// same byte of the pixel to the left, or the previous byte where a pixel
// is one byte or less), then the row's pixels packed from the most
// significant bit, width * bits per pixel rounded up to whole bytes. A
// pixel is its samples in the order grey, or grey and alpha, or red,
// green, blue (and alpha), each of depth bits, a 16-bit sample
// big-endian; or one index. It must end exactly with the last row's last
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
  kTransparency,     // tRNS twice, of a bad length, or in a picture with alpha
  kFilter,           // a row filter type above 4
  kCompression,      // a zlib stream that inflate refuses
  kShortImageData,   // the stream ends before the picture is complete
  kLongImageData,    // the stream holds more than the picture
  kTrailingData,     // bytes after the end of the stream
};

constexpr uint8_t kPngColourGrey = 0;
constexpr uint8_t kPngColourRgb = 2;
constexpr uint8_t kPngColourIndexed = 3;
constexpr uint8_t kPngColourGreyAlpha = 4;
constexpr uint8_t kPngColourRgba = 6;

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
  // A grey or RGB picture's tRNS: the samples of its transparent pixels
  // (grey alone, or red, green, blue), depth bits each.
  bool has_key = false;
  uint16_t key[3] = {};
  // An indexed picture's tRNS gives entry 0 the alpha 0.
  bool first_entry_clear = false;
};

// Samples in a pixel: 1 grey or index, 2 grey and alpha, 3 RGB, 4 RGBA.
int png_samples(uint8_t colour_type);
// Bits in a pixel, samples times depth: 32 for 8-bit RGBA, 24 for RGB.
int png_bits_per_pixel(const PngInfo& info);

// True when the source begins with the PNG signature.
bool has_png_signature(ByteSource& file);

// Reads every chunk up to IEND and checks all that the format demands of
// them, inflating nothing: time in proportion to the file, memory fixed.
PngError read_png_info(ByteSource& file, PngInfo* info);

// The same but for the CRCs of the IDAT chunks, which it passes over: a
// reader that reads the image data in any case checks them itself, on
// its way or beside it, with check_image_data_crcs(). Every file that
// read_png_info() accepts, this accepts, with the same info.
PngError read_png_layout(ByteSource& file, PngInfo* info);
// The CRCs of the IDAT chunks of a file that read_png_layout() accepted:
// kNone, or kCrc (or kChunkLength when the file changed meanwhile).
PngError check_image_data_crcs(ByteSource& file, const PngInfo& info);

// Inflates and unfilters the picture of an indexed PNG that
// read_png_info() accepted into width * height indexes, top row first.
// The caller bounds the size: the stream is inflated into a buffer of the
// picture's size plus one byte, and never further.
PngError read_png_indexes(ByteSource& file, const PngInfo& info,
                          uint8_t* indexes);

// The rows of a picture that read_png_info() accepted and that is not
// interlaced, in order, a band of rows at a time, never the whole
// picture: the stream is inflated band by band as the caller asks for
// them. With threads above 1 a thread of the reader's own inflates and
// unfilters a few bands ahead while the caller works on the band it has;
// the bands and the checks are the same either way. Every check of
// read_png_indexes() is made: a bad filter type when its band is reached,
// the end of the stream, the bytes after it and its Adler-32 once the
// last row is in.
struct PngInflater;

class PngRowReader {
 public:
  PngRowReader(ByteSource& file, const PngInfo& info, uint32_t band_rows,
               int threads);
  ~PngRowReader();
  PngRowReader(const PngRowReader&) = delete;
  PngRowReader& operator=(const PngRowReader&) = delete;

  // Bytes of one row: width * bits per pixel, rounded up.
  size_t row_bytes() const { return row_bytes_; }

  // The next band, band_rows rows or what is left: row r's bytes, its
  // pixels packed as in the file, begin at *rows + r * *stride, valid
  // until the next call. After the last row, once the stream is checked
  // to its end, kNone with *count 0.
  PngError next(const uint8_t** rows, size_t* stride, uint32_t* count);

 private:
  struct Chunk;
  class Thread;

  void fill(Chunk& chunk);

  size_t row_bytes_ = 0;
  size_t left_ = 1;  // from a byte to that of the pixel on its left
  uint32_t band_rows_ = 0;
  uint32_t rows_left_ = 0;  // to be handed out
  uint32_t rows_to_fill_ = 0;
  std::unique_ptr<PngInflater> inflater_;
  std::vector<Chunk> chunks_;
  size_t next_chunk_ = 0;
  // Kept by the side that fills the bands: the last row filled,
  // unfiltered, and the Adler-32 of the filtered rows so far.
  std::unique_ptr<uint8_t[]> above_;
  uint32_t adler_ = 1;
  PngError error_ = PngError::kNone;
  std::unique_ptr<Thread> thread_;
};

// The rows of any picture that read_png_info() accepted, interlaced or
// not, one at a time: row(pass, y, bytes) is called for each row of
// each Adam7 pass in turn (pass 0 alone, of every row, when the picture
// is not interlaced) with the row's y in the picture and its unfiltered
// bytes, and may stop the reading by returning false (the result is then
// kNone). Passes without pixels have no rows. Memory: two rows, or the
// whole image data of a picture of at most a few MiB of it.
struct PngPass {
  uint32_t x0, y0, dx, dy;  // the pass's first pixel and its steps
  uint32_t width;           // pixels in each of its rows
};
class PngRowVisitor {
 public:
  virtual ~PngRowVisitor() = default;
  virtual bool row(const PngPass& pass, uint32_t y, const uint8_t* bytes) = 0;
};
PngError read_png_rows(ByteSource& file, const PngInfo& info,
                       PngRowVisitor& visitor);

#endif  // FORMATS_PNG_H_

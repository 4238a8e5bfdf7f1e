#include "formats/png.h"

#include "formats/png_filters.h"
#include "formats/run_deflate.h"

#include <libdeflate.h>
#include <zlib.h>


#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t kBandBytes = 512 * 1024;  // filtered rows in a full band
// A picture of at most this many bands is deflated on the caller's
// thread: starting threads would cost more than they save.
constexpr uint64_t kFewBands = 4;
// Whatever the number of cores, the bands in flight stay few: each
// worker holds a band of rows and a compressor.
constexpr int kMaxWorkers = 16;
// Bands deflated ahead of the one to be written next, for each worker: a
// worker held up (by the system, or by a band slower than the rest)
// leaves the others bands to go on with. Such a band costs only its
// deflated bytes.
constexpr size_t kBandsAheadPerWorker = 8;
constexpr size_t kChunkHead = 8;                  // length and type
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB, level 1

void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// A worker's two compressors, one for each kind of band.
struct PngWriter::Compressors {
  Compressors() {
    // Raw deflate: the writer puts the zlib header and checksum around
    // the bands itself.
    matches_ready = deflateInit2(&matches, 1, Z_DEFLATED, -15, 8,
                                 Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Compressors() { deflateEnd(&matches); }
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;

  RunDeflater runs;
  std::vector<uint8_t> piece;  // what runs deflated
  z_stream_s matches{};        // stays where it was started
  bool matches_ready = false;
};

uint32_t png_adler32(uint32_t adler, const uint8_t* data, size_t n) {
  constexpr uint32_t kBase = 65521;
  // Lanes of bytes summed side by side, which the compiler turns into
  // vector additions. Over `blocks` blocks of kLanes bytes, with
  // column[i] the sum of byte i of every block and ahead[i] the sum, over
  // the blocks, of column[i] before it, byte i of block j counts
  // (blocks - j) * kLanes - i times in the second sum: kLanes * (ahead[i]
  // + column[i]) - i * column[i] in all.
  constexpr size_t kLanes = 32;
  // ahead[i] stays below 255 * blocks^2 / 2 < 2^32.
  constexpr size_t kMaxBlocks = 4096;
  uint64_t a = adler & 0xFFFF, b = adler >> 16;
  while (n >= kLanes) {
    const size_t blocks = std::min(n / kLanes, kMaxBlocks);
    uint32_t column[kLanes] = {}, ahead[kLanes] = {};
    for (size_t j = 0; j < blocks; ++j, data += kLanes)
      for (size_t i = 0; i < kLanes; ++i) {
        ahead[i] += column[i];
        column[i] += data[i];
      }
    const uint64_t length = blocks * kLanes;
    uint64_t sum = 0, weighted = 0, offsets = 0;
    for (size_t i = 0; i < kLanes; ++i) {
      sum += column[i];
      weighted += uint64_t{ahead[i]} + column[i];
      offsets += i * uint64_t{column[i]};
    }
    // offsets < kLanes * sum <= kLanes * weighted: no wrap below zero.
    b = (b + length % kBase * a + kLanes * weighted - offsets) % kBase;
    a = (a + sum) % kBase;
    n -= length;
  }
  for (size_t i = 0; i < n; ++i) {
    a += data[i];
    b += a;
  }
  return static_cast<uint32_t>((b % kBase) << 16 | (a % kBase));
}

// A band of rows, as the caller fills them or a worker draws them, then
// filtered in place, then its piece of the zlib stream as the data of an
// IDAT chunk, waiting to be written in order.
struct PngWriter::Band {
  // The row above the first, unfiltered, then the rows: one of the
  // writer's inputs while the band is filled, drawn and deflated.
  uint8_t* input = nullptr;
  size_t row_bytes = 0;  // the filter type byte included
  size_t used = 0;       // bytes of rows
  bool first = false;
  bool last = false;
  // Rows to be drawn by whoever deflates the band, or none when the
  // caller has filled them.
  const PngWriter::RowSource* source = nullptr;
  uint32_t top = 0;  // the number of the band's first row

  std::unique_ptr<uint8_t[]> output;  // chunk head, data, room for the end
  size_t output_size = 0;
  size_t data = 0;     // bytes of chunk data
  uint32_t adler = 1;  // of the filtered rows
  uint32_t crc = 0;    // of the chunk type and data
  bool ok = false;
  // A worker could not get the memory the band needs; the caller, on its
  // own thread, fails as any allocation fails.
  bool out_of_memory = false;
  bool up_filtered = false;
  bool done = false;  // guarded by the workers' mutex when there are workers

  uint8_t* above() { return input; }
  uint8_t* rows() { return input + row_bytes - 1; }
  void draw();
  void filter();
  bool compress(Compressors& compressors);
  bool finish_chunk(size_t out_used);
};

void PngWriter::Band::draw() {
  if (top == 0)
    std::memset(above(), 0, row_bytes - 1);
  else
    source->draw(top - 1, above());
  for (size_t r = 0; r < used / row_bytes; ++r)
    source->draw(static_cast<uint32_t>(top + r), rows() + r * row_bytes + 1);
}

// Up for the whole band when at least half the bytes of its rows 0, 4, 8
// and so on repeat the byte above them, none otherwise.
void PngWriter::Band::filter() {
  const size_t pixels = row_bytes - 1;
  const size_t count = used / row_bytes;
  uint8_t* const start = rows();
  size_t same = 0, seen = 0;
  for (size_t r = 0; r < count; r += 4) {
    const uint8_t* row = start + r * row_bytes + 1;
    const uint8_t* up = r > 0 ? row - row_bytes : above();
    uint32_t row_same = 0;
    for (size_t i = 0; i < pixels; ++i) row_same += row[i] == up[i];
    same += row_same;
    seen += pixels;
  }
  const bool use_up = 2 * same >= seen;
  up_filtered = use_up;
  // From the bottom up, so that each row still has the one above as drawn.
  for (size_t r = count; r-- > 0;) {
    uint8_t* row = start + r * row_bytes;
    row[0] = use_up ? 2 : 0;
    if (!use_up) continue;
    const uint8_t* over = r > 0 ? row - row_bytes + 1 : above();
    for (size_t i = 0; i < pixels; ++i)
      row[1 + i] = static_cast<uint8_t>(row[1 + i] - over[i]);
  }
}

bool PngWriter::Band::compress(Compressors& compressors) {
  const size_t head = kChunkHead + (first ? sizeof kZlibHeader : 0);
  if (up_filtered) {
    std::vector<uint8_t>& piece = compressors.piece;
    piece.clear();
    compressors.runs.deflate(rows(), used, last, &piece);
    // 8 bytes stay free for the Adler-32 and the CRC of the last band.
    const size_t need = head + piece.size() + 8;
    if (output_size < need) {
      output.reset(new uint8_t[need]);
      output_size = need;
    }
    std::memcpy(output.get() + head, piece.data(), piece.size());
    return finish_chunk(head + piece.size());
  }
  z_stream_s* const z = compressors.matches_ready ? &compressors.matches
                                                  : nullptr;
  // Level 1's matching, but keeping the hashes inside matches of up to 8
  // bytes and searching on until a match of 16: as quick on a map's
  // pictures, and a little smaller. A reset forgets the tuning.
  if (z == nullptr || deflateReset(z) != Z_OK ||
      deflateTune(z, 4, 8, 16, 4) != Z_OK)
    return false;
  // Room for a quarter of the rows first: a map compresses far better.
  const size_t need = head + used / 4 + 1024 + 8;
  if (output_size < need) {
    output.reset(new uint8_t[need]);
    output_size = need;
  }

  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  const uint8_t* in = rows();
  size_t in_left = used;
  size_t out_used = head;
  for (;;) {
    // zlib counts in 32 bits; a band of one enormous row goes in pieces.
    const size_t piece = std::min<size_t>(in_left, 1u << 30);
    z->next_in = const_cast<uint8_t*>(in);
    z->avail_in = static_cast<uInt>(piece);
    // 8 bytes stay free for the Adler-32 and the CRC of the last band.
    const size_t room = std::min<size_t>(output_size - 8 - out_used, 1u << 30);
    z->next_out = output.get() + out_used;
    z->avail_out = static_cast<uInt>(room);
    const int status = deflate(z, piece == in_left ? flush : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) return false;
    in += piece - z->avail_in;
    in_left -= piece - z->avail_in;
    out_used += room - z->avail_out;
    const bool complete =
        last ? status == Z_STREAM_END : in_left == 0 && z->avail_out > 0;
    if (complete) break;
    if (output_size - 8 - out_used == 0) {
      // Rows that do not compress: more room.
      const size_t bigger = output_size + output_size / 2;
      std::unique_ptr<uint8_t[]> grown(new uint8_t[bigger]);
      std::memcpy(grown.get(), output.get(), out_used);
      output = std::move(grown);
      output_size = bigger;
    }
  }
  return finish_chunk(out_used);
}

// The chunk's type, the zlib header of the first band, the checksums.
bool PngWriter::Band::finish_chunk(size_t out_used) {
  std::memcpy(output.get() + 4, "IDAT", 4);
  if (first) std::memcpy(output.get() + kChunkHead, kZlibHeader, 2);
  data = out_used - kChunkHead;
  adler = png_adler32(1, rows(), used);
  crc = static_cast<uint32_t>(
      crc32_z(crc32(0, Z_NULL, 0), output.get() + 4, 4 + data));
  return true;
}

// The threads that draw, filter and deflate bands, taken in the order
// they were handed on, while the caller fills or hands on the next ones
// and writes the finished ones in order.
class PngWriter::Workers {
 public:
  Workers(PngWriter* writer, int count) : writer_(writer) {
    for (int i = 0; i < count; ++i) {
      // A system that cannot start another thread gets fewer workers;
      // with none the caller deflates the bands itself.
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  bool running() const { return !threads_.empty(); }

  void hand_on(Band& band) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      band.done = false;
      ++queued_;
    }
    work_.notify_one();
  }
  // Whether the band is deflated; waits for it when wait is true.
  bool done(Band& band, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait) finished_.wait(lock, [&band] { return band.done; });
    return band.done;
  }
  // One of the writer's inputs for the caller to fill, once a worker has
  // given one back.
  uint8_t* take_input() {
    std::unique_lock<std::mutex> lock(mutex_);
    PngWriter& w = *writer_;
    finished_.wait(lock, [&w] {
      return !w.free_inputs_.empty() || w.inputs_.size() < w.inputs_allowed_;
    });
    return w.pooled_input();
  }
  void give_back(uint8_t* input) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writer_->free_inputs_.push_back(input);
    }
    finished_.notify_all();
  }

 private:
  void run() {
    // A worker that cannot get its memory still takes its bands, so that
    // the caller, waiting for them, fails as it would itself.
    std::unique_ptr<Compressors> compressors;
    try {
      compressors.reset(new Compressors);
    } catch (const std::bad_alloc&) {
    }
    // The rows of the bands this worker draws: they stay in its cache
    // from one band to the next.
    std::unique_ptr<uint8_t[]> own;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || taken_ < queued_; });
      if (stopping_) break;
      Band& band = writer_->band(taken_++);
      const bool drawn = band.input == nullptr;
      lock.unlock();
      try {
        if (!compressors) throw std::bad_alloc();
        if (drawn) {
          if (!own) own.reset(new uint8_t[writer_->input_bytes_]);
          band.input = own.get();
          band.draw();
        }
        band.filter();
        band.ok = band.compress(*compressors);
      } catch (const std::bad_alloc&) {
        band.ok = false;
        band.out_of_memory = true;
      }
      lock.lock();
      if (!drawn) writer_->free_inputs_.push_back(band.input);
      band.input = nullptr;
      band.done = true;
      finished_.notify_all();
    }
  }

  PngWriter* writer_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  uint64_t queued_ = 0;  // bands handed on
  uint64_t taken_ = 0;   // bands a worker has taken
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

PngWriter::PngWriter(int threads) : threads_(threads) {}

PngWriter::~PngWriter() { stop(); }

void PngWriter::stop() {
  workers_.reset();
  row_ = spare_.get();
  compressors_.reset();
  ring_.reset();
  free_inputs_.clear();
  inputs_.clear();
}

bool PngWriter::fail() {
  failed_ = true;
  stop();
  return false;
}

PngWriter::Band& PngWriter::band(uint64_t number) {
  return ring_[number % ring_size_];
}

bool PngWriter::write_chunk(const char* type, size_t length) {
  uint8_t* chunk = chunk_.get();
  store_be32(chunk, static_cast<uint32_t>(length));
  std::memcpy(chunk + 4, type, 4);
  const uLong crc =
      crc32(crc32(0, Z_NULL, 0), chunk + 4, static_cast<uInt>(4 + length));
  store_be32(chunk + 8 + length, static_cast<uint32_t>(crc));
  return !failed_ && (out_->write(chunk, 12 + length) || fail());
}

bool PngWriter::begin(ByteSink* out, uint32_t width, uint32_t height,
                      const uint8_t* colours, size_t colour_count,
                      bool first_transparent) {
  out_ = out;
  const size_t pixel_bytes = colour_count > 0 ? 1 : 3;
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
      colour_count > 256 || width > (SIZE_MAX / 2 - 1) / pixel_bytes)
    return fail();
  pixel_row_bytes_ = pixel_bytes * width;
  const size_t row_bytes = 1 + pixel_row_bytes_;
  band_rows_ = static_cast<uint32_t>(
      std::clamp<size_t>(kBandBytes / row_bytes, 1, height));
  bands_ = (height + uint64_t{band_rows_} - 1) / band_rows_;
  height_ = height;
  rows_left_ = height;
  // The row above the top row counts as zeros.
  above_.reset(new uint8_t[pixel_row_bytes_]());
  spare_.reset(new uint8_t[pixel_row_bytes_]());
  chunk_.reset(new uint8_t[12 + 3 * 256]);

  int workers = 0;
  if (threads_ > 1 && bands_ > kFewBands)
    workers = static_cast<int>(
        std::min<uint64_t>(std::min(threads_, kMaxWorkers), bands_));
  // A slot for each band in flight: those the workers deflate, those
  // deflated ahead of the next one to be written, and the one being
  // filled.
  ring_size_ =
      workers > 0 ? kBandsAheadPerWorker * static_cast<size_t>(workers) + 2 : 1;
  ring_.reset(new Band[ring_size_]);
  for (size_t i = 0; i < ring_size_; ++i) ring_[i].row_bytes = row_bytes;
  // An input for each worker and one for the caller to fill, made when
  // they are first needed: bands the writer draws take none of them.
  inputs_.clear();
  free_inputs_.clear();
  inputs_allowed_ = static_cast<size_t>(workers) + 1;
  input_bytes_ = pixel_row_bytes_ + band_rows_ * row_bytes;
  workers_wanted_ = workers;
  filling_ = 0;
  written_ = 0;
  adler_ = 1;
  drawing_ = false;
  start_band();

  static const uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                        0x0D, 0x0A, 0x1A, 0x0A};
  if (!out_->write(kSignature, sizeof kSignature)) return fail();
  uint8_t* data = chunk_.get() + 8;
  store_be32(data, width);
  store_be32(data + 4, height);
  data[8] = 8;                         // bits per channel or index
  data[9] = colour_count > 0 ? 3 : 2;  // indexed, or RGB
  data[10] = 0;                        // deflate
  data[11] = 0;  // adaptive filtering, one filter type byte per row
  data[12] = 0;  // not interlaced
  if (!write_chunk("IHDR", 13)) return false;
  if (colour_count == 0) return true;
  std::memcpy(data, colours, 3 * colour_count);
  if (!write_chunk("PLTE", 3 * colour_count)) return false;
  if (!first_transparent) return true;
  data[0] = 0;  // entry 0's alpha; the others stay opaque
  return write_chunk("tRNS", 1);
}

void PngWriter::start_band() {
  Band& next = band(filling_);
  next.first = filling_ == 0;
  next.used = 0;
  next.source = nullptr;
  rows_in_band_ = 0;
  row_ = spare_.get();
  // A band the writer draws takes its input when it is drawn.
  if (drawing_) return;
  next.input = take_input();
  std::memcpy(next.above(), above_.get(), pixel_row_bytes_);
  row_ = next.rows() + 1;
}

uint8_t* PngWriter::take_input() {
  if (workers_) return workers_->take_input();
  // Without workers every band is deflated before the next is started.
  return pooled_input();
}

uint8_t* PngWriter::pooled_input() {
  if (free_inputs_.empty()) {
    inputs_.emplace_back(new uint8_t[input_bytes_]);
    return inputs_.back().get();
  }
  uint8_t* input = free_inputs_.back();
  free_inputs_.pop_back();
  return input;
}

void PngWriter::give_back_input(Band& b) {
  if (b.input == nullptr) return;
  free_inputs_.push_back(b.input);
  b.input = nullptr;
}

bool PngWriter::write_band(Band& b) {
  if (b.out_of_memory) throw std::bad_alloc();
  if (!b.ok) return fail();
  adler_ = static_cast<uint32_t>(
      adler32_combine(adler_, b.adler, static_cast<z_off_t>(b.used)));
  uint8_t* chunk = b.output.get();
  size_t length = b.data;
  uint32_t crc = b.crc;
  if (b.last) {
    store_be32(chunk + kChunkHead + length, adler_);
    crc = static_cast<uint32_t>(crc32(crc, chunk + kChunkHead + length, 4));
    length += 4;
  }
  store_be32(chunk, static_cast<uint32_t>(length));
  store_be32(chunk + kChunkHead + length, crc);
  return out_->write(chunk, kChunkHead + length + 4) || fail();
}

// Writes the deflated bands in order, waiting for those before number.
bool PngWriter::write_done_bands(uint64_t number) {
  while (written_ < filling_) {
    Band& b = band(written_);
    if (workers_ && !workers_->done(b, written_ < number)) break;
    if (!write_band(b)) return false;
    ++written_;
  }
  return true;
}

// The workers start with the first band, so that a picture begun but
// never drawn costs no threads.
bool PngWriter::start_workers() {
  if (workers_wanted_ > 0) {
    workers_.reset(new Workers(this, workers_wanted_));
    if (!workers_->running()) workers_.reset();
    workers_wanted_ = 0;
  }
  if (!workers_ && !compressors_) compressors_.reset(new Compressors);
  return true;
}

// Memory that runs out here, on this thread or a worker's, stops the
// workers before the failure leaves the writer: a worker may be drawing
// rows from the caller's source, which goes as the caller's stack unwinds.
bool PngWriter::hand_on_band() {
  try {
    return pass_band();
  } catch (const std::bad_alloc&) {
    stop();
    throw;
  }
}

bool PngWriter::pass_band() {
  Band& b = band(filling_);
  b.last = rows_left_ == 0;
  if (!b.source)
    std::memcpy(above_.get(), b.rows() + b.used - pixel_row_bytes_,
                pixel_row_bytes_);
  if (filling_ == 0 && !start_workers()) return false;
  if (workers_) {
    workers_->hand_on(b);
  } else {
    if (b.source) {
      b.input = take_input();
      b.draw();
    }
    b.filter();
    b.ok = b.compress(*compressors_);
    give_back_input(b);
  }
  ++filling_;
  row_ = spare_.get();
  // The slot of the next band must have been written.
  const uint64_t must = b.last ? filling_
                        : filling_ + 1 > ring_size_ ? filling_ + 1 - ring_size_
                                                    : 0;
  if (!write_done_bands(must)) return false;
  if (b.last) {
    // Every band is written: the threads and the bands go at once, before
    // the next picture of the run is drawn.
    stop();
    return true;
  }
  start_band();
  return true;
}

bool PngWriter::write_row() {
  if (failed_ || rows_left_ == 0) return fail();
  band(filling_).used += 1 + pixel_row_bytes_;
  row_ += 1 + pixel_row_bytes_;
  --rows_left_;
  if (++rows_in_band_ < band_rows_ && rows_left_ > 0) return true;
  return hand_on_band();
}

bool PngWriter::write_rows(const RowSource& source) {
  if (failed_ || rows_left_ == 0 || rows_in_band_ != 0) return fail();
  // The band begun for the caller to fill gives its input back: the
  // workers draw every band from here on.
  drawing_ = true;
  if (workers_) {
    uint8_t* const unused = band(filling_).input;
    band(filling_).input = nullptr;
    workers_->give_back(unused);
  } else {
    give_back_input(band(filling_));
  }
  row_ = spare_.get();
  while (rows_left_ > 0) {
    Band& b = band(filling_);
    const uint32_t rows = std::min(band_rows_, rows_left_);
    b.source = &source;
    b.top = height_ - rows_left_;
    b.used = rows * (1 + pixel_row_bytes_);
    rows_left_ -= rows;
    if (!hand_on_band()) return false;
  }
  return true;
}

bool PngWriter::finish() {
  if (failed_ || bands_ == 0 || written_ != bands_) return false;
  return write_chunk("IEND", 0);
}

// Reading.

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P',  'N',  'G',
                                      0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr size_t kPieceBytes = 16 * 1024;  // chunk data read at a time

uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool is_letter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_type(const uint8_t* type, const char* name) {
  return std::memcmp(type, name, 4) == 0;
}

// The length and type of the chunk at the reader's position; the length
// is checked against the format's limit and the bytes left.
PngError read_chunk_head(Reader& in, uint32_t* length, uint8_t* type) {
  uint8_t head[8];
  if (!in.read(head, sizeof head)) return PngError::kEnd;
  *length = load_be32(head);
  std::memcpy(type, head + 4, 4);
  if (*length > kMaxChunkLength || uint64_t{*length} + 4 > in.remaining())
    return PngError::kChunkLength;
  for (int i = 0; i < 4; ++i)
    if (!is_letter(type[i])) return PngError::kChunkType;
  return PngError::kNone;
}

// Reads a chunk's data and CRC, which must match; the first keep_size
// bytes of the data are copied to keep.
PngError read_chunk_data(Reader& in, const uint8_t* type, uint32_t length,
                         uint8_t* keep, size_t keep_size) {
  uLong crc = crc32(crc32(0, Z_NULL, 0), type, 4);
  uint8_t piece[kPieceBytes];
  for (uint32_t done = 0; done < length;) {
    const auto n =
        static_cast<size_t>(std::min<uint32_t>(length - done, kPieceBytes));
    if (!in.read(piece, n)) return PngError::kChunkLength;
    crc = crc32(crc, piece, static_cast<uInt>(n));
    if (done < keep_size)
      std::memcpy(keep + done, piece, std::min(n, keep_size - done));
    done += static_cast<uint32_t>(n);
  }
  uint8_t stored[4];
  if (!in.read(stored, 4)) return PngError::kChunkLength;
  return load_be32(stored) == static_cast<uint32_t>(crc) ? PngError::kNone
                                                         : PngError::kCrc;
}

bool depth_allowed(uint8_t colour_type, uint8_t depth) {
  switch (colour_type) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 ||
             depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

PngError parse_header(const uint8_t* data, uint32_t length, PngInfo* info) {
  if (length != 13) return PngError::kHeader;
  info->width = load_be32(data);
  info->height = load_be32(data + 4);
  info->bit_depth = data[8];
  info->colour_type = data[9];
  info->interlaced = data[12] == 1;
  if (info->width == 0 || info->width > kMaxChunkLength || info->height == 0 ||
      info->height > kMaxChunkLength ||
      !depth_allowed(info->colour_type, info->bit_depth) || data[10] != 0 ||
      data[11] != 0 || data[12] > 1)
    return PngError::kHeader;
  return PngError::kNone;
}

// One Adam7 pass, or the whole picture when it is not interlaced.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kWhole[] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                           {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                           {0, 1, 1, 2}};

uint64_t pass_side(uint32_t side, uint32_t start, uint32_t step) {
  return side > start ? (uint64_t{side} - start + step - 1) / step : 0;
}

// The distance of a byte from the same byte of the pixel on its left.
size_t filter_left(const PngInfo& info) {
  return static_cast<size_t>(std::max(1, png_bits_per_pixel(info) / 8));
}

// Bytes of a row of w pixels.
uint64_t row_bytes_of(const PngInfo& info, uint64_t w) {
  return (w * static_cast<unsigned>(png_bits_per_pixel(info)) + 7) / 8;
}

// Feeds the image data, IDAT after IDAT from the first one, to inflate,
// whose output space is the picture's size plus one byte.
// The stream's last four bytes, its Adler-32, go to last_four.
PngError inflate_image_data(ByteSource& file, const PngInfo& info,
                            z_stream_s& z, uint64_t picture_bytes,
                            uint32_t* last_four) {
  Reader in(file, info.image_data_offset - 8);
  uint8_t piece[kPieceBytes];
  bool ended = false;
  for (;;) {
    uint32_t length;
    uint8_t type[4];
    // read_png_info() has checked the chunks already.
    if (read_chunk_head(in, &length, type) != PngError::kNone ||
        !is_type(type, "IDAT"))
      break;
    for (uint32_t done = 0; done < length;) {
      const auto n =
          static_cast<size_t>(std::min<uint32_t>(length - done, kPieceBytes));
      if (!in.read(piece, n)) return PngError::kChunkLength;
      done += static_cast<uint32_t>(n);
      if (ended) return PngError::kTrailingData;
      z.next_in = piece;
      z.avail_in = static_cast<uInt>(n);
      while (z.avail_in > 0 && !ended) {
        const uint8_t* from = z.next_in;
        const int status = inflate(&z, Z_NO_FLUSH);
        const uint8_t* to = z.next_in;
        for (const uint8_t* q = to - from > 4 ? to - 4 : from; q < to; ++q)
          *last_four = *last_four << 8 | *q;
        if (z.total_out > picture_bytes) return PngError::kLongImageData;
        if (status == Z_STREAM_END) {
          ended = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
          return PngError::kCompression;
        }
      }
      if (z.avail_in > 0) return PngError::kTrailingData;
    }
    if (!in.skip(4)) return PngError::kChunkLength;  // the CRC
  }
  if (!ended) return PngError::kShortImageData;
  return z.total_out < picture_bytes ? PngError::kShortImageData
                                     : PngError::kNone;
}

// The image data inflated into out, picture_bytes + 1 bytes, by zlib,
// which tells each fault of the stream apart.
PngError inflate_checked(ByteSource& file, const PngInfo& info, uint8_t* out,
                         uint64_t picture_bytes) {
  z_stream_s z{};
  if (inflateInit(&z) != Z_OK) return PngError::kCompression;
  // The Adler-32 is checked here, faster than zlib would.
  inflateValidate(&z, 0);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(picture_bytes + 1);
  uint32_t adler = 0;
  const PngError error =
      inflate_image_data(file, info, z, picture_bytes, &adler);
  inflateEnd(&z);
  if (error != PngError::kNone) return error;
  if (png_adler32(1, out, static_cast<size_t>(picture_bytes)) != adler)
    return PngError::kCompression;
  return PngError::kNone;
}

// A picture whose rows take at most this many bytes with their filter
// bytes, as a sheet of chips does, is inflated whole by one call; a
// larger one by zlib as it is read, its image data never held twice.
constexpr uint64_t kWholeImageBytes = 4 * 1024 * 1024;

// The image data inflated at once into out, which holds exactly
// picture_bytes: true when the zlib stream is sound (its Adler-32 too),
// ends with the last IDAT's data and gives exactly those bytes. A stream
// with any fault gives false, and inflate_image_data() or PngInflater
// then say which fault it is: libdeflate, which inflates a whole buffer
// about twice as fast as zlib, tells them apart less finely.
bool inflate_whole(ByteSource& file, const PngInfo& info, uint8_t* out,
                   uint64_t picture_bytes) {
  if (picture_bytes > kWholeImageBytes) return false;
  // read_png_info() has checked the chunks already.
  uint64_t stream_bytes = 0;
  {
    Reader in(file, info.image_data_offset - 8);
    uint32_t length;
    uint8_t type[4];
    while (read_chunk_head(in, &length, type) == PngError::kNone &&
           is_type(type, "IDAT")) {
      stream_bytes += length;
      if (!in.skip(uint64_t{length} + 4)) return false;
    }
  }
  // No encoder makes a stream twice the size of what it holds: image data
  // larger than that is no sheet's, and is read a piece at a time.
  if (stream_bytes > 2 * picture_bytes + 4096) return false;
  std::unique_ptr<uint8_t[]> stream(new uint8_t[stream_bytes]);
  Reader in(file, info.image_data_offset - 8);
  for (uint64_t done = 0; done < stream_bytes;) {
    uint32_t length;
    uint8_t type[4];
    if (read_chunk_head(in, &length, type) != PngError::kNone ||
        !in.read(stream.get() + done, length) || !in.skip(4))
      return false;
    done += length;
  }
  libdeflate_decompressor* const inflater = libdeflate_alloc_decompressor();
  if (!inflater) return false;
  size_t used = 0, made = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      inflater, stream.get(), static_cast<size_t>(stream_bytes), out,
      static_cast<size_t>(picture_bytes), &used, &made);
  libdeflate_free_decompressor(inflater);
  return result == LIBDEFLATE_SUCCESS && used == stream_bytes &&
         made == picture_bytes;
}

}  // namespace

int png_samples(uint8_t colour_type) {
  switch (colour_type) {
    case kPngColourGreyAlpha: return 2;
    case kPngColourRgb: return 3;
    case kPngColourRgba: return 4;
    default: return 1;
  }
}

int png_bits_per_pixel(const PngInfo& info) {
  return png_samples(info.colour_type) * info.bit_depth;
}

bool has_png_signature(ByteSource& file) {
  uint8_t bytes[sizeof kPngSignature];
  return file.read_at(0, bytes, sizeof bytes) == sizeof bytes &&
         std::memcmp(bytes, kPngSignature, sizeof bytes) == 0;
}

namespace {

// Every chunk up to IEND, the IDAT chunks' CRCs when check_image_data.
PngError read_chunks(ByteSource& file, PngInfo* info, bool check_image_data) {
  *info = PngInfo{};
  info->file_size = file.size();
  if (!has_png_signature(file)) return PngError::kSignature;
  Reader in(file, sizeof kPngSignature);
  bool header = false, palette = false, image_data = false, after = false;
  for (;;) {
    const uint64_t offset = info->file_size - in.remaining();
    uint32_t length;
    uint8_t type[4];
    if (PngError error = read_chunk_head(in, &length, type);
        error != PngError::kNone)
      return error;
    const bool is_ihdr = is_type(type, "IHDR");
    const bool is_plte = is_type(type, "PLTE");
    const bool is_trns = is_type(type, "tRNS");
    uint8_t data[sizeof info->palette];
    const size_t keep = is_ihdr || is_plte || is_trns ? sizeof data : 0;
    if (!check_image_data && is_type(type, "IDAT")) {
      if (!in.skip(uint64_t{length} + 4)) return PngError::kChunkLength;
    } else if (PngError error = read_chunk_data(in, type, length, data, keep);
               error != PngError::kNone) {
      return error;
    }

    if (is_ihdr != !header) return PngError::kHeader;  // first, and once
    if (image_data && !is_type(type, "IDAT")) after = true;
    if (is_ihdr) {
      if (PngError error = parse_header(data, length, info);
          error != PngError::kNone)
        return error;
      header = true;
    } else if (is_plte) {
      if (palette || image_data || length == 0 || length % 3 != 0 ||
          length > sizeof info->palette || info->colour_type == 0 ||
          info->colour_type == 4)
        return PngError::kPalette;
      palette = true;
      info->palette_entries = static_cast<int>(length / 3);
      std::memcpy(info->palette, data, length);
    } else if (is_trns) {
      // After the image data it is an ancillary chunk out of place, and
      // skipped; an indexed picture keeps its palette as it is.
      if (image_data) continue;
      const uint8_t colour = info->colour_type;
      if (colour == kPngColourGreyAlpha || colour == kPngColourRgba)
        return PngError::kTransparency;
      if (colour == kPngColourIndexed)
        info->first_entry_clear = length > 0 && data[0] == 0;
      if (colour == kPngColourGrey || colour == kPngColourRgb) {
        const int samples = png_samples(colour);
        if (info->has_key || length != 2u * samples)
          return PngError::kTransparency;
        info->has_key = true;
        // Below 16 bits a sample is the value's low bits: PNG asks a
        // decoder to clear the others, which an encoder should have.
        const unsigned depth_bits = (1u << info->bit_depth) - 1;
        for (int k = 0; k < samples; ++k)
          info->key[k] = static_cast<uint16_t>(
              (data[2 * k] << 8 | data[2 * k + 1]) & depth_bits);
      }
    } else if (is_type(type, "IDAT")) {
      if (after) return PngError::kSplitImageData;
      if (info->colour_type == kPngColourIndexed && !palette)
        return PngError::kPalette;
      if (!image_data) info->image_data_offset = offset + 8;
      image_data = true;
    } else if (is_type(type, "IEND")) {
      if (length != 0) return PngError::kEnd;
      return image_data ? PngError::kNone : PngError::kNoImageData;
    } else if (type[0] <= 'Z') {
      return PngError::kUnknownCritical;
    }
  }
}

}  // namespace

PngError read_png_info(ByteSource& file, PngInfo* info) {
  return read_chunks(file, info, true);
}

PngError read_png_layout(ByteSource& file, PngInfo* info) {
  return read_chunks(file, info, false);
}

PngError check_image_data_crcs(ByteSource& file, const PngInfo& info) {
  Reader in(file, info.image_data_offset - 8);
  for (;;) {
    uint32_t length;
    uint8_t type[4];
    if (read_chunk_head(in, &length, type) != PngError::kNone ||
        !is_type(type, "IDAT"))
      return PngError::kNone;  // read_png_layout() checked the rest
    if (PngError error = read_chunk_data(in, type, length, nullptr, 0);
        error != PngError::kNone)
      return error;
  }
}

PngError read_png_indexes(ByteSource& file, const PngInfo& info,
                          uint8_t* indexes) {
  const bool interlaced = info.interlaced;
  const Pass* passes = interlaced ? kAdam7 : kWhole;
  const int pass_count = interlaced ? 7 : 1;
  const unsigned depth = info.bit_depth;
  uint64_t picture_bytes = 0;
  for (int p = 0; p < pass_count; ++p) {
    const uint64_t w = pass_side(info.width, passes[p].x0, passes[p].dx);
    const uint64_t h = pass_side(info.height, passes[p].y0, passes[p].dy);
    if (w > 0) picture_bytes += h * (1 + (w * depth + 7) / 8);
  }
  std::unique_ptr<uint8_t[]> data(new uint8_t[picture_bytes + 1]);
  if (!inflate_whole(file, info, data.get(), picture_bytes))
    if (PngError error = inflate_checked(file, info, data.get(), picture_bytes);
        error != PngError::kNone)
      return error;

  // Undo the filters pass by pass and put each pass's pixels in place.
  uint8_t* row = data.get();
  const unsigned mask = (1u << depth) - 1;
  for (int p = 0; p < pass_count; ++p) {
    const Pass& pass = passes[p];
    const uint64_t w = pass_side(info.width, pass.x0, pass.dx);
    const uint64_t h = pass_side(info.height, pass.y0, pass.dy);
    if (w == 0) continue;
    const auto n = static_cast<size_t>((w * depth + 7) / 8);
    std::unique_ptr<uint8_t[]> zero(new uint8_t[n]());
    const uint8_t* above = zero.get();
    for (uint64_t r = 0; r < h; ++r) {
      if (!unfilter_row(row[0], row + 1, above, n, 1)) return PngError::kFilter;
      const uint8_t* bytes = row + 1;
      uint8_t* out = indexes + (pass.y0 + r * pass.dy) * info.width + pass.x0;
      if (depth == 8 && pass.dx == 1) {
        std::memcpy(out, bytes, n);
      } else if (depth == 8) {
        for (uint64_t x = 0; x < w; ++x) out[x * pass.dx] = bytes[x];
      } else {
        for (uint64_t x = 0; x < w; ++x) {
          const uint64_t bit = x * depth;
          out[x * pass.dx] = static_cast<uint8_t>(
              (bytes[bit / 8] >> (8 - depth - bit % 8)) & mask);
        }
      }
      above = row + 1;
      row += 1 + n;
    }
  }
  return PngError::kNone;
}

// Reading row by row.

// The image data's zlib stream, inflated into pieces of any size as they
// are asked for, with the checks inflate_image_data() makes.
struct PngInflater {
  PngInflater(ByteSource& file, const PngInfo& info, uint64_t bytes)
      : in(file, info.image_data_offset - 8), picture_bytes(bytes) {
    ready = inflateInit(&z) == Z_OK;
    // The Adler-32 is checked by the reader, faster than zlib would.
    if (ready) inflateValidate(&z, 0);
  }
  ~PngInflater() {
    if (ready) inflateEnd(&z);
  }
  PngInflater(const PngInflater&) = delete;
  PngInflater& operator=(const PngInflater&) = delete;

  // More of the image data for inflate; false when no IDAT data is left.
  PngError refill(bool* more) {
    *more = false;
    while (chunk_left == 0) {
      if (!in_chunks) return PngError::kNone;
      if (started && !in.skip(4)) return PngError::kChunkLength;  // the CRC
      started = true;
      uint32_t length;
      uint8_t type[4];
      // read_png_info() has checked the chunks already.
      if (read_chunk_head(in, &length, type) != PngError::kNone ||
          !is_type(type, "IDAT")) {
        in_chunks = false;
        return PngError::kNone;
      }
      chunk_left = length;
    }
    const auto n =
        static_cast<size_t>(std::min<uint32_t>(chunk_left, kStreamPieceBytes));
    if (!in.read(piece.get(), n)) return PngError::kChunkLength;
    chunk_left -= static_cast<uint32_t>(n);
    z.next_in = piece.get();
    z.avail_in = static_cast<uInt>(n);
    *more = true;
    return PngError::kNone;
  }

  // One call of inflate into out; the stream's last four bytes are kept.
  PngError step(uint8_t* out, size_t n) {
    z.next_out = out;
    z.avail_out = static_cast<uInt>(n);
    const uint8_t* from = z.next_in;
    const int status = inflate(&z, Z_NO_FLUSH);
    const uint8_t* to = z.next_in;
    for (const uint8_t* q = to - from > 4 ? to - 4 : from; q < to; ++q)
      last_four = last_four << 8 | *q;
    if (z.total_out > picture_bytes) return PngError::kLongImageData;
    if (status == Z_STREAM_END) {
      ended = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      return PngError::kCompression;
    }
    return PngError::kNone;
  }

  // Fills out with the next n bytes of the picture's rows.
  PngError fill(uint8_t* out, size_t n) {
    if (!ready) return PngError::kCompression;
    while (n > 0) {
      if (ended) return PngError::kShortImageData;
      if (z.avail_in == 0) {
        bool more;
        if (PngError error = refill(&more); error != PngError::kNone)
          return error;
        if (!more) return PngError::kShortImageData;
      }
      // zlib counts in 32 bits.
      const size_t room = std::min<size_t>(n, 1u << 30);
      if (PngError error = step(out, room); error != PngError::kNone)
        return error;
      const size_t done = room - z.avail_out;
      out += done;
      n -= done;
    }
    return PngError::kNone;
  }

  // After the picture's last byte: the stream ends there, and the image
  // data with it. The stored Adler-32 goes to *adler.
  PngError finish(uint32_t* adler) {
    if (!ready) return PngError::kCompression;
    uint8_t scrap;
    while (!ended) {
      if (z.avail_in == 0) {
        bool more;
        if (PngError error = refill(&more); error != PngError::kNone)
          return error;
        if (!more) return PngError::kShortImageData;
      }
      if (PngError error = step(&scrap, 1); error != PngError::kNone)
        return error;
    }
    for (;;) {
      if (z.avail_in > 0) return PngError::kTrailingData;
      bool more;
      if (PngError error = refill(&more); error != PngError::kNone)
        return error;
      if (!more) break;
    }
    *adler = last_four;
    return PngError::kNone;
  }

  // Pieces as large as the IDAT chunks that encoders write, read straight
  // into place, so that inflate seldom stops for more.
  static constexpr size_t kStreamPieceBytes = 256 * 1024;

  Reader in;
  z_stream_s z{};
  bool ready = false;
  uint64_t picture_bytes;
  std::unique_ptr<uint8_t[]> piece{new uint8_t[kStreamPieceBytes]};
  uint32_t chunk_left = 0;
  bool started = false;    // a chunk has been read, whose CRC follows it
  bool in_chunks = true;   // the IDAT chunks go on
  bool ended = false;      // the stream's end has been inflated
  uint32_t last_four = 0;  // the last bytes of the stream read
};

// A band of filtered rows, as the inflater fills it.
struct PngRowReader::Chunk {
  std::unique_ptr<uint8_t[]> data;
  uint32_t rows = 0;
  PngError error = PngError::kNone;
  bool ready = false;  // filled, and not yet handed back
};

// The thread that fills the chunks in turn, ahead of the caller, and
// then checks the stream's end.
class PngRowReader::Thread {
 public:
  explicit Thread(PngRowReader* reader) : reader_(reader) {
    thread_ = std::thread([this] { run(); });
  }
  ~Thread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Waits until chunk is filled.
  void wait_for(const Chunk& chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&chunk] { return chunk.ready; });
  }
  void give_back(Chunk& chunk) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chunk.ready = false;
    }
    changed_.notify_all();
  }
  // Waits until the end of the stream has been checked.
  PngError end(uint32_t* adler) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return finished_; });
    *adler = stored_adler_;
    return end_error_;
  }

 private:
  void run() {
    PngRowReader& r = *reader_;
    for (size_t i = 0; r.rows_to_fill_ > 0; ++i) {
      Chunk& chunk = r.chunks_[i % r.chunks_.size()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !chunk.ready; });
        if (stopping_) return;
      }
      r.fill(chunk);
      const bool failed = chunk.error != PngError::kNone;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk.ready = true;
      }
      changed_.notify_all();
      if (failed) return;
    }
    uint32_t adler = 0;
    const PngError error = r.inflater_->finish(&adler);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      end_error_ = error;
      stored_adler_ = adler;
      finished_ = true;
    }
    changed_.notify_all();
  }

  PngRowReader* reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool finished_ = false;
  PngError end_error_ = PngError::kNone;
  uint32_t stored_adler_ = 0;
  std::thread thread_;
};

PngRowReader::PngRowReader(ByteSource& file, const PngInfo& info,
                           uint32_t band_rows, int threads) {
  row_bytes_ = static_cast<size_t>(row_bytes_of(info, info.width));
  left_ = filter_left(info);
  band_rows_ = std::max<uint32_t>(band_rows, 1);
  rows_left_ = rows_to_fill_ = info.height;
  inflater_.reset(new PngInflater(
      file, info, uint64_t{info.height} * (1 + row_bytes_)));
  above_.reset(new uint8_t[row_bytes_]());
  // Enough bands ahead that a thread held up for a moment stalls neither
  // side, few enough that they stay in the cache.
  chunks_.resize(threads > 1 ? 8 : 1);
  for (Chunk& chunk : chunks_)
    chunk.data.reset(new uint8_t[band_rows_ * (1 + row_bytes_)]);
  if (threads > 1 && info.height > band_rows_) {
    // A system that cannot start another thread gets none; the caller
    // inflates every band itself.
    try {
      thread_.reset(new Thread(this));
    } catch (const std::system_error&) {
      thread_.reset();
    }
  }
}

PngRowReader::~PngRowReader() { thread_.reset(); }

// Inflates and unfilters the next band, on the reader's thread when it
// has one, where the rows are still in the cache.
void PngRowReader::fill(Chunk& chunk) {
  chunk.rows = std::min(band_rows_, rows_to_fill_);
  rows_to_fill_ -= chunk.rows;
  const size_t row_stride = 1 + row_bytes_;
  uint8_t* const data = chunk.data.get();
  chunk.error = inflater_->fill(data, chunk.rows * row_stride);
  if (chunk.error != PngError::kNone) return;
  adler_ = png_adler32(adler_, data, chunk.rows * row_stride);
  const uint8_t* above = above_.get();
  for (uint32_t r = 0; r < chunk.rows; ++r) {
    uint8_t* row = data + r * row_stride;
    if (!unfilter_row(row[0], row + 1, above, row_bytes_, left_)) {
      chunk.error = PngError::kFilter;
      return;
    }
    above = row + 1;
  }
  std::memcpy(above_.get(), above, row_bytes_);
}

PngError PngRowReader::next(const uint8_t** rows, size_t* stride,
                            uint32_t* count) {
  *count = 0;
  if (error_ != PngError::kNone) return error_;
  Chunk& last = chunks_[(next_chunk_ + chunks_.size() - 1) % chunks_.size()];
  if (next_chunk_ > 0) {
    if (thread_) {
      thread_->give_back(last);
    } else {
      last.ready = false;
    }
  }
  if (rows_left_ == 0) {
    uint32_t stored = 0;
    PngError error = thread_ ? thread_->end(&stored) : inflater_->finish(&stored);
    if (error == PngError::kNone && stored != adler_)
      error = PngError::kCompression;
    return error_ = error;
  }
  Chunk& chunk = chunks_[next_chunk_ % chunks_.size()];
  ++next_chunk_;
  if (thread_) {
    thread_->wait_for(chunk);
  } else {
    fill(chunk);
    chunk.ready = true;
  }
  if (chunk.error != PngError::kNone) return error_ = chunk.error;
  rows_left_ -= chunk.rows;
  *rows = chunk.data.get() + 1;
  *stride = 1 + row_bytes_;
  *count = chunk.rows;
  return PngError::kNone;
}

namespace {

// Undoes each row's filter and hands the row to the visitor, pass by
// pass; next_row(n) gives the next filtered row, its filter byte and n
// bytes, leaving the row it gave before in place, or null once *error
// is set. *stopped when the visitor stopped the reading.
template <typename NextRow>
PngError visit_rows(const PngInfo& info, PngRowVisitor& visitor,
                    const uint8_t* zero, NextRow next_row,
                    const PngError* error, bool* stopped) {
  const Pass* passes = info.interlaced ? kAdam7 : kWhole;
  const int pass_count = info.interlaced ? 7 : 1;
  const size_t left = filter_left(info);
  for (int p = 0; p < pass_count; ++p) {
    const Pass& pass = passes[p];
    const uint64_t w = pass_side(info.width, pass.x0, pass.dx);
    const uint64_t h = pass_side(info.height, pass.y0, pass.dy);
    if (w == 0) continue;
    const auto n = static_cast<size_t>(row_bytes_of(info, w));
    const uint8_t* above = zero;
    const PngPass shape{pass.x0, pass.y0, pass.dx, pass.dy,
                        static_cast<uint32_t>(w)};
    for (uint64_t r = 0; r < h; ++r) {
      uint8_t* const row = next_row(n);
      if (!row) return *error;
      if (!unfilter_row(row[0], row + 1, above, n, left)) return PngError::kFilter;
      if (!visitor.row(shape, static_cast<uint32_t>(pass.y0 + r * pass.dy),
                       row + 1)) {
        *stopped = true;
        return PngError::kNone;
      }
      above = row + 1;
    }
  }
  return PngError::kNone;
}

}  // namespace

PngError read_png_rows(ByteSource& file, const PngInfo& info,
                       PngRowVisitor& visitor) {
  const Pass* passes = info.interlaced ? kAdam7 : kWhole;
  const int pass_count = info.interlaced ? 7 : 1;
  uint64_t picture_bytes = 0, widest = 0;
  for (int p = 0; p < pass_count; ++p) {
    const uint64_t w = pass_side(info.width, passes[p].x0, passes[p].dx);
    const uint64_t h = pass_side(info.height, passes[p].y0, passes[p].dy);
    if (w == 0) continue;
    picture_bytes += h * (1 + row_bytes_of(info, w));
    widest = std::max(widest, row_bytes_of(info, w));
  }
  const auto room = static_cast<size_t>(widest) + 1;
  std::unique_ptr<uint8_t[]> zero(new uint8_t[room]());
  PngError error = PngError::kNone;
  bool stopped = false;
  if (picture_bytes <= kWholeImageBytes) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[picture_bytes]);
    if (inflate_whole(file, info, data.get(), picture_bytes)) {
      uint8_t* next = data.get();
      const auto next_row = [&next](size_t n) {
        uint8_t* const row = next;
        next += 1 + n;
        return row;
      };
      return visit_rows(info, visitor, zero.get(), next_row, &error, &stopped);
    }
  }
  // Row by row: a picture too large to hold, or a stream with a fault,
  // which the inflater names.
  PngInflater inflater(file, info, picture_bytes);
  std::unique_ptr<uint8_t[]> rows(new uint8_t[2 * room]);
  uint8_t* turn[2] = {rows.get(), rows.get() + room};
  int next = 0;
  uint32_t adler = 1;
  const auto next_row = [&](size_t n) -> uint8_t* {
    uint8_t* const row = turn[next];
    next ^= 1;
    error = inflater.fill(row, n + 1);
    if (error != PngError::kNone) return nullptr;
    adler = png_adler32(adler, row, n + 1);
    return row;
  };
  if (PngError failed =
          visit_rows(info, visitor, zero.get(), next_row, &error, &stopped);
      failed != PngError::kNone || stopped)
    return failed;
  uint32_t stored = 0;
  if (PngError failed = inflater.finish(&stored); failed != PngError::kNone)
    return failed;
  return stored == adler ? PngError::kNone : PngError::kCompression;
}

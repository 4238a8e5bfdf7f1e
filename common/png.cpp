#include "common/png.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t kBandBytes = 256 * 1024;  // filtered rows in a full band
constexpr size_t kWindow = 32 * 1024;      // deflate's reach back
// A picture of at most this many bands is deflated on the caller's
// thread: starting threads would cost more than they save.
constexpr uint64_t kFewBands = 4;
// Whatever the number of cores, the bands in flight stay few: each costs
// a band of rows, its deflated bytes and a compressor.
constexpr int kMaxWorkers = 16;
constexpr size_t kChunkHead = 8;  // length and type
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB, level 1

void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool start_deflate(z_stream_s* z) {
  *z = z_stream_s{};
  // Raw deflate: the writer puts the zlib header and checksum around the
  // bands itself.
  return deflateInit2(z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

}  // namespace

// A band of rows: its dictionary and filtered rows, then its piece of the
// zlib stream as the data of an IDAT chunk.
struct PngWriter::Band {
  std::unique_ptr<uint8_t[]> input;  // kWindow of dictionary space, rows
  size_t dictionary = 0;             // bytes just before input + kWindow
  size_t used = 0;                   // bytes of rows after them
  bool first = false;
  bool last = false;

  std::unique_ptr<uint8_t[]> output;  // chunk head, data, room for the end
  size_t output_size = 0;
  size_t data = 0;     // bytes of chunk data
  uint32_t adler = 1;  // of the rows
  uint32_t crc = 0;    // of the chunk type and data
  bool ok = false;
  bool done = false;  // guarded by the workers' mutex when there are workers

  uint8_t* rows() { return input.get() + kWindow; }
  bool compress(z_stream_s* z);
};

bool PngWriter::Band::compress(z_stream_s* z) {
  if (z == nullptr || deflateReset(z) != Z_OK) return false;
  if (dictionary > 0 &&
      deflateSetDictionary(z, rows() - dictionary,
                           static_cast<uInt>(dictionary)) != Z_OK)
    return false;
  const size_t head = kChunkHead + (first ? sizeof kZlibHeader : 0);
  const size_t need = head + used + used / 8 + 64 + 8;
  if (output_size < need) {
    output.reset(new uint8_t[need]);
    output_size = need;
  }
  std::memcpy(output.get() + 4, "IDAT", 4);
  if (first) std::memcpy(output.get() + kChunkHead, kZlibHeader, 2);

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
    const bool complete = last ? status == Z_STREAM_END
                               : in_left == 0 && z->avail_out > 0;
    if (complete) break;
    if (z->avail_out == 0 && output_size - 8 - out_used == 0) {
      // Incompressible rows: more room.
      const size_t bigger = output_size + output_size / 2;
      std::unique_ptr<uint8_t[]> grown(new uint8_t[bigger]);
      std::memcpy(grown.get(), output.get(), out_used);
      output = std::move(grown);
      output_size = bigger;
    }
  }
  data = out_used - kChunkHead;
  adler = static_cast<uint32_t>(adler32_z(adler32(0, Z_NULL, 0), rows(), used));
  crc = static_cast<uint32_t>(
      crc32_z(crc32(0, Z_NULL, 0), output.get() + 4, 4 + data));
  return true;
}

// The threads that deflate bands, in the order they were handed on, while
// the caller fills the next ones and writes the finished ones in order.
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

 private:
  void run() {
    z_stream_s z;
    const bool ready = start_deflate(&z);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || taken_ < queued_; });
      if (stopping_) break;
      Band& band = writer_->band(taken_++);
      lock.unlock();
      band.ok = band.compress(ready ? &z : nullptr);
      lock.lock();
      band.done = true;
      finished_.notify_all();
    }
    lock.unlock();
    if (ready) deflateEnd(&z);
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
  if (stream_) {
    deflateEnd(stream_.get());
    stream_.reset();
  }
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
                      const uint8_t* colours, size_t colour_count) {
  out_ = out;
  const size_t pixel_bytes = colour_count > 0 ? 1 : 3;
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
      colour_count > 256 ||
      width > (SIZE_MAX / 2 - kWindow - 1) / pixel_bytes)
    return fail();
  pixel_row_bytes_ = pixel_bytes * width;
  const size_t row_bytes = 1 + pixel_row_bytes_;
  band_rows_ = static_cast<uint32_t>(
      std::clamp<size_t>(kBandBytes / row_bytes, 1, height));
  bands_ = (height + uint64_t{band_rows_} - 1) / band_rows_;
  rows_left_ = height;
  rows_.reset(new uint8_t[2 * pixel_row_bytes_]());
  row_ = rows_.get();
  above_ = nullptr;
  chunk_.reset(new uint8_t[12 + 3 * 256]);

  int workers = 0;
  if (threads_ > 1 && bands_ > kFewBands)
    workers = static_cast<int>(
        std::min<uint64_t>(std::min(threads_, kMaxWorkers), bands_));
  // One band being filled, and up to two for each worker: one it deflates
  // and one finished, waiting to be written in order.
  ring_size_ = workers > 0 ? 2 * static_cast<size_t>(workers) + 1 : 1;
  ring_.reset(new Band[ring_size_]);
  const size_t input_bytes = kWindow + band_rows_ * row_bytes;
  for (size_t i = 0; i < ring_size_; ++i)
    ring_[i].input.reset(new uint8_t[input_bytes]);
  if (workers > 0) {
    workers_.reset(new Workers(this, workers));
    if (!workers_->running()) workers_.reset();
  }
  if (!workers_) {
    stream_.reset(new z_stream_s);
    if (!start_deflate(stream_.get())) {
      stream_.reset();
      return fail();
    }
  }
  filling_ = 0;
  written_ = 0;
  adler_ = 1;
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
  return write_chunk("PLTE", 3 * colour_count);
}

// Readies the band that takes the next rows: its slot written out, its
// dictionary the last 32 KiB of the rows before it.
void PngWriter::start_band() {
  Band& next = band(filling_);
  next.first = filling_ == 0;
  next.dictionary = 0;
  if (filling_ > 0) {
    Band& before = band(filling_ - 1);
    const size_t have = before.dictionary + before.used;
    const size_t take = std::min(kWindow, have);
    std::memmove(next.rows() - take, before.rows() + before.used - take, take);
    next.dictionary = take;
  }
  next.used = 0;
  rows_in_band_ = 0;
}

bool PngWriter::write_band(Band& b) {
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

bool PngWriter::hand_on_band() {
  Band& b = band(filling_);
  b.last = rows_left_ == 0;
  if (workers_) {
    workers_->hand_on(b);
  } else {
    b.ok = b.compress(stream_.get());
  }
  ++filling_;
  // Before the slot of the next band is filled again, the band that held
  // it must be written.
  const uint64_t must = b.last ? filling_
                       : filling_ >= ring_size_ ? filling_ - ring_size_ + 1
                                                : 0;
  if (!write_done_bands(must)) return false;
  if (!b.last) start_band();
  return true;
}

bool PngWriter::write_row() {
  if (failed_ || !ring_ || rows_left_ == 0) return fail();
  Band& b = band(filling_);
  uint8_t* out = b.rows() + b.used;
  if (above_ && std::memcmp(row_, above_, pixel_row_bytes_) == 0) {
    out[0] = 2;  // Up: the same bytes as the row above
    std::memset(out + 1, 0, pixel_row_bytes_);
  } else {
    out[0] = 0;
    std::memcpy(out + 1, row_, pixel_row_bytes_);
    above_ = row_;
    row_ = row_ == rows_.get() ? rows_.get() + pixel_row_bytes_ : rows_.get();
  }
  b.used += 1 + pixel_row_bytes_;
  --rows_left_;
  if (++rows_in_band_ < band_rows_ && rows_left_ > 0) return true;
  return hand_on_band();
}

bool PngWriter::finish() {
  if (failed_ || !ring_ || rows_left_ != 0 || written_ != bands_) return false;
  stop();
  return write_chunk("IEND", 0);
}

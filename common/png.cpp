#include "common/png.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr size_t kChunkData = 256 * 1024;  // IDAT data per chunk, at most

void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

PngWriter::PngWriter() = default;

bool PngWriter::fail() {
  failed_ = true;
  return false;
}

PngWriter::~PngWriter() {
  if (stream_) deflateEnd(stream_.get());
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
      colour_count > 256 || width > (SIZE_MAX - 1) / pixel_bytes)
    return fail();
  row_bytes_ = 1 + pixel_bytes * width;
  rows_left_ = height;
  row_.reset(new uint8_t[row_bytes_]);
  row_[0] = 0;  // no filter: the rows of a tile map compress well as they are
  chunk_.reset(new uint8_t[12 + kChunkData]);

  stream_.reset(new z_stream_s{});
  // The fastest level: a map is a few chips over and over, which even
  // the quickest matching finds, and the largest map is 256 million
  // pixels.
  if (deflateInit(stream_.get(), 1) != Z_OK) {
    stream_.reset();
    return fail();
  }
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

bool PngWriter::compress(int flush) {
  z_stream_s& z = *stream_;
  uint8_t* data = chunk_.get() + 8;
  for (;;) {
    z.next_out = data + chunk_used_;
    z.avail_out = static_cast<uInt>(kChunkData - chunk_used_);
    const int status = deflate(&z, flush);
    if (status == Z_STREAM_ERROR) return fail();
    chunk_used_ = kChunkData - z.avail_out;
    // A chunk is written when it is full, and the last one at the end.
    const bool done = flush == Z_FINISH ? status == Z_STREAM_END
                                        : z.avail_in == 0 && z.avail_out > 0;
    if (chunk_used_ == kChunkData || (done && flush == Z_FINISH)) {
      if (chunk_used_ > 0 && !write_chunk("IDAT", chunk_used_)) return false;
      chunk_used_ = 0;
    }
    if (done) return true;
  }
}

bool PngWriter::write_row() {
  if (failed_ || !stream_ || rows_left_ == 0) return fail();
  --rows_left_;
  stream_->next_in = row_.get();
  stream_->avail_in = static_cast<uInt>(row_bytes_);
  return compress(Z_NO_FLUSH);
}

bool PngWriter::finish() {
  if (failed_ || !stream_ || rows_left_ != 0) return false;
  stream_->next_in = nullptr;
  stream_->avail_in = 0;
  if (!compress(Z_FINISH)) return false;
  return write_chunk("IEND", 0);
}

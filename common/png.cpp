#include "common/png.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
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

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the filter of one row of n bytes in place, above being the
// previous row of the pass (all zero for its first row).
bool unfilter(uint8_t type, uint8_t* row, const uint8_t* above, size_t n) {
  switch (type) {
    case 0: return true;
    case 1:
      for (size_t i = 1; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
      return true;
    case 2:
      for (size_t i = 0; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + above[i]);
      return true;
    case 3:
      row[0] = static_cast<uint8_t>(row[0] + (above[0] >> 1));
      for (size_t i = 1; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - 1] + above[i]) >> 1));
      return true;
    case 4:
      row[0] = static_cast<uint8_t>(row[0] + above[0]);
      for (size_t i = 1; i < n; ++i)
        row[i] = static_cast<uint8_t>(
            row[i] + paeth(row[i - 1], above[i], above[i - 1]));
      return true;
    default: return false;
  }
}

// Adler-32 of the inflated picture. zlib's own costs 3.5 instructions a
// byte, as much as a tenth of a whole run on a 64-chip sheet; with SSE2,
// 16 bytes at a time, it costs a fifth of that. Over n bytes from
// (a, b): a + the sum of the bytes, b + n * a + the sum of each byte
// times its distance from the end, n - i.
constexpr uint32_t kAdlerBase = 65521;

uint32_t adler32_of(const uint8_t* p, size_t n) {
  uint64_t a = 1, b = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i first_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i last_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 16) {
    // At most 256 blocks of 16 between reductions: no lane can overflow.
    const size_t blocks = std::min<size_t>(n / 16, 256);
    __m128i sums = zero;      // of the bytes so far
    __m128i earlier = zero;   // of sums before each block
    __m128i weighted = zero;  // of each byte times 16 - its place in its block
    for (size_t k = 0; k < blocks; ++k) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      earlier = _mm_add_epi32(earlier, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(x, zero));
      weighted = _mm_add_epi32(
          weighted,
          _mm_add_epi32(
              _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), first_weights),
              _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), last_weights)));
      p += 16;
    }
    uint32_t lanes[3][4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[0]), sums);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[1]), earlier);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
    uint64_t total[3] = {};
    for (int v = 0; v < 3; ++v)
      for (int lane = 0; lane < 4; ++lane) total[v] += lanes[v][lane];
    b = (b + 16 * blocks * a + 16 * total[1] + total[2]) % kAdlerBase;
    a = (a + total[0]) % kAdlerBase;
    n -= 16 * blocks;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    a += p[i];
    b += a;
    if ((i & 4095) == 4095) {
      a %= kAdlerBase;
      b %= kAdlerBase;
    }
  }
  return static_cast<uint32_t>(b % kAdlerBase << 16 | a % kAdlerBase);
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

}  // namespace

bool has_png_signature(ByteSource& file) {
  uint8_t bytes[sizeof kPngSignature];
  return file.read_at(0, bytes, sizeof bytes) == sizeof bytes &&
         std::memcmp(bytes, kPngSignature, sizeof bytes) == 0;
}

PngError read_png_info(ByteSource& file, PngInfo* info) {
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
    uint8_t data[sizeof info->palette];
    const size_t keep = is_ihdr || is_plte ? sizeof data : 0;
    if (PngError error = read_chunk_data(in, type, length, data, keep);
        error != PngError::kNone)
      return error;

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

  z_stream_s z{};
  if (inflateInit(&z) != Z_OK) return PngError::kCompression;
  // The Adler-32 is checked here, faster than zlib would.
  inflateValidate(&z, 0);
  z.next_out = data.get();
  z.avail_out = static_cast<uInt>(picture_bytes + 1);
  uint32_t adler = 0;
  const PngError error =
      inflate_image_data(file, info, z, picture_bytes, &adler);
  inflateEnd(&z);
  if (error != PngError::kNone) return error;
  if (adler32_of(data.get(), static_cast<size_t>(picture_bytes)) != adler)
    return PngError::kCompression;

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
      if (!unfilter(row[0], row + 1, above, n)) return PngError::kFilter;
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

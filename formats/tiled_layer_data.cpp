#include "formats/tiled_layer_data.h"

#include <libdeflate.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <new>
#include <vector>

#include "host/cpu_features.h"
#if defined(HOST_CAN_TARGET_SSSE3)
#include <tmmintrin.h>
#endif

namespace tiled {

namespace {

// For each of the four digits of a base64 group, what each byte value
// adds to the group's three bytes, as a 32-bit little-endian number of
// them (the first byte lowest): a digit's six bits where they land, or
// bit 24 for a byte that is no digit.
struct Base64Table {
  uint32_t add[4][256] = {};
  constexpr Base64Table() {
    constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (auto& digit : add)
      for (uint32_t& v : digit) v = 1u << 24;
    for (uint32_t i = 0; i < 64; ++i) {
      const auto c = static_cast<uint8_t>(kDigits[i]);
      add[0][c] = i << 2;                            // byte 0, bits 7-2
      add[1][c] = (i >> 4) | (i & 0x0F) << 12;       // 0: 1-0, 1: 7-4
      add[2][c] = (i >> 2) << 8 | (i & 0x03) << 22;  // 1: 3-0, 2: 7-6
      add[3][c] = i << 16;                           // byte 2, bits 5-0
    }
  }
};
constexpr Base64Table kBase64;

#if defined(HOST_CAN_TARGET_SSSE3)
// Sixteen digits at a time, with SSSE3's byte shuffles, on the processors
// that have it (see host/cpu_features.h; the others take the tables
// above). Decodes from text into out while
// both have room for sixteen more bytes and the digits last; returns how
// many bytes it wrote, three for every four digits it read (*pos).
//
// A byte's top four bits and its bottom four each pick a set of flags: a
// byte is a digit where the two sets share none (A-Z: 0x41-0x5A, a-z:
// 0x61-0x7A, 0-9: 0x30-0x39, '+': 0x2B, '/': 0x2F; every byte from 0x80 on
// shares 0x10). Its top four bits, and whether it is '/', pick what it
// adds to become its six bits. Two multiplying adds put each group's four
// sixes together, and a shuffle writes the three bytes of each in order.
HOST_TARGET_SSSE3 size_t decode_sixteen_at_a_time(const uint8_t* text,
                                                  size_t size, size_t* pos,
                                                  uint8_t* out,
                                                  size_t capacity) {
  const __m128i flags_of_low =
      _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                    0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i flags_of_high =
      _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                    0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i shift_of_high =
      _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i slash = _mm_set1_epi8(0x2F);  // also the four bits' mask
  const __m128i in_order =
      _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t at = *pos, n = 0;
  while (size - at >= 16 && capacity - n >= 16) {
    const __m128i digits =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(digits, 4), slash);
    const __m128i low = _mm_and_si128(digits, slash);
    const __m128i shared = _mm_and_si128(_mm_shuffle_epi8(flags_of_low, low),
                                         _mm_shuffle_epi8(flags_of_high, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(shared, _mm_setzero_si128())) !=
        0xFFFF)
      break;
    const __m128i shift = _mm_shuffle_epi8(
        shift_of_high, _mm_add_epi8(_mm_cmpeq_epi8(digits, slash), high));
    const __m128i sixes = _mm_add_epi8(digits, shift);
    const __m128i twelves =
        _mm_maddubs_epi16(sixes, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(twelves, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n),
                     _mm_shuffle_epi8(groups, in_order));
    n += 12;
    at += 16;
  }
  *pos = at;
  return n;
}
#endif

// Base64 decoded a piece at a time, so that a plain layer's bytes need no
// buffer of their own size. White space may stand anywhere; padding ends
// the text, but for white space.
class Base64 {
 public:
  explicit Base64(std::string_view text) : text_(text) {}

  // Decodes into out, which has room for capacity bytes (3 or more);
  // returns how many it wrote, 0 only at the end of the text or when it
  // is not base64.
  size_t decode(uint8_t* out, size_t capacity) {
    static const auto table = [] {
      std::array<int8_t, 256> t{};
      t.fill(-1);
      const char* digits =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      for (int i = 0; i < 64; ++i)
        t[static_cast<uint8_t>(digits[i])] = static_cast<int8_t>(i);
      return t;
    }();
    const auto* text = reinterpret_cast<const uint8_t*>(text_.data());
    const size_t size = text_.size();
    size_t n = 0;
    while (!bad_ && pos_ < size && capacity - n >= 3) {
      // Four digits at a time while there are whole groups between the
      // white space.
      if (have_ == 0 && padding_ == 0) {
        size_t pos = pos_;  // a local, which the stores cannot change
#if defined(HOST_CAN_TARGET_SSSE3)
        if (host::has_ssse3())
          n +=
              decode_sixteen_at_a_time(text, size, &pos, out + n, capacity - n);
#endif
        // Eight digits, two groups, at a time: six bytes kept of the
        // eight written.
        while (size - pos >= 8 && capacity - n >= 8) {
          const uint8_t* const q = text + pos;
          const auto& add = kBase64.add;
          const uint32_t first =
              add[0][q[0]] | add[1][q[1]] | add[2][q[2]] | add[3][q[3]];
          const uint32_t second =
              add[0][q[4]] | add[1][q[5]] | add[2][q[6]] | add[3][q[7]];
          if ((first | second) >> 24) break;
          const uint64_t bytes = first | uint64_t{second} << 24;
          for (int k = 0; k < 8; ++k)
            out[n + static_cast<size_t>(k)] =
                static_cast<uint8_t>(bytes >> 8 * k);
          n += 6;
          pos += 8;
        }
        while (size - pos >= 4 && capacity - n >= 3) {
          const int a = table[text[pos]], b = table[text[pos + 1]],
                    c = table[text[pos + 2]], d = table[text[pos + 3]];
          if ((a | b | c | d) < 0) break;
          const uint32_t group = static_cast<uint32_t>(a) << 18 |
                                 static_cast<uint32_t>(b) << 12 |
                                 static_cast<uint32_t>(c) << 6 |
                                 static_cast<uint32_t>(d);
          out[n] = static_cast<uint8_t>(group >> 16);
          out[n + 1] = static_cast<uint8_t>(group >> 8);
          out[n + 2] = static_cast<uint8_t>(group);
          n += 3;
          pos += 4;
        }
        pos_ = pos;
        if (pos_ >= size || capacity - n < 3) break;
      }
      const char c = static_cast<char>(text[pos_++]);
      const int v = table[static_cast<uint8_t>(c)];
      if (v >= 0 && padding_ == 0) {
        group_ = (group_ << 6) | static_cast<uint32_t>(v);
        if (++have_ < 4) continue;
      } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        continue;
      } else if (c == '=' && have_ >= 2 && padding_ < 3) {
        ++padding_;
        ++have_;
        if (have_ < 4) continue;
        group_ <<= 6 * padding_;
      } else {
        bad_ = true;  // not base64, or something after the padding
        break;
      }
      out[n++] = static_cast<uint8_t>(group_ >> 16);
      if (padding_ < 2) out[n++] = static_cast<uint8_t>(group_ >> 8);
      if (padding_ < 1) out[n++] = static_cast<uint8_t>(group_);
      if (padding_ > 0) padding_ = 3;  // nothing may follow
      group_ = 0;
      have_ = 0;
    }
    return n;
  }
  // At the end: the text was base64 and ended with a whole group.
  bool good() const { return !bad_ && have_ == 0; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  uint32_t group_ = 0;
  int have_ = 0;
  int padding_ = 0;
  bool bad_ = false;
};

// Pieces small enough to stay in the cache.
constexpr size_t kPieceBytes = 48 * 1024;

#if defined(__SSE2__)
// For each set of commas among eight bytes (bit i for byte i): where the
// first four stand, in order, and how many there are. Four commas at
// most end numbers in eight bytes.
struct CommaPlaces {
  uint8_t place[4];
  uint8_t count;
};
struct CommaTable {
  CommaPlaces of[256] = {};
  constexpr CommaTable() {
    for (int bits = 0; bits < 256; ++bits) {
      CommaPlaces& e = of[bits];
      for (int i = 0; i < 8; ++i)
        if ((bits >> i & 1) && e.count < 4)
          e.place[e.count++] = static_cast<uint8_t>(i);
    }
  }
};
constexpr CommaTable kCommaPlaces;

// The bulk of a CSV list as Tiled writes it for a tileset of fewer than
// 100 tiles, 64 bytes at a time with SSE2: gids of one or two digits,
// each followed by a comma, with line ends ('\n', '\r') after the
// commas. Reads from *at, at the first digit of a gid, and writes the gids
// to out, which has room for room of them; moves *at past the last comma
// of the blocks that hold nothing else. Stops at a block that does (a
// space, a longer number, the list's end) and where fewer than 64 bytes
// are left.
//
// A block is made of bit masks, one bit a byte: its digits, its commas
// and its line ends. It holds nothing else, each comma follows a digit,
// each digit is followed by a digit or a comma, and no three digits stand
// side by side (the bits of the block before carry across): line ends
// then stand only after commas, and every gid before one. The gid before
// a comma is the digit before it and ten times the one before that, where
// that is a digit: one vector sum for sixteen bytes, read out at the
// commas.
size_t read_short_gids(const char** at, const char* const end, uint8_t* out,
                       size_t room) {
  const char* p = *at;
  size_t n = 0;
  // What each byte of a block ends: the gid before it.
  alignas(16) uint8_t ended[64];
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  // Before *at, no digit.
  __m128i last_ones = _mm_setzero_si128(), last_tens = _mm_setzero_si128();
  uint64_t last_digits = 0;
  while (end - p >= 64 && room - n >= 32) {
    uint64_t digits = 0, commas = 0, line_ends = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i value = _mm_sub_epi8(bytes, zero);
      const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(value, nine), value);
      const int shift = 16 * k;
      digits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(is_digit))}
                << shift;
      commas |= uint64_t{static_cast<uint16_t>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)))}
                << shift;
      line_ends |=
          uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(
              _mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))))}
          << shift;
      const __m128i ones = _mm_and_si128(value, is_digit);
      const __m128i twice = _mm_add_epi8(ones, ones);
      const __m128i four_times = _mm_add_epi8(twice, twice);
      const __m128i tens =
          _mm_add_epi8(_mm_add_epi8(four_times, four_times), twice);
      const __m128i ones_before =
          _mm_or_si128(_mm_slli_si128(ones, 1), _mm_srli_si128(last_ones, 15));
      const __m128i tens_before =
          _mm_or_si128(_mm_slli_si128(tens, 2), _mm_srli_si128(last_tens, 14));
      _mm_store_si128(reinterpret_cast<__m128i*>(ended + 16 * k),
                      _mm_add_epi8(ones_before, tens_before));
      last_ones = ones;
      last_tens = tens;
    }
    const uint64_t digit_before = digits << 1 | last_digits >> 63;
    const uint64_t digit_two_before = digits << 2 | last_digits >> 62;
    if (~(digits | commas | line_ends) | (commas & ~digit_before) |
        (digit_before & ~(digits | commas)) |
        (digits & digit_before & digit_two_before))
      break;
    for (int k = 0; k < 8; ++k) {
      const CommaPlaces& e = kCommaPlaces.of[(commas >> 8 * k) & 0xFF];
      const uint8_t* const eight = ended + 8 * k;
      for (int j = 0; j < 4; ++j)
        out[n + static_cast<size_t>(j)] = eight[e.place[j]];
      n += e.count;
    }
    if (commas) *at = p + 64 - __builtin_clzll(commas);
    last_digits = digits;
    p += 64;
  }
  return n;
}
#endif

}  // namespace

bool cell_count(Reading& in, uint64_t count) {
  if (count == static_cast<uint64_t>(in.cells())) return true;
  in.error->value = static_cast<long>(count > 100000000 ? 100000000 : count);
  in.error->value2 = static_cast<long>(in.cells());
  return in.fail_in_layer(TiledProblem::kCellCount);
}

const char* parse_csv(const char* p, const char* const end, Layer& layer) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
  };
  auto is_digit = [](char c) { return static_cast<unsigned>(c - '0') < 10; };
  // The list ends where no more of it can follow.
  auto at_end = [&](const char* q) {
    return q == end || !(is_digit(*q) || *q == ',' || is_space(*q));
  };
  // The gids are gathered a few thousand at a time, so that the loop that
  // parses them and the one that makes chips of them each stay small.
  CellWriter cells(layer);
  constexpr size_t kGathered = 4096;
  uint32_t gids[kGathered];
  size_t n = 0;
  auto add = [&](uint32_t gid) {
    gids[n++] = gid;
    if (n == kGathered) {
      cells.add(gids, n);
      n = 0;
    }
  };
  const char* stop = nullptr;
#if defined(__SSE2__)
  // Where the blocks are tried again after they read nothing, so that a
  // list of other gids is not held up by them.
  const char* blocks_from = p;
  uint8_t short_gids[kGathered];
#endif
  while (p < end && is_space(*p)) ++p;
  if (at_end(p)) {
    stop = p;
  } else {
    for (;;) {  // at a byte of the list, not white space
      // One or two digits and a comma: nearly every cell of a map (a gid
      // of 64 chips has two digits at most).
      const char* const run = p;
#if defined(__SSE2__)
      if (p >= blocks_from) {
        cells.add(gids, n);
        n = 0;
        for (;;) {
          const size_t read = read_short_gids(&p, end, short_gids, kGathered);
          cells.add(short_gids, read);
          if (read < kGathered - 32) break;
        }
        if (p == run) blocks_from = end - p > 256 ? p + 256 : end;
      }
#endif
      while (end - p >= 3) {
        // As many cells as the gathered gids have room for and the text
        // surely holds (three bytes a cell at most), checked once.
        const size_t room =
            std::min(kGathered - n, static_cast<size_t>(end - p - 2) / 3);
        if (room == 0) break;
        uint32_t* out = gids + n;
        uint32_t* const out_end = out + room;
        const char* q = p;
        while (out != out_end) {
          const unsigned d0 = static_cast<uint8_t>(q[0]) - unsigned{'0'};
          if (d0 > 9) break;
          if (q[1] == ',') {
            *out++ = d0;
            q += 2;
            continue;
          }
          const unsigned d1 = static_cast<uint8_t>(q[1]) - unsigned{'0'};
          if (d1 > 9 || q[2] != ',') break;
          *out++ = d0 * 10 + d1;
          q += 3;
        }
        n = static_cast<size_t>(out - gids);
        p = q;
        if (n == kGathered) {
          cells.add(gids, n);
          n = 0;
        }
        if (out != out_end) break;
      }
      if (p != run) {  // after a comma
        while (p < end && is_space(*p)) ++p;
        if (at_end(p)) break;  // a comma ends the list
      }
      if (!is_digit(*p)) break;
      const char* const start = p;
      uint64_t v = static_cast<uint64_t>(*p++ - '0');
      // Ten digits hold every 32-bit number; more cannot be a gid.
      while (p < end && is_digit(*p) && p - start < 11)
        v = v * 10 + static_cast<uint64_t>(*p++ - '0');
      if (v > 0xFFFFFFFFu) break;
      add(static_cast<uint32_t>(v));
      if (end - p >= 2 && *p == ',' && is_digit(p[1])) {  // "123,4"
        ++p;
        continue;
      }
      while (p < end && is_space(*p)) ++p;
      if (at_end(p)) {
        stop = p;
        break;
      }
      if (*p++ != ',') break;
      while (p < end && is_space(*p)) ++p;
      if (at_end(p)) break;  // a comma ends the list
    }
  }
  cells.add(gids, n);
  cells.finish();
  return stop;
}

bool read_csv(Reading& in, std::string_view text) {
  in.start_cells();
  const char* const end = text.data() + text.size();
  const char* const stop = parse_csv(text.data(), end, *in.layer);
  if (stop != end) return in.fail_in_layer(TiledProblem::kData);
  return cell_count(in, in.layer->count);
}

bool read_base64(Reading& in, std::string_view text,
                 std::string_view compression) {
  Base64 base64(text);
  in.start_cells(!compression.empty());
  const size_t expected = static_cast<size_t>(in.cells()) * 4;
  if (compression.empty()) {
    CellWriter cells(*in.layer);
    std::vector<uint8_t> piece(kPieceBytes);
    uint64_t got = 0;
    while (const size_t n = base64.decode(piece.data(), piece.size())) {
      cells.add_bytes(piece.data(), n);
      got += n;
    }
    cells.finish();
    if (!base64.good() || got % 4 != 0)
      return in.fail_in_layer(TiledProblem::kData);
    return cell_count(in, got / 4);
  }

  // The stream inflated whole, into the layer's bytes, whose size the
  // map's sides give: libdeflate inflates a whole buffer about twice as
  // fast as zlib inflates a stream. A stream that holds more does not fit.
  const size_t packed_room = text.size() / 4 * 3 + 8;
  host::PageVector<uint8_t> packed(packed_room);
  size_t packed_size = 0;
  while (const size_t n = base64.decode(packed.data() + packed_size,
                                        packed_room - packed_size))
    packed_size += n;
  if (!base64.good()) return in.fail_in_layer(TiledProblem::kData);
  Layer& layer = *in.layer;
  uint8_t* const raw = layer.gid_room();
  libdeflate_decompressor* const inflater = libdeflate_alloc_decompressor();
  if (!inflater) throw std::bad_alloc();
  size_t used = 0, got = 0;
  const libdeflate_result result =
      compression == "gzip"
          ? libdeflate_gzip_decompress_ex(inflater, packed.data(), packed_size,
                                          raw, expected, &used, &got)
          : libdeflate_zlib_decompress_ex(inflater, packed.data(), packed_size,
                                          raw, expected, &used, &got);
  libdeflate_free_decompressor(inflater);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    in.error->value2 = static_cast<long>(in.cells());
    in.error->value = static_cast<long>(in.cells()) + 1;
    return in.fail_in_layer(TiledProblem::kCellCount);
  }
  // After the stream's end there is nothing.
  if (result != LIBDEFLATE_SUCCESS || used != packed_size)
    return in.fail_in_layer(TiledProblem::kData);
  layer.take_gids(got / 4);
  return cell_count(in, got / 4);
}

bool check_encoding(Reading& in, std::string_view encoding,
                    std::string_view compression) {
  if (encoding != "csv" && encoding != "base64") {
    in.error->detail = cut(encoding);
    return in.fail_in_layer(TiledProblem::kEncoding);
  }
  if (compression == "zstd") return in.fail_in_layer(TiledProblem::kZstd);
  if (!compression.empty() &&
      (encoding != "base64" || (compression != "zlib" && compression != "gzip"))) {
    in.error->detail = cut(compression);
    return in.fail_in_layer(TiledProblem::kCompression);
  }
  return true;
}

void append_base64(std::string* out, const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out->reserve(out->size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out->push_back(kDigits[group >> shift & 63]);
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t group =
        static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
        (two ? static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 : 0);
    out->push_back(kDigits[group >> 18]);
    out->push_back(kDigits[group >> 12 & 63]);
    out->push_back(two ? kDigits[group >> 6 & 63] : '=');
    out->push_back('=');
  }
}

std::string deflated(const std::string& bytes, bool gzip) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15,
                   8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  gz_header header{};
  header.os = 3;
  if (gzip) deflateSetHeader(&stream, &header);
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::bad_alloc();
  return out;
}

}  // namespace tiled

/*
 * Turns a map's cells into the console map's bytes, block by block, through a 64-byte table that
 * CellBytes fills beforehand, one byte for each chip value. Cells come either as 32-bit values
 * streamed from a file, checked as they pass, or as chip bytes already in memory, taken as
 * checked. Both roads then lay optional wall marks over the result and write each block before
 * starting the next, so a failure can leave earlier blocks written in the sink.
 */
#include "mapconv/console_map.h"

#include <algorithm>
#include <memory>

#include "formats/byte_order.h"
#include "host/cpu_features.h"
#if defined(HOST_CAN_TARGET_SSSE3)
#include <tmmintrin.h>
#endif

CellBytes::CellBytes() {
  for (int v = 0; v < kMaxChips; ++v) bytes_[v] = static_cast<uint8_t>(v);
}

// Only bit 0 of the attribute counts: chip 5 with attribute 3 gives 0x85, with attribute 2 it
// gives 0x05. chip is an unchecked index, so it must lie in 0 to kMaxChips - 1.
void CellBytes::set_attribute(int chip, int32_t attribute) {
  bytes_[chip] = static_cast<uint8_t>(chip | (attribute & 1) << 7);
}

// The casts keep 16 bits, so the caller checks the sides first. 300 is stored as 01 2C.
void encode_map_header(int32_t width, int32_t height, uint8_t* out) {
  store_be16(out, static_cast<uint16_t>(width));
  store_be16(out + 2, static_cast<uint16_t>(height));
}

void decode_map_header(const uint8_t* header, int* width, int* height) {
  *width = header[0] << 8 | header[1];
  *height = header[2] << 8 | header[3];
}

size_t convert_cells(const uint8_t* cells, size_t count, const uint8_t* table,
                     uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t value = load_le32(cells + 4 * i);
    // Read as unsigned, one comparison catches both negative and too large values: -1 arrives as
    // 0xFFFFFFFF and becomes chip 0, while 64 stops the loop.
    if (value >= kMaxChips) {
      if (value < 0x80000000u) return i;
      value = 0;  // negative
    }
    out[i] = table[value];
  }
  return count;
}

namespace {

constexpr size_t kBlockCells = Reader::kBlockBytes / 4;

// Bit 7 in the cells that marked flags.
void mark_cells(const uint8_t* marked, size_t n, uint8_t* cells) {
  // The marks must be 0 or 1, as 2 << 7 is lost in the cast. The OR leaves a flag set by the
  // chip's own attribute in place.
  for (size_t i = 0; i < n; ++i)
    cells[i] = static_cast<uint8_t>(cells[i] | marked[i] << 7);
}

#if defined(HOST_CAN_TARGET_SSSE3)
// The bytes of chips, sixteen at a time with SSSE3's byte shuffles (see
// host/cpu_features.h): the table's 64 bytes in four vectors of sixteen,
// each shuffled by the chips' four low bits and kept where their two high
// bits pick it. Returns how many it converted, a multiple of sixteen.
HOST_TARGET_SSSE3 size_t chip_bytes_sixteen_at_a_time(const uint8_t* chips,
                                                      size_t n,
                                                      const uint8_t* table,
                                                      uint8_t* out) {
  static_assert(kMaxChips == 64, "four vectors of the table");
  __m128i quarter[4];
  for (int q = 0; q < 4; ++q)
    quarter[q] =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * q));
  const __m128i low_bits = _mm_set1_epi8(0x0F);
  size_t i = 0;
  for (; n - i >= 16; i += 16) {
    const __m128i chip =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(chips + i));
    const __m128i low = _mm_and_si128(chip, low_bits);
    // The low bits are cleared before the shift because it works on 16-bit lanes and would carry
    // them into the neighbouring byte. Chip 37 (0x25) gives low 5 and high 2, so it takes byte 5
    // of quarter 2, table[37].
    const __m128i high = _mm_srli_epi16(_mm_andnot_si128(low_bits, chip), 4);
    __m128i bytes = _mm_setzero_si128();
    for (int q = 0; q < 4; ++q)
      bytes = _mm_or_si128(
          bytes, _mm_and_si128(_mm_shuffle_epi8(quarter[q], low),
                               _mm_cmpeq_epi8(
                                   high, _mm_set1_epi8(static_cast<char>(q)))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
  }
  return i;
}
#endif

}  // namespace

CellsResult write_cells(Reader& in, int64_t count, const CellBytes& bytes,
                        const uint8_t* marked, ByteSink& out, int64_t* bad_cell,
                        int32_t* bad_value) {
  const std::unique_ptr<uint8_t[]> cells(new uint8_t[4 * kBlockCells]);
  uint8_t converted[kBlockCells];
  for (int64_t done = 0; done < count;) {
    const size_t wanted =
        static_cast<size_t>(std::min<int64_t>(kBlockCells, count - done));
    // The cells a short file does hold are still looked at in order, so
    // a bad value before the end is the one reported.
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(wanted, in.remaining() / 4));
    // With 10 bytes left, n is 2: both cells are read and checked, and only then does n < wanted
    // report the early end.
    if (!in.read(cells.get(), 4 * n)) return CellsResult::kEndsEarly;
    const size_t good = convert_cells(cells.get(), n, bytes.table(), converted);
    if (good < n) {
      *bad_cell = done + static_cast<int64_t>(good);
      *bad_value = load_le32_signed(cells.get() + 4 * good);
      return CellsResult::kOutOfRange;
    }
    if (n < wanted) return CellsResult::kEndsEarly;
    if (marked) mark_cells(marked + done, n, converted);
    if (!out.write(converted, n)) return CellsResult::kCannotWrite;
    done += static_cast<int64_t>(n);
  }
  return CellsResult::kOk;
}

CellsResult write_chip_cells(const uint8_t* chips, int64_t count,
                             const CellBytes& bytes, const uint8_t* marked,
                             ByteSink& out) {
  uint8_t converted[kBlockCells];
  const uint8_t* const table = bytes.table();
  for (int64_t done = 0; done < count;) {
    const size_t n =
        static_cast<size_t>(std::min<int64_t>(kBlockCells, count - done));
    const uint8_t* const chip = chips + done;
    size_t i = 0;
#if defined(HOST_CAN_TARGET_SSSE3)
    // The vector loop leaves the last n % 16 chips, or all of them without SSSE3, to the plain
    // loop, which goes on from i.
    if (host::has_ssse3())
      i = chip_bytes_sixteen_at_a_time(chip, n, table, converted);
#endif
    for (; i < n; ++i) converted[i] = table[chip[i]];
    if (marked) mark_cells(marked + done, n, converted);
    if (!out.write(converted, n)) return CellsResult::kCannotWrite;
    done += static_cast<int64_t>(n);
  }
  return CellsResult::kOk;
}

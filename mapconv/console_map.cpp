#include "mapconv/console_map.h"

#include <algorithm>
#include <memory>

#include "formats/byte_order.h"

CellBytes::CellBytes() {
  for (int v = 0; v < kMaxChips; ++v) bytes_[v] = static_cast<uint8_t>(v);
}

void CellBytes::set_attribute(int chip, int32_t attribute) {
  bytes_[chip] = static_cast<uint8_t>(chip | (attribute & 1) << 7);
}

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
  for (size_t i = 0; i < n; ++i)
    cells[i] = static_cast<uint8_t>(cells[i] | marked[i] << 7);
}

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
    for (size_t i = 0; i < n; ++i) converted[i] = table[chip[i]];
    if (marked) mark_cells(marked + done, n, converted);
    if (!out.write(converted, n)) return CellsResult::kCannotWrite;
    done += static_cast<int64_t>(n);
  }
  return CellsResult::kOk;
}

// The console's map file: the map's size and one byte per cell.
//
//   offset  size            field
//   0       2               map width, big-endian (10 to 1000)
//   2       2               map height, big-endian (10 to 1000)
//   4       width * height  cells, in the editor map file's order
//
//   cell byte: bits 0-6  chip number (below 64)
//              bit  7    bit 0 of that chip's attribute, or set where a
//                        Tiled map's attribute layer marks the cell
//
// 104 bytes for the smallest map, 4 + 1000 * 1000 for the largest.
#ifndef MAPCONV_CONSOLE_MAP_H_
#define MAPCONV_CONSOLE_MAP_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/editor_map.h"
#include "host/output_file.h"
#include "host/reader.h"

constexpr int32_t kMinMapSide = 10;
constexpr int32_t kMaxMapSide = 1000;

// The byte of each cell value below kMaxChips. A value that names no
// chip record stands for itself, with bit 7 clear.
class CellBytes {
 public:
  CellBytes();
  void set_attribute(int chip, int32_t attribute);
  const uint8_t* table() const { return bytes_.data(); }

 private:
  std::array<uint8_t, kMaxChips> bytes_;
};

void encode_map_header(int32_t width, int32_t height, uint8_t* out);  // 4 bytes
void decode_map_header(const uint8_t* header, int* width, int* height);

inline int cell_chip(uint8_t cell) { return cell & 0x7F; }
inline bool cell_flag(uint8_t cell) { return (cell & 0x80) != 0; }

// Converts count little-endian cell values (4 bytes each) into out. A
// negative value counts as chip 0. Returns count, or the index of the
// first value of kMaxChips or more, which has no byte.
size_t convert_cells(const uint8_t* cells, size_t count, const uint8_t* table,
                     uint8_t* out);

enum class CellsResult { kOk, kEndsEarly, kOutOfRange, kCannotWrite };

// Streams count cells from in to out in blocks. marked, when not null,
// holds one byte per cell, 1 where the cell is a wall whatever its chip's
// attribute (bit 7 set) and 0 elsewhere. On kOutOfRange, *bad_cell and
// *bad_value name the first cell that has no byte.
CellsResult write_cells(Reader& in, int64_t count, const CellBytes& bytes,
                        const uint8_t* marked, ByteSink& out,
                        int64_t* bad_cell, int32_t* bad_value);

// The same for count chip numbers, one byte a cell, each below kMaxChips,
// as a map of another format holds them (Tiled's): the same bytes, by the
// same table and marks.
CellsResult write_chip_cells(const uint8_t* chips, int64_t count,
                             const CellBytes& bytes, const uint8_t* marked,
                             ByteSink& out);

#endif  // MAPCONV_CONSOLE_MAP_H_

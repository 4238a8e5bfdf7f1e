// The cell data of a tile layer, as TMX and JSON maps hold it: a CSV list
// of gids, or base64 of their 32-bit little-endian numbers, plain or
// compressed with zlib or gzip (see tiled_map.h), read into the layer being
// read.
#ifndef FORMATS_TILED_LAYER_DATA_H_
#define FORMATS_TILED_LAYER_DATA_H_

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/tiled_cells.h"
#include "formats/tiled_reading.h"

namespace tiled {

// The encoding and compression of a layer's data, before it is read.
bool check_encoding(Reading& in, std::string_view encoding,
                    std::string_view compression);

// True when count is the map's number of cells; else says what it is.
bool cell_count(Reading& in, uint64_t count);

// Reads a CSV list of gids from p up to end or up to the first byte that
// cannot be part of one (in a map, the '<' after the layer's text), into
// cells. Returns where it stopped, or null when the list up to there is
// not valid.
const char* parse_csv(const char* p, const char* end, Layer& layer);

// The layer's whole text as a CSV list.
bool read_csv(Reading& in, std::string_view text);

// A layer in base64, plain or compressed. A zlib or gzip stream must hold
// exactly the layer's bytes, and nothing may follow it.
bool read_base64(Reading& in, std::string_view text,
                 std::string_view compression);

// The writers of a layer's data: CSV for the maps CHIPCUT and MAPCUT
// write, and every form, for MAPCUT's later runs, which write a layer
// again in the form it was read in.

// The cells of a layer in CSV as Tiled writes them: a row a line, a comma
// after every gid but the last; each cell's gid is its value plus offset.
// Each row but the last ends in eol, the last in last_eol. A row at a
// time into place: a map of a million cells is most of the text MAPCUT
// writes.
template <class Cell>
void append_csv(std::string* out, int64_t width, int64_t height,
                const Cell* cells, uint32_t offset = 0,
                std::string_view eol = "\n", std::string_view last_eol = "\n") {
  std::vector<char> row(static_cast<size_t>(width) * 11);
  out->reserve(out->size() + static_cast<size_t>(width * height) * 3);
  for (int64_t y = 0; y < height; ++y) {
    char* p = row.data();
    for (int64_t x = 0; x < width; ++x) {
      const uint32_t gid = cells[y * width + x] + offset;
      if (gid < 10) {
        *p++ = static_cast<char>('0' + gid);
      } else if (gid < 100) {
        *p++ = static_cast<char>('0' + gid / 10);
        *p++ = static_cast<char>('0' + gid % 10);
      } else {
        p = std::to_chars(p, p + 10, gid).ptr;
      }
      if (x + 1 < width || y + 1 < height) *p++ = ',';
    }
    out->append(row.data(), static_cast<size_t>(p - row.data()));
    out->append(y + 1 < height ? eol : last_eol);
  }
}

// bytes in base64, appended to out.
void append_base64(std::string* out, const std::string& bytes);

// A zlib stream of bytes, or a gzip one, at zlib's default level, as
// Tiled deflates a layer: the gzip header of no name or time, and of Unix
// (3) on every host, as Tiled's zlib writes it on Linux, so that every
// host writes the same bytes. Throws std::bad_alloc when zlib has no
// memory.
std::string deflated(const std::string& bytes, bool gzip);

}  // namespace tiled

#endif  // FORMATS_TILED_LAYER_DATA_H_

// The cell data of a tile layer, as TMX and JSON maps hold it: a CSV list
// of gids, or base64 of their 32-bit little-endian numbers, plain or
// compressed with zlib or gzip (see tiled_map.h), read into the layer being
// read.
#ifndef FORMATS_TILED_LAYER_DATA_H_
#define FORMATS_TILED_LAYER_DATA_H_

#include <cstdint>
#include <string>
#include <string_view>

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

// The writers of a layer's data, for MAPCUT's later runs, which write a
// layer again in the form it was read in.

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

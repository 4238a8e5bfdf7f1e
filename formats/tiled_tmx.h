// The TMX reader: a map, or a tileset file, in Tiled's XML, read in one
// pass of the XML reader's events into what a reading gathers.
#ifndef FORMATS_TILED_TMX_H_
#define FORMATS_TILED_TMX_H_

#include <string_view>

#include "formats/tiled_reading.h"

namespace tiled {

bool read_tmx_map(Reading& in, std::string_view bytes);
bool read_tmx_tileset_file(Reading& in, std::string_view bytes);

}  // namespace tiled

#endif  // FORMATS_TILED_TMX_H_

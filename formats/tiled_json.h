// The JSON reader: a map, or a tileset file, in Tiled's JSON, read in one
// pass of a SAX parser into what a reading gathers.
#ifndef FORMATS_TILED_JSON_H_
#define FORMATS_TILED_JSON_H_

#include <string_view>

#include "formats/tiled_reading.h"

namespace tiled {

bool read_json_map(Reading& in, std::string_view bytes);
bool read_json_tileset_file(Reading& in, std::string_view bytes);

}  // namespace tiled

#endif  // FORMATS_TILED_JSON_H_

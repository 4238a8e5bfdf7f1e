// What one reading of a Tiled map gathers (its sides, its tileset, its
// chip and attribute layers), and the checks that the TMX and the JSON
// reader share, so that both refuse the same maps with the same problem.
#ifndef FORMATS_TILED_READING_H_
#define FORMATS_TILED_READING_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/tiled_cells.h"
#include "formats/tiled_map.h"

namespace tiled {

bool parse_int(std::string_view s, int64_t* value);

// A text from the file for a message (a field's value, a type), cut
// short at a character's start. It stays UTF-8, as the file holds it.
std::string cut(std::string_view s);

// A layer as messages name it: by its name, or by "#" and its id when it
// has none.
std::string layer_label(std::string_view name, std::string_view id);

// The layer whose every non-empty cell marks a wall: "attribute", in any
// case of its letters.
bool is_attribute_layer(std::string_view name);

struct Tileset {
  int64_t first_gid = 0;
  int64_t tile_count = 0;
  std::array<int32_t, kMaxChips> attributes{};
  bool has_image = false;    // the sheet the tiles are cut from
  bool tile_images = false;  // a tile with a picture of its own
  int64_t columns = -1;      // -1: not given
  // The first tile whose attribute is not valid, said once the tileset's
  // own fields have been checked.
  TiledProblem attribute_problem = TiledProblem::kNone;
  int64_t attribute_tile = 0;
  std::string attribute_detail;
};

// What one read gathers, and where a problem is said.
struct Reading {
  Reading(TiledError* e, const TilesetFiles* files)
      : error(e), tileset_files(files) {}

  TiledError* error;
  const TilesetFiles* tileset_files;
  int64_t width = 0;
  int64_t height = 0;
  int tilesets = 0;
  Tileset tileset;
  // The chip layer, and the attribute layer that marks walls.
  int chip_layers = 0;
  Layer chips;
  int attribute_layers = 0;
  Layer attribute;
  Layer* layer = &chips;  // the one being read

  bool fail(TiledProblem problem) {
    error->problem = problem;
    return false;
  }
  bool fail(TiledProblem problem, std::string_view detail) {
    error->detail = cut(detail);
    return fail(problem);
  }
  bool fail_in_layer(TiledProblem problem) {
    error->layer = layer->label;
    return fail(problem);
  }
  int64_t cells() const { return width * height; }
  // The layer's cells are about to be read (with gid_room, inflated; see
  // Layer::start()). Those of the attribute layer stay gids: any tile there
  // marks its cell.
  void start_cells(bool gid_room = false) {
    if (tilesets == 1 && !layer->attribute)
      layer->know_tileset(tileset.first_gid, tileset.tile_count);
    layer->start(static_cast<size_t>(cells()), gid_room);
  }
};

// The map's orientation, tile size and sides, once its fields are read.
bool check_map_header(Reading& in, std::string_view orientation,
                      int64_t tile_width, int64_t tile_height);

// A tile's "attribute" property as read: its bit, or what is wrong with
// it.
struct Attribute {
  TiledProblem problem = TiledProblem::kNone;
  std::string detail;
  int32_t bit = 0;
};

// type is null when the property has none.
Attribute attribute_of(const std::string* type, bool is_int, int64_t int_value,
                       bool is_bool, bool bool_value,
                       std::string_view shown_value);

// Keeps a tile's attribute, or the first tile's whose attribute is wrong.
void keep_attribute(Tileset& tileset, int64_t tile, const Attribute& a);

// The tileset's own fields, once its tiles have been read. A collection of
// images comes first: its tiles have no sheet, and so no chip numbers, and
// their size is that of the largest picture.
bool check_tileset(Reading& in, int64_t tile_width, int64_t tile_height,
                   int64_t margin, int64_t spacing, int64_t tile_count);

// A tile layer begins: the attribute layer, or else the chip layer. There
// is one of each at most.
bool start_tile_layer(Reading& in, std::string_view name, std::string_view id,
                      int64_t width, int64_t height);

// The tileset file that a map names, TMX or JSON: which one is told by its
// first character.
bool read_tileset_file_bytes(Reading& in, const std::string& file,
                             std::string_view bytes);

}  // namespace tiled

#endif  // FORMATS_TILED_READING_H_

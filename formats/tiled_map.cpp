/*
 * Turns the bytes of a TMX or JSON map into a finished TiledMap. Either reader fills one Reading,
 * which also carries the error. What can be judged only once the whole map is read is judged
 * afterwards: that there is a tileset and a chip layer, and that the gids lie inside the tileset.
 * A layer's data can also be read alone, through a Reading that has no tileset.
 */
#include "formats/tiled_map.h"

#include "formats/tiled_json.h"
#include "formats/tiled_layer_data.h"
#include "formats/tiled_reading.h"
#include "formats/tiled_tmx.h"

namespace tiled {

// The error names the tileset file while that file is read. The map's name is put back only on
// success, so a failure is reported against the tileset file.
bool read_tileset_file_bytes(Reading& in, const std::string& file,
                             std::string_view bytes) {
  const std::string map_file = in.error->file;
  in.error->file = file;
  // start only finds the first character; the reader gets all the bytes, byte order mark included.
  // A blank file has no '<' and goes to the JSON reader.
  size_t start = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (start < bytes.size() &&
         (bytes[start] == ' ' || bytes[start] == '\n' ||
          bytes[start] == '\r' || bytes[start] == '\t'))
    ++start;
  bool ok;
  if (start < bytes.size() && bytes[start] == '<') {
    ok = read_tmx_tileset_file(in, bytes);
  } else {
    ok = read_json_tileset_file(in, bytes);
  }
  if (ok) in.error->file = map_file;
  return ok;
}

}  // namespace tiled

using namespace tiled;

bool read_tiled_map(std::string_view bytes, bool json,
                    const std::string& file, const TilesetFiles& tilesets,
                    TiledMap* map, TiledError* error) {
  *error = TiledError();
  error->file = file;
  Reading in(error, &tilesets);
  const bool ok = json ? read_json_map(in, bytes) : read_tmx_map(in, bytes);
  // Brings a side into 0 to kMaxTiledSide + 1, so that it fits 32 bits and one too large still
  // shows as such: 5000 becomes 1001, -3 becomes 0.
  auto side = [](int64_t v) {
    return static_cast<int32_t>(v < 0 ? 0 : v > kMaxTiledSide + 1 ? kMaxTiledSide + 1 : v);
  };
  map->width = side(in.width);
  map->height = side(in.height);
  if (!ok) return false;
  if (in.tilesets == 0) return in.fail(TiledProblem::kNoTileset);
  if (in.chip_layers == 0) return in.fail(TiledProblem::kNoTileLayer);

  const Tileset& tileset = in.tileset;
  map->tiles = static_cast<int>(tileset.tile_count);
  map->attributes = tileset.attributes;
  Layer& layer = in.chips;
  in.layer = &layer;
  if (!layer.to_chips) {  // the tileset came after the layer
    // The gids are moved out first, because the same layer is started again and filled from them.
    host::PageVector<uint32_t> gids;
    gids.swap(layer.gids);
    layer.know_tileset(tileset.first_gid, tileset.tile_count);
    layer.start(gids.size());
    CellWriter cells(layer);
    for (uint32_t gid : gids) cells.add(gid);
    cells.finish();
  }
  // bad_cell counts row by row: in a map 20 cells wide, cell 45 is x 5, y 2.
  if (layer.bad_cell >= 0) {
    error->x = static_cast<long>(layer.bad_cell % in.width);
    error->y = static_cast<long>(layer.bad_cell / in.width);
    if (layer.bad_gid & kFlipFlags) return in.fail_in_layer(TiledProblem::kFlipped);
    // The tile's ID, as Tiled shows it.
    error->value = static_cast<long>(layer.bad_gid - tileset.first_gid);
    return in.fail_in_layer(TiledProblem::kGidOutside);
  }
  map->cells.swap(layer.chips);
  map->marked.clear();
  if (in.attribute_layers > 0) {
    // Any tile marks its cell, flipped or not; a gid of no tile is refused
    // as in the chip layer.
    const host::PageVector<uint32_t>& gids = in.attribute.gids;
    map->marked.resize(gids.size());
    for (size_t i = 0; i < gids.size(); ++i) {
      const uint32_t gid = gids[i] & ~kFlipFlags;
      // In 64 bits a gid below first_gid goes negative instead of wrapping: gid 3 with first_gid 5
      // gives -2, which is outside.
      const int64_t tile = int64_t{gid} - tileset.first_gid;
      if (gid != 0 && (tile < 0 || tile >= tileset.tile_count)) {
        // fail_in_layer() takes the name from in.layer, which until here is the chip layer.
        in.layer = &in.attribute;
        error->x = static_cast<long>(static_cast<int64_t>(i) % in.width);
        error->y = static_cast<long>(static_cast<int64_t>(i) / in.width);
        error->value = static_cast<long>(tile);  // the tile's ID
        return in.fail_in_layer(TiledProblem::kGidOutside);
      }
      map->marked[i] = gid != 0;
    }
  }
  return true;
}

bool read_layer_gids(std::string_view encoding, std::string_view compression,
                     std::string_view text, int64_t width, int64_t height,
                     std::vector<uint32_t>* gids) {
  TiledError error;
  const TilesetFiles none;
  Reading in(&error, &none);
  in.width = width;
  in.height = height;
  // Without a tileset the cells are kept as the gids they are.
  if (!check_encoding(in, encoding, compression) ||
      !(encoding == "csv" ? read_csv(in, text)
                          : read_base64(in, text, compression)))
    return false;
  gids->assign(in.layer->gids.begin(), in.layer->gids.end());
  return true;
}

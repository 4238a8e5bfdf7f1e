// Maps drawn in Tiled: the tileset and starter map CHIPCUT writes, and the
// map MAPBAKE reads, in TMX (XML) or JSON.
//
// Starter files, UTF-8 XML as Tiled writes it, for the sheet NAME.EXT:
//
//   NAME.tsx  <tileset version="1.8" name="NAME" tilewidth="16"
//                      tileheight="16" tilecount="CHIPS" columns="W/16">
//              <image source="NAME.EXT" width="W" height="H"/>
//              <tile id="K"> (one per chip)
//               <properties>
//                <property name="attribute" type="int" value="0"/>
//               </properties>
//              </tile>
//             </tileset>
//   NAME.tmx  an orthogonal, finite map of 16 x 16 cells of 16 x 16
//             pixels; <tileset firstgid="1" source="NAME.tsx"/>; one tile
//             layer in CSV whose every cell holds gid 1 (chip 0), or 0
//             when the sheet has no chip.
//
// What MAPBAKE accepts. A cell's global tile id (gid) is a 32-bit number:
// 0 for an empty cell, else firstgid + the tile's id in the tileset; its
// top four bits are flip and rotation flags.
//
//   map        orthogonal, finite (no chunks), tiles of 16 x 16, sides of
//              10 to 1000 cells; properties, object layers, image layers
//              and the group layers around the tile layers are ignored
//   layers     one tile layer of chips, and at most one more named
//              "attribute" (in any case of its letters), each of the map's
//              size, anywhere in the group tree, in either order. (In JSON,
//              the "layers" of any layer are its group's content.)
//     TMX      <data encoding="csv">, <data encoding="base64"> with
//              compression none, "zlib" or "gzip", or <tile gid="N"/>
//              elements (a <tile/> without gid is an empty cell)
//     JSON     "data": an array of numbers, or a base64 string with
//              "compression" "", "zlib" or "gzip"
//     base64   the cells' gids as 32-bit little-endian numbers, row by
//              row from the top left, exactly width * height of them
//   tilesets   exactly one: embedded, or an external .tsx/.tsj file (which
//              one is told by its content) named by "source" relative to
//              the map's directory; cut from one sheet (not a collection
//              of images: no tile with an image of its own, and not
//              columns 0 without an image), tiles of 16 x 16, margin and
//              spacing 0, at most 64 tiles (tilecount)
//   attribute  a tile's property "attribute": type int, bit 0 of the value
//              (two's complement), or type bool, true giving 1; a tile
//              without it has 0. Other properties are ignored.
//   cells      chip = gid - firstgid; an empty cell is chip 0. A cell of
//              the attribute layer that holds any tile of the tileset
//              (flipped or not: gid & 0x0FFFFFFF not 0) marks the cell as
//              a wall.
//
// Refused: everything else above (flip flags on the chip layer, gids
// outside the tileset in either layer, zstd, an attribute of any other type or of none),
// a tileset given as the map, any XML the reader in xml.h refuses (a
// DOCTYPE with an internal subset above all), JSON that is not one
// well-formed object, and JSON nested deeper than 100 arrays and objects,
// which no Tiled file comes near. A field the reader takes that an object
// of a JSON file gives twice is refused too.
#ifndef FORMATS_TILED_MAP_H_
#define FORMATS_TILED_MAP_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/editor_map.h"
#include "host/page_memory.h"

constexpr int kTiledTileSide = 16;
// The sides of a console map, as for an editor map.
constexpr int32_t kMinTiledSide = 10;
constexpr int32_t kMaxTiledSide = 1000;
// No map or tileset file that a 1000 x 1000 map needs comes near this.
constexpr uint64_t kMaxTiledFileBytes = 256ull * 1024 * 1024;

enum class TiledProblem {
  kNone,
  kXml,              // malformed XML, at line
  kXmlTooDeep,       // elements nested too deeply, at line
  kDoctype,          // a DOCTYPE other than old Tiled's
  kJson,             // malformed JSON, at byte (line)
  kJsonTooDeep,      // nested deeper than value levels
  kJsonNotObject,    // well-formed JSON that is not an object
  kNotMap,           // the map file holds a tileset or something else
  kNotTileset,       // the tileset file holds something else
  kField,            // detail: a field that is missing or not valid
  kInfinite,
  kOrientation,      // detail: the orientation
  kMapTileSize,      // value x value2
  kMapSize,          // the sides outside 10 to 1000 (width, height kept)
  kNoTileset,
  kTilesets,         // more than one
  kTilesetMissing,   // detail: the source as the map gives it
  kImageCollection,  // the tileset has no sheet, one picture per tile
  kTilesetTileSize,  // value x value2
  kMarginSpacing,
  kTooManyTiles,     // more than kMaxChips
  kNoTileLayer,      // none of chips
  kTileLayers,       // layer: the second tile layer of chips
  kAttributeLayers,  // layer: the second attribute layer
  kLayerSize,        // layer: not the map's size
  kEncoding,         // layer; detail: the encoding
  kCompression,      // layer; detail: the compression
  kZstd,             // layer
  kData,             // layer: the cell data cannot be read
  kCellCount,        // layer: value cells instead of value2
  kFlipped,          // layer, x, y
  kGidOutside,       // layer, x, y, value: the tile's ID, gid - firstgid
  kAttributeType,    // tile (value); detail: the type, empty if none
  kAttributeValue,   // tile (value); detail: the value
};

struct TiledError {
  TiledProblem problem = TiledProblem::kNone;
  // The texts are UTF-8, as the files hold them, and may hold any
  // character, control characters too.
  std::string file;    // the map's or the tileset's file name, as given
  std::string layer;   // the layer's name (cut short), or "#id" without one
  std::string detail;  // a field, a type, a value (cut short), a source
  long line = 0;
  long x = 0;
  long y = 0;
  long value = 0;
  long value2 = 0;
};

struct TiledMap {
  int32_t width = 0;
  int32_t height = 0;
  int tiles = 0;  // the tileset's tilecount
  std::array<int32_t, kMaxChips> attributes{};
  // width * height chip numbers, one byte each, below tiles, row by row
  // from the top left.
  host::PageVector<uint8_t> cells;
  // With an attribute layer, 1 for each cell it marks as a wall and 0 for
  // the others, in the same order; else empty.
  host::PageVector<uint8_t> marked;
};

// Gives the bytes of the tileset file that the map names by source (in
// UTF-8, as the map holds it); false when it is missing or not a regular
// file.
using TilesetFiles =
    std::function<bool(const std::string& source, std::string* bytes)>;

// Reads a TMX (json false) or JSON map and its tileset. file names the map
// in messages. On failure error says what and where; width and height are
// kept when they are known.
bool read_tiled_map(std::string_view bytes, bool json,
                    const std::string& file, const TilesetFiles& tilesets,
                    TiledMap* map, TiledError* error);

// The gids of a tile layer's data of width x height cells, as a map holds
// it: encoding "csv", or "base64" with compression "", "zlib" or "gzip";
// false when it does not hold exactly that many.
bool read_layer_gids(std::string_view encoding, std::string_view compression,
                     std::string_view text, int64_t width, int64_t height,
                     std::vector<uint32_t>* gids);

#endif  // FORMATS_TILED_MAP_H_

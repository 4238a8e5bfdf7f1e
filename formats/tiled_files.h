// Tiled's tileset and map as CHIPCUT and MAPCUT write them beside a sheet
// (formats/tiled_map.h has the format), and the same files brought into
// step with a sheet or a picture that changed, keeping what the user set
// in Tiled.
//
// A file is brought into step by changing only what the sheet or the
// picture says, where it stands in the file: every other byte stays as
// the user's Tiled wrote it (other properties, wang sets, object layers,
// comments, the way it is indented). Nothing in a file that was already
// in step changes.
//
// What a file brought into step gains is written as the file is: in the
// line end of its first line (CRLF stays CRLF), the quote of its root
// element's first attribute (single stays single), and the indentation
// of the root element's first child for each level.
//
// The tileset (NAME.tsx), when it is one CHIPCUT could have written (the
// root element a tileset of 16 x 16 tiles with neither margin nor
// spacing, its image the sheet, named as CHIPCUT names it by any relative
// path that comes to it, "./NAME.png" say, the case of ASCII letters
// aside):
//
//   <tileset ... tilecount="N" columns="C">   the sheet's chips and columns
//    <image source="SHEET" width="W" height="H"/>   the sheet's sides
//    <tile id="K"> ... </tile>                 kept while K < N, and gone
//                                              from N on; a tile whose
//                                              chip is new starts afresh
//    <tile id="K"> attribute 0 </tile>         added, as in the starter
//                                              tileset, for a chip the
//                                              tileset had no place for
//
// A tile's properties are lost when its element goes or starts afresh
// while it held anything but the starter's attribute 0.
//
// What names a tile by its id goes with the tile, when the tile is gone
// or its chip is new (it would name another chip):
//
//   <frame tileid="K"/>              of a kept tile's animation: goes, and
//                                    the animation with its last frame
//   <wangtile tileid="K"/>           of a wang set: goes
//   <wangset tile="K">, <wangcolor tile="K"/>, and Tiled before 1.5's
//   <wangcornercolor>, <wangedgecolor>, <terrain tile="K"/>
//                                    the picture of a set, a colour or a
//                                    terrain: becomes -1, none
//
// The map (NAME.tmx) that MAPCUT makes again from the picture: an
// orthogonal, finite map of 16 x 16 tiles whose one tileset is the sheet's
// (source as MAPCUT names it, or a relative path that comes to it). Its
// chip layer is its first tile layer whose name is not "attribute" (in
// any case), anywhere in the group tree: its data becomes the picture's
// cells. The map and every tile layer take the picture's size; another
// tile layer of another size before is cut at the right and bottom, or
// padded there with empty cells. A layer's data is written in the form it
// was read in, each that MAPBAKE reads: CSV a row a line, base64 plain or
// with zlib or gzip (deflated as Tiled does, at zlib's default level), or
// <tile> elements; the white space between the tags and the cells, and
// between two <tile> elements, stays. A chip layer in another form (zstd)
// becomes CSV, which MAPBAKE reads. Object and image layers stay as they
// are.
#ifndef FORMATS_TILED_FILES_H_
#define FORMATS_TILED_FILES_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "formats/editor_map.h"
#include "host/host.h"

// A Tiled file of the user's, whole: false when there is none at path, it
// is no regular file, it cannot be read or it is larger than any the
// road needs (kMaxTiledFileBytes).
// why, when given, says what kept a file from being read: its opening,
// or a size beyond the limit (kTooLarge).
bool read_tiled_file(const std::string& path, std::string* bytes,
                     host::OpenError* why = nullptr);

// The tileset of a sheet of 16 x 16 tiles, one for each of its chips,
// each tile with its attribute given as an int property.
std::string sheet_tileset(std::string_view name, std::string_view image,
                          int64_t image_width, int64_t image_height, int chips,
                          const int32_t* attributes);
// The same with every attribute 0: the tileset CHIPCUT starts with.
std::string starter_tileset(std::string_view name, std::string_view image,
                            int64_t image_width, int64_t image_height,
                            int chips);

// A map of width x height cells in one CSV tile layer, the gids (0 for an
// empty cell) row by row.
std::string cells_tiled_map(std::string_view tileset_source, int32_t width,
                            int32_t height, const std::vector<uint32_t>& gids);
// The same for chip numbers, the gids of the tileset's tiles from 1.
std::string chips_tiled_map(std::string_view tileset_source, int32_t width,
                            int32_t height, const std::vector<uint8_t>& chips);
// The map CHIPCUT starts with: 16 x 16 cells of chip 0, or empty cells
// for a sheet of no chips.
std::string starter_tiled_map(std::string_view tileset_source, int chips);

// Why a file is not one these functions bring into step.
enum class NotOurs {
  kNone,
  kXml,            // not well-formed XML, or a DOCTYPE (line)
  kRoot,           // not a tileset, or not a map
  kTileSize,       // tiles other than 16 x 16
  kMarginSpacing,  // a tileset with a margin or spacing
  kImage,          // a tileset of another image, or of none
  kOrientation,    // a map that is not orthogonal
  kInfinite,       // an infinite map
  kTileset,        // a map whose one tileset is not the sheet's
  kNoChipLayer,    // a map without a tile layer for the chips
  kLayerData,      // a tile layer to cut or pad whose data does not read
};

struct SheetOfTileset {
  std::string image;  // the sheet's name as CHIPCUT writes it, UTF-8
  int64_t width = 0;
  int64_t height = 0;
  int tiles = 0;  // the sheet's chips, 1 to kMaxChips
  // Tiles below tiles whose chip is new: they start afresh.
  std::vector<bool> renewed;
};

// What named tiles that are gone (beyond the sheet, or whose chip is new)
// and no longer does: an animation's frames, a wang set's wang tiles and
// the pictures of the set and of its colours, a terrain's picture.
struct DroppedTiles {
  enum class From { kAnimation, kWangSet, kTerrain };
  From from = From::kAnimation;
  int64_t tile = 0;          // kAnimation: the tile it animates
  std::string name;          // kWangSet, kTerrain: its name
  std::vector<int64_t> ids;  // the tiles, in order
};

// The line that says what a DroppedTiles dropped: frames(tileset, tile,
// ids) for an animation, wang_tiles(tileset, name, ids) for a wang set,
// terrain_tile(tileset, name, ids) for a terrain; ids "5, 9".
void say_dropped(std::FILE* out, const std::string& tileset,
                 const DroppedTiles& dropped, const char* frames,
                 const char* wang_tiles, const char* terrain_tile);

struct TilesetUpdate {
  NotOurs not_ours = NotOurs::kNone;
  long line = 0;           // for kXml
  bool changed = false;    // text differs from the tileset as it was
  std::string text;        // the tileset in step
  std::vector<int> lost;   // tiles whose properties are lost, in order
  std::vector<DroppedTiles> dropped;  // in the file's order
  // Each tile's "attribute" property in step: an int's value, a bool's 1
  // or 0; 0 without one.
  std::array<int32_t, kMaxChips> attributes{};
};

TilesetUpdate update_tileset(std::string_view tileset,
                             const SheetOfTileset& sheet);

// A relative path in a Tiled file that names the file name in the file's
// own folder, as Tiled reads it: "name", "./name", "a/../name" (the case
// of ASCII letters aside).
bool names_same_file(std::string_view path, std::string_view name);

// A tile layer cut or padded, with the size it had.
struct ResizedLayer {
  std::string name;
  int64_t width = 0;
  int64_t height = 0;
};

struct MapUpdate {
  NotOurs not_ours = NotOurs::kNone;
  long line = 0;       // for kXml
  std::string layer;   // for kLayerData, the layer's name
  bool changed = false;
  std::string text;
  int64_t width = 0;   // the map's size before
  int64_t height = 0;
  std::vector<ResizedLayer> resized;  // tile layers other than the chips'
};

// chips: width * height chip numbers, row by row; each becomes the gid
// of its tile in the map's tileset.
MapUpdate update_tiled_map(std::string_view map, std::string_view tileset_source,
                           int32_t width, int32_t height,
                           const std::vector<uint8_t>& chips);

#endif  // FORMATS_TILED_FILES_H_

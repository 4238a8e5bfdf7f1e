/*
 * Holds the rules for a map's header, tileset, layers and attributes, apart from the syntax of
 * either file format. A reader hands over values it has already parsed; a check either stores them
 * in the Reading or puts the problem in its error and returns false, which the reader passes up.
 * Problems with a tile's attribute are the exception: they are kept in the Tileset and become an
 * error only when the tileset as a whole is checked.
 */
#include "formats/tiled_reading.h"

#include "host/ascii.h"

namespace tiled {

// Takes an optional '-' and 1 to 18 decimal digits, nothing else: "", "-", "+5" and " 5" are
// refused. On failure value is left as it was.
bool parse_int(std::string_view s, int64_t* value) {
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) i = 1;
  // 18 digits always fit in int64_t, so the sum below cannot overflow. Leading zeros count towards
  // the 18.
  if (i == s.size() || s.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = negative ? -v : v;
  return true;
}

std::string cut(std::string_view s) {
  constexpr size_t kShown = 40;
  if (s.size() <= kShown) return std::string(s);
  // s[n] is the first byte left out. While it is a UTF-8 continuation byte the cut would split a
  // character, so n moves back: with a three-byte character at bytes 39 to 41, n goes from 40 to
  // 39.
  size_t n = kShown;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n)) + "...";
}

std::string layer_label(std::string_view name, std::string_view id) {
  if (name.empty()) return "#" + cut(id);
  constexpr size_t kShown = 64;
  if (name.size() <= kShown) return std::string(name);
  return cut(name.substr(0, kShown + 1));
}

bool is_attribute_layer(std::string_view name) {
  return equals_ignoring_ascii_case(name, "attribute");
}

// in.width and in.height must be set before the call. They stay set when the map is refused, so
// that a message can give them.
bool check_map_header(Reading& in, std::string_view orientation,
                      int64_t tile_width, int64_t tile_height) {
  if (orientation != "orthogonal")
    return in.fail(TiledProblem::kOrientation, orientation);
  if (tile_width != kTiledTileSide || tile_height != kTiledTileSide) {
    in.error->value = static_cast<long>(tile_width);
    in.error->value2 = static_cast<long>(tile_height);
    return in.fail(TiledProblem::kMapTileSize);
  }
  // The sides are bounded here, before any cell is stored.
  if (in.width < kMinTiledSide || in.width > kMaxTiledSide ||
      in.height < kMinTiledSide || in.height > kMaxTiledSide)
    return in.fail(TiledProblem::kMapSize);
  return true;
}

Attribute attribute_of(const std::string* type, bool is_int, int64_t int_value,
                       bool is_bool, bool bool_value,
                       std::string_view shown_value) {
  Attribute a;
  if (!type || (*type != "int" && *type != "bool")) {
    a.problem = TiledProblem::kAttributeType;
    a.detail = cut(type ? *type : "");
  } else if (*type == "int" ? !is_int : !is_bool) {
    a.problem = TiledProblem::kAttributeValue;
    a.detail = cut(shown_value);
  } else if (*type == "int") {
    // The unsigned cast gives the two's complement bit for negative values too: -1 gives 1, -2
    // gives 0.
    a.bit = static_cast<int32_t>(static_cast<uint64_t>(int_value) & 1);
  } else {
    a.bit = bool_value ? 1 : 0;
  }
  return a;
}

// A wrong attribute does not stop the reading. Only the first is remembered, and check_tileset()
// reports it.
void keep_attribute(Tileset& tileset, int64_t tile, const Attribute& a) {
  if (a.problem != TiledProblem::kNone) {
    if (tileset.attribute_problem == TiledProblem::kNone) {
      tileset.attribute_problem = a.problem;
      tileset.attribute_tile = tile;
      tileset.attribute_detail = a.detail;
    }
    return;
  }
  // An id beyond the table is dropped without an error; the bound keeps the write inside the
  // array.
  if (tile >= 0 && tile < kMaxChips)
    tileset.attributes[static_cast<size_t>(tile)] = a.bit;
}

bool check_tileset(Reading& in, int64_t tile_width, int64_t tile_height,
                   int64_t margin, int64_t spacing, int64_t tile_count) {
  Tileset& tileset = in.tileset;
  // Columns of 0 without an image mean a collection only if there are tiles, so an empty tileset
  // passes. Columns not given are -1 and do not count.
  if (tileset.tile_images ||
      (tileset.columns == 0 && !tileset.has_image && tile_count > 0))
    return in.fail(TiledProblem::kImageCollection);
  if (tile_width != kTiledTileSide || tile_height != kTiledTileSide) {
    in.error->value = static_cast<long>(tile_width);
    in.error->value2 = static_cast<long>(tile_height);
    return in.fail(TiledProblem::kTilesetTileSize);
  }
  if (margin != 0 || spacing != 0) return in.fail(TiledProblem::kMarginSpacing);
  if (tile_count < 0) return in.fail(TiledProblem::kField, "tilecount");
  if (tile_count > kMaxChips) return in.fail(TiledProblem::kTooManyTiles);
  // Stored only once it is known to lie in 0 to kMaxChips.
  tileset.tile_count = tile_count;
  if (tileset.attribute_problem != TiledProblem::kNone) {
    in.error->value = static_cast<long>(tileset.attribute_tile);
    in.error->detail = tileset.attribute_detail;
    return in.fail(tileset.attribute_problem);
  }
  return true;
}

bool start_tile_layer(Reading& in, std::string_view name, std::string_view id,
                      int64_t width, int64_t height) {
  const bool attribute = is_attribute_layer(name);
  // Set before the checks below, so that their errors name this layer. A second layer of a kind
  // overwrites the first one's label and is the one reported.
  in.layer = attribute ? &in.attribute : &in.chips;
  in.layer->label = layer_label(name, id);
  in.layer->attribute = attribute;
  if (++(attribute ? in.attribute_layers : in.chip_layers) > 1)
    return in.fail_in_layer(attribute ? TiledProblem::kAttributeLayers
                                      : TiledProblem::kTileLayers);
  if (width != in.width || height != in.height)
    return in.fail_in_layer(TiledProblem::kLayerSize);
  return true;
}

}  // namespace tiled

#include "formats/tiled_json.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "formats/tiled_layer_data.h"

namespace tiled {

namespace {

using Json = nlohmann::json;

// A JSON map or tileset is read in one pass of nlohmann-json's SAX parser,
// which hands out each token as it comes and builds no document. The reader
// keeps only the fields it needs, each in the record of the object that
// holds it (the map, its first tileset, the tile and the property being
// read, the layers), and the gids of a tile layer's "data" array, at most
// as many as the largest map has cells; every other value, however large,
// is passed over as it is read. Nesting deeper than kMaxJsonDepth ends the
// reading at once, and nothing after it is recursive: no hostile file can
// exhaust the stack, and none takes much more memory than its own bytes.
// The map's and the tilesets' fields are checked once the whole file has
// been read, since JSON's objects may hold their fields in any order
// (Tiled writes them sorted: a map's "width" comes after its "layers").

constexpr int kMaxJsonDepth = 100;
constexpr size_t kMaxCells = static_cast<size_t>(kMaxTiledSide) * kMaxTiledSide;

// The keys the reader looks at, in the objects that hold them.
enum Key : uint8_t {
  kKeyType,
  kKeyOrientation,
  kKeyInfinite,
  kKeyWidth,
  kKeyHeight,
  kKeyTileWidth,
  kKeyTileHeight,
  kKeyTilesets,
  kKeyLayers,
  kKeyFirstGid,
  kKeySource,
  kKeyMargin,
  kKeySpacing,
  kKeyTileCount,
  kKeyColumns,
  kKeyImage,
  kKeyTiles,
  kKeyId,
  kKeyProperties,
  kKeyName,
  kKeyValue,
  kKeyChunks,
  kKeyEncoding,
  kKeyCompression,
  kKeyData,
  kKeyCount
};

constexpr const char* kKeyNames[kKeyCount] = {
    "type",      "orientation", "infinite", "width",       "height",
    "tilewidth", "tileheight",  "tilesets", "layers",      "firstgid",
    "source",    "margin",      "spacing",  "tilecount",   "columns",
    "image",     "tiles",       "id",       "properties",  "name",
    "value",     "chunks",      "encoding", "compression", "data"};

constexpr uint32_t keys(std::initializer_list<Key> list) {
  uint32_t mask = 0;
  for (Key k : list) mask |= 1u << k;
  return mask;
}

// What stands in the reader's way: an object of one of Tiled's kinds, a
// list of them, a layer's gids, or a value passed over.
enum class Frame : uint8_t {
  kSkip,
  kMap,
  kTileset,
  kTile,
  kProperty,
  kLayer,
  kTilesets,
  kTiles,
  kProperties,
  kLayers,
  kData
};

uint32_t keys_of(Frame frame) {
  switch (frame) {
    case Frame::kMap:
      return keys({kKeyType, kKeyOrientation, kKeyInfinite, kKeyWidth,
                   kKeyHeight, kKeyTileWidth, kKeyTileHeight, kKeyTilesets,
                   kKeyLayers});
    case Frame::kTileset:
      return keys({kKeyType, kKeyFirstGid, kKeySource, kKeyTileWidth,
                   kKeyTileHeight, kKeyMargin, kKeySpacing, kKeyTileCount,
                   kKeyColumns, kKeyImage, kKeyTiles});
    case Frame::kTile: return keys({kKeyId, kKeyImage, kKeyProperties});
    case Frame::kProperty: return keys({kKeyName, kKeyType, kKeyValue});
    case Frame::kLayer:
      return keys({kKeyType, kKeyName, kKeyId, kKeyWidth, kKeyHeight,
                   kKeyChunks, kKeyEncoding, kKeyCompression, kKeyData,
                   kKeyLayers});
    default: return 0;
  }
}

// A value as far as the reader needs it.
struct JsonValue {
  enum class Kind : uint8_t {
    kNone,
    kNull,
    kBool,
    kInt,
    kNumber,
    kString,
    kArray,
    kObject
  };
  Kind kind = Kind::kNone;
  bool boolean = false;
  int64_t integer = 0;  // kInt: every integer int64_t holds
  std::string text;     // kString: its value; kNumber: as written

  // As the value is written in JSON, for a message.
  std::string shown() const {
    switch (kind) {
      case Kind::kNone: return "";
      case Kind::kNull: return "null";
      case Kind::kBool: return boolean ? "true" : "false";
      case Kind::kInt: return std::to_string(integer);
      case Kind::kNumber: return text;
      case Kind::kString: return "\"" + text + "\"";
      case Kind::kArray: return "[...]";
      case Kind::kObject: return "{...}";
    }
    return "";
  }
};

// The fields of one object, by key.
struct Fields {
  uint32_t given = 0;
  std::array<JsonValue, kKeyCount> values;

  void clear() {
    for (int k = 0; k < kKeyCount; ++k)
      if (given & (1u << k)) values[static_cast<size_t>(k)] = JsonValue();
    given = 0;
  }
  const JsonValue* get(Key key) const {
    return given & (1u << key) ? &values[key] : nullptr;
  }
};

// A tile layer as read, checked once the map's fields are known.
struct JsonLayer {
  Fields fields;
  std::vector<uint32_t> gids;  // of a "data" array, at most kMaxCells
  uint64_t gid_count = 0;      // also past kMaxCells
  bool gids_bad = false;       // an element that is no gid
};

class JsonReader {
 public:
  // A map, or a tileset file.
  JsonReader(Reading& in, bool tileset_file)
      : in_(in), root_(tileset_file ? Frame::kTileset : Frame::kMap) {}

  bool read(std::string_view bytes);
  bool check_map();
  bool check_tileset_file();

  // nlohmann-json's SAX events.
  bool null() { return value(JsonValue::Kind::kNull); }
  bool boolean(bool b) {
    JsonValue& v = scalar(JsonValue::Kind::kBool);
    v.boolean = b;
    return done_value();
  }
  bool number_integer(int64_t n) { return integer(n); }
  bool number_unsigned(uint64_t n) {
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return integer(static_cast<int64_t>(n));
    return number(std::to_string(n));
  }
  bool number_float(double, const std::string& written) {
    return number(written);
  }
  bool string(std::string& s) {
    JsonValue& v = scalar(JsonValue::Kind::kString);
    if (&v != &scrap_) v.text = std::move(s);
    return done_value();
  }
  bool binary(std::vector<uint8_t>&) { return value(JsonValue::Kind::kNull); }
  bool start_object(size_t) { return start(true); }
  bool start_array(size_t) { return start(false); }
  bool key(std::string& name);
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  template <class Exception>
  bool parse_error(size_t position, const std::string&, const Exception&) {
    in_.error->line = static_cast<long>(position);
    return in_.fail(TiledProblem::kJson);
  }

 private:
  struct Open {
    Frame frame;
    int key = -1;  // in an object: the key whose value comes next
  };

  Fields* fields_of(Frame frame) {
    switch (frame) {
      case Frame::kMap: return &map_;
      case Frame::kTileset: return &tileset_;
      case Frame::kTile: return &tile_;
      case Frame::kProperty: return &property_;
      case Frame::kLayer: return &layers_.back().fields;
      default: return nullptr;
    }
  }
  // Where a value of the given kind goes: the field it is the value of,
  // or a scrap when it is not kept.
  JsonValue& scalar(JsonValue::Kind kind);
  bool done_value();
  bool value(JsonValue::Kind kind) {
    scalar(kind);
    return done_value();
  }
  bool integer(int64_t n) {
    if (!open_.empty() && open_.back().frame == Frame::kData) {
      add_gid(n >= 0 && n <= 0xFFFFFFFF, static_cast<uint32_t>(n));
      return true;
    }
    JsonValue& v = scalar(JsonValue::Kind::kInt);
    v.integer = n;
    return done_value();
  }
  bool number(const std::string& written) {
    JsonValue& v = scalar(JsonValue::Kind::kNumber);
    if (&v != &scrap_) v.text = cut(written);
    return done_value();
  }
  void add_gid(bool good, uint32_t gid) {
    JsonLayer& layer = layers_.back();
    if (!good) layer.gids_bad = true;
    if (layer.gid_count++ < kMaxCells) layer.gids.push_back(gid);
  }
  bool start(bool object);
  bool end();
  bool fail(TiledProblem problem, const char* field) {
    return in_.fail(problem, field);
  }
  bool end_property();
  bool end_tile();
  bool end_layer();
  bool check_tileset(const Fields& fields);
  bool check_layer(JsonLayer& layer);

  Reading& in_;
  const Frame root_;
  bool not_object_ = false;  // the document is another value
  std::vector<Open> open_;
  Fields map_, tileset_, tile_, property_;
  int tileset_count_ = 0;
  Attribute tile_attribute_;  // of the tile being read
  bool tile_has_attribute_ = false;
  std::vector<JsonLayer> layers_;       // open, the innermost last
  std::vector<JsonLayer> tile_layers_;  // read, in order
  JsonValue scrap_;
};

JsonValue& JsonReader::scalar(JsonValue::Kind kind) {
  scrap_.kind = kind;
  if (open_.empty()) {
    not_object_ = true;
    return scrap_;
  }
  Open& top = open_.back();
  switch (top.frame) {
    case Frame::kData: add_gid(false, 0); return scrap_;
    case Frame::kTilesets:
    case Frame::kTiles:
    case Frame::kProperties:
    case Frame::kLayers: return scrap_;  // refused in done_value()
    default: break;
  }
  Fields* fields = fields_of(top.frame);
  if (!fields || top.key < 0) return scrap_;
  JsonValue& v = fields->values[static_cast<size_t>(top.key)];
  v.kind = kind;
  return v;
}

bool JsonReader::done_value() {
  if (open_.empty()) return true;
  Open& top = open_.back();
  switch (top.frame) {
    case Frame::kTilesets: return fail(TiledProblem::kField, "tilesets");
    case Frame::kTiles: return fail(TiledProblem::kField, "tiles");
    case Frame::kProperties: return fail(TiledProblem::kField, "properties");
    case Frame::kLayers: return fail(TiledProblem::kField, "layers");
    default: break;
  }
  top.key = -1;
  return true;
}

bool JsonReader::key(std::string& name) {
  Open& top = open_.back();
  top.key = -1;
  const uint32_t wanted = keys_of(top.frame);
  if (wanted == 0) return true;
  for (int k = 0; k < kKeyCount; ++k) {
    if (!(wanted & (1u << k)) || name != kKeyNames[k]) continue;
    Fields* fields = fields_of(top.frame);
    // A field given twice would be read one way here and another there.
    if (fields->given & (1u << k))
      return fail(TiledProblem::kField, kKeyNames[k]);
    fields->given |= 1u << k;
    top.key = k;
    return true;
  }
  return true;
}

bool JsonReader::start(bool object) {
  if (static_cast<int>(open_.size()) >= kMaxJsonDepth) {
    in_.error->value = kMaxJsonDepth;
    return in_.fail(TiledProblem::kJsonTooDeep);
  }
  const JsonValue::Kind kind =
      object ? JsonValue::Kind::kObject : JsonValue::Kind::kArray;
  Frame next = Frame::kSkip;
  if (open_.empty()) {
    if (object)
      next = root_;
    else
      not_object_ = true;
  } else {
    Open& top = open_.back();
    switch (top.frame) {
      case Frame::kSkip: break;
      case Frame::kData: add_gid(false, 0); break;
      case Frame::kTilesets:
        if (!object) return fail(TiledProblem::kField, "tilesets");
        // Only the first is read; a second is refused when it is counted.
        if (++tileset_count_ == 1) next = Frame::kTileset;
        break;
      case Frame::kTiles:
        if (!object) return fail(TiledProblem::kField, "tiles");
        next = Frame::kTile;
        break;
      case Frame::kProperties:
        if (!object) return fail(TiledProblem::kField, "properties");
        next = Frame::kProperty;
        break;
      case Frame::kLayers:
        if (!object) return fail(TiledProblem::kField, "layers");
        next = Frame::kLayer;
        break;
      default: {  // a value in an object
        const int key = top.key;
        if (key < 0) break;
        fields_of(top.frame)->values[static_cast<size_t>(key)].kind = kind;
        top.key = -1;
        if (object) break;
        if (key == kKeyTilesets && top.frame == Frame::kMap)
          next = Frame::kTilesets;
        if (key == kKeyLayers &&
            (top.frame == Frame::kMap || top.frame == Frame::kLayer))
          next = Frame::kLayers;
        if (key == kKeyTiles && top.frame == Frame::kTileset)
          next = Frame::kTiles;
        if (key == kKeyProperties && top.frame == Frame::kTile)
          next = Frame::kProperties;
        if (key == kKeyData && top.frame == Frame::kLayer) next = Frame::kData;
      }
    }
  }
  switch (next) {
    case Frame::kTile:
      tile_.clear();
      tile_attribute_ = Attribute();
      tile_has_attribute_ = false;
      break;
    case Frame::kProperty: property_.clear(); break;
    case Frame::kLayer: layers_.emplace_back(); break;
    default: break;
  }
  open_.push_back({next, -1});
  return true;
}

bool JsonReader::end() {
  const Frame frame = open_.back().frame;
  bool ok = true;
  if (frame == Frame::kProperty) ok = end_property();
  if (frame == Frame::kTile) ok = end_tile();
  if (frame == Frame::kLayer) ok = end_layer();
  open_.pop_back();
  return ok;
}

bool string_field(Reading& in, const Fields& fields, Key key,
                  std::string* out) {
  const JsonValue* v = fields.get(key);
  if (!v) return true;
  if (v->kind != JsonValue::Kind::kString)
    return in.fail(TiledProblem::kField, kKeyNames[key]);
  *out = v->text;
  return true;
}

bool int_field(Reading& in, const Fields& fields, Key key, int64_t* out,
               bool required) {
  const JsonValue* v = fields.get(key);
  if (!v) return !required || in.fail(TiledProblem::kField, kKeyNames[key]);
  if (v->kind != JsonValue::Kind::kInt)
    return in.fail(TiledProblem::kField, kKeyNames[key]);
  *out = v->integer;
  return true;
}

// A property of a tile; only "attribute" counts, and is kept for the tile
// until its id is known.
bool JsonReader::end_property() {
  std::string name, type;
  if (!string_field(in_, property_, kKeyName, &name) ||
      !string_field(in_, property_, kKeyType, &type))
    return false;
  if (name != "attribute") return true;
  const JsonValue* value = property_.get(kKeyValue);
  const bool is_int = value && value->kind == JsonValue::Kind::kInt;
  const bool is_bool = value && value->kind == JsonValue::Kind::kBool;
  const Attribute a = attribute_of(property_.get(kKeyType) ? &type : nullptr,
                                   is_int, is_int ? value->integer : 0, is_bool,
                                   is_bool && value->boolean,
                                   value ? value->shown() : std::string());
  if (tile_attribute_.problem == TiledProblem::kNone) tile_attribute_ = a;
  tile_has_attribute_ = true;
  return true;
}

bool JsonReader::end_tile() {
  int64_t id = 0;
  if (!int_field(in_, tile_, kKeyId, &id, true)) return false;
  if (id < 0) return fail(TiledProblem::kField, "id");
  const JsonValue* properties = tile_.get(kKeyProperties);
  if (properties && properties->kind != JsonValue::Kind::kArray)
    return fail(TiledProblem::kField, "properties");
  if (tile_.get(kKeyImage)) in_.tileset.tile_images = true;
  if (tile_has_attribute_) keep_attribute(in_.tileset, id, tile_attribute_);
  return true;
}

// A layer's type is known once the whole object is read: a tile layer is
// kept for later, any other goes. The layers inside a layer (a group's)
// are read as they come, before it.
bool JsonReader::end_layer() {
  JsonLayer& layer = layers_.back();
  std::string type;
  if (!string_field(in_, layer.fields, kKeyType, &type)) return false;
  const JsonValue* inner = layer.fields.get(kKeyLayers);
  if (inner && inner->kind != JsonValue::Kind::kArray)
    return fail(TiledProblem::kField, "layers");
  // A map has two tile layers at most, the chips and the attribute layer;
  // a third is refused by its name alone.
  if (type == "tilelayer" && tile_layers_.size() < 3) {
    tile_layers_.push_back(std::move(layer));
    if (tile_layers_.size() == 3) {
      tile_layers_.back().gids = std::vector<uint32_t>();
      tile_layers_.back().fields.values[kKeyData] = JsonValue();
    }
  }
  layers_.pop_back();
  return true;
}

bool JsonReader::read(std::string_view bytes) {
  if (!Json::sax_parse(bytes.begin(), bytes.end(), this,
                       nlohmann::detail::input_format_t::json, true))
    return false;
  if (not_object_) return in_.fail(TiledProblem::kJsonNotObject);
  return true;
}

bool JsonReader::check_tileset(const Fields& fields) {
  int64_t tile_width = 0, tile_height = 0, margin = 0, spacing = 0, count = 0;
  if (!int_field(in_, fields, kKeyTileWidth, &tile_width, true) ||
      !int_field(in_, fields, kKeyTileHeight, &tile_height, true) ||
      !int_field(in_, fields, kKeyMargin, &margin, false) ||
      !int_field(in_, fields, kKeySpacing, &spacing, false) ||
      !int_field(in_, fields, kKeyTileCount, &count, true) ||
      !int_field(in_, fields, kKeyColumns, &in_.tileset.columns, false))
    return false;
  const JsonValue* tiles = fields.get(kKeyTiles);
  if (tiles && tiles->kind != JsonValue::Kind::kArray)
    return fail(TiledProblem::kField, "tiles");
  const JsonValue* image = fields.get(kKeyImage);
  in_.tileset.has_image = image && image->kind == JsonValue::Kind::kString;
  return tiled::check_tileset(in_, tile_width, tile_height, margin, spacing, count);
}

bool JsonReader::check_tileset_file() {
  std::string type = "tileset";
  if (!string_field(in_, tileset_, kKeyType, &type)) return false;
  if (type != "tileset") return in_.fail(TiledProblem::kNotTileset);
  return check_tileset(tileset_);
}

bool JsonReader::check_layer(JsonLayer& layer) {
  const Fields& f = layer.fields;
  std::string name, encoding = "csv", compression;
  int64_t width = 0, height = 0;
  const JsonValue* id = f.get(kKeyId);
  if (!string_field(in_, f, kKeyName, &name)) return false;
  if (f.get(kKeyChunks)) return in_.fail(TiledProblem::kInfinite);
  if (!int_field(in_, f, kKeyWidth, &width, true) ||
      !int_field(in_, f, kKeyHeight, &height, true) ||
      !start_tile_layer(in_, name, id ? id->shown() : "", width, height) ||
      !string_field(in_, f, kKeyEncoding, &encoding) ||
      !string_field(in_, f, kKeyCompression, &compression) ||
      !check_encoding(in_, encoding, compression))
    return false;
  const JsonValue* data = f.get(kKeyData);
  if (!data) return in_.fail_in_layer(TiledProblem::kData);
  if (encoding == "base64") {
    if (data->kind != JsonValue::Kind::kString)
      return in_.fail_in_layer(TiledProblem::kData);
    return read_base64(in_, data->text, compression);
  }
  if (data->kind != JsonValue::Kind::kArray)
    return in_.fail_in_layer(TiledProblem::kData);
  if (!cell_count(in_, layer.gid_count)) return false;
  if (layer.gids_bad) return in_.fail_in_layer(TiledProblem::kData);
  in_.start_cells();
  CellWriter cells(*in_.layer);
  for (uint32_t gid : layer.gids) cells.add(gid);
  cells.finish();
  return true;
}

bool JsonReader::check_map() {
  std::string type = "map", orientation;
  if (!string_field(in_, map_, kKeyType, &type)) return false;
  if (type != "map") return in_.fail(TiledProblem::kNotMap);
  if (!string_field(in_, map_, kKeyOrientation, &orientation)) return false;
  if (!map_.get(kKeyOrientation))
    return fail(TiledProblem::kField, "orientation");
  if (const JsonValue* infinite = map_.get(kKeyInfinite)) {
    if (infinite->kind != JsonValue::Kind::kBool)
      return fail(TiledProblem::kField, "infinite");
    if (infinite->boolean) return in_.fail(TiledProblem::kInfinite);
  }
  int64_t tile_width = 0, tile_height = 0;
  if (!int_field(in_, map_, kKeyWidth, &in_.width, true) ||
      !int_field(in_, map_, kKeyHeight, &in_.height, true) ||
      !int_field(in_, map_, kKeyTileWidth, &tile_width, true) ||
      !int_field(in_, map_, kKeyTileHeight, &tile_height, true) ||
      !check_map_header(in_, orientation, tile_width, tile_height))
    return false;
  const JsonValue* tilesets = map_.get(kKeyTilesets);
  if (tilesets && tilesets->kind != JsonValue::Kind::kArray)
    return fail(TiledProblem::kField, "tilesets");
  if (tileset_count_ > 0) {
    in_.tilesets = 1;
    if (!int_field(in_, tileset_, kKeyFirstGid, &in_.tileset.first_gid, true))
      return false;
    if (in_.tileset.first_gid < 1)
      return fail(TiledProblem::kField, "firstgid");
    const JsonValue* source = tileset_.get(kKeySource);
    if (!source) {
      if (!check_tileset(tileset_)) return false;
    } else {
      if (source->kind != JsonValue::Kind::kString)
        return fail(TiledProblem::kField, "source");
      std::string bytes;
      if (!(*in_.tileset_files)(source->text, &bytes)) {
        in_.error->detail = source->text;
        return in_.fail(TiledProblem::kTilesetMissing);
      }
      if (!read_tileset_file_bytes(in_, source->text, bytes)) return false;
    }
    if (tileset_count_ > 1) return in_.fail(TiledProblem::kTilesets);
  }
  const JsonValue* layers = map_.get(kKeyLayers);
  if (layers && layers->kind != JsonValue::Kind::kArray)
    return fail(TiledProblem::kField, "layers");
  for (JsonLayer& layer : tile_layers_)
    if (!check_layer(layer)) return false;
  return true;
}

}  // namespace

bool read_json_map(Reading& in, std::string_view bytes) {
  JsonReader reader(in, false);
  return reader.read(bytes) && reader.check_map();
}

bool read_json_tileset_file(Reading& in, std::string_view bytes) {
  JsonReader reader(in, true);
  return reader.read(bytes) && reader.check_tileset_file();
}

}  // namespace tiled

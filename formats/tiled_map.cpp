#include "formats/tiled_map.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "formats/byte_order.h"
#include "formats/xml.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t kFlipFlags = 0xF0000000u;  // horizontal, vertical,
                                              // diagonal, hexagonal 120
constexpr int kMaxNesting = kMaxXmlDepth;

// ---------------------------------------------------------------------------
// Starter files

void append_number(std::string* out, int64_t n) {
  *out += std::to_string(n);
}

}  // namespace

std::string starter_tileset(std::string_view name, std::string_view image,
                            int64_t image_width, int64_t image_height,
                            int chips) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<tileset version=\"1.8\" name=\"";
  append_xml_escaped(&out, name);
  out += "\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"";
  append_number(&out, chips);
  out += "\" columns=\"";
  append_number(&out, image_width / kTiledTileSide);
  out += "\">\n <image source=\"";
  append_xml_escaped(&out, image);
  out += "\" width=\"";
  append_number(&out, image_width);
  out += "\" height=\"";
  append_number(&out, image_height);
  out += "\"/>\n";
  for (int k = 0; k < chips; ++k) {
    out += " <tile id=\"";
    append_number(&out, k);
    out +=
        "\">\n  <properties>\n"
        "   <property name=\"attribute\" type=\"int\" value=\"0\"/>\n"
        "  </properties>\n </tile>\n";
  }
  out += "</tileset>\n";
  return out;
}

std::string starter_tiled_map(std::string_view tileset_source, int chips) {
  const char* cell = chips > 0 ? "1" : "0";  // chip 0, or an empty cell
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<map version=\"1.8\" orientation=\"orthogonal\" "
      "renderorder=\"right-down\" width=\"16\" height=\"16\" "
      "tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" "
      "nextobjectid=\"1\">\n <tileset firstgid=\"1\" source=\"";
  append_xml_escaped(&out, tileset_source);
  out +=
      "\"/>\n <layer id=\"1\" name=\"Tile Layer 1\" width=\"16\" "
      "height=\"16\">\n  <data encoding=\"csv\">\n";
  for (int y = 0; y < kStarterMapSide; ++y) {
    for (int x = 0; x < kStarterMapSide; ++x) {
      out += cell;
      if (x + 1 < kStarterMapSide || y + 1 < kStarterMapSide) out += ',';
    }
    out += '\n';
  }
  out += "</data>\n </layer>\n</map>\n";
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Values

bool parse_int(std::string_view s, int64_t* value) {
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) i = 1;
  if (i == s.size() || s.size() - i > 18) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = negative ? -v : v;
  return true;
}

// Printable ASCII, cut short, for a message.
std::string plain(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 40))
    out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  if (s.size() > 40) out += "...";
  return out;
}

std::string layer_label(std::string_view name, std::string_view id) {
  bool ascii = !name.empty() && name.size() <= 64;
  for (char c : name) ascii = ascii && c >= 0x20 && c < 0x7F;
  if (ascii) return std::string(name);
  return "#" + plain(id);
}

struct Tileset {
  int64_t first_gid = 0;
  int64_t tile_count = 0;
  std::array<int32_t, kMaxChips> attributes{};
};

// A layer's cells, kept as they are read. Once the tileset is known (Tiled
// writes it before the layers), each gid becomes its chip number at once,
// one byte a cell, and the first cell that names no tile of the tileset is
// remembered; before that, the gids are kept as they come and become chip
// numbers when the whole map has been read.
struct Layer {
  std::string label;
  size_t cells = 0;
  uint64_t count = 0;  // gids seen, also past the cells
  bool to_chips = false;
  uint32_t first_gid = 0;
  uint32_t tiles = 0;
  std::vector<uint8_t> chips;  // when to_chips
  std::vector<uint32_t> gids;  // else
  int64_t bad_cell = -1;       // the first cell that holds no tile
  uint32_t bad_gid = 0;

  // The gids that firstgid (1 or more) and tilecount make valid. From
  // 0x10000000 on every gid carries a flag, so none is; below it, gid -
  // first_gid cannot wrap round into the tiles.
  void know_tileset(int64_t first, int64_t tile_count) {
    to_chips = true;
    const bool none = first >= 0x10000000;
    first_gid = none ? 0 : static_cast<uint32_t>(first);
    tiles = none ? 0 : static_cast<uint32_t>(tile_count);
  }
  void start(size_t cell_count) {
    cells = cell_count;
    count = 0;
    bad_cell = -1;
    if (to_chips) {
      chips.assign(cells, 0);
    } else {
      gids.assign(cells, 0);
    }
  }
};

// Puts gids into a layer's cells. It works on its own copy of the layer's
// state, handed back by finish(); a loop over many gids copies that state
// once more into a local, which the compiler can keep in registers: else
// every store of a single byte might, for all it knows, change it.
class CellWriter {
 public:
  explicit CellWriter(Layer& layer)
      : layer_(layer),
        state_{layer.to_chips ? layer.chips.data() : nullptr,
               layer.to_chips ? nullptr : layer.gids.data(),
               layer.cells,
               layer.count,
               layer.first_gid,
               layer.tiles,
               layer.bad_cell,
               layer.bad_gid} {}

  void add(uint32_t gid) { put(state_, gid); }
  // Gids as 32-bit little-endian numbers, in pieces of any length.
  void add_bytes(const uint8_t* p, size_t n) {
    size_t i = 0;
    if (have_ > 0) {  // the rest of a gid cut by the last piece
      i = std::min(n, 4 - have_);
      std::memcpy(partial_ + have_, p, i);
      have_ += i;
      if (have_ < 4) return;
      add(load_le32(partial_));
      have_ = 0;
    }
    State state = state_;
    for (; n - i >= 4; i += 4) put(state, load_le32(p + i));
    state_ = state;
    have_ = n - i;
    std::memcpy(partial_, p + i, have_);
  }

  void finish() {
    layer_.count = state_.count;
    layer_.bad_cell = state_.bad_cell;
    layer_.bad_gid = state_.bad_gid;
  }

 private:
  struct State {
    uint8_t* chips;
    uint32_t* gids;
    uint64_t cells;
    uint64_t count;
    uint32_t first_gid;
    uint32_t tiles;
    int64_t bad_cell;
    uint32_t bad_gid;
  };

  static void put(State& s, uint32_t gid) {
    if (s.count < s.cells) {
      if (s.chips) {
        const uint32_t chip = gid - s.first_gid;  // wraps below firstgid
        if (chip < s.tiles && (gid & kFlipFlags) == 0) {
          s.chips[s.count] = static_cast<uint8_t>(chip);
        } else if (gid != 0 && s.bad_cell < 0) {
          s.bad_cell = static_cast<int64_t>(s.count);
          s.bad_gid = gid;
        }
      } else {
        s.gids[s.count] = gid;
      }
    }
    ++s.count;
  }

  Layer& layer_;
  State state_;
  uint8_t partial_[4] = {};
  size_t have_ = 0;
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
  int tile_layers = 0;
  Layer layer;

  bool fail(TiledProblem problem) {
    error->problem = problem;
    return false;
  }
  bool fail(TiledProblem problem, std::string detail) {
    error->detail = plain(detail);
    return fail(problem);
  }
  bool fail_in_layer(TiledProblem problem) {
    error->layer = layer.label;
    return fail(problem);
  }
  int64_t cells() const { return width * height; }
  // The layer's cells are about to be read.
  void start_cells() {
    if (tilesets == 1) layer.know_tileset(tileset.first_gid, tileset.tile_count);
    layer.start(static_cast<size_t>(cells()));
  }
};

bool check_map_header(Reading& in, std::string_view orientation,
                      int64_t tile_width, int64_t tile_height) {
  if (orientation != "orthogonal")
    return in.fail(TiledProblem::kOrientation, std::string(orientation));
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

bool check_tileset(Reading& in, int64_t tile_width, int64_t tile_height,
                   int64_t margin, int64_t spacing, int64_t tile_count) {
  if (tile_width != kTiledTileSide || tile_height != kTiledTileSide) {
    in.error->value = static_cast<long>(tile_width);
    in.error->value2 = static_cast<long>(tile_height);
    return in.fail(TiledProblem::kTilesetTileSize);
  }
  if (margin != 0 || spacing != 0) return in.fail(TiledProblem::kMarginSpacing);
  if (tile_count < 0) return in.fail(TiledProblem::kField, "tilecount");
  if (tile_count > kMaxChips) return in.fail(TiledProblem::kTooManyTiles);
  in.tileset.tile_count = tile_count;
  return true;
}

// A tile's "attribute" property; type is null when it has none.
bool set_attribute(Reading& in, int64_t tile, const std::string* type,
                   bool is_int, int64_t int_value, bool is_bool,
                   bool bool_value, const std::string& shown_value) {
  in.error->value = static_cast<long>(tile);
  if (!type || (*type != "int" && *type != "bool"))
    return in.fail(TiledProblem::kAttributeType, type ? *type : "");
  int32_t bit;
  if (*type == "int") {
    if (!is_int) return in.fail(TiledProblem::kAttributeValue, shown_value);
    bit = static_cast<int32_t>(static_cast<uint64_t>(int_value) & 1);
  } else {
    if (!is_bool) return in.fail(TiledProblem::kAttributeValue, shown_value);
    bit = bool_value ? 1 : 0;
  }
  in.error->value = 0;
  if (tile >= 0 && tile < kMaxChips)
    in.tileset.attributes[static_cast<size_t>(tile)] = bit;
  return true;
}

// ---------------------------------------------------------------------------
// Cell data

// Base64 decoded a piece at a time, so that a layer's bytes need no
// buffer of their own size. White space may stand anywhere; padding ends
// the text, but for white space.
class Base64 {
 public:
  explicit Base64(std::string_view text) : text_(text) {}

  // Decodes into out, which has room for capacity bytes (3 or more);
  // returns how many it wrote, 0 only at the end of the text or when it
  // is not base64.
  size_t decode(uint8_t* out, size_t capacity) {
    static const auto table = [] {
      std::array<int8_t, 256> t{};
      t.fill(-1);
      const char* digits =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      for (int i = 0; i < 64; ++i)
        t[static_cast<uint8_t>(digits[i])] = static_cast<int8_t>(i);
      return t;
    }();
    const auto* text = reinterpret_cast<const uint8_t*>(text_.data());
    const size_t size = text_.size();
    size_t n = 0;
    while (!bad_ && pos_ < size && capacity - n >= 3) {
      // Four digits at a time while there are whole groups between the
      // white space.
      if (have_ == 0 && padding_ == 0) {
        size_t pos = pos_;  // a local, which the stores cannot change
        while (size - pos >= 4 && capacity - n >= 3) {
          const int a = table[text[pos]], b = table[text[pos + 1]],
                    c = table[text[pos + 2]], d = table[text[pos + 3]];
          if ((a | b | c | d) < 0) break;
          const uint32_t group = static_cast<uint32_t>(a) << 18 |
                                 static_cast<uint32_t>(b) << 12 |
                                 static_cast<uint32_t>(c) << 6 |
                                 static_cast<uint32_t>(d);
          out[n] = static_cast<uint8_t>(group >> 16);
          out[n + 1] = static_cast<uint8_t>(group >> 8);
          out[n + 2] = static_cast<uint8_t>(group);
          n += 3;
          pos += 4;
        }
        pos_ = pos;
        if (pos_ >= size || capacity - n < 3) break;
      }
      const char c = static_cast<char>(text[pos_++]);
      const int v = table[static_cast<uint8_t>(c)];
      if (v >= 0 && padding_ == 0) {
        group_ = (group_ << 6) | static_cast<uint32_t>(v);
        if (++have_ < 4) continue;
      } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        continue;
      } else if (c == '=' && have_ >= 2 && padding_ < 3) {
        ++padding_;
        ++have_;
        if (have_ < 4) continue;
        group_ <<= 6 * padding_;
      } else {
        bad_ = true;  // not base64, or something after the padding
        break;
      }
      out[n++] = static_cast<uint8_t>(group_ >> 16);
      if (padding_ < 2) out[n++] = static_cast<uint8_t>(group_ >> 8);
      if (padding_ < 1) out[n++] = static_cast<uint8_t>(group_);
      if (padding_ > 0) padding_ = 3;  // nothing may follow
      group_ = 0;
      have_ = 0;
    }
    return n;
  }
  bool at_end() const { return bad_ || pos_ == text_.size(); }
  // At the end: the text was base64 and ended with a whole group.
  bool good() const { return !bad_ && have_ == 0; }
  // Decodes the rest of the text and throws it away; true when there was
  // nothing but white space.
  bool drain() {
    uint8_t scrap[3 * 1024];
    bool empty = true;
    while (!at_end()) empty = decode(scrap, sizeof scrap) == 0 && empty;
    return empty;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  uint32_t group_ = 0;
  int have_ = 0;
  int padding_ = 0;
  bool bad_ = false;
};

// Pieces small enough to stay in the cache.
constexpr size_t kPieceBytes = 48 * 1024;

bool cell_count(Reading& in, uint64_t count) {
  if (count == static_cast<uint64_t>(in.cells())) return true;
  in.error->value = static_cast<long>(count > 100000000 ? 100000000 : count);
  in.error->value2 = static_cast<long>(in.cells());
  return in.fail_in_layer(TiledProblem::kCellCount);
}

// Reads a CSV list of gids from p up to end or up to the first byte that
// cannot be part of one (in a map, the '<' after the layer's text), into
// cells. Returns where it stopped, or null when the list up to there is
// not valid.
const char* parse_csv(const char* p, const char* const end, Layer& layer) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
  };
  auto is_digit = [](char c) { return static_cast<unsigned>(c - '0') < 10; };
  // The list ends where no more of it can follow.
  auto at_end = [&](const char* q) {
    return q == end || !(is_digit(*q) || *q == ',' || is_space(*q));
  };
  // The writer lives in this function alone, so that it can stay in
  // registers.
  CellWriter cells(layer);
  const char* stop = nullptr;
  while (p < end && is_space(*p)) ++p;
  if (at_end(p)) {
    stop = p;
  } else {
    for (;;) {  // at a byte of the list, not white space
      if (!is_digit(*p)) break;
      const char* const start = p;
      uint64_t v = static_cast<uint64_t>(*p++ - '0');
      // Ten digits hold every 32-bit number; more cannot be a gid.
      while (p < end && is_digit(*p) && p - start < 11)
        v = v * 10 + static_cast<uint64_t>(*p++ - '0');
      if (v > 0xFFFFFFFFu) break;
      cells.add(static_cast<uint32_t>(v));
      if (end - p >= 2 && *p == ',' && is_digit(p[1])) {  // "12,34": the usual case
        ++p;
        continue;
      }
      while (p < end && is_space(*p)) ++p;
      if (at_end(p)) {
        stop = p;
        break;
      }
      if (*p++ != ',') break;
      while (p < end && is_space(*p)) ++p;
      if (at_end(p)) break;  // a comma ends the list
    }
  }
  cells.finish();
  return stop;
}

bool read_csv(Reading& in, std::string_view text) {
  in.start_cells();
  const char* const end = text.data() + text.size();
  const char* const stop = parse_csv(text.data(), end, in.layer);
  if (stop != end) return in.fail_in_layer(TiledProblem::kData);
  return cell_count(in, in.layer.count);
}

// A zlib or gzip stream must hold exactly the layer's bytes; inflating
// stops one byte past them, which is enough to see that it holds more.
bool read_base64(Reading& in, std::string_view text,
                 std::string_view compression) {
  Base64 base64(text);
  in.start_cells();
  CellWriter cells(in.layer);
  const uint64_t expected = static_cast<uint64_t>(in.cells()) * 4;
  std::vector<uint8_t> piece(kPieceBytes);
  if (compression.empty()) {
    uint64_t got = 0;
    while (const size_t n = base64.decode(piece.data(), piece.size())) {
      cells.add_bytes(piece.data(), n);
      got += n;
    }
    cells.finish();
    if (!base64.good() || got % 4 != 0)
      return in.fail_in_layer(TiledProblem::kData);
    return cell_count(in, got / 4);
  }

  z_stream z{};
  if (inflateInit2(&z, compression == "gzip" ? 16 + MAX_WBITS : MAX_WBITS) !=
      Z_OK)
    return in.fail_in_layer(TiledProblem::kData);
  std::vector<uint8_t> packed(kPieceBytes);
  const uint64_t limit = expected + 1;
  uint64_t got = 0;
  int result = Z_OK;
  for (;;) {
    if (z.avail_in == 0 && !base64.at_end()) {
      z.next_in = packed.data();
      z.avail_in = static_cast<uInt>(base64.decode(packed.data(), packed.size()));
    }
    const size_t room =
        static_cast<size_t>(std::min<uint64_t>(piece.size(), limit - got));
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(room);
    result = inflate(&z, Z_NO_FLUSH);
    const size_t produced = room - z.avail_out;
    cells.add_bytes(piece.data(), produced);
    got += produced;
    if (result == Z_STREAM_END || got == limit) break;
    if (result != Z_OK && result != Z_BUF_ERROR) break;
    // No progress, and no more input to make any.
    if (result == Z_BUF_ERROR && (z.avail_in != 0 || base64.at_end())) break;
  }
  cells.finish();
  const bool rest = z.avail_in != 0;
  inflateEnd(&z);
  // What follows in the text is base64 too, and after the stream's end
  // there is nothing.
  const bool nothing_after = base64.drain() && !rest;
  if (!base64.good()) return in.fail_in_layer(TiledProblem::kData);
  const bool whole = result == Z_STREAM_END && nothing_after;
  const bool too_many =
      got == limit && (whole || result == Z_OK || result == Z_BUF_ERROR);
  if (too_many) {
    in.error->value2 = static_cast<long>(in.cells());
    in.error->value = static_cast<long>(in.cells()) + 1;
    return in.fail_in_layer(TiledProblem::kCellCount);
  }
  if (!whole) return in.fail_in_layer(TiledProblem::kData);
  return cell_count(in, got / 4);
}

// The encoding and compression of a layer's data, before it is read.
bool check_encoding(Reading& in, std::string_view encoding,
                    std::string_view compression) {
  if (encoding != "csv" && encoding != "base64") {
    in.error->detail = plain(encoding);
    return in.fail_in_layer(TiledProblem::kEncoding);
  }
  if (compression == "zstd") return in.fail_in_layer(TiledProblem::kZstd);
  if (!compression.empty() &&
      (encoding != "base64" || (compression != "zlib" && compression != "gzip"))) {
    in.error->detail = plain(compression);
    return in.fail_in_layer(TiledProblem::kCompression);
  }
  return true;
}

bool start_tile_layer(Reading& in, std::string_view name, std::string_view id,
                      int64_t width, int64_t height) {
  in.layer.label = layer_label(name, id);
  if (++in.tile_layers > 1) return in.fail_in_layer(TiledProblem::kTileLayers);
  if (width != in.width || height != in.height)
    return in.fail_in_layer(TiledProblem::kLayerSize);
  return true;
}

bool read_tileset_file_bytes(Reading& in, const std::string& file,
                             std::string_view bytes);

// ---------------------------------------------------------------------------
// TMX

class Tmx {
 public:
  Tmx(Reading& in, std::string_view bytes) : in_(in), xml_(bytes) {}

  bool read_map();
  // The tileset file's root element and its content.
  bool read_tileset_file();

 private:
  bool fail_xml() {
    in_.error->line = xml_.line();
    return in_.fail(xml_.error() == XmlError::kDoctype ? TiledProblem::kDoctype
                                                       : TiledProblem::kXml);
  }
  // The next event; false after a reading error.
  bool next(XmlReader::Event* event) {
    *event = xml_.next();
    return *event != XmlReader::Event::kError || fail_xml();
  }
  bool int_attribute(const char* name, int64_t* value, bool required) {
    const std::string* text = xml_.attribute(name);
    if (!text) return !required || in_.fail(TiledProblem::kField, name);
    return parse_int(*text, value) || in_.fail(TiledProblem::kField, name);
  }
  std::string text_attribute(const char* name) {
    const std::string* text = xml_.attribute(name);
    return text ? *text : std::string();
  }
  bool skip();  // the rest of the element just started
  bool read_layers();  // the content of the map or of a group
  bool read_tileset_reference();
  bool read_tileset();  // the tileset element just started
  bool read_tile();
  bool read_layer();
  bool read_data();

  Reading& in_;
  XmlReader xml_;
};

bool Tmx::skip() {
  const int depth = xml_.depth();
  XmlReader::Event event;
  do {
    if (!next(&event)) return false;
  } while (!(event == XmlReader::Event::kEnd && xml_.depth() < depth));
  return true;
}

bool Tmx::read_map() {
  XmlReader::Event event;
  if (!next(&event)) return false;
  if (xml_.name() != "map") return in_.fail(TiledProblem::kNotMap);
  int64_t tile_width = 0, tile_height = 0;
  const std::string* orientation = xml_.attribute("orientation");
  if (!orientation) return in_.fail(TiledProblem::kField, "orientation");
  const std::string infinite = text_attribute("infinite");
  if (infinite == "1") return in_.fail(TiledProblem::kInfinite);
  if (!infinite.empty() && infinite != "0")
    return in_.fail(TiledProblem::kField, "infinite");
  const std::string orientation_text = *orientation;
  if (!int_attribute("width", &in_.width, true) ||
      !int_attribute("height", &in_.height, true) ||
      !int_attribute("tilewidth", &tile_width, true) ||
      !int_attribute("tileheight", &tile_height, true) ||
      !check_map_header(in_, orientation_text, tile_width, tile_height))
    return false;
  if (!read_layers()) return false;
  if (!next(&event)) return false;
  if (event != XmlReader::Event::kDone) return fail_xml();
  return true;
}

bool Tmx::read_layers() {
  const int depth = xml_.depth();
  const bool in_map = depth == 1;
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) return true;
    if (event != XmlReader::Event::kStart) continue;
    const std::string& name = xml_.name();
    bool ok;
    if (name == "layer") {
      ok = read_layer();
    } else if (name == "group") {
      ok = read_layers();
    } else if (name == "tileset" && in_map) {
      ok = read_tileset_reference();
    } else {
      ok = skip();
    }
    if (!ok) return false;
  }
}

bool Tmx::read_tileset_reference() {
  if (++in_.tilesets > 1) return in_.fail(TiledProblem::kTilesets);
  if (!int_attribute("firstgid", &in_.tileset.first_gid, true)) return false;
  if (in_.tileset.first_gid < 1) return in_.fail(TiledProblem::kField, "firstgid");
  const std::string* source = xml_.attribute("source");
  if (!source) return read_tileset();
  const std::string file = *source;
  if (!skip()) return false;
  std::string bytes;
  if (!(*in_.tileset_files)(file, &bytes)) {
    in_.error->detail = plain(file);
    return in_.fail(TiledProblem::kTilesetMissing);
  }
  return read_tileset_file_bytes(in_, file, bytes);
}

bool Tmx::read_tileset_file() {
  XmlReader::Event event;
  if (!next(&event)) return false;
  if (xml_.name() != "tileset") return in_.fail(TiledProblem::kNotTileset);
  if (!read_tileset()) return false;
  if (!next(&event)) return false;
  return event == XmlReader::Event::kDone || fail_xml();
}

bool Tmx::read_tileset() {
  int64_t tile_width = 0, tile_height = 0, margin = 0, spacing = 0, count = 0;
  if (!int_attribute("tilewidth", &tile_width, true) ||
      !int_attribute("tileheight", &tile_height, true) ||
      !int_attribute("margin", &margin, false) ||
      !int_attribute("spacing", &spacing, false) ||
      !int_attribute("tilecount", &count, true) ||
      !check_tileset(in_, tile_width, tile_height, margin, spacing, count))
    return false;
  const int depth = xml_.depth();
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) return true;
    if (event != XmlReader::Event::kStart) continue;
    if (!(xml_.name() == "tile" && xml_.depth() == depth + 1 ? read_tile()
                                                               : skip()))
      return false;
  }
}

bool Tmx::read_tile() {
  int64_t id = 0;
  if (!int_attribute("id", &id, true)) return false;
  if (id < 0) return in_.fail(TiledProblem::kField, "id");
  const int depth = xml_.depth();
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) return true;
    if (event != XmlReader::Event::kStart) continue;
    const bool property = xml_.name() == "property" &&
                          xml_.depth() == depth + 2;  // in <properties>
    const bool properties =
        xml_.name() == "properties" && xml_.depth() == depth + 1;
    if (properties) continue;  // its properties follow as its children
    if (!property || text_attribute("name") != "attribute") {
      if (!skip()) return false;
      continue;
    }
    const std::string* type = xml_.attribute("type");
    const std::string type_text = type ? *type : "";
    const std::string value = text_attribute("value");
    int64_t number = 0;
    const bool is_int = parse_int(value, &number);
    if (!set_attribute(in_, id, type ? &type_text : nullptr, is_int, number,
                       value == "true" || value == "false", value == "true",
                       value) ||
        !skip())
      return false;
  }
}

bool Tmx::read_layer() {
  int64_t width = 0, height = 0;
  const std::string name = text_attribute("name");
  const std::string id = text_attribute("id");
  if (!int_attribute("width", &width, true) ||
      !int_attribute("height", &height, true) ||
      !start_tile_layer(in_, name, id, width, height))
    return false;
  const int depth = xml_.depth();
  bool data = false;
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) break;
    if (event != XmlReader::Event::kStart) continue;
    if (xml_.name() == "data" && !data) {
      data = true;
      if (!read_data()) return false;
    } else if (!skip()) {
      return false;
    }
  }
  return data || in_.fail_in_layer(TiledProblem::kData);
}

bool Tmx::read_data() {
  const std::string encoding = text_attribute("encoding");
  const std::string compression = text_attribute("compression");
  if (xml_.attribute("encoding") && !check_encoding(in_, encoding, compression))
    return false;
  if (!xml_.attribute("encoding") && !compression.empty()) {
    in_.error->detail = plain(compression);
    return in_.fail_in_layer(TiledProblem::kCompression);
  }
  const int depth = xml_.depth();
  if (encoding.empty()) in_.start_cells();  // for <tile> elements
  // A CSV layer is read where it stands in the map, in the same pass that
  // finds its end. That stands for the layer's text when it is the only
  // piece of it (Tiled writes it so); else the text is gathered and read
  // again.
  std::string_view text;
  bool csv_read = false;
  bool csv_good = false;
  if (encoding == "csv") {
    const std::string_view ahead = xml_.text_ahead();
    if (!ahead.empty()) {
      in_.start_cells();
      const char* const stop =
          parse_csv(ahead.data(), ahead.data() + ahead.size(), in_.layer);
      if (stop) {
        text = ahead.substr(0, static_cast<size_t>(stop - ahead.data()));
        xml_.skip_plain_text(text.size());
        csv_read = true;
        csv_good = true;
      }
    }
  }
  // The data's text: where it stands in the map when it comes in one
  // piece, as Tiled writes it, else gathered.
  std::string gathered;
  int pieces = csv_read ? 1 : 0;
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) break;
    if (event == XmlReader::Event::kText) {
      csv_good = false;  // more than one piece
      if (pieces++ == 0 && !xml_.text_is_decoded()) {
        text = xml_.text();  // stays valid: it lies in the document
        continue;
      }
      if (!text.empty() && gathered.empty()) gathered.assign(text);
      xml_.append_text_to(&gathered);
      text = gathered;
      continue;
    }
    if (event != XmlReader::Event::kStart) continue;
    if (xml_.name() == "chunk") return in_.fail(TiledProblem::kInfinite);
    if (xml_.name() != "tile" || !encoding.empty())
      return in_.fail_in_layer(TiledProblem::kData);
    int64_t gid = 0;
    if (!int_attribute("gid", &gid, false)) return false;
    if (gid < 0 || gid > 0xFFFFFFFF) return in_.fail_in_layer(TiledProblem::kData);
    CellWriter cells(in_.layer);
    cells.add(static_cast<uint32_t>(gid));
    cells.finish();
    if (!skip()) return false;
  }
  if (encoding == "csv") {
    if (csv_good) return cell_count(in_, in_.layer.count);
    return read_csv(in_, text);
  }
  if (encoding == "base64") return read_base64(in_, text, compression);
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t')
      return in_.fail_in_layer(TiledProblem::kData);
  return cell_count(in_, in_.layer.count);
}

// ---------------------------------------------------------------------------
// JSON

// nlohmann-json's own document builder, keeping where a parse failed.
class JsonBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  JsonBuilder(Json& root, size_t* where)
      : json_sax_dom_parser(root, false), where_(where) {}
  template <class Exception>
  bool parse_error(size_t position, const std::string& /*last token*/,
                   const Exception& /*error*/) {
    *where_ = position;
    return false;
  }

 private:
  size_t* where_;
};

bool parse_json(Reading& in, std::string_view bytes, Json* root) {
  size_t where = 0;
  JsonBuilder builder(*root, &where);
  const bool ok = Json::sax_parse(bytes.begin(), bytes.end(), &builder,
                                  nlohmann::detail::input_format_t::json, true);
  if (!ok) {
    in.error->line = static_cast<long>(where);
    return in.fail(TiledProblem::kJson);
  }
  if (!root->is_object()) return in.fail(TiledProblem::kJsonNotObject);
  return true;
}

const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool json_int(const Json& j, int64_t* value) {
  if (j.is_number_unsigned()) {
    const uint64_t v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return false;
    *value = static_cast<int64_t>(v);
    return true;
  }
  if (!j.is_number_integer()) return false;
  *value = j.get<int64_t>();
  return true;
}

bool int_member(Reading& in, const Json& object, const char* key,
                int64_t* value, bool required) {
  const Json* j = member(object, key);
  if (!j) return !required || in.fail(TiledProblem::kField, key);
  return json_int(*j, value) || in.fail(TiledProblem::kField, key);
}

bool string_member(Reading& in, const Json& object, const char* key,
                   std::string* value) {
  const Json* j = member(object, key);
  if (!j) return true;
  if (!j->is_string()) return in.fail(TiledProblem::kField, key);
  *value = j->get_ref<const std::string&>();
  return true;
}

bool read_json_tileset(Reading& in, const Json& tileset) {
  int64_t tile_width = 0, tile_height = 0, margin = 0, spacing = 0, count = 0;
  if (!int_member(in, tileset, "tilewidth", &tile_width, true) ||
      !int_member(in, tileset, "tileheight", &tile_height, true) ||
      !int_member(in, tileset, "margin", &margin, false) ||
      !int_member(in, tileset, "spacing", &spacing, false) ||
      !int_member(in, tileset, "tilecount", &count, true) ||
      !check_tileset(in, tile_width, tile_height, margin, spacing, count))
    return false;
  const Json* tiles = member(tileset, "tiles");
  if (!tiles) return true;
  if (!tiles->is_array()) return in.fail(TiledProblem::kField, "tiles");
  for (const Json& tile : *tiles) {
    int64_t id = 0;
    if (!tile.is_object()) return in.fail(TiledProblem::kField, "tiles");
    if (!int_member(in, tile, "id", &id, true)) return false;
    if (id < 0) return in.fail(TiledProblem::kField, "id");
    const Json* properties = member(tile, "properties");
    if (!properties) continue;
    if (!properties->is_array())
      return in.fail(TiledProblem::kField, "properties");
    for (const Json& property : *properties) {
      if (!property.is_object())
        return in.fail(TiledProblem::kField, "properties");
      std::string name, type;
      if (!string_member(in, property, "name", &name) ||
          !string_member(in, property, "type", &type))
        return false;
      if (name != "attribute") continue;
      const Json* value = member(property, "value");
      int64_t number = 0;
      const bool is_int = value && json_int(*value, &number);
      const bool is_bool = value && value->is_boolean();
      const std::string shown = value ? value->dump() : std::string();
      if (!set_attribute(in, id, member(property, "type") ? &type : nullptr,
                         is_int, number, is_bool,
                         is_bool && value->get<bool>(), shown))
        return false;
    }
  }
  return true;
}

bool read_json_layer(Reading& in, const Json& layer) {
  std::string name, encoding = "csv", compression;
  int64_t width = 0, height = 0;
  const Json* id = member(layer, "id");
  if (!string_member(in, layer, "name", &name)) return false;
  if (member(layer, "chunks")) return in.fail(TiledProblem::kInfinite);
  if (!int_member(in, layer, "width", &width, true) ||
      !int_member(in, layer, "height", &height, true) ||
      !start_tile_layer(in, name, id ? id->dump() : "", width, height) ||
      !string_member(in, layer, "encoding", &encoding) ||
      !string_member(in, layer, "compression", &compression) ||
      !check_encoding(in, encoding, compression))
    return false;
  const Json* data = member(layer, "data");
  if (!data) return in.fail_in_layer(TiledProblem::kData);
  if (encoding == "base64") {
    if (!data->is_string()) return in.fail_in_layer(TiledProblem::kData);
    return read_base64(in, data->get_ref<const std::string&>(), compression);
  }
  if (!data->is_array()) return in.fail_in_layer(TiledProblem::kData);
  if (!cell_count(in, data->size())) return false;
  in.start_cells();
  CellWriter cells(in.layer);
  for (const Json& gid : *data) {
    int64_t v = 0;
    if (!json_int(gid, &v) || v < 0 || v > 0xFFFFFFFF)
      return in.fail_in_layer(TiledProblem::kData);
    cells.add(static_cast<uint32_t>(v));
  }
  cells.finish();
  return true;
}

bool read_json_layers(Reading& in, const Json& layers, int depth) {
  if (!layers.is_array()) return in.fail(TiledProblem::kField, "layers");
  if (depth > kMaxNesting) return in.fail(TiledProblem::kField, "layers");
  for (const Json& layer : layers) {
    if (!layer.is_object()) return in.fail(TiledProblem::kField, "layers");
    std::string type;
    if (!string_member(in, layer, "type", &type)) return false;
    if (type == "tilelayer") {
      if (!read_json_layer(in, layer)) return false;
    } else if (type == "group") {
      const Json* inner = member(layer, "layers");
      if (inner && !read_json_layers(in, *inner, depth + 1)) return false;
    }
  }
  return true;
}

bool read_json_map(Reading& in, std::string_view bytes) {
  Json root;
  if (!parse_json(in, bytes, &root)) return false;
  std::string type = "map", orientation;
  if (!string_member(in, root, "type", &type)) return false;
  if (type != "map") return in.fail(TiledProblem::kNotMap);
  if (!string_member(in, root, "orientation", &orientation)) return false;
  if (!member(root, "orientation"))
    return in.fail(TiledProblem::kField, "orientation");
  if (const Json* infinite = member(root, "infinite")) {
    if (!infinite->is_boolean()) return in.fail(TiledProblem::kField, "infinite");
    if (infinite->get<bool>()) return in.fail(TiledProblem::kInfinite);
  }
  int64_t tile_width = 0, tile_height = 0;
  if (!int_member(in, root, "width", &in.width, true) ||
      !int_member(in, root, "height", &in.height, true) ||
      !int_member(in, root, "tilewidth", &tile_width, true) ||
      !int_member(in, root, "tileheight", &tile_height, true) ||
      !check_map_header(in, orientation, tile_width, tile_height))
    return false;
  if (const Json* tilesets = member(root, "tilesets")) {
    if (!tilesets->is_array()) return in.fail(TiledProblem::kField, "tilesets");
    for (const Json& tileset : *tilesets) {
      if (++in.tilesets > 1) return in.fail(TiledProblem::kTilesets);
      if (!tileset.is_object()) return in.fail(TiledProblem::kField, "tilesets");
      if (!int_member(in, tileset, "firstgid", &in.tileset.first_gid, true))
        return false;
      if (in.tileset.first_gid < 1)
        return in.fail(TiledProblem::kField, "firstgid");
      const Json* source = member(tileset, "source");
      if (!source) {
        if (!read_json_tileset(in, tileset)) return false;
        continue;
      }
      if (!source->is_string()) return in.fail(TiledProblem::kField, "source");
      const std::string file = source->get_ref<const std::string&>();
      std::string tileset_bytes;
      if (!(*in.tileset_files)(file, &tileset_bytes)) {
        in.error->detail = plain(file);
        return in.fail(TiledProblem::kTilesetMissing);
      }
      if (!read_tileset_file_bytes(in, file, tileset_bytes)) return false;
    }
  }
  const Json* layers = member(root, "layers");
  return !layers || read_json_layers(in, *layers, 0);
}

// The tileset file's format is told by its first character.
bool read_tileset_file_bytes(Reading& in, const std::string& file,
                             std::string_view bytes) {
  const std::string map_file = in.error->file;
  in.error->file = file;
  size_t start = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (start < bytes.size() &&
         (bytes[start] == ' ' || bytes[start] == '\n' ||
          bytes[start] == '\r' || bytes[start] == '\t'))
    ++start;
  bool ok;
  if (start < bytes.size() && bytes[start] == '<') {
    ok = Tmx(in, bytes).read_tileset_file();
  } else {
    Json root;
    std::string type = "tileset";
    ok = parse_json(in, bytes, &root) &&
         string_member(in, root, "type", &type) &&
         (type == "tileset" || in.fail(TiledProblem::kNotTileset)) &&
         read_json_tileset(in, root);
  }
  if (ok) in.error->file = map_file;
  return ok;
}

}  // namespace

bool read_tiled_map(std::string_view bytes, bool json,
                    const std::string& file, const TilesetFiles& tilesets,
                    TiledMap* map, TiledError* error) {
  *error = TiledError();
  error->file = file;
  Reading in(error, &tilesets);
  const bool ok = json ? read_json_map(in, bytes) : Tmx(in, bytes).read_map();
  auto side = [](int64_t v) {
    return static_cast<int32_t>(v < 0 ? 0 : v > kMaxTiledSide + 1 ? kMaxTiledSide + 1 : v);
  };
  map->width = side(in.width);
  map->height = side(in.height);
  if (!ok) return false;
  if (in.tilesets == 0) return in.fail(TiledProblem::kNoTileset);
  if (in.tile_layers == 0) return in.fail(TiledProblem::kNoTileLayer);

  const Tileset& tileset = in.tileset;
  map->tiles = static_cast<int>(tileset.tile_count);
  map->attributes = tileset.attributes;
  Layer& layer = in.layer;
  if (!layer.to_chips) {  // the tileset came after the layer
    std::vector<uint32_t> gids;
    gids.swap(layer.gids);
    layer.know_tileset(tileset.first_gid, tileset.tile_count);
    layer.start(gids.size());
    CellWriter cells(layer);
    for (uint32_t gid : gids) cells.add(gid);
    cells.finish();
  }
  if (layer.bad_cell >= 0) {
    error->x = static_cast<long>(layer.bad_cell % in.width);
    error->y = static_cast<long>(layer.bad_cell / in.width);
    if (layer.bad_gid & kFlipFlags) return in.fail_in_layer(TiledProblem::kFlipped);
    error->value = static_cast<long>(layer.bad_gid);
    return in.fail_in_layer(TiledProblem::kGidOutside);
  }
  map->cells.swap(layer.chips);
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
  gids->swap(in.layer.gids);
  return true;
}

#include "formats/tiled_map.h"

#include <libdeflate.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>

#include "formats/byte_order.h"
#include "formats/xml.h"
#include "host/ascii.h"
#include "host/cpu_features.h"
#if defined(HOST_CAN_TARGET_SSSE3)
#include <tmmintrin.h>
#endif

namespace {

using Json = nlohmann::json;

constexpr uint32_t kFlipFlags = 0xF0000000u;  // horizontal, vertical,
                                              // diagonal, hexagonal 120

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

// A text from the file for a message (a field's value, a type), cut
// short at a character's start. It stays UTF-8, as the file holds it.
std::string cut(std::string_view s) {
  constexpr size_t kShown = 40;
  if (s.size() <= kShown) return std::string(s);
  size_t n = kShown;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n)) + "...";
}

// A layer as messages name it: by its name, or by "#" and its id when it
// has none.
std::string layer_label(std::string_view name, std::string_view id) {
  if (name.empty()) return "#" + cut(id);
  constexpr size_t kShown = 64;
  if (name.size() <= kShown) return std::string(name);
  return cut(name.substr(0, kShown + 1));
}

// The layer whose every non-empty cell marks a wall: "attribute", in any
// case of its letters.
bool is_attribute_layer(std::string_view name) {
  return equals_ignoring_ascii_case(name, "attribute");
}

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

// The chips of n gids: gid - first where that is one of the tiles, else 0
// (an empty cell, or one to be refused), in a loop the compiler makes
// vector code of. Returns the index of the first gid that is neither
// empty nor a tile, or n.
template <class Gid>
size_t gids_to_chips(const Gid* gids, size_t n, uint32_t first, uint32_t tiles,
                     uint8_t* __restrict out) {
  uint32_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t chip = gids[i] - first;  // wraps below firstgid
    const uint32_t tile = chip < tiles;
    out[i] = static_cast<uint8_t>(tile ? chip : 0);
    bad |= (tile ^ 1) & (gids[i] != 0);
  }
  if (!bad) return n;
  size_t i = 0;
  while (uint32_t{gids[i]} - first < tiles || gids[i] == 0) ++i;
  return i;
}

// The same for gids of one byte, in byte arithmetic where it gives the same
// (sixteen at a time in a vector): where every gid below firstgid wraps
// round to 256 - firstgid or more, which is no tile.
size_t small_gids_to_chips(const uint8_t* gids, size_t n, uint32_t first,
                           uint32_t tiles, uint8_t* __restrict out) {
  if (first + tiles > 256) return gids_to_chips(gids, n, first, tiles, out);
  const auto first_gid = static_cast<uint8_t>(first);
  const auto tile_count = static_cast<uint8_t>(tiles);
  uint8_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto chip = static_cast<uint8_t>(gids[i] - first_gid);
    const uint8_t tile = chip < tile_count;
    out[i] = tile ? chip : 0;
    bad |= (tile ^ 1) & (gids[i] != 0);
  }
  if (!bad) return n;
  return gids_to_chips(gids, n, first, tiles, out);
}

#if defined(__SSE2__)
// The chips of the gids at memory, 32-bit little-endian numbers, as
// gids_to_chips() makes them, sixteen at a time with SSE2 and into the
// same memory: chip i goes to byte i once the 64 bytes it is written with
// have been read, and never reaches a gid still to be read. Returns how
// many gids it made chips of, from the first: a multiple of sixteen,
// short of the first sixteen that hold a gid neither empty nor a tile.
size_t gids_to_chips_in_place(uint8_t* memory, size_t n, uint32_t first,
                              uint32_t tiles) {
  // chip < tiles, unsigned, as signed numbers with their top bits flipped
  const __m128i top = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i first_gid = _mm_set1_epi32(static_cast<int>(first));
  const __m128i limit = _mm_set1_epi32(static_cast<int>(tiles ^ 0x80000000u));
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; n - i >= 16; i += 16) {
    const auto* const in = reinterpret_cast<const __m128i*>(memory + 4 * i);
    __m128i chips[4];
    __m128i good = _mm_set1_epi32(-1);
    for (int k = 0; k < 4; ++k) {
      const __m128i gid = _mm_loadu_si128(in + k);
      const __m128i chip = _mm_sub_epi32(gid, first_gid);
      const __m128i tile = _mm_cmplt_epi32(_mm_xor_si128(chip, top), limit);
      chips[k] = _mm_and_si128(chip, tile);
      good =
          _mm_and_si128(good, _mm_or_si128(tile, _mm_cmpeq_epi32(gid, zero)));
    }
    if (_mm_movemask_epi8(good) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(memory + i),
                     _mm_packus_epi16(_mm_packs_epi32(chips[0], chips[1]),
                                      _mm_packs_epi32(chips[2], chips[3])));
  }
  return i;
}
#endif

// A layer's cells, kept as they are read. Once the tileset is known (Tiled
// writes it before the layers), each gid becomes its chip number at once,
// one byte a cell, and the first cell that names no tile of the tileset is
// remembered; before that, the gids are kept as they come and become chip
// numbers when the whole map has been read.
struct Layer {
  std::string label;
  bool attribute = false;  // the attribute layer: kept as gids
  size_t cells = 0;
  uint64_t count = 0;  // gids seen, also past the cells
  bool to_chips = false;
  uint32_t first_gid = 0;
  uint32_t tiles = 0;
  host::PageVector<uint8_t> chips;  // when to_chips
  host::PageVector<uint32_t> gids;  // else
  int64_t bad_cell = -1;       // the first cell that holds no tile
  uint32_t bad_gid = 0;

  // The gids that firstgid (1 or more) and tilecount make valid. From
  // 0x10000000 on every gid carries a flag, so none is: the tiles end
  // below it, and then gid - first_gid of a gid with a flag, or of one
  // below firstgid (which wraps round), is never a tile.
  void know_tileset(int64_t first, int64_t tile_count) {
    to_chips = true;
    constexpr int64_t kFlagged = 0x10000000;
    const bool none = first >= kFlagged;
    first_gid = none ? 0 : static_cast<uint32_t>(first);
    tiles = none
                ? 0
                : static_cast<uint32_t>(std::min(tile_count, kFlagged - first));
  }
  // With gid_room, the cells' memory has room for that many bytes of
  // 32-bit little-endian gids (4 a cell), for a stream to be inflated into
  // (gid_room()): a large layer then takes no second buffer of its size.
  void start(size_t cell_count, bool gid_room = false) {
    cells = cell_count;
    count = 0;
    bad_cell = -1;
    if (to_chips) {
      chips.assign(gid_room ? 4 * cells : cells, 0);
    } else {
      gids.assign(cells, 0);
    }
  }
  uint8_t* gid_room() {
    return to_chips ? chips.data() : reinterpret_cast<uint8_t*>(gids.data());
  }
  // The n gids inflated into the room become the cells where they stand:
  // chip i is written once gid i is read, and never reaches a gid still to
  // be read.
  void take_gids(size_t n) {
    n = std::min(n, cells);
    count = n;
    const uint8_t* const in = gid_room();
    if (!to_chips) {
      for (size_t i = 0; i < n; ++i) gids[i] = load_le32(in + 4 * i);
      return;
    }
    size_t from = 0;
#if defined(__SSE2__)
    from = gids_to_chips_in_place(chips.data(), n, first_gid, tiles);
#endif
    // A block at a time through a copy, so that the chips are made from
    // other memory than they are written to.
    constexpr size_t kBlock = 4096;
    uint32_t block[kBlock];
    for (size_t start = from; start < n; start += kBlock) {
      const size_t m = std::min(kBlock, n - start);
      for (size_t k = 0; k < m; ++k) block[k] = load_le32(in + 4 * (start + k));
      const size_t bad =
          gids_to_chips(block, m, first_gid, tiles, chips.data() + start);
      if (bad < m && bad_cell < 0) {
        bad_cell = static_cast<int64_t>(start + bad);
        bad_gid = block[bad];
      }
    }
    chips.resize(cells);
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
  // Gids of 32 bits, or of one byte (those below 256).
  template <class Gid>
  void add(const Gid* gids, size_t n) {
    State& s = state_;
    if (s.chips && s.cells - std::min(s.count, s.cells) >= n) {
      const size_t bad =
          sizeof(Gid) == 1
              ? small_gids_to_chips(reinterpret_cast<const uint8_t*>(gids), n,
                                    s.first_gid, s.tiles, s.chips + s.count)
              : gids_to_chips(gids, n, s.first_gid, s.tiles, s.chips + s.count);
      if (bad < n && s.bad_cell < 0) {
        s.bad_cell = static_cast<int64_t>(s.count + bad);
        s.bad_gid = gids[bad];
      }
      s.count += n;
      return;
    }
    State state = state_;
    for (size_t i = 0; i < n; ++i) put(state, gids[i]);
    state_ = state;
  }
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
    // Whole gids in batches for the loop above.
    constexpr size_t kBatch = 4096;
    uint32_t gids[kBatch];
    while (n - i >= 4) {
      const size_t batch = std::min(kBatch, (n - i) / 4);
      for (size_t k = 0; k < batch; ++k) gids[k] = load_le32(p + i + 4 * k);
      add(gids, batch);
      i += 4 * batch;
    }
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
        if (chip < s.tiles) {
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
                       std::string_view shown_value) {
  Attribute a;
  if (!type || (*type != "int" && *type != "bool")) {
    a.problem = TiledProblem::kAttributeType;
    a.detail = cut(type ? *type : "");
  } else if (*type == "int" ? !is_int : !is_bool) {
    a.problem = TiledProblem::kAttributeValue;
    a.detail = cut(shown_value);
  } else if (*type == "int") {
    a.bit = static_cast<int32_t>(static_cast<uint64_t>(int_value) & 1);
  } else {
    a.bit = bool_value ? 1 : 0;
  }
  return a;
}

// Keeps a tile's attribute, or the first tile's whose attribute is wrong.
void keep_attribute(Tileset& tileset, int64_t tile, const Attribute& a) {
  if (a.problem != TiledProblem::kNone) {
    if (tileset.attribute_problem == TiledProblem::kNone) {
      tileset.attribute_problem = a.problem;
      tileset.attribute_tile = tile;
      tileset.attribute_detail = a.detail;
    }
    return;
  }
  if (tile >= 0 && tile < kMaxChips)
    tileset.attributes[static_cast<size_t>(tile)] = a.bit;
}

// The tileset's own fields, once its tiles have been read. A collection of
// images comes first: its tiles have no sheet, and so no chip numbers, and
// their size is that of the largest picture.
bool check_tileset(Reading& in, int64_t tile_width, int64_t tile_height,
                   int64_t margin, int64_t spacing, int64_t tile_count) {
  Tileset& tileset = in.tileset;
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
  tileset.tile_count = tile_count;
  if (tileset.attribute_problem != TiledProblem::kNone) {
    in.error->value = static_cast<long>(tileset.attribute_tile);
    in.error->detail = tileset.attribute_detail;
    return in.fail(tileset.attribute_problem);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Cell data

// For each of the four digits of a base64 group, what each byte value
// adds to the group's three bytes, as a 32-bit little-endian number of
// them (the first byte lowest): a digit's six bits where they land, or
// bit 24 for a byte that is no digit.
struct Base64Table {
  uint32_t add[4][256] = {};
  constexpr Base64Table() {
    constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (auto& digit : add)
      for (uint32_t& v : digit) v = 1u << 24;
    for (uint32_t i = 0; i < 64; ++i) {
      const auto c = static_cast<uint8_t>(kDigits[i]);
      add[0][c] = i << 2;                            // byte 0, bits 7-2
      add[1][c] = (i >> 4) | (i & 0x0F) << 12;       // 0: 1-0, 1: 7-4
      add[2][c] = (i >> 2) << 8 | (i & 0x03) << 22;  // 1: 3-0, 2: 7-6
      add[3][c] = i << 16;                           // byte 2, bits 5-0
    }
  }
};
constexpr Base64Table kBase64;

#if defined(HOST_CAN_TARGET_SSSE3)
// Sixteen digits at a time, with SSSE3's byte shuffles, on the processors
// that have it (see host/cpu_features.h; the others take the tables
// above). Decodes from text into out while
// both have room for sixteen more bytes and the digits last; returns how
// many bytes it wrote, three for every four digits it read (*pos).
//
// A byte's top four bits and its bottom four each pick a set of flags: a
// byte is a digit where the two sets share none (A-Z: 0x41-0x5A, a-z:
// 0x61-0x7A, 0-9: 0x30-0x39, '+': 0x2B, '/': 0x2F; every byte from 0x80 on
// shares 0x10). Its top four bits, and whether it is '/', pick what it
// adds to become its six bits. Two multiplying adds put each group's four
// sixes together, and a shuffle writes the three bytes of each in order.
HOST_TARGET_SSSE3 size_t decode_sixteen_at_a_time(const uint8_t* text,
                                                  size_t size, size_t* pos,
                                                  uint8_t* out,
                                                  size_t capacity) {
  const __m128i flags_of_low =
      _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                    0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i flags_of_high =
      _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                    0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i shift_of_high =
      _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i slash = _mm_set1_epi8(0x2F);  // also the four bits' mask
  const __m128i in_order =
      _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t at = *pos, n = 0;
  while (size - at >= 16 && capacity - n >= 16) {
    const __m128i digits =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(digits, 4), slash);
    const __m128i low = _mm_and_si128(digits, slash);
    const __m128i shared = _mm_and_si128(_mm_shuffle_epi8(flags_of_low, low),
                                         _mm_shuffle_epi8(flags_of_high, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(shared, _mm_setzero_si128())) !=
        0xFFFF)
      break;
    const __m128i shift = _mm_shuffle_epi8(
        shift_of_high, _mm_add_epi8(_mm_cmpeq_epi8(digits, slash), high));
    const __m128i sixes = _mm_add_epi8(digits, shift);
    const __m128i twelves =
        _mm_maddubs_epi16(sixes, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(twelves, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n),
                     _mm_shuffle_epi8(groups, in_order));
    n += 12;
    at += 16;
  }
  *pos = at;
  return n;
}
#endif

// Base64 decoded a piece at a time, so that a plain layer's bytes need no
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
#if defined(HOST_CAN_TARGET_SSSE3)
        if (host::has_ssse3())
          n +=
              decode_sixteen_at_a_time(text, size, &pos, out + n, capacity - n);
#endif
        // Eight digits, two groups, at a time: six bytes kept of the
        // eight written.
        while (size - pos >= 8 && capacity - n >= 8) {
          const uint8_t* const q = text + pos;
          const auto& add = kBase64.add;
          const uint32_t first =
              add[0][q[0]] | add[1][q[1]] | add[2][q[2]] | add[3][q[3]];
          const uint32_t second =
              add[0][q[4]] | add[1][q[5]] | add[2][q[6]] | add[3][q[7]];
          if ((first | second) >> 24) break;
          const uint64_t bytes = first | uint64_t{second} << 24;
          for (int k = 0; k < 8; ++k)
            out[n + static_cast<size_t>(k)] =
                static_cast<uint8_t>(bytes >> 8 * k);
          n += 6;
          pos += 8;
        }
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
  // At the end: the text was base64 and ended with a whole group.
  bool good() const { return !bad_ && have_ == 0; }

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

#if defined(__SSE2__)
// For each set of commas among eight bytes (bit i for byte i): where the
// first four stand, in order, and how many there are. Four commas at
// most end numbers in eight bytes.
struct CommaPlaces {
  uint8_t place[4];
  uint8_t count;
};
struct CommaTable {
  CommaPlaces of[256] = {};
  constexpr CommaTable() {
    for (int bits = 0; bits < 256; ++bits) {
      CommaPlaces& e = of[bits];
      for (int i = 0; i < 8; ++i)
        if ((bits >> i & 1) && e.count < 4)
          e.place[e.count++] = static_cast<uint8_t>(i);
    }
  }
};
constexpr CommaTable kCommaPlaces;

// The bulk of a CSV list as Tiled writes it for a tileset of fewer than
// 100 tiles, 64 bytes at a time with SSE2: gids of one or two digits,
// each followed by a comma, with line ends ('\n', '\r') after the
// commas. Reads from *at, at the first digit of a gid, and writes the gids
// to out, which has room for room of them; moves *at past the last comma
// of the blocks that hold nothing else. Stops at a block that does (a
// space, a longer number, the list's end) and where fewer than 64 bytes
// are left.
//
// A block is made of bit masks, one bit a byte: its digits, its commas
// and its line ends. It holds nothing else, each comma follows a digit,
// each digit is followed by a digit or a comma, and no three digits stand
// side by side (the bits of the block before carry across): line ends
// then stand only after commas, and every gid before one. The gid before
// a comma is the digit before it and ten times the one before that, where
// that is a digit: one vector sum for sixteen bytes, read out at the
// commas.
size_t read_short_gids(const char** at, const char* const end, uint8_t* out,
                       size_t room) {
  const char* p = *at;
  size_t n = 0;
  // What each byte of a block ends: the gid before it.
  alignas(16) uint8_t ended[64];
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  // Before *at, no digit.
  __m128i last_ones = _mm_setzero_si128(), last_tens = _mm_setzero_si128();
  uint64_t last_digits = 0;
  while (end - p >= 64 && room - n >= 32) {
    uint64_t digits = 0, commas = 0, line_ends = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i value = _mm_sub_epi8(bytes, zero);
      const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(value, nine), value);
      const int shift = 16 * k;
      digits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(is_digit))}
                << shift;
      commas |= uint64_t{static_cast<uint16_t>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)))}
                << shift;
      line_ends |=
          uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(
              _mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))))}
          << shift;
      const __m128i ones = _mm_and_si128(value, is_digit);
      const __m128i twice = _mm_add_epi8(ones, ones);
      const __m128i four_times = _mm_add_epi8(twice, twice);
      const __m128i tens =
          _mm_add_epi8(_mm_add_epi8(four_times, four_times), twice);
      const __m128i ones_before =
          _mm_or_si128(_mm_slli_si128(ones, 1), _mm_srli_si128(last_ones, 15));
      const __m128i tens_before =
          _mm_or_si128(_mm_slli_si128(tens, 2), _mm_srli_si128(last_tens, 14));
      _mm_store_si128(reinterpret_cast<__m128i*>(ended + 16 * k),
                      _mm_add_epi8(ones_before, tens_before));
      last_ones = ones;
      last_tens = tens;
    }
    const uint64_t digit_before = digits << 1 | last_digits >> 63;
    const uint64_t digit_two_before = digits << 2 | last_digits >> 62;
    if (~(digits | commas | line_ends) | (commas & ~digit_before) |
        (digit_before & ~(digits | commas)) |
        (digits & digit_before & digit_two_before))
      break;
    for (int k = 0; k < 8; ++k) {
      const CommaPlaces& e = kCommaPlaces.of[(commas >> 8 * k) & 0xFF];
      const uint8_t* const eight = ended + 8 * k;
      for (int j = 0; j < 4; ++j)
        out[n + static_cast<size_t>(j)] = eight[e.place[j]];
      n += e.count;
    }
    if (commas) *at = p + 64 - __builtin_clzll(commas);
    last_digits = digits;
    p += 64;
  }
  return n;
}
#endif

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
  // The gids are gathered a few thousand at a time, so that the loop that
  // parses them and the one that makes chips of them each stay small.
  CellWriter cells(layer);
  constexpr size_t kGathered = 4096;
  uint32_t gids[kGathered];
  size_t n = 0;
  auto add = [&](uint32_t gid) {
    gids[n++] = gid;
    if (n == kGathered) {
      cells.add(gids, n);
      n = 0;
    }
  };
  const char* stop = nullptr;
#if defined(__SSE2__)
  // Where the blocks are tried again after they read nothing, so that a
  // list of other gids is not held up by them.
  const char* blocks_from = p;
  uint8_t short_gids[kGathered];
#endif
  while (p < end && is_space(*p)) ++p;
  if (at_end(p)) {
    stop = p;
  } else {
    for (;;) {  // at a byte of the list, not white space
      // One or two digits and a comma: nearly every cell of a map (a gid
      // of 64 chips has two digits at most).
      const char* const run = p;
#if defined(__SSE2__)
      if (p >= blocks_from) {
        cells.add(gids, n);
        n = 0;
        for (;;) {
          const size_t read = read_short_gids(&p, end, short_gids, kGathered);
          cells.add(short_gids, read);
          if (read < kGathered - 32) break;
        }
        if (p == run) blocks_from = end - p > 256 ? p + 256 : end;
      }
#endif
      while (end - p >= 3) {
        // As many cells as the gathered gids have room for and the text
        // surely holds (three bytes a cell at most), checked once.
        const size_t room =
            std::min(kGathered - n, static_cast<size_t>(end - p - 2) / 3);
        if (room == 0) break;
        uint32_t* out = gids + n;
        uint32_t* const out_end = out + room;
        const char* q = p;
        while (out != out_end) {
          const unsigned d0 = static_cast<uint8_t>(q[0]) - unsigned{'0'};
          if (d0 > 9) break;
          if (q[1] == ',') {
            *out++ = d0;
            q += 2;
            continue;
          }
          const unsigned d1 = static_cast<uint8_t>(q[1]) - unsigned{'0'};
          if (d1 > 9 || q[2] != ',') break;
          *out++ = d0 * 10 + d1;
          q += 3;
        }
        n = static_cast<size_t>(out - gids);
        p = q;
        if (n == kGathered) {
          cells.add(gids, n);
          n = 0;
        }
        if (out != out_end) break;
      }
      if (p != run) {  // after a comma
        while (p < end && is_space(*p)) ++p;
        if (at_end(p)) break;  // a comma ends the list
      }
      if (!is_digit(*p)) break;
      const char* const start = p;
      uint64_t v = static_cast<uint64_t>(*p++ - '0');
      // Ten digits hold every 32-bit number; more cannot be a gid.
      while (p < end && is_digit(*p) && p - start < 11)
        v = v * 10 + static_cast<uint64_t>(*p++ - '0');
      if (v > 0xFFFFFFFFu) break;
      add(static_cast<uint32_t>(v));
      if (end - p >= 2 && *p == ',' && is_digit(p[1])) {  // "123,4"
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
  cells.add(gids, n);
  cells.finish();
  return stop;
}

bool read_csv(Reading& in, std::string_view text) {
  in.start_cells();
  const char* const end = text.data() + text.size();
  const char* const stop = parse_csv(text.data(), end, *in.layer);
  if (stop != end) return in.fail_in_layer(TiledProblem::kData);
  return cell_count(in, in.layer->count);
}

// A layer in base64, plain or compressed. A zlib or gzip stream must hold
// exactly the layer's bytes, and nothing may follow it.
bool read_base64(Reading& in, std::string_view text,
                 std::string_view compression) {
  Base64 base64(text);
  in.start_cells(!compression.empty());
  const size_t expected = static_cast<size_t>(in.cells()) * 4;
  if (compression.empty()) {
    CellWriter cells(*in.layer);
    std::vector<uint8_t> piece(kPieceBytes);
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

  // The stream inflated whole, into the layer's bytes, whose size the
  // map's sides give: libdeflate inflates a whole buffer about twice as
  // fast as zlib inflates a stream. A stream that holds more does not fit.
  const size_t packed_room = text.size() / 4 * 3 + 8;
  host::PageVector<uint8_t> packed(packed_room);
  size_t packed_size = 0;
  while (const size_t n = base64.decode(packed.data() + packed_size,
                                        packed_room - packed_size))
    packed_size += n;
  if (!base64.good()) return in.fail_in_layer(TiledProblem::kData);
  Layer& layer = *in.layer;
  uint8_t* const raw = layer.gid_room();
  libdeflate_decompressor* const inflater = libdeflate_alloc_decompressor();
  if (!inflater) throw std::bad_alloc();
  size_t used = 0, got = 0;
  const libdeflate_result result =
      compression == "gzip"
          ? libdeflate_gzip_decompress_ex(inflater, packed.data(), packed_size,
                                          raw, expected, &used, &got)
          : libdeflate_zlib_decompress_ex(inflater, packed.data(), packed_size,
                                          raw, expected, &used, &got);
  libdeflate_free_decompressor(inflater);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    in.error->value2 = static_cast<long>(in.cells());
    in.error->value = static_cast<long>(in.cells()) + 1;
    return in.fail_in_layer(TiledProblem::kCellCount);
  }
  // After the stream's end there is nothing.
  if (result != LIBDEFLATE_SUCCESS || used != packed_size)
    return in.fail_in_layer(TiledProblem::kData);
  layer.take_gids(got / 4);
  return cell_count(in, got / 4);
}

// The encoding and compression of a layer's data, before it is read.
bool check_encoding(Reading& in, std::string_view encoding,
                    std::string_view compression) {
  if (encoding != "csv" && encoding != "base64") {
    in.error->detail = cut(encoding);
    return in.fail_in_layer(TiledProblem::kEncoding);
  }
  if (compression == "zstd") return in.fail_in_layer(TiledProblem::kZstd);
  if (!compression.empty() &&
      (encoding != "base64" || (compression != "zlib" && compression != "gzip"))) {
    in.error->detail = cut(compression);
    return in.fail_in_layer(TiledProblem::kCompression);
  }
  return true;
}

// A tile layer begins: the attribute layer, or else the chip layer. There
// is one of each at most.
bool start_tile_layer(Reading& in, std::string_view name, std::string_view id,
                      int64_t width, int64_t height) {
  const bool attribute = is_attribute_layer(name);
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
    switch (xml_.error()) {
      case XmlError::kDoctype: return in_.fail(TiledProblem::kDoctype);
      case XmlError::kTooDeep: return in_.fail(TiledProblem::kXmlTooDeep);
      case XmlError::kNone:
      case XmlError::kMalformed: break;
    }
    return in_.fail(TiledProblem::kXml);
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
    in_.error->detail = file;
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
      !int_attribute("columns", &in_.tileset.columns, false))
    return false;
  const int depth = xml_.depth();
  XmlReader::Event event;
  for (;;) {
    if (!next(&event)) return false;
    if (event == XmlReader::Event::kEnd && xml_.depth() < depth) break;
    if (event != XmlReader::Event::kStart) continue;
    const bool child = xml_.depth() == depth + 1;
    if (child && xml_.name() == "image") in_.tileset.has_image = true;
    if (!(child && xml_.name() == "tile" ? read_tile() : skip())) return false;
  }
  return check_tileset(in_, tile_width, tile_height, margin, spacing, count);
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
    if (xml_.name() == "image" && xml_.depth() == depth + 1)
      in_.tileset.tile_images = true;
    if (!property || text_attribute("name") != "attribute") {
      if (!skip()) return false;
      continue;
    }
    const std::string* type = xml_.attribute("type");
    const std::string type_text = type ? *type : "";
    const std::string value = text_attribute("value");
    int64_t number = 0;
    const bool is_int = parse_int(value, &number);
    keep_attribute(in_.tileset, id,
                   attribute_of(type ? &type_text : nullptr, is_int, number,
                                value == "true" || value == "false",
                                value == "true", value));
    if (!skip()) return false;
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
    in_.error->detail = cut(compression);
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
          parse_csv(ahead.data(), ahead.data() + ahead.size(), *in_.layer);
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
    CellWriter cells(*in_.layer);
    cells.add(static_cast<uint32_t>(gid));
    cells.finish();
    if (!skip()) return false;
  }
  if (encoding == "csv") {
    if (csv_good) return cell_count(in_, in_.layer->count);
    return read_csv(in_, text);
  }
  if (encoding == "base64") return read_base64(in_, text, compression);
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t')
      return in_.fail_in_layer(TiledProblem::kData);
  return cell_count(in_, in_.layer->count);
}

// ---------------------------------------------------------------------------
// JSON
//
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
  return ::check_tileset(in_, tile_width, tile_height, margin, spacing, count);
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

bool read_json_map(Reading& in, std::string_view bytes) {
  JsonReader reader(in, false);
  return reader.read(bytes) && reader.check_map();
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
    JsonReader reader(in, true);
    ok = reader.read(bytes) && reader.check_tileset_file();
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
  if (in.chip_layers == 0) return in.fail(TiledProblem::kNoTileLayer);

  const Tileset& tileset = in.tileset;
  map->tiles = static_cast<int>(tileset.tile_count);
  map->attributes = tileset.attributes;
  Layer& layer = in.chips;
  in.layer = &layer;
  if (!layer.to_chips) {  // the tileset came after the layer
    host::PageVector<uint32_t> gids;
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
    // The tile's ID, as Tiled shows it.
    error->value = static_cast<long>(layer.bad_gid - tileset.first_gid);
    return in.fail_in_layer(TiledProblem::kGidOutside);
  }
  map->cells.swap(layer.chips);
  map->marked.clear();
  if (in.attribute_layers > 0) {
    // Any tile marks its cell, flipped or not.
    map->marked.resize(in.attribute.gids.size());
    for (size_t i = 0; i < map->marked.size(); ++i)
      map->marked[i] = (in.attribute.gids[i] & ~kFlipFlags) != 0;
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

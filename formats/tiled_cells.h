// A tile layer's cells as Tiled's readers gather them: each cell's global
// tile id (gid) made into its chip number, one byte a cell, as soon as the
// tileset is known, with the first cell that names no tile remembered.
#ifndef FORMATS_TILED_CELLS_H_
#define FORMATS_TILED_CELLS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/byte_order.h"
#include "host/page_memory.h"

namespace tiled {

constexpr uint32_t kFlipFlags = 0xF0000000u;  // horizontal, vertical,
                                              // diagonal, hexagonal 120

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
inline size_t small_gids_to_chips(const uint8_t* gids, size_t n, uint32_t first,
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
  void take_gids(size_t n);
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

}  // namespace tiled

#endif  // FORMATS_TILED_CELLS_H_

#include "formats/tiled_cells.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tiled {

namespace {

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

}  // namespace

void Layer::take_gids(size_t n) {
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

}  // namespace tiled

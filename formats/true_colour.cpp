/*
 * Turns rows of colour keys into provisional palette indexes, then settles the palette those
 * indexes end with. ColourIndexer::index() does the per-pixel work, falling back to find() and a
 * hash table only where neither the last key nor the row above helps, and a picture with too many
 * colours switches the indexer to counting with a bitmap. After the last row, final_palette() maps
 * provisional indexes to final ones, and keep_palette() can fit that result onto an earlier
 * palette. The remaining functions compare a palette with what the console can show and print
 * messages.
 */
#include "formats/true_colour.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One bit for each of these makes a bitmap of 2 MiB, allocated only once a picture goes beyond
// kMaxColours.
constexpr size_t kOpaqueColours = size_t{1} << 24;

// The console's colour of an 8-bit channel, drawn back at 8 bits.
int on_console(int channel) {
  const int five = channel >> 3;
  // The top three of the five bits fill the low three, so 0xFF stays 0xFF while 0x80 becomes 16,
  // then 0x84.
  return five << 3 | five >> 2;
}

}  // namespace

ColourIndexer::ColourIndexer() { keys_.reserve(kMaxColours); }

ColourIndexer::~ColourIndexer() = default;

// Linear probing ends because at most 256 of the 1024 slots are ever filled, and no key is ever
// removed. An empty slot is known by its index of 0, not by its key, since kTransparent is itself
// 0.
size_t ColourIndexer::slot(uint32_t key) const {
  static_assert(kSlots == 1024, "the hash gives 10 bits");
  size_t s = (key * 0x9E3779B1u) >> 22;
  while (slot_indexes_[s] != 0 && slot_keys_[s] != key) s = (s + 1) % kSlots;
  return s;
}

// Until seen_ exists, key must not be in the table yet: each call counts and appends it. In
// counting mode a repeated key is harmless, as its bit is already set.
uint8_t ColourIndexer::add(uint32_t key) {
  if (seen_) {
    // Counting only: a bit for each opaque colour, one for transparent.
    if (key == kTransparent) {
      if (!transparent_seen_) ++count_;
      transparent_seen_ = true;
    } else {
      const uint32_t c = key & 0xFFFFFF;
      uint64_t& word = seen_[c / 64];
      const uint64_t bit = uint64_t{1} << (c % 64);
      if (!(word & bit)) ++count_;
      word |= bit;
    }
    return 0;
  }
  ++count_;
  if (count_ <= kMaxColours) {
    const auto index = static_cast<uint8_t>(keys_.size());
    keys_.push_back(key);
    const size_t s = slot(key);
    slot_keys_[s] = key;
    // An index of 255 is stored as 256, which is why the slots are 16 bits wide.
    slot_indexes_[s] = static_cast<uint16_t>(index + 1);
    return index;
  }
  // The 257th colour: from here on the colours are only counted, the
  // ones met before as they were.
  seen_.reset(new uint64_t[kOpaqueColours / 64]());
  // With seen_ set, the calls below take the counting branch: the 256 kept keys set their bits
  // again and the new one brings the count to 257. keys_ and the table stay as they are, so the
  // first 256 colours still find their indexes.
  count_ = 0;
  for (uint32_t k : keys_) add(k);
  add(key);
  return 0;
}

uint8_t ColourIndexer::find(uint32_t key) {
  const size_t s = slot(key);
  return slot_indexes_[s] != 0 ? static_cast<uint8_t>(slot_indexes_[s] - 1)
                               : add(key);
}

namespace {

// The four keys at p are all key.
bool four_are(const uint32_t* p, uint32_t key) {
#if defined(__SSE2__)
  const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(
             four, _mm_set1_epi32(static_cast<int>(key)))) == 0xFFFF;
#else
  return p[0] == key && p[1] == key && p[2] == key && p[3] == key;
#endif
}

// The four keys at p are those at q.
bool four_same(const uint32_t* p, const uint32_t* q) {
#if defined(__SSE2__)
  return _mm_movemask_epi8(_mm_cmpeq_epi32(
             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
             _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)))) == 0xFFFF;
#else
  return std::memcmp(p, q, 4 * sizeof *p) == 0;
#endif
}

}  // namespace

// The last key and its index carry over between calls, so a run of one colour across bands needs
// no new lookup. above_indexes must hold this indexer's current indexes for above_keys, because
// they are copied without a lookup.
void ColourIndexer::index(const uint32_t* keys, size_t n, uint8_t* indexes,
                          const uint32_t* above_keys,
                          const uint8_t* above_indexes) {
  // Pixel art repeats a colour along a row, and a row above: four keys
  // at once where they repeat the last one, or the four above.
  uint32_t last = last_key_;
  uint8_t last_index = last_index_;
  size_t i = 0;
  for (; n - i >= 4; i += 4) {
    if (four_are(keys + i, last)) {
      // Copies the index into all four bytes: 5 gives 0x05050505, the same in either byte order.
      const uint32_t repeated = last_index * 0x01010101u;
      std::memcpy(indexes + i, &repeated, 4);
      continue;
    }
    if (above_keys && four_same(keys + i, above_keys + i)) {
      std::memcpy(indexes + i, above_indexes + i, 4);
      // The next group is compared with the rightmost key of this one, so key and index must move
      // on together.
      last = keys[i + 3];
      last_index = indexes[i + 3];
      continue;
    }
    for (size_t j = i; j < i + 4; ++j) {
      if (keys[j] != last) last_index = find(last = keys[j]);
      indexes[j] = last_index;
    }
  }
  for (; i < n; ++i) {
    if (keys[i] != last) last_index = find(last = keys[i]);
    indexes[i] = last_index;
  }
  last_key_ = last;
  last_index_ = last_index;
}

// Keys keep their hash slots; only the stored indexes and the order of keys_ change. With from 2
// and order {1, 0}, the keys at 2 and 3 swap places. The copy is needed because keys_ is
// overwritten while it is being read.
void ColourIndexer::renumber(size_t from, const std::vector<uint8_t>& order) {
  if (seen_) return;
  std::vector<uint32_t> moved(keys_.begin() + static_cast<std::ptrdiff_t>(from),
                              keys_.end());
  for (size_t i = 0; i < moved.size(); ++i) {
    const size_t index = from + order[i];
    keys_[index] = moved[i];
    slot_indexes_[slot(moved[i])] = static_cast<uint16_t>(index + 1);
  }
  // last_index_ may be out of date now; a key that matches no pixel forces a fresh lookup.
  last_key_ = 1;
}

// For keys {red, transparent, blue} and no reading order, final_index becomes {1, 0, 2} and the
// palette has three entries. A reading order must have an element for each key used.
ColourPalette final_palette(const std::vector<uint32_t>& keys,
                            const std::vector<uint8_t>* reading_order) {
  ColourPalette palette;
  const int n = static_cast<int>(std::min<size_t>(keys.size(), kMaxColours));
  std::vector<uint8_t> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    order[static_cast<size_t>(i)] =
        reading_order ? (*reading_order)[static_cast<size_t>(i)]
                      : static_cast<uint8_t>(i);
  int next = 0;
  // A pass of its own, since transparent may appear after opaque colours and must claim index 0
  // before they are numbered.
  for (int i = 0; i < n; ++i)
    if (keys[order[static_cast<size_t>(i)]] == kTransparent) {
      palette.transparent = true;
      palette.final_index[order[static_cast<size_t>(i)]] = 0;
      next = 1;
    }
  for (int i = 0; i < n; ++i) {
    const uint8_t p = order[static_cast<size_t>(i)];
    const uint32_t key = keys[p];
    if (key == kTransparent) continue;
    palette.final_index[p] = static_cast<uint8_t>(next);
    palette.rgb[3 * next] = static_cast<uint8_t>(key);
    palette.rgb[3 * next + 1] = static_cast<uint8_t>(key >> 8);
    palette.rgb[3 * next + 2] = static_cast<uint8_t>(key >> 16);
    ++next;
  }
  palette.entries = next;
  return palette;
}

// Works in three steps: match equal colours, reserve the entries still shown, then place the rest.
// With earlier colours A, B, C and a picture of A, C, D, D takes index 1, or index 3 if B is still
// shown. When it returns false, kept holds the earlier colours but zero entries.
bool keep_palette(const ColourPalette& first, const uint8_t* earlier_rgb,
                  int earlier_entries, bool earlier_transparent,
                  const bool* still_shown, ColourPalette* kept) {
  earlier_entries = std::clamp(earlier_entries, 0, kMaxColours);
  *kept = ColourPalette{};
  // The earlier entries stay where they are until taken.
  std::memcpy(kept->rgb, earlier_rgb, 3 * static_cast<size_t>(earlier_entries));
  std::vector<bool> used(kMaxColours, false);
  // Each entry of first's palette: its index in the kept one, or -1.
  std::vector<int> place(static_cast<size_t>(first.entries), -1);
  for (int f = 0; f < first.entries; ++f) {
    const bool transparent = first.transparent && f == 0;
    for (int e = 0; e < earlier_entries; ++e) {
      const bool earlier_clear = earlier_transparent && e == 0;
      // Transparent matches only transparent, so an opaque black never takes the transparent
      // entry's place here, although both are stored as black.
      if (used[static_cast<size_t>(e)] || transparent != earlier_clear) continue;
      if (!transparent &&
          std::memcmp(&first.rgb[3 * f], &earlier_rgb[3 * e], 3) != 0)
        continue;
      place[static_cast<size_t>(f)] = e;
      used[static_cast<size_t>(e)] = true;
      break;
    }
  }
  // The free indexes, lowest first: those of the earlier colours the
  // picture no longer has, then those after the last earlier one.
  int free_index = 0;
  // Marked only after the matching: a shown entry can still be reused by its own colour, but not
  // given to another.
  for (int e = 0; still_shown && e < earlier_entries; ++e)
    if (still_shown[e]) used[static_cast<size_t>(e)] = true;
  for (int f = 0; f < first.entries; ++f) {
    if (place[static_cast<size_t>(f)] >= 0) continue;
    while (free_index < kMaxColours && used[static_cast<size_t>(free_index)])
      ++free_index;
    if (free_index == kMaxColours) return false;
    place[static_cast<size_t>(f)] = free_index;
    used[static_cast<size_t>(free_index)] = true;
  }
  int entries = earlier_entries;
  for (int f = 0; f < first.entries; ++f) {
    const int k = place[static_cast<size_t>(f)];
    std::memcpy(&kept->rgb[3 * k], &first.rgb[3 * f], 3);
    entries = std::max(entries, k + 1);
  }
  // Entry 0 stays the earlier transparent one unless a colour took it.
  const bool zero_taken =
      std::find(place.begin(), place.end(), 0) != place.end();
  kept->transparent = first.transparent ? place[0] == 0
                                        : earlier_transparent && !zero_taken &&
                                              earlier_entries > 0;
  for (int p = 0; p < kMaxColours; ++p)
    kept->final_index[p] = static_cast<uint8_t>(
        first.final_index[p] < first.entries
            ? place[first.final_index[p]]
            : 0);
  // Entries after the last one in use go.
  while (entries > 0 && !used[static_cast<size_t>(entries - 1)]) --entries;
  std::fill(kept->rgb + 3 * entries, kept->rgb + sizeof kept->rgb, uint8_t{0});
  kept->entries = entries;
  return true;
}

ConsoleColours console_colours(const ColourPalette& palette, size_t max_pairs) {
  ConsoleColours out;
  const int first = palette.transparent ? 1 : 0;
  const auto console = [&palette](int e) {
    const uint8_t* c = &palette.rgb[3 * e];
    // Packs the three channels into 15 bits, red highest, which gives the 32768 values that taken
    // has bits for.
    return (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3);
  };
  // The colours of the console's 32768 that an earlier entry became.
  uint64_t taken[32768 / 64] = {};
  for (int e = first; e < palette.entries; ++e) {
    const uint8_t* c = &palette.rgb[3 * e];
    if (on_console(c[0]) != c[0] || on_console(c[1]) != c[1] ||
        on_console(c[2]) != c[2])
      ++out.changed;
    const int mine = console(e);
    uint64_t& word = taken[mine / 64];
    const uint64_t bit = uint64_t{1} << (mine % 64);
    // The first entry of a console colour has no partner, so the scan over earlier entries runs
    // only on a collision.
    if (!(word & bit)) {
      word |= bit;
      continue;
    }
    // Every earlier entry of this console colour makes a pair with it.
    for (int other = first; other < e; ++other) {
      if (console(other) != mine) continue;
      // Three entries of one console colour count as three pairs; the count goes on after the list
      // is full.
      ++out.merged_count;
      if (out.merged.size() < max_pairs) out.merged.push_back({other, e});
    }
  }
  return out;
}

// changed must format two ints, merged a long long and then a string.
void print_console_colours(std::FILE* out, const ColourPalette& palette,
                           const char* changed, const char* merged) {
  const ConsoleColours console = console_colours(palette, kNamedPairs);
  const int colours = palette.entries - (palette.transparent ? 1 : 0);
  std::fprintf(out, changed, colours, console.changed);
  if (console.merged.empty()) return;
  std::string list;
  for (const ConsoleColours::Pair& pair : console.merged) {
    // A pair takes 17 characters and the terminator.
    char text[32];
    const uint8_t* a = &palette.rgb[3 * pair.first];
    const uint8_t* b = &palette.rgb[3 * pair.second];
    std::snprintf(text, sizeof text, "#%02X%02X%02X & #%02X%02X%02X", a[0],
                  a[1], a[2], b[0], b[1], b[2]);
    list += (list.empty() ? "" : ", ") + std::string(text);
  }
  if (console.merged_count > static_cast<int64_t>(console.merged.size()))
    list += ", ...";
  std::fprintf(out, merged, static_cast<long long>(console.merged_count),
               list.c_str());
}

// too_many must format one long long; half_transparent four of them and then an int. Pixel (35,
// 16) is reported in cell (2, 1). A refusal of kind kNone prints nothing.
void say_colour_refusal(std::FILE* out, const ColourRefusal& refusal,
                        const char* too_many, const char* half_transparent) {
  constexpr int64_t kCell = 16;
  switch (refusal.kind) {
    case ColourRefusal::Kind::kTooManyColours:
      std::fprintf(out, too_many, static_cast<long long>(refusal.colours));
      break;
    case ColourRefusal::Kind::kHalfTransparent:
      std::fprintf(out, half_transparent, static_cast<long long>(refusal.x),
                   static_cast<long long>(refusal.y),
                   static_cast<long long>(refusal.x / kCell),
                   static_cast<long long>(refusal.y / kCell), refusal.alpha);
      break;
    case ColourRefusal::Kind::kNone: break;
  }
}

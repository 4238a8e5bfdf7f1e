// Pictures of colours (grey, grey and alpha, RGB, RGBA) made into indexed
// pictures, exactly: every colour of the picture is an entry of its own,
// none is approximated.
//
// A pixel is one of:
//   opaque       alpha 255 (or no alpha): its red, green and blue
//   transparent  alpha 0, whatever its red, green and blue: one colour
//                for the whole picture, whose entry is black
//   refused      any other alpha, which the console cannot show
//
// The palette of a picture of colours, as a first run gives it:
//   index 0      transparent, when the picture has it
//   then         the opaque colours in the order they first appear,
//                reading the picture row by row from the top left
//   the rest     black, up to 256 entries
// At most 256 colours (transparent counting as one); a picture of more is
// counted to its end, so that the refusal can say how many it holds.
//
// The indexes come in two steps, so that a picture read in bands is
// never held whole: the indexer hands out provisional indexes in the
// order it meets the colours, and once the picture is read
// final_palette() orders them and gives each provisional index its final
// one. Two cells of provisional indexes are equal exactly when their
// final indexes are, so the distinct chips can be found on the way and
// renumbered at the end.
#ifndef FORMATS_TRUE_COLOUR_H_
#define FORMATS_TRUE_COLOUR_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int kMaxColours = 256;

// A pixel as a key: its red, green, blue and alpha 255 as the bytes of a
// little-endian number, 0xFF000000 | blue << 16 | green << 8 | red, when
// opaque (an RGBA pixel's four bytes, read as one number); kTransparent
// when transparent.
constexpr uint32_t kTransparent = 0;
constexpr uint32_t opaque_key(uint32_t red, uint32_t green, uint32_t blue) {
  return 0xFF000000u | blue << 16 | green << 8 | red;
}

// Why a picture of colours cannot become indexed.
struct ColourRefusal {
  enum class Kind { kNone, kTooManyColours, kHalfTransparent };
  Kind kind = Kind::kNone;
  int64_t colours = 0;  // kTooManyColours: how many the picture holds
  int64_t x = 0, y = 0;  // kHalfTransparent: the first such pixel
  int alpha = 0;         // and its alpha, as 8 bits
};

class ColourIndexer {
 public:
  ColourIndexer();
  ~ColourIndexer();
  ColourIndexer(const ColourIndexer&) = delete;
  ColourIndexer& operator=(const ColourIndexer&) = delete;

  // The provisional indexes of n keys; once the picture has more than
  // kMaxColours colours the colours met since have index 0 and are only
  // counted. above_keys and above_indexes, when not null, are the row
  // above and its indexes, which a row of pixel art often repeats.
  void index(const uint32_t* keys, size_t n, uint8_t* indexes,
             const uint32_t* above_keys = nullptr,
             const uint8_t* above_indexes = nullptr);

  // Colours met so far, transparent included.
  int64_t colours() const { return count_; }
  bool too_many() const { return count_ > kMaxColours; }
  // The key of each provisional index, in the order they were met.
  const std::vector<uint32_t>& keys() const { return keys_; }
  // Moves the provisional indexes from `from` on: the one at from + i
  // becomes order[i] (a permutation of 0 .. keys().size() - from - 1).
  // Not once too_many().
  void renumber(size_t from, const std::vector<uint8_t>& order);

 private:
  uint8_t add(uint32_t key);
  // The slot of key in the table, or the empty one where it would go.
  size_t slot(uint32_t key) const;
  // The provisional index of key, added when new.
  uint8_t find(uint32_t key);

  // Each colour met, up to kMaxColours, in a table of open addressing:
  // its key and its provisional index + 1 (0 for an empty slot). Four
  // slots for each colour keep the probes short.
  static constexpr size_t kSlots = 4 * kMaxColours;
  uint32_t slot_keys_[kSlots] = {};
  uint16_t slot_indexes_[kSlots] = {};
  std::vector<uint32_t> keys_;
  int64_t count_ = 0;
  uint32_t last_key_ = 1;  // no key is 1: neither opaque nor transparent
  uint8_t last_index_ = 0;
  // Beyond kMaxColours: one bit for each opaque colour, met or not.
  std::unique_ptr<uint64_t[]> seen_;
  bool transparent_seen_ = false;
};

// The refusal's message, without a line end: too_many(colours) or
// half_transparent(x, y, cell x, cell y, alpha), cells of 16 pixels.
void say_colour_refusal(std::FILE* out, const ColourRefusal& refusal,
                        const char* too_many, const char* half_transparent);

// The palette a picture of colours ends with, and where each provisional
// index goes.
struct ColourPalette {
  int entries = 0;            // colours, transparent included
  bool transparent = false;   // entry 0 is transparent
  uint8_t rgb[3 * kMaxColours] = {};  // red, green, blue; the rest black
  uint8_t final_index[kMaxColours] = {};  // by provisional index
};

// The first run's palette (above) for the provisional keys, given the
// order in which the provisional indexes first appear reading row by row
// (null when that is the provisional order itself).
ColourPalette final_palette(const std::vector<uint32_t>& keys,
                            const std::vector<uint8_t>* reading_order);

// A later run's palette: every colour of the earlier palette (rgb, its
// entries, entry 0 transparent when earlier_transparent) that the
// picture still has keeps its index; the picture's other colours, in the
// order of first's palette, take the free indexes from the lowest. An
// index is free when the picture no longer has its earlier colour and no
// earlier chip that stays in the sheet shows it (still_shown, an entry a
// flag, null for none), or when it lies after the earlier palette's last
// entry. An earlier colour that no new colour takes stays in its entry;
// the entries after the last one in use go. False when the colours do
// not fit in kMaxColours entries.
bool keep_palette(const ColourPalette& first, const uint8_t* earlier_rgb,
                  int earlier_entries, bool earlier_transparent,
                  const bool* still_shown, ColourPalette* kept);

// The console shows five bits of each channel: the picture's colours that
// it shows otherwise (a channel whose low three bits are not those that
// the console's colour gives back when drawn at eight bits), and the
// pairs of different colours that become one colour of the console.
struct ConsoleColours {
  int changed = 0;
  struct Pair {
    int first, second;  // entries of the palette, first < second
  };
  std::vector<Pair> merged;  // in the order of their second, then first
  int64_t merged_count = 0;  // all the pairs, also those not listed
};
ConsoleColours console_colours(const ColourPalette& palette, size_t max_pairs);

// At most this many pairs are named.
constexpr size_t kNamedPairs = 5;
// The lines of console_colours() for a palette: changed(colours, changed)
// always, merged(pairs, list) when some pair merges, its list naming
// kNamedPairs at most ("#F80000 & #F80101, #000000 & #040404").
void print_console_colours(std::FILE* out, const ColourPalette& palette,
                           const char* changed, const char* merged);

#endif  // FORMATS_TRUE_COLOUR_H_

/*
 * Collects the distinct chips of one or more pictures and numbers them. ChipFinder looks each cell
 * up in a hash table; a new chip is stored whole while there is room and afterwards only counted
 * by hash. Cell numbers run on across pictures, and each chip's lowest one later turns order of
 * arrival into reading order. A picture's bands must all be added before the next add_picture,
 * since add writes to the latest picture. number_chips works apart from the finder, fitting a chip
 * list to an earlier one's numbers.
 */
#include "mapcut/chips.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// A power of two, so that kSlots - 1 masks a hash to a slot; enough slots stay free to end every
// probe.
constexpr size_t kSlots = 2 * kKeptChips;  // a table never half full
constexpr uint16_t kNoChip = 0xFFFF;       // a cell of a chip not kept
static_assert(kKeptChips < kNoChip, "a kept chip's number fits a cell");

// The hash sees the indexes a word at a time in the host's byte order:
// the chips it finds are the same on every host, only the table's order
// differs.
uint64_t word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t mix(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0x9E3779B97F4A7C15u;
  return h ^ (h >> 29);
}

// The 256 indexes of the cell in column x of the band's rows, in four
// lanes that the processor works on side by side, then mixed together.
uint64_t hash_cell(const uint8_t* const* rows, int x, uint64_t start) {
  // Other starts give other hashes of the same pixels, which add_cell needs for a chip it cannot
  // keep whole.
  uint64_t h0 = start, h1 = start + 1, h2 = start + 2, h3 = start + 3;
  const size_t at = static_cast<size_t>(kChipSide) * static_cast<size_t>(x);
  for (int r = 0; r < kChipSide; r += 2) {
    const uint8_t* a = rows[r] + at;
    const uint8_t* b = rows[r + 1] + at;
    h0 = mix(h0, word(a));
    h1 = mix(h1, word(a + 8));
    h2 = mix(h2, word(b));
    h3 = mix(h3, word(b + 8));
  }
  uint64_t h = h0 ^ (h1 * 0xC2B2AE3D27D4EB4Fu) ^ (h2 * 0x165667B19E3779F9u) ^
               (h3 * 0x27D4EB2F165667C5u);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  return h ^ (h >> 33);
}

bool same_pixels(const uint8_t* const* rows, int x, const uint8_t* chip) {
  const size_t at = static_cast<size_t>(kChipSide) * static_cast<size_t>(x);
  for (int r = 0; r < kChipSide; ++r)
    if (std::memcmp(rows[r] + at, chip + kChipSide * r, kChipSide) != 0)
      return false;
  return true;
}

int differing_pixels(const uint8_t* a, const uint8_t* b) {
  int count = 0;
  for (size_t i = 0; i < kChipPixelCount; ++i) count += a[i] != b[i];
  return count;
}

}  // namespace

ChipFinder::ChipFinder(int cells_x, int cells_y)
    : pictures_{{0, cells_x, 0}},
      cells_x_(cells_x),
      slots_(kSlots, 0),
      cells_(static_cast<size_t>(cells_x) * static_cast<size_t>(cells_y),
             kNoChip) {}

void ChipFinder::add_picture(int cells_x, int cells_y) {
  pictures_.push_back({static_cast<int64_t>(cells_.size()), cells_x, 0});
  cells_x_ = cells_x;
  cells_.resize(cells_.size() +
                    static_cast<size_t>(cells_x) * static_cast<size_t>(cells_y),
                kNoChip);
}

// Overflow cells stay kNoChip, so their chips come from the tally; one that a later picture shows
// again counts for the earlier picture only.
int64_t ChipFinder::distinct_in(int picture) const {
  const PictureCells& p = pictures_[static_cast<size_t>(picture)];
  const size_t end = static_cast<size_t>(picture) + 1 < pictures_.size()
                         ? static_cast<size_t>(pictures_[static_cast<size_t>(picture) + 1].first_cell)
                         : cells_.size();
  std::vector<bool> seen(first_cell_.size(), false);
  int64_t count = p.overflow;
  for (size_t i = static_cast<size_t>(p.first_cell); i < end; ++i)
    if (cells_[i] != kNoChip && !seen[cells_[i]]) {
      seen[cells_[i]] = true;
      ++count;
    }
  return count;
}

// The last picture that begins at or before the cell holds it. With pictures of 3 x 2 and 4 x 1
// cells, which begin at 0 and 6, cell 7 is column 1, row 0 of picture 1.
CellPosition ChipFinder::position(int64_t cell) const {
  size_t picture = 0;
  while (picture + 1 < pictures_.size() &&
         pictures_[picture + 1].first_cell <= cell)
    ++picture;
  const PictureCells& p = pictures_[picture];
  const int64_t at = cell - p.first_cell;
  return CellPosition{static_cast<int>(at % p.cells_x),
                      static_cast<int>(at / p.cells_x),
                      static_cast<int>(picture)};
}

void ChipFinder::add(const Band& band) {
  const int64_t first = pictures_.back().first_cell + band.index * cells_x_;
  for (int x = 0; x < cells_x_; ++x) add_cell(band.rows, x, first + x);
}

void ChipFinder::add_cell(const uint8_t* const* rows, int column,
                          int64_t cell) {
  const uint64_t hash = hash_cell(rows, column, 0);
  size_t slot = hash & (kSlots - 1);
  for (; slots_[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
    const uint16_t chip = static_cast<uint16_t>(slots_[slot] - 1);
    if (hashes_[chip] != hash ||
        !same_pixels(rows, column, &pixels_[kChipPixelCount * chip]))
      continue;
    cells_[static_cast<size_t>(cell)] = chip;
    // Bands may arrive out of order, so a later call can bring an earlier cell.
    first_cell_[chip] = std::min(first_cell_[chip], cell);
    return;
  }
  if (first_cell_.size() < static_cast<size_t>(kKeptChips)) {
    const auto chip = static_cast<uint16_t>(first_cell_.size());
    slots_[slot] = static_cast<uint16_t>(chip + 1);
    hashes_.push_back(hash);
    first_cell_.push_back(cell);
    pixels_.resize(pixels_.size() + kChipPixelCount);
    // Taken after the resize, which may move the storage.
    uint8_t* out = &pixels_[kChipPixelCount * chip];
    for (int r = 0; r < kChipSide; ++r)
      std::memcpy(out + kChipSide * r,
                  rows[r] + static_cast<size_t>(kChipSide) * column, kChipSide);
    cells_[static_cast<size_t>(cell)] = chip;
    return;
  }
  // The cell keeps kNoChip. Two more hashes from other starts stand for the pixels, so from here
  // on equal hashes count as equal chips.
  count_overflow(hash_cell(rows, column, 0x5851F42D4C957F2Du),
                 hash_cell(rows, column, 0x14057B7EF767814Fu));
}

void ChipFinder::count_overflow(uint64_t low, uint64_t high) {
  if (low == 0 && high == 0) low = 1;  // (0, 0) marks a free slot
  if (overflow_.empty()) overflow_.assign(2 * 4096, 0);
  size_t slots = overflow_.size() / 2;
  for (size_t s = low & (slots - 1);; s = (s + 1) & (slots - 1)) {
    uint64_t* slot = &overflow_[2 * s];
    if (slot[0] == low && slot[1] == high) return;
    if (slot[0] != 0 || slot[1] != 0) continue;
    slot[0] = low;
    slot[1] = high;
    break;
  }
  ++overflow_count_;
  ++pictures_.back().overflow;
  // Growing at half full leaves free slots for the probes to end at: the 2048th hash turns 4096
  // slots into 8192.
  if (2 * static_cast<size_t>(overflow_count_) < slots) return;
  // Twice the room, the hashes placed again.
  std::vector<uint64_t> old;
  old.swap(overflow_);
  overflow_.assign(2 * old.size(), 0);
  slots = overflow_.size() / 2;
  // The old hashes all differ, so each needs only a free slot, found from its place under the
  // wider mask.
  for (size_t i = 0; i < old.size(); i += 2) {
    if (old[i] == 0 && old[i + 1] == 0) continue;
    size_t s = old[i] & (slots - 1);
    while (overflow_[2 * s] != 0 || overflow_[2 * s + 1] != 0)
      s = (s + 1) & (slots - 1);
    overflow_[2 * s] = old[i];
    overflow_[2 * s + 1] = old[i + 1];
  }
}

// Needs distinct() within kMaxChips and every cell added: a cell left at kNoChip would index past
// the end of number.
void ChipFinder::in_reading_order(std::vector<uint8_t>* chips,
                                  std::vector<uint8_t>* cells) const {
  std::vector<uint16_t> order(first_cell_.size());
  std::iota(order.begin(), order.end(), uint16_t{0});
  std::sort(order.begin(), order.end(), [this](uint16_t a, uint16_t b) {
    return first_cell_[a] < first_cell_[b];
  });
  // The inverse of order: first cells 5, 0, 2 give the order 1, 2, 0 and the numbers 2, 0, 1.
  std::vector<uint8_t> number(order.size());
  chips->clear();
  for (size_t n = 0; n < order.size(); ++n) {
    number[order[n]] = static_cast<uint8_t>(n);
    const uint8_t* chip = &pixels_[kChipPixelCount * order[n]];
    chips->insert(chips->end(), chip, chip + kChipPixelCount);
  }
  cells->resize(cells_.size());
  for (size_t i = 0; i < cells_.size(); ++i) (*cells)[i] = number[cells_[i]];
}

std::vector<ChipPair> ChipFinder::closest_pairs(size_t count) const {
  // Without this, best.back() below would be read from an empty list.
  if (count == 0) return {};
  std::vector<uint16_t> chips(first_cell_.size());
  std::iota(chips.begin(), chips.end(), uint16_t{0});
  std::sort(chips.begin(), chips.end(), [this](uint16_t a, uint16_t b) {
    return first_cell_[a] < first_cell_[b];
  });
  if (chips.size() > static_cast<size_t>(kPairedChips))
    chips.resize(kPairedChips);
  struct Found {
    int pixels;
    size_t i, j;  // in chips, i < j: ties go in reading order
  };
  std::vector<Found> best;
  for (size_t i = 0; i < chips.size(); ++i) {
    const uint8_t* a = &pixels_[kChipPixelCount * chips[i]];
    for (size_t j = i + 1; j < chips.size(); ++j) {
      const int pixels =
          differing_pixels(a, &pixels_[kChipPixelCount * chips[j]]);
      // A tie with the worst pair held loses to it, and upper_bound puts a tie after its equals,
      // so earlier pairs win. With count 2 and pairs of 1 and 3 pixels held, one of 2 pushes out
      // the 3.
      if (best.size() == count && pixels >= best.back().pixels) continue;
      const Found found = {pixels, i, j};
      best.insert(std::upper_bound(best.begin(), best.end(), found,
                                   [](const Found& x, const Found& y) {
                                     return x.pixels < y.pixels;
                                   }),
                  found);
      if (best.size() > count) best.pop_back();
    }
  }
  std::vector<ChipPair> pairs;
  for (const Found& f : best)
    pairs.push_back({position(first_cell_[chips[f.i]]),
                     position(first_cell_[chips[f.j]]), f.pixels});
  return pairs;
}

// All matches come before any free number is given, so a new chip cannot take a number that a
// later chip matches. With earlier chips A, B, C, B kept, and C, D, E found: C stays 2, D takes 0,
// E passes 1 and 2 and takes 3; count is 4 and chip is 1, -1, 0, 2.
ChipNumbers number_chips(const std::vector<uint8_t>& found,
                         const std::vector<uint8_t>& earlier,
                         const std::vector<bool>& kept) {
  const size_t chips = found.size() / kChipPixelCount;
  const size_t earlier_chips = earlier.size() / kChipPixelCount;
  ChipNumbers numbers;
  numbers.number.assign(chips, -1);
  std::vector<bool> taken(earlier_chips, false);
  // A number kept for a level outside the run is in use, by the chip it
  // had, whether a picture of the run shows that chip or not.
  std::vector<bool> reserved(earlier_chips, false);
  // kept may be shorter or longer than the earlier sheet; entries past its last chip are ignored.
  for (size_t i = 0; i < earlier_chips && i < kept.size(); ++i)
    reserved[i] = kept[i];
  for (size_t j = 0; j < chips; ++j) {
    for (size_t i = 0; i < earlier_chips; ++i) {
      if (std::memcmp(&found[kChipPixelCount * j], &earlier[kChipPixelCount * i],
                      kChipPixelCount) != 0)
        continue;
      // Should found hold a chip twice, the first takes the number and the second is left for the
      // free ones below.
      if (!taken[i]) {
        taken[i] = true;
        numbers.number[j] = static_cast<int>(i);
      }
      break;
    }
  }
  size_t free_number = 0;
  for (size_t j = 0; j < chips; ++j) {
    if (numbers.number[j] >= 0) continue;
    while (free_number < earlier_chips &&
           (taken[free_number] || reserved[free_number]))
      ++free_number;
    numbers.number[j] = static_cast<int>(free_number++);
  }
  for (int n : numbers.number) numbers.count = std::max(numbers.count, n + 1);
  // A kept number above the last one given here must still lie within the sheet, or its chip would
  // be dropped.
  for (size_t i = 0; i < earlier_chips; ++i)
    if (reserved[i]) numbers.count = std::max(numbers.count, static_cast<int>(i) + 1);
  numbers.chip.assign(static_cast<size_t>(numbers.count), -1);
  for (size_t j = 0; j < chips; ++j)
    numbers.chip[static_cast<size_t>(numbers.number[j])] = static_cast<int>(j);
  return numbers;
}

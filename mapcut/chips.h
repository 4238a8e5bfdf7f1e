// Finding the chips of a map drawn as one picture: the picture is cut into
// cells of 16 x 16 pixels, and two cells hold the same chip when their 256
// palette indexes are the same (indexes, not colours: two entries of one
// colour are two colours of the console).
//
// The cells come in bands of 16 rows, in any order of the bands, so that
// the picture is never held whole. Each cell's 256 indexes are hashed,
// and a hash seen before is compared byte for byte with the chip it
// belongs to. A picture of more chips than a sheet can hold is still
// counted to its end: the first kKeptChips chips are kept whole, any
// further ones only by a 128-bit hash of their pixels.
#ifndef MAPCUT_CHIPS_H_
#define MAPCUT_CHIPS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/bitmap.h"
#include "formats/chip_sheet.h"

constexpr int kKeptChips = 4096;
// The closest pairs are looked for among this many chips, the first ones
// in reading order: a picture with more is no tile map in any case.
constexpr int kPairedChips = 2048;

// A cell, by its column and row from the picture's top left.
struct CellPosition {
  int x = 0;
  int y = 0;
};

// Two chips that differ in a few pixels, each where it first appears.
struct ChipPair {
  CellPosition first, second;
  int pixels = 0;  // the pixels in which they differ
};

class ChipFinder {
 public:
  ChipFinder(int cells_x, int cells_y);

  // One band of the picture: cells_x cells.
  void add(const Band& band);

  // How many different chips the bands held.
  int64_t distinct() const {
    return static_cast<int64_t>(first_cell_.size()) + overflow_count_;
  }

  // When distinct() is at most kMaxChips: the chips in the order in which
  // they first appear, reading the cells row by row from the top left,
  // kChipPixelCount indexes each; and every cell's chip in that order,
  // row by row.
  void in_reading_order(std::vector<uint8_t>* chips,
                        std::vector<uint8_t>* cells) const;

  // At most count pairs of the chips that differ in the fewest pixels,
  // fewest first.
  std::vector<ChipPair> closest_pairs(size_t count) const;

 private:
  void add_cell(const uint8_t* const* rows, int column, int64_t cell);
  void count_overflow(uint64_t low, uint64_t high);

  int cells_x_;
  std::vector<uint8_t> pixels_;       // the kept chips, whole
  std::vector<uint64_t> hashes_;      // of each kept chip
  std::vector<int64_t> first_cell_;   // of each kept chip, in reading order
  std::vector<uint16_t> slots_;       // kept chip + 1 by hash, 0 when free
  std::vector<uint16_t> cells_;       // each cell's kept chip
  // Chips beyond kKeptChips, by their 128-bit hashes (0, 0 for a free
  // slot, which no hash is given).
  std::vector<uint64_t> overflow_;
  int64_t overflow_count_ = 0;
};

// The chip numbers of a later run, which keep the numbers of the sheet
// that the earlier run wrote:
//
//   - a chip of the picture that the earlier sheet holds keeps its number
//     there (the lowest, should the sheet hold it twice);
//   - the other chips, in the order in which they first appear, take the
//     free numbers from the lowest: first those of the earlier chips the
//     picture no longer shows, then those after the earlier sheet's last;
//   - an earlier chip the picture no longer shows stays in its place
//     until a new chip takes its number, and those after the last number
//     in use go.
//
// On a first run there is no earlier sheet, and the chips are numbered
// in the order in which they first appear.
struct ChipNumbers {
  std::vector<int> number;  // of each chip of the picture, in reading order
  int count = 0;            // of the sheet: numbers 0 to count - 1
  // For each number of the sheet: the picture's chip, or -1 where the
  // earlier sheet's chip of that number stays.
  std::vector<int> chip;
};

// found and earlier: kChipPixelCount indexes a chip.
ChipNumbers number_chips(const std::vector<uint8_t>& found,
                         const std::vector<uint8_t>& earlier);

#endif  // MAPCUT_CHIPS_H_

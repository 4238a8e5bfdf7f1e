// Finding the chips of maps drawn as pictures, the levels of one chip set:
// each picture is cut into cells of 16 x 16 pixels, and two cells hold the same chip when their 256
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

// A cell, by its picture (from 0, in the order they were added) and its
// column and row from that picture's top left.
struct CellPosition {
  int x = 0;
  int y = 0;
  int picture = 0;
};

// Two chips that differ in a few pixels, each where it first appears.
struct ChipPair {
  CellPosition first, second;
  int pixels = 0;  // the pixels in which they differ
};

// The pictures come one after the other, each whole before the next: a
// chip first appears in the first picture that shows it, and the cells
// are read picture by picture, each row by row.
class ChipFinder {
 public:
  // The first picture, of cells_x x cells_y cells.
  ChipFinder(int cells_x, int cells_y);
  // The next picture, whose bands come next.
  void add_picture(int cells_x, int cells_y);

  // One band of the latest picture: its cells_x cells.
  void add(const Band& band);

  // How many different chips the bands held, over all the pictures.
  int64_t distinct() const {
    return static_cast<int64_t>(first_cell_.size()) + overflow_count_;
  }
  // How many of them the picture shows (beyond the kKeptChips kept ones,
  // those that appeared first in it).
  int64_t distinct_in(int picture) const;

  // When distinct() is at most kMaxChips: the chips in the order in which
  // they first appear, reading the cells picture by picture, row by row
  // from the top left, kChipPixelCount indexes each; and every cell's
  // chip in that order.
  void in_reading_order(std::vector<uint8_t>* chips,
                        std::vector<uint8_t>* cells) const;
  // The picture and cell of a cell in that order.
  CellPosition position_of(int64_t cell) const { return position(cell); }
  // Where the picture's cells begin in that order.
  int64_t first_cell_of(int picture) const {
    return pictures_[static_cast<size_t>(picture)].first_cell;
  }

  // At most count pairs of the chips that differ in the fewest pixels,
  // fewest first.
  std::vector<ChipPair> closest_pairs(size_t count) const;

 private:
  void add_cell(const uint8_t* const* rows, int column, int64_t cell);
  void count_overflow(uint64_t low, uint64_t high);
  CellPosition position(int64_t cell) const;

  struct PictureCells {
    int64_t first_cell = 0;
    int cells_x = 0;
    int64_t overflow = 0;  // chips beyond the kept ones first seen in it
  };
  std::vector<PictureCells> pictures_;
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
//   - a number that a level of the set outside the run shows (kept[n])
//     keeps its earlier chip, and no new chip takes it;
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
                         const std::vector<uint8_t>& earlier,
                         const std::vector<bool>& kept = {});

#endif  // MAPCUT_CHIPS_H_

// Finding a map's chips, in memory: the same chips whatever the order of
// the bands, every chip counted however many there are, the closest
// pairs, and the numbers a later run keeps.
#include "mapcut/chips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace {

// A picture of cells_x x cells_y cells, each a chip of its art (256
// indexes), held whole.
struct Cells {
  int cells_x, cells_y;
  std::vector<int> art_of;  // each cell's, row by row
  std::vector<std::vector<uint8_t>> art;

  std::vector<uint8_t> pixels() const {
    std::vector<uint8_t> out(256 * art_of.size());
    const size_t width = 16 * static_cast<size_t>(cells_x);
    for (size_t c = 0; c < art_of.size(); ++c)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          out[(16 * (c / cells_x) + y) * width + 16 * (c % cells_x) + x] =
              art[static_cast<size_t>(art_of[c])][16 * y + x];
    return out;
  }
};

void add_bands(ChipFinder& finder, const Cells& cells,
               const std::vector<int>& order) {
  const std::vector<uint8_t> pixels = cells.pixels();
  const size_t width = 16 * static_cast<size_t>(cells.cells_x);
  for (int b : order) {
    Band band;
    band.index = b;
    for (int r = 0; r < 16; ++r) band.rows[r] = &pixels[(16 * b + r) * width];
    finder.add(band);
  }
}

std::vector<uint8_t> noise_art(uint32_t draw) {
  std::mt19937 random(draw);
  std::vector<uint8_t> art(256);
  for (uint8_t& p : art) p = static_cast<uint8_t>(random());
  return art;
}

TEST(Chips, SameChipsInAnyOrderOfBands) {
  Cells cells{11, 7, {}, {}};
  for (uint32_t a = 0; a < 9; ++a) cells.art.push_back(noise_art(a));
  for (int c = 0; c < 77; ++c) cells.art_of.push_back((c * 5 + c / 11) % 9);
  // The chips by first appearance, and each cell's number, as defined.
  std::vector<int> first;
  std::vector<uint8_t> numbers;
  for (int a : cells.art_of) {
    auto at = std::find(first.begin(), first.end(), a);
    if (at == first.end()) at = first.insert(first.end(), a);
    numbers.push_back(static_cast<uint8_t>(at - first.begin()));
  }
  std::vector<uint8_t> expected_chips;
  for (int a : first)
    expected_chips.insert(expected_chips.end(), cells.art[a].begin(),
                          cells.art[a].end());

  std::vector<int> order(7);
  std::iota(order.begin(), order.end(), 0);
  const std::vector<std::vector<int>> orders = {
      order, {6, 5, 4, 3, 2, 1, 0}, {3, 0, 6, 1, 5, 2, 4}};
  for (const std::vector<int>& bands : orders) {
    ChipFinder finder(11, 7);
    add_bands(finder, cells, bands);
    EXPECT_EQ(finder.distinct(), 9);
    std::vector<uint8_t> chips, cell_chips;
    finder.in_reading_order(&chips, &cell_chips);
    EXPECT_EQ(chips, expected_chips);
    EXPECT_EQ(cell_chips, numbers);
  }
}

TEST(Chips, EveryChipIsCountedBeyondTheKeptOnes) {
  // 90 x 50 cells, every one a chip of its own but for the last row, which
  // repeats the first.
  Cells cells{90, 50, {}, {}};
  for (int c = 0; c < 90 * 49; ++c) {
    cells.art.push_back(noise_art(static_cast<uint32_t>(c) + 1000));
    cells.art_of.push_back(c);
  }
  for (int c = 0; c < 90; ++c) cells.art_of.push_back(c);
  ChipFinder finder(90, 50);
  std::vector<int> order(50);
  std::iota(order.rbegin(), order.rend(), 0);  // from the bottom, as a bitmap
  add_bands(finder, cells, order);
  EXPECT_GT(90 * 49, kKeptChips);
  EXPECT_EQ(finder.distinct(), 90 * 49);
}

TEST(Chips, ClosestPairsFewestFirst) {
  // Flat art 0 to 9 (each 256 pixels from every other), art 10 is art 2
  // with two pixels changed, art 11 art 7 with one.
  Cells cells{12, 10, {}, {}};
  for (int a = 0; a < 10; ++a)
    cells.art.push_back(std::vector<uint8_t>(256, static_cast<uint8_t>(a)));
  cells.art.push_back(cells.art[2]);
  cells.art[10][17] = cells.art[10][200] = 99;
  cells.art.push_back(cells.art[7]);
  cells.art[11][0] = 8;
  for (int c = 0; c < 120; ++c) cells.art_of.push_back(c % 12);
  ChipFinder finder(12, 10);
  add_bands(finder, cells, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  const std::vector<ChipPair> pairs = finder.closest_pairs(3);
  ASSERT_EQ(pairs.size(), 3u);
  // art 7 (cell 7) and 11 (cell 11): 1 pixel; art 2 and 10: 2 pixels;
  // then art 8 and 11, 255 pixels, where art 11's changed pixel matches.
  EXPECT_EQ(pairs[0].first.x, 7);
  EXPECT_EQ(pairs[0].second.x, 11);
  EXPECT_EQ(pairs[0].pixels, 1);
  EXPECT_EQ(pairs[1].first.x, 2);
  EXPECT_EQ(pairs[1].second.x, 10);
  EXPECT_EQ(pairs[1].pixels, 2);
  EXPECT_EQ(pairs[2].first.x, 8);
  EXPECT_EQ(pairs[2].second.x, 11);
  EXPECT_EQ(pairs[2].pixels, 255);
  EXPECT_EQ(pairs[0].first.y, 0);
  EXPECT_TRUE(finder.closest_pairs(0).empty());
}

// Chips named by letters, each a flat chip of its letter's index.
std::vector<uint8_t> flat(const std::string& letters) {
  std::vector<uint8_t> out;
  for (char c : letters) out.insert(out.end(), 256, static_cast<uint8_t>(c));
  return out;
}

TEST(Chips, NumbersOfALaterRun) {
  struct Case {
    const char* what;
    std::string earlier, found;    // chips by letter, in order
    std::vector<int> number;       // of each chip found
    std::vector<int> chip;         // of each number: the chip found, or -1
  } const cases[] = {
      {"a first run", "", "abc", {0, 1, 2}, {0, 1, 2}},
      {"the same chips", "abc", "cab", {2, 0, 1}, {1, 2, 0}},
      {"a new chip after the last", "ab", "abc", {0, 1, 2}, {0, 1, 2}},
      {"a freed number first, then after the last", "ab", "bcd", {1, 0, 2},
       {1, 0, 2}},
      {"a new chip in a number set free", "abc", "cd", {2, 0}, {1, -1, 0}},
      {"new chips in the free numbers, lowest first", "abcd", "xdyz",
       {0, 3, 1, 2}, {0, 2, 3, 1}},
      {"numbers no longer used at the end go", "abcd", "b", {1}, {-1, 0}},
      {"a chip the sheet holds twice keeps the lower number", "aba", "ax",
       {0, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChipNumbers numbers = number_chips(flat(c.found), flat(c.earlier));
    EXPECT_EQ(numbers.number, c.number);
    EXPECT_EQ(numbers.chip, c.chip);
    EXPECT_EQ(numbers.count, static_cast<int>(c.chip.size()));
  }
}

}  // namespace

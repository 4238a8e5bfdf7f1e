/*
 * Checks the map format's pieces from the smallest up: the four header bytes, the chip and flag
 * packed in one cell byte, the table that turns 32-bit cell values into such bytes, and the two
 * writers that use it. A CellBytes gets its attributes first; its table then drives the
 * conversion. The last test sends the same chips through both writers and compares each with bytes
 * worked out on its own.
 */
#include "mapconv/console_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/builders.h"

namespace {

TEST(ConsoleMap, Header) {
  uint8_t header[4];
  encode_map_header(10, 10, header);
  // Width comes first, each number high byte first: 1000 is 0x03E8 and 300 is 0x012C.
  EXPECT_EQ(Bytes(header, header + 4), (Bytes{0x00, 0x0A, 0x00, 0x0A}));
  encode_map_header(1000, 300, header);
  EXPECT_EQ(Bytes(header, header + 4), (Bytes{0x03, 0xE8, 0x01, 0x2C}));
  int width = 0, height = 0;
  decode_map_header(header, &width, &height);
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 300);
  // A width with its top bit set must come back as 65535, not as a negative number.
  const uint8_t largest[4] = {0xFF, 0xFF, 0x00, 0x0A};
  decode_map_header(largest, &width, &height);
  EXPECT_EQ(width, 65535);
  EXPECT_EQ(height, 10);
}

TEST(ConsoleMap, CellByteFields) {
  EXPECT_EQ(cell_chip(0x85), 5);
  EXPECT_TRUE(cell_flag(0x85));
  EXPECT_EQ(cell_chip(0x3F), 63);
  EXPECT_FALSE(cell_flag(0x3F));
  // The chip field is seven bits wide, though the conversion below takes chips only up to 63.
  EXPECT_EQ(cell_chip(0xFF), 127);
}

TEST(ConsoleMap, CellBytes) {
  // Chips 0 to 5 with these attributes; chips 6 and up are not listed.
  CellBytes bytes;
  const int32_t attributes[] = {1, 0, 2, 3, -1, 1};
  for (int chip = 0; chip < 6; ++chip)
    bytes.set_attribute(chip, attributes[chip]);
  struct Case {
    int32_t value;
    uint8_t byte;
  } const cases[] = {
      {0, 0x80}, {1, 0x01},  {2, 0x02},         {3, 0x83}, {4, 0x84},
      {5, 0x85}, {-1, 0x80}, {INT32_MIN, 0x80}, {6, 0x06}, {63, 0x3F},
  };
  Bytes cells;
  for (const Case& c : cases) put_le32(cells, c.value);
  Bytes out(std::size(cases));
  ASSERT_EQ(
      convert_cells(cells.data(), std::size(cases), bytes.table(), out.data()),
      std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(out[i], cases[i].byte) << "value " << cases[i].value;
}

TEST(ConsoleMap, AttributeBitsAboveBitZeroDoNothing) {
  // Only bit 0 decides: -1 has it set and gives 0x85, -2 has it clear and gives 0x05.
  const struct {
    int32_t attribute;
    uint8_t byte;
  } cases[] = {{0, 0x05}, {2, 0x05},  {1, 0x85},
               {3, 0x85}, {-1, 0x85}, {-2, 0x05}};
  for (const auto& c : cases) {
    CellBytes bytes;
    bytes.set_attribute(5, c.attribute);
    EXPECT_EQ(bytes.table()[5], c.byte) << c.attribute;
  }
}

TEST(ConsoleMap, FirstValueWithoutAByteStopsTheConversion) {
  CellBytes bytes;
  for (int32_t bad : {64, 127, 128, INT32_MAX}) {
    Bytes cells;
    put_le32(cells, 1);
    put_le32(cells, -5);
    put_le32(cells, bad);
    put_le32(cells, 65);
    Bytes out(4);
    // The result is the index of the first bad value: 1 and -5 convert, so it is 2, and the 65
    // after it changes nothing.
    EXPECT_EQ(convert_cells(cells.data(), 4, bytes.table(), out.data()), 2u)
        << bad;
  }
}

class ByteCollector final : public ByteSink {
 public:
  bool write(const uint8_t* data, size_t n) override {
    // Appends, since a writer may hand over its cells in several blocks.
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }
  Bytes bytes;
};

// Both roads write the same bytes: an editor map's 32-bit cells and a
// Tiled map's chip numbers, every one of the 64, across the writers'
// blocks, and the cells an attribute layer marks get bit 7 on top of their
// chip's own.
TEST(ConsoleMap, BothWritersGiveTheSameBytes) {
  // An odd count, so blocks of any even size end with a partly filled one.
  constexpr int kCells = 300 * 300 + 7;
  std::vector<uint8_t> chips, marked;
  Bytes editor_cells;
  for (int i = 0; i < kCells; ++i) {
    // 13 shares no factor with 64, so each run of 64 cells holds every chip once.
    chips.push_back(static_cast<uint8_t>(i * 13 % 64));
    marked.push_back(i % 7 == 0);
    put_le32(editor_cells, i * 13 % 64);
  }
  // Walls everywhere, one in each sixteen chips.
  auto is_wall_chip = [](int chip) {
    return chip == 3 || chip == 17 || chip == 46 || chip == 63;
  };
  CellBytes bytes;
  for (int chip = 0; chip < 64; ++chip)
    bytes.set_attribute(chip, is_wall_chip(chip) ? 1 : 2);
  for (bool with_marks : {false, true}) {
    SCOPED_TRACE(with_marks);
    const uint8_t* marks = with_marks ? marked.data() : nullptr;
    // Made anew for each pass, so that reading starts at the first cell again.
    MemorySource source(editor_cells);
    Reader in(source);
    ByteCollector from_editor_map, from_chips;
    int64_t bad_cell = -1;
    int32_t bad_value = 0;
    ASSERT_EQ(write_cells(in, kCells, bytes, marks, from_editor_map, &bad_cell,
                          &bad_value),
              CellsResult::kOk);
    ASSERT_EQ(write_chip_cells(chips.data(), kCells, bytes, marks, from_chips),
              CellsResult::kOk);
    ASSERT_EQ(from_chips.bytes.size(), static_cast<size_t>(kCells));
    for (int i = 0; i < kCells; ++i) {
      const int chip = i * 13 % 64;
      // Cell 7 holds chip 91 % 64 = 27, no wall: 0x1B without marks, 0x9B with them.
      const bool wall = is_wall_chip(chip) || (with_marks && i % 7 == 0);
      ASSERT_EQ(from_chips.bytes[static_cast<size_t>(i)],
                chip | (wall ? 0x80 : 0))
          << i;
    }
    EXPECT_EQ(from_editor_map.bytes, from_chips.bytes);
  }
}

}  // namespace

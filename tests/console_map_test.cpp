#include "mapconv/console_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/builders.h"

namespace {

TEST(ConsoleMap, Header) {
  uint8_t header[4];
  encode_map_header(10, 10, header);
  EXPECT_EQ(Bytes(header, header + 4), (Bytes{0x00, 0x0A, 0x00, 0x0A}));
  encode_map_header(1000, 300, header);
  EXPECT_EQ(Bytes(header, header + 4), (Bytes{0x03, 0xE8, 0x01, 0x2C}));
  int width = 0, height = 0;
  decode_map_header(header, &width, &height);
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 300);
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
    EXPECT_EQ(convert_cells(cells.data(), 4, bytes.table(), out.data()), 2u)
        << bad;
  }
}

// Chip numbers read as an editor map's cells: each one's 32-bit
// little-endian number, from any offset.
TEST(ConsoleMap, ChipCellsReadAsEditorMapCells) {
  const std::vector<uint8_t> chips = {1, 63, 0, 7};
  ChipCells source(chips);
  EXPECT_EQ(source.size(), 16u);
  const Bytes all = {1, 0, 0, 0, 63, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
  for (uint64_t offset = 0; offset <= 17; ++offset) {
    for (size_t n : {0, 1, 3, 4, 5, 9, 20}) {
      Bytes out(n, 0xAA);
      const size_t want =
          offset >= 16 ? 0 : std::min<size_t>(n, static_cast<size_t>(16 - offset));
      ASSERT_EQ(source.read_at(offset, out.data(), n), want) << offset << " " << n;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(want)),
                Bytes(all.begin() + static_cast<long>(std::min<uint64_t>(offset, 16)),
                      all.begin() + static_cast<long>(std::min<uint64_t>(offset, 16) + want)))
          << offset << " " << n;
    }
  }
}

class ByteCollector final : public ByteSink {
 public:
  bool write(const uint8_t* data, size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }
  Bytes bytes;
};

// Cells an attribute layer marks get bit 7 on top of their chip's own,
// across the writer's blocks.
TEST(ConsoleMap, MarkedCellsGetBitSeven) {
  constexpr int kCells = 300 * 300;
  std::vector<uint8_t> chips, marked;
  for (int i = 0; i < kCells; ++i) {
    chips.push_back(static_cast<uint8_t>(i % 5));
    marked.push_back(i % 7 == 0);
  }
  CellBytes bytes;
  bytes.set_attribute(3, 1);  // chip 3 is a wall everywhere
  ChipCells source(chips);
  Reader in(source);
  ByteCollector out;
  int64_t bad_cell = -1;
  int32_t bad_value = 0;
  ASSERT_EQ(write_cells(in, kCells, bytes, marked.data(), out, &bad_cell,
                        &bad_value),
            CellsResult::kOk);
  ASSERT_EQ(out.bytes.size(), static_cast<size_t>(kCells));
  for (int i = 0; i < kCells; ++i) {
    const bool wall = i % 5 == 3 || i % 7 == 0;
    ASSERT_EQ(out.bytes[static_cast<size_t>(i)], (i % 5) | (wall ? 0x80 : 0)) << i;
  }
}

}  // namespace

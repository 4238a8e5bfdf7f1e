// Builders of the files the programs read, exactly as a case needs them:
// bitmaps of any header size, colour count, compression and orientation,
// and editor map files. Shared by the tests and the fuzzers' seeds.
#ifndef TESTS_BUILDERS_H_
#define TESTS_BUILDERS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A 4-byte colour table entry: blue, green, red, reserved.
struct Entry {
  uint8_t blue, green, red, reserved;
};

// The description of a bitmap for make_bitmap(). Pixel (x, y) is counted
// from the picture's top left; entry(i) gives colour table entry i.
struct BitmapPlan {
  int32_t width = 16;
  int32_t height = 16;    // stored bottom-up; see top_down
  bool top_down = false;  // stores the rows top row first, height negative
  int16_t bits_per_pixel = 8;
  uint32_t header_size = 40;
  uint32_t compression = 0;
  uint32_t colours_used = 0;  // 1 to 255: that many entries are stored
  Bytes rle;                  // the pixel data when compression is 1
  std::function<uint8_t(int x, int y)> pixel;
  std::function<Entry(int i)> entry;
};

// Default pixels and colours: all different enough that a byte taken from
// the wrong place shows.
uint8_t default_pixel(int x, int y);
Entry default_entry(int i);

Bytes make_bitmap(const BitmapPlan& plan);

// Little-endian pieces of an editor map file.
void put_le32(Bytes& out, int32_t value);
void put_string(Bytes& out, const std::string& text);

struct Chip {
  std::string name;
  std::string path;
  int32_t attribute;
};

struct Aux {
  int32_t first, second;
  std::string a, b, c;
  int32_t last;
};

// An editor map file; the cells default to width * height zeros.
struct MapPlan {
  int32_t width = 10;
  int32_t height = 10;
  std::vector<Chip> chips;
  int32_t aux_count = 0;
  std::vector<Aux> aux;
  std::vector<int32_t> cells;
};

Bytes make_map(const MapPlan& plan);

#endif  // TESTS_BUILDERS_H_

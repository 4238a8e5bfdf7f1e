// Draws the sample tile sheet field.bmp (eight 16 x 16 chips of a small
// field: grass, water, brick, tree, path, flowers, rock, door) and a map
// drawn with them, field.rme, as the map editor would save it.
//
//   draw_samples DIR    writes DIR/field.bmp, DIR/field.rme, the same
//                       sheet as an indexed PNG, DIR/field.png, the same
//                       map for Tiled, DIR/field.tsx and DIR/field.tmx,
//                       and the same map drawn as one picture with the
//                       sheet's colours, DIR/field-map.bmp
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

void put_string(Bytes& out, const std::string& s) {
  put32(out, static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Palette indexes of the colours the chips use.
enum Colour : uint8_t {
  kBlack,
  kDarkGreen,
  kGreen,
  kLightGreen,
  kDarkBlue,
  kBlue,
  kLightBlue,
  kBrick,
  kMortar,
  kBark,
  kSand,
  kYellow,
  kPink,
  kGrey,
  kDarkGrey,
  kWhite,
  kWood,
  kColours
};

struct Rgb {
  uint8_t r, g, b;
};

const Rgb kPalette[kColours] = {
    {0, 0, 0},       {24, 96, 32},    {56, 152, 56},   {120, 200, 88},
    {16, 40, 136},   {40, 96, 208},   {136, 184, 248}, {176, 64, 40},
    {200, 192, 176}, {104, 64, 32},   {216, 184, 120}, {248, 216, 40},
    {240, 104, 160}, {136, 136, 144}, {72, 72, 80},    {248, 248, 248},
    {160, 104, 48},
};

// A fixed scatter, so that the grass looks alike in every chip.
bool speck(int x, int y, int salt) {
  return ((x * 73 + y * 151 + salt * 29) % 17) == 0;
}

uint8_t grass(int x, int y) {
  if (speck(x, y, 1)) return kDarkGreen;
  if (speck(x, y, 5)) return kLightGreen;
  return kGreen;
}

uint8_t water(int x, int y) {
  const int wave = (x + 2 * (y / 4)) % 8;
  if (y % 4 == 1 && wave < 3) return kLightBlue;
  if (y % 4 == 3 && wave > 5) return kDarkBlue;
  return kBlue;
}

uint8_t brick(int x, int y) {
  if (y % 4 == 3) return kMortar;
  const int shift = (y / 4) % 2 ? 4 : 0;
  return (x + shift) % 8 == 7 ? kMortar : kBrick;
}

uint8_t tree(int x, int y) {
  const int dx = x - 8;
  const int dy = y - 6;
  if (dx * dx + dy * dy <= 30)
    return (dx + dy) % 3 == 0 ? kLightGreen : kDarkGreen;
  if (x >= 7 && x <= 8 && y >= 10 && y <= 14) return kBark;
  return grass(x, y);
}

uint8_t path(int x, int y) { return speck(x, y, 3) ? kGrey : kSand; }

uint8_t flowers(int x, int y) {
  static const int kCentres[][2] = {{4, 4}, {11, 6}, {6, 11}, {12, 12}};
  for (const auto& c : kCentres) {
    const int dx = x - c[0];
    const int dy = y - c[1];
    if (dx == 0 && dy == 0) return kYellow;
    if (dx * dx + dy * dy == 1) return kPink;
  }
  return grass(x, y);
}

uint8_t rock(int x, int y) {
  const int dx = x - 8;
  const int dy = y - 9;
  const int d = dx * dx + 2 * dy * dy;
  if (d <= 28) return dx + dy < -2 ? kWhite : kGrey;
  if (d <= 40) return kDarkGrey;
  return grass(x, y);
}

uint8_t door(int x, int y) {
  if (x < 3 || x > 12 || y < 2) return brick(x, y);
  if (x == 3 || x == 12 || y == 2) return kDarkGrey;
  if (x == 10 && y == 9) return kYellow;
  return x % 3 == 0 ? kBark : kWood;
}

using Painter = uint8_t (*)(int x, int y);
const Painter kChips[] = {grass, water, brick, tree, path, flowers, rock, door};
constexpr int kSheetColumns = 4;
constexpr int kSheetRows = 2;

// The colours the chips do not use form a ramp, so that every entry of
// the palette file means something to look at.
Rgb sheet_colour(int i) {
  return i < kColours ? kPalette[i]
                      : Rgb{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                            static_cast<uint8_t>((i * 5) & 255)};
}

uint8_t sheet_pixel(int x, int y) {
  return kChips[(y / 16) * kSheetColumns + x / 16](x % 16, y % 16);
}

// A 256-colour bitmap of the sheet's palette, pixel(x, y) from the top
// left.
template <class Pixel>
Bytes draw_bitmap(int width, int height, Pixel pixel) {
  Bytes out = {'B', 'M'};
  put32(out, 54 + 1024 + width * height);
  put32(out, 0);
  put32(out, 54 + 1024);
  put32(out, 40);
  put32(out, width);
  put32(out, height);
  put16(out, 1);
  put16(out, 8);
  for (int i = 0; i < 6; ++i) put32(out, 0);
  for (int i = 0; i < 256; ++i) {
    const Rgb c = sheet_colour(i);
    out.insert(out.end(), {c.b, c.g, c.r, 0});
  }
  for (int y = height - 1; y >= 0; --y)  // bottom row first
    for (int x = 0; x < width; ++x) out.push_back(pixel(x, y));
  return out;
}

Bytes draw_sheet() {
  return draw_bitmap(16 * kSheetColumns, 16 * kSheetRows, sheet_pixel);
}

void put_be32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t crc32_of(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32_of(out.data() + start, out.size() - start));
}

// The same sheet as an indexed PNG, as paint programs save it: 8 bits an
// index, the 256 colours in PLTE, each row with the filter that predicts
// it from the row above ("up"), the zlib stream in stored blocks (the
// file is the same whatever compressor is installed).
Bytes draw_sheet_png() {
  const int width = 16 * kSheetColumns;
  const int height = 16 * kSheetRows;
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  put_be32(header, width);
  put_be32(header, height);
  header.insert(header.end(), {8, 3, 0, 0, 0});
  put_chunk(out, "IHDR", header);
  Bytes palette;
  for (int i = 0; i < 256; ++i) {
    const Rgb c = sheet_colour(i);
    palette.insert(palette.end(), {c.r, c.g, c.b});
  }
  put_chunk(out, "PLTE", palette);

  Bytes rows;
  for (int y = 0; y < height; ++y) {
    rows.push_back(2);  // up
    for (int x = 0; x < width; ++x)
      rows.push_back(static_cast<uint8_t>(
          sheet_pixel(x, y) - (y > 0 ? sheet_pixel(x, y - 1) : 0)));
  }
  Bytes stream = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary
  for (size_t at = 0; at < rows.size();) {
    const size_t n = std::min<size_t>(rows.size() - at, 65535);
    stream.push_back(at + n == rows.size() ? 1 : 0);  // stored, last?
    put16(stream, static_cast<uint32_t>(n));
    put16(stream, static_cast<uint32_t>(~n & 0xFFFF));
    stream.insert(stream.end(), rows.begin() + static_cast<ptrdiff_t>(at),
                  rows.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
  }
  uint32_t a = 1, b = 0;  // Adler-32
  for (uint8_t byte : rows) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(stream, b << 16 | a);
  put_chunk(out, "IDAT", stream);
  put_chunk(out, "IEND", {});
  return out;
}

struct ChipRecord {
  const char* name;   // Shift-JIS
  int32_t attribute;  // bit 0: the console program treats the chip as solid
};

const ChipRecord kRecords[] = {
    {"\x91\x90\x8c\xb4", 0},          // 草原 grass
    {"\x90\x85", 1},                  // 水 water
    {"\x83\x8c\x83\x93\x83\x4b", 1},  // レンガ brick
    {"\x96\xd8", 1},                  // 木 tree
    {"\x93\xb9", 0},                  // 道 path
    {"\x89\xd4", 0},                  // 花 flowers
    {"\x8a\xe2", 3},                  // 岩 rock: other bits are the editor's
    {"\x94\xe0", 0},                  // 扉 door
};

// '.' grass, '~' water, 'B' brick, 'T' tree, '#' path, ',' flowers,
// 'R' rock, 'D' door.
const char* const kMap[] = {
    "BBBBBBBBBDBBBBBBBBBB", "B...T....#....T..,.B", "B.,......#.........B",
    "B..~~~...#...RR..T.B", "B.~~~~~..#.......,.B", "B..~~~...#####.....B",
    "B............#..,..B", "BT..,..R.....#.....B", "B......R..T..####..B",
    "B..T.........,..#..B", "B...,...T.......#.TB", "BBBBBBBBBBBBBBBBDBBB",
};

Bytes draw_map() {
  const std::string kLegend = ".~BT#,RD";
  const int width = static_cast<int>(std::string(kMap[0]).size());
  const int height = static_cast<int>(sizeof kMap / sizeof kMap[0]);
  Bytes out;
  put32(out, width);
  put32(out, height);
  put32(out, sizeof kRecords / sizeof kRecords[0]);
  int chip = 0;
  for (const ChipRecord& record : kRecords) {
    char path[32];
    std::snprintf(path, sizeof path, "field.BM_\\Bmp%03d.bmp", chip++);
    put_string(out, record.name);
    put_string(out, path);
    put32(out, static_cast<uint32_t>(record.attribute));
  }
  put32(out, 0);  // no auxiliary records
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      put32(out, static_cast<uint32_t>(kLegend.find(kMap[y][x])));
  return out;
}

// The same map for Tiled, as Tiled 1.8 saves it: the sheet as a tileset
// whose tiles carry the chips' attributes in their property "attribute",
// and the map with one CSV layer of gids (chip + 1).
std::string draw_tileset() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<tileset version=\"1.8\" name=\"field\" tilewidth=\"16\" "
      "tileheight=\"16\" tilecount=\"8\" columns=\"4\">\n"
      " <image source=\"field.bmp\" width=\"64\" height=\"32\"/>\n";
  int chip = 0;
  for (const ChipRecord& record : kRecords)
    out += " <tile id=\"" + std::to_string(chip++) +
           "\">\n  <properties>\n   <property name=\"attribute\" "
           "type=\"int\" value=\"" + std::to_string(record.attribute) +
           "\"/>\n  </properties>\n </tile>\n";
  return out + "</tileset>\n";
}

std::string draw_tiled_map() {
  const std::string kLegend = ".~BT#,RD";
  const int width = static_cast<int>(std::string(kMap[0]).size());
  const int height = static_cast<int>(sizeof kMap / sizeof kMap[0]);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<map version=\"1.8\" orientation=\"orthogonal\" "
      "renderorder=\"right-down\" width=\"" + std::to_string(width) +
      "\" height=\"" + std::to_string(height) +
      "\" tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" "
      "nextlayerid=\"2\" nextobjectid=\"1\">\n"
      " <tileset firstgid=\"1\" source=\"field.tsx\"/>\n"
      " <layer id=\"1\" name=\"Ground\" width=\"" + std::to_string(width) +
      "\" height=\"" + std::to_string(height) + "\">\n  <data encoding=\"csv\">\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out += std::to_string(kLegend.find(kMap[y][x]) + 1);
      if (x + 1 < width || y + 1 < height) out += ',';
    }
    out += '\n';
  }
  return out + "</data>\n </layer>\n</map>\n";
}

// The map as one picture, each cell painted with its chip, as a user
// draws a level in a paint program.
Bytes draw_map_picture() {
  const std::string kLegend = ".~BT#,RD";
  const int cells_x = static_cast<int>(std::string(kMap[0]).size());
  const int cells_y = static_cast<int>(sizeof kMap / sizeof kMap[0]);
  return draw_bitmap(16 * cells_x, 16 * cells_y, [&](int x, int y) {
    return kChips[kLegend.find(kMap[y / 16][x / 16])](x % 16, y % 16);
  });
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool write(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_samples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!write(dir + "/field.bmp", draw_sheet()) ||
      !write(dir + "/field.rme", draw_map()) ||
      !write(dir + "/field.png", draw_sheet_png()) ||
      !write(dir + "/field.tsx", bytes_of(draw_tileset())) ||
      !write(dir + "/field.tmx", bytes_of(draw_tiled_map())) ||
      !write(dir + "/field-map.bmp", draw_map_picture())) {
    std::fprintf(stderr, "draw_samples: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

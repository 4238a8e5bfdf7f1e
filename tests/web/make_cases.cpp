// Writes the files that the web page's test drops on the page and hands
// the native programs: tile sheets as bitmaps and PNG, maps drawn as one
// picture and a game's levels, editor and Tiled maps, broken files, a file no program takes,
// and the largest maps the programs accept.
//
//   web_cases DIR   (DIR holds a directory edited/)
#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "host/output_file.h"
#include "formats/png.h"
#include "tests/builders.h"
#include "tests/png_builder.h"

namespace {

bool save(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok =
      std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

bool save(const std::string& path, const std::string& text) {
  return save(path, Bytes(text.begin(), text.end()));
}

// A map of width x height cells over chip_count chips, each chip with
// attribute bit 0 on every third chip, cells in a pattern that visits
// every chip.
Bytes editor_map(int width, int height, int chip_count) {
  MapPlan plan;
  plan.width = width;
  plan.height = height;
  for (int i = 0; i < chip_count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "bmp%03d", i);
    plan.chips.push_back(
        {name, std::string("SHEET.BM_\\") + name + ".bmp", i % 3 == 0 ? 1 : 2});
  }
  plan.cells.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      plan.cells[static_cast<size_t>(y) * width + x] =
          (x * 5 + y * 3) % chip_count;
  return make_map(plan);
}

// An indexed PNG of width x height pixels, 256 colours.
template <typename Pixel>
Bytes png_picture(int width, int height, Pixel pixel) {
  uint8_t colours[256 * 3];
  for (int i = 0; i < 256; ++i) {
    colours[3 * i] = static_cast<uint8_t>(i * 3);
    colours[3 * i + 1] = static_cast<uint8_t>(255 - i);
    colours[3 * i + 2] = static_cast<uint8_t>(i);
  }
  MemorySink sink;
  PngWriter png;
  png.begin(&sink, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
            colours, 256);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) png.row()[x] = pixel(x, y);
    png.write_row();
  }
  png.finish();
  return sink.bytes;
}

// A map drawn as one picture: cells_x x cells_y cells over chip_count
// chips, chip k's pixels all different from chip j's.
Bytes png_map(int cells_x, int cells_y, int chip_count) {
  return png_picture(cells_x * 16, cells_y * 16, [&](int x, int y) {
    const int chip =
        (x / 16 * 7 + y / 16 * 3 + (x / 16) * (y / 16)) % chip_count;
    return static_cast<uint8_t>(chip * 3 + ((x ^ y) & 1));
  });
}

// A picture of colours of width x height pixels, colour_type 0, 2, 4 or
// 6, depth bits a sample, each pixel's samples given by samples(x, y).
Bytes colour_png(int width, int height, int colour_type, int depth,
                 std::function<std::array<uint16_t, 4>(int, int)> samples) {
  PngPlan plan;
  plan.width = static_cast<uint32_t>(width);
  plan.height = static_cast<uint32_t>(height);
  plan.colour_type = colour_type;
  plan.depth = depth;
  plan.samples = std::move(samples);
  plan.filter = -1;
  return make_png(plan);
}

// An RGBA sheet of 2 x 2 chips, 64 opaque colours and transparent
// pixels; with a pixel of alpha 128 at (5, 3) when half_clear.
Bytes rgba_sheet(bool half_clear) {
  return colour_png(32, 32, 6, 8, [half_clear](int x, int y) {
    const uint16_t alpha =
        half_clear && x == 5 && y == 3 ? 128 : (x + y) % 7 == 0 ? 0 : 255;
    return std::array<uint16_t, 4>{
        static_cast<uint16_t>(x / 16 * 80 + x % 4 * 10),
        static_cast<uint16_t>(y / 16 * 80 + y % 4 * 10), 200, alpha};
  });
}

// A level drawn as one RGB picture: cells_x x cells_y cells over
// chip_count chips, each chip's pixels of two colours of its own.
Bytes rgb_map(int cells_x, int cells_y, int chip_count) {
  return colour_png(cells_x * 16, cells_y * 16, 2, 8, [=](int x, int y) {
    const int chip = (x / 16 * 7 + y / 16 * 3) % chip_count;
    return std::array<uint16_t, 4>{static_cast<uint16_t>(chip * 40),
                                   static_cast<uint16_t>(255 - chip * 30),
                                   static_cast<uint16_t>((x ^ y) & 1 ? 100 : 0),
                                   0};
  });
}

// A Tiled map of width x height cells in CSV over the external tileset
// source of count tiles, every tile used.
std::string tiled_map(const std::string& source, int width, int height,
                      int count) {
  std::string csv;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      csv += std::to_string(1 + (x + y) % count);
      if (x < width - 1 || y < height - 1) csv += ",";
    }
    csv += "\n";
  }
  const std::string w = std::to_string(width), h = std::to_string(height);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<map version=\"1.8\" tiledversion=\"1.8.2\" "
         "orientation=\"orthogonal\" "
         "renderorder=\"right-down\" width=\"" + w + "\" height=\"" + h +
         "\" tilewidth=\"16\" "
         "tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" "
         "nextobjectid=\"1\">\n"
         " <tileset firstgid=\"1\" source=\"" + source + "\"/>\n"
         " <layer id=\"1\" name=\"Tile Layer 1\" width=\"" + w +
         "\" height=\"" + h + "\">\n"
         "  <data encoding=\"csv\">\n" +
         csv +
         "</data>\n"
         " </layer>\n"
         "</map>\n";
}

// A tileset of count tiles of 16 x 16 over image, columns to a row, whose
// tile K has the attribute when wall(K).
std::string tiled_tileset(const std::string& name, const std::string& image,
                          int count, int columns, bool (*wall)(int)) {
  std::string tiles;
  for (int i = 0; i < count; ++i) {
    tiles += " <tile id=\"" + std::to_string(i) +
             "\">\n  <properties>\n"
             "   <property name=\"attribute\" type=\"int\" value=\"" +
             std::to_string(wall(i) ? 1 : 0) +
             "\"/>\n  </properties>\n </tile>\n";
  }
  const int rows = (count + columns - 1) / columns;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tileset version=\"1.8\" tiledversion=\"1.8.2\" name=\"" + name +
         "\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"" +
         std::to_string(count) + "\" columns=\"" + std::to_string(columns) +
         "\">\n <image source=\"" + image + "\" width=\"" +
         std::to_string(columns * 16) + "\" height=\"" +
         std::to_string(rows * 16) + "\"/>\n" + tiles + "</tileset>\n";
}

std::string tiled_json_map() {
  std::string data;
  for (int i = 0; i < 10 * 10; ++i)
    data += (i ? "," : "") + std::to_string(1 + i % 4);
  return "{\"compressionlevel\":-1,\"height\":10,\"width\":10,\"infinite\":"
         "false,"
         "\"layers\":[{\"data\":[" +
         data +
         "],\"height\":10,\"id\":1,"
         "\"name\":\"Tile Layer 1\",\"opacity\":1,\"type\":\"tilelayer\","
         "\"visible\":true,\"width\":10,\"x\":0,\"y\":0}],"
         "\"nextlayerid\":2,\"nextobjectid\":1,\"orientation\":\"orthogonal\","
         "\"renderorder\":\"right-down\",\"tiledversion\":\"1.8.2\","
         "\"tileheight\":16,"
         "\"tilesets\":[{\"firstgid\":1,\"source\":\"tiled.tsx\"}],"
         "\"tilewidth\":16,\"type\":\"map\",\"version\":\"1.8\"}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_cases DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";

  BitmapPlan full;  // 64 chips, the most a sheet may hold
  full.width = 128;
  full.height = 128;
  BitmapPlan top_down;  // the longest header, stored top row first
  top_down.width = 48;
  top_down.height = 16;
  top_down.top_down = true;
  top_down.header_size = 124;
  BitmapPlan too_deep;  // 24 bits per pixel: refused
  too_deep.bits_per_pixel = 24;
  Bytes cut = make_bitmap(full);  // ends inside its colour table: refused
  cut.resize(300);
  // Maps drawn as one picture that MAPCUT refuses: 10 x 10 cells, no two
  // alike, and 65 cells, too few a side for a map.
  BitmapPlan crowded;
  crowded.width = 160;
  crowded.height = 160;
  crowded.pixel = [](int x, int y) {
    const int cell = y / 16 * 10 + x / 16;
    return static_cast<uint8_t>(x % 16 + y % 16 * 16 == cell ? 1 : 0);
  };
  BitmapPlan wide;
  wide.width = 13 * 16;
  wide.height = 5 * 16;
  Bytes map = editor_map(40, 30, 64);
  Bytes cut_map = map;  // ends inside its cells: refused
  cut_map.resize(cut_map.size() - 7);

  const bool ok =
      save(dir + "sheet64.bmp", make_bitmap(full)) &&
      save(dir + "TopDown.BMP", make_bitmap(top_down)) &&
      save(dir + "deep.bmp", make_bitmap(too_deep)) &&
      save(dir + "cut.bmp", cut) &&
      save(dir + "indexed.png",
           png_picture(32, 32,
                       [](int x, int y) { return default_pixel(x, y); })) &&
      save(dir + "map.png", png_map(12, 10, 5)) &&
      // A game's levels: one palette, chips 0 to 2 in all of them.
      save(dir + "level1.png", png_map(10, 10, 3)) &&
      save(dir + "level2.png", png_map(11, 10, 6)) &&
      save(dir + "level3.png", png_map(10, 12, 8)) &&
      // Pictures of colours: an RGBA sheet, the same with a pixel the
      // console cannot show, a grey sheet of 4 bits and an RGB level.
      save(dir + "colours.png", rgba_sheet(false)) &&
      save(dir + "halfclear.png", rgba_sheet(true)) &&
      save(dir + "grey.png",
           colour_png(32, 16, 0, 4,
                      [](int x, int y) {
                        return std::array<uint16_t, 4>{
                            static_cast<uint16_t>((x / 4 + y) % 16), 0, 0, 0};
                      })) &&
      save(dir + "colourmap.png", rgb_map(12, 10, 5)) &&
      // Pictures of colours wider than the page, for its reduced copies:
      // RGBA of 8 bits with transparent pixels, RGB of 16 bits (each
      // sample's low byte its high one) and grey of 2 bits.
      save(dir + "widecolours.png",
           colour_png(1001, 37, 6, 8,
                      [](int x, int y) {
                        return std::array<uint16_t, 4>{
                            static_cast<uint16_t>(x % 256),
                            static_cast<uint16_t>(y * 7),
                            static_cast<uint16_t>((x * y) % 256),
                            static_cast<uint16_t>((x + y) % 5 == 0 ? 0 : 255)};
                      })) &&
      save(dir + "deepcolours.png",
           colour_png(903, 21, 2, 16,
                      [](int x, int y) {
                        return std::array<uint16_t, 4>{
                            static_cast<uint16_t>(x % 256 * 257),
                            static_cast<uint16_t>((255 - y * 9) * 257),
                            static_cast<uint16_t>((x + y) % 256 * 257), 0};
                      })) &&
      save(dir + "widegrey.png",
           colour_png(777, 13, 0, 2,
                      [](int x, int y) {
                        return std::array<uint16_t, 4>{
                            static_cast<uint16_t>((x / 3 + y) % 4), 0, 0, 0};
                      })) &&
      save(dir + "crowded.bmp", make_bitmap(crowded)) &&
      save(dir + "wide.bmp", make_bitmap(wide)) &&
      save(dir + "sheet64.rme", map) && save(dir + "cut.rme", cut_map) &&
      save(dir + "<img src=x onerror=alert(1)>.rme", editor_map(10, 10, 8)) &&
      save(dir + "tiled.tsx",
           tiled_tileset("tiled", "tiled.png", 8, 4,
                         [](int tile) { return tile % 4 == 1; })) &&
      save(dir + "tiled.tmx", tiled_map("tiled.tsx", 20, 12, 8)) &&
      save(dir + "tiled.tmj", tiled_json_map()) &&
      save(dir + "Tiled.JSON", tiled_json_map()) &&
      // indexed.png's four chips as Tiled has them after the user set
      // two of them as walls, and a map drawn over them.
      save(dir + "edited/indexed.tsx",
           tiled_tileset("indexed", "indexed.png", 4, 2,
                         [](int tile) { return tile == 1 || tile == 2; })) &&
      save(dir + "edited/indexed.tmx", tiled_map("indexed.tsx", 12, 10, 4)) &&
      // A file no program takes.
      save(dir + "photo.jpg", std::string("\xff\xd8\xff\xe0 not a sheet")) &&
      save(dir + "big.bmp", make_bitmap(full)) &&
      save(dir + "big.rme", editor_map(1000, 1000, 64)) &&
      save(dir + "bigmap.png", png_map(1000, 1000, 64));
  if (!ok) std::fprintf(stderr, "web_cases: cannot write in %s\n", argv[1]);
  return ok ? 0 : 1;
}

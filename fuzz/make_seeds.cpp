// Writes the starting corpora of the fuzz targets: small files of every shape
// the readers know, made with the tests' own builders.
//
//   make_seeds DIR    writes DIR/TARGET/... for every target
#include <array>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/builders.h"
#include "tests/png_builder.h"
#include "tests/png_refusals.h"

namespace {

// An existing file is overwritten, but the directory must already exist, because fopen does not
// create it; main() makes the directories first. Empty bytes give an empty file and count as
// success.
bool save(const std::string& dir, const std::string& name, const Bytes& bytes) {
  std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result matters too: buffered bytes may reach the disk only here, so a full disk can show up at
  // this point and not at fwrite.
  return std::fclose(f) == 0 && ok;
}

// Every RLE8 code: runs, literals (odd and even), a move, row ends, the
// end of the picture.
Bytes rle8_stream() {
  Bytes out = {4, 7, 0, 3, 1, 2, 3, 0, 0, 4, 5, 6, 7, 0, 2, 3, 1};
  out.insert(out.end(), {16, 9, 0, 0, 0, 16});
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(i));
  out.insert(out.end(), {0, 0, 200, 1, 0, 1});
  return out;
}

// Each plan starts from BitmapPlan's defaults and changes only the fields that give it its shape.
// The saves are joined with &&, so the first failure ends the chain and is what the caller sees.
bool bitmaps(const std::string& dir) {
  BitmapPlan plain;
  BitmapPlan wide;
  wide.width = 64;
  wide.height = 32;
  BitmapPlan long_header;
  long_header.width = 32;
  long_header.header_size = 124;
  long_header.colours_used = 16;
  BitmapPlan top_down;
  top_down.height = 32;
  top_down.top_down = true;
  BitmapPlan rle;
  rle.width = 32;
  // In a BMP header, compression 1 means RLE8, so the codes from rle8_stream() go in as the
  // picture's data.
  rle.compression = 1;
  rle.rle = rle8_stream();
  BitmapPlan empty;
  empty.width = 0;
  empty.height = 32;
  return save(dir, "plain.bmp", make_bitmap(plain)) &&
         save(dir, "wide.bmp", make_bitmap(wide)) &&
         save(dir, "long_header.bmp", make_bitmap(long_header)) &&
         save(dir, "top_down.bmp", make_bitmap(top_down)) &&
         save(dir, "rle8.bmp", make_bitmap(rle)) &&
         save(dir, "no_chips.bmp", make_bitmap(empty));
}

bool editor_maps(const std::string& dir) {
  MapPlan plain;
  MapPlan drawn;
  drawn.width = 12;
  drawn.height = 10;
  drawn.chips = {{"grass", "FIELD.BM_\\Bmp000.bmp", 0},
                 {"wall", "FIELD.BM_\\Bmp001.bmp", 1},
                 {"\x83\x5e\x83\x43\x83\x8b", "", -1}};
  // Fills 12 x 10 = 120 cells with -1, 0, 1, 2 over and over: the index of each of the three chips
  // above, and -1, which is no index into them. Changing the width or height means changing the
  // 120 as well.
  for (int i = 0; i < 120; ++i) drawn.cells.push_back(i % 4 - 1);
  // The copy is taken after the cells are filled in, so this map has the same chips and cells as
  // drawn and differs only in its aux entries.
  MapPlan with_aux = drawn;
  // The count is set apart from the list and has to be kept equal to its length, here two. The
  // entries mix empty and filled strings, and negative and positive numbers.
  with_aux.aux_count = 2;
  with_aux.aux = {{1, 2, "a", "", "ccc", 3}, {-1, 0, "", "b", "", -1}};
  return save(dir, "plain.rme", make_map(plain)) &&
         save(dir, "drawn.rme", make_map(drawn)) &&
         save(dir, "with_aux.rme", make_map(with_aux));
}

// Builds a two-byte head, then 256 bytes for each stored unit. Count and stored are separate, so a
// head that disagrees with its body can be built too. Only the low eight bits of count are written
// and the second byte stays 0, so a count above 255 would be cut. character_file(9, 9) gives 2 + 9
// * 256 = 2306 bytes.
Bytes character_file(int count, int stored) {
  Bytes out = {static_cast<uint8_t>(count), 0};
  // 13 is odd, so each block of 256 bytes holds every byte value exactly once: i = 19 gives 247, i
  // = 20 gives 260 % 256 = 4.
  for (int i = 0; i < 256 * stored; ++i)
    out.push_back(static_cast<uint8_t>(i * 13 % 256));
  return out;
}

// Width and height are written high byte first, two bytes each, then one byte per cell. A 10 x 10
// map takes 4 + 100 = 104 bytes.
Bytes console_map(int width, int height) {
  Bytes out = {static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
               static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
  // The low bits run through 0 to 6, and bit 7 is set on every third cell. The shift binds tighter
  // than the |, so cell 9 is 2 | 128 = 130. As 7 and 3 share no factor, any 21 cells in a row hold
  // each low value both with and without the flag.
  for (int i = 0; i < width * height; ++i)
    out.push_back(static_cast<uint8_t>(i % 7 | (i % 3 == 0) << 7));
  return out;
}

// Serves two targets at once, so it takes the root directory and adds the target's name itself,
// where the other builders are given their target's directory.
bool console_files(const std::string& dir) {
  return save(dir + "/character_file", "none.d", character_file(0, 0)) &&
         save(dir + "/character_file", "nine.d", character_file(9, 9)) &&
         save(dir + "/console_map", "small.d", console_map(10, 10)) &&
         save(dir + "/console_map", "narrow.d", console_map(1, 40));
}

// Indexed PNGs of every depth, interlaced or not, with every filter and
// split image data; pictures of colours of every colour type and depth,
// with transparent pixels and tRNS.
bool pngs(const std::string& dir) {
  // Runs on across both loops, so the file names stay distinct: depth 1 gives indexed0 and
  // indexed1, depth 8 gives indexed6 and indexed7, the odd ones interlaced.
  int n = 0;
  for (int depth : {1, 2, 4, 8}) {
    for (bool interlaced : {false, true}) {
      PngPlan plan;
      plan.width = 32;
      plan.height = depth == 8 ? 32 : 16;
      plan.depth = depth;
      plan.interlaced = interlaced;
      plan.filter = -1;
      plan.first_draw = static_cast<uint32_t>(depth);
      plan.idat_sizes = {0, 40, 60};
      Bytes palette = default_png_palette();
      // A palette entry is three bytes and a depth of d bits can name 2^d of them: 6 bytes at
      // depth 1, 768 at depth 8. Cutting the palette to this size keeps it from having more
      // entries than the depth allows, which PNG forbids.
      palette.resize(3u << depth);
      plan.palette = palette;
      if (!save(dir, "indexed" + std::to_string(n++) + ".png", make_png(plan)))
        return false;
    }
  }
  // Type is PNG's colour type: 0 grey, 2 RGB, 4 grey with alpha, 6 RGBA. Key asks for a tRNS chunk
  // and is set only for types 0 and 2, since PNG forbids tRNS where the pixels carry alpha.
  struct Colours {
    int type, depth;
    bool interlaced, key;
  } const colour_kinds[] = {
      {0, 1, false, false}, {0, 2, true, true},   {0, 4, false, true},
      {0, 8, false, false}, {0, 16, true, true},  {2, 8, false, true},
      {2, 16, true, false}, {4, 8, false, false}, {4, 16, true, false},
      {6, 8, false, false}, {6, 8, true, false},  {6, 16, false, false},
  };
  for (const Colours& kind : colour_kinds) {
    PngPlan plan;
    plan.width = plan.height = 32;
    plan.colour_type = kind.type;
    plan.depth = kind.depth;
    plan.interlaced = kind.interlaced;
    plan.filter = -1;
    // The largest sample the depth can hold: 1, 3, 15, 255 or 65535. The function below also
    // compares it with 0xFFFF to tell 16-bit pictures from the rest.
    const int top = kind.depth == 16 ? 0xFFFF : (1 << kind.depth) - 1;
    // Gives the samples of pixel (x, y) in the order the file stores them. Top and kind are
    // captured by value, so the function does not depend on the loop's variables. Blocks of 4 x 8
    // pixels share a level: pixel (4, 0) has level 37, which is 37 at depth 8, 37 % 16 = 5 at
    // depth 4, and 37 * 256 + 28 = 9500 at depth 16.
    plan.samples = [top, kind](int x, int y) {
      // 16-bit samples spread over their high bytes, noise in the low ones.
      const int level = (x / 4 * 37 + y / 8 * 11) % 256;
      const auto v = static_cast<uint16_t>(
          top == 0xFFFF ? level << 8 | (x * 7 & 0xFF) : level % (top + 1));
      const auto a = static_cast<uint16_t>((x + y) % 7 == 0 ? 0 : top);
      // Grey with alpha has two samples per pixel, so its alpha stands second, not fourth.
      if (kind.type == 4) return std::array<uint16_t, 4>{v, a, 0, 0};
      return std::array<uint16_t, 4>{v, static_cast<uint16_t>(top - v),
                                     static_cast<uint16_t>(v / 2 + 1), a};
    };
    // The key is the colour of pixel (4, 0), so at least one pixel is sure to match it. tRNS holds
    // each sample in two bytes, high byte first, whatever the depth: one sample for grey, three
    // for RGB. At grey depth 4 this gives 0, 5; at RGB depth 8 it gives 0, 37, 0, 218, 0, 19.
    if (kind.key) {
      const std::array<uint16_t, 4> s = plan.samples(4, 0);
      for (int k = 0; k < (kind.type == 0 ? 1 : 3); ++k)
        plan.transparency.insert(plan.transparency.end(),
                                 {static_cast<uint8_t>(s[static_cast<size_t>(k)] >> 8),
                                  static_cast<uint8_t>(s[static_cast<size_t>(k)])});
    }
    // The suffixes keep names apart where type and depth are the same: RGBA at depth 8 is in the
    // table twice, as colours6-8.png and colours6-8i.png.
    if (!save(dir, "colours" + std::to_string(kind.type) + "-" +
                       std::to_string(kind.depth) +
                       (kind.interlaced ? "i" : "") + (kind.key ? "k" : "") +
                       ".png",
              make_png(plan)))
      return false;
  }
  // Ancillary chunks around the image data.
  PngPlan plan;
  std::vector<PngChunk> chunks = png_chunks(plan);
  // PNG requires IHDR first and IEND last, so the new chunks go in just after the first and just
  // before the last. gAMA has to come before any PLTE and the image data; tEXt may stand after
  // them. The tEXt data is a keyword, a zero byte and the text.
  chunks.insert(chunks.begin() + 1, {"gAMA", {0, 0, 0xB1, 0x8F}});
  chunks.insert(chunks.end() - 1, {"tEXt", {'a', 0, 'b'}});
  if (!save(dir, "ancillary.png", png_file(chunks))) return false;
  // And each file that breaks one of the rules: one step from a good one.
  int k = 0;
  // The files are numbered in the order of the list, so an entry added in its middle renames the
  // seeds after it.
  for (const PngRefusal& refusal : png_refusals())
    if (!save(dir, "refused" + std::to_string(k++) + ".png", refusal.file))
      return false;
  return true;
}

// The text is copied by its length, not up to the first zero byte. The seeds that join two
// documents with a zero byte rely on this.
bool save_text(const std::string& dir, const std::string& name,
               const std::string& text) {
  return save(dir, name, Bytes(text.begin(), text.end()));
}

// Tiled maps of 10 x 10 cells in each layer format, with an embedded
// tileset whose tiles carry attributes, and others with an external
// tileset after a zero byte; with an attribute layer, old Tiled's
// DOCTYPE, and a collection of images as the tileset.
bool tiled_maps(const std::string& xml_dir, const std::string& json_dir) {
  std::string csv, tiles, json_cells, raw;
  // Writes the same 100 cells in every form at once: as CSV, as <tile/> elements, as JSON numbers,
  // and as raw 32-bit numbers with the low byte first. The gids run 0 to 4: 0 is an empty cell,
  // and 1 to 4 are the four tiles of a tileset that starts at gid 1.
  for (int i = 0; i < 100; ++i) {
    const int gid = i % 5;
    csv += std::to_string(gid) + (i < 99 ? "," : "");
    tiles += gid ? "<tile gid=\"" + std::to_string(gid) + "\"/>" : "<tile/>";
    json_cells += std::to_string(gid) + (i < 99 ? "," : "");
    for (int b = 0; b < 4; ++b) raw.push_back(static_cast<char>(b ? 0 : gid));
  }
  static const char* digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // The raw data is 4 * 100 = 400 bytes, one more than a multiple of three. The last group starts
  // at byte 399 and reads two bytes past the data, which these zeros supply. The 134 groups give
  // 536 characters.
  const std::string padded = raw + std::string(2, '\0');
  for (size_t i = 0; i < raw.size(); i += 3) {
    // Each character goes through uint8_t first, because a plain char may be signed and would
    // spread its sign over the upper bits. The bytes 0, 1, 0 become 0x000100, whose six-bit parts
    // 0, 0, 4, 0 are written AAEA.
    const uint32_t g = static_cast<uint32_t>(static_cast<uint8_t>(padded[i])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(padded[i + 1])) << 8 |
                       static_cast<uint8_t>(padded[i + 2]);
    for (int k = 3; k >= 0; --k) b64 += digits[(g >> (6 * k)) & 63];
  }
  b64.replace(b64.size() - 2, 2, "==");  // 400 bytes: one byte in the last group
  const std::string tileset_attributes =
      "name=\"t\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"4\" columns=\"2\"";
  const std::string tile_elements =
      "<tile id=\"1\"><properties><property name=\"attribute\" type=\"int\" "
      "value=\"1\"/></properties></tile><tile id=\"2\"><properties><property "
      "name=\"attribute\" type=\"bool\" value=\"true\"/></properties></tile>";
  // Wraps a tileset and a data element into a whole map. The layer sits inside a group, so a
  // reader has to go down into groups to find it.
  auto tmx = [&](const std::string& tileset, const std::string& data) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" "
           "orientation=\"orthogonal\" width=\"10\" height=\"10\" "
           "tilewidth=\"16\" tileheight=\"16\" infinite=\"0\">\n" + tileset +
           "<group id=\"2\"><layer id=\"1\" name=\"a\" width=\"10\" "
           "height=\"10\">" + data + "</layer></group><objectgroup id=\"3\"/>"
           "</map>\n";
  };
  const std::string embedded =
      "<tileset firstgid=\"1\" " + tileset_attributes + ">" + tile_elements + "</tileset>";
  const std::string external = "<tileset firstgid=\"1\" source=\"t.tsx\"/>";
  const std::string tsx = "<tileset " + tileset_attributes + "><image source=\"t.bmp\" "
                          "width=\"32\" height=\"32\"/>" + tile_elements + "</tileset>";
  const std::string json_tileset =
      "{\"firstgid\":1,\"name\":\"t\",\"tilewidth\":16,\"tileheight\":16,"
      "\"tilecount\":4,\"margin\":0,\"spacing\":0,\"tiles\":[{\"id\":1,"
      "\"properties\":[{\"name\":\"attribute\",\"type\":\"int\",\"value\":1}]}]}";
  // Layer is the tail of the layer object's members, such as a data array, placed after a comma
  // and before the closing brace. It must be one or more whole members with no comma at either
  // end.
  auto tmj = [&](const std::string& layer) {
    return "{\"type\":\"map\",\"orientation\":\"orthogonal\",\"infinite\":false,"
           "\"width\":10,\"height\":10,\"tilewidth\":16,\"tileheight\":16,"
           "\"tilesets\":[" + json_tileset + "],\"layers\":[{\"type\":\"group\","
           "\"layers\":[{\"type\":\"tilelayer\",\"name\":\"a\",\"id\":1,"
           "\"width\":10,\"height\":10," + layer + "}]}]}";
  };
  // Walls on an attribute layer; old Tiled's DOCTYPE; a collection of
  // images, which is refused.
  std::string walls;
  // Every third cell, from the first on, is gid 2 and the rest are empty: 34 cells in all. With
  // firstgid 1 that is tile 1, whose attribute property is 1 in both the XML and the JSON tileset.
  for (int i = 0; i < 100; ++i)
    walls += std::string(i ? "," : "") + (i % 3 ? "0" : "2");
  const std::string attribute_layer =
      "<layer id=\"5\" name=\"attribute\" width=\"10\" height=\"10\"><data "
      "encoding=\"csv\">" +
      walls + "</data></layer>";
  std::string with_walls =
      tmx(embedded, "<data encoding=\"csv\">" + csv + "</data>");
  // Replacing zero characters inserts. The layer lands after the group, at the top level of the
  // map. If tmx() ever stopped writing an objectgroup, find would return npos and replace would
  // throw std::out_of_range.
  with_walls.replace(with_walls.find("<objectgroup"), 0, attribute_layer);
  std::string old_doctype =
      tmx(external, "<data encoding=\"csv\">" + csv + "</data>");
  // The DOCTYPE has to stand in the prolog, after the XML declaration and before the root element,
  // so it goes in right before <map.
  old_doctype.replace(
      old_doctype.find("<map"), 0,
      "<!DOCTYPE map SYSTEM \"http://mapeditor.org/dtd/1.0/map.dtd\">\n");
  const std::string collection =
      "<tileset name=\"c\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"2\" "
      "columns=\"0\"><tile id=\"0\"><image width=\"16\" height=\"16\" "
      "source=\"a.png\"/></tile><tile id=\"1\"><image width=\"16\" "
      "height=\"16\" "
      "source=\"b.png\"/></tile></tileset>";
  std::string json_walls = tmj("\"data\":[" + json_cells + "]");
  // Puts the attribute layer ahead of the group, as the first of the map's layers, where the XML
  // map has it last. The text ends in a comma because the group follows. Its name has a capital A
  // here, unlike the XML one.
  json_walls.replace(json_walls.find("{\"type\":\"group\""), 0,
                     "{\"type\":\"tilelayer\",\"name\":\"Attribute\",\"id\":4,"
                     "\"width\":10,\"height\":10,\"data\":[" +
                         walls + "]},");
  // Maps with an external tileset carry the tileset's text after a zero byte. That byte is made
  // with std::string(1, '\0'), because adding the literal "\0" would add an empty string.
  return save_text(
             xml_dir, "csv.tmx",
             tmx(embedded, "<data encoding=\"csv\">" + csv + "</data>")) &&
         save_text(xml_dir, "walls.tmx", with_walls) &&
         save_text(xml_dir, "old_doctype.tmx",
                   old_doctype + std::string(1, '\0') + tsx) &&
         save_text(xml_dir, "collection.tmx",
                   tmx(external, "<data encoding=\"csv\">" + csv + "</data>") +
                       std::string(1, '\0') + collection) &&
         save_text(json_dir, "walls.tmj", json_walls) &&
         save_text(xml_dir, "tiles.tmx",
                   tmx(embedded, "<data>" + tiles + "</data>")) &&
         save_text(
             xml_dir, "base64.tmx",
             tmx(embedded, "<data encoding=\"base64\">" + b64 + "</data>")) &&
         save_text(xml_dir, "external.tmx",
                   tmx(external, "<data encoding=\"csv\">" + csv + "</data>") +
                       std::string(1, '\0') + tsx) &&
         save_text(json_dir, "array.tmj",
                   tmj("\"data\":[" + json_cells + "]")) &&
         save_text(json_dir, "base64.tmj",
                   tmj("\"encoding\":\"base64\",\"data\":\"" + b64 + "\""));
}

// Pictures of maps of 10 x 10 cells: PNGs of a few chips, small once
// deflated, and an RLE8 bitmap.
bool map_pictures(const std::string& dir) {
  PngPlan plan;
  plan.width = plan.height = 160;
  // Each 16 x 16 cell takes one of five base colours 0, 3, 6, 9, 12, with its diagonal one higher,
  // so there are just five different chips. Pixel (35, 19) lies in cell (2, 1) on the diagonal: 3
  // * 3 + 1 = 10. The highest value is 13, which is why the same picture also fits the depth of 4
  // below.
  plan.pixel = [](int x, int y) {
    return static_cast<uint8_t>((x / 16 + y / 16) % 5 * 3 + (x % 16 == y % 16));
  };
  PngPlan interlaced = plan;
  interlaced.interlaced = true;
  PngPlan shallow = plan;
  shallow.depth = 4;
  PngPlan many = plan;
  // The opposite case: each of the 100 cells is filled with an index of its own, 0 to 99, so no
  // chip repeats.
  many.pixel = [](int x, int y) { return static_cast<uint8_t>(x / 16 * 10 + y / 16); };
  // Pictures of colours: RGBA with transparent pixels, 16-bit RGB
  // interlaced, grey with tRNS.
  PngPlan rgba = plan;
  rgba.colour_type = 6;
  rgba.samples = [](int x, int y) {
    const auto v = static_cast<uint16_t>((x / 16 + y / 16) % 5 * 40);
    return std::array<uint16_t, 4>{v, 7, static_cast<uint16_t>(255 - v),
                                   static_cast<uint16_t>(x % 16 == y % 16 ? 0 : 255)};
  };
  PngPlan rgb16 = plan;
  rgb16.colour_type = 2;
  rgb16.depth = 16;
  rgb16.interlaced = true;
  // The largest value is 6 * 9000 + 159 = 54159, so it fits 16 bits. Because x itself is added,
  // not x % 16, cells in different columns never match; within a column the pattern repeats after
  // seven rows. ~v is worked out as an int and cut back to 16 bits.
  rgb16.samples = [](int x, int y) {
    const auto v = static_cast<uint16_t>((x / 16 * 3 + y / 16) % 7 * 9000 + x);
    return std::array<uint16_t, 4>{v, 1000, static_cast<uint16_t>(~v), 0};
  };
  PngPlan grey = plan;
  grey.colour_type = 0;
  grey.depth = 2;
  // Dividing y by 8 gives the upper and lower half of a cell different levels, all within the 0 to
  // 3 that two bits hold.
  grey.samples = [](int x, int y) {
    return std::array<uint16_t, 4>{static_cast<uint16_t>((x / 16 + y / 8) % 4), 0,
                                   0, 0};
  };
  // Level 2 is the transparent one, as a 16-bit number with the high byte first. It occurs in the
  // picture, for example at pixel (32, 0).
  grey.transparency = {0, 2};
  BitmapPlan rle;
  rle.width = rle.height = 160;
  rle.compression = 1;
  // A row is ten runs of 16 pixels, then 0, 0 to end it. As x is a multiple of 16, (x + y) / 16 is
  // the cell's column plus its row, so each cell has one solid colour: x = 48, y = 20 gives 68 /
  // 16 % 4 = 0. The 0, 1 after the loop ends the picture.
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 160; x += 16)
      rle.rle.insert(rle.rle.end(), {16, static_cast<uint8_t>((x + y) / 16 % 4)});
    rle.rle.insert(rle.rle.end(), {0, 0});
  }
  rle.rle.insert(rle.rle.end(), {0, 1});
  return save(dir, "map.png", make_png(plan)) &&
         save(dir, "interlaced.png", make_png(interlaced)) &&
         save(dir, "depth4.png", make_png(shallow)) &&
         save(dir, "many.png", make_png(many)) &&
         save(dir, "rgba.png", make_png(rgba)) &&
         save(dir, "rgb16.png", make_png(rgb16)) &&
         save(dir, "grey.png", make_png(grey)) &&
         save(dir, "rle8.bmp", make_bitmap(rle));
}

// A tileset with tiles of every kind, and a map with layers of every kind.
bool tiled_updates(const std::string& dir) {
  const std::string tileset =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<tileset version=\"1.8\" name=\"f\" tilewidth=\"16\" tileheight=\"16\" "
      "tilecount=\"4\" columns=\"2\">\n <image source=\"f.png\" width=\"32\" "
      "height=\"32\"/>\n <tile id=\"1\" type=\"t\"><properties><property "
      "name=\"attribute\" type=\"int\" value=\"1\"/></properties>"
      "<animation><frame tileid=\"1\" duration=\"9\"/></animation></tile>\n"
      " <tile id=\"3\"><properties><property name=\"attribute\" "
      "type=\"bool\" value=\"true\"/></properties></tile>\n</tileset>\n";
  // The map has 3 x 2 = 6 cells, and its three layers hold them as CSV, as <tile/> elements and as
  // base64. The base64 text must stay at 32 characters, which is 24 bytes or six 32-bit cells.
  const std::string map =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map orientation=\"orthogonal\" "
      "width=\"3\" height=\"2\" tilewidth=\"16\" tileheight=\"16\" "
      "infinite=\"0\">\n <tileset firstgid=\"1\" source=\"f.tsx\"/>\n"
      " <layer name=\"attribute\" width=\"3\" height=\"2\"><data "
      "encoding=\"csv\">0,1,0,1,0,1</data></layer>\n"
      " <group><layer name=\"g\" width=\"3\" height=\"2\"><data><tile "
      "gid=\"1\"/><tile/><tile gid=\"2\"/><tile/><tile/><tile/></data></layer>"
      "</group>\n <layer name=\"b\" width=\"3\" height=\"2\"><data "
      "encoding=\"base64\">AQAAAAIAAAADAAAAAQAAAAIAAAADAAAA</data></layer>\n"
      " <objectgroup name=\"o\"><object x=\"1\" y=\"2\"/></objectgroup>\n</map>\n";
  // Here the tileset comes first and the map after the zero byte, the other way round from the
  // files of tiled_maps().
  std::string both = tileset;
  both.push_back('\0');
  both += map;
  // Written by other tools: CRLF and single quotes, an animation and a
  // wang set that name tiles beyond the sheet, and layers in zlib and
  // gzip to cut.
  const std::string named =
      "<?xml version='1.0' encoding='UTF-8'?>\r\n<tileset name='f' "
      "tilewidth='16' tileheight='16' tilecount='9' columns='3'>\r\n"
      "\t<image source='./f.png' width='48' height='48'/>\r\n"
      "\t<tile id='2'><animation><frame tileid='8' duration='9'/>"
      "<frame tileid='2' duration='9'/></animation></tile>\r\n"
      "\t<wangsets><wangset name='w' type='mixed' tile='7'><wangcolor name='c' "
      "color='#ff0000' tile='8' probability='1'/><wangtile tileid='7' "
      "wangid='0,1,0,1,0,1,0,1'/></wangset></wangsets>\r\n"
      "\t<terraintypes><terrain name='t' tile='4'/></terraintypes>\r\n"
      "</tileset>\r\n";
  // The tileset is named with a leading ./, and the zlib layer's base64 text has line ends and
  // tabs around it, so a reader meets both a path that is not a bare file name and white space
  // inside the data.
  const std::string compressed =
      "<?xml version='1.0' encoding='UTF-8'?>\r\n<map orientation='orthogonal' "
      "width='2' height='1' tilewidth='16' tileheight='16' infinite='0'>\r\n"
      "\t<tileset firstgid='1' source='./f.tsx'/>\r\n"
      "\t<layer name='z' width='2' height='1'><data encoding='base64' "
      "compression='zlib'>\r\n\t\teJxjZIAAAAAQAAI=\r\n\t</data></layer>\r\n"
      "\t<layer name='g' width='2' height='1'><data encoding='base64' "
      "compression='gzip'>H4sIAAAAAAAC/2NkgAAA99+IqQgAAAA=</data></layer>\r\n"
      "</map>\r\n";
  std::string both_named = named;
  both_named.push_back('\0');
  both_named += compressed;
  return save_text(dir, "tileset.tsx", tileset) && save_text(dir, "both", both) &&
         save_text(dir, "named", both_named);
}

}  // namespace

// Exits with 2 for wrong usage, 1 when a seed could not be written, and 0 when all were.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The result of mkdir is not looked at: a directory left by an earlier run is no error, and a
  // real failure shows when the first file in it cannot be opened. DIR itself must exist, as mkdir
  // makes no parents. These names must match the paths used below.
  for (const char* target :
       {"bitmap", "editor_map", "character_file", "console_map", "png",
        "tiled_xml", "tiled_json", "map_picture", "tiled_update"})
    ::mkdir((dir + "/" + target).c_str(), 0755);
  // The first builder that fails stops the rest; files already written stay in place.
  if (!bitmaps(dir + "/bitmap") || !editor_maps(dir + "/editor_map") ||
      !console_files(dir) || !pngs(dir + "/png") ||
      !tiled_maps(dir + "/tiled_xml", dir + "/tiled_json") ||
      !map_pictures(dir + "/map_picture") ||
      !tiled_updates(dir + "/tiled_update")) {
    std::fprintf(stderr, "make_seeds: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

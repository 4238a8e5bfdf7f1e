/*
 * Builds Tiled maps as text and checks what read_tiled_map makes of them: the same cells, marks
 * and attributes from every encoding, or the expected problem and its place. Small builders feed
 * one another: gids() gives the cells, le32, csv and array_data encode them, tmx and tmj wrap them
 * with a tileset, and read() passes the text on with a set of in-memory files. Refused maps are
 * mostly made by replacing an exact piece of a good one, so the builders' spacing, attribute order
 * and field order are part of the tests. No test leaves state behind for another.
 */
#include "formats/tiled_map.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "formats/tiled_files.h"
#include "formats/xml.h"
#include "tests/layer_data.h"

namespace {

// tmx() and tmj() write 10 out in their text, so a change here must be made there too. As 10 is a
// multiple of 5, every row of gids() is the same, 0,1,2,3,4,0,1,2,3,4.
constexpr int kSide = 10;

// The cells of the maps below: gid i % 5 at cell i, so every tile of the
// 4-tile set and empty cells; tile 1 has attribute int 1, tile 2 bool true,
// tile 3 int 2 (bit 0 clear).
std::vector<uint32_t> gids() {
  std::vector<uint32_t> out;
  for (int i = 0; i < kSide * kSide; ++i) out.push_back(i % 5);
  return out;
}

// Lowest byte first, four bytes to a gid, as base64 layer data holds them: 0x80000002 gives 02 00
// 00 80. The cast keeps the low eight bits of each shifted value.
std::string le32(const std::vector<uint32_t>& values) {
  std::string out;
  for (uint32_t v : values)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
  return out;
}

// Every value but the last has a comma, and the line end comes after that comma, so the text
// starts "\n0,1,2,3,4,0,1,2,3,4,\n" and ends "4\n". Refusals looks for both of these. Lines break
// after kSide values whatever width the layer declares.
std::string csv(const std::vector<uint32_t>& values) {
  std::string out = "\n";
  for (size_t i = 0; i < values.size(); ++i)
    out += std::to_string(values[i]) + (i + 1 < values.size() ? "," : "") +
           ((i + 1) % kSide == 0 ? "\n" : "");
  return out;
}

// Tile 0 has no element, so its attribute has to come out as 0. The property named other and the
// animation have to be passed over; the attribute's type and value stand in an order that Refusals
// replaces word for word.
const char* kTsxTiles =
    "  <tile id=\"1\"><properties>"
    "<property name=\"other\" value=\"x\"/>"
    "<property name=\"attribute\" type=\"int\" value=\"1\"/>"
    "</properties></tile>\n"
    "  <tile id=\"2\"><properties>"
    "<property name=\"attribute\" type=\"bool\" value=\"true\"/>"
    "</properties></tile>\n"
    "  <tile id=\"3\"><properties>"
    "<property name=\"attribute\" type=\"int\" value=\"2\"/>"
    "</properties><animation><frame tileid=\"0\" duration=\"1\"/></animation>"
    "</tile>\n";

// Shared by the tileset file and the embedded tileset so that both describe the same four tiles.
// The caller puts its own version or firstgid attribute in front.
std::string tsx_attributes() {
  return "name=\"t\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"4\" "
         "columns=\"2\"";
}

std::string tsx() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tileset version=\"1.8\" " +
         tsx_attributes() +
         ">\n <image source=\"t.bmp\" width=\"32\" height=\"32\"/>\n" +
         kTsxTiles + "</tileset>\n";
}

// The text must begin with its opening brace, since embedded_tsj() cuts off exactly one character
// to add a field there. Its tiles say the same as kTsxTiles, without the animation.
std::string tsj() {
  return R"({"columns":2,"image":"t.bmp","imageheight":32,"imagewidth":32,
  "margin":0,"name":"t","spacing":0,"tilecount":4,"tileheight":16,
  "tiles":[{"id":1,"properties":[{"name":"other","type":"string","value":"x"},
                                 {"name":"attribute","type":"int","value":1}]},
           {"id":2,"properties":[{"name":"attribute","type":"bool","value":true}]},
           {"id":3,"properties":[{"name":"attribute","type":"int","value":2}]}],
  "tilewidth":16,"type":"tileset","version":"1.8"})";
}

// A TMX map with the given layer data element and tileset element.
std::string tmx(const std::string& data, const std::string& tileset) {
  // The tile layer sits inside a group and is followed by an object layer and an image layer, so a
  // reader has to go down into the first and pass over the others. The map's width comes before
  // the layer's; a replacement of "width=\"10\" height" therefore changes the map's.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<map version=\"1.8\" orientation=\"orthogonal\" "
         "renderorder=\"right-down\" width=\"10\" height=\"10\" "
         "tilewidth=\"16\" tileheight=\"16\" infinite=\"0\">\n"
         " <properties><property name=\"p\" value=\"1\"/></properties>\n" +
         tileset +
         " <group id=\"4\" name=\"g\">\n"
         "  <layer id=\"1\" name=\"ground\" width=\"10\" height=\"10\">\n"
         "   " + data + "\n  </layer>\n </group>\n"
         " <objectgroup id=\"2\" name=\"o\"><object id=\"1\" x=\"0\" y=\"0\" "
         "template=\"a.tx\"/></objectgroup>\n"
         " <imagelayer id=\"3\" name=\"i\"><image source=\"x.png\"/></imagelayer>\n"
         "</map>\n";
}

// There is no image element here: the columns count alone makes this a tileset cut from one image.
// Refusals sets it to 0 to get an image collection.
std::string embedded_tsx() {
  return " <tileset firstgid=\"1\" " + tsx_attributes() + ">\n" + kTsxTiles +
         " </tileset>\n";
}

std::string csv_tmx() {
  return tmx("<data encoding=\"csv\">" + csv(gids()) + "</data>",
             embedded_tsx());
}

// A JSON map with the given layer fields ("data" and its encoding) and
// tileset object.
std::string tmj(const std::string& layer, const std::string& tileset) {
  // The layer's data comes before its own name and size, and the tilesets come after all layers.
  // The reader thus meets the cells before it knows what they belong to or which gids are valid.
  return R"({"compressionlevel":-1,"height":10,"infinite":false,
  "layers":[{"id":3,"name":"o","objects":[],"type":"objectgroup"},
    {"id":4,"name":"g","type":"group","layers":[
      {)" + layer + R"(,"height":10,"id":1,"name":"ground","opacity":1,
       "type":"tilelayer","visible":true,"width":10,"x":0,"y":0}]}],
  "orientation":"orthogonal","properties":[{"name":"p","type":"int","value":1}],
  "renderorder":"right-down","tileheight":16,"tilesets":[)" + tileset +
         R"(],"tilewidth":16,"type":"map","version":"1.8","width":10})";
}

// Each gid brings a comma, and the last comma is then overwritten by the closing bracket. The list
// must not be empty, or the opening bracket would be overwritten instead.
std::string array_data() {
  std::string out = "\"data\":[";
  for (uint32_t g : gids()) out += std::to_string(g) + ",";
  out.back() = ']';
  return out;
}

// Puts firstgid in front of the fields of tsj() by dropping that text's opening brace and writing
// a new one.
std::string embedded_tsj() {
  std::string t = tsj();
  return "{\"firstgid\":1," + t.substr(1);
}

std::string array_tmj() { return tmj(array_data(), embedded_tsj()); }

struct Files {
  std::map<std::string, std::string> files;
  // The function returned refers to this object and reads its map at each call, so the Files must
  // outlive it. A source that is not in the map gives false and leaves *bytes alone, which is how
  // a missing tileset file is played.
  TilesetFiles reader() const {
    return [this](const std::string& source, std::string* bytes) {
      const auto it = files.find(source);
      if (it == files.end()) return false;
      *bytes = it->second;
      return true;
    };
  }
};

// A map's cells or marks, to compare.
std::vector<uint8_t> plain(const host::PageVector<uint8_t>& v) {
  return {v.begin(), v.end()};
}

// With no files given, every external tileset is reported missing. The default Files is a
// temporary that lives until the call is over, which is long enough for the function reader()
// takes from it.
bool read(const std::string& text, bool json, TiledMap* map, TiledError* error,
          const Files& files = {}) {
  return read_tiled_map(text, json, "m", files.reader(), map, error);
}

// The map that gids() and the 4-tile set must give in whatever form they were written. Attribute 1
// comes from an int 1, attribute 2 from a bool true, and attribute 3 is 0 because its int 2 has
// bit 0 clear.
void expect_the_map(const TiledMap& map) {
  EXPECT_EQ(map.width, kSide);
  EXPECT_EQ(map.height, kSide);
  EXPECT_EQ(map.tiles, 4);
  EXPECT_EQ(map.attributes[0], 0);
  EXPECT_EQ(map.attributes[1], 1);
  EXPECT_EQ(map.attributes[2], 1);
  EXPECT_EQ(map.attributes[3], 0);
  // chip = gid - 1, an empty cell chip 0.
  std::vector<uint8_t> chips;
  // Gid 0 and gid 1 both become chip 0, so the row 0,1,2,3,4 reads as 0,0,1,2,3.
  for (uint32_t g : gids()) chips.push_back(static_cast<uint8_t>(g == 0 ? 0 : g - 1));
  EXPECT_EQ(plain(map.cells), chips);
}

// Each case writes the same cells and the same tiles in another way, and all are held to
// expect_the_map(). A new encoding or place for the tileset needs only a new row.
TEST(TiledMap, EveryLayerFormatAndTilesetGivesTheSameMap) {
  const std::string cells = le32(gids());
  // The oldest form, one element for each cell; an empty cell is an element without a gid.
  std::string tiles;
  for (uint32_t g : gids())
    tiles += g == 0 ? "<tile/>" : "<tile gid=\"" + std::to_string(g) + "\"/>";
  const std::string external_tsx = " <tileset firstgid=\"1\" source=\"t.tsx\"/>\n";
  const std::string external_tsj = " <tileset firstgid=\"1\" source=\"t.tsj\"/>\n";
  struct Case {
    const char* what;
    bool json;
    std::string text;
  } cases[] = {
      {"TMX csv", false, csv_tmx()},
      {"TMX base64", false,
       tmx("<data encoding=\"base64\">\n   " + base64(cells) + "\n  </data>",
           embedded_tsx())},
      {"TMX base64 zlib", false,
       tmx("<data encoding=\"base64\" compression=\"zlib\">" +
               base64(deflated(cells, false)) + "</data>",
           embedded_tsx())},
      {"TMX base64 gzip", false,
       tmx("<data encoding=\"base64\" compression=\"gzip\">" +
               base64(deflated(cells, true)) + "</data>",
           embedded_tsx())},
      {"TMX tile elements", false, tmx("<data>" + tiles + "</data>", embedded_tsx())},
      {"TMX, external tsx", false,
       tmx("<data encoding=\"csv\">" + csv(gids()) + "</data>", external_tsx)},
      {"TMX, external tsj", false,
       tmx("<data encoding=\"csv\">" + csv(gids()) + "</data>", external_tsj)},
      {"JSON array", true, array_tmj()},
      {"JSON base64", true,
       tmj("\"data\":\"" + base64(cells) + "\",\"encoding\":\"base64\"",
           embedded_tsj())},
      {"JSON base64 zlib", true,
       tmj("\"compression\":\"zlib\",\"data\":\"" +
               base64(deflated(cells, false)) + "\",\"encoding\":\"base64\"",
           embedded_tsj())},
      {"JSON base64 gzip", true,
       tmj("\"compression\":\"gzip\",\"data\":\"" +
               base64(deflated(cells, true)) + "\",\"encoding\":\"base64\"",
           embedded_tsj())},
      {"JSON, external tsj", true,
       tmj(array_data(), "{\"firstgid\":1,\"source\":\"t.tsj\"}")},
      {"JSON, external tsx", true,
       tmj(array_data(), "{\"firstgid\":1,\"source\":\"t.tsx\"}")},
  };
  // Both files are there for every case; the source attribute decides which is asked for, so a TMX
  // map is also tried with a JSON tileset and a JSON map with an XML one.
  Files files;
  files.files["t.tsx"] = tsx();
  files.files["t.tsj"] = tsj();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiledMap map;
    TiledError error;
    ASSERT_TRUE(read(c.text, c.json, &map, &error, files))
        << static_cast<int>(error.problem) << " " << error.detail;
    expect_the_map(map);
  }
}

// Replaces the first occurrence only. A piece that is not found fails the test, as the text would
// otherwise go on unchanged and the case would no longer test what it says. After a change to a
// builder, this is the check that points to replacements that need the same change.
std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Base64 is read eight digits at a time where it can be: white space at
// any place within or between the groups is passed over all the same, and
// any other byte, padding among them, refuses the layer.
TEST(TiledMap, Base64TakesWhiteSpaceAnywhereAndNothingElse) {
  // 400 bytes of cells give 536 characters, the last two of them padding, so the places tried
  // below are all well before the end.
  const std::string digits = base64(le32(gids()));
  auto map_of = [](const std::string& text) {
    return tmx("<data encoding=\"base64\">" + text + "</data>", embedded_tsx());
  };
  // Places 0 to 24 cover three groups of eight digits, each boundary included.
  for (size_t at = 0; at <= 24; ++at) {
    SCOPED_TRACE(at);
    TiledMap map;
    TiledError error;
    std::string spaced = digits;
    // One character at odd places and three at even ones, so the digits behind the insertion are
    // moved by different amounts against the groups of eight.
    spaced.insert(at, at % 2 ? " " : "\r\n\t");
    ASSERT_TRUE(read(map_of(spaced), false, &map, &error));
    expect_the_map(map);
    // A stray byte, padding where digits still follow, and padding after one digit more, which
    // also shifts the rest of the text.
    for (const char* other : {"*", "=", "A="}) {
      std::string broken = digits;
      broken.insert(at, other);
      EXPECT_FALSE(read(map_of(broken), false, &map, &error)) << other;
      EXPECT_EQ(error.problem, TiledProblem::kData) << other;
    }
  }
}

// Every byte value at every place of the digits that are read sixteen or
// eight at a time: a digit gives its six bits, anything else refuses the
// layer.
TEST(TiledMap, Base64DigitsAreTheSixtyFourAndNoOther) {
  const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string cells;
  // 37 is odd, so the 48 bytes are all different and a byte put in the wrong place shows. The
  // first three are 11, 48 and 85, or "CzBV" in base64.
  for (int i = 0; i < 48; ++i) cells += static_cast<char>(i * 37 + 11);
  const std::string digits = base64(cells);  // 64 digits, no padding
  ASSERT_EQ(digits.size(), 64u);
  for (int b = 0; b < 256; ++b) {
    // A std::string search goes by length, so byte 0 is not found, whereas a C string search would
    // match the terminator and take it for a digit.
    const size_t digit = kAlphabet.find(static_cast<char>(b));
    // The step depends on the byte value and runs from 1 to 7: 'A', 65, is tried at places 0, 3, 6
    // and so on, while a multiple of 7 is tried at all 64. This keeps the number of reads down.
    for (size_t at = 0; at < digits.size(); at += b % 7 + 1) {
      SCOPED_TRACE(std::to_string(b) + " at " + std::to_string(at));
      std::string text = digits;
      text[at] = static_cast<char>(b);
      std::vector<uint32_t> got;
      // 3 by 4 cells of four bytes are exactly the 48 bytes that 64 digits give. A space in place
      // of a digit is therefore refused as well: it is passed over, but then a digit is missing.
      const bool ok = read_layer_gids("base64", "", text, 3, 4, &got);
      ASSERT_EQ(ok, digit != std::string::npos);
      if (!ok) continue;
      // The bits of the text, four digits to three bytes.
      std::string bytes;
      for (size_t g = 0; g < text.size(); g += 4) {
        // Worked out here without the reader's own tables: "CzBV" has the values 2, 51, 1 and 21,
        // which join to 0x0B3055 and give the bytes 0B 30 55, highest first.
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k)
          group =
              group << 6 | static_cast<uint32_t>(kAlphabet.find(text[g + k]));
        for (int k = 2; k >= 0; --k)
          bytes += static_cast<char>(group >> (8 * k));
      }
      EXPECT_EQ(le32(got), bytes);
    }
  }
}

// The cases start from a good map wherever they can and change as little as possible, so that the
// problem reported can be put down to that change. Each names the exact problem expected; being
// refused for another reason is a failure.
TEST(TiledMap, Refusals) {
  using P = TiledProblem;
  const std::string good = csv_tmx();
  const std::string json = array_tmj();
  // Must be the same text as the data element in csv_tmx(), because it is used below to find and
  // replace that element whole.
  const std::string data = "<data encoding=\"csv\">" + csv(gids()) + "</data>";
  const std::string layer2 =
      "<layer id=\"9\" name=\"top\" width=\"10\" height=\"10\">" + data +
      "</layer>";
  // The groups are never closed, so the text is broken XML as well. The depth must be reported
  // first: with the map element around them, kMaxXmlDepth groups go past the limit before any end
  // tag is missed.
  std::string deep_groups;
  for (int i = 0; i < kMaxXmlDepth; ++i) deep_groups += "<group>";
  // Some of the numbers: 2147483649 is 0x80000001, gid 1 with the horizontal flip bit, and
  // 536870913 is 0x20000001, gid 1 with the diagonal bit. The set has gids 1 to 4, so 5 is the
  // first one outside. The case called "no tile layer" renames a start tag only, so its end tag no
  // longer matches and the problem is kXml; the next one cuts the group out and gets kNoTileLayer.
  struct Case {
    const char* what;
    bool json;
    std::string text;
    // Where a text has two problems, this fixes which one is told. The zstd case still holds CSV
    // text, which is not base64, but the compression is named; the JSON image collection also has
    // tiles 32 wide, but it is the collection that is reported.
    TiledProblem problem;
    const char* where;  // the layer or the detail, when the message has one
  } cases[] = {
      {"empty file", false, "", P::kXml, ""},
      {"empty JSON", true, "", P::kJson, ""},
      {"doctype", false, "<!DOCTYPE map>" + good.substr(good.find("<map")),
       P::kDoctype, ""},
      {"junk after the map", false, good + "x", P::kXml, ""},
      {"a tileset as the map", false, tsx(), P::kNotMap, ""},
      {"a JSON tileset as the map", true, tsj(), P::kNotMap, ""},
      {"JSON not an object", true, "[1,2]", P::kJsonNotObject, ""},
      {"JSON trailing comma", true,
       replaced(json, "\"width\":10}", "\"width\":10,}"), P::kJson, ""},
      {"JSON single quotes", true, replaced(json, "\"map\"", "'map'"), P::kJson,
       ""},
      {"JSON junk after the end", true, json + "}", P::kJson, ""},
      {"infinite", false, replaced(good, "infinite=\"0\"", "infinite=\"1\""),
       P::kInfinite, ""},
      {"chunks", false,
       replaced(good, data,
                "<data encoding=\"csv\"><chunk x=\"0\" y=\"0\" width=\"16\" "
                "height=\"16\">1</chunk></data>"),
       P::kInfinite, ""},
      {"JSON infinite", true,
       replaced(json, "\"infinite\":false", "\"infinite\":true"), P::kInfinite,
       ""},
      {"isometric", false, replaced(good, "\"orthogonal\"", "\"isometric\""),
       P::kOrientation, "isometric"},
      {"map tiles 32 wide", false,
       replaced(good, "tilewidth=\"16\" tileheight",
                "tilewidth=\"32\" tileheight"),
       P::kMapTileSize, ""},
      {"tileset tiles 8 high", false,
       replaced(good, "tileheight=\"16\" tilecount",
                "tileheight=\"8\" tilecount"),
       P::kTilesetTileSize, ""},
      {"margin", false,
       replaced(good, "tilecount=\"4\"", "tilecount=\"4\" margin=\"1\""),
       P::kMarginSpacing, ""},
      {"spacing", true, replaced(json, "\"spacing\":0", "\"spacing\":2"),
       P::kMarginSpacing, ""},
      {"65 tiles", false, replaced(good, "tilecount=\"4\"", "tilecount=\"65\""),
       P::kTooManyTiles, ""},
      {"width 9", false,
       replaced(good, "width=\"10\" height", "width=\"9\" height"), P::kMapSize,
       ""},
      {"height 1001", true,
       replaced(json, "\"height\":10,\"infinite\"",
                "\"height\":1001,\"infinite\""),
       P::kMapSize, ""},
      {"no tile layer", false,
       replaced(good, "layer id=\"1\"", "xlayer id=\"1\""), P::kXml, ""},
      {"no tile layer at all", false,
       good.substr(0, good.find(" <group")) + "</map>\n", P::kNoTileLayer, ""},
      {"two tile layers, one in a group", false,
       replaced(good, "</group>", "</group>" + layer2), P::kTileLayers, "top"},
      {"two tilesets", false,
       replaced(good, "<group", embedded_tsx() + "<group"), P::kTilesets, ""},
      {"no tileset", false, replaced(good, embedded_tsx(), ""), P::kNoTileset,
       ""},
      {"tileset file missing", false,
       replaced(good, embedded_tsx(),
                "<tileset firstgid=\"1\" source=\"no.tsx\"/>"),
       P::kTilesetMissing, "no.tsx"},
      {"layer not the map's size", false,
       replaced(good, "name=\"ground\" width=\"10\"",
                "name=\"ground\" width=\"11\""),
       P::kLayerSize, "ground"},
      {"zstd", false,
       replaced(good, "encoding=\"csv\">",
                "encoding=\"base64\" compression=\"zstd\">"),
       P::kZstd, "ground"},
      {"JSON zstd", true,
       replaced(
           json, array_data(),
           "\"data\":\"\",\"encoding\":\"base64\",\"compression\":\"zstd\""),
       P::kZstd, "ground"},
      {"unknown compression", false,
       replaced(good, "encoding=\"csv\">",
                "encoding=\"base64\" compression=\"lzma\">"),
       P::kCompression, "lzma"},
      {"unknown encoding", false,
       replaced(good, "encoding=\"csv\">", "encoding=\"hex\">"), P::kEncoding,
       "hex"},
      {"too few cells", false, replaced(good, "\n0,1,2,3,4,0,1,2,3,4,\n", "\n"),
       P::kCellCount, "ground"},
      {"too many cells", true, replaced(json, "\"data\":[0,", "\"data\":[0,0,"),
       P::kCellCount, "ground"},
      {"CSV trailing comma", false, replaced(good, "4\n</data>", "4,\n</data>"),
       P::kData, "ground"},
      {"CSV not a number", false, replaced(good, "\n0,1,", "\n0,x,"), P::kData,
       "ground"},
      {"base64 broken", false,
       replaced(good, data, "<data encoding=\"base64\">AAA*</data>"), P::kData,
       "ground"},
      {"zlib broken", false,
       replaced(
           good, data,
           "<data encoding=\"base64\" compression=\"zlib\">AAAAAA==</data>"),
       P::kData, "ground"},
      {"flipped horizontally", false,
       replaced(good, "\n0,1,", "\n0,2147483649,"), P::kFlipped, "ground"},
      {"rotated (diagonal flag)", true,
       replaced(json, "\"data\":[0,1,", "\"data\":[0,536870913,"), P::kFlipped,
       "ground"},
      {"a gid outside the tileset", false, replaced(good, "\n0,1,", "\n0,5,"),
       P::kGidOutside, "ground"},
      {"attribute of type string", false,
       replaced(good, "type=\"int\" value=\"1\"",
                "type=\"string\" value=\"1\""),
       P::kAttributeType, "string"},
      {"attribute untyped", false,
       replaced(good, " type=\"int\" value=\"1\"", " value=\"1\""),
       P::kAttributeType, ""},
      {"attribute of type float", true,
       replaced(json, "\"attribute\",\"type\":\"int\",\"value\":1",
                "\"attribute\",\"type\":\"float\",\"value\":1.5"),
       P::kAttributeType, "float"},
      {"attribute int that is not", false,
       replaced(good, "type=\"int\" value=\"1\"", "type=\"int\" value=\"one\""),
       P::kAttributeValue, "one"},
      {"width missing", false,
       replaced(good, " width=\"10\" height", " height"), P::kField, "width"},
      {"nested too deeply", false,
       replaced(good, "<group id=\"4\" name=\"g\">", deep_groups),
       P::kXmlTooDeep, ""},
      {"a DOCTYPE with an internal subset", false,
       replaced(good, "<map", "<!DOCTYPE map SYSTEM \"map.dtd\" []>\n<map"),
       P::kDoctype, ""},
      {"JSON nested deeper than 100", true,
       replaced(
           json, "\"value\":1}]",
           "\"value\":" + std::string(100, '[') + std::string(100, ']') + "}]"),
       P::kJsonTooDeep, ""},
      {"JSON: a field given twice", true,
       replaced(json, "\"width\":10}", "\"width\":10,\"width\":12}"), P::kField,
       "width"},
      {"JSON: a layer's data given twice", true,
       replaced(json, "\"height\":10,\"id\":1",
                "\"data\":[],\"height\":10,\"id\":1"),
       P::kField, "data"},
      {"an image collection: a tile with its own image", false,
       replaced(good, "<tile id=\"2\">",
                "<tile id=\"2\"><image width=\"16\" height=\"16\" "
                "source=\"a.png\"/>"),
       P::kImageCollection, ""},
      {"an image collection: no image and no columns", false,
       replaced(good, "columns=\"2\"", "columns=\"0\""), P::kImageCollection,
       ""},
      {"JSON image collection, of tiles 32 wide", true,
       replaced(replaced(json, "\"id\":2,", "\"id\":2,\"image\":\"b.png\","),
                "\"tilewidth\":16,\"type\":\"tileset\"",
                "\"tilewidth\":32,\"type\":\"tileset\""),
       P::kImageCollection, ""},
  };
  // Nothing passes files here, so the case with an external tileset finds none and gets
  // kTilesetMissing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiledMap map;
    TiledError error;
    EXPECT_FALSE(read(c.text, c.json, &map, &error));
    EXPECT_EQ(error.problem, c.problem);
    // An empty where means the message text is not checked. Otherwise it may match either field,
    // since some problems name the layer and others an encoding, a field, a file or a value.
    if (*c.where) {
      EXPECT_TRUE(error.layer == c.where || error.detail == c.where)
          << error.layer << " " << error.detail;
    }
  }
}

// A tile layer named attribute, in any case, marks walls: every cell that
// holds a tile of the set, flipped or not, whatever the tile; an empty
// cell (gid 0, or flags alone) marks nothing. The chip layer is the other
// one, in either order.
std::vector<uint32_t> wall_gids() {
  std::vector<uint32_t> out;
  for (int i = 0; i < kSide * kSide; ++i)
    out.push_back(i % 3 == 0 ? static_cast<uint32_t>(i % 4 + 1) : 0);
  // Flip bit 31 over gid 2: the chip layer refuses such a cell, but here it counts as a wall.
  out[1] = 0x80000002u;  // a flipped tile
  out[2] = 0x40000000u;  // flags, no tile
  return out;
}

// Written out from the same rule as wall_gids() and not derived from its gids, so a change to one
// needs the same change to the other. Cell 0 is marked, since 0 % 3 is 0, and so are 3, 6 and on.
std::vector<uint8_t> wall_marks() {
  std::vector<uint8_t> out;
  for (int i = 0; i < kSide * kSide; ++i) out.push_back(i % 3 == 0);
  out[1] = 1;
  out[2] = 0;
  return out;
}

// The width is only what the layer declares: the text keeps its rows of kSide cells. With 11 the
// layer is refused for its size, although its 100 cells would fill the map.
std::string tmx_layer(const std::string& name, const std::vector<uint32_t>& g,
                      int width = kSide) {
  return "<layer id=\"7\" name=\"" + name + "\" width=\"" +
         std::to_string(width) + "\" height=\"10\"><data encoding=\"csv\">" +
         csv(g) + "</data></layer>\n";
}

// The name follows the data, so the cells have gone by before the text says whether this is the
// attribute layer or the chips.
std::string json_layer(const std::string& name,
                       const std::vector<uint32_t>& g) {
  std::string data;
  for (uint32_t v : g) data += (data.empty() ? "" : ",") + std::to_string(v);
  return "{\"data\":[" + data + "],\"height\":10,\"id\":7,\"name\":\"" + name +
         "\",\"type\":\"tilelayer\",\"width\":10}";
}

// A cell of the attribute layer whose gid names no tile of the set is
// refused as one of the chip layer is: the layer, the cell and the tile's
// ID (flags left off), in TMX and in JSON, wherever the tileset stands.
TEST(TiledMap, AnAttributeCellOfNoTileIsRefused) {
  const struct {
    const char* what;
    uint32_t gid;
    // The gid less firstgid 1 with its flags taken off: 0x80000063 is 99 with a flip bit, which is
    // tile 98. The set has tiles 0 to 3, so gid 5, tile 4, is the nearest one outside.
    long tile;
  } gids_of_no_tile[] = {
      {"beyond the tileset", 99, 98},
      {"just beyond", 5, 4},
      {"flipped, beyond", 0x80000063u, 98},
  };
  for (const auto& c : gids_of_no_tile) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> walls = wall_gids();
    // 24 is 2 * 10 + 4. Cells 1 and 2 of the same layer hold a flipped tile and bare flags, and
    // must not be the ones refused.
    walls[24] = c.gid;  // cell (4, 2)
    walls[57] = 77;     // a later one is not the one named
    // The two maps differ in order too. In TMX the tileset and the chips come before the attribute
    // layer; in JSON that layer is the first and the tilesets come last, so the cell can only be
    // judged later.
    const std::string maps[] = {
        replaced(csv_tmx(), "</group>",
                 "</group>" + tmx_layer("attribute", walls)),
        replaced(array_tmj(), "{\"id\":3,\"name\":\"o\"",
                 json_layer("Attribute", walls) + ",{\"id\":3,\"name\":\"o\""),
    };
    for (size_t k = 0; k < 2; ++k) {
      TiledMap map;
      TiledError error;
      ASSERT_FALSE(read(maps[k], k == 1, &map, &error));
      EXPECT_EQ(error.problem, TiledProblem::kGidOutside);
      // The name is reported as the file spells it, although it is matched in any case.
      EXPECT_EQ(error.layer, k == 1 ? "Attribute" : "attribute");
      EXPECT_EQ(error.x, 4);
      EXPECT_EQ(error.y, 2);
      EXPECT_EQ(error.value, c.tile);
    }
  }
}

// Good maps come first: the layer at several places and in several encodings, with the chips
// unchanged beside it. Then a map without such a layer, and last the combinations of layers that
// are refused.
TEST(TiledMap, AnAttributeLayerMarksWalls) {
  const std::string walls = tmx_layer("attribute", wall_gids());
  const std::string good = csv_tmx();
  const std::string json = array_tmj();
  const std::string cells = le32(wall_gids());
  struct Case {
    const char* what;
    bool json;
    std::string text;
  } cases[] = {
      {"after the chips", false,
       replaced(good, "</group>", "</group>" + walls)},
      {"before the chips, in the group", false,
       replaced(good, "<layer id=\"1\"", walls + "<layer id=\"1\"")},
      {"named in capitals, in base64 zlib", false,
       replaced(
           good, "</group>",
           "</group><layer id=\"8\" name=\"ATTRIBUTE\" width=\"10\" "
           "height=\"10\"><data encoding=\"base64\" compression=\"zlib\">" +
               base64(deflated(cells, false)) + "</data></layer>")},
      {"JSON, before the chips", true,
       replaced(
           json, "{\"id\":3,\"name\":\"o\"",
           json_layer("Attribute", wall_gids()) + ",{\"id\":3,\"name\":\"o\"")},
      {"JSON, base64 after the chips in the group", true,
       replaced(json, "\"x\":0,\"y\":0}",
                "\"x\":0,\"y\":0},{\"data\":\"" + base64(cells) +
                    "\",\"encoding\":\"base64\",\"height\":10,\"name\":"
                    "\"attribute\",\"type\":\"tilelayer\",\"width\":10}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiledMap map;
    TiledError error;
    ASSERT_TRUE(read(c.text, c.json, &map, &error))
        << static_cast<int>(error.problem) << " " << error.layer;
    // The chip layer must come out as if the attribute layer were not there, whichever of the two
    // was read first.
    expect_the_map(map);
    EXPECT_EQ(plain(map.marked), wall_marks());
  }
  TiledMap map;
  TiledError error;
  ASSERT_TRUE(read(good, false, &map, &error));
  // Without an attribute layer the marks are empty, not a hundred zeros, so code that uses them
  // has to check before it indexes.
  EXPECT_TRUE(map.marked.empty());

  using P = TiledProblem;
  struct Refusal {
    const char* what;
    bool json;
    std::string text;
    TiledProblem problem;
    // The layer at which the problem is noticed, in the order of the text. In the JSON case "more"
    // is already the chip layer when the group is reached, so it is "ground" that is one too many.
    const char* layer;
  } refusals[] = {
      {"two attribute layers", false,
       replaced(good, "</group>",
                "</group>" + walls + tmx_layer("Attribute", wall_gids())),
       P::kAttributeLayers, "Attribute"},
      {"a third tile layer", false,
       replaced(good, "</group>",
                "</group>" + walls + tmx_layer("top", gids())),
       P::kTileLayers, "top"},
      {"an attribute layer of another size", false,
       replaced(good, "</group>",
                "</group>" + tmx_layer("attribute", wall_gids(), 11)),
       P::kLayerSize, "attribute"},
      {"an attribute layer alone", false,
       replaced(good, "name=\"ground\"", "name=\"attribute\""), P::kNoTileLayer,
       ""},
      {"JSON: a third tile layer", true,
       replaced(json, "{\"id\":3,\"name\":\"o\"",
                json_layer("attribute", wall_gids()) + "," +
                    json_layer("more", gids()) + ",{\"id\":3,\"name\":\"o\""),
       P::kTileLayers, "ground"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.what);
    // The same map and error serve all cases, so each read has to clear what the last one left.
    // The attribute layer alone expects an empty layer name right after a case that set one.
    EXPECT_FALSE(read(c.text, c.json, &map, &error));
    EXPECT_EQ(error.problem, c.problem);
    EXPECT_EQ(error.layer, c.layer);
  }
}

// Checks what goes with the problem: the cell, the tile ID, or the name of the tileset file. x and
// y are counted from 0, so cell 12 of a map 10 wide is (2, 1).
TEST(TiledMap, WhereAProblemIs) {
  TiledMap map;
  TiledError error;
  // Cell (2, 1): the 13th of a 10-wide map.
  std::vector<uint32_t> g = gids();
  g[12] = 0x80000001u;
  ASSERT_FALSE(read(tmx("<data encoding=\"csv\">" + csv(g) + "</data>",
                        embedded_tsx()),
                    false, &map, &error));
  EXPECT_EQ(error.problem, TiledProblem::kFlipped);
  EXPECT_EQ(error.x, 2);
  EXPECT_EQ(error.y, 1);
  g[12] = 9;
  ASSERT_FALSE(read(tmx("<data encoding=\"csv\">" + csv(g) + "</data>",
                        embedded_tsx()),
                    false, &map, &error));
  EXPECT_EQ(error.problem, TiledProblem::kGidOutside);
  EXPECT_EQ(error.value, 8);  // the tile's ID, as Tiled shows it: gid - 1
  // A tileset file's problem names that file.
  Files files;
  files.files["t.tsx"] = replaced(tsx(), "tilecount", "margin=\"2\" tilecount");
  ASSERT_FALSE(read(tmx("<data encoding=\"csv\">" + csv(gids()) + "</data>",
                        " <tileset firstgid=\"1\" source=\"t.tsx\"/>\n"),
                    false, &map, &error, files));
  EXPECT_EQ(error.problem, TiledProblem::kMarginSpacing);
  EXPECT_EQ(error.file, "t.tsx");
  // The attribute's tile.
  ASSERT_FALSE(read(replaced(csv_tmx(), "type=\"bool\"", "type=\"color\""),
                    false, &map, &error));
  EXPECT_EQ(error.problem, TiledProblem::kAttributeType);
  // The tile's ID in the set, not its gid: the bool property stands on tile 2.
  EXPECT_EQ(error.value, 2);
}

// No beginning of a good map may pass as a map, in TMX or JSON. Only the refusal is checked, as
// the problem depends on where the cut falls.
TEST(TiledMap, EveryCutOfAGoodMapIsRefused) {
  for (const auto& [text, json] :
       {std::pair{csv_tmx(), false}, std::pair{array_tmj(), true}}) {
    // Past the end of the root only white space is left to cut.
    const size_t end = text.find_last_not_of(" \n");
    // n is the length kept. At n = end the last character of the root, '>' or '}', is just
    // missing; one more would be the whole map. n = 0 tries an empty text.
    for (size_t n = 0; n <= end; ++n) {
      SCOPED_TRACE(n);
      TiledMap map;
      TiledError error;
      EXPECT_FALSE(read(text.substr(0, n), json, &map, &error));
    }
  }
}

// What the starter functions write has to be readable by the reader, from no tiles at all up to
// the 64 that a set may have.
TEST(TiledMap, StarterFilesReadBackAsTheStarterMap) {
  for (int chips : {0, 1, 8, 64}) {
    SCOPED_TRACE(chips);
    Files files;
    // The & has to be escaped in both texts and turned back when read. The key here is the plain
    // name, so the tileset is found only if the map's source comes back as "R&D.tsx".
    files.files["R&D.tsx"] = starter_tileset("R&D", "R&D.bmp", 128, 128, chips);
    TiledMap map;
    TiledError error;
    ASSERT_TRUE(read(starter_tiled_map("R&D.tsx", chips), false, &map, &error,
                     files))
        << static_cast<int>(error.problem);
    EXPECT_EQ(map.width, 16);
    EXPECT_EQ(map.height, 16);
    EXPECT_EQ(map.tiles, chips);
    // Every cell is chip 0. That value alone does not tell an empty cell from the first tile, and
    // with no tiles in the set it can only be an empty one.
    EXPECT_EQ(plain(map.cells), std::vector<uint8_t>(16 * 16, 0));
    for (int32_t a : map.attributes) EXPECT_EQ(a, 0);
  }
}

// The layer's text as Tiled does not write it, but XML allows: in pieces
// around a comment or a CDATA section, with a character reference, with
// Windows line ends and spaces; and the tileset after the layer.
TEST(TiledMap, LayerTextInEveryFormXmlAllows) {
  const std::string text = csv(gids());  // "\n0,1,2,3,4,0,...\n"
  // The match starts at the comma, index 6 of "\n0,1,2,3,4,...", and the one added steps over it.
  // head is then "\n0,1,2," and tail begins "3,4,0,1".
  const size_t middle = text.find(",3,4,0,1") + 1;  // before a "3"
  // The cases that write the 3 themselves use tail.substr(1) behind it. "&#51;" is such a 3, as 51
  // is the code of that digit, so the cells stay the same in each form.
  const std::string head = text.substr(0, middle), tail = text.substr(middle);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string spaced;
  for (char c : text) spaced += c == ',' ? std::string(" ,\t ") : std::string(1, c);
  // The good map without its tileset; the case puts it back just before the end tag, behind the
  // group and the object and image layers.
  const std::string layer_then_tileset =
      replaced(csv_tmx(), embedded_tsx(), "") ;
  struct Case {
    const char* what;
    std::string map;
  } cases[] = {
      {"a comment in the middle",
       tmx("<data encoding=\"csv\">" + head + "<!-- x -->" + tail + "</data>",
           embedded_tsx())},
      {"a comment between the digits of a gid",
       tmx("<data encoding=\"csv\">" + head + "3<!-- x -->" + tail.substr(1) +
               "</data>",
           embedded_tsx())},
      {"a CDATA section",
       tmx("<data encoding=\"csv\">" + head + "<![CDATA[" + tail + "]]></data>",
           embedded_tsx())},
      {"a character reference for a digit",
       tmx("<data encoding=\"csv\">" + head + "&#51;" + tail.substr(1) + "</data>",
           embedded_tsx())},
      {"Windows line ends",
       tmx("<data encoding=\"csv\">" + crlf + "</data>", embedded_tsx())},
      {"spaces and tabs around the commas",
       tmx("<data encoding=\"csv\">" + spaced + "</data>", embedded_tsx())},
      {"leading zeros, eleven digits",
       tmx("<data encoding=\"csv\">" +
               replaced(text, "\n0,1,", "\n00000000000,00000000001,") + "</data>",
           embedded_tsx())},
      {"the tileset after the layer",
       replaced(layer_then_tileset, "</map>", embedded_tsx() + "</map>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiledMap map;
    TiledError error;
    ASSERT_TRUE(read(c.map, false, &map, &error))
        << static_cast<int>(error.problem) << " " << error.detail;
    expect_the_map(map);
  }
  // The cells are checked against a tileset that came after them too.
  std::vector<uint32_t> g = gids();
  // Cell (3, 2), as 23 is 2 * 10 + 3. Gid 7 is tile 6 of a set of four, which the reader cannot
  // know before the tileset comes.
  g[23] = 7;
  TiledMap map;
  TiledError error;
  ASSERT_FALSE(read(replaced(tmx("<data encoding=\"csv\">" + csv(g) + "</data>",
                                 ""),
                             "</map>", embedded_tsx() + "</map>"),
                    false, &map, &error));
  EXPECT_EQ(error.problem, TiledProblem::kGidOutside);
  EXPECT_EQ(error.x, 3);
  EXPECT_EQ(error.y, 2);
  EXPECT_EQ(error.value, 6);
  // Twelve digits are more than a gid has.
  ASSERT_FALSE(read(tmx("<data encoding=\"csv\">" +
                            replaced(text, "\n0,1,", "\n000000000000,1,") +
                            "</data>",
                        embedded_tsx()),
                    false, &map, &error));
  // The value of the twelve zeros is 0, a gid that is allowed, so it is the length alone that is
  // refused. Eleven digits are read in the cases above.
  EXPECT_EQ(error.problem, TiledProblem::kData);
}

// A CSV layer is read many bytes at a time where it holds gids of one or
// two digits, commas and line ends, as Tiled writes it: whatever else
// stands at any place of it (white space, a longer number, a cell too
// many or too few, a tile outside the tileset, a stray byte) is read or
// refused as it would be one byte at a time.
TEST(TiledMap, CsvCellsAtAnyPlace) {
  // Wider than the 10 of the other maps, to give longer unbroken runs of cells between line ends.
  constexpr int kWide = 24;
  constexpr int kCells = kWide * kWide;
  for (const uint32_t first : {1u, 37u}) {
    SCOPED_TRACE(first);
    // Every tile of 64 and empty cells; from firstgid 37 some gids have
    // three digits.
    std::vector<uint32_t> g;
    std::vector<uint8_t> chips;
    for (int i = 0; i < kCells; ++i) {
      // 37 and 65 have no common factor, so any 65 cells in a row hold the empty cell and all 64
      // tiles once. Cell 0 gives -1, empty; cell 1 gives 36, which is gid 37 or 73; cell 7 gives
      // 63, which is gid 64 or 100, the latter with three digits.
      const int chip = (i * 37) % 65 - 1;  // -1: empty
      g.push_back(chip < 0 ? 0 : first + static_cast<uint32_t>(chip));
      chips.push_back(static_cast<uint8_t>(chip < 0 ? 0 : chip));
    }
    // Each cell's gid and the comma after it, and a line end after each
    // row, as Tiled writes them.
    auto text_of = [&](const std::vector<std::string>& cells) {
      std::string out = "\n";
      for (int i = 0; i < kCells; ++i)
        out += cells[i] + ((i + 1) % kWide == 0 ? "\n" : "");
      return out;
    };
    auto map_of = [&](const std::string& text) {
      const std::string side = std::to_string(kWide);
      return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" "
             "orientation=\"orthogonal\" width=\"" +
             side + "\" height=\"" + side +
             "\" tilewidth=\"16\" tileheight=\"16\">\n <tileset firstgid=\"" +
             std::to_string(first) +
             "\" name=\"t\" tilewidth=\"16\" tileheight=\"16\" "
             "tilecount=\"64\" columns=\"8\">\n  <image source=\"t.bmp\" "
             "width=\"128\" height=\"128\"/>\n </tileset>\n <layer id=\"1\" "
             "name=\"a\" width=\"" +
             side + "\" height=\"" + side + "\">\n  <data encoding=\"csv\">" +
             text + "</data>\n </layer>\n</map>\n";
    };
    std::vector<std::string> written;
    // Each cell carries its own comma, so a change can drop it, double it or put something before
    // or after it without touching the neighbours.
    for (uint32_t v : g) written.push_back(std::to_string(v) + ",");
    written.back().pop_back();
    TiledMap map;
    TiledError error;
    ASSERT_TRUE(read(map_of(text_of(written)), false, &map, &error));
    EXPECT_EQ(plain(map.cells), chips);
    using P = TiledProblem;
    struct Change {
      const char* what;
      // Gets the cell's text with its comma, such as "37,", and returns what stands there instead.
      // "0," in front makes a cell more, "," in front an empty cell, and an empty string takes the
      // cell out together with its comma.
      std::string (*cell)(const std::string& gid);
      TiledProblem problem;  // kNone: the same map
    } changes[] = {
        {"a space after", [](const std::string& c) { return c + " "; },
         P::kNone},
        {"a space before", [](const std::string& c) { return " " + c; },
         P::kNone},
        {"a line end before", [](const std::string& c) { return "\r\n" + c; },
         P::kNone},
        {"a leading zero", [](const std::string& c) { return "0" + c; },
         P::kNone},
        {"two leading zeros", [](const std::string& c) { return "00" + c; },
         P::kNone},
        {"a cell more", [](const std::string& c) { return "0," + c; },
         P::kCellCount},
        {"a cell fewer", [](const std::string&) { return std::string(); },
         P::kCellCount},
        {"an empty cell", [](const std::string& c) { return "," + c; },
         P::kData},
        {"a letter", [](const std::string& c) { return "x" + c; }, P::kData},
        {"a space inside", [](const std::string& c) { return "1 " + c; },
         P::kData},
        {"a line end inside", [](const std::string& c) { return "1\n" + c; },
         P::kData},
        {"a tile outside",
         [](const std::string&) { return std::string("999,"); },
         P::kGidOutside},
    };
    // Leading zeros in the first cell move every later one by a byte.
    for (const Change& change : changes)
      for (int moved = 0; moved < 3; ++moved)
        for (int at = 1; at < 70; ++at) {
          // Cell 0 is left out since it carries the moving zeros: it is "0,", "00," or "000,", all
          // gid 0. Cells 1 to 69 reach into the third row and take in two line ends, so each
          // change is tried at many distances from the start of the text and from a row's end.
          SCOPED_TRACE(std::string(change.what) + " at cell " +
                       std::to_string(at) + ", moved by " +
                       std::to_string(moved));
          std::vector<std::string> cells = written;
          cells[0] = std::string(static_cast<size_t>(moved), '0') + cells[0];
          cells[static_cast<size_t>(at)] =
              change.cell(cells[static_cast<size_t>(at)]);
          const bool ok = read(map_of(text_of(cells)), false, &map, &error);
          EXPECT_EQ(error.problem, change.problem);
          if (change.problem == P::kNone) {
            ASSERT_TRUE(ok);
            // map still holds the result of an earlier read, so this also shows that a read
            // replaces the cells and does not add to them.
            EXPECT_EQ(plain(map.cells), chips);
          }
          if (change.problem == P::kGidOutside) {
            // A row here has kWide cells: cell 50 is (2, 2), as 50 is 2 * 24 + 2. Gid 999 lies
            // outside for both values of first, whose highest gids are 64 and 100.
            EXPECT_EQ(error.x, at % kWide);
            EXPECT_EQ(error.y, at / kWide);
          }
        }
  }
}

// A layer larger than the pieces base64 and zlib are read in: 600 x 600
// cells of every tile, in an order that deflate cannot shrink much.
TEST(TiledMap, LargeLayersInBase64AndZlib) {
  constexpr int kLarge = 600;
  constexpr int kCells = kLarge * kLarge;
  std::vector<uint32_t> large;
  uint32_t state = 1;
  for (int i = 0; i < kCells; ++i) {
    // A linear congruential generator that wraps at 32 bits, so every run gets the same cells. The
    // low bits of such a sequence repeat after a short period, which is why the bits from 16 up
    // are used.
    state = state * 1103515245u + 12345u;
    large.push_back((state >> 16) % 5);
  }
  std::vector<uint8_t> chips;
  for (uint32_t g : large) chips.push_back(static_cast<uint8_t>(g == 0 ? 0 : g - 1));
  auto map_of = [&](const std::string& data) {
    const std::string side = std::to_string(kLarge);
    // Both sizes have to change, or the layer would be refused for not having the map's.
    // "tilewidth" in the first piece and the layer's name in the second tell the two apart.
    return replaced(replaced(tmx(data, embedded_tsx()),
                             "width=\"10\" height=\"10\" tilewidth",
                             "width=\"" + side + "\" height=\"" + side + "\" tilewidth"),
                    "name=\"ground\" width=\"10\" height=\"10\"",
                    "name=\"ground\" width=\"" + side + "\" height=\"" + side + "\"");
  };
  // after goes behind the base64 text but still inside the data element, to try what follows a
  // stream that is already complete.
  auto zlib_data = [](const std::string& packed, const char* compression,
                      const std::string& after = "") {
    return std::string("<data encoding=\"base64\" compression=\"") + compression +
           "\">\n   " + base64(packed) + after + "\n  </data>";
  };
  const std::string cells = le32(large);
  const std::string zlib = deflated(cells, false, 1), gzip = deflated(cells, true, 1);
  // One gid too many, one too few, and two bytes short, which leaves 359,999 whole gids and half
  // of one. Half a gid counts as bad data in plain base64, but as a wrong cell count in a zlib
  // stream.
  std::vector<uint32_t> one_more = large;
  one_more.push_back(1);
  const std::string more = le32(one_more);
  const std::string fewer = cells.substr(0, cells.size() - 4);
  const std::string cut = cells.substr(0, cells.size() - 2);
  // Cell (300, 500), the 300,300th, holds gid 9 of the 4-tile set: tile ID 8;
  // the first such cell is the one named, in whichever block it stands.
  std::vector<uint32_t> outside = large;
  outside[500 * kLarge + 300] = 9;
  // A second bad cell, flipped and in a later row. Only (300, 500) may be reported, whichever
  // problem the reader looks for first in a block.
  outside[590 * kLarge + 7] = 0x80000001u;
  const std::string outside_cells = le32(outside);
  // Here the flipped cell is the only fault, near the end, so it shows that the last blocks are
  // checked and that the position is counted on across them.
  std::vector<uint32_t> flipped = large;
  flipped[590 * kLarge + 7] = 0x80000001u;
  using P = TiledProblem;
  struct Case {
    const char* what;
    std::string data;
    TiledProblem problem;  // kNone: reads as the map
    // For kGidOutside it is the tile's ID, 8. In the other cases it is 0 and not looked at.
    long value;            // the cell count, for kCellCount
  } cases[] = {
      {"base64", "<data encoding=\"base64\">" + base64(cells) + "</data>",
       P::kNone, 0},
      {"zlib", zlib_data(zlib, "zlib"), P::kNone, 0},
      {"gzip", zlib_data(gzip, "gzip"), P::kNone, 0},
      {"base64, a gid cut",
       "<data encoding=\"base64\">" + base64(cut) + "</data>", P::kData, 0},
      {"zlib, one gid more", zlib_data(deflated(more, false, 1), "zlib"),
       P::kCellCount, kCells + 1},
      {"gzip, one gid fewer", zlib_data(deflated(fewer, true, 1), "gzip"),
       P::kCellCount, kCells - 1},
      {"zlib, a gid cut", zlib_data(deflated(cut, false, 1), "zlib"),
       P::kCellCount, kCells - 1},
      {"zlib, the stream cut",
       zlib_data(zlib.substr(0, zlib.size() / 2), "zlib"), P::kData, 0},
      {"zlib, bytes after the stream", zlib_data(zlib + "xyz", "zlib"),
       P::kData, 0},
      {"zlib, not base64 after the stream", zlib_data(zlib, "zlib", " *"),
       P::kData, 0},
      {"gzip, a second stream after the first", zlib_data(gzip + gzip, "gzip"),
       P::kData, 0},
      {"zlib, a tile outside the tileset",
       zlib_data(deflated(outside_cells, false, 1), "zlib"), P::kGidOutside, 8},
      {"base64, a tile outside the tileset",
       "<data encoding=\"base64\">" + base64(outside_cells) + "</data>",
       P::kGidOutside, 8},
      {"zlib, a flipped tile",
       zlib_data(deflated(le32(flipped), false, 1), "zlib"), P::kFlipped, 0},
  };
  // A stream that has ended does not end the check: further bytes, a second gzip stream or a
  // character that is not base64 refuse the layer even though all its cells have been read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiledMap map;
    TiledError error;
    const bool ok = read(map_of(c.data), false, &map, &error);
    EXPECT_EQ(error.problem, c.problem) << error.value;
    if (c.problem == P::kNone) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(plain(map.cells), chips);
    }
    if (c.problem == P::kCellCount) {
      EXPECT_EQ(error.value, c.value);
      // value is the number of cells found and value2 the number the map needs, 360,000. A gid too
      // many must be told as 360,001, so the reader may not stop at a full map.
      EXPECT_EQ(error.value2, kCells);
    }
    if (c.problem == P::kGidOutside) {
      EXPECT_EQ(error.value, c.value);
      EXPECT_EQ(error.x, 300);
      EXPECT_EQ(error.y, 500);
    }
    if (c.problem == P::kFlipped) {
      EXPECT_EQ(error.x, 7);
      EXPECT_EQ(error.y, 590);
    }
  }
}

}  // namespace

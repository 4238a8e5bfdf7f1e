// Tiled's files brought into step, in memory: the sheet's fields and the
// tiles change where they stand and nothing else does; the map's chip
// layer becomes the picture's cells, its other tile layers are cut or
// padded, its other layers stay; and a file that is not one these could
// have written is refused, unchanged.
#include "formats/tiled_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "formats/tiled_map.h"
#include "tests/layer_data.h"

// For the tests' comparisons and their messages; found beside the type.
bool operator==(const DroppedTiles& a, const DroppedTiles& b) {
  // The ids are compared as a vector, so their order counts: {9, 10} and {10, 9} are different.
  // The expected lists below rely on it and give the ids in ascending order.
  return a.from == b.from && a.tile == b.tile && a.name == b.name && a.ids == b.ids;
}

// Without this gtest would show a failed comparison of DroppedTiles as raw bytes. The enum is cast
// to int because a scoped enum has no stream operator. An entry for tile 1 with no name and ids 9
// and 10 ends in "1 : 9 10" after the number of its kind.
void PrintTo(const DroppedTiles& d, std::ostream* out) {
  *out << static_cast<int>(d.from) << " " << d.tile << " " << d.name << ":";
  for (int64_t id : d.ids) *out << " " << id;
}

namespace {

// Swaps only the first occurrence of from, so a pattern must be long enough to meet the right
// place first. That is why callers carry along a neighbouring attribute, such as the tilewidth
// after the map's height.
std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  const size_t at = text.find(from);
  // A pattern that no longer matches must fail here. Otherwise the text would come back unchanged
  // and a test would go on to compare or feed in something other than it says. The failure is not
  // fatal, so the caller carries on with the unchanged text.
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// CHIPCUT's first tileset and map, in the form Tiled 1.8 saves them:
// a tile for each chip with its attribute, and 16 x 16 cells of chip 0
// (gid 1), or of no tile for a sheet of no chips.
TEST(TiledFiles, WrittenAsTheStarterFiles) {
  // A sheet of 32 x 16 holds two chips of 16 x 16 side by side, hence tilecount 2 and columns 2.
  // The ampersand has to be escaped in the name as well as in the image's source.
  EXPECT_EQ(starter_tileset("F&G", "F&G.bmp", 32, 16, 2),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<tileset version=\"1.8\" name=\"F&amp;G\" tilewidth=\"16\" "
            "tileheight=\"16\" tilecount=\"2\" columns=\"2\">\n"
            " <image source=\"F&amp;G.bmp\" width=\"32\" height=\"16\"/>\n"
            " <tile id=\"0\">\n  <properties>\n"
            "   <property name=\"attribute\" type=\"int\" value=\"0\"/>\n"
            "  </properties>\n </tile>\n"
            " <tile id=\"1\">\n  <properties>\n"
            "   <property name=\"attribute\" type=\"int\" value=\"0\"/>\n"
            "  </properties>\n </tile>\n"
            "</tileset>\n");
  // The two sides of the one choice the starter map makes: with no chips a cell of gid 1 would
  // name a tile that does not exist, so the cells must be 0.
  for (const int chips : {0, 8}) {
    SCOPED_TRACE(chips);
    // Tiled's CSV has a comma after each cell, at the end of a row too, except after the very last
    // one. The condition fails only at x = 15, y = 15.
    std::string rows;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x)
        rows += std::string(chips > 0 ? "1" : "0") + (x < 15 || y < 15 ? "," : "");
      rows += '\n';
    }
    EXPECT_EQ(starter_tiled_map("F&G.tsx", chips),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<map version=\"1.8\" orientation=\"orthogonal\" "
              "renderorder=\"right-down\" width=\"16\" height=\"16\" "
              "tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" "
              "nextlayerid=\"2\" nextobjectid=\"1\">\n"
              " <tileset firstgid=\"1\" source=\"F&amp;G.tsx\"/>\n"
              " <layer id=\"1\" name=\"Tile Layer 1\" width=\"16\" "
              "height=\"16\">\n  <data encoding=\"csv\">\n" +
                  rows + "</data>\n </layer>\n</map>\n");
  }
  // One negative value, to see the attributes written with their sign. The search starts at tile
  // 0's tag, so it also shows that the first attribute lands on the first tile.
  const int32_t attributes[2] = {-3, 7};
  EXPECT_NE(sheet_tileset("f", "f.png", 32, 16, 2, attributes)
                .find("<tile id=\"0\">\n  <properties>\n   <property "
                      "name=\"attribute\" type=\"int\" value=\"-3\"/>"),
            std::string::npos);
}

// A tileset as Tiled 1.8 saves it after the user set things in it.
const std::string kTileset =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<tileset version=\"1.8\" tiledversion=\"1.8.2\" name=\"field\" "
    "tilewidth=\"16\" tileheight=\"16\" tilecount=\"4\" columns=\"2\">\n"
    " <properties>\n  <property name=\"music\" value=\"town\"/>\n "
    "</properties>\n"
    " <image source=\"field.bmp\" width=\"32\" height=\"32\"/>\n"
    " <tile id=\"0\">\n  <properties>\n   <property name=\"attribute\" "
    "type=\"int\" value=\"1\"/>\n  </properties>\n </tile>\n"
    " <tile id=\"2\" type=\"water\">\n  <properties>\n   <property "
    "name=\"attribute\" type=\"bool\" value=\"true\"/>\n  </properties>\n"
    "  <animation>\n   <frame tileid=\"2\" duration=\"100\"/>\n  </animation>\n"
    " </tile>\n"
    " <tile id=\"3\">\n  <properties>\n   <property name=\"attribute\" "
    "type=\"int\" value=\"0\"/>\n  </properties>\n </tile>\n"
    " <wangsets>\n  <wangset name=\"w\" type=\"corner\" tile=\"-1\"/>\n "
    "</wangsets>\n"
    "</tileset>\n";

// The element of tile 3 as it stands in kTileset, byte for byte; replaced looks for it there, so
// the two must be changed together.
const std::string kTile3 =
    " <tile id=\"3\">\n  <properties>\n   <property name=\"attribute\" "
    "type=\"int\" value=\"0\"/>\n  </properties>\n </tile>\n";

// A tile as the update adds it: attribute 0 and one space of indentation, which is the form
// starter_tileset writes too.
std::string starter_tile(int id) {
  return " <tile id=\"" + std::to_string(id) +
         "\">\n  <properties>\n   <property name=\"attribute\" type=\"int\" "
         "value=\"0\"/>\n  </properties>\n </tile>\n";
}

// The tile count is worked out from whole chips, so 48 x 32 gives 3 * 2 = 6. An empty renewed
// means that no chip is new; otherwise it has one flag for each tile, by id.
SheetOfTileset sheet_of(int64_t width, int64_t height,
                        std::vector<bool> renewed = {}) {
  SheetOfTileset sheet;
  // Since the tilesets here say field.bmp, each test that goes through this helper also depends on
  // the names being compared without regard to case.
  sheet.image = "FIELD.BMP";  // as typed another time
  sheet.width = width;
  sheet.height = height;
  sheet.tiles = static_cast<int>(width / 16 * (height / 16));
  sheet.renewed = renewed;
  return sheet;
}

// Runs one tileset through a sheet of its own size, a larger one, a smaller one and one with new
// chips. Expected texts are made by editing kTileset, so a byte changed anywhere else, such as in
// the music property or the wang set, fails the comparison.
TEST(TiledFiles, TilesetFollowsItsSheet) {
  // In step already: nothing changes.
  TilesetUpdate update = update_tileset(kTileset, sheet_of(32, 32));
  EXPECT_EQ(update.not_ours, NotOurs::kNone);
  EXPECT_FALSE(update.changed);
  EXPECT_EQ(update.text, kTileset);
  EXPECT_TRUE(update.lost.empty());
  EXPECT_EQ(update.attributes[0], 1);
  // Tile 2 holds its attribute as a bool of value "true", which counts as 1.
  EXPECT_EQ(update.attributes[2], 1);

  // Grown to six chips: the new tiles after the last, before the wang
  // sets; tile 1, which has no element, stays without.
  update = update_tileset(kTileset, sheet_of(48, 32));
  // The counts follow from the sheet: 48 / 16 = 3 columns and 2 rows make 6 tiles. This text is
  // used again at the end of the test, as the tileset the map reader is given.
  std::string grown = replaced(kTileset, "tilecount=\"4\" columns=\"2\"",
                               "tilecount=\"6\" columns=\"3\"");
  grown = replaced(grown, "width=\"32\" height=\"32\"", "width=\"48\" height=\"32\"");
  // Ids 4 and 5 go straight after tile 3, the last tile element, and not at the end of the file,
  // where the wang sets stand.
  grown = replaced(grown, kTile3, kTile3 + starter_tile(4) + starter_tile(5));
  EXPECT_TRUE(update.changed);
  EXPECT_EQ(update.text, grown);
  // Growing takes nothing from the user, so no tile may be reported as lost.
  EXPECT_TRUE(update.lost.empty());

  // Shrunk to two: tiles 2 and 3 go, and tile 2 had properties.
  update = update_tileset(kTileset, sheet_of(32, 16));
  // 32 x 16 leaves one row of two, so tilecount drops while columns stays at 2.
  std::string shrunk = replaced(kTileset, "tilecount=\"4\" columns=\"2\"",
                                "tilecount=\"2\" columns=\"2\"");
  shrunk = replaced(shrunk, "width=\"32\" height=\"32\"", "width=\"32\" height=\"16\"");
  shrunk = replaced(shrunk, kTile3, "");
  // Tile 3 must be out before this step. What then lies between tile 2 and the wang sets is tile 2
  // alone, with its type and animation; had this run first, it would have taken tile 3 along and
  // the replacement above would have found nothing.
  shrunk.erase(shrunk.find(" <tile id=\"2\""),
               shrunk.find(" <wangsets>") - shrunk.find(" <tile id=\"2\""));
  EXPECT_EQ(update.text, shrunk);
  // Tile 3 went as well but is not listed: it held only attribute 0, the same as a freshly added
  // tile, so nothing of the user's was lost with it.
  EXPECT_EQ(update.lost, std::vector<int>{2});
  EXPECT_EQ(update.attributes[0], 1);
  // The attributes can still be read at the id of a tile that is gone, and give 0 there.
  EXPECT_EQ(update.attributes[2], 0);

  // A chip that is new starts afresh; the one without an element gets one.
  update = update_tileset(kTileset, sheet_of(32, 32, {true, true, false, false}));
  // Tiles 0 and 1 are the renewed ones. Tile 0's element is put back to attribute 0, and tile 1's
  // new element has to come right after it, so that the ids stay in ascending order.
  std::string renewed = replaced(
      kTileset,
      " <tile id=\"0\">\n  <properties>\n   <property name=\"attribute\" "
      "type=\"int\" value=\"1\"/>\n  </properties>\n </tile>\n",
      starter_tile(0) + starter_tile(1));
  EXPECT_EQ(update.text, renewed);
  // Tile 0 had attribute 1, which the reset throws away. Tile 1 had no element, so being renewed
  // costs it nothing and it is not listed.
  EXPECT_EQ(update.lost, std::vector<int>{0});
  EXPECT_EQ(update.attributes[0], 0);
  EXPECT_EQ(update.attributes[2], 1);

  // What it writes, MAPBAKE reads: the attributes as it takes them.
  const std::string map =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map "
      "orientation=\"orthogonal\" width=\"10\" height=\"10\" tilewidth=\"16\" "
      "tileheight=\"16\"><tileset firstgid=\"1\" source=\"t.tsx\"/><layer "
      "name=\"a\" width=\"10\" height=\"10\"><data encoding=\"csv\">" +
      std::string(199, ',') + "</data></layer></map>";
  // A hundred cells of gid 1 for the 10 x 10 map, joined by 99 commas. They take the place of the
  // run of commas above, which occurs nowhere else in the map.
  std::string csv;
  for (int i = 0; i < 100; ++i) csv += i ? ",1" : "1";
  TiledMap baked;
  TiledError error;
  // The callback supplies the grown tileset from memory whatever name it is asked for, so no file
  // is needed. The check is fatal because the count read below means nothing if the map was not
  // read.
  ASSERT_TRUE(read_tiled_map(replaced(map, std::string(199, ','), csv), false,
                             "m.tmx",
                             [&](const std::string&, std::string* bytes) {
                               *bytes = grown;
                               return true;
                             },
                             &baked, &error))
      << static_cast<int>(error.problem);
  // The grown sheet's six tiles, so the added elements and the new tilecount are accepted by the
  // reader.
  EXPECT_EQ(baked.tiles, 6);
}

// A tileset of twelve tiles whose animations and wang set name tiles by
// their ids, as Tiled 1.8 saves them.
const std::string kNamedTiles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<tileset version=\"1.8\" tiledversion=\"1.8.2\" name=\"field\" "
    "tilewidth=\"16\" tileheight=\"16\" tilecount=\"12\" columns=\"4\">\n"
    " <image source=\"field.bmp\" width=\"64\" height=\"48\"/>\n"
    " <tile id=\"1\">\n"
    "  <animation>\n"
    "   <frame tileid=\"1\" duration=\"100\"/>\n"
    "   <frame tileid=\"9\" duration=\"100\"/>\n"
    "   <frame tileid=\"2\" duration=\"100\"/>\n"
    "   <frame tileid=\"10\" duration=\"100\"/>\n"
    "  </animation>\n"
    " </tile>\n"
    " <tile id=\"2\">\n"
    "  <properties>\n"
    "   <property name=\"attribute\" type=\"int\" value=\"1\"/>\n"
    "  </properties>\n"
    "  <animation>\n"
    "   <frame tileid=\"11\" duration=\"100\"/>\n"
    "   <frame tileid=\"11\" duration=\"200\"/>\n"
    "  </animation>\n"
    " </tile>\n"
    " <tile id=\"10\">\n"
    "  <animation>\n"
    "   <frame tileid=\"1\" duration=\"100\"/>\n"
    "  </animation>\n"
    " </tile>\n"
    " <wangsets>\n"
    "  <wangset name=\"Ground\" type=\"corner\" tile=\"9\">\n"
    "   <wangcolor name=\"Grass\" color=\"#ff0000\" tile=\"3\" probability=\"1\"/>\n"
    "   <wangcolor name=\"Sand\" color=\"#00ff00\" tile=\"10\" probability=\"1\"/>\n"
    "   <wangtile tileid=\"0\" wangid=\"0,1,0,1,0,1,0,1\"/>\n"
    "   <wangtile tileid=\"3\" wangid=\"0,1,0,2,0,1,0,1\"/>\n"
    "   <wangtile tileid=\"9\" wangid=\"0,2,0,2,0,2,0,2\"/>\n"
    "   <wangtile tileid=\"11\" wangid=\"0,2,0,1,0,2,0,2\"/>\n"
    "  </wangset>\n"
    "  <wangset name=\"Edges\" type=\"edge\" tile=\"-1\"/>\n"
    " </wangsets>\n"
    "</tileset>\n";

// What names a tile that is gone goes with it: a frame, a wang tile; a
// picture of a wang set or colour, or of an old Tiled's terrain, becomes
// none. The update says what went.
TEST(TiledFiles, NamesOfTilesThatAreGoneGo) {
  using From = DroppedTiles::From;
  // Shrunk to eight tiles.
  TilesetUpdate update = update_tileset(kNamedTiles, sheet_of(64, 32));
  // Fatal, because for a refused tileset the comparisons below would only repeat the same failure
  // in longer form.
  ASSERT_EQ(update.not_ours, NotOurs::kNone);
  // 64 x 32 is 4 columns by 2 rows, so ids 0 to 7 stay and 8 to 11 go. The width is the same and
  // so columns is not touched.
  std::string expected =
      replaced(kNamedTiles, "tilecount=\"12\"", "tilecount=\"8\"");
  expected = replaced(expected, "height=\"48\"", "height=\"32\"");
  // Tile 1's animation runs over 1, 9, 2 and 10. Only the frames for 9 and 10 are cut, each with
  // its whole line, and the animation goes on with 1 and 2.
  expected = replaced(expected, "   <frame tileid=\"9\" duration=\"100\"/>\n", "");
  expected = replaced(expected, "   <frame tileid=\"10\" duration=\"100\"/>\n", "");
  // Both frames of tile 2 show tile 11, so no frame would be left. The animation element is then
  // removed altogether, while the tile and its attribute stay.
  expected = replaced(expected,
                      "  <animation>\n"
                      "   <frame tileid=\"11\" duration=\"100\"/>\n"
                      "   <frame tileid=\"11\" duration=\"200\"/>\n"
                      "  </animation>\n",
                      "");
  // Tile 10 is itself beyond the new size, so its element goes whole, although the tile its frame
  // names is still there.
  expected = replaced(expected,
                      " <tile id=\"10\">\n  <animation>\n"
                      "   <frame tileid=\"1\" duration=\"100\"/>\n"
                      "  </animation>\n </tile>\n",
                      "");
  // The wang set outlives the tile that pictured it: -1 is how Tiled writes that there is no
  // picture. The colour Sand is treated alike, while Grass keeps its tile 3.
  expected = replaced(expected, "type=\"corner\" tile=\"9\"", "type=\"corner\" tile=\"-1\"");
  expected = replaced(expected, "color=\"#00ff00\" tile=\"10\"", "color=\"#00ff00\" tile=\"-1\"");
  // A wang tile says how one tile fits the set, so it has no meaning without that tile and is
  // removed. Those of tiles 0 and 3 remain.
  expected = replaced(expected, "   <wangtile tileid=\"9\" wangid=\"0,2,0,2,0,2,0,2\"/>\n", "");
  expected = replaced(expected, "   <wangtile tileid=\"11\" wangid=\"0,2,0,1,0,2,0,2\"/>\n", "");
  EXPECT_EQ(update.text, expected);
  // An animation alone is enough to make a tile count as lost; tile 10 had no properties.
  EXPECT_EQ(update.lost, std::vector<int>{10});
  // Each holder gives one entry, with each id once and in ascending order. Tile 2 named 11 in two
  // frames and lists it once; Ground named 9 as its picture and in a wang tile, 10 in a colour and
  // 11 in a wang tile. Tile 10's own frame is not reported here, since the whole tile is in lost.
  // Animations are told apart by tile, wang sets by name.
  EXPECT_EQ(update.dropped, (std::vector<DroppedTiles>{
                                {From::kAnimation, 1, "", {9, 10}},
                                {From::kAnimation, 2, "", {11}},
                                {From::kWangSet, 0, "Ground", {9, 10, 11}},
                            }));
  // Losing its animation does not touch the tile's attribute.
  EXPECT_EQ(update.attributes[2], 1);

  // The same size, but tile 3's chip is new: what named it names another
  // chip, and goes too.
  std::vector<bool> renewed(12, false);
  renewed[3] = true;
  update = update_tileset(kNamedTiles, sheet_of(64, 48, renewed));
  // Tile 3 is named by the colour Grass and by a wang tile, and comes out as the single id 3 in
  // the entry for the set.
  EXPECT_EQ(update.dropped,
            (std::vector<DroppedTiles>{{From::kWangSet, 0, "Ground", {3}}}));
  EXPECT_NE(update.text.find("color=\"#ff0000\" tile=\"-1\""), std::string::npos);
  EXPECT_EQ(update.text.find("<wangtile tileid=\"3\""), std::string::npos);
  // Tile 9 is within the sheet and not renewed, so its wang tile has to survive; only the renewed
  // id is cleared away.
  EXPECT_NE(update.text.find("<wangtile tileid=\"9\""), std::string::npos);

  // A terrain of Tiled before 1.5, which Tiled 1.8 still reads.
  const std::string terrains = replaced(
      kTileset, " <wangsets>",
      " <terraintypes>\n  <terrain name=\"Sand\" tile=\"3\"/>\n"
      "  <terrain name=\"Rock\" tile=\"0\"/>\n </terraintypes>\n <wangsets>");
  // Two tiles are left, so Sand loses its picture 3 and Rock keeps 0. Tile 2's animation names
  // only tile 2 itself and goes with it, which is why the terrain is the only entry.
  update = update_tileset(terrains, sheet_of(32, 16));
  EXPECT_EQ(update.dropped,
            (std::vector<DroppedTiles>{{From::kTerrain, 0, "Sand", {3}}}));
  EXPECT_NE(update.text.find("<terrain name=\"Sand\" tile=\"-1\"/>\n"
                             "  <terrain name=\"Rock\" tile=\"0\"/>"),
            std::string::npos);

  // Nothing gone, nothing dropped: a tileset in step stays as it is.
  update = update_tileset(kNamedTiles, sheet_of(64, 48));
  // References to -1, as in the set Edges, name no tile and must not be taken for ones that are
  // gone.
  EXPECT_FALSE(update.changed);
  EXPECT_TRUE(update.dropped.empty());
}

// Each case turns a readable tileset into one that must be refused, and checks the reason given as
// well as the refusal, because the reason is what tells the cases apart.
TEST(TiledFiles, ForeignTilesetsAreLeftAlone) {
  const struct {
    const char* what;
    std::string text;
    NotOurs why;
  } cases[] = {
      {"another image", replaced(kTileset, "field.bmp", "other.bmp"),
       NotOurs::kImage},
      {"an embedded image",
       replaced(kTileset, "<image source=\"field.bmp\" width=\"32\" height=\"32\"/>",
                "<image format=\"png\"><data encoding=\"base64\">AA==</data></image>"),
       NotOurs::kImage},
      {"tiles of 32", replaced(kTileset, "tilewidth=\"16\"", "tilewidth=\"32\""),
       NotOurs::kTileSize},
      {"a margin", replaced(kTileset, "columns=\"2\"", "columns=\"2\" margin=\"1\""),
       NotOurs::kMarginSpacing},
      {"a spacing", replaced(kTileset, "columns=\"2\"", "columns=\"2\" spacing=\"2\""),
       NotOurs::kMarginSpacing},
      {"not XML", kTileset.substr(0, 300), NotOurs::kXml},
      {"a map", "<map orientation=\"orthogonal\"/>", NotOurs::kRoot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The sheet is larger than the 32 x 32 of kTileset on purpose. A tileset that was wrongly
    // accepted would be brought to 48 x 32 and be marked as changed; with a sheet of the same size
    // the check on changed would pass either way.
    const TilesetUpdate update = update_tileset(c.text, sheet_of(48, 32));
    EXPECT_EQ(update.not_ours, c.why);
    EXPECT_FALSE(update.changed);
  }
}

// A map as Tiled saves it, with a tile layer of the user's in a group and
// an object layer.
std::string user_map(const std::string& decor_data) {
  // The layer Attribute stands first, so a chip layer picked by position alone would be the wrong
  // one; the tests expect Ground. Decor sits in a group so that nested layers are covered, and
  // decor_data is its whole data element, start tag included. Only Ground has the cells
  // 1,2,3,4,1,2 in CSV, which lets replaced find its data.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<map version=\"1.8\" tiledversion=\"1.8.2\" orientation=\"orthogonal\" "
         "renderorder=\"right-down\" width=\"3\" height=\"2\" tilewidth=\"16\" "
         "tileheight=\"16\" infinite=\"0\" nextlayerid=\"5\" nextobjectid=\"2\">\n"
         " <tileset firstgid=\"1\" source=\"field.tsx\"/>\n"
         " <layer id=\"4\" name=\"Attribute\" width=\"3\" height=\"2\">\n"
         "  <data encoding=\"csv\">\n0,1,0,\n0,0,1\n</data>\n </layer>\n"
         " <layer id=\"1\" name=\"Ground\" width=\"3\" height=\"2\">\n"
         "  <properties>\n   <property name=\"p\" value=\"1\"/>\n  </properties>\n"
         "  <data encoding=\"csv\">\n1,2,3,\n4,1,2\n</data>\n </layer>\n"
         " <group id=\"3\" name=\"g\">\n"
         "  <layer id=\"2\" name=\"Decor\" width=\"3\" height=\"2\">\n"
         "   " + decor_data + "\n  </layer>\n </group>\n"
         " <objectgroup id=\"5\" name=\"Doors\">\n"
         "  <object id=\"1\" x=\"16\" y=\"16\" width=\"16\" height=\"16\"/>\n"
         " </objectgroup>\n</map>\n";
}

std::string zlib_decor() {
  // Tiled's binary layers hold each gid as four bytes, lowest first. The one with its top bit set
  // is tile 9 flipped, stored as 09 00 00 80; it shows whether the flags come through a resize.
  std::string raw;
  for (uint32_t gid : {5u, 0u, 7u, 8u, 0x80000009u, 10u})
    for (int b = 0; b < 4; ++b) raw.push_back(static_cast<char>(gid >> (8 * b)));
  return "<data encoding=\"base64\" compression=\"zlib\">" +
         base64(deflated(raw, false)) + "</data>";
}

// The data element of the layer named name: where its content stands,
// its start tag and its content.
struct DataOf {
  // The offsets hold only for the very string that was searched. Both stay 0 if the layer is not
  // found, so with_content then inserts at the front of the map, after data_of has already
  // reported the failure.
  size_t begin = 0, end = 0;
  std::string tag, content;
};

DataOf data_of(const std::string& map, const std::string& name) {
  // Tries the name in double quotes and then in single ones, because the style tests pass in files
  // that use either.
  DataOf data;
  size_t layer = map.find("name=\"" + name + "\"");
  if (layer == std::string::npos) layer = map.find("name='" + name + "'");
  // If the name was not found, layer is npos and this search gives npos as well, so the test below
  // covers a missing layer and a missing data element without reading out of range.
  const size_t tag = map.find("<data", layer);
  EXPECT_NE(layer, std::string::npos) << name;
  if (layer == std::string::npos || tag == std::string::npos) return data;
  // One past the closing bracket, so the bracket belongs to the tag and the content starts with
  // the white space that follows it.
  data.begin = map.find('>', tag) + 1;
  data.end = map.find("</data>", data.begin);
  data.tag = map.substr(tag, data.begin - tag);
  data.content = map.substr(data.begin, data.end - data.begin);
  return data;
}

// The map with that layer's content replaced.
std::string with_content(std::string map, const std::string& name,
                         const std::string& content) {
  const DataOf data = data_of(map, name);
  return map.replace(data.begin, data.end - data.begin, content);
}

// The gids of a layer as MAPBAKE reads its data: CSV or base64 in any
// compression, or <tile> elements.
std::vector<uint32_t> gids_of(const std::string& map, const std::string& name,
                              int64_t width, int64_t height) {
  // Takes the size from the caller, who knows what the update should have produced, and not from
  // the layer's own attributes.
  const DataOf data = data_of(map, name);
  std::vector<uint32_t> gids;
  // Reads a value in whichever quote follows the equals sign. For compression="zlib" the key has
  // 11 characters, so the quote is at offset 12 and the value starts at 13. An absent attribute
  // gives an empty string, which is how the <tile> form and uncompressed base64 are recognised.
  auto attribute = [&](const std::string& key) {
    const size_t at = data.tag.find(key + "=");
    if (at == std::string::npos) return std::string();
    const char quote = data.tag[at + key.size() + 1];
    const size_t begin = at + key.size() + 2;
    return data.tag.substr(begin, data.tag.find(quote, begin) - begin);
  };
  const std::string encoding = attribute("encoding");
  if (encoding.empty()) {
    for (size_t at = data.content.find("<tile"); at != std::string::npos;
         at = data.content.find("<tile", at + 1)) {
      // The search for gid= may run on into a later element. In <tile/><tile gid="3"/> the first
      // tile finds the second one's gid, which lies beyond its own closing, and so counts as 0.
      // With no gid at all the position is npos, which also fails the test.
      const size_t gid = data.content.find("gid=", at);
      const size_t end = data.content.find("/>", at);
      // Five characters skip gid= and the quote after it; the conversion stops by itself at the
      // closing quote.
      gids.push_back(gid < end ? static_cast<uint32_t>(
                                     std::stoul(data.content.substr(gid + 5)))
                               : 0);
    }
    return gids;
  }
  // Goes through the reader's own decoder, so the updated data is judged by what it would give
  // when the map is read.
  EXPECT_TRUE(read_layer_gids(encoding, attribute("compression"), data.content,
                              width, height, &gids))
      << data.tag << data.content;
  return gids;
}

TEST(TiledFiles, MapTakesThePicture) {
  const std::string map = user_map(zlib_decor());
  // The same size: the chip layer's cells only.
  MapUpdate update = update_tiled_map(map, "field.tsx", 3, 2, {1, 1, 0, 2, 3, 0});
  EXPECT_EQ(update.not_ours, NotOurs::kNone);
  EXPECT_EQ(update.width, 3);
  EXPECT_EQ(update.height, 2);
  EXPECT_TRUE(update.resized.empty());
  // The tileset's firstgid is 1, so chip n is written as gid n + 1: the cells 1,1,0 and 2,3,0
  // become 2,2,1 and 3,4,1. The rest of the text has to be equal, the other layers included.
  EXPECT_EQ(update.text,
            replaced(map, "<data encoding=\"csv\">\n1,2,3,\n4,1,2\n</data>",
                     "<data encoding=\"csv\">\n2,2,1,\n3,4,1\n</data>"));
  // Running the update again on its own result with the same picture must find nothing to do.
  EXPECT_FALSE(update_tiled_map(update.text, "field.tsx", 3, 2, {1, 1, 0, 2, 3, 0})
                   .changed);

  // 4 x 3: every tile layer at the new size, the user's cut and padded;
  // the flags of its cells kept.
  std::vector<uint8_t> cells(12);
  // Gives chips 0 to 4 over and over, so each row of four starts at another chip and a layer
  // written with the wrong width shows. As gids the rows are 1,2,3,4 then 5,1,2,3 then 4,5,1,2.
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint8_t>(i % 5);
  update = update_tiled_map(map, "field.tsx", 4, 3, cells);
  std::string expected = replaced(map, "width=\"3\" height=\"2\" tilewidth",
                                  "width=\"4\" height=\"3\" tilewidth");
  // Cells keep their column and row, they do not flow on. The old rows 0,1,0 and 0,0,1 each get a
  // 0 at the right, and a row of zeros is added below.
  expected = replaced(expected,
                      "name=\"Attribute\" width=\"3\" height=\"2\">\n"
                      "  <data encoding=\"csv\">\n0,1,0,\n0,0,1\n</data>",
                      "name=\"Attribute\" width=\"4\" height=\"3\">\n"
                      "  <data encoding=\"csv\">\n0,1,0,0,\n0,0,1,0,\n0,0,0,0\n</data>");
  expected = replaced(expected,
                      "name=\"Ground\" width=\"3\" height=\"2\"",
                      "name=\"Ground\" width=\"4\" height=\"3\"");
  expected = replaced(expected, "<data encoding=\"csv\">\n1,2,3,\n4,1,2\n</data>",
                      "<data encoding=\"csv\">\n1,2,3,4,\n5,1,2,3,\n4,5,1,2\n</data>");
  expected = replaced(expected, "name=\"Decor\" width=\"3\" height=\"2\"",
                      "name=\"Decor\" width=\"4\" height=\"3\"");
  // The user's layer stays zlib.
  EXPECT_EQ(with_content(update.text, "Decor", ""),
            with_content(expected, "Decor", ""));
  // The rows 5,0,7 and 8,9,10 each end in one more empty cell, and the 9 still carries its flip
  // flag.
  EXPECT_EQ(gids_of(update.text, "Decor", 4, 3),
            (std::vector<uint32_t>{5, 0, 7, 0, 8, 0x80000009u, 10, 0, 0, 0, 0, 0}));
  // Ground is not among the resized layers: its cells all come from the picture, so nothing of the
  // user's was cut there. The check is fatal because the entries are indexed next.
  ASSERT_EQ(update.resized.size(), 2u);
  EXPECT_EQ(update.resized[0].name, "Attribute");
  EXPECT_EQ(update.resized[1].name, "Decor");
  // This is the size the layer had before, not the 4 x 3 it has now.
  EXPECT_EQ(update.resized[1].width, 3);
  EXPECT_EQ(update.resized[1].height, 2);

  // A layer of <tile> elements is read as well.
  std::string tiles = "<data>";
  // The empty cell is spelled gid="0" here, while the update writes an empty cell as a bare
  // <tile/>.
  for (int gid : {1, 0, 2, 3, 4, 5}) tiles += "<tile gid=\"" + std::to_string(gid) + "\"/>";
  update = update_tiled_map(user_map(tiles + "</data>"), "field.tsx", 2, 2,
                            {0, 0, 0, 0});
  // Of the rows 1,0,2 and 3,4,5 the first two columns stay, giving 1,0 and 3,4. The elements stood
  // without white space between them, and none is added.
  EXPECT_NE(update.text.find("<data><tile gid=\"1\"/><tile/><tile gid=\"3\"/>"
                             "<tile gid=\"4\"/></data>"),
            std::string::npos)
      << update.text;
}

// A map of one chip layer whose data is as Tiled 1.8 writes it in each
// of its layer formats (3 x 2 cells), and a layer of the user's beside it
// in the same form.
std::string map_in_form(const std::string& data) {
  // Both layers get the same data, so one map shows two things for a form: Ground is written anew
  // from the picture and Decor is decoded, resized and encoded again.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<map version=\"1.8\" tiledversion=\"1.8.2\" orientation=\"orthogonal\" "
         "renderorder=\"right-down\" width=\"3\" height=\"2\" tilewidth=\"16\" "
         "tileheight=\"16\" infinite=\"0\" nextlayerid=\"3\" nextobjectid=\"1\">\n"
         " <tileset firstgid=\"1\" source=\"field.tsx\"/>\n"
         " <layer id=\"1\" name=\"Ground\" width=\"3\" height=\"2\">\n"
         "  " + data + "\n </layer>\n"
         " <layer id=\"2\" name=\"Decor\" width=\"3\" height=\"2\">\n"
         "  " + data + "\n </layer>\n"
         "</map>\n";
}

// The raw form below base64 and compression: four bytes for each gid, lowest first.
std::string le32(const std::vector<uint32_t>& gids) {
  std::string raw;
  for (uint32_t gid : gids)
    for (int b = 0; b < 4; ++b) raw.push_back(static_cast<char>(gid >> (8 * b)));
  return raw;
}

// Each layer format MAPBAKE reads stays as it was, with the white space
// Tiled lays it out with: only the cells change.
TEST(TiledFiles, LayersKeepTheirForm) {
  // The last cell is empty, so that the <tile> form contains both kinds of element.
  const std::vector<uint32_t> old = {1, 2, 3, 4, 5, 0};
  std::string tiles = "<data>";
  for (uint32_t gid : old)
    tiles += "\n   " + (gid ? "<tile gid=\"" + std::to_string(gid) + "\"/>"
                            : std::string("<tile/>"));
  tiles += "\n  </data>";
  const struct {
    const char* what;
    std::string data;
  } forms[] = {
      {"csv", "<data encoding=\"csv\">\n1,2,3,\n4,5,0\n</data>"},
      {"tiles", tiles},
      {"base64", "<data encoding=\"base64\">\n   " + base64(le32(old)) + "\n  </data>"},
      {"zlib",
       "<data encoding=\"base64\" compression=\"zlib\">\n   " +
           base64(deflated(le32(old), false)) + "\n  </data>"},
      {"gzip",
       "<data encoding=\"base64\" compression=\"gzip\">\n   " +
           base64(deflated(le32(old), true)) + "\n  </data>"},
  };
  // The cells passed to the update, each raised by the firstgid of 1; the last three, chip 0,
  // become 1 and not an empty cell.
  const std::vector<uint32_t> chips = {2, 3, 4, 5, 6, 7, 2, 2, 2, 1, 1, 1};
  // The old rows 1,2,3 and 4,5,0 widened by one empty cell each, with an empty third row.
  const std::vector<uint32_t> decor = {1, 2, 3, 0, 4, 5, 0, 0, 0, 0, 0, 0};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    const std::string map = map_in_form(f.data);
    const MapUpdate update = update_tiled_map(map, "field.tsx", 4, 3,
                                              {1, 2, 3, 4, 5, 6, 1, 1, 1, 0, 0, 0});
    ASSERT_EQ(update.not_ours, NotOurs::kNone);
    EXPECT_EQ(gids_of(update.text, "Ground", 4, 3), chips);
    EXPECT_EQ(gids_of(update.text, "Decor", 4, 3), decor);
    for (const char* layer : {"Ground", "Decor"}) {
      SCOPED_TRACE(layer);
      const DataOf before = data_of(map, layer), after = data_of(update.text, layer);
      // The same tag means the same encoding and compression: no form may be turned into another
      // just because the layer grew.
      EXPECT_EQ(after.tag, before.tag);
      // The line ends and indentation around the cells, as they were.
      const size_t lead = before.content.find_first_not_of(" \n");
      // White space before the first and after the last other character is compared apart from the
      // cells, whose text differs and may differ in length. For the base64 form the lead is a line
      // end and three spaces, the trail a line end and two.
      const size_t trail = before.content.find_last_not_of(" \n") + 1;
      EXPECT_EQ(after.content.substr(0, lead), before.content.substr(0, lead));
      EXPECT_EQ(after.content.substr(after.content.find_last_not_of(" \n") + 1),
                before.content.substr(trail));
      // Only this form has white space between the cells too, so it is compared in full: the
      // elements added for the new cells must each have their own line and indentation.
      if (std::string(f.what) == "tiles") {
        std::string expected;
        for (uint32_t gid : layer == std::string("Ground") ? chips : decor)
          expected += "\n   " + (gid ? "<tile gid=\"" + std::to_string(gid) + "\"/>"
                                  : std::string("<tile/>"));
        EXPECT_EQ(after.content, expected + "\n  ");
      }
    }
  }
  // CSV by the letter: a row a line, every comma but the last.
  const MapUpdate csv = update_tiled_map(map_in_form(forms[0].data), "field.tsx",
                                         4, 3, {1, 2, 3, 4, 5, 6, 1, 1, 1, 0, 0, 0});
  // A row has four cells now, so the line breaks must move with the new width and not stay after
  // each third cell.
  EXPECT_EQ(data_of(csv.text, "Ground").content, "\n2,3,4,5,\n6,7,2,2,\n2,1,1,1\n");
  EXPECT_EQ(data_of(csv.text, "Decor").content, "\n1,2,3,0,\n4,5,0,0,\n0,0,0,0\n");
  // A chip layer in a form MAPBAKE does not read becomes CSV.
  const std::string zstd =
      replaced(map_in_form(forms[0].data),
               "<data encoding=\"csv\">\n1,2,3,\n4,5,0\n</data>",
               "<data encoding=\"base64\" compression=\"zstd\">\n   KLUv\n  </data>");
  // Only Ground is in zstd, since replaced stops at the first match. All its cells are replaced by
  // the picture, so the old ones need not be decoded. A user's layer in zstd that has to be cut is
  // refused instead, as the test of foreign maps shows.
  const MapUpdate from_zstd = update_tiled_map(zstd, "field.tsx", 3, 2, {0, 0, 0, 1, 1, 1});
  ASSERT_EQ(from_zstd.not_ours, NotOurs::kNone);
  // The layout changes with the form: the rows start at the margin and the closing tag has no
  // indentation, as in Tiled's CSV.
  EXPECT_NE(from_zstd.text.find("  <data encoding=\"csv\">\n1,1,1,\n2,2,2\n</data>\n"),
            std::string::npos)
      << from_zstd.text;
}

// A file as another tool writes it: its line ends, its quotes, its
// indentation. What the update adds is written the same way, so that it
// changes with the file: update(written(file)) is written(update(file)).
std::string crlf(std::string text) {
  // The search goes on two characters further, past the inserted pair. One further would find the
  // same line feed again, and the loop would never end.
  for (size_t at = text.find('\n'); at != std::string::npos;
       at = text.find('\n', at + 2))
    text.replace(at, 1, "\r\n");
  return text;
}

// Swaps the quotes in the declaration as well as in the elements. It works because none of the
// files here has an apostrophe in a value, which would end the value early.
std::string single_quotes(std::string text) {
  std::replace(text.begin(), text.end(), '"', '\'');
  return text;
}

// Each leading space becomes one tab, so the depth of the indentation and all positions stay the
// same. Spaces within a line, as between attributes, are not touched.
std::string tabs(std::string text) {
  for (size_t at = 0; at < text.size(); ++at)
    if (at == 0 || text[at - 1] == '\n')
      for (size_t i = at; i < text.size() && text[i] == ' '; ++i) text[i] = '\t';
  return text;
}

// Python's ElementTree: the declaration in single quotes, the elements in
// double ones.
std::string single_quoted_declaration(std::string text) {
  // The declaration alone has the other quotes. An update that took its quotes from the first ones
  // in the file would then write single quotes into elements that use double ones.
  return replaced(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                  "<?xml version='1.0' encoding='UTF-8'?>");
}

TEST(TiledFiles, WrittenAsTheFileIs) {
  const struct {
    const char* what;
    // A plain function pointer is enough, since the combined style's lambda captures nothing and
    // converts to one.
    std::string (*written)(std::string);
  } styles[] = {
      {"CRLF", crlf},
      {"single quotes", single_quotes},
      {"tabs", tabs},
      {"CRLF, single quotes and tabs",
       [](std::string t) { return crlf(single_quotes(tabs(t))); }},
      {"a declaration in single quotes", single_quoted_declaration},
  };
  std::string tiles = "<data>";
  for (int gid : {1, 2, 3, 4, 5, 0})
    tiles += "\n   " + (gid ? "<tile gid=\"" + std::to_string(gid) + "\"/>"
                        : std::string("<tile/>"));
  // CSV, <tile> elements and zlib within a group, because each form has its own white space and
  // quotes to carry over.
  const std::string maps[] = {
      map_in_form("<data encoding=\"csv\">\n1,2,3,\n4,5,0\n</data>"),
      map_in_form(tiles + "\n  </data>"),
      user_map(zlib_decor()),
  };
  // A tileset whose first tile and the wang tile of tile 3 go and whose
  // new tiles are added; grown to six, where tilecount and columns, which
  // it lacks, are added.
  const std::string tileset = replaced(
      replaced(kTileset, "tilecount=\"4\" columns=\"2\"", ""),
      "tile=\"-1\"/>", "tile=\"-1\">\n   <wangtile tileid=\"3\" wangid=\"0,1,0,1,0,1,0,1\"/>\n  </wangset>");
  // The result for the plain file, put into the style, serves as the expected text, so no style
  // needs expected texts of its own. This only shows that both ways agree; the literal checks at
  // the end pin down what is written.
  for (const auto& style : styles) {
    SCOPED_TRACE(style.what);
    for (const std::string& map : maps) {
      const MapUpdate update = update_tiled_map(
          map, "field.tsx", 4, 3, {1, 2, 3, 4, 5, 6, 1, 1, 1, 0, 0, 0});
      ASSERT_EQ(update.not_ours, NotOurs::kNone);
      EXPECT_EQ(update_tiled_map(style.written(map), "field.tsx", 4, 3,
                                 {1, 2, 3, 4, 5, 6, 1, 1, 1, 0, 0, 0})
                    .text,
                style.written(update.text));
    }
    // Growing adds tiles, renewing tiles 0 and 3 replaces an element and drops a wang tile, and
    // shrinking removes elements. Each of these must cut or add lines with the file's own line
    // ends.
    for (const SheetOfTileset& sheet :
         {sheet_of(48, 32), sheet_of(32, 32, {true, false, false, true}),
          sheet_of(32, 16)}) {
      const TilesetUpdate update = update_tileset(tileset, sheet);
      ASSERT_EQ(update.not_ours, NotOurs::kNone);
      EXPECT_EQ(update_tileset(style.written(tileset), sheet).text,
                style.written(update.text));
    }
  }
  // By the letter.
  EXPECT_EQ(data_of(update_tiled_map(crlf(single_quotes(maps[0])), "field.tsx", 3, 2,
                                     {0, 0, 0, 0, 0, 0})
                        .text,
                    "Ground")
                .content,
            "\r\n1,1,1,\r\n1,1,1\r\n");
  // The attributes are added after the last one present. The space before the bracket is left from
  // cutting out tilecount and columns in the source text, and stays where it was.
  EXPECT_NE(update_tileset(crlf(single_quotes(tileset)), sheet_of(48, 32))
                .text.find("tileheight='16' tilecount='6' columns='3' >\r\n"),
            std::string::npos);
}

// The checks a map must pass before its layers are rewritten. The right tileset is not enough if a
// second one stands beside it, a chunk is refused although infinite is 0, and layers called
// attribute in any mix of case do not count as chip layers.
TEST(TiledFiles, ForeignMapsAreLeftAlone) {
  const std::string map = user_map(zlib_decor());
  const struct {
    const char* what;
    std::string text;
    NotOurs why;
    // Names the layer that could not be handled; it is empty where the reason concerns the map as
    // a whole.
    std::string layer;
  } cases[] = {
      {"hexagonal", replaced(map, "orthogonal", "hexagonal"), NotOurs::kOrientation, ""},
      {"tiles of 32", replaced(map, "tilewidth=\"16\"", "tilewidth=\"32\""),
       NotOurs::kTileSize, ""},
      {"infinite", replaced(map, "infinite=\"0\"", "infinite=\"1\""),
       NotOurs::kInfinite, ""},
      {"another tileset", replaced(map, "field.tsx", "other.tsx"), NotOurs::kTileset, ""},
      {"two tilesets",
       replaced(map, " <layer id=\"4\"",
                " <tileset firstgid=\"9\" source=\"more.tsx\"/>\n <layer id=\"4\""),
       NotOurs::kTileset, ""},
      {"an embedded tileset",
       replaced(map, "<tileset firstgid=\"1\" source=\"field.tsx\"/>",
                "<tileset firstgid=\"1\" source=\"field.tsx\"><image "
                "source=\"a.png\"/></tileset>"),
       NotOurs::kTileset, ""},
      {"no chip layer",
       replaced(replaced(map, "name=\"Ground\"", "name=\"attribute\""),
                "name=\"Decor\"", "name=\"ATTRIBUTE\""),
       NotOurs::kNoChipLayer, ""},
      {"zstd in a layer to cut",
       replaced(map, "compression=\"zlib\"", "compression=\"zstd\""),
       NotOurs::kLayerData, "Decor"},
      {"a layer to cut of no size",
       replaced(map, "name=\"Decor\" width=\"3\"", "name=\"Decor\" width=\"-3\""),
       NotOurs::kLayerData, "Decor"},
      {"a layer to cut larger than any map",
       replaced(map, "name=\"Decor\" width=\"3\" height=\"2\"",
                "name=\"Decor\" width=\"3\" height=\"900000000000\""),
       NotOurs::kLayerData, "Decor"},
      {"a chunk", replaced(map, "<data encoding=\"csv\">\n1,2,3,\n4,1,2\n</data>",
                           "<data encoding=\"csv\"><chunk x=\"0\" y=\"0\" "
                           "width=\"16\" height=\"16\">1</chunk></data>"),
       NotOurs::kInfinite, ""},
      {"not XML", map.substr(0, 200), NotOurs::kXml, ""},
      {"a tileset", kTileset, NotOurs::kRoot, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The size 4 x 3 differs from the 3 x 2 of the map, so Decor has to be decoded and resized.
    // That is what brings its unreadable compression or impossible size to light.
    const MapUpdate update =
        update_tiled_map(c.text, "field.tsx", 4, 3, std::vector<uint8_t>(12, 0));
    EXPECT_EQ(update.not_ours, c.why);
    EXPECT_EQ(update.layer, c.layer);
  }
}

// The sheet named by any path that names it where the tileset stands, as
// Tiled reads the path; and the map's tileset likewise.
TEST(TiledFiles, PathsThatNameTheSameFile) {
  // Paths are resolved by their text alone, as the folders named here do not exist. In
  // ./a/./b/../../field.bmp the two steps up cancel a and b; in sub/../../field.bmp one step up is
  // left over, so it names a file outside the folder. A slash at the end makes it another name.
  const struct {
    const char* path;
    bool same;
  } cases[] = {
      {"field.bmp", true},          {"./field.bmp", true},
      {".//FIELD.BMP", true},       {"sub/../field.bmp", true},
      {"./a/./b/../../field.bmp", true},
      {"../field.bmp", false},      {"sub/field.bmp", false},
      {"/field.bmp", false},        {"field.bmp/", false},
      {"sub/../../field.bmp", false}, {"./other.bmp", false},
      {"", false},                  {"..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(names_same_file(c.path, "field.bmp"), c.same);
    // The same paths again through the whole update, where the sheet's own name is in capitals.
    const TilesetUpdate update = update_tileset(
        replaced(kTileset, "source=\"field.bmp\"",
                 std::string("source=\"") + c.path + "\""),
        sheet_of(32, 32));
    EXPECT_EQ(update.not_ours, c.same ? NotOurs::kNone : NotOurs::kImage);
    // False for the accepted paths too: the sheet's size is in step, and a path that is spelled
    // differently but names the same file is left as the user's file has it.
    EXPECT_FALSE(update.changed);
  }
  // Only the ./ form is tried for the map's tileset, enough to show that its source is compared as
  // a path and not as plain text.
  const MapUpdate map =
      update_tiled_map(replaced(user_map(zlib_decor()), "source=\"field.tsx\"",
                                "source=\"./field.tsx\""),
                       "field.tsx", 3, 2, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(map.not_ours, NotOurs::kNone);
}

}  // namespace

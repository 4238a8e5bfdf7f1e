// Tiled's files brought into step, in memory: the sheet's fields and the
// tiles change where they stand and nothing else does; the map's chip
// layer becomes the picture's cells, its other tile layers are cut or
// padded, its other layers stay; and a file that is not one these could
// have written is refused, unchanged.
#include "formats/tiled_files.h"

#include <gtest/gtest.h>

#include "formats/tiled_map.h"
#include "tests/layer_data.h"

namespace {

// Swaps the first occurrence only, so a pattern that also stands elsewhere must carry enough
// context to hit the right place. The text is taken by value, so shared constants such as kTileset
// stay as they are.
std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  const size_t at = text.find(from);
  // A pattern that is not there fails the test and prints itself. Without this, an edited fixture
  // would come back unaltered, and a case meant to be foreign would be run on a good file.
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// CHIPCUT's first tileset and map, in the form Tiled 1.8 saves them:
// a tile for each chip with its attribute, and 16 x 16 cells of chip 0
// (gid 1), or of no tile for a sheet of no chips.
TEST(TiledFiles, WrittenAsTheStarterFiles) {
  // The "&" of both names has to come out escaped. The 32 x 16 sheet gives 32 / 16 = 2 columns,
  // and the two tiles take ids 0 and 1, each with attribute 0 as no attributes are passed.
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
  for (const int chips : {0, 8}) {
    SCOPED_TRACE(chips);
    std::string rows;
    for (int y = 0; y < 16; ++y) {
      // A comma follows each cell but the very last, at x = 15 and y = 15: rows 0 to 14 end in a
      // comma and a newline, row 15 in the newline alone.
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
  const int32_t attributes[2] = {-3, 7};
  // The pattern begins at the tile's id, so the -3 is known to stand on tile 0, with its sign, and
  // not merely somewhere in the text.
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

// Must match the last tile of kTileset byte for byte, as replaced() looks for it there. Being
// last, it marks where new tiles go; and it holds just what starter_tile(3) gives, so dropping it
// loses nothing the user set.
const std::string kTile3 =
    " <tile id=\"3\">\n  <properties>\n   <property name=\"attribute\" "
    "type=\"int\" value=\"0\"/>\n  </properties>\n </tile>\n";

// The element expected for a chip that is new: an int attribute of 0 and nothing else. The layout
// has to agree with the writer's to the space, as whole texts are compared.
std::string starter_tile(int id) {
  return " <tile id=\"" + std::to_string(id) +
         "\">\n  <properties>\n   <property name=\"attribute\" type=\"int\" "
         "value=\"0\"/>\n  </properties>\n </tile>\n";
}

// Width and height are in pixels. The flags in renewed go by tile id; the tests that leave it
// empty expect the tiles that stay to keep what they have.
SheetOfTileset sheet_of(int64_t width, int64_t height,
                        std::vector<bool> renewed = {}) {
  SheetOfTileset sheet;
  // Differs from the tileset's field.bmp in case alone. It must pass as the same image, and the
  // expected texts still say field.bmp, so the file's own spelling has to stay.
  sheet.image = "FIELD.BMP";  // as typed another time
  sheet.width = width;
  sheet.height = height;
  // Whole chips across times whole chips down: 48 x 32 gives 3 * 2 = 6. The inner brackets drop a
  // part row first: 32 x 24 gives 2 * 1 = 2, where 2 * 24 / 16 would give 3.
  sheet.tiles = static_cast<int>(width / 16 * (height / 16));
  sheet.renewed = renewed;
  return sheet;
}

// Each update starts from kTileset again, not from the result before it, so the steps can be
// changed one by one; only the grown text is used again, at the end.
TEST(TiledFiles, TilesetFollowsItsSheet) {
  // In step already: nothing changes.
  TilesetUpdate update = update_tileset(kTileset, sheet_of(32, 32));
  EXPECT_EQ(update.not_ours, NotOurs::kNone);
  EXPECT_FALSE(update.changed);
  // The whole text is compared, so the music property, the animation and the wang set are covered
  // too.
  EXPECT_EQ(update.text, kTileset);
  EXPECT_TRUE(update.lost.empty());
  EXPECT_EQ(update.attributes[0], 1);
  // Tile 2 has its attribute saved as a bool, and true is read as 1.
  EXPECT_EQ(update.attributes[2], 1);

  // Grown to six chips: the new tiles after the last, before the wang
  // sets; tile 1, which has no element, stays without.
  update = update_tileset(kTileset, sheet_of(48, 32));
  // 48 / 16 = 3 columns, and 3 * 2 rows make the 6 tiles.
  std::string grown = replaced(kTileset, "tilecount=\"4\" columns=\"2\"",
                               "tilecount=\"6\" columns=\"3\"");
  grown = replaced(grown, "width=\"32\" height=\"32\"", "width=\"48\" height=\"32\"");
  grown = replaced(grown, kTile3, kTile3 + starter_tile(4) + starter_tile(5));
  EXPECT_TRUE(update.changed);
  EXPECT_EQ(update.text, grown);
  EXPECT_TRUE(update.lost.empty());

  // Shrunk to two: tiles 2 and 3 go, and tile 2 had properties.
  update = update_tileset(kTileset, sheet_of(32, 16));
  std::string shrunk = replaced(kTileset, "tilecount=\"4\" columns=\"2\"",
                                "tilecount=\"2\" columns=\"2\"");
  shrunk = replaced(shrunk, "width=\"32\" height=\"32\"", "width=\"32\" height=\"16\"");
  shrunk = replaced(shrunk, kTile3, "");
  // Tile 3 is already out, so what lies between the start of tile 2 and the wang sets is tile 2
  // alone. Both searches are done before erase alters the string.
  shrunk.erase(shrunk.find(" <tile id=\"2\""),
               shrunk.find(" <wangsets>") - shrunk.find(" <tile id=\"2\""));
  EXPECT_EQ(update.text, shrunk);
  // Tile 3 goes as well but is not listed: it held only the attribute 0 that a new tile has.
  EXPECT_EQ(update.lost, std::vector<int>{2});
  EXPECT_EQ(update.attributes[0], 1);
  // The sheet now has tiles 0 and 1 only, yet entry 2 is read: attributes must reach past the tile
  // count, with 0 for a tile that is gone.
  EXPECT_EQ(update.attributes[2], 0);

  // A chip that is new starts afresh; the one without an element gets one.
  update = update_tileset(kTileset, sheet_of(32, 32, {true, true, false, false}));
  // The flags are true for tiles 0 and 1. Tile 0 is reset where it stood, and tile 1 gets its
  // element between 0 and 2, so the ids stay in order.
  std::string renewed = replaced(
      kTileset,
      " <tile id=\"0\">\n  <properties>\n   <property name=\"attribute\" "
      "type=\"int\" value=\"1\"/>\n  </properties>\n </tile>\n",
      starter_tile(0) + starter_tile(1));
  EXPECT_EQ(update.text, renewed);
  // Tile 0 had attribute 1, so resetting it is a loss; tile 1 had no element and so nothing to
  // lose.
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
  std::string csv;
  for (int i = 0; i < 100; ++i) csv += i ? ",1" : "1";
  TiledMap baked;
  TiledError error;
  // The run of 199 commas only holds the place of the 100 cells a 10 x 10 map needs. The callback
  // hands over the grown tileset whatever name is asked for, so no file on disk is read. A failed
  // read must stop here, as baked would mean nothing.
  ASSERT_TRUE(read_tiled_map(replaced(map, std::string(199, ','), csv), false,
                             "m.tmx",
                             [&](const std::string&, std::string* bytes) {
                               *bytes = grown;
                               return true;
                             },
                             &baked, &error))
      << static_cast<int>(error.problem);
  EXPECT_EQ(baked.tiles, 6);
}

TEST(TiledFiles, ForeignTilesetsAreLeftAlone) {
  // The reason is compared and not just the refusal, so a case cannot pass because some other
  // check stopped it first.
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
    // The sheet is 48 x 32 while the tileset says 32 x 32. At the same size changed would be false
    // even for a file that had been accepted, and the check below would prove little.
    const TilesetUpdate update = update_tileset(c.text, sheet_of(48, 32));
    EXPECT_EQ(update.not_ours, c.why);
    EXPECT_FALSE(update.changed);
  }
}

// A map as Tiled saves it, with a tile layer of the user's in a group and
// an object layer.
std::string user_map(const std::string& decor_data) {
  // Attribute stands before Ground, so the chip layer cannot be found by taking the first tile
  // layer. The decor_data is a whole data element, which lets a test choose its encoding.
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
  std::string raw;
  // Six gids for 3 x 2 cells, each as four bytes, lowest first, the order Tiled uses. 0x80000009
  // is tile 9 with the top bit set, a flip flag that a resize must not drop.
  for (uint32_t gid : {5u, 0u, 7u, 8u, 0x80000009u, 10u})
    for (int b = 0; b < 4; ++b) raw.push_back(static_cast<char>(gid >> (8 * b)));
  return "<data encoding=\"base64\" compression=\"zlib\">" +
         base64(deflated(raw, false)) + "</data>";
}

TEST(TiledFiles, MapTakesThePicture) {
  const std::string map = user_map(zlib_decor());
  // The same size: the chip layer's cells only.
  MapUpdate update = update_tiled_map(map, "field.tsx", 3, 2, {1, 1, 0, 2, 3, 0});
  EXPECT_EQ(update.not_ours, NotOurs::kNone);
  EXPECT_EQ(update.width, 3);
  EXPECT_EQ(update.height, 2);
  EXPECT_TRUE(update.resized.empty());
  // A cell is the chip's number plus the firstgid of 1, so 1, 1, 0 becomes 2, 2, 1. Decor keeps
  // its compressed data as it was, since its size does not change.
  EXPECT_EQ(update.text,
            replaced(map, "<data encoding=\"csv\">\n1,2,3,\n4,1,2\n</data>",
                     "<data encoding=\"csv\">\n2,2,1,\n3,4,1\n</data>"));
  // Given its own result and the same picture, the update has to find nothing to do.
  EXPECT_FALSE(update_tiled_map(update.text, "field.tsx", 3, 2, {1, 1, 0, 2, 3, 0})
                   .changed);

  // 4 x 3: every tile layer at the new size, the user's cut and padded;
  // the flags of its cells kept.
  std::vector<uint8_t> cells(12);
  // The chips run 0 to 4 and round again, so the rows of Ground below come out as gids 1,2,3,4
  // then 5,1,2,3 then 4,5,1,2.
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint8_t>(i % 5);
  update = update_tiled_map(map, "field.tsx", 4, 3, cells);
  // The trailing tilewidth ties the pattern to the map element; the layers have the same width and
  // height but no tilewidth after them.
  std::string expected = replaced(map, "width=\"3\" height=\"2\" tilewidth",
                                  "width=\"4\" height=\"3\" tilewidth");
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
  // A resized layer is written as CSV whatever it was before. Each old row gains a 0 and a row of
  // zeros follows; the flagged cell shows as 2147483648 + 9 = 2147483657.
  expected = replaced(expected, zlib_decor(),
                      "<data encoding=\"csv\">\n5,0,7,0,\n8,2147483657,10,0,\n"
                      "0,0,0,0\n</data>");
  EXPECT_EQ(update.text, expected);
  // Ground is not listed, as the picture fills it anew. The entries give each layer's old size, 3
  // x 2, and the count must hold before they are indexed.
  ASSERT_EQ(update.resized.size(), 2u);
  EXPECT_EQ(update.resized[0].name, "Attribute");
  EXPECT_EQ(update.resized[1].name, "Decor");
  EXPECT_EQ(update.resized[1].width, 3);
  EXPECT_EQ(update.resized[1].height, 2);

  // A layer of <tile> elements is read as well.
  std::string tiles = "<data>";
  // Rows of three, 1,0,2 and 3,4,5, cut to 2 x 2 leave 1,0 and 3,4. Ground is all gid 1 here and
  // Attribute is cut to 0,1 and 0,0, so only Decor can match the search below.
  for (int gid : {1, 0, 2, 3, 4, 5}) tiles += "<tile gid=\"" + std::to_string(gid) + "\"/>";
  update = update_tiled_map(user_map(tiles + "</data>"), "field.tsx", 2, 2,
                            {0, 0, 0, 0});
  EXPECT_NE(update.text.find("<data encoding=\"csv\">\n1,0,\n3,4\n</data>"),
            std::string::npos)
      << update.text;
}

TEST(TiledFiles, ForeignMapsAreLeftAlone) {
  const std::string map = user_map(zlib_decor());
  const struct {
    const char* what;
    std::string text;
    NotOurs why;
    // The layer that stopped the update, for kLayerData; empty where the reason lies with the map
    // as a whole. The case with no chip layer also shows that the name Attribute is matched
    // whatever its case.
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
    // 4 x 3 differs from the map's 3 x 2, so Decor has to be read and padded, which its three
    // cases must prevent. The height of 900000000000 does not fit in 32 bits and has to be refused
    // before cells are set aside for it.
    const MapUpdate update =
        update_tiled_map(c.text, "field.tsx", 4, 3, std::vector<uint8_t>(12, 0));
    EXPECT_EQ(update.not_ours, c.why);
    EXPECT_EQ(update.layer, c.layer);
  }
}

}  // namespace

// The Tiled road end to end, against the real Tiled: CHIPCUT's starter
// files open in it, maps it saves in every layer format bake as their
// editor map twins do, and the console shows what Tiled shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/layer_data.h"
#include "tests/png_decode.h"
#include "tests/support.h"

namespace {

using Json = nlohmann::json;

const std::string kMapbakeBanner =
    "MAPBAKE バージョン 1.0 - マップエディタのデータ(.rme)を GAME BASIC for "
    "SEGASATURN 用のマップに変換します\n";

std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
      return dir + "/" + name;
  return "";
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A tileset as Tiled saves it, with tile 1 animated in turn with another
// tile and a wang set of tiles 0 and another, as a user adds them.
struct TileNamers {
  int frame;         // the animation's second frame
  int duration;      // of each frame, in milliseconds
  int set_tile;      // the tile that pictures the wang set, -1 none
  int colour_tile;   // the tile that pictures its colour, -1 none
  int second_wang;   // the wang tile beside tile 0
};

std::string with_animation_and_wang_set(std::string tsx, const TileNamers& n) {
  const std::string duration = std::to_string(n.duration);
  tsx.replace(tsx.find(" </tile>", tsx.find("<tile id=\"1\"")), 8,
              "  <animation><frame tileid=\"1\" duration=\"" + duration +
                  "\"/><frame tileid=\"" + std::to_string(n.frame) +
                  "\" duration=\"" + duration + "\"/></animation>\n </tile>");
  tsx.replace(tsx.find("</tileset>"), 10,
              "<wangsets><wangset name=\"Path\" type=\"corner\" tile=\"" +
                  std::to_string(n.set_tile) +
                  "\"><wangcolor name=\"Dirt\" color=\"#ff0000\" tile=\"" +
                  std::to_string(n.colour_tile) +
                  "\" probability=\"1\"/>"
                  "<wangtile tileid=\"0\" wangid=\"0,1,0,1,0,1,0,1\"/>"
                  "<wangtile tileid=\"" + std::to_string(n.second_wang) +
                  "\" wangid=\"0,1,0,0,0,1,0,1\"/>"
                  "</wangset></wangsets></tileset>");
  return tsx;
}

// Tiled, headless: the offscreen platform and a runtime directory of our
// own, as Qt wants it (mode 0700).
class RealTiled : public testing::Test {
 protected:
  void SetUp() override {
    tiled_ = find_tool("tiled");
    rasterizer_ = find_tool("tmxrasterizer");
    if (tiled_.empty() || rasterizer_.empty())
      GTEST_SKIP() << "Tiled (tiled, tmxrasterizer) is not installed here; "
                      ".ci/install installs it, and CI never skips these";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::chmod(runtime_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }

  void tiled(const std::vector<std::string>& args) {
    const RunResult r = run(tiled_, args, dir_.path());
    ASSERT_EQ(r.status, 0) << r.output;
  }

  void attributed_tsx();
  void attributed_tileset();

  // CHIPCUT over a 64 x 32 sheet of eight chips named name.
  void chipcut(const std::string& name) {
    BitmapPlan plan;
    plan.width = 64;
    plan.height = 32;
    write_file(dir_ / name, make_bitmap(plan));
    ASSERT_EQ(run(chipcut_path(), {name}, dir_.path()).status, 0);
  }

  std::string tiled_;
  std::string rasterizer_;
  TempDir runtime_;
  TempDir dir_;
};

// A 20 x 12 map drawn with the eight chips, and their attributes as set
// in Tiled: int values with bit 0 set or clear, bools, and tile 7 left
// without the property.
constexpr int kWidth = 20;
constexpr int kHeight = 12;
int chip_at(int i) { return (i % kWidth * 3 + i / kWidth * 5) % 8; }
const char* const kAttributes[8] = {
    "type=\"int\" value=\"0\"",      "type=\"int\" value=\"1\"",
    "type=\"int\" value=\"3\"",      "type=\"bool\" value=\"true\"",
    "type=\"int\" value=\"2\"",      "type=\"bool\" value=\"false\"",
    "type=\"int\" value=\"-1\"",     nullptr};
constexpr int kAttributeBits[8] = {0, 1, 1, 1, 0, 0, 1, 0};

// The console map by its definition: the sides big-endian, then the chip
// with bit 0 of its attribute in bit 7.
Bytes expected_console_map() {
  Bytes out = {0, kWidth, 0, kHeight};
  for (int i = 0; i < kWidth * kHeight; ++i)
    out.push_back(static_cast<uint8_t>(chip_at(i) | kAttributeBits[chip_at(i)] << 7));
  return out;
}

std::string gid_list(const char* separator) {
  std::string out;
  for (int i = 0; i < kWidth * kHeight; ++i)
    out += (i ? separator : "") + std::to_string(chip_at(i) + 1);
  return out;
}

std::string drawn_tmx(const std::string& tileset, const std::string& data) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<map version=\"1.8\" orientation=\"orthogonal\" "
         "renderorder=\"right-down\" width=\"20\" height=\"12\" "
         "tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" "
         "nextobjectid=\"1\">\n <tileset firstgid=\"1\" source=\"" + tileset +
         "\"/>\n <layer id=\"1\" name=\"Ground\" width=\"20\" height=\"12\">\n"
         "  " + data + "\n </layer>\n</map>\n";
}

TEST_F(RealTiled, StarterFilesOpenInTiled) {
  const std::string sheet = "R&D \"q\" <\xC3\xA9>.bmp";
  const std::string base = "R&D \"q\" <\xC3\xA9>";
  chipcut(sheet);
  tiled({"--export-map", "json", base + ".tmx", "starter.tmj"});
  tiled({"--export-tileset", "json", base + ".tsx", "starter.tsj"});

  const Json map = Json::parse(text_of(read_file(dir_ / "starter.tmj")));
  EXPECT_EQ(map["orientation"], "orthogonal");
  EXPECT_EQ(map["infinite"], false);
  EXPECT_EQ(map["width"], 16);
  EXPECT_EQ(map["height"], 16);
  EXPECT_EQ(map["tilewidth"], 16);
  EXPECT_EQ(map["tileheight"], 16);
  ASSERT_EQ(map["layers"].size(), 1u);
  EXPECT_EQ(map["layers"][0]["type"], "tilelayer");
  EXPECT_EQ(map["layers"][0]["data"], Json(std::vector<int>(256, 1)));
  ASSERT_EQ(map["tilesets"].size(), 1u);
  EXPECT_EQ(map["tilesets"][0]["firstgid"], 1);
  EXPECT_EQ(map["tilesets"][0]["source"], base + ".tsx");

  const Json tileset = Json::parse(text_of(read_file(dir_ / "starter.tsj")));
  EXPECT_EQ(tileset["name"], base);
  EXPECT_EQ(tileset["image"], sheet);
  EXPECT_EQ(tileset["imagewidth"], 64);
  EXPECT_EQ(tileset["imageheight"], 32);
  EXPECT_EQ(tileset["tilewidth"], 16);
  EXPECT_EQ(tileset["tileheight"], 16);
  EXPECT_EQ(tileset["margin"], 0);
  EXPECT_EQ(tileset["spacing"], 0);
  EXPECT_EQ(tileset["tilecount"], 8);
  EXPECT_EQ(tileset["columns"], 4);
  ASSERT_EQ(tileset["tiles"].size(), 8u);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const Json& tile = tileset["tiles"][k];
    EXPECT_EQ(tile["id"], k);
    EXPECT_EQ(tile["properties"],
              Json::parse(R"([{"name":"attribute","type":"int","value":0}])"));
  }

  // Tiled draws every cell as chip 0 of the sheet.
  const RunResult r =
      run(rasterizer_, {base + ".tmx", "starter.ppm"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes picture = read_file(dir_ / "starter.ppm");
  const std::string head = "P6\n256 256\n255\n";
  ASSERT_EQ(text_of(Bytes(picture.begin(), picture.begin() + head.size())), head);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const Entry e = default_entry(default_pixel(x % 16, y % 16));
      const size_t at = head.size() + 3 * (256 * y + x);
      ASSERT_EQ(picture[at], e.red) << x << "," << y;
      ASSERT_EQ(picture[at + 1], e.green);
      ASSERT_EQ(picture[at + 2], e.blue);
    }
}

// CHIPCUT's starter tileset with the attributes above set, saved by Tiled
// as field.tsx.
void RealTiled::attributed_tsx() {
  chipcut("field.bmp");
  std::string tileset = text_of(read_file(dir_ / "field.tsx"));
  for (int k = 0; k < 8; ++k) {
    const std::string tile = "<tile id=\"" + std::to_string(k) + "\">";
    const size_t at = tileset.find(tile);
    const std::string old_property =
        "\n  <properties>\n   <property name=\"attribute\" type=\"int\" "
        "value=\"0\"/>\n  </properties>\n";
    ASSERT_EQ(tileset.compare(at + tile.size(), old_property.size(), old_property), 0);
    tileset.replace(at + tile.size(), old_property.size(),
                    kAttributes[k] ? "<properties><property name=\"attribute\" " +
                                         std::string(kAttributes[k]) +
                                         "/></properties>"
                                   : "");
  }
  write_file(dir_ / "edited.tsx", tileset);
  tiled({"--export-tileset", "tsx", "edited.tsx", "field.tsx"});
}

// The same, and saved by Tiled as field.tsj too.
void RealTiled::attributed_tileset() {
  attributed_tsx();
  tiled({"--export-tileset", "json", "field.tsx", "field.tsj"});
}

// The starter tileset with the attributes edited, and the drawn map in
// every layer format, all saved again by Tiled: each bakes to the bytes of
// the same map drawn as an editor map.
TEST_F(RealTiled, MapsTiledSavesBakeAsTheirEditorMapTwin) {
  attributed_tileset();

  // The same map as an editor map, with the chip names CHIPCUT gives.
  MapPlan plan;
  plan.width = kWidth;
  plan.height = kHeight;
  for (int k = 0; k < 8; ++k) {
    char name[8];
    std::snprintf(name, sizeof name, "bmp%03d", k);
    plan.chips.push_back({name, "field.BM_\\Bmp.bmp", kAttributeBits[k] ? 1 : 0});
  }
  for (int i = 0; i < kWidth * kHeight; ++i) plan.cells.push_back(chip_at(i));
  write_file(dir_ / "twin.rme", make_map(plan));
  const RunResult twin = run(mapbake_path(), {"twin.rme"}, dir_.path());
  ASSERT_EQ(twin.status, 0);
  ASSERT_EQ(read_file(dir_ / "twin.d"), expected_console_map());

  // The sources, which Tiled then saves in their own layer format: CSV,
  // tile elements, base64 plain, zlib and gzip, and one with the tileset
  // as JSON.
  std::string tiles, raw;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const uint32_t gid = static_cast<uint32_t>(chip_at(i) + 1);
    tiles += "<tile gid=\"" + std::to_string(gid) + "\"/>";
    for (int b = 0; b < 4; ++b) raw.push_back(static_cast<char>(gid >> (8 * b)));
  }
  const std::string csv = "<data encoding=\"csv\">\n" + gid_list(",") + "\n</data>";
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"csv.tmx", drawn_tmx("field.tsx", csv)},
      {"tiles.tmx", drawn_tmx("field.tsx", "<data>" + tiles + "</data>")},
      {"tsj.tmx", drawn_tmx("field.tsj", csv)},
      {"base64.tmx",
       drawn_tmx("field.tsx", "<data encoding=\"base64\">" + base64(raw) + "</data>")},
      {"zlib.tmx",
       drawn_tmx("field.tsx", "<data encoding=\"base64\" compression=\"zlib\">" +
                                  base64(deflated(raw, false)) + "</data>")},
      {"gzip.tmx",
       drawn_tmx("field.tsx", "<data encoding=\"base64\" compression=\"gzip\">" +
                                  base64(deflated(raw, true)) + "</data>")},
  };
  std::vector<std::string> maps;
  auto save = [&](std::vector<std::string> args, const std::string& out) {
    args.push_back(out);
    tiled(args);
    maps.push_back(out);
  };
  for (const auto& [name, text] : sources) {
    write_file(dir_ / name, text);
    const std::string stem = name.substr(0, name.size() - 4);
    save({"--export-map", "tmx", name}, stem + "-saved.tmx");
    save({"--export-map", "json", name}, stem + "-saved.tmj");
    save({"--export-map", "--embed-tilesets", "tmx", name}, stem + "-embedded.tmx");
    save({"--export-map", "--embed-tilesets", "--minimize", "json", name},
         stem + "-embedded-min.tmj");
  }
  // Tiled kept each format.
  EXPECT_NE(text_of(read_file(dir_ / "gzip-saved.tmx")).find("compression=\"gzip\""),
            std::string::npos);
  EXPECT_NE(text_of(read_file(dir_ / "zlib-saved.tmj")).find("\"compression\":\"zlib\""),
            std::string::npos);
  EXPECT_NE(text_of(read_file(dir_ / "tiles-saved.tmx")).find("<tile gid="),
            std::string::npos);

  for (const std::string& map : maps) {
    SCOPED_TRACE(map);
    const RunResult r = run(mapbake_path(), {map}, dir_.path());
    const std::string output = map.substr(0, map.size() - 4) + ".d";
    EXPECT_EQ(r.status, 0) << r.text;
    std::string expected = twin.text;
    expected.replace(expected.find("twin.rme"), 8, map);
    expected.replace(expected.find("twin.d"), 6, output);
    EXPECT_EQ(r.text, expected);
    EXPECT_EQ(read_file(dir_ / output), expected_console_map());
  }
}

// The console shows what Tiled shows: Tiled's picture of a map and
// MAPVIEW's of the baked map are the same pixels in the console's 5 bits
// per channel.
TEST_F(RealTiled, ConsoleShowsWhatTiledShows) {
  chipcut("field.bmp");
  write_file(dir_ / "drawn.tmx",
             drawn_tmx("field.tsx", "<data encoding=\"csv\">\n" +
                                        gid_list(",") + "\n</data>"));
  ASSERT_EQ(run(mapbake_path(), {"drawn.tmx"}, dir_.path()).status, 0);
  ASSERT_EQ(run(mapview_path(), {"drawn.d"}, dir_.path()).status, 0);
  const RunResult r = run(rasterizer_, {"drawn.tmx", "drawn.ppm"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.output;

  Image console;
  ASSERT_EQ(decode_png(read_file(dir_ / "drawn.d.png"), &console), "");
  const Bytes tiled_picture = read_file(dir_ / "drawn.ppm");
  const std::string head = "P6\n320 192\n255\n";
  ASSERT_EQ(console.width, 320u);
  ASSERT_EQ(console.height, 192u);
  ASSERT_EQ(text_of(Bytes(tiled_picture.begin(), tiled_picture.begin() + head.size())),
            head);
  ASSERT_EQ(tiled_picture.size(), head.size() + 3u * 320 * 192);
  for (uint32_t y = 0; y < 192; ++y)
    for (uint32_t x = 0; x < 320; ++x) {
      const size_t at = head.size() + 3 * (320 * y + x);
      const uint32_t tiled_pixel = static_cast<uint32_t>(tiled_picture[at] >> 3) << 16 |
                                   static_cast<uint32_t>(tiled_picture[at + 1] >> 3) << 8 |
                                   static_cast<uint32_t>(tiled_picture[at + 2] >> 3);
      const uint32_t c = console.at(x, y);
      const uint32_t console_pixel =
          (c >> 19 & 31) << 16 | (c >> 11 & 31) << 8 | (c >> 3 & 31);
      ASSERT_EQ(console_pixel, tiled_pixel) << x << "," << y;
    }
}

// Maps Tiled can hold that the console cannot take, each refused with a
// message that says what and where, and nothing written.
TEST_F(RealTiled, Refusals) {
  chipcut("field.bmp");
  const std::string csv = "<data encoding=\"csv\">\n" + gid_list(",") + "\n</data>";
  const std::string good = drawn_tmx("field.tsx", csv);
  auto with = [&](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string name;
    std::string text;
    std::string message;  // after the source line
  } cases[] = {
      {"zstd", "m.tmx",
       with(good, csv,
            "<data encoding=\"base64\" compression=\"zstd\">KLUv/QBY</data>"),
       "m.tmx のレイヤー Ground は zstd で圧縮されています。zlib か gzip "
       "で保存してください\n"},
      {"flipped", "m.tmx", with(good, "\n1,", "\n2147483649,"),
       "m.tmx のレイヤー Ground のセル (0, 0) "
       "は反転か回転しています。コンソールでは表示できません\n"},
      {"gid outside", "m.tmx", with(good, "\n1,", "\n9,"),
       // gid 9 is tile ID 8, as Tiled shows it.
       "m.tmx のレイヤー Ground のセル (0, 0) のタイル ID 8 "
       "はタイルセットにありません\n"},
      {"infinite", "m.tmx", with(good, "infinite=\"0\"", "infinite=\"1\""),
       "m.tmx "
       "は無限マップです。マップのプロパティで「無限」を外してください\n"},
      {"hexagonal", "m.tmx", with(good, "orthogonal", "hexagonal"),
       "m.tmx の向き hexagonal には対応していません。直交 (orthogonal) "
       "のマップにしてください\n"},
      {"tileset missing", "m.tmx", drawn_tmx("none.tsx", csv),
       "m.tmx のタイルセット none.tsx が読めません "
       "(ないか、通常のファイルではありません)\n"},
      {"tileset a directory", "m.tmx", drawn_tmx("field.BM_", csv),
       "m.tmx のタイルセット field.BM_ が読めません "
       "(ないか、通常のファイルではありません)\n"},
      {"doctype", "m.tmx",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE m [<!ENTITY a "
       "\"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n<map>&b;</map>\n",
       "m.tmx の DOCTYPE は古い Tiled のもの (<!DOCTYPE map SYSTEM \"...\">) "
       "ではありません。"
       "エンティティを宣言も展開もしないため、ほかの DOCTYPE "
       "のあるファイルは読みません\n"},
      {"malformed XML", "m.tmx", good.substr(0, good.find("</layer>")),
       "m.tmx の XML が正しくありません (8 行目)\n"},
      {"a tileset as the map", "m.tmx", text_of(read_file(dir_ / "field.tsx")),
       "m.tmx はマップではありません "
       "(タイルセットはマップとして変換できません)\n"},
      {"JSON with a trailing comma", "m.tmj", "{\"type\":\"map\",}",
       "m.tmj の JSON が正しくありません (15 バイト目)\n"},
      {"JSON not an object", "m.tmj", "[]",
       "m.tmj の JSON がオブジェクトではありません\n"},
      {"empty", "m.tmj", "", "m.tmj の JSON が正しくありません (1 バイト目)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_ / c.name, c.text);
    write_file(dir_ / "m.d", std::string("earlier"));
    const Tree before = snapshot(dir_.path());
    const RunResult r = run(mapbake_path(), {c.name}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, kMapbakeBanner + "コンバート元ファイル: " + c.name + "\n" + c.message);
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
  // More tiles than the console holds: the editor map's messages, after
  // the map size line.
  std::string big = text_of(read_file(dir_ / "field.tsx"));
  const std::string count = "tilecount=\"8\"";
  big.replace(big.find(count), count.size(), "tilecount=\"65\"");
  write_file(dir_ / "big.tsx", big);
  write_file(dir_ / "m.tmx", drawn_tmx("big.tsx", csv));
  RunResult r = run(mapbake_path(), {"m.tmx"}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, kMapbakeBanner +
                        "コンバート元ファイル: m.tmx\nマップサイズ: 20 x 12 \n"
                        "チップ数が 64 個を超えています");
  write_file(dir_ / "m.tmx", with(good, "width=\"20\" height=\"12\" tilewidth",
                                  "width=\"1001\" height=\"12\" tilewidth"));
  r = run(mapbake_path(), {"m.tmx"}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, kMapbakeBanner +
                        "コンバート元ファイル: m.tmx\nマップサイズが不正です。\n");
}

// An editor map the user drew, moved into Tiled by CHIPCUT, opened and
// saved by Tiled: it bakes to the editor map's very bytes.
TEST_F(RealTiled, EditorMapMovedInBakesAsItself) {
  MapPlan plan;
  plan.width = kWidth;
  plan.height = kHeight;
  const int32_t attributes[8] = {0, 1, 3, -1, 2, 0, 7, 0};
  for (int k = 0; k < 8; ++k)
    plan.chips.push_back({"c" + std::to_string(k), "x.bmp", attributes[k]});
  for (int i = 0; i < kWidth * kHeight; ++i) plan.cells.push_back(chip_at(i));
  write_file(dir_ / "field.rme", make_map(plan));
  chipcut("field.bmp");
  ASSERT_EQ(run(mapbake_path(), {"field.rme"}, dir_.path()).status, 0);
  const Bytes from_editor_map = read_file(dir_ / "field.d");
  EXPECT_EQ(from_editor_map, expected_console_map());

  tiled({"--export-tileset", "tsx", "field.tsx", "saved.tsx"});
  std::string map = text_of(read_file(dir_ / "field.tmx"));
  map.replace(map.find("field.tsx"), 9, "saved.tsx");
  write_file(dir_ / "moved.tmx", map);
  tiled({"--export-map", "tmx", "moved.tmx", "saved.tmx"});
  const Json tileset = [&] {
    tiled({"--export-tileset", "json", "saved.tsx", "saved.tsj"});
    return Json::parse(text_of(read_file(dir_ / "saved.tsj")));
  }();
  EXPECT_EQ(tileset["tiles"][3]["properties"][0]["value"], -1);
  EXPECT_EQ(tileset["tiles"][6]["properties"][0]["value"], 7);
  const RunResult r = run(mapbake_path(), {"saved.tmx"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_EQ(read_file(dir_ / "saved.d"), from_editor_map);
}

// A sheet that grows and then shrinks, its tileset's attributes set in
// Tiled: CHIPCUT brings the tileset into step each time, and Tiled and
// MAPBAKE take it.
TEST_F(RealTiled, TilesetFollowsItsSheet) {
  attributed_tsx();

  auto sheet = [&](int height) {
    BitmapPlan plan;
    plan.width = 64;
    plan.height = height;
    write_file(dir_ / "field.bmp", make_bitmap(plan));
    RunOptions english;
    english.locale = {"LANG=en_US.UTF-8"};
    const RunResult r = run(chipcut_path(), {"field.bmp"}, dir_.path(), english);
    EXPECT_EQ(r.status, 0);
    tiled({"--export-tileset", "json", "field.tsx", "field.tsj"});
    return std::make_pair(r.text, Json::parse(text_of(read_file(dir_ / "field.tsj"))));
  };
  // Grown to 12 chips: the new tiles have the starter's attribute 0.
  auto [grown_text, grown] = sheet(48);
  EXPECT_NE(grown_text.find("field.tsx brought into step with the sheet (64 x 48 "
                            "pixels, chips: 12)\n"),
            std::string::npos)
      << grown_text;
  EXPECT_EQ(grown["tilecount"], 12);
  EXPECT_EQ(grown["columns"], 4);
  EXPECT_EQ(grown["imageheight"], 48);
  std::map<int, Json> tiles;
  for (const Json& tile : grown["tiles"]) tiles[tile["id"].get<int>()] = tile;
  EXPECT_EQ(tiles[2]["properties"][0]["value"], 3);
  EXPECT_EQ(tiles[3]["properties"][0]["type"], "bool");
  EXPECT_EQ(tiles.count(7), 0u);  // Tiled keeps no element without properties
  for (int k = 8; k < 12; ++k)
    EXPECT_EQ(tiles[k]["properties"],
              Json::parse(R"([{"name":"attribute","type":"int","value":0}])"))
        << k;
  // A map may use the new tiles, and MAPBAKE takes them.
  std::string csv;
  for (int i = 0; i < kWidth * kHeight; ++i) csv += (i ? "," : "") + std::to_string(i % 12 + 1);
  write_file(dir_ / "m.tmx", drawn_tmx("field.tsx", "<data encoding=\"csv\">" + csv + "</data>"));
  EXPECT_EQ(run(mapbake_path(), {"m.tmx"}, dir_.path()).status, 0);

  // Tile 1 animated through tile 9, and a wang set of tiles 0 and 10,
  // saved by Tiled.
  const std::string edited = with_animation_and_wang_set(
      text_of(read_file(dir_ / "field.tsx")), {9, 50, -1, -1, 10});
  write_file(dir_ / "edited.tsx", edited);
  tiled({"--export-tileset", "tsx", "edited.tsx", "field.tsx"});

  // Shrunk to 4: the tiles beyond go, and those with properties are named,
  // and so are the frame and the wang tile of the tiles that went.
  auto [shrunk_text, shrunk] = sheet(16);
  EXPECT_NE(shrunk_text.find("field.tsx: the tiles whose properties are lost: 4, 5, 6\n"
                             "field.tsx: the animation of tile 1 no longer shows tiles 9, "
                             "which are gone\n"
                             "field.tsx: wang set Path no longer names tiles 10, which "
                             "are gone\n"),
            std::string::npos)
      << shrunk_text;
  EXPECT_EQ(shrunk["tiles"][1]["animation"],
            Json::parse(R"([{"duration":50,"tileid":1}])"));
  EXPECT_EQ(shrunk["wangsets"][0]["wangtiles"],
            Json::parse(R"([{"tileid":0,"wangid":[0,1,0,1,0,1,0,1]}])"));
  EXPECT_EQ(shrunk["tilecount"], 4);
  EXPECT_EQ(shrunk["imageheight"], 16);
  EXPECT_EQ(shrunk["tiles"].size(), 4u);
  EXPECT_EQ(shrunk["tiles"][1]["properties"][0]["value"], 1);
}

// A picture of a map: cell (x, y) shows chip (3x + 5y) % 7 of noise from
// the default colours, chip 4 in index 200, whose colour is index 100's.
BitmapPlan map_picture(int cells_x, int cells_y, int kinds) {
  BitmapPlan plan;
  plan.width = 16 * cells_x;
  plan.height = 16 * cells_y;
  plan.pixel = [kinds](int x, int y) {
    const int chip = (x / 16 * 3 + y / 16 * 5) % kinds;
    return static_cast<uint8_t>(chip == 4 ? 200
                                          : chip * 29 + (x % 16 * 7 ^ y % 16 * 3) % 23);
  };
  plan.entry = [](int i) { return default_entry(i == 200 ? 100 : i); };
  return plan;
}

// Tiled draws the map MAPCUT made as the picture it was made from (the
// objects a user added aside).
void expect_tiled_draws(const std::string& rasterizer, const TempDir& dir,
                        const BitmapPlan& picture,
                        const std::string& map = "LEVEL.tmx") {
  SCOPED_TRACE(map);
  const RunResult r = run(rasterizer, {"--hide-layer", "Doors", map, "drawn.ppm"},
                          dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes drawn = read_file(dir / "drawn.ppm");
  const std::string head = "P6\n" + std::to_string(picture.width) + " " +
                           std::to_string(picture.height) + "\n255\n";
  ASSERT_EQ(text_of(Bytes(drawn.begin(), drawn.begin() + head.size())), head);
  ASSERT_EQ(drawn.size(), head.size() + 3u * picture.width * picture.height);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const Entry e = picture.entry(picture.pixel(x, y));
      const size_t at = head.size() + 3 * (static_cast<size_t>(picture.width) * y + x);
      ASSERT_EQ(drawn[at], e.red) << x << "," << y;
      ASSERT_EQ(drawn[at + 1], e.green) << x << "," << y;
      ASSERT_EQ(drawn[at + 2], e.blue) << x << "," << y;
    }
}

TEST_F(RealTiled, MapcutsMapIsThePicture) {
  const BitmapPlan picture = map_picture(23, 11, 7);
  write_file(dir_ / "LEVEL.bmp", make_bitmap(picture));
  const RunResult r = run(mapcut_path(), {"LEVEL.bmp"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.text;
  expect_tiled_draws(rasterizer_, dir_, picture);
}

// A game's levels cut in one run share one tileset, and Tiled draws each
// of them as its picture; so it does after a later run over one of them.
TEST_F(RealTiled, EveryLevelOfASetIsItsPicture) {
  const BitmapPlan pictures[] = {map_picture(23, 11, 7), map_picture(12, 20, 9),
                                 map_picture(10, 10, 5)};
  const char* names[] = {"town", "cave", "castle"};
  for (int i = 0; i < 3; ++i)
    write_file(dir_ / (std::string(names[i]) + ".bmp"), make_bitmap(pictures[i]));
  const RunResult r =
      run(mapcut_path(), {"town.bmp", "cave.bmp", "castle.bmp"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.text;
  for (int i = 0; i < 3; ++i)
    expect_tiled_draws(rasterizer_, dir_, pictures[i],
                       std::string(names[i]) + ".tmx");
  // The cave grows a kind of chip (kind 9 of 10); the others are left out.
  const BitmapPlan cave = map_picture(12, 20, 10);
  write_file(dir_ / "cave.bmp", make_bitmap(cave));
  ASSERT_EQ(run(mapcut_path(), {"cave.bmp"}, dir_.path()).status, 0);
  expect_tiled_draws(rasterizer_, dir_, cave, "cave.tmx");
  expect_tiled_draws(rasterizer_, dir_, pictures[0], "town.tmx");
  expect_tiled_draws(rasterizer_, dir_, pictures[2], "castle.tmx");
}

// A later run after the user set attributes in Tiled and added an object
// layer there, both saved by Tiled; then the picture grew a row, lost a
// chip and gained two.
TEST_F(RealTiled, MapcutKeepsWhatWasSetInTiled) {
  write_file(dir_ / "LEVEL.bmp", make_bitmap(map_picture(23, 11, 7)));
  ASSERT_EQ(run(mapcut_path(), {"LEVEL.bmp"}, dir_.path()).status, 0);
  const Bytes characters = read_file(dir_ / "chrdata.d");

  // Chips 1 and 3 are walls; a tile of its own kind of property.
  std::string tileset = text_of(read_file(dir_ / "LEVEL.tsx"));
  const std::string zero = "<property name=\"attribute\" type=\"int\" value=\"0\"/>";
  for (int k : {1, 3}) {
    const std::string tile = "<tile id=\"" + std::to_string(k) + "\">";
    const size_t at = tileset.find(zero, tileset.find(tile));
    tileset.replace(at, zero.size(),
                    "<property name=\"attribute\" type=\"int\" value=\"1\"/>"
                    "<property name=\"sound\" value=\"stone\"/>");
  }
  write_file(dir_ / "edited.tsx", tileset);
  tiled({"--export-tileset", "tsx", "edited.tsx", "LEVEL.tsx"});
  std::string map = text_of(read_file(dir_ / "LEVEL.tmx"));
  map.replace(map.find("</map>"), 6,
              "<objectgroup id=\"2\" name=\"Doors\"><object id=\"1\" "
              "name=\"door\" x=\"32\" y=\"48\" width=\"16\" "
              "height=\"16\"/></objectgroup></map>");
  write_file(dir_ / "edited.tmx", map);
  tiled({"--export-map", "tmx", "edited.tmx", "LEVEL.tmx"});
  ASSERT_NE(text_of(read_file(dir_ / "LEVEL.tmx")).find("name=\"Doors\""),
            std::string::npos);

  // Chips of kind 6 go (kind 0 in their place); kinds 7 and 8 come.
  const BitmapPlan later = [] {
    BitmapPlan plan = map_picture(23, 12, 9);
    const auto drawn = plan.pixel;
    plan.pixel = [drawn](int x, int y) {
      return (x / 16 * 3 + y / 16 * 5) % 9 == 6 ? drawn(x % 16, y % 16)
                                                : drawn(x, y);
    };
    return plan;
  }();
  write_file(dir_ / "LEVEL.bmp", make_bitmap(later));
  const RunResult r = run(mapcut_path(), {"LEVEL.bmp"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.text;

  // Every chip but kind 6 kept its place, 256 bytes each after the count;
  // the new ones took kind 6's number and the one after the last.
  const Bytes now = read_file(dir_ / "chrdata.d");
  ASSERT_EQ(characters[0], 7);
  ASSERT_EQ(now[0], 8);
  int kept = 0;
  for (int k = 0; k < 7; ++k)
    kept += std::equal(characters.begin() + 2 + 256 * k,
                       characters.begin() + 2 + 256 * (k + 1), now.begin() + 2 + 256 * k);
  EXPECT_EQ(kept, 6);
  expect_tiled_draws(rasterizer_, dir_, later);

  // Tiled reads the map and tileset back: the doors are there, and the
  // walls' properties.
  tiled({"--export-map", "json", "LEVEL.tmx", "level.tmj"});
  tiled({"--export-tileset", "json", "LEVEL.tsx", "level.tsj"});
  const Json json_map = Json::parse(text_of(read_file(dir_ / "level.tmj")));
  ASSERT_EQ(json_map["layers"].size(), 2u);
  EXPECT_EQ(json_map["height"], 12);
  EXPECT_EQ(json_map["layers"][1]["type"], "objectgroup");
  EXPECT_EQ(json_map["layers"][1]["objects"][0]["name"], "door");
  const Json json_tileset = Json::parse(text_of(read_file(dir_ / "level.tsj")));
  EXPECT_EQ(json_tileset["tilecount"], now[0]);
  for (int k : {1, 3}) {
    const Json& tile = json_tileset["tiles"][k];
    EXPECT_EQ(tile["id"], k);
    EXPECT_EQ(tile["properties"][0]["value"], 1);
    EXPECT_EQ(tile["properties"][1]["value"], "stone");
  }
  // The console map: the walls flagged, as MAPBAKE writes it from both.
  const Bytes console = read_file(dir_ / "LEVEL.d");
  for (const char* name : {"LEVEL.tmx", "LEVEL.rme"}) {
    ASSERT_EQ(run(mapbake_path(), {name}, dir_.path()).status, 0);
    EXPECT_EQ(read_file(dir_ / "LEVEL.d"), console) << name;
  }
  int walls = 0;
  for (size_t i = 4; i < console.size(); ++i) {
    const int chip = console[i] & 0x7F;
    EXPECT_EQ(console[i] >> 7, chip == 1 || chip == 3 ? 1 : 0) << i;
    walls += console[i] >> 7;
  }
  EXPECT_GT(walls, 0);
}

// A layer's data in each form a TMX map holds it, for gids.
std::vector<std::pair<std::string, std::string>> layer_forms(
    const std::vector<uint32_t>& gids) {
  std::string csv, tiles, raw;
  for (size_t i = 0; i < gids.size(); ++i) {
    csv += (i ? "," : "") + std::to_string(gids[i]);
    tiles +=
        gids[i] ? "<tile gid=\"" + std::to_string(gids[i]) + "\"/>" : "<tile/>";
    for (int b = 0; b < 4; ++b)
      raw.push_back(static_cast<char>(gids[i] >> (8 * b)));
  }
  return {{"csv", "<data encoding=\"csv\">\n" + csv + "\n</data>"},
          {"tiles", "<data>" + tiles + "</data>"},
          {"base64", "<data encoding=\"base64\">" + base64(raw) + "</data>"},
          {"zlib", "<data encoding=\"base64\" compression=\"zlib\">" +
                       base64(deflated(raw, false)) + "</data>"},
          {"gzip", "<data encoding=\"base64\" compression=\"gzip\">" +
                       base64(deflated(raw, true)) + "</data>"}};
}

std::string tile_layer(int id, const std::string& name, const std::string& data,
                       int width = kWidth) {
  return " <layer id=\"" + std::to_string(id) + "\" name=\"" + name +
         "\" width=\"" + std::to_string(width) + "\" height=\"12\">\n  " +
         data + "\n </layer>\n";
}

std::string map_of_layers(const std::string& layers) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<map version=\"1.8\" orientation=\"orthogonal\" "
         "renderorder=\"right-down\" width=\"20\" height=\"12\" "
         "tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" nextlayerid=\"9\" "
         "nextobjectid=\"1\">\n <tileset firstgid=\"1\" "
         "source=\"field.tsx\"/>\n" +
         layers + "</map>\n";
}

// Walls drawn on a layer named attribute, as Tiled saves it in every layer
// format, TMX and JSON, before or after the chips: each wall cell gets bit
// 7 whatever its chip's attribute, and any tile there counts, flipped or
// not.
TEST_F(RealTiled, AnAttributeLayerMarksWalls) {
  attributed_tileset();
  auto wall_at = [](int i) { return i % 7 == 2 || i / kWidth == 5; };
  std::vector<uint32_t> chip_gids, wall_gids;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    chip_gids.push_back(static_cast<uint32_t>(chip_at(i) + 1));
    wall_gids.push_back(wall_at(i) ? (i % 2 ? 3u : 0x80000005u) : 0u);
  }
  // The console map by its definition: bit 7 from the chip's attribute or
  // from the wall.
  Bytes expected = {0, kWidth, 0, kHeight};
  for (int i = 0; i < kWidth * kHeight; ++i)
    expected.push_back(static_cast<uint8_t>(
        chip_at(i) | (kAttributeBits[chip_at(i)] || wall_at(i) ? 0x80 : 0)));

  const auto chips = layer_forms(chip_gids), walls = layer_forms(wall_gids);
  std::vector<std::string> maps;
  for (size_t f = 0; f < walls.size(); ++f) {
    const std::string& form = walls[f].first;
    // Chips and walls each in the form, the walls after the chips; then
    // before them, named in capitals.
    for (bool walls_first : {false, true}) {
      const std::string chip_layer = tile_layer(1, "Ground", chips[f].second);
      const std::string wall_layer = tile_layer(
          2, walls_first ? "ATTRIBUTE" : "attribute", walls[f].second);
      const std::string name = form + (walls_first ? "-first" : "") + ".tmx";
      write_file(dir_ / name,
                 map_of_layers(walls_first ? wall_layer + chip_layer
                                           : chip_layer + wall_layer));
      const std::string stem = name.substr(0, name.size() - 4);
      tiled({"--export-map", "tmx", name, stem + "-saved.tmx"});
      tiled({"--export-map", "json", name, stem + "-saved.tmj"});
      maps.push_back(stem + "-saved.tmx");
      maps.push_back(stem + "-saved.tmj");
    }
  }
  EXPECT_NE(text_of(read_file(dir_ / "zlib-first-saved.tmx"))
                .find("name=\"ATTRIBUTE\""),
            std::string::npos);
  for (const std::string& map : maps) {
    SCOPED_TRACE(map);
    const RunResult r = run(mapbake_path(), {map}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(read_file(dir_ / (map.substr(0, map.size() - 4) + ".d")),
              expected);
  }

  // Refused, as Tiled saves them: a third tile layer, two attribute
  // layers, and an attribute layer of another size than the map.
  const std::string chip_layer = tile_layer(1, "Ground", chips[0].second);
  const std::string wall_layer = tile_layer(2, "attribute", walls[0].second);
  std::string narrow_walls;
  for (int i = 0; i < 10 * kHeight; ++i) narrow_walls += i ? ",3" : "3";
  struct Refusal {
    const char* name;
    std::string layers;
    std::string message;
  } refusals[] = {
      {"third.tmx",
       chip_layer + wall_layer + tile_layer(3, "Trees", chips[0].second),
       "third.tmx にチップのタイルレイヤーが複数あります (2 つ目: Trees)。"
       "チップのレイヤーは 1 つにして、壁は attribute という名前のレイヤー 1 "
       "つに"
       "描いてください\n"},
      {"walls.tmx",
       wall_layer + chip_layer + tile_layer(3, "Attribute", walls[0].second),
       "walls.tmx に attribute という名前のレイヤーが複数あります (2 つ目: "
       "Attribute)。1 つにしてください\n"},
      {"narrow.tmx",
       chip_layer +
           tile_layer(2, "attribute",
                      "<data encoding=\"csv\">" + narrow_walls + "</data>", 10),
       "narrow.tmx のレイヤー attribute の大きさがマップと違います\n"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / "source.tmx", map_of_layers(c.layers));
    tiled({"--export-map", "tmx", "source.tmx", c.name});
    const RunResult r = run(mapbake_path(), {c.name}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, kMapbakeBanner + "コンバート元ファイル: " + c.name +
                          "\n" + c.message);
  }
}

// A later MAPCUT run over a map Tiled saved in each of its layer formats
// and a tileset whose animation and wang set name a chip the picture
// loses: Tiled draws the new picture from them, and Tiled saving them
// again changes no byte, so they are as Tiled itself writes them.
TEST_F(RealTiled, MapcutWritesTiledsFilesAsTiledDoes) {
  const BitmapPlan picture = map_picture(23, 11, 7);
  // Kinds 0 to 3 only, a row more: chip 6 (kind 4), the sheet's last,
  // goes, and the sheet with it.
  const BitmapPlan later = map_picture(23, 12, 4);
  for (const auto& [form, ignored] : layer_forms({})) {
    SCOPED_TRACE(form);
    TempDir dir;
    auto tiled_in = [&](const std::vector<std::string>& args) {
      const RunResult r = run(tiled_, args, dir.path());
      ASSERT_EQ(r.status, 0) << r.output;
    };
    write_file(dir / "LEVEL.bmp", make_bitmap(picture));
    ASSERT_EQ(run(mapcut_path(), {"LEVEL.bmp"}, dir.path()).status, 0);

    // The map in the form, saved by Tiled.
    std::string map = text_of(read_file(dir / "LEVEL.tmx"));
    const size_t data = map.find("<data");
    const size_t end = map.find("</data>") + 7;
    std::vector<uint32_t> gids;
    for (size_t at = map.find('>', data) + 1; at < end - 7;) {
      size_t used = 0;
      gids.push_back(static_cast<uint32_t>(std::stoul(map.substr(at, 12), &used)));
      at += used + 1;
    }
    ASSERT_EQ(gids.size(), 23u * 11);
    for (const auto& [name, text] : layer_forms(gids))
      if (name == form) map.replace(data, end - data, text);
    write_file(dir / "edited.tmx", map);
    tiled_in({"--export-map", "tmx", "edited.tmx", "LEVEL.tmx"});

    // Tile 1 shown in turn with tile 6; a wang set pictured by tile 6,
    // of tiles 0 and 6, a colour pictured by tile 2.
    const std::string tileset = with_animation_and_wang_set(
        text_of(read_file(dir / "LEVEL.tsx")), {6, 100, 6, 2, 6});
    write_file(dir / "edited.tsx", tileset);
    tiled_in({"--export-tileset", "tsx", "edited.tsx", "LEVEL.tsx"});
    const std::string saved = text_of(read_file(dir / "LEVEL.tmx"));
    auto data_tag = [](const std::string& text) {
      const size_t at = text.find("<data");
      return text.substr(at, text.find('>', at) - at);
    };
    ASSERT_EQ(data_tag(saved), data_tag(map));  // Tiled kept the form

    write_file(dir / "LEVEL.bmp", make_bitmap(later));
    const RunResult r = run(mapcut_path(), {"LEVEL.bmp"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("LEVEL.tsx のタイル 1 のアニメーションから、チップがなくなった"
                          "タイル 6 のフレームを外しました\n"),
              std::string::npos)
        << r.text;
    expect_tiled_draws(rasterizer_, dir, later);
    tiled_in({"--export-map", "tmx", "LEVEL.tmx", "again.tmx"});
    tiled_in({"--export-tileset", "tsx", "LEVEL.tsx", "again.tsx"});
    EXPECT_EQ(text_of(read_file(dir / "again.tmx")),
              text_of(read_file(dir / "LEVEL.tmx")));
    const std::string now = text_of(read_file(dir / "LEVEL.tsx"));
    EXPECT_EQ(text_of(read_file(dir / "again.tsx")), now);
    EXPECT_NE(now.find("tilecount=\"6\""), std::string::npos);
    EXPECT_NE(now.find("<frame tileid=\"1\""), std::string::npos);
    EXPECT_EQ(now.find("tileid=\"6\""), std::string::npos) << now;
    EXPECT_NE(now.find("<wangset name=\"Path\" type=\"corner\" tile=\"-1\">"),
              std::string::npos);
  }
}

// Tiled saves a JSON map as .tmj or as .json, the same bytes either way:
// MAPBAKE takes .json in any case as JSON too, and names its output as
// for the others.
TEST_F(RealTiled, JsonMapsByEitherName) {
  attributed_tileset();
  write_file(dir_ / "drawn.tmx",
             drawn_tmx("field.tsx", "<data encoding=\"csv\">\n" +
                                        gid_list(",") + "\n</data>"));
  for (const char* name :
       {"drawn.json", "DRAWN2.JSON", "drawn3.Json", "drawn4.tmj"})
    tiled({"--export-map", "json", "drawn.tmx", name});
  EXPECT_EQ(read_file(dir_ / "drawn.json"), read_file(dir_ / "drawn4.tmj"));
  for (const auto& [map, output] : {std::pair{"drawn.json", "drawn.d"},
                                    std::pair{"DRAWN2.JSON", "DRAWN2.d"},
                                    std::pair{"drawn3.Json", "drawn3.d"}}) {
    SCOPED_TRACE(map);
    const RunResult r = run(mapbake_path(), {map}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find(std::string(output) + "を出力しました。\n"),
              std::string::npos);
    EXPECT_EQ(read_file(dir_ / output), expected_console_map());
  }
}

// Tiled before 1.0 wrote a DOCTYPE that names its DTD; the installed Tiled
// still opens such a map, and MAPBAKE reads past it as Tiled does. One
// with an internal subset, which could declare entities, stays refused.
TEST_F(RealTiled, OldTiledsDoctype) {
  attributed_tileset();
  const std::string drawn = drawn_tmx(
      "field.tsx", "<data encoding=\"csv\">\n" + gid_list(",") + "\n</data>");
  const std::string map_start = "<map ";
  std::string old = drawn;
  old.insert(
      old.find(map_start),
      "<!DOCTYPE map SYSTEM \"http://mapeditor.org/dtd/1.0/map.dtd\">\n");
  write_file(dir_ / "old.tmx", old);
  tiled({"--export-map", "tmx", "old.tmx", "resaved.tmx"});
  for (const char* map : {"old.tmx", "resaved.tmx"}) {
    SCOPED_TRACE(map);
    const RunResult r = run(mapbake_path(), {map}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(
        read_file(dir_ /
                  (std::string(map).substr(0, std::strlen(map) - 4) + ".d")),
        expected_console_map());
  }
  std::string subset = drawn;
  subset.insert(subset.find(map_start),
                "<!DOCTYPE map SYSTEM \"map.dtd\" [<!ENTITY w \"1,1,1\">]>\n");
  write_file(dir_ / "subset.tmx", subset);
  const RunResult r = run(mapbake_path(), {"subset.tmx"}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.text,
      kMapbakeBanner +
          "コンバート元ファイル: subset.tmx\nsubset.tmx の DOCTYPE は古い "
          "Tiled のもの (<!DOCTYPE map SYSTEM \"...\">) ではありません。"
          "エンティティを宣言も展開もしないため、ほかの DOCTYPE のある"
          "ファイルは読みません\n");
  EXPECT_FALSE(exists(dir_ / "subset.d"));
}

// A tileset of separate pictures has no sheet behind it, so no chrdata.d
// can match its tiles: refused always, external or embedded, whatever its
// tiles' size.
TEST_F(RealTiled, AnImageCollectionIsRefused) {
  chipcut("field.bmp");
  write_file(
      dir_ / "pictures.tsx",
      std::string(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<tileset version=\"1.8\" name=\"pictures\" tilewidth=\"32\" "
          "tileheight=\"32\" tilecount=\"2\" columns=\"0\">\n"
          " <grid orientation=\"orthogonal\" width=\"1\" height=\"1\"/>\n"
          " <tile id=\"0\"><image width=\"32\" height=\"32\" "
          "source=\"field.BM_/Bmp000.bmp\"/></tile>\n"
          " <tile id=\"1\"><image width=\"32\" height=\"32\" "
          "source=\"field.BM_/Bmp001.bmp\"/></tile>\n</tileset>\n"));
  tiled({"--export-tileset", "tsx", "pictures.tsx", "collection.tsx"});
  tiled({"--export-tileset", "json", "pictures.tsx", "collection.tsj"});
  std::string gids;
  for (int i = 0; i < kWidth * kHeight; ++i)
    gids += i ? (i % 3 ? ",1" : ",2") : "1";
  for (const char* tileset : {"collection.tsx", "collection.tsj"}) {
    SCOPED_TRACE(tileset);
    write_file(dir_ / "m.tmx", drawn_tmx(tileset, "<data encoding=\"csv\">" +
                                                      gids + "</data>"));
    tiled(
        {"--export-map", "--embed-tilesets", "json", "m.tmx", "embedded.tmj"});
    for (const char* map : {"m.tmx", "embedded.tmj"}) {
      SCOPED_TRACE(map);
      const RunResult r = run(mapbake_path(), {map}, dir_.path());
      EXPECT_EQ(r.status, 1);
      const std::string file = std::string(map) == "m.tmx" ? tileset : map;
      EXPECT_EQ(
          r.text,
          kMapbakeBanner + "コンバート元ファイル: " + map + "\n" + file +
              " のタイルセットは画像のコレクション (タイルごとに別の画像) "
              "です。chrdata.d と番号が合わないため、CHIPCUT が書いた"
              "シートのタイルセットを使ってください\n");
    }
  }
}

// The sample map drawn for Tiled is the sample editor map: the same
// console map, and the same console text but for the chip names.
TEST(TiledSamples, BakeAsTheEditorMap) {
  TempDir dir;
  for (const char* name : {"field.bmp", "field.rme", "field.tsx", "field.tmx"})
    write_file(dir / name, read_file(std::string(SAMPLES_DIR) + "/" + name));
  ASSERT_EQ(run(mapbake_path(), {"field.rme"}, dir.path()).status, 0);
  const Bytes from_editor_map = read_file(dir / "field.d");
  const RunResult r = run(mapbake_path(), {"field.tmx"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_EQ(read_file(dir / "field.d"), from_editor_map);
  EXPECT_NE(r.text.find("マップサイズ: 20 x 12 \nチップ数 : 8\n"), std::string::npos);
}

// A tileset's source is relative to the map's directory, with '\\' as a
// separator as a Windows user's file has it; what is not a regular file
// (a pipe would never end) is refused as a missing one.
TEST(TiledSamples, TilesetSources) {
  TempDir dir;
  ::mkdir((dir / "maps").c_str(), 0755);
  ::mkdir((dir / "maps/sets").c_str(), 0755);
  write_file(dir / "maps/sets/field.tsx",
             read_file(std::string(SAMPLES_DIR) + "/field.tsx"));
  std::string map = text_of(read_file(std::string(SAMPLES_DIR) + "/field.tmx"));
  map.replace(map.find("source=\"field.tsx\""), 18, "source=\"sets\\field.tsx\"");
  write_file(dir / "maps/field.tmx", map);
  RunResult r = run(mapbake_path(), {"maps/field.tmx"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.text;

  ASSERT_EQ(::mkfifo((dir / "maps/pipe.tsx").c_str(), 0644), 0);
  map.replace(map.find("sets\\field.tsx"), 14, "pipe.tsx");
  write_file(dir / "maps/pipe.tmx", map);
  r = run(mapbake_path(), {"maps/pipe.tmx"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.text.find("maps/pipe.tmx のタイルセット pipe.tsx が読めません"),
            std::string::npos)
      << r.text;
}

}  // namespace

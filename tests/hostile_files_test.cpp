// Files made to hurt: JSON nested far deeper than any map, values of
// hundreds of megabytes the map does not need, runs that cannot get the
// memory they need, and names that hold control characters. Each ends as
// any refusal does, with status 1 and a message, never with a crash or an
// abort, and no name reaches the terminal with its control characters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "tests/layer_data.h"
#include "tests/support.h"

namespace {

const std::string kMapbakeBanner =
    "MAPBAKE バージョン 1.0 - マップエディタのデータ(.rme)を GAME BASIC for "
    "SEGASATURN 用のマップに変換します\n";

// A 10 x 10 map of chip 0 in JSON, its tileset named by source; extra
// goes among the map's fields.
std::string json_map(const std::string& source, const std::string& extra = "") {
  std::string cells;
  for (int i = 0; i < 100; ++i) cells += i ? ",1" : "1";
  return "{\"type\":\"map\",\"orientation\":\"orthogonal\",\"width\":10,"
         "\"height\":10,\"tilewidth\":16,\"tileheight\":16,\"infinite\":"
         "false," +
         extra + "\"tilesets\":[{\"firstgid\":1,\"source\":\"" + source +
         "\"}],\"layers\":[{\"type\":\"tilelayer\",\"name\":\"a\",\"id\":1,"
         "\"width\":10,\"height\":10,\"data\":[" +
         cells + "]}]}";
}

// A tileset of one tile; extra goes among its fields.
std::string json_tileset(const std::string& extra = "") {
  return "{\"type\":\"tileset\",\"tilewidth\":16,\"tileheight\":16," + extra +
         "\"tilecount\":1,\"columns\":1,\"image\":\"t.bmp\"}";
}

std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

// An attribute whose value is nested as deep as asked.
std::string deep_tiles(int depth) {
  return "\"tiles\":[{\"id\":0,\"properties\":[{\"name\":\"attribute\","
         "\"type\":\"int\",\"value\":" +
         nested(depth) + "}]}],";
}

// What MAPBAKE prints before a refusal of file.
std::string refused(const std::string& file, const std::string& message) {
  return kMapbakeBanner + "コンバート元ファイル: " + file + "\n" + message;
}

// 80,000 levels of JSON overflowed a stack of 8 MiB once it was printed,
// and 10,000 one of 1 MiB, the main thread's stack on Windows: each is
// refused while it is read, on that small stack.
TEST(HostileFiles, DeepJsonIsRefusedOnTheSmallestStack) {
  std::string attribute = json_map("t.tsj");
  attribute.replace(attribute.find("\"tilesets\""), 0, deep_tiles(80000));
  std::string layer_id = json_map("t.tsj");
  layer_id.replace(layer_id.find("\"id\":1"), 6, "\"id\":" + nested(80000));
  std::string csv = "1";
  for (int i = 1; i < 100; ++i) csv += ",1";
  const std::string tmx =
      "<?xml version=\"1.0\"?>\n<map orientation=\"orthogonal\" width=\"10\" "
      "height=\"10\" tilewidth=\"16\" tileheight=\"16\"><tileset "
      "firstgid=\"1\" "
      "source=\"deep.tsj\"/><layer name=\"a\" width=\"10\" height=\"10\">"
      "<data encoding=\"csv\">" +
      csv + "</data></layer></map>";
  struct Case {
    const char* what;
    std::string map;
    std::string text;
    std::string deep_file;  // the file the message names
  } cases[] = {
      {"an attribute's value", "m.tmj", attribute, "m.tmj"},
      {"a layer's id", "m.tmj", layer_id, "m.tmj"},
      {"a property of the map", "m.tmj",
       json_map("t.tsj",
                "\"properties\":[{\"name\":\"p\",\"type\":\"class\","
                "\"value\":" +
                    nested(10000) + "}],"),
       "m.tmj"},
      {"a tileset file a TMX map names", "m.tmx", tmx, "deep.tsj"},
      {"a tileset file a JSON map names", "m.tmj", json_map("deep.tsj"),
       "deep.tsj"},
  };
  TempDir dir;
  write_file(dir / "t.tsj", json_tileset());
  write_file(dir / "deep.tsj", json_tileset(deep_tiles(80000)));
  RunOptions options;
  options.stack_limit = 1 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / c.map, c.text);
    const RunResult r = run(mapbake_path(), {c.map}, dir.path(), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text,
              refused(c.map, c.deep_file + " の JSON の入れ子が深すぎます "
                                           "(100 段を超えています)\n"));
    EXPECT_FALSE(exists(dir / "m.d"));
  }
  // As deep as the limit, and no deeper, is read.
  write_file(dir / "m.tmj",
             json_map("t.tsj", "\"properties\":[{\"name\":\"p\",\"value\":" +
                                   nested(97) + "}],"));
  const RunResult r = run(mapbake_path(), {"m.tmj"}, dir.path(), options);
  EXPECT_EQ(r.status, 0) << r.text;
}

// XML as deep: its own message, with the line.
TEST(HostileFiles, DeepXmlIsNestedTooDeeply) {
  TempDir dir;
  std::string deep =
      "<?xml version=\"1.0\"?>\n<map orientation=\"orthogonal\" width=\"10\" "
      "height=\"10\" tilewidth=\"16\" tileheight=\"16\">\n";
  for (int i = 0; i < 100000; ++i) deep += "<group>";
  write_file(dir / "m.tmx", deep);
  RunOptions options;
  options.stack_limit = 1 << 20;
  const RunResult r = run(mapbake_path(), {"m.tmx"}, dir.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text,
            refused("m.tmx", "m.tmx の XML の入れ子が深すぎます (3 行目)\n"));
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizers reserve terabytes of address space, so these run in the
// other builds only.

// What the map does not need is passed over as it is read: a JSON map
// takes no more than four times its size, and 64 MiB, of address space,
// the program's own included. Held as a document, an array of 32 MB of
// empty objects took more than a gigabyte.
TEST(HostileFiles, HugeJsonValuesInBoundedMemory) {
  constexpr size_t kBytes = 32u << 20;
  std::string objects = "[{}";
  while (objects.size() < kBytes) objects += ",{}";
  objects += "]";
  std::string zeros = "[0";
  while (zeros.size() < kBytes) zeros += ",0";
  zeros += "]";
  std::string long_string = "\"" + std::string(kBytes, 'x') + "\"";
  TempDir dir;
  write_file(dir / "t.tsj", json_tileset());
  for (const std::string* value : {&objects, &zeros, &long_string}) {
    const std::string map =
        json_map("t.tsj",
                 "\"properties\":[{\"name\":\"p\",\"type\":\"string\","
                 "\"value\":" +
                     *value + "}],");
    write_file(dir / "m.tmj", map);
    RunOptions options;
    options.memory_limit = static_cast<long>(4 * map.size() + (64 << 20));
    const RunResult r = run(mapbake_path(), {"m.tmj"}, dir.path(), options);
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(read_file(dir / "m.d").size(), 104u);
  }
}

// A run that cannot get the memory it needs says so and ends with status
// 1, its outputs gone, as after any error: no abort.
TEST(HostileFiles, OutOfMemoryIsAMessage) {
  TempDir dir;
  std::string cells;
  // 24 MB: spaces may stand around the commas.
  const std::string cell = "1" + std::string(22, ' ') + ",";
  for (int i = 0; i < 1000 * 1000 - 1; ++i) cells += cell;
  cells += "1";
  write_file(dir / "t.tsj", json_tileset());
  const std::string map =
      "<?xml version=\"1.0\"?>\n<map orientation=\"orthogonal\" width=\"1000\" "
      "height=\"1000\" tilewidth=\"16\" tileheight=\"16\"><tileset "
      "firstgid=\"1\" "
      "source=\"t.tsj\"/><layer name=\"a\" width=\"1000\" height=\"1000\">"
      "<data encoding=\"csv\">" +
      cells + "</data></layer></map>";
  write_file(dir / "big.tmx", map);
  write_file(dir / "big.d", std::string("earlier"));
  const Tree before = snapshot(dir.path());
  RunOptions options;
  options.memory_limit = 16 << 20;  // less than the map's 24 MB
  RunResult r = run(mapbake_path(), {"big.tmx"}, dir.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text, refused("big.tmx", "メモリが足りないため、やめました\n"));
  EXPECT_EQ(snapshot(dir.path()), before);
  options.locale = {"LANG=en_US.UTF-8"};
  r = run(mapbake_path(), {"big.tmx"}, dir.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("big.tmx\nNot enough memory: the run stopped\n"),
            std::string::npos)
      << r.output;

  // MAPVIEW's threads deflate the pictures of a large map; one that cannot
  // get its memory fails the run as the caller's own allocation would,
  // whether the program needs fewer threads for it or not.
  Bytes console = {0x03, 0xE8, 0x03, 0xE8};
  console.resize(4 + 1000 * 1000, 0x01);
  write_file(dir / "big.d", console);
  write_file(dir / "paldata.d", Bytes(512, 0x21));
  Bytes characters = {2, 0};
  characters.resize(2 + 2 * 256, 5);
  write_file(dir / "chrdata.d", characters);
  const Tree before_view = snapshot(dir.path());
  options.locale = {"LC_ALL=C"};
  for (long limit : {16L << 20, 48L << 20}) {
    SCOPED_TRACE(limit);
    options.memory_limit = limit;
    r = run(mapview_path(), {"big.d"}, dir.path(), options);
    if (r.status == 0) {
      std::remove((dir / "big.d.png").c_str());
      std::remove((dir / "big.d.attr.png").c_str());
      continue;
    }
    EXPECT_EQ(r.status, 1);
    const std::string message = "メモリが足りないため、やめました\n";
    ASSERT_GE(r.text.size(), message.size());
    EXPECT_EQ(r.text.substr(r.text.size() - message.size()), message);
    EXPECT_EQ(snapshot(dir.path()), before_view);
  }
}

// A large zlib layer takes pages of its own for its stream and its gids:
// wherever the memory runs out, the run says so with status 1, or has
// enough and bakes the map.
TEST(HostileFiles, OutOfMemoryInALargeZlibLayer) {
  TempDir dir;
  std::string gids;
  uint32_t state = 7;
  for (int i = 0; i < 1000 * 1000; ++i) {
    state = state * 1103515245u + 12345u;
    gids += static_cast<char>(1 + (state >> 16) % 4);
    gids += std::string(3, '\0');
  }
  write_file(dir / "t.tsj",
             "{\"type\":\"tileset\",\"tilewidth\":16,"
             "\"tileheight\":16,\"tilecount\":4,\"columns\":2,"
             "\"image\":\"t.bmp\"}");
  write_file(dir / "big.tmx",
             "<?xml version=\"1.0\"?>\n<map orientation=\"orthogonal\" "
             "width=\"1000\" height=\"1000\" tilewidth=\"16\" "
             "tileheight=\"16\"><tileset firstgid=\"1\" source=\"t.tsj\"/>"
             "<layer name=\"a\" width=\"1000\" height=\"1000\"><data "
             "encoding=\"base64\" compression=\"zlib\">" +
                 base64(deflated(gids, false, 1)) + "</data></layer></map>");
  RunOptions options;
  bool baked = false, refused_for_memory = false;
  for (long mib = 8; mib <= 64; mib += 2) {
    SCOPED_TRACE(mib);
    options.memory_limit = mib << 20;
    const RunResult r = run(mapbake_path(), {"big.tmx"}, dir.path(), options);
    const std::string message = "メモリが足りないため、やめました\n";
    if (r.status == 0) {
      baked = true;
      EXPECT_EQ(read_file(dir / "big.d").size(), 4u + 1000 * 1000);
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.text;
    ASSERT_GE(r.text.size(), message.size());
    EXPECT_EQ(r.text.substr(r.text.size() - message.size()), message);
    refused_for_memory = true;
  }
  EXPECT_TRUE(baked);
  EXPECT_TRUE(refused_for_memory);
}

#endif  // !defined(__SANITIZE_ADDRESS__)

// Names from files and from the command line reach the terminal with their
// control characters shown as \xNN: ESC ]0;...BEL would retitle the window
// and ESC [2J clear the screen. Japanese passes as it stands.
TEST(HostileFiles, ControlCharactersInNamesAreShownEscaped) {
  const std::string evil = "\x1b]0;PWNED\x07\x1b[2J";
  const std::string shown = "\\x1b]0;PWNED\\x07\\x1b[2J";
  TempDir dir;
  write_file(dir / "t.tsj", json_tileset());
  write_file(dir / (evil + ".tsx"), std::string("<tileset"));  // broken

  // A tileset source that names a broken file.
  write_file(dir / "source.tmj",
             json_map("\\u001b]0;PWNED\\u0007\\u001b[2J.tsx"));
  RunResult r = run(mapbake_path(), {"source.tmj"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.text,
            refused("source.tmj",
                    shown + ".tsx の XML が正しくありません (1 行目)\n"));

  // A layer's name, and Japanese in another's.
  std::string map = json_map("t.tsj");
  const std::string layer =
      "{\"type\":\"tilelayer\",\"name\":\"NAME\",\"id\":2,\"width\":10,"
      "\"height\":10,\"data\":[]}";
  std::string two = layer, named = layer;
  two.replace(two.find("NAME"), 4, "\\u001b[2J\\u001b]0;\\u0007");
  map.replace(map.rfind("]}"), 2, "," + two + "]}");
  write_file(dir / "layer.tmj", map);
  r = run(mapbake_path(), {"layer.tmj"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.text.find("(2 つ目: \\x1b[2J\\x1b]0;\\x07)"), std::string::npos)
      << r.text;
  named.replace(named.find("NAME"), 4, "草原");
  map = json_map("t.tsj");
  map.replace(map.rfind("]}"), 2, "," + named + "]}");
  write_file(dir / "layer.tmj", map);
  r = run(mapbake_path(), {"layer.tmj"}, dir.path());
  // Paths and names print as the bytes they are: here UTF-8.
  EXPECT_NE(r.output.find("草原)"), std::string::npos) << r.output;

  // A chip's name in an editor map, beside a Shift-JIS one (地図).
  MapPlan plan;
  plan.chips = {{"a" + evil + "b", "", 0}, {"\x92\x6e\x90\x7d", "", 1}};
  write_file(dir / "chips.rme", make_map(plan));
  r = run(mapbake_path(), {"chips.rme"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.text.find("  0: a" + shown + "b\n  1: 地図\n"), std::string::npos)
      << r.text;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);

  // A path on the command line, for each program.
  write_file(dir / (evil + ".rme"), make_map(plan));
  r = run(mapbake_path(), {evil + ".rme"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.text.find("コンバート元ファイル: " + shown + ".rme\n"),
            std::string::npos);
  EXPECT_NE(r.text.find(shown + ".dを出力しました。\n"), std::string::npos);
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);

  write_file(dir / (evil + ".bmp"), make_bitmap({}));
  r = run(chipcut_path(), {evil + ".bmp"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.text.find(shown + ".BM_\\Bmp000.bmp\n"), std::string::npos)
      << r.text;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);

  r = run(mapview_path(), {evil + ".d"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_NE(r.text.find(shown + ".d.attr.png\n"), std::string::npos) << r.text;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
  r = run(mapview_path(), {evil + "none.d"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.text.find(shown + "none.d がオープンできませんでした\n"),
            std::string::npos)
      << r.text;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
}

}  // namespace

// The Windows programs, cross-built and run under Wine, against the Linux
// build: the same inputs give the same files, the same console text (but
// for its CR LF line ends) and the same exit status. Then what only a
// Windows user meets: drive letters, backslashes, paths longer than
// MAX_PATH, and Shift-JIS names whose second byte is '\'.
//
// Run when WINDOWS_PROGRAMS names the cross build's directory and WINE
// the Wine loader (tests/run_all.sh sets both, with a Japanese locale, so
// that the ANSI code page is 932). The cases that need POSIX stay in the
// Linux suite only: a file-size limit (RLIMIT_FSIZE), another user
// (sticky directories, permissions), immutable files, symbolic links,
// signals, a console that cannot be written (/dev/full).
#include <gtest/gtest.h>
#include <poll.h>

#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "tests/png_builder.h"
#include "tests/support.h"

namespace {

std::string windows_program(const std::string& name) {
  const char* dir = std::getenv("WINDOWS_PROGRAMS");
  if (!dir || !*dir) return "";
  const std::string folder = name == "chipcut"   ? "tileset"
                             : name == "mapbake" ? "mapconv"
                                                 : name;
  return std::string(dir) + "/" + folder + "/" + name + ".exe";
}

std::string linux_program(const std::string& name) {
  return name == "chipcut"   ? chipcut_path()
         : name == "mapbake" ? mapbake_path()
         : name == "mapcut"  ? mapcut_path()
                             : mapview_path();
}

#define SKIP_WITHOUT_WINE()                                       \
  if (windows_program("chipcut").empty() || !std::getenv("WINE")) \
  GTEST_SKIP() << "WINDOWS_PROGRAMS and WINE are not set"

// The suite's Japanese locale, which gives Wine the code page 932.
std::vector<std::string> japanese_locale() {
  const char* all = std::getenv("LC_ALL");
  return {std::string("LC_ALL=") + (all && *all ? all : "ja_JP.UTF-8")};
}

RunResult run_windows(const std::string& name,
                      const std::vector<std::string>& args,
                      const std::string& directory,
                      const std::vector<std::string>& locale = japanese_locale()) {
  std::vector<std::string> wine_args = {windows_program(name)};
  wine_args.insert(wine_args.end(), args.begin(), args.end());
  RunOptions options;
  options.locale = locale;
  return run(std::getenv("WINE"), wine_args, directory, options);
}

// The Windows console's text with its CR LF line ends made LF, or a note
// that a line end lacked its CR.
std::string without_crs(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      return "<a line end without CR in: " + text + ">";
    out += text[i];
  }
  return out;
}

struct Step {
  std::string program;
  std::vector<std::string> args;
};

TEST(Windows, SameResultsAsTheLinuxBuild) {
  SKIP_WITHOUT_WINE();
  const std::string samples = SAMPLES_DIR;
  auto copy_samples = [samples](const TempDir& d) {
    for (const char* name : {"field.bmp", "field.rme", "field.tsx", "field.tmx"})
      write_file(d / name, read_file(samples + "/" + name));
  };
  auto with_bitmap = [](BitmapPlan plan) {
    return [plan](const TempDir& d) {
      write_file(d / "FIELD.BMP", make_bitmap(plan));
    };
  };
  BitmapPlan full;
  full.width = full.height = 128;
  BitmapPlan rle;
  rle.width = 32;
  rle.compression = 1;
  rle.rle = {0,  32, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
             14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
             29, 30, 31, 32, 0,  0,  16, 9,  0,  2,  4,  3,  0,  1};
  BitmapPlan deep;
  deep.bits_per_pixel = 24;
  MapPlan map;
  map.width = 30;
  map.height = 20;
  map.chips = {{"grass", "a", 0},
               {"wall", "b", 1},
               {"\x83\x5e\x83\x43\x83\x8b", "c", 3}};
  map.aux_count = 1;
  map.aux = {{1, 2, "x", "", "yz", 3}};
  for (int i = 0; i < 600; ++i) map.cells.push_back(i % 5 - 1);
  // A map drawn as one picture, 22 x 12 cells of 7 chips, and the same
  // picture changed: a chip less, two more, a row more.
  auto drawn = [](int rows, int kinds) {
    BitmapPlan plan;
    plan.width = 16 * 22;
    plan.height = 16 * rows;
    plan.pixel = [kinds](int x, int y) {
      const int chip = (x / 16 * 3 + y / 16 * 5) % kinds;
      return static_cast<uint8_t>(chip == 2 ? 200 : chip * 31 + (x ^ y) % 16);
    };
    return plan;
  };
  PngPlan drawn_png;
  drawn_png.width = 16 * 10;
  drawn_png.height = 16 * 11;
  drawn_png.depth = 4;
  drawn_png.pixel = [](int x, int y) {
    return static_cast<uint8_t>((x / 16 + y / 16) % 3 + (x % 16 == y % 16));
  };
  PngPlan too_many = drawn_png;
  too_many.depth = 8;
  too_many.pixel = [](int x, int y) { return static_cast<uint8_t>(x / 16 * 11 + y / 16); };

  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::vector<Step> steps;
  } const cases[] = {
      {"the road on the samples, twice",
       copy_samples,
       {{"chipcut", {"field.bmp"}},
        {"mapbake", {"field.rme"}},
        {"mapview", {"field.d"}},
        {"mapview", {"chrdata.d"}},
        {"mapbake", {"field.tmx"}},
        {"chipcut", {"field.bmp"}},
        {"mapbake", {"field.rme"}},
        {"mapview", {"field.d"}}}},
      {"64 chips",
       with_bitmap(full),
       {{"chipcut", {"FIELD.BMP"}},
        {"mapbake", {"FIELD.rme"}},
        {"mapview", {"FIELD.d"}},
        {"mapview", {"chrdata.d"}}}},
      {"RLE8", with_bitmap(rle), {{"chipcut", {"FIELD.BMP"}}}},
      {"24 bits", with_bitmap(deep), {{"chipcut", {"FIELD.BMP"}}}},
      {"drawn map with chips the sheet lacks",
       [&](const TempDir& d) {
         with_bitmap(BitmapPlan{})(d);
         write_file(d / "M.rme", make_map(map));
       },
       {{"chipcut", {"FIELD.BMP"}},
        {"mapbake", {"M.rme"}},
        {"mapview", {"M.d"}}}},
      {"directory at an output",
       [&](const TempDir& d) {
         with_bitmap(BitmapPlan{})(d);
         std::filesystem::create_directory(d / "chrdata.d");
       },
       {{"chipcut", {"FIELD.BMP"}}}},
      {"a map drawn as one picture, then changed",
       [&](const TempDir& d) {
         write_file(d / "LEVEL.BMP", make_bitmap(drawn(12, 7)));
         write_file(d / "TOWN.PNG", make_png(drawn_png));
       },
       {{"mapcut", {"LEVEL.BMP"}},
        {"chipcut", {"LEVEL.chips.png"}},
        {"mapbake", {"LEVEL.tmx"}},
        {"mapview", {"LEVEL.d"}},
        {"mapcut", {"TOWN.PNG"}},
        {"mapcut", {"TOWN.PNG"}}}},
      {"a later run of MAPCUT over the changed picture",
       [&](const TempDir& d) {
         write_file(d / "LEVEL.BMP", make_bitmap(drawn(12, 7)));
         ASSERT_EQ(run(mapcut_path(), {"LEVEL.BMP"}, d.path()).status, 0);
         Bytes tileset = read_file(d / "LEVEL.tsx");
         std::string text(tileset.begin(), tileset.end());
         const std::string zero = "type=\"int\" value=\"0\"/>";
         text.replace(text.find(zero), zero.size(), "type=\"int\" value=\"1\"/>");
         write_file(d / "LEVEL.tsx", text);
         write_file(d / "LEVEL.BMP", make_bitmap(drawn(13, 9)));
       },
       {{"mapcut", {"LEVEL.BMP"}}, {"mapbake", {"LEVEL.rme"}}}},
      {"MAPCUT refusals",
       [&](const TempDir& d) {
         write_file(d / "MANY.PNG", make_png(too_many));
         write_file(d / "LEVEL.BMP", make_bitmap(drawn(12, 7)));
         write_file(d / "LEVEL.rme", std::string("drawn"));
       },
       {{"mapcut", {"MANY.PNG"}},
        {"mapcut", {"LEVEL.BMP"}},
        {"mapcut", {"LEVEL.rme"}},
        {"mapcut", {}},
        {"mapcut", {"NONE.BMP"}}}},
      // On code page 932 as in the C locale: a bitmap's type is never
      // looked at, and a file that is no PNG is read as a bitmap.
      {"no type, no picture, and names that would destroy a file",
       [&](const TempDir& d) {
         Bytes typeless = make_bitmap(BitmapPlan{});
         typeless[0] = typeless[1] = 'X';
         write_file(d / "FIELD.BMP", typeless);
         write_file(d / "EMPTY.BMP", Bytes{});
         write_file(d / "PHOTO.JPG", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10});
         write_file(d / "L.d.png", make_bitmap(BitmapPlan{}));
         write_file(d / "chrdata.rme", make_map(MapPlan{}));
       },
       {{"chipcut", {"FIELD.BMP"}},
        {"chipcut", {"EMPTY.BMP"}},
        {"chipcut", {"PHOTO.JPG"}},
        {"chipcut", {"L.d.png"}},
        {"mapbake", {"chrdata.rme"}}}},
      {"missing files and arguments",
       [](const TempDir&) {},
       {{"chipcut", {}},
        {"chipcut", {"NONE.BMP"}},
        {"mapbake", {"a", "b"}},
        {"mapbake", {"NONE.rme"}},
        {"mapview", {}},
        {"mapview", {"NONE.d"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir on_linux, on_windows;
    c.setup(on_linux);
    c.setup(on_windows);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.program +
                   (step.args.empty() ? "" : " " + step.args[0]));
      const RunResult linux_run =
          run(linux_program(step.program), step.args, on_linux.path());
      const RunResult windows_run =
          run_windows(step.program, step.args, on_windows.path());
      EXPECT_EQ(windows_run.status, linux_run.status);
      EXPECT_EQ(without_crs(windows_run.output), linux_run.output);
      EXPECT_EQ(snapshot(on_windows.path()), snapshot(on_linux.path()));
    }
  }
}

std::string backslashes(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Paths as a dropped file gives them: with a drive letter (Wine maps Z: to
// /), relative with backslashes, and longer than MAX_PATH; and as typed in
// a POSIX-like shell, with '/'.
TEST(Windows, DosPaths) {
  SKIP_WITHOUT_WINE();
  TempDir dir;
  const std::string deep = make_deep_directory(dir.path(), 300);
  struct Case {
    std::string directory;  // below dir, with '/'
    std::string argument;
    std::string prefix;  // as printed
  } const cases[] = {
      {"sub", "Z:" + backslashes(dir / "sub") + "\\FIELD.BMP",
       "Z:" + backslashes(dir / "sub") + "\\"},
      {"rel/sub", "rel\\sub\\FIELD.BMP", "rel\\sub\\"},
      {deep, backslashes(deep) + "\\FIELD.BMP", backslashes(deep) + "\\"},
      // '/' as Git Bash, MSYS2 and Makefiles type it: every output lands
      // in the directory with the previews, named as typed.
      {"game", "game/FIELD.BMP", "game/"},
      {"z/sub", "Z:" + dir / "z/sub" + "/FIELD.BMP", "Z:" + dir / "z/sub/"},
      {"mix/sub", "mix\\sub/FIELD.BMP", "mix\\sub/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    std::filesystem::create_directories(dir / c.directory);
    write_file(dir / c.directory + "/FIELD.BMP", make_bitmap(BitmapPlan{}));
    const RunResult r = run_windows("chipcut", {c.argument}, dir.path());
    EXPECT_EQ(r.status, 0);
    const std::string text = without_crs(r.output);
    EXPECT_NE(text.find(c.prefix + "paldata.d\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.prefix + "FIELD.BM_\\Bmp000.bmp\n"),
              std::string::npos);
    for (const char* name :
         {"paldata.d", "chrdata.d", "FIELD.rme", "FIELD.BM_/Bmp000.bmp"})
      EXPECT_TRUE(exists(dir / c.directory + "/" + name)) << name;
    const std::string map = c.argument.substr(0, c.argument.size() - 3) + "d";
    ASSERT_EQ(run_windows("mapbake",
                          {c.argument.substr(0, c.argument.size() - 3) + "rme"},
                          dir.path())
                  .status,
              0);
    ASSERT_EQ(run_windows("mapview", {map}, dir.path()).status, 0);
    EXPECT_TRUE(exists(dir / c.directory + "/FIELD.d.png"));
  }
}

// 表 is 95 5C and ソ 83 5C in Shift-JIS: on a Japanese Windows their second
// byte is '\', which must end no directory part.
TEST(Windows, ShiftJisNames) {
  SKIP_WITHOUT_WINE();
  const std::string table = "表", so = "ソ";
  const std::string table_sjis = "\x95\x5C", so_sjis = "\x83\x5C";
  struct Case {
    std::string directory, name;  // UTF-8, as on the Linux side
    std::string directory_sjis, name_sjis;
  } const cases[] = {
      {table, so, table_sjis, so_sjis},
      {so, table, so_sjis, table_sjis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory + "\\" + c.name);
    TempDir dir;
    std::filesystem::create_directory(dir / c.directory);
    write_file(dir / c.directory + "/" + c.name + ".BMP",
               make_bitmap(BitmapPlan{}));
    const RunResult r = run_windows(
        "chipcut", {c.directory + "\\" + c.name + ".BMP"}, dir.path());
    EXPECT_EQ(r.status, 0);
    const std::string prefix = c.directory_sjis + "\\";
    const std::string previews = prefix + c.name_sjis + ".BM_";
    EXPECT_NE(r.output.find("\r\n" + prefix + "paldata.d\r\n"),
              std::string::npos);
    EXPECT_NE(r.output.find("\r\n" + previews + "\\Bmp000.bmp\r\n"),
              std::string::npos);
    const std::string on_disk = dir / c.directory + "/";
    for (const std::string& name :
         {std::string("paldata.d"), std::string("chrdata.d"), c.name + ".rme",
          c.name + ".BM_/Bmp000.bmp"})
      EXPECT_TRUE(exists(on_disk + name)) << name;
    // The starter map names the preview in Shift-JIS, as the editor reads
    // it.
    const Bytes map = read_file(on_disk + c.name + ".rme");
    const std::string picture = previews + "\\Bmp000.bmp";
    EXPECT_NE(std::string(map.begin(), map.end()).find(picture),
              std::string::npos);
  }
}

// MAPCUT names Tiled's files in UTF-8 and everything else in the code
// page, as CHIPCUT does.
TEST(Windows, MapcutShiftJisNames) {
  SKIP_WITHOUT_WINE();
  TempDir dir;
  std::filesystem::create_directory(dir / "表");
  BitmapPlan plan;
  plan.width = plan.height = 160;
  plan.pixel = [](int x, int y) { return static_cast<uint8_t>((x / 16 + y / 16) % 4); };
  write_file(dir / "表/ソ.BMP", make_bitmap(plan));
  const RunResult r = run_windows("mapcut", {"表\\ソ.BMP"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_NE(r.output.find("\r\n\x95\x5C\\\x83\x5C.BM_\\Bmp000.bmp - Bmp003.bmp\r\n"),
            std::string::npos)
      << r.output;
  const Bytes tileset = read_file(dir / "表/ソ.tsx");
  EXPECT_NE(std::string(tileset.begin(), tileset.end())
                .find("name=\"ソ\" tilewidth"),
            std::string::npos);
  EXPECT_NE(std::string(tileset.begin(), tileset.end())
                .find("<image source=\"ソ.chips.png\""),
            std::string::npos);
  for (const char* name : {"ソ.chips.png", "ソ.rme", "ソ.tmx", "ソ.d", "paldata.d",
                           "ソ.BM_/Bmp003.bmp"})
    EXPECT_TRUE(exists(dir / "表/" + name)) << name;
}

// Several pictures dropped together on MAPCUT's icon, in whatever order
// Windows hands them over: one set, named after the first by name, and
// the same files for either order.
TEST(Windows, MapcutTakesEveryLevelDroppedTogether) {
  SKIP_WITHOUT_WINE();
  auto plan = [](int kinds, int shift) {
    BitmapPlan p;
    p.width = p.height = 160;
    p.pixel = [kinds, shift](int x, int y) {
      return static_cast<uint8_t>((x / 16 + y / 16) % kinds + shift);
    };
    return p;
  };
  Tree first;
  for (const std::vector<std::string>& order :
       std::vector<std::vector<std::string>>{{"表\\b.BMP", "表\\ソ.BMP"},
                                             {"表\\ソ.BMP", "表\\b.BMP"}}) {
    TempDir dir;
    std::filesystem::create_directory(dir / "表");
    write_file(dir / "表/ソ.BMP", make_bitmap(plan(4, 0)));
    write_file(dir / "表/b.BMP", make_bitmap(plan(3, 2)));
    const RunResult r = run_windows("mapcut", order, dir.path());
    ASSERT_EQ(r.status, 0) << r.text;
    // "b" comes before "ソ" (0x83 0x5C) in byte order: the set is b, its
    // chips b's 3 and ソ's 2 more, numbered 0 to 4.
    EXPECT_NE(r.output.find("\r\n\x95\x5C\\b.BM_\\Bmp000.bmp - Bmp004.bmp\r\n"),
              std::string::npos)
        << r.output;
    const Bytes map = read_file(dir / "表/ソ.tmx");
    EXPECT_NE(std::string(map.begin(), map.end()).find("source=\"b.tsx\""),
              std::string::npos);
    for (const char* name : {"b.chips.png", "b.tsx", "b.rme", "ソ.rme", "ソ.d",
                             "b.d", "paldata.d", "chrdata.d"})
      EXPECT_TRUE(exists(dir / "表/" + name)) << name;
    EXPECT_FALSE(exists(dir / "表/ソ.chips.png"));
    const Tree now = snapshot(dir / "表");
    if (first.empty()) first = now;
    EXPECT_EQ(now, first);
  }
}

TEST(Windows, PathTheCodePageCannotHold) {
  SKIP_WITHOUT_WINE();
  TempDir dir;
  write_file(dir / "café.BMP", make_bitmap(BitmapPlan{}));
  for (const char* program : {"chipcut", "mapbake", "mapview", "mapcut"}) {
    SCOPED_TRACE(program);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"café.BMP"},
                                               {"--", "café.BMP"}}) {
      const RunResult r = run_windows(program, args, dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(
          r.text.find(
              " のパスには、この Windows の文字コードで表せない文字があります"),
          std::string::npos)
          << r.text;
    }
  }
  EXPECT_EQ(snapshot(dir.path()).size(), 1u);
}

// The language: a locale variable chooses it on Windows too, and the
// texts are the ANSI code page's bytes when redirected; the English names
// a file that does not open and why, and a command line that names no
// one file, as on Linux.
TEST(Windows, LanguageAndFlags) {
  SKIP_WITHOUT_WINE();
  TempDir dir;
  write_file(dir / "map.txt", std::string("x"));
  std::filesystem::create_directory(dir / "maps.d");
  for (const std::string program : {"chipcut", "mapbake", "mapview", "mapcut"}) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"map.txt"},
                                               {"NONE.d"},
                                               {"maps.d"},
                                               {"-x"},
                                               {"a.d", "b.d"}}) {
      SCOPED_TRACE(program + (args.empty() ? "" : " " + args[0]));
      RunOptions english;
      english.locale = {"LANG=en_US.UTF-8"};
      const RunResult on_linux =
          run(linux_program(program), args, dir.path(), english);
      // Japanese asked for where the code page cannot hold it (1252,
      // which Wine takes from LANG) is English when redirected.
      for (const std::vector<std::string>& locale :
           std::vector<std::vector<std::string>>{
               {"LANG=en_US.UTF-8"},
               {"LANG=en_US.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}}) {
        const RunResult r = run_windows(program, args, dir.path(), locale);
        EXPECT_EQ(r.status, on_linux.status);
        EXPECT_EQ(without_crs(r.output), on_linux.output);
      }
      EXPECT_EQ(on_linux.output.rfind(program == "chipcut"   ? "CHIPCUT version"
                                      : program == "mapbake" ? "MAPBAKE version"
                                      : program == "mapcut"  ? "MAPCUT version"
                                                             : "MAPVIEW version",
                                      0),
                0u);
    }
    // /? is a flag here, as --help and -h are everywhere.
    TempDir flags;
    const RunResult usage = run_windows(program, {}, flags.path());
    for (const char* flag : {"/?", "-h", "--help"}) {
      SCOPED_TRACE(flag);
      const RunResult help = run_windows(program, {flag}, flags.path());
      EXPECT_EQ(help.status, 0);
      EXPECT_EQ(help.output, usage.output);
    }
    const RunResult version =
        run_windows(program, {"--version"}, flags.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output,
              usage.output.substr(0, usage.output.find('\n') + 1));
    EXPECT_TRUE(snapshot(flags.path()).empty());
  }
}

// Windows' "Use Unicode UTF-8 for worldwide language support" makes UTF-8
// the ANSI code page, 65001, which Wine gives a locale whose language
// Windows writes in Unicode only, such as Hindi. Paths are then UTF-8, as
// on Linux, and the Japanese texts, redirected, UTF-8 too: the files and
// the text are the Linux build's under a Japanese UTF-8 locale, but for
// the line ends. Tiled's tilesets and maps, which name files in UTF-8,
// are read as on Linux.
TEST(Windows, Utf8AsTheAnsiCodePage) {
  SKIP_WITHOUT_WINE();
  TempDir locales;
  std::vector<std::string> locale = {"LC_ALL=hi_IN.UTF-8", "LANGUAGE=ja"};
  if (const locale_t hindi = ::newlocale(LC_ALL_MASK, "hi_IN.UTF-8", nullptr)) {
    ::freelocale(hindi);
  } else {
    run("/usr/bin/localedef",
        {"-i", "hi_IN", "-f", "UTF-8", locales / "hi_IN.UTF-8"},
        locales.path());
    ASSERT_TRUE(exists(locales / "hi_IN.UTF-8/LC_CTYPE"))
        << "localedef could not make the locale hi_IN.UTF-8";
    locale.push_back("LOCPATH=" + locales.path());
  }
  const std::string folder = "表é", sheet = "タイル";
  TempDir on_linux, on_windows;
  for (const TempDir* d : {&on_linux, &on_windows}) {
    std::filesystem::create_directory(*d / folder);
    write_file(*d / folder + "/" + sheet + ".BMP", make_bitmap(BitmapPlan{}));
    for (const char* name : {"field.bmp", "field.tsx", "field.tmx"})
      write_file(*d / name, read_file(std::string(SAMPLES_DIR) + "/" + name));
  }
  // An editor map from a Japanese Windows: its chip names in Shift-JIS,
  // which a UTF-8 console shows decoded, as Linux shows them.
  MapPlan names;
  names.chips = {{"\x91\x90\x8c\xb4", "a", 0}, {"\x83\x8c\x83\x93\x83\x4b", "b", 1},
                 {"\x82" "A", "c", 0}};
  for (const TempDir* d : {&on_linux, &on_windows})
    write_file(*d / "names.rme", make_map(names));
  const std::string path = folder + "/" + sheet;
  const Step steps[] = {
      {"chipcut", {path + ".BMP"}},        {"mapbake", {path + ".rme"}},
      {"mapview", {path + ".d"}},          {"mapbake", {"field.tmx"}},
      {"mapbake", {folder + "/NONE.rme"}}, {"mapbake", {"names.rme"}},
  };
  RunOptions japanese;
  japanese.locale = {"LANG=ja_JP.UTF-8"};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.program + " " + step.args[0]);
    const RunResult linux_run =
        run(linux_program(step.program), step.args, on_linux.path(), japanese);
    const RunResult windows_run =
        run_windows(step.program, step.args, on_windows.path(), locale);
    EXPECT_EQ(windows_run.status, linux_run.status);
    EXPECT_EQ(without_crs(windows_run.output), linux_run.output);
    EXPECT_EQ(snapshot(on_windows.path()), snapshot(on_linux.path()));
  }
  // Japanese, not English, in UTF-8.
  EXPECT_NE(run_windows("chipcut", {}, on_windows.path(), locale)
                .output.find("CHIPCUT バージョン"),
            std::string::npos);
  EXPECT_NE(run_windows("mapbake", {"names.rme"}, on_windows.path(), locale)
                .output.find("  0: 草原\r\n  1: レンガ\r\n  2: \\x82A\r\n"),
            std::string::npos);
}

// A target that another program holds open without sharing (a virus
// scanner, a viewer, the map editor): released after 300 ms, or after
// 700 ms, longer than half a second, the run succeeds; held for longer than the run waits, the run fails with
// status 1, every output as it was and no temporary file left.
TEST(Windows, OutputHeldByAnotherProgram) {
  SKIP_WITHOUT_WINE();
  const std::string holder =
      std::string(std::getenv("WINDOWS_PROGRAMS")) + "/tests/hold_file.exe";
  for (int hold_ms : {300, 700, 10000}) {
    SCOPED_TRACE(hold_ms);
    TempDir dir;
    write_file(dir / "FIELD.BMP", make_bitmap(BitmapPlan{}));
    write_file(dir / "paldata.d", std::string("old palette"));
    write_file(dir / "chrdata.d", std::string("old characters"));
    Tree expected = snapshot(dir.path());
    const Started held = start(
        std::getenv("WINE"),
        {holder, "chrdata.d", std::to_string(hold_ms), "ready", "release"},
        dir.path());
    for (int i = 0; i < 2000 && !exists(dir / "ready"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(exists(dir / "ready"));
    const RunResult r = run_windows("chipcut", {"FIELD.BMP"}, dir.path());
    write_file(dir / "release", std::string());
    EXPECT_EQ(wait(held).status, 0);
    std::filesystem::remove(dir / "ready");
    std::filesystem::remove(dir / "release");
    const Tree after = snapshot(dir.path());
    if (hold_ms < 1000) {
      EXPECT_EQ(r.status, 0) << r.text;
      EXPECT_NE(after.at("chrdata.d"), expected.at("chrdata.d"));
      EXPECT_NE(after.at("paldata.d"), expected.at("paldata.d"));
      for (const auto& entry : after)
        EXPECT_NE(entry.first.rfind(".~", 0), 0u) << entry.first;
    } else {
      EXPECT_EQ(r.status, 1) << r.text;
      // The one trace of a failed run: the empty preview directory.
      expected["FIELD.BM_/"] = {};
      EXPECT_EQ(after, expected);
    }
  }
}

// A directory's lock file that another program keeps open while it is
// deleted (a virus scanner, the indexer) is busy for as long as it takes:
// the run waits, says so after a second, and goes on once the file is
// gone, never unlocked.
TEST(Windows, ALockFileGoingAwayIsWaitedFor) {
  SKIP_WITHOUT_WINE();
  const std::string holder =
      std::string(std::getenv("WINDOWS_PROGRAMS")) + "/tests/hold_file.exe";
  TempDir dir;
  write_file(dir / "FIELD.BMP", make_bitmap(BitmapPlan{}));
  const Started held =
      start(std::getenv("WINE"),
            {holder, ".~lock", "30000", "ready", "release", "pending"},
            dir.path());
  for (int i = 0; i < 2000 && !exists(dir / "ready"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(exists(dir / "ready"));
  std::filesystem::remove(dir / "ready");
  RunOptions options;
  options.locale = japanese_locale();
  Started chipcut = start(std::getenv("WINE"),
                          {windows_program("chipcut"), "FIELD.BMP"},
                          dir.path(), options);
  // The run says, after a second, that it waits; only then does the lock
  // file go.
  const std::string waiting = converted(
      "を使っているほかの実行が終わるのを待っています", "UTF-8", "CP932");
  std::string said;
  char block[4096];
  for (int i = 0; i < 3000 && said.find(waiting) == std::string::npos; ++i) {
    pollfd out = {chipcut.output_fd, POLLIN, 0};
    if (::poll(&out, 1, 10) == 1) {
      const ssize_t n = ::read(chipcut.output_fd, block, sizeof block);
      if (n <= 0) break;
      said.append(block, static_cast<size_t>(n));
    }
  }
  EXPECT_NE(said.find(waiting), std::string::npos) << decode_cp932(said);
  write_file(dir / "release", std::string());
  EXPECT_EQ(wait(held).status, 0);
  const RunResult r = wait(chipcut);
  EXPECT_EQ(r.status, 0) << decode_cp932(said) << r.text;
  EXPECT_TRUE(exists(dir / "chrdata.d"));
}

// A short relative path under a deep current directory has a full path
// longer than MAX_PATH (a current directory itself cannot be).
TEST(Windows, RelativePathUnderDeepCurrentDirectory) {
  SKIP_WITHOUT_WINE();
  TempDir dir;
  // "Z:" and the directory come to about 250 characters.
  std::string current = dir.path();
  while (current.size() < 248) {
    current +=
        "/" + std::string(std::min<size_t>(100, 248 - current.size()), 'c');
    std::filesystem::create_directory(current);
  }
  const std::string sub(40, 's');
  std::filesystem::create_directory(current + "/" + sub);
  write_file(current + "/" + sub + "/FIELD.BMP", make_bitmap(BitmapPlan{}));
  ASSERT_GT(2 + current.size() + sub.size() + 20, 260u);
  const RunResult r = run_windows("chipcut", {sub + "\\FIELD.BMP"}, current);
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_NE(without_crs(r.output).find(sub + "\\FIELD.BM_\\Bmp000.bmp\n"),
            std::string::npos);
  for (const char* name :
       {"paldata.d", "chrdata.d", "FIELD.rme", "FIELD.BM_/Bmp000.bmp"})
    EXPECT_TRUE(exists(current + "/" + sub + "/" + name)) << name;
  EXPECT_EQ(run_windows("mapbake", {sub + "\\FIELD.rme"}, current).status, 0);
  EXPECT_TRUE(exists(current + "/" + sub + "/FIELD.d"));
}

// Names that Windows keeps for devices, in any directory and with any
// extension, and \\.\ paths: the run ends when the input is opened, with
// status 1, before anything is made, and never reads from or waits on
// the device.
TEST(Windows, DeviceNames) {
  SKIP_WITHOUT_WINE();
  const Step steps[] = {
      {"chipcut", {"COM1.bmp"}},   {"chipcut", {"CON"}},
      {"chipcut", {"aux .bmp"}},   {"chipcut", {"sub\\LPT1.BMP"}},
      {"chipcut", {"\\\\.\\NUL"}}, {"mapbake", {"AUX.rme"}},
      {"mapbake", {"NUL.rme"}},    {"mapbake", {"conin$.rme"}},
      {"mapview", {"PRN.d"}},      {"mapview", {"CONOUT$"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.program + " " + step.args[0]);
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    const RunResult r = run_windows(step.program, step.args, dir.path());
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_EQ(snapshot(dir.path()), (Tree{{"sub/", {}}}));
  }
}

// The Tiled export on Windows writes the map into a folder under %TEMP%
// and runs mapbake.exe there: Tiled writes the tileset's source relative
// to that folder with '/' (or, on another drive, as an absolute path with
// '/'), and both must reach the same tileset.
TEST(Windows, MapsAsTheTiledExportWritesThem) {
  SKIP_WITHOUT_WINE();
  TempDir dir;
  std::filesystem::create_directories(dir / "maps/tiles");
  std::filesystem::create_directories(dir / "temp/consolemap-x");
  write_file(dir / "maps/tiles/sheet.tsx",
             std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<tileset version=\"1.8\" tiledversion=\"1.8.2\" "
                         "name=\"sheet\" tilewidth=\"16\" tileheight=\"16\" "
                         "tilecount=\"2\" columns=\"2\">\n"
                         " <image source=\"sheet.bmp\" width=\"32\" "
                         "height=\"16\"/>\n"
                         " <tile id=\"1\"><properties><property "
                         "name=\"attribute\" type=\"int\" value=\"1\"/>"
                         "</properties></tile>\n</tileset>\n"));
  std::string cells;
  Bytes expected = {0x00, 0x0A, 0x00, 0x0A};
  for (int k = 0; k < 100; ++k) {
    cells += std::string(k % 3 == 0 ? "2" : "1") + (k < 99 ? "," : "\n");
    expected.push_back(k % 3 == 0 ? 0x81 : 0x00);
  }
  for (const std::string& source :
       {std::string("../../maps/tiles/sheet.tsx"),
        "Z:" + dir.path() + "/maps/tiles/sheet.tsx"}) {
    SCOPED_TRACE(source);
    write_file(dir / "temp/consolemap-x/consolemap-export.tmx",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<map version=\"1.8\" tiledversion=\"1.8.2\" "
               "orientation=\"orthogonal\" renderorder=\"right-down\" "
               "width=\"10\" height=\"10\" tilewidth=\"16\" "
               "tileheight=\"16\" infinite=\"0\" nextlayerid=\"2\" "
               "nextobjectid=\"1\">\n <tileset firstgid=\"1\" source=\"" +
                   source +
                   "\"/>\n <layer id=\"1\" name=\"L\" width=\"10\" "
                   "height=\"10\">\n  <data encoding=\"csv\">\n" +
                   cells + "</data>\n </layer>\n</map>\n");
    const RunResult r = run_windows("mapbake", {"--", "consolemap-export.tmx"},
                                    dir / "temp/consolemap-x");
    EXPECT_EQ(r.status, 0) << decode_cp932(r.output);
    EXPECT_EQ(read_file(dir / "temp/consolemap-x/consolemap-export.d"),
              expected);
  }
}

}  // namespace

// PNG sheets: the same files and messages from both builds, accepted or
// refused.
TEST(Windows, PngSheetsAsTheLinuxBuild) {
  SKIP_WITHOUT_WINE();
  PngPlan interlaced;
  interlaced.width = 64;
  interlaced.height = 32;
  interlaced.depth = 4;
  interlaced.interlaced = true;
  interlaced.filter = -1;
  interlaced.idat_sizes = {0, 30, 50};
  PngPlan broken = interlaced;
  broken.width = 48;  // the stream is the 64-pixel picture's
  std::vector<PngChunk> bad = png_chunks(interlaced);
  bad[0].data = png_ihdr(48, 32, 4, 3, 1);
  PngPlan rgb;
  rgb.colour_type = 2;
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"4 bits, interlaced", make_png(interlaced)},
      {"stream of another picture", png_file(bad)},
      {"RGB", make_png(rgb)},
      {"sample", read_file(std::string(SAMPLES_DIR) + "/field.png")},
  };
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    TempDir on_linux, on_windows;
    write_file(on_linux / "SHEET.png", file);
    write_file(on_windows / "SHEET.png", file);
    const RunResult linux_run =
        run(linux_program("chipcut"), {"SHEET.png"}, on_linux.path());
    const RunResult windows_run =
        run_windows("chipcut", {"SHEET.png"}, on_windows.path());
    EXPECT_EQ(windows_run.status, linux_run.status);
    EXPECT_EQ(without_crs(windows_run.output), linux_run.output);
    EXPECT_EQ(snapshot(on_windows.path()), snapshot(on_linux.path()));
  }
}

namespace {

// The tile set's group of a directory, without the sheet, the starter
// map (an existing one is never rewritten) and the console map.
Tree tile_set_group(Tree tree) {
  for (const char* name : {"FIELD.BMP", "FIELD.rme", "FIELD.d"})
    tree.erase(name);
  return tree;
}

bool has_temporary_files(const Tree& tree) {
  for (const auto& entry : tree) {
    const std::string& name = entry.first;
    const size_t slash = name.rfind('/', name.size() - 2);
    if (name.compare(slash == std::string::npos ? 0 : slash + 1, 2, ".~") == 0)
      return true;
  }
  return false;
}

}  // namespace

// A run ended where it cannot clean up, as TerminateProcess ends it (here
// SIGKILL of the Wine process, which runs no handler either), at a random
// moment: the next run in that directory, of the same program, ends with
// exactly the new outputs; of another program, with one whole group, old
// or new; and no temporary file or lock is left anywhere, the preview
// folder included. The last preview is held open by another program for
// a while, so that the commit waits with the group half in place and
// some kills fall there.
TEST(Windows, KilledRunIsPutRightByTheNextRun) {
  SKIP_WITHOUT_WINE();
  const std::string holder =
      std::string(std::getenv("WINDOWS_PROGRAMS")) + "/tests/hold_file.exe";
  BitmapPlan plan;
  plan.width = plan.height = 128;
  const Bytes old = make_bitmap(plan);
  plan.entry = [](int i) {
    return Entry{static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i), 9, 0};
  };
  const Bytes sheet = make_bitmap(plan);
  // What complete runs leave, from the Linux build, whose files the
  // Windows build's equal.
  auto after_runs = [](const Bytes& first, const Bytes& second) {
    TempDir dir;
    write_file(dir / "FIELD.BMP", first);
    EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
    write_file(dir / "FIELD.BMP", second);
    EXPECT_EQ(run(chipcut_path(), {"FIELD.BMP"}, dir.path()).status, 0);
    return snapshot(dir.path());
  };
  const Tree complete = after_runs(old, sheet);
  const Tree new_group = tile_set_group(complete);
  const Tree old_group = tile_set_group(after_runs(old, old));
  RunOptions options;
  options.locale = japanese_locale();
  std::mt19937 random(21);
  // Over Wine's start, the writing, the wait in the commit and after.
  std::uniform_int_distribution<int> moment_ms(0, 2200);
  int in_commit = 0, old_ones = 0, new_ones = 0;
  const int kTrials = 24;
  for (int trial = 0; trial < kTrials; ++trial) {
    const bool same_program = trial % 2 == 0;
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir dir;
    write_file(dir / "FIELD.BMP", old);
    ASSERT_EQ(run_windows("chipcut", {"FIELD.BMP"}, dir.path()).status, 0);
    write_file(dir / "FIELD.BMP", sheet);
    const Started held =
        start(std::getenv("WINE"),
              {holder, "FIELD.BM_\\Bmp063.bmp", "1200", "ready", "release"},
              dir.path());
    for (int i = 0; i < 2000 && !exists(dir / "ready"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(exists(dir / "ready"));
    const Started killed =
        start(std::getenv("WINE"), {windows_program("chipcut"), "FIELD.BMP"},
              dir.path(), options);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    ::kill(killed.pid, SIGKILL);
    wait(killed);
    EXPECT_EQ(wait(held).status, 0);
    std::filesystem::remove(dir / "ready");
    if (exists(dir / ".~run.tmp")) {
      const Bytes record = read_file(dir / ".~run.tmp");
      in_commit += std::string(record.begin(), record.end()).find("\nplan\n") !=
                   std::string::npos;
    }
    const RunResult next =
        same_program ? run_windows("chipcut", {"FIELD.BMP"}, dir.path())
                     : run_windows("mapbake", {"FIELD.rme"}, dir.path());
    EXPECT_EQ(next.status, 0) << next.text;
    const Tree after = snapshot(dir.path());
    EXPECT_FALSE(has_temporary_files(after));
    if (same_program) {
      EXPECT_TRUE(after == complete);
    } else {
      const Tree left = tile_set_group(after);
      EXPECT_TRUE(left == old_group || left == new_group);
      old_ones += left == old_group;
      new_ones += left == new_group;
    }
  }
  // Some kills fell while the group went into place, and the other
  // program found both whole groups.
  EXPECT_GT(in_commit, 0);
  EXPECT_GT(old_ones, 0);
  EXPECT_GT(new_ones, 0);
}

// What is not a plain file at an output's place, directly or behind a
// link (Wine shows the Linux side's links and FIFOs as Windows sees
// links and devices): the run ends with status 1 and a message, and
// nothing but the empty preview folder is made.
TEST(Windows, OnlyPlainFilesAreReplaced) {
  SKIP_WITHOUT_WINE();
  const struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
  } cases[] = {
      {"a directory",
       [](const TempDir& d) {
         std::filesystem::create_directory(d / "chrdata.d");
       }},
      {"a FIFO",
       [](const TempDir& d) { ::mkfifo((d / "paldata.d").c_str(), 0666); }},
      {"a link to a device",
       [](const TempDir& d) {
         std::filesystem::create_symlink("/dev/null", d / "chrdata.d");
       }},
      {"a link to a FIFO",
       [](const TempDir& d) {
         ::mkfifo((d / "fifo").c_str(), 0666);
         std::filesystem::create_symlink("fifo", d / "paldata.d");
       }},
      {"a link to a directory",
       [](const TempDir& d) {
         std::filesystem::create_directory(d / "elsewhere");
         std::filesystem::create_symlink("elsewhere", d / "paldata.d");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "FIELD.BMP", make_bitmap(BitmapPlan{}));
    c.setup(dir);
    Tree expected = snapshot(dir.path());
    expected["FIELD.BM_/"] = {};
    const RunResult r = run_windows("chipcut", {"FIELD.BMP"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_NE(without_crs(r.output).find("file cannot open."),
              std::string::npos)
        << r.text;
    EXPECT_EQ(snapshot(dir.path()), expected);
  }
}

// The console map export inside Tiled, run with the real Tiled headless:
// `tiled --export-map consolemap MAP TARGET` with the extension of
// tiled/consolemap in a configuration folder of the test's own.
//
// How the extension starts MAPBAKE and what it does with the outcome is
// checked with stand-ins for MAPBAKE (small shell scripts that log how they
// were started); that it hands on MAPBAKE's bytes and messages, with the
// real MAPBAKE, against MAPBAKE's own run on the same map. What only Tiled's
// window knows (the file an open map came from) is checked in the window,
// drawn offscreen and driven by a second extension of the test's own. Windows: the
// export runs only inside Tiled for Windows, which this machine cannot run
// under Wine, so the extension is tested on Linux alone (the Windows suite
// runs mapbake.exe on maps as the export writes them there).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

#include "formats/editor_map.h"
#include "tests/support.h"

namespace {

std::string find_tiled() {
  const char* path = std::getenv("PATH");
  std::stringstream entries(path ? path : "");
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    const std::string candidate = entry + "/tiled";
    if (!entry.empty() && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

const std::string& tiled_program() {
  static const std::string program = find_tiled();
  return program;
}

#define REQUIRE_TILED()                                               \
  do {                                                                \
    if (tiled_program().empty()) {                                    \
      if (std::getenv("CI")) FAIL() << "tiled is not installed";      \
      GTEST_SKIP() << "tiled is not installed (.ci/install installs it)"; \
    }                                                                 \
  } while (0)

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// A file an export should have written, and nothing when it did not.
Bytes written(const std::string& path) {
  return exists(path) ? read_file(path) : Bytes();
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.pop_back();
  return text;
}

struct Exported {
  int status = -1;
  std::string err;  // standard error, UTF-8 as Tiled writes it
};

// The name the extension gives the map it hands to MAPBAKE.
const std::string kOwnName = "consolemap-export";

// A second extension, for the tests that need Tiled's window: once the map
// DRIVE_MAP is the open map, it exports it (with File > Export to the target
// saved in the map, or through the format as a script does, to
// DRIVE_TARGET, with the map DRIVE_IN_FRONT opened in front of it when
// given) and quits. Tiled's window shows its errors in a dialog that nobody
// closes offscreen, so File > Export is for exports that succeed.
const char kDriver[] = R"(
var done = false;
var env = new Process();
function variable(name) { return String(env.getEnv(name)); }
tiled.activeAssetChanged.connect(function(asset) {
  if (done || !asset || !asset.isTileMap ||
      FileInfo.fileName(asset.fileName) !== variable("DRIVE_MAP"))
    return;
  done = true;
  Qt.callLater(function() {
    if (variable("DRIVE_EXPORT") === "menu") {
      tiled.trigger("Export");
    } else {
      if (variable("DRIVE_IN_FRONT") !== "")
        tiled.open(FileInfo.joinPaths(FileInfo.path(asset.fileName),
                                      variable("DRIVE_IN_FRONT")));
      try {
        tiled.mapFormat("consolemap").write(asset, variable("DRIVE_TARGET"));
      } catch (refused) {
        // The extension has said why.
      }
    }
    Qt.callLater(function() { tiled.trigger("Quit"); });
  });
});
)";

// A home for one Tiled: its configuration with the extension, a private
// runtime folder, a temporary folder whose leftovers a test can see, and a
// working folder for the maps.
class TiledHome {
 public:
  TiledHome() {
    for (const char* dir : {"config", "config/tiled", "config/tiled/extensions",
                            "config/tiled/extensions/consolemap", "runtime",
                            "tmp", "work", "bin"})
      ::mkdir((dir_ / dir).c_str(), 0755);
    ::chmod(runtime().c_str(), 0700);
    write_file(extension_dir() + "/main.js",
               read_file(std::string(EXTENSION_DIR) + "/main.js"));
    // The tools the extension and the stand-ins start, and no MAPBAKE.
    for (const char* tool : {"mktemp", "sh", "cat", "ls", "pwd", "printf"}) {
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        const std::string target = std::string(dir) + tool;
        if (::access(target.c_str(), X_OK) == 0) {
          ::symlink(target.c_str(), (dir_ / "bin/" + tool).c_str());
          break;
        }
      }
    }
    path = dir_ / "bin";
  }

  std::string work() const { return dir_ / "work"; }
  std::string tmp() const { return dir_ / "tmp"; }
  std::string runtime() const { return dir_ / "runtime"; }
  std::string extension_dir() const {
    return dir_ / "config/tiled/extensions/consolemap";
  }
  std::string root() const { return dir_.path(); }

  // Runs tiled --export-map consolemap map target in the working folder.
  Exported export_map(const std::string& map, const std::string& target) const {
    return run_tiled({"--export-map", "consolemap", map, target}, {});
  }

  // Opens map in Tiled's window and exports it: "menu" with File > Export
  // to the target the map names, "script" through the format to target,
  // with the map in_front open in front of it when given.
  Exported export_in_window(const std::string& map, const std::string& how,
                            const std::string& target,
                            const std::string& in_front = "") const {
    const std::string driver = dir_ / "config/tiled/extensions/driver";
    ::mkdir(driver.c_str(), 0755);
    write_file(driver + "/main.js", std::string(kDriver));
    const Exported result = run_tiled({map}, {{"DRIVE_MAP", map},
                                              {"DRIVE_EXPORT", how},
                                              {"DRIVE_TARGET", target},
                                              {"DRIVE_IN_FRONT", in_front}});
    ::unlink((driver + "/main.js").c_str());
    ::rmdir(driver.c_str());
    return result;
  }

  // What the export may set: the MAPBAKE variable, the PATH, the locale
  // variables (the extension's own texts are English here) and the
  // language set in Tiled's preferences ("" for the system's).
  std::string mapbake;
  std::string path;
  std::vector<std::pair<std::string, std::string>> locale = {
      {"LC_ALL", "en_US.UTF-8"}};
  std::string tiled_language;

 private:
  // Runs Tiled with arguments in the working folder; a Tiled that has not
  // ended after a minute (a dialog waiting in the window) is killed.
  Exported run_tiled(
      const std::vector<std::string>& arguments,
      const std::vector<std::pair<std::string, std::string>>& extra) const {
    const std::string err_path = dir_ / "stderr";
    const std::string program = tiled_program(), work_dir = work();
    // Tiled's preferences: no news from the network in the window.
    ::mkdir((dir_ / "config/mapeditor.org").c_str(), 0755);
    write_file(dir_ / "config/mapeditor.org/tiled.conf",
               "[Install]\nDisplayNews=false\nCheckForUpdates=false\n"
               "[Interface]\nLanguage=" +
                   tiled_language + "\n");
    // Tiled's whole environment: nothing of the user's.
    std::vector<std::pair<std::string, std::string>> environment = {
        {"HOME", root()},
        {"XDG_CONFIG_HOME", dir_ / "config"},
        {"XDG_RUNTIME_DIR", runtime()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"TMPDIR", tmp()},
        {"PATH", path},
        {"MAPBAKE", mapbake},
    };
    environment.insert(environment.end(), locale.begin(), locale.end());
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      const int err =
          ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null < 0 || err < 0 || ::chdir(work_dir.c_str()) != 0) ::_exit(126);
      ::dup2(null, 1);
      ::dup2(err, 2);
      ::clearenv();
      for (const auto& variable : environment)
        if (!variable.second.empty())
          ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    Exported result;
    int status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "Tiled did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    result.err = text_of(err_path);
    return result;
  }

  TempDir dir_;
};

// Bytes as printf(1) octal escapes, for a shell script to write them back.
std::string octal_escaped(const std::string& bytes) {
  std::string escaped;
  for (unsigned char c : bytes) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", c);
    escaped += octal;
  }
  return escaped;
}

// A stand-in for MAPBAKE: logs the folder it runs in, what the folder
// holds and its arguments to log, prints message, with its last argument
// (the map) for "{map}" and that map's console map for "{out}", writes
// output (when given) as the console map, and ends with status, or by the
// signal when one is given.
void write_stand_in(const std::string& path, const std::string& log,
                    const std::string& message, int status,
                    const std::string& output, int signal = 0) {
  std::string script = "#!/bin/sh\n";
  script += "{ pwd; ls -A; printf '%s\\n' \"$#\" \"$@\"; } > '" + log + "'\n";
  script += "for map; do :; done\nout=\"${map%.tmx}.d\"\n";
  // The message's bytes as escapes in printf's format, each name a %s.
  std::string format, names;
  for (size_t at = 0; at < message.size();) {
    const size_t map = message.find("{map}", at),
                 out = message.find("{out}", at);
    const size_t next = std::min(map, out);
    format += octal_escaped(message.substr(at, next - at));
    if (next == std::string::npos) break;
    format += "%s";
    names += next == map ? " \"$map\"" : " \"$out\"";
    at = next + 5;
  }
  script += "printf '" + format + "\\n'" + names + "\n";
  if (!output.empty())
    script += "printf '" + octal_escaped(output) + "' > \"$out\"\n";
  if (signal != 0) script += "kill -" + std::to_string(signal) + " $$\n";
  script += "exit " + std::to_string(status) + "\n";
  write_file(path, script);
  ::chmod(path.c_str(), 0755);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A map as Tiled writes it: CSV cells (gids), one tileset in the file
// tsx_source or, when that is empty, embedded in the map.
struct TmxPlan {
  int width = 10, height = 10;
  int tilecount = 4;
  std::vector<int> attributes;  // per tile; 0 means no property
  std::vector<uint32_t> gids;   // width * height, firstgid 1
  std::string tsx_source;       // "" for an embedded tileset
  int layers = 1;
};

// The sheet: eight tiles to a row, as many rows as the tiles need.
int columns_of(const TmxPlan& plan) { return std::min(plan.tilecount, 8); }
int rows_of(const TmxPlan& plan) { return (plan.tilecount + 7) / 8; }

std::string tileset_body(const TmxPlan& plan) {
  std::string body = " <image source=\"sheet.bmp\" width=\"" +
                     std::to_string(16 * columns_of(plan)) + "\" height=\"" +
                     std::to_string(16 * rows_of(plan)) + "\"/>\n";
  for (size_t id = 0; id < plan.attributes.size(); ++id) {
    if (plan.attributes[id] == 0) continue;
    body += " <tile id=\"" + std::to_string(id) +
            "\">\n  <properties>\n   <property name=\"attribute\" "
            "type=\"int\" value=\"" +
            std::to_string(plan.attributes[id]) +
            "\"/>\n  </properties>\n </tile>\n";
  }
  return body;
}

std::string tileset_head(const TmxPlan& plan) {
  return "name=\"sheet\" tilewidth=\"16\" tileheight=\"16\" tilecount=\"" +
         std::to_string(plan.tilecount) + "\" columns=\"" +
         std::to_string(columns_of(plan)) + "\"";
}

std::string make_tsx(const TmxPlan& plan) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<tileset version=\"1.8\" tiledversion=\"1.8.2\" " +
         tileset_head(plan) + ">\n" + tileset_body(plan) + "</tileset>\n";
}

std::string make_tmx(const TmxPlan& plan) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<map version=\"1.8\" tiledversion=\"1.8.2\" orientation=\"orthogonal\" "
      "renderorder=\"right-down\" width=\"" +
      std::to_string(plan.width) + "\" height=\"" +
      std::to_string(plan.height) +
      "\" tilewidth=\"16\" tileheight=\"16\" infinite=\"0\" nextlayerid=\"" +
      std::to_string(plan.layers + 1) + "\" nextobjectid=\"1\">\n";
  if (!plan.tsx_source.empty())
    xml += " <tileset firstgid=\"1\" source=\"" + plan.tsx_source + "\"/>\n";
  else
    xml += " <tileset firstgid=\"1\" " + tileset_head(plan) + ">\n" +
           tileset_body(plan) + " </tileset>\n";
  for (int layer = 1; layer <= plan.layers; ++layer) {
    xml += " <layer id=\"" + std::to_string(layer) + "\" name=\"Layer " +
           std::to_string(layer) + "\" width=\"" + std::to_string(plan.width) +
           "\" height=\"" + std::to_string(plan.height) +
           "\">\n  <data encoding=\"csv\">\n";
    for (int y = 0; y < plan.height; ++y) {
      for (int x = 0; x < plan.width; ++x) {
        xml +=
            std::to_string(plan.gids[static_cast<size_t>(y * plan.width + x)]);
        if (x + 1 < plan.width || y + 1 < plan.height) xml += ",";
      }
      xml += "\n";
    }
    xml += "</data>\n </layer>\n";
  }
  return xml + "</map>\n";
}

// The console map of a plan, from the format: the sides as big-endian
// 16-bit numbers, then per cell the chip (gid - firstgid, 0 for an empty
// cell) with bit 0 of its attribute in bit 7.
Bytes console_map_of(const TmxPlan& plan) {
  Bytes out = {static_cast<uint8_t>(plan.width >> 8),
               static_cast<uint8_t>(plan.width),
               static_cast<uint8_t>(plan.height >> 8),
               static_cast<uint8_t>(plan.height)};
  for (uint32_t gid : plan.gids) {
    const uint32_t chip = gid == 0 ? 0 : gid - 1;
    const int attribute =
        chip < plan.attributes.size() ? plan.attributes[chip] : 0;
    out.push_back(static_cast<uint8_t>(chip | ((attribute & 1) << 7)));
  }
  return out;
}

// The same map as an editor map: one chip per tile with its attribute,
// the cells as chip numbers, an empty cell as a negative one.
MapPlan as_editor_map(const TmxPlan& plan) {
  MapPlan map;
  map.width = plan.width;
  map.height = plan.height;
  for (int id = 0; id < plan.tilecount; ++id)
    map.chips.push_back(
        {chip_name(id), "", plan.attributes[static_cast<size_t>(id)]});
  for (uint32_t gid : plan.gids)
    map.cells.push_back(static_cast<int32_t>(gid) - 1);
  return map;
}

TmxPlan patterned(int width, int height, int tilecount) {
  TmxPlan plan;
  plan.width = width;
  plan.height = height;
  plan.tilecount = tilecount;
  plan.attributes.assign(static_cast<size_t>(tilecount), 0);
  for (int id = 1; id < tilecount; id += 3)
    plan.attributes[static_cast<size_t>(id)] = 1;
  if (tilecount > 2) plan.attributes[2] = 3;  // bit 0 only
  for (int k = 0; k < width * height; ++k)
    plan.gids.push_back(
        static_cast<uint32_t>((k * 7 + k / width) % (tilecount + 1)));
  return plan;
}

// Writes plan as NAME.tmx, its tileset and the tileset's sheet (which
// Tiled reads, and MAPBAKE never) into home's working folder.
void write_plan(const TiledHome& home, const std::string& name,
                const TmxPlan& plan) {
  BitmapPlan sheet;
  sheet.width = 16 * columns_of(plan);
  sheet.height = 16 * rows_of(plan);
  const size_t slash = plan.tsx_source.rfind('/');
  const std::string tileset_dir =
      slash == std::string::npos ? "" : plan.tsx_source.substr(0, slash + 1);
  write_file(home.work() + "/" + tileset_dir + "sheet.bmp", make_bitmap(sheet));
  if (!plan.tsx_source.empty())
    write_file(home.work() + "/" + plan.tsx_source, make_tsx(plan));
  write_file(home.work() + "/" + name + ".tmx", make_tmx(plan));
}

// What an export left in the temporary folder: nothing, when all is well,
// but Tiled's own lock file of its single instance.
std::string leftovers(const TiledHome& home) {
  std::string names;
  for (const auto& entry : snapshot(home.tmp()))
    if (entry.first.rfind("qtsingleapp-", 0) != 0) names += entry.first + " ";
  return names;
}

TEST(TiledExport, ListedAsAFormat) {
  REQUIRE_TILED();
  TiledHome home;
  TmxPlan plan = patterned(10, 10, 4);
  write_plan(home, "m", plan);
  // Without a MAPBAKE the export still reaches the extension's write, which
  // is what says that Tiled knows the format by its short name.
  const Exported r = home.export_map("m.tmx", "m.d");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("Export format consolemap not recognized"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("MAPBAKE was not found"), std::string::npos) << r.err;
}

TEST(TiledExport, HandsTheMapToMapbakeInAFolderOfItsOwn) {
  REQUIRE_TILED();
  TiledHome home;
  const std::string log = home.root() + "/log";
  const Bytes baked = {0x00, 0x0A, 0x00, 0x0A, 0x81, 0x00, 0xFF, 0x0D, 0x0A};
  write_stand_in(home.root() + "/stand-in", log, "タ OK: {map}\nWrote {out}.",
                 0, std::string(baked.begin(), baked.end()));
  home.mapbake = home.root() + "/stand-in";
  write_plan(home, "field", patterned(10, 10, 4));

  // A new target, a target the map's own name does not give, one that
  // exists and is replaced, and names that MAPBAKE would read as holding a
  // drive, a folder or an option.
  struct Case {
    const char* target;
    bool existing;
  } const cases[] = {
      {"field.d", false}, {"out.map.d", false}, {"old.d", true},
      {"lev:1.d", false}, {"a\\b.d", false},    {"./-x.d", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string target = home.work() + "/" + c.target;
    if (c.existing) write_file(target, std::string("old contents"));
    const Exported r = home.export_map("field.tmx", c.target);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(written(target), baked);
    // MAPBAKE ran in a fresh folder under TMPDIR that held the map alone,
    // under the extension's own name, given after "--", and the folder is
    // gone.
    const std::vector<std::string> logged = lines_of(text_of(log));
    ASSERT_EQ(logged.size(), 5u) << text_of(log);
    EXPECT_EQ(logged[0].rfind(home.tmp() + "/consolemap.", 0), 0u) << logged[0];
    EXPECT_EQ(logged[1], kOwnName + ".tmx");
    EXPECT_EQ(logged[2], "2");
    EXPECT_EQ(logged[3], "--");
    EXPECT_EQ(logged[4], kOwnName + ".tmx");
    EXPECT_EQ(leftovers(home), "");
    // MAPBAKE's message is the export's log, naming the map by the
    // target's name (Tiled does not tell a format the file it read) and
    // the target.
    std::string file = c.target;
    file.erase(0, file.rfind('/') + 1);
    const std::string name = file.substr(0, file.size() - 2);
    EXPECT_NE(r.err.find("タ OK: " + name + ".tmx\nWrote " + file + "."),
              std::string::npos)
        << r.err;
  }
}

TEST(TiledExport, AFailedConversionWritesNothing) {
  REQUIRE_TILED();
  // A refusal (status 1, its message), a crash (status 139, no message), a
  // run that claims success but leaves no console map behind, a MAPBAKE
  // killed by a signal after its first line or before any, and one that
  // cannot be started at all.
  struct Case {
    const char* what;
    int status;
    std::string message;
    bool writes_output;
    int signal;
    std::vector<std::string> expected_err;
    bool runnable = true;
  };
  const Case cases[] = {
      {"refused", 1, "タイルが不正です", true, 0, {"タイルが不正です"}},
      {"crashed", 139, "", false, 0, {"ended with status 139."}},
      {"no output", 0, "done", false, 0, {"No such file"}},
      {"killed", 1, "started", false, 9, {"started\n"}},
      {"segfault", 1, "", false, 11, {}},
      {"not runnable", 0, "", true, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool existing : {false, true}) {
      TiledHome home;
      const std::string stand_in = home.root() + "/stand-in";
      write_stand_in(stand_in, home.root() + "/log", c.message, c.status,
                     c.writes_output ? "new" : "", c.signal);
      if (!c.runnable) ::chmod(stand_in.c_str(), 0644);
      home.mapbake = stand_in;
      write_plan(home, "field", patterned(10, 10, 4));
      if (existing) write_file(home.work() + "/field.d", std::string("mine"));
      const Tree before = snapshot(home.work());
      const Exported r = home.export_map("field.tmx", "field.d");
      EXPECT_EQ(r.status, 1);
      for (const std::string& expected : c.expected_err)
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
      const std::string ended =
          "MAPBAKE (" + stand_in + ") " +
          (c.signal != 0
               ? "was ended by signal " + std::to_string(c.signal) + "."
               : "could not be run.");
      EXPECT_EQ(r.err.find(ended) != std::string::npos,
                c.signal != 0 || !c.runnable)
          << r.err;
      EXPECT_NE(r.err.find("Failed to export map"), std::string::npos);
      EXPECT_EQ(snapshot(home.work()), before);
      EXPECT_EQ(leftovers(home), "");
    }
  }
}

TEST(TiledExport, ReadsMapbakesMessagesInTheLocalesCharacterSet) {
  REQUIRE_TILED();
  // MAPBAKE writes its texts in the character set of the locale that
  // decides LC_CTYPE, and with none (C, POSIX) in its own Shift-JIS.
  const std::string japanese = "タイルが不正です";
  struct Case {
    std::vector<std::pair<std::string, std::string>> locale;
    const char* charset;
  } const cases[] = {
      {{{"LC_ALL", "C"}}, "CP932"},
      {{{"LANG", "POSIX"}}, "CP932"},
      {{}, "CP932"},
      {{{"LC_ALL", "C.UTF-8"}}, "UTF-8"},
      {{{"LANG", "ja_JP.utf8"}}, "UTF-8"},
      {{{"LC_CTYPE", "ja_JP.eucJP"}, {"LANG", "C"}}, "EUC-JP"},
      {{{"LC_ALL", "ja_JP.SJIS"}, {"LC_CTYPE", "C.UTF-8"}}, "CP932"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset + std::string(" ") +
                 (c.locale.empty() ? "" : c.locale[0].second));
    TiledHome home;
    home.locale = c.locale;
    write_stand_in(home.root() + "/stand-in", home.root() + "/log",
                   converted(japanese, "UTF-8", c.charset), 1, "");
    home.mapbake = home.root() + "/stand-in";
    write_plan(home, "m", patterned(10, 10, 4));
    const Exported r = home.export_map("m.tmx", "m.d");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(japanese), std::string::npos) << r.err;
  }
}

TEST(TiledExport, ATargetThatCannotBeWritten) {
  REQUIRE_TILED();
  TiledHome home;
  write_stand_in(home.root() + "/stand-in", home.root() + "/log", "OK", 0,
                 "new");
  home.mapbake = home.root() + "/stand-in";
  write_plan(home, "field", patterned(10, 10, 4));
  const Tree before = snapshot(home.work());
  const Exported r = home.export_map("field.tmx", "no-such-folder/field.d");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no-such-folder/field.d"), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(home.work()), before);
  EXPECT_EQ(leftovers(home), "");
}

TEST(TiledExport, FindsMapbake) {
  REQUIRE_TILED();
  // The MAPBAKE variable first, then mapbake beside the extension, then
  // the PATH; each stand-in logs who it is in the file its name gives.
  TiledHome home;
  write_plan(home, "m", patterned(10, 10, 4));
  const std::string named = home.root() + "/named-mapbake";
  const std::string beside = home.extension_dir() + "/mapbake";
  const std::string on_path_dir = home.root() + "/path-dir";
  ::mkdir(on_path_dir.c_str(), 0755);
  const std::string on_path = on_path_dir + "/mapbake";
  write_stand_in(named, home.root() + "/named.log", "named", 0, "N");
  write_stand_in(beside, home.root() + "/beside.log", "beside", 0, "B");
  write_stand_in(on_path, home.root() + "/path.log", "path", 0, "P");
  // A relative PATH entry, empty or "." (the working folder) included, is
  // never searched: this one must not run.
  write_stand_in(home.work() + "/mapbake", home.root() + "/cwd.log", "cwd", 0,
                 "C");
  const std::string path = home.path + ":" + on_path_dir;

  struct Case {
    const char* what;
    std::string mapbake, path;
    const char* remove;  // before the run
    const char* output;
  } const cases[] = {
      {"variable", named, path, nullptr, "N"},
      {"variable relative to the working folder", "../named-mapbake", path,
       nullptr, "N"},
      {"beside", "", path, nullptr, "B"},
      {"path", "", path, "beside", "P"},
      {"relative path entry", "", home.path + ":../path-dir", nullptr, nullptr},
      {"empty path entry", "", ":" + home.path + "::", nullptr, nullptr},
      {"dot first", "", ".:" + home.path, nullptr, nullptr},
      {"dot, then the program", "", ".:" + path, nullptr, "P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.remove) ::unlink(beside.c_str());
    home.mapbake = c.mapbake;
    home.path = c.path;
    const Exported r = home.export_map("m.tmx", "out.d");
    if (c.output) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(text_of(home.work() + "/out.d"), c.output);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("MAPBAKE was not found"), std::string::npos)
          << r.err;
      EXPECT_FALSE(exists(home.work() + "/out.d"));
    }
    ::unlink((home.work() + "/out.d").c_str());
  }
  EXPECT_FALSE(exists(home.root() + "/cwd.log"));
}

TEST(TiledExport, SaysHowToPointItAtMapbake) {
  REQUIRE_TILED();
  TiledHome home;
  write_plan(home, "m", patterned(10, 10, 4));
  // None to be found, and a MAPBAKE variable that names no file: the latter
  // is said, not passed over for another program.
  write_stand_in(home.extension_dir() + "/mapbake", home.root() + "/log", "x",
                 0, "B");
  ::unlink((home.extension_dir() + "/mapbake").c_str());
  for (const std::string& variable : {std::string(), home.root() + "/none"}) {
    SCOPED_TRACE(variable);
    home.mapbake = variable;
    const Tree before = snapshot(home.work());
    const Exported r = home.export_map("m.tmx", "m.d");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Set the MAPBAKE environment variable to the full "
                         "path of mapbake"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(home.extension_dir()), std::string::npos) << r.err;
    if (!variable.empty()) {
      EXPECT_NE(r.err.find("names " + variable + ", which does not exist"),
                std::string::npos)
          << r.err;
    }
    EXPECT_EQ(snapshot(home.work()), before);
    EXPECT_EQ(leftovers(home), "");
  }
}

// MAPBAKE's own run on a copy of the working folder's map, in a folder of
// its own.
struct Baked {
  RunResult run;
  bool written = false;
  Bytes bytes;
};
Baked bake_directly(const TiledHome& home, const std::string& name) {
  TempDir dir;
  for (const auto& entry : snapshot(home.work())) {
    if (entry.first.back() == '/')
      ::mkdir((dir / entry.first).c_str(), 0755);
    else
      write_file(dir / entry.first, entry.second);
  }
  Baked baked;
  baked.run = run(mapbake_path(), {name + ".tmx"}, dir.path());
  baked.written = exists(dir / (name + ".d"));
  if (baked.written) baked.bytes = read_file(dir / (name + ".d"));
  return baked;
}

TEST(TiledExport, TheSameBytesAsMapbake) {
  REQUIRE_TILED();
  struct Case {
    const char* what;
    TmxPlan plan;
    std::string target = "exported.d";
  };
  std::vector<Case> cases;
  cases.push_back({"external tileset", patterned(20, 12, 8)});
  cases.back().plan.tsx_source = "sheet.tsx";
  cases.push_back({"embedded tileset", patterned(10, 10, 4)});
  cases.back().target = "地図 R&D 'q'.d";
  cases.push_back({"64 tiles, wide", patterned(1000, 10, 64)});
  cases.push_back({"tall", patterned(10, 1000, 3)});
  cases.back().plan.tsx_source = "tiles/sheet.tsx";
  // Names POSIX allows, which MAPBAKE would read as a drive and a folder.
  for (const char* target : {"lev:1.d", "a\\b.d"}) {
    cases.push_back({target, patterned(12, 10, 8)});
    cases.back().plan.tsx_source = "tiles/sheet.tsx";
    cases.back().target = target;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiledHome home;
    home.mapbake = mapbake_path();
    ::mkdir((home.work() + "/tiles").c_str(), 0755);
    write_plan(home, "map", c.plan);
    const Baked direct = bake_directly(home, "map");
    ASSERT_EQ(direct.run.status, 0) << direct.run.text;
    EXPECT_EQ(direct.bytes, console_map_of(c.plan));
    // The same map drawn as an editor map gives the same console map.
    TempDir rme_dir;
    write_file(rme_dir / "map.rme", make_map(as_editor_map(c.plan)));
    ASSERT_EQ(run(mapbake_path(), {"map.rme"}, rme_dir.path()).status, 0);
    EXPECT_EQ(read_file(rme_dir / "map.d"), direct.bytes);

    const Exported r = home.export_map("map.tmx", c.target);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(written(home.work() + "/" + c.target), direct.bytes);
    EXPECT_EQ(leftovers(home), "");
  }
}

TEST(TiledExport, TheSampleMap) {
  REQUIRE_TILED();
  // The sample map drawn for Tiled, exported, is what MAPBAKE makes of it
  // and of the same map drawn as field.rme.
  TiledHome home;
  home.mapbake = mapbake_path();
  for (const char* name : {"field.tmx", "field.tsx", "field.bmp"})
    write_file(home.work() + "/" + name,
               read_file(std::string(SAMPLES_DIR) + "/" + name));
  const Baked direct = bake_directly(home, "field");
  ASSERT_EQ(direct.run.status, 0) << direct.run.text;
  TempDir rme_dir;
  write_file(rme_dir / "field.rme",
             read_file(std::string(SAMPLES_DIR) + "/field.rme"));
  ASSERT_EQ(run(mapbake_path(), {"field.rme"}, rme_dir.path()).status, 0);
  EXPECT_EQ(direct.bytes, read_file(rme_dir / "field.d"));

  const Exported r = home.export_map("field.tmx", "exported.d");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(home.work() + "/exported.d"), direct.bytes);
  EXPECT_EQ(leftovers(home), "");
}

TEST(TiledExport, CHIPCUTsStarterMapExports) {
  REQUIRE_TILED();
  // The road through Tiled: the sample sheet cut, its starter map (16 x 16
  // cells of chip 0, no attributes) exported as Tiled opens it.
  TiledHome home;
  home.mapbake = mapbake_path();
  write_file(home.work() + "/field.bmp",
             read_file(std::string(SAMPLES_DIR) + "/field.bmp"));
  ASSERT_EQ(run(chipcut_path(), {"field.bmp"}, home.work()).status, 0)
      << "CHIPCUT failed";
  ASSERT_TRUE(exists(home.work() + "/field.tmx"));
  const Baked direct = bake_directly(home, "field");
  ASSERT_EQ(direct.run.status, 0) << direct.run.text;
  Bytes expected = {0x00, 0x10, 0x00, 0x10};
  expected.resize(4 + 16 * 16, 0x00);
  EXPECT_EQ(direct.bytes, expected);

  const Exported r = home.export_map("field.tmx", "exported.d");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(home.work() + "/exported.d"), expected);
  EXPECT_EQ(leftovers(home), "");
}

TEST(TiledExport, MapbakesRefusalIsTheExportsError) {
  REQUIRE_TILED();
  struct Case {
    const char* what;
    TmxPlan plan;
  };
  std::vector<Case> cases;
  cases.push_back({"two tile layers", patterned(10, 10, 4)});
  cases.back().plan.layers = 2;
  cases.push_back({"a flipped tile", patterned(10, 10, 4)});
  cases.back().plan.gids[5] = 0x80000002u;
  cases.push_back({"too small", patterned(9, 10, 4)});
  cases.push_back({"65 tiles", patterned(10, 10, 65)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiledHome home;
    home.locale = {{"LC_ALL", "C"}};  // MAPBAKE's own Shift-JIS, as run()
    home.mapbake = mapbake_path();
    write_plan(home, "map", c.plan);
    write_file(home.work() + "/map.d", std::string("drawn before"));
    const Baked direct = bake_directly(home, "map");
    ASSERT_EQ(direct.run.status, 1) << direct.run.text;

    const Tree before = snapshot(home.work());
    const Exported r = home.export_map("map.tmx", "map.d");
    EXPECT_EQ(r.status, 1);
    // MAPBAKE's whole message, as it prints it.
    EXPECT_NE(r.err.find(trimmed(direct.run.text)), std::string::npos)
        << "stderr: " << r.err << "\nMAPBAKE: " << direct.run.text;
    EXPECT_EQ(snapshot(home.work()), before);
    EXPECT_EQ(leftovers(home), "");
  }
}

TEST(TiledExport, MessagesNameTheUsersMap) {
  REQUIRE_TILED();
  // In Tiled's window the map has a file of its own, which MAPBAKE's
  // messages name, as MAPBAKE's own run on that file does; the console map
  // is named by the target. A map in front of the one exported, the same
  // but for one cell, is not taken for it: the messages then name the map
  // by the target, as when Tiled has no file for it.
  for (bool in_front : {false, true}) {
    SCOPED_TRACE(in_front ? "another map in front"
                          : "exported as a script does");
    TiledHome home;
    home.locale = {{"LC_ALL", "C"}};  // MAPBAKE's own Shift-JIS, as run()
    home.mapbake = mapbake_path();
    TmxPlan plan = patterned(10, 10, 4);
    plan.gids[33] = 0x80000002u;
    write_plan(home, "flip", plan);
    plan.gids[50] = plan.gids[50] == 1 ? 2 : 1;
    write_plan(home, "other", plan);
    const Baked direct = bake_directly(home, "flip");
    ASSERT_EQ(direct.run.status, 1) << direct.run.text;
    std::string expected = trimmed(direct.run.text);
    for (size_t at;
         in_front && (at = expected.find("flip.tmx")) != std::string::npos;)
      expected.replace(at, 8, "GAME.tmx");
    const Tree before = snapshot(home.work());
    const Exported r = home.export_in_window("flip.tmx", "script", "GAME.d",
                                             in_front ? "other.tmx" : "");
    EXPECT_NE(r.err.find(expected), std::string::npos)
        << "stderr: " << r.err << "\nexpected: " << expected;
    EXPECT_EQ(r.err.find(kOwnName), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(home.work()), before);
    EXPECT_EQ(leftovers(home), "");
  }
  {
    // File > Export to the target saved in the map, which Tiled exports
    // from a copy of its map.
    SCOPED_TRACE("File > Export");
    TiledHome home;
    home.mapbake = mapbake_path();
    const TmxPlan plan = patterned(20, 12, 8);
    write_plan(home, "field", plan);
    std::string tmx = text_of(home.work() + "/field.tmx");
    tmx.insert(tmx.find("\n <tileset") + 1,
               " <editorsettings>\n  <export target=\"GAME.d\" "
               "format=\"consolemap\"/>\n </editorsettings>\n");
    write_file(home.work() + "/field.tmx", tmx);
    const Exported r = home.export_in_window("field.tmx", "menu", "");
    EXPECT_EQ(written(home.work() + "/GAME.d"), console_map_of(plan));
    EXPECT_NE(r.err.find("Source file: field.tmx\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Wrote GAME.d."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kOwnName), std::string::npos) << r.err;
    EXPECT_EQ(leftovers(home), "");
  }
}

TEST(TiledExport, ItsOwnTextsInTheUsersLanguage) {
  REQUIRE_TILED();
  // Tiled's own language where it shows one (its setting, or a locale it
  // has words for), else the locale's by the programs' rules: LC_ALL, else
  // LC_MESSAGES, else LANG, with LANGUAGE first unless that is C or POSIX;
  // C, POSIX and none at all are the programs' own Japanese.
  const std::string japanese = "MAPBAKE が見つかりません";
  const std::string english = "MAPBAKE was not found";
  struct Case {
    std::vector<std::pair<std::string, std::string>> locale;
    const char* tiled_language;  // Tiled's setting
    bool in_japanese;
  } const cases[] = {
      {{{"LC_ALL", "C"}}, "", true},
      {{{"LANG", "POSIX"}}, "", true},
      {{}, "", true},
      {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "en"}}, "", true},
      {{{"LANG", "ja_JP.UTF-8"}}, "", true},
      {{{"LANG", "en_US.UTF-8"}}, "", false},
      {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "", true},
      {{{"LANGUAGE", "en:ja"}, {"LANG", "ja_JP.UTF-8"}}, "", false},
      {{{"LANGUAGE", "xx:ja"}, {"LC_ALL", "en_US.UTF-8"}}, "", true},
      // Tiled speaks German, which has no texts here.
      {{{"LANG", "de_DE.UTF-8"}}, "", false},
      {{{"LANGUAGE", "de:ja"}, {"LANG", "en_US.UTF-8"}}, "", false},
      {{{"LANG", "en_US.UTF-8"}}, "ja", true},
  };
  for (const Case& c : cases) {
    std::string what = std::string("Tiled's setting ") + c.tiled_language;
    for (const auto& variable : c.locale)
      what += " " + variable.first + "=" + variable.second;
    SCOPED_TRACE(what);
    TiledHome home;
    home.locale = c.locale;
    home.tiled_language = c.tiled_language;
    write_plan(home, "m", patterned(10, 10, 4));
    const Exported r = home.export_map("m.tmx", "m.d");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find(c.in_japanese ? english : japanese), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.in_japanese ? japanese : english), std::string::npos)
        << r.err;
  }
  // And how MAPBAKE ended, in Japanese.
  TiledHome home;
  home.locale = {{"LANG", "ja_JP.UTF-8"}};
  const std::string stand_in = home.root() + "/stand-in";
  write_stand_in(stand_in, home.root() + "/log", "", 1, "", 9);
  home.mapbake = stand_in;
  write_plan(home, "m", patterned(10, 10, 4));
  const Exported r = home.export_map("m.tmx", "m.d");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("MAPBAKE (" + stand_in + ") がシグナル 9 で終了しました。"),
      std::string::npos)
      << r.err;
}

}  // namespace

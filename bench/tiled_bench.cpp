// Times MAPBAKE on the largest map, 1000 x 1000 cells of 64 chips, drawn
// in Tiled (TMX with the layer in CSV and in base64 zlib, and JSON) and
// as its editor map twin: first as whole runs of the program, its start
// and end included, as a user meets them, each Tiled map in pairs with
// its twin, run one after the other so that the machine's load falls on
// both alike, and the ratio taken pair by pair; then in process, the
// four interleaved. Whole runs on the Tiled maps depend on the system's
// transparent large pages (/sys/kernel/mm/transparent_hugepage/enabled),
// which their large buffers ask for; the runs in process reuse memory
// that is no longer fresh.
//
//   tiled_bench [DIR] [PAIRS]    maps are written to DIR (default: a new
//                                one in /tmp); 31 pairs each by default
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>

#include "mapconv/mapbake.h"

// posix_spawn takes the child's environment as an explicit argument, and process_ms passes this
// one on so that the child sees the same variables as the benchmark.
extern char** environ;

namespace {

// The Tiled texts below spell 1000, 64 and the 8 x 8 sheet out as literals, so a change to either
// constant has to be made in those strings too.
constexpr int kSide = 1000;
constexpr int kChips = 64;

// The seed is fixed, so each run bakes the same cells. The chip comes from the high half of the
// state because the low bits of such a generator repeat after short periods. The first state is
// 3554416254, whose high half, 54236, gives chip 28.
std::vector<uint32_t> chips() {
  std::vector<uint32_t> out;
  uint32_t state = 12345;
  for (int i = 0; i < kSide * kSide; ++i) {
    state = state * 1103515245u + 12345u;
    out.push_back((state >> 16) % kChips);
  }
  return out;
}

// Lowest byte first whatever the host's byte order: 1000 becomes E8 03 00 00.
void put32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>(v >> shift));
}

void save(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Three header words, 64 chip records of 18 bytes, one zero word, then one word per cell in row
// order, 4001168 bytes in all. Cells hold the chip number itself here, while the Tiled maps hold
// it plus one.
std::string editor_map(const std::vector<uint32_t>& cells) {
  std::string out;
  put32(out, kSide);
  put32(out, kSide);
  put32(out, kChips);
  for (int k = 0; k < kChips; ++k) {
    // Adding 1000 and dropping the first digit pads the number to three places: chip 7 gives
    // "1007", then "bmp007".
    const std::string name = "bmp" + std::to_string(1000 + k).substr(1);
    put32(out, static_cast<uint32_t>(name.size()));
    out += name;
    put32(out, 0);
    // Odd chips carry the flag. tileset() and json_map() give the same chips the attribute 1, and
    // the three must stay in step because main demands identical baked bytes.
    put32(out, k & 1);
  }
  put32(out, 0);
  for (uint32_t c : cells) put32(out, c);
  return out;
}

// Each three bytes form a 24-bit group that is cut into four 6-bit digits. A short last group is
// filled with zero bits and its absent digits become '='. The single byte 4D gives digits 19 and
// 16, hence "TQ==".
std::string base64(const std::string& bytes) {
  static const char* digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t matters where char is signed: a byte of 80 or more would otherwise
    // extend its sign over the whole group.
    uint32_t g = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) g |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) g |= static_cast<uint8_t>(bytes[i + 2]);
    out += digits[g >> 18];
    out += digits[(g >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(g >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[g & 63] : '=';
  }
  return out;
}

std::string tileset() {
  std::string out = " <tileset firstgid=\"1\" name=\"t\" tilewidth=\"16\" "
                    "tileheight=\"16\" tilecount=\"64\" columns=\"8\">\n"
                    "  <image source=\"t.bmp\" width=\"128\" height=\"128\"/>\n";
  // Tile ids count from 0 within the tileset, unlike the cell values, which start at firstgid, so
  // the id is the chip number unchanged.
  for (int k = 1; k < kChips; k += 2)
    out += "  <tile id=\"" + std::to_string(k) +
           "\"><properties><property name=\"attribute\" type=\"int\" "
           "value=\"1\"/></properties></tile>\n";
  return out + " </tileset>\n";
}

std::string tmx(const std::string& data) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" "
         "orientation=\"orthogonal\" renderorder=\"right-down\" width=\"1000\" "
         "height=\"1000\" tilewidth=\"16\" tileheight=\"16\" infinite=\"0\">\n" +
         tileset() +
         " <layer id=\"1\" name=\"a\" width=\"1000\" height=\"1000\">\n  " + data +
         "\n </layer>\n</map>\n";
}

std::string csv_tmx(const std::vector<uint32_t>& cells) {
  std::string data = "<data encoding=\"csv\">\n";
  for (size_t i = 0; i < cells.size(); ++i) {
    // Tiled keeps 0 for an empty cell and firstgid is 1, so chip 28 is written as 29.
    data += std::to_string(cells[i] + 1);
    if (i + 1 < cells.size()) data += ',';
    if ((i + 1) % kSide == 0) data += '\n';
  }
  return tmx(data + "</data>");
}

std::string zlib_tmx(const std::vector<uint32_t>& cells) {
  std::string raw;
  for (uint32_t c : cells) put32(raw, c + 1);
  // compressBound gives the worst case, so the buffer cannot be too small. compress2 then replaces
  // size with the length it really used, and the resize below cuts off the unused tail before
  // encoding.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&packed[0]), &size,
            reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
  packed.resize(size);
  return tmx("<data encoding=\"base64\" compression=\"zlib\">\n   " +
             base64(packed) + "\n  </data>");
}

std::string json_map(const std::vector<uint32_t>& cells) {
  std::string data;
  for (size_t i = 0; i < cells.size(); ++i)
    data += (i ? ", " : "") + std::to_string(cells[i] + 1);
  std::string tiles;
  for (int k = 1; k < kChips; k += 2)
    tiles += std::string(tiles.empty() ? "" : ",") + "{\"id\":" +
             std::to_string(k) +
             ",\"properties\":[{\"name\":\"attribute\",\"type\":\"int\","
             "\"value\":1}]}";
  return "{ \"height\":1000, \"infinite\":false,\n \"layers\":[{\"data\":[" +
         data +
         "], \"height\":1000, \"id\":1, \"name\":\"a\", \"type\":\"tilelayer\", "
         "\"width\":1000}],\n \"orientation\":\"orthogonal\", \"tileheight\":16,"
         " \"tilesets\":[{\"firstgid\":1, \"tilecount\":64, \"tileheight\":16, "
         "\"tilewidth\":16, \"tiles\":[" + tiles +
         "]}], \"tilewidth\":16, \"type\":\"map\", \"width\":1000}\n";
}

double run_ms(const std::string& map) {
  std::FILE* out = std::fopen("/dev/null", "w");
  const char* argv[] = {"mapbake", map.c_str()};
  // Only the call itself lies between the two clock readings; opening and closing the null device
  // stays outside.
  const auto start = std::chrono::steady_clock::now();
  const int status = run_mapbake(2, argv, out);
  const auto stop = std::chrono::steady_clock::now();
  std::fclose(out);
  if (status != 0) {
    std::fprintf(stderr, "mapbake failed on %s\n", map.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

// One whole run of the program on map, its output thrown away.
double process_ms(const std::string& map) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Applied in the child alone: its standard output is discarded, while its error messages still
  // reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>("mapbake"),
                        const_cast<char*>(map.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  // If the spawn fails, waitpid is skipped and this value stands. A raw status of 1 does not read
  // as a normal exit, so the check below reports the failure.
  int status = 1;
  if (posix_spawn(&pid, MAPBAKE_PATH, &actions, nullptr, argv, environ) == 0)
    waitpid(pid, &status, 0);
  const auto stop = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mapbake failed on %s\n", map.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool own_dir = false;
  // An empty DIR counts as none given, which lets PAIRS be set while the maps still go to a new
  // directory.
  if (argc > 1 && argv[1][0] != '\0') {
    dir = argv[1];
  } else {
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/tiled-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
    own_dir = true;
  }
  const std::vector<uint32_t> cells = chips();
  // The editor map must stay first, since index 0 is the baseline of each ratio below. Extensions
  // must keep four characters, dot included, because the output name is formed by cutting off that
  // many.
  const std::vector<std::pair<const char*, std::string>> maps = {
      {"editor map (.rme)", dir + "/rme.rme"},
      {"TMX, CSV", dir + "/csv.tmx"},
      {"TMX, base64 zlib", dir + "/zlib.tmx"},
      {"JSON, array", dir + "/json.tmj"},
  };
  save(maps[0].second, editor_map(cells));
  save(maps[1].second, csv_tmx(cells));
  save(maps[2].second, zlib_tmx(cells));
  save(maps[3].second, json_map(cells));

  // Whole runs first: the runs in this process hold the directory's lock
  // until it ends, which a program started later would wait for.
  const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 31;
  for (size_t m = 0; m < maps.size(); ++m) process_ms(maps[m].second);  // warm
  std::vector<std::vector<double>> ratios(maps.size()), walls(maps.size());
  for (int round = 0; round < pairs; ++round)
    for (size_t m = 1; m < maps.size(); ++m) {
      // The twin runs again before each Tiled map, so it collects three samples a round: 93 by
      // default against 31 for each of the others.
      const double twin = process_ms(maps[0].second);
      const double ms = process_ms(maps[m].second);
      walls[0].push_back(twin);
      walls[m].push_back(ms);
      ratios[m].push_back(ms / twin);
    }
  // Takes its argument by value, so sorting leaves the samples in the order they were taken. With
  // an even count it picks the upper of the two middle values.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (size_t m = 0; m < maps.size(); ++m) {
    std::printf("1000 x 1000, %-18s whole run: median %7.2f ms", maps[m].first,
                median(walls[m]));
    if (m > 0) {
      // The middle of the pairwise ratios, not the ratio of the two medians, so drift between
      // rounds largely cancels out.
      std::vector<double> r = ratios[m];
      std::sort(r.begin(), r.end());
      std::printf(", %.2f x its twin (%.2f to %.2f)", r[r.size() / 2],
                  r.front(), r.back());
    }
    std::printf("\n");
  }
  std::printf(
      "(%d interleaved pairs of whole runs for each Tiled map and its twin)\n",
      pairs);

  constexpr int kRounds = 15;
  std::vector<std::vector<double>> times(maps.size());
  std::string first;
  for (int round = 0; round < kRounds; ++round)
    for (size_t m = 0; m < maps.size(); ++m) {
      times[m].push_back(run_ms(maps[m].second));
      // "csv.tmx" loses its last four characters and becomes "csv.d". The file is read back after
      // the timed call, so the reading costs the measurement nothing.
      const std::string output =
          maps[m].second.substr(0, maps[m].second.size() - 4) + ".d";
      const std::string baked = read(output);
      // The editor map's first output becomes the reference for the later runs, its own repeats
      // included; any difference ends the benchmark with status 1.
      if (m == 0 && round == 0) first = baked;
      if (baked != first) {
        std::fprintf(stderr, "%s bakes to other bytes\n", maps[m].first);
        return 1;
      }
    }
  std::vector<double> medians;
  for (size_t m = 0; m < maps.size(); ++m) {
    std::sort(times[m].begin(), times[m].end());
    // The editor map is handled first, so medians[0] is already there when the ratios are printed,
    // and its own is 1.00.
    medians.push_back(times[m][times[m].size() / 2]);
    std::printf(
        "1000 x 1000, %-18s in process: best %7.2f ms, median %7.2f ms, %.2f x "
        "the editor map\n",
        maps[m].first, times[m].front(), medians[m], medians[m] / medians[0]);
  }
  std::printf(
      "(%d interleaved runs each, in process; all give the same bytes)\n",
      kRounds);
  // Only a directory made here is cleared; a DIR from the command line keeps its maps and outputs.
  // rmdir removes only an empty directory, so each map goes first together with its ".d" file.
  if (own_dir) {
    for (const auto& map : maps) {
      std::remove(map.second.c_str());
      std::remove((map.second.substr(0, map.second.size() - 4) + ".d").c_str());
    }
    ::rmdir(dir.c_str());
  }
  return 0;
}

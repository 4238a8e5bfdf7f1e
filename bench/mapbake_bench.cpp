// Times MAPBAKE on the largest map it accepts, 1000 x 1000 cells of 64
// chips, and counts the instructions it spends per cell under callgrind
// when valgrind is installed: the difference between that map and a
// 10 x 10 one, divided by the difference in cells, so that the start of
// the program drops out.
//
//   mapbake_bench [DIR]    maps are written to DIR (default: a new one in /tmp)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/instructions.h"
#include "mapconv/mapbake.h"

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

// A map of side x side cells over 64 chips, every other one solid, with
// cells of every chip and some negative ones.
std::string write_map(const std::string& dir, int side) {
  std::vector<uint8_t> out;
  put32(out, side);
  put32(out, side);
  put32(out, 64);
  for (int k = 0; k < 64; ++k) {
    const std::string name = "bmp" + std::to_string(100 + k).substr(1);
    const std::string path = "C:\\GAME\\FIELD.BM_\\B" + name.substr(1) + ".bmp";
    put32(out, static_cast<uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    put32(out, static_cast<uint32_t>(path.size()));
    out.insert(out.end(), path.begin(), path.end());
    put32(out, k & 1);
  }
  put32(out, 0);
  uint32_t state = 12345;
  for (int64_t i = 0; i < int64_t{side} * side; ++i) {
    state = state * 1103515245u + 12345u;
    const int value = static_cast<int>((state >> 16) % 66) - 2;  // -2 to 63
    put32(out, static_cast<uint32_t>(value));
  }
  const std::string path = dir + "/map" + std::to_string(side) + ".rme";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()),
             static_cast<std::streamsize>(out.size()));
  return path;
}

double run_ms(const std::string& map) {
  std::FILE* out = std::fopen("/dev/null", "w");
  const char* argv[] = {"mapbake", map.c_str()};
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

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool own_dir = false;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char pattern[] = "/tmp/mapbake-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
    own_dir = true;
  }
  const std::string large = write_map(dir, 1000);
  const std::string small = write_map(dir, 10);

  // Counted first: a run in this process keeps its directory locked until
  // the process ends, and a program run after it there would wait.
  const std::string report = dir + "/callgrind.out";
  const long long large_count =
      callgrind_instructions(dir, MAPBAKE_PATH " " + large, report);
  const long long small_count =
      callgrind_instructions(dir, MAPBAKE_PATH " " + small, report);

  std::vector<double> times;
  for (int i = 0; i < 20; ++i) times.push_back(run_ms(large));
  std::sort(times.begin(), times.end());
  std::printf(
      "1000 x 1000 map, 64 chips: best %.2f ms, median %.2f ms (20 runs, in "
      "process)\n",
      times.front(), times[times.size() / 2]);

  if (own_dir) {
    for (const char* name : {"/map1000.rme", "/map1000.d", "/map10.rme",
                             "/map10.d", "/callgrind.out"})
      std::remove((dir + name).c_str());
    ::rmdir(dir.c_str());
  }
  if (large_count < 0 || small_count < 0) {
    std::printf("instructions per cell: valgrind not found\n");
    return 0;
  }
  std::printf(
      "instructions: %lld (1000 x 1000), %lld (10 x 10): %.2f per cell\n",
      large_count, small_count,
      static_cast<double>(large_count - small_count) /
          (1000.0 * 1000.0 - 100.0));
  return 0;
}

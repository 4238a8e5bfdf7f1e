// Times MAPVIEW on the largest map it draws, 1000 x 1000 cells of 64
// chips (two pictures of 16000 x 16000 pixels), against copying its two
// pictures with cp, in interleaved pairs so that a machine whose speed
// drifts moves both; reports the median of the pairs' ratios, the peak
// memory of the process, which must not grow with the map, and the size
// of each picture beside that of one zlib level-1 stream of its rows
// unfiltered. Twice: for flat art (chips of a few rectangles of 16
// colours), whose pictures have a colour table, and for noise (every
// pixel of every chip random, 256 colours), whose marked picture must be
// RGB.
//
//   mapview_bench [PAIRS [DIR [flat|noise]]]
//
// PAIRS defaults to 5; files are written to DIR (default: a new one in
// /tmp) and left there when it is given; both kinds of art unless one is
// named.
//
// MAPVIEW uses every processor the process may run on; for one thread:
// taskset -c 0 mapview_bench.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void save(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t next(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 16;
}

// The console's three files: a palette, 64 chips and a map of them all,
// every other cell flagged at random, with a few cells of chips the sheet
// does not have.
void write_files(const std::string& dir, bool noise) {
  uint32_t state = 12345;
  Bytes palette;
  const int colours = noise ? 256 : 16;
  std::vector<uint32_t> words;
  for (int i = 0; i < colours; ++i) words.push_back(next(&state) & 0x7FFF);
  for (int i = 0; i < 256; ++i) {
    const uint32_t word = words[static_cast<size_t>(i % colours)];
    palette.push_back(static_cast<uint8_t>(word >> 8));
    palette.push_back(static_cast<uint8_t>(word));
  }
  save(dir + "/paldata.d", palette);

  // The character file holds each chip in 8 x 8 cells: top left, top
  // right, bottom left, bottom right.
  Bytes characters = {64, 0};
  for (int chip = 0; chip < 64; ++chip) {
    uint8_t pixels[16][16];
    for (auto& row : pixels)
      for (uint8_t& p : row)
        p = static_cast<uint8_t>(noise ? next(&state) : chip % 16);
    if (!noise) {
      for (int r = 0; r < 3; ++r) {
        const int x0 = static_cast<int>(next(&state) % 16),
                  y0 = static_cast<int>(next(&state) % 16);
        const int x1 = x0 + static_cast<int>(next(&state) % (17 - x0));
        const int y1 = y0 + static_cast<int>(next(&state) % (17 - y0));
        const auto colour = static_cast<uint8_t>(next(&state) % 16);
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) pixels[y][x] = colour;
      }
    }
    for (int cell = 0; cell < 4; ++cell)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          characters.push_back(pixels[cell / 2 * 8 + y][cell % 2 * 8 + x]);
  }
  save(dir + "/chrdata.d", characters);
  Bytes map = {0x03, 0xE8, 0x03, 0xE8};
  for (int i = 0; i < 1000 * 1000; ++i)
    map.push_back(
        static_cast<uint8_t>(next(&state) % 65 | (next(&state) & 1) << 7));
  save(dir + "/map.d", map);
}

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

// The size of the same picture written as one zlib level-1 stream of
// unfiltered rows in IDAT chunks of 256 KiB; 0 if the file does not read.
uint64_t unfiltered_size(const Bytes& file) {
  if (file.size() < 33) return 0;
  const uint32_t width = be32(&file[16]);
  const size_t pixel = file[25] == 3 ? 1 : 3;
  const size_t row = 1 + pixel * width;
  uint64_t other = 8 + 12;  // signature, IEND
  z_stream in{}, out{};
  inflateInit(&in);
  deflateInit(&out, 1);
  Bytes raw(row), above(row), unfiltered(row), squeezed(1 << 20);
  size_t have = 0;
  uint64_t deflated = 0;
  auto put = [&](const uint8_t* data, size_t n, int flush) {
    out.next_in = const_cast<uint8_t*>(data);
    out.avail_in = static_cast<uInt>(n);
    do {
      out.next_out = squeezed.data();
      out.avail_out = static_cast<uInt>(squeezed.size());
      deflate(&out, flush);
      deflated += squeezed.size() - out.avail_out;
    } while (out.avail_out == 0);
  };
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = be32(&file[at]);
    if (std::memcmp(&file[at + 4], "IDAT", 4) != 0) {
      if (std::memcmp(&file[at + 4], "IEND", 4) != 0) other += 12 + length;
      at += 12 + length;
      continue;
    }
    in.next_in = const_cast<uint8_t*>(&file[at + 8]);
    in.avail_in = length;
    while (in.avail_in > 0) {
      in.next_out = raw.data() + have;
      in.avail_out = static_cast<uInt>(row - have);
      const int status = inflate(&in, Z_NO_FLUSH);
      have = row - in.avail_out;
      if (have == row) {
        if (raw[0] == 2)
          for (size_t i = 1; i < row; ++i)
            raw[i] = static_cast<uint8_t>(raw[i] + above[i]);
        else if (raw[0] != 0)
          return 0;
        raw[0] = 0;
        put(raw.data(), row, Z_NO_FLUSH);
        std::swap(raw, above);
        have = 0;
      }
      if (status == Z_STREAM_END) break;
      if (status != Z_OK) return 0;
    }
    at += 12 + length;
  }
  put(nullptr, 0, Z_FINISH);
  inflateEnd(&in);
  deflateEnd(&out);
  return other + deflated + 12 * ((deflated + 262143) / 262144);
}

double run(const std::vector<const char*>& argv, long* peak_kb) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  if (peak_kb) *peak_kb = std::max(*peak_kb, usage.ru_maxrss);
  return std::chrono::duration<double>(stop - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string dir;
  bool own_dir = false;
  if (argc > 2) {
    dir = argv[2];
  } else {
    char pattern[] = "/tmp/mapview-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
    own_dir = true;
  }
  const std::string map = dir + "/map.d", picture = dir + "/map.d.png",
                    marked = dir + "/map.d.attr.png", copies = dir + "/copies";
  mkdir(copies.c_str(), 0777);
  const std::string only = argc > 3 ? argv[3] : "";
  for (bool noise : {false, true}) {
    if (!only.empty() && only != (noise ? "noise" : "flat")) continue;
    write_files(dir, noise);
    std::vector<double> view, copy, ratio;
    long peak_kb = 0;
    for (int i = 0; i < pairs; ++i) {
      view.push_back(run({MAPVIEW_PATH, map.c_str(), nullptr}, &peak_kb));
      copy.push_back(run(
          {"/bin/cp", picture.c_str(), marked.c_str(), copies.c_str(), nullptr},
          nullptr));
      ratio.push_back(view.back() / copy.back());
    }
    std::printf(
        "%s: 1000 x 1000 map, 64 chips: mapview %.3f s, cp of its "
        "pictures %.3f s, ratio %.1f (medians of %d pairs, ratios "
        "%.1f to %.1f); peak memory %ld KB\n",
        noise ? "noise" : "flat art", median(view), median(copy), median(ratio),
        pairs, *std::min_element(ratio.begin(), ratio.end()),
        *std::max_element(ratio.begin(), ratio.end()), peak_kb);
    for (const std::string& name : {picture, marked}) {
      const Bytes file = load(name);
      const uint64_t reference = unfiltered_size(file);
      std::printf(
          "  %s: %zu bytes, %s; one level-1 stream of unfiltered "
          "rows: %llu bytes; ratio %.3f\n",
          name.substr(dir.size() + 1).c_str(), file.size(),
          file.size() > 25 && file[25] == 3 ? "indexed" : "RGB",
          static_cast<unsigned long long>(reference),
          reference ? static_cast<double>(file.size()) / reference : 0.0);
    }
    std::fflush(stdout);
  }
  if (own_dir) {
    for (const char* name :
         {"/paldata.d", "/chrdata.d", "/map.d", "/map.d.png", "/map.d.attr.png",
          "/copies/map.d.png", "/copies/map.d.attr.png"})
      std::remove((dir + name).c_str());
    rmdir(copies.c_str());
    rmdir(dir.c_str());
  }
  return 0;
}

// Times MAPCUT on the largest picture of a map, 16000 x 16000 pixels of
// 1000 x 1000 cells of 64 chips whose pixels are noise, an 8-bit indexed
// PNG that Pillow saves, against Pillow decoding the same file
// (Image.open(p).load()), in interleaved pairs so that a machine whose
// speed drifts moves both; reports the medians, the median of the pairs'
// ratios and MAPCUT's peak memory, which must not grow with the picture.
// Each MAPCUT run is a first run, in a folder holding only the picture.
//
//   mapcut_bench [PAIRS [DIR]]
//   mapcut_bench rgba [PAIRS [DIR]]
//   mapcut_bench levels [PAIRS [DIR]]
//
// With rgba, the picture is 8000 x 8000 pixels of 500 x 500 cells of the
// same kind of chips, saved by Pillow as RGBA (256 MB decoded): a picture
// of colours, which MAPCUT makes indexed on its way.
//
// The second form times a game's levels: 32 pictures of 100 x 100 cells
// (1600 x 1600 pixels) sharing 64 chips of noise, each saved by Pillow,
// cut in one run, against the sum of the 32 one-picture runs, each in a
// folder of its own, measured side by side; it reports the medians, the
// median ratio and the one run's peak memory.
//
// PAIRS defaults to 5; the picture is made in DIR (default: a new one in
// /tmp), and left there when DIR is given. Pillow is Debian's
// python3-pil, for /usr/bin/python3.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* const kPython = "/usr/bin/python3";

// 64 chips of noise, every one of them in the first row of cells, the
// other cells at random; a palette of 256 random colours.
const char* const kMakePicture = R"(
import random, sys
from PIL import Image
rnd = random.Random(1)
side = int(sys.argv[2])
chips = [bytes(rnd.getrandbits(8) for _ in range(256)) for _ in range(64)]
cells = [rnd.randrange(64) for _ in range(side * side)]
cells[:64] = range(64)
rows = []
for y in range(side):
    line = cells[side * y:side * (y + 1)]
    for r in range(16):
        rows.append(b''.join(chips[c][16 * r:16 * r + 16] for c in line))
image = Image.frombytes('P', (16 * side, 16 * side), b''.join(rows))
image.putpalette([rnd.getrandbits(8) for _ in range(768)])
image.convert(sys.argv[3]).save(sys.argv[1])
)";

// 32 levels level00.png ... level31.png of the same 64 chips, each level
// showing all of them in its first row.
const char* const kMakeLevels = R"(
import random, sys
from PIL import Image
rnd = random.Random(2)
chips = [bytes(rnd.getrandbits(8) for _ in range(256)) for _ in range(64)]
palette = [rnd.getrandbits(8) for _ in range(768)]
for level in range(32):
    cells = [rnd.randrange(64) for _ in range(100 * 100)]
    cells[:64] = range(64)
    rows = []
    for y in range(100):
        line = cells[100 * y:100 * (y + 1)]
        for r in range(16):
            rows.append(b''.join(chips[c][16 * r:16 * r + 16] for c in line))
    image = Image.frombytes('P', (1600, 1600), b''.join(rows))
    image.putpalette(palette)
    image.save('%s/level%02d.png' % (sys.argv[1], level))
)";

const char* const kDecode = R"(
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
Image.open(sys.argv[1]).load()
)";

// Runs argv in directory; its wall time in seconds, its peak memory in
// *peak_kb.
double run(const std::vector<std::string>& args, const std::string& directory,
           long* peak_kb) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::freopen("/dev/null", "w", stdout);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  *peak_kb = usage.ru_maxrss;
  return std::chrono::duration<double>(stop - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void remove_tree(const std::string& path) {
  const std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) std::exit(1);
}

std::string level_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "level%02d.png", i);
  return name;
}

// A folder of its own holding the given levels, linked from dir.
void fresh_folder(const std::string& dir, const std::string& folder,
                  const std::vector<int>& levels) {
  remove_tree(folder);
  mkdir(folder.c_str(), 0755);
  for (int i : levels)
    if (link((dir + "/" + level_name(i)).c_str(),
             (folder + "/" + level_name(i)).c_str()) != 0)
      std::exit(1);
}

int bench_levels(int pairs, const std::string& dir) {
  struct stat st;
  if (stat((dir + "/level31.png").c_str(), &st) != 0) {
    long ignored;
    std::fprintf(stderr, "making 32 levels in %s with Pillow...\n", dir.c_str());
    run({kPython, "-c", kMakeLevels, dir}, dir, &ignored);
  }
  std::vector<double> together, apart, ratio;
  long peak_kb = 0, single_kb = 0;
  const std::string run_dir = dir + "/run";
  std::vector<int> all;
  std::vector<std::string> args = {MAPCUT_PATH};
  for (int i = 0; i < 32; ++i) {
    all.push_back(i);
    args.push_back(level_name(i));
  }
  for (int p = 0; p < pairs; ++p) {
    fresh_folder(dir, run_dir, all);
    long kb = 0;
    together.push_back(run(args, run_dir, &kb));
    peak_kb = std::max(peak_kb, kb);
    std::ifstream characters(run_dir + "/chrdata.d", std::ios::binary);
    if (characters.get() != 64) {
      std::fprintf(stderr, "MAPCUT did not find the 64 chips\n");
      return 1;
    }
    double sum = 0;
    for (int i = 0; i < 32; ++i) {
      fresh_folder(dir, run_dir, {i});
      sum += run({MAPCUT_PATH, level_name(i)}, run_dir, &kb);
      single_kb = std::max(single_kb, kb);
    }
    apart.push_back(sum);
    ratio.push_back(together.back() / sum);
  }
  std::printf(
      "32 levels of 1600 x 1600 pixels sharing 64 chips: one run %.3f s, the "
      "32 one-picture runs %.3f s in all, ratio %.2f (medians of %d pairs, "
      "ratios %.2f to %.2f); peak memory: the one run %ld KB, a one-picture "
      "run %ld KB\n",
      median(together), median(apart), median(ratio), pairs,
      *std::min_element(ratio.begin(), ratio.end()),
      *std::max_element(ratio.begin(), ratio.end()), peak_kb, single_kb);
  remove_tree(run_dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool levels = argc > 1 && std::string(argv[1]) == "levels";
  const bool rgba = argc > 1 && std::string(argv[1]) == "rgba";
  if (levels || rgba) {
    --argc;
    ++argv;
  }
  const int side = rgba ? 500 : 1000;
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string dir;
  bool own_dir = false;
  if (argc > 2) {
    dir = argv[2];
  } else {
    char pattern[] = "/tmp/mapcut-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
    own_dir = true;
  }
  if (levels) {
    const int status = bench_levels(pairs, dir);
    if (own_dir) remove_tree(dir);
    return status;
  }
  const std::string picture = dir + (rgba ? "/map-rgba.png" : "/map.png");
  struct stat st;
  if (stat(picture.c_str(), &st) != 0) {
    long ignored;
    std::fprintf(stderr, "making %s with Pillow...\n", picture.c_str());
    run({kPython, "-c", kMakePicture, picture, std::to_string(side),
         rgba ? "RGBA" : "P"},
        dir, &ignored);
    stat(picture.c_str(), &st);
  }

  std::vector<double> cut, decode, ratio;
  long peak_kb = 0, pillow_kb = 0;
  const std::string run_dir = dir + "/run";
  for (int i = 0; i < pairs; ++i) {
    // A first run: a folder that holds the picture and nothing else.
    remove_tree(run_dir);
    mkdir(run_dir.c_str(), 0755);
    if (link(picture.c_str(), (run_dir + "/map.png").c_str()) != 0) return 1;
    long kb = 0;
    cut.push_back(run({MAPCUT_PATH, "map.png"}, run_dir, &kb));
    peak_kb = std::max(peak_kb, kb);
    std::ifstream characters(run_dir + "/chrdata.d", std::ios::binary);
    if (characters.get() != 64) {
      std::fprintf(stderr, "MAPCUT did not find the 64 chips\n");
      return 1;
    }
    decode.push_back(run({kPython, "-c", kDecode, picture}, dir, &kb));
    pillow_kb = std::max(pillow_kb, kb);
    ratio.push_back(cut.back() / decode.back());
  }
  std::printf(
      "%d x %d pixels%s, 64 chips of noise, %lld bytes of PNG: mapcut "
      "%.3f s, Pillow's decoding %.3f s, ratio %.2f (medians of %d pairs, "
      "ratios %.2f to %.2f); peak memory: mapcut %ld KB, Pillow %ld KB\n",
      16 * side, 16 * side, rgba ? " of RGBA" : "",
      static_cast<long long>(st.st_size), median(cut), median(decode),
      median(ratio), pairs, *std::min_element(ratio.begin(), ratio.end()),
      *std::max_element(ratio.begin(), ratio.end()), peak_kb, pillow_kb);
  remove_tree(run_dir);
  if (own_dir) remove_tree(dir);
  return 0;
}

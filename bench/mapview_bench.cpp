// Times MAPVIEW on the largest map it draws, 1000 x 1000 cells of 64
// chips (two pictures of 16000 x 16000 pixels), and reports the peak
// memory of the process, which must not grow with the map. Twice: with a
// sheet of 48 colours, whose pictures have a colour table, and with one
// of 256 different colours, whose pictures must be RGB.
//
//   mapview_bench [DIR]    files are written to DIR (default: a new one in /tmp)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

void save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

uint32_t next(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 16;
}

// The console's three files: a palette of varied colours, 64 chips of
// varied pixels, and a map of every chip, flagged or not, with a few
// cells of chips the sheet does not have.
void write_files(const std::string& dir, int colours) {
  uint32_t state = 12345;
  std::vector<uint8_t> palette;
  std::vector<uint32_t> words;
  for (int i = 0; i < colours; ++i) words.push_back(next(&state) & 0x7FFF);
  for (int i = 0; i < 256; ++i) {
    const uint32_t word = words[static_cast<size_t>(i % colours)];
    palette.push_back(static_cast<uint8_t>(word >> 8));
    palette.push_back(static_cast<uint8_t>(word));
  }
  save(dir + "/paldata.d", palette);
  std::vector<uint8_t> characters = {64, 0};
  for (int i = 0; i < 64 * 256; ++i)
    characters.push_back(static_cast<uint8_t>(i / 256 * 4 + (i % 16) / 4));
  save(dir + "/chrdata.d", characters);
  std::vector<uint8_t> map = {0x03, 0xE8, 0x03, 0xE8};
  for (int i = 0; i < 1000 * 1000; ++i)
    map.push_back(static_cast<uint8_t>(next(&state) % 66 | (i & 1) << 7));
  save(dir + "/map.d", map);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool own_dir = false;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char pattern[] = "/tmp/mapview-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
    own_dir = true;
  }
  for (int colours : {48, 256}) {
    std::fflush(stdout);
    write_files(dir, colours);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      const std::string map = dir + "/map.d";
      execl(MAPVIEW_PATH, "mapview", map.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    const auto stop = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "mapview failed on %s/map.d\n", dir.c_str());
      return 1;
    }
    struct stat picture, marked;
    stat((dir + "/map.d.png").c_str(), &picture);
    stat((dir + "/map.d.attr.png").c_str(), &marked);
    std::printf(
        "1000 x 1000 map, 64 chips, %d colours: %.2f s, peak memory %ld KB; "
        "pictures of %lld and %lld bytes\n",
        colours, std::chrono::duration<double>(stop - start).count(),
        usage.ru_maxrss, static_cast<long long>(picture.st_size),
        static_cast<long long>(marked.st_size));
  }
  if (own_dir) {
    for (const char* name : {"/paldata.d", "/chrdata.d", "/map.d", "/map.d.png",
                             "/map.d.attr.png"})
      std::remove((dir + name).c_str());
    rmdir(dir.c_str());
  }
  return 0;
}

// Counts the instructions CHIPCUT spends, under callgrind, on one sheet of
// 128 x 128 pixels (64 chips) saved by Pillow three ways: indexed, RGBA
// and RGB, each run a first run in a folder holding only the sheet. Two
// sheets: pixel art of 32 colours (each chip a ground with four
// rectangles on it) and noise of 256 colours. Reports each count and its
// ratio to the indexed sheet's.
//
//   chipcut_bench [DIR]
//
// The sheets are made in DIR (default: a new folder in /tmp) and left
// there. Pillow is Debian's python3-pil, for /usr/bin/python3.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/instructions.h"

namespace {

const char* const kPython = "/usr/bin/python3";

const char* const kMakeSheets = R"(
import random, sys
from PIL import Image
rnd = random.Random(7)
def sheet(colours, noise):
    image = Image.new('P', (128, 128))
    image.putpalette([rnd.randrange(256) for _ in range(3 * colours)] +
                     [0] * (768 - 3 * colours))
    px = image.load()
    for cy in range(8):
        for cx in range(8):
            ground = rnd.randrange(colours)
            for y in range(16):
                for x in range(16):
                    px[16 * cx + x, 16 * cy + y] = (
                        rnd.randrange(colours) if noise else ground)
            for _ in range(0 if noise else 4):
                x0, y0 = rnd.randrange(16), rnd.randrange(16)
                w, h, c = rnd.randrange(1, 8), rnd.randrange(1, 8), rnd.randrange(colours)
                for y in range(y0, min(16, y0 + h)):
                    for x in range(x0, min(16, x0 + w)):
                        px[16 * cx + x, 16 * cy + y] = c
    return image
for name, colours, noise in (('art', 32, False), ('noise', 256, True)):
    image = sheet(colours, noise)
    for mode in ('P', 'RGBA', 'RGB'):
        folder = '%s/%s-%s' % (sys.argv[1], name, mode)
        image.convert(mode).save(folder + '/SHEET.png')
)";

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
    ::mkdir(dir.c_str(), 0755);
  } else {
    char pattern[] = "/tmp/chipcut-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
  }
  const char* const kinds[] = {"art", "noise"};
  const char* const modes[] = {"P", "RGBA", "RGB"};
  for (const char* kind : kinds)
    for (const char* mode : modes)
      ::mkdir((dir + "/" + kind + "-" + mode).c_str(), 0755);
  const std::string script = dir + "/make.py";
  std::ofstream(script) << kMakeSheets;
  if (std::system((std::string(kPython) + " " + script + " " + dir).c_str()) !=
      0) {
    std::fprintf(stderr, "Pillow could not make the sheets\n");
    return 1;
  }
  for (const char* kind : kinds) {
    long long indexed = 0;
    for (const char* mode : modes) {
      const long long count =
          callgrind_instructions(dir + "/" + kind + "-" + mode,
                                 CHIPCUT_PATH " SHEET.png",
                                 dir + "/callgrind.out");
      if (count < 0) {
        std::printf("instructions: valgrind not found, or CHIPCUT failed\n");
        return 1;
      }
      if (indexed == 0) indexed = count;
      std::printf("%-5s %-4s %10lld instructions  %.3f x indexed\n", kind,
                  mode, count, static_cast<double>(count) / indexed);
    }
  }
  std::printf("sheets in %s\n", dir.c_str());
  return 0;
}

// The three programs in one module for the web page, which shares one
// runtime between them. The page calls main with the program's name
// first, then the program's own arguments: "chipcut FIELD.BMP". Each run
// gets a fresh instance of the module, since the programs keep state in
// statics.
#include <cstring>

#include "common/program.h"
#include "mapconv/mapbake.h"
#include "mapview/mapview.h"
#include "tileset/chipcut.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const char* name = argv[1];
  Run run = nullptr;
  if (std::strcmp(name, "chipcut") == 0) run = run_chipcut;
  if (std::strcmp(name, "mapbake") == 0) run = run_mapbake;
  if (std::strcmp(name, "mapview") == 0) run = run_mapview;
  if (run == nullptr) return 1;
  // The program sees its own name as argv[0], as from a command line.
  return run_program(run, argc - 1, argv + 1);
}

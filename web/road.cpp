// The three programs in one module for the web page, which shares one
// runtime between them. The page calls main with the program's name
// first, then the program's own arguments: "chipcut FIELD.BMP". Each run
// gets a fresh instance of the module, since the programs keep state in
// statics.
#include <cstring>

#include "host/program.h"
#include "mapconv/mapbake.h"
#include "mapconv/texts.h"
#include "mapview/mapview.h"
#include "mapview/texts.h"
#include "tileset/chipcut.h"
#include "tileset/texts.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const char* name = argv[1];
  // The program sees its own name as argv[0], as from a command line.
  if (std::strcmp(name, "chipcut") == 0)
    return run_program(run_chipcut, chipcut_text::kBanner, argc - 1, argv + 1);
  if (std::strcmp(name, "mapbake") == 0)
    return run_program(run_mapbake, mapbake_text::kBanner, argc - 1, argv + 1);
  if (std::strcmp(name, "mapview") == 0)
    return run_program(run_mapview, mapview_text::kBanner, argc - 1, argv + 1);
  return 1;
}

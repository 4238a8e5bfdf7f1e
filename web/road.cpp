// The four programs in one module for the web page, which shares one
// runtime between them. The page calls main with the program's name
// first, then the program's own arguments: "chipcut FIELD.BMP". Each run
// gets a fresh instance of the module, since the programs keep state in
// statics.
#include <cstdint>
#include <cstring>

#include "formats/bitmap.h"
#include "formats/editor_map.h"
#include "formats/png.h"
#include "host/host.h"
#include "host/program.h"
#include "mapconv/mapbake.h"
#include "mapconv/texts.h"
#include "mapcut/mapcut.h"
#include "mapcut/texts.h"
#include "mapview/mapview.h"
#include "mapview/texts.h"
#include "tileset/chipcut.h"
#include "tileset/texts.h"

namespace {

// Cells of a chip's side, a part cell counting whole.
int64_t cells_of(int64_t pixels) {
  if (pixels < 0) pixels = -pixels;
  return (pixels + kChipSide - 1) / kChipSide;
}

}  // namespace

// The programs that take the picture at path, the one a drop runs first
// first, separated by spaces, as the page offers them. The picture's
// sides, as CHIPCUT's and MAPCUT's readers give them, decide: a picture of
// more cells than a sheet holds chips is a map drawn as one picture, for
// MAPCUT; a smaller one is a tile sheet, for CHIPCUT, which is the only
// one that can take it (a map has at least kMinMapCells cells a side),
// and for MAPCUT too, which tells a user who drew it as a map how large
// a map must be. A file whose header reads as neither a bitmap nor a
// PNG goes to CHIPCUT, which says what is wrong with it; so does a file
// that cannot be opened.
extern "C" const char* picture_programs(const char* path) {
  host::InputFile file;
  if (!file.open(path)) return "chipcut";
  int64_t width = 0, height = 0;
  if (has_png_signature(file)) {
    PngInfo info;
    if (read_png_layout(file, &info) != PngError::kNone) return "chipcut";
    width = info.width;
    height = info.height;
  } else {
    BitmapHeader header;
    if (read_bitmap_header(file, &header) != BitmapError::kNone)
      return "chipcut";
    width = header.width;
    height = header.height;
  }
  // At most 2^31 cells a side each: the product fits in 64 bits.
  return cells_of(width) * cells_of(height) > kMaxChips ? "mapcut"
                                                        : "chipcut mapcut";
}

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
  if (std::strcmp(name, "mapcut") == 0)
    return run_program(run_mapcut, mapcut_text::kBanner, argc - 1, argv + 1);
  return 1;
}

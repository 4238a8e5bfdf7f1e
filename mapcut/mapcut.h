// MAPCUT: a map drawn as one picture becomes its chips, its map and every
// file of the road, in one run.
//
// For the picture DIR/NAME.EXT (the directory part and the base name as
// CHIPCUT derives them) it writes, as one group:
//
//   DIR/NAME.chips.png     the chip sheet (formats/chip_sheet.h), the
//                          picture's palette in its order
//   DIR/paldata.d, DIR/chrdata.d, DIR/NAME.BM_\Bmp000.bmp ...,
//   DIR/NAME.rme, DIR/NAME.tsx, DIR/NAME.tmx
//                          what `chipcut NAME.chips.png` writes, byte for
//                          byte, but that the two maps hold the picture's
//                          map: its size and every cell's chip
//   DIR/NAME.d             the console map, as `mapbake NAME.tmx` and
//                          `mapbake NAME.rme` write it
//
// A folder is in this road once NAME.chips.png is there. A later run keeps
// the numbers of that sheet's chips (see number_chips()), the tile
// properties set in NAME.tsx and the layers the user added to NAME.tmx.
// A first run refuses a folder where NAME.rme, NAME.tsx or NAME.tmx exists
// without NAME.chips.png: a map of the CHIPCUT road.
#ifndef MAPCUT_MAPCUT_H_
#define MAPCUT_MAPCUT_H_

#include <cstdio>

// The whole run: prints to out and returns the exit status, 0 after a
// complete run and 1 after any error. Nothing is created or replaced
// unless the run completes.
int run_mapcut(int argc, const char* const* argv, std::FILE* out);

#endif  // MAPCUT_MAPCUT_H_

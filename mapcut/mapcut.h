// MAPCUT: maps drawn as pictures, the levels of a game, become one chip
// set, each level's map and every file of the road, in one run.
//
//   mapcut [--chips SET] PICTURE...
//
// The pictures are of one folder DIR (the console loads one palette and
// one character file there), taken in the byte order of their names
// NAME (the directory part and the base name as CHIPCUT derives them).
// The set's chips are those of all the pictures, at most 64, numbered as
// they first appear, picture by picture, each read row by row. The set's
// name SET is --chips SET; else the set whose sheet the pictures' Tiled
// maps name; else the folder's set, which the pictures join (the one
// whose sheet made DIR/chrdata.d, or the one sheet of the folder); else
// the first picture's NAME. It writes, as one group:
//
//   DIR/SET.chips.png      the chip sheet (formats/chip_sheet.h), the
//                          pictures' palette in its order
//   DIR/paldata.d, DIR/chrdata.d, DIR/SET.BM_\Bmp000.bmp ..., DIR/SET.tsx
//                          what `chipcut SET.chips.png` writes, byte for
//                          byte
//   DIR/NAME.rme, DIR/NAME.tmx
//                          for each picture, the maps of the set's chips
//                          that hold its map: its size and every cell's chip
//   DIR/NAME.d             the console map, as `mapbake NAME.tmx` and
//                          `mapbake NAME.rme` write it
//
// With one picture and no --chips SET is NAME, and the files are those
// `chipcut NAME.chips.png` writes with the picture's map.
//
// A folder is in this road once SET.chips.png is there. A later run keeps
// the numbers of that sheet's chips (see number_chips()), the tile
// properties set in SET.tsx and the layers the user added to each
// NAME.tmx. The set's levels are its maps in the folder (each NAME.tmx
// whose tileset is SET.tsx): the chips that the console maps of those the
// run was not given show keep their numbers and colours, or the run is
// refused. So is a first run where NAME.rme, SET.tsx or NAME.tmx exists
// without SET.chips.png (a map of the CHIPCUT road), and a folder whose
// paldata.d or chrdata.d another set or a CHIPCUT sheet made.
#ifndef MAPCUT_MAPCUT_H_
#define MAPCUT_MAPCUT_H_

#include <cstdio>

// The whole run: prints to out and returns the exit status, 0 after a
// complete run and 1 after any error. Nothing is created or replaced
// unless the run completes.
int run_mapcut(int argc, const char* const* argv, std::FILE* out);

#endif  // MAPCUT_MAPCUT_H_

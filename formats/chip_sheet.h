// The chip sheet: a set of chips written as a tile sheet that CHIPCUT
// reads back to the same chips in the same order. MAPCUT writes the chips
// it found in a picture this way (NAME.chips.png), and MAPVIEW draws the
// character file so (chrdata.d.png).
//
// An indexed PNG (formats/png.h has the format) of 8 bits per pixel:
//
//   PLTE   the colours given, in their order (red, green, blue each)
//   tRNS   when entry 0 is a picture's transparent colour: 0, entry 0's
//          alpha (CHIPCUT reads the sheet as it reads it without)
//   pixels chip k (0 to N - 1) in column k % C and row k / C, 16 x 16
//          pixels each, every pixel its chip's own index
//
// where C, the columns, is the largest divisor of N that is at most 8,
// so that the sheet has no empty place and is at most 128 pixels wide:
// 64 chips are 8 x 8 (128 x 128 pixels), 12 are 6 x 2, 7 are 7 x 1, 13
// (a prime above 8) are 1 x 13. CHIPCUT numbers the chips of a sheet
// row by row from the top left, so chip k of the sheet is chip k of its
// character file, and the count there is N.
//
// What CHIPCUT reads from such a sheet (chip_sheet_picture): colour table
// entry k is PLTE entry k as blue, green, red, 0, and the entries the
// PLTE does not have are 0; its palette file holds those colours' top
// five bits. A colour given with the bits a palette word keeps and those
// bits repeated below (MAPVIEW's colours) reads back to the same word.
#ifndef FORMATS_CHIP_SHEET_H_
#define FORMATS_CHIP_SHEET_H_

#include <cstddef>
#include <cstdint>

#include "formats/bitmap.h"
#include "host/output_file.h"

constexpr int kMaxSheetColumns = 8;
constexpr size_t kChipPixelCount = kChipSide * kChipSide;

// The columns of a sheet of chips (1 to kMaxChips) chips.
int sheet_columns(int chips);

// A set of chips: chips * kChipPixelCount indexes, each chip's 16 rows of 16
// from its top left, and the colours of the indexes (red, green, blue;
// 1 to 256 of them).
struct ChipSet {
  const uint8_t* chips = nullptr;
  int count = 0;  // 1 to kMaxChips
  const uint8_t* colours = nullptr;
  int colour_count = 0;
  bool first_transparent = false;  // entry 0 is transparent
};

// Writes the sheet to out; false if a write failed.
bool write_chip_sheet(const ChipSet& set, ByteSink* out);

// The picture CHIPCUT reads from the sheet of set, as it reads the file
// write_chip_sheet() wrote.
Picture chip_sheet_picture(const ChipSet& set);

#endif  // FORMATS_CHIP_SHEET_H_

// How MAPVIEW draws the console's files: every pixel a palette word's
// colour, every chip from the character file, every map cell the chip
// its byte names.
//
// A 5-bit channel v becomes 8 bits by repeating its top bits, (v << 3) |
// (v >> 2): 0 gives 0 and 31 gives 255. Index 0 is drawn like any other
// colour. A chip number that the character file does not hold is drawn
// as a magenta and black check, the "missing" pattern.
//
// In the marked picture every cell whose attribute bit is set is framed:
// its outermost pixels, a ring one pixel wide (60 of its 256 pixels), are
// black over a light pixel and white over a dark one (by the pixel's
// luma, 2 R + 5 G + B against 8 * 128), so that each differs from the
// chip's own pixel by at least 128 in some channel on every colour, red
// and white included. The 14 x 14 pixels inside the frame are the chip's
// own, and unflagged cells are as in the plain picture.
//
// A picture of at most 256 colours (the usual case: a sheet seldom uses
// every palette entry, and a map picture never shows more than the
// palette) is written with a table of its colours, a third of the pixel
// data of RGB to compress.
#ifndef MAPVIEW_DRAW_H_
#define MAPVIEW_DRAW_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/png.h"
#include "host/reader.h"

constexpr int kCellPixels = 16;  // a chip's side
constexpr int kMaxViewMapSide = 1000;

// Which chips a picture shows, by chip number, plain or marked.
struct ArtUse {
  bool plain[128] = {};
  bool marked[128] = {};
};

// The chips as one picture shows them, 16 x 16 pixels each in the
// picture's own pixel form: indexes into a table of the colours that the
// chips in use show, or RGB when they show more than 256. Chip numbers
// from the count up to 127 are the missing pattern.
class ChipArt {
 public:
  // palette_file: the palette file's 512 bytes; cells: chips * 256 bytes
  // of the character file after its count.
  ChipArt(const uint8_t* palette_file, const uint8_t* cells, int chips,
          const ArtUse& use);

  int chips() const { return chips_; }
  // 1 with a colour table, 3 (red, green, blue) without.
  size_t pixel_bytes() const { return pixel_bytes_; }
  // Entries of the colour table (red, green, blue each); 0 for RGB.
  size_t colours() const { return table_.size() / 3; }
  // 16 rows of 16 pixels.
  const uint8_t* chip(int number, bool marked = false) const;

  bool begin(PngWriter& png, ByteSink* out, uint32_t width,
             uint32_t height) const;

 private:
  int chips_;
  size_t pixel_bytes_ = 3;
  std::vector<uint8_t> table_;
  std::vector<uint8_t> pixels_;
};

// What a console map's cells show: the use of its plain picture and of
// its marked one, and how many cells name a chip the file does not hold.
struct MapUse {
  ArtUse picture;
  ArtUse marked;
  int64_t missing = 0;
};
bool scan_map(Reader& cells, int64_t count, int chips, MapUse* use);

enum class DrawResult { kOk, kEndsEarly, kCannotWrite };

// Draws the width x height cells that follow from cells: the map into
// picture with plain art and then, flagged cells marked, into marked with
// marked art; both already begun at 16 * width by 16 * height pixels.
// Each picture's writer draws its rows from the cells, on its threads.
DrawResult draw_map(Reader& cells, int width, int height, const ChipArt& plain,
                    const ChipArt& marked_art, PngWriter& picture,
                    PngWriter& marked);

// The 256 colours of a palette file as the pictures show them: red,
// green and blue of 8 bits for each entry.
void palette_colours(const uint8_t* palette_file, uint8_t* colours);

// A picture of one cell of the missing pattern: the chip sheet of a
// character file that holds no chip.
bool draw_missing_chip(const ChipArt& art, PngWriter& picture);

#endif  // MAPVIEW_DRAW_H_

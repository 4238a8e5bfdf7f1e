// Tile sheets saved as indexed-colour PNG (formats/png.h has the format).
// They give the same Picture as the bitmap with the same colours and
// indexes: PLTE entry k becomes colour table entry k (blue, green, red,
// 0), the entries the PLTE does not have stay 0, and an index beyond the
// PLTE stays as it is, on that black.
#ifndef FORMATS_PNG_SHEET_H_
#define FORMATS_PNG_SHEET_H_

#include "formats/bitmap.h"
#include "formats/png.h"
#include "host/reader.h"

// The bitmap's tests, on the PNG's header, in the bitmap's order: sides
// (kSides), indexed colour in place of 8 bits per pixel (kNotIndexed),
// the chip count (kTooManyChips). Nothing is inflated before they pass.
BitmapError check_png_sheet(const PngInfo& info);

// Reads the palette and the pixels of a sheet that passed
// check_png_sheet(). Returns kNone or kPngBroken.
BitmapError read_png_sheet(ByteSource& file, const PngInfo& info,
                           Picture* picture);

// The tests for the picture of a map, in the order of check_png_sheet(),
// with the map's size in place of the chip count (kMapSize).
BitmapError check_png_map(const PngInfo& info);

// Puts the palette of a PNG that passed check_png_map() into picture,
// with its sides and tiles but no pixels, and gives its bands: inflated
// from the file as they are asked for (on a thread of their own when
// threads is above 1), or, when interlaced, read whole first into
// picture->pixels. The bands' error is kPngBroken for a broken file.
std::unique_ptr<BandSource> read_png_bands(ByteSource& file,
                                           const PngInfo& info, int threads,
                                           Picture* picture,
                                           BitmapError* error);

#endif  // FORMATS_PNG_SHEET_H_

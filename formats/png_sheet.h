// Tile sheets and maps saved as PNG (formats/png.h has the format).
//
// An indexed PNG gives the same Picture as the bitmap with the same
// colours and indexes: PLTE entry k becomes colour table entry k (blue,
// green, red, 0), the entries the PLTE does not have stay 0, and an index
// beyond the PLTE stays as it is, on that black.
//
// A picture of colours (grey, grey and alpha, RGB, RGBA, at any depth the
// format allows) becomes the indexed picture of formats/true_colour.h,
// its palette as the colour table. Its samples become 8 bits: a 16-bit
// one by its high byte, a grey one of 1, 2 or 4 bits by repeating its
// bits (a 2-bit grey 2 is 0xAA). A pixel is transparent when its alpha's
// 8 bits are 0, or, in a grey or RGB picture with a tRNS chunk, when its
// samples are the chunk's, compared at the picture's depth.
#ifndef FORMATS_PNG_SHEET_H_
#define FORMATS_PNG_SHEET_H_

#include <cstdint>
#include <vector>

#include "formats/bitmap.h"
#include "formats/png.h"
#include "formats/true_colour.h"
#include "host/reader.h"

// The bitmap's tests, on the PNG's header, in the bitmap's order: sides
// (kSides), the chip count (kTooManyChips). Nothing is inflated before
// they pass.
BitmapError check_png_sheet(const PngInfo& info);

struct PictureColours;

// Reads the palette and the pixels of a sheet that passed
// check_png_sheet(). Returns kNone or kPngBroken; for a picture of
// colours also kTooManyColours or kHalfTransparent, which colours (when
// given) details, as it gives the palette of one that is taken.
BitmapError read_png_sheet(ByteSource& file, const PngInfo& info,
                           Picture* picture, PictureColours* colours = nullptr);

// The tests for the picture of a map, in the order of check_png_sheet(),
// with the map's size in place of the chip count (kMapSize).
BitmapError check_png_map(const PngInfo& info);

// Puts the palette of a PNG that passed check_png_map() into picture,
// with its sides and tiles but no pixels, and gives its bands: inflated
// from the file as they are asked for (on a thread of their own when
// threads is above 1), or, when interlaced, read whole first into
// picture->pixels. The bands' error is kPngBroken for a broken file.
//
// A picture of colours has its palette only once its last band is read:
// until then picture's colour table is black, and the bands hold
// provisional indexes. Once next() has returned false, picture_colours()
// gives the palette, now also in picture's colour table, and the final
// index of each provisional one, or why the picture is refused
// (kTooManyColours, kHalfTransparent). The picture is never held whole,
// but when interlaced: then one byte a pixel.
//
// Several pictures of colours share one palette through shared, an
// indexer that every picture's bands index with in turn: their
// provisional indexes then mean the same colour in every picture, in the
// order the colours first appear, picture after picture, each row by row
// (an interlaced one's too). picture_colours() then gives the palette of
// the colours met so far, and the refusal of too many counts them all.
std::unique_ptr<BandSource> read_png_bands(ByteSource& file,
                                           const PngInfo& info, int threads,
                                           Picture* picture,
                                           BitmapError* error,
                                           ColourIndexer* shared = nullptr);

// What a picture of colours' bands became; null for the bands of other
// pictures, whose indexes are final as they come.
struct PictureColours {
  ColourPalette palette;  // once the last band is read
  ColourRefusal refusal;
};
const PictureColours* picture_colours(const BandSource& bands);

// A later run over a picture of colours keeps the palette of the sheet an
// earlier run wrote (formats/chip_sheet.h: its PLTE, entry 0 transparent
// when its tRNS says so), as keep_palette() keeps it, every colour that
// an earlier chip shows (earlier_chips: kChipPixelCount indexes a chip)
// staying in its entry. False when sheet is no indexed PNG, or when the
// colours do not fit in 256 entries: then *needed is how many they are.
bool keep_sheet_palette(ByteSource& sheet, const std::vector<uint8_t>& earlier_chips,
                        const ColourPalette& first, ColourPalette* kept,
                        int64_t* needed);

// MAPCUT's palette for a picture of colours whose bands are all read: the
// first run's, or, given the sheet an earlier run wrote and its chips, the
// palette that keep_sheet_palette() keeps. Renumbers found (chips of the
// bands' provisional indexes) into it and puts it into picture's colour
// table; *first_transparent says whether its entry 0 is transparent, for
// the sheet to say so. False, with *needed the colours it would take,
// when they do not fit in 256 entries.
bool settle_picture_colours(const PictureColours& colours,
                            ByteSource* earlier_sheet,
                            const std::vector<uint8_t>& earlier_chips,
                            std::vector<uint8_t>* found, Picture* picture,
                            bool* first_transparent, int64_t* needed);

// The colour table of a Picture (blue, green, red, 0 per entry) for a
// palette, its entries past the palette's black.
void set_colour_table(const ColourPalette& palette, Picture* picture);

#endif  // FORMATS_PNG_SHEET_H_

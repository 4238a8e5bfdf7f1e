// The map editor's data file (".rme"), the one thing that passes from
// CHIPCUT to MAPBAKE.
//
// Every number is a 32-bit two's-complement integer, least significant
// byte first; fields follow one another with no gaps. A length-prefixed
// string is a 32-bit byte count and exactly that many bytes (Shift-JIS
// text, no terminating zero). There is no signature and no total length.
//
//   offset  size  field
//   0       4     map width, in cells
//   4       4     map height, in cells
//   8       4     chip count
//   12      ...   chip records, one per chip, chip 0 first:
//                   4 + N  chip name          (length-prefixed)
//                   4 + P  picture path       (length-prefixed): the
//                          bitmap the editor shows for the chip
//                   4      chip attribute; bit 0 is the console flag
//   ...     4     auxiliary record count
//   ...     ...   auxiliary records, meaningful to the editor only:
//                   4 + 4  two values
//                   4 + L1, 4 + L2, 4 + L3  three length-prefixed strings
//                   4      a last value
//   ...     4 * width * height   cells: the chip number drawn in each cell,
//                                in the editor's order
//
// CHIPCUT writes a starter map of 16 x 16 cells that all show chip 0, with
// one record per chip named bmp000, bmp001, ..., attribute 0, and no
// auxiliary records: 1040 + chips * (18 + P) bytes.
#ifndef FORMATS_EDITOR_MAP_H_
#define FORMATS_EDITOR_MAP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/reader.h"

class OutputFile;

// A tile set has at most 64 chips, so a chip number is below 64 in every
// file of the system.
constexpr int kMaxChips = 64;
constexpr int kStarterMapSide = 16;
// The sides of a map MAPBAKE takes, in cells.
constexpr int32_t kMinDrawnSide = 10;
constexpr int32_t kMaxDrawnSide = 1000;

void write_le32(std::vector<uint8_t>& out, int32_t value);
void write_lp_string(std::vector<uint8_t>& out, std::string_view text);

enum class ReadResult {
  kOk,
  kEndsEarly,  // the file holds fewer bytes than the field needs
  kInvalid,    // a string's byte count is negative
};

ReadResult read_le32(Reader& in, int32_t* value);
// Reads a string into text, or past it when text is null. A count that
// the rest of the file cannot hold is reported before anything is read or
// allocated.
ReadResult read_lp_string(Reader& in, std::string* text);

// The auxiliary record count and that many records, none when it is 0 or
// negative; nothing of them is kept.
ReadResult skip_auxiliary_records(Reader& in);

// "bmp007": the name of chip 7 in a starter map.
std::string chip_name(int chip);
// "DIR\Bmp007.bmp": the preview bitmap of chip 7 in the preview directory
// DIR, and the picture path of its chip record.
std::string preview_path(const std::string& preview_dir, int chip);

// The whole starter map for the given number of chips.
std::vector<uint8_t> starter_map(const std::string& preview_dir, int chips);

// A drawn map: the starter map's chip records with the attributes given,
// and width * height cells of chip numbers, row by row.
std::vector<uint8_t> drawn_map(const std::string& preview_dir, int chips,
                               const int32_t* attributes, int32_t width,
                               int32_t height, const uint8_t* cells);

// A whole editor map as MAPBAKE takes one: sides of 10 to 1000 cells, 0
// to kMaxChips chips, every field there.
struct EditorMap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> attributes;  // of each chip record
  std::vector<int32_t> cells;       // width * height cell values
};
// False when the file is not such a map.
bool read_editor_map(ByteSource& file, EditorMap* map);

enum class StarterMap { kExists, kWritten, kCannotOpen, kCannotWrite };

// Writes the starter map to map_path into out, uncommitted, unless
// something that is not a directory exists there already: a map the user
// may have drawn is never replaced.
StarterMap write_starter_map(const std::string& map_path,
                             const std::string& preview_dir, int chips,
                             OutputFile* out);

#endif  // FORMATS_EDITOR_MAP_H_

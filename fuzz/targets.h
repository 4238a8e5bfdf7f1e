// The fuzz targets: each reads one kind of outside file from memory with
// the functions the programs use, in the order the programs use them, and
// hands what it accepted to the writers that come after. The libFuzzer
// programs call them for every input, and the test suite for every input
// kept in fuzz/regressions.
#ifndef FUZZ_TARGETS_H_
#define FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>

// A bitmap as CHIPCUT reads it, then its palette, chips and previews.
int fuzz_bitmap(const uint8_t* data, size_t size);
// An editor map as MAPBAKE reads it, then its console map.
int fuzz_editor_map(const uint8_t* data, size_t size);
// A character file as MAPVIEW reads it, then its chip sheet.
int fuzz_character_file(const uint8_t* data, size_t size);
// A console map as MAPVIEW reads it, then its two pictures.
int fuzz_console_map(const uint8_t* data, size_t size);
// A Tiled map, TMX or JSON, as MAPBAKE reads it, then its console map.
// The bytes after the first zero byte, if any, are the tileset file that
// an external tileset reference gives.
int fuzz_tiled_xml(const uint8_t* data, size_t size);
int fuzz_tiled_json(const uint8_t* data, size_t size);

// A PNG sheet as CHIPCUT reads it, then its palette, chips and previews.
int fuzz_png(const uint8_t* data, size_t size);

// The picture of a map, a bitmap or a PNG, as MAPCUT reads it in bands,
// then its chips and their numbers.
int fuzz_map_picture(const uint8_t* data, size_t size);
// A tileset and a map of a user's, before and after a zero byte, brought
// into step with a sheet and a picture.
int fuzz_tiled_update(const uint8_t* data, size_t size);

struct FuzzTarget {
  const char* name;  // also the folder of its seeds and regressions
  int (*run)(const uint8_t* data, size_t size);
};

inline constexpr FuzzTarget kFuzzTargets[] = {
    {"bitmap", fuzz_bitmap},
    {"editor_map", fuzz_editor_map},
    {"character_file", fuzz_character_file},
    {"console_map", fuzz_console_map},
    {"png", fuzz_png},
    {"tiled_xml", fuzz_tiled_xml},
    {"tiled_json", fuzz_tiled_json},
    {"map_picture", fuzz_map_picture},
    {"tiled_update", fuzz_tiled_update},
};

#endif  // FUZZ_TARGETS_H_

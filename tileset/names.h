// The names of CHIPCUT's outputs, all derived from the input path's text.
//
// For C:\GAME\FIELD.BMP:
//   directory prefix   C:\GAME\            up to and including the last separator
//   base path          C:\GAME\FIELD.      up to the first '.' after the prefix
//   preview directory  C:\GAME\FIELD.BM_   base path + "BM_"
//   editor map         C:\GAME\FIELD.rme   base path + "rme"
//   palette file       C:\GAME\paldata.d   prefix + "paldata.d"
//   character file     C:\GAME\chrdata.d   prefix + "chrdata.d"
//
// The letters from the input keep their case. A name with no '.' after the
// prefix gets one: FIELD gives FIELD.BM_ and FIELD.rme.
#ifndef TILESET_NAMES_H_
#define TILESET_NAMES_H_

#include <string>
#include <string_view>

#include "host/path_rules.h"

struct OutputNames {
  std::string directory_prefix;
  std::string preview_directory;
  std::string editor_map;
  std::string palette_file;
  std::string character_file;
};

// Pure: the rules say which bytes end a directory part.
OutputNames derive_names(std::string_view input_path, const PathRules& rules);

#endif  // TILESET_NAMES_H_

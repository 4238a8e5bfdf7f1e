/*
 * Splits the input path where its file name starts and at the first dot after that, then builds
 * every output name from the two pieces.
 */
#include "tileset/names.h"

OutputNames derive_names(std::string_view input_path, const PathRules& rules) {
  const size_t name_start = ::name_start(input_path, rules);
  // '.' is never the second byte of a character.
  const size_t dot = input_path.find('.', name_start);
  // The dot stays in base, so A.B.BMP gives A.rme.
  const std::string base = dot == std::string_view::npos
                               ? std::string(input_path) + "."
                               : std::string(input_path.substr(0, dot + 1));

  OutputNames names;
  names.directory_prefix = std::string(input_path.substr(0, name_start));
  names.preview_directory = base + "BM_";
  names.editor_map = base + "rme";
  names.palette_file = names.directory_prefix + "paldata.d";
  names.character_file = names.directory_prefix + "chrdata.d";
  return names;
}

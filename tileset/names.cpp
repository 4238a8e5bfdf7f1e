#include "tileset/names.h"

OutputNames derive_names(std::string_view input_path,
                         std::string_view separators) {
  const size_t last_separator = input_path.find_last_of(separators);
  const size_t name_start =
      last_separator == std::string_view::npos ? 0 : last_separator + 1;
  const size_t dot = input_path.find('.', name_start);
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

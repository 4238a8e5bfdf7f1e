/*
 * Tests file names against fixed ones, splitting a picture's name at its first dot to judge stem
 * and suffix apart.
 */
#include "formats/name_rules.h"

#include <string>

#include "host/ascii.h"

bool replaces_tile_set_file(std::string_view console_map) {
  return equals_ignoring_ascii_case(console_map, "paldata.d") ||
         equals_ignoring_ascii_case(console_map, "chrdata.d");
}

bool is_map_view_picture(std::string_view picture) {
  const std::string_view name = picture.substr(0, picture.find('.'));
  const std::string_view rest = picture.substr(name.size());
  // Comes before the suffix test, so chrdata.d.png gives false although its suffix is .d.png.
  if (replaces_tile_set_file(std::string(name) + ".d")) return false;
  return equals_ignoring_ascii_case(rest, ".d.png") ||
         equals_ignoring_ascii_case(rest, ".d.attr.png");
}

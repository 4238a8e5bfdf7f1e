// The names a run refuses because its outputs, or those of a later run in
// the same folder, would destroy a file of the user's under them. Every
// name here is a file name without its directory, compared ignoring ASCII
// case, as a Windows or macOS folder takes names.
//
//   a console map   NAME.d, from NAME.rme, NAME.tmx, ... (MAPBAKE) or from
//                   the picture NAME.EXT (MAPCUT), must not be paldata.d
//                   or chrdata.d: it would replace the tile set's palette
//                   file or character file
//   a picture       NAME.EXT (CHIPCUT, MAPCUT; NAME up to the first '.')
//                   leads to the console map NAME.d, which MAPVIEW draws
//                   as NAME.d.png and NAME.d.attr.png: the picture must
//                   not be either, or a later MAPVIEW would replace it.
//                   MAPVIEW draws paldata.d and chrdata.d as the chip sheet
//                   chrdata.d.png, which is meant to be cut again.
#ifndef FORMATS_NAME_RULES_H_
#define FORMATS_NAME_RULES_H_

#include <string_view>

// True when a console map named so would replace the palette file or the
// character file.
bool replaces_tile_set_file(std::string_view console_map);

// True when a picture named so is one of MAPVIEW's pictures of the console
// map it leads to.
bool is_map_view_picture(std::string_view picture);

#endif  // FORMATS_NAME_RULES_H_

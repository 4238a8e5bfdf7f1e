// MAPBAKE: turns a map drawn in the map editor (".rme") or in Tiled (".tmx",
// ".tmj") into the console's map file (".d") beside it, listing the map's
// chips on the way.
#ifndef MAPCONV_MAPBAKE_H_
#define MAPCONV_MAPBAKE_H_

#include <cstdio>
#include <string>
#include <string_view>

// The kind of map a path names, by its extension in any case: ".rme" for
// the map editor's, ".tmx" and ".tmj" for Tiled's (XML and JSON).
enum class MapKind { kNone, kEditorMap, kTiledXml, kTiledJson };
MapKind map_kind(std::string_view map_path);

// "C:\GAME\FIELD.RME" gives "C:\GAME\FIELD.d", and so do FIELD.tmx and
// FIELD.tmj; empty when the path has none of the three extensions.
std::string console_map_name(std::string_view map_path);

// The whole run: prints to out and returns the exit status, 0 after a
// complete run and 1 after any error. Nothing is created or replaced
// unless the run completes.
int run_mapbake(int argc, const char* const* argv, std::FILE* out);

#endif  // MAPCONV_MAPBAKE_H_

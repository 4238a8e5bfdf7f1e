// MAPBAKE: turns a map drawn in the map editor (".rme") into the console's
// map file (".d") beside it, listing the map's chips on the way.
#ifndef MAPCONV_MAPBAKE_H_
#define MAPCONV_MAPBAKE_H_

#include <cstdio>
#include <string>
#include <string_view>

// "C:\GAME\FIELD.RME" gives "C:\GAME\FIELD.d"; empty when the path does
// not end in ".rme" in any case of the letters.
std::string console_map_name(std::string_view editor_map_path);

// The whole run: prints to out and returns the exit status, 0 after a
// complete run and 1 after any error. Nothing is created or replaced
// unless the run completes.
int run_mapbake(int argc, const char* const* argv, std::FILE* out);

#endif  // MAPCONV_MAPBAKE_H_

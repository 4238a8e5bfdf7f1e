// CHIPCUT: cuts a 256-colour bitmap into 16 x 16 chips and writes the
// console's palette and character files, a preview bitmap per chip and,
// when none exists yet, a starter map for the map editor.
#ifndef TILESET_CHIPCUT_H_
#define TILESET_CHIPCUT_H_

#include <cstdio>

// The whole run: prints to out and returns the exit status, 0 after a
// complete run and 1 after any error. A run that fails leaves every file
// as it was (the preview directory may have been created).
int run_chipcut(int argc, const char* const* argv, std::FILE* out);

#endif  // TILESET_CHIPCUT_H_

// MAPVIEW: draws the console's own files as PNG pictures, so that the
// result can be seen without a console.
//
//   mapview DIR\FIELD.d     DIR\FIELD.d.png       the map as the console draws it
//                           DIR\FIELD.d.attr.png  the same, flagged cells marked
//   mapview DIR\chrdata.d   DIR\chrdata.d.png     every chip, eight to a row
//
// Both read DIR\paldata.d and DIR\chrdata.d, DIR being the directory
// prefix as CHIPCUT derives it. Dropping paldata.d draws the chips too.
#ifndef MAPVIEW_MAPVIEW_H_
#define MAPVIEW_MAPVIEW_H_

#include <cstdio>

// The whole run: prints to out and returns the exit status, 0 after a
// complete run and 1 after any error. Nothing is created or replaced
// unless the run completes.
int run_mapview(int argc, const char* const* argv, std::FILE* out);

#endif  // MAPVIEW_MAPVIEW_H_

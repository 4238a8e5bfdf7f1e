#include <cstdio>

#include "mapconv/mapbake.h"

int main(int argc, char** argv) {
  // One write for the whole console output rather than one per line.
  static char buffer[64 * 1024];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  return run_mapbake(argc, argv, stdout);
}

/*
 * Hands run_mapbake and its banner to run_program, whose result is the exit status.
 */
#include "host/program.h"
#include "mapconv/mapbake.h"
#include "mapconv/texts.h"

int main(int argc, char** argv) {
  return run_program(run_mapbake, mapbake_text::kBanner, argc, argv);
}

/*
 * Hands run_mapview and its banner to run_program, whose result becomes the exit status.
 */
#include "host/program.h"
#include "mapview/mapview.h"
#include "mapview/texts.h"

int main(int argc, char** argv) {
  return run_program(run_mapview, mapview_text::kBanner, argc, argv);
}

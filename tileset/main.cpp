/*
 * Hands run_chipcut and its banner to run_program, whose result becomes the exit status.
 */
#include "host/program.h"
#include "tileset/chipcut.h"
#include "tileset/texts.h"

int main(int argc, char** argv) {
  return run_program(run_chipcut, chipcut_text::kBanner, argc, argv);
}

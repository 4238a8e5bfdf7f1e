/*
 * Hands run_mapcut, its banner and a null-ended flag list to run_program.
 */
#include "host/program.h"
#include "mapcut/mapcut.h"
#include "mapcut/texts.h"

int main(int argc, char** argv) {
  static const char* const kFlags[] = {"--chips", nullptr};
  return run_program(run_mapcut, mapcut_text::kBanner, argc, argv, kFlags);
}

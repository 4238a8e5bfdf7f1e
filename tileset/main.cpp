#include "common/program.h"
#include "tileset/chipcut.h"

int main(int argc, char** argv) { return run_program(run_chipcut, argc, argv); }

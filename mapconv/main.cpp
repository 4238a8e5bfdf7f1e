#include "common/program.h"
#include "mapconv/mapbake.h"

int main(int argc, char** argv) { return run_program(run_mapbake, argc, argv); }

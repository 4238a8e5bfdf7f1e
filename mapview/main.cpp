#include "common/program.h"
#include "mapview/mapview.h"

int main(int argc, char** argv) { return run_program(run_mapview, argc, argv); }

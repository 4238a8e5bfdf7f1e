// What every program does around its run: the host set up, the console
// output gathered in one buffer, and a console that could not be written
// turning the exit status into 1, as it does for the standard tools.
#ifndef COMMON_PROGRAM_H_
#define COMMON_PROGRAM_H_

#include <cstdio>

using Run = int (*)(int argc, const char* const* argv, std::FILE* out);

int run_program(Run run, int argc, char** argv);

#endif  // COMMON_PROGRAM_H_

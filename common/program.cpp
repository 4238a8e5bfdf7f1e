#include "common/program.h"

#include "common/host.h"

int run_program(Run run, int argc, char** argv) {
  // One write for the whole console output rather than one per line.
  static char buffer[64 * 1024];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  host::start_program();
  int status = run(argc, argv, stdout);
  // The files are written either way; a report that did not arrive makes
  // the run a failure all the same.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = 1;
  host::finish_program();
  return status;
}

// The Windows twin of the host functions that keep a run safe among
// others, in the order of host.h. Windows has no symbolic links that an
// ordinary user can plant, and its probe of a target refuses what it
// cannot replace on its own, so there is no refusal of another kind to
// report.
#include "common/host.h"

namespace host {

const ProbeRefusal& last_refusal() {
  static const ProbeRefusal none;
  return none;
}

std::FILE* open_console() {
  // One write for the whole console output rather than one per line.
  static char buffer[64 * 1024];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  return stdout;
}

bool flush_console(std::FILE* console) {
  return std::fflush(console) == 0 && !std::ferror(console);
}

}  // namespace host

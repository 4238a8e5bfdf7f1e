// What a run may follow and replace in directories that other users
// share, on Windows. Windows has no symbolic links that an ordinary user
// can plant, and its probe of a target refuses what it cannot replace on
// its own, so there is no refusal of another kind to report.
#include "host/host.h"

namespace host {

const ProbeRefusal& last_refusal() {
  static const ProbeRefusal none;
  return none;
}

}  // namespace host

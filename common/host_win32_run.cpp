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

}  // namespace host

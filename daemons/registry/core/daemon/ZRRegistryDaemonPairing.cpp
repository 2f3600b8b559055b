// The registry daemon's pairing component and what it asks of the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"

namespace quellind {

void ZRRegistryDaemon::makePairing() {}

}  // namespace quellind

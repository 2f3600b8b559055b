// The registry daemon's discovery component and what it asks of the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"

namespace quellind {

void ZRRegistryDaemon::makeDiscovery() {}

}  // namespace quellind

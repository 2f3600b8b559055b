// The registry daemon's push component and what it asks of the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"

namespace quellind {

void ZRRegistryDaemon::makePush() {}

}  // namespace quellind

// The registry daemon's recovery component and what it asks of the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"

namespace quellind {

void ZRRegistryDaemon::makeRecovery() {}

}  // namespace quellind

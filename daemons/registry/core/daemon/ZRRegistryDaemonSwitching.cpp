// The registry daemon's switching component and what it asks of the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"

namespace quellind {

void ZRRegistryDaemon::makeSwitching() {}

}  // namespace quellind

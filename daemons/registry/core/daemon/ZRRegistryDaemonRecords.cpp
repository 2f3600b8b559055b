// The registry daemon's records component and what it asks of the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"

namespace quellind {

void ZRRegistryDaemon::makeRecords() {}

}  // namespace quellind

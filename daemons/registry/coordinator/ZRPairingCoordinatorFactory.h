// Makes the daemon's pairing coordinator without exposing the Bluetooth engine's types to
// the daemon, whose set-up push keeps pipe-manager classes of its own.
#pragma once

#include <memory>

#include "daemons/registry/core/records/ZRRecordsInterfaces.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

// On `queue`, which becomes the Bluetooth factory's queue.
std::shared_ptr<ZRPairingCoordinator> ZRMakePairingCoordinator(std::shared_ptr<platform::dispatch::Queue> queue,
                                                               std::shared_ptr<ZRRVXLocalPairingService> rvx);

}  // namespace quellind

// The recovery steps' services on this platform: the root helper through ZRRootCommander,
// the messaging service's local pairing and class-D service, and the simulated Bluetooth
// stack, and the backup daemon through the backup client. There is no health-data store or
// payment-pass agent here, so those steps finish at once.
//
// Contract:
// - The local-pairing calls complete on a global queue of user-initiated priority. A
//   device the messaging service no longer holds counts as stopped, deleted and unpaired,
//   and a pairing store that is not there as deleted (nothing left to undo), so a run
//   that is tried again after a crash does not fail on what the first one already did.
// - A Bluetooth bond is removed once the stack reports that it is powered on; a peer that
//   holds no bond completes at once.
#pragma once

#include <functional>
#include <memory>

#include "daemons/registry/recovery/ZRRecoveryServices.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRRootCommander;

// The alert that the paired wrist device did not reset goes to each manager's delegate.
ZRRecoveryServices ZRPlatformRecoveryServices(std::shared_ptr<ZRRootCommander> rootCommander);

}  // namespace quellind

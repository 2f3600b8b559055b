// The views the daemon's components take of the active state machine and its state record
// (readiness, peer requests), over ZRActiveMachine.
//
// Each view holds the machine it was made for, so a view kept past a slot switch still
// speaks of the machine it was taken from. A machine without a state record gives none.
#pragma once

#include <memory>

#include "daemons/registry/core/properties/ZRPropertyInterfaces.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/seams/ZRDaemonSeams.h"

namespace quellind {

std::shared_ptr<ZRReadinessMachine> ZRReadinessViewOf(const std::shared_ptr<ZRActiveMachine>& machine);
std::shared_ptr<ZRPeerPairingState> ZRPeerPairingViewOf(const std::shared_ptr<ZRActiveMachine>& machine);

}  // namespace quellind

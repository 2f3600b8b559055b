// The view the messaging readiness takes of the active state machine and its state record,
// over ZRActiveMachine.
//
// The view holds the machine it was made for, so a view kept past a slot switch still
// speaks of the machine it was taken from. A machine without a state record gives none.
#pragma once

#include <memory>

#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/seams/ZRDaemonSeams.h"

namespace quellind {

std::shared_ptr<ZRReadinessMachine> ZRReadinessViewOf(const std::shared_ptr<ZRActiveMachine>& machine);

}  // namespace quellind

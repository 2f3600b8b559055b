// Where the daemon's slots keep the pairing state machines: the slot files through
// ZRDataFileHelpers, holding ZRStateMachine, and the recovery managers through the factory
// the daemon gives.
//
// Contract:
// - Made and used on the registry daemon queue.
// - Every machine the store makes or reads writes itself to the active slot's file after
//   each change of its record (see ZRStateMachine): only the active machine receives
//   events, so a restart finds the active machine as its last event left it.
// - A damaged machine file is set aside and reported as Damaged, never read as "no
//   pairing".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "daemons/registry/core/slots/ZRSlotInterfaces.h"
#include "daemons/registry/pairing/ZRStateMachine.h"

namespace quellind::pairing {

using ZRSlotManagerFactory = std::function<std::shared_ptr<ZRSlotRecoveryManager>(const std::filesystem::path&)>;

std::shared_ptr<ZRSlotStore> ZRStateMachineSlotStore(ZRSlotManagerFactory getManager);

// Writes the machine to the active slot's file.
bool ZRArchiveActiveStateMachine(const ZRStateMachine& machine);

}  // namespace quellind::pairing

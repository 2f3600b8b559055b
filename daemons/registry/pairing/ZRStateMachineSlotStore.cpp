/*
 * Binds the generic file-backed slot store to ZRStateMachine: new machines come from init(), and
 * each machine handed to the last lambda gets the archiver that writes it back.
 */
#include "daemons/registry/pairing/ZRStateMachineSlotStore.h"

namespace quellind::pairing {

std::shared_ptr<ZRSlotStore> ZRStateMachineSlotStore(ZRSlotManagerFactory getManager) {
  return std::make_shared<ZRDataFileSlotStore<ZRStateMachine>>(
      [] { return ZRStateMachine::init(); }, std::move(getManager),
      [](ZRStateMachine& machine) { machine.setArchiver(&ZRArchiveActiveStateMachine); });
}

bool ZRArchiveActiveStateMachine(const ZRStateMachine& machine) {
  return ZRDataFileHelpers::archiveStateMachine(std::nullopt, machine);
}

}  // namespace quellind::pairing

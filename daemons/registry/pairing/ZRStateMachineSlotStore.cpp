#include "daemons/registry/pairing/ZRStateMachineSlotStore.h"

namespace quellind::pairing {

namespace {

void attachArchiver(const std::shared_ptr<ZRSlotStateMachine>& machine) {
  if (auto ours = std::dynamic_pointer_cast<ZRStateMachine>(machine)) {
    ours->setArchiver(&ZRStateMachineSlotStore::archiveActiveStateMachine);
  }
}

}  // namespace

ZRStateMachineSlotStore::ZRStateMachineSlotStore(ManagerFactory getManager)
    : files_([] { return ZRStateMachine::init(); }, std::move(getManager)) {}

bool ZRStateMachineSlotStore::archiveActiveStateMachine(const ZRStateMachine& machine) {
  return ZRDataFileHelpers::archiveStateMachine(std::nullopt, machine);
}

std::shared_ptr<ZRSlotStateMachine> ZRStateMachineSlotStore::newStateMachine() {
  auto machine = files_.newStateMachine();
  attachArchiver(machine);
  return machine;
}

bool ZRStateMachineSlotStore::archiveStateMachine(const std::optional<platform::Uuid>& pairingID,
                                                  ZRSlotStateMachine& stateMachine) {
  return files_.archiveStateMachine(pairingID, stateMachine);
}

ZRLoadResult<ZRSlotStateMachine> ZRStateMachineSlotStore::unarchiveStateMachine(
    const std::optional<platform::Uuid>& pairingID) {
  auto loaded = files_.unarchiveStateMachine(pairingID);
  attachArchiver(loaded.object);
  return loaded;
}

void ZRStateMachineSlotStore::deleteStateMachine(const std::optional<platform::Uuid>& pairingID) {
  files_.deleteStateMachine(pairingID);
}

std::shared_ptr<ZRSlotRecoveryManager> ZRStateMachineSlotStore::getManagerWithStatePath(
    const std::filesystem::path& path) {
  return files_.getManagerWithStatePath(path);
}

}  // namespace quellind::pairing

#include "daemons/registry/core/wiring/ZRComponentAdapters.h"

#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using platform::Uuid;

void ZRSlotsAdapter::movePairedSlotToActiveSlotWithPairingID(const std::optional<Uuid>& pairingID,
                                                             std::function<void(bool)> completion) {
  slots_->movePairedSlotToActiveSlotWithPairingID(pairingID, std::move(completion));
}

void ZRSlotsAdapter::clearActiveSlotWithCompletion(std::function<void()> completion) {
  slots_->clearActiveSlotWithCompletion([completion = std::move(completion)](bool) {
    if (completion) completion();
  });
}

void ZRSlotsAdapter::deleteSlotWithPairingID(const Uuid& pairingID) { slots_->deleteSlotWithPairingID(pairingID); }

void ZRUnpairFlowsAdapter::unpairDevices(const std::vector<Uuid>& pairingIDs, std::uint64_t reason, bool later) {
  runner_->unpairDevices(pairingIDs, reason, later, {});
}

void ZRUnpairFlowsAdapter::unpairEverythingBecause(std::uint64_t reason) {
  runner_->unpairEverythingBecause(reason, {});
}

platform::Result<platform::Data> ZRRootCommanderBackupHash::backupHash() {
  auto commander = commander_.lock();
  if (!commander) return platform::Error::withDescription("ZRRootCommanding", 1, "no root helper");
  return commander->backupHash();
}

void ZRRootCommanderClient::cleanupPairedStoreWithUUIDs(const std::vector<Uuid>& keep, std::uint64_t index) {
  commander_->cleanupPairedStoreWithUUIDs(keep, index, queue_, [index](const std::optional<platform::Error>& error) {
    if (error) ZRDaemonLog().error("Paired-store clean-up %llu failed: %@", index, *error);
  });
}

void ZRRootCommanderClient::enableVeskDaemonsWithBool(
    bool enable, std::function<void(const std::optional<platform::Error>&)> completion) {
  commander_->enableVeskDaemonsWithBool(enable, queue_, std::move(completion));
}

void ZRRootCommanderClient::deletePairedStoreWithUUID(const Uuid& storeUUID) {
  commander_->deletePairedStoreWithUUID(storeUUID, nullptr, {});
}

}  // namespace quellind

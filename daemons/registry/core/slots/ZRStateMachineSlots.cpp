#include "daemons/registry/core/slots/ZRStateMachineSlots.h"

#include <utility>

#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/dialogs/ZRRegistryDialogs.h"
#include "daemons/registry/core/reports/ZRPairingReports.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Files.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

namespace {

using platform::Uuid;
namespace registry = platform::registry;

void removeRecoveryManagerFile(const std::optional<Uuid>& pairingID) {
  // A slot that never held steps has no file; that is not worth a report.
  auto removed = platform::files::removeItem(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(pairingID));
  if (!removed.ok() && !removed.error().is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) {
    ZRDaemonLog().error("Could not delete recovery manager file for %{public}@: %{public}@", pairingID,
                        removed.error());
  }
}

}  // namespace

ZRStateMachineSlots::ZRStateMachineSlots(const std::shared_ptr<ZRDaemonContext>& context, std::shared_ptr<ZRSlotStore> store,
                                         std::weak_ptr<ZRStateMachineSlotsDelegate> delegate)
    : queue_(context->queue), store_(std::move(store)), delegate_(std::move(delegate)), context_(context) {}

std::optional<Uuid> ZRStateMachineSlots::getActiveSlotPairingID() const {
  if (activeMachine_) {
    if (auto id = activeMachine_->deviceID()) return id;
  }
  if (activeRecoveryManager_) return activeRecoveryManager_->deviceID();
  return std::nullopt;
}

bool ZRStateMachineSlots::shouldSaveActiveSlot() const {
  return activeMachine_ && activeMachine_->isPaired() && activeMachine_->deviceID().has_value() &&
         !activeMachine_->invalidated();
}

bool ZRStateMachineSlots::saveActiveSlotToPairedSlot() {
  queue_->assertCurrent();
  if (!shouldSaveActiveSlot()) {
    ZRDaemonLog().log("Not saving active slot (unpaired)");
    return true;
  }
  auto pairingID = getActiveSlotPairingID();
  if (!pairingID) {
    ZRDaemonLog().error("nil pairingID for active slot!");
    return false;
  }
  // The pairing is over once the machine is paired; its key and passcode must not reach
  // a file that is readable before the first unlock.
  activeMachine_->clearPairingSecrets();
  bool archived = store_->archiveStateMachine(pairingID, *activeMachine_);

  auto pairedRecoveryFile = ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(pairingID);
  bool moved = false;
  if (activeRecoveryManager_) {
    activeRecoveryManager_->setRecoveryStepsPath(pairedRecoveryFile);
    moved = activeRecoveryManager_->recoveryStepsPath() == pairedRecoveryFile;
  }
  if (!archived || !moved) {
    ZRDaemonLog().error("Failed to write active slot to paired slot for pairingID %{public}@, cleaning up", pairingID);
    store_->deleteStateMachine(pairingID);
    // Only a file that the manager does not write to is partial; a manager that already
    // lives at the paired path keeps its one copy.
    if (!activeRecoveryManager_ || activeRecoveryManager_->recoveryStepsPath() != pairedRecoveryFile) {
      removeRecoveryManagerFile(pairingID);
    }
    return false;
  }
  return true;
}

void ZRStateMachineSlots::deleteSlotWithPairingID(const std::optional<Uuid>& pairingID) {
  queue_->assertCurrent();
  ZRDaemonLog().log("deleteSlotWithPairingID: %{public}@", pairingID);
  store_->deleteStateMachine(pairingID);
  removeRecoveryManagerFile(pairingID);
  auto context = context_.lock();
  if (!context) return;
  ZRDaemonLog().log("deleteLocalPairingStore %@", pairingID ? pairingID->string() : std::string("(none)"));
  if (!pairingID) return;
  if (context->seams.rootCommander) context->seams.rootCommander->deletePairedStoreWithUUID(*pairingID);
  auto collection = context->deviceCollection();
  if (!collection) return;
  if (auto record = (*collection)[*pairingID];
      record && record->property(registry::ZRDevicePropertyLocalPairingDataStorePath).hasValue()) {
    collection->applyDiff(registry::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{*pairingID, registry::ZRDeviceDiffType::set({{registry::ZRDevicePropertyLocalPairingDataStorePath,
                                                        registry::ZRDevicePropertyDiffType::remove()}},
                                                      registry::ZRChangeTypeUpdate)}}));
  }
  registry::ZRDeviceDiffs removal;
  removal.emplace(*pairingID, registry::ZRDeviceDiffType::initWithDiff(nullptr, registry::ZRChangeTypeRemove));
  collection->applyDiff(registry::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(removal)));
  // Keeping a secure property too long costs nothing; dropping one still referred to
  // would lose it. The purge belongs to the secure-property clean-up.
  ZRDaemonLog().log("purgeOldSecureProperties: secure properties are kept in this build");
}

void ZRStateMachineSlots::clearActiveSlotWithCompletion(ZRSlotCompletion completion) {
  queue_->assertCurrent();
  deleteSlotWithPairingID(std::nullopt);
  auto machine = store_->newStateMachine();
  auto manager = store_->getManagerWithStatePath(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(std::nullopt));
  _switchToStateMachine(std::move(machine), std::move(manager), [completion = std::move(completion)] {
    ZRDaemonLog().log("clearActiveSlotWithCompletion: Calling completion (success)");
    if (completion) completion(true);
  });
}

bool ZRStateMachineSlots::loadSlot(const std::optional<Uuid>& pairingID, ZRSlotCompletion& completion) {
  ZRDaemonLog().log("movePairedSlotToActiveSlotWithPairingID: %{public}@", pairingID);
  std::shared_ptr<ZRSlotRecoveryManager> activeFileManager;
  bool activeFileHasSteps = false;
  if (!pairingID) {
    activeFileManager =
        store_->getManagerWithStatePath(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(std::nullopt));
    activeFileHasSteps = activeFileManager && activeFileManager->containsSteps();
  }

  auto load = store_->unarchiveStateMachine(pairingID);
  if (!load.loaded()) {
    ZRDaemonLog().log("No state machine for %{public}@ (%{public}s)", pairingID, ZRLoadStatusName(load.status));
  }
  auto machine = load.loaded() ? load.object : nullptr;

  std::shared_ptr<ZRSlotRecoveryManager> manager;
  bool loaded = false;
  if (!pairingID && activeFileHasSteps) {
    manager = activeFileManager;
    loaded = machine != nullptr;
  } else if (machine) {
    if (auto deviceID = machine->deviceID()) {
      manager = store_->getManagerWithStatePath(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(deviceID));
      loaded = manager && manager->containsSteps();
    }
  }
  if (!loaded) return false;

  // A slot loaded from its paired files becomes the active slot on disk too: a restart
  // loads the active files, and without them it would start with no device at all.
  if (pairingID && !store_->archiveStateMachine(std::nullopt, *machine)) {
    ZRDaemonLog().error("Could not write the active state machine for %{public}@", pairingID);
  }

  if (auto keeper = peers_.compatibilityKeeper.lock()) {
    keeper->updateLegacyPairingCompatibilityVersion();
  } else {
    ZRDaemonLog().log("updateLegacyPairingCompatibilityVersion: nothing to update without the messaging links");
  }
  _switchToStateMachine(std::move(machine), std::move(manager), [completion = std::move(completion)] {
    ZRDaemonLog().log("Calling completion (success- loaded state machine)");
    if (completion) completion(true);
  });
  return true;
}

void ZRStateMachineSlots::movePairedSlotToActiveSlotWithPairingID(const std::optional<Uuid>& pairingID,
                                                                  ZRSlotCompletion completion) {
  queue_->assertCurrent();
  if (loadSlot(pairingID, completion)) return;
  queueCompletion(std::move(completion), false, [pairingID] {
    ZRDaemonLog().log("Calling completion (failure- could not find state machine %{public}@)", pairingID);
  });
}

void ZRStateMachineSlots::switchStateMachine(const std::optional<Uuid>& pairingID, ZRSlotCompletion completion) {
  queue_->assertCurrent();
  ZRDaemonLog().log("switchStateMachine: %{public}@", pairingID);
  if (pairingID && pairingID == getActiveSlotPairingID()) {
    ZRDaemonLog().log("Been asked to switch but we're already there");
    queueCompletion(std::move(completion), true, [] { ZRDaemonLog().log("Calling completion (success)"); });
    return;
  }
  if (!saveActiveSlotToPairedSlot()) {
    queueCompletion(std::move(completion), false, [] { ZRDaemonLog().log("Calling completion (failure)"); });
    return;
  }
  deleteSlotWithPairingID(std::nullopt);
  if (!pairingID) {
    clearActiveSlotWithCompletion(std::move(completion));
    return;
  }
  if (loadSlot(pairingID, completion)) return;

  // Nothing was installed: the outgoing slot is still the active one in memory. Put its
  // active files back so that a restart finds the same slot, and tell the caller, who
  // must not mark the target active.
  restoreActiveFiles();
  queueCompletion(std::move(completion), false, [pairingID] {
    ZRDaemonLog().error("Calling completion (failure- could not find state machine %{public}@), keeping active slot",
                        pairingID);
  });
}

void ZRStateMachineSlots::restoreActiveFiles() {
  if (activeMachine_ && !activeMachine_->invalidated()) {
    if (!store_->archiveStateMachine(std::nullopt, *activeMachine_)) {
      ZRDaemonLog().error("Could not write back the active state machine");
    }
  }
  // A manager that was moved to its paired file still writes there; only one still bound
  // to the active file lost its file with the active slot.
  if (activeRecoveryManager_ && activeRecoveryManager_->containsSteps() &&
      activeRecoveryManager_->recoveryStepsPath() ==
          ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(std::nullopt)) {
    if (!activeRecoveryManager_->writeRecoveryDatabase()) {
      ZRDaemonLog().error("Could not write back the active recovery manager");
    }
  }
}

void ZRStateMachineSlots::_switchToStateMachine(std::shared_ptr<ZRSlotStateMachine> machine,
                                                std::shared_ptr<ZRSlotRecoveryManager> manager,
                                                std::function<void()> block) {
  queue_->assertCurrent();
  if (activeMachine_ && activeMachine_ != machine && !activeMachine_->invalidated()) activeMachine_->invalidate();
  // A machine that is already paired has no use for the secrets of its pairing.
  if (machine && machine->isPaired()) machine->clearPairingSecrets();
  activeMachine_ = std::move(machine);
  auto delegate = delegate_.lock();
  auto context = context_.lock();
  if (delegate && context) {
    // The coordinator drives the machine the services and components now see.
    context->seams.activeMachine = activeMachine_;
    if (context->seams.coordinator) context->seams.coordinator->resetWithMachine(activeMachine_);
  }
  auto previous = std::exchange(activeRecoveryManager_, std::move(manager));
  if (delegate && context) {
    context->seams.activeRecoveryManager = activeRecoveryManager_;
    delegate->adoptActiveRecoveryManager(previous, activeRecoveryManager_);
    if (context->seams.bluetooth) context->seams.bluetooth->updateFromBTState();
    ZRDaemonLog().log("initializeStateMachineWithBlock");
    // The reason and the counters kept on disk, and the state the services publish, follow
    // the installed machine before the daemon initializes it.
    if (auto dialogs = peers_.dialogs.lock()) dialogs->checkAndUpdateLastUnpairReason();
    if (auto reports = peers_.pairingReports.lock()) reports->updateIsPairedTlmdKey();
    if (context->seams.operations) context->seams.operations->notifyStateChanged();
    delegate->initializeStateMachineWithBlock(std::move(block));
  } else if (block) {
    queue_->async(std::move(block));
  }
}

std::shared_ptr<ZRSlotRecoveryManager> ZRStateMachineSlots::recoveryManagerForPairingID(
    const std::optional<Uuid>& pairingID) {
  if (activeRecoveryManager_ && (!pairingID || pairingID == activeRecoveryManager_->deviceID())) {
    return activeRecoveryManager_;
  }
  if (!pairingID) return nullptr;
  return store_->getManagerWithStatePath(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(pairingID));
}

std::shared_ptr<ZRSlotRecoveryManager> ZRStateMachineSlots::recoveryManagerForPairingID(
    const std::shared_ptr<ZRStateMachineSlots>& slots, const ZRDaemonContext& context, const std::optional<Uuid>& pairingID) {
  if (slots) return slots->recoveryManagerForPairingID(pairingID);
  const auto& active = context.activeRecoveryManager();
  if (active && (!pairingID || pairingID == active->deviceID())) return active;
  return nullptr;
}

void ZRStateMachineSlots::queueCompletion(ZRSlotCompletion completion, bool success, std::function<void()> log) {
  queue_->async([completion = std::move(completion), success, log = std::move(log)] {
    if (log) log();
    if (completion) completion(success);
  });
}

}  // namespace quellind

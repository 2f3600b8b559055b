#include "daemons/registry/core/unpair/ZRUnpairFlowRunner.h"

#include <utility>

#include "daemons/registry/core/dialogs/ZRRegistryDialogs.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Files.h"
#include "platform/launch/Transaction.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

using platform::Uuid;

ZRUnpairFlowRunner::ZRUnpairFlowRunner(const std::shared_ptr<ZRDaemonContext>& context,
                                       std::shared_ptr<ZRStateMachineSlots> slots)
    : queue_(context->queue), slots_(std::move(slots)), context_(context) {}

std::shared_ptr<const platform::registry::ZRMutableDeviceCollection> ZRUnpairFlowRunner::deviceCollection() const {
  auto context = context_.lock();
  return context ? context->deviceCollection() : nullptr;
}

std::string ZRUnpairFlowRunner::unpairReasonString(std::uint64_t reason) {
  switch (reason) {
    case ZRUnpairReasonOther: return "other";
    case ZRUnpairReasonTriggerFileMissing: return "unpairTriggerFileMissing";
    case ZRUnpairReasonDeviceManagementRestriction: return "deviceManagementRestriction";
    default: return "unexpectedReason" + std::to_string(reason);
  }
}

void ZRUnpairFlowRunner::unpairDevices(const std::vector<Uuid>& pairingIDs, std::uint64_t reason, bool later,
                                       std::function<void()> completion) {
  queue_->assertCurrent();
  auto context = context_.lock();
  auto transaction = platform::launch::createTransaction(kZRUnpairTransactionName);
  if (!pairingIDs.empty()) {
    nothingNeedsToBeUnpaired_ = false;
    ZRDaemonLog().log("Recovering because reason '%@'", unpairReasonString(reason));
    if (context) {
      ZRDaemonLog().log("Last unpair reason: %@", unpairReasonString(reason));
      if (auto dialogs = dialogs_.lock()) dialogs->updateLastUnpairReason(reason);
      if (context->seams.alertEngine) context->seams.alertEngine->resetState(kZRPairedWatchDidNotResetAlert);
    }
    for (const auto& pairingID : pairingIDs) {
      unfinished_.erase(pairingID);
      auto manager = slots_->recoveryManagerForPairingID(pairingID);
      if (!manager) continue;
      if (reason == ZRUnpairReasonTriggerFileMissing) manager->removeRecoveryStepClass(kZRRecoveryStepRemoteUnpair);
      manager->setRecoveryRequested(true);
      if (!manager->writeRecoveryDatabase()) {
        ZRDaemonLog().error("Could not persist the unpair request for %{public}@", pairingID);
      }
    }
  }
  if (later) {
    if (completion) completion();
    return;
  }
  unpairIfNeededWithBlock([completion = std::move(completion), transaction = std::move(transaction)]() mutable {
    if (completion) completion();
    transaction.reset();
  });
}

void ZRUnpairFlowRunner::unpairEverythingBecause(std::uint64_t reason, std::function<void()> completion) {
  std::vector<Uuid> paired;
  if (auto collection = deviceCollection()) {
    for (const auto& pairingID : *collection) {
      auto record = (*collection)[pairingID];
      if (record && record->isPaired()) paired.push_back(pairingID);
    }
  }
  unpairDevices(paired, reason, false, std::move(completion));
}

bool ZRUnpairFlowRunner::needToUnpairADevice() {
  queue_->assertCurrent();
  if (nothingNeedsToBeUnpaired_) return false;
  if (auto active = slots_->activeRecoveryManager(); active && active->isRecoveryRequested()) {
    auto id = active->deviceID();
    if (!id || !unpairDidNotFinishFor(*id)) return true;
  }
  if (auto collection = deviceCollection()) {
    for (const auto& pairingID : *collection) {
      if (unpairDidNotFinishFor(pairingID)) continue;
      auto manager = slots_->recoveryManagerForPairingID(pairingID);
      if (manager && manager->isRecoveryRequested()) return true;
    }
  }
  nothingNeedsToBeUnpaired_ = true;
  return false;
}

bool ZRUnpairFlowRunner::unpairIfNeededWithBlock(std::function<void()> completion) {
  queue_->assertCurrent();
  if (completion) unpairDevicesCompletionBlocks_.push_back(std::move(completion));
  auto active = slots_->activeRecoveryManager();
  bool busy = false;

  if (active && active->isRecoveryActive()) {
    busy = true;
    ZRDaemonLog().log("Skipping redundant call to unpairIfNeededWithBlock: because we're already unpairing");
  } else if (active && active->isRecoveryRequested() &&
             !(active->deviceID() && unpairDidNotFinishFor(*active->deviceID()))) {
    if (auto deviceID = active->deviceID()) {
      unpairDevice(*deviceID);
      busy = true;
    } else {
      active->recover();
    }
  } else {
    auto context = context_.lock();
    std::uint64_t status = context ? context->statusCode() : 0;
    bool asserted = false;
    if (context) {
      context->withActiveDeviceAssertions(
          [&](ZRActiveDeviceAssertions& assertions) { asserted = assertions.hasActiveAssertion(); });
    }
    if (asserted || (status != 0 && status != 2 && status != 5)) {
      busy = true;
      ZRDaemonLog().log("NOT unpairing device because we're busy or maybe nothing needs to be unpaired");
    } else if (!nothingNeedsToBeUnpaired_) {
      if (auto collection = deviceCollection()) {
        for (const auto& pairingID : *collection) {
          if (unpairDidNotFinishFor(pairingID)) continue;
          auto manager = slots_->recoveryManagerForPairingID(pairingID);
          if (manager && manager->isRecoveryRequested()) {
            unpairDevice(pairingID);
            busy = true;
            break;
          }
        }
      }
    }
  }

  if (!busy) {
    nothingNeedsToBeUnpaired_ = true;
    auto waiting = std::exchange(unpairDevicesCompletionBlocks_, {});
    if (!waiting.empty()) {
      queue_->async([waiting = std::move(waiting)] {
        for (const auto& block : waiting) block();
      });
    }
  } else {
    ZRDaemonLog().log("unpairIfNeededWithBlock: returning that it is busy");
  }
  return busy;
}

void ZRUnpairFlowRunner::unpairDevice(const Uuid& deviceID) {
  ZRDaemonLog().log("Unpairing device %@", deviceID);
  auto context = context_.lock();
  if (!context) return;
  // An unpair overrides every other hold on the active device.
  std::optional<std::string> taken;
  context->withActiveDeviceAssertions([&](ZRActiveDeviceAssertions& assertions) {
    if (unpairAssertion_) assertions.releaseAssertionWithIdentifier(*unpairAssertion_);
    assertions.releaseAllAssertions();
    taken = assertions.takeAssertionForPairingID(deviceID, 0, kZRUnpairAssertionProcessName);
  });
  unpairAssertion_ = std::move(taken);
  std::weak_ptr<ZRUnpairFlowRunner> weak = weak_from_this();
  auto queue = queue_;
  context->seams.switcher->switchActiveDevice(
      deviceID, true, kZRSwitchTypeForcedBeforeUnpair, [weak, queue, deviceID](const std::optional<platform::Error>& error) {
        if (error) ZRDaemonLog().error("Switch before unpair failed: %{public}@", *error);
        queue->async([weak, deviceID, failed = error.has_value()] {
          auto self = weak.lock();
          if (!self) return;
          auto manager = self->slots_->activeRecoveryManager();
          // After a failed switch the active slot may be another device's: recovering it
          // would unpair that one. A device whose slot cannot be loaded waits for the next
          // start instead of being switched to again and again.
          if (manager && (!failed || manager->deviceID() == deviceID)) {
            manager->recover();
            return;
          }
          ZRDaemonLog().error("Not unpairing %{public}@: its slot could not be made active", deviceID);
          self->unfinished_.insert(deviceID);
          auto assertion = std::exchange(self->unpairAssertion_, std::nullopt);
          if (auto context = self->context_.lock(); context && assertion) {
            context->withActiveDeviceAssertions(
                [&](ZRActiveDeviceAssertions& assertions) { assertions.releaseAssertionWithIdentifier(*assertion); });
          }
          self->unpairIfNeededWithBlock(nullptr);
        });
      });
}

std::filesystem::path ZRUnpairFlowRunner::localPairingStorePath(const Uuid& pairingID) {
  return ZRDataFilePaths::libraryDirectory() / "DeviceRegistry" / pairingID.string();
}

void ZRUnpairFlowRunner::deleteSharingPathWithPairingID(const Uuid& pairingID) {
  auto collection = deviceCollection();
  auto record = collection ? (*collection)[pairingID] : nullptr;
  if (!record || !record->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath).hasValue()) return;
  auto path = localPairingStorePath(pairingID) / "com.orvek.sharing";
  ZRDaemonLog().log("Deleting %@", path.string());
  auto removed = platform::files::removeItem(path);
  if (!removed.ok()) ZRDaemonLog().error("Error %@ deleting %@", removed.error(), path.string());
}

}  // namespace quellind

// The registry daemon's migration entry points and recovery-step control, what they ask of
// the daemon, and the slot store whose recovery managers hold steps.
#include <string_view>

#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/recovery/ZRMigrationEntryPoints.h"
#include "daemons/registry/core/recovery/ZRRecoveryStepControl.h"
#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/core/unpair/ZRUnpairFlowRunner.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "daemons/registry/recovery/ZRPlatformRecoveryServices.h"
#include "daemons/registry/recovery/ZRRecoveryManager.h"
#include "daemons/registry/recovery/ZRRecoveryStepKinds.h"
#include "daemons/registry/roothelper/ZRRootCommander.h"
#include "platform/base/Files.h"
#include "daemons/registry/daemon/wiring/ZRStandInSlotObjects.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"
#include "daemons/registry/pairing/ZRStateMachineSlotStore.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Error;
using platform::Uuid;
namespace reg = platform::registry;

std::shared_ptr<ZRSlotStore> ZRRegistryDaemon::ZRStepSlotStore() {
  auto services = ZRPlatformRecoveryServices(std::make_shared<ZRRootCommander>());
  return pairing::ZRStateMachineSlotStore(
      [services](const std::filesystem::path& path) -> std::shared_ptr<ZRSlotRecoveryManager> {
        return ZRRecoveryManager::getManagerWithStatePath(path, services);
      });
}

// The active slot's recovery runs, as the daemon hears them. Callbacks of a manager that
// is no longer the active one (replaced while its run went on) change nothing.
class ZRRegistryDaemon::RecoveryRunDelegate final : public ZRRecoveryManagerDelegate {
 public:
  explicit RecoveryRunDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  void recoveryManagerActiveStateDidChange(ZRActiveRecoveryManager& manager, bool active) override {
    auto self = activeDaemon(manager);
    if (!self || !active) return;
    if (self->components_.compatibilityKeeper) {
      self->components_.compatibilityKeeper->recoveryManagerActiveStateDidChange(active);
    } else if (!self->recoveryStatusCodeVote_) {
      self->recoveryStatusCodeVote_ = self->context_->election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeUnpairing);
      self->pairingStatusCodeVote_.reset();
      self->pairingTransaction_.reset();
    }
  }
  void recoveryManagerDidBeginRecovery(ZRActiveRecoveryManager& manager) override {
    auto self = activeDaemon(manager);
    if (!self) return;
    auto& machine = *self->context_->seams.activeMachine;
    if (auto step = manager.stepOfClass(ZRRecoverySteps::kRemoteUnpair); step && !machine.isPaired()) {
      // The wrist device learns why a pairing that never finished is undone, and the user
      // is not told that a device that was never paired did not reset.
      step->setOption(ZRRecoveryStepKinds::kWasNotPairedOption, platform::Value(true));
      auto* state = machine.state();
      if (auto error = state ? state->pairingError() : std::nullopt) {
        step->setOption(ZRRecoveryStepKinds::kPairingErrorCodeOption, platform::Value(error->code()));
      }
    }
    self->recoveryManagerDidBeginRecovery();
  }
  void recoveryManagerDidEndRecovery(ZRActiveRecoveryManager& manager) override {
    auto self = activeDaemon(manager);
    if (!self) return;
    if (manager.containsSteps()) {
      self->recoveryManagerDidNotFinishRecovery(manager);
    } else {
      self->recoveryManagerDidEndRecovery();
    }
  }
  void recoveryManagerPairedWatchDidNotReset(ZRActiveRecoveryManager&) override {
    auto self = daemon_.lock();
    if (!self || !self->context_->seams.alertEngine) return;
    self->context_->seams.alertEngine->resetState(kZRPairedWatchDidNotResetAlert);
    self->context_->seams.alertEngine->setEnabled(true, kZRPairedWatchDidNotResetAlert);
    self->context_->seams.alertEngine->presentDueAlerts();
  }

 private:
  std::shared_ptr<ZRRegistryDaemon> activeDaemon(ZRActiveRecoveryManager& manager) {
    auto self = daemon_.lock();
    if (!self || self->context_->seams.activeRecoveryManager.get() != &manager) return nullptr;
    return self;
  }

  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

std::shared_ptr<ZRRecoveryManagerDelegate> ZRRegistryDaemon::recoveryRunDelegate() {
  if (!recoveryRunDelegate_) recoveryRunDelegate_ = std::make_shared<RecoveryRunDelegate>(weak_from_this());
  return recoveryRunDelegate_;
}

void ZRRegistryDaemon::recoveryManagerDidNotFinishRecovery(ZRActiveRecoveryManager& manager) {
  auto deviceID = manager.deviceID();
  ZRDaemonLog().error("Unpair of %{public}@ did not finish; the steps still to do are kept for a later attempt:\n%@",
                      deviceID ? deviceID->string() : std::string("(none)"), manager.description());
  if (!deviceID || !env_.slotStore) {
    // Nothing to keep the steps under but the active slot itself: it stays as it is, and
    // the next start runs what is left.
    releaseUnpairAssertion();
    if (recoveryStatusCodeVote_) recoveryStatusCodeVote_->invalidate();
    recoveryStatusCodeVote_.reset();
    return;
  }
  // The device's own slot files keep the steps and let a later unpair load the slot.
  auto pairedFile = ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(deviceID);
  manager.setRecoveryStepsPath(pairedFile);
  if (!platform::files::fileExists(ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(deviceID))) {
    env_.slotStore->archiveStateMachine(deviceID, *context_->seams.activeMachine);
  }
  if (manager.recoveryStepsPath() != pairedFile) {
    ZRDaemonLog().error("Could not move the remaining steps of %{public}@; keeping the active slot", deviceID->string());
    releaseUnpairAssertion();
    return;
  }
  if (components_.unpairFlowRunner) components_.unpairFlowRunner->unpairDidNotFinish(*deviceID);
  clearActiveSlotAfterRecovery();
}

// What only the daemon holds for the migration entry points: its recovery start. Held
// weakly, so a call after the daemon went does nothing.
class ZRRegistryDaemon::RecoveryDelegate final : public ZRMigrationRecoveryDelegate {
 public:
  explicit RecoveryDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  void startRecovery() override {
    if (auto self = daemon_.lock()) self->startRecovery();
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeRecovery() {
  components_.stateDirectory = env_.stateDirectory;
  components_.phoneMigrator = env_.phoneMigrator;
  if (components_.migrationEntryPoints) return;
  recoveryDelegate_ = std::make_shared<RecoveryDelegate>(weak_from_this());
  // Holding the migration's fragment alone keeps the phone awake while a migration starts.
  auto powerAssertion = ZRPowerAssertion::sharedInstance();
  powerAssertion->addFragmentSetWithNames({kZRMigrationFragmentName}, std::nullopt);
  components_.migrationEntryPoints =
      ZRMigrationEntryPoints::create(context_, env_.delayPairingRequestQueue, powerAssertion, recoveryDelegate_);
  // Readiness hears the wrist device's migration notices from its links.
  if (components_.readiness) components_.readiness->setMigrationLinkNotices(components_.migrationEntryPoints);
  components_.recoveryStepControl = ZRRecoveryStepControl::create(context_, env_.stateDirectory);
  components_.migrationEntryPoints->registerRequests(services_);
  components_.recoveryStepControl->registerRequests(services_);
}

}  // namespace quellind

// The registry daemon's migration entry points and recovery-step control, what they ask of
// the daemon, and the slot store whose recovery managers hold steps.
#include <string_view>

#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/recovery/ZRMigrationEntryPoints.h"
#include "daemons/registry/core/recovery/ZRRecoveryStepControl.h"
#include "daemons/registry/core/recovery/ZRStepRecoveryManager.h"
#include "daemons/registry/core/wiring/ZRStandInSlotObjects.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Error;
using platform::Uuid;
namespace reg = platform::registry;

namespace {

// A recovery manager with steps for a daemon that has no step runner. It keeps, and
// writes, everything the step manager keeps (the steps, the device and the requested
// mark), but answers that no recovery is requested: the launch and the unpair flows would
// otherwise start a recovery that cannot begin, and the settle would wait for its end
// for good. The mark stays on disk for a build that runs the steps. recover() only logs.
class ZRRunnerlessRecoveryManager final : public ZRActiveRecoveryManager {
 public:
  explicit ZRRunnerlessRecoveryManager(std::shared_ptr<ZRStepRecoveryManager> manager) : manager_(std::move(manager)) {}

  std::optional<Uuid> deviceID() const override { return manager_->deviceID(); }
  bool containsSteps() const override { return manager_->containsSteps(); }
  bool isRecoveryRequested() const override { return false; }
  void setRecoveryRequested(bool requested) override { manager_->setRecoveryRequested(requested); }
  bool isRecoveryActive() const override { return manager_->isRecoveryActive(); }
  void recover() override { manager_->recover(); }
  bool writeRecoveryDatabase() override { return manager_->writeRecoveryDatabase(); }
  void removeRecoveryStepClass(std::string_view className) override { manager_->removeRecoveryStepClass(className); }

  std::filesystem::path recoveryStepsPath() const override { return manager_->recoveryStepsPath(); }
  void setRecoveryStepsPath(const std::filesystem::path& path) override { manager_->setRecoveryStepsPath(path); }

  void setDeviceID(const std::optional<Uuid>& deviceID) override { manager_->setDeviceID(deviceID); }
  std::string description() const override { return manager_->description(); }
  std::shared_ptr<ZRRecoveryStep> stepOfClass(std::string_view className) override {
    return manager_->stepOfClass(className);
  }
  void addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) override { manager_->addRecoveryStep(step); }
  void removeRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) override { manager_->removeRecoveryStep(step); }
  void migrateRecoveryManagerQSWithBTUUID(const Uuid& bluetoothUUID) override {
    manager_->migrateRecoveryManagerQSWithBTUUID(bluetoothUUID);
  }

 private:
  std::shared_ptr<ZRStepRecoveryManager> manager_;
};

void onQueue(const std::shared_ptr<platform::dispatch::Queue>& queue, std::function<void()> block) {
  if (queue->isCurrent()) {
    block();
  } else {
    queue->async(std::move(block));
  }
}

}  // namespace

std::shared_ptr<ZRSlotStore> ZRRegistryDaemon::ZRStepSlotStore() {
  return std::make_shared<ZRDataFileSlotStore<ZRStandInStateMachine>>(
      [] { return std::make_shared<ZRStandInStateMachine>(); },
      [](const std::filesystem::path& path) -> std::shared_ptr<ZRSlotRecoveryManager> {
        // No runner: see ZRRunnerlessRecoveryManager.
        return std::make_shared<ZRRunnerlessRecoveryManager>(ZRStepRecoveryManager::getManagerWithStatePath(path));
      });
}

// What the migration entry points and the recovery-step control ask of the daemon; the
// components hold it weakly, so a call after the daemon went does nothing.
class ZRRegistryDaemon::RecoveryDelegate final : public ZRMigrationRecoveryDelegate {
 public:
  explicit RecoveryDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  std::shared_ptr<const reg::ZRMutableDeviceCollection> deviceCollection() override {
    auto self = daemon_.lock();
    return self ? self->deviceCollection() : nullptr;
  }
  std::uint64_t statusCode() override {
    auto self = daemon_.lock();
    return self ? self->statusCode() : ZRPairedDeviceRegistryStatusCodeInvalid;
  }
  std::shared_ptr<ZRPhoneMigrator> phoneMigrator() override {
    auto self = daemon_.lock();
    return self ? self->env_.phoneMigrator : nullptr;
  }
  // Only a migration start switches here. Without a migrator that migration is refused
  // right after the switch, so the switch is not made: it would leave the phone on a
  // watch that was never moved to it.
  void switchActiveDevice(const Uuid& deviceID, bool force, std::uint64_t switchType,
                          std::function<void(const std::optional<Error>&)> completion) override {
    auto self = daemon_.lock();
    if (!self || !self->env_.phoneMigrator || !self->context_->seams.switcher) {
      ZRDaemonLog().log("Not switching to %{public}@ for a migration: no phone migrator", deviceID);
      if (completion) completion(reg::zrGetPairingError(reg::kZRPairingErrorInternal));
      return;
    }
    self->context_->seams.switcher->switchActiveDevice(deviceID, force, switchType, std::move(completion));
  }
  void withActiveDeviceAssertions(const std::function<void(ZRActiveDeviceAssertions&)>& block) override {
    auto self = daemon_.lock();
    if (!self || !self->context_->seams.assertions) return;
    auto assertions = self->context_->seams.assertions;
    self->onAssertionQueue([&] { block(*assertions); });
  }
  void startRecovery() override {
    if (auto self = daemon_.lock()) self->startRecovery();
  }
  std::shared_ptr<ZRSlotRecoveryManager> recoveryManagerForDeviceID(const Uuid& deviceID) override {
    auto self = daemon_.lock();
    if (!self) return nullptr;
    if (self->context_->stateMachineSlots) return self->context_->stateMachineSlots->recoveryManagerForPairingID(deviceID);
    // Without slots only the active manager is known, and only when it is the device's.
    auto active = self->context_->seams.activeRecoveryManager;
    return active && active->deviceID() == deviceID ? active : nullptr;
  }
  void lightenUnpair(const std::shared_ptr<ZRSlotRecoveryManager>& manager) override {
    if (!manager) return;
    auto self = daemon_.lock();
    if (self && self->context_->discovery) {
      self->context_->discovery->lightenUnpair(manager);
      return;
    }
    for (const char* className : kZRLightenedRecoveryStepClasses) manager->removeRecoveryStepClass(className);
  }
  void clearNothingNeedsToBeUnpaired() override {
    auto self = daemon_.lock();
    if (self && self->context_->unpairFlowRunner) self->context_->unpairFlowRunner->clearNothingNeedsToBeUnpaired();
  }
  void unpairIfNeeded() override {
    auto self = daemon_.lock();
    if (self && self->context_->seams.unpairFlows) self->context_->seams.unpairFlows->unpairIfNeeded();
  }
  bool isKeychainEnabled() override {
    auto self = daemon_.lock();
    return self && self->context_->seams.keychainSync && self->context_->seams.keychainSync->isEnabled();
  }
  void submitUlmaroPairingReport(const std::shared_ptr<const reg::ZRMutableDevice>& device) override {
    // There is no device-services report service here; the pairing reports file their own.
    if (device) {
      ZRDaemonLog().log("Device-services pairing report of %{public}@ after migration not filed: no report service",
                        device->pairingID() ? device->pairingID()->string() : std::string("(none)"));
    }
  }
  void postNotification(const std::string& name) override { platform::notify::post(name); }
  void checkAndDisableStandAloneMode() override {
    auto self = daemon_.lock();
    if (self && self->context_->pairingEntryPoints) {
      self->context_->pairingEntryPoints->checkAndDisableStandAloneMode();
    } else {
      ZRDaemonLog().log("checkAndDisableStandAloneMode: no pairing entry points");
    }
  }
  std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() override {
    auto self = daemon_.lock();
    return self ? self->context_->seams.activeRecoveryManager : nullptr;
  }
  std::string deviceRegistryStatePath() override {
    auto self = daemon_.lock();
    return self ? self->env_.stateDirectory.string() : std::string();
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeRecovery() {
  if (!env_.pairingComponents || context_->migrationEntryPoints) return;
  recoveryDelegate_ = std::make_shared<RecoveryDelegate>(weak_from_this());
  // Holding the migration's fragment alone keeps the phone awake while a migration starts.
  auto powerAssertion = ZRPowerAssertion::sharedInstance();
  powerAssertion->addFragmentSetWithNames({kZRMigrationFragmentName}, std::nullopt);
  context_->migrationEntryPoints =
      ZRMigrationEntryPoints::create(env_.queue, env_.delayPairingRequestQueue, powerAssertion, recoveryDelegate_);
  context_->recoveryStepControl = ZRRecoveryStepControl::create(recoveryDelegate_);
  context_->migrationEntryPoints->registerRequests(services_);
  context_->recoveryStepControl->registerRequests(services_);
}

void ZRRegistryDaemon::linkReceivedMigratedAway(const std::optional<std::string>& advertisedName,
                                                const std::optional<Uuid>& sender) {
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  onQueue(env_.queue, [weak, advertisedName, sender] {
    auto self = weak.lock();
    if (self && self->context_->migrationEntryPoints) {
      self->context_->migrationEntryPoints->remoteObjectReceivedMigratedAwayWithAdvertisedName(advertisedName, sender);
    } else {
      ZRDaemonLog().log("A wrist device migrated away; no migration entry points to act on it");
    }
  });
}

void ZRRegistryDaemon::linkReceivedWatchMigrationCompletion(std::uint64_t status) {
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  onQueue(env_.queue, [weak, status] {
    auto self = weak.lock();
    if (self && self->context_->migrationEntryPoints) {
      self->context_->migrationEntryPoints->remoteObjectReceivedWatchMigrationCompletion(status);
    } else {
      ZRDaemonLog().log("Watch migration completion (%llu); no migration entry points to act on it", status);
    }
  });
}

void ZRRegistryDaemon::linkReceivedMigrationRequest(bool shouldCancel, std::function<void(std::int32_t)> response) {
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  onQueue(env_.queue, [weak, shouldCancel, response = std::move(response)]() mutable {
    auto self = weak.lock();
    if (self && self->context_->migrationEntryPoints) {
      self->context_->migrationEntryPoints->remoteObjectReceivedMigrationRequestWithShouldCancel(shouldCancel,
                                                                                       std::move(response));
      return;
    }
    // The entry points answer 0 whatever they do; the sender is not left waiting either way.
    ZRDaemonLog().log("Migration request (cancel %{public}@); no migration entry points to act on it", shouldCancel);
    if (response) response(0);
  });
}

}  // namespace quellind

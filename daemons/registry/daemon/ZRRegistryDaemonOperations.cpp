// The daemon's own operations seam: what the launch, the first unlock, the recovery
// callbacks and the state machine ask of the daemon, carried out by its components.
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/unpair/ZRUnpairFlowRunner.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/migration/daemon/KXDaemonMigrationKeys.h"

namespace quellind {

using platform::Uuid;

// Held by the daemon, holding it weakly: a call after the daemon went does nothing. Every
// call runs on the registry daemon queue.
class ZRRegistryDaemon::DaemonOperations final : public ZRDaemonOperations {
 public:
  explicit DaemonOperations(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  void cleanUpDevices(bool deleteDevice) override {
    auto self = daemon_.lock();
    if (self && self->components_.records) self->components_.records->cleanUpDevices(deleteDevice);
  }

  void resetPairingCoordinatorWithActiveMachine() override {
    auto self = daemon_.lock();
    if (!self) return;
    auto& seams = self->context_->seams;
    if (seams.coordinator) seams.coordinator->resetWithMachine(seams.activeMachine);
  }

  // Straight to the property exchange: readiness without one would ask this seam again.
  void pollProperties() override {
    auto self = daemon_.lock();
    if (self && self->components_.propertyExchange) self->components_.propertyExchange->pollProperties();
  }

  void notifyStateChanged() override {
    auto self = daemon_.lock();
    if (!self) return;
    if (self->context_->seams.compatibility) {
      self->context_->seams.compatibility->notifyStateChanged();
    } else if (self->components_.compatibilityKeeper) {
      self->components_.compatibilityKeeper->notifyStateChanged();
    }
  }

  void deleteSharingPathWithPairingID(const Uuid& pairingID) override {
    auto self = daemon_.lock();
    if (self && self->components_.unpairFlowRunner) self->components_.unpairFlowRunner->deleteSharingPathWithPairingID(pairingID);
  }

  // Nothing of the device being unpaired may go on while its recovery runs: the machine
  // that drove it, the messaging links the daemon holds for it, a Bluetooth connection
  // still asked for, and a scan. The recovery's own steps reach the wrist device over
  // their own connection; the links come back fresh with the machine the recovery's end
  // installs.
  void tearDownForRecovery(bool wasPaired) override {
    auto self = daemon_.lock();
    if (!self) return;
    auto& seams = self->context_->seams;
    ZRDaemonLog().log("tearDownForRecovery: the machine was %{public}s", wasPaired ? "paired" : "not paired");
    notifyStateChanged();
    auto deviceID = seams.activeMachine ? seams.activeMachine->deviceID() : std::nullopt;
    if (seams.activeMachine && !seams.activeMachine->invalidated()) seams.activeMachine->invalidate();
    if (self->components_.readiness) self->components_.readiness->invalidateLinks();
    if (self->components_.migrationKeys) self->components_.migrationKeys->detachLinks();
    if (auto& discovery = self->components_.discovery) {
      if (deviceID) discovery->cancelCompanionBluetoothPairingRequest(*deviceID);
      discovery->forceEndAdvertising();
      discovery->forceEndDiscovery();
    }
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeOperations() {
  if (context_->seams.operations) return;
  operations_ = std::make_shared<DaemonOperations>(weak_from_this());
  context_->seams.operations = operations_;
}

}  // namespace quellind

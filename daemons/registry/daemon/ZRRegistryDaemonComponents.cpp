// The registry daemon's finished components: the state-machine slots, the unpair flow
// runner and the unpair trigger file, and what they ask of the daemon.
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/discovery/ZRBluetoothEvents.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/push/ZRWatchSetupPusher.h"
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRInitialSyncAssertion.h"
#include "daemons/registry/core/recovery/ZRMigrationEntryPoints.h"
#include "daemons/registry/core/switching/ZRActiveDeviceAssertionManager.h"
#include "daemons/registry/core/switching/ZRDeviceSwitcher.h"
#include "daemons/registry/daemon/wiring/ZRStandInSlotObjects.h"

namespace quellind {

// What only the daemon holds for the slots: it hears the active recovery manager's runs
// and initializes a newly installed machine. One object the daemon owns, so that the
// slots hold it weakly and a call after the daemon went does nothing.
class ZRRegistryDaemon::ComponentDelegate final : public ZRStateMachineSlotsDelegate {
 public:
  explicit ComponentDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  // ---- ZRStateMachineSlotsDelegate ----
  void adoptActiveRecoveryManager(const std::shared_ptr<ZRSlotRecoveryManager>&,
                                  const std::shared_ptr<ZRSlotRecoveryManager>& manager) override {
    auto self = daemon_.lock();
    if (self && manager) manager->setDelegate(self->recoveryRunDelegate(), self->env_.queue);
  }
  void initializeStateMachineWithBlock(std::function<void()> block) override {
    auto self = daemon_.lock();
    if (!self) return;
    self->setInitRemoteProperties(true);
    if (self->components_.readiness) {
      // The links are made off the daemon queue; they are connected once they exist.
      std::weak_ptr<ZRRegistryDaemon> weak = self;
      self->components_.readiness->initRVXAsyncWithBlock([weak, block = std::move(block)] {
        if (auto daemon = weak.lock()) daemon->connectRVXIfNeeded();
        if (block) block();
      });
      return;
    }
    self->connectRVXIfNeeded();
    if (block) self->env_.queue->async(std::move(block));
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeComponents() {
  if (!env_.slotStore || components_.stateMachineSlots) return;
  componentDelegate_ = std::make_shared<ComponentDelegate>(weak_from_this());
  components_.stateMachineSlots = std::make_shared<ZRStateMachineSlots>(context_, env_.slotStore, componentDelegate_);
  components_.unpairFlowRunner = std::make_shared<ZRUnpairFlowRunner>(context_, components_.stateMachineSlots);
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  components_.unpairTriggerFile =
      std::make_shared<ZRUnpairTriggerFile>(context_->seams.rootCommander, [weak](bool allowed) {
        if (auto self = weak.lock()) self->setWatchRelatedAppRemovalAllowed(allowed);
      });
  context_->seams.slots = components_.stateMachineSlots;
  context_->seams.unpairFlows = components_.unpairFlowRunner;
  context_->seams.unpairTriggerFile = components_.unpairTriggerFile;
}

// Each component learns the peers it calls here and nowhere else, so what calls what can
// be read in one place. Run after the components are made and again once the status
// publishers exist; a peer not made yet stays empty and is skipped by whoever calls it.
void ZRRegistryDaemon::wirePeers() {
  const auto& c = components_;
  if (c.stateMachineSlots) c.stateMachineSlots->setPeers({c.compatibilityKeeper, c.dialogs, c.pairingReports});
  if (c.unpairFlowRunner) c.unpairFlowRunner->setDialogs(c.dialogs);
  if (c.pairingReports) c.pairingReports->setPeers({c.connectivity, c.submitUlmaroPairingReport});
  if (c.compatibilityKeeper) c.compatibilityKeeper->setPeers({c.syncNotifier, c.propertyExchange});
  if (c.readiness) {
    c.readiness->setPeers({c.records, c.compatibilityKeeper, c.propertyExchange, c.peerRequestHandler, c.connectivity,
                           c.syncPowerAssertion, c.switchProgress});
  }
  if (c.records) {
    c.records->setPeers({c.compatibilityKeeper, c.initialSyncAssertion, c.pairingReports, c.submitUlmaroPairingReport});
  }
  if (c.switcher) {
    c.switcher->setPeers({c.records, c.readiness, c.initialSyncAssertion, c.compatibilityKeeper, c.assertionManager});
  }
  if (c.pairingEntryPoints) {
    c.pairingEntryPoints->setPeers(
        {c.stateMachineSlots, c.discovery, c.unpairFlowRunner, c.compatibilityKeeper, c.watchPusher, c.dialogs, c.records});
  }
  if (c.migrationEntryPoints) {
    c.migrationEntryPoints->setPeers({c.stateMachineSlots, c.discovery, c.unpairFlowRunner, c.pairingEntryPoints,
                                      c.phoneMigrator, c.submitUlmaroPairingReport});
  }
  if (c.discovery) c.discovery->setPeers({c.records, c.unpairFlowRunner});
  if (c.bluetoothEvents) c.bluetoothEvents->setRecords(c.records);
  if (c.watchPusher) {
    std::weak_ptr<ZRPairingEntryPoints> entryPoints = c.pairingEntryPoints;
    std::function<void()> standAlone;
    if (c.pairingEntryPoints) {
      standAlone = [entryPoints] {
        if (auto points = entryPoints.lock()) points->checkAndDisableStandAloneMode();
      };
    }
    c.watchPusher->setPeers({std::move(standAlone), c.readiness});
  }
}

ZRMachinePeers ZRRegistryDaemon::machinePeers() const {
  const auto& c = components_;
  return {c.discovery, c.records, c.rvxUpkeep, c.watchPusher, c.readiness, env_.stateDirectory};
}

void ZRRegistryDaemon::onAssertionQueue(const std::function<void()>& block) { context_->onAssertionQueue(block); }

void ZRRegistryDaemon::releaseUnpairAssertion() {
  std::optional<std::string> runners;
  if (components_.unpairFlowRunner) runners = components_.unpairFlowRunner->takeUnpairAssertion();
  auto own = std::exchange(unpairAssertion_, std::nullopt);
  if (!runners && !own) return;
  onAssertionQueue([&] {
    if (runners) context_->seams.assertions->releaseAssertionWithIdentifier(*runners);
    if (own && own != runners) context_->seams.assertions->releaseAssertionWithIdentifier(*own);
  });
}

}  // namespace quellind

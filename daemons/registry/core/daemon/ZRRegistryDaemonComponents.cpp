// The registry daemon's finished components: the state-machine slots, the unpair flow
// runner and the unpair trigger file, and what they ask of the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/wiring/ZRComponentAdapters.h"
#include "daemons/registry/core/wiring/ZRStandInSlotObjects.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "platform/launch/Transaction.h"

namespace quellind {

using platform::Uuid;
namespace reg = platform::registry;

// Both delegates in one object the daemon owns, so that the components hold it weakly and
// a call after the daemon went does nothing.
class ZRRegistryDaemon::ComponentDelegate final : public ZRStateMachineSlotsDelegate, public ZRUnpairFlowDelegate {
 public:
  explicit ComponentDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  // ---- ZRStateMachineSlotsDelegate ----
  void adoptActiveStateMachine(const std::shared_ptr<ZRSlotStateMachine>& machine) override {
    auto self = daemon_.lock();
    if (!self) return;
    self->context_->seams.activeMachine = machine;
    if (self->context_->seams.coordinator) self->context_->seams.coordinator->resetWithMachine(machine);
  }
  void adoptActiveRecoveryManager(const std::shared_ptr<ZRSlotRecoveryManager>&,
                                  const std::shared_ptr<ZRSlotRecoveryManager>& manager) override {
    auto self = daemon_.lock();
    if (!self) return;
    self->context_->seams.activeRecoveryManager = manager;
    if (manager) manager->setDelegate(self->recoveryRunDelegate(), self->env_.queue);
  }
  void updateFromBTState() override {
    if (auto self = daemon_.lock()) self->context_->seams.bluetooth->updateFromBTState();
  }
  void initializeStateMachineWithBlock(std::function<void()> block) override {
    auto self = daemon_.lock();
    if (!self) return;
    ZRDaemonLog().log("initializeStateMachineWithBlock");
    if (self->context_->dialogs) self->context_->dialogs->checkAndUpdateLastUnpairReason();
    if (self->context_->pairingReports) self->context_->pairingReports->updateIsPairedTlmdKey();
    self->context_->seams.operations->notifyStateChanged();
    self->setInitRemoteProperties(true);
    if (self->context_->readiness) {
      // The links are made off the daemon queue; they are connected once they exist.
      std::weak_ptr<ZRRegistryDaemon> weak = self;
      self->context_->readiness->initRVXAsyncWithBlock([weak, block = std::move(block)] {
        if (auto daemon = weak.lock()) daemon->connectRVXIfNeeded();
        if (block) block();
      });
      return;
    }
    self->connectRVXIfNeeded();
    if (block) self->env_.queue->async(std::move(block));
  }
  void updateLegacyPairingCompatibilityVersion() override {
    auto self = daemon_.lock();
    if (self && self->context_->compatibilityKeeper) {
      self->context_->compatibilityKeeper->updateLegacyPairingCompatibilityVersion();
    } else {
      ZRDaemonLog().log("updateLegacyPairingCompatibilityVersion: nothing to update without the messaging links");
    }
  }
  void deleteLocalPairingStore(const std::optional<Uuid>& pairingID) override {
    auto self = daemon_.lock();
    ZRDaemonLog().log("deleteLocalPairingStore %@", pairingID ? pairingID->string() : std::string("(none)"));
    if (!self || !pairingID) return;
    self->context_->seams.rootCommander->deletePairedStoreWithUUID(*pairingID);
    auto collection = self->deviceCollection();
    auto record = (*collection)[*pairingID];
    if (!record || !record->property(reg::ZRDevicePropertyLocalPairingDataStorePath).hasValue()) return;
    collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{*pairingID, reg::ZRDeviceDiffType::set({{reg::ZRDevicePropertyLocalPairingDataStorePath,
                                                   reg::ZRDevicePropertyDiffType::remove()}},
                                                 reg::ZRChangeTypeUpdate)}}));
  }
  void applyDiffToDeviceCollection(const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff) override {
    if (auto self = daemon_.lock()) self->deviceCollection()->applyDiff(diff);
  }
  void purgeOldSecureProperties() override {
    // Keeping a secure property too long costs nothing; dropping one still referred to
    // would lose it. The purge belongs to the secure-property clean-up.
    ZRDaemonLog().log("purgeOldSecureProperties: secure properties are kept in this build");
  }

  // ---- ZRUnpairFlowDelegate ----
  std::shared_ptr<const reg::ZRMutableDeviceCollection> deviceCollection() override {
    auto self = daemon_.lock();
    return self ? self->deviceCollection() : nullptr;
  }
  void lightenUnpairForArchivedDevices(const std::shared_ptr<ZRSlotRecoveryManager>&) override {}
  void updateLastUnpairReason(std::uint64_t reason) override {
    ZRDaemonLog().log("Last unpair reason: %@", ZRUnpairFlowRunner::unpairReasonString(reason));
    auto self = daemon_.lock();
    if (self && self->context_->dialogs) self->context_->dialogs->updateLastUnpairReason(reason);
  }
  void resetStateForAlertWithName(const std::string& alertName) override {
    if (auto self = daemon_.lock()) self->context_->seams.alertEngine->resetState(alertName);
  }
  std::uint64_t statusCode() override {
    auto self = daemon_.lock();
    return self ? self->statusCode() : ZRPairedDeviceRegistryStatusCodeInvalid;
  }
  bool hasActiveAssertion() override {
    auto self = daemon_.lock();
    if (!self) return false;
    bool held = false;
    self->onAssertionQueue([&] { held = self->context_->seams.assertions->hasActiveAssertion(); });
    return held;
  }
  std::optional<std::string> replaceUnpairAssertion(const std::optional<std::string>& previous, const Uuid& deviceID,
                                                    const std::string& processName) override {
    auto self = daemon_.lock();
    if (!self) return std::nullopt;
    std::optional<std::string> taken;
    self->onAssertionQueue([&] {
      auto& assertions = *self->context_->seams.assertions;
      if (previous) assertions.releaseAssertionWithIdentifier(*previous);
      assertions.releaseAllAssertions();
      taken = assertions.takeAssertionForPairingID(deviceID, 0, processName);
    });
    return taken;
  }
  void switchActiveDevice(const Uuid& deviceID, bool force, std::uint64_t switchType,
                          std::function<void(const std::optional<platform::Error>&)> completion) override {
    auto self = daemon_.lock();
    if (!self) return;
    self->context_->seams.switcher->switchActiveDevice(deviceID, force, switchType, std::move(completion));
  }
  void releaseUnpairAssertion(const std::string& identifier) override {
    auto self = daemon_.lock();
    if (!self || !self->context_->seams.assertions) return;
    auto assertions = self->context_->seams.assertions;
    self->onAssertionQueue([&] { assertions->releaseAssertionWithIdentifier(identifier); });
  }
  std::shared_ptr<void> transactionWithName(const std::string& name) override {
    return platform::launch::createTransaction(name);
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeComponents() {
  if (!env_.slotStore || context_->stateMachineSlots) return;
  componentDelegate_ = std::make_shared<ComponentDelegate>(weak_from_this());
  context_->stateMachineSlots = std::make_shared<ZRStateMachineSlots>(env_.queue, env_.slotStore, componentDelegate_);
  context_->unpairFlowRunner = std::make_shared<ZRUnpairFlowRunner>(env_.queue, context_->stateMachineSlots, componentDelegate_);
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  context_->unpairTriggerFile = std::make_shared<ZRUnpairTriggerFile>(
      std::make_shared<ZRRootCommanderBackupHash>(context_->seams.rootCommander), [weak](bool allowed) {
        if (auto self = weak.lock()) self->setWatchRelatedAppRemovalAllowed(allowed);
      });
  context_->seams.slots = std::make_shared<ZRSlotsAdapter>(context_->stateMachineSlots);
  context_->seams.unpairFlows = std::make_shared<ZRUnpairFlowsAdapter>(context_->unpairFlowRunner, context_->unpairTriggerFile);
}

void ZRRegistryDaemon::onAssertionQueue(const std::function<void()>& block) {
  // The assertions live on the main queue; the registry queue never waits for it without
  // bound. A hop that times out does nothing, and what it would have read keeps its
  // default.
  if (!ZRRunOnQueueWithin(env_.assertionQueue, kAssertionHopTimeoutSeconds, block)) {
    ZRDaemonLog().error("The active-device assertions did not answer within %1.1f seconds", kAssertionHopTimeoutSeconds);
  }
}

void ZRRegistryDaemon::releaseUnpairAssertion() {
  std::optional<std::string> runners;
  if (context_->unpairFlowRunner) runners = context_->unpairFlowRunner->takeUnpairAssertion();
  auto own = std::exchange(unpairAssertion_, std::nullopt);
  if (!runners && !own) return;
  onAssertionQueue([&] {
    if (runners) context_->seams.assertions->releaseAssertionWithIdentifier(*runners);
    if (own && own != runners) context_->seams.assertions->releaseAssertionWithIdentifier(*own);
  });
}

}  // namespace quellind

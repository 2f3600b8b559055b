// The registry daemon's finished components: the state-machine slots, the unpair flow
// runner and the unpair trigger file, and what they ask of the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/wiring/ZRComponentAdapters.h"
#include "daemons/registry/core/wiring/ZRStandInSlotObjects.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"

namespace quellind {

// What only the daemon holds for the slots and the unpair flows: it hears the active
// recovery manager's runs, initializes a newly installed machine, and hops to the
// assertion queue. One object the daemon owns, so that the components hold it weakly and
// a call after the daemon went does nothing.
class ZRRegistryDaemon::ComponentDelegate final : public ZRStateMachineSlotsDelegate, public ZRUnpairFlowDelegate {
 public:
  explicit ComponentDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  // ---- ZRStateMachineSlotsDelegate ----
  void adoptActiveRecoveryManager(const std::shared_ptr<ZRSlotRecoveryManager>&,
                                  const std::shared_ptr<ZRSlotRecoveryManager>& manager) override {
    auto self = daemon_.lock();
    if (!self) return;
    self->context_->seams.activeRecoveryManager = manager;
    if (manager) manager->setDelegate(self->recoveryRunDelegate(), self->env_.queue);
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

  // ---- ZRUnpairFlowDelegate ----
  void withActiveDeviceAssertions(const std::function<void(ZRActiveDeviceAssertions&)>& block) override {
    auto self = daemon_.lock();
    if (!self || !self->context_->seams.assertions) return;
    auto assertions = self->context_->seams.assertions;
    self->onAssertionQueue([&] { block(*assertions); });
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeComponents() {
  if (!env_.slotStore || context_->stateMachineSlots) return;
  componentDelegate_ = std::make_shared<ComponentDelegate>(weak_from_this());
  context_->stateMachineSlots = std::make_shared<ZRStateMachineSlots>(context_, env_.slotStore, componentDelegate_);
  context_->unpairFlowRunner = std::make_shared<ZRUnpairFlowRunner>(context_, context_->stateMachineSlots, componentDelegate_);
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

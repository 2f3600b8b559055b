// The registry daemon's finished components: the state-machine slots, the unpair flow
// runner and the unpair trigger file, and what they ask of the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/wiring/ZRStandInSlotObjects.h"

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

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeComponents() {
  if (!env_.slotStore || context_->stateMachineSlots) return;
  componentDelegate_ = std::make_shared<ComponentDelegate>(weak_from_this());
  context_->stateMachineSlots = std::make_shared<ZRStateMachineSlots>(context_, env_.slotStore, componentDelegate_);
  context_->unpairFlowRunner = std::make_shared<ZRUnpairFlowRunner>(context_, context_->stateMachineSlots);
  std::weak_ptr<ZRRegistryDaemon> weak = weak_from_this();
  context_->unpairTriggerFile =
      std::make_shared<ZRUnpairTriggerFile>(context_->seams.rootCommander, [weak](bool allowed) {
        if (auto self = weak.lock()) self->setWatchRelatedAppRemovalAllowed(allowed);
      });
  context_->seams.slots = context_->stateMachineSlots;
  context_->seams.unpairFlows = context_->unpairFlowRunner;
  context_->seams.unpairTriggerFile = context_->unpairTriggerFile;
}

void ZRRegistryDaemon::onAssertionQueue(const std::function<void()>& block) { context_->onAssertionQueue(block); }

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

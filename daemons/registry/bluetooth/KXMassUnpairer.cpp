#include "daemons/registry/bluetooth/KXMassUnpairer.h"

#include <algorithm>

#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using namespace platform::bluetooth;

std::shared_ptr<KXMassUnpairer> KXMassUnpairer::initWithDelegate(std::weak_ptr<KXMassUnpairerDelegate> delegate,
                                                                 std::optional<std::set<platform::Uuid>> uuids) {
  auto unpairer = std::make_shared<KXMassUnpairer>(Private{});
  KXLifecycleLog().debug("init %@[%p]", "KXMassUnpairer", static_cast<const void*>(unpairer.get()));
  unpairer->delegate_ = std::move(delegate);
  unpairer->requestedUUIDs_ = std::move(uuids);
  unpairer->agent_ = KXFactory::sharedFactory()->agentManager()->newAgentWithDelegate(
      std::weak_ptr<KXResourceOwnerDelegate>(unpairer), true);
  unpairer->me_ = unpairer;
  std::weak_ptr<KXMassUnpairer> weak = unpairer;
  unpairer->setTimer(kTimeoutSeconds, [weak] {
    KXLibraryLog().error("Tarnwick: Unpair Timeout- giving up");
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate_.lock()) delegate->unpairerBluetoothMayHaveFailed(*self);
    self->peersToUnpair_.clear();
    self->unpairing_ = true;
    self->update();
  });
  KXFactory::queue()->async([weak] {
    if (auto self = weak.lock()) self->update();
  });
  return unpairer;
}

KXMassUnpairer::~KXMassUnpairer() {
  KXLifecycleLog().debug("dealloc %@[%p]", "KXMassUnpairer", static_cast<const void*>(this));
  if (currentTimer_) currentTimer_->cancel();
}

void KXMassUnpairer::setTimer(double seconds, std::function<void()> block) {
  if (currentTimer_) currentTimer_->cancel();
  currentTimer_.reset();
  if (block) currentTimer_ = KXFactory::newTimer(seconds, std::move(block));
}

bool KXMassUnpairer::isWanted(const std::shared_ptr<SJPeer>& peer) const {
  if (requestedUUIDs_) return requestedUUIDs_->contains(peer->identifier());
  // "Every bonded peer" means every wrist device this system paired; the phone's other
  // accessories keep their bonds.
  auto host = KXFactory::sharedFactory()->stackHost();
  auto tags = host->tagsOfPeer(peer->identifier());
  return std::find(tags.begin(), tags.end(), kKXWristDeviceTag) != tags.end();
}

void KXMassUnpairer::update() {
  auto keep = shared_from_this();
  if (agent_) {
    if (!agent_->isAvailable() || !agent_->agent()) {
      peersToUnpair_.clear();
      unpairing_ = false;
    } else {
      if (!unpairing_) {
        unpairing_ = true;
        KXLibraryLog().info("KXMassUnpairer: retrievePairedPeers");
        for (const auto& peer : agent_->agent()->retrievePairedPeers()) {
          if (isWanted(peer)) peersToUnpair_.push_back(peer);
        }
        for (const auto& peer : std::vector(peersToUnpair_)) {
          KXLibraryLog().info("KXMassUnpairer: unpairPeer %@", peer->identifier());
          agent_->agent()->unpairPeer(peer);
        }
      }
      if (unpairing_ && peersToUnpair_.empty()) {
        setTimer(0, nullptr);
        KXLibraryLog().info("All peers unpaired!");
        agent_.reset();
        if (auto delegate = delegate_.lock()) {
          KXLibraryLog().debug("Calling unpairerDidFinishUnpairing: on %p", static_cast<const void*>(delegate.get()));
          delegate->unpairerDidFinishUnpairingDevices(*this, devicesUnpaired_);
        }
        finishedUnpairing_ = true;
      }
    }
  }
  if (finishedUnpairing_) me_.reset();
}

void KXMassUnpairer::pairingAgentPeerDidUnpair(SJPairingAgent&, const std::shared_ptr<SJPeer>& peer) {
  std::erase_if(peersToUnpair_, [&](const auto& p) { return p->identifier() == peer->identifier(); });
  devicesUnpaired_.insert(peer->identifier());
  KXLibraryLog().info("KXMassUnpairer: peer %@ unpaired", peer->identifier());
  update();
}

}  // namespace quellind

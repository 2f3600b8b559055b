// The registry daemon's pairing component and what it asks of the daemon.
#include <utility>

#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "platform/launch/Transaction.h"

namespace quellind {

// What only the daemon holds for the pairing entry points: its settle and recovery start,
// the pairing transaction and vote, and its public-service proxies.
// Held weakly by them, so a call after the daemon went does nothing.
class ZRRegistryDaemon::PairingDelegate final : public ZRPairingDelegate {
 public:
  explicit PairingDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  void startRecovery() override {
    if (auto self = daemon_.lock()) self->startRecovery();
  }
  void onIdleSettleState() override {
    if (auto self = daemon_.lock()) self->onIdleSettleState();
  }
  void beginPairingTransactionAndVote() override {
    auto self = daemon_.lock();
    if (!self) return;
    self->pairingTransaction_ = platform::launch::createTransaction("pairing");
    // The new vote goes in before the old one goes, so the election never leaves pairing
    // in between (which would start a settle).
    auto previous = std::exchange(self->pairingStatusCodeVote_, self->context_->election->newStatusCodeVote(kZRStatusCodePairing));
    if (previous) previous->invalidate();
  }
  std::vector<ZRPairingClient> pairingClients() override {
    std::vector<ZRPairingClient> clients;
    auto self = daemon_.lock();
    if (!self) return clients;
    for (const auto& proxy : self->hlnClients_) clients.push_back({proxy->isPairing(), proxy->isCompanionApp()});
    return clients;
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makePairing() {
  if (components_.pairingEntryPoints) return;
  pairingDelegate_ = std::make_shared<PairingDelegate>(weak_from_this());
  components_.pairingEntryPoints = ZRPairingEntryPoints::create(context_, env_.delayPairingRequestQueue, pairingDelegate_);
  components_.pairingEntryPoints->registerRequests(services_);
}

}  // namespace quellind

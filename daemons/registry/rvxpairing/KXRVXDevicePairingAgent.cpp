/*
 * Turns the links' service reports into a single pairing notice. Each report leads to update(),
 * which ignores the report's arguments and asks every link afresh, then sets isPaired_ and tells
 * the observers. That flag blocks further notices until disablePairingCheck(true) clears it.
 */
#include "daemons/registry/rvxpairing/KXRVXDevicePairingAgent.h"

#include <algorithm>

namespace quellind {

std::optional<std::uint64_t> KXRemoteObjectPairingLink::defaultPairedDeviceMaxCompatibilityVersion() const {
  auto device = link_->defaultPairedDevice();
  if (!device) return std::nullopt;
  return device->maxCompatibilityVersion();
}

std::shared_ptr<KXRVXDevicePairingAgent> KXRVXDevicePairingAgent::initWithRemoteObjects(
    std::vector<std::shared_ptr<KXRVXPairingLink>> remoteObjects) {
  // Registration needs a shared_ptr to the agent, which does not exist yet inside the constructor.
  auto agent = std::make_shared<KXRVXDevicePairingAgent>(Private{}, std::move(remoteObjects));
  for (const auto& link : agent->remoteObjects_) link->addConnectivityObserver(agent);
  return agent;
}

void KXRVXDevicePairingAgent::addRVXPairingAgentObserver(const std::shared_ptr<KXRVXDevicePairingAgentObserver>& observer) {
  observers_.push_back(observer);
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
}

void KXRVXDevicePairingAgent::removeRVXPairingAgentObserver(const KXRVXDevicePairingAgentObserver* observer) {
  auto found = std::find_if(observers_.begin(), observers_.end(),
                            [observer](const auto& weak) { return weak.lock().get() == observer; });
  if (found != observers_.end()) observers_.erase(found);
}

void KXRVXDevicePairingAgent::disablePairingCheck(bool disable) {
  // A repeated call must not reach the links again. Switching on only reconnects them; a new
  // notice waits for the next update().
  if (disable == isDisabled_) return;
  isDisabled_ = disable;
  if (disable) isPaired_ = false;
  for (const auto& link : remoteObjects_) link->setDisconnected(disable);
}

void KXRVXDevicePairingAgent::remoteObjectRVXServiceAvailable(const std::shared_ptr<ZRRemoteObject>&,
                                                              const std::shared_ptr<ZRImmutableRVXDevice>&) {
  update();
}

void KXRVXDevicePairingAgent::update() {
  if (isDisabled_ || isPaired_ || remoteObjects_.empty()) return;
  for (const auto& link : remoteObjects_) {
    auto version = link->defaultPairedDeviceMaxCompatibilityVersion();
    // One unready link ends the check. Version 0 counts as known.
    if (!version || *version == kKXUnknownCompatibilityVersion) return;
  }
  // Set before the calls below, so an observer that calls update() again returns at the guard. The
  // strong copies let observers be added, removed or released during the loop.
  isPaired_ = true;
  std::vector<std::shared_ptr<KXRVXDevicePairingAgentObserver>> live;
  for (const auto& weak : observers_) {
    if (auto observer = weak.lock()) live.push_back(std::move(observer));
  }
  for (const auto& observer : live) observer->rvxPairingAgentRVXDidPair(*this);
}

}  // namespace quellind

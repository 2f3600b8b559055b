#include "daemons/app-install/Companion/Daemon/BXLReunionRequests.h"

#include "daemons/app-install/Shared/BXLError.h"

namespace braxil {

std::shared_ptr<BXLReunionRequests> BXLReunionRequests::create(std::shared_ptr<platform::dispatch::Queue> queue, Send send) {
  return std::make_shared<BXLReunionRequests>(Private{}, std::move(queue), std::move(send));
}

BXLReunionRequests::BXLReunionRequests(Private, std::shared_ptr<platform::dispatch::Queue> queue, Send send)
    : queue_(std::move(queue)), send_(std::move(send)) {}

bool BXLReunionRequests::running(const std::string& pairingID) const { return running_.count(pairingID) > 0; }

bool BXLReunionRequests::begin(const std::string& pairingID) {
  if (running(pairingID)) {
    BXLLog().error("Reunion sync already running so not starting another one.");
    return false;
  }
  send(pairingID, 0);
  return true;
}

void BXLReunionRequests::send(const std::string& pairingID, std::uint64_t retry) {
  BXLLog().log("Sending reunion sync message (retry count %llu)", static_cast<unsigned long long>(retry));
  running_[pairingID] = Request{"", retry};
  auto identifier = send_ ? send_(pairingID, retry) : std::nullopt;
  if (!identifier) {
    running_.erase(pairingID);
    BXLLog().error("Got error when sending reunion sync message to %@ : %@", pairingID, std::string("the send was refused"));
    return retryLater(pairingID, retry);
  }
  running_[pairingID].identifier = *identifier;
}

std::optional<std::string> BXLReunionRequests::answered(const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->second.identifier != identifier) continue;
    std::string pairingID = it->first;
    running_.erase(it);
    return pairingID;
  }
  return std::nullopt;
}

void BXLReunionRequests::failed(const std::string& identifier) {
  if (identifier.empty()) return;
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->second.identifier != identifier) continue;
    std::string pairingID = it->first;
    std::uint64_t retry = it->second.retry;
    running_.erase(it);
    BXLLog().error("Got error when sending reunion sync message to %@ : %@", pairingID, std::string("no answer"));
    return retryLater(pairingID, retry);
  }
}

void BXLReunionRequests::end(const std::string& pairingID) { running_.erase(pairingID); }

void BXLReunionRequests::retryLater(const std::string& pairingID, std::uint64_t retry) {
  if (retry >= kBXLReunionMaxRetry) {
    BXLLog().error("Reunion sync message was not successfully sent after 10 tries.");
    return;
  }
  BXLLog().error("Retrying reunion sync in 5 seconds...");
  std::weak_ptr<BXLReunionRequests> weak = weak_from_this();
  // Until the retry the device's reunion counts as running: no second chain of requests.
  running_[pairingID] = Request{"", retry};
  queue_->after(kBXLReunionRetryDelay, [weak, pairingID, retry] {
    auto self = weak.lock();
    if (!self) return;
    self->running_.erase(pairingID);
    self->send(pairingID, retry + 1);
  });
}

}  // namespace braxil

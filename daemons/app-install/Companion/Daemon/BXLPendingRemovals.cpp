#include "daemons/app-install/Companion/Daemon/BXLPendingRemovals.h"

#include "daemons/app-install/Shared/BXLError.h"

namespace braxil {

std::shared_ptr<BXLPendingRemovals> BXLPendingRemovals::create(std::shared_ptr<platform::dispatch::Queue> queue, Retry retry) {
  return std::make_shared<BXLPendingRemovals>(Private{}, std::move(queue), std::move(retry));
}

BXLPendingRemovals::BXLPendingRemovals(Private, std::shared_ptr<platform::dispatch::Queue> queue, Retry retry)
    : queue_(std::move(queue)), retry_(std::move(retry)) {}

bool BXLPendingRemovals::inFlight(const Removal& removal) const {
  for (const auto& [identifier, pending] : inFlight_) {
    if (pending == removal) return true;
  }
  return false;
}

void BXLPendingRemovals::sent(const std::string& identifier, const Removal& removal) {
  inFlight_[identifier] = removal;
  std::weak_ptr<BXLPendingRemovals> weak = weak_from_this();
  queue_->after(kBXLRemovalDeliveryTimeout, [weak, identifier] {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->inFlight_.find(identifier);
    if (it == self->inFlight_.end()) return;
    Removal removal = it->second;
    self->inFlight_.erase(it);
    BXLLog().error("The removal of %@ was not delivered in %llu seconds",  removal.second,
                   static_cast<unsigned long long>(kBXLRemovalDeliveryTimeout));
    self->retryLater(removal);
  });
}

void BXLPendingRemovals::refused(const Removal& removal) { retryLater(removal); }

std::optional<BXLPendingRemovals::Removal> BXLPendingRemovals::delivered(const std::string& identifier) {
  auto it = inFlight_.find(identifier);
  if (it == inFlight_.end()) return std::nullopt;
  Removal removal = it->second;
  inFlight_.erase(it);
  failures_.erase(removal);
  return removal;
}

void BXLPendingRemovals::failed(const std::string& identifier) {
  auto it = inFlight_.find(identifier);
  if (it == inFlight_.end()) return;
  Removal removal = it->second;
  inFlight_.erase(it);
  BXLLog().error("The removal of %@ was not delivered", removal.second);
  retryLater(removal);
}

void BXLPendingRemovals::retryLater(const Removal& removal) {
  std::uint64_t& failures = failures_[removal];
  if (++failures > kBXLRemovalRetries) {
    // The next processing of the pending state (reachability, a change, a start) tries again.
    BXLLog().error("The removal of %@ failed %llu times; waiting for the next processing", removal.second,
                   static_cast<unsigned long long>(kBXLRemovalRetries));
    failures_.erase(removal);
    return;
  }
  BXLLog().error("Retrying the removal of %@ in %llu seconds", removal.second,
                 static_cast<unsigned long long>(kBXLRemovalRetryDelay));
  std::weak_ptr<BXLPendingRemovals> weak = weak_from_this();
  queue_->after(kBXLRemovalRetryDelay, [weak, removal] {
    auto self = weak.lock();
    if (self && self->retry_ && !self->inFlight(removal)) self->retry_(removal);
  });
}

}  // namespace braxil

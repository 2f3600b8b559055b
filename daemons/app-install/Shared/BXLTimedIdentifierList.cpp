/*
 * Keeps a mutex-guarded map from identifier to its last add or refresh time, and expires entries
 * through a chain of delayed sweeps. The add that finds no chain running starts one, and each
 * sweep schedules the next while entries remain. The generation number tells a live chain from one
 * that was stopped.
 */
#include "daemons/app-install/Shared/BXLTimedIdentifierList.h"

#include <stdexcept>

#include "platform/dispatch/Clock.h"

namespace braxil {

namespace dispatch = platform::dispatch;

std::shared_ptr<BXLTimedIdentifierList> BXLTimedIdentifierList::create(double timeoutSeconds, TimeoutHandler handler) {
  return std::make_shared<BXLTimedIdentifierList>(Private{}, timeoutSeconds, std::move(handler));
}

BXLTimedIdentifierList::BXLTimedIdentifierList(Private, double timeoutSeconds, TimeoutHandler handler)
    : timeout_(timeoutSeconds),
      handler_(std::move(handler)),
      queue_(dispatch::Queue::serial("com.orvek.braxild.TimedIdentifierList")) {
  // Written as a negation so that NaN is refused too.
  if (!(timeoutSeconds > 0)) throw std::invalid_argument("a timed identifier list needs a time-out above 0");
}

bool BXLTimedIdentifierList::addIdentifierIfNotPresent(const std::string& identifier) {
  std::uint64_t start = 0;
  {
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry's time alone, so a repeated add does not extend its life.
    if (!list_.emplace(identifier, dispatch::nowNanoseconds()).second) return false;
    if (!sweeping_) {
      sweeping_ = true;
      // Pre-increment makes the first generation 1, leaving 0 to mean that no sweep needs
      // scheduling.
      start = ++generation_;
    }
  }
  if (start) schedule(start);
  return true;
}

void BXLTimedIdentifierList::updateTimeOnIdentifier(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  auto it = list_.find(identifier);
  if (it != list_.end()) it->second = dispatch::nowNanoseconds();
}

bool BXLTimedIdentifierList::removeIdentifier(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  if (!list_.erase(identifier)) return false;
  if (list_.empty()) {
    sweeping_ = false;
    // Retires the sweep already queued: if it carries 1, this makes the number 2 and a new add
    // starts 3, so the old one returns early.
    ++generation_;
  }
  return true;
}

bool BXLTimedIdentifierList::containsIdentifier(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  return list_.count(identifier) != 0;
}

bool BXLTimedIdentifierList::sweeping() const {
  std::lock_guard lock(mutex_);
  return sweeping_;
}

void BXLTimedIdentifierList::schedule(std::uint64_t generation) {
  std::weak_ptr<BXLTimedIdentifierList> weak = weak_from_this();
  queue_->after(timeout_, [weak, generation] {
    if (auto self = weak.lock()) self->sweep(generation);
  });
}

void BXLTimedIdentifierList::sweep(std::uint64_t generation) {
  std::vector<std::string> expired;
  bool again = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !sweeping_) return;
    const std::int64_t now = dispatch::nowNanoseconds();
    const std::int64_t limit = dispatch::secondsToNanoseconds(timeout_);
    for (auto it = list_.begin(); it != list_.end();) {
      // With a time-out of 10 s, A added at 0 s and B at 3 s, the sweep at 10 s takes A (age 10)
      // and leaves B (age 7) for the one at 20 s.
      if (now - it->second >= limit) {
        expired.push_back(it->first);
        it = list_.erase(it);
      } else {
        ++it;
      }
    }
    if (list_.empty()) {
      sweeping_ = false;
      ++generation_;
    } else {
      again = true;
    }
  }
  // Called without the lock, so the handler may add or remove identifiers. If it empties the list,
  // the sweep scheduled below carries an outdated generation and does nothing.
  if (handler_) handler_(expired);
  if (again) schedule(generation);
}

}  // namespace braxil

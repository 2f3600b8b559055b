#include "platform/notify/internal/TokenTable.h"

#include <limits>
#include <utility>

namespace platform::notify::internal {

Token TokenTable::nextTokenLocked() {
  // Tokens wrap after INT32_MAX registrations; skip the ones still alive.
  for (;;) {
    Token candidate = next_;
    next_ = next_ == std::numeric_limits<Token>::max() ? 0 : next_ + 1;
    if (!tokens_.contains(candidate)) return candidate;
  }
}

TokenTable::Added TokenTable::add(const std::string& name, Queue queue, Handler handler) {
  std::lock_guard lock(mutex_);
  Added added;
  added.token = nextTokenLocked();
  auto& tokensOfName = byName_[name];
  added.firstOfName = tokensOfName.empty();
  tokensOfName.insert(added.token);
  tokens_.emplace(added.token, Entry{name, std::move(queue), std::move(handler), false,
                                     std::make_shared<std::atomic<bool>>(true)});
  return added;
}

std::optional<TokenTable::Removed> TokenTable::remove(Token token) {
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  it->second.alive->store(false);
  Removed removed{it->second.name, false};
  auto named = byName_.find(removed.name);
  named->second.erase(token);
  if (named->second.empty()) {
    byName_.erase(named);
    removed.lastOfName = true;
  }
  tokens_.erase(it);
  return removed;
}

std::optional<std::string> TokenTable::nameOf(Token token) const {
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  return it->second.name;
}

std::optional<bool> TokenTable::check(Token token) {
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  return std::exchange(it->second.posted, false);
}

std::vector<std::string> TokenTable::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, tokens] : byName_) out.push_back(name);
  return out;
}

void TokenTable::deliver(const std::string& name) {
  // Queued under the lock, so that two deliveries reach every handler in the order they
  // were made here; async() only queues, it never runs the block in place.
  std::lock_guard lock(mutex_);
  auto named = byName_.find(name);
  if (named == byName_.end()) return;
  for (Token token : named->second) {
    Entry& entry = tokens_.at(token);
    entry.posted = true;
    if (entry.queue && entry.handler) {
      entry.queue->async([alive = entry.alive, handler = entry.handler, token] {
        if (alive->load()) handler(token);
      });
    }
  }
}

SubscriptionId TokenTable::addSubscription(Queue queue, EventHandler handler) {
  std::lock_guard lock(mutex_);
  SubscriptionId id = nextSubscription_++;
  subscriptions_.emplace(id, Subscription{std::move(queue), std::move(handler),
                                          std::make_shared<std::atomic<bool>>(true)});
  return id;
}

bool TokenTable::removeSubscription(SubscriptionId id) {
  std::lock_guard lock(mutex_);
  auto it = subscriptions_.find(id);
  if (it == subscriptions_.end()) return false;
  it->second.alive->store(false);
  subscriptions_.erase(it);
  return subscriptions_.empty();
}

std::size_t TokenTable::subscriptionCount() const {
  std::lock_guard lock(mutex_);
  return subscriptions_.size();
}

void TokenTable::deliverEvent(const std::string& name, std::shared_ptr<void> taken) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, subscription] : subscriptions_) {
    subscription.queue->async([alive = subscription.alive, handler = subscription.handler, name, taken] {
      if (alive->load()) handler(name, taken);
    });
  }
}

}  // namespace platform::notify::internal

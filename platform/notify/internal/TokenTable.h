// The registrations of one process with one centre: tokens, their check flags, the
// event-stream subscriptions, and the delivery of a post to the queues of the handlers.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/notify/Notify.h"

namespace platform::notify::internal {

class TokenTable {
 public:
  struct Added {
    Token token = kInvalidToken;
    bool firstOfName = false;
  };
  struct Removed {
    std::string name;
    bool lastOfName = false;
  };

  // A check registration when queue and handler are empty.
  Added add(const std::string& name, Queue queue, Handler handler);
  std::optional<Removed> remove(Token token);
  std::optional<std::string> nameOf(Token token) const;
  // The flag before clearing it; nothing for an unknown token.
  std::optional<bool> check(Token token);
  // Every name that has at least one token.
  std::vector<std::string> names() const;

  // Sets the check flags of the name's tokens and queues one call of each handler.
  void deliver(const std::string& name);

  SubscriptionId addSubscription(Queue queue, EventHandler handler);
  // True when it was the last subscription.
  bool removeSubscription(SubscriptionId id);
  std::size_t subscriptionCount() const;
  // Queues one call of every subscription's handler; `taken`, when given, is let go once
  // every one of them ran (or none was queued).
  void deliverEvent(const std::string& name, std::shared_ptr<void> taken = nullptr);

 private:
  struct Entry {
    std::string name;
    Queue queue;
    Handler handler;
    bool posted = false;
    std::shared_ptr<std::atomic<bool>> alive;
  };
  struct Subscription {
    Queue queue;
    EventHandler handler;
    std::shared_ptr<std::atomic<bool>> alive;
  };

  Token nextTokenLocked();

  mutable std::mutex mutex_;
  std::map<Token, Entry> tokens_;
  std::map<std::string, std::set<Token>> byName_;
  std::map<SubscriptionId, Subscription> subscriptions_;
  Token next_ = 0;
  SubscriptionId nextSubscription_ = 1;
};

}  // namespace platform::notify::internal

// A notification centre that lives in this process only: the form for unit tests.
//
// It keeps the same contract as the bus centre (platform/notify/Notify.h) within one
// process: states per name, posts delivered to every registration, handlers queued on
// their queues (so a test with a manual clock runs them with runUntilIdle()). Nothing
// reaches other processes and nothing survives the centre.
//
// Tests of code that is started on demand may hand it launch events with
// queueLaunchEvent(): they are delivered when the event stream is subscribed, as the
// notification service does for a daemon it started.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/notify/Notify.h"
#include "platform/notify/internal/TokenTable.h"

namespace platform::notify {

class InProcessCenter final : public Center {
 public:
  InProcessCenter() = default;

  StatusCode post(std::string_view name) override;
  Registration registerCheck(std::string_view name) override;
  Registration registerDispatch(std::string_view name, Queue queue, Handler handler) override;
  bool check(Token token) override;
  StatusCode setState(Token token, std::uint64_t state) override;
  StateResult getState(Token token) override;
  StatusCode cancel(Token token) override;
  EventSubscription subscribeEvents(std::vector<std::string> names, Queue queue, EventHandler handler) override;
  void unsubscribeEvents(SubscriptionId id) override;

  // A post of the name that happened before the process subscribed to its event stream.
  void queueLaunchEvent(std::string name);
  // How many posts of the name this centre has seen.
  std::size_t postCount(std::string_view name) const;

 private:
  internal::TokenTable tokens_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> states_;
  std::map<std::string, std::size_t, std::less<>> posts_;
  std::vector<std::string> launchEvents_;
  std::set<std::string, std::less<>> streamNames_;
};

}  // namespace platform::notify

// Launch-on-demand event streams: the notification event stream delivers an event for
// each post of the names a process subscribes to and of those its executable declares
// for launch on demand (project_launch_events in platform/launch/Launch.cmake).
//
//   auto events = platform::launch::subscribeToNotificationEvents(queue, [](const Event& e) { ... });
//
// Contract:
// - The handler runs on the queue, once per post, with the notification's name. Posts
//   that made the notification service start this daemon, before it subscribed, are
//   delivered first, each name once.
// - The stream is the process's: every live subscription gets every event of it (the
//   names of all subscriptions together with the declared ones), as a daemon has one
//   handler per stream. The names leave the stream when the last subscription ends.
// - Subscribing waits for the notification service's answer. Dropping the subscription
//   ends it; no handler call begins after that.
// - It runs on the notification centre of platform/notify (the in-process one in unit
//   tests, where InProcessCenter::queueLaunchEvent() plays a launch event).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace platform::launch {

inline constexpr const char* kNotificationEventStream = "platform.notify.events";

struct Event {
  std::string stream;
  std::string name;
  // The event is taken once every copy of this is let go (empty where the centre keeps
  // nothing, as the in-process one): a daemon whose work for the event outlives the
  // handler keeps a copy until that work is done, so that if it dies first the
  // notification service starts it again with the event.
  std::shared_ptr<void> taken;
};

class EventSubscription {
 public:
  ~EventSubscription();
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  struct Private {};
  EventSubscription(Private, std::shared_ptr<notify::Center> center, notify::SubscriptionId id);

 private:
  const std::shared_ptr<notify::Center> center_;
  const notify::SubscriptionId id_;
};

inline constexpr const char* kEventStreamErrorDomain = "platform.launch.events";

// The error's code is the notify status code.
Result<std::unique_ptr<EventSubscription>> subscribeToNotificationEvents(
    std::shared_ptr<dispatch::Queue> queue, std::function<void(const Event& event)> handler,
    std::vector<std::string> names = {});

}  // namespace platform::launch

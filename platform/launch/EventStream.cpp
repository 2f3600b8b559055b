/*
 * Ties a subscription at the notification centre to the life of an object. The subscribe function
 * wraps the caller's handler so that each name arrives as an Event of this stream, then registers
 * it with the current centre. On success the returned EventSubscription holds that centre and the
 * id, and its destructor unsubscribes.
 */
#include "platform/launch/EventStream.h"

namespace platform::launch {

EventSubscription::EventSubscription(Private, std::shared_ptr<notify::Center> center, notify::SubscriptionId id)
    : center_(std::move(center)), id_(id) {}

EventSubscription::~EventSubscription() { center_->unsubscribeEvents(id_); }

Result<std::unique_ptr<EventSubscription>> subscribeToNotificationEvents(
    std::shared_ptr<dispatch::Queue> queue, std::function<void(const Event& event)> handler,
    std::vector<std::string> names) {
  // Refused before the centre is touched: calling an empty std::function throws
  // std::bad_function_call.
  if (!handler) {
    return Error::withDescription(kEventStreamErrorDomain, static_cast<std::int64_t>(notify::StatusCode::InvalidRequest),
                                  "an event stream needs a handler");
  }
  auto center = notify::currentCenter();
  auto subscribed = center->subscribeEvents(std::move(names), std::move(queue),
                                            [handler = std::move(handler)](const std::string& name, const std::shared_ptr<void>& taken) {
                                              handler(Event{kNotificationEventStream, name, taken});
                                            });
  // No EventSubscription is built on failure, so no destructor unsubscribes an id that was not
  // granted.
  if (!subscribed.ok()) {
    return Error::withDescription(kEventStreamErrorDomain, static_cast<std::int64_t>(subscribed.status),
                                  std::string("cannot subscribe to the notification event stream: ") +
                                      notify::statusCodeName(subscribed.status));
  }
  return std::make_unique<EventSubscription>(EventSubscription::Private{}, std::move(center), subscribed.id);
}

}  // namespace platform::launch

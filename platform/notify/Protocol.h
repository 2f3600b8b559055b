// What the notification service and its clients say to each other over platform/ipc.
//
// Posts travel as one-way "posted" messages from the service to each connection that
// watches the name, so a process hears only the names it registered; the service is
// the only holder of state values. The notification event stream is a second set of
// names per connection (those subscribed plus those the executable declares for launch
// on demand); its posts travel as "event" messages. The launch events that were waiting
// for the executable are sent as "event" messages before the subscription is answered.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ipc/Service.h"

namespace platform::notify::protocol {

inline constexpr const char* kServiceName = "platform.notify.Service";

// The service's methods. Each status is a StatusCode's number.
struct Service {
  static constexpr const char* kInterfaceName = "platform.notify.Service";
  // (name) -> (status)
  static constexpr ipc::Method<ipc::Returns<std::uint64_t>, std::string> kPost{"post"};
  // (name, state) -> (status)
  static constexpr ipc::Method<ipc::Returns<std::uint64_t>, std::string, std::uint64_t> kSetState{"setState"};
  // (name) -> (status, state)
  static constexpr ipc::Method<ipc::Returns<std::uint64_t, std::uint64_t>, std::string> kGetState{"getState"};
  // (name) -> (status)
  static constexpr ipc::Method<ipc::Returns<std::uint64_t>, std::string> kWatch{"watch"};
  static constexpr ipc::Method<ipc::OneWay, std::string> kUnwatch{"unwatch"};
  // (names) -> (status)
  static constexpr ipc::Method<ipc::Returns<std::uint64_t>, std::vector<std::string>> kSubscribeEvents{
      "subscribeEvents"};
  static constexpr ipc::Method<ipc::OneWay> kUnsubscribeEvents{"unsubscribeEvents"};
  // (name): every handler of the event stream had the event of that name. Until then the
  // service keeps a launch event, and gives it to the next process it starts should this
  // one end first.
  static constexpr ipc::Method<ipc::OneWay, std::string> kEventTaken{"eventTaken"};
  static constexpr auto kMethods =
      std::tuple(kPost, kSetState, kGetState, kWatch, kUnwatch, kSubscribeEvents, kUnsubscribeEvents, kEventTaken);
};

// What the service sends each client, one way.
struct Client {
  static constexpr const char* kInterfaceName = "platform.notify.Client";
  static constexpr ipc::Method<ipc::OneWay, std::string> kPosted{"posted"};
  static constexpr ipc::Method<ipc::OneWay, std::string> kEvent{"event"};
  static constexpr auto kMethods = std::tuple(kPosted, kEvent);
};

}  // namespace platform::notify::protocol

// What the notification service and its clients say to each other over platform/ipc.
//
// Posts travel as one-way "posted" messages from the service to each connection that
// watches the name, so a process hears only the names it registered; the service is
// the only holder of state values. The notification event stream is a second set of
// names per connection (those subscribed plus those the executable declares for launch
// on demand); its posts travel as "event" messages. The launch events that were waiting
// for the executable are sent as "event" messages before the subscription is answered.
#pragma once

#include "platform/ipc/Interface.h"

namespace platform::notify::protocol {

inline constexpr const char* kServiceName = "platform.notify.Service";

// Methods of the service.
inline constexpr const char* kPost = "post";                        // (name) -> (status)
inline constexpr const char* kSetState = "setState";                // (name, uint64) -> (status)
inline constexpr const char* kGetState = "getState";                // (name) -> (status, uint64)
inline constexpr const char* kWatch = "watch";                      // (name) -> (status)
inline constexpr const char* kUnwatch = "unwatch";                  // (name), one way
inline constexpr const char* kSubscribeEvents = "subscribeEvents";      // (names) -> (status)
inline constexpr const char* kUnsubscribeEvents = "unsubscribeEvents";  // (), one way
// Methods of the clients.
inline constexpr const char* kPosted = "posted";  // (name), one way
inline constexpr const char* kEvent = "event";    // (name), one way

inline ipc::Interface serviceInterface() {
  using T = ValueType;
  std::vector<ipc::ArgumentSpec> status{{T::UInt}};
  ipc::Interface i("platform.notify.Service");
  i.addMethod(kPost, {{T::String}}, status);
  i.addMethod(kSetState, {{T::String}, {T::UInt}}, status);
  i.addMethod(kGetState, {{T::String}}, std::vector<ipc::ArgumentSpec>{{T::UInt}, {T::UInt}});
  i.addMethod(kWatch, {{T::String}}, status);
  i.addOneWayMethod(kUnwatch, {{T::String}});
  i.addMethod(kSubscribeEvents, {ipc::ArgumentSpec({T::Array}, {T::String})}, status);
  i.addOneWayMethod(kUnsubscribeEvents, {});
  return i;
}

inline ipc::Interface clientInterface() {
  ipc::Interface i("platform.notify.Client");
  i.addOneWayMethod(kPosted, {{ValueType::String}});
  i.addOneWayMethod(kEvent, {{ValueType::String}});
  return i;
}

}  // namespace platform::notify::protocol

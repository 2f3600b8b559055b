/*
 * Registers one check token on first use, reads the notification's state through it on each call
 * and has decode() split that value: 0x8000000000000003 means the link is down after 3 drops.
 */
#include "platform/registry-client/ZRConnectivitySubscriber.h"

#include <mutex>

#include "platform/notify/Notify.h"

namespace platform::registry {

bool ZRConnectivitySubscriber::getDropoutCounter(std::uint64_t* dropouts) {
  // One token for the process; it is never cancelled.
  static std::once_flag once;
  static notify::Token token = notify::kInvalidToken;
  std::call_once(once, [] { token = notify::registerCheck(ZRConnectivityDropoutCounterNotification).token; });
  notify::StateResult state = notify::getState(token);
  ZRDropoutReading reading = decode(state.ok() ? state.state : 0);
  if (dropouts) *dropouts = reading.dropouts;
  return reading.disconnected;
}

}  // namespace platform::registry

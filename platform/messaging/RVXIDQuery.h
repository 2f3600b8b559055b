// The messaging service's word on whether a destination (a canonical address, "+15550100123"
// or "someone@example.org") is registered for one of its services, asked for one listener.
//
// Contract:
// - currentIDStatusForDestination() answers, once, on the queue given: 1 registered, 2 not
//   registered, 0 unknown. The answers come from the device setting "IDStatus" (domain
//   kRVXAvailabilitySettingsDomain): a dictionary of service name to a dictionary of
//   destination to integer. A destination its service does not list is registered; a
//   setting that is no dictionary, a listed value that is no integer, an empty
//   destination, service or listener answer 0.
// - The device setting "IDQueryBehavior" (same domain) makes the query misbehave, as a busy
//   or broken service would: "fail" answers 0 at once, "silent" never answers, "lag:S"
//   answers after S seconds. Anything else is the plain behaviour.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

namespace platform::messaging {

inline constexpr const char* kRVXIDStatusKey = "IDStatus";
inline constexpr const char* kRVXIDQueryBehaviorKey = "IDQueryBehavior";

enum RVXIDStatus : std::int64_t { kRVXIDStatusUnknown = 0, kRVXIDStatusValid = 1, kRVXIDStatusInvalid = 2 };

class RVXIDQueryController {
 public:
  static RVXIDQueryController& sharedInstance();
  using Completion = std::function<void(std::int64_t status)>;
  void currentIDStatusForDestination(const std::string& destination, const std::string& service, const std::string& listenerID,
                                     std::shared_ptr<platform::dispatch::Queue> queue, Completion completion);
  // The settings' side (tests, the demo): the status of one destination for one service.
  static bool setIDStatus(const std::string& service, const std::string& destination, std::int64_t status);

 private:
  RVXIDQueryController() = default;
};

}  // namespace platform::messaging

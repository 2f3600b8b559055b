/*
 * Answers whether a destination is registered for a service by walking nested dictionaries in the
 * device settings. The query refreshes the settings, lets the behaviour setting decide first, and
 * then passes a number to the completion through a dispatch queue. The settings domain is the
 * state that the query and setIDStatus() share: one walks the dictionary that the other writes.
 */
#include "platform/messaging/RVXIDQuery.h"

#include <cstdlib>

#include "platform/base/UserDefaults.h"
#include "platform/messaging/RVXServiceAvailability.h"

namespace platform::messaging {

namespace {

std::int64_t statusFromSettings(const std::string& destination, const std::string& service) {
  auto& defaults = UserDefaults::shared();
  const Value all = defaults.copyAppValue(kRVXIDStatusKey, kRVXAvailabilitySettingsDomain);
  // An absent entry means registered at each level, while an entry of the wrong type means
  // unknown. With {"svc": {"a": 2}}, "a" gives 2, "b" gives 1, and a service that is not listed
  // gives 1.
  if (all.isNull()) return kRVXIDStatusValid;
  const Dictionary* services = all.asDictionary();
  if (!services) return kRVXIDStatusUnknown;
  const Value* perService = services->find(service);
  if (!perService) return kRVXIDStatusValid;
  const Dictionary* destinations = perService->asDictionary();
  if (!destinations) return kRVXIDStatusUnknown;
  const Value* found = destinations->find(destination);
  if (!found) return kRVXIDStatusValid;
  return found->isInteger() ? found->int64Value() : kRVXIDStatusUnknown;
}

}  // namespace

RVXIDQueryController& RVXIDQueryController::sharedInstance() {
  // Allocated once and never deleted, so the reference stays valid while other statics are
  // destroyed at exit.
  static RVXIDQueryController* controller = new RVXIDQueryController();
  return *controller;
}

void RVXIDQueryController::currentIDStatusForDestination(const std::string& destination, const std::string& service,
                                                         const std::string& listenerID, std::shared_ptr<platform::dispatch::Queue> queue,
                                                         Completion completion) {
  if (!completion) return;
  if (!queue) queue = platform::dispatch::Queue::global(platform::dispatch::QoS::UserInitiated);
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kRVXAvailabilitySettingsDomain);
  const std::string behavior = defaults.copyAppValue(kRVXIDQueryBehaviorKey, kRVXAvailabilitySettingsDomain).stringValue();
  if (behavior == "silent") return;
  if (behavior == "fail" || destination.empty() || service.empty() || listenerID.empty()) {
    queue->async([completion] { completion(kRVXIDStatusUnknown); });
    return;
  }
  const std::int64_t status = statusFromSettings(destination, service);
  if (behavior.rfind("lag:", 0) == 0) {
    // The number starts after the four characters of "lag:", so "lag:2.5" waits 2.5 seconds. Text
    // that is no number parses as 0.
    const double seconds = std::strtod(behavior.c_str() + 4, nullptr);
    queue->after(seconds > 0 ? seconds : 0, [completion, status] { completion(status); });
    return;
  }
  queue->async([completion, status] { completion(status); });
}

bool RVXIDQueryController::setIDStatus(const std::string& service, const std::string& destination, std::int64_t status) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kRVXAvailabilitySettingsDomain);
  const Value all = defaults.copyAppValue(kRVXIDStatusKey, kRVXAvailabilitySettingsDomain);
  // The dictionaries are copied, changed and written back whole, so the other services and
  // destinations keep their values. A setting of the wrong type is replaced by a new dictionary.
  Dictionary services = all.asDictionary() ? *all.asDictionary() : Dictionary{};
  const Value* existing = services.find(service);
  Dictionary destinations = existing && existing->asDictionary() ? *existing->asDictionary() : Dictionary{};
  destinations.set(destination, Value(status));
  services.set(service, Value(destinations));
  return defaults.setAppValue(kRVXIDStatusKey, Value(services), kRVXAvailabilitySettingsDomain).ok();
}

}  // namespace platform::messaging

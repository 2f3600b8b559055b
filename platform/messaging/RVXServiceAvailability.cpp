/*
 * Answers whether a named service is available to a listener by reading a shared settings
 * dictionary afresh on each query, and tells observers when that setting is posted as changed.
 * setAvailability() stores the value and then posts a system-wide notification, which comes back
 * on the main queue and fans out through notifyObservers(). One mutex guards the listener set, the
 * observer map and the notification registration, and is not held while settings are read or
 * observers run.
 */
#include "platform/messaging/RVXServiceAvailability.h"

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace platform::messaging {

RVXServiceAvailabilityController& RVXServiceAvailabilityController::shared() {
  static RVXServiceAvailabilityController* controller = new RVXServiceAvailabilityController();
  return *controller;
}

void RVXServiceAvailabilityController::addListenerID(const std::string& listener) {
  std::lock_guard lock(mutex_);
  listeners_.insert(listener);
}

void RVXServiceAvailabilityController::removeListenerID(const std::string& listener) {
  std::lock_guard lock(mutex_);
  listeners_.erase(listener);
}

std::int64_t RVXServiceAvailabilityController::availabilityForListenerID(const std::string& listener, const std::string& service) const {
  {
    std::lock_guard lock(mutex_);
    if (!listeners_.count(listener)) return 0;
  }
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kRVXAvailabilitySettingsDomain);
  const Value all = defaults.copyAppValue(kRVXServiceAvailabilityKey, kRVXAvailabilitySettingsDomain);
  // No setting at all means available. With {"com.orvek.rvx.calling": 0} stored, calling yields 0
  // and an unlisted service yields 1.
  if (all.isNull()) return 1;
  const Dictionary* services = all.asDictionary();
  if (!services) return 0;
  const Value* found = services->find(service);
  if (!found) return 1;
  if (!found->isInteger()) return 0;
  return found->int64Value();
}

std::uint64_t RVXServiceAvailabilityController::addObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  const std::shared_ptr<void> center = notify::currentCenter();
  // Compares ownership, not addresses, so it still works once the remembered centre has expired.
  const bool sameCenter = !tokenCenter_.owner_before(center) && !center.owner_before(tokenCenter_);
  if (token_ == notify::kInvalidToken || !sameCenter) {
    const auto r = notify::registerDispatch(kRVXServiceAvailabilityChangedNotification, dispatch::Queue::main(),
                                            [](notify::Token) { shared().notifyObservers(); });
    // A failed registration leaves the invalid token, so the next addObserver() tries again; the
    // observer is stored either way.
    token_ = r.ok() ? r.token : notify::kInvalidToken;
    tokenCenter_ = center;
  }
  const std::uint64_t token = next_++;
  observers_[token] = std::move(observer);
  return token;
}

void RVXServiceAvailabilityController::removeObserver(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

void RVXServiceAvailabilityController::notifyObservers() {
  std::map<std::uint64_t, Observer> observers;
  {
    std::lock_guard lock(mutex_);
    // Observers run from a copy because one that calls addObserver() or removeObserver() would
    // otherwise deadlock on mutex_.
    observers = observers_;
  }
  for (auto& [token, observer] : observers) observer();
}

bool RVXServiceAvailabilityController::setAvailability(const std::string& service, std::int64_t availability) {
  auto& defaults = UserDefaults::shared();
  (void)defaults.synchronize(kRVXAvailabilitySettingsDomain);
  const Value all = defaults.copyAppValue(kRVXServiceAvailabilityKey, kRVXAvailabilitySettingsDomain);
  // Starts from the stored dictionary so other services keep their entries.
  Dictionary services = all.asDictionary() ? *all.asDictionary() : Dictionary{};
  services.set(service, Value(availability));
  if (!defaults.setAppValue(kRVXServiceAvailabilityKey, Value(std::move(services)), kRVXAvailabilitySettingsDomain).ok()) return false;
  return notify::post(kRVXServiceAvailabilityChangedNotification) == notify::StatusCode::Ok;
}

}  // namespace platform::messaging

/*
 * Answers each policy query by reading one settings domain afresh, keeping no copy of the values;
 * the object's own state is a list of weak observers under mutex_. The constructor hooks two
 * change notifications to the main queue. Both run through tellObservers, which synchronizes the
 * domain, copies the list and queues a block that calls the observers still alive. Writes pass
 * through setBoolValue, which checks the lock list first and calls no observer itself.
 */
#include "platform/policy/MCProfileConnection.h"

#include <algorithm>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::policy {

namespace {

log::Logger& policyLog() { return log::Logger::get("com.orvek.managedconfiguration", "connection"); }

}  // namespace

// The first call registers for both notifications, so a change posted earlier is not passed on to
// observers.
MCProfileConnection& MCProfileConnection::sharedConnection() {
  // Never destroyed: the change notification's handler may run while the process ends.
  static MCProfileConnection* connection = new MCProfileConnection();
  return *connection;
}

MCProfileConnection::MCProfileConnection() {
  // Capturing a bare this is valid because the shared object is never deleted.
  auto registration = notify::registerDispatch(kMCEffectiveSettingsChangedNotification, dispatch::Queue::main(),
                                               [this](notify::Token) { effectiveSettingsDidChange(); });
  // A failed registration costs observers these notifications, while queries still work since they
  // read the store directly.
  if (!registration.ok()) policyLog().log(log::Level::Error, "Cannot follow the effective settings' changes");
  auto restrictions = notify::registerDispatch(kMCRestrictionChangedNotification, dispatch::Queue::main(),
                                               [this](notify::Token) { restrictionsDidChange(); });
  if (!restrictions.ok()) policyLog().log(log::Level::Error, "Cannot follow the restrictions' changes");
}

MCBoolValue MCProfileConnection::effectiveBoolValueForSetting(const std::string& feature) const {
  const Value value = UserDefaults::shared().copyAppValue(feature, kMCSettingsDomain);
  auto number = value.asInt64();
  // A missing entry, or one of another type such as the string "no", has no integer and reads as
  // unset.
  if (!number) return MCBoolUnset;
  if (*number == MCBoolYes) return MCBoolYes;
  if (*number == MCBoolNo) return MCBoolNo;
  return MCBoolUnset;
}

// The integer comes back without a range check. A boolean feature set to no yields 2 here, so the
// result must not be tested for nonzero as a truth value.
std::optional<std::int64_t> MCProfileConnection::effectiveValueForSetting(const std::string& feature) const {
  return UserDefaults::shared().copyAppValue(feature, kMCSettingsDomain).asInt64();
}

bool MCProfileConnection::isSettingLockedDownByRestrictions(const std::string& feature) const {
  const Value locked = UserDefaults::shared().copyAppValue("LockedSettings", kMCSettingsDomain);
  const auto* list = locked.asArray();
  if (!list) return false;
  for (const auto& item : *list) {
    if (item.stringValue() == feature) return true;
  }
  return false;
}

bool MCProfileConnection::isPasscodeSet() const {
  return UserDefaults::shared().getAppBooleanValue("PasscodeSet", kMCSettingsDomain);
}

Status MCProfileConnection::setBoolValue(bool value, const std::string& feature) {
  if (isSettingLockedDownByRestrictions(feature)) {
    return Error::withDescription(kMCErrorDomain, 1, feature + " is fixed by a management profile");
  }
  // A false choice is stored as 2, since 0 would read back as unset.
  return UserDefaults::shared().setAppValue(feature, Value(static_cast<std::int64_t>(value ? MCBoolYes : MCBoolNo)),
                                            kMCSettingsDomain);
}

void MCProfileConnection::addObserver(const std::weak_ptr<MCProfileConnectionObserver>& observer) {
  std::lock_guard lock(mutex_);
  // Expired entries are pruned here so the list does not grow with dead observers. Duplicates are
  // kept: an observer added twice is told twice, and one removeObserver call drops both entries.
  std::erase_if(observers_, [](const auto& o) { return o.expired(); });
  observers_.push_back(observer);
}

void MCProfileConnection::removeObserver(const MCProfileConnectionObserver* observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [observer](const auto& o) {
    auto strong = o.lock();
    return !strong || strong.get() == observer;
  });
}

void MCProfileConnection::tellObservers(std::function<void(MCProfileConnectionObserver&)> tell) {
  (void)UserDefaults::shared().synchronize(kMCSettingsDomain);
  std::vector<std::weak_ptr<MCProfileConnectionObserver>> observers;
  {
    std::lock_guard lock(mutex_);
    // The copy lets callbacks run without mutex_, so an observer may add or remove itself while
    // being told. One removed after the copy can still hear this change if it is alive.
    observers = observers_;
  }
  dispatch::Queue::main()->async([observers, tell = std::move(tell)] {
    for (const auto& weak : observers) {
      if (auto observer = weak.lock()) tell(*observer);
    }
  });
}

void MCProfileConnection::effectiveSettingsDidChange() {
  tellObservers([this](MCProfileConnectionObserver& o) { o.profileConnectionDidReceiveEffectiveSettingsChangedNotification(*this); });
}

void MCProfileConnection::restrictionsDidChange() {
  tellObservers([this](MCProfileConnectionObserver& o) { o.profileConnectionDidReceiveRestrictionChangedNotification(*this, {}); });
}

}  // namespace platform::policy

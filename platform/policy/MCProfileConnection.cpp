#include "platform/policy/MCProfileConnection.h"

#include <algorithm>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::policy {

namespace {

constexpr const char* kBoolKey = "EffectiveBoolSettings";
constexpr const char* kValueKey = "EffectiveValueSettings";
constexpr const char* kLockedKey = "LockedSettings";
constexpr const char* kUserKey = "UserBoolSettings";

log::Logger& policyLog() { return log::Logger::get("com.orvek.managedconfiguration", "connection"); }

}  // namespace

MCProfileConnection& MCProfileConnection::sharedConnection() {
  static MCProfileConnection* connection = new MCProfileConnection();
  return *connection;
}

MCProfileConnection::MCProfileConnection() {
  auto registration = notify::registerDispatch(kMCEffectiveSettingsChangedNotification, dispatch::Queue::main(),
                                               [this](notify::Token) { effectiveSettingsDidChange(); });
  if (!registration.ok()) policyLog().log(log::Level::Error, "Cannot follow the effective settings' changes");
}

Dictionary MCProfileConnection::dictionary(const char* key) const {
  Value value = UserDefaults::shared().copyAppValue(key, kMCSettingsDomain);
  return value.isDictionary() ? *value.asDictionary() : Dictionary{};
}

int MCProfileConnection::effectiveBoolValueForSetting(const std::string& feature) const {
  const Dictionary settings = dictionary(kBoolKey);
  const Value& value = settings[feature];
  if (!value.isBool()) return MCRestrictedBoolUnset;
  return value.boolValue() ? MCRestrictedBoolExplicitYes : MCRestrictedBoolExplicitNo;
}

Value MCProfileConnection::effectiveValueForSetting(const std::string& feature) const {
  const Dictionary settings = dictionary(kValueKey);
  return settings[feature];
}

bool MCProfileConnection::isSettingLockedDownByRestrictions(const std::string& feature) const {
  Value locked = UserDefaults::shared().copyAppValue(kLockedKey, kMCSettingsDomain);
  const auto* list = locked.asArray();
  return list && std::any_of(list->begin(), list->end(), [&](const Value& v) { return v.asString() && *v.asString() == feature; });
}

bool MCProfileConnection::setBoolValue(const std::string& feature, bool value) {
  if (isSettingLockedDownByRestrictions(feature)) {
    policyLog().log("Not setting %{public}@: a restriction fixes it", feature);
    return false;
  }
  Dictionary user = dictionary(kUserKey);
  user.set(feature, Value(value));
  return UserDefaults::shared().setAppValue(kUserKey, Value(std::move(user)), kMCSettingsDomain).ok();
}

std::optional<bool> MCProfileConnection::userBoolValueForSetting(const std::string& feature) const {
  const Dictionary user = dictionary(kUserKey);
  const Value& value = user[feature];
  if (!value.isBool()) return std::nullopt;
  return value.boolValue();
}

void MCProfileConnection::addObserver(const std::weak_ptr<MCProfileConnectionObserver>& observer) {
  std::lock_guard lock(mutex_);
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

void MCProfileConnection::effectiveSettingsDidChange() {
  (void)UserDefaults::shared().synchronize(kMCSettingsDomain);
  std::vector<std::weak_ptr<MCProfileConnectionObserver>> observers;
  {
    std::lock_guard lock(mutex_);
    observers = observers_;
  }
  dispatch::Queue::main()->async([this, observers] {
    for (const auto& weak : observers) {
      if (auto observer = weak.lock()) observer->profileConnectionDidReceiveEffectiveSettingsChangedNotification(*this, {});
    }
  });
}

}  // namespace platform::policy

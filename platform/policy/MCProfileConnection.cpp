#include "platform/policy/MCProfileConnection.h"

#include "platform/base/UserDefaults.h"

namespace platform::policy {

MCProfileConnection& MCProfileConnection::sharedConnection() {
  static MCProfileConnection connection;
  return connection;
}

MCBoolValue MCProfileConnection::effectiveBoolValueForSetting(const std::string& feature) const {
  const Value value = UserDefaults::shared().copyAppValue(feature, kMCSettingsDomain);
  auto number = value.asInt64();
  if (!number) return MCBoolUnset;
  if (*number == MCBoolYes) return MCBoolYes;
  if (*number == MCBoolNo) return MCBoolNo;
  return MCBoolUnset;
}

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
  return UserDefaults::shared().setAppValue(feature, Value(static_cast<std::int64_t>(value ? MCBoolYes : MCBoolNo)),
                                            kMCSettingsDomain);
}

}  // namespace platform::policy

#include "apps/Dralven/common/PHPreferences.h"

#include "platform/base/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"

namespace dralven {

using platform::UserDefaults;
using platform::Value;

platform::log::Logger& PHDefaultLog() { return platform::log::Logger::get("com.orvek.calls.dralven", "Default"); }

Value PHPreferencesGetValue(const std::string& key) { return PHPreferencesGetValueInDomain(key, kPHApplicationDomain); }

Value PHPreferencesGetValueInDomain(const std::string& key, const std::string& domain) {
  if (key.empty() || !UserDefaults::isValidDomainName(domain)) {
    PHDefaultLog().error("** TUAssertion failure: a preference read of key %{public}@ in a domain that names no file", key);
    return Value();
  }
  return UserDefaults::shared().copyAppValue(key, domain);
}

bool PHPreferencesSetValue(const std::string& key, const Value& value) {
  return PHPreferencesSetValueInDomain(key, value, kPHApplicationDomain);
}

bool PHPreferencesSetValueInDomain(const std::string& key, const Value& value, const std::string& domain) {
  if (key.empty() || !UserDefaults::isValidDomainName(domain)) {
    PHDefaultLog().error("** TUAssertion failure: a preference write of key %{public}@ in a domain that names no file", key);
    return false;
  }
  auto written = UserDefaults::shared().setAppValue(key, value, domain);
  if (!written.ok()) {
    PHDefaultLog().error("The preference %{public}@ was not written: %{public}@", key, written.error().description());
    return false;
  }
  // A removal has no value to carry: the change names the key alone.
  platform::Dictionary info{{"key", Value(key)}};
  if (!value.isNull()) info.set("value", value);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kPhoneApplicationPreferencesChangedNotification,
                                                                          nullptr, info);
  return true;
}

}  // namespace dralven

namespace dralven {

std::string PHPreferences::domain() {
  if (domain_.empty()) domain_ = kPHApplicationDomain;
  return domain_;
}

platform::Value PHPreferences::numberForKey(const std::string& key, platform::Value defaultValue) {
  Value stored = preferencesValueForKey(key);
  return stored.isNumber() || stored.isBool() ? stored : defaultValue;
}

bool PHPreferences::boolForKey(const std::string& key, bool defaultValue) {
  const Value number = numberForKey(key, Value());
  return number.isNull() ? defaultValue : number.boolValue(defaultValue);
}

std::int64_t PHPreferences::integerForKey(const std::string& key, std::int64_t defaultValue) {
  const Value number = numberForKey(key, Value());
  return number.isNull() ? defaultValue : number.int64Value(defaultValue);
}

std::uint64_t PHPreferences::unsignedIntegerForKey(const std::string& key, std::uint64_t defaultValue) {
  const Value number = numberForKey(key, Value());
  return number.isNull() ? defaultValue : number.uint64Value(defaultValue);
}

std::string PHPreferences::stringForKey(const std::string& key, std::string defaultValue) {
  const Value stored = preferencesValueForKey(key);
  return stored.isString() ? stored.stringValue() : defaultValue;
}

DVPreferences& DVPreferences::sharedPreferences() {
  static DVPreferences* shared = new DVPreferences();
  return *shared;
}

std::string DVPreferences::domain() {
  if (domain_.empty()) domain_ = kPHApplicationDomain;
  return domain_;
}

bool DVPreferences::setPreferencesValue(const Value& value, const std::string& key) {
  if (!PHPreferences::setPreferencesValue(value, key)) return false;
  platform::Dictionary info;
  if (!value.isNull()) info.set(key, value);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kDVPreferencesDidChangeNotification, this, info);
  return true;
}

PHDashmerePreferences& PHDashmerePreferences::sharedPreferences() {
  static PHDashmerePreferences* shared = new PHDashmerePreferences();
  return *shared;
}

}  // namespace dralven

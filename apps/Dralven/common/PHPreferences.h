// The telephone application's preferences: the keys of its domain "com.orvek.dralven"
// (and the one key it reads of the home screen's), read and written through the platform's
// preference store, which replaces each domain file whole, so a killed application leaves
// the old file or the new one.
//
// Contract:
// - A domain that cannot name a preferences file is refused with an error log, and reads
//   as no value: no caller's text picks the file written.
// - Every write (a removal too, with a null value) posts
//   kPhoneApplicationPreferencesChangedNotification in process with the key as the
//   notification's user info {"key": KEY}; a removal carries no value.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Value.h"
#include "platform/log/Log.h"

namespace dralven {

inline constexpr const char* kPHApplicationDomain = "com.orvek.dralven";
inline constexpr const char* kPHHomeScreenDomain = "com.orvek.dashmere";
inline constexpr const char* kPHLastTabTypeKey = "PHLastTabTypeKey";
inline constexpr const char* kPHDialerSavedNumberKey = "DialerSavedNumber";
inline constexpr const char* kPhoneApplicationPreferencesChangedNotification = "PhoneApplicationPreferencesChangedNotification";

platform::Value PHPreferencesGetValue(const std::string& key);
platform::Value PHPreferencesGetValueInDomain(const std::string& key, const std::string& domain);
// False when the value was not written (the domain refused, the store failed).
bool PHPreferencesSetValue(const std::string& key, const platform::Value& value);
bool PHPreferencesSetValueInDomain(const std::string& key, const platform::Value& value, const std::string& domain);
// The application's one log, "com.orvek.calls.dralven" / "Default".
platform::log::Logger& PHDefaultLog();

}  // namespace dralven

namespace dralven {

inline constexpr const char* kDVPreferencesDidChangeNotification = "DVPreferencesDidChangeNotification";
inline constexpr const char* kDMDisableProximityKey = "DMDisableProximity";

// Preferences of one domain with typed reads: a value of another type than asked reads as
// absent, so the caller's default stands. One object is used from one thread at a time.
class PHPreferences {
 public:
  virtual ~PHPreferences() = default;
  // The domain set, else the application's, kept from then on.
  virtual std::string domain();
  virtual void setDomain(std::string domain) { domain_ = std::move(domain); }

  platform::Value preferencesValueForKey(const std::string& key) { return preferencesValueForKey(key, domain()); }
  platform::Value preferencesValueForKey(const std::string& key, const std::string& domain) const {
    return PHPreferencesGetValueInDomain(key, domain);
  }
  virtual bool setPreferencesValue(const platform::Value& value, const std::string& key) { return setPreferencesValue(value, key, domain()); }
  bool setPreferencesValue(const platform::Value& value, const std::string& key, const std::string& domain) {
    return PHPreferencesSetValueInDomain(key, value, domain);
  }

  bool boolForKey(const std::string& key, bool defaultValue);
  bool setBool(bool value, const std::string& key) { return setNumber(platform::Value(value), key); }
  // The stored number (a boolean counts as one), else the default.
  platform::Value numberForKey(const std::string& key, platform::Value defaultValue);
  bool setNumber(const platform::Value& number, const std::string& key) { return setPreferencesValue(number, key); }
  std::int64_t integerForKey(const std::string& key, std::int64_t defaultValue);
  bool setInteger(std::int64_t value, const std::string& key) { return setNumber(platform::Value(value), key); }
  std::uint64_t unsignedIntegerForKey(const std::string& key, std::uint64_t defaultValue);
  bool setUnsignedInteger(std::uint64_t value, const std::string& key) { return setNumber(platform::Value(value), key); }
  std::string stringForKey(const std::string& key, std::string defaultValue);
  bool setString(const std::string& value, const std::string& key) { return setPreferencesValue(platform::Value(value), key); }

 protected:
  std::string domain_;
};

// The application's preferences: each write also posts kDVPreferencesDidChangeNotification
// with the preferences object as object and {KEY: VALUE} as user info ({} for a removal).
class DVPreferences : public PHPreferences {
 public:
  static DVPreferences& sharedPreferences();
  std::string domain() override;
  using PHPreferences::setPreferencesValue;
  bool setPreferencesValue(const platform::Value& value, const std::string& key) override;
};

// The home screen's preferences, of which the application reads one.
class PHDashmerePreferences : public PHPreferences {
 public:
  static PHDashmerePreferences& sharedPreferences();
  std::string domain() override { return kPHHomeScreenDomain; }
  void setDomain(std::string) override {}
  // Unless the home screen turned it off under "DMDisableProximity".
  bool isProximitySensorAvailable() { return !boolForKey(kDMDisableProximityKey, false); }
};

}  // namespace dralven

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

// Rows bound to a preference: the domain under PSDefaultsKey, the key under
// PSKeyNameKey, PSDefaultValueKey when the domain holds nothing for it, and the system
// notification named by PSValueChangedNotificationKey posted after every write. A row
// with BPSSyncedSettingKey reads the active watch's synced copy, and its writes are that
// watch's settings: kept, written and sent as SyncedSetting::set does.
#pragma once

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/settings/PSSpecifier.h"

namespace platform::settings {

// A boolean: the row's domain is the active watch's synced copy, written and sent to the
// watch as a setting (SyncedSetting.h), not a domain of the phone.
inline constexpr const char* BPSSyncedSettingKey = "synced";

inline constexpr const char* kSettingsErrorDomain = "platform.settings";
enum SettingsErrorCode : std::int64_t {
  kErrorNotBound = 1,  // the row names no domain or no key
  kErrorBadPlist = 2,  // a row property list without an "items" array
  kErrorRefused = 3,   // a value the setting does not offer (an unknown language or region)
};

// The stored value (after taking in other processes' writes), else the row's default. A
// synced row whose default is a truth value reads a stored one that is none as its default.
Value PSReadPreferenceValue(const PSSpecifier& specifier);
// Writes (a null value removes the key), flushes, then posts the row's notification.
// Nothing is posted when the write fails.
[[nodiscard]] Status PSWritePreferenceValue(const Value& value, const PSSpecifier& specifier);

}  // namespace platform::settings

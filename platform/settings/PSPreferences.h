// Rows bound to a preference: the domain under PSDefaultsKey, the key under
// PSKeyNameKey, PSDefaultValueKey when the domain holds nothing for it, and the system
// notification named by PSValueChangedNotificationKey posted after every write. A row
// with BPSSyncedSettingKey reads the active watch's synced copy, and its writes are that
// watch's settings: kept, written and sent as SyncedSetting::set does.
#pragma once

#include <functional>
#include <optional>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/settings/PSSpecifier.h"

namespace platform::settings {

// A boolean: the row's domain is the active watch's synced copy, written and sent to the
// watch as a setting (SyncedSetting.h), not a domain of the phone.
inline constexpr const char* BPSSyncedSettingKey = "synced";

// What a synced row does beyond reading and writing its key as it is, each part left empty
// when the row needs none. Held by the row under BPSSyncedRowOptionsKey.
struct PSSyncedRowOptions {
  // The value shown while the watch holds none, asked at each read (a value the phone has
  // now), in place of the row's PSDefaultValueKey.
  std::function<Value()> defaultValue;
  // The value as stored, from the value the row edits (a number kept unsigned, a switch
  // kept inverted). Writes store what it answers; reads ask fromStored the way back.
  std::function<Value(const Value&)> toStored;
  std::function<Value(const Value&)> fromStored;
  // Runs after the value is stored and sent, with the value the row edits; not when the
  // write failed.
  std::function<void(const Value&)> afterWrite;
  // A value that holds whatever is stored (one a restriction imposes), or nothing.
  std::function<std::optional<Value>()> forcedValue;
  // For a value the pane keeps itself (following the store by its change notice, and acting
  // on it): the row shows what read answers, not what is stored. A forced value holds over it.
  std::function<Value()> read;
  // For a value the watch must act on first: the write is handed here and nothing is
  // stored; the pane stores the value itself once the watch has done it.
  std::function<void(const Value&)> write;
};
inline constexpr const char* BPSSyncedRowOptionsKey = "syncedOptions";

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

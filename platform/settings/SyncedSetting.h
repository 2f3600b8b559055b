// A setting of the active watch, declared once by its domain, key and default:
//
//   inline const platform::settings::SyncedSetting<bool> kAutoPause{"com.orvek.example", "AutoPause", false};
//   bool on = kAutoPause.get();
//   (void)kAutoPause.set(!on);
//
// get() reads the active watch's synced copy (other processes' writes taken in first) and
// answers the default for an absent key, one of another type, or no active watch.
// set() looks the active watch up once, keeps the value and its unsent mark in one flushed
// step, writes the copy, and hands exactly that key with the value written to the sync
// service, which clears the mark when it answers (ZPSWriteSyncedValues). It fails, writing
// nothing, without an active watch.
//
// A row shows and edits a setting with no code of its pane: PSBindSyncedSetting gives the row
// the setting's domain, key and default and the host's standard accessors, which read and
// write it through here (PSPreferences.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/settings/PSPreferences.h"
#include "platform/settings/PSSpecifier.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace platform::settings {

// How a setting's type is kept as a property-list value.
template <typename T>
struct SyncedSettingValue;

template <>
struct SyncedSettingValue<bool> {
  static Value encode(bool value) { return Value(value); }
  static std::optional<bool> decode(const Value& value) { return value.asBool(); }
};
template <>
struct SyncedSettingValue<std::int64_t> {
  static Value encode(std::int64_t value) { return Value(value); }
  static std::optional<std::int64_t> decode(const Value& value) {
    return value.isNumber() ? value.asInt64() : std::nullopt;
  }
};
template <>
struct SyncedSettingValue<double> {
  static Value encode(double value) { return Value(value); }
  static std::optional<double> decode(const Value& value) { return value.isNumber() ? value.asDouble() : std::nullopt; }
};
template <>
struct SyncedSettingValue<std::string> {
  static Value encode(const std::string& value) { return Value(value); }
  static std::optional<std::string> decode(const Value& value) {
    const std::string* text = value.asString();
    return text ? std::optional(*text) : std::nullopt;
  }
};
template <>
struct SyncedSettingValue<Array> {
  static Value encode(const Array& value) { return Value(value); }
  static std::optional<Array> decode(const Value& value) {
    const Array* array = value.asArray();
    return array ? std::optional(*array) : std::nullopt;
  }
};
template <>
struct SyncedSettingValue<Dictionary> {
  static Value encode(const Dictionary& value) { return Value(value); }
  static std::optional<Dictionary> decode(const Value& value) {
    const Dictionary* dictionary = value.asDictionary();
    return dictionary ? std::optional(*dictionary) : std::nullopt;
  }
};
// Any value; a null one removes the key.
template <>
struct SyncedSettingValue<Value> {
  static Value encode(const Value& value) { return value; }
  static std::optional<Value> decode(const Value& value) {
    return value.isNull() ? std::nullopt : std::optional(value);
  }
};

template <typename T>
struct SyncedSetting {
  std::string domain;
  std::string key;
  T defaultValue;

  // The stored value, or nothing when the key is absent or of another type.
  std::optional<T> stored() const {
    return SyncedSettingValue<T>::decode(ZPSDomainAccessor(domain).objectForKey(key));
  }
  T get() const { return stored().value_or(defaultValue); }
  [[nodiscard]] Status set(const T& value) const {
    return ZPSWriteSyncedValues(domain, {{key, SyncedSettingValue<T>::encode(value)}});
  }
  // Removes the key, so get() answers the default; sent as a removal.
  [[nodiscard]] Status remove() const { return ZPSWriteSyncedValues(domain, {{key, Value()}}); }
};

// The row reads and writes the setting through the host's standard accessors, its target
// (when it has one) answering them as every target does.
template <typename T>
void PSBindSyncedSetting(PSSpecifier& row, const SyncedSetting<T>& setting) {
  row.setProperty(PSDefaultsKey, Value(setting.domain));
  row.setProperty(PSKeyNameKey, Value(setting.key));
  row.setProperty(PSDefaultValueKey, SyncedSettingValue<T>::encode(setting.defaultValue));
  row.setProperty(BPSSyncedSettingKey, Value(true));
  row.setGetterName(kReadPreferenceValueAccessor);
  row.setSetterName(kSetPreferenceValueAccessor);
}

// As above, the row doing also what the options say (PSPreferences.h). The setting's
// default is in its stored form, so the row's default is what fromStored makes of it.
template <typename T>
void PSBindSyncedSetting(PSSpecifier& row, const SyncedSetting<T>& setting, PSSyncedRowOptions options) {
  PSBindSyncedSetting(row, setting);
  if (options.fromStored) {
    row.setProperty(PSDefaultValueKey, options.fromStored(SyncedSettingValue<T>::encode(setting.defaultValue)));
  }
  row.setObject(BPSSyncedRowOptionsKey, std::move(options));
}

}  // namespace platform::settings

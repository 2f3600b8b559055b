// Records health-service answers that have no home of their own: what each source stored
// (SMHealthService.h kSampleSources) and the notice of a store set aside as damaged
// (kTakeDatabaseNotice). Each crosses the bus as its dictionary.
//
// Contract:
// - toDictionary gives the keys in the order health-service has always written them, and
//   leaves out the device's maker, model and identifier when they are empty.
// - fromDictionary answers nothing for a record that does not read (a key missing or of
//   the wrong kind).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/base/Value.h"

namespace platform::health {

// How many samples of each type one source stored through one device ("" for none).
struct SMSampleSourceEntry {
  std::string source, device, manufacturer, model, localIdentifier;
  std::map<std::string, std::int64_t> types;

  Dictionary toDictionary() const {
    Dictionary byType;
    for (const auto& [type, count] : types) byType.set(type, Value(count));
    Dictionary d;
    d.set("source", Value(source));
    d.set("device", Value(device));
    if (!manufacturer.empty()) d.set("manufacturer", Value(manufacturer));
    if (!model.empty()) d.set("model", Value(model));
    if (!localIdentifier.empty()) d.set("localIdentifier", Value(localIdentifier));
    d.set("types", Value(std::move(byType)));
    return d;
  }
  static std::optional<SMSampleSourceEntry> fromDictionary(const Dictionary& d) {
    SMSampleSourceEntry entry;
    const std::string* source = d.get("source").asString();
    const std::string* device = d.get("device").asString();
    const Dictionary* byType = d.get("types").asDictionary();
    if (!source || !device || !byType) return std::nullopt;
    entry.source = *source;
    entry.device = *device;
    for (auto [key, field] : {std::pair{"manufacturer", &entry.manufacturer}, std::pair{"model", &entry.model},
                              std::pair{"localIdentifier", &entry.localIdentifier}}) {
      const Value& v = d.get(key);
      if (v.isNull()) continue;
      if (!v.isString()) return std::nullopt;
      *field = v.stringValue();
    }
    for (const auto& [type, count] : *byType) {
      if (!count.isInteger()) return std::nullopt;
      entry.types[type] = count.int64Value();
    }
    return entry;
  }
  bool operator==(const SMSampleSourceEntry&) const = default;
};

// Where the damaged store was set aside, why, and when (seconds since 1970).
struct SMDatabaseNotice {
  std::string setAsideAt;
  std::string reason;
  double date = 0;

  Dictionary toDictionary() const {
    return Dictionary{{"setAsideAt", Value(setAsideAt)}, {"reason", Value(reason)}, {"date", Value(date)}};
  }
  static std::optional<SMDatabaseNotice> fromDictionary(const Dictionary& d) {
    const std::string* setAsideAt = d.get("setAsideAt").asString();
    const std::string* reason = d.get("reason").asString();
    const Value& date = d.get("date");
    if (!setAsideAt || !reason || !date.isNumber()) return std::nullopt;
    return SMDatabaseNotice{*setAsideAt, *reason, date.isInteger() ? static_cast<double>(date.int64Value()) : date.doubleValue()};
  }
  bool operator==(const SMDatabaseNotice&) const = default;
};

}  // namespace platform::health

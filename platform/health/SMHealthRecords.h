// Records health-service answers that have no home of their own: the apps that asked for
// health data (SMHealthService.h kAuthorizationSources), what each source stored
// (kSampleSources), the notice of a store set aside as damaged (kTakeDatabaseNotice) and
// statuses set or decided by key (kSetAuthorizationStatuses, kSetObjectAuthorizationStatuses,
// kObjectAuthorizationStatuses) and what the privacy sheet shows of a request
// (kBeginAuthorizationDelegateTransaction). Each crosses the bus as its dictionary.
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
#include <utility>
#include <vector>

#include "platform/base/Value.h"

namespace platform::health {

// One app's authorization for one type: its status (101 share and read, 102 share only,
// 103 read only, 104 neither) and whether it asked to share (write) or read the type.
struct SMAuthorizationRecord {
  std::int64_t status = 104;
  bool requestedSharing = false;
  bool requestedReading = false;
  bool allowsSharing() const { return status == 101 || status == 102; }
  bool allowsReading() const { return status == 101 || status == 103; }
  static std::int64_t statusFor(bool mayRead, bool mayWrite) {
    return mayWrite ? (mayRead ? 101 : 102) : (mayRead ? 103 : 104);
  }
  bool operator==(const SMAuthorizationRecord&) const = default;
};

// Who writes or reads health data: an app, known by its bundle identifier, with its
// records by type (kAuthorizationSources).
struct SMSource {
  std::string name;
  std::string bundleIdentifier;
  bool isApplication = true;
  std::map<std::string, SMAuthorizationRecord> authorizationRecords;

  Dictionary toDictionary() const {
    Dictionary records;
    for (const auto& [type, r] : authorizationRecords)
      records.set(type, Value(Dictionary{{"status", Value(r.status)},
                                         {"requestedSharing", Value(r.requestedSharing)},
                                         {"requestedReading", Value(r.requestedReading)}}));
    return Dictionary{{"bundleIdentifier", Value(bundleIdentifier)}, {"name", Value(name)},
                      {"isApplication", Value(isApplication)}, {"records", Value(std::move(records))}};
  }
  // None when an entry is missing or of another type.
  static std::optional<SMSource> fromDictionary(const Dictionary& entry) {
    const std::string* identifier = entry.get("bundleIdentifier").asString();
    const std::string* name = entry.get("name").asString();
    const Value& application = entry.get("isApplication");
    const Dictionary* records = entry.get("records").asDictionary();
    if (!identifier || identifier->empty() || !name || !application.isBool() || !records) return std::nullopt;
    SMSource source;
    source.bundleIdentifier = *identifier;
    source.name = *name;
    source.isApplication = application.boolValue();
    for (const auto& [type, value] : *records) {
      const Dictionary* record = value.asDictionary();
      if (!record || type.empty()) return std::nullopt;
      const Value& status = record->get("status");
      const Value& sharing = record->get("requestedSharing");
      const Value& reading = record->get("requestedReading");
      if (!status.isInteger() || status.int64Value() < 101 || status.int64Value() > 104 || !sharing.isBool() ||
          !reading.isBool())
        return std::nullopt;
      source.authorizationRecords[type] = {status.int64Value(), sharing.boolValue(), reading.boolValue()};
    }
    return source;
  }
  bool operator==(const SMSource&) const = default;
};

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

// The app whose request the privacy sheet shows: its identity and the name it is shown by.
struct SMAuthorizationRequester {
  std::string bundleIdentifier;
  std::string name;
  Dictionary toDictionary() const {
    return Dictionary{{"bundleIdentifier", Value(bundleIdentifier)}, {"name", Value(name)}};
  }
  static std::optional<SMAuthorizationRequester> fromDictionary(const Dictionary& d) {
    const std::string* identity = d.get("bundleIdentifier").asString();
    const std::string* shownAs = d.get("name").asString();
    if (!identity || !shownAs) return std::nullopt;
    return SMAuthorizationRequester{*identity, *shownAs};
  }
  bool operator==(const SMAuthorizationRequester&) const = default;
};

// A document a request asks about, with the title the sheet shows; its UUID crosses as text.
struct SMRequestedDocument {
  Uuid uuid;
  std::string title;
  Dictionary toDictionary() const { return Dictionary{{"uuid", Value(uuid.string())}, {"title", Value(title)}}; }
  static std::optional<SMRequestedDocument> fromDictionary(const Dictionary& d) {
    const std::string* text = d.get("uuid").asString();
    const std::string* shownAs = d.get("title").asString();
    if (!text || !shownAs) return std::nullopt;
    auto uuid = Uuid::parse(*text);
    if (!uuid) return std::nullopt;
    return SMRequestedDocument{*uuid, *shownAs};
  }
  bool operator==(const SMRequestedDocument&) const = default;
};

// Statuses to set, by key: {type: status} for one app, {document UUID: status} for one
// app's documents. An entry whose key or status does not read is left out and the whole is
// marked as not read, so that health-service judges who asks before it refuses what was
// asked, and stores none of it.
template <class Key>
struct SMStatusesToSet {
  std::map<Key, std::int64_t> statuses;
  bool allRead = true;
  bool operator==(const SMStatusesToSet&) const = default;
};
using SMTypeStatuses = SMStatusesToSet<std::string>;
using SMDocumentStatuses = SMStatusesToSet<Uuid>;

// A caller's own decisions on documents, in the order it asked for them; a document it has
// not decided is left out.
struct SMDocumentDecisions {
  std::vector<std::pair<Uuid, std::int64_t>> decisions;
  bool operator==(const SMDocumentDecisions&) const = default;
};

}  // namespace platform::health

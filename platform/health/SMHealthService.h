// health-service's named service "com.orvek.healthd" (the bus starts it on demand) and the
// callbacks it pushes to its observers. SMHealthStore (SMHealthStore.h) is the client.
//
// Contract:
// - A caller is known by its verified identity (the signing identifier the build's
//   manifest records for its executable); a caller with none is refused at connection.
// - Callers granted kSMHealthAllDataEntitlement (the health app, the health tool) read and
//   write every type; any other caller only the types authorized for its identity
//   (kSetAuthorization, for callers granted kSMHealthAdminEntitlement).
// - Every write is one transaction: a batch of samples is stored whole or not at all, and
//   is answered only once it is on disk.
// - Errors are of kSMHealthErrorDomain (SMHealthErrorCode).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/Value.h"
#include "platform/health/SMHealthRecords.h"
#include "platform/health/SMHealthRooms.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/health/SMMedicalIDData.h"
#include "platform/ipc/Service.h"

namespace platform::ipc {
// The health store's records on the bus. A sample, a predicate and a statistics record
// each cross as its dictionary (toDictionary); a list of samples as one binary property
// list of those dictionaries (encodeSamples), as it always has. A record that does not read
// does not decode: health-service answers it with its own error (HDServer's fallback).
template <class Record>
struct HealthRecordCodec {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const Record& record) { return Value(record.toDictionary()); }
  static std::optional<Record> decode(const Value& v) {
    const auto* d = v.asDictionary();
    return d ? Record::fromDictionary(*d) : std::nullopt;
  }
};
template <>
struct Codec<health::SMSample> : HealthRecordCodec<health::SMSample> {};
template <>
struct Codec<std::vector<health::SMSample>> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Data}; }
  static Value encode(const std::vector<health::SMSample>& samples) { return Value(health::encodeSamples(samples)); }
  // Bytes read elsewhere go on as they are; the service is the judge of whether they read.
  static Value encodeAsGiven(const Data& encoded) { return Value(encoded); }
  static std::optional<std::vector<health::SMSample>> decode(const Value& v) {
    const auto* bytes = v.asData();
    return bytes ? health::decodeSamples(*bytes) : std::nullopt;
  }
  static Value emptyForm() { return Value(Data{}); }
};
template <>
struct Codec<health::SMPredicate> : HealthRecordCodec<health::SMPredicate> {
  static Value encodeAsGiven(const Dictionary& predicate) { return Value(predicate); }
};
template <>
struct Codec<health::SMStatistics> : HealthRecordCodec<health::SMStatistics> {
  static Value emptyForm() { return Value(Dictionary{}); }
};
// A span of dates as [start, end], the form a type's range has in kDateRanges.
template <>
struct Codec<health::SMDateRange> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Array}; }
  static Value encode(const health::SMDateRange& range) {
    return Value(Array{Value(range.startDate), Value(range.endDate)});
  }
  static std::optional<health::SMDateRange> decode(const Value& v) {
    const Array* pair = v.asArray();
    if (!pair || pair->size() != 2 || !(*pair)[0].isNumber() || !(*pair)[1].isNumber()) return std::nullopt;
    return health::SMDateRange{(*pair)[0].doubleValue(), (*pair)[1].doubleValue()};
  }
};
}  // namespace platform::ipc

namespace platform::ipc {
// A day's rings, a heart-rate context and a night of sleep cross as their dictionaries too,
// a list of them as an array of those.
template <>
struct Codec<health::SMActivitySummary> : HealthRecordCodec<health::SMActivitySummary> {};
template <>
struct Codec<health::SMHeartRateContextResult> : HealthRecordCodec<health::SMHeartRateContextResult> {};
template <>
struct Codec<health::SMSleepNight> : HealthRecordCodec<health::SMSleepNight> {};
template <>
struct Codec<health::SMSampleSourceEntry> : HealthRecordCodec<health::SMSampleSourceEntry> {};
template <>
struct Codec<health::SMSource> : HealthRecordCodec<health::SMSource> {};
// A record that may be missing: none crosses as the empty dictionary, as "no record"
// always has.
template <class Record>
struct OptionalHealthRecordCodec {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const std::optional<Record>& record) { return Value(record ? record->toDictionary() : Dictionary{}); }
  static std::optional<std::optional<Record>> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    if (d->empty()) return std::optional<Record>{};
    auto record = Record::fromDictionary(*d);
    if (!record) return std::nullopt;
    return std::optional<Record>(std::move(*record));
  }
};
// The Medical ID. A record already in its dictionary form goes on as given; the service is
// its judge.
template <>
struct Codec<std::optional<health::SMMedicalIDData>> : OptionalHealthRecordCodec<health::SMMedicalIDData> {
  static Value encodeAsGiven(const Dictionary& record) { return Value(record); }
};
template <>
struct Codec<std::optional<health::SMDatabaseNotice>> : OptionalHealthRecordCodec<health::SMDatabaseNotice> {};
// The span of each type's samples, by type: {type: [start, end]}.
template <>
struct Codec<std::map<std::string, health::SMDateRange>> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const std::map<std::string, health::SMDateRange>& ranges) {
    Dictionary out;
    for (const auto& [type, range] : ranges) out.set(type, Codec<health::SMDateRange>::encode(range));
    return Value(std::move(out));
  }
  static std::optional<std::map<std::string, health::SMDateRange>> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    std::map<std::string, health::SMDateRange> out;
    for (const auto& [type, value] : *d) {
      auto range = Codec<health::SMDateRange>::decode(value);
      if (!range) return std::nullopt;
      out[type] = *range;
    }
    return out;
  }
};
}  // namespace platform::ipc

namespace platform::ipc {
// What the privacy sheet shows of a request crosses as its dictionaries; a failed answer
// carries the empty dictionary in the app's place, as it always has.
template <>
struct Codec<health::SMAuthorizationRequester> : HealthRecordCodec<health::SMAuthorizationRequester> {
  static Value emptyForm() { return Value(Dictionary{}); }
};
template <>
struct Codec<health::SMRequestedDocument> : HealthRecordCodec<health::SMRequestedDocument> {};
// The characteristics cross as their dictionary, keys in the order they were stored; any
// dictionary reads (SMMedicalIDData.h).
template <>
struct Codec<health::SMCharacteristics> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const health::SMCharacteristics& characteristics) { return Value(characteristics.toDictionary()); }
  // A dictionary built elsewhere goes on as it is.
  static Value encodeAsGiven(const Dictionary& characteristics) { return Value(characteristics); }
  static std::optional<health::SMCharacteristics> decode(const Value& v) {
    const auto* d = v.asDictionary();
    return d ? std::optional<health::SMCharacteristics>(health::SMCharacteristics::fromDictionary(*d)) : std::nullopt;
  }
};
// Statuses by key cross as {key text: status}; a document's key is its UUID's text.
template <class Key>
struct HealthStatusKey;
template <>
struct HealthStatusKey<std::string> {
  static std::string text(const std::string& key) { return key; }
  static std::optional<std::string> read(const std::string& text) { return text; }
};
template <>
struct HealthStatusKey<Uuid> {
  static std::string text(const Uuid& key) { return key.string(); }
  static std::optional<Uuid> read(const std::string& text) { return Uuid::parse(text); }
};
// Statuses to set always decode from a dictionary, what does not read marked and left out:
// health-service answers the caller first, then the values (SMHealthRecords.h).
template <class Key>
struct Codec<health::SMStatusesToSet<Key>> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const health::SMStatusesToSet<Key>& set) {
    Dictionary out;
    for (const auto& [key, status] : set.statuses) out.set(HealthStatusKey<Key>::text(key), Value(status));
    return Value(std::move(out));
  }
  // A dictionary built elsewhere goes on as it is; the service is its judge.
  static Value encodeAsGiven(const Dictionary& statuses) { return Value(statuses); }
  static std::optional<health::SMStatusesToSet<Key>> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    health::SMStatusesToSet<Key> out;
    for (const auto& [text, status] : *d) {
      auto key = HealthStatusKey<Key>::read(text);
      if (!key || !status.isInteger()) {
        out.allRead = false;
        continue;
      }
      out.statuses[*key] = status.int64Value();
    }
    return out;
  }
};
// Each app's status, by app identity: {app identity: status}.
template <>
struct Codec<std::map<std::string, std::int64_t>> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const std::map<std::string, std::int64_t>& statuses) {
    Dictionary out;
    for (const auto& [app, status] : statuses) out.set(app, Value(status));
    return Value(std::move(out));
  }
  static std::optional<std::map<std::string, std::int64_t>> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    std::map<std::string, std::int64_t> out;
    for (const auto& [app, status] : *d) {
      if (!status.isInteger()) return std::nullopt;
      out[app] = status.int64Value();
    }
    return out;
  }
};
// A caller's decisions on documents: {UUID text: status}, in the order asked.
template <>
struct Codec<health::SMDocumentDecisions> {
  static ArgumentSpec spec() { return ArgumentSpec{ValueType::Dictionary}; }
  static Value encode(const health::SMDocumentDecisions& decided) {
    Dictionary out;
    for (const auto& [uuid, status] : decided.decisions) out.set(uuid.string(), Value(status));
    return Value(std::move(out));
  }
  static std::optional<health::SMDocumentDecisions> decode(const Value& v) {
    const auto* d = v.asDictionary();
    if (!d) return std::nullopt;
    health::SMDocumentDecisions out;
    for (const auto& [text, status] : *d) {
      auto uuid = Uuid::parse(text);
      if (!uuid || !status.isInteger()) return std::nullopt;
      out.decisions.emplace_back(*uuid, status.int64Value());
    }
    return out;
  }
};
}  // namespace platform::ipc

namespace platform::health {

inline constexpr const char* kSMHealthServiceName = "com.orvek.healthd";
inline constexpr const char* kSMHealthErrorDomain = "com.orvek.healthd";
inline constexpr const char* kSMHealthAllDataEntitlement = "com.orvek.healthd.all-data";
inline constexpr const char* kSMHealthAdminEntitlement = "com.orvek.healthd.admin";
// The privacy sheet's service: it carries out authorization requests on behalf of the
// apps that asked (the authorization-delegate transactions below).
inline constexpr const char* kSMHealthAuthorizationDelegateEntitlement = "com.orvek.healthd.authorization-delegate";
// The type of clinical documents (kind Document: the document's bytes, its title in the
// metadata key kSMDocumentTitleKey).
inline constexpr const char* kSMClinicalDocumentType = "CDADocument";
inline constexpr const char* kSMDocumentTitleKey = "DocumentTitle";
// Posted (platform/notify) after the Medical ID was saved or deleted.
inline constexpr const char* kSMMedicalIDDidChangeNotification = "com.orvek.healthd.medical-id-changed";
// Posted once a write has added a source the store had not known: a writer of samples, or
// an app that asked for access.
inline constexpr const char* kSMSourceListDidChangeNotification = "com.orvek.healthd.source-list-changed";
// The database, under the device root.
// The device that wrote a sample: the sample's device text is its name; its maker, model
// and local identifier (a peripheral's UUID, or kSMConnectedGymDeviceIdentifier for gym
// equipment) ride in these metadata keys.
inline constexpr const char* kSMMetadataKeyDeviceManufacturer = "DeviceManufacturer";
inline constexpr const char* kSMMetadataKeyDeviceModel = "DeviceModel";
inline constexpr const char* kSMMetadataKeyDeviceLocalIdentifier = "DeviceLocalIdentifier";
inline constexpr const char* kSMConnectedGymDeviceIdentifier = "com.orvek.health.equipment.device";
// The source that writes what connected gym equipment measured, and the phone's own.
inline constexpr const char* kSMConnectedGymSourceIdentifier = "com.orvek.health.equipment";
inline constexpr const char* kSMLocalDeviceSourceIdentifier = "com.orvek.health";
inline constexpr const char* kSMHealthDatabasePath = "/var/mobile/Library/Health/healthdb.sqlite";

enum SMHealthErrorCode : std::int64_t {
  kSMHealthErrorConfigured = 1,     // a "<Kind>Error" device setting made the operation fail
  kSMHealthErrorInvalidArgument = 2,
  kSMHealthErrorNotAuthorized = 4,
  kSMHealthErrorDatabase = 5,
  kSMHealthErrorDatabaseDamaged = 6,  // the database was set aside; nothing is answered from it
  kSMHealthErrorNoDeviceSync = 7,     // this phone keeps no sync of health data with a wrist device
};

struct SMHealthServiceInterface {
  static constexpr const char* kInterfaceName = "com.orvek.healthd.SMHealthStore";
  // Sample lists travel as encodeSamples() gives them (SMHealthTypes.h).
  // (samples) -> (error or none, anchor after the write)
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t>, std::vector<SMSample>> kSaveSamples{"saveSamples"};
  // (sample UUIDs) -> (error or none, how many were deleted)
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t>, std::vector<Uuid>> kDeleteSamples{"deleteSamples"};
  // (sample types, predicate) -> (error or none, how many were deleted): every sample of
  // the types the predicate takes, in one transaction. Kill point "health-service:delete:N"
  // stops the service inside the deletion after N samples (crash tests).
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t>, std::vector<std::string>, SMPredicate>
      kDeleteSamplesOfTypes{"deleteSamplesOfTypes"};
  // () -> (error or none, the cloud restore's status (-1 still restoring, else over; device
  // setting "CloudRestoreStatus", 0 when unset) and the fraction restored
  // ("CloudRestoreProgress", -1 when unknown))
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t, double>> kCloudRestoreStatus{"cloudRestoreStatus"};
  // () -> (error or none) once the paired wrist device's health data is pulled. Nothing on
  // this phone syncs health data with a wrist device, so it always answers
  // kSMHealthErrorNoDeviceSync: a caller must never take the pull as done.
  static constexpr ipc::Method<ipc::ErrorFirst<>> kForceSyncWithPairedDevice{"forceSyncWithPairedDevice"};
  // (start, end) -> (error or none, of each readable type with a sample starting in
  // [start, end), its latest one)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMSample>>, double, double> kLatestSamples{"latestSamples"};
  // (type, predicate, limit (0 none), sort: 0 start ascending, 1 start descending, 2 end
  // descending, 3 anchor ascending) -> (error or none, samples). A predicate's keyset
  // (afterEndDate, afterAnchor) goes with sort 2.
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMSample>>, std::string, SMPredicate, std::int64_t,
                               std::int64_t>
      kSamples{"samples"};
  // (type, predicate, limit (0 none), sort, after date, after anchor) -> (error or none,
  // samples): kSamples from just after the sample (date, anchor) in the sort's own order,
  // so that a long list is read in pages that each go on where the last one ended. The date
  // is the start date for sorts 0 and 1, the end date for 2; sort 3 goes by the anchor alone.
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMSample>>, std::string, SMPredicate, std::int64_t, std::int64_t, double,
                               std::int64_t>
      kSamplesAfter{"samplesAfter"};
  // (type, predicate, anchor, limit) -> (error or none, added samples, deleted UUIDs, new anchor)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMSample>, std::vector<Uuid>, std::int64_t>, std::string,
                               SMPredicate, std::int64_t, std::int64_t>
      kAnchoredSamples{"anchoredSamples"};
  // (type, predicate, options) -> (error or none, statistics record)
  static constexpr ipc::Method<ipc::ErrorFirst<SMStatistics>, std::string, SMPredicate, std::int64_t> kStatistics{
      "statistics"};
  // (type, predicate, options, unit) -> (error or none, statistics record with every value
  // read in the unit): samples stored in other units count converted (SMUnit.h); one whose
  // unit does not convert is refused (kSMHealthErrorInvalidArgument). Device settings kind
  // "Statistics".
  static constexpr ipc::Method<ipc::ErrorFirst<SMStatistics>, std::string, SMPredicate, std::int64_t, std::string>
      kStatisticsInUnit{"statisticsInUnit"};
  // (type, predicate, options, anchor date, interval unit, interval count, time zone,
  // start, end) -> (error or none, the statistics of the intervals holding data, in order)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMStatistics>>, std::string, SMPredicate, std::int64_t, double,
                               std::int64_t, std::int64_t, std::string, double, double>
      kStatisticsCollection{"statisticsCollection"};
  // () -> (error or none, {type: [start, end]})
  static constexpr ipc::Method<ipc::ErrorFirst<std::map<std::string, SMDateRange>>> kDateRanges{"dateRanges"};
  // (key, property-list value or none to remove) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::string, Value> kSetDefaultValue{"setDefaultValue"};
  // (key) -> (error or none, value or none)
  static constexpr ipc::Method<ipc::ErrorFirst<Value>, std::string> kDefaultValue{"defaultValue"};
  // (domain, count) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::int64_t, std::int64_t> kSetBadgeCount{"setBadgeCount"};
  // (domain) -> (error or none, count)
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t>, std::int64_t> kBadgeCount{"badgeCount"};
  // (characteristics by name) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, SMCharacteristics> kSetCharacteristics{"setCharacteristics"};
  // () -> (error or none, characteristics by name; none stored reads as none set)
  static constexpr ipc::Method<ipc::ErrorFirst<SMCharacteristics>> kCharacteristics{"characteristics"};
  // (app identity, type, may read, may write) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::string, std::string, bool, bool> kSetAuthorization{
      "setAuthorization", kSMHealthAdminEntitlement};
  // (types) -> (error or none): pushes samplesChanged for these types from now on
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::vector<std::string>> kObserve{"observe"};

  // ---- activity (the Fitness app's rings)
  // (first cache index, last cache index, time zone) -> (error or none, the SMActivitySummary
  // records of the days from first to last that hold activity or a goal, in order). Goals
  // are the kSMMoveGoalType samples in force at each day's end; before the first of them,
  // the move goal the set-up kept ("MoveGoal" of the device settings), if any.
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMActivitySummary>>, std::int64_t, std::int64_t,
                               std::string>
      kActivitySummaries{"activitySummaries"};
  // (time zone) -> (error or none, the SMActivitySummary records of every day that holds
  // activity, in order, goals as above): all the store holds, for the health export.
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMActivitySummary>>, std::string> kAllActivitySummaries{
      "allActivitySummaries"};

  // The user's Medical ID (one record, fields in SMMedicalIDData.h), for callers granted
  // kSMHealthAllDataEntitlement; a save or deletion posts kSMMedicalIDDidChangeNotification.
  // Device settings kind "MedicalID".
  // () -> (error or none, the record; none when none is stored)
  static constexpr ipc::Method<ipc::ErrorFirst<std::optional<SMMedicalIDData>>> kMedicalID{"medicalID"};
  // (record) -> (error or none); replaces the stored record whole. None is refused, as is
  // a record that does not read.
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::optional<SMMedicalIDData>> kSaveMedicalID{"saveMedicalID"};
  // () -> (error or none, whether a record was stored)
  static constexpr ipc::Method<ipc::ErrorFirst<bool>> kDeleteMedicalID{"deleteMedicalID"};
  // Who may read and write a type, for callers granted kSMHealthAllDataEntitlement (the
  // health app's sharing lists). Status codes: 101 share and read, 102 share only, 103 read
  // only, 104 neither. Device settings kind "Authorization".
  // (type) -> (error or none, {app identity: status})
  static constexpr ipc::Method<ipc::ErrorFirst<std::map<std::string, std::int64_t>>, std::string>
      kAuthorizationRecords{"authorizationRecords"};
  // (app identity, {type: status}) -> (error or none); all or none are stored
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::string, SMTypeStatuses> kSetAuthorizationStatuses{
      "setAuthorizationStatuses"};
  // The apps that asked for health data, for the phone's privacy settings (callers granted
  // kSMHealthAdminEntitlement, which change them with kSetAuthorization). Each app is
  // {"bundleIdentifier", "name" (the installed app's name, else its identity),
  // "isApplication", "records": {type: {"status" (101 to 104), "requestedSharing",
  // "requestedReading"}}}, in the order of their names regardless of case. A type stays
  // requested once it was granted, also after the grant is taken back. Device settings kind
  // "Authorization".
  // () -> (error or none, the apps)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMSource>>> kAuthorizationSources{
      "authorizationSources", kSMHealthAdminEntitlement};

  // ---- authorization requests, shown to the user by the privacy sheet
  // An app asks for itself (its verified identity); the session lives in health-service's
  // memory until the sheet's transaction ends. A caller granted
  // kSMHealthAuthorizationDelegateEntitlement (and not all data) may set the statuses of
  // only the app of a transaction it has begun and not yet ended.
  // (types to share, types to read) -> (error or none, session)
  static constexpr ipc::Method<ipc::ErrorFirst<Uuid>, std::vector<std::string>, std::vector<std::string>>
      kRequestAuthorization{"requestAuthorization"};
  // (document type) -> (error or none, session, the type's documents the caller has no
  // decision for, oldest first)
  static constexpr ipc::Method<ipc::ErrorFirst<Uuid, std::vector<Uuid>>, std::string> kRequestDocumentAuthorization{
      "requestDocumentAuthorization"};
  // (session) -> (error or none, the requesting app {"bundleIdentifier", "name"}, for a
  // document request its documents [{"uuid", "title"}]); one delegate per session
  static constexpr ipc::Method<ipc::ErrorFirst<SMAuthorizationRequester, std::vector<SMRequestedDocument>>, Uuid>
      kBeginAuthorizationDelegateTransaction{"beginAuthorizationDelegateTransaction",
                                             kSMHealthAuthorizationDelegateEntitlement};
  // (session, the error it ended with or none) -> (error or none)
  static constexpr ipc::Method<ipc::ErrorFirst<>, Uuid, std::optional<Error>> kEndAuthorizationDelegateTransaction{
      "endAuthorizationDelegateTransaction", kSMHealthAuthorizationDelegateEntitlement};
  // ({document UUID text: 1 not enabled, 2 enabled}, app identity) -> (error or none); all
  // or none are stored, each a document of the app's session
  static constexpr ipc::Method<ipc::ErrorFirst<>, SMDocumentStatuses, std::string> kSetObjectAuthorizationStatuses{
      "setObjectAuthorizationStatuses", kSMHealthAuthorizationDelegateEntitlement};
  // (document UUIDs) -> (error or none, {UUID text: status}) of the caller's own decisions,
  // in the order asked
  static constexpr ipc::Method<ipc::ErrorFirst<SMDocumentDecisions>, std::vector<Uuid>> kObjectAuthorizationStatuses{
      "objectAuthorizationStatuses"};

  // What each source stored, for callers granted kSMHealthAllDataEntitlement (the health
  // app's Sources tab). Device settings kind "SampleSources".
  // () -> (error or none, one {"source", "device", "manufacturer"?, "model"?,
  // "localIdentifier"?, "types": {type: samples}} per source and device that wrote samples,
  // by source then device)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMSampleSourceEntry>>> kSampleSources{"sampleSources"};

  // ---- diagnostics, for callers granted kSMHealthAllDataEntitlement (the health store's
  // diagnostic extension). Keys: "database" (the file, its size, the last anchor),
  // "samples" (how many of each type each source stored), "observers" (the connections
  // observing types); an empty list asks for all of them.
  // (keys) -> (error or none, the text)
  static constexpr ipc::Method<ipc::ErrorFirst<std::string>, std::vector<std::string>> kDiagnostics{"diagnostics"};
  // ---- the heart and sleep rooms (SMHealthRooms.h), for callers that may read the types.
  // Device settings kinds "HeartContexts" and "SleepNights".
  // (start, end) -> (error or none, six SMHeartRateContextResult records, kinds 0 to 5; a
  // kind whose types the caller may not read has no figures)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMHeartRateContextResult>>, double, double>
      kHeartRateContexts{"heartRateContexts"};
  // (start, end, time zone) -> (error or none, the SMSleepNight records of the nights that
  // meet [start, end) and hold sleep, in order)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<SMSleepNight>>, double, double, std::string> kSleepNights{
      "sleepNights"};
  // ---- manual entry and the data sources of a type
  // The user's order of the sources that write a type (their identities, the first counts
  // first), for callers granted kSMHealthAllDataEntitlement. Device settings kinds
  // "SourceOrder" (reads) and "SourceOrderSave"; kill point "health-service:source-order:N"
  // stops the service inside a save after N sources (the tests of a save cut short).
  // (type) -> (error or none, the order; empty when none was stored)
  static constexpr ipc::Method<ipc::ErrorFirst<std::vector<std::string>>, std::string> kOrderedSources{"orderedSources"};
  // (type, order) -> (error or none); the whole order or none of it is stored
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::string, std::vector<std::string>> kSetOrderedSources{
      "setOrderedSources"};
  // Every app's decision on one object (1 may not read it, 2 may), for callers granted
  // kSMHealthAllDataEntitlement; device settings kind "ObjectAuthorization".
  // (object UUID) -> (error or none, {app identity: status})
  static constexpr ipc::Method<ipc::ErrorFirst<std::map<std::string, std::int64_t>>, Uuid> kObjectAuthorizationRecords{
      "objectAuthorizationRecords"};
  // (object UUIDs) -> (error or none): every app's decisions on them are forgotten, all or
  // none; device settings kind "ObjectAuthorizationReset"
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::vector<Uuid>> kResetObjectAuthorizationStatuses{
      "resetObjectAuthorizationStatuses"};
  // (app identity, object UUID, 1 or 2) -> (error or none): one app's decision on an
  // object, set from outside a request (the health tool's fixtures)
  static constexpr ipc::Method<ipc::ErrorFirst<>, std::string, Uuid, std::int64_t> kSetObjectAuthorization{
      "setObjectAuthorization", kSMHealthAdminEntitlement};
  static constexpr auto kEntryMethods = std::tuple(kOrderedSources, kSetOrderedSources, kObjectAuthorizationRecords,
                                                   kResetObjectAuthorizationStatuses, kSetObjectAuthorization);
  // ---- the Storage screen (callers granted kSMHealthAdminEntitlement). Device settings
  // kinds "DirectorySize" and "Obliterate".
  // () -> (error or none, the bytes the files of the database's directory take)
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t>> kDirectorySize{"healthDirectorySizeInBytes",
                                                                             kSMHealthAdminEntitlement};
  // (options, 1: every sample) -> (error or none, how many samples went): every sample of
  // every type in one transaction with its tombstones (observers hear of each type), then
  // the freed space is given back; answered once it is on disk. Other options are refused.
  static constexpr ipc::Method<ipc::ErrorFirst<std::int64_t>, std::int64_t> kObliterate{"obliterateHealthData",
                                                                                        kSMHealthAdminEntitlement};
  static constexpr auto kStorageMethods = std::tuple(kDirectorySize, kObliterate);
  // ---- a store found damaged, set aside and begun afresh, for callers granted
  // kSMHealthAllDataEntitlement (the health app tells the user, once).
  // () -> (error or none, none when nothing was set aside since it was last taken, else
  // the SMDatabaseNotice (SMHealthRecords.h)); the notice is removed once answered
  static constexpr ipc::Method<ipc::ErrorFirst<std::optional<SMDatabaseNotice>>> kTakeDatabaseNotice{
      "takeDatabaseNotice"};
  static constexpr auto kNoticeMethods = std::tuple(kTakeDatabaseNotice);

  static constexpr auto kMethods =
      std::tuple_cat(std::tuple(kSaveSamples, kDeleteSamples, kDeleteSamplesOfTypes, kLatestSamples, kCloudRestoreStatus, kForceSyncWithPairedDevice, kSamples, kSamplesAfter, kAnchoredSamples, kStatistics, kStatisticsInUnit, kStatisticsCollection,
                 kDateRanges, kSetDefaultValue, kDefaultValue, kSetBadgeCount, kBadgeCount, kSetCharacteristics,
                 kCharacteristics, kSetAuthorization, kObserve, kActivitySummaries, kAllActivitySummaries,
                 kMedicalID, kSaveMedicalID, kDeleteMedicalID, kAuthorizationRecords, kSetAuthorizationStatuses,
                 kAuthorizationSources, kRequestAuthorization, kRequestDocumentAuthorization,
                 kBeginAuthorizationDelegateTransaction, kEndAuthorizationDelegateTransaction,
                 kSetObjectAuthorizationStatuses, kObjectAuthorizationStatuses, kSampleSources,
                 kDiagnostics, kHeartRateContexts, kSleepNights), kEntryMethods, kStorageMethods, kNoticeMethods);
};

// What health-service pushes to a connection that observes.
struct SMHealthCallbacks {
  static constexpr const char* kInterfaceName = "com.orvek.healthd.SMHealthStoreClient";
  // (changed types, anchor after the change, the span from the earliest start to the latest
  // end of the samples saved or deleted, or none when the change does not say: a deletion
  // by predicate, or every sample gone), one way. Without a span anything of the types may
  // have changed.
  static constexpr ipc::Method<ipc::OneWay, std::vector<std::string>, std::int64_t, std::optional<SMDateRange>>
      kSamplesChanged{"samplesChanged"};
  static constexpr auto kMethods = std::tuple(kSamplesChanged);
};

}  // namespace platform::health

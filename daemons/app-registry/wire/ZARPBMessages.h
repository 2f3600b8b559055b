// The app registry's wire records: what the wrist device sends the phone in the sessions of
// "com.orvek.private.velmet.appregistrysync", one change per envelope, and the serializer
// the companion sync framework turns them into bytes and back with.
//
// Field numbers, wire types and names are a contract with the wrist device. Every field is
// optional; a scalar has a presence flag, a string, bytes or nested record is present when
// set, a repeated field keeps its order. Fields are written in ascending field number. A
// reader skips fields it does not know; a malformed nested record fails the whole read.
//
// The envelope (ZARPBProtoBuffMessage) carries exactly one of an application, the
// registry's metadata or a standalone glance; a reader takes the first present of fields
// 1, 2, 3. A deletion carries no envelope: it travels as a change of type Delete whose
// bytes are the deleted application's identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appcatalog/ZARApplication.h"
#include "platform/base/Value.h"
#include "platform/companion-sync/SYTypes.h"
#include "platform/protobuf/Codable.h"

namespace appregistry {

namespace pb = platform::protobuf;

// Every record here copies, merges, compares and hashes by its canonical encoding.
template <typename T>
using ZARPBRecord = pb::EncodedRecord<T>;

class ZARPBLocalizationInfo final : public ZARPBRecord<ZARPBLocalizationInfo> {
 public:
  std::optional<std::string> localization;    // 1
  std::vector<std::string> keys;              // 2 (dictionary key "key")
  std::vector<std::string> localizedValues;   // 3 (dictionary key "localizedValue")

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZARPBLocalizationInfo"; }
};

class ZARPBApplicationStateWrapper final : public ZARPBRecord<ZARPBApplicationStateWrapper> {
 public:
  pb::OptionalField<bool> isRestricted;        // 1
  pb::OptionalField<bool> isRemovedSystemApp;  // 2

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZARPBApplicationStateWrapper"; }
};

class ZARPBGlanceWrapper final : public ZARPBRecord<ZARPBGlanceWrapper>, public platform::companionsync::SYChange {
 public:
  std::optional<std::string> appID;                          // 1
  std::optional<std::string> displayName;                    // 2
  std::optional<std::string> glanceID;                       // 3
  std::vector<std::string> localizedDisplayNameMapKeys;      // 4
  std::vector<std::string> localizedDisplayNameMapValues;    // 5

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZARPBGlanceWrapper"; }

  std::string syncId() const override { return glanceID.value_or(""); }
  std::string objectIdentifier() const override { return syncId(); }
  std::string sequencer() const override { return {}; }
  platform::companionsync::SYChangeType changeType() const override { return platform::companionsync::SYChangeType::Add; }

 private:
  bool sawKeys_ = false, sawValues_ = false;
  friend platform::appcatalog::ZARGlance ZARGlanceFromWrapper(const ZARPBGlanceWrapper& wrapper);
};

class ZARPBWorkspaceMetadata final : public ZARPBRecord<ZARPBWorkspaceMetadata>, public platform::companionsync::SYChange {
 public:
  pb::OptionalField<std::uint32_t> sequenceNumber;  // 1
  std::optional<std::string> uUID;                  // 2 (dictionary key "UUID")

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZARPBWorkspaceMetadata"; }

  // The sequence number as decimal text ("0" without one).
  std::string syncId() const override { return std::to_string(sequenceNumber.value()); }
  std::string objectIdentifier() const override { return syncId(); }
  std::string sequencer() const override { return {}; }
  platform::companionsync::SYChangeType changeType() const override { return platform::companionsync::SYChangeType::Add; }
};

class ZARPBApplicationWrapper final : public ZARPBRecord<ZARPBApplicationWrapper>,
                                      public platform::companionsync::SYChange {
 public:
  pb::OptionalField<std::uint32_t> version;                                  // 1
  std::optional<std::string> syncID;                                         // 2 (syncId)
  std::optional<platform::Data> sparsePlistData;                             // 3
  std::vector<std::shared_ptr<ZARPBLocalizationInfo>> infoPlistLocalizations;  // 4
  std::vector<std::string> sorraPlistKeys;                                   // 5
  std::vector<std::string> sorraPlistValues;                                 // 6
  pb::OptionalField<std::uint32_t> sequenceNumber;                           // 7
  std::optional<std::string> launchServicesBundleType;                       // 8
  pb::OptionalField<bool> containsGlanceWithMatchingMetadata;                // 9
  std::shared_ptr<ZARPBGlanceWrapper> glance;                                // 10
  std::shared_ptr<ZARPBApplicationStateWrapper> appState;                    // 11
  std::vector<std::string> appTags;                                          // 12

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZARPBApplicationWrapper"; }

  std::string syncId() const override { return syncID.value_or(""); }
  std::string objectIdentifier() const override { return syncId(); }
  std::string sequencer() const override { return {}; }
  platform::companionsync::SYChangeType changeType() const override { return platform::companionsync::SYChangeType::Add; }
};

class ZARPBProtoBuffMessage final : public ZARPBRecord<ZARPBProtoBuffMessage> {
 public:
  std::shared_ptr<ZARPBApplicationWrapper> applicationWrapper;  // 1
  std::shared_ptr<ZARPBWorkspaceMetadata> workspaceMetadata;    // 2
  std::shared_ptr<ZARPBGlanceWrapper> glanceWrapper;            // 3

  void writeTo(pb::DataWriter& writer) const override;
  bool readFrom(pb::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::string className() const override { return "ZARPBProtoBuffMessage"; }
};

// The deletion of one application, by its identifier.
class ZARSYDeletedObject final : public platform::companionsync::SYChange {
 public:
  explicit ZARSYDeletedObject(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string objectIdentifier() const override { return identifier_; }
  std::string sequencer() const override { return {}; }
  platform::companionsync::SYChangeType changeType() const override {
    return platform::companionsync::SYChangeType::Delete;
  }

 private:
  std::string identifier_;
};

class ZARSYStoreSerializer final : public platform::companionsync::SYChangeSerializer {
 public:
  // The envelope of an application, metadata or glance; the identifier of a deletion.
  std::optional<platform::Data> dataFromChange(const platform::companionsync::SYChange& change) override;
  // The envelope's first present record; a deletion for type Delete; none for bytes that
  // do not decode (the framework then fails the message).
  std::shared_ptr<platform::companionsync::SYChange> changeFromData(const platform::Data& data,
                                                                    platform::companionsync::SYChangeType type) override;
};

// The out-of-band request by which the phone asks the wrist device for a reset session (the
// framework's sessions are started by the side that sends): a binary property list
// {"request": "resetSync"}.
platform::Data ZADResetRequestData();

// The store's application record from a received wrapper, or none when its property list
// is missing or does not parse as a dictionary.
std::optional<platform::appcatalog::ZARApplication> ZARApplicationFromWrapper(const ZARPBApplicationWrapper& wrapper);
// Always a record; unequal key and value lists leave its localized names unset (logged).
platform::appcatalog::ZARGlance ZARGlanceFromWrapper(const ZARPBGlanceWrapper& wrapper);

}  // namespace appregistry

// The contacts sync wire records: the envelope CTVPBSyncObject with exactly one of a contact
// record, a contact deletion or the whole favorites list, plus the packet number and the
// send time.
//
// Field numbers, wire types and names are a contract with the wrist device (proto2 rules:
// an optional field is written only when present; an empty string or data is present).
// Fields are written in ascending number; a reader skips unknown fields (field 4 of the
// envelope among them), and a nested record or list element that fails to read fails the
// record that holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace contactssync {

// Declares the nine overrides that each message below supplies, so a new message needs one line
// for them. Only className gets its body here: #Name turns the argument into text, so
// CTV_CODABLE_OPERATIONS(CTVPBLinkTo) makes it return "CTVPBLinkTo", and the argument has to be
// the enclosing class's own name. The others are only declared, so their definitions have to cover
// a new field too, or it would be lost when a message is encoded, copied, merged or compared.
#define CTV_CODABLE_OPERATIONS(Name)                                                          \
  void writeTo(platform::protobuf::DataWriter& writer) const override;                        \
  bool readFrom(platform::protobuf::DataReader& reader) override;                              \
  platform::Dictionary dictionaryRepresentation() const override;                              \
  std::shared_ptr<platform::protobuf::Codable> copy() const override;                          \
  void copyTo(platform::protobuf::Codable& other) const override;                              \
  void mergeFrom(const platform::protobuf::Codable& other) override;                           \
  bool isEqual(const platform::protobuf::Codable& other) const override;                       \
  std::uint64_t hash() const override;                                                         \
  std::string className() const override { return #Name; }

// One other member of the unified contact a record belongs to.
class CTVPBLinkTo final : public platform::protobuf::Codable {
 public:
  // The number after a getter is the field number on the wire. It stays with that field for good,
  // because a peer finds fields by number and not by their order here. nullopt means the field is
  // absent, while an empty string still counts as present.
  const std::optional<std::string>& toGuid() const { return toGuid_; }  // 1
  void setToGuid(std::optional<std::string> v) { toGuid_ = std::move(v); }
  bool isImage() const { return isImage_.value(); }  // 2
  void setIsImage(bool v) { isImage_.set(v); }
  // Tells a flag that was never set from one set to false, which the bool from isImage() alone
  // cannot show.
  bool hasIsImage() const { return isImage_.has(); }
  bool isName() const { return isName_.value(); }  // 3
  void setIsName(bool v) { isName_.set(v); }
  bool hasIsName() const { return isName_.has(); }
  CTV_CODABLE_OPERATIONS(CTVPBLinkTo)

 private:
  std::optional<std::string> toGuid_;
  platform::protobuf::OptionalField<bool> isImage_;
  platform::protobuf::OptionalField<bool> isName_;
};

// A contact to add or modify on the wrist device.
class CTVPBDQSyncObject final : public platform::protobuf::Codable {
 public:
  std::int32_t sourceType() const { return sourceType_.value(); }  // 1
  void setSourceType(std::int32_t v) { sourceType_.set(v); }
  bool hasSourceType() const { return sourceType_.has(); }
  const std::vector<std::string>& groupNames() const { return groupNames_; }  // 2
  // Appends without looking for duplicates, so adding the same name twice stores it twice. To
  // refill a reused record, call clearGroupNames() first.
  void addGroupName(std::string v) { groupNames_.push_back(std::move(v)); }
  void clearGroupNames() { groupNames_.clear(); }
  const std::optional<platform::Data>& vcardData() const { return vcardData_; }  // 3
  // Passing nullopt takes the field out again, while an empty Data keeps it present with zero
  // bytes.
  void setVcardData(std::optional<platform::Data> v) { vcardData_ = std::move(v); }
  const std::optional<std::string>& guid() const { return guid_; }  // 4
  void setGuid(std::optional<std::string> v) { guid_ = std::move(v); }
  bool isMe() const { return isMe_.value(); }  // 5
  void setIsMe(bool v) { isMe_.set(v); }
  bool hasIsMe() const { return isMe_.has(); }
  double modDate() const { return modDate_.value(); }  // 6
  void setModDate(double v) { modDate_.set(v); }
  bool hasModDate() const { return modDate_.has(); }
  const std::optional<std::string>& externalGuid() const { return externalGuid_; }  // 7
  void setExternalGuid(std::optional<std::string> v) { externalGuid_ = std::move(v); }
  const std::optional<platform::Data>& thumbnail() const { return thumbnail_; }  // 8
  void setThumbnail(std::optional<platform::Data> v) { thumbnail_ = std::move(v); }
  const std::vector<std::shared_ptr<CTVPBLinkTo>>& linkTos() const { return linkTos_; }  // 9
  // The record shares ownership of the link and doesn't copy it, so a change made to the link
  // through another pointer after this call still shows up in the record.
  void addLinkTo(std::shared_ptr<CTVPBLinkTo> v) { linkTos_.push_back(std::move(v)); }
  // Drops this record's references only; a link that is also held elsewhere lives on.
  void clearLinkTos() { linkTos_.clear(); }
  std::size_t linkTosCount() const { return linkTos_.size(); }
  // vcardData, fastEncodingData and archive are independent byte fields: setting one leaves the
  // other two as they were.
  const std::optional<platform::Data>& fastEncodingData() const { return fastEncodingData_; }  // 10
  void setFastEncodingData(std::optional<platform::Data> v) { fastEncodingData_ = std::move(v); }
  const std::optional<std::string>& linkGuid() const { return linkGuid_; }  // 11
  void setLinkGuid(std::optional<std::string> v) { linkGuid_ = std::move(v); }
  const std::optional<platform::Data>& archive() const { return archive_; }  // 12
  void setArchive(std::optional<platform::Data> v) { archive_ = std::move(v); }
  CTV_CODABLE_OPERATIONS(CTVPBDQSyncObject)

 private:
  // OptionalField keeps presence next to the value, so a source type that was set to 0 differs
  // from one that was never set.
  platform::protobuf::OptionalField<std::int32_t> sourceType_;
  std::vector<std::string> groupNames_;
  std::optional<platform::Data> vcardData_;
  std::optional<std::string> guid_;
  platform::protobuf::OptionalField<bool> isMe_;
  platform::protobuf::OptionalField<double> modDate_;
  std::optional<std::string> externalGuid_;
  std::optional<platform::Data> thumbnail_;
  std::vector<std::shared_ptr<CTVPBLinkTo>> linkTos_;
  std::optional<platform::Data> fastEncodingData_;
  std::optional<std::string> linkGuid_;
  std::optional<platform::Data> archive_;
};

// A contact deleted on the phone.
class CTVPBDQDeleteObject final : public platform::protobuf::Codable {
 public:
  // The guid is all a deletion carries, so a receiver has nothing else to find the contact by.
  const std::optional<std::string>& guid() const { return guid_; }  // 1
  void setGuid(std::optional<std::string> v) { guid_ = std::move(v); }
  CTV_CODABLE_OPERATIONS(CTVPBDQDeleteObject)

 private:
  std::optional<std::string> guid_;
};

// One favorite of the phone's speed-dial list.
class CTVPBFavoritesEntry final : public platform::protobuf::Codable {
 public:
  std::int32_t entryType() const { return entryType_.value(); }  // 1
  void setEntryType(std::int32_t v) { entryType_.set(v); }
  bool hasEntryType() const { return entryType_.has(); }
  std::int32_t dqIdentifier() const { return dqIdentifier_.value(); }  // 2
  void setDqIdentifier(std::int32_t v) { dqIdentifier_.set(v); }
  // Test this, and not the number, to learn whether the field arrived, since 0 can also be a
  // stored value.
  bool hasDqIdentifier() const { return dqIdentifier_.has(); }
  std::int32_t property() const { return property_.value(); }  // 3
  void setProperty(std::int32_t v) { property_.set(v); }
  bool hasProperty() const { return property_.has(); }
  const std::optional<std::string>& value() const { return value_; }  // 4
  void setValue(std::optional<std::string> v) { value_ = std::move(v); }
  const std::optional<std::string>& name() const { return name_; }  // 5
  void setName(std::optional<std::string> v) { name_ = std::move(v); }
  const std::optional<std::string>& label() const { return label_; }  // 6
  void setLabel(std::optional<std::string> v) { label_ = std::move(v); }
  const std::optional<std::string>& guid() const { return guid_; }  // 7
  void setGuid(std::optional<std::string> v) { guid_ = std::move(v); }
  const std::optional<std::string>& actionType() const { return actionType_; }  // 8
  void setActionType(std::optional<std::string> v) { actionType_ = std::move(v); }
  const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }  // 9
  void setBundleIdentifier(std::optional<std::string> v) { bundleIdentifier_ = std::move(v); }
  CTV_CODABLE_OPERATIONS(CTVPBFavoritesEntry)

 private:
  platform::protobuf::OptionalField<std::int32_t> entryType_;
  platform::protobuf::OptionalField<std::int32_t> dqIdentifier_;
  platform::protobuf::OptionalField<std::int32_t> property_;
  // Each string is optional on its own, so an entry may have a value and no label, and readers
  // have to test each one before using it.
  std::optional<std::string> value_, name_, label_, guid_, actionType_, bundleIdentifier_;
};

// The whole favorites list, in the phone's order.
class CTVPBFavoritesSyncObject final : public platform::protobuf::Codable {
 public:
  const std::vector<std::shared_ptr<CTVPBFavoritesEntry>>& entrys() const { return entrys_; }  // 1
  // Vector order is list order, so entries have to be added in the order in which the phone shows
  // them.
  void addEntry(std::shared_ptr<CTVPBFavoritesEntry> v) { entrys_.push_back(std::move(v)); }
  void clearEntrys() { entrys_.clear(); }
  CTV_CODABLE_OPERATIONS(CTVPBFavoritesSyncObject)

 private:
  // An empty vector still stands for a list, one without favorites. That differs from an envelope
  // whose favorites pointer is null, which says nothing about favorites.
  std::vector<std::shared_ptr<CTVPBFavoritesEntry>> entrys_;
};

// The class doesn't enforce the single payload: the three payload setters leave one another's
// pointers alone, so code that reuses an envelope has to null the old payload before it sets a new
// one. Otherwise several of the has tests hold at once and the outcome depends on which the reader
// tries first; CTVSyncController::received looks at contacts before favorites.
// CTVSyncObject::stamp fills in the packet number and send time last, just before encoding.
class CTVPBSyncObject final : public platform::protobuf::Codable {
 public:
  const std::shared_ptr<CTVPBDQSyncObject>& dqSyncObject() const { return dqSyncObject_; }  // 1
  void setDqSyncObject(std::shared_ptr<CTVPBDQSyncObject> v) { dqSyncObject_ = std::move(v); }
  // A null pointer is the absent state, so payloads need no separate presence flag, and setting
  // null removes one.
  bool hasDqSyncObject() const { return dqSyncObject_ != nullptr; }
  const std::shared_ptr<CTVPBDQDeleteObject>& dqDeleteObject() const { return dqDeleteObject_; }  // 2
  void setDqDeleteObject(std::shared_ptr<CTVPBDQDeleteObject> v) { dqDeleteObject_ = std::move(v); }
  bool hasDqDeleteObject() const { return dqDeleteObject_ != nullptr; }
  const std::shared_ptr<CTVPBFavoritesSyncObject>& favoritesSyncObject() const { return favoritesSyncObject_; }  // 3
  void setFavoritesSyncObject(std::shared_ptr<CTVPBFavoritesSyncObject> v) { favoritesSyncObject_ = std::move(v); }
  bool hasFavoritesSyncObject() const { return favoritesSyncObject_ != nullptr; }
  // The top bit marks the first number a sending process draws, so that value reads as negative:
  // 0x80000005 comes out as -2147483643. The lower 31 bits are the running number, here 5.
  std::int32_t sequenceNumber() const { return sequenceNumber_.value(); }  // 5
  void setSequenceNumber(std::int32_t v) { sequenceNumber_.set(v); }
  bool hasSequenceNumber() const { return sequenceNumber_.has(); }
  // Seconds from CTVNow2001() on the sending device. The receiver subtracts them from its own
  // clock to log a transit time, so any difference between the two clocks ends up in that figure.
  double sendTimestamp() const { return sendTimestamp_.value(); }  // 6
  void setSendTimestamp(double v) { sendTimestamp_.set(v); }
  bool hasSendTimestamp() const { return sendTimestamp_.has(); }
  CTV_CODABLE_OPERATIONS(CTVPBSyncObject)

 private:
  std::shared_ptr<CTVPBDQSyncObject> dqSyncObject_;
  std::shared_ptr<CTVPBDQDeleteObject> dqDeleteObject_;
  std::shared_ptr<CTVPBFavoritesSyncObject> favoritesSyncObject_;
  // Presence is kept apart from the value because 0 is a valid number: the sender's counter goes
  // from 0x7FFFFFFF to 0.
  platform::protobuf::OptionalField<std::int32_t> sequenceNumber_;
  platform::protobuf::OptionalField<double> sendTimestamp_;
};

#undef CTV_CODABLE_OPERATIONS

}  // namespace contactssync

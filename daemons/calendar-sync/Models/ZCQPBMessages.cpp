/*
 * Encodes, decodes, copies, merges, compares and hashes the messages that carry calendar data and
 * calendar changes between the phone and the wrist device. The classes share one pattern: writeTo
 * emits the fields that are present, in ascending field number, readFrom gives readFields a switch
 * over the tags, and the remaining methods go through the same fields. A new field therefore
 * belongs in all of these methods, with the same number and wire type for writing and reading.
 * ZCQPBProtoBuffMessage is the envelope around the other records. Classes with embedded messages
 * hold them by pointer and use separate helpers for them in copy, mergeFrom, isEqual and hash.
 */
#include "daemons/calendar-sync/Models/ZCQPBMessages.h"

namespace calendarsync {

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;

namespace {


// Keeps the order of the list, with duplicates and empty strings. It serves the metadata keys of
// ZCQPBICSWrapper, which leaves the entry out when the list is empty, so an empty Array does not
// show up there.
Array stringArray(const std::vector<std::string>& list) {
  Array array;
  for (const auto& s : list) array.emplace_back(s);
  return array;
}


}  // namespace

// ZCQPBStoreID

void ZCQPBStoreID::writeTo(DataWriter& writer) const {
  // Presence decides, not the value: a flag set to false is still written, a flag that was not set
  // takes no bytes. With persistentID "ab" and the flag true the output is 0A 02 61 62 10 01: tag,
  // length and text of field 1, then tag and value of field 2.
  if (persistentID_) writer.writeString(1, *persistentID_);
  if (isLocalStore_.has()) writer.writeBool(2, isLocalStore_.value());
}

// A tag joins the field number and the wire type, so field 2 is accepted only as a varint: 2 * 8 +
// 0 = 16. The same number with another wire type matches no case and is handed back as Unknown,
// for readFields to deal with.
bool ZCQPBStoreID::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): persistentID_ = reader.readString(); return FieldRead::Read;
      case varintTag(2): isLocalStore_.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// Lists the fields that are present and no others, so a flag that was not set can be told from one
// set to false. A message without fields gives an empty Dictionary.
Dictionary ZCQPBStoreID::dictionaryRepresentation() const {
  Dictionary d;
  if (persistentID_) d.set("persistentID", Value(*persistentID_));
  if (isLocalStore_.has()) d.set("isLocalStore", Value(isLocalStore_.value()));
  return d;
}

// A text and a flag are held by value, so copying the members already makes an independent
// message. Classes with embedded messages need more, as ZCQPBStoreWrapper::copy shows.
std::shared_ptr<Codable> ZCQPBStoreID::copy() const {
  auto made = std::make_shared<ZCQPBStoreID>(*this);
  return made;
}

// sameClass gives null for an object of another class, and other is then left as it was. Otherwise
// the whole target is replaced, including fields this message lacks. The cast is valid because
// copy() has just made an object of this class.
void ZCQPBStoreID::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBStoreID>(copy());
}

// Fields present in other replace those here and the rest stay. Merging {isLocalStore: false} into
// {persistentID: "a", isLocalStore: true} gives "a" with false.
void ZCQPBStoreID::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(persistentID_, o->persistentID_);
  takeIfPresent(isLocalStore_, o->isLocalStore_);
}

// An object of another class is simply unequal. Presence counts for the text: a message without a
// persistentID differs from one whose persistentID is empty.
bool ZCQPBStoreID::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return persistentID_ == o->persistentID_ &&
         isLocalStore_ == o->isLocalStore_;
}

// Fields are combined with XOR, so the order of these lines does not matter. Equal messages hash
// alike as long as no field is hashed here that isEqual leaves out. Different messages may still
// share a hash, so a match has to be confirmed with isEqual.
std::uint64_t ZCQPBStoreID::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(persistentID_);
  h ^= hashField(isLocalStore_);
  return h;
}

// ZCQPBStoreAttributes

void ZCQPBStoreAttributes::writeTo(DataWriter& writer) const {
  // The numbers are an agreement with the peer, so an existing one cannot be given to another
  // field or type without changing both ends. Numbers up to 15 need one tag byte and higher ones
  // two: 15 * 8 = 120 still fits in the seven bits a varint byte holds, 16 * 8 = 128 does not.
  if (name_) writer.writeString(1, *name_);
  // ZCQStoreAttributes puts the 32-bit pattern of a signed offset here, so -900 goes out as
  // 4294966396, a varint of five bytes. An absent offset writes nothing, and applyToStore on the
  // other side reads that as a store without one.
  if (defaultAlarmOffset_.has()) writer.writeUInt32(2, defaultAlarmOffset_.value());
  if (type_.has()) writer.writeUInt32(3, type_.value());
  if (isEnabled_.has()) writer.writeBool(4, isEnabled_.value());
  if (isFacebook_.has()) writer.writeBool(5, isFacebook_.value());
  if (usesSelfAttendee_.has()) writer.writeBool(6, usesSelfAttendee_.value());
  if (constraintsDescriptionPath_) writer.writeString(7, *constraintsDescriptionPath_);
  if (externalID_) writer.writeString(8, *externalID_);
  if (externalModificationTag_) writer.writeString(9, *externalModificationTag_);
  if (creatorBundleID_) writer.writeString(10, *creatorBundleID_);
  if (creatorCodeSigningIdentity_) writer.writeString(11, *creatorCodeSigningIdentity_);
  if (accountPersistentID_) writer.writeString(12, *accountPersistentID_);
  if (supportsSharedCalendars_.has()) writer.writeBool(13, supportsSharedCalendars_.value());
  if (allowsTasks_.has()) writer.writeBool(14, allowsTasks_.value());
  if (allowsEvents_.has()) writer.writeBool(15, allowsEvents_.value());
  if (allowsCalendarAddDeleteModify_.has()) writer.writeBool(16, allowsCalendarAddDeleteModify_.value());
  if (onlyCreatorCanModify_.has()) writer.writeBool(17, onlyCreatorCanModify_.value());
  if (snoozeAlarmRequiresDetach_.has()) writer.writeBool(18, snoozeAlarmRequiresDetach_.value());
  if (supportsAlarmAcknowledgedDate_.has()) writer.writeBool(19, supportsAlarmAcknowledgedDate_.value());
  // fromStore derives this value from the type field. The message itself does not tie the two
  // together, so code that fills it by hand must keep them in agreement.
  if (isLocalStore_.has()) writer.writeBool(20, isLocalStore_.value());
}

// Texts are length-delimited and all other fields are varints, as in writeTo. A field given the
// wrong tag helper here would end up as Unknown instead of being read. When a field occurs twice
// in the input the later value wins, and fields the input lacks keep what the object held before.
bool ZCQPBStoreAttributes::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): name_ = reader.readString(); return FieldRead::Read;
      // Read as unsigned to mirror writeTo. offsetFromWire in ZCQAttributes.cpp restores the sign
      // when the value is written into a store.
      case varintTag(2): defaultAlarmOffset_.set(reader.readUInt32()); return FieldRead::Read;
      case varintTag(3): type_.set(reader.readUInt32()); return FieldRead::Read;
      case varintTag(4): isEnabled_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(5): isFacebook_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(6): usesSelfAttendee_.set(reader.readBool()); return FieldRead::Read;
      case lengthDelimitedTag(7): constraintsDescriptionPath_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(8): externalID_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(9): externalModificationTag_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(10): creatorBundleID_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(11): creatorCodeSigningIdentity_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(12): accountPersistentID_ = reader.readString(); return FieldRead::Read;
      case varintTag(13): supportsSharedCalendars_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(14): allowsTasks_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(15): allowsEvents_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(16): allowsCalendarAddDeleteModify_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(17): onlyCreatorCanModify_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(18): snoozeAlarmRequiresDetach_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(19): supportsAlarmAcknowledgedDate_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(20): isLocalStore_.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZCQPBStoreAttributes::dictionaryRepresentation() const {
  Dictionary d;
  if (name_) d.set("name", Value(*name_));
  if (defaultAlarmOffset_.has()) d.set("defaultAlarmOffset", Value(defaultAlarmOffset_.value()));
  if (type_.has()) d.set("type", Value(type_.value()));
  if (isEnabled_.has()) d.set("isEnabled", Value(isEnabled_.value()));
  if (isFacebook_.has()) d.set("isFacebook", Value(isFacebook_.value()));
  if (usesSelfAttendee_.has()) d.set("usesSelfAttendee", Value(usesSelfAttendee_.value()));
  if (constraintsDescriptionPath_) d.set("constraintsDescriptionPath", Value(*constraintsDescriptionPath_));
  if (externalID_) d.set("externalID", Value(*externalID_));
  if (externalModificationTag_) d.set("externalModificationTag", Value(*externalModificationTag_));
  if (creatorBundleID_) d.set("creatorBundleID", Value(*creatorBundleID_));
  if (creatorCodeSigningIdentity_) d.set("creatorCodeSigningIdentity", Value(*creatorCodeSigningIdentity_));
  if (accountPersistentID_) d.set("accountPersistentID", Value(*accountPersistentID_));
  if (supportsSharedCalendars_.has()) d.set("supportsSharedCalendars", Value(supportsSharedCalendars_.value()));
  if (allowsTasks_.has()) d.set("allowsTasks", Value(allowsTasks_.value()));
  if (allowsEvents_.has()) d.set("allowsEvents", Value(allowsEvents_.value()));
  if (allowsCalendarAddDeleteModify_.has()) d.set("allowsCalendarAddDeleteModify", Value(allowsCalendarAddDeleteModify_.value()));
  if (onlyCreatorCanModify_.has()) d.set("onlyCreatorCanModify", Value(onlyCreatorCanModify_.value()));
  if (snoozeAlarmRequiresDetach_.has()) d.set("snoozeAlarmRequiresDetach", Value(snoozeAlarmRequiresDetach_.value()));
  if (supportsAlarmAcknowledgedDate_.has()) d.set("supportsAlarmAcknowledgedDate", Value(supportsAlarmAcknowledgedDate_.value()));
  if (isLocalStore_.has()) d.set("isLocalStore", Value(isLocalStore_.value()));
  return d;
}

// The fields are texts, numbers and flags held by value, so the copied members share nothing. An
// embedded message added to this class would need a copyField line of its own.
std::shared_ptr<Codable> ZCQPBStoreAttributes::copy() const {
  auto made = std::make_shared<ZCQPBStoreAttributes>(*this);
  return made;
}

// The target ends up with exactly the fields of this message: if it had a name and this message
// has none, the name is gone afterwards. Use mergeFrom where the target's other fields should
// survive.
void ZCQPBStoreAttributes::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBStoreAttributes>(copy());
}

// Lets a message that carries a few fields update a fuller one. A field is present afterwards if
// either side had it, so merging can replace a text but cannot take it away.
void ZCQPBStoreAttributes::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(name_, o->name_);
  takeIfPresent(defaultAlarmOffset_, o->defaultAlarmOffset_);
  takeIfPresent(type_, o->type_);
  // From here on a flag that is present as false replaces a true one. Testing the value instead of
  // its presence would make it impossible to switch a flag off by merging.
  takeIfPresent(isEnabled_, o->isEnabled_);
  takeIfPresent(isFacebook_, o->isFacebook_);
  takeIfPresent(usesSelfAttendee_, o->usesSelfAttendee_);
  takeIfPresent(constraintsDescriptionPath_, o->constraintsDescriptionPath_);
  takeIfPresent(externalID_, o->externalID_);
  takeIfPresent(externalModificationTag_, o->externalModificationTag_);
  takeIfPresent(creatorBundleID_, o->creatorBundleID_);
  takeIfPresent(creatorCodeSigningIdentity_, o->creatorCodeSigningIdentity_);
  takeIfPresent(accountPersistentID_, o->accountPersistentID_);
  takeIfPresent(supportsSharedCalendars_, o->supportsSharedCalendars_);
  takeIfPresent(allowsTasks_, o->allowsTasks_);
  takeIfPresent(allowsEvents_, o->allowsEvents_);
  takeIfPresent(allowsCalendarAddDeleteModify_, o->allowsCalendarAddDeleteModify_);
  takeIfPresent(onlyCreatorCanModify_, o->onlyCreatorCanModify_);
  takeIfPresent(snoozeAlarmRequiresDetach_, o->snoozeAlarmRequiresDetach_);
  takeIfPresent(supportsAlarmAcknowledgedDate_, o->supportsAlarmAcknowledgedDate_);
  takeIfPresent(isLocalStore_, o->isLocalStore_);
}

// All twenty fields take part, including isLocalStore, which fromStore derives from the type. The
// chain stops at the first difference, so the order of the comparisons affects only the cost.
bool ZCQPBStoreAttributes::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return name_ == o->name_ &&
         defaultAlarmOffset_ == o->defaultAlarmOffset_ &&
         type_ == o->type_ &&
         isEnabled_ == o->isEnabled_ &&
         isFacebook_ == o->isFacebook_ &&
         usesSelfAttendee_ == o->usesSelfAttendee_ &&
         constraintsDescriptionPath_ == o->constraintsDescriptionPath_ &&
         externalID_ == o->externalID_ &&
         externalModificationTag_ == o->externalModificationTag_ &&
         creatorBundleID_ == o->creatorBundleID_ &&
         creatorCodeSigningIdentity_ == o->creatorCodeSigningIdentity_ &&
         accountPersistentID_ == o->accountPersistentID_ &&
         supportsSharedCalendars_ == o->supportsSharedCalendars_ &&
         allowsTasks_ == o->allowsTasks_ &&
         allowsEvents_ == o->allowsEvents_ &&
         allowsCalendarAddDeleteModify_ == o->allowsCalendarAddDeleteModify_ &&
         onlyCreatorCanModify_ == o->onlyCreatorCanModify_ &&
         snoozeAlarmRequiresDetach_ == o->snoozeAlarmRequiresDetach_ &&
         supportsAlarmAcknowledgedDate_ == o->supportsAlarmAcknowledgedDate_ &&
         isLocalStore_ == o->isLocalStore_;
}

// hashField receives the value without its field number. Two text fields with their contents
// exchanged, say name "a" and externalID "b" against "b" and "a", therefore give the same hash,
// and isEqual tells them apart.
std::uint64_t ZCQPBStoreAttributes::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(name_);
  h ^= hashField(defaultAlarmOffset_);
  h ^= hashField(type_);
  h ^= hashField(isEnabled_);
  h ^= hashField(isFacebook_);
  h ^= hashField(usesSelfAttendee_);
  h ^= hashField(constraintsDescriptionPath_);
  h ^= hashField(externalID_);
  h ^= hashField(externalModificationTag_);
  h ^= hashField(creatorBundleID_);
  h ^= hashField(creatorCodeSigningIdentity_);
  h ^= hashField(accountPersistentID_);
  h ^= hashField(supportsSharedCalendars_);
  h ^= hashField(allowsTasks_);
  h ^= hashField(allowsEvents_);
  h ^= hashField(allowsCalendarAddDeleteModify_);
  h ^= hashField(onlyCreatorCanModify_);
  h ^= hashField(snoozeAlarmRequiresDetach_);
  h ^= hashField(supportsAlarmAcknowledgedDate_);
  h ^= hashField(isLocalStore_);
  return h;
}

// ZCQPBStoreWrapper

void ZCQPBStoreWrapper::writeTo(DataWriter& writer) const {
  // An embedded message is written with its length in front. Attributes that exist but have no
  // field set still produce 0A 00, so the reader can tell an empty record from a missing one.
  if (attributes_) writer.writeMessage(1, *attributes_);
}

bool ZCQPBStoreWrapper::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      // The result of readEmbedded is returned as it is, not replaced by Read, so that readFields
      // learns how the decoding of the inner message went.
      case lengthDelimitedTag(1): return readEmbedded(reader, attributes_);
      default: return FieldRead::Unknown;
    }
  });
}

// The attributes appear as a nested Dictionary, built by their own method, so a field added to
// ZCQPBStoreAttributes shows up here without any change.
Dictionary ZCQPBStoreWrapper::dictionaryRepresentation() const {
  Dictionary d;
  if (attributes_) d.set("attributes", Value(attributes_->dictionaryRepresentation()));
  return d;
}

std::shared_ptr<Codable> ZCQPBStoreWrapper::copy() const {
  auto made = std::make_shared<ZCQPBStoreWrapper>(*this);
  // After the plain copy of the members both wrappers point to the same attributes object. This
  // line gives the new wrapper a separate one; without it, a change made through one wrapper would
  // show in the other.
  made->attributes_ = copyField(attributes_);
  return made;
}

// Assigns from copy() instead of from *this, so the target receives its own attributes object. A
// direct assignment would copy the pointer and leave both wrappers sharing one record.
void ZCQPBStoreWrapper::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBStoreWrapper>(copy());
}

void ZCQPBStoreWrapper::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  // mergeField is used in place of takeIfPresent so that the two attribute records are merged with
  // each other. Taking the other side's record whole would lose fields that only this side has.
  mergeField(attributes_, o->attributes_);
}

bool ZCQPBStoreWrapper::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  // Compares the records the pointers lead to. Using == on the pointers would ask whether both
  // wrappers share one object, and a decoded message would not equal the one it was made from.
  return fieldsEqual(attributes_, o->attributes_);
}

// The hash has to come from the contents of the attributes for the same reason as in isEqual: two
// wrappers with separate but equal records must hash alike.
std::uint64_t ZCQPBStoreWrapper::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(attributes_);
  return h;
}

// ZCQPBCalendarIdentifier

void ZCQPBCalendarIdentifier::writeTo(DataWriter& writer) const {
  // The two fields are independent. Neither, one or both can be present, and with neither the
  // message is written as zero bytes.
  if (identifier_) writer.writeString(1, *identifier_);
  if (isDefaultLocalCalendar_.has()) writer.writeBool(2, isDefaultLocalCalendar_.value());
}

// The input 10 01 sets only the flag: 10 is the varint tag of field 2 and 01 is true. The
// identifier then keeps its former value, so decode into a new object when old fields must not
// remain.
bool ZCQPBCalendarIdentifier::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): identifier_ = reader.readString(); return FieldRead::Read;
      case varintTag(2): isDefaultLocalCalendar_.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// The flag is listed even when false, as long as it was set, which helps to tell "not the default
// calendar" from "not stated" when reading a dump.
Dictionary ZCQPBCalendarIdentifier::dictionaryRepresentation() const {
  Dictionary d;
  if (identifier_) d.set("identifier", Value(*identifier_));
  if (isDefaultLocalCalendar_.has()) d.set("isDefaultLocalCalendar", Value(isDefaultLocalCalendar_.value()));
  return d;
}

// There is no embedded message to duplicate. The returned pointer has the base type, and copyTo
// casts it back to this class.
std::shared_ptr<Codable> ZCQPBCalendarIdentifier::copy() const {
  auto made = std::make_shared<ZCQPBCalendarIdentifier>(*this);
  return made;
}

// A target of another class is passed over silently, so a caller that has to know whether anything
// was copied must check the class itself.
void ZCQPBCalendarIdentifier::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBCalendarIdentifier>(copy());
}

// An identifier in other replaces the one here, while the flag stays if other does not mention it.
// The two can then come from different messages.
void ZCQPBCalendarIdentifier::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(identifier_, o->identifier_);
  takeIfPresent(isDefaultLocalCalendar_, o->isDefaultLocalCalendar_);
}

// Both the identifier and the flag must match. Two messages with the same identifier differ when
// the flag is set to true in one and to false in the other.
bool ZCQPBCalendarIdentifier::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return identifier_ == o->identifier_ &&
         isDefaultLocalCalendar_ == o->isDefaultLocalCalendar_;
}

// Covers the same two fields as isEqual. Leaving one out would still be valid but cause more
// collisions, whereas hashing something isEqual ignores would give equal messages different
// hashes.
std::uint64_t ZCQPBCalendarIdentifier::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(identifier_);
  h ^= hashField(isDefaultLocalCalendar_);
  return h;
}

// ZCQPBCalendarAttributes

void ZCQPBCalendarAttributes::writeTo(DataWriter& writer) const {
  // The numbers run from 1 to 50 without 38, so the step from 37 to 39 further down belongs to the
  // format and must not be closed up.
  if (uUID_) writer.writeString(1, *uUID_);
  if (title_) writer.writeString(2, *title_);
  // fromCalendar sets the flags also when they are off, so each goes out explicitly. A calendar
  // that is not hidden sends 20 00: tag 4 * 8 = 32, then false.
  if (isReadonly_.has()) writer.writeBool(3, isReadonly_.value());
  if (isHidden_.has()) writer.writeBool(4, isHidden_.value());
  if (isImmutable_.has()) writer.writeBool(5, isImmutable_.value());
  if (isInbox_.has()) writer.writeBool(6, isInbox_.value());
  if (isNotificationsCollection_.has()) writer.writeBool(7, isNotificationsCollection_.value());
  if (isSharingInvitation_.has()) writer.writeBool(8, isSharingInvitation_.value());
  if (isSubscribed_.has()) writer.writeBool(9, isSubscribed_.value());
  if (isHolidayCalendar_.has()) writer.writeBool(10, isHolidayCalendar_.value());
  if (isFamilyCalendar_.has()) writer.writeBool(11, isFamilyCalendar_.value());
  if (isIgnoringEventAlerts_.has()) writer.writeBool(12, isIgnoringEventAlerts_.value());
  if (isIgnoringSharedCalendarNotifications_.has()) writer.writeBool(13, isIgnoringSharedCalendarNotifications_.value());
  if (isSchedulingProhibited_.has()) writer.writeBool(14, isSchedulingProhibited_.value());
  if (isDefaultCalendarForStore_.has()) writer.writeBool(15, isDefaultCalendarForStore_.value());
  // A text here, although the field of the same name in ZCQPBStoreAttributes and
  // ZCQPBDeletionWrapper is a number. From this field on the tags take two bytes.
  if (type_) writer.writeString(16, *type_);
  // Travels as raw bytes. The calendar's own properties hold the same data as hexadecimal text,
  // and ZCQAttributes.cpp converts between the two forms.
  if (digest_) writer.writeBytes(17, *digest_);
  if (symbolicColorName_) writer.writeString(18, *symbolicColorName_);
  if (colorString_) writer.writeString(19, *colorString_);
  // The one signed number of this message, written with writeInt32 and read with readInt32.
  // Reading it as an unsigned 32-bit number would turn a position of -1 into 4294967295.
  if (displayOrder_.has()) writer.writeInt32(20, displayOrder_.value());
  if (sharingStatus_.has()) writer.writeUInt64(21, sharingStatus_.value());
  if (sharedOwnerName_) writer.writeString(22, *sharedOwnerName_);
  if (sharedOwnerAddress_) writer.writeString(23, *sharedOwnerAddress_);
  if (sharingInvitationResponse_.has()) writer.writeUInt64(24, sharingInvitationResponse_.value());
  if (publishedURLString_) writer.writeString(25, *publishedURLString_);
  if (canBePublished_.has()) writer.writeBool(26, canBePublished_.value());
  if (canBeShared_.has()) writer.writeBool(27, canBeShared_.value());
  if (isPublished_.has()) writer.writeBool(28, isPublished_.value());
  if (externalID_) writer.writeString(29, *externalID_);
  // This tag and the two that follow are carried like any other text, although didCalendarChange
  // does not count them as a reason to write a calendar.
  if (externalIdentificationTag_) writer.writeString(30, *externalIdentificationTag_);
  if (syncToken_) writer.writeString(31, *syncToken_);
  if (externalModificationTag_) writer.writeString(32, *externalModificationTag_);
  if (externalRepresentation_) writer.writeBytes(33, *externalRepresentation_);
  // A set of bits, 1 for events and 2 for tasks, as fromCalendar builds it. A calendar that allows
  // both sends 3, which gives the bytes 90 02 03: the tag 34 * 8 = 272 as a two-byte varint, then
  // the value.
  if (supportedEntityTypes_.has()) writer.writeUInt64(34, supportedEntityTypes_.value());
  if (invitationStatus_.has()) writer.writeUInt64(35, invitationStatus_.value());
  if (hasBeenAlerted_.has()) writer.writeBool(36, hasBeenAlerted_.value());
  if (notes_) writer.writeString(37, *notes_);
  if (subCalAccountID_) writer.writeString(39, *subCalAccountID_);
  if (pushKey_) writer.writeString(40, *pushKey_);
  if (selfIdentityDisplayName_) writer.writeString(41, *selfIdentityDisplayName_);
  if (selfIdentityEmail_) writer.writeString(42, *selfIdentityEmail_);
  if (selfIdentityAddressString_) writer.writeString(43, *selfIdentityAddressString_);
  if (selfIdentityFirstName_) writer.writeString(44, *selfIdentityFirstName_);
  if (selfIdentityLastName_) writer.writeString(45, *selfIdentityLastName_);
  if (ownerIdentityDisplayName_) writer.writeString(46, *ownerIdentityDisplayName_);
  // Email comes before address in the numbering, for the owner (47, 48) as for the self identity
  // (42, 43). The property table in ZCQAttributes.cpp lists the owner's two the other way round,
  // which affects only the order of comparison.
  if (ownerIdentityEmail_) writer.writeString(47, *ownerIdentityEmail_);
  if (ownerIdentityAddressString_) writer.writeString(48, *ownerIdentityAddressString_);
  if (ownerIdentityFirstName_) writer.writeString(49, *ownerIdentityFirstName_);
  if (ownerIdentityLastName_) writer.writeString(50, *ownerIdentityLastName_);
}

// Each case has to repeat the number and wire type of its line in writeTo. With three kinds of
// content behind length-delimited tags and several number widths, the reader call must also match
// the writer call, or the value changes its meaning without any error.
bool ZCQPBCalendarAttributes::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): uUID_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(2): title_ = reader.readString(); return FieldRead::Read;
      case varintTag(3): isReadonly_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(4): isHidden_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(5): isImmutable_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(6): isInbox_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(7): isNotificationsCollection_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(8): isSharingInvitation_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(9): isSubscribed_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(10): isHolidayCalendar_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(11): isFamilyCalendar_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(12): isIgnoringEventAlerts_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(13): isIgnoringSharedCalendarNotifications_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(14): isSchedulingProhibited_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(15): isDefaultCalendarForStore_.set(reader.readBool()); return FieldRead::Read;
      case lengthDelimitedTag(16): type_ = reader.readString(); return FieldRead::Read;
      // The wire type is the same for bytes and text, so the tag does not reveal a mix-up.
      // readBytes must stand here and at externalRepresentation because the content need not be
      // text.
      case lengthDelimitedTag(17): digest_ = reader.readBytes(); return FieldRead::Read;
      case lengthDelimitedTag(18): symbolicColorName_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(19): colorString_ = reader.readString(); return FieldRead::Read;
      // The signed counterpart of writeInt32, so a negative display order keeps its sign.
      case varintTag(20): displayOrder_.set(reader.readInt32()); return FieldRead::Read;
      case varintTag(21): sharingStatus_.set(reader.readUInt64()); return FieldRead::Read;
      case lengthDelimitedTag(22): sharedOwnerName_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(23): sharedOwnerAddress_ = reader.readString(); return FieldRead::Read;
      case varintTag(24): sharingInvitationResponse_.set(reader.readUInt64()); return FieldRead::Read;
      case lengthDelimitedTag(25): publishedURLString_ = reader.readString(); return FieldRead::Read;
      case varintTag(26): canBePublished_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(27): canBeShared_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(28): isPublished_.set(reader.readBool()); return FieldRead::Read;
      case lengthDelimitedTag(29): externalID_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(30): externalIdentificationTag_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(31): syncToken_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(32): externalModificationTag_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(33): externalRepresentation_ = reader.readBytes(); return FieldRead::Read;
      case varintTag(34): supportedEntityTypes_.set(reader.readUInt64()); return FieldRead::Read;
      case varintTag(35): invitationStatus_.set(reader.readUInt64()); return FieldRead::Read;
      case varintTag(36): hasBeenAlerted_.set(reader.readBool()); return FieldRead::Read;
      case lengthDelimitedTag(37): notes_ = reader.readString(); return FieldRead::Read;
      // Number 39 follows 37. Input that carries a field 38 reaches the default case and is
      // reported as Unknown.
      case lengthDelimitedTag(39): subCalAccountID_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(40): pushKey_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(41): selfIdentityDisplayName_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(42): selfIdentityEmail_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(43): selfIdentityAddressString_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(44): selfIdentityFirstName_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(45): selfIdentityLastName_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(46): ownerIdentityDisplayName_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(47): ownerIdentityEmail_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(48): ownerIdentityAddressString_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(49): ownerIdentityFirstName_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(50): ownerIdentityLastName_ = reader.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// Keys follow the members' spelling, hence "uUID". The map holds all fields that are present, with
// the names and email addresses of the self and owner identities in plain form.
Dictionary ZCQPBCalendarAttributes::dictionaryRepresentation() const {
  Dictionary d;
  if (uUID_) d.set("uUID", Value(*uUID_));
  if (title_) d.set("title", Value(*title_));
  if (isReadonly_.has()) d.set("isReadonly", Value(isReadonly_.value()));
  if (isHidden_.has()) d.set("isHidden", Value(isHidden_.value()));
  if (isImmutable_.has()) d.set("isImmutable", Value(isImmutable_.value()));
  if (isInbox_.has()) d.set("isInbox", Value(isInbox_.value()));
  if (isNotificationsCollection_.has()) d.set("isNotificationsCollection", Value(isNotificationsCollection_.value()));
  if (isSharingInvitation_.has()) d.set("isSharingInvitation", Value(isSharingInvitation_.value()));
  if (isSubscribed_.has()) d.set("isSubscribed", Value(isSubscribed_.value()));
  if (isHolidayCalendar_.has()) d.set("isHolidayCalendar", Value(isHolidayCalendar_.value()));
  if (isFamilyCalendar_.has()) d.set("isFamilyCalendar", Value(isFamilyCalendar_.value()));
  if (isIgnoringEventAlerts_.has()) d.set("isIgnoringEventAlerts", Value(isIgnoringEventAlerts_.value()));
  if (isIgnoringSharedCalendarNotifications_.has()) d.set("isIgnoringSharedCalendarNotifications", Value(isIgnoringSharedCalendarNotifications_.value()));
  if (isSchedulingProhibited_.has()) d.set("isSchedulingProhibited", Value(isSchedulingProhibited_.value()));
  if (isDefaultCalendarForStore_.has()) d.set("isDefaultCalendarForStore", Value(isDefaultCalendarForStore_.value()));
  if (type_) d.set("type", Value(*type_));
  // The bytes go into the map themselves, unlike iCSData in ZCQPBICSWrapper, which is replaced by
  // a fixed text.
  if (digest_) d.set("digest", Value(*digest_));
  if (symbolicColorName_) d.set("symbolicColorName", Value(*symbolicColorName_));
  if (colorString_) d.set("colorString", Value(*colorString_));
  if (displayOrder_.has()) d.set("displayOrder", Value(displayOrder_.value()));
  if (sharingStatus_.has()) d.set("sharingStatus", Value(sharingStatus_.value()));
  if (sharedOwnerName_) d.set("sharedOwnerName", Value(*sharedOwnerName_));
  if (sharedOwnerAddress_) d.set("sharedOwnerAddress", Value(*sharedOwnerAddress_));
  if (sharingInvitationResponse_.has()) d.set("sharingInvitationResponse", Value(sharingInvitationResponse_.value()));
  if (publishedURLString_) d.set("publishedURLString", Value(*publishedURLString_));
  if (canBePublished_.has()) d.set("canBePublished", Value(canBePublished_.value()));
  if (canBeShared_.has()) d.set("canBeShared", Value(canBeShared_.value()));
  if (isPublished_.has()) d.set("isPublished", Value(isPublished_.value()));
  if (externalID_) d.set("externalID", Value(*externalID_));
  if (externalIdentificationTag_) d.set("externalIdentificationTag", Value(*externalIdentificationTag_));
  if (syncToken_) d.set("syncToken", Value(*syncToken_));
  if (externalModificationTag_) d.set("externalModificationTag", Value(*externalModificationTag_));
  if (externalRepresentation_) d.set("externalRepresentation", Value(*externalRepresentation_));
  // Shown as the bare number, so 3 has to be read as events and tasks together.
  if (supportedEntityTypes_.has()) d.set("supportedEntityTypes", Value(supportedEntityTypes_.value()));
  if (invitationStatus_.has()) d.set("invitationStatus", Value(invitationStatus_.value()));
  if (hasBeenAlerted_.has()) d.set("hasBeenAlerted", Value(hasBeenAlerted_.value()));
  if (notes_) d.set("notes", Value(*notes_));
  if (subCalAccountID_) d.set("subCalAccountID", Value(*subCalAccountID_));
  if (pushKey_) d.set("pushKey", Value(*pushKey_));
  if (selfIdentityDisplayName_) d.set("selfIdentityDisplayName", Value(*selfIdentityDisplayName_));
  if (selfIdentityEmail_) d.set("selfIdentityEmail", Value(*selfIdentityEmail_));
  if (selfIdentityAddressString_) d.set("selfIdentityAddressString", Value(*selfIdentityAddressString_));
  if (selfIdentityFirstName_) d.set("selfIdentityFirstName", Value(*selfIdentityFirstName_));
  if (selfIdentityLastName_) d.set("selfIdentityLastName", Value(*selfIdentityLastName_));
  if (ownerIdentityDisplayName_) d.set("ownerIdentityDisplayName", Value(*ownerIdentityDisplayName_));
  if (ownerIdentityEmail_) d.set("ownerIdentityEmail", Value(*ownerIdentityEmail_));
  if (ownerIdentityAddressString_) d.set("ownerIdentityAddressString", Value(*ownerIdentityAddressString_));
  if (ownerIdentityFirstName_) d.set("ownerIdentityFirstName", Value(*ownerIdentityFirstName_));
  if (ownerIdentityLastName_) d.set("ownerIdentityLastName", Value(*ownerIdentityLastName_));
  return d;
}

// The fields are held by value, byte fields included, so a copy duplicates digest and
// externalRepresentation in full. For a calendar with a large external representation this is the
// costly part.
std::shared_ptr<Codable> ZCQPBCalendarAttributes::copy() const {
  auto made = std::make_shared<ZCQPBCalendarAttributes>(*this);
  return made;
}

// Fields missing here are missing in the target afterwards. That matters for the optional texts,
// because applyToCalendar clears a text of the calendar when the attributes lack it.
void ZCQPBCalendarAttributes::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBCalendarAttributes>(copy());
}

// Handles each field for itself, so the result can mix both sides, for example this side's title
// with the other's colour. Related fields such as the five of an identity are not taken as a
// group.
void ZCQPBCalendarAttributes::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(uUID_, o->uUID_);
  takeIfPresent(title_, o->title_);
  takeIfPresent(isReadonly_, o->isReadonly_);
  takeIfPresent(isHidden_, o->isHidden_);
  takeIfPresent(isImmutable_, o->isImmutable_);
  takeIfPresent(isInbox_, o->isInbox_);
  takeIfPresent(isNotificationsCollection_, o->isNotificationsCollection_);
  takeIfPresent(isSharingInvitation_, o->isSharingInvitation_);
  takeIfPresent(isSubscribed_, o->isSubscribed_);
  takeIfPresent(isHolidayCalendar_, o->isHolidayCalendar_);
  takeIfPresent(isFamilyCalendar_, o->isFamilyCalendar_);
  takeIfPresent(isIgnoringEventAlerts_, o->isIgnoringEventAlerts_);
  takeIfPresent(isIgnoringSharedCalendarNotifications_, o->isIgnoringSharedCalendarNotifications_);
  takeIfPresent(isSchedulingProhibited_, o->isSchedulingProhibited_);
  takeIfPresent(isDefaultCalendarForStore_, o->isDefaultCalendarForStore_);
  takeIfPresent(type_, o->type_);
  // Byte fields are replaced whole; the bytes of the two sides are not joined.
  takeIfPresent(digest_, o->digest_);
  takeIfPresent(symbolicColorName_, o->symbolicColorName_);
  takeIfPresent(colorString_, o->colorString_);
  takeIfPresent(displayOrder_, o->displayOrder_);
  takeIfPresent(sharingStatus_, o->sharingStatus_);
  takeIfPresent(sharedOwnerName_, o->sharedOwnerName_);
  takeIfPresent(sharedOwnerAddress_, o->sharedOwnerAddress_);
  takeIfPresent(sharingInvitationResponse_, o->sharingInvitationResponse_);
  takeIfPresent(publishedURLString_, o->publishedURLString_);
  takeIfPresent(canBePublished_, o->canBePublished_);
  takeIfPresent(canBeShared_, o->canBeShared_);
  takeIfPresent(isPublished_, o->isPublished_);
  takeIfPresent(externalID_, o->externalID_);
  takeIfPresent(externalIdentificationTag_, o->externalIdentificationTag_);
  takeIfPresent(syncToken_, o->syncToken_);
  takeIfPresent(externalModificationTag_, o->externalModificationTag_);
  takeIfPresent(externalRepresentation_, o->externalRepresentation_);
  // The number is replaced, not combined bit by bit: merging tasks (2) into events (1) leaves 2,
  // not 3.
  takeIfPresent(supportedEntityTypes_, o->supportedEntityTypes_);
  takeIfPresent(invitationStatus_, o->invitationStatus_);
  takeIfPresent(hasBeenAlerted_, o->hasBeenAlerted_);
  takeIfPresent(notes_, o->notes_);
  takeIfPresent(subCalAccountID_, o->subCalAccountID_);
  takeIfPresent(pushKey_, o->pushKey_);
  takeIfPresent(selfIdentityDisplayName_, o->selfIdentityDisplayName_);
  takeIfPresent(selfIdentityEmail_, o->selfIdentityEmail_);
  takeIfPresent(selfIdentityAddressString_, o->selfIdentityAddressString_);
  takeIfPresent(selfIdentityFirstName_, o->selfIdentityFirstName_);
  takeIfPresent(selfIdentityLastName_, o->selfIdentityLastName_);
  takeIfPresent(ownerIdentityDisplayName_, o->ownerIdentityDisplayName_);
  takeIfPresent(ownerIdentityEmail_, o->ownerIdentityEmail_);
  takeIfPresent(ownerIdentityAddressString_, o->ownerIdentityAddressString_);
  takeIfPresent(ownerIdentityFirstName_, o->ownerIdentityFirstName_);
  takeIfPresent(ownerIdentityLastName_, o->ownerIdentityLastName_);
}

// Stricter than ZCQCalendarAttributes::didCalendarChange, because identifier, type and the
// server's tags count too. Attributes that differ only in syncToken are unequal here, while the
// calendar comparison finds no change.
bool ZCQPBCalendarAttributes::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return uUID_ == o->uUID_ &&
         title_ == o->title_ &&
         isReadonly_ == o->isReadonly_ &&
         isHidden_ == o->isHidden_ &&
         isImmutable_ == o->isImmutable_ &&
         isInbox_ == o->isInbox_ &&
         isNotificationsCollection_ == o->isNotificationsCollection_ &&
         isSharingInvitation_ == o->isSharingInvitation_ &&
         isSubscribed_ == o->isSubscribed_ &&
         isHolidayCalendar_ == o->isHolidayCalendar_ &&
         isFamilyCalendar_ == o->isFamilyCalendar_ &&
         isIgnoringEventAlerts_ == o->isIgnoringEventAlerts_ &&
         isIgnoringSharedCalendarNotifications_ == o->isIgnoringSharedCalendarNotifications_ &&
         isSchedulingProhibited_ == o->isSchedulingProhibited_ &&
         isDefaultCalendarForStore_ == o->isDefaultCalendarForStore_ &&
         type_ == o->type_ &&
         digest_ == o->digest_ &&
         symbolicColorName_ == o->symbolicColorName_ &&
         colorString_ == o->colorString_ &&
         displayOrder_ == o->displayOrder_ &&
         sharingStatus_ == o->sharingStatus_ &&
         sharedOwnerName_ == o->sharedOwnerName_ &&
         sharedOwnerAddress_ == o->sharedOwnerAddress_ &&
         sharingInvitationResponse_ == o->sharingInvitationResponse_ &&
         publishedURLString_ == o->publishedURLString_ &&
         canBePublished_ == o->canBePublished_ &&
         canBeShared_ == o->canBeShared_ &&
         isPublished_ == o->isPublished_ &&
         externalID_ == o->externalID_ &&
         externalIdentificationTag_ == o->externalIdentificationTag_ &&
         syncToken_ == o->syncToken_ &&
         externalModificationTag_ == o->externalModificationTag_ &&
         externalRepresentation_ == o->externalRepresentation_ &&
         supportedEntityTypes_ == o->supportedEntityTypes_ &&
         invitationStatus_ == o->invitationStatus_ &&
         hasBeenAlerted_ == o->hasBeenAlerted_ &&
         notes_ == o->notes_ &&
         subCalAccountID_ == o->subCalAccountID_ &&
         pushKey_ == o->pushKey_ &&
         selfIdentityDisplayName_ == o->selfIdentityDisplayName_ &&
         selfIdentityEmail_ == o->selfIdentityEmail_ &&
         selfIdentityAddressString_ == o->selfIdentityAddressString_ &&
         selfIdentityFirstName_ == o->selfIdentityFirstName_ &&
         selfIdentityLastName_ == o->selfIdentityLastName_ &&
         ownerIdentityDisplayName_ == o->ownerIdentityDisplayName_ &&
         ownerIdentityEmail_ == o->ownerIdentityEmail_ &&
         ownerIdentityAddressString_ == o->ownerIdentityAddressString_ &&
         ownerIdentityFirstName_ == o->ownerIdentityFirstName_ &&
         ownerIdentityLastName_ == o->ownerIdentityLastName_;
}

// Includes the sync token and the tags, in line with isEqual. The hash of a calendar's attributes
// therefore moves with each new token and cannot serve as a key that stays the same across syncs.
std::uint64_t ZCQPBCalendarAttributes::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(uUID_);
  h ^= hashField(title_);
  h ^= hashField(isReadonly_);
  h ^= hashField(isHidden_);
  h ^= hashField(isImmutable_);
  h ^= hashField(isInbox_);
  h ^= hashField(isNotificationsCollection_);
  h ^= hashField(isSharingInvitation_);
  h ^= hashField(isSubscribed_);
  h ^= hashField(isHolidayCalendar_);
  h ^= hashField(isFamilyCalendar_);
  h ^= hashField(isIgnoringEventAlerts_);
  h ^= hashField(isIgnoringSharedCalendarNotifications_);
  h ^= hashField(isSchedulingProhibited_);
  h ^= hashField(isDefaultCalendarForStore_);
  h ^= hashField(type_);
  // The byte fields are hashed by content, as isEqual compares them by content, so two decoded
  // messages with the same digest agree here.
  h ^= hashField(digest_);
  h ^= hashField(symbolicColorName_);
  h ^= hashField(colorString_);
  h ^= hashField(displayOrder_);
  h ^= hashField(sharingStatus_);
  h ^= hashField(sharedOwnerName_);
  h ^= hashField(sharedOwnerAddress_);
  h ^= hashField(sharingInvitationResponse_);
  h ^= hashField(publishedURLString_);
  h ^= hashField(canBePublished_);
  h ^= hashField(canBeShared_);
  h ^= hashField(isPublished_);
  h ^= hashField(externalID_);
  h ^= hashField(externalIdentificationTag_);
  h ^= hashField(syncToken_);
  h ^= hashField(externalModificationTag_);
  h ^= hashField(externalRepresentation_);
  h ^= hashField(supportedEntityTypes_);
  h ^= hashField(invitationStatus_);
  h ^= hashField(hasBeenAlerted_);
  h ^= hashField(notes_);
  h ^= hashField(subCalAccountID_);
  h ^= hashField(pushKey_);
  h ^= hashField(selfIdentityDisplayName_);
  h ^= hashField(selfIdentityEmail_);
  h ^= hashField(selfIdentityAddressString_);
  h ^= hashField(selfIdentityFirstName_);
  h ^= hashField(selfIdentityLastName_);
  h ^= hashField(ownerIdentityDisplayName_);
  h ^= hashField(ownerIdentityEmail_);
  h ^= hashField(ownerIdentityAddressString_);
  h ^= hashField(ownerIdentityFirstName_);
  h ^= hashField(ownerIdentityLastName_);
  return h;
}

// ZCQPBCalendarWrapper

void ZCQPBCalendarWrapper::writeTo(DataWriter& writer) const {
  // The store is named by an embedded message, the calendar by a plain string. ZCQPBICSWrapper
  // carries a field called calendarIdentifier too, but there it is an embedded message, so the two
  // cannot be handed over directly.
  if (storeIdentifier_) writer.writeMessage(1, *storeIdentifier_);
  if (calendarIdentifier_) writer.writeString(2, *calendarIdentifier_);
  if (attributes_) writer.writeMessage(3, *attributes_);
  // The two default flags lie beside the attributes and not inside them, so a wrapper can state
  // them without sending the calendar's attributes.
  if (isDefaultTaskCalendar_.has()) writer.writeBool(4, isDefaultTaskCalendar_.value());
  if (isDefaultEventCalendar_.has()) writer.writeBool(5, isDefaultEventCalendar_.value());
  if (oldCalendarIdentifier_) writer.writeString(6, *oldCalendarIdentifier_);
}

// Fields 1 and 3 are decoded by readEmbedded, whose result is passed on. Fields 2 and 6 are plain
// strings. The four share one wire type, so only the field number tells the reader which kind of
// content follows.
bool ZCQPBCalendarWrapper::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): return readEmbedded(reader, storeIdentifier_);
      case lengthDelimitedTag(2): calendarIdentifier_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(3): return readEmbedded(reader, attributes_);
      case varintTag(4): isDefaultTaskCalendar_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(5): isDefaultEventCalendar_.set(reader.readBool()); return FieldRead::Read;
      case lengthDelimitedTag(6): oldCalendarIdentifier_ = reader.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// The two embedded messages become nested Dictionaries and the identifiers stay plain strings. An
// embedded message without fields shows as an empty Dictionary, which still tells it from an
// absent one.
Dictionary ZCQPBCalendarWrapper::dictionaryRepresentation() const {
  Dictionary d;
  if (storeIdentifier_) d.set("storeIdentifier", Value(storeIdentifier_->dictionaryRepresentation()));
  if (calendarIdentifier_) d.set("calendarIdentifier", Value(*calendarIdentifier_));
  if (attributes_) d.set("attributes", Value(attributes_->dictionaryRepresentation()));
  if (isDefaultTaskCalendar_.has()) d.set("isDefaultTaskCalendar", Value(isDefaultTaskCalendar_.value()));
  if (isDefaultEventCalendar_.has()) d.set("isDefaultEventCalendar", Value(isDefaultEventCalendar_.value()));
  if (oldCalendarIdentifier_) d.set("oldCalendarIdentifier", Value(*oldCalendarIdentifier_));
  return d;
}

std::shared_ptr<Codable> ZCQPBCalendarWrapper::copy() const {
  auto made = std::make_shared<ZCQPBCalendarWrapper>(*this);
  // The store identifier and, on the next line, the attributes are held by pointer, and the plain
  // copy above shares both. Each needs its own copyField; the strings and flags are already
  // separate.
  made->storeIdentifier_ = copyField(storeIdentifier_);
  made->attributes_ = copyField(attributes_);
  return made;
}

// Works through copy(), so the target shares neither of the embedded messages with this wrapper
// and can be changed on its own.
void ZCQPBCalendarWrapper::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBCalendarWrapper>(copy());
}

void ZCQPBCalendarWrapper::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  // Two rules meet in this method. Embedded messages are merged with their counterpart, so a
  // wrapper that brings only a few attributes adds to those already here; strings and flags are
  // replaced when other has them.
  mergeField(storeIdentifier_, o->storeIdentifier_);
  takeIfPresent(calendarIdentifier_, o->calendarIdentifier_);
  mergeField(attributes_, o->attributes_);
  takeIfPresent(isDefaultTaskCalendar_, o->isDefaultTaskCalendar_);
  takeIfPresent(isDefaultEventCalendar_, o->isDefaultEventCalendar_);
  // Taken separately from calendarIdentifier_. A message that brings a new identifier but no old
  // one leaves the earlier old identifier in place.
  takeIfPresent(oldCalendarIdentifier_, o->oldCalendarIdentifier_);
}

// Mixes fieldsEqual for the embedded messages with == for the plain fields. A field turned from a
// string into a message has to change its comparison too, or it would compare addresses.
bool ZCQPBCalendarWrapper::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return fieldsEqual(storeIdentifier_, o->storeIdentifier_) &&
         calendarIdentifier_ == o->calendarIdentifier_ &&
         fieldsEqual(attributes_, o->attributes_) &&
         isDefaultTaskCalendar_ == o->isDefaultTaskCalendar_ &&
         isDefaultEventCalendar_ == o->isDefaultEventCalendar_ &&
         oldCalendarIdentifier_ == o->oldCalendarIdentifier_;
}

// The overloads of hashField cover both embedded messages and plain fields, so the lines look
// alike. What matters is that embedded messages count by content, as they do in isEqual.
std::uint64_t ZCQPBCalendarWrapper::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(storeIdentifier_);
  h ^= hashField(calendarIdentifier_);
  h ^= hashField(attributes_);
  h ^= hashField(isDefaultTaskCalendar_);
  h ^= hashField(isDefaultEventCalendar_);
  h ^= hashField(oldCalendarIdentifier_);
  return h;
}

// ZCQPBICSWrapperMetadata

void ZCQPBICSWrapperMetadata::writeTo(DataWriter& writer) const {
  // The numbers follow no grouping by meaning: the attendee's email is field 1 and the attendee's
  // UUID field 10. Field 14 is the last whose number appears here, and all tags still fit in one
  // byte (14 * 8 = 112).
  if (selfAttendeeEmail_) writer.writeString(1, *selfAttendeeEmail_);
  if (invitationStatus_.has()) writer.writeUInt64(2, invitationStatus_.value());
  if (entityType_.has()) writer.writeUInt64(3, entityType_.value());
  // Six separate flags, fields 4 to 9, instead of one number with bits. Each can thus be absent,
  // false or true, and takes two bytes when it is present.
  if (invitationChangedPropertyFlagDate_.has()) writer.writeBool(4, invitationChangedPropertyFlagDate_.value());
  if (invitationChangedPropertyFlagTime_.has()) writer.writeBool(5, invitationChangedPropertyFlagTime_.value());
  if (invitationChangedPropertyFlagTitle_.has()) writer.writeBool(6, invitationChangedPropertyFlagTitle_.value());
  if (invitationChangedPropertyFlagLocation_.has()) writer.writeBool(7, invitationChangedPropertyFlagLocation_.value());
  if (invitationChangedPropertyFlagAttendeeComment_.has()) writer.writeBool(8, invitationChangedPropertyFlagAttendeeComment_.value());
  if (invitationChangedPropertyFlagAttendeeStatus_.has()) writer.writeBool(9, invitationChangedPropertyFlagAttendeeStatus_.value());
  if (selfAttendeeUUID_) writer.writeString(10, *selfAttendeeUUID_);
  if (selfOrganizerEmail_) writer.writeString(11, *selfOrganizerEmail_);
  if (selfOrganizerUUID_) writer.writeString(12, *selfOrganizerUUID_);
  if (externalID_) writer.writeString(13, *externalID_);
  if (attendeeStatus_.has()) writer.writeUInt64(14, attendeeStatus_.value());
}

// The two statuses and the entity type are read as 64-bit numbers, as they are written. The class
// only carries them and accepts any value, so a check against known statuses belongs to the code
// that uses them.
bool ZCQPBICSWrapperMetadata::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): selfAttendeeEmail_ = reader.readString(); return FieldRead::Read;
      case varintTag(2): invitationStatus_.set(reader.readUInt64()); return FieldRead::Read;
      case varintTag(3): entityType_.set(reader.readUInt64()); return FieldRead::Read;
      case varintTag(4): invitationChangedPropertyFlagDate_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(5): invitationChangedPropertyFlagTime_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(6): invitationChangedPropertyFlagTitle_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(7): invitationChangedPropertyFlagLocation_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(8): invitationChangedPropertyFlagAttendeeComment_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(9): invitationChangedPropertyFlagAttendeeStatus_.set(reader.readBool()); return FieldRead::Read;
      case lengthDelimitedTag(10): selfAttendeeUUID_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(11): selfOrganizerEmail_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(12): selfOrganizerUUID_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(13): externalID_ = reader.readString(); return FieldRead::Read;
      case varintTag(14): attendeeStatus_.set(reader.readUInt64()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// The keys repeat the long member names in full. Email addresses and UUIDs are entered as they
// are, which differs from how the enclosing ZCQPBICSWrapper shows its calendar data.
Dictionary ZCQPBICSWrapperMetadata::dictionaryRepresentation() const {
  Dictionary d;
  if (selfAttendeeEmail_) d.set("selfAttendeeEmail", Value(*selfAttendeeEmail_));
  if (invitationStatus_.has()) d.set("invitationStatus", Value(invitationStatus_.value()));
  if (entityType_.has()) d.set("entityType", Value(entityType_.value()));
  if (invitationChangedPropertyFlagDate_.has()) d.set("invitationChangedPropertyFlagDate", Value(invitationChangedPropertyFlagDate_.value()));
  if (invitationChangedPropertyFlagTime_.has()) d.set("invitationChangedPropertyFlagTime", Value(invitationChangedPropertyFlagTime_.value()));
  if (invitationChangedPropertyFlagTitle_.has()) d.set("invitationChangedPropertyFlagTitle", Value(invitationChangedPropertyFlagTitle_.value()));
  if (invitationChangedPropertyFlagLocation_.has()) d.set("invitationChangedPropertyFlagLocation", Value(invitationChangedPropertyFlagLocation_.value()));
  if (invitationChangedPropertyFlagAttendeeComment_.has()) d.set("invitationChangedPropertyFlagAttendeeComment", Value(invitationChangedPropertyFlagAttendeeComment_.value()));
  if (invitationChangedPropertyFlagAttendeeStatus_.has()) d.set("invitationChangedPropertyFlagAttendeeStatus", Value(invitationChangedPropertyFlagAttendeeStatus_.value()));
  if (selfAttendeeUUID_) d.set("selfAttendeeUUID", Value(*selfAttendeeUUID_));
  if (selfOrganizerEmail_) d.set("selfOrganizerEmail", Value(*selfOrganizerEmail_));
  if (selfOrganizerUUID_) d.set("selfOrganizerUUID", Value(*selfOrganizerUUID_));
  if (externalID_) d.set("externalID", Value(*externalID_));
  if (attendeeStatus_.has()) d.set("attendeeStatus", Value(attendeeStatus_.value()));
  return d;
}

// The strings, numbers and flags are all held by value. ZCQPBICSWrapper keeps objects with a
// pointer each in its metadataValues list, and those have to be duplicated one by one in its own
// copy method.
std::shared_ptr<Codable> ZCQPBICSWrapperMetadata::copy() const {
  auto made = std::make_shared<ZCQPBICSWrapperMetadata>(*this);
  return made;
}

// Overwrites all fourteen fields of the target, so change flags that were set there and are absent
// here do not survive.
void ZCQPBICSWrapperMetadata::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBICSWrapperMetadata>(copy());
}

void ZCQPBICSWrapperMetadata::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(selfAttendeeEmail_, o->selfAttendeeEmail_);
  takeIfPresent(invitationStatus_, o->invitationStatus_);
  takeIfPresent(entityType_, o->entityType_);
  // The change flags are not combined with OR. If other states false for the date, a true from
  // here is lost, and a flag other does not mention stays as it is.
  takeIfPresent(invitationChangedPropertyFlagDate_, o->invitationChangedPropertyFlagDate_);
  takeIfPresent(invitationChangedPropertyFlagTime_, o->invitationChangedPropertyFlagTime_);
  takeIfPresent(invitationChangedPropertyFlagTitle_, o->invitationChangedPropertyFlagTitle_);
  takeIfPresent(invitationChangedPropertyFlagLocation_, o->invitationChangedPropertyFlagLocation_);
  takeIfPresent(invitationChangedPropertyFlagAttendeeComment_, o->invitationChangedPropertyFlagAttendeeComment_);
  takeIfPresent(invitationChangedPropertyFlagAttendeeStatus_, o->invitationChangedPropertyFlagAttendeeStatus_);
  takeIfPresent(selfAttendeeUUID_, o->selfAttendeeUUID_);
  takeIfPresent(selfOrganizerEmail_, o->selfOrganizerEmail_);
  takeIfPresent(selfOrganizerUUID_, o->selfOrganizerUUID_);
  takeIfPresent(externalID_, o->externalID_);
  takeIfPresent(attendeeStatus_, o->attendeeStatus_);
}

// A flag that is false in one message and true in the other makes the two unequal even if all
// identifiers match, so this does not answer whether two records concern the same item.
bool ZCQPBICSWrapperMetadata::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return selfAttendeeEmail_ == o->selfAttendeeEmail_ &&
         invitationStatus_ == o->invitationStatus_ &&
         entityType_ == o->entityType_ &&
         invitationChangedPropertyFlagDate_ == o->invitationChangedPropertyFlagDate_ &&
         invitationChangedPropertyFlagTime_ == o->invitationChangedPropertyFlagTime_ &&
         invitationChangedPropertyFlagTitle_ == o->invitationChangedPropertyFlagTitle_ &&
         invitationChangedPropertyFlagLocation_ == o->invitationChangedPropertyFlagLocation_ &&
         invitationChangedPropertyFlagAttendeeComment_ == o->invitationChangedPropertyFlagAttendeeComment_ &&
         invitationChangedPropertyFlagAttendeeStatus_ == o->invitationChangedPropertyFlagAttendeeStatus_ &&
         selfAttendeeUUID_ == o->selfAttendeeUUID_ &&
         selfOrganizerEmail_ == o->selfOrganizerEmail_ &&
         selfOrganizerUUID_ == o->selfOrganizerUUID_ &&
         externalID_ == o->externalID_ &&
         attendeeStatus_ == o->attendeeStatus_;
}

// Several fields here are of one kind, such as the six flags. XOR does not keep track of which
// flag held which value, so messages with different flags set can hash alike and are separated by
// isEqual.
std::uint64_t ZCQPBICSWrapperMetadata::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(selfAttendeeEmail_);
  h ^= hashField(invitationStatus_);
  h ^= hashField(entityType_);
  h ^= hashField(invitationChangedPropertyFlagDate_);
  h ^= hashField(invitationChangedPropertyFlagTime_);
  h ^= hashField(invitationChangedPropertyFlagTitle_);
  h ^= hashField(invitationChangedPropertyFlagLocation_);
  h ^= hashField(invitationChangedPropertyFlagAttendeeComment_);
  h ^= hashField(invitationChangedPropertyFlagAttendeeStatus_);
  h ^= hashField(selfAttendeeUUID_);
  h ^= hashField(selfOrganizerEmail_);
  h ^= hashField(selfOrganizerUUID_);
  h ^= hashField(externalID_);
  h ^= hashField(attendeeStatus_);
  return h;
}

// ZCQPBICSWrapper

void ZCQPBICSWrapper::writeTo(DataWriter& writer) const {
  // The calendar data goes out as bytes with a length in front. An empty but present block is
  // written as 0A 00, while an absent one writes nothing.
  if (iCSData_) writer.writeBytes(1, *iCSData_);
  // Here the calendar is named by an embedded message, not by a string as in ZCQPBCalendarWrapper
  // and ZCQPBDeletionWrapper.
  if (calendarIdentifier_) writer.writeMessage(2, *calendarIdentifier_);
  if (calendarItemCount_.has()) writer.writeUInt32(3, calendarItemCount_.value());
  // A repeated field has no presence mark: each element is written with its own tag and an empty
  // list writes nothing. Empty strings are kept, as 22 00, so the number of keys survives the
  // trip.
  for (const auto& value : metadataKeys_) writer.writeString(4, value);
  // All keys are on the wire before the first value, and each list keeps its own order. Each
  // element is dereferenced, so the list must not contain null pointers.
  for (const auto& value : metadataValues_) writer.writeMessage(5, *value);
  if (syncID_) writer.writeString(6, *syncID_);
  if (oldCalendarIdentifier_) writer.writeString(7, *oldCalendarIdentifier_);
  // A double is written as a fixed eight bytes, so the exact value arrives, fractions included.
  // The reader must use fixed64Tag for it, not varintTag.
  if (taskCompletionDate_.has()) writer.writeDouble(8, taskCompletionDate_.value());
  if (oldIdentifier_) writer.writeString(9, *oldIdentifier_);
  if (nuevoIdentifier_) writer.writeString(10, *nuevoIdentifier_);
}

// Single fields overwrite and the two lists grow. Reading into an object that already holds
// metadata therefore adds to it, so a new object is needed for a result that reflects the input
// alone.
bool ZCQPBICSWrapper::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): iCSData_ = reader.readBytes(); return FieldRead::Read;
      case lengthDelimitedTag(2): return readEmbedded(reader, calendarIdentifier_);
      case varintTag(3): calendarItemCount_.set(reader.readUInt32()); return FieldRead::Read;
      // Each occurrence of field 4 adds one key at the end, which rebuilds the list in the order
      // in which it was written.
      case lengthDelimitedTag(4): metadataKeys_.push_back(reader.readString()); return FieldRead::Read;
      // readElement decodes one embedded record into the list and reports how that went, as
      // readEmbedded does for a single message.
      case lengthDelimitedTag(5): return readElement(reader, metadataValues_);
      case lengthDelimitedTag(6): syncID_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(7): oldCalendarIdentifier_ = reader.readString(); return FieldRead::Read;
      // The wire type is part of the tag: 8 * 8 + 1 = 65. The same field number sent as a varint
      // would have tag 64 and end up as Unknown.
      case fixed64Tag(8): taskCompletionDate_.set(reader.readDouble()); return FieldRead::Read;
      case lengthDelimitedTag(9): oldIdentifier_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(10): nuevoIdentifier_ = reader.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZCQPBICSWrapper::dictionaryRepresentation() const {
  Dictionary d;
  // Only the presence of the calendar data is shown, not its content. Keep the fixed text when
  // changing this method, since the data would otherwise appear wherever the Dictionary is
  // printed.
  if (iCSData_) d.set("iCSData", Value("<private>"));
  if (calendarIdentifier_) d.set("calendarIdentifier", Value(calendarIdentifier_->dictionaryRepresentation()));
  if (calendarItemCount_.has()) d.set("calendarItemCount", Value(calendarItemCount_.value()));
  // A list has no presence of its own, so an empty one is left out to match writeTo, which sends
  // nothing for it.
  if (!metadataKeys_.empty()) d.set("metadataKeys", Value(stringArray(metadataKeys_)));
  // Each metadata record is turned into its own Dictionary, in list order, so that the entries
  // line up with the order of the list as it is sent.
  if (!metadataValues_.empty()) d.set("metadataValues", Value(dictionaryArray(metadataValues_)));
  if (syncID_) d.set("syncID", Value(*syncID_));
  if (oldCalendarIdentifier_) d.set("oldCalendarIdentifier", Value(*oldCalendarIdentifier_));
  if (taskCompletionDate_.has()) d.set("taskCompletionDate", Value(taskCompletionDate_.value()));
  if (oldIdentifier_) d.set("oldIdentifier", Value(*oldIdentifier_));
  if (nuevoIdentifier_) d.set("nuevoIdentifier", Value(*nuevoIdentifier_));
  return d;
}

// Three kinds of member are involved. Strings, bytes and the key list are separate after the first
// line; the embedded identifier and the records in the value list are held by pointer and need the
// two lines after it.
std::shared_ptr<Codable> ZCQPBICSWrapper::copy() const {
  auto made = std::make_shared<ZCQPBICSWrapper>(*this);
  made->calendarIdentifier_ = copyField(calendarIdentifier_);
  // The list itself is already a copy at this point, but its elements still point to the records
  // of the original. Without this line, editing a metadata record in the copy would alter the
  // original as well.
  made->metadataValues_ = copyField(metadataValues_);
  return made;
}

// The target's former lists are replaced, not extended, which is the difference from mergeFrom.
void ZCQPBICSWrapper::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBICSWrapper>(copy());
}

// Merging follows two rules here: single fields are replaced by those other has, and lists are
// joined. Merging the same message twice therefore leaves the single fields as they were after the
// first time but doubles the metadata.
void ZCQPBICSWrapper::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(iCSData_, o->iCSData_);
  mergeField(calendarIdentifier_, o->calendarIdentifier_);
  takeIfPresent(calendarItemCount_, o->calendarItemCount_);
  // Keys of other go to the end and duplicates are kept: {"a"} merged with {"a", "b"} gives {"a",
  // "a", "b"}.
  metadataKeys_.insert(metadataKeys_.end(), o->metadataKeys_.begin(), o->metadataKeys_.end());
  // Has to treat the values as the line above treats the keys, by adding them at the end, if an
  // entry's place in one list is to match its place in the other.
  mergeField(metadataValues_, o->metadataValues_);
  takeIfPresent(syncID_, o->syncID_);
  takeIfPresent(oldCalendarIdentifier_, o->oldCalendarIdentifier_);
  takeIfPresent(taskCompletionDate_, o->taskCompletionDate_);
  takeIfPresent(oldIdentifier_, o->oldIdentifier_);
  takeIfPresent(nuevoIdentifier_, o->nuevoIdentifier_);
}

// The order of the lists counts: keys {"a", "b"} and {"b", "a"} are unequal. The keys are compared
// as strings, the values record by record through fieldsEqual because the list holds pointers.
bool ZCQPBICSWrapper::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return iCSData_ == o->iCSData_ &&
         fieldsEqual(calendarIdentifier_, o->calendarIdentifier_) &&
         calendarItemCount_ == o->calendarItemCount_ &&
         metadataKeys_ == o->metadataKeys_ &&
         fieldsEqual(metadataValues_, o->metadataValues_) &&
         syncID_ == o->syncID_ &&
         oldCalendarIdentifier_ == o->oldCalendarIdentifier_ &&
         taskCompletionDate_ == o->taskCompletionDate_ &&
         oldIdentifier_ == o->oldIdentifier_ &&
         nuevoIdentifier_ == o->nuevoIdentifier_;
}

// The calendar data is hashed together with the rest, so the cost grows with its size. Code that
// hashes the same wrapper often should keep the result.
std::uint64_t ZCQPBICSWrapper::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(iCSData_);
  h ^= hashField(calendarIdentifier_);
  h ^= hashField(calendarItemCount_);
  // The list of strings has its own helper, while the list of records goes through hashField like
  // a single message. Both lists must take part or be left out here according to isEqual.
  h ^= hashStrings(metadataKeys_);
  h ^= hashField(metadataValues_);
  h ^= hashField(syncID_);
  h ^= hashField(oldCalendarIdentifier_);
  h ^= hashField(taskCompletionDate_);
  h ^= hashField(oldIdentifier_);
  h ^= hashField(nuevoIdentifier_);
  return h;
}

// ZCQPBDeletionWrapper

void ZCQPBDeletionWrapper::writeTo(DataWriter& writer) const {
  // All fields are optional on the wire, so a deletion without a syncId can be encoded. Whoever
  // acts on the message has to check which fields arrived.
  if (syncId_) writer.writeString(1, *syncId_);
  if (type_.has()) writer.writeUInt32(2, type_.value());
  if (calendarIdentifier_) writer.writeString(3, *calendarIdentifier_);
}

// The type is a number in this message, and its tag is 2 * 8 = 16. As a text, as in
// ZCQPBCalendarAttributes, it would have tag 18 and would not be accepted here.
bool ZCQPBDeletionWrapper::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): syncId_ = reader.readString(); return FieldRead::Read;
      case varintTag(2): type_.set(reader.readUInt32()); return FieldRead::Read;
      case lengthDelimitedTag(3): calendarIdentifier_ = reader.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// The key is spelled "syncId", whereas ZCQPBICSWrapper uses "syncID". Code that looks the value up
// in both Dictionaries has to use the two spellings.
Dictionary ZCQPBDeletionWrapper::dictionaryRepresentation() const {
  Dictionary d;
  if (syncId_) d.set("syncId", Value(*syncId_));
  if (type_.has()) d.set("type", Value(type_.value()));
  if (calendarIdentifier_) d.set("calendarIdentifier", Value(*calendarIdentifier_));
  return d;
}

// Two strings and a number are held by value, so nothing is left to duplicate after the members
// are copied.
std::shared_ptr<Codable> ZCQPBDeletionWrapper::copy() const {
  auto made = std::make_shared<ZCQPBDeletionWrapper>(*this);
  return made;
}

// Replaces the syncId, type and calendar of the target together, so the target cannot end up
// describing a mixture of two deletions.
void ZCQPBDeletionWrapper::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBDeletionWrapper>(copy());
}

// Takes the three fields one at a time. If other has a syncId but no type, the result joins the
// new syncId with the old type, so merge only messages that speak of the same item.
void ZCQPBDeletionWrapper::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(syncId_, o->syncId_);
  takeIfPresent(type_, o->type_);
  takeIfPresent(calendarIdentifier_, o->calendarIdentifier_);
}

// Two deletions with the same syncId still differ if the type or the calendar does, and a calendar
// missing on one side only is also a difference.
bool ZCQPBDeletionWrapper::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return syncId_ == o->syncId_ &&
         type_ == o->type_ &&
         calendarIdentifier_ == o->calendarIdentifier_;
}

// syncId and calendarIdentifier_ are both texts and are combined without their position, so
// exchanging their contents gives the same hash. isEqual settles such cases.
std::uint64_t ZCQPBDeletionWrapper::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(syncId_);
  h ^= hashField(type_);
  h ^= hashField(calendarIdentifier_);
  return h;
}

// ZCQPBSetReminderComplete

void ZCQPBSetReminderComplete::writeTo(DataWriter& writer) const {
  // False is a meaningful value here: it is sent as 08 00 and can mark a reminder as not complete,
  // whereas a message without the field says nothing about it.
  if (isComplete_.has()) writer.writeBool(1, isComplete_.value());
  if (calendarName_) writer.writeString(2, *calendarName_);
  if (reminderTitle_) writer.writeString(3, *reminderTitle_);
  if (externalIdentifier_) writer.writeString(4, *externalIdentifier_);
}

// The flag has field number 1 and the three texts follow. Once decoded, a missing flag remains
// unset and can be told from false by its presence.
bool ZCQPBSetReminderComplete::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): isComplete_.set(reader.readBool()); return FieldRead::Read;
      case lengthDelimitedTag(2): calendarName_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(3): reminderTitle_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(4): externalIdentifier_ = reader.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// Calendar name and reminder title are shown in plain form together with the identifier. A flag of
// false is listed as such.
Dictionary ZCQPBSetReminderComplete::dictionaryRepresentation() const {
  Dictionary d;
  if (isComplete_.has()) d.set("isComplete", Value(isComplete_.value()));
  if (calendarName_) d.set("calendarName", Value(*calendarName_));
  if (reminderTitle_) d.set("reminderTitle", Value(*reminderTitle_));
  if (externalIdentifier_) d.set("externalIdentifier", Value(*externalIdentifier_));
  return d;
}

// Makes an independent message. The envelope's copy runs each embedded record through copyField,
// so that an envelope and its copy do not share this record.
std::shared_ptr<Codable> ZCQPBSetReminderComplete::copy() const {
  auto made = std::make_shared<ZCQPBSetReminderComplete>(*this);
  return made;
}

// The target loses its own title and identifier even where this message has none, so no part of an
// earlier reminder is left in it.
void ZCQPBSetReminderComplete::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBSetReminderComplete>(copy());
}

// A present flag replaces the old one whichever value it has: merging a message with isComplete
// false turns a completed state back.
void ZCQPBSetReminderComplete::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(isComplete_, o->isComplete_);
  takeIfPresent(calendarName_, o->calendarName_);
  takeIfPresent(reminderTitle_, o->reminderTitle_);
  takeIfPresent(externalIdentifier_, o->externalIdentifier_);
}

// Names and titles count as well as the identifier. The same reminder sent again after its title
// changed gives an unequal message.
bool ZCQPBSetReminderComplete::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return isComplete_ == o->isComplete_ &&
         calendarName_ == o->calendarName_ &&
         reminderTitle_ == o->reminderTitle_ &&
         externalIdentifier_ == o->externalIdentifier_;
}

// Title and calendar name go into the hash because isEqual compares them. A message must not be
// changed while a hashed container relies on its hash.
std::uint64_t ZCQPBSetReminderComplete::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(isComplete_);
  h ^= hashField(calendarName_);
  h ^= hashField(reminderTitle_);
  h ^= hashField(externalIdentifier_);
  return h;
}

// ZCQPBSetParticipantStatus

void ZCQPBSetParticipantStatus::writeTo(DataWriter& writer) const {
  // Status and span are small numbers and go out as varints: status 2 with span 1 gives 08 02 10
  // 01. Their meaning is not checked here, so an unknown status is sent and received like any
  // other.
  if (status_.has()) writer.writeUInt32(1, status_.value());
  if (span_.has()) writer.writeUInt32(2, span_.value());
  if (itemIdentifier_) writer.writeString(3, *itemIdentifier_);
  if (storeIdentifier_) writer.writeString(4, *storeIdentifier_);
}

// Both identifiers are plain strings here, the store's included, which is an embedded message in
// ZCQPBCalendarWrapper.
bool ZCQPBSetParticipantStatus::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): status_.set(reader.readUInt32()); return FieldRead::Read;
      case varintTag(2): span_.set(reader.readUInt32()); return FieldRead::Read;
      case lengthDelimitedTag(3): itemIdentifier_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(4): storeIdentifier_ = reader.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// Status and span appear as raw numbers, without names for their values. A zero is listed if it
// was set, so it can be told from a missing status.
Dictionary ZCQPBSetParticipantStatus::dictionaryRepresentation() const {
  Dictionary d;
  if (status_.has()) d.set("status", Value(status_.value()));
  if (span_.has()) d.set("span", Value(span_.value()));
  if (itemIdentifier_) d.set("itemIdentifier", Value(*itemIdentifier_));
  if (storeIdentifier_) d.set("storeIdentifier", Value(*storeIdentifier_));
  return d;
}

// Neither identifier is an embedded message, so the copied members are all there is and no
// copyField line follows.
std::shared_ptr<Codable> ZCQPBSetParticipantStatus::copy() const {
  auto made = std::make_shared<ZCQPBSetParticipantStatus>(*this);
  return made;
}

// Status, span and both identifiers are replaced as one, which keeps the answer tied to the item
// it was given for.
void ZCQPBSetParticipantStatus::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBSetParticipantStatus>(copy());
}

// Status and item are merged independently. Merging answers to two different invitations would
// join the later status to whichever item identifier was present last.
void ZCQPBSetParticipantStatus::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(status_, o->status_);
  takeIfPresent(span_, o->span_);
  takeIfPresent(itemIdentifier_, o->itemIdentifier_);
  takeIfPresent(storeIdentifier_, o->storeIdentifier_);
}

// Two answers to the same invitation are unequal when their status differs. To find out whether
// they concern one item, compare the item and store identifiers instead.
bool ZCQPBSetParticipantStatus::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return status_ == o->status_ &&
         span_ == o->span_ &&
         itemIdentifier_ == o->itemIdentifier_ &&
         storeIdentifier_ == o->storeIdentifier_;
}

// Status and span are of one kind and are combined without their position, so status 1 with span 2
// and status 2 with span 1 hash alike. isEqual keeps them apart.
std::uint64_t ZCQPBSetParticipantStatus::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(status_);
  h ^= hashField(span_);
  h ^= hashField(itemIdentifier_);
  h ^= hashField(storeIdentifier_);
  return h;
}

// ZCQPBSetAlarmSnooze

void ZCQPBSetAlarmSnooze::writeTo(DataWriter& writer) const {
  // A double, sent as a fixed eight bytes after a one-byte tag, nine in all whatever the amount.
  // Fields 2 to 4 have the same numbers and names as in ZCQPBSetReminderComplete, but field 1
  // differs in type, so the messages cannot be read as each other.
  if (snoozeAmount_.has()) writer.writeDouble(1, snoozeAmount_.value());
  if (calendarName_) writer.writeString(2, *calendarName_);
  if (reminderTitle_) writer.writeString(3, *reminderTitle_);
  if (externalIdentifier_) writer.writeString(4, *externalIdentifier_);
  if (alarmIdentifier_) writer.writeString(5, *alarmIdentifier_);
  if (itemIdentifier_) writer.writeString(6, *itemIdentifier_);
  if (storeIdentifier_) writer.writeString(7, *storeIdentifier_);
}

// The amount is expected under tag 1 * 8 + 1 = 9. A varint in field 1 has tag 8, matches no case
// and leaves the amount unset.
bool ZCQPBSetAlarmSnooze::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case fixed64Tag(1): snoozeAmount_.set(reader.readDouble()); return FieldRead::Read;
      case lengthDelimitedTag(2): calendarName_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(3): reminderTitle_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(4): externalIdentifier_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(5): alarmIdentifier_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(6): itemIdentifier_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(7): storeIdentifier_ = reader.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// Four of the seven fields are identifiers and two are names. All are listed when present, so the
// Dictionary shows by which of them a message describes its alarm.
Dictionary ZCQPBSetAlarmSnooze::dictionaryRepresentation() const {
  Dictionary d;
  if (snoozeAmount_.has()) d.set("snoozeAmount", Value(snoozeAmount_.value()));
  if (calendarName_) d.set("calendarName", Value(*calendarName_));
  if (reminderTitle_) d.set("reminderTitle", Value(*reminderTitle_));
  if (externalIdentifier_) d.set("externalIdentifier", Value(*externalIdentifier_));
  if (alarmIdentifier_) d.set("alarmIdentifier", Value(*alarmIdentifier_));
  if (itemIdentifier_) d.set("itemIdentifier", Value(*itemIdentifier_));
  if (storeIdentifier_) d.set("storeIdentifier", Value(*storeIdentifier_));
  return d;
}

// The amount and the strings are copied by value, and the new message can be changed without
// touching this one.
std::shared_ptr<Codable> ZCQPBSetAlarmSnooze::copy() const {
  auto made = std::make_shared<ZCQPBSetAlarmSnooze>(*this);
  return made;
}

// Identifiers the target held and this message lacks are removed. Left in place, they could point
// to another alarm than the new ones do.
void ZCQPBSetAlarmSnooze::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBSetAlarmSnooze>(copy());
}

// The identifiers are taken one by one, so a merge of messages for two alarms can leave an alarm
// identifier of one next to an item identifier of the other.
void ZCQPBSetAlarmSnooze::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(snoozeAmount_, o->snoozeAmount_);
  takeIfPresent(calendarName_, o->calendarName_);
  takeIfPresent(reminderTitle_, o->reminderTitle_);
  takeIfPresent(externalIdentifier_, o->externalIdentifier_);
  takeIfPresent(alarmIdentifier_, o->alarmIdentifier_);
  takeIfPresent(itemIdentifier_, o->itemIdentifier_);
  takeIfPresent(storeIdentifier_, o->storeIdentifier_);
}

// The amount is compared exactly, without a tolerance. That works for a message that went over the
// wire, since all eight bytes of the double are sent.
bool ZCQPBSetAlarmSnooze::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return snoozeAmount_ == o->snoozeAmount_ &&
         calendarName_ == o->calendarName_ &&
         reminderTitle_ == o->reminderTitle_ &&
         externalIdentifier_ == o->externalIdentifier_ &&
         alarmIdentifier_ == o->alarmIdentifier_ &&
         itemIdentifier_ == o->itemIdentifier_ &&
         storeIdentifier_ == o->storeIdentifier_;
}

// Hashes the amount as well as the six texts, so two snoozes of one alarm with different amounts
// usually fall into different places of a hashed container.
std::uint64_t ZCQPBSetAlarmSnooze::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(snoozeAmount_);
  h ^= hashField(calendarName_);
  h ^= hashField(reminderTitle_);
  h ^= hashField(externalIdentifier_);
  h ^= hashField(alarmIdentifier_);
  h ^= hashField(itemIdentifier_);
  h ^= hashField(storeIdentifier_);
  return h;
}

// ZCQPBDeleteEvent

void ZCQPBDeleteEvent::writeTo(DataWriter& writer) const {
  // The span was given the last number, 7, after the texts, whereas in ZCQPBSetParticipantStatus
  // it is field 2. Code for the two messages must not assume a common layout.
  if (eventIdentifier_) writer.writeString(1, *eventIdentifier_);
  if (eventTitle_) writer.writeString(2, *eventTitle_);
  // Sent as eight fixed bytes, so the start arrives exactly as it was set and can be compared with
  // a stored value without loss from rounding.
  if (eventStart_.has()) writer.writeDouble(3, eventStart_.value());
  if (calendarIdentifier_) writer.writeString(4, *calendarIdentifier_);
  if (calendarTitle_) writer.writeString(5, *calendarTitle_);
  if (storeIdentifier_) writer.writeString(6, *storeIdentifier_);
  if (span_.has()) writer.writeUInt32(7, span_.value());
}

// The three wire types of this message lead to different tags: text in field 1 gives 10, the
// double in field 3 gives 25 and the number in field 7 gives 56.
bool ZCQPBDeleteEvent::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): eventIdentifier_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(2): eventTitle_ = reader.readString(); return FieldRead::Read;
      case fixed64Tag(3): eventStart_.set(reader.readDouble()); return FieldRead::Read;
      case lengthDelimitedTag(4): calendarIdentifier_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(5): calendarTitle_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(6): storeIdentifier_ = reader.readString(); return FieldRead::Read;
      case varintTag(7): span_.set(reader.readUInt32()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// Event and calendar titles are shown as they are, and the start as a bare number.
Dictionary ZCQPBDeleteEvent::dictionaryRepresentation() const {
  Dictionary d;
  if (eventIdentifier_) d.set("eventIdentifier", Value(*eventIdentifier_));
  if (eventTitle_) d.set("eventTitle", Value(*eventTitle_));
  if (eventStart_.has()) d.set("eventStart", Value(eventStart_.value()));
  if (calendarIdentifier_) d.set("calendarIdentifier", Value(*calendarIdentifier_));
  if (calendarTitle_) d.set("calendarTitle", Value(*calendarTitle_));
  if (storeIdentifier_) d.set("storeIdentifier", Value(*storeIdentifier_));
  if (span_.has()) d.set("span", Value(span_.value()));
  return d;
}

// The texts, the start and the span are values, so nothing remains shared between this message and
// the copy.
std::shared_ptr<Codable> ZCQPBDeleteEvent::copy() const {
  auto made = std::make_shared<ZCQPBDeleteEvent>(*this);
  return made;
}

// Replaces the whole description of the event. Since a deletion is carried out from these fields,
// a leftover identifier from an earlier message would be harmful, and the full assignment prevents
// it.
void ZCQPBDeleteEvent::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBDeleteEvent>(copy());
}

// Fields come over one at a time. Merge only messages about the same event, because an identifier
// from one and a start from the other would describe an event that neither of them meant.
void ZCQPBDeleteEvent::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(eventIdentifier_, o->eventIdentifier_);
  takeIfPresent(eventTitle_, o->eventTitle_);
  takeIfPresent(eventStart_, o->eventStart_);
  takeIfPresent(calendarIdentifier_, o->calendarIdentifier_);
  takeIfPresent(calendarTitle_, o->calendarTitle_);
  takeIfPresent(storeIdentifier_, o->storeIdentifier_);
  takeIfPresent(span_, o->span_);
}

// The titles are part of the comparison, so a request made before and one made after the event was
// renamed are unequal although both identifiers match.
bool ZCQPBDeleteEvent::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return eventIdentifier_ == o->eventIdentifier_ &&
         eventTitle_ == o->eventTitle_ &&
         eventStart_ == o->eventStart_ &&
         calendarIdentifier_ == o->calendarIdentifier_ &&
         calendarTitle_ == o->calendarTitle_ &&
         storeIdentifier_ == o->storeIdentifier_ &&
         span_ == o->span_;
}

// Five of the seven fields are texts. Exchanging the contents of any two leaves the hash
// unchanged, which isEqual then sorts out.
std::uint64_t ZCQPBDeleteEvent::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(eventIdentifier_);
  h ^= hashField(eventTitle_);
  h ^= hashField(eventStart_);
  h ^= hashField(calendarIdentifier_);
  h ^= hashField(calendarTitle_);
  h ^= hashField(storeIdentifier_);
  h ^= hashField(span_);
  return h;
}

// ZCQPBProtoBuffMessage

void ZCQPBProtoBuffMessage::writeTo(DataWriter& writer) const {
  // Each record that is set is written, so it is up to the sender to set just one. The numbers
  // fall into two groups, 1 to 4 for the synchronised data and 10 to 13 for the device's changes,
  // and the numbers between are not used here.
  if (storeWrapper_) writer.writeMessage(1, *storeWrapper_);
  if (calendarWrapper_) writer.writeMessage(2, *calendarWrapper_);
  if (iCSWrapper_) writer.writeMessage(3, *iCSWrapper_);
  if (deletionWrapper_) writer.writeMessage(4, *deletionWrapper_);
  if (setReminderComplete_) writer.writeMessage(10, *setReminderComplete_);
  if (setParticipantStatus_) writer.writeMessage(11, *setParticipantStatus_);
  if (setAlarmSnooze_) writer.writeMessage(12, *setAlarmSnooze_);
  if (deleteEvent_) writer.writeMessage(13, *deleteEvent_);
  // A fixed four bytes instead of a varint, so this field takes six bytes for any packet number:
  // two for the tag 20 * 8 + 5 = 165 and four for the value.
  if (packetNumber_.has()) writer.writeFixed32(20, packetNumber_.value());
}

// Which record is present after decoding tells the receiver what kind of message it has; there is
// no separate field for the kind. A record under a number not listed is reported as Unknown and
// sets nothing.
bool ZCQPBProtoBuffMessage::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): return readEmbedded(reader, storeWrapper_);
      case lengthDelimitedTag(2): return readEmbedded(reader, calendarWrapper_);
      case lengthDelimitedTag(3): return readEmbedded(reader, iCSWrapper_);
      case lengthDelimitedTag(4): return readEmbedded(reader, deletionWrapper_);
      case lengthDelimitedTag(10): return readEmbedded(reader, setReminderComplete_);
      case lengthDelimitedTag(11): return readEmbedded(reader, setParticipantStatus_);
      case lengthDelimitedTag(12): return readEmbedded(reader, setAlarmSnooze_);
      case lengthDelimitedTag(13): return readEmbedded(reader, deleteEvent_);
      // Needs fixed32Tag to match writeFixed32. With varintTag the tag would be 160 instead of 165
      // and the packet number would stay unset.
      case fixed32Tag(20): packetNumber_.set(reader.readFixed32()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

// Nests the Dictionary of each record that is present, so one call shows the whole message. What
// ZCQPBICSWrapper withholds is withheld here too, because its own method builds that part.
Dictionary ZCQPBProtoBuffMessage::dictionaryRepresentation() const {
  Dictionary d;
  if (storeWrapper_) d.set("storeWrapper", Value(storeWrapper_->dictionaryRepresentation()));
  if (calendarWrapper_) d.set("calendarWrapper", Value(calendarWrapper_->dictionaryRepresentation()));
  // The key starts with a capital "ICSWrapper", unlike the member and unlike the other keys of
  // this map.
  if (iCSWrapper_) d.set("ICSWrapper", Value(iCSWrapper_->dictionaryRepresentation()));
  if (deletionWrapper_) d.set("deletionWrapper", Value(deletionWrapper_->dictionaryRepresentation()));
  if (setReminderComplete_) d.set("setReminderComplete", Value(setReminderComplete_->dictionaryRepresentation()));
  if (setParticipantStatus_) d.set("setParticipantStatus", Value(setParticipantStatus_->dictionaryRepresentation()));
  if (setAlarmSnooze_) d.set("setAlarmSnooze", Value(setAlarmSnooze_->dictionaryRepresentation()));
  if (deleteEvent_) d.set("deleteEvent", Value(deleteEvent_->dictionaryRepresentation()));
  if (packetNumber_.has()) d.set("packetNumber", Value(packetNumber_.value()));
  return d;
}

// All fields but the packet number are held by pointer, so each needs its own copyField line. A
// record added to the envelope and forgotten here would be shared between the original and the
// copy, and nothing would report it.
std::shared_ptr<Codable> ZCQPBProtoBuffMessage::copy() const {
  auto made = std::make_shared<ZCQPBProtoBuffMessage>(*this);
  made->storeWrapper_ = copyField(storeWrapper_);
  made->calendarWrapper_ = copyField(calendarWrapper_);
  made->iCSWrapper_ = copyField(iCSWrapper_);
  made->deletionWrapper_ = copyField(deletionWrapper_);
  made->setReminderComplete_ = copyField(setReminderComplete_);
  made->setParticipantStatus_ = copyField(setParticipantStatus_);
  made->setAlarmSnooze_ = copyField(setAlarmSnooze_);
  made->deleteEvent_ = copyField(deleteEvent_);
  return made;
}

// The target gets its own copies of all the records. Records it held before and this envelope
// lacks are dropped, so the target does not end up with two kinds at once.
void ZCQPBProtoBuffMessage::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) *o = *std::static_pointer_cast<ZCQPBProtoBuffMessage>(copy());
}

// Merging envelopes of different kinds gives one with both records set: a store wrapper merged
// with a deletion wrapper leaves the two side by side. Envelopes of the same kind have their
// records merged with each other.
void ZCQPBProtoBuffMessage::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  mergeField(storeWrapper_, o->storeWrapper_);
  mergeField(calendarWrapper_, o->calendarWrapper_);
  mergeField(iCSWrapper_, o->iCSWrapper_);
  mergeField(deletionWrapper_, o->deletionWrapper_);
  mergeField(setReminderComplete_, o->setReminderComplete_);
  mergeField(setParticipantStatus_, o->setParticipantStatus_);
  mergeField(setAlarmSnooze_, o->setAlarmSnooze_);
  mergeField(deleteEvent_, o->deleteEvent_);
  // The later packet number replaces the earlier one, so a merged envelope goes by the number of
  // the message merged last, if that had one.
  takeIfPresent(packetNumber_, o->packetNumber_);
}

// The packet number counts, so the same record sent in two packets gives unequal envelopes.
// Compare the embedded records to find repeated content.
bool ZCQPBProtoBuffMessage::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  if (!o) return false;
  return fieldsEqual(storeWrapper_, o->storeWrapper_) &&
         fieldsEqual(calendarWrapper_, o->calendarWrapper_) &&
         fieldsEqual(iCSWrapper_, o->iCSWrapper_) &&
         fieldsEqual(deletionWrapper_, o->deletionWrapper_) &&
         fieldsEqual(setReminderComplete_, o->setReminderComplete_) &&
         fieldsEqual(setParticipantStatus_, o->setParticipantStatus_) &&
         fieldsEqual(setAlarmSnooze_, o->setAlarmSnooze_) &&
         fieldsEqual(deleteEvent_, o->deleteEvent_) &&
         packetNumber_ == o->packetNumber_;
}

// Includes the packet number, in line with isEqual, so envelopes with the same record but
// different numbers are treated as different entries by a hashed container.
std::uint64_t ZCQPBProtoBuffMessage::hash() const {
  std::uint64_t h = 0;
  h ^= hashField(storeWrapper_);
  h ^= hashField(calendarWrapper_);
  h ^= hashField(iCSWrapper_);
  h ^= hashField(deletionWrapper_);
  h ^= hashField(setReminderComplete_);
  h ^= hashField(setParticipantStatus_);
  h ^= hashField(setAlarmSnooze_);
  h ^= hashField(deleteEvent_);
  h ^= hashField(packetNumber_);
  return h;
}

}  // namespace calendarsync

// The calendar sync wire records: the envelope, the store, calendar, calendar-item and
// deletion records the phone sends, and the four mutations the wrist device sends back.
//
// Field numbers, wire types and names are a contract with the wrist device. Every field is
// optional: a scalar carries a presence flag (its setter sets it), a string or bytes field is
// present when set. Fields are written in ascending field number; a reader skips unknown
// fields, and a nested record that fails to read fails the record that holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace calendarsync {

// The store a calendar belongs to.
class ZCQPBStoreID final : public platform::protobuf::Codable {
 public:
  // string persistentID = 1
  const std::optional<std::string>& persistentID() const { return persistentID_; }
  // Takes the string by value and moves it in, so an lvalue costs one copy and a temporary none.
  // Passing std::nullopt is how a string field is cleared, as strings have no setHas method here.
  // The getter returns a reference to this member, so a caller that kept that reference sees the
  // new content after this call.
  void setPersistentID(std::optional<std::string> value) { persistentID_ = std::move(value); }
  // Presence is the state of the optional, not the length of the text: after
  // setPersistentID(std::string()) this returns true, and it returns false after
  // setPersistentID(std::nullopt). Code that means "has some text" must test for emptiness too.
  bool hasPersistentID() const { return persistentID_.has_value(); }
  // bool isLocalStore = 2
  bool isLocalStore() const { return isLocalStore_.value(); }
  // Setting false is not the same as leaving the field alone, because the flag goes up with either
  // value. In protobuf encoding field 2 as a varint has the tag (2 << 3) | 0 = 16, so an explicit
  // false is the two bytes 10 00, while an absent field takes no bytes.
  void setIsLocalStore(bool value) { isLocalStore_.set(value); }
  // The getter above returns a bare bool with no sign of presence, so ask this first wherever a
  // missing answer and a false one must lead to different results.
  bool hasIsLocalStore() const { return isLocalStore_.has(); }
  // Changes the presence flag without supplying a value. Use it with false to withdraw the field;
  // to announce a value, call the plain setter, which handles value and flag together.
  void setHasIsLocalStore(bool has) { isLocalStore_.setHas(has); }

  // Const, so a record can be written more than once and to more than one writer without changing
  // what it holds. The order of the writes matters to the bytes, so a new field belongs at the
  // place its number gives it.
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  // The outcome comes back as a bool and the fields go into this object, so the caller has to
  // check the result before using them. A parent record must pass a false on, as one unreadable
  // nested record spoils the whole message.
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  // The return type is the base class, so a caller who needs the fields must cast the pointer
  // back, for example with std::static_pointer_cast<ZCQPBStoreID>. Since the class is final, the
  // dynamic type to expect is exactly this one.
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  // The target arrives as a plain Codable, so the signature alone does not ensure that it is a
  // ZCQPBStoreID. Callers should pass the same record type; the argument is a non-const reference
  // because it is the side that gets written.
  void copyTo(platform::protobuf::Codable& other) const override;
  // The direction is the reverse of copyTo: here this object is changed and the argument is only
  // read. Mixing the two up compiles without complaint when both records are non-const, so check
  // which side is meant to change.
  void mergeFrom(const platform::protobuf::Codable& other) override;
  // Presence belongs to what a record says, so comparing getters alone is not enough to tell a
  // field set to false from one that was left unset. A new field has to be brought into this
  // comparison by hand, because nothing generates it from the declarations.
  bool isEqual(const platform::protobuf::Codable& other) const override;
  // Must agree with isEqual: two records that compare equal have to give the same hash, or hashed
  // containers lose them. The hash may leave a field out, at the price of more collisions, but it
  // must not use a difference that isEqual ignores.
  std::uint64_t hash() const override;
  // The name is a literal because standard C++ leaves the text of typeid names to the
  // implementation. Renaming the class does not change the string, so both have to be edited
  // together.
  std::string className() const override { return "ZCQPBStoreID"; }

 private:
  // Starts empty, so a newly built record reports no persistentID until a setter or a read fills
  // it.
  std::optional<std::string> persistentID_;
  // A plain bool has two states and this field needs three: unset, false and true. The wrapper
  // holds the third one, which a string field gets from std::optional.
  platform::protobuf::OptionalField<bool> isLocalStore_;
};

// What the wrist device knows of a calendar store.
class ZCQPBStoreAttributes final : public platform::protobuf::Codable {
 public:
  // string name = 1
  const std::optional<std::string>& name() const { return name_; }
  // The name travels as a protobuf string, which is meant to be UTF-8 text. No check is made here,
  // so the caller has to hand over valid text; raw bytes belong in a bytes field such as those of
  // ZCQPBCalendarAttributes.
  void setName(std::optional<std::string> value) { name_ = std::move(value); }
  bool hasName() const { return name_.has_value(); }
  // uint32 defaultAlarmOffset = 2
  std::uint32_t defaultAlarmOffset() const { return defaultAlarmOffset_.value(); }
  // Unsigned, so a negative offset cannot be expressed: an int of -1 passed here converts to
  // 4294967295. A caller that works with signed offsets has to settle the sign before the call. As
  // a varint a small number stays short: 100 takes one byte and 900 takes two.
  void setDefaultAlarmOffset(std::uint32_t value) { defaultAlarmOffset_.set(value); }
  // An offset of 0 is a value like any other, so zero cannot serve as the mark for "no default
  // alarm offset was sent". This flag is what tells the two apart.
  bool hasDefaultAlarmOffset() const { return defaultAlarmOffset_.has(); }
  void setHasDefaultAlarmOffset(bool has) { defaultAlarmOffset_.setHas(has); }
  // uint32 type = 3
  std::uint32_t type() const { return type_.value(); }
  // A number here, whereas type in ZCQPBCalendarAttributes is a string. The setter takes any
  // uint32 without a range check, so code that switches on the value needs a branch for numbers it
  // does not know.
  void setType(std::uint32_t value) { type_.set(value); }
  bool hasType() const { return type_.has(); }
  void setHasType(bool has) { type_.setHas(has); }
  // bool isEnabled = 4
  bool isEnabled() const { return isEnabled_.value(); }
  // A store can be sent as disabled by setting false, which also marks the field present. Leaving
  // the setter uncalled says nothing about the state, and the reader then has to choose its own
  // default.
  void setIsEnabled(bool value) { isEnabled_.set(value); }
  bool hasIsEnabled() const { return isEnabled_.has(); }
  void setHasIsEnabled(bool has) { isEnabled_.setHas(has); }
  // bool isFacebook = 5
  bool isFacebook() const { return isFacebook_.value(); }
  void setIsFacebook(bool value) { isFacebook_.set(value); }
  bool hasIsFacebook() const { return isFacebook_.has(); }
  void setHasIsFacebook(bool has) { isFacebook_.setHas(has); }
  // bool usesSelfAttendee = 6
  bool usesSelfAttendee() const { return usesSelfAttendee_.value(); }
  // This flag and its neighbours are independent bools, each with its own field number and
  // presence flag, rather than bits of one mask. One can therefore be added or left out without
  // changing how the others are read.
  void setUsesSelfAttendee(bool value) { usesSelfAttendee_.set(value); }
  bool hasUsesSelfAttendee() const { return usesSelfAttendee_.has(); }
  void setHasUsesSelfAttendee(bool has) { usesSelfAttendee_.setHas(has); }
  // string constraintsDescriptionPath = 7
  const std::optional<std::string>& constraintsDescriptionPath() const { return constraintsDescriptionPath_; }
  // Stored and sent as plain text. Nothing in this setter opens or normalises the path, so two
  // spellings of one path count as different strings.
  void setConstraintsDescriptionPath(std::optional<std::string> value) { constraintsDescriptionPath_ = std::move(value); }
  bool hasConstraintsDescriptionPath() const { return constraintsDescriptionPath_.has_value(); }
  // string externalID = 8
  const std::optional<std::string>& externalID() const { return externalID_; }
  // Field 8, while the calendar record keeps its externalID at 29 and the item metadata at 13. The
  // same name does not mean the same number, so copy the value through the accessors and do not
  // reuse a number from another record.
  void setExternalID(std::optional<std::string> value) { externalID_ = std::move(value); }
  bool hasExternalID() const { return externalID_.has_value(); }
  // string externalModificationTag = 9
  const std::optional<std::string>& externalModificationTag() const { return externalModificationTag_; }
  void setExternalModificationTag(std::optional<std::string> value) { externalModificationTag_ = std::move(value); }
  bool hasExternalModificationTag() const { return externalModificationTag_.has_value(); }
  // string creatorBundleID = 10
  const std::optional<std::string>& creatorBundleID() const { return creatorBundleID_; }
  void setCreatorBundleID(std::optional<std::string> value) { creatorBundleID_ = std::move(value); }
  bool hasCreatorBundleID() const { return creatorBundleID_.has_value(); }
  // string creatorCodeSigningIdentity = 11
  const std::optional<std::string>& creatorCodeSigningIdentity() const { return creatorCodeSigningIdentity_; }
  // Independent of creatorBundleID: setting one neither sets nor clears the other. A reader that
  // needs both must ask both has methods.
  void setCreatorCodeSigningIdentity(std::optional<std::string> value) { creatorCodeSigningIdentity_ = std::move(value); }
  bool hasCreatorCodeSigningIdentity() const { return creatorCodeSigningIdentity_.has_value(); }
  // string accountPersistentID = 12
  const std::optional<std::string>& accountPersistentID() const { return accountPersistentID_; }
  // A string inside the attributes, unlike the store's own persistentID, which sits in the
  // separate ZCQPBStoreID record. ZCQPBStoreWrapper carries just the attributes, so a store change
  // holds no ZCQPBStoreID.
  void setAccountPersistentID(std::optional<std::string> value) { accountPersistentID_ = std::move(value); }
  bool hasAccountPersistentID() const { return accountPersistentID_.has_value(); }
  // bool supportsSharedCalendars = 13
  bool supportsSharedCalendars() const { return supportsSharedCalendars_.value(); }
  void setSupportsSharedCalendars(bool value) { supportsSharedCalendars_.set(value); }
  bool hasSupportsSharedCalendars() const { return supportsSharedCalendars_.has(); }
  void setHasSupportsSharedCalendars(bool has) { supportsSharedCalendars_.setHas(has); }
  // bool allowsTasks = 14
  bool allowsTasks() const { return allowsTasks_.value(); }
  // Separate from allowsEvents, so the four combinations of the two can all be expressed,
  // including a store that allows neither. Nothing here derives one from the other.
  void setAllowsTasks(bool value) { allowsTasks_.set(value); }
  bool hasAllowsTasks() const { return allowsTasks_.has(); }
  void setHasAllowsTasks(bool has) { allowsTasks_.setHas(has); }
  // bool allowsEvents = 15
  bool allowsEvents() const { return allowsEvents_.value(); }
  void setAllowsEvents(bool value) { allowsEvents_.set(value); }
  bool hasAllowsEvents() const { return allowsEvents_.has(); }
  void setHasAllowsEvents(bool has) { allowsEvents_.setHas(has); }
  // bool allowsCalendarAddDeleteModify = 16
  bool allowsCalendarAddDeleteModify() const { return allowsCalendarAddDeleteModify_.value(); }
  // From number 16 on, a protobuf tag no longer fits in one byte: field 15 as a varint gives 15 <<
  // 3 = 120, while this one gives 16 << 3 = 128, written 80 01. The flag thus takes three bytes
  // where allowsEvents takes two.
  void setAllowsCalendarAddDeleteModify(bool value) { allowsCalendarAddDeleteModify_.set(value); }
  bool hasAllowsCalendarAddDeleteModify() const { return allowsCalendarAddDeleteModify_.has(); }
  void setHasAllowsCalendarAddDeleteModify(bool has) { allowsCalendarAddDeleteModify_.setHas(has); }
  // bool onlyCreatorCanModify = 17
  bool onlyCreatorCanModify() const { return onlyCreatorCanModify_.value(); }
  // Holds the rule as data only. This record does not compare it with creatorBundleID or
  // creatorCodeSigningIdentity; whoever applies the rule has to do that.
  void setOnlyCreatorCanModify(bool value) { onlyCreatorCanModify_.set(value); }
  bool hasOnlyCreatorCanModify() const { return onlyCreatorCanModify_.has(); }
  void setHasOnlyCreatorCanModify(bool has) { onlyCreatorCanModify_.setHas(has); }
  // bool snoozeAlarmRequiresDetach = 18
  bool snoozeAlarmRequiresDetach() const { return snoozeAlarmRequiresDetach_.value(); }
  void setSnoozeAlarmRequiresDetach(bool value) { snoozeAlarmRequiresDetach_.set(value); }
  bool hasSnoozeAlarmRequiresDetach() const { return snoozeAlarmRequiresDetach_.has(); }
  void setHasSnoozeAlarmRequiresDetach(bool has) { snoozeAlarmRequiresDetach_.setHas(has); }
  // bool supportsAlarmAcknowledgedDate = 19
  bool supportsAlarmAcknowledgedDate() const { return supportsAlarmAcknowledgedDate_.value(); }
  void setSupportsAlarmAcknowledgedDate(bool value) { supportsAlarmAcknowledgedDate_.set(value); }
  bool hasSupportsAlarmAcknowledgedDate() const { return supportsAlarmAcknowledgedDate_.has(); }
  void setHasSupportsAlarmAcknowledgedDate(bool has) { supportsAlarmAcknowledgedDate_.setHas(has); }
  // bool isLocalStore = 20
  bool isLocalStore() const { return isLocalStore_.value(); }
  // The same name as field 2 of ZCQPBStoreID but a separate value with its own number, here 20.
  // The two records do not update each other, so code that fills both for one store has to keep
  // them in agreement.
  void setIsLocalStore(bool value) { isLocalStore_.set(value); }
  bool hasIsLocalStore() const { return isLocalStore_.has(); }
  void setHasIsLocalStore(bool has) { isLocalStore_.setHas(has); }

  // A field added to this class touches several places: accessors, member, this method, readFrom
  // and the copy, merge, compare, hash and dictionary methods. Missing one still compiles. Give it
  // a number that was not used before, since an older reader would take a reused number for the
  // old field.
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  // Because unknown numbers are skipped, a peer may send attributes that this class lacks and the
  // rest still reads. The wire type in the low three bits of a tag tells a reader how far to skip,
  // even for a field whose meaning it does not know.
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  // Absent fields matter most here: a record that holds just a few attributes is a partial one,
  // and only the presence flags can tell a merge which values the other side really supplied.
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBStoreAttributes"; }

 private:
  // The members stand in ascending field number, the same order as the accessors and the wire.
  // Keeping to it makes it easy to check that a method which lists the fields has left none out.
  std::optional<std::string> name_;
  platform::protobuf::OptionalField<std::uint32_t> defaultAlarmOffset_;
  // Four bytes wide to match uint32 on the wire. Widening the member alone would let a caller
  // store numbers that the declared wire type cannot carry.
  platform::protobuf::OptionalField<std::uint32_t> type_;
  platform::protobuf::OptionalField<bool> isEnabled_;
  platform::protobuf::OptionalField<bool> isFacebook_;
  platform::protobuf::OptionalField<bool> usesSelfAttendee_;
  std::optional<std::string> constraintsDescriptionPath_;
  std::optional<std::string> externalID_;
  std::optional<std::string> externalModificationTag_;
  std::optional<std::string> creatorBundleID_;
  std::optional<std::string> creatorCodeSigningIdentity_;
  std::optional<std::string> accountPersistentID_;
  platform::protobuf::OptionalField<bool> supportsSharedCalendars_;
  platform::protobuf::OptionalField<bool> allowsTasks_;
  platform::protobuf::OptionalField<bool> allowsEvents_;
  platform::protobuf::OptionalField<bool> allowsCalendarAddDeleteModify_;
  platform::protobuf::OptionalField<bool> onlyCreatorCanModify_;
  platform::protobuf::OptionalField<bool> snoozeAlarmRequiresDetach_;
  platform::protobuf::OptionalField<bool> supportsAlarmAcknowledgedDate_;
  platform::protobuf::OptionalField<bool> isLocalStore_;
};

// A store change.
class ZCQPBStoreWrapper final : public platform::protobuf::Codable {
 public:
  // ZCQPBStoreAttributes attributes = 1
  const std::shared_ptr<ZCQPBStoreAttributes>& attributes() const { return attributes_; }
  // Keeps the caller's pointer, not a copy of the record. If the caller changes the attributes
  // afterwards, this wrapper changes with them, so build the record first or give up the pointer.
  // A null pointer clears the field.
  void setAttributes(std::shared_ptr<ZCQPBStoreAttributes> value) { attributes_ = std::move(value); }
  // A record that was set but has no fields filled still counts as present. In protobuf such a
  // record is a tag and a zero length, 0A 00 for field 1, while a null pointer stands for the
  // absent field.
  bool hasAttributes() const { return attributes_ != nullptr; }

  // A nested record is written with its length before its bytes, so the size must be known first.
  // With only the name "Home" set, the attributes are six bytes, 0A 04 48 6F 6D 65, and this
  // wrapper becomes 0A 06 followed by those six, eight in all.
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  // Has to create an attributes record before it can fill it, as the member starts out null. If
  // that inner read fails this one must fail too; otherwise the change would look like a store
  // with few attributes.
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  // Copying only the pointer would leave two wrappers that share one attributes record, where a
  // change through one shows in the other. Whoever edits the copying code should decide knowingly
  // between sharing the record and duplicating it.
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  // Comparing the two pointers would ask whether both wrappers hold the same object, which is a
  // different question from whether their attributes are equal. Either side may also be null, so
  // that case needs its own answer before the records are compared.
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBStoreWrapper"; }

 private:
  // Shared ownership keeps the attributes alive as long as any holder remains, even after the
  // wrapper is gone. A const wrapper still hands out a pointer to a mutable record, so const
  // protects the pointer here and not the attributes.
  std::shared_ptr<ZCQPBStoreAttributes> attributes_;
};

// The calendar of a calendar item.
class ZCQPBCalendarIdentifier final : public platform::protobuf::Codable {
 public:
  // string identifier = 1
  const std::optional<std::string>& identifier() const { return identifier_; }
  // The identifier sits one level down from the item: ZCQPBICSWrapper holds this record, and this
  // record holds the string. Reading it therefore takes a null check on the record and then a
  // presence check on the text.
  void setIdentifier(std::optional<std::string> value) { identifier_ = std::move(value); }
  bool hasIdentifier() const { return identifier_.has_value(); }
  // bool isDefaultLocalCalendar = 2
  bool isDefaultLocalCalendar() const { return isDefaultLocalCalendar_.value(); }
  // Can be set with or without an identifier, and neither setter touches the other field. A
  // receiver has to be ready for a record with one of them, both or neither.
  void setIsDefaultLocalCalendar(bool value) { isDefaultLocalCalendar_.set(value); }
  bool hasIsDefaultLocalCalendar() const { return isDefaultLocalCalendar_.has(); }
  void setHasIsDefaultLocalCalendar(bool has) { isDefaultLocalCalendar_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  // Returning false here makes the enclosing ZCQPBICSWrapper fail as well, and with it the
  // envelope, so one damaged calendar identifier costs the whole item change.
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBCalendarIdentifier"; }

 private:
  // Empty by default, which leaves a record that carries just the flag distinct from one that
  // carries an identifier of zero length.
  std::optional<std::string> identifier_;
  platform::protobuf::OptionalField<bool> isDefaultLocalCalendar_;
};

// What the wrist device knows of a calendar.
class ZCQPBCalendarAttributes final : public platform::protobuf::Codable {
 public:
  // string uUID = 1
  const std::optional<std::string>& uUID() const { return uUID_; }
  // The three accessor names differ in case: the getter is uUID, while the others are setUUID and
  // hasUUID. The value is kept as text and its form is not checked, so a UUID in capitals and the
  // same one in small letters compare as different strings.
  void setUUID(std::optional<std::string> value) { uUID_ = std::move(value); }
  bool hasUUID() const { return uUID_.has_value(); }
  // string title = 2
  const std::optional<std::string>& title() const { return title_; }
  // An empty title is kept as present and empty. To send no title at all, pass std::nullopt; a
  // receiver can then tell "the title is blank" from "nothing was said about the title".
  void setTitle(std::optional<std::string> value) { title_ = std::move(value); }
  bool hasTitle() const { return title_.has_value(); }
  // bool isReadonly = 3
  bool isReadonly() const { return isReadonly_.value(); }
  // Only records the state. No setter in this class consults it, so a calendar marked read-only
  // can still have its other attributes changed in memory.
  void setIsReadonly(bool value) { isReadonly_.set(value); }
  bool hasIsReadonly() const { return isReadonly_.has(); }
  void setHasIsReadonly(bool has) { isReadonly_.setHas(has); }
  // bool isHidden = 4
  bool isHidden() const { return isHidden_.value(); }
  void setIsHidden(bool value) { isHidden_.set(value); }
  bool hasIsHidden() const { return isHidden_.has(); }
  void setHasIsHidden(bool has) { isHidden_.setHas(has); }
  // bool isImmutable = 5
  bool isImmutable() const { return isImmutable_.value(); }
  void setIsImmutable(bool value) { isImmutable_.set(value); }
  bool hasIsImmutable() const { return isImmutable_.has(); }
  void setHasIsImmutable(bool has) { isImmutable_.setHas(has); }
  // bool isInbox = 6
  bool isInbox() const { return isInbox_.value(); }
  // The calendar flags are not exclusive: nothing here stops isInbox, isNotificationsCollection
  // and isSubscribed from being true together. Code that treats them as kinds of calendar needs
  // its own order of precedence.
  void setIsInbox(bool value) { isInbox_.set(value); }
  bool hasIsInbox() const { return isInbox_.has(); }
  void setHasIsInbox(bool has) { isInbox_.setHas(has); }
  // bool isNotificationsCollection = 7
  bool isNotificationsCollection() const { return isNotificationsCollection_.value(); }
  void setIsNotificationsCollection(bool value) { isNotificationsCollection_.set(value); }
  bool hasIsNotificationsCollection() const { return isNotificationsCollection_.has(); }
  void setHasIsNotificationsCollection(bool has) { isNotificationsCollection_.setHas(has); }
  // bool isSharingInvitation = 8
  bool isSharingInvitation() const { return isSharingInvitation_.value(); }
  void setIsSharingInvitation(bool value) { isSharingInvitation_.set(value); }
  bool hasIsSharingInvitation() const { return isSharingInvitation_.has(); }
  void setHasIsSharingInvitation(bool has) { isSharingInvitation_.setHas(has); }
  // bool isSubscribed = 9
  bool isSubscribed() const { return isSubscribed_.value(); }
  void setIsSubscribed(bool value) { isSubscribed_.set(value); }
  bool hasIsSubscribed() const { return isSubscribed_.has(); }
  void setHasIsSubscribed(bool has) { isSubscribed_.setHas(has); }
  // bool isHolidayCalendar = 10
  bool isHolidayCalendar() const { return isHolidayCalendar_.value(); }
  void setIsHolidayCalendar(bool value) { isHolidayCalendar_.set(value); }
  bool hasIsHolidayCalendar() const { return isHolidayCalendar_.has(); }
  void setHasIsHolidayCalendar(bool has) { isHolidayCalendar_.setHas(has); }
  // bool isFamilyCalendar = 11
  bool isFamilyCalendar() const { return isFamilyCalendar_.value(); }
  void setIsFamilyCalendar(bool value) { isFamilyCalendar_.set(value); }
  bool hasIsFamilyCalendar() const { return isFamilyCalendar_.has(); }
  void setHasIsFamilyCalendar(bool has) { isFamilyCalendar_.setHas(has); }
  // bool isIgnoringEventAlerts = 12
  bool isIgnoringEventAlerts() const { return isIgnoringEventAlerts_.value(); }
  // Separate from isIgnoringSharedCalendarNotifications, field 13. Turning one on leaves the other
  // as it was, and leaves its presence flag alone too.
  void setIsIgnoringEventAlerts(bool value) { isIgnoringEventAlerts_.set(value); }
  bool hasIsIgnoringEventAlerts() const { return isIgnoringEventAlerts_.has(); }
  void setHasIsIgnoringEventAlerts(bool has) { isIgnoringEventAlerts_.setHas(has); }
  // bool isIgnoringSharedCalendarNotifications = 13
  bool isIgnoringSharedCalendarNotifications() const { return isIgnoringSharedCalendarNotifications_.value(); }
  void setIsIgnoringSharedCalendarNotifications(bool value) { isIgnoringSharedCalendarNotifications_.set(value); }
  bool hasIsIgnoringSharedCalendarNotifications() const { return isIgnoringSharedCalendarNotifications_.has(); }
  void setHasIsIgnoringSharedCalendarNotifications(bool has) { isIgnoringSharedCalendarNotifications_.setHas(has); }
  // bool isSchedulingProhibited = 14
  bool isSchedulingProhibited() const { return isSchedulingProhibited_.value(); }
  void setIsSchedulingProhibited(bool value) { isSchedulingProhibited_.set(value); }
  bool hasIsSchedulingProhibited() const { return isSchedulingProhibited_.has(); }
  void setHasIsSchedulingProhibited(bool has) { isSchedulingProhibited_.setHas(has); }
  // bool isDefaultCalendarForStore = 15
  bool isDefaultCalendarForStore() const { return isDefaultCalendarForStore_.value(); }
  // Speaks of the calendar within its store. ZCQPBCalendarWrapper has two further default flags,
  // one for tasks and one for events, and setting this one changes neither of them.
  void setIsDefaultCalendarForStore(bool value) { isDefaultCalendarForStore_.set(value); }
  bool hasIsDefaultCalendarForStore() const { return isDefaultCalendarForStore_.has(); }
  void setHasIsDefaultCalendarForStore(bool has) { isDefaultCalendarForStore_.setHas(has); }
  // string type = 16
  const std::optional<std::string>& type() const { return type_; }
  // Text, unlike the uint32 type of ZCQPBStoreAttributes. The setters of the two classes share a
  // name but take different argument types, so generic code over both records cannot treat the
  // fields alike.
  void setType(std::optional<std::string> value) { type_ = std::move(value); }
  bool hasType() const { return type_.has_value(); }
  // bytes digest = 17
  const std::optional<platform::Data>& digest() const { return digest_; }
  // Bytes rather than a string, so any byte value is allowed, zero included, and the content need
  // not be valid UTF-8. The digest is supplied by the caller: none of the setters here recomputes
  // it, so it can fall behind if attributes change after it was set.
  void setDigest(std::optional<platform::Data> value) { digest_ = std::move(value); }
  bool hasDigest() const { return digest_.has_value(); }
  // string symbolicColorName = 18
  const std::optional<std::string>& symbolicColorName() const { return symbolicColorName_; }
  void setSymbolicColorName(std::optional<std::string> value) { symbolicColorName_ = std::move(value); }
  bool hasSymbolicColorName() const { return symbolicColorName_.has_value(); }
  // string colorString = 19
  const std::optional<std::string>& colorString() const { return colorString_; }
  // Kept apart from symbolicColorName; both may be present at once, and this class does not say
  // which wins. The text is passed on without being parsed as a colour.
  void setColorString(std::optional<std::string> value) { colorString_ = std::move(value); }
  bool hasColorString() const { return colorString_.has_value(); }
  // int32 displayOrder = 20
  std::int32_t displayOrder() const { return displayOrder_.value(); }
  // Signed, so an order below zero is allowed. Protobuf sign-extends a negative int32 to 64 bits,
  // which makes -1 take ten bytes plus the two-byte tag, while 1 takes a single byte after the
  // tag. Small non-negative orders are thus cheaper to send.
  void setDisplayOrder(std::int32_t value) { displayOrder_.set(value); }
  bool hasDisplayOrder() const { return displayOrder_.has(); }
  void setHasDisplayOrder(bool has) { displayOrder_.setHas(has); }
  // uint64 sharingStatus = 21
  std::uint64_t sharingStatus() const { return sharingStatus_.value(); }
  // A raw 64-bit number and not an enum type, so the compiler cannot catch a wrong constant. A
  // receiver should keep a default branch, as a newer sender may use a number that it does not
  // know.
  void setSharingStatus(std::uint64_t value) { sharingStatus_.set(value); }
  bool hasSharingStatus() const { return sharingStatus_.has(); }
  void setHasSharingStatus(bool has) { sharingStatus_.setHas(has); }
  // string sharedOwnerName = 22
  const std::optional<std::string>& sharedOwnerName() const { return sharedOwnerName_; }
  // Name and address of the shared owner are two independent fields; one can be present without
  // the other, so test each before showing or using it.
  void setSharedOwnerName(std::optional<std::string> value) { sharedOwnerName_ = std::move(value); }
  bool hasSharedOwnerName() const { return sharedOwnerName_.has_value(); }
  // string sharedOwnerAddress = 23
  const std::optional<std::string>& sharedOwnerAddress() const { return sharedOwnerAddress_; }
  void setSharedOwnerAddress(std::optional<std::string> value) { sharedOwnerAddress_ = std::move(value); }
  bool hasSharedOwnerAddress() const { return sharedOwnerAddress_.has_value(); }
  // uint64 sharingInvitationResponse = 24
  std::uint64_t sharingInvitationResponse() const { return sharingInvitationResponse_.value(); }
  // Three sharing numbers with similar names live in this record: sharingStatus at 21, this one at
  // 24 and invitationStatus at 35. They have the same C++ type, so passing one where another
  // belongs compiles without a warning.
  void setSharingInvitationResponse(std::uint64_t value) { sharingInvitationResponse_.set(value); }
  bool hasSharingInvitationResponse() const { return sharingInvitationResponse_.has(); }
  void setHasSharingInvitationResponse(bool has) { sharingInvitationResponse_.setHas(has); }
  // string publishedURLString = 25
  const std::optional<std::string>& publishedURLString() const { return publishedURLString_; }
  void setPublishedURLString(std::optional<std::string> value) { publishedURLString_ = std::move(value); }
  bool hasPublishedURLString() const { return publishedURLString_.has_value(); }
  // bool canBePublished = 26
  bool canBePublished() const { return canBePublished_.value(); }
  // Says what may be done, whereas isPublished says what has been done. The class does not tie
  // them together, nor does it tie either of them to publishedURLString.
  void setCanBePublished(bool value) { canBePublished_.set(value); }
  bool hasCanBePublished() const { return canBePublished_.has(); }
  void setHasCanBePublished(bool has) { canBePublished_.setHas(has); }
  // bool canBeShared = 27
  bool canBeShared() const { return canBeShared_.value(); }
  void setCanBeShared(bool value) { canBeShared_.set(value); }
  bool hasCanBeShared() const { return canBeShared_.has(); }
  void setHasCanBeShared(bool has) { canBeShared_.setHas(has); }
  // bool isPublished = 28
  bool isPublished() const { return isPublished_.value(); }
  void setIsPublished(bool value) { isPublished_.set(value); }
  bool hasIsPublished() const { return isPublished_.has(); }
  void setHasIsPublished(bool has) { isPublished_.setHas(has); }
  // string externalID = 29
  const std::optional<std::string>& externalID() const { return externalID_; }
  void setExternalID(std::optional<std::string> value) { externalID_ = std::move(value); }
  bool hasExternalID() const { return externalID_.has_value(); }
  // string externalIdentificationTag = 30
  const std::optional<std::string>& externalIdentificationTag() const { return externalIdentificationTag_; }
  void setExternalIdentificationTag(std::optional<std::string> value) { externalIdentificationTag_ = std::move(value); }
  bool hasExternalIdentificationTag() const { return externalIdentificationTag_.has_value(); }
  // string syncToken = 31
  const std::optional<std::string>& syncToken() const { return syncToken_; }
  // Opaque text as far as this record goes: it is carried but not parsed or compared with any
  // other token. Change it only by replacing the whole value.
  void setSyncToken(std::optional<std::string> value) { syncToken_ = std::move(value); }
  bool hasSyncToken() const { return syncToken_.has_value(); }
  // string externalModificationTag = 32
  const std::optional<std::string>& externalModificationTag() const { return externalModificationTag_; }
  void setExternalModificationTag(std::optional<std::string> value) { externalModificationTag_ = std::move(value); }
  bool hasExternalModificationTag() const { return externalModificationTag_.has_value(); }
  // bytes externalRepresentation = 33
  const std::optional<platform::Data>& externalRepresentation() const { return externalRepresentation_; }
  // May hold far more data than its neighbours. The argument is taken by value, so pass it with
  // std::move when the caller no longer needs the bytes; otherwise they are copied on the way in.
  void setExternalRepresentation(std::optional<platform::Data> value) { externalRepresentation_ = std::move(value); }
  bool hasExternalRepresentation() const { return externalRepresentation_.has_value(); }
  // uint64 supportedEntityTypes = 34
  std::uint64_t supportedEntityTypes() const { return supportedEntityTypes_.value(); }
  // A varint of up to 64 bits, whose length follows the value: 3 takes one byte, 300 takes two,
  // and a number with its top bit set takes ten.
  void setSupportedEntityTypes(std::uint64_t value) { supportedEntityTypes_.set(value); }
  bool hasSupportedEntityTypes() const { return supportedEntityTypes_.has(); }
  void setHasSupportedEntityTypes(bool has) { supportedEntityTypes_.setHas(has); }
  // uint64 invitationStatus = 35
  std::uint64_t invitationStatus() const { return invitationStatus_.value(); }
  // ZCQPBICSWrapperMetadata also has an invitationStatus, at number 2. This one belongs to the
  // calendar and that one to an item, so a change to one says nothing about the other.
  void setInvitationStatus(std::uint64_t value) { invitationStatus_.set(value); }
  bool hasInvitationStatus() const { return invitationStatus_.has(); }
  void setHasInvitationStatus(bool has) { invitationStatus_.setHas(has); }
  // bool hasBeenAlerted = 36
  bool hasBeenAlerted() const { return hasBeenAlerted_.value(); }
  // Mind the name: the field itself is called hasBeenAlerted, so this sets the value and not a
  // presence flag, although it looks like the setHas methods of the other fields.
  void setHasBeenAlerted(bool value) { hasBeenAlerted_.set(value); }
  // The doubled "has" is the presence test. hasBeenAlerted() returns the value instead, so calling
  // that one to find out whether the field was sent would read an explicit false as if it were
  // missing.
  bool hasHasBeenAlerted() const { return hasBeenAlerted_.has(); }
  // The presence counterpart, which with false withdraws the field altogether. Compare
  // setHasBeenAlerted(false), which keeps the field and sends the answer "no".
  void setHasHasBeenAlerted(bool has) { hasBeenAlerted_.setHas(has); }
  // string notes = 37
  const std::optional<std::string>& notes() const { return notes_; }
  void setNotes(std::optional<std::string> value) { notes_ = std::move(value); }
  bool hasNotes() const { return notes_.has_value(); }
  // string subCalAccountID = 39
  const std::optional<std::string>& subCalAccountID() const { return subCalAccountID_; }
  // The numbers go from 37 for notes straight to 39 here; this record does not use 38. Do not
  // close the gap by renumbering: a peer finds a field by its number, so moving pushKey from 40 to
  // 39 would make its text arrive as subCalAccountID.
  void setSubCalAccountID(std::optional<std::string> value) { subCalAccountID_ = std::move(value); }
  bool hasSubCalAccountID() const { return subCalAccountID_.has_value(); }
  // string pushKey = 40
  const std::optional<std::string>& pushKey() const { return pushKey_; }
  void setPushKey(std::optional<std::string> value) { pushKey_ = std::move(value); }
  bool hasPushKey() const { return pushKey_.has_value(); }
  // string selfIdentityDisplayName = 41
  const std::optional<std::string>& selfIdentityDisplayName() const { return selfIdentityDisplayName_; }
  // The self identity is spread over five flat string fields, 41 to 45, rather than a nested
  // record. There is no single presence test for the identity as a whole; each part has its own,
  // and any subset may arrive.
  void setSelfIdentityDisplayName(std::optional<std::string> value) { selfIdentityDisplayName_ = std::move(value); }
  bool hasSelfIdentityDisplayName() const { return selfIdentityDisplayName_.has_value(); }
  // string selfIdentityEmail = 42
  const std::optional<std::string>& selfIdentityEmail() const { return selfIdentityEmail_; }
  void setSelfIdentityEmail(std::optional<std::string> value) { selfIdentityEmail_ = std::move(value); }
  bool hasSelfIdentityEmail() const { return selfIdentityEmail_.has_value(); }
  // string selfIdentityAddressString = 43
  const std::optional<std::string>& selfIdentityAddressString() const { return selfIdentityAddressString_; }
  void setSelfIdentityAddressString(std::optional<std::string> value) { selfIdentityAddressString_ = std::move(value); }
  bool hasSelfIdentityAddressString() const { return selfIdentityAddressString_.has_value(); }
  // string selfIdentityFirstName = 44
  const std::optional<std::string>& selfIdentityFirstName() const { return selfIdentityFirstName_; }
  void setSelfIdentityFirstName(std::optional<std::string> value) { selfIdentityFirstName_ = std::move(value); }
  bool hasSelfIdentityFirstName() const { return selfIdentityFirstName_.has_value(); }
  // string selfIdentityLastName = 45
  const std::optional<std::string>& selfIdentityLastName() const { return selfIdentityLastName_; }
  void setSelfIdentityLastName(std::optional<std::string> value) { selfIdentityLastName_ = std::move(value); }
  bool hasSelfIdentityLastName() const { return selfIdentityLastName_.has_value(); }
  // string ownerIdentityDisplayName = 46
  const std::optional<std::string>& ownerIdentityDisplayName() const { return ownerIdentityDisplayName_; }
  // Repeats the five self identity fields for the owner at 46 to 50, so each owner number is the
  // matching self number plus five, as with 42 and 47 for the email. The C++ types are the same
  // too, which makes it easy to swap the two groups unnoticed.
  void setOwnerIdentityDisplayName(std::optional<std::string> value) { ownerIdentityDisplayName_ = std::move(value); }
  bool hasOwnerIdentityDisplayName() const { return ownerIdentityDisplayName_.has_value(); }
  // string ownerIdentityEmail = 47
  const std::optional<std::string>& ownerIdentityEmail() const { return ownerIdentityEmail_; }
  void setOwnerIdentityEmail(std::optional<std::string> value) { ownerIdentityEmail_ = std::move(value); }
  bool hasOwnerIdentityEmail() const { return ownerIdentityEmail_.has_value(); }
  // string ownerIdentityAddressString = 48
  const std::optional<std::string>& ownerIdentityAddressString() const { return ownerIdentityAddressString_; }
  void setOwnerIdentityAddressString(std::optional<std::string> value) { ownerIdentityAddressString_ = std::move(value); }
  bool hasOwnerIdentityAddressString() const { return ownerIdentityAddressString_.has_value(); }
  // string ownerIdentityFirstName = 49
  const std::optional<std::string>& ownerIdentityFirstName() const { return ownerIdentityFirstName_; }
  void setOwnerIdentityFirstName(std::optional<std::string> value) { ownerIdentityFirstName_ = std::move(value); }
  bool hasOwnerIdentityFirstName() const { return ownerIdentityFirstName_.has_value(); }
  // string ownerIdentityLastName = 50
  const std::optional<std::string>& ownerIdentityLastName() const { return ownerIdentityLastName_; }
  // The highest number in this record, 50. As a length-delimited field its tag is (50 << 3) | 2 =
  // 402, sent as the two bytes 92 03. A new attribute can take a number above it without
  // disturbing existing readers.
  void setOwnerIdentityLastName(std::optional<std::string> value) { ownerIdentityLastName_ = std::move(value); }
  bool hasOwnerIdentityLastName() const { return ownerIdentityLastName_.has_value(); }

  // Whatever order the setters ran in, the fields leave in the order of their numbers, so the same
  // content gives the same layout. Inserting a write in the wrong place would still be readable by
  // number but would break the ascending order.
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  // With this many fields a forgotten one is easy to miss: two calendars that differ only in that
  // field would then count as equal. Go through the member list below from top to bottom when
  // changing this method.
  bool isEqual(const platform::protobuf::Codable& other) const override;
  // The record can be changed after it has been hashed, since its setters are public. Do not
  // change one while it serves as a key in a hashed container, because it would stay in the bucket
  // of its old hash.
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBCalendarAttributes"; }

 private:
  // Two kinds of storage alternate below. Strings and bytes use std::optional and are cleared with
  // std::nullopt; numbers and bools use OptionalField and have a separate setHas. The choice
  // follows the field's type, not its importance.
  std::optional<std::string> uUID_;
  std::optional<std::string> title_;
  platform::protobuf::OptionalField<bool> isReadonly_;
  platform::protobuf::OptionalField<bool> isHidden_;
  platform::protobuf::OptionalField<bool> isImmutable_;
  platform::protobuf::OptionalField<bool> isInbox_;
  platform::protobuf::OptionalField<bool> isNotificationsCollection_;
  platform::protobuf::OptionalField<bool> isSharingInvitation_;
  platform::protobuf::OptionalField<bool> isSubscribed_;
  platform::protobuf::OptionalField<bool> isHolidayCalendar_;
  platform::protobuf::OptionalField<bool> isFamilyCalendar_;
  platform::protobuf::OptionalField<bool> isIgnoringEventAlerts_;
  platform::protobuf::OptionalField<bool> isIgnoringSharedCalendarNotifications_;
  platform::protobuf::OptionalField<bool> isSchedulingProhibited_;
  platform::protobuf::OptionalField<bool> isDefaultCalendarForStore_;
  std::optional<std::string> type_;
  // platform::Data and not std::string, which keeps binary content apart from text in the type
  // system, although both use the same length-delimited form on the wire.
  std::optional<platform::Data> digest_;
  std::optional<std::string> symbolicColorName_;
  std::optional<std::string> colorString_;
  platform::protobuf::OptionalField<std::int32_t> displayOrder_;
  platform::protobuf::OptionalField<std::uint64_t> sharingStatus_;
  std::optional<std::string> sharedOwnerName_;
  std::optional<std::string> sharedOwnerAddress_;
  platform::protobuf::OptionalField<std::uint64_t> sharingInvitationResponse_;
  std::optional<std::string> publishedURLString_;
  platform::protobuf::OptionalField<bool> canBePublished_;
  platform::protobuf::OptionalField<bool> canBeShared_;
  platform::protobuf::OptionalField<bool> isPublished_;
  std::optional<std::string> externalID_;
  std::optional<std::string> externalIdentificationTag_;
  std::optional<std::string> syncToken_;
  std::optional<std::string> externalModificationTag_;
  std::optional<platform::Data> externalRepresentation_;
  platform::protobuf::OptionalField<std::uint64_t> supportedEntityTypes_;
  platform::protobuf::OptionalField<std::uint64_t> invitationStatus_;
  platform::protobuf::OptionalField<bool> hasBeenAlerted_;
  std::optional<std::string> notes_;
  std::optional<std::string> subCalAccountID_;
  std::optional<std::string> pushKey_;
  std::optional<std::string> selfIdentityDisplayName_;
  std::optional<std::string> selfIdentityEmail_;
  std::optional<std::string> selfIdentityAddressString_;
  std::optional<std::string> selfIdentityFirstName_;
  std::optional<std::string> selfIdentityLastName_;
  std::optional<std::string> ownerIdentityDisplayName_;
  std::optional<std::string> ownerIdentityEmail_;
  std::optional<std::string> ownerIdentityAddressString_;
  std::optional<std::string> ownerIdentityFirstName_;
  std::optional<std::string> ownerIdentityLastName_;
};

// A calendar change.
class ZCQPBCalendarWrapper final : public platform::protobuf::Codable {
 public:
  // ZCQPBStoreID storeIdentifier = 1
  const std::shared_ptr<ZCQPBStoreID>& storeIdentifier() const { return storeIdentifier_; }
  // The store is given as a nested record, whereas the mutations from the wrist device carry
  // storeIdentifier as a plain string. Converting between them means going through persistentID,
  // with a check for null and for an absent string on the way.
  void setStoreIdentifier(std::shared_ptr<ZCQPBStoreID> value) { storeIdentifier_ = std::move(value); }
  bool hasStoreIdentifier() const { return storeIdentifier_ != nullptr; }
  // string calendarIdentifier = 2
  const std::optional<std::string>& calendarIdentifier() const { return calendarIdentifier_; }
  // A plain string here, while the field of the same name in ZCQPBICSWrapper is a nested record.
  // Both have the number 2 and the tag (2 << 3) | 2 = 18, so the bytes alone do not tell them
  // apart; the reader has to know which record it is in.
  void setCalendarIdentifier(std::optional<std::string> value) { calendarIdentifier_ = std::move(value); }
  bool hasCalendarIdentifier() const { return calendarIdentifier_.has_value(); }
  // ZCQPBCalendarAttributes attributes = 3
  const std::shared_ptr<ZCQPBCalendarAttributes>& attributes() const { return attributes_; }
  // The attributes have a uUID of their own, and this setter does not copy it into
  // calendarIdentifier or compare the two. The caller fills both, and a wrapper without attributes
  // can still name a calendar.
  void setAttributes(std::shared_ptr<ZCQPBCalendarAttributes> value) { attributes_ = std::move(value); }
  bool hasAttributes() const { return attributes_ != nullptr; }
  // bool isDefaultTaskCalendar = 4
  bool isDefaultTaskCalendar() const { return isDefaultTaskCalendar_.value(); }
  // A wrapper can be the default for tasks, for events, for both or for neither, as the two flags
  // are stored apart. They sit on the wrapper and not in the attributes, so replacing the
  // attributes leaves them as they were.
  void setIsDefaultTaskCalendar(bool value) { isDefaultTaskCalendar_.set(value); }
  bool hasIsDefaultTaskCalendar() const { return isDefaultTaskCalendar_.has(); }
  void setHasIsDefaultTaskCalendar(bool has) { isDefaultTaskCalendar_.setHas(has); }
  // bool isDefaultEventCalendar = 5
  bool isDefaultEventCalendar() const { return isDefaultEventCalendar_.value(); }
  void setIsDefaultEventCalendar(bool value) { isDefaultEventCalendar_.set(value); }
  bool hasIsDefaultEventCalendar() const { return isDefaultEventCalendar_.has(); }
  void setHasIsDefaultEventCalendar(bool has) { isDefaultEventCalendar_.setHas(has); }
  // string oldCalendarIdentifier = 6
  const std::optional<std::string>& oldCalendarIdentifier() const { return oldCalendarIdentifier_; }
  // Setting this does not move or change calendarIdentifier, so both can be present side by side.
  // A caller that replaces the identifier and wants to keep the former one must read it out before
  // overwriting it.
  void setOldCalendarIdentifier(std::optional<std::string> value) { oldCalendarIdentifier_ = std::move(value); }
  bool hasOldCalendarIdentifier() const { return oldCalendarIdentifier_.has_value(); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  // Two nested records are read here, the store identifier and the attributes, and either can make
  // the whole calendar change fail. The strings and flags around them do not rescue a record whose
  // nested part is damaged.
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  // For the two nested fields a merge has a choice that scalars do not have: replace the pointer,
  // or merge into the record it points to. Merging in place also alters the record for any other
  // holder of that pointer.
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBCalendarWrapper"; }

 private:
  // Null until set, so a method that walks the fields must test this pointer before going through
  // it. The same holds for attributes_ below.
  std::shared_ptr<ZCQPBStoreID> storeIdentifier_;
  std::optional<std::string> calendarIdentifier_;
  std::shared_ptr<ZCQPBCalendarAttributes> attributes_;
  platform::protobuf::OptionalField<bool> isDefaultTaskCalendar_;
  platform::protobuf::OptionalField<bool> isDefaultEventCalendar_;
  std::optional<std::string> oldCalendarIdentifier_;
};

// Per-item facts beside the iCalendar data of a calendar-item change.
class ZCQPBICSWrapperMetadata final : public platform::protobuf::Codable {
 public:
  // string selfAttendeeEmail = 1
  const std::optional<std::string>& selfAttendeeEmail() const { return selfAttendeeEmail_; }
  // Kept next to selfAttendeeUUID, number 10, without any link between them: setting the email
  // does not look up or clear the UUID. The organizer pair at 11 and 12 works the same way.
  void setSelfAttendeeEmail(std::optional<std::string> value) { selfAttendeeEmail_ = std::move(value); }
  bool hasSelfAttendeeEmail() const { return selfAttendeeEmail_.has_value(); }
  // uint64 invitationStatus = 2
  std::uint64_t invitationStatus() const { return invitationStatus_.value(); }
  void setInvitationStatus(std::uint64_t value) { invitationStatus_.set(value); }
  bool hasInvitationStatus() const { return invitationStatus_.has(); }
  void setHasInvitationStatus(bool has) { invitationStatus_.setHas(has); }
  // uint64 entityType = 3
  std::uint64_t entityType() const { return entityType_.value(); }
  // Belongs to one metadata record, so a wrapper with several metadataValues can hold a different
  // entityType for each of them. The number is stored as given, without a check against a list of
  // types.
  void setEntityType(std::uint64_t value) { entityType_.set(value); }
  bool hasEntityType() const { return entityType_.has(); }
  void setHasEntityType(bool has) { entityType_.setHas(has); }
  // bool invitationChangedPropertyFlagDate = 4
  bool invitationChangedPropertyFlagDate() const { return invitationChangedPropertyFlagDate_.value(); }
  // Despite its name this is a bool, not a date: it is one of six flags, fields 4 to 9, that
  // differ in the property they name. Each takes two bytes when sent, for instance 20 01 for a
  // true in field 4.
  void setInvitationChangedPropertyFlagDate(bool value) { invitationChangedPropertyFlagDate_.set(value); }
  bool hasInvitationChangedPropertyFlagDate() const { return invitationChangedPropertyFlagDate_.has(); }
  void setHasInvitationChangedPropertyFlagDate(bool has) { invitationChangedPropertyFlagDate_.setHas(has); }
  // bool invitationChangedPropertyFlagTime = 5
  bool invitationChangedPropertyFlagTime() const { return invitationChangedPropertyFlagTime_.value(); }
  // Date and time are flagged separately, so a changed start may need both setters called. Neither
  // implies the other here.
  void setInvitationChangedPropertyFlagTime(bool value) { invitationChangedPropertyFlagTime_.set(value); }
  bool hasInvitationChangedPropertyFlagTime() const { return invitationChangedPropertyFlagTime_.has(); }
  void setHasInvitationChangedPropertyFlagTime(bool has) { invitationChangedPropertyFlagTime_.setHas(has); }
  // bool invitationChangedPropertyFlagTitle = 6
  bool invitationChangedPropertyFlagTitle() const { return invitationChangedPropertyFlagTitle_.value(); }
  void setInvitationChangedPropertyFlagTitle(bool value) { invitationChangedPropertyFlagTitle_.set(value); }
  bool hasInvitationChangedPropertyFlagTitle() const { return invitationChangedPropertyFlagTitle_.has(); }
  void setHasInvitationChangedPropertyFlagTitle(bool has) { invitationChangedPropertyFlagTitle_.setHas(has); }
  // bool invitationChangedPropertyFlagLocation = 7
  bool invitationChangedPropertyFlagLocation() const { return invitationChangedPropertyFlagLocation_.value(); }
  void setInvitationChangedPropertyFlagLocation(bool value) { invitationChangedPropertyFlagLocation_.set(value); }
  bool hasInvitationChangedPropertyFlagLocation() const { return invitationChangedPropertyFlagLocation_.has(); }
  void setHasInvitationChangedPropertyFlagLocation(bool has) { invitationChangedPropertyFlagLocation_.setHas(has); }
  // bool invitationChangedPropertyFlagAttendeeComment = 8
  bool invitationChangedPropertyFlagAttendeeComment() const { return invitationChangedPropertyFlagAttendeeComment_.value(); }
  void setInvitationChangedPropertyFlagAttendeeComment(bool value) { invitationChangedPropertyFlagAttendeeComment_.set(value); }
  bool hasInvitationChangedPropertyFlagAttendeeComment() const { return invitationChangedPropertyFlagAttendeeComment_.has(); }
  void setHasInvitationChangedPropertyFlagAttendeeComment(bool has) { invitationChangedPropertyFlagAttendeeComment_.setHas(has); }
  // bool invitationChangedPropertyFlagAttendeeStatus = 9
  bool invitationChangedPropertyFlagAttendeeStatus() const { return invitationChangedPropertyFlagAttendeeStatus_.value(); }
  // A flag that the attendee status changed, not the status itself; the number is in
  // attendeeStatus, field 14. Setting one does not update the other, so a sender that reports a
  // new status has to deal with both.
  void setInvitationChangedPropertyFlagAttendeeStatus(bool value) { invitationChangedPropertyFlagAttendeeStatus_.set(value); }
  bool hasInvitationChangedPropertyFlagAttendeeStatus() const { return invitationChangedPropertyFlagAttendeeStatus_.has(); }
  void setHasInvitationChangedPropertyFlagAttendeeStatus(bool has) { invitationChangedPropertyFlagAttendeeStatus_.setHas(has); }
  // string selfAttendeeUUID = 10
  const std::optional<std::string>& selfAttendeeUUID() const { return selfAttendeeUUID_; }
  // Numbers 10 to 14 follow the run of flags, so the email of the attendee is field 1 and its UUID
  // field 10. Go by the number given above each accessor and not by how the names group together.
  void setSelfAttendeeUUID(std::optional<std::string> value) { selfAttendeeUUID_ = std::move(value); }
  bool hasSelfAttendeeUUID() const { return selfAttendeeUUID_.has_value(); }
  // string selfOrganizerEmail = 11
  const std::optional<std::string>& selfOrganizerEmail() const { return selfOrganizerEmail_; }
  void setSelfOrganizerEmail(std::optional<std::string> value) { selfOrganizerEmail_ = std::move(value); }
  bool hasSelfOrganizerEmail() const { return selfOrganizerEmail_.has_value(); }
  // string selfOrganizerUUID = 12
  const std::optional<std::string>& selfOrganizerUUID() const { return selfOrganizerUUID_; }
  void setSelfOrganizerUUID(std::optional<std::string> value) { selfOrganizerUUID_ = std::move(value); }
  bool hasSelfOrganizerUUID() const { return selfOrganizerUUID_.has_value(); }
  // string externalID = 13
  const std::optional<std::string>& externalID() const { return externalID_; }
  void setExternalID(std::optional<std::string> value) { externalID_ = std::move(value); }
  bool hasExternalID() const { return externalID_.has_value(); }
  // uint64 attendeeStatus = 14
  std::uint64_t attendeeStatus() const { return attendeeStatus_.value(); }
  // The same 64-bit type as invitationStatus, field 2, and the two are easy to confuse in a call.
  // Here too 0 is a real value once it has been set, so ask hasAttendeeStatus to learn whether one
  // was given.
  void setAttendeeStatus(std::uint64_t value) { attendeeStatus_.set(value); }
  bool hasAttendeeStatus() const { return attendeeStatus_.has(); }
  void setHasAttendeeStatus(bool has) { attendeeStatus_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  // Called once for every metadata value inside an item change. A failure in one of them fails the
  // item as a whole, so a bad entry is not simply dropped from the list.
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  // Compares one metadata record with another and knows nothing of the key it may be listed under,
  // because the keys are held by ZCQPBICSWrapper in a list of their own.
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBICSWrapperMetadata"; }

 private:
  std::optional<std::string> selfAttendeeEmail_;
  platform::protobuf::OptionalField<std::uint64_t> invitationStatus_;
  platform::protobuf::OptionalField<std::uint64_t> entityType_;
  // Six separate flags instead of one bit mask: an absent flag stays distinguishable from a false
  // one, which a single number with six bits could not express.
  platform::protobuf::OptionalField<bool> invitationChangedPropertyFlagDate_;
  platform::protobuf::OptionalField<bool> invitationChangedPropertyFlagTime_;
  platform::protobuf::OptionalField<bool> invitationChangedPropertyFlagTitle_;
  platform::protobuf::OptionalField<bool> invitationChangedPropertyFlagLocation_;
  platform::protobuf::OptionalField<bool> invitationChangedPropertyFlagAttendeeComment_;
  platform::protobuf::OptionalField<bool> invitationChangedPropertyFlagAttendeeStatus_;
  std::optional<std::string> selfAttendeeUUID_;
  std::optional<std::string> selfOrganizerEmail_;
  std::optional<std::string> selfOrganizerUUID_;
  std::optional<std::string> externalID_;
  platform::protobuf::OptionalField<std::uint64_t> attendeeStatus_;
};

// A calendar-item change: an event or reminder as iCalendar data (its text is private: the dictionary form leaves it out).
class ZCQPBICSWrapper final : public platform::protobuf::Codable {
 public:
  // bytes iCSData = 1
  const std::optional<platform::Data>& iCSData() const { return iCSData_; }
  // Bytes and not a string, so the iCalendar data passes through unaltered, including its line
  // ends. The setter does not parse it, which means that malformed data is noticed by the code
  // that later reads the calendar text and not here.
  void setICSData(std::optional<platform::Data> value) { iCSData_ = std::move(value); }
  bool hasICSData() const { return iCSData_.has_value(); }
  // ZCQPBCalendarIdentifier calendarIdentifier = 2
  const std::shared_ptr<ZCQPBCalendarIdentifier>& calendarIdentifier() const { return calendarIdentifier_; }
  // A nested record, not the bare string used by ZCQPBCalendarWrapper. For the identifier "abc"
  // the inner record is 0A 03 61 62 63, five bytes, and this field is 12 05 followed by those,
  // seven in all.
  void setCalendarIdentifier(std::shared_ptr<ZCQPBCalendarIdentifier> value) { calendarIdentifier_ = std::move(value); }
  bool hasCalendarIdentifier() const { return calendarIdentifier_ != nullptr; }
  // uint32 calendarItemCount = 3
  std::uint32_t calendarItemCount() const { return calendarItemCount_.value(); }
  // Not derived from iCSData: the caller states the count, and replacing the data leaves the old
  // number standing. Set both when building a change, since neither corrects the other.
  void setCalendarItemCount(std::uint32_t value) { calendarItemCount_.set(value); }
  bool hasCalendarItemCount() const { return calendarItemCount_.has(); }
  void setHasCalendarItemCount(bool has) { calendarItemCount_.setHas(has); }
  // repeated string metadataKeys = 4
  const std::vector<std::string>& metadataKeys() const { return metadataKeys_; }
  // Appends and never replaces, so filling a record a second time without clearing it first leaves
  // the old keys in front of the new ones, duplicates included. A push_back may also move the
  // storage, so references to earlier elements must not be kept across this call.
  void addMetadataKeys(std::string value) { metadataKeys_.push_back(std::move(value)); }
  // Clears the keys only. If keys and values are used in pairs, call clearMetadataValues as well,
  // or the remaining values would line up with the wrong new keys.
  void clearMetadataKeys() { metadataKeys_.clear(); }
  // repeated ZCQPBICSWrapperMetadata metadataValues = 5
  const std::vector<std::shared_ptr<ZCQPBICSWrapperMetadata>>& metadataValues() const { return metadataValues_; }
  // Keys and values grow through separate calls and nothing here compares their lengths. To pair
  // them by position, add one key and one value in step, so that metadataKeys()[1] belongs to
  // metadataValues()[1]. The pointer is stored as given and shares the record with the caller, so
  // pass a filled, non-null one.
  void addMetadataValues(std::shared_ptr<ZCQPBICSWrapperMetadata> value) { metadataValues_.push_back(std::move(value)); }
  // Drops this list's hold on the records. Any that another shared_ptr still refers to live on;
  // the others are destroyed here.
  void clearMetadataValues() { metadataValues_.clear(); }
  // string syncID = 6
  const std::optional<std::string>& syncID() const { return syncID_; }
  // Spelled syncID here and syncId in ZCQPBDeletionWrapper, so the setters differ in case too.
  // Both are strings, but they have the numbers 6 and 1.
  void setSyncID(std::optional<std::string> value) { syncID_ = std::move(value); }
  bool hasSyncID() const { return syncID_.has_value(); }
  // string oldCalendarIdentifier = 7
  const std::optional<std::string>& oldCalendarIdentifier() const { return oldCalendarIdentifier_; }
  void setOldCalendarIdentifier(std::optional<std::string> value) { oldCalendarIdentifier_ = std::move(value); }
  bool hasOldCalendarIdentifier() const { return oldCalendarIdentifier_.has_value(); }
  // double taskCompletionDate = 8
  double taskCompletionDate() const { return taskCompletionDate_.value(); }
  // A bare double of eight bytes after the one-byte tag 41, so nine bytes whatever the value.
  // Since 0.0 is an ordinary number here, use the presence flag and not a zero test to find out
  // whether a date was given.
  void setTaskCompletionDate(double value) { taskCompletionDate_.set(value); }
  bool hasTaskCompletionDate() const { return taskCompletionDate_.has(); }
  void setHasTaskCompletionDate(bool has) { taskCompletionDate_.setHas(has); }
  // string oldIdentifier = 9
  const std::optional<std::string>& oldIdentifier() const { return oldIdentifier_; }
  // Old and nuevo identifiers are two independent strings; either can be present alone. This class
  // does not check that they differ or match them against the iCalendar data.
  void setOldIdentifier(std::optional<std::string> value) { oldIdentifier_ = std::move(value); }
  bool hasOldIdentifier() const { return oldIdentifier_.has_value(); }
  // string nuevoIdentifier = 10
  const std::optional<std::string>& nuevoIdentifier() const { return nuevoIdentifier_; }
  void setNuevoIdentifier(std::optional<std::string> value) { nuevoIdentifier_ = std::move(value); }
  bool hasNuevoIdentifier() const { return nuevoIdentifier_.has_value(); }

  // The repeated fields go out one element at a time with the tag repeated: the keys "a" and "b"
  // become 22 01 61 22 01 62. In ascending order the keys, number 4, all precede the values,
  // number 5, even if they were added in turns.
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  // Keys and values arrive as two separate runs, so they can be matched up only after the whole
  // record has been read. Each value needs a fresh metadata record of its own; reusing one would
  // make the list point at the same object several times.
  bool readFrom(platform::protobuf::DataReader& reader) override;
  // A field added here that repeats the item's text, such as a title or notes, has to stay out of
  // this form too, or it would undo the protection that the data field has.
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  // The two lists are ordered, so an element-wise comparison treats the keys "a", "b" and "b", "a"
  // as different. The values are pointers, and equal content in separate objects shows only when
  // the records behind them are compared.
  bool isEqual(const platform::protobuf::Codable& other) const override;
  // The double needs care: 0.0 and -0.0 are equal under == yet have different bits. If the
  // comparison uses ==, hashing the raw bits would give equal records different hashes.
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBICSWrapper"; }

 private:
  std::optional<platform::Data> iCSData_;
  std::shared_ptr<ZCQPBCalendarIdentifier> calendarIdentifier_;
  platform::protobuf::OptionalField<std::uint32_t> calendarItemCount_;
  // A repeated field has no presence flag. An empty list and a list that was not sent look the
  // same, both on the wire and here, so a reader cannot tell "no keys" from "keys left out".
  std::vector<std::string> metadataKeys_;
  // A list of pointers, so copying the vector copies the pointers and both lists then share the
  // metadata records. Changing an entry through one of them would show in the other.
  std::vector<std::shared_ptr<ZCQPBICSWrapperMetadata>> metadataValues_;
  std::optional<std::string> syncID_;
  std::optional<std::string> oldCalendarIdentifier_;
  platform::protobuf::OptionalField<double> taskCompletionDate_;
  std::optional<std::string> oldIdentifier_;
  std::optional<std::string> nuevoIdentifier_;
};

// A store, calendar, event or reminder that has gone from the phone.
class ZCQPBDeletionWrapper final : public platform::protobuf::Codable {
 public:
  // string syncId = 1
  const std::optional<std::string>& syncId() const { return syncId_; }
  // The record carries identifiers and a type but no content of the thing that has gone, so the
  // receiver has to find the item by what stands here. An empty string counts as present and still
  // names nothing.
  void setSyncId(std::optional<std::string> value) { syncId_ = std::move(value); }
  bool hasSyncId() const { return syncId_.has_value(); }
  // uint32 type = 2
  std::uint32_t type() const { return type_.value(); }
  // A plain number that tells kinds of deletion apart without an enum to guard it, and any uint32
  // is accepted. An unknown number should not be treated as one of the known kinds, since acting
  // on it would delete the wrong thing.
  void setType(std::uint32_t value) { type_.set(value); }
  // Worth asking before the type is used: whatever value() gives for a field that was not sent
  // must not be mistaken for a kind that the sender chose.
  bool hasType() const { return type_.has(); }
  void setHasType(bool has) { type_.setHas(has); }
  // string calendarIdentifier = 3
  const std::optional<std::string>& calendarIdentifier() const { return calendarIdentifier_; }
  // A plain string as in ZCQPBCalendarWrapper, not the nested record of ZCQPBICSWrapper, so a
  // calendar identifier taken from an item change has to be unwrapped before it is stored here.
  void setCalendarIdentifier(std::optional<std::string> value) { calendarIdentifier_ = std::move(value); }
  bool hasCalendarIdentifier() const { return calendarIdentifier_.has_value(); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBDeletionWrapper"; }

 private:
  // Identifiers are held by value, so the deletion record stays complete even if the object it was
  // built from is destroyed first.
  std::optional<std::string> syncId_;
  platform::protobuf::OptionalField<std::uint32_t> type_;
  std::optional<std::string> calendarIdentifier_;
};

// From the wrist device: a reminder completed or opened again (message type "setRemCom").
class ZCQPBSetReminderComplete final : public platform::protobuf::Codable {
 public:
  // bool isComplete = 1
  bool isComplete() const { return isComplete_.value(); }
  // Both directions use this one field: true for completed, false for opened again. The false must
  // be set explicitly, which gives the bytes 08 00; a record without the field does not say which
  // of the two was meant.
  void setIsComplete(bool value) { isComplete_.set(value); }
  // Check this before acting on the mutation. Without it a message that lacks the field could be
  // taken for a request to open the reminder again.
  bool hasIsComplete() const { return isComplete_.has(); }
  void setHasIsComplete(bool has) { isComplete_.setHas(has); }
  // string calendarName = 2
  const std::optional<std::string>& calendarName() const { return calendarName_; }
  void setCalendarName(std::optional<std::string> value) { calendarName_ = std::move(value); }
  bool hasCalendarName() const { return calendarName_.has_value(); }
  // string reminderTitle = 3
  const std::optional<std::string>& reminderTitle() const { return reminderTitle_; }
  // Title, calendar name and external identifier are separate optional strings. A title need not
  // be unique, so it can describe a reminder but does not by itself single one out.
  void setReminderTitle(std::optional<std::string> value) { reminderTitle_ = std::move(value); }
  bool hasReminderTitle() const { return reminderTitle_.has_value(); }
  // string externalIdentifier = 4
  const std::optional<std::string>& externalIdentifier() const { return externalIdentifier_; }
  void setExternalIdentifier(std::optional<std::string> value) { externalIdentifier_ = std::move(value); }
  bool hasExternalIdentifier() const { return externalIdentifier_.has_value(); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  // As with the other records, a true result says that the bytes could be read, not that the
  // needed fields came along. The handler still has to ask the has methods.
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBSetReminderComplete"; }

 private:
  // First in the list because it is field 1, though the strings below are what name the reminder.
  // The order follows the wire and not the importance of the fields.
  platform::protobuf::OptionalField<bool> isComplete_;
  std::optional<std::string> calendarName_;
  std::optional<std::string> reminderTitle_;
  std::optional<std::string> externalIdentifier_;
};

// From the wrist device: the user's answer to an invitation (message type "setParStt").
class ZCQPBSetParticipantStatus final : public platform::protobuf::Codable {
 public:
  // uint32 status = 1
  std::uint32_t status() const { return status_.value(); }
  // A uint32 here, while attendeeStatus in ZCQPBICSWrapperMetadata is a uint64. Copying from that
  // field into this one narrows the number: 4294967297 would become 1, so check the range first if
  // large values can occur.
  void setStatus(std::uint32_t value) { status_.set(value); }
  bool hasStatus() const { return status_.has(); }
  void setHasStatus(bool has) { status_.setHas(has); }
  // uint32 span = 2
  std::uint32_t span() const { return span_.value(); }
  // ZCQPBDeleteEvent also has a span of the same type, but at number 7 rather than 2. The value is
  // passed on unchecked, so the handler has to reject the numbers that it does not support.
  void setSpan(std::uint32_t value) { span_.set(value); }
  bool hasSpan() const { return span_.has(); }
  void setHasSpan(bool has) { span_.setHas(has); }
  // string itemIdentifier = 3
  const std::optional<std::string>& itemIdentifier() const { return itemIdentifier_; }
  void setItemIdentifier(std::optional<std::string> value) { itemIdentifier_ = std::move(value); }
  bool hasItemIdentifier() const { return itemIdentifier_.has_value(); }
  // string storeIdentifier = 4
  const std::optional<std::string>& storeIdentifier() const { return storeIdentifier_; }
  // A string in this mutation, not a ZCQPBStoreID. It stands beside itemIdentifier without being
  // joined to it, so the two have to be tested and passed on as a pair by whoever looks the item
  // up.
  void setStoreIdentifier(std::optional<std::string> value) { storeIdentifier_ = std::move(value); }
  bool hasStoreIdentifier() const { return storeIdentifier_.has_value(); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  // Two answers can name the same item and still be unequal because status or span differs. To ask
  // whether they concern the same invitation, compare the identifiers instead of calling this.
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBSetParticipantStatus"; }

 private:
  // Zero may be a legitimate status number, so the presence flag, and not the value, has to show
  // that the user's answer is in the record.
  platform::protobuf::OptionalField<std::uint32_t> status_;
  platform::protobuf::OptionalField<std::uint32_t> span_;
  std::optional<std::string> itemIdentifier_;
  std::optional<std::string> storeIdentifier_;
};

// From the wrist device: an alarm snoozed (message type "setAlmSno").
class ZCQPBSetAlarmSnooze final : public platform::protobuf::Codable {
 public:
  // double snoozeAmount = 1
  double snoozeAmount() const { return snoozeAmount_.value(); }
  // A bare double: the unit is part of the agreement with the peer and cannot be read off the
  // type. Negative numbers and NaN pass through as well, so a handler that adds the amount to a
  // time should check it first.
  void setSnoozeAmount(double value) { snoozeAmount_.set(value); }
  bool hasSnoozeAmount() const { return snoozeAmount_.has(); }
  void setHasSnoozeAmount(bool has) { snoozeAmount_.setHas(has); }
  // string calendarName = 2
  const std::optional<std::string>& calendarName() const { return calendarName_; }
  // Fields 2 to 4 have the same names, types and numbers as in ZCQPBSetReminderComplete. The two
  // classes are nevertheless separate and share only the Codable base, so a change meant for both
  // has to be made twice.
  void setCalendarName(std::optional<std::string> value) { calendarName_ = std::move(value); }
  bool hasCalendarName() const { return calendarName_.has_value(); }
  // string reminderTitle = 3
  const std::optional<std::string>& reminderTitle() const { return reminderTitle_; }
  void setReminderTitle(std::optional<std::string> value) { reminderTitle_ = std::move(value); }
  bool hasReminderTitle() const { return reminderTitle_.has_value(); }
  // string externalIdentifier = 4
  const std::optional<std::string>& externalIdentifier() const { return externalIdentifier_; }
  void setExternalIdentifier(std::optional<std::string> value) { externalIdentifier_ = std::move(value); }
  bool hasExternalIdentifier() const { return externalIdentifier_.has_value(); }
  // string alarmIdentifier = 5
  const std::optional<std::string>& alarmIdentifier() const { return alarmIdentifier_; }
  // Names the alarm, while itemIdentifier names the item; an item may have more than one alarm, so
  // one does not replace the other. Neither setter checks that the alarm belongs to the item.
  void setAlarmIdentifier(std::optional<std::string> value) { alarmIdentifier_ = std::move(value); }
  bool hasAlarmIdentifier() const { return alarmIdentifier_.has_value(); }
  // string itemIdentifier = 6
  const std::optional<std::string>& itemIdentifier() const { return itemIdentifier_; }
  // This record can name its target by externalIdentifier, by itemIdentifier or by title. Which of
  // them arrive depends on the sender, and no order of preference is laid down here, so a handler
  // has to pick one and cope when it is absent.
  void setItemIdentifier(std::optional<std::string> value) { itemIdentifier_ = std::move(value); }
  bool hasItemIdentifier() const { return itemIdentifier_.has_value(); }
  // string storeIdentifier = 7
  const std::optional<std::string>& storeIdentifier() const { return storeIdentifier_; }
  void setStoreIdentifier(std::optional<std::string> value) { storeIdentifier_ = std::move(value); }
  bool hasStoreIdentifier() const { return storeIdentifier_.has_value(); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  // The presence of snoozeAmount should count the same way here as in isEqual. If the comparison
  // ignored the stored number of an absent field but the hash used it, two equal records could
  // hash differently.
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBSetAlarmSnooze"; }

 private:
  // A double is sent as eight fixed bytes, not as a varint, so the amount keeps its fraction and
  // takes nine bytes with its tag, whether it is 0.5 or 900.
  platform::protobuf::OptionalField<double> snoozeAmount_;
  std::optional<std::string> calendarName_;
  std::optional<std::string> reminderTitle_;
  std::optional<std::string> externalIdentifier_;
  std::optional<std::string> alarmIdentifier_;
  std::optional<std::string> itemIdentifier_;
  std::optional<std::string> storeIdentifier_;
};

// From the wrist device: an event deleted (message type "deleEvent").
class ZCQPBDeleteEvent final : public platform::protobuf::Codable {
 public:
  // string eventIdentifier = 1
  const std::optional<std::string>& eventIdentifier() const { return eventIdentifier_; }
  // A string like eventTitle and calendarIdentifier, so swapped arguments compile. As this message
  // asks for a deletion, a mix-up here is worse than in the other records; check the call sites
  // when changing the order of the fields.
  void setEventIdentifier(std::optional<std::string> value) { eventIdentifier_ = std::move(value); }
  bool hasEventIdentifier() const { return eventIdentifier_.has_value(); }
  // string eventTitle = 2
  const std::optional<std::string>& eventTitle() const { return eventTitle_; }
  void setEventTitle(std::optional<std::string> value) { eventTitle_ = std::move(value); }
  bool hasEventTitle() const { return eventTitle_.has_value(); }
  // double eventStart = 3
  double eventStart() const { return eventStart_.value(); }
  // Sent along with the identifier and the title, but this class does not compare the start with
  // any event. As a double it should not be matched by its printed form, since rounding in the
  // text can hide a difference.
  void setEventStart(double value) { eventStart_.set(value); }
  // An absent start must be told from 0.0, which is itself a valid number and would otherwise be
  // read as a real point in time.
  bool hasEventStart() const { return eventStart_.has(); }
  void setHasEventStart(bool has) { eventStart_.setHas(has); }
  // string calendarIdentifier = 4
  const std::optional<std::string>& calendarIdentifier() const { return calendarIdentifier_; }
  void setCalendarIdentifier(std::optional<std::string> value) { calendarIdentifier_ = std::move(value); }
  bool hasCalendarIdentifier() const { return calendarIdentifier_.has_value(); }
  // string calendarTitle = 5
  const std::optional<std::string>& calendarTitle() const { return calendarTitle_; }
  // The title of the calendar, next to its identifier in field 4. Each can be present without the
  // other, and a title can belong to more than one calendar.
  void setCalendarTitle(std::optional<std::string> value) { calendarTitle_ = std::move(value); }
  bool hasCalendarTitle() const { return calendarTitle_.has_value(); }
  // string storeIdentifier = 6
  const std::optional<std::string>& storeIdentifier() const { return storeIdentifier_; }
  void setStoreIdentifier(std::optional<std::string> value) { storeIdentifier_ = std::move(value); }
  bool hasStoreIdentifier() const { return storeIdentifier_.has_value(); }
  // uint32 span = 7
  std::uint32_t span() const { return span_.value(); }
  // The last field here, with the tag 7 << 3 = 56, whereas the span of ZCQPBSetParticipantStatus
  // has the tag 16. Code that builds the bytes by hand cannot share the constant between the two
  // records.
  void setSpan(std::uint32_t value) { span_.set(value); }
  bool hasSpan() const { return span_.has(); }
  void setHasSpan(bool has) { span_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  // A message with no fields at all is zero bytes long, which protobuf treats as valid. Success
  // here therefore does not promise an event identifier, so test for it before deleting anything.
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBDeleteEvent"; }

 private:
  std::optional<std::string> eventIdentifier_;
  std::optional<std::string> eventTitle_;
  // Sits between two strings because its number is 3. Its presence is handled by OptionalField, so
  // it is withdrawn with setHasEventStart(false), while the strings around it are cleared with
  // std::nullopt.
  platform::protobuf::OptionalField<double> eventStart_;
  std::optional<std::string> calendarIdentifier_;
  std::optional<std::string> calendarTitle_;
  std::optional<std::string> storeIdentifier_;
  platform::protobuf::OptionalField<std::uint32_t> span_;
};

// The envelope of every calendar sync record and mutation: one record and a packet number.
class ZCQPBProtoBuffMessage final : public platform::protobuf::Codable {
 public:
  // ZCQPBStoreWrapper storeWrapper = 1
  const std::shared_ptr<ZCQPBStoreWrapper>& storeWrapper() const { return storeWrapper_; }
  // Sets this one pointer and leaves the other seven alone, so the rule of one record per envelope
  // is up to the caller. When an envelope is used again, set the former record to nullptr first,
  // or both are present at once.
  void setStoreWrapper(std::shared_ptr<ZCQPBStoreWrapper> value) { storeWrapper_ = std::move(value); }
  // The eight has methods are how a receiver finds out what has arrived, as the envelope has no
  // separate field that names the kind. Since the class does not exclude two records at once, the
  // order of the tests decides which is handled first.
  bool hasStoreWrapper() const { return storeWrapper_ != nullptr; }
  // ZCQPBCalendarWrapper calendarWrapper = 2
  const std::shared_ptr<ZCQPBCalendarWrapper>& calendarWrapper() const { return calendarWrapper_; }
  void setCalendarWrapper(std::shared_ptr<ZCQPBCalendarWrapper> value) { calendarWrapper_ = std::move(value); }
  bool hasCalendarWrapper() const { return calendarWrapper_ != nullptr; }
  // ZCQPBICSWrapper iCSWrapper = 3
  const std::shared_ptr<ZCQPBICSWrapper>& iCSWrapper() const { return iCSWrapper_; }
  // The envelope shares the wrapper with the caller. Changing the item after this call and before
  // the envelope is written changes what is sent.
  void setICSWrapper(std::shared_ptr<ZCQPBICSWrapper> value) { iCSWrapper_ = std::move(value); }
  bool hasICSWrapper() const { return iCSWrapper_ != nullptr; }
  // ZCQPBDeletionWrapper deletionWrapper = 4
  const std::shared_ptr<ZCQPBDeletionWrapper>& deletionWrapper() const { return deletionWrapper_; }
  void setDeletionWrapper(std::shared_ptr<ZCQPBDeletionWrapper> value) { deletionWrapper_ = std::move(value); }
  bool hasDeletionWrapper() const { return deletionWrapper_ != nullptr; }
  // ZCQPBSetReminderComplete setReminderComplete = 10
  const std::shared_ptr<ZCQPBSetReminderComplete>& setReminderComplete() const { return setReminderComplete_; }
  // The doubled "set" is intended by the naming scheme: the field is called setReminderComplete,
  // so the method of that name is the getter and this is its setter. The same holds for the
  // participant status and the alarm snooze.
  void setSetReminderComplete(std::shared_ptr<ZCQPBSetReminderComplete> value) { setReminderComplete_ = std::move(value); }
  // The mutations start at 10 although the records of the phone end at 4, which leaves 5 to 9
  // unused in this envelope. With isComplete set to true and nothing else, this field is the four
  // bytes 52 02 08 01.
  bool hasSetReminderComplete() const { return setReminderComplete_ != nullptr; }
  // ZCQPBSetParticipantStatus setParticipantStatus = 11
  const std::shared_ptr<ZCQPBSetParticipantStatus>& setParticipantStatus() const { return setParticipantStatus_; }
  // Stores the answer to send; it does not apply a status to anything. The plain name
  // setParticipantStatus() only returns the stored pointer.
  void setSetParticipantStatus(std::shared_ptr<ZCQPBSetParticipantStatus> value) { setParticipantStatus_ = std::move(value); }
  bool hasSetParticipantStatus() const { return setParticipantStatus_ != nullptr; }
  // ZCQPBSetAlarmSnooze setAlarmSnooze = 12
  const std::shared_ptr<ZCQPBSetAlarmSnooze>& setAlarmSnooze() const { return setAlarmSnooze_; }
  void setSetAlarmSnooze(std::shared_ptr<ZCQPBSetAlarmSnooze> value) { setAlarmSnooze_ = std::move(value); }
  bool hasSetAlarmSnooze() const { return setAlarmSnooze_ != nullptr; }
  // ZCQPBDeleteEvent deleteEvent = 13
  const std::shared_ptr<ZCQPBDeleteEvent>& deleteEvent() const { return deleteEvent_; }
  // Holds the request as data. Setting it deletes no event, and passing nullptr takes the request
  // out of the envelope again.
  void setDeleteEvent(std::shared_ptr<ZCQPBDeleteEvent> value) { deleteEvent_ = std::move(value); }
  bool hasDeleteEvent() const { return deleteEvent_ != nullptr; }
  // fixed32 packetNumber = 20
  std::uint32_t packetNumber() const { return packetNumber_.value(); }
  // A fixed32 takes four bytes whatever the number, where a varint grows with it. The tag is (20
  // << 3) | 5 = 165, written A5 01, so packet 1 is A5 01 01 00 00 00. The number is set by the
  // caller: this class neither counts up nor guards against a wrap past 4294967295.
  void setPacketNumber(std::uint32_t value) { packetNumber_.set(value); }
  // Packet number 0 can be sent as a value of its own, so test the flag and not the number to
  // learn whether the sender numbered the message.
  bool hasPacketNumber() const { return packetNumber_.has(); }
  void setHasPacketNumber(bool has) { packetNumber_.setHas(has); }

  // Number 20 is the highest, so the packet number is written after the nested record. A receiver
  // that wants only this number still has to step over the record in front of it, using that
  // record's length.
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  // The outermost read, where the failures of the inner records end up. On false the packet number
  // should not be relied on either: it comes last on the wire, so a read that stopped earlier has
  // not reached it.
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  // The envelope is the top of a tree that goes down several levels, from here to the calendar
  // wrapper and on to its attributes. If only the top pointers are copied, everything below them
  // is shared between both envelopes.
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  // The packet number is part of the envelope, so two messages with the same record but different
  // numbers are different as envelopes. To look for a repeated change, compare the nested records
  // instead.
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
  std::string className() const override { return "ZCQPBProtoBuffMessage"; }

 private:
  // Eight pointers, of which one is meant to be filled, cost little when null. A single pointer to
  // Codable would save space but would lose the concrete types that the accessors return.
  std::shared_ptr<ZCQPBStoreWrapper> storeWrapper_;
  std::shared_ptr<ZCQPBCalendarWrapper> calendarWrapper_;
  std::shared_ptr<ZCQPBICSWrapper> iCSWrapper_;
  std::shared_ptr<ZCQPBDeletionWrapper> deletionWrapper_;
  std::shared_ptr<ZCQPBSetReminderComplete> setReminderComplete_;
  std::shared_ptr<ZCQPBSetParticipantStatus> setParticipantStatus_;
  std::shared_ptr<ZCQPBSetAlarmSnooze> setAlarmSnooze_;
  std::shared_ptr<ZCQPBDeleteEvent> deleteEvent_;
  // std::uint32_t matches the four bytes of fixed32 exactly, so the number is carried without
  // loss. Changing the wire type to uint32 would keep this member as it is but alter the tag, and
  // a peer expecting fixed32 would no longer read the field.
  platform::protobuf::OptionalField<std::uint32_t> packetNumber_;
};

}  // namespace calendarsync

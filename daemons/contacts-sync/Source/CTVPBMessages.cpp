/*
 * Encodes, decodes, copies, merges and compares the protobuf messages that carry contacts,
 * deletions and favorites. CTVPBSyncObject is the envelope; it embeds a contact, a deletion or a
 * favorites list, which in turn hold links or entries. Presence is tracked apart from value, so an
 * absent field is neither written nor copied over an existing one. The methods of a message walk
 * the same fields, so a new field has to be added to writing, reading, dictionary, copying,
 * merging, equality and hash together.
 */
#include "daemons/contacts-sync/Source/CTVPBMessages.h"

namespace contactssync {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;

// A null element becomes an empty dictionary instead of being dropped, so positions in the array
// still match those in the list.
template <typename Record>
Array dictionaries(const std::vector<std::shared_ptr<Record>>& list) {
  Array out;
  for (const auto& r : list) out.emplace_back(r ? r->dictionaryRepresentation() : Dictionary{});
  return out;
}

}  // namespace

// CTVPBLinkTo

void CTVPBLinkTo::writeTo(DataWriter& w) const {
  // Presence decides, not the value: isImage set to false is still written, as tag byte 0x10
  // followed by 0x00, and the receiver can tell it from a field that was never set.
  if (toGuid_) w.writeString(1, *toGuid_);
  if (isImage_.has()) w.writeBool(2, isImage_.value());
  if (isName_.has()) w.writeBool(3, isName_.value());
}
bool CTVPBLinkTo::readFrom(DataReader& r) {
  return readFields(r, [&](std::uint32_t tag) {
    // A tag joins field number and wire type: field 1 as length-delimited is 1 * 8 + 2 = 10, field
    // 2 as varint is 2 * 8 + 0 = 16. A known number arriving with another wire type therefore
    // matches no case and is reported as Unknown.
    switch (tag) {
      // A field that occurs twice is simply assigned twice, so the last occurrence wins.
      case lengthDelimitedTag(1): toGuid_ = r.readString(); return FieldRead::Read;
      case varintTag(2): isImage_.set(r.readBool()); return FieldRead::Read;
      case varintTag(3): isName_.set(r.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}
Dictionary CTVPBLinkTo::dictionaryRepresentation() const {
  Dictionary d;
  putIfPresent(d, "toGuid", toGuid_);
  putIfPresent(d, "isImage", isImage_);
  putIfPresent(d, "isName", isName_);
  return d;
}
std::shared_ptr<Codable> CTVPBLinkTo::copy() const { return std::make_shared<CTVPBLinkTo>(*this); }
// The first argument of takeIfPresent is the target. Fields absent here leave the other message's
// values alone, so this overlays and does not make the two equal. A message of another class is
// left untouched.
void CTVPBLinkTo::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) {
    takeIfPresent(o->toGuid_, toGuid_);
    takeIfPresent(o->isImage_, isImage_);
    takeIfPresent(o->isName_, isName_);
  }
}
void CTVPBLinkTo::mergeFrom(const Codable& other) {
  // Merging is the other message's copyTo aimed at this one. That holds only because there are no
  // lists here, for which copying and merging differ.
  if (const auto* o = sameClass(*this, other)) o->copyTo(*this);
}
bool CTVPBLinkTo::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && toGuid_ == o->toGuid_ && isImage_ == o->isImage_ && isName_ == o->isName_;
}
// Equal messages give equal hashes, but not the reverse: XOR cancels equal contributions, so
// isImage and isName both true hash like both false when toGuid is the same. Equality has to be
// decided by isEqual.
std::uint64_t CTVPBLinkTo::hash() const { return hashField(toGuid_) ^ hashField(isImage_) ^ hashField(isName_); }

// CTVPBDQSyncObject

void CTVPBDQSyncObject::writeTo(DataWriter& w) const {
  if (sourceType_.has()) w.writeInt32(1, sourceType_.value());
  // A repeated field is written as one record per element under the same number; an empty list
  // writes nothing and reads back as empty.
  for (const auto& g : groupNames_) w.writeString(2, g);
  if (vcardData_) w.writeBytes(3, *vcardData_);
  if (guid_) w.writeString(4, *guid_);
  if (isMe_.has()) w.writeBool(5, isMe_.value());
  if (modDate_.has()) w.writeDouble(6, modDate_.value());
  if (externalGuid_) w.writeString(7, *externalGuid_);
  if (thumbnail_) w.writeBytes(8, *thumbnail_);
  // Elements are dereferenced without a check, so the list must hold no null pointers by the time
  // the message is written.
  for (const auto& l : linkTos_) w.writeMessage(9, *l);
  if (fastEncodingData_) w.writeBytes(10, *fastEncodingData_);
  if (linkGuid_) w.writeString(11, *linkGuid_);
  if (archive_) w.writeBytes(12, *archive_);
}
bool CTVPBDQSyncObject::readFrom(DataReader& r) {
  return readFields(r, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): sourceType_.set(r.readInt32()); return FieldRead::Read;
      // Repeated fields append, so decoding into a message that already has group names adds to
      // them; a new message is needed for an exact reading.
      case lengthDelimitedTag(2): groupNames_.push_back(r.readString()); return FieldRead::Read;
      case lengthDelimitedTag(3): vcardData_ = r.readBytes(); return FieldRead::Read;
      case lengthDelimitedTag(4): guid_ = r.readString(); return FieldRead::Read;
      case varintTag(5): isMe_.set(r.readBool()); return FieldRead::Read;
      // The double travels as eight fixed bytes, wire type 1, giving tag 6 * 8 + 1 = 49, unlike
      // the varint fields around it.
      case fixed64Tag(6): modDate_.set(r.readDouble()); return FieldRead::Read;
      case lengthDelimitedTag(7): externalGuid_ = r.readString(); return FieldRead::Read;
      case lengthDelimitedTag(8): thumbnail_ = r.readBytes(); return FieldRead::Read;
      // The result of reading the nested link is passed on as the result of this field, so its
      // outcome reaches readFields.
      case lengthDelimitedTag(9): return readElement(r, linkTos_);
      case lengthDelimitedTag(10): fastEncodingData_ = r.readBytes(); return FieldRead::Read;
      case lengthDelimitedTag(11): linkGuid_ = r.readString(); return FieldRead::Read;
      case lengthDelimitedTag(12): archive_ = r.readBytes(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}
Dictionary CTVPBDQSyncObject::dictionaryRepresentation() const {
  Dictionary d;
  putIfPresent(d, "sourceType", sourceType_);
  // An empty list leaves the key out, in line with absent single fields.
  if (!groupNames_.empty()) {
    Array names;
    for (const auto& g : groupNames_) names.emplace_back(g);
    d.set("groupName", Value(std::move(names)));
  }
  putIfPresent(d, "vcardData", vcardData_);
  putIfPresent(d, "guid", guid_);
  putIfPresent(d, "isMe", isMe_);
  putIfPresent(d, "modDate", modDate_);
  putIfPresent(d, "externalGuid", externalGuid_);
  putIfPresent(d, "thumbnail", thumbnail_);
  if (!linkTos_.empty()) d.set("linkTo", Value(dictionaries(linkTos_)));
  putIfPresent(d, "fastEncodingData", fastEncodingData_);
  putIfPresent(d, "linkGuid", linkGuid_);
  putIfPresent(d, "archive", archive_);
  return d;
}
std::shared_ptr<Codable> CTVPBDQSyncObject::copy() const {
  auto made = std::make_shared<CTVPBDQSyncObject>(*this);
  // The copy constructor duplicates only the pointers, which would leave both messages with the
  // same link objects; copyField puts its own result in their place.
  made->linkTos_ = copyField(linkTos_);
  return made;
}
void CTVPBDQSyncObject::copyTo(Codable& other) const {
  auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(o->sourceType_, sourceType_);
  // A list is replaced whole, and only by a non-empty one: ["A"] copied onto ["B", "C"] gives
  // ["A"], while an empty list leaves ["B", "C"]. Copying therefore cannot clear a list in the
  // target.
  if (!groupNames_.empty()) o->groupNames_ = groupNames_;
  takeIfPresent(o->vcardData_, vcardData_);
  takeIfPresent(o->guid_, guid_);
  takeIfPresent(o->isMe_, isMe_);
  takeIfPresent(o->modDate_, modDate_);
  takeIfPresent(o->externalGuid_, externalGuid_);
  takeIfPresent(o->thumbnail_, thumbnail_);
  // Only the pointers are assigned, so both messages share the link objects afterwards, in
  // contrast to copy().
  if (!linkTos_.empty()) o->linkTos_ = linkTos_;
  takeIfPresent(o->fastEncodingData_, fastEncodingData_);
  takeIfPresent(o->linkGuid_, linkGuid_);
  takeIfPresent(o->archive_, archive_);
}
void CTVPBDQSyncObject::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(sourceType_, o->sourceType_);
  // Merging appends where copyTo replaces: ["B", "C"] merged with ["A"] gives ["B", "C", "A"].
  // Names present on both sides appear twice.
  groupNames_.insert(groupNames_.end(), o->groupNames_.begin(), o->groupNames_.end());
  takeIfPresent(vcardData_, o->vcardData_);
  takeIfPresent(guid_, o->guid_);
  takeIfPresent(isMe_, o->isMe_);
  takeIfPresent(modDate_, o->modDate_);
  takeIfPresent(externalGuid_, o->externalGuid_);
  takeIfPresent(thumbnail_, o->thumbnail_);
  mergeField(linkTos_, o->linkTos_);
  takeIfPresent(fastEncodingData_, o->fastEncodingData_);
  takeIfPresent(linkGuid_, o->linkGuid_);
  takeIfPresent(archive_, o->archive_);
}
bool CTVPBDQSyncObject::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  // Group names compare in order, so the same names arranged differently make the messages
  // unequal. The links go through fieldsEqual because == on shared pointers would compare
  // addresses.
  return o && sourceType_ == o->sourceType_ && groupNames_ == o->groupNames_ && vcardData_ == o->vcardData_ &&
         guid_ == o->guid_ && isMe_ == o->isMe_ && modDate_ == o->modDate_ && externalGuid_ == o->externalGuid_ &&
         thumbnail_ == o->thumbnail_ && fieldsEqual(linkTos_, o->linkTos_) &&
         fastEncodingData_ == o->fastEncodingData_ && linkGuid_ == o->linkGuid_ && archive_ == o->archive_;
}
std::uint64_t CTVPBDQSyncObject::hash() const {
  return hashField(sourceType_) ^ hashStrings(groupNames_) ^ hashField(vcardData_) ^ hashField(guid_) ^
         hashField(isMe_) ^ hashField(modDate_) ^ hashField(externalGuid_) ^ hashField(thumbnail_) ^
         hashField(linkTos_) ^ hashField(fastEncodingData_) ^ hashField(linkGuid_) ^ hashField(archive_);
}

// CTVPBDQDeleteObject

void CTVPBDQDeleteObject::writeTo(DataWriter& w) const {
  if (guid_) w.writeString(1, *guid_);
}
bool CTVPBDQDeleteObject::readFrom(DataReader& r) {
  return readFields(r, [&](std::uint32_t tag) {
    // With a single known field a plain test replaces the switch; the tag still has to match in
    // both number and wire type.
    if (tag == lengthDelimitedTag(1)) {
      guid_ = r.readString();
      return FieldRead::Read;
    }
    return FieldRead::Unknown;
  });
}
Dictionary CTVPBDQDeleteObject::dictionaryRepresentation() const {
  Dictionary d;
  putIfPresent(d, "guid", guid_);
  return d;
}
std::shared_ptr<Codable> CTVPBDQDeleteObject::copy() const { return std::make_shared<CTVPBDQDeleteObject>(*this); }
// With one optional field, copying and merging are the same overlay in opposite directions: an
// absent guid never erases an existing one.
void CTVPBDQDeleteObject::copyTo(Codable& other) const {
  if (auto* o = sameClass(*this, other)) takeIfPresent(o->guid_, guid_);
}
void CTVPBDQDeleteObject::mergeFrom(const Codable& other) {
  if (const auto* o = sameClass(*this, other)) takeIfPresent(guid_, o->guid_);
}
bool CTVPBDQDeleteObject::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && guid_ == o->guid_;
}
std::uint64_t CTVPBDQDeleteObject::hash() const { return hashField(guid_); }

// CTVPBFavoritesEntry

void CTVPBFavoritesEntry::writeTo(DataWriter& w) const {
  // The order follows the field numbers, which differ from the order in which CTVFavorites.cpp
  // sets the fields. The type can be -1, and protobuf's int32 form sign-extends negative values to
  // a ten-byte varint.
  if (entryType_.has()) w.writeInt32(1, entryType_.value());
  if (dqIdentifier_.has()) w.writeInt32(2, dqIdentifier_.value());
  if (property_.has()) w.writeInt32(3, property_.value());
  // Text missing from the speed-dial entry arrives here as an empty optional and is not written,
  // which keeps it distinct from present but empty text.
  if (value_) w.writeString(4, *value_);
  if (name_) w.writeString(5, *name_);
  if (label_) w.writeString(6, *label_);
  if (guid_) w.writeString(7, *guid_);
  if (actionType_) w.writeString(8, *actionType_);
  if (bundleIdentifier_) w.writeString(9, *bundleIdentifier_);
}
bool CTVPBFavoritesEntry::readFrom(DataReader& r) {
  return readFields(r, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): entryType_.set(r.readInt32()); return FieldRead::Read;
      case varintTag(2): dqIdentifier_.set(r.readInt32()); return FieldRead::Read;
      case varintTag(3): property_.set(r.readInt32()); return FieldRead::Read;
      case lengthDelimitedTag(4): value_ = r.readString(); return FieldRead::Read;
      case lengthDelimitedTag(5): name_ = r.readString(); return FieldRead::Read;
      case lengthDelimitedTag(6): label_ = r.readString(); return FieldRead::Read;
      case lengthDelimitedTag(7): guid_ = r.readString(); return FieldRead::Read;
      case lengthDelimitedTag(8): actionType_ = r.readString(); return FieldRead::Read;
      case lengthDelimitedTag(9): bundleIdentifier_ = r.readString(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}
Dictionary CTVPBFavoritesEntry::dictionaryRepresentation() const {
  Dictionary d;
  putIfPresent(d, "entryType", entryType_);
  putIfPresent(d, "dqIdentifier", dqIdentifier_);
  putIfPresent(d, "property", property_);
  putIfPresent(d, "value", value_);
  putIfPresent(d, "name", name_);
  putIfPresent(d, "label", label_);
  putIfPresent(d, "guid", guid_);
  putIfPresent(d, "actionType", actionType_);
  putIfPresent(d, "bundleIdentifier", bundleIdentifier_);
  return d;
}
std::shared_ptr<Codable> CTVPBFavoritesEntry::copy() const { return std::make_shared<CTVPBFavoritesEntry>(*this); }
void CTVPBFavoritesEntry::copyTo(Codable& other) const {
  // Copying is expressed through mergeFrom, the reverse of CTVPBLinkTo. One of the two has to do
  // the work itself: if each called the other, neither would end. The shortcut fits because an
  // entry has no lists.
  if (auto* o = sameClass(*this, other)) o->mergeFrom(*this);
}
void CTVPBFavoritesEntry::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(entryType_, o->entryType_);
  takeIfPresent(dqIdentifier_, o->dqIdentifier_);
  takeIfPresent(property_, o->property_);
  takeIfPresent(value_, o->value_);
  takeIfPresent(name_, o->name_);
  takeIfPresent(label_, o->label_);
  takeIfPresent(guid_, o->guid_);
  takeIfPresent(actionType_, o->actionType_);
  takeIfPresent(bundleIdentifier_, o->bundleIdentifier_);
}
bool CTVPBFavoritesEntry::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && entryType_ == o->entryType_ && dqIdentifier_ == o->dqIdentifier_ && property_ == o->property_ &&
         value_ == o->value_ && name_ == o->name_ && label_ == o->label_ && guid_ == o->guid_ &&
         actionType_ == o->actionType_ && bundleIdentifier_ == o->bundleIdentifier_;
}
std::uint64_t CTVPBFavoritesEntry::hash() const {
  return hashField(entryType_) ^ hashField(dqIdentifier_) ^ hashField(property_) ^ hashField(value_) ^
         hashField(name_) ^ hashField(label_) ^ hashField(guid_) ^ hashField(actionType_) ^ hashField(bundleIdentifier_);
}

// CTVPBFavoritesSyncObject

void CTVPBFavoritesSyncObject::writeTo(DataWriter& w) const {
  // Entries go out in list order, so the order of the favorites survives the transfer. Null
  // entries are not allowed here, as each one is dereferenced.
  for (const auto& e : entrys_) w.writeMessage(1, *e);
}
bool CTVPBFavoritesSyncObject::readFrom(DataReader& r) {
  return readFields(r, [&](std::uint32_t tag) {
    return tag == lengthDelimitedTag(1) ? readElement(r, entrys_) : FieldRead::Unknown;
  });
}
Dictionary CTVPBFavoritesSyncObject::dictionaryRepresentation() const {
  Dictionary d;
  if (!entrys_.empty()) d.set("entry", Value(dictionaries(entrys_)));
  return d;
}
std::shared_ptr<Codable> CTVPBFavoritesSyncObject::copy() const {
  auto made = std::make_shared<CTVPBFavoritesSyncObject>(*this);
  // Without this step the copy would hold the same entry objects as the original, and a change to
  // an entry would show in both.
  made->entrys_ = copyField(entrys_);
  return made;
}
void CTVPBFavoritesSyncObject::copyTo(Codable& other) const {
  // An empty list copies nothing, so the target keeps its entries; otherwise they are replaced and
  // the entry objects are shared between both messages.
  if (auto* o = sameClass(*this, other); o && !entrys_.empty()) o->entrys_ = entrys_;
}
void CTVPBFavoritesSyncObject::mergeFrom(const Codable& other) {
  // Lists are joined through mergeField here, not replaced as in copyTo.
  if (const auto* o = sameClass(*this, other)) mergeField(entrys_, o->entrys_);
}
bool CTVPBFavoritesSyncObject::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && fieldsEqual(entrys_, o->entrys_);
}
std::uint64_t CTVPBFavoritesSyncObject::hash() const { return hashField(entrys_); }

// CTVPBSyncObject

void CTVPBSyncObject::writeTo(DataWriter& w) const {
  // The embedded messages are independent fields, and nothing here enforces that only one is set:
  // whichever pointers are non-null are written.
  if (dqSyncObject_) w.writeMessage(1, *dqSyncObject_);
  if (dqDeleteObject_) w.writeMessage(2, *dqDeleteObject_);
  if (favoritesSyncObject_) w.writeMessage(3, *favoritesSyncObject_);
  // Number 4 is not used: the writer goes from 3 to 5, and the reader reports a field 4 as
  // Unknown. Writer and reader numbers must stay in step.
  if (sequenceNumber_.has()) w.writeInt32(5, sequenceNumber_.value());
  if (sendTimestamp_.has()) w.writeDouble(6, sendTimestamp_.value());
}
bool CTVPBSyncObject::readFrom(DataReader& r) {
  return readFields(r, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): return readEmbedded(r, dqSyncObject_);
      case lengthDelimitedTag(2): return readEmbedded(r, dqDeleteObject_);
      case lengthDelimitedTag(3): return readEmbedded(r, favoritesSyncObject_);
      case varintTag(5): sequenceNumber_.set(r.readInt32()); return FieldRead::Read;
      case fixed64Tag(6): sendTimestamp_.set(r.readDouble()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}
Dictionary CTVPBSyncObject::dictionaryRepresentation() const {
  Dictionary d;
  if (dqSyncObject_) d.set("dqSyncObject", Value(dqSyncObject_->dictionaryRepresentation()));
  if (dqDeleteObject_) d.set("dqDeleteObject", Value(dqDeleteObject_->dictionaryRepresentation()));
  if (favoritesSyncObject_) d.set("favoritesSyncObject", Value(favoritesSyncObject_->dictionaryRepresentation()));
  putIfPresent(d, "sequenceNumber", sequenceNumber_);
  putIfPresent(d, "sendTimestamp", sendTimestamp_);
  return d;
}
std::shared_ptr<Codable> CTVPBSyncObject::copy() const {
  auto made = std::make_shared<CTVPBSyncObject>(*this);
  // Each embedded message gets its own copyField result, since the copy constructor took over only
  // the pointers.
  made->dqSyncObject_ = copyField(dqSyncObject_);
  made->dqDeleteObject_ = copyField(dqDeleteObject_);
  made->favoritesSyncObject_ = copyField(favoritesSyncObject_);
  return made;
}
void CTVPBSyncObject::copyTo(Codable& other) const {
  auto* o = sameClass(*this, other);
  if (!o) return;
  // The pointer itself is taken over, so both envelopes then refer to one embedded message and a
  // change through either is seen by both. Use copy() when they must stay independent.
  if (dqSyncObject_) o->dqSyncObject_ = dqSyncObject_;
  if (dqDeleteObject_) o->dqDeleteObject_ = dqDeleteObject_;
  if (favoritesSyncObject_) o->favoritesSyncObject_ = favoritesSyncObject_;
  takeIfPresent(o->sequenceNumber_, sequenceNumber_);
  takeIfPresent(o->sendTimestamp_, sendTimestamp_);
}
void CTVPBSyncObject::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  // The embedded messages go through mergeField instead of a pointer assignment as in copyTo,
  // which would discard what this envelope already holds.
  mergeField(dqSyncObject_, o->dqSyncObject_);
  mergeField(dqDeleteObject_, o->dqDeleteObject_);
  mergeField(favoritesSyncObject_, o->favoritesSyncObject_);
  takeIfPresent(sequenceNumber_, o->sequenceNumber_);
  takeIfPresent(sendTimestamp_, o->sendTimestamp_);
}
bool CTVPBSyncObject::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  // Embedded messages are compared through fieldsEqual, not by address. Sequence number and
  // timestamp count as well, so the same payload under another number makes an unequal envelope.
  return o && fieldsEqual(dqSyncObject_, o->dqSyncObject_) && fieldsEqual(dqDeleteObject_, o->dqDeleteObject_) &&
         fieldsEqual(favoritesSyncObject_, o->favoritesSyncObject_) && sequenceNumber_ == o->sequenceNumber_ &&
         sendTimestamp_ == o->sendTimestamp_;
}
std::uint64_t CTVPBSyncObject::hash() const {
  // Covers the same fields as isEqual; a field hashed here but not compared there could give equal
  // envelopes different hashes.
  return hashField(dqSyncObject_) ^ hashField(dqDeleteObject_) ^ hashField(favoritesSyncObject_) ^
         hashField(sequenceNumber_) ^ hashField(sendTimestamp_);
}

}  // namespace contactssync

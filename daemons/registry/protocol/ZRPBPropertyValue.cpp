/*
 * Encodes, decodes, copies, merges, compares and hashes a property value and the two small records
 * it can embed, a size and a number. Code that only reads a property value goes through field(),
 * which yields a shared empty object for an absent field and so never changes the slot. Code that
 * stores goes through mutableField(), which may first call spill() to move the held field into a
 * block with room for all of them. While decoding, chargePlacing() has to come before
 * mutableField(), so that the block is paid for before it is allocated. The dictionary key lives
 * outside the slot and takes no part in this.
 */
#include "daemons/registry/protocol/ZRPBPropertyValue.h"
#include "daemons/registry/protocol/ZRPBRecordSupport.h"

namespace registry::protocol {

using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;
using namespace support;

// ZRPBSize

void ZRPBSize::writeTo(DataWriter& writer) const {
  writer.writeFloat(1, width_);
  writer.writeFloat(2, height_);
}

bool ZRPBSize::readFrom(DataReader& reader) {
  // The list names the required fields: input that carries only a width makes the read fail,
  // though width_ keeps what was read.
  return readFields(reader, {1, 2}, [&](std::uint32_t tag) {
    switch (tag) {
      case fixed32Tag(1): width_ = reader.readFloat(); return FieldRead::Read;
      case fixed32Tag(2): height_ = reader.readFloat(); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBSize::dictionaryRepresentation() const {
  Dictionary d;
  d.set("width", Value(kPrivate));
  d.set("height", Value(kPrivate));
  return d;
}

std::shared_ptr<Codable> ZRPBSize::copy() const { return std::make_shared<ZRPBSize>(*this); }

void ZRPBSize::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBSize::mergeFrom(const Codable& other) {
  // A record of another class gives null here and leaves this one untouched.
  const auto* o = sameClass(*this, other);
  if (!o) return;
  // Neither float has a presence flag, so both are overwritten unconditionally: merging a new 0 by
  // 0 size into 3 by 4 leaves 0 by 0.
  width_ = o->width_;
  height_ = o->height_;
}

bool ZRPBSize::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && width_ == o->width_ && height_ == o->height_;
}

// XOR ignores order, so 3 by 4 and 4 by 3 share a hash and only isEqual() tells them apart.
std::uint64_t ZRPBSize::hash() const { return hashFloating(width_) ^ hashFloating(height_); }

// ZRPBNumber

void ZRPBNumber::writeTo(DataWriter& writer) const {
  // The flag decides, not the value: a zero that was set is written, while a value whose flag was
  // cleared is left out.
  if (int32Value_.has()) writer.writeInt32(1, int32Value_.value());
  if (floatValue_.has()) writer.writeFloat(2, floatValue_.value());
  if (doubleValue_.has()) writer.writeDouble(3, doubleValue_.value());
  if (boolValue_.has()) writer.writeBool(4, boolValue_.value());
  if (int64Value_.has()) writer.writeInt64(5, int64Value_.value());
  if (isUnsigned_.has()) writer.writeBool(6, isUnsigned_.value());
  if (isShortOrChar_.has()) writer.writeBool(7, isShortOrChar_.value());
}

bool ZRPBNumber::readFrom(DataReader& reader) {
  // No required list is passed, so any combination of fields is accepted, including several
  // numeric ones at once.
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): int32Value_.set(reader.readInt32()); return FieldRead::Read;
      case fixed32Tag(2): floatValue_.set(reader.readFloat()); return FieldRead::Read;
      case fixed64Tag(3): doubleValue_.set(reader.readDouble()); return FieldRead::Read;
      case varintTag(4): boolValue_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(5): int64Value_.set(reader.readInt64()); return FieldRead::Read;
      case varintTag(6): isUnsigned_.set(reader.readBool()); return FieldRead::Read;
      case varintTag(7): isShortOrChar_.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBNumber::dictionaryRepresentation() const {
  Dictionary d;
  if (int32Value_.has()) d.set("int32Value", Value(kPrivate));
  if (floatValue_.has()) d.set("floatValue", Value(kPrivate));
  if (doubleValue_.has()) d.set("doubleValue", Value(kPrivate));
  if (boolValue_.has()) d.set("boolValue", Value(kPrivate));
  if (int64Value_.has()) d.set("int64Value", Value(kPrivate));
  // These two flags describe the integer's form and not its value, so they are shown in clear.
  if (isUnsigned_.has()) d.set("isUnsigned", Value(isUnsigned_.value()));
  if (isShortOrChar_.has()) d.set("isShortOrChar", Value(isShortOrChar_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBNumber::copy() const { return std::make_shared<ZRPBNumber>(*this); }

void ZRPBNumber::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBNumber::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  // Each field merges on its own: a number holding int32Value 5 that takes over one holding only
  // int64Value 7 ends up with both present.
  takeIfPresent(int32Value_, o->int32Value_);
  takeIfPresent(floatValue_, o->floatValue_);
  takeIfPresent(doubleValue_, o->doubleValue_);
  takeIfPresent(boolValue_, o->boolValue_);
  takeIfPresent(int64Value_, o->int64Value_);
  takeIfPresent(isUnsigned_, o->isUnsigned_);
  takeIfPresent(isShortOrChar_, o->isShortOrChar_);
}

bool ZRPBNumber::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && int32Value_ == o->int32Value_ && floatValue_ == o->floatValue_ &&
         doubleValue_ == o->doubleValue_ && boolValue_ == o->boolValue_ && int64Value_ == o->int64Value_ &&
         isUnsigned_ == o->isUnsigned_ && isShortOrChar_ == o->isShortOrChar_;
}

std::uint64_t ZRPBNumber::hash() const {
  return hashField(int32Value_) ^ hashField(floatValue_) ^ hashField(doubleValue_) ^ hashField(boolValue_) ^
         hashField(int64Value_) ^ hashField(isUnsigned_) ^ hashField(isShortOrChar_);
}

// ZRPBPropertyValue

bool ZRPBPropertyValue::slotHoldsAField() const {
  return std::visit(
      [](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        // An untouched slot holds nothing, so the first field placed in it never spills.
        if constexpr (std::is_same_v<Held, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<Held, Collection>) {
          // A set flag counts even when it says false, so an empty collection marked as no set is
          // still a present field.
          return !held.arrayValues.empty() || held.isSet.has();
        } else if constexpr (std::is_same_v<Held, SeveralBox>) {
          // placingSpills() tests stored() first, which is true for every field once the block
          // exists, so a second spill never happens.
          return true;
        } else {
          // Tests presence and not content: an optional holding an empty string counts, a null
          // record pointer does not.
          return static_cast<bool>(held);
        }
      },
      slot_);
}

void ZRPBPropertyValue::spill() {
  SeveralBox box;
  auto& all = *box;
  // The block has no entry for the empty state, so each field sits one index lower there: the UUID
  // moves from slot index 3 to tuple index 2. Access has to be by index, because the UUID and the
  // data have the same type.
  switch (slot_.index()) {
    case kString: std::get<kString - 1>(all) = std::move(std::get<kString>(slot_)); break;
    case kNumber: std::get<kNumber - 1>(all) = std::move(std::get<kNumber>(slot_)); break;
    case kUUID: std::get<kUUID - 1>(all) = std::move(std::get<kUUID>(slot_)); break;
    case kData: std::get<kData - 1>(all) = std::move(std::get<kData>(slot_)); break;
    case kSize: std::get<kSize - 1>(all) = std::move(std::get<kSize>(slot_)); break;
    case kCollection: std::get<kCollection - 1>(all) = std::move(std::get<kCollection>(slot_)); break;
    // An empty slot has nothing to move, and an existing block must not be replaced by the new
    // empty one.
    default: return;
  }
  // This destroys the slot's old alternative, so it has to follow the move out of it.
  slot_.emplace<kSeveral>(std::move(box));
}

void ZRPBPropertyValue::writeTo(DataWriter& writer) const {
  if (const auto& s = stringValue()) writer.writeString(1, *s);
  if (const auto& n = numberValue()) writer.writeMessage(2, *n);
  if (const auto& u = uUIDValue()) writer.writeBytes(3, *u);
  if (const auto& d = dataValue()) writer.writeBytes(4, *d);
  if (const auto& s = sizeValue()) writer.writeMessage(5, *s);
  if (dictionaryKey_) writer.writeMessage(6, *dictionaryKey_);
  // Without a collection this is the shared empty one, so neither field 7 nor 8 is written. A
  // collection with no elements and no flag also writes nothing, and reads back as an absent one.
  const auto& collection = field<kCollection>();
  for (const auto& element : collection.arrayValues) writer.writeMessage(7, *element);
  if (collection.isSet.has()) writer.writeBool(8, collection.isSet.value());
}

bool ZRPBPropertyValue::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1):
        // With a number already in the slot, a string costs one block; a third kind of field is
        // then free, since the block has a place for it. A refused charge ends the read before
        // anything is allocated.
        if (!chargePlacing<kString>(reader)) return FieldRead::Failed;
        mutableField<kString>() = reader.readString();
        return FieldRead::Read;
      case lengthDelimitedTag(2):
        if (!chargePlacing<kNumber>(reader)) return FieldRead::Failed;
        // A repeated field 2 merges into the number already read, whereas a repeated string or
        // bytes field replaces the earlier one.
        return readEmbedded(reader, mutableField<kNumber>());
      case lengthDelimitedTag(3):
        if (!chargePlacing<kUUID>(reader)) return FieldRead::Failed;
        mutableField<kUUID>() = reader.readBytes();
        return FieldRead::Read;
      case lengthDelimitedTag(4):
        if (!chargePlacing<kData>(reader)) return FieldRead::Failed;
        mutableField<kData>() = reader.readBytes();
        return FieldRead::Read;
      case lengthDelimitedTag(5):
        if (!chargePlacing<kSize>(reader)) return FieldRead::Failed;
        return readEmbedded(reader, mutableField<kSize>());
      // Needs no charge: a dictionary element with a text key and a text value still keeps its
      // value in place.
      case lengthDelimitedTag(6): return readEmbedded(reader, dictionaryKey_);
      case lengthDelimitedTag(7):
        if (!chargePlacing<kCollection>(reader)) return FieldRead::Failed;
        return readElement(reader, mutableField<kCollection>().arrayValues);
      case varintTag(8):
        // Fields 7 and 8 share one alternative, so a flag with its elements never spills,
        // whichever arrives first.
        if (!chargePlacing<kCollection>(reader)) return FieldRead::Failed;
        mutableField<kCollection>().isSet.set(reader.readBool());
        return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBPropertyValue::dictionaryRepresentation() const {
  Dictionary d;
  if (hasStringValue()) d.set("stringValue", Value(kPrivate));
  // Number and size expand into their own forms, which hide the values themselves.
  if (const auto& n = numberValue()) d.set("numberValue", Value(n->dictionaryRepresentation()));
  if (hasUUIDValue()) d.set("UUIDValue", Value(kPrivate));
  if (hasDataValue()) d.set("dataValue", Value(kPrivate));
  if (const auto& s = sizeValue()) d.set("sizeValue", Value(s->dictionaryRepresentation()));
  if (dictionaryKey_) d.set("dictionaryKey", Value(dictionaryKey_->dictionaryRepresentation()));
  if (!arrayValues().empty()) d.set("arrayValues", Value(dictionaryArray(arrayValues())));
  if (hasIsSet()) d.set("isSet", Value(isSet()));
  return d;
}

std::shared_ptr<Codable> ZRPBPropertyValue::copy() const {
  // The copy constructor duplicates strings, bytes and the flag but only shares embedded records;
  // the steps below replace each shared pointer with a copy.
  auto record = std::make_shared<ZRPBPropertyValue>(*this);
  // The copy holds its fields where this value does, so these take no new place.
  if (hasNumberValue()) record->mutableField<kNumber>() = copyField(numberValue());
  if (hasSizeValue()) record->mutableField<kSize>() = copyField(sizeValue());
  record->dictionaryKey_ = copyField(dictionaryKey_);
  if (!arrayValues().empty()) record->mutableField<kCollection>().arrayValues = copyField(arrayValues());
  return record;
}

void ZRPBPropertyValue::copyTo(Codable& other) const {
  auto* o = sameClass(*this, other);
  if (!o) return;
  // The presence tests here and in mergeFrom() matter: mutableField() gives a field a place even
  // if nothing is stored in it, and could spill the target for no gain.
  if (hasStringValue()) o->mutableField<kString>() = stringValue();
  // Shares the number, so a later change to it shows in both values. If the target held a string,
  // it keeps that as well.
  if (hasNumberValue()) o->mutableField<kNumber>() = numberValue();
  if (hasUUIDValue()) o->mutableField<kUUID>() = uUIDValue();
  if (hasDataValue()) o->mutableField<kData>() = dataValue();
  if (hasSizeValue()) o->mutableField<kSize>() = sizeValue();
  takeIfPresent(o->dictionaryKey_, dictionaryKey_);
  // Replaces the target's list, where mergeFrom() appends: a target with two elements and a source
  // with one ends with one here and three there.
  if (!arrayValues().empty()) o->mutableField<kCollection>().arrayValues = arrayValues();
  if (hasIsSet()) o->mutableField<kCollection>().isSet.set(isSet());
}

void ZRPBPropertyValue::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  if (o->hasStringValue()) mutableField<kString>() = o->stringValue();
  if (o->hasNumberValue()) mergeField(mutableField<kNumber>(), o->numberValue());
  if (o->hasUUIDValue()) mutableField<kUUID>() = o->uUIDValue();
  if (o->hasDataValue()) mutableField<kData>() = o->dataValue();
  if (o->hasSizeValue()) mergeField(mutableField<kSize>(), o->sizeValue());
  mergeField(dictionaryKey_, o->dictionaryKey_);
  if (!o->arrayValues().empty()) mergeField(mutableField<kCollection>().arrayValues, o->arrayValues());
  if (o->hasIsSet()) mutableField<kCollection>().isSet.set(o->isSet());
}

bool ZRPBPropertyValue::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  // Compares fields and not slots, so a text held in place equals the same text held in a block
  // whose other fields are empty.
  return o && stringValue() == o->stringValue() && fieldsEqual(numberValue(), o->numberValue()) &&
         uUIDValue() == o->uUIDValue() && dataValue() == o->dataValue() &&
         fieldsEqual(sizeValue(), o->sizeValue()) && fieldsEqual(dictionaryKey_, o->dictionaryKey_) &&
         fieldsEqual(arrayValues(), o->arrayValues()) && field<kCollection>().isSet == o->field<kCollection>().isSet;
}

std::uint64_t ZRPBPropertyValue::hash() const {
  // Reads through the same accessors as isEqual(), so where a field is stored does not affect the
  // hash. A field must not be hashed here unless it is also compared there, or equal values could
  // hash differently.
  return hashField(stringValue()) ^ hashField(numberValue()) ^ hashField(uUIDValue()) ^ hashField(dataValue()) ^
         hashField(sizeValue()) ^ hashField(dictionaryKey_) ^ hashField(arrayValues()) ^
         hashField(field<kCollection>().isSet);
}

}  // namespace registry::protocol

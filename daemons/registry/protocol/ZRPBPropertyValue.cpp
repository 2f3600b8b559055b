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
  const auto* o = sameClass(*this, other);
  if (!o) return;
  width_ = o->width_;
  height_ = o->height_;
}

bool ZRPBSize::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && width_ == o->width_ && height_ == o->height_;
}

std::uint64_t ZRPBSize::hash() const { return hashFloating(width_) ^ hashFloating(height_); }

// ZRPBNumber

void ZRPBNumber::writeTo(DataWriter& writer) const {
  if (int32Value_.has()) writer.writeInt32(1, int32Value_.value());
  if (floatValue_.has()) writer.writeFloat(2, floatValue_.value());
  if (doubleValue_.has()) writer.writeDouble(3, doubleValue_.value());
  if (boolValue_.has()) writer.writeBool(4, boolValue_.value());
  if (int64Value_.has()) writer.writeInt64(5, int64Value_.value());
  if (isUnsigned_.has()) writer.writeBool(6, isUnsigned_.value());
  if (isShortOrChar_.has()) writer.writeBool(7, isShortOrChar_.value());
}

bool ZRPBNumber::readFrom(DataReader& reader) {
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
  if (isUnsigned_.has()) d.set("isUnsigned", Value(isUnsigned_.value()));
  if (isShortOrChar_.has()) d.set("isShortOrChar", Value(isShortOrChar_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBNumber::copy() const { return std::make_shared<ZRPBNumber>(*this); }

void ZRPBNumber::copyTo(Codable& other) const { copyByMerging(*this, other); }

void ZRPBNumber::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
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

void ZRPBPropertyValue::writeTo(DataWriter& writer) const {
  if (stringValue_) writer.writeString(1, *stringValue_);
  if (numberValue_) writer.writeMessage(2, *numberValue_);
  if (uUIDValue_) writer.writeBytes(3, *uUIDValue_);
  if (dataValue_) writer.writeBytes(4, *dataValue_);
  if (sizeValue_) writer.writeMessage(5, *sizeValue_);
  if (dictionaryKey_) writer.writeMessage(6, *dictionaryKey_);
  for (const auto& element : arrayValues_) writer.writeMessage(7, *element);
  if (isSet_.has()) writer.writeBool(8, isSet_.value());
}

bool ZRPBPropertyValue::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): stringValue_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(2): return readEmbedded(reader, numberValue_);
      case lengthDelimitedTag(3): uUIDValue_ = reader.readBytes(); return FieldRead::Read;
      case lengthDelimitedTag(4): dataValue_ = reader.readBytes(); return FieldRead::Read;
      case lengthDelimitedTag(5): return readEmbedded(reader, sizeValue_);
      case lengthDelimitedTag(6): return readEmbedded(reader, dictionaryKey_);
      case lengthDelimitedTag(7): return readElement(reader, arrayValues_);
      case varintTag(8): isSet_.set(reader.readBool()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBPropertyValue::dictionaryRepresentation() const {
  Dictionary d;
  if (stringValue_) d.set("stringValue", Value(kPrivate));
  if (numberValue_) d.set("numberValue", Value(numberValue_->dictionaryRepresentation()));
  if (uUIDValue_) d.set("UUIDValue", Value(kPrivate));
  if (dataValue_) d.set("dataValue", Value(kPrivate));
  if (sizeValue_) d.set("sizeValue", Value(sizeValue_->dictionaryRepresentation()));
  if (dictionaryKey_) d.set("dictionaryKey", Value(dictionaryKey_->dictionaryRepresentation()));
  if (!arrayValues_.empty()) d.set("arrayValues", Value(dictionaryArray(arrayValues_)));
  if (isSet_.has()) d.set("isSet", Value(isSet_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBPropertyValue::copy() const {
  auto record = std::make_shared<ZRPBPropertyValue>(*this);
  record->numberValue_ = copyField(numberValue_);
  record->sizeValue_ = copyField(sizeValue_);
  record->dictionaryKey_ = copyField(dictionaryKey_);
  record->arrayValues_ = copyField(arrayValues_);
  return record;
}

void ZRPBPropertyValue::copyTo(Codable& other) const {
  auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(o->stringValue_, stringValue_);
  takeIfPresent(o->numberValue_, numberValue_);
  takeIfPresent(o->uUIDValue_, uUIDValue_);
  takeIfPresent(o->dataValue_, dataValue_);
  takeIfPresent(o->sizeValue_, sizeValue_);
  takeIfPresent(o->dictionaryKey_, dictionaryKey_);
  takeIfPresent(o->arrayValues_, arrayValues_);
  takeIfPresent(o->isSet_, isSet_);
}

void ZRPBPropertyValue::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(stringValue_, o->stringValue_);
  mergeField(numberValue_, o->numberValue_);
  takeIfPresent(uUIDValue_, o->uUIDValue_);
  takeIfPresent(dataValue_, o->dataValue_);
  mergeField(sizeValue_, o->sizeValue_);
  mergeField(dictionaryKey_, o->dictionaryKey_);
  mergeField(arrayValues_, o->arrayValues_);
  takeIfPresent(isSet_, o->isSet_);
}

bool ZRPBPropertyValue::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && stringValue_ == o->stringValue_ && fieldsEqual(numberValue_, o->numberValue_) &&
         uUIDValue_ == o->uUIDValue_ && dataValue_ == o->dataValue_ &&
         fieldsEqual(sizeValue_, o->sizeValue_) && fieldsEqual(dictionaryKey_, o->dictionaryKey_) &&
         fieldsEqual(arrayValues_, o->arrayValues_) && isSet_ == o->isSet_;
}

std::uint64_t ZRPBPropertyValue::hash() const {
  return hashField(stringValue_) ^ hashField(numberValue_) ^ hashField(uUIDValue_) ^ hashField(dataValue_) ^
         hashField(sizeValue_) ^ hashField(dictionaryKey_) ^ hashField(arrayValues_) ^ hashField(isSet_);
}

}  // namespace registry::protocol

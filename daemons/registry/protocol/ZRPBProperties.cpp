#include "daemons/registry/protocol/ZRPBProperties.h"
#include "daemons/registry/protocol/ZRPBRecordSupport.h"

namespace registry::protocol {

using platform::Dictionary;
using platform::Value;
using namespace platform::protobuf;
using namespace support;

// ZRPBProperty

void ZRPBProperty::writeTo(DataWriter& writer) const {
  if (name_) writer.writeString(1, *name_);
  if (value_) writer.writeMessage(2, *value_);
}

bool ZRPBProperty::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): name_ = reader.readString(); return FieldRead::Read;
      case lengthDelimitedTag(2): return readEmbedded(reader, value_);
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBProperty::dictionaryRepresentation() const {
  Dictionary d;
  if (name_) d.set("name", Value(*name_));
  if (value_) d.set("value", Value(value_->dictionaryRepresentation()));
  return d;
}

std::shared_ptr<Codable> ZRPBProperty::copy() const {
  auto record = std::make_shared<ZRPBProperty>(*this);
  record->value_ = copyField(value_);
  return record;
}

void ZRPBProperty::copyTo(Codable& other) const {
  auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(o->name_, name_);
  takeIfPresent(o->value_, value_);
}

void ZRPBProperty::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(name_, o->name_);
  mergeField(value_, o->value_);
}

bool ZRPBProperty::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && name_ == o->name_ && fieldsEqual(value_, o->value_);
}

std::uint64_t ZRPBProperty::hash() const { return hashField(name_) ^ hashField(value_); }

// ZRPBPropertiesChanged

void ZRPBPropertiesChanged::writeTo(DataWriter& writer) const {
  writer.writeBool(1, thisIsAllOfThem_);
  for (const auto& element : properties_) writer.writeMessage(2, *element);
  if (bornOn_.has()) writer.writeDouble(3, bornOn_.value());
}

bool ZRPBPropertiesChanged::readFrom(DataReader& reader) {
  return readFields(reader, {1}, [&](std::uint32_t tag) {
    switch (tag) {
      case varintTag(1): thisIsAllOfThem_ = reader.readBool(); return FieldRead::Read;
      case lengthDelimitedTag(2): return readElement(reader, properties_);
      case fixed64Tag(3): bornOn_.set(reader.readDouble()); return FieldRead::Read;
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBPropertiesChanged::dictionaryRepresentation() const {
  Dictionary d;
  d.set("thisIsAllOfThem", Value(thisIsAllOfThem_));
  if (!properties_.empty()) d.set("properties", Value(dictionaryArray(properties_)));
  if (bornOn_.has()) d.set("bornOn", Value(bornOn_.value()));
  return d;
}

std::shared_ptr<Codable> ZRPBPropertiesChanged::copy() const {
  auto record = std::make_shared<ZRPBPropertiesChanged>(*this);
  record->properties_ = copyField(properties_);
  return record;
}

void ZRPBPropertiesChanged::copyTo(Codable& other) const {
  auto* o = sameClass(*this, other);
  if (!o) return;
  o->thisIsAllOfThem_ = thisIsAllOfThem_;
  takeIfPresent(o->properties_, properties_);
  takeIfPresent(o->bornOn_, bornOn_);
}

void ZRPBPropertiesChanged::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  thisIsAllOfThem_ = o->thisIsAllOfThem_;
  mergeField(properties_, o->properties_);
  takeIfPresent(bornOn_, o->bornOn_);
}

bool ZRPBPropertiesChanged::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && thisIsAllOfThem_ == o->thisIsAllOfThem_ && fieldsEqual(properties_, o->properties_) &&
         bornOn_ == o->bornOn_;
}

std::uint64_t ZRPBPropertiesChanged::hash() const {
  return hashInteger(thisIsAllOfThem_) ^ hashField(properties_) ^ hashField(bornOn_);
}

// ZRPBPropertyRequest

void ZRPBPropertyRequest::writeTo(DataWriter&) const {}

bool ZRPBPropertyRequest::readFrom(DataReader& reader) {
  return readFields(reader, [](std::uint32_t) { return FieldRead::Unknown; });
}

Dictionary ZRPBPropertyRequest::dictionaryRepresentation() const { return {}; }

std::shared_ptr<Codable> ZRPBPropertyRequest::copy() const {
  return std::make_shared<ZRPBPropertyRequest>(*this);
}

void ZRPBPropertyRequest::copyTo(Codable&) const {}

void ZRPBPropertyRequest::mergeFrom(const Codable&) {}

bool ZRPBPropertyRequest::isEqual(const Codable& other) const { return sameClass(*this, other) != nullptr; }

std::uint64_t ZRPBPropertyRequest::hash() const { return 0; }

// ZRPBPropertyResponse

void ZRPBPropertyResponse::writeTo(DataWriter& writer) const {
  for (const auto& element : properties_) writer.writeMessage(1, *element);
}

bool ZRPBPropertyResponse::readFrom(DataReader& reader) {
  return readFields(reader, [&](std::uint32_t tag) {
    switch (tag) {
      case lengthDelimitedTag(1): return readElement(reader, properties_);
      default: return FieldRead::Unknown;
    }
  });
}

Dictionary ZRPBPropertyResponse::dictionaryRepresentation() const {
  Dictionary d;
  if (!properties_.empty()) d.set("properties", Value(dictionaryArray(properties_)));
  return d;
}

std::shared_ptr<Codable> ZRPBPropertyResponse::copy() const {
  auto record = std::make_shared<ZRPBPropertyResponse>(*this);
  record->properties_ = copyField(properties_);
  return record;
}

void ZRPBPropertyResponse::copyTo(Codable& other) const {
  auto* o = sameClass(*this, other);
  if (!o) return;
  takeIfPresent(o->properties_, properties_);
}

void ZRPBPropertyResponse::mergeFrom(const Codable& other) {
  const auto* o = sameClass(*this, other);
  if (!o) return;
  mergeField(properties_, o->properties_);
}

bool ZRPBPropertyResponse::isEqual(const Codable& other) const {
  const auto* o = sameClass(*this, other);
  return o && fieldsEqual(properties_, o->properties_);
}

std::uint64_t ZRPBPropertyResponse::hash() const { return hashField(properties_); }

}  // namespace registry::protocol

// The values of device properties: a tagged union that nests to any depth.
//
// Wire records: field numbers, wire types and labels are a contract with the wrist
// device. ZRPBRecords.h says what every record class offers and guarantees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace registry::protocol {

// A two-dimensional size; both floats are always written.
class ZRPBSize final : public platform::protobuf::Codable {
 public:
  // required float width = 1
  float width() const { return width_; }
  void setWidth(float value) { width_ = value; }

  // required float height = 2
  float height() const { return height_; }
  void setHeight(float value) { height_ = value; }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  float width_{};
  float height_{};
};

// A number with the width and signedness it was stored with.
class ZRPBNumber final : public platform::protobuf::Codable {
 public:
  // optional int32 int32Value = 1: at most 32 bits (also chars and shorts)
  std::int32_t int32Value() const { return int32Value_.value(); }
  void setInt32Value(std::int32_t value) { int32Value_.set(value); }
  bool hasInt32Value() const { return int32Value_.has(); }
  void setHasInt32Value(bool has) { int32Value_.setHas(has); }

  // optional float floatValue = 2
  float floatValue() const { return floatValue_.value(); }
  void setFloatValue(float value) { floatValue_.set(value); }
  bool hasFloatValue() const { return floatValue_.has(); }
  void setHasFloatValue(bool has) { floatValue_.setHas(has); }

  // optional double doubleValue = 3
  double doubleValue() const { return doubleValue_.value(); }
  void setDoubleValue(double value) { doubleValue_.set(value); }
  bool hasDoubleValue() const { return doubleValue_.has(); }
  void setHasDoubleValue(bool has) { doubleValue_.setHas(has); }

  // optional bool boolValue = 4
  bool boolValue() const { return boolValue_.value(); }
  void setBoolValue(bool value) { boolValue_.set(value); }
  bool hasBoolValue() const { return boolValue_.has(); }
  void setHasBoolValue(bool has) { boolValue_.setHas(has); }

  // optional int64 int64Value = 5
  std::int64_t int64Value() const { return int64Value_.value(); }
  void setInt64Value(std::int64_t value) { int64Value_.set(value); }
  bool hasInt64Value() const { return int64Value_.has(); }
  void setHasInt64Value(bool has) { int64Value_.setHas(has); }

  // optional bool isUnsigned = 6: the integer's bits are to be read as unsigned
  bool isUnsigned() const { return isUnsigned_.value(); }
  void setIsUnsigned(bool value) { isUnsigned_.set(value); }
  bool hasIsUnsigned() const { return isUnsigned_.has(); }
  void setHasIsUnsigned(bool has) { isUnsigned_.setHas(has); }

  // optional bool isShortOrChar = 7: present and true: 16-bit; present and false: 8-bit; absent: full width
  bool isShortOrChar() const { return isShortOrChar_.value(); }
  void setIsShortOrChar(bool value) { isShortOrChar_.set(value); }
  bool hasIsShortOrChar() const { return isShortOrChar_.has(); }
  void setHasIsShortOrChar(bool has) { isShortOrChar_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  platform::protobuf::OptionalField<std::int32_t> int32Value_;
  platform::protobuf::OptionalField<float> floatValue_;
  platform::protobuf::OptionalField<double> doubleValue_;
  platform::protobuf::OptionalField<bool> boolValue_;
  platform::protobuf::OptionalField<std::int64_t> int64Value_;
  platform::protobuf::OptionalField<bool> isUnsigned_;
  platform::protobuf::OptionalField<bool> isShortOrChar_;
};

// One property value. An element of a dictionary carries its key in dictionaryKey;
// arrays, sets and dictionaries carry their elements in arrayValues.
class ZRPBPropertyValue final : public platform::protobuf::Codable {
 public:
  // optional string stringValue = 1
  const std::optional<std::string>& stringValue() const { return stringValue_; }
  void setStringValue(std::optional<std::string> value) { stringValue_ = std::move(value); }
  bool hasStringValue() const { return stringValue_.has_value(); }

  // optional ZRPBNumber numberValue = 2
  const std::shared_ptr<ZRPBNumber>& numberValue() const { return numberValue_; }
  void setNumberValue(std::shared_ptr<ZRPBNumber> value) { numberValue_ = std::move(value); }
  bool hasNumberValue() const { return numberValue_ != nullptr; }

  // optional bytes uUIDValue = 3: 16 bytes in UUID byte order; dictionary key "UUIDValue"
  const std::optional<platform::Data>& uUIDValue() const { return uUIDValue_; }
  void setUUIDValue(std::optional<platform::Data> value) { uUIDValue_ = std::move(value); }
  bool hasUUIDValue() const { return uUIDValue_.has_value(); }

  // optional bytes dataValue = 4
  const std::optional<platform::Data>& dataValue() const { return dataValue_; }
  void setDataValue(std::optional<platform::Data> value) { dataValue_ = std::move(value); }
  bool hasDataValue() const { return dataValue_.has_value(); }

  // optional ZRPBSize sizeValue = 5
  const std::shared_ptr<ZRPBSize>& sizeValue() const { return sizeValue_; }
  void setSizeValue(std::shared_ptr<ZRPBSize> value) { sizeValue_ = std::move(value); }
  bool hasSizeValue() const { return sizeValue_ != nullptr; }

  // optional ZRPBPropertyValue dictionaryKey = 6
  const std::shared_ptr<ZRPBPropertyValue>& dictionaryKey() const { return dictionaryKey_; }
  void setDictionaryKey(std::shared_ptr<ZRPBPropertyValue> value) { dictionaryKey_ = std::move(value); }
  bool hasDictionaryKey() const { return dictionaryKey_ != nullptr; }

  // repeated ZRPBPropertyValue arrayValues = 7
  const std::vector<std::shared_ptr<ZRPBPropertyValue>>& arrayValues() const { return arrayValues_; }
  void setArrayValues(std::vector<std::shared_ptr<ZRPBPropertyValue>> value) {
    arrayValues_ = std::move(value);
  }
  void clearArrayValues() { arrayValues_.clear(); }
  void addArrayValues(std::shared_ptr<ZRPBPropertyValue> element) {
    arrayValues_.push_back(std::move(element));
  }
  std::size_t arrayValuesCount() const { return arrayValues_.size(); }
  // Throws std::out_of_range past the end, as a list index would.
  const std::shared_ptr<ZRPBPropertyValue>& arrayValuesAtIndex(std::size_t index) const {
    return arrayValues_.at(index);
  }
  static const std::type_info& arrayValuesType() { return typeid(ZRPBPropertyValue); }

  // optional bool isSet = 8: the elements form an unordered set
  bool isSet() const { return isSet_.value(); }
  void setIsSet(bool value) { isSet_.set(value); }
  bool hasIsSet() const { return isSet_.has(); }
  void setHasIsSet(bool has) { isSet_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  std::optional<std::string> stringValue_;
  std::shared_ptr<ZRPBNumber> numberValue_;
  std::optional<platform::Data> uUIDValue_;
  std::optional<platform::Data> dataValue_;
  std::shared_ptr<ZRPBSize> sizeValue_;
  std::shared_ptr<ZRPBPropertyValue> dictionaryKey_;
  std::vector<std::shared_ptr<ZRPBPropertyValue>> arrayValues_;
  platform::protobuf::OptionalField<bool> isSet_;
};

}  // namespace registry::protocol

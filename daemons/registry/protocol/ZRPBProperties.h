// Property exchange records of the class-C link.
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

#include "daemons/registry/protocol/ZRPBPropertyValue.h"
#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace registry::protocol {

// One named property; no value means the property has none.
class ZRPBProperty final : public platform::protobuf::Codable {
 public:
  // optional string name = 1
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> value) { name_ = std::move(value); }
  bool hasName() const { return name_.has_value(); }

  // optional ZRPBPropertyValue value = 2
  const std::shared_ptr<ZRPBPropertyValue>& value() const { return value_; }
  void setValue(std::shared_ptr<ZRPBPropertyValue> value) { value_ = std::move(value); }
  bool hasValue() const { return value_ != nullptr; }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  std::optional<std::string> name_;
  std::shared_ptr<ZRPBPropertyValue> value_;
};

// A property update.
class ZRPBPropertiesChanged final : public platform::protobuf::Codable {
 public:
  // required bool thisIsAllOfThem = 1: the update carries every property of the sender
  bool thisIsAllOfThem() const { return thisIsAllOfThem_; }
  void setThisIsAllOfThem(bool value) { thisIsAllOfThem_ = value; }

  // repeated ZRPBProperty properties = 2: in the sender's order
  const std::vector<std::shared_ptr<ZRPBProperty>>& properties() const { return properties_; }
  void setProperties(std::vector<std::shared_ptr<ZRPBProperty>> value) { properties_ = std::move(value); }
  void clearProperties() { properties_.clear(); }
  void addProperties(std::shared_ptr<ZRPBProperty> element) { properties_.push_back(std::move(element)); }
  std::size_t propertiesCount() const { return properties_.size(); }
  // Throws std::out_of_range past the end, as a list index would.
  const std::shared_ptr<ZRPBProperty>& propertiesAtIndex(std::size_t index) const {
    return properties_.at(index);
  }
  static const std::type_info& propertiesType() { return typeid(ZRPBProperty); }

  // optional double bornOn = 3: seconds since the reference date, when the update was built
  double bornOn() const { return bornOn_.value(); }
  void setBornOn(double value) { bornOn_.set(value); }
  bool hasBornOn() const { return bornOn_.has(); }
  void setHasBornOn(bool has) { bornOn_.setHas(has); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  bool thisIsAllOfThem_{};
  std::vector<std::shared_ptr<ZRPBProperty>> properties_;
  platform::protobuf::OptionalField<double> bornOn_;
};

// Asks the peer for all its properties.
class ZRPBPropertyRequest final : public platform::protobuf::CodableRequest {
 public:
  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;
};

// All properties of the answerer.
class ZRPBPropertyResponse final : public platform::protobuf::Codable {
 public:
  // repeated ZRPBProperty properties = 1
  const std::vector<std::shared_ptr<ZRPBProperty>>& properties() const { return properties_; }
  void setProperties(std::vector<std::shared_ptr<ZRPBProperty>> value) { properties_ = std::move(value); }
  void clearProperties() { properties_.clear(); }
  void addProperties(std::shared_ptr<ZRPBProperty> element) { properties_.push_back(std::move(element)); }
  std::size_t propertiesCount() const { return properties_.size(); }
  // Throws std::out_of_range past the end, as a list index would.
  const std::shared_ptr<ZRPBProperty>& propertiesAtIndex(std::size_t index) const {
    return properties_.at(index);
  }
  static const std::type_info& propertiesType() { return typeid(ZRPBProperty); }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  std::vector<std::shared_ptr<ZRPBProperty>> properties_;
};

}  // namespace registry::protocol

// Example records written the way the wire records of the daemons are: the C++ side of
// fixture.proto's Scalars and DeviceProperty. Used by the codec's tests, benchmarks and
// fuzz target.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/protobuf/Codable.h"

namespace platform::protobuf::testing {

// One optional field of every scalar type; members are public to keep tables short.
class TestScalars : public Codable {
 public:
  OptionalField<std::int32_t> i32;
  OptionalField<std::int64_t> i64;
  OptionalField<std::uint32_t> u32;
  OptionalField<std::uint64_t> u64;
  OptionalField<std::int32_t> s32;  // sint32
  OptionalField<std::int64_t> s64;  // sint64
  OptionalField<bool> flag;
  OptionalField<std::int32_t> kind;  // enum
  OptionalField<std::uint32_t> f32;  // fixed32
  OptionalField<std::uint64_t> f64;  // fixed64
  OptionalField<std::int32_t> sf32;  // sfixed32
  OptionalField<std::int64_t> sf64;  // sfixed64
  OptionalField<float> real32;
  OptionalField<double> real64;
  std::optional<std::string> text;
  std::optional<Data> blob;
  OptionalField<std::int32_t> far;  // the highest field number

  static constexpr std::uint32_t kFarField = kMaxFieldNumber;

  void writeTo(DataWriter& writer) const override;
  bool readFrom(DataReader& reader) override;
  Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<Codable> copy() const override;
  void copyTo(Codable& other) const override;
  void mergeFrom(const Codable& other) override;
  bool isEqual(const Codable& other) const override;
  std::uint64_t hash() const override;
};

// A list of scalars records; an element may be empty (two bytes on the wire).
class TestScalarsList : public EncodedRecord<TestScalarsList> {
 public:
  std::vector<std::shared_ptr<TestScalars>> items;

  void writeTo(DataWriter& writer) const override;
  bool readFrom(DataReader& reader) override;
  Dictionary dictionaryRepresentation() const override;
};

// The device-property-like example, with the accessors every record offers.
class TestDeviceProperty : public Codable {
 public:
  using Children = std::vector<std::shared_ptr<TestDeviceProperty>>;

  // required bool complete = 1
  bool complete() const { return complete_; }
  void setComplete(bool value) { complete_ = value; }

  // optional string name = 2
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> value) { name_ = std::move(value); }
  bool hasName() const { return name_.has_value(); }

  // optional int64 revision = 3
  std::int64_t revision() const { return revision_.value(); }
  void setRevision(std::int64_t value) { revision_.set(value); }
  bool hasRevision() const { return revision_.has(); }
  void setHasRevision(bool has) { revision_.setHas(has); }

  // optional bytes payload = 4
  const std::optional<Data>& payload() const { return payload_; }
  void setPayload(std::optional<Data> value) { payload_ = std::move(value); }
  bool hasPayload() const { return payload_.has_value(); }

  // optional double bornOn = 5
  double bornOn() const { return bornOn_.value(); }
  void setBornOn(double value) { bornOn_.set(value); }
  bool hasBornOn() const { return bornOn_.has(); }
  void setHasBornOn(bool has) { bornOn_.setHas(has); }

  // optional float weight = 6
  float weight() const { return weight_.value(); }
  void setWeight(float value) { weight_.set(value); }
  bool hasWeight() const { return weight_.has(); }
  void setHasWeight(bool has) { weight_.setHas(has); }

  // optional Scalars scalars = 7
  const std::shared_ptr<TestScalars>& scalars() const { return scalars_; }
  void setScalars(std::shared_ptr<TestScalars> value) { scalars_ = std::move(value); }
  bool hasScalars() const { return scalars_ != nullptr; }

  // repeated DeviceProperty children = 8
  const Children& children() const { return children_; }
  void setChildren(Children value) { children_ = std::move(value); }
  void clearChildren() { children_.clear(); }
  void addChildren(std::shared_ptr<TestDeviceProperty> child) { children_.push_back(std::move(child)); }
  std::size_t childrenCount() const { return children_.size(); }
  const std::shared_ptr<TestDeviceProperty>& childrenAtIndex(std::size_t index) const { return children_.at(index); }

  void writeTo(DataWriter& writer) const override;
  bool readFrom(DataReader& reader) override;
  Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<Codable> copy() const override;
  void copyTo(Codable& other) const override;
  void mergeFrom(const Codable& other) override;
  bool isEqual(const Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  bool complete_ = false;
  std::optional<std::string> name_;
  OptionalField<std::int64_t> revision_;
  std::optional<Data> payload_;
  OptionalField<double> bornOn_;
  OptionalField<float> weight_;
  std::shared_ptr<TestScalars> scalars_;
  Children children_;
};

}  // namespace platform::protobuf::testing

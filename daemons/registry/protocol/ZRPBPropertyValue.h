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
#include <tuple>
#include <typeinfo>
#include <variant>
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
//
// A value is one thing (a text, a number, a UUID, data, a size or a collection), so those
// fields share one slot: a device's state arrives as many thousands of these, and a place
// for every field made each value several times the size of the one it holds. The wire
// allows more than one of them at once; such a value keeps them all in a block of its own,
// so what a getter of the slot's fields returns holds only until another of them is set.
class ZRPBPropertyValue final : public platform::protobuf::Codable {
 public:
  // optional string stringValue = 1
  const std::optional<std::string>& stringValue() const { return field<kString>(); }
  void setStringValue(std::optional<std::string> value) { assign<kString>(std::move(value)); }
  bool hasStringValue() const { return stringValue().has_value(); }

  // optional ZRPBNumber numberValue = 2
  const std::shared_ptr<ZRPBNumber>& numberValue() const { return field<kNumber>(); }
  void setNumberValue(std::shared_ptr<ZRPBNumber> value) { assign<kNumber>(std::move(value)); }
  bool hasNumberValue() const { return numberValue() != nullptr; }

  // optional bytes uUIDValue = 3: 16 bytes in UUID byte order; dictionary key "UUIDValue"
  const std::optional<platform::Data>& uUIDValue() const { return field<kUUID>(); }
  void setUUIDValue(std::optional<platform::Data> value) { assign<kUUID>(std::move(value)); }
  bool hasUUIDValue() const { return uUIDValue().has_value(); }

  // optional bytes dataValue = 4
  const std::optional<platform::Data>& dataValue() const { return field<kData>(); }
  void setDataValue(std::optional<platform::Data> value) { assign<kData>(std::move(value)); }
  bool hasDataValue() const { return dataValue().has_value(); }

  // optional ZRPBSize sizeValue = 5
  const std::shared_ptr<ZRPBSize>& sizeValue() const { return field<kSize>(); }
  void setSizeValue(std::shared_ptr<ZRPBSize> value) { assign<kSize>(std::move(value)); }
  bool hasSizeValue() const { return sizeValue() != nullptr; }

  // optional ZRPBPropertyValue dictionaryKey = 6
  const std::shared_ptr<ZRPBPropertyValue>& dictionaryKey() const { return dictionaryKey_; }
  void setDictionaryKey(std::shared_ptr<ZRPBPropertyValue> value) { dictionaryKey_ = std::move(value); }
  bool hasDictionaryKey() const { return dictionaryKey_ != nullptr; }

  // repeated ZRPBPropertyValue arrayValues = 7
  const std::vector<std::shared_ptr<ZRPBPropertyValue>>& arrayValues() const {
    return field<kCollection>().arrayValues;
  }
  void setArrayValues(std::vector<std::shared_ptr<ZRPBPropertyValue>> value) {
    if (value.empty() && !stored<kCollection>()) return;
    mutableField<kCollection>().arrayValues = std::move(value);
  }
  void clearArrayValues() {
    if (stored<kCollection>()) mutableField<kCollection>().arrayValues.clear();
  }
  void addArrayValues(std::shared_ptr<ZRPBPropertyValue> element) {
    mutableField<kCollection>().arrayValues.push_back(std::move(element));
  }
  std::size_t arrayValuesCount() const { return arrayValues().size(); }
  // Throws std::out_of_range past the end, as a list index would.
  const std::shared_ptr<ZRPBPropertyValue>& arrayValuesAtIndex(std::size_t index) const {
    return arrayValues().at(index);
  }
  static const std::type_info& arrayValuesType() { return typeid(ZRPBPropertyValue); }

  // optional bool isSet = 8: the elements form an unordered set
  bool isSet() const { return field<kCollection>().isSet.value(); }
  void setIsSet(bool value) { mutableField<kCollection>().isSet.set(value); }
  bool hasIsSet() const { return field<kCollection>().isSet.has(); }
  void setHasIsSet(bool has) {
    if (has || stored<kCollection>()) mutableField<kCollection>().isSet.setHas(has);
  }

  void writeTo(platform::protobuf::DataWriter& writer) const override;
  bool readFrom(platform::protobuf::DataReader& reader) override;
  platform::Dictionary dictionaryRepresentation() const override;
  std::shared_ptr<platform::protobuf::Codable> copy() const override;
  void copyTo(platform::protobuf::Codable& other) const override;
  void mergeFrom(const platform::protobuf::Codable& other) override;
  bool isEqual(const platform::protobuf::Codable& other) const override;
  std::uint64_t hash() const override;

 private:
  // A collection's elements and whether they form a set.
  struct Collection {
    std::vector<std::shared_ptr<ZRPBPropertyValue>> arrayValues;
    platform::protobuf::OptionalField<bool> isSet;
  };
  // Every field of the slot, for a value that has more than one of them; kept at the
  // field's index in the slot, less one.
  using Several = std::tuple<std::optional<std::string>, std::shared_ptr<ZRPBNumber>, std::optional<platform::Data>,
                             std::optional<platform::Data>, std::shared_ptr<ZRPBSize>, Collection>;
  // Owns its block and copies it with the value, as the fields held in place copy.
  class SeveralBox {
   public:
    SeveralBox() : fields_(std::make_unique<Several>()) {}
    SeveralBox(const SeveralBox& other) : fields_(std::make_unique<Several>(*other.fields_)) {}
    SeveralBox(SeveralBox&&) noexcept = default;
    SeveralBox& operator=(const SeveralBox& other) {
      if (this != &other) fields_ = std::make_unique<Several>(*other.fields_);
      return *this;
    }
    SeveralBox& operator=(SeveralBox&&) noexcept = default;
    Several& operator*() const { return *fields_; }

   private:
    std::unique_ptr<Several> fields_;
  };

  static constexpr std::size_t kNone = 0;
  static constexpr std::size_t kString = 1;
  static constexpr std::size_t kNumber = 2;
  static constexpr std::size_t kUUID = 3;
  static constexpr std::size_t kData = 4;
  static constexpr std::size_t kSize = 5;
  static constexpr std::size_t kCollection = 6;
  static constexpr std::size_t kSeveral = 7;
  using Slot = std::variant<std::monostate, std::optional<std::string>, std::shared_ptr<ZRPBNumber>,
                            std::optional<platform::Data>, std::optional<platform::Data>, std::shared_ptr<ZRPBSize>,
                            Collection, SeveralBox>;
  // What a value with more than one field of the slot holds besides its own block.
  static constexpr std::size_t kSeveralCost = sizeof(Several) + 2 * sizeof(void*);

  template <std::size_t I>
  const std::variant_alternative_t<I, Slot>& field() const {
    if (const auto* held = std::get_if<I>(&slot_)) return *held;
    if (const auto* all = std::get_if<kSeveral>(&slot_)) return std::get<I - 1>(**all);
    static const std::variant_alternative_t<I, Slot> absent{};
    return absent;
  }
  // Whether field I has a place of its own, present or not.
  template <std::size_t I>
  bool stored() const {
    return slot_.index() == I || slot_.index() == kSeveral;
  }
  // Whether the slot holds a field that is present (an emptied field holds nothing).
  bool slotHoldsAField() const;
  // Whether giving field I a place moves the slot's fields into a block of their own.
  template <std::size_t I>
  bool placingSpills() const {
    return !stored<I>() && slotHoldsAField();
  }
  // A second field of the slot costs the reader the block that holds them all.
  template <std::size_t I>
  bool chargePlacing(platform::protobuf::DataReader& reader) const {
    return !placingSpills<I>() || reader.charge(kSeveralCost);
  }
  template <std::size_t I>
  std::variant_alternative_t<I, Slot>& mutableField() {
    if (auto* held = std::get_if<I>(&slot_)) return *held;
    if (placingSpills<I>()) spill();
    if (auto* all = std::get_if<kSeveral>(&slot_)) return std::get<I - 1>(**all);
    return slot_.template emplace<I>();
  }
  template <std::size_t I, typename T>
  void assign(T value) {
    // Clearing a field that has no place changes nothing, so it takes none.
    if (!value && !stored<I>()) return;
    mutableField<I>() = std::move(value);
  }
  // Moves the field the slot holds into a block that has room for all of them.
  void spill();

  Slot slot_;
  std::shared_ptr<ZRPBPropertyValue> dictionaryKey_;
};

}  // namespace registry::protocol

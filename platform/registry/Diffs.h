// Diffs of the registry device model: what changes in one property, in one device record
// and in the whole device collection.
//
// Every diff is immutable once made and is shared by shared_ptr<const ...>, so the same
// diff object can sit in the history, travel to observers on other queues and be archived
// without copying.
//
// Change types, for property and device entries alike:
//   ZRChangeTypeUpdate (0) and ZRChangeTypeSet (1) set: a property takes the diff's value,
//     a device record is created when missing and takes the device diff's property changes
//     (the other properties of an existing record stay);
//   ZRChangeTypeRemove (2) removes the property or the whole record; a diff carried along
//     with it is ignored.
// A set without a diff, or with a null value, removes the property: a record never holds
// a null value. A set of a device entry without a diff only makes sure the record exists.
//
// All diffs archive with secure decoding (platform/base/Archive.h). A change type other
// than 0, 1 or 2, or a collection key that is not a UUID, fails the read.
//
// description() is for logs: it shows keys, change types and numbers, and prints every
// other value as "<private>" unless the log shows private values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Archive.h"
#include "platform/base/Value.h"

namespace platform::registry {

enum ZRChangeType : std::uint64_t {
  ZRChangeTypeUpdate = 0,
  ZRChangeTypeSet = 1,
  ZRChangeTypeRemove = 2,
};
bool ZRIsValidChangeType(std::uint64_t type);

// The new value of one property.
class ZRDevicePropertyDiff final : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRDevicePropertyDiff";

  explicit ZRDevicePropertyDiff(Value value) : value_(std::move(value)) {}
  static std::shared_ptr<const ZRDevicePropertyDiff> initWithValue(Value value) {
    return std::make_shared<ZRDevicePropertyDiff>(std::move(value));
  }

  const Value& value() const { return value_; }

  bool operator==(const ZRDevicePropertyDiff& other) const { return value_ == other.value_; }
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRDevicePropertyDiff> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  Value value_;
};

// A property diff with its change type.
class ZRDevicePropertyDiffType final : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRDevicePropertyDiffType";

  ZRDevicePropertyDiffType(std::shared_ptr<const ZRDevicePropertyDiff> diff, ZRChangeType changeType)
      : diff_(std::move(diff)), changeType_(changeType) {}
  static std::shared_ptr<const ZRDevicePropertyDiffType> initWithDiff(std::shared_ptr<const ZRDevicePropertyDiff> diff,
                                                                      ZRChangeType changeType) {
    return std::make_shared<ZRDevicePropertyDiffType>(std::move(diff), changeType);
  }
  // Shorthands for the two common forms.
  static std::shared_ptr<const ZRDevicePropertyDiffType> set(Value value, ZRChangeType changeType = ZRChangeTypeSet);
  static std::shared_ptr<const ZRDevicePropertyDiffType> remove();

  const std::shared_ptr<const ZRDevicePropertyDiff>& diff() const { return diff_; }
  ZRChangeType changeType() const { return changeType_; }
  // The value this entry leaves the property with; nothing when it removes the property.
  std::optional<Value> newValue() const;

  bool operator==(const ZRDevicePropertyDiffType& other) const;
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRDevicePropertyDiffType> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  std::shared_ptr<const ZRDevicePropertyDiff> diff_;
  ZRChangeType changeType_;
};

// Property key to its change, in key order.
using ZRDevicePropertyDiffs = std::map<std::string, std::shared_ptr<const ZRDevicePropertyDiffType>, std::less<>>;

// The changes of one device record.
class ZRDeviceDiff final : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRDeviceDiff";

  ZRDeviceDiff() = default;
  explicit ZRDeviceDiff(ZRDevicePropertyDiffs propertyDiffs);
  static std::shared_ptr<const ZRDeviceDiff> initWithDiffPropertyDiffs(ZRDevicePropertyDiffs propertyDiffs) {
    return std::make_shared<ZRDeviceDiff>(std::move(propertyDiffs));
  }

  const ZRDevicePropertyDiffs& propertyDiffs() const { return propertyDiffs_; }
  bool empty() const { return propertyDiffs_.empty(); }
  // The entry for a key, or an empty pointer.
  std::shared_ptr<const ZRDevicePropertyDiffType> operator[](std::string_view key) const;

  bool operator==(const ZRDeviceDiff& other) const;
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRDeviceDiff> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  ZRDevicePropertyDiffs propertyDiffs_;  // no empty pointers
};

// A device diff with its change type.
class ZRDeviceDiffType final : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRDeviceDiffType";

  ZRDeviceDiffType(std::shared_ptr<const ZRDeviceDiff> diff, ZRChangeType changeType)
      : diff_(std::move(diff)), changeType_(changeType) {}
  static std::shared_ptr<const ZRDeviceDiffType> initWithDiff(std::shared_ptr<const ZRDeviceDiff> diff,
                                                              ZRChangeType changeType) {
    return std::make_shared<ZRDeviceDiffType>(std::move(diff), changeType);
  }
  static std::shared_ptr<const ZRDeviceDiffType> set(ZRDevicePropertyDiffs propertyDiffs,
                                                     ZRChangeType changeType = ZRChangeTypeSet);
  static std::shared_ptr<const ZRDeviceDiffType> remove();

  const std::shared_ptr<const ZRDeviceDiff>& diff() const { return diff_; }
  ZRChangeType changeType() const { return changeType_; }
  bool removesRecord() const { return changeType_ == ZRChangeTypeRemove; }

  bool operator==(const ZRDeviceDiffType& other) const;
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRDeviceDiffType> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  std::shared_ptr<const ZRDeviceDiff> diff_;
  ZRChangeType changeType_;
};

// Pairing ID to the change of that record, in pairing-ID order.
using ZRDeviceDiffs = std::map<Uuid, std::shared_ptr<const ZRDeviceDiffType>>;

// The changes of the device collection.
class ZRDeviceCollectionDiff final : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRDeviceCollectionDiff";

  ZRDeviceCollectionDiff() = default;
  explicit ZRDeviceCollectionDiff(ZRDeviceDiffs deviceDiffs);
  static std::shared_ptr<const ZRDeviceCollectionDiff> initWithDeviceCollectionDiffDeviceDiffs(ZRDeviceDiffs deviceDiffs) {
    return std::make_shared<ZRDeviceCollectionDiff>(std::move(deviceDiffs));
  }

  const ZRDeviceDiffs& deviceDiffs() const { return deviceDiffs_; }
  bool empty() const { return deviceDiffs_.empty(); }
  std::shared_ptr<const ZRDeviceDiffType> operator[](const Uuid& pairingID) const;

  bool operator==(const ZRDeviceCollectionDiff& other) const;
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRDeviceCollectionDiff> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  ZRDeviceDiffs deviceDiffs_;  // no empty pointers
};

// Archived diffs and the classes a reader accepts for them.
archive::ClassSet ZRDiffClasses();

namespace detail {
// A property value for logs: numbers and booleans as they are, everything else redacted
// unless the log shows private values.
std::string describePropertyValue(const Value& value);
const char* changeTypeName(ZRChangeType type);
}  // namespace detail

}  // namespace platform::registry

// One device record of the registry: a set of properties by key.
//
// A record changes only through diffs. A record that belongs to a device collection tells
// the collection about every diff applied to it in place, so the collection's observers
// and the history see that change like any other (see DeviceCollection.h). A record that
// belongs to no collection just changes.
//
// Not thread-safe: a record is touched on the queue of whoever owns its collection.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Archive.h"
#include "platform/base/Value.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"

namespace platform::registry {

class ZRMutableDeviceCollection;

// What a record holds under one key: the value, or nothing.
class ZRDeviceProperty {
 public:
  ZRDeviceProperty() = default;
  explicit ZRDeviceProperty(std::optional<Value> value) : value_(std::move(value)) {}

  const std::optional<Value>& value() const { return value_; }
  bool hasValue() const { return value_.has_value(); }
  // The value, or a null value when there is none.
  const Value& valueOrNull() const { return value_ ? *value_ : Value::null(); }

 private:
  std::optional<Value> value_;
};

using ZRDeviceProperties = std::map<std::string, Value, std::less<>>;

class ZRMutableDevice final : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRMutableDevice";

  ZRMutableDevice() = default;
  // Null values are left out.
  explicit ZRMutableDevice(ZRDeviceProperties properties);

  ZRDeviceProperty operator[](std::string_view key) const { return property(key); }
  ZRDeviceProperty property(std::string_view key) const;
  const ZRDeviceProperties& properties() const { return properties_; }

  // The key of the record in its collection; for a record outside any collection, its
  // ZRDevicePropertyPairingID value (a UUID, or a UUID string).
  std::optional<Uuid> pairingID() const;

  // The boolean value of ZRDevicePropertyIsPaired / IsActive / IsArchived; false when absent.
  bool isPaired() const;
  bool isActive() const;
  bool isArchived() const;
  // Whether ZRDevicePropertyCapabilities (an array of UUIDs or UUID strings) holds it.
  bool supportsCapability(const Uuid& capability) const;

  // Applies the property changes; an empty pointer or empty diff changes nothing.
  void applyDiff(const std::shared_ptr<const ZRDeviceDiff>& diff);

  // Property changes for the common transitions, to be combined into one device diff:
  // pairing sets IsPaired and clears IsArchived (a paired record is not archived), and
  // stamps PairedDate when it pairs; activation sets IsActive and stamps LastActiveDate
  // (active) or LastInactiveDate (inactive).
  static ZRDevicePropertyDiffs diffsToPair(bool paired, const Date& date);
  static ZRDevicePropertyDiffs diffsToActivate(bool active, const Date& date);
  static ZRDevicePropertyDiffs diffsToSetStatusCode(std::uint64_t statusCode, ZRCompatibilityState compatibilityState);
  static ZRDevicePropertyDiffs diffsToClearStatusCodeAndCompatibilityState();

  // A record with the same properties that belongs to no collection.
  std::shared_ptr<ZRMutableDevice> copy() const;

  bool operator==(const ZRMutableDevice& other) const { return properties_ == other.properties_; }
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRMutableDevice> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  friend class ZRMutableDeviceCollection;

  // Changes the properties only; says whether the diff held any entry.
  bool applyPropertyDiffs(const ZRDeviceDiff& diff);
  bool boolProperty(std::string_view key) const;

  ZRDeviceProperties properties_;
  // Set while the record belongs to a collection.
  std::optional<Uuid> collectionKey_;
  std::weak_ptr<ZRMutableDeviceCollection> owner_;
};

}  // namespace platform::registry

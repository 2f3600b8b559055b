// Secure device properties: values kept apart from the device records, which hold only a
// reference to them (a ZRSecureDevicePropertyID). A client that may not read secure
// values sees the references and nothing else.
//
// A reference sits in a record as a dictionary with the single key
// kZRSecureDevicePropertyIDKey holding a UUID; ZRSecureDevicePropertyID::fromValue tells
// a reference apart from any other property value.
//
// Every storeSecureProperty() makes a new reference, even for a value stored before, so
// a reference never changes its meaning. The store is dirty from its first change until
// whoever saves it marks it clean. Not thread-safe: touch it on its owner's queue.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Archive.h"
#include "platform/base/Value.h"

namespace platform::registry {

inline constexpr const char* kZRSecureDevicePropertyIDKey = "ZRSecureDevicePropertyID";

class ZRSecureDevicePropertyID {
 public:
  explicit ZRSecureDevicePropertyID(Uuid uuid) : uuid_(uuid) {}
  static ZRSecureDevicePropertyID random() { return ZRSecureDevicePropertyID(Uuid::random()); }

  const Uuid& uuid() const { return uuid_; }
  // The form a device record holds.
  Value value() const;
  // Nothing for any value that is not a reference.
  static std::optional<ZRSecureDevicePropertyID> fromValue(const Value& value);
  static bool isSecurePropertyID(const Value& value) { return fromValue(value).has_value(); }

  std::string description() const { return "<ZRSecureDevicePropertyID " + uuid_.string() + ">"; }
  auto operator<=>(const ZRSecureDevicePropertyID&) const = default;
  bool operator==(const ZRSecureDevicePropertyID&) const = default;

 private:
  Uuid uuid_;
};

class ZRSecureDevicePropertyStore final : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRSecureDevicePropertyStore";

  ZRSecureDevicePropertyStore() = default;

  // A null value is not stored: the result is then nothing.
  std::optional<ZRSecureDevicePropertyID> storeSecureProperty(Value value);
  // The stored value, or nothing.
  std::optional<Value> securePropertyForID(const ZRSecureDevicePropertyID& id) const;
  std::optional<Value> operator[](const ZRSecureDevicePropertyID& id) const { return securePropertyForID(id); }
  // For a value as a record holds it: nothing unless it is a reference to a stored value.
  std::optional<Value> securePropertyForValue(const Value& reference) const;

  std::vector<ZRSecureDevicePropertyID> allSecurePropertyIDs() const;
  std::size_t count() const { return properties_.size(); }
  // Removing a reference that is not stored changes nothing (and leaves the store clean).
  void removeSecureProperty(const ZRSecureDevicePropertyID& id);

  bool dirty() const { return dirty_; }
  void setDirty(bool dirty) { dirty_ = dirty; }

  bool operator==(const ZRSecureDevicePropertyStore& other) const { return properties_ == other.properties_; }
  // Counts only: the values never go to logs.
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRSecureDevicePropertyStore> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  std::map<ZRSecureDevicePropertyID, Value> properties_;
  bool dirty_ = false;
};

}  // namespace platform::registry

#include "platform/registry/Device.h"

#include "platform/base/Error.h"
#include "platform/registry/DeviceCollection.h"

namespace platform::registry {

namespace {

constexpr const char* kPropertiesKey = "properties";

std::optional<Uuid> uuidFromValue(const Value& value) {
  if (auto uuid = value.asUuid()) return uuid;
  if (const std::string* text = value.asString()) return Uuid::parse(*text);
  return std::nullopt;
}

}  // namespace

ZRMutableDevice::ZRMutableDevice(ZRDeviceProperties properties) {
  for (auto& [key, value] : properties) {
    if (!value.isNull()) properties_.emplace(key, std::move(value));
  }
}

ZRDeviceProperty ZRMutableDevice::property(std::string_view key) const {
  auto it = properties_.find(key);
  if (it == properties_.end()) return ZRDeviceProperty();
  return ZRDeviceProperty(it->second);
}

std::optional<Uuid> ZRMutableDevice::pairingID() const {
  if (collectionKey_) return collectionKey_;
  auto it = properties_.find(ZRDevicePropertyPairingID);
  if (it == properties_.end()) return std::nullopt;
  return uuidFromValue(it->second);
}

bool ZRMutableDevice::boolProperty(std::string_view key) const {
  auto it = properties_.find(key);
  return it != properties_.end() && it->second.boolValue(false);
}

bool ZRMutableDevice::isPaired() const { return boolProperty(ZRDevicePropertyIsPaired); }
bool ZRMutableDevice::isActive() const { return boolProperty(ZRDevicePropertyIsActive); }
bool ZRMutableDevice::isArchived() const { return boolProperty(ZRDevicePropertyIsArchived); }

bool ZRMutableDevice::supportsCapability(const Uuid& capability) const {
  auto it = properties_.find(ZRDevicePropertyCapabilities);
  if (it == properties_.end()) return false;
  const Array* capabilities = it->second.asArray();
  if (!capabilities) return false;
  for (const Value& element : *capabilities) {
    if (uuidFromValue(element) == capability) return true;
  }
  return false;
}

bool ZRMutableDevice::applyPropertyDiffs(const ZRDeviceDiff& diff) {
  for (const auto& [key, change] : diff.propertyDiffs()) {
    if (auto value = change->newValue()) {
      properties_.insert_or_assign(key, std::move(*value));
    } else {
      auto it = properties_.find(key);
      if (it != properties_.end()) properties_.erase(it);
    }
  }
  return !diff.empty();
}

void ZRMutableDevice::applyDiff(const std::shared_ptr<const ZRDeviceDiff>& diff) {
  if (!diff || !applyPropertyDiffs(*diff)) return;
  if (!collectionKey_) return;
  if (auto owner = owner_.lock()) owner->deviceDidApplyDiff(*collectionKey_, diff);
}

ZRDevicePropertyDiffs ZRMutableDevice::diffsToPair(bool paired, const Date& date) {
  ZRDevicePropertyDiffs diffs;
  diffs.emplace(ZRDevicePropertyIsPaired, ZRDevicePropertyDiffType::set(paired));
  diffs.emplace(ZRDevicePropertyIsArchived, ZRDevicePropertyDiffType::remove());
  if (paired) diffs.emplace(ZRDevicePropertyPairedDate, ZRDevicePropertyDiffType::set(date));
  return diffs;
}

ZRDevicePropertyDiffs ZRMutableDevice::diffsToActivate(bool active, const Date& date) {
  ZRDevicePropertyDiffs diffs;
  diffs.emplace(ZRDevicePropertyIsActive, ZRDevicePropertyDiffType::set(active));
  diffs.emplace(active ? ZRDevicePropertyLastActiveDate : ZRDevicePropertyLastInactiveDate,
                ZRDevicePropertyDiffType::set(date));
  return diffs;
}

ZRDevicePropertyDiffs ZRMutableDevice::diffsToSetStatusCode(std::uint64_t statusCode,
                                                            ZRCompatibilityState compatibilityState) {
  ZRDevicePropertyDiffs diffs;
  diffs.emplace(ZRDevicePropertyStatusCode, ZRDevicePropertyDiffType::set(statusCode));
  diffs.emplace(ZRDevicePropertyCompatibilityState,
                ZRDevicePropertyDiffType::set(static_cast<std::uint64_t>(compatibilityState)));
  return diffs;
}

ZRDevicePropertyDiffs ZRMutableDevice::diffsToClearStatusCodeAndCompatibilityState() {
  ZRDevicePropertyDiffs diffs;
  diffs.emplace(ZRDevicePropertyStatusCode, ZRDevicePropertyDiffType::remove());
  diffs.emplace(ZRDevicePropertyCompatibilityState, ZRDevicePropertyDiffType::remove());
  return diffs;
}

std::shared_ptr<ZRMutableDevice> ZRMutableDevice::copy() const { return std::make_shared<ZRMutableDevice>(properties_); }

std::string ZRMutableDevice::description() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : properties_) {
    out += first ? " " : "; ";
    first = false;
    out += key + " = " + detail::describePropertyValue(value);
  }
  out += first ? "}" : " }";
  return out;
}

void ZRMutableDevice::encodeWithCoder(archive::KeyedArchiver& coder) const {
  Dictionary properties;
  for (const auto& [key, value] : properties_) properties.set(key, value);
  coder.encodeValue(kPropertiesKey, Value(std::move(properties)));
}

std::shared_ptr<ZRMutableDevice> ZRMutableDevice::initWithCoder(archive::KeyedUnarchiver& coder) {
  Value stored = coder.decodeValueForKey(kPropertiesKey);
  if (coder.hasFailed()) return nullptr;
  ZRDeviceProperties properties;
  if (!stored.isNull()) {
    const Dictionary* dictionary = stored.asDictionary();
    if (!dictionary) {
      coder.failWithError(Error(archive::kErrorDomain, archive::kErrorWrongType,
                                Dictionary{{archive::kErrorClassNameKey, Value(kClassName)},
                                           {archive::kErrorKeyKey, Value(kPropertiesKey)}}));
      return nullptr;
    }
    for (const auto& [key, value] : *dictionary) properties.emplace(key, value);
  }
  return std::make_shared<ZRMutableDevice>(std::move(properties));
}

PLATFORM_REGISTER_CODABLE(ZRMutableDevice);

}  // namespace platform::registry

#include "platform/registry/Diffs.h"

#include "platform/base/Error.h"
#include "platform/log/Log.h"

namespace platform::registry {

namespace {

constexpr const char* kValueKey = "value";
constexpr const char* kDiffKey = "diff";
constexpr const char* kChangeTypeKey = "changeType";
constexpr const char* kPropertyDiffsKey = "propertyDiffs";
constexpr const char* kDeviceDiffsKey = "deviceDiffs";

void failInvalid(archive::KeyedUnarchiver& coder, std::string_view className, std::string_view key,
                 std::string reason) {
  coder.failWithError(Error(archive::kErrorDomain, archive::kErrorInvalidObject,
                            Dictionary{{kLocalizedDescriptionKey, Value(std::move(reason))},
                                       {archive::kErrorClassNameKey, Value(className)},
                                       {archive::kErrorKeyKey, Value(key)}}));
}

// Reads the change type of the object being decoded; records an error for a bad one.
std::optional<ZRChangeType> decodeChangeType(archive::KeyedUnarchiver& coder, std::string_view className) {
  std::uint64_t type = coder.decodeUInt64ForKey(kChangeTypeKey);
  if (coder.hasFailed()) return std::nullopt;
  if (!ZRIsValidChangeType(type)) {
    failInvalid(coder, className, kChangeTypeKey, "unknown change type " + std::to_string(type));
    return std::nullopt;
  }
  return static_cast<ZRChangeType>(type);
}

template <typename Map>
bool sameEntries(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !(*ia->second == *ib->second)) return false;
  }
  return true;
}

}  // namespace

bool ZRIsValidChangeType(std::uint64_t type) { return type <= ZRChangeTypeRemove; }

namespace detail {

std::string describePropertyValue(const Value& value) {
  if (value.isNumber() || value.isBool() || value.isNull() || log::showPrivate()) return value.description();
  return "<private>";
}

const char* changeTypeName(ZRChangeType type) {
  switch (type) {
    case ZRChangeTypeUpdate: return "update";
    case ZRChangeTypeSet: return "set";
    case ZRChangeTypeRemove: return "remove";
  }
  return "?";
}

}  // namespace detail

// ---- ZRDevicePropertyDiff ---------------------------------------------------------------

std::string ZRDevicePropertyDiff::description() const { return detail::describePropertyValue(value_); }

void ZRDevicePropertyDiff::encodeWithCoder(archive::KeyedArchiver& coder) const { coder.encodeValue(kValueKey, value_); }

std::shared_ptr<ZRDevicePropertyDiff> ZRDevicePropertyDiff::initWithCoder(archive::KeyedUnarchiver& coder) {
  return std::make_shared<ZRDevicePropertyDiff>(coder.decodeValueForKey(kValueKey));
}

// ---- ZRDevicePropertyDiffType -----------------------------------------------------------

std::shared_ptr<const ZRDevicePropertyDiffType> ZRDevicePropertyDiffType::set(Value value, ZRChangeType changeType) {
  return initWithDiff(ZRDevicePropertyDiff::initWithValue(std::move(value)), changeType);
}

std::shared_ptr<const ZRDevicePropertyDiffType> ZRDevicePropertyDiffType::remove() {
  return initWithDiff(nullptr, ZRChangeTypeRemove);
}

std::optional<Value> ZRDevicePropertyDiffType::newValue() const {
  if (changeType_ == ZRChangeTypeRemove || !diff_ || diff_->value().isNull()) return std::nullopt;
  return diff_->value();
}

bool ZRDevicePropertyDiffType::operator==(const ZRDevicePropertyDiffType& other) const {
  if (changeType_ != other.changeType_) return false;
  if (!diff_ || !other.diff_) return !diff_ && !other.diff_;
  return *diff_ == *other.diff_;
}

std::string ZRDevicePropertyDiffType::description() const {
  std::string out = detail::changeTypeName(changeType_);
  if (diff_) out += " " + diff_->description();
  return out;
}

void ZRDevicePropertyDiffType::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeObject(kDiffKey, diff_);
  coder.encodeUInt64(kChangeTypeKey, changeType_);
}

std::shared_ptr<ZRDevicePropertyDiffType> ZRDevicePropertyDiffType::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto type = decodeChangeType(coder, kClassName);
  if (!type) return nullptr;
  auto diff = coder.decodeObjectOfClass<ZRDevicePropertyDiff>(kDiffKey);
  if (coder.hasFailed()) return nullptr;
  return std::make_shared<ZRDevicePropertyDiffType>(std::move(diff), *type);
}

// ---- ZRDeviceDiff -----------------------------------------------------------------------

ZRDeviceDiff::ZRDeviceDiff(ZRDevicePropertyDiffs propertyDiffs) {
  for (auto& [key, diff] : propertyDiffs) {
    if (diff) propertyDiffs_.emplace(key, std::move(diff));
  }
}

std::shared_ptr<const ZRDevicePropertyDiffType> ZRDeviceDiff::operator[](std::string_view key) const {
  auto it = propertyDiffs_.find(key);
  return it == propertyDiffs_.end() ? nullptr : it->second;
}

bool ZRDeviceDiff::operator==(const ZRDeviceDiff& other) const { return sameEntries(propertyDiffs_, other.propertyDiffs_); }

std::string ZRDeviceDiff::description() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, diff] : propertyDiffs_) {
    out += first ? " " : "; ";
    first = false;
    out += key + " = " + diff->description();
  }
  out += first ? "}" : " }";
  return out;
}

void ZRDeviceDiff::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeDictionaryOfObjects(kPropertyDiffsKey, propertyDiffs_);
}

std::shared_ptr<ZRDeviceDiff> ZRDeviceDiff::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto diffs = coder.decodeDictionaryOfObjectsOfClasses<ZRDevicePropertyDiffType>(
      kPropertyDiffsKey, archive::ClassSet::of<ZRDevicePropertyDiffType>());
  if (coder.hasFailed()) return nullptr;
  ZRDevicePropertyDiffs propertyDiffs;
  if (diffs) {
    for (auto& [key, diff] : *diffs) propertyDiffs.emplace(key, std::move(diff));
  }
  return std::make_shared<ZRDeviceDiff>(std::move(propertyDiffs));
}

// ---- ZRDeviceDiffType -------------------------------------------------------------------

std::shared_ptr<const ZRDeviceDiffType> ZRDeviceDiffType::set(ZRDevicePropertyDiffs propertyDiffs,
                                                              ZRChangeType changeType) {
  return initWithDiff(ZRDeviceDiff::initWithDiffPropertyDiffs(std::move(propertyDiffs)), changeType);
}

std::shared_ptr<const ZRDeviceDiffType> ZRDeviceDiffType::remove() { return initWithDiff(nullptr, ZRChangeTypeRemove); }

bool ZRDeviceDiffType::operator==(const ZRDeviceDiffType& other) const {
  if (changeType_ != other.changeType_) return false;
  if (!diff_ || !other.diff_) return !diff_ && !other.diff_;
  return *diff_ == *other.diff_;
}

std::string ZRDeviceDiffType::description() const {
  std::string out = detail::changeTypeName(changeType_);
  if (diff_) out += " " + diff_->description();
  return out;
}

void ZRDeviceDiffType::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeObject(kDiffKey, diff_);
  coder.encodeUInt64(kChangeTypeKey, changeType_);
}

std::shared_ptr<ZRDeviceDiffType> ZRDeviceDiffType::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto type = decodeChangeType(coder, kClassName);
  if (!type) return nullptr;
  auto diff = coder.decodeObjectOfClass<ZRDeviceDiff>(kDiffKey);
  if (coder.hasFailed()) return nullptr;
  return std::make_shared<ZRDeviceDiffType>(std::move(diff), *type);
}

// ---- ZRDeviceCollectionDiff -------------------------------------------------------------

ZRDeviceCollectionDiff::ZRDeviceCollectionDiff(ZRDeviceDiffs deviceDiffs) {
  for (auto& [pairingID, diff] : deviceDiffs) {
    if (diff) deviceDiffs_.emplace(pairingID, std::move(diff));
  }
}

std::shared_ptr<const ZRDeviceDiffType> ZRDeviceCollectionDiff::operator[](const Uuid& pairingID) const {
  auto it = deviceDiffs_.find(pairingID);
  return it == deviceDiffs_.end() ? nullptr : it->second;
}

bool ZRDeviceCollectionDiff::operator==(const ZRDeviceCollectionDiff& other) const {
  return sameEntries(deviceDiffs_, other.deviceDiffs_);
}

std::string ZRDeviceCollectionDiff::description() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [pairingID, diff] : deviceDiffs_) {
    out += first ? " " : "; ";
    first = false;
    out += pairingID.string() + " = " + diff->description();
  }
  out += first ? "}" : " }";
  return out;
}

void ZRDeviceCollectionDiff::encodeWithCoder(archive::KeyedArchiver& coder) const {
  std::map<std::string, std::shared_ptr<const ZRDeviceDiffType>> byString;
  for (const auto& [pairingID, diff] : deviceDiffs_) byString.emplace(pairingID.string(), diff);
  coder.encodeDictionaryOfObjects(kDeviceDiffsKey, byString);
}

std::shared_ptr<ZRDeviceCollectionDiff> ZRDeviceCollectionDiff::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto diffs = coder.decodeDictionaryOfObjectsOfClasses<ZRDeviceDiffType>(kDeviceDiffsKey,
                                                                          archive::ClassSet::of<ZRDeviceDiffType>());
  if (coder.hasFailed()) return nullptr;
  ZRDeviceDiffs deviceDiffs;
  if (diffs) {
    for (auto& [key, diff] : *diffs) {
      auto pairingID = Uuid::parse(key);
      if (!pairingID) {
        failInvalid(coder, kClassName, kDeviceDiffsKey, "pairing ID is not a UUID");
        return nullptr;
      }
      deviceDiffs.emplace(*pairingID, std::move(diff));
    }
  }
  return std::make_shared<ZRDeviceCollectionDiff>(std::move(deviceDiffs));
}

archive::ClassSet ZRDiffClasses() {
  return archive::ClassSet::of<ZRDevicePropertyDiff, ZRDevicePropertyDiffType, ZRDeviceDiff, ZRDeviceDiffType,
                               ZRDeviceCollectionDiff>();
}

PLATFORM_REGISTER_CODABLE(ZRDevicePropertyDiff);
PLATFORM_REGISTER_CODABLE(ZRDevicePropertyDiffType);
PLATFORM_REGISTER_CODABLE(ZRDeviceDiff);
PLATFORM_REGISTER_CODABLE(ZRDeviceDiffType);
PLATFORM_REGISTER_CODABLE(ZRDeviceCollectionDiff);

}  // namespace platform::registry

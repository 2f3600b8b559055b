#include "platform/registry/SecurePropertyStore.h"

#include "platform/base/Error.h"

namespace platform::registry {

namespace {
constexpr const char* kSecurePropertiesKey = "properties";
}  // namespace

Value ZRSecureDevicePropertyID::value() const { return Value(Dictionary{{kZRSecureDevicePropertyIDKey, Value(uuid_)}}); }

std::optional<ZRSecureDevicePropertyID> ZRSecureDevicePropertyID::fromValue(const Value& value) {
  const Dictionary* dictionary = value.asDictionary();
  if (!dictionary || dictionary->size() != 1) return std::nullopt;
  auto uuid = dictionary->get(kZRSecureDevicePropertyIDKey).asUuid();
  if (!uuid) return std::nullopt;
  return ZRSecureDevicePropertyID(*uuid);
}

std::optional<ZRSecureDevicePropertyID> ZRSecureDevicePropertyStore::storeSecureProperty(Value value) {
  if (value.isNull()) return std::nullopt;
  auto id = ZRSecureDevicePropertyID::random();
  while (properties_.contains(id)) id = ZRSecureDevicePropertyID::random();
  properties_.emplace(id, std::move(value));
  dirty_ = true;
  return id;
}

std::optional<Value> ZRSecureDevicePropertyStore::securePropertyForID(const ZRSecureDevicePropertyID& id) const {
  auto it = properties_.find(id);
  if (it == properties_.end()) return std::nullopt;
  return it->second;
}

std::optional<Value> ZRSecureDevicePropertyStore::securePropertyForValue(const Value& reference) const {
  auto id = ZRSecureDevicePropertyID::fromValue(reference);
  if (!id) return std::nullopt;
  return securePropertyForID(*id);
}

std::vector<ZRSecureDevicePropertyID> ZRSecureDevicePropertyStore::allSecurePropertyIDs() const {
  std::vector<ZRSecureDevicePropertyID> ids;
  ids.reserve(properties_.size());
  for (const auto& entry : properties_) ids.push_back(entry.first);
  return ids;
}

void ZRSecureDevicePropertyStore::removeSecureProperty(const ZRSecureDevicePropertyID& id) {
  if (properties_.erase(id) > 0) dirty_ = true;
}

std::string ZRSecureDevicePropertyStore::description() const {
  return "<ZRSecureDevicePropertyStore count=" + std::to_string(properties_.size()) + (dirty_ ? " dirty>" : ">");
}

void ZRSecureDevicePropertyStore::encodeWithCoder(archive::KeyedArchiver& coder) const {
  Dictionary properties;
  for (const auto& [id, value] : properties_) properties.set(id.uuid().string(), value);
  coder.encodeValue(kSecurePropertiesKey, Value(std::move(properties)));
}

std::shared_ptr<ZRSecureDevicePropertyStore> ZRSecureDevicePropertyStore::initWithCoder(archive::KeyedUnarchiver& coder) {
  Value stored = coder.decodeValueForKey(kSecurePropertiesKey);
  if (coder.hasFailed()) return nullptr;
  auto store = std::make_shared<ZRSecureDevicePropertyStore>();
  if (stored.isNull()) return store;
  const Dictionary* dictionary = stored.asDictionary();
  if (!dictionary) {
    coder.failWithError(Error(archive::kErrorDomain, archive::kErrorWrongType,
                              Dictionary{{archive::kErrorClassNameKey, Value(kClassName)},
                                         {archive::kErrorKeyKey, Value(kSecurePropertiesKey)}}));
    return nullptr;
  }
  for (const auto& [key, value] : *dictionary) {
    auto uuid = Uuid::parse(key);
    if (!uuid || value.isNull()) {
      coder.failWithError(Error(archive::kErrorDomain, archive::kErrorInvalidObject,
                                Dictionary{{kLocalizedDescriptionKey, Value("bad secure property entry")},
                                           {archive::kErrorClassNameKey, Value(kClassName)},
                                           {archive::kErrorKeyKey, Value(kSecurePropertiesKey)}}));
      return nullptr;
    }
    store->properties_.emplace(ZRSecureDevicePropertyID(*uuid), value);
  }
  return store;
}

PLATFORM_REGISTER_CODABLE(ZRSecureDevicePropertyStore);

}  // namespace platform::registry

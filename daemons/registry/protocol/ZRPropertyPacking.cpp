#include "daemons/registry/protocol/ZRPropertyPacking.h"

#include <array>
#include <cstring>
#include <functional>

#include "platform/protobuf/DataReader.h"

namespace registry::protocol {

using platform::Error;
using platform::Result;

namespace {

std::shared_ptr<ZRPBPropertyValue> withNumber(const std::function<void(ZRPBNumber&)>& fill) {
  auto number = std::make_shared<ZRPBNumber>();
  fill(*number);
  auto packed = std::make_shared<ZRPBPropertyValue>();
  packed->setNumberValue(std::move(number));
  return packed;
}

std::shared_ptr<ZRPBPropertyValue> packNumber(const ZRPropertyNumber& n) {
  switch (n.type()) {
    case ZRNumberType::Int32:
      return withNumber([&](ZRPBNumber& r) { r.setInt32Value(static_cast<std::int32_t>(n.signedValue())); });
    case ZRNumberType::UInt32:
      return withNumber([&](ZRPBNumber& r) {
        r.setInt32Value(static_cast<std::int32_t>(static_cast<std::uint32_t>(n.unsignedValue())));
        r.setIsUnsigned(true);
      });
    case ZRNumberType::Int64: return withNumber([&](ZRPBNumber& r) { r.setInt64Value(n.signedValue()); });
    case ZRNumberType::UInt64:
      return withNumber([&](ZRPBNumber& r) {
        r.setInt64Value(static_cast<std::int64_t>(n.unsignedValue()));
        r.setIsUnsigned(true);
      });
    case ZRNumberType::Int16:
    case ZRNumberType::Int8:
      return withNumber([&](ZRPBNumber& r) {
        r.setInt32Value(static_cast<std::int32_t>(n.signedValue()));
        r.setIsShortOrChar(n.type() == ZRNumberType::Int16);
      });
    case ZRNumberType::UInt16:
    case ZRNumberType::UInt8:
      return withNumber([&](ZRPBNumber& r) {
        r.setInt32Value(static_cast<std::int32_t>(n.unsignedValue()));
        r.setIsShortOrChar(n.type() == ZRNumberType::UInt16);
        r.setIsUnsigned(true);
      });
    case ZRNumberType::Bool: return withNumber([&](ZRPBNumber& r) { r.setBoolValue(n.boolValue()); });
    case ZRNumberType::Float:
      return withNumber([&](ZRPBNumber& r) { r.setFloatValue(static_cast<float>(n.floatingValue())); });
    case ZRNumberType::Double: return withNumber([&](ZRPBNumber& r) { r.setDoubleValue(n.floatingValue()); });
    case ZRNumberType::Other: break;
  }
  return std::make_shared<ZRPBPropertyValue>();
}

Error packingError(ZRPropertyPackingErrorCode code, std::string text) {
  return Error::withDescription(kZRPropertyPackingErrorDomain, code, std::move(text));
}

Result<ZRPropertyValue> unpackNumber(const ZRPBNumber& n) {
  const bool isUnsigned = n.isUnsigned();
  if (n.hasInt32Value()) {
    const std::int32_t v = n.int32Value();
    if (n.hasIsShortOrChar()) {
      if (n.isShortOrChar()) {
        return ZRPropertyValue(isUnsigned ? ZRPropertyNumber::uint16(static_cast<std::uint16_t>(v))
                                          : ZRPropertyNumber::int16(static_cast<std::int16_t>(v)));
      }
      return ZRPropertyValue(isUnsigned ? ZRPropertyNumber::uint8(static_cast<std::uint8_t>(v))
                                        : ZRPropertyNumber::int8(static_cast<std::int8_t>(v)));
    }
    return ZRPropertyValue(isUnsigned ? ZRPropertyNumber::uint32(static_cast<std::uint32_t>(v))
                                      : ZRPropertyNumber::int32(v));
  }
  if (n.hasInt64Value()) {
    const std::int64_t v = n.int64Value();
    return ZRPropertyValue(isUnsigned ? ZRPropertyNumber::uint64(static_cast<std::uint64_t>(v))
                                      : ZRPropertyNumber::int64(v));
  }
  if (n.hasFloatValue()) return ZRPropertyValue(ZRPropertyNumber::float32(n.floatValue()));
  if (n.hasDoubleValue()) return ZRPropertyValue(ZRPropertyNumber::float64(n.doubleValue()));
  if (n.hasBoolValue()) return ZRPropertyValue(ZRPropertyNumber::boolean(n.boolValue()));
  return packingError(ZRPropertyPackingErrorNumberWithoutValue, "a number without a value");
}

Result<ZRPropertyValue> unpack(const ZRPBPropertyValue& v) {
  if (v.numberValue()) return unpackNumber(*v.numberValue());
  if (v.sizeValue()) return ZRPropertyValue(ZRSize{v.sizeValue()->width(), v.sizeValue()->height()});
  if (v.stringValue()) return ZRPropertyValue(*v.stringValue());
  if (v.uUIDValue()) {
    // A peer may send fewer bytes than a UUID has; the value is refused rather than
    // completed with bytes that were never sent. Bytes beyond the sixteenth are ignored.
    const auto& bytes = *v.uUIDValue();
    if (bytes.size() < 16)
      return packingError(ZRPropertyPackingErrorMalformedUUID, "a UUID of fewer than 16 bytes");
    std::array<std::uint8_t, 16> uuid;
    std::memcpy(uuid.data(), bytes.data(), uuid.size());
    return ZRPropertyValue(platform::Uuid(uuid));
  }
  if (v.dataValue()) return ZRPropertyValue(*v.dataValue());
  if (v.arrayValuesCount() > 0) {
    const auto& list = v.arrayValues();
    if (list.front()->hasDictionaryKey()) {
      auto dictionary = ZRPropertyValue::dictionary();
      for (const auto& element : list) {
        if (!element->dictionaryKey()) continue;
        auto key = unpack(*element->dictionaryKey());
        if (!key) continue;
        auto value = unpack(*element);
        if (value) {
          dictionary.setValue(std::move(key).value(), std::move(value).value());
        } else {
          dictionary.removeValue(*key);
        }
      }
      if (dictionary.entries()->empty())
        return packingError(ZRPropertyPackingErrorEmptyContainer, "an empty dictionary");
      return dictionary;
    }
    const bool isSet = v.isSet();
    auto container = isSet ? ZRPropertyValue::set() : ZRPropertyValue::array();
    for (const auto& element : list) {
      auto value = unpack(*element);
      if (!value) continue;
      if (isSet) {
        container.insert(std::move(value).value());
      } else {
        container.append(std::move(value).value());
      }
    }
    if (container.elements()->empty()) {
      return packingError(ZRPropertyPackingErrorEmptyContainer, isSet ? "an empty set" : "an empty array");
    }
    return container;
  }
  return packingError(ZRPropertyPackingErrorNoValue, "no value of a known kind");
}

}  // namespace

std::shared_ptr<ZRPBPropertiesChanged> ZRPropertyPacking::packProperties(
    const ZRPropertyDictionary& properties, bool thisIsAllOfThem, platform::Date now) {
  if (properties.empty() && !thisIsAllOfThem) return nullptr;
  auto changed = std::make_shared<ZRPBPropertiesChanged>();
  changed->setThisIsAllOfThem(thisIsAllOfThem);
  // The peer does not read the stamp; it is always set, even from a clock that is wrong.
  changed->setBornOn(now.secondsSinceReferenceDate);
  for (const auto& [name, value] : properties) changed->addProperties(packProperty(name, value));
  return changed;
}

std::shared_ptr<ZRPBProperty> ZRPropertyPacking::packProperty(const std::string& name,
                                                              const ZRPropertyValue& value) {
  auto property = std::make_shared<ZRPBProperty>();
  property->setName(name);
  property->setValue(packPropertyValue(value));
  return property;
}

std::shared_ptr<ZRPBPropertyValue> ZRPropertyPacking::packPropertyValue(const ZRPropertyValue& value) {
  using Kind = ZRPropertyValue::Kind;
  switch (value.kind()) {
    case Kind::Null:
    case Kind::Date: return nullptr;
    case Kind::Number: return packNumber(*value.asNumber());
    case Kind::Size: {
      auto size = std::make_shared<ZRPBSize>();
      size->setWidth(static_cast<float>(value.asSize()->width));
      size->setHeight(static_cast<float>(value.asSize()->height));
      auto packed = std::make_shared<ZRPBPropertyValue>();
      packed->setSizeValue(std::move(size));
      return packed;
    }
    case Kind::OtherBoxed: return std::make_shared<ZRPBPropertyValue>();
    case Kind::String: {
      auto packed = std::make_shared<ZRPBPropertyValue>();
      packed->setStringValue(*value.asString());
      return packed;
    }
    case Kind::Uuid: {
      const auto& bytes = value.asUuid()->bytes();
      auto packed = std::make_shared<ZRPBPropertyValue>();
      packed->setUUIDValue(platform::Data(bytes.begin(), bytes.end()));
      return packed;
    }
    case Kind::Data: {
      auto packed = std::make_shared<ZRPBPropertyValue>();
      packed->setDataValue(*value.asData());
      return packed;
    }
    case Kind::Array:
    case Kind::Set: {
      auto packed = std::make_shared<ZRPBPropertyValue>();
      for (const auto& element : *value.elements()) {
        if (auto p = packPropertyValue(element)) packed->addArrayValues(std::move(p));
      }
      if (value.kind() == Kind::Set) packed->setIsSet(true);
      return packed;
    }
    case Kind::Dictionary: {
      auto packed = std::make_shared<ZRPBPropertyValue>();
      for (const auto& [key, element] : *value.entries()) {
        auto packedKey = packPropertyValue(key);
        if (!packedKey) continue;
        auto packedValue = packPropertyValue(element);
        if (!packedValue) continue;
        packedValue->setDictionaryKey(std::move(packedKey));
        packed->addArrayValues(std::move(packedValue));
      }
      return packed;
    }
  }
  return nullptr;
}

ZRPropertyDictionary ZRPropertyPacking::unpackProperties(const Properties& properties) {
  ZRPropertyDictionary result;
  for (const auto& property : properties) {
    if (!property) continue;
    std::optional<std::string> name;
    auto value = unpackProperty(*property, &name);
    if (!name) continue;
    if (value) {
      result.insert_or_assign(*name, std::move(*value));
    } else if (const auto it = result.find(*name); it != result.end()) {
      result.erase(it);
    }
  }
  return result;
}

std::optional<ZRPropertyValue> ZRPropertyPacking::unpackProperty(const ZRPBProperty& property,
                                                                 std::optional<std::string>* name) {
  if (name) *name = property.name();
  if (!property.value()) return std::nullopt;
  return unpackPropertyValue(*property.value());
}

std::optional<ZRPropertyValue> ZRPropertyPacking::unpackPropertyValue(const ZRPBPropertyValue& value) {
  auto result = unpack(value);
  if (!result) return std::nullopt;
  return std::move(result).value();
}

Result<ZRPropertyValue> ZRPropertyPacking::unpackPropertyValueChecked(const ZRPBPropertyValue& value) {
  return unpack(value);
}

Result<ZRPropertyValue> ZRPropertyPacking::decodePropertyValue(std::span<const std::uint8_t> bytes) {
  ZRPBPropertyValue record;
  platform::protobuf::DataReader reader(bytes);
  if (!record.readFrom(reader) || reader.hasError()) {
    Error error = packingError(ZRPropertyPackingErrorUndecodable, "undecodable property value");
    error.userInfo().set("ReadError", platform::protobuf::readErrorName(reader.error()));
    error.userInfo().set("Position", static_cast<unsigned long long>(reader.position()));
    return error;
  }
  return unpack(record);
}

}  // namespace registry::protocol

#include "daemons/registry/protocol/ZRPropertyValue.h"

#include <algorithm>
#include <cstdio>

namespace registry::protocol {

using platform::Error;
using platform::Result;
using platform::Value;

const char* numberTypeName(ZRNumberType type) {
  switch (type) {
    case ZRNumberType::Int8: return "int8";
    case ZRNumberType::UInt8: return "uint8";
    case ZRNumberType::Int16: return "int16";
    case ZRNumberType::UInt16: return "uint16";
    case ZRNumberType::Int32: return "int32";
    case ZRNumberType::UInt32: return "uint32";
    case ZRNumberType::Int64: return "int64";
    case ZRNumberType::UInt64: return "uint64";
    case ZRNumberType::Bool: return "bool";
    case ZRNumberType::Float: return "float";
    case ZRNumberType::Double: return "double";
    case ZRNumberType::Other: return "other";
  }
  return "other";
}

bool ZRPropertyNumber::isSigned() const {
  switch (type_) {
    case ZRNumberType::Int8:
    case ZRNumberType::Int16:
    case ZRNumberType::Int32:
    case ZRNumberType::Int64: return true;
    default: return false;
  }
}

bool ZRPropertyNumber::isUnsigned() const {
  switch (type_) {
    case ZRNumberType::UInt8:
    case ZRNumberType::UInt16:
    case ZRNumberType::UInt32:
    case ZRNumberType::UInt64: return true;
    default: return false;
  }
}

std::string ZRPropertyNumber::description() const {
  std::string text = numberTypeName(type_);
  text += ' ';
  if (isSigned()) {
    text += std::to_string(signed_);
  } else if (isUnsigned()) {
    text += std::to_string(unsigned_);
  } else if (type_ == ZRNumberType::Bool) {
    text += boolValue() ? "YES" : "NO";
  } else if (isFloating()) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", floating_);
    text += buffer;
  } else {
    text += '?';
  }
  return text;
}

// ZRPropertyValue

bool ZRPropertyValue::Container::operator==(const Container& other) const {
  if (kind != other.kind) return false;
  if (kind == Kind::Array) return elements == other.elements;
  if (kind == Kind::Set) {
    if (elements.size() != other.elements.size()) return false;
    // Both sides hold distinct elements, so containment one way is enough.
    return std::all_of(elements.begin(), elements.end(), [&](const ZRPropertyValue& e) {
      return std::find(other.elements.begin(), other.elements.end(), e) != other.elements.end();
    });
  }
  if (entries.size() != other.entries.size()) return false;
  return std::all_of(entries.begin(), entries.end(), [&](const Entry& entry) {
    const auto it = std::find_if(other.entries.begin(), other.entries.end(),
                                 [&](const Entry& o) { return o.first == entry.first; });
    return it != other.entries.end() && it->second == entry.second;
  });
}

ZRPropertyValue ZRPropertyValue::array(Elements elements) {
  ZRPropertyValue value;
  value.storage_ = Container{Kind::Array, std::move(elements), {}};
  return value;
}

ZRPropertyValue ZRPropertyValue::set(Elements elements) {
  ZRPropertyValue value;
  value.storage_ = Container{Kind::Set, {}, {}};
  for (auto& element : elements) value.insert(std::move(element));
  return value;
}

ZRPropertyValue ZRPropertyValue::dictionary(Entries entries) {
  ZRPropertyValue value;
  value.storage_ = Container{Kind::Dictionary, {}, {}};
  for (auto& [k, v] : entries) value.setValue(std::move(k), std::move(v));
  return value;
}

ZRPropertyValue ZRPropertyValue::otherBoxed(std::string typeTag) {
  ZRPropertyValue value;
  value.storage_ = Boxed{std::move(typeTag)};
  return value;
}

ZRPropertyValue::Kind ZRPropertyValue::kind() const {
  switch (storage_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Number;
    case 2: return Kind::String;
    case 3: return Kind::Uuid;
    case 4: return Kind::Data;
    case 5: return Kind::Size;
    case 6: return Kind::OtherBoxed;
    case 7: return std::get<Container>(storage_).kind;
    default: return Kind::Date;
  }
}

const std::string* ZRPropertyValue::otherBoxedTypeTag() const {
  const auto* boxed = std::get_if<Boxed>(&storage_);
  return boxed ? &boxed->typeTag : nullptr;
}

const ZRPropertyValue::Elements* ZRPropertyValue::elements() const {
  const auto* c = std::get_if<Container>(&storage_);
  return c && c->kind != Kind::Dictionary ? &c->elements : nullptr;
}

const ZRPropertyValue::Entries* ZRPropertyValue::entries() const {
  const auto* c = std::get_if<Container>(&storage_);
  return c && c->kind == Kind::Dictionary ? &c->entries : nullptr;
}

void ZRPropertyValue::append(ZRPropertyValue element) {
  auto* c = std::get_if<Container>(&storage_);
  if (c && c->kind == Kind::Array) c->elements.push_back(std::move(element));
}

void ZRPropertyValue::insert(ZRPropertyValue element) {
  auto* c = std::get_if<Container>(&storage_);
  if (!c || c->kind != Kind::Set) return;
  if (std::find(c->elements.begin(), c->elements.end(), element) == c->elements.end()) {
    c->elements.push_back(std::move(element));
  }
}

void ZRPropertyValue::setValue(ZRPropertyValue key, ZRPropertyValue value) {
  auto* c = std::get_if<Container>(&storage_);
  if (!c || c->kind != Kind::Dictionary) return;
  for (auto& entry : c->entries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  c->entries.emplace_back(std::move(key), std::move(value));
}

void ZRPropertyValue::removeValue(const ZRPropertyValue& key) {
  auto* c = std::get_if<Container>(&storage_);
  if (!c || c->kind != Kind::Dictionary) return;
  std::erase_if(c->entries, [&](const Entry& entry) { return entry.first == key; });
}

const ZRPropertyValue* ZRPropertyValue::valueForKey(const ZRPropertyValue& key) const {
  const auto* list = entries();
  if (!list) return nullptr;
  for (const auto& entry : *list) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

bool ZRPropertyValue::operator==(const ZRPropertyValue& other) const { return storage_ == other.storage_; }

std::string ZRPropertyValue::description() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Number: return asNumber()->description();
    case Kind::String: return Value(*asString()).description();
    case Kind::Uuid: return asUuid()->string();
    case Kind::Data: return "<" + platform::hexString(*asData()) + ">";
    case Kind::Size: {
      char buffer[80];
      std::snprintf(buffer, sizeof buffer, "{%.17g, %.17g}", asSize()->width, asSize()->height);
      return buffer;
    }
    case Kind::OtherBoxed: return "boxed " + *otherBoxedTypeTag();
    case Kind::Date: return asDate()->iso8601();
    case Kind::Array:
    case Kind::Set: {
      std::string text = kind() == Kind::Set ? "set(" : "(";
      bool first = true;
      for (const auto& element : *elements()) {
        if (!first) text += ", ";
        first = false;
        text += element.description();
      }
      return text + ")";
    }
    case Kind::Dictionary: {
      std::string text = "{";
      for (const auto& [key, value] : *entries()) {
        text += key.description();
        text += " = ";
        text += value.description();
        text += "; ";
      }
      return text + "}";
    }
  }
  return "?";
}

ZRPropertyValue ZRPropertyValue::fromValue(const Value& value) {
  switch (value.type()) {
    case platform::ValueType::Null: return {};
    case platform::ValueType::Bool: return ZRPropertyNumber::boolean(value.boolValue());
    case platform::ValueType::Int: return ZRPropertyNumber::int64(value.int64Value());
    case platform::ValueType::UInt: return ZRPropertyNumber::uint64(value.uint64Value());
    case platform::ValueType::Double: return ZRPropertyNumber::float64(value.doubleValue());
    case platform::ValueType::String: return *value.asString();
    case platform::ValueType::Data: return *value.asData();
    case platform::ValueType::Date: return *value.asDate();
    case platform::ValueType::Uuid: return *value.asUuid();
    case platform::ValueType::Array: {
      Elements elements;
      for (const auto& element : *value.asArray()) elements.push_back(fromValue(element));
      return array(std::move(elements));
    }
    case platform::ValueType::Dictionary: {
      Entries entries;
      for (const auto& [key, element] : *value.asDictionary()) entries.emplace_back(key, fromValue(element));
      return dictionary(std::move(entries));
    }
  }
  return {};
}

namespace {

Error conversionError(ZRPropertyPackingErrorCode code, std::string text) {
  return Error::withDescription(kZRPropertyPackingErrorDomain, code, std::move(text));
}

}  // namespace

Result<Value> ZRPropertyValue::toValue() const {
  switch (kind()) {
    case Kind::Null: return Value();
    case Kind::Number: {
      const auto& n = *asNumber();
      if (n.isSigned()) return Value(static_cast<long long>(n.signedValue()));
      if (n.isUnsigned()) return Value(static_cast<unsigned long long>(n.unsignedValue()));
      if (n.type() == ZRNumberType::Bool) return Value(n.boolValue());
      if (n.isFloating()) return Value(n.floatingValue());
      return conversionError(ZRPropertyPackingErrorUnsupportedKind,
                             "a number of another type has no value form");
    }
    case Kind::String: return Value(*asString());
    case Kind::Uuid: return Value(*asUuid());
    case Kind::Data: return Value(*asData());
    case Kind::Date: return Value(*asDate());
    case Kind::Size:
      return conversionError(ZRPropertyPackingErrorUnsupportedKind, "a size has no value form");
    case Kind::OtherBoxed:
      return conversionError(ZRPropertyPackingErrorUnsupportedKind, "a boxed value has no value form");
    case Kind::Array:
    case Kind::Set: {
      platform::Array array;
      for (const auto& element : *elements()) {
        auto converted = element.toValue();
        if (!converted) return converted.error();
        array.push_back(std::move(converted).value());
      }
      return Value(std::move(array));
    }
    case Kind::Dictionary: {
      platform::Dictionary dictionary;
      for (const auto& [key, element] : *entries()) {
        if (!key.asString()) {
          return conversionError(ZRPropertyPackingErrorNonStringKey, "a dictionary key is not a string");
        }
        auto converted = element.toValue();
        if (!converted) return converted.error();
        dictionary.set(*key.asString(), std::move(converted).value());
      }
      return Value(std::move(dictionary));
    }
  }
  return conversionError(ZRPropertyPackingErrorUnsupportedKind, "unknown kind");
}

}  // namespace registry::protocol

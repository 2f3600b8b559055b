// Conversion between property dictionaries and the property records of the class-C link
// (ZRPBPropertiesChanged and ZRPBPropertyResponse carry lists of ZRPBProperty).
//
// The class-C link forwards its pack and unpack operations here; they touch no state, so
// any queue may call them.
//
// Nothing here fails on the way out: a value that cannot be packed (null, a date, and
// empty records for numbers of another type and other boxed values) travels as a property
// without a value. On the way in, a value that cannot be unpacked becomes none, which
// removes the property's name from the received dictionary; elements of arrays and sets
// and entries of dictionaries that unpack to none are left out. A UUID value shorter than
// 16 bytes is such a value: it is refused, never padded or read past its end.
//
// Packing then unpacking gives back the same kind and value for everything that packs to
// a non-empty record, except that a size's width and height pass through 32-bit floats.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daemons/registry/protocol/ZRPBProperties.h"
#include "daemons/registry/protocol/ZRPBPropertyValue.h"
#include "daemons/registry/protocol/ZRPropertyValue.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace registry::protocol {

class ZRPropertyPacking {
 public:
  using Properties = std::vector<std::shared_ptr<ZRPBProperty>>;

  // A property update of every entry, stamped with bornOn = now. None when there is nothing
  // to tell: no entry and thisIsAllOfThem false. An empty dictionary with thisIsAllOfThem
  // true tells the peer that the sender has no property at all.
  static std::shared_ptr<ZRPBPropertiesChanged> packProperties(const ZRPropertyDictionary& properties,
                                                               bool thisIsAllOfThem,
                                                               platform::Date now = platform::Date::now());
  // Never null; without a value when the value does not pack.
  static std::shared_ptr<ZRPBProperty> packProperty(const std::string& name, const ZRPropertyValue& value);
  // Null for a value that does not pack (null, date).
  static std::shared_ptr<ZRPBPropertyValue> packPropertyValue(const ZRPropertyValue& value);

  // The received dictionary: later properties of a name replace earlier ones, and one
  // without a value (or with one that does not unpack) removes the name. Properties
  // without a name are ignored.
  static ZRPropertyDictionary unpackProperties(const Properties& properties);
  // The property's value, or none; name receives the property's name (none when absent).
  static std::optional<ZRPropertyValue> unpackProperty(const ZRPBProperty& property,
                                                       std::optional<std::string>* name = nullptr);
  static std::optional<ZRPropertyValue> unpackPropertyValue(const ZRPBPropertyValue& value);

  // As unpackPropertyValue, with the reason when the record gives no value (domain
  // kZRPropertyPackingErrorDomain): MalformedUUID, NumberWithoutValue, EmptyContainer or
  // NoValue. Malformed elements inside a container are left out as above, not reported.
  static platform::Result<ZRPropertyValue> unpackPropertyValueChecked(const ZRPBPropertyValue& value);
  // Reads a ZRPBPropertyValue from bytes and unpacks it. Undecodable bytes (cut off, a
  // length past the end, a field that cannot be skipped) give Undecodable.
  static platform::Result<ZRPropertyValue> decodePropertyValue(std::span<const std::uint8_t> bytes);
};

}  // namespace registry::protocol

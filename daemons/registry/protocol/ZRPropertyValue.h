// The values that the phone and the wrist device tell each other as device properties.
//
// A ZRPropertyValue is a plain value type (copying copies the whole tree) of one of the
// kinds the property exchange knows. Unlike platform::Value it keeps what the link has to
// carry: the width and signedness a number was stored with, sets apart from arrays,
// two-dimensional sizes, and dictionaries keyed by any property value.
//
// Equality is by kind and content: numbers are equal only with the same stored type and
// value (a 32-bit 1 is not a 64-bit 1), sets and dictionaries compare without regard to
// order. Sets hold no two equal elements and dictionaries no two equal keys; both keep
// insertion order for enumeration, which carries no meaning on the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace registry::protocol {

// The type a number is stored in.
enum class ZRNumberType : std::uint8_t {
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Bool,  // a C boolean; a boolean kept in a signed char is Int8
  Float,
  Double,
  Other,  // any other stored type; it is not carried over the link
};

const char* numberTypeName(ZRNumberType type);

class ZRPropertyNumber {
 public:
  ZRPropertyNumber() = default;

  static ZRPropertyNumber int8(std::int8_t v) { return {ZRNumberType::Int8, v, 0, 0}; }
  static ZRPropertyNumber uint8(std::uint8_t v) { return {ZRNumberType::UInt8, 0, v, 0}; }
  static ZRPropertyNumber int16(std::int16_t v) { return {ZRNumberType::Int16, v, 0, 0}; }
  static ZRPropertyNumber uint16(std::uint16_t v) { return {ZRNumberType::UInt16, 0, v, 0}; }
  static ZRPropertyNumber int32(std::int32_t v) { return {ZRNumberType::Int32, v, 0, 0}; }
  static ZRPropertyNumber uint32(std::uint32_t v) { return {ZRNumberType::UInt32, 0, v, 0}; }
  static ZRPropertyNumber int64(std::int64_t v) { return {ZRNumberType::Int64, v, 0, 0}; }
  static ZRPropertyNumber uint64(std::uint64_t v) { return {ZRNumberType::UInt64, 0, v, 0}; }
  static ZRPropertyNumber boolean(bool v) { return {ZRNumberType::Bool, 0, v ? 1u : 0u, 0}; }
  static ZRPropertyNumber float32(float v) { return {ZRNumberType::Float, 0, 0, v}; }
  static ZRPropertyNumber float64(double v) { return {ZRNumberType::Double, 0, 0, v}; }
  // A number of a type the link does not carry (a 128-bit integer, say); its content is
  // not kept.
  static ZRPropertyNumber other() { return {ZRNumberType::Other, 0, 0, 0}; }

  ZRNumberType type() const { return type_; }
  bool isSigned() const;
  bool isUnsigned() const;
  bool isFloating() const { return type_ == ZRNumberType::Float || type_ == ZRNumberType::Double; }

  // The value of a signed type; 0 for the others.
  std::int64_t signedValue() const { return signed_; }
  // The value of an unsigned type or Bool (0 or 1); 0 for the others.
  std::uint64_t unsignedValue() const { return unsigned_; }
  // The value of Float (widened) or Double; 0 for the others.
  double floatingValue() const { return floating_; }
  bool boolValue() const { return unsigned_ != 0; }

  bool operator==(const ZRPropertyNumber& other) const = default;
  std::string description() const;

 private:
  ZRPropertyNumber(ZRNumberType type, std::int64_t s, std::uint64_t u, double f)
      : type_(type), signed_(s), unsigned_(u), floating_(f) {}

  ZRNumberType type_ = ZRNumberType::Int64;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double floating_ = 0;
};

struct ZRSize {
  double width = 0;
  double height = 0;
  bool operator==(const ZRSize&) const = default;
};

class ZRPropertyValue {
 public:
  enum class Kind : std::uint8_t {
    Null,        // the explicit null value, also what a missing value means
    Number,
    String,
    Uuid,
    Data,
    Size,
    OtherBoxed,  // another fixed-size boxed value: only its type tag is kept
    Array,
    Set,
    Dictionary,
    Date,        // a kind the link does not carry
  };

  using Elements = std::vector<ZRPropertyValue>;
  using Entry = std::pair<ZRPropertyValue, ZRPropertyValue>;
  using Entries = std::vector<Entry>;

  ZRPropertyValue() = default;
  ZRPropertyValue(std::nullptr_t) {}
  ZRPropertyValue(ZRPropertyNumber v) : storage_(v) {}
  ZRPropertyValue(std::string v) : storage_(std::move(v)) {}
  ZRPropertyValue(const char* v) : storage_(std::string(v)) {}
  ZRPropertyValue(platform::Uuid v) : storage_(v) {}
  ZRPropertyValue(platform::Data v) : storage_(std::move(v)) {}
  ZRPropertyValue(ZRSize v) : storage_(v) {}
  ZRPropertyValue(platform::Date v) : storage_(v) {}

  static ZRPropertyValue array(Elements elements = {});
  // Equal elements after the first are dropped.
  static ZRPropertyValue set(Elements elements = {});
  // A later entry with a key equal to an earlier one replaces its value.
  static ZRPropertyValue dictionary(Entries entries = {});
  static ZRPropertyValue otherBoxed(std::string typeTag);

  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }

  // Typed access; the wrong kind gives a null pointer.
  const ZRPropertyNumber* asNumber() const { return std::get_if<ZRPropertyNumber>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const platform::Uuid* asUuid() const { return std::get_if<platform::Uuid>(&storage_); }
  const platform::Data* asData() const { return std::get_if<platform::Data>(&storage_); }
  const ZRSize* asSize() const { return std::get_if<ZRSize>(&storage_); }
  const platform::Date* asDate() const { return std::get_if<platform::Date>(&storage_); }
  // The type tag of an other boxed value.
  const std::string* otherBoxedTypeTag() const;
  // The elements of an array or a set, in order.
  const Elements* elements() const;
  // The entries of a dictionary, in insertion order.
  const Entries* entries() const;

  // Building containers. On a value of another kind these do nothing.
  void append(ZRPropertyValue element);                    // array
  void insert(ZRPropertyValue element);                    // set; no duplicate
  void setValue(ZRPropertyValue key, ZRPropertyValue value);  // dictionary; replaces
  void removeValue(const ZRPropertyValue& key);            // dictionary
  // The value under key, or a null pointer (also when this is no dictionary).
  const ZRPropertyValue* valueForKey(const ZRPropertyValue& key) const;

  bool operator==(const ZRPropertyValue& other) const;

  // A readable single-line form for tests and debugging. It shows contents: callers that
  // log values mark them private.
  std::string description() const;

  // The base library's value for a property read from a device record: booleans become
  // C-boolean numbers, signed and unsigned integers 64-bit numbers, doubles doubles;
  // dictionaries keep their string keys; dates stay dates (which the link does not carry).
  static ZRPropertyValue fromValue(const platform::Value& value);
  // The base library's form of this value, for a device record: numbers become integers,
  // booleans or doubles, sets become arrays. Fails (domain kZRPropertyPackingErrorDomain)
  // for a size, an other boxed value or a number of another type anywhere in the tree
  // (UnsupportedKind), and for a dictionary with a key that is not a string
  // (NonStringKey).
  platform::Result<platform::Value> toValue() const;

 private:
  struct Container {
    Kind kind;
    Elements elements;  // array and set
    Entries entries;    // dictionary
    bool operator==(const Container& other) const;
  };
  struct Boxed {
    std::string typeTag;
    bool operator==(const Boxed&) const = default;
  };

  std::variant<std::monostate, ZRPropertyNumber, std::string, platform::Uuid, platform::Data, ZRSize, Boxed,
               Container, platform::Date>
      storage_;
};

// Property names to values. Enumeration order (sorted by name) carries no meaning.
using ZRPropertyDictionary = std::map<std::string, ZRPropertyValue, std::less<>>;

// Errors of property packing and of converting property values.
inline constexpr const char* kZRPropertyPackingErrorDomain = "com.orvek.veskregistry.propertypacking";
enum ZRPropertyPackingErrorCode : std::int64_t {
  ZRPropertyPackingErrorUndecodable = 1,        // the bytes are no property value record
  ZRPropertyPackingErrorNoValue = 2,            // no field of a kind this side knows
  ZRPropertyPackingErrorMalformedUUID = 3,      // a UUID value shorter than 16 bytes
  ZRPropertyPackingErrorNumberWithoutValue = 4, // a number record without any value field
  ZRPropertyPackingErrorEmptyContainer = 5,     // an array, set or dictionary with no element left
  ZRPropertyPackingErrorUnsupportedKind = 6,    // a kind the other representation cannot hold
  ZRPropertyPackingErrorNonStringKey = 7,       // a dictionary key that must be a string is not
};

inline void PrintTo(const ZRPropertyValue& value, std::ostream* os) { *os << value.description(); }

}  // namespace registry::protocol

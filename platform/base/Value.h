// The base library's dynamic value: what property lists, archives, IPC messages and
// preference files carry when the type is open.
//
// A Value is a plain value type: copying it copies the whole tree. Typed accessors never
// throw and never abort; asking for the wrong type gives an empty optional, a null pointer
// or the caller's fallback. Numbers follow the platform's number semantics: a signed, an
// unsigned and a floating value that are numerically equal compare equal and hash alike,
// and a number can be read as any numeric type (or as a boolean: non-zero is true) when it
// fits. Dictionaries keep their keys in insertion order; equality ignores that order.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using Data = std::vector<std::uint8_t>;

Data dataFromString(std::string_view text);
std::string stringFromData(const Data& data);
std::string hexString(const Data& data);

// A point in time, as seconds since the platform's reference date, 2001-01-01T00:00:00Z.
struct Date {
  static constexpr double kUnixToReference = 978307200.0;

  double secondsSinceReferenceDate = 0.0;

  static Date fromUnixTime(double seconds) { return Date{seconds - kUnixToReference}; }
  double unixTime() const { return secondsSinceReferenceDate + kUnixToReference; }

  // Wall-clock now. Tests and the virtual clock of platform/dispatch replace the source.
  static Date now();
  using NowSource = std::function<double()>;  // returns Unix time in seconds
  static void setNowSource(NowSource source);  // empty restores the system clock

  Date addingSeconds(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
  double secondsSince(const Date& other) const {
    return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
  }
  // ISO 8601 in UTC with milliseconds, e.g. "2026-12-21T21:47:41.000Z".
  std::string iso8601() const;

  auto operator<=>(const Date&) const = default;
  bool operator==(const Date&) const = default;
};

class Uuid {
 public:
  Uuid() = default;  // the null UUID, all zero
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Accepts the 8-4-4-4-12 hexadecimal form in either case; anything else is nothing.
  static std::optional<Uuid> parse(std::string_view text);
  // From exactly 16 bytes; any other length is nothing.
  static std::optional<Uuid> fromBytes(const std::uint8_t* bytes, std::size_t length);
  static Uuid random();  // version 4, from the secure random source

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool isNull() const;
  std::string string() const;  // upper case, 8-4-4-4-12

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

class Value;
class Dictionary;
using Array = std::vector<Value>;

enum class ValueType { Null, Bool, Int, UInt, Double, String, Data, Date, Uuid, Array, Dictionary };
const char* valueTypeName(ValueType type);

// Keys in insertion order. Setting an existing key replaces its value in place.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value for the key, or a null value when the key is absent.
  const Value& get(std::string_view key) const;
  const Value& operator[](std::string_view key) const { return get(key); }

  void set(std::string key, Value value);
  // Room for n entries, for a dictionary whose size is known before it is filled.
  void reserve(std::size_t n);
  bool erase(std::string_view key);
  void clear();

  // Defined below Value: the entries' type is complete only there.
  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  std::vector<std::string> keys() const;

  bool operator==(const Dictionary& other) const;

 private:
  std::size_t indexOf(std::string_view key) const;  // npos when absent
  // The slot where the key is or would go; `slots_` is not empty.
  std::size_t slotOf(std::string_view key) const;
  void rebuildIndex(std::size_t room);

  std::vector<Entry> entries_;
  // Built only once a dictionary reaches (or is given room for) two dozen keys; smaller ones
  // scan, which costs less than hashing each key, and the records that cross the bus by the
  // thousand stay free of an index to build, copy and free. Open addressing over the
  // entries' positions (plus one; 0 is a free slot), at most half full: the keys live only
  // in the entries, so a key costs no second copy and no node of its own, and copying a
  // dictionary copies one flat array.
  std::vector<std::uint32_t> slots_;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : storage_(v) {}
  Value(int v) : storage_(static_cast<std::int64_t>(v)) {}
  Value(long v) : storage_(static_cast<std::int64_t>(v)) {}
  Value(long long v) : storage_(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : storage_(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long v) : storage_(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long long v) : storage_(static_cast<std::uint64_t>(v)) {}
  Value(double v) : storage_(v) {}
  Value(float v) : storage_(static_cast<double>(v)) {}
  Value(const char* v) : storage_(std::string(v)) {}
  Value(std::string v) : storage_(std::move(v)) {}
  Value(std::string_view v) : storage_(std::string(v)) {}
  Value(Data v) : storage_(std::move(v)) {}
  Value(Date v) : storage_(v) {}
  Value(Uuid v) : storage_(v) {}
  Value(Array v) : storage_(std::move(v)) {}
  Value(Dictionary v) : storage_(std::move(v)) {}

  ValueType type() const { return static_cast<ValueType>(storage_.index()); }
  bool isNull() const { return type() == ValueType::Null; }
  bool isBool() const { return type() == ValueType::Bool; }
  bool isInteger() const { return type() == ValueType::Int || type() == ValueType::UInt; }
  bool isNumber() const { return isInteger() || type() == ValueType::Double; }
  bool isString() const { return type() == ValueType::String; }
  bool isData() const { return type() == ValueType::Data; }
  bool isDate() const { return type() == ValueType::Date; }
  bool isUuid() const { return type() == ValueType::Uuid; }
  bool isArray() const { return type() == ValueType::Array; }
  bool isDictionary() const { return type() == ValueType::Dictionary; }

  // Numbers and booleans convert among each other when the value fits the target;
  // doubles truncate toward zero when read as integers. Other types give nothing.
  std::optional<bool> asBool() const;
  std::optional<std::int64_t> asInt64() const;
  std::optional<std::uint64_t> asUInt64() const;
  std::optional<double> asDouble() const;
  const std::string* asString() const;
  const Data* asData() const;
  Data* asData();
  std::optional<Date> asDate() const;
  std::optional<Uuid> asUuid() const;
  const Array* asArray() const;
  Array* asArray();
  const Dictionary* asDictionary() const;
  Dictionary* asDictionary();

  bool boolValue(bool fallback = false) const { return asBool().value_or(fallback); }
  std::int64_t int64Value(std::int64_t fallback = 0) const { return asInt64().value_or(fallback); }
  std::uint64_t uint64Value(std::uint64_t fallback = 0) const { return asUInt64().value_or(fallback); }
  double doubleValue(double fallback = 0.0) const { return asDouble().value_or(fallback); }
  std::string stringValue(std::string_view fallback = {}) const;

  // Lookups that never fail: a null value when this is not a dictionary (or array) or the
  // key (or index) is absent.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  const Value& at(std::size_t index) const;

  bool operator==(const Value& other) const;
  std::size_t hash() const;

  // A readable, single-line form for logs: {"a" = 1; "b" = (x, y)}.
  std::string description() const;

  static const Value& null();

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Data, Date, Uuid,
               Array, Dictionary>
      storage_;
};

// Readable test failure messages.
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }
inline void PrintTo(const Dictionary& value, std::ostream* os) { *os << Value(value).description(); }

inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }
inline Dictionary::iterator Dictionary::begin() { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() { return entries_.end(); }

}  // namespace platform

template <>
struct std::hash<platform::Value> {
  std::size_t operator()(const platform::Value& v) const noexcept { return v.hash(); }
};
template <>
struct std::hash<platform::Uuid> {
  std::size_t operator()(const platform::Uuid& u) const noexcept;
};

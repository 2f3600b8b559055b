// The base of every protocol-buffer record, and the helpers records are written with.
//
// A record class holds one member per field and implements the virtual operations below
// field by field. The conventions the helpers support:
// - optional scalar: OptionalField<T>, a stored value plus a presence flag;
// - optional string, bytes: std::optional<std::string>, std::optional<Data>;
// - embedded record: std::shared_ptr<Record>, empty when absent;
// - repeated embedded record: std::vector<std::shared_ptr<Record>>, empty when absent.
//
// readFrom() loops while reader.hasMore(): it reads a tag, stops on a reader error or an
// end-group tag, reads a known field by its declared type, skips an unknown one with
// reader.skipField(tag) (returning false when that fails), and returns !reader.hasError().
// writeTo() writes present fields in ascending field number.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/base/Value.h"
#include "platform/protobuf/DataReader.h"
#include "platform/protobuf/DataWriter.h"

namespace platform::protobuf {

class Codable {
 public:
  virtual ~Codable() = default;

  virtual void writeTo(DataWriter& writer) const = 0;
  // Reads fields from the reader's current range into this record. False when the data
  // is undecodable; fields read before the failure keep their values.
  virtual bool readFrom(DataReader& reader) = 0;

  // One entry per present field, keyed by field name; embedded records as dictionaries,
  // repeated records as arrays of dictionaries, bytes as Data. For logs.
  virtual Dictionary dictionaryRepresentation() const = 0;

  // A new record of the same class whose strings, bytes and embedded records are copies.
  virtual std::shared_ptr<Codable> copy() const = 0;
  // Writes this record's present fields into other, sharing embedded records. Nothing
  // happens when other is of another class.
  virtual void copyTo(Codable& other) const = 0;
  // Takes over other's present fields: scalars, strings and bytes replace, embedded
  // records merge, repeated fields append. Nothing happens when other is of another class.
  virtual void mergeFrom(const Codable& other) = 0;
  // True only for a record of exactly the same class with equal fields.
  virtual bool isEqual(const Codable& other) const = 0;
  // For use within one process; never sent.
  virtual std::uint64_t hash() const = 0;

  // The class name without namespaces; records may override it.
  virtual std::string className() const;

  // The encoding: writeTo() on a fresh writer.
  std::vector<std::uint8_t> data() const;
  // readFrom() over the whole of bytes.
  bool readFromData(std::span<const std::uint8_t> bytes);
  // "<ClassName: 0x...> " followed by the dictionary form.
  std::string description() const;

  // A new record read from bytes, or nothing when they are undecodable.
  template <typename Record>
  static std::shared_ptr<Record> initWithData(std::span<const std::uint8_t> bytes) {
    auto record = std::make_shared<Record>();
    if (!record->readFromData(bytes)) return nullptr;
    return record;
  }

  bool operator==(const Codable& other) const { return isEqual(other); }

 protected:
  Codable() = default;
  Codable(const Codable&) = default;
  Codable& operator=(const Codable&) = default;
};

// The base of request records. It adds nothing; it lets a record say what it is.
class CodableRequest : public Codable {
 protected:
  CodableRequest() = default;
  CodableRequest(const CodableRequest&) = default;
  CodableRequest& operator=(const CodableRequest&) = default;
};

// other as a Record when it is of exactly the same class as self (a subclass on either
// side is another class), else null. Records call it with *this.
template <typename Record>
Record* sameClass(const Record& self, Codable& other) {
  return typeid(other) == typeid(self) ? static_cast<Record*>(&other) : nullptr;
}
template <typename Record>
const Record* sameClass(const Record& self, const Codable& other) {
  return typeid(other) == typeid(self) ? static_cast<const Record*>(&other) : nullptr;
}

// An optional scalar field: setting the value sets the presence flag; setHas() changes
// the flag alone and keeps the stored value, which value() returns whatever the flag.
template <typename T>
class OptionalField {
 public:
  T value() const { return value_; }
  bool has() const { return has_; }
  void set(T value) {
    value_ = value;
    has_ = true;
  }
  void setHas(bool has) { has_ = has; }

  // Both absent, or both present with equal values (ordinary floating equality).
  bool operator==(const OptionalField& other) const {
    return has_ == other.has_ && (!has_ || value_ == other.value_);
  }

 private:
  T value_{};
  bool has_ = false;
};

// Hash contributions of fields; a record's hash is the exclusive-or of its fields'.
inline constexpr std::uint64_t kHashMultiplier = 2654435761u;

template <typename T>
  requires std::integral<T> || std::is_enum_v<T>
constexpr std::uint64_t hashInteger(T value) {
  return static_cast<std::uint64_t>(value) * kHashMultiplier;
}
// m = |v|, r = floor(m + 0.5): (r mod 2^64) * multiplier + (m - r) * 2^64, where a
// negative fraction counts as 0 and a value that is not finite hashes as 0.
std::uint64_t hashFloating(double value);

template <typename T>
std::uint64_t hashField(const OptionalField<T>& field) {
  if (!field.has()) return 0;
  if constexpr (std::is_floating_point_v<T>) {
    return hashFloating(field.value());
  } else {
    return hashInteger(field.value());
  }
}
std::uint64_t hashField(const std::optional<std::string>& field);
std::uint64_t hashField(const std::optional<Data>& field);
template <typename Record>
std::uint64_t hashField(const std::shared_ptr<Record>& field) {
  return field ? field->hash() : 0;
}
template <typename Record>
std::uint64_t hashField(const std::vector<std::shared_ptr<Record>>& list) {
  std::uint64_t h = list.size();
  for (const auto& element : list) h = h * 31 + hashField(element);
  return h;
}

// Both absent, or both present and equal by the record's own equality.
template <typename Record>
bool fieldsEqual(const std::shared_ptr<Record>& a, const std::shared_ptr<Record>& b) {
  if (!a || !b) return !a && !b;
  return a == b || a->isEqual(*b);
}
template <typename Record>
bool fieldsEqual(const std::vector<std::shared_ptr<Record>>& a, const std::vector<std::shared_ptr<Record>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!fieldsEqual(a[i], b[i])) return false;
  }
  return true;
}

// A deep copy of an embedded record; empty stays empty.
template <typename Record>
std::shared_ptr<Record> copyField(const std::shared_ptr<Record>& record) {
  return record ? std::static_pointer_cast<Record>(record->copy()) : nullptr;
}
template <typename Record>
std::vector<std::shared_ptr<Record>> copyField(const std::vector<std::shared_ptr<Record>>& list) {
  std::vector<std::shared_ptr<Record>> copies;
  copies.reserve(list.size());
  for (const auto& element : list) copies.push_back(copyField(element));
  return copies;
}

// Merges from into into: into's record when it has one, else from's record itself.
template <typename Record>
void mergeField(std::shared_ptr<Record>& into, const std::shared_ptr<Record>& from) {
  if (!from) return;
  if (into) {
    into->mergeFrom(*from);
  } else {
    into = from;
  }
}
template <typename Record>
void mergeField(std::vector<std::shared_ptr<Record>>& into, const std::vector<std::shared_ptr<Record>>& from) {
  into.insert(into.end(), from.begin(), from.end());
}

// Dictionary form of a repeated record field.
template <typename Record>
Array dictionaryArray(const std::vector<std::shared_ptr<Record>>& list) {
  Array array;
  array.reserve(list.size());
  for (const auto& element : list) {
    array.emplace_back(element ? Value(element->dictionaryRepresentation()) : Value());
  }
  return array;
}

}  // namespace platform::protobuf

// The base of every protocol-buffer record, and the helpers records are written with.
//
// A record class holds one member per field and implements the virtual operations below
// field by field. The conventions the helpers support:
// - optional scalar: OptionalField<T>, a stored value plus a presence flag;
// - optional string, bytes: std::optional<std::string>, std::optional<Data>;
// - embedded record: std::shared_ptr<Record>, empty when absent;
// - repeated embedded record: std::vector<std::shared_ptr<Record>>, empty when absent.
//
// readFrom() is readFields() below with a switch over the tags of the record's fields: a
// known field is read only when its tag carries the wire type of its declared type, and
// anything else is skipped as an unknown field, as a standard reader does. An end-group
// tag outside a group, and a record without one of its required fields, fail. A later
// occurrence of an embedded record merges into the earlier one; a repeated field appends.
// writeTo() writes present fields in ascending field number.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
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
// Packed: the flag takes one byte beside the value instead of a padded word, which for a
// record of a dozen numbers is a third of what it keeps. Values are only copied in and
// out, never referred to.
template <typename T>
class [[gnu::packed]] OptionalField {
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

// The case labels of a record's field switch: the tag each declared type travels with.
constexpr std::uint32_t varintTag(std::uint32_t fieldNumber) { return makeTag(fieldNumber, WireType::Varint); }
constexpr std::uint32_t fixed64Tag(std::uint32_t fieldNumber) { return makeTag(fieldNumber, WireType::Fixed64); }
constexpr std::uint32_t lengthDelimitedTag(std::uint32_t fieldNumber) {
  return makeTag(fieldNumber, WireType::LengthDelimited);
}
constexpr std::uint32_t fixed32Tag(std::uint32_t fieldNumber) { return makeTag(fieldNumber, WireType::Fixed32); }

// What a record's field reader made of one field.
enum class FieldRead { Read, Unknown, Failed };

// What an embedded record costs to keep, charged to the reader's budget before it is made:
// the record and the shared block around it; for an element, its slot in the vector too.
// The vector is made at the size the field will have (DataReader::countFieldsLikeLastTag),
// so each slot is charged once, and only a list that already held elements grows.
template <typename Record>
inline constexpr std::size_t kEmbeddedCost = sizeof(Record) + 2 * sizeof(void*);
template <typename Record>
inline constexpr std::size_t kElementCost = kEmbeddedCost<Record> + sizeof(std::shared_ptr<Record>);

// An embedded record; a later occurrence merges into the earlier one, and its required
// fields are checked on the merged record. A record shared with another (copyTo() shares
// them) is copied once before it changes.
template <typename Record>
FieldRead readEmbedded(DataReader& reader, std::shared_ptr<Record>& field) {
  if (!field) {
    if (!reader.charge(kEmbeddedCost<Record>)) return FieldRead::Failed;
    field = std::make_shared<Record>();
    return reader.readMessage(*field) ? FieldRead::Read : FieldRead::Failed;
  }
  if (field.use_count() > 1) field = std::static_pointer_cast<Record>(field->copy());
  reader.markMergingIntoRecord(true);
  const bool ok = reader.readMessage(*field);
  reader.markMergingIntoRecord(false);
  return ok ? FieldRead::Read : FieldRead::Failed;
}

// One element of a repeated embedded record; it is kept even when it fails to read, as far
// as it got.
template <typename Record>
FieldRead readElement(DataReader& reader, std::vector<std::shared_ptr<Record>>& list) {
  if (list.size() == list.capacity()) {
    // The first element makes room for all that follow; a list read into again doubles.
    const std::size_t room = list.empty() ? std::max<std::size_t>(reader.countFieldsLikeLastTag(), 1) : list.size();
    if (!reader.charge((list.size() + room) * sizeof(std::shared_ptr<Record>))) return FieldRead::Failed;
    list.reserve(list.size() + room);
  }
  if (!reader.charge(kEmbeddedCost<Record>)) return FieldRead::Failed;
  auto element = std::make_shared<Record>();
  list.push_back(element);
  return reader.readMessage(*element) ? FieldRead::Read : FieldRead::Failed;
}

// The field numbers a record cannot do without (at most 32).
using RequiredFields = std::initializer_list<std::uint32_t>;

// The body of every readFrom(): reads tags to the end of the range and hands each one
// (field number and wire type, as makeTag() builds it) to readField, which reads the value
// of a known field and answers Unknown for anything else, which is then skipped. Fails on
// a reader error, an end-group tag or a required field that never came.
template <typename ReadField>
bool readFields(DataReader& reader, RequiredFields required, ReadField&& readField) {
  // A piece merged into a record read before needs none of them: that record had them all.
  std::uint32_t missing = reader.takeMergingMark() ? 0u
                          : required.size() >= 32  ? ~0u
                                                   : (1u << required.size()) - 1;
  while (reader.hasMore()) {
    // The tag as it travels goes to the switch: no case label carries the end-group wire
    // type, so an end-group tag comes back Unknown and is refused there, and a read error
    // shows as tag 0 without a look at the reader's state.
    const std::uint32_t raw = reader.readRawTag();
    if (raw == 0) [[unlikely]] return false;
    switch (readField(raw)) {
      case FieldRead::Read: {
        std::uint32_t bit = 1;
        for (const std::uint32_t number : required) {
          if (number == raw >> 3) missing &= ~bit;
          bit <<= 1;
        }
        break;
      }
      case FieldRead::Failed:
        reader.setError(ReadError::RecordFailed);  // keeps an error already set
        return false;
      case FieldRead::Unknown: {
        const Tag tag{raw >> 3, static_cast<WireType>(raw & 7)};
        if (tag.wireType == WireType::EndGroup) [[unlikely]] {
          reader.setError(ReadError::UnmatchedGroup);
          return false;
        }
        if (!reader.skipField(tag)) return false;
        break;
      }
    }
  }
  if (reader.hasError()) return false;
  if (missing != 0) {
    reader.setError(ReadError::MissingRequired);
    return false;
  }
  return true;
}
template <typename ReadField>
bool readFields(DataReader& reader, ReadField&& readField) {
  return readFields(reader, RequiredFields{}, std::forward<ReadField>(readField));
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

// copyTo() and mergeFrom(): present fields of from replace those of into; absent ones leave
// into alone. Embedded records are shared, and a repeated field is replaced only when from
// has elements.
template <typename T>
void takeIfPresent(OptionalField<T>& into, const OptionalField<T>& from) {
  if (from.has()) into.set(from.value());
}
template <typename T>
void takeIfPresent(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}
template <typename Record>
void takeIfPresent(std::shared_ptr<Record>& into, const std::shared_ptr<Record>& from) {
  if (from) into = from;
}
template <typename Record>
void takeIfPresent(std::vector<std::shared_ptr<Record>>& into, const std::vector<std::shared_ptr<Record>>& from) {
  if (!from.empty()) into = from;
}

// dictionaryRepresentation(): an absent field leaves no key.
template <typename T>
void putIfPresent(Dictionary& dictionary, const char* key, const OptionalField<T>& field) {
  if (field.has()) dictionary.set(key, Value(field.value()));
}
template <typename T>
void putIfPresent(Dictionary& dictionary, const char* key, const std::optional<T>& field) {
  if (field) dictionary.set(key, Value(*field));
}

// hash(): a repeated string field's share, order included.
inline std::uint64_t hashStrings(const std::vector<std::string>& list) {
  std::uint64_t h = list.size();
  for (const auto& s : list) h = h * 31 + std::hash<std::string>{}(s);
  return h;
}

// A record whose copies, merges, equality and hashing all go by its encoding. The encoding
// is canonical (ascending fields, present fields only), so equal encodings are equal fields,
// presence included; a merge reads the other's encoding over this record, which is the
// wire's own merge (scalars replace, repeated append, nested records merge). T derives from
// EncodedRecord<T> and writes only writeTo, readFrom and dictionaryRepresentation.
template <typename T>
class EncodedRecord : public Codable {
 public:
  std::shared_ptr<Codable> copy() const override {
    auto made = std::make_shared<T>();
    made->readFromData(data());
    return made;
  }
  void copyTo(Codable& other) const override {
    if (auto* o = sameClass(static_cast<const T&>(*this), other)) *o = *std::static_pointer_cast<T>(copy());
  }
  void mergeFrom(const Codable& other) override {
    if (sameClass(static_cast<const T&>(*this), other)) readFromData(other.data());
  }
  bool isEqual(const Codable& other) const override {
    return sameClass(static_cast<const T&>(*this), other) && other.data() == data();
  }
  std::uint64_t hash() const override {
    std::uint64_t h = 1469598103934665603ull;
    for (auto byte : data()) h = (h ^ byte) * 1099511628211ull;
    return h;
  }
};

}  // namespace platform::protobuf

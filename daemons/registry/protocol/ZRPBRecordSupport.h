// What the peer record sources share: the field loop of readFrom(), the presence-aware
// take-over used by copyTo() and mergeFrom(), and the placeholder for hidden contents.
// Internal to the record sources; not part of any record's interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/protobuf/Codable.h"

namespace registry::protocol::support {

// Key material and property contents are left out of dictionary forms, which go to logs:
// the form shows that the field is there, not what it holds.
inline constexpr const char* kPrivate = "<private>";

// Present fields of from replace those of into; absent ones leave into alone. Embedded
// records are shared, and a repeated field is replaced only when from has elements.
template <typename T>
void takeIfPresent(platform::protobuf::OptionalField<T>& into, const platform::protobuf::OptionalField<T>& from) {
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

// copyTo() of a record without embedded or repeated records: other takes over this one's
// present fields exactly as its mergeFrom() does (nothing happens for another class).
inline void copyByMerging(const platform::protobuf::Codable& self, platform::protobuf::Codable& other) {
  other.mergeFrom(self);
}

// What a record's field reader made of one field.
enum class FieldRead { Read, Unknown, Failed };

// A later occurrence replaces the earlier record; it is not merged into it.
template <typename Record>
FieldRead readEmbedded(platform::protobuf::DataReader& reader, std::shared_ptr<Record>& field) {
  field = std::make_shared<Record>();
  return reader.readMessage(*field) ? FieldRead::Read : FieldRead::Failed;
}

// The element is kept even when it fails to read, as far as it got.
template <typename Record>
FieldRead readElement(platform::protobuf::DataReader& reader, std::vector<std::shared_ptr<Record>>& list) {
  auto element = std::make_shared<Record>();
  list.push_back(element);
  return reader.readMessage(*element) ? FieldRead::Read : FieldRead::Failed;
}

// The body of every readFrom(): reads tags until the end of the range, an end-group tag or
// an error, and hands each field number to readField, which reads the value of a known
// field and answers Unknown for the rest (skipped by wire type).
template <typename ReadField>
bool readFields(platform::protobuf::DataReader& reader, ReadField&& readField) {
  while (reader.hasMore()) {
    const platform::protobuf::Tag tag = reader.readTag();
    if (reader.hasError() || tag.wireType == platform::protobuf::WireType::EndGroup) break;
    switch (readField(tag.fieldNumber)) {
      case FieldRead::Read: break;
      case FieldRead::Failed: return false;
      case FieldRead::Unknown:
        if (!reader.skipField(tag)) return false;
        break;
    }
  }
  return !reader.hasError();
}

}  // namespace registry::protocol::support

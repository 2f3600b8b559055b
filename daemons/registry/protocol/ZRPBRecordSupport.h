// What the peer record sources share: the presence-aware take-over used by copyTo() and
// mergeFrom(), and the placeholder for hidden contents.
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

// The field loop and its helpers live with the codec.
using platform::protobuf::FieldRead;
using platform::protobuf::fixed32Tag;
using platform::protobuf::fixed64Tag;
using platform::protobuf::lengthDelimitedTag;
using platform::protobuf::readElement;
using platform::protobuf::readEmbedded;
using platform::protobuf::readFields;
using platform::protobuf::varintTag;

}  // namespace registry::protocol::support

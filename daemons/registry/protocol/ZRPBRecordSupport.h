// What the peer record sources share: copying by merging, and the placeholder for hidden
// contents (the presence-aware take-over is platform::protobuf's takeIfPresent).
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

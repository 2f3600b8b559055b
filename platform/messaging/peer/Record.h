// How a peer message's records become bytes and back. A record is either a protocol-buffer
// record (platform/protobuf/Codable.h: data() and Codable::initWithData), or one with its
// own reader and writer:
//
//   struct ChimeNote {
//     Data encode() const;
//     static Result<ChimeNote> decode(const Data& bytes);  // an error for bytes it cannot read
//   };
#pragma once

#include <concepts>
#include <memory>
#include <utility>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/protobuf/Codable.h"

namespace platform::messaging::peer {

template <class T>
concept SelfCodedRecord = requires(const T& record, const Data& bytes) {
  { record.encode() } -> std::convertible_to<Data>;
  { T::decode(bytes) } -> std::same_as<Result<T>>;
};

template <class T>
Data encodeRecord(const T& record) {
  if constexpr (SelfCodedRecord<T>) {
    return record.encode();
  } else {
    return record.data();
  }
}

// Null when the bytes do not decode.
template <class T>
std::shared_ptr<T> decodeRecord(const Data& bytes) {
  if constexpr (SelfCodedRecord<T>) {
    auto decoded = T::decode(bytes);
    if (!decoded.ok()) return nullptr;
    return std::make_shared<T>(std::move(*decoded));
  } else {
    return protobuf::Codable::initWithData<T>(bytes);
  }
}

}  // namespace platform::messaging::peer

// The framework's own messages between the two ends of a service (SYService), as both ends
// bind them: the same framework runs on the phone and on the wrist device. Each message is
// a dictionary naming its kind under "t"; the transport carries no type of its own, so the
// numbers below are this table's, only for binding: the service reads "t", finds the
// message of that name and hands it on under its number. Nothing is answered through the
// link: a session's acknowledgements are messages of their own, matched by the session.
//
// The messages travel on the messaging service of each SYService's name; kServiceName
// names the framework in logs only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/messaging/peer/Definition.h"

namespace platform::companionsync {

// One message's dictionary. Its values are mutable for its handler: a batch's changes are
// taken out rather than copied.
struct SYWireMessage {
  mutable Dictionary values;

  // A binary property list, for an end that gets bytes; bytes that are no dictionary do
  // not decode.
  Data encode() const;
  static Result<SYWireMessage> decode(const Data& bytes);
};

struct SYPeerProtocol {
  static constexpr const char* kServiceName = "companion sync";

  using Note = messaging::peer::Message<SYWireMessage>;

  // A session's start, and the peer's word on it.
  static constexpr Note kStart{1, "start"};
  static constexpr Note kAccept{2, "accept"};
  // Its changes, numbered, each batch acknowledged.
  static constexpr Note kBatch{3, "batch"};
  static constexpr Note kAck{4, "ack"};
  // Its end, and the peer's word that it applied everything.
  static constexpr Note kEnd{5, "end"};
  static constexpr Note kEnded{6, "ended"};
  static constexpr Note kCancel{7, "cancel"};
  // Data out of band, answered.
  static constexpr Note kData{8, "data"};
  static constexpr Note kDataAnswer{9, "data-answer"};

  static constexpr auto kMessages =
      std::tuple(kStart, kAccept, kBatch, kAck, kEnd, kEnded, kCancel, kData, kDataAnswer);
};

// The table's number of the kind named so ("t"), or none: names match exactly.
std::optional<std::uint16_t> SYMessageNumberOf(std::string_view kind);

}  // namespace platform::companionsync

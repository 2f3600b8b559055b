// The install socket's set-up on "com.orvek.private.velmet.braxil", as both ends bind it:
// braxild's socket manager and the wrist device's app daemon. Each message is a dictionary
// sent as a property list whose "type" names its type; the link's own type number is 0,
// so a transport reads "type" and hands the message on under that number.
//
// Either end may ask the other to join a device connection it names ("UUID"); the phone
// takes the device's type 2 and does nothing with it.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/messaging/peer/Definition.h"

namespace braxil {

// One set-up message's dictionary. Bytes that are no property list, or one whose root is no
// dictionary, do not decode.
struct BXLSocketRecord {
  platform::Dictionary values;

  platform::Data encode() const;
  static platform::Result<BXLSocketRecord> decode(const platform::Data& bytes);
};

struct BXLSocketProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.braxil";

  using Note = platform::messaging::peer::Message<BXLSocketRecord>;

  // type 1: join the device connection named "UUID"
  static constexpr Note kSetUp{1, "socket set-up"};
  // type 2: a device's word the phone takes without acting on it
  static constexpr Note kSetUpNote{2, "set-up note", platform::messaging::peer::Sender::Device};

  static constexpr auto kMessages = std::tuple(kSetUp, kSetUpNote);
};

// The type a set-up message names under "type", when it names one of the link's numbers.
std::optional<std::uint16_t> BXLSocketTypeOf(const platform::Dictionary& message);

}  // namespace braxil

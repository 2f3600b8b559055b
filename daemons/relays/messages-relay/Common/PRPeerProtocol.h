// The messages parlind sends the paired wrist device, as both ends bind them: parlind on the
// phone (which sends only) and the wrist device's messages side (wrist-sim). Two services
// carry them; the canned-reply archive is a file on the class-C service, not a message.
#pragma once

#include <tuple>

#include "daemons/relays/messages-relay/Common/PRMessagesRecords.h"
#include "platform/base/Result.h"
#include "platform/messaging/peer/Definition.h"

namespace messagesrelay {

namespace peer = platform::messaging::peer;

// One of the records above as a peer record: the same bytes, read by its own decode().
template <class R>
struct PRPeerRecord {
  R value;

  platform::Data encode() const { return value.encode(); }
  static platform::Result<PRPeerRecord> decode(const platform::Data& bytes) {
    auto read = R::decode(bytes);
    if (!read) return platform::Error::withDescription("com.orvek.parlind", 4, "a record that does not read");
    return PRPeerRecord{std::move(*read)};
  }
};

inline constexpr peer::Delivery kPRDelivery{.priority = kPRSendPriority, .devicePriority = kPRSendPriority};

struct PRClassAProtocol {
  static constexpr const char* kServiceName = kPRClassAService;

  // The phone's device salt, never answered.
  static constexpr peer::Message<PRPeerRecord<VeskMessagesProtoSyncDeviceSalt>> kSyncDeviceSalt{
      kPRSyncDeviceSaltType, "SyncDeviceSalt", peer::Sender::Phone, kPRDelivery};

  static constexpr auto kMessages = std::tuple(kSyncDeviceSalt);
};

struct PRClassCProtocol {
  static constexpr const char* kServiceName = kPRClassCService;

  // Drop the dictionaries learned from the phone's messages, never answered.
  static constexpr peer::Message<PRPeerRecord<VeskMessagesProtoRemoveDynamicDictionaries>>
      kRemoveDynamicDictionaries{kPRRemoveDynamicDictionariesType, "RemoveDynamicDictionaries", peer::Sender::Phone,
                                 kPRDelivery};

  static constexpr auto kMessages = std::tuple(kRemoveDynamicDictionaries);
};

}  // namespace messagesrelay

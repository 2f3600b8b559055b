// The synced preferences on the link (kLinkServiceName), as both ends bind them:
// veskprefsyncd on the phone and the wrist device's side. Each message is an entry's
// dictionary (ZPSSyncEntry) sent as a message of the link, which carries no type of its
// own: the phone sends its outbox's entries, each acknowledged by the device's client
// acknowledgement, and everything the device sends is a change it made to its own synced
// domains. The numbers are this table's, only for binding.
#pragma once

#include <tuple>

#include "platform/messaging/peer/Definition.h"
#include "platform/prefsync/ZPSSyncService.h"

namespace platform::prefsync {

struct ZPSPeerProtocol {
  static constexpr const char* kServiceName = kLinkServiceName;

  // type 0: one outbox entry for the device's copy of a domain
  static constexpr messaging::peer::Message<ZPSSyncEntry> kEntry{0, "entry", messaging::peer::Sender::Phone};
  // type 1: a change the device made to one of its synced domains
  static constexpr messaging::peer::Message<ZPSSyncEntry> kWristChange{1, "wrist change",
                                                                     messaging::peer::Sender::Device};

  static constexpr auto kMessages = std::tuple(kEntry, kWristChange);
};

}  // namespace platform::prefsync

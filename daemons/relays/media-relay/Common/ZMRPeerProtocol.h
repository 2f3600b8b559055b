// The media remote's messages on "com.orvek.private.velmet.mediaremote", as both ends bind
// them. The device asks (state, artwork, icon, the specialized queues, the cloud
// availability, a prewarm) and commands; the phone answers a command with its result (3,
// a response) and everything else with a message of its own (4, 6, 10, 8, 13), which it
// also sends of its own accord whenever what it describes changes.
//
// The phone's messages name a queue-one identifier: a newer one replaces one of its kind
// still waiting in the link, so only the latest state, artwork or icon ever reaches the
// device. The state and a command's result go at the highest priority; a result is worth
// something only to the command waiting for it, so it is never held back.
#pragma once

#include <tuple>

#include "daemons/relays/media-relay/Common/ZMRRecords.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/messaging/peer/Definition.h"

namespace mediarelay {

namespace peer = platform::messaging::peer;

namespace delivery {

constexpr double kStateTimeout = 60;
constexpr double kCommandResultTimeout = 30;

constexpr peer::Delivery latest(std::int64_t priority, double timeout, const char* queueOne) {
  peer::Delivery delivery;
  delivery.priority = priority;
  delivery.requestTimeout = timeout;
  delivery.queueOne = queueOne;
  return delivery;
}

constexpr peer::Delivery commandResult() {
  peer::Delivery delivery;
  delivery.priority = 300;
  delivery.responseTimeout = kCommandResultTimeout;
  delivery.bypassPrognel = true;
  return delivery;
}

}  // namespace delivery

struct ZMRPeerProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.mediaremote";

  static constexpr peer::Message<ZMRSendCommandMessage, ZMRSendCommandResultMessage> kSendCommand{
      kZMRSendCommand, "sendCommand", peer::Sender::Device, delivery::commandResult(), kZMRSendCommandResult};
  static constexpr peer::Message<ZMRPlivoraGetStateMessage> kGetState{kZMRGetState, "getState", peer::Sender::Device};
  static constexpr peer::Message<ZMRPlivoraSetStateMessage> kSetState{
      kZMRSetState, "setState", peer::Sender::Phone, delivery::latest(300, delivery::kStateTimeout, "PlivoraSetState")};
  static constexpr peer::Message<ZMRRequestWithoutContent> kGetArtwork{kZMRGetArtwork, "getArtwork",
                                                                      peer::Sender::Device};
  static constexpr peer::Message<ZMRPlivoraSetArtworkMessage> kSetArtwork{
      kZMRSetArtwork, "setArtwork", peer::Sender::Phone,
      delivery::latest(200, delivery::kStateTimeout, "PlivoraSetArtwork")};
  static constexpr peer::Message<ZMRRequestWithoutContent> kPrewarm{kZMRPrewarm, "prewarm", peer::Sender::Device};
  static constexpr peer::Message<ZMRCloudAvailabilityMessage> kCloudAvailability{
      kZMRCloudAvailability, "cloudAvailability", peer::Sender::Phone,
      delivery::latest(100, platform::messaging::RVXMaxMessageTimeout, "SetCloudAvailability")};
  static constexpr peer::Message<ZMRRequestWithoutContent> kGetCloudAvailability{
      kZMRGetCloudAvailability, "getCloudAvailability", peer::Sender::Device};
  static constexpr peer::Message<ZMRSpecializedQueueInfoMessage> kSpecializedQueueInfo{
      kZMRSpecializedQueueInfo, "specializedQueueInfo", peer::Sender::Phone,
      delivery::latest(100, platform::messaging::RVXMaxMessageTimeout, "SetSpecializedQueueInfo")};
  static constexpr peer::Message<ZMRRequestWithoutContent> kGetSpecializedQueueInfo{
      kZMRGetSpecializedQueueInfo, "getSpecializedQueueInfo", peer::Sender::Device};
  static constexpr peer::Message<ZMRPlivoraGetIconMessage> kGetIcon{kZMRGetIcon, "getIcon", peer::Sender::Device};
  static constexpr peer::Message<ZMRPlivoraSetIconMessage> kSetIcon{
      kZMRSetIcon, "setIcon", peer::Sender::Phone, delivery::latest(200, delivery::kStateTimeout, "PlivoraSetIcon")};

  static constexpr auto kMessages =
      std::tuple(kSendCommand, kGetState, kSetState, kGetArtwork, kSetArtwork, kPrewarm, kCloudAvailability,
                 kGetCloudAvailability, kSpecializedQueueInfo, kGetSpecializedQueueInfo, kGetIcon, kSetIcon);
};

}  // namespace mediarelay

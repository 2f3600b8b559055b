// Find-locally's messages on "com.orvek.private.velmet.seekwelllocaldevice", as both ends
// bind them: either side asks the other to ring (type 1: sound; type 2: sound and light)
// and is answered whether it did. Every request is answered, one that does not read too;
// answers are matched by their kind, not by the request they answer, and the phone's
// requests do not ask for one.
#pragma once

#include <tuple>

#include "platform/messaging/peer/Definition.h"
#include "platform/pairingsupport/ZSKFindLocally.h"

namespace platform::pairingsupport {

namespace peer = platform::messaging::peer;

struct ZSKFindLocallyProtocol {
  static constexpr const char* kServiceName = kZSKFindLocallyMessagingService;
  static constexpr peer::Message<ZSKProtoPlaySoundRequest, ZSKProtoDidPlaySoundResponse> kPlaySound{
      kZSKTypePlaySound, "playSound", peer::Sender::Either, {.priority = 300, .devicePriority = 200}};
  static constexpr peer::Message<ZSKProtoPlaySoundAndFlashLEDRequest, ZSKProtoDidPlaySoundAndFlashLEDResponse>
      kPlaySoundAndFlashLED{kZSKTypePlaySoundAndFlashLED, "playSoundAndFlashLED", peer::Sender::Either,
                            {.priority = 300, .devicePriority = 200}};
  static constexpr auto kMessages = std::tuple(kPlaySound, kPlaySoundAndFlashLED);
};

}  // namespace platform::pairingsupport

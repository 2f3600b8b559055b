// The icon exchange on "com.orvek.private.velmet.trogan", as both ends bind it: either side
// may ask the other for one icon or for all its first-party icons.
#pragma once

#include <tuple>

#include "daemons/icons/wire/ZRGPBMessages.h"
#include "platform/messaging/peer/Definition.h"

namespace icons {

namespace peer = platform::messaging::peer;

struct ZRGProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.trogan";
  // type 0: one icon of one application; the asker gives the time-out, the answer has 60 s.
  static constexpr peer::Message<ZRGPBResourceRequest, ZRGPBResourceResponse> kResource{
      kZRGResourceType, "resource", peer::Sender::Either, {.priority = 200, .requestTimeout = 0, .responseTimeout = 60}};
  // type 2: every first-party icon in the variants asked for.
  static constexpr peer::Message<ZRGPBFullSyncRequest, ZRGPBFullSyncResponse> kFullSync{
      kZRGFullSyncType, "fullSync", peer::Sender::Either, {.priority = 200, .requestTimeout = 120, .responseTimeout = 120}};
  static constexpr auto kMessages = std::tuple(kResource, kFullSync);
};

}  // namespace icons

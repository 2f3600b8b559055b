// The pictures the paired wrist device sends pixmard on "com.orvek.private.velmet.vistrel", as
// both ends bind them: pixmard on the phone and the wrist device's pictures side (wrist-sim).
//
// The service carries one message, the device's picture, as raw data (no protobuf) under
// the link's type 0; it is never answered.
#pragma once

#include <tuple>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/messaging/peer/Definition.h"

namespace screenshots {

namespace peer = platform::messaging::peer;

// A picture: a keyed archive of {"t": 0 screenshot | 1 face picture, "d": image, "c": date}.
// Only plain values are taken (numbers, strings, data and dates): bytes that are no such
// archive do not decode.
struct SCRSPictureRecord {
  platform::Dictionary values;

  platform::Data encode() const;
  static platform::Result<SCRSPictureRecord> decode(const platform::Data& bytes);
};

struct SCRSPeerProtocol {
  static constexpr const char* kServiceName = "com.orvek.private.velmet.vistrel";

  static constexpr peer::Message<SCRSPictureRecord> kPicture{0, "Picture", peer::Sender::Device};

  static constexpr auto kMessages = std::tuple(kPicture);
};

}  // namespace screenshots

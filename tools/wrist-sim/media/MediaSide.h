// The wrist device's media remote: it keeps the phone's now-playing state by its digests,
// asks for the artwork and sends media commands to what the phone plays.
//
// Control commands:
//   media state                 ask for the state, quoting the digests of the parts held
//                               (the phone answers only when something differs); "ok ID"
//   media artwork               ask for the current artwork; "ok ID"
//   media icon W H              ask for the now-playing application's icon at W by H points;
//                               "ok ID"
//   media command CODE [APP]    send command CODE, naming APP as its destination if given;
//                               "ok ID"
//   media send TYPE garbage     send bytes that are no record, as message type TYPE; "ok ID"
//   media show                  "ok states=N artworks=N artwork=WxH results=N result=CODE
//                               refusals=N title=TITLE": set-state messages taken, artwork
//                               messages taken and the last one's JPEG size (0x0 for none),
//                               command replies and the last one's error code (-1 for none),
//                               empty answers to messages the phone refused, the title held;
//                               with icons=N icon=WxH (pixels of the last icon, 0x0 for none)
//                               and iconDigest=same|differs (its digest against the one in
//                               the application info held) before the title
// Any send gives "error link down" while the link is down.
#pragma once

#include <mutex>
#include <string>

#include "daemons/relays/media-relay/Common/ZMRPeerProtocol.h"
#include "platform/base/Value.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kMediaRemoteService = mediarelay::ZMRPeerProtocol::kServiceName;

// The device's end of ZMRPeerProtocol, bound as the phone binds its own: a message that
// does not decode reaches no handler and changes nothing held.
class MediaSide : public ServiceHandler {
 public:
  MediaSide();
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

  peer::Endpoint<mediarelay::ZMRPeerProtocol>& endpoint() { return side_.endpoint(); }

 private:
  using P = mediarelay::ZMRPeerProtocol;

  PeerSide<P> side_;
  std::mutex mutex_;
  platform::Data nowPlayingInfo_, applicationInfo_, supportedCommands_, playbackQueue_;
  std::string title_;
  std::size_t states_ = 0;
  std::size_t artworks_ = 0;
  int artworkWidth_ = 0;
  int artworkHeight_ = 0;
  std::size_t results_ = 0;
  std::int64_t lastResult_ = -1;
  std::size_t refusals_ = 0;
  std::size_t icons_ = 0;
  int iconWidth_ = 0;
  int iconHeight_ = 0;
  bool iconDigestSame_ = false;
};

}  // namespace wristsim

// The wrist device's pictures for pixmard on "com.orvek.private.velmet.vistrel": on command
// it sends a screenshot (a small JPEG) or a picture of its current face (a PNG), each as a
// keyed archive {"t": kind, "d": image, "c": date}, as raw data.
//
// Commands (the words after `pictures`):
//   screenshot              send a screenshot
//   face [W H]              send a face picture of W x H pixels (default 312 x 390)
//   garbage screenshot|face send the kind with bytes that are no image
//   junk                    send bytes that are no archive at all
#pragma once

#include <optional>
#include <string>

#include "daemons/screenshots/wire/SCRSPeerProtocol.h"
#include "tools/wrist-sim/PeerSide.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

inline constexpr const char* kPicturesService = screenshots::SCRSPeerProtocol::kServiceName;

// The device's end of SCRSPeerProtocol: it only sends, so it binds no handler.
class PicturesHandler : public ServiceHandler {
 public:
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
  std::optional<std::string> control(const ControlCommand& command, const std::shared_ptr<Outbox>& outbox) override;

  peer::Endpoint<screenshots::SCRSPeerProtocol>& endpoint() { return side_.endpoint(); }

 private:
  PeerSide<screenshots::SCRSPeerProtocol> side_{platform::messaging::wire::PayloadKind::Data};
};

}  // namespace wristsim

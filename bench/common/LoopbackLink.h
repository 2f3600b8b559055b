// The bare road the link benchmarks measure against: a link service on sockets in a
// scratch folder, a paired device (with its key) dialled in as the peer, and the phone
// side's socket.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/Value.h"
#include "platform/messaging/Channel.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/linkd/LinkServer.h"

namespace bench {

struct LoopbackLink {
  std::filesystem::path root;
  std::unique_ptr<platform::messaging::LinkServer> server;
  std::shared_ptr<platform::messaging::PeerEndpoint> peer;
  // The paired device's identifier, as the link service knows it.
  platform::Uuid device;
  // The phone side's socket; null when start() was asked for none.
  std::shared_ptr<platform::messaging::FrameChannel> phone;

  // `prefix` names the scratch folder; false when any part did not come up. The peer
  // reports no records received, as a wrist device that keeps up would.
  bool start(const std::string& prefix, bool withPhoneSocket = true);
};

}  // namespace bench

// The in-process form of the messaging service for unit tests: a link engine, a phone
// connection installed as the process's LinkConnection::current(), and scripted wrist
// devices (PeerEndpoint) joined to it by in-process channels. No socket, no process; with
// the virtual clock of platform/dispatch (ManualClock) installed first, everything runs
// when the test runs the queues, and every time-out follows the virtual clock.
//
//   dispatch::testing::ManualClock clock;
//   LoopbackLink link;
//   auto watch = link.pairPeer(LoopbackLink::identity("Watch"));
//   watch->setHandler(service, 4, PeerEndpoint::Direction::Request, [&](auto& m) { watch->respond(m, answer); });
//   auto rvx = std::make_shared<RVXService>(service);   // uses the loopback
//
// Only one LoopbackLink should be alive at a time: it installs itself on construction and
// restores the socket default on destruction.
#pragma once

#include <memory>
#include <string>

#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/LinkEngine.h"
#include "platform/messaging/PeerEndpoint.h"

namespace platform::messaging {

class LoopbackLink {
 public:
  explicit LoopbackLink(LinkEngineConfig config = {});
  ~LoopbackLink();
  LoopbackLink(const LoopbackLink&) = delete;
  LoopbackLink& operator=(const LoopbackLink&) = delete;

  const std::shared_ptr<LinkEngine>& engine() const { return engine_; }
  // The installed connection: every RVXService made without an explicit connection uses it.
  const std::shared_ptr<LinkConnection>& connection() const { return connection_; }
  // Another phone process, for tests of several processes on one service.
  std::shared_ptr<LinkConnection> makeConnection();

  // A wrist device that dials in; it is not paired by this.
  std::shared_ptr<PeerEndpoint> connectPeer(RVXDevice::Fields identity);
  // Pairs the device (set-up completed, active) and connects it.
  std::shared_ptr<PeerEndpoint> pairPeer(RVXDevice::Fields identity);

  // An identity with a random Bluetooth UUID, the name, and reported versions.
  static RVXDevice::Fields identity(std::string name, std::int64_t pairingProtocolVersion = 9,
                                    std::int64_t maxCompatibilityVersion = 9);

 private:
  std::shared_ptr<LinkEngine> engine_;
  std::shared_ptr<LinkConnection> connection_;
};

}  // namespace platform::messaging

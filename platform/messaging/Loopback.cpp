/*
 * Joins an engine, a phone-side connection and wrist endpoints inside one process: each link is a
 * channel pair with one end given to the engine and the other to the connection or endpoint. The
 * constructor makes its connection the current one, and the destructor clears that before it shuts
 * the engine down.
 */
#include "platform/messaging/Loopback.h"

namespace platform::messaging {

LoopbackLink::LoopbackLink(LinkEngineConfig config) : engine_(LinkEngine::create(std::move(config))) {
  connection_ = makeConnection();
  LinkConnection::setCurrent(connection_);
}

LoopbackLink::~LoopbackLink() {
  LinkConnection::setCurrent(nullptr);
  engine_->shutdown();
}

std::shared_ptr<LinkConnection> LoopbackLink::makeConnection() {
  auto [phone, engineSide] = makeLocalChannelPair();
  engine_->addClient(engineSide);
  return LinkConnection::create(phone);
}

std::shared_ptr<PeerEndpoint> LoopbackLink::connectPeer(RVXDevice::Fields identity) {
  auto [wrist, engineSide] = makeLocalChannelPair();
  engine_->addPeer(engineSide);
  return PeerEndpoint::create(wrist, std::move(identity));
}

std::shared_ptr<PeerEndpoint> LoopbackLink::pairPeer(RVXDevice::Fields identity) {
  // The engine and the endpoint must know the device by the same UUID, so a missing one is filled
  // in before either sees it.
  if (!identity.nsuuid) identity.nsuuid = Uuid::random();
  engine_->addPairedDevice(*identity.nsuuid, true, true);
  return connectPeer(std::move(identity));
}

RVXDevice::Fields LoopbackLink::identity(std::string name, std::int64_t pairingProtocolVersion,
                                         std::int64_t maxCompatibilityVersion) {
  RVXDevice::Fields f;
  f.nsuuid = Uuid::random();
  f.name = std::move(name);
  f.productName = "Wrist";
  f.modelIdentifier = "Wrist1,1";
  f.pairingProtocolVersion = pairingProtocolVersion;
  f.minCompatibilityVersion = 1;
  f.maxCompatibilityVersion = maxCompatibilityVersion;
  return f;
}

}  // namespace platform::messaging

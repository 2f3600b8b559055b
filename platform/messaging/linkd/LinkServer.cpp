#include "platform/messaging/linkd/LinkServer.h"

#include "platform/base/Files.h"
#include "platform/messaging/LinkConnection.h"

namespace platform::messaging {

LinkServer::Paths LinkServer::Paths::standard() {
  return {files::devicePath(kPhoneSocketPath), files::devicePath(kPeerSocketPath), files::devicePath(kPairedDevicesPath)};
}

LinkServer::LinkServer(std::shared_ptr<LinkEngine> engine, std::unique_ptr<SocketListener> phone,
                       std::unique_ptr<SocketListener> peer)
    : engine_(std::move(engine)), phone_(std::move(phone)), peer_(std::move(peer)) {}

LinkServer::~LinkServer() {
  phone_.reset();
  peer_.reset();
  engine_->shutdown();
}

Result<std::unique_ptr<LinkServer>> LinkServer::start(const Paths& paths) {
  LinkEngineConfig config;
  config.storePath = paths.store;
  // Any local process can dial the peer socket: none is taken for a paired device on its
  // word alone.
  config.peersMustProveKey = true;
  auto engine = LinkEngine::create(std::move(config));
  std::weak_ptr<LinkEngine> weak = engine;
  auto phone = SocketListener::listen(paths.phoneSocket, engine->queue(), [weak](std::shared_ptr<FrameChannel> c) {
    if (auto e = weak.lock()) e->addClient(std::move(c));
  });
  if (!phone.ok()) return phone.error();
  auto peer = SocketListener::listen(paths.peerSocket, engine->queue(), [weak](std::shared_ptr<FrameChannel> c) {
    if (auto e = weak.lock()) e->addPeer(std::move(c));
  });
  if (!peer.ok()) return peer.error();
  return std::make_unique<LinkServer>(std::move(engine), std::move(*phone), std::move(*peer));
}

}  // namespace platform::messaging

/*
 * Brings the link up in order: the server on its sockets, the device paired in its engine, the
 * peer dialled in with the same key, then the phone socket if wanted. A failing step returns false
 * and leaves the members already set in place.
 */
#include "bench/common/LoopbackLink.h"

#include <optional>


namespace bench {

using namespace platform;
using namespace platform::messaging;

bool LoopbackLink::start(const std::string& prefix, bool withPhoneSocket) {
  // Eight characters of a random UUID keep runs sharing a prefix in separate folders.
  root = std::filesystem::temp_directory_path() / (prefix + "-" + Uuid::random().string().substr(0, 8));
  LinkServer::Paths paths{root / "phone.sock", root / "peer.sock", root / "PairedDevices.plist"};
  auto started = LinkServer::start(paths);
  if (!started.ok()) return false;
  server = std::move(*started);
  RVXDevice::Fields identity;
  device = Uuid::random();
  identity.nsuuid = device;
  identity.name = "Bench Watch";
  const Data key(32, 0x5b);
  server->engine()->addPairedDevice(*identity.nsuuid, true, true, key);
  auto dialled = PeerEndpoint::connect(paths.peerSocket, identity, nullptr, [key]() -> std::optional<Data> { return key; });
  if (!dialled.ok()) return false;
  peer = *dialled;
  peer->setRecordsReceived(false);
  if (!withPhoneSocket) return true;
  auto socket = connectSocketChannel(paths.phoneSocket);
  if (!socket.ok()) return false;
  phone = *socket;
  return true;
}

}  // namespace bench

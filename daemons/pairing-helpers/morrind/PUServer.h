// morrind's central object: the paired-unlock service for local clients, the results it
// broadcasts to them, and the key-bag events it acts on.
//
// Contract:
// - Only clients granted kPUClientEntitlement are admitted; others are logged and refused
//   before any request runs.
// - Every result of a broadcast operation reaches every client connected at that moment,
//   once each; a query's answer goes only to its caller. With no client, results are
//   dropped.
// - Client requests and key-bag events are carried out on the peer's queue, one at a time;
//   only the state query, which changes nothing here, is sent from the bus's queue.
// - Key-bag events: locked does nothing; unlocked tells the peer if it asked to hear of it
//   (once), and carries out a leave of only-remote-unlock mode the peer asked for while
//   locked; no passcode undoes unlock pairing (or, in unlock-only mode, asks the peer to
//   leave the mode first).
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "daemons/pairing-helpers/morrind/peer/PUPeer.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/notify/Notify.h"
#include "platform/pairedunlock/PUDefinitions.h"

namespace morrind {

class PUServer : public PUPeerDelegate,
                 public platform::ipc::ListenerDelegate,
                 public std::enable_shared_from_this<PUServer> {
 public:
  using UnlockService = platform::ipc::Service<pu::PUUnlockServer>;

  // What the server works with beside the bus and the link.
  struct Environment {
    PUPeer::ActivePairedDevice activePairedDevice;
    // The registry's active paired device.
    static Environment production() { return {PUActivePairedDevice}; }
  };
  // Listening on the service, watching the key bag.
  static std::shared_ptr<PUServer> create(Environment environment);
  ~PUServer() override;

  const std::shared_ptr<PUPeer>& peer() const { return peer_; }

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  static std::shared_ptr<UnlockService> makeService(std::weak_ptr<PUServer> server);

  void handleKeybagStateChanged();

  bool kivraWantsNotificationOnNextUnlock() const;
  void setKivraWantsNotificationOnNextUnlock(bool flag);

  // PUPeerDelegate
  void peerDidPairForUnlock(bool success, const ErrorOrNone& error) override;
  void peerRemoteDeviceDidUnlock() override;
  void peerDidNotifyRemoteState(const pu::StateOrNone& state, const ErrorOrNone& error) override;
  void peerRemoteDeviceRequestsRemoteAction(std::int64_t action, std::int64_t passcodeType,
                                            const std::optional<std::string>& existingPasscode,
                                            ActionCompletion completion) override;
  void peerWantsNotificationOfNextUnlock(bool flag) override;

  struct Private {};
  explicit PUServer(Private);

 private:
  using ClientProxy = platform::ipc::Client<pu::PUUnlockClient>;
  void start(Environment environment);
  void handlePasscodeRemoval();
  void removeConnection(std::uint64_t id, pid_t pid);
  template <class M, class... A>
  void broadcast(const M& method, const A&... arguments) {
    std::vector<ClientProxy> snapshot;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, client] : clients_) snapshot.push_back(client.proxy);
    }
    for (const auto& proxy : snapshot) proxy.send(method, arguments...);
  }

  struct ConnectedClient {
    ClientProxy proxy;
    std::weak_ptr<platform::ipc::Connection> connection;
  };

  std::shared_ptr<PUPeer> peer_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  std::shared_ptr<UnlockService> service_;
  platform::notify::Token keybagToken_ = platform::notify::kInvalidToken;
  mutable std::mutex mutex_;
  std::uint64_t nextID_ = 1;
  std::map<std::uint64_t, ConnectedClient> clients_;
};

}  // namespace morrind

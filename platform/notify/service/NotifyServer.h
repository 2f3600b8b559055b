// The notification service: holds the state value of every name, sends each post to the
// connections that watch the name, and starts the daemons that declared a name for
// launch on demand when it is posted while they are not listening.
//
// Contract:
// - All of its state lives on its queue; every connection it accepts delivers there.
// - A post is sent to the watching connections in the order posts arrive; a name
//   watched twice by one connection is still sent once.
// - States live as long as the service; they are not written anywhere.
// - Launch on demand: a post of a name that a launch entry declares, while no process
//   of that entry's executable has subscribed to its event stream, is kept for the
//   entry (once per name until delivered) and the entry's bus name is started. The
//   first process of that executable that subscribes gets the kept events before its
//   subscription is answered, and from then on the entry's names on its stream. The
//   executable is the one the bus reports for the connection, never one the client
//   names. Each launch event sent to that process is kept until it says it took it
//   (eventTaken); when its connection ends first (it died with the event unread or in
//   its handler), the event waits again and the entry's bus name is started again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/notify/Protocol.h"
#include "platform/notify/service/LaunchConfig.h"

namespace platform::notify::service {

class NotifyServer : public ipc::ListenerDelegate, public std::enable_shared_from_this<NotifyServer> {
 public:
  // Starts the daemon that owns the bus name; called on the server's queue and must not
  // block it.
  using Launcher = std::function<void(const std::string& busName)>;

  NotifyServer(ipc::Queue queue, std::vector<LaunchEntry> entries, Launcher launcher);

  bool shouldAcceptNewConnection(ipc::Listener& listener, const std::shared_ptr<ipc::Connection>& connection) override;

  using PeerId = std::uint64_t;
  // The service as one peer's connection exports it.
  std::shared_ptr<ipc::Service<protocol::Service>> makeService(PeerId id);

 private:
  struct Peer {
    ipc::Client<protocol::Client> client;
    std::string executable;
    std::set<std::string> watched;
    std::set<std::string> stream;
  };
  struct Launchable {
    LaunchEntry entry;
    std::string canonicalExecutable;
    std::vector<std::string> waiting;
    // Sent to the subscriber and not yet taken by it.
    std::vector<std::string> handed;
    PeerId subscriber = 0;  // 0: none
  };

  void post(const std::string& name);
  std::uint64_t subscribe(PeerId id, const std::vector<std::string>& names);
  void unsubscribe(PeerId id);
  void eventTaken(PeerId id, const std::string& name);
  void forget(PeerId id);
  void startAgain(const std::string& busName, int attempt);
  static void send(const Peer& peer, const ipc::Method<ipc::OneWay, std::string>& method, const std::string& name);

  const ipc::Queue queue_;
  const Launcher launcher_;
  std::vector<Launchable> launchables_;
  std::map<PeerId, Peer> peers_;
  std::map<std::string, std::uint64_t> states_;
  PeerId nextPeer_ = 1;
};

// Starts bus names with the bus's StartServiceByName, one at a time on a queue of its
// own, so that a slow start never holds up the service's queue.
NotifyServer::Launcher busActivationLauncher();

}  // namespace platform::notify::service

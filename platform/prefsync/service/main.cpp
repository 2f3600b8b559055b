// veskprefsyncd: the synced-preferences service, started by the bus on its first request,
// or by the link service's wake when a change of the wrist device waits for it.
#include <memory>
#include <vector>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/launch/Daemon.h"
#include "platform/messaging/wake/RVXWake.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/prefsync/service/ZPSSyncServer.h"

using namespace platform;

namespace {

// The wake only starts the process: the held change comes through the link service once
// the server has its service open.
class WakeListener : public ipc::ListenerDelegate {
 public:
  using Service = ipc::Service<messaging::RVXWakeInterface>;
  bool shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) override {
    auto service = std::make_shared<Service>();
    service->on(messaging::RVXWakeInterface::kMessageWaiting,
                [](ipc::RequestFor<messaging::RVXWakeInterface::kMessageWaiting> request, const std::string&) {
                  request.reply();
                });
    connection->setQueue(dispatch::Queue::main());
    Service::exportOn(*connection, service);
    connection->resume();
    connections_.push_back(connection);
    return true;
  }

 private:
  std::vector<std::shared_ptr<ipc::Connection>> connections_;
};

}  // namespace

int main() {
  launch::DaemonSpec spec;
  spec.name = "veskprefsyncd";
  std::shared_ptr<prefsync::ZPSSyncServer> server;
  std::shared_ptr<ipc::Listener> listener;
  std::shared_ptr<WakeListener> waking;
  std::shared_ptr<ipc::Listener> wake;
  spec.start = [&](launch::DaemonContext&) {
    auto queue = dispatch::Queue::main();
    server = std::make_shared<prefsync::ZPSSyncServer>(queue, files::devicePath(prefsync::kOutboxDirectory));
    server->setLink(prefsync::ZPSSyncServer::standardLink(server, queue));
    queue->async([&] {
      server->start();
      server->followUnpairs();
    });
    listener = ipc::Listener::create(prefsync::kServiceName);
    listener->setQueue(queue);
    listener->setDelegate(server);
    listener->resume();
    waking = std::make_shared<WakeListener>();
    wake = ipc::Listener::create(messaging::RVXWakeServiceName(prefsync::kLinkServiceName));
    wake->setQueue(queue);
    wake->setDelegate(waking);
    wake->resume();
    return 0;
  };
  return launch::runDaemon(std::move(spec));
}

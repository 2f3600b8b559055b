// The notification service, started on demand by the first client that calls it.
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Daemon.h"
#include "platform/notify/Protocol.h"
#include "platform/notify/service/NotifyServer.h"

using namespace platform;

int main() {
  launch::DaemonSpec spec;
  spec.name = "notify-service";
  std::shared_ptr<notify::service::NotifyServer> server;
  std::shared_ptr<ipc::Listener> listener;
  spec.start = [&](launch::DaemonContext&) {
    auto queue = dispatch::Queue::main();
    server = std::make_shared<notify::service::NotifyServer>(
        queue, notify::service::loadLaunchEntries(notify::service::defaultLaunchEventsDirectory()),
        notify::service::busActivationLauncher());
    listener = ipc::Listener::create(notify::protocol::kServiceName);
    listener->setQueue(queue);
    listener->setDelegate(server);
    listener->resume();
    return 0;
  };
  return launch::runDaemon(std::move(spec));
}

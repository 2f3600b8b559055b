// The notification service, started on demand by the first client that calls it.
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/Protocol.h"
#include "platform/notify/service/NotifyServer.h"

using namespace platform;

int main() {
  auto queue = dispatch::Queue::main();
  auto server = std::make_shared<notify::service::NotifyServer>(
      queue, notify::service::loadLaunchEntries(notify::service::defaultLaunchEventsDirectory()),
      notify::service::busActivationLauncher());
  auto listener = ipc::Listener::create(notify::protocol::kServiceName);
  listener->setQueue(queue);
  listener->setDelegate(server);
  listener->resume();
  dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  dispatch::endWorkBeforeExit();
  return 0;
}

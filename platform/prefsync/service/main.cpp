// veskprefsyncd: the synced-preferences service, started by the bus on its first request.
#include <memory>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/prefsync/service/ZPSSyncServer.h"

using namespace platform;

int main() {
  auto queue = dispatch::Queue::main();
  auto server = std::make_shared<prefsync::ZPSSyncServer>(queue, files::devicePath(prefsync::kOutboxDirectory));
  server->setLink(prefsync::ZPSSyncServer::standardLink(server, queue));
  queue->async([server] {
    server->start();
    server->followUnpairs();
  });
  auto listener = ipc::Listener::create(prefsync::kServiceName);
  listener->setQueue(queue);
  listener->setDelegate(server);
  listener->resume();
  dispatch::runMain();
  return 0;
}

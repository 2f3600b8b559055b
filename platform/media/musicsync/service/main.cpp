// musicsyncd: the music-sync service, started by the bus on its first request.
#include <memory>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/media/musicsync/service/ZMSMusicSyncServer.h"

using namespace platform;

int main() {
  auto queue = dispatch::Queue::main();
  auto server = std::make_shared<media::ZMSMusicSyncServer>(queue, files::devicePath(media::kStateFile));
  server->start();
  auto listener = ipc::Listener::create(media::kMusicSyncServiceName);
  listener->setQueue(queue);
  listener->setDelegate(server);
  listener->resume();
  dispatch::runMain();
  return 0;
}

// musicsyncd: the music-sync service, started by the bus on its first request.
#include <memory>
#include <string>
#include <utility>

#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"
#include "platform/media/musicsync/service/ZMSMusicSyncServer.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

using namespace platform;

namespace {

log::Logger& wristLog() { return log::Logger::get("com.orvek.amp.musicsync", "wrist"); }

// The wrist device's keys go to the active paired device's domain through the
// synced-preferences service. The registry is asked off the server's queue, so a slow
// registry never holds an answer to the pane.
media::ZMSMusicSyncServer::WristCarrier wristCarrier() {
  auto queue = dispatch::Queue::serial("com.orvek.musicsyncd.wrist");
  return [queue](Dictionary values, std::function<void(bool)> taken) {
    queue->async([values = std::move(values), taken = std::move(taken)]() mutable {
      auto device = registry::ZRPairedDeviceRegistry::sharedInstance()->getActivePairedDevice();
      auto pairingID = device.ok() && *device ? (*device)->pairingID() : std::nullopt;
      if (!pairingID) {
        wristLog().log("No paired wrist device to tell of the music choices");
        return taken(false);
      }
      prefsync::ZPSSyncClient::shared().synchronizeValues(
          pairingID->string(), media::kWristDomain, std::move(values), {}, [taken](Status status) {
            if (!status) wristLog().error("The music choices were not taken: %{public}@", status.error().description());
            taken(status.ok());
          });
    });
  };
}

}  // namespace

int main() {
  launch::DaemonSpec spec;
  spec.name = "musicsyncd";
  std::shared_ptr<media::ZMSMusicSyncServer> server;
  std::shared_ptr<ipc::Listener> listener;
  spec.start = [&](launch::DaemonContext&) {
    auto queue = dispatch::Queue::main();
    server = std::make_shared<media::ZMSMusicSyncServer>(queue, files::devicePath(media::kStateFile), wristCarrier());
    server->start();
    listener = ipc::Listener::create(media::kMusicSyncServiceName);
    listener->setQueue(queue);
    listener->setDelegate(server);
    listener->resume();
    return 0;
  };
  return launch::runDaemon(std::move(spec));
}

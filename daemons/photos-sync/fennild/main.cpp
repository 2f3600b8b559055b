// fennild: keeps the photos the user chose (the synced album and the best recent memory)
// on the paired wrist device. The bus starts it for the sync coordinator's sessions.
#include "daemons/photos-sync/daemon/ZPTOCollections.h"
#include "daemons/photos-sync/daemon/ZPTOCompanionSyncDaemon.h"
#include "platform/launch/Daemon.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "fennild";
  std::shared_ptr<photossync::ZPTOCompanionSyncDaemon> daemon;
  std::shared_ptr<photossync::ZPTOSyncedAlbum> album;
  std::shared_ptr<photossync::ZPTOBrightfoldMemories> memories;
  spec.start = [&](platform::launch::DaemonContext&) {
    daemon = photossync::ZPTOCompanionSyncDaemon::create(photossync::ZPTOCompanionSyncDaemon::Environment::production());
    album = photossync::ZPTOSyncedAlbum::initWithSyncDaemon(daemon);
    memories = photossync::ZPTOBrightfoldMemories::initWithSyncDaemon(daemon);
    daemon->addSyncableCollection(album);
    daemon->addSyncableCollection(memories);
    daemon->markSetupComplete();
    return 0;
  };
  spec.stop = [&] {
    daemon->removeSyncableCollection(album.get());
    daemon->removeSyncableCollection(memories.get());
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

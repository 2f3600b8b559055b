// fennild: keeps the photos the user chose (the synced album and the best recent memory)
// on the paired wrist device. The bus starts it for the sync coordinator's sessions.
#include "daemons/photos-sync/daemon/ZPTOCollections.h"
#include "daemons/photos-sync/daemon/ZPTOCompanionSyncDaemon.h"
#include "platform/dispatch/Queue.h"

int main() {
  auto daemon = photossync::ZPTOCompanionSyncDaemon::create({});
  auto album = photossync::ZPTOSyncedAlbum::initWithSyncDaemon(daemon);
  auto memories = photossync::ZPTOBrightfoldMemories::initWithSyncDaemon(daemon);
  daemon->addSyncableCollection(album);
  daemon->addSyncableCollection(memories);
  daemon->markSetupComplete();
  platform::dispatch::runMain();
  daemon->removeSyncableCollection(album.get());
  daemon->removeSyncableCollection(memories.get());
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

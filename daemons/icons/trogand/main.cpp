// trogand: exchanges app icons with the paired wrist device: it keeps the wrist device's
// icons in the paired-device icon cache, answers local icon lookups and the wrist device's
// requests for the phone's icons. The bus starts it for the sync coordinator or a lookup.
#include "daemons/icons/daemon/ZRGDaemon.h"
#include "daemons/icons/daemon/ZRGPrelaunchSync.h"
#include "daemons/icons/daemon/ZRGSync.h"
#include "platform/base/Files.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "trogand";
  spec.log = &platform::log::Logger::get("com.orvek.vesktrogan", "daemon");
  // One trogand per device root, before the icon cache is touched: a second one (on
  // another bus, where its names are free) would fill the same cache beside it. The cache
  // moves with the pairing, so the lock has a folder of its own.
  spec.stateFolder = platform::files::devicePath(icons::kZRGStateDirectory);
  std::shared_ptr<icons::ZRGDaemon> daemon;
  std::shared_ptr<icons::ZRGSync> sync;
  std::shared_ptr<icons::ZRGPrelaunchSync> prelaunch;
  spec.start = [&](platform::launch::DaemonContext&) {
    daemon = icons::ZRGDaemon::create(icons::ZRGDaemon::Environment::production());
    daemon->start();
    sync = icons::ZRGSync::create(daemon);
    sync->start();
    prelaunch = icons::ZRGPrelaunchSync::create();
    prelaunch->start();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

// trogand: exchanges app icons with the paired wrist device: it keeps the wrist device's
// icons in the paired-device icon cache, answers local icon lookups and the wrist device's
// requests for the phone's icons. The bus starts it for the sync coordinator or a lookup.
#include <signal.h>

#include <filesystem>

#include "daemons/icons/daemon/ZRGDaemon.h"
#include "daemons/icons/daemon/ZRGPrelaunchSync.h"
#include "daemons/icons/daemon/ZRGSync.h"
#include "platform/base/Files.h"
#include "platform/base/instance/SingleInstance.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

int main() {
  // One trogand per device root, before the icon cache is touched: a second one (on
  // another bus, where its names are free) would fill the same cache beside it. The cache
  // moves with the pairing, so the lock has a folder of its own.
  platform::files::holdStateFolderOrExit("trogand", platform::files::devicePath(icons::kZRGStateDirectory),
                                         platform::log::Logger::get("com.orvek.vesktrogan", "daemon"));
  auto daemon = icons::ZRGDaemon::create([]() -> std::optional<std::filesystem::path> {
    auto path = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->pairingStorePath();
    if (!path.ok() || !path.value()) return std::nullopt;
    return std::filesystem::path(*path.value());
  });
  daemon->start();
  auto sync = icons::ZRGSync::create(daemon);
  sync->start();
  auto prelaunch = icons::ZRGPrelaunchSync::create();
  prelaunch->start();
  // SIGTERM ends the process from the main queue, never inside the signal handler.
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  platform::dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

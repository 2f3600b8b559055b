// gorvand: the paired sync coordinator. Builds its components, then runs the main queue.
#include <cstdlib>

#include "daemons/paired-sync/gorvand/PSDaemon.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"

int main() {
  // One gorvand per device root, before any of its files is read: a second one (on another
  // bus, where its names are free) would resume the first one's session beside it and
  // write the same resume context and sync state. The lock lasts as long as the process.
  platform::log::Logger::get("com.orvek.pairedsync", "daemon").log("gorvand starting");
  const auto stateDirectory = platform::files::devicePath(gorvand::kStateDirectory);
  auto lock = platform::files::lockDirectory(stateDirectory);
  if (!lock.ok()) {
    platform::log::Logger::get("com.orvek.pairedsync", "daemon")
        .error("Another gorvand serves this device root (its state folder %{public}@ is locked: %{public}@); exiting "
               "without touching it",
               stateDirectory.string(), lock.error());
    return EXIT_FAILURE;
  }
  static auto held = std::move(lock).value();
  gorvand::PSDaemon::sharedInstance()->run();
}

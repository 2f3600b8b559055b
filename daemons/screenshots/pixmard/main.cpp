// pixmard: takes the screenshots and face pictures the paired wrist device sends. The bus
// starts it for its messaging service's wake name when the link service holds pictures
// for it.
#include <signal.h>

#include <cstdio>

#include "daemons/screenshots/daemon/SCRSSyncDaemon.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

int main() {
  auto daemon = screenshots::SCRSSyncDaemon::create(
      [](const platform::messaging::RVXDevice& device) -> std::optional<std::filesystem::path> {
        auto record = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->deviceForRVXDevice(device);
        if (!record.ok() || !record.value()) return std::nullopt;
        const platform::Value store =
            record.value()->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull();
        if (const std::string* path = store.asString(); path && !path->empty()) return std::filesystem::path(*path);
        return std::nullopt;
      });
  // The wake name first: a second pixmard, which would not get it, ends before it opens
  // the messaging service.
  if (!daemon->listenForWakes().ok()) {
    platform::dispatch::endWorkBeforeExit();
    return 1;
  }
  daemon->start();
  // For the processes that start it and wait until it listens.
  std::printf("ready\n");
  std::fflush(stdout);
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  platform::dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

// quivard: the contacts sync daemon. The bus starts it for the paired-sync coordinator.
#include <signal.h>

#include "daemons/contacts-sync/Source/CTVDatabaseFileManager.h"
#include "daemons/contacts-sync/Source/DQSyncInterface.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

namespace {

namespace reg = platform::registry;

std::optional<contactssync::CTVPairing> activePairing() {
  static auto registry = reg::ZRPairedDeviceRegistry::create();
  auto device = registry->getActiveDevice();
  if (!device || !*device) return std::nullopt;
  auto id = (*device)->property(reg::ZRDevicePropertyPairingID).valueOrNull().asUuid();
  const platform::Value store = (*device)->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull();
  if (!id || !store.asString()) return std::nullopt;
  return contactssync::CTVPairing{id->string(), *store.asString()};
}

}  // namespace

int main() {
  contactssync::CTVDatabaseFileManager::setPairingSource(activePairing);
  auto interface = contactssync::DQSyncInterface::create({});
  if (!interface->start()) {
    // Without the sync service nothing here can work; the next start tries again.
    platform::dispatch::endWorkBeforeExit();
    return 1;
  }
  // SIGTERM ends the process from the main queue, never inside the signal handler.
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  auto dump = platform::dispatch::SignalSource::create(SIGUSR1, platform::dispatch::Queue::main());
  dump->setEventHandler([interface] {
    platform::log::Logger::get(contactssync::kCTVSubsystem, contactssync::kCTVCategory)
        .error("Manually triggered state dump: syncing %{public}@", interface->isCurrentlySyncing());
  });
  dump->start();
  platform::log::Logger::get(contactssync::kCTVSubsystem, contactssync::kCTVCategory).log("DQSyncInterface runInMode: 1");
  platform::dispatch::runMain();
  platform::log::Logger::get(contactssync::kCTVSubsystem, contactssync::kCTVCategory).log("DQSyncInterface, goodbye.");
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

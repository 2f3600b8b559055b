// pelcord: the calendar sync daemon. The bus starts it for the paired-sync coordinator.
#include <signal.h>

#include "daemons/calendar-sync/engine/ZCQSyncController.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"

namespace {

namespace reg = platform::registry;
auto& daemonLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }

std::optional<calendarsync::ZCQPairing> activePairing() {
  static auto registry = reg::ZRPairedDeviceRegistry::create();
  auto device = registry->getActiveDevice();
  if (!device || !*device) return std::nullopt;
  auto id = (*device)->property(reg::ZRDevicePropertyPairingID).valueOrNull().asUuid();
  const platform::Value store = (*device)->property(reg::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull();
  if (!id || !store.asString()) return std::nullopt;
  return calendarsync::ZCQPairing{id->string(), *store.asString()};
}

}  // namespace

int main() {
  auto opened = platform::calendar::CalendarDatabase::openDefault();
  if (!opened) {
    daemonLog().error("The calendar store does not open: %{public}@", opened.error());
    return 1;
  }
  auto controller = std::make_shared<calendarsync::ZCQSyncController>(
      std::move(*opened), activePairing, platform::files::devicePath("/var/mobile/Library/CalendarSync/received"));
  if (!controller->start()) return 1;
  auto changed = platform::notify::registerDispatch(platform::calendar::kDatabaseChangedNotification,
                                                    controller->queue(), [&](int) { controller->calendarStoreChanged(); });
  if (!changed.ok()) daemonLog().error("Calendar store changes will not be followed");
  auto fullSync = platform::notify::registerDispatch(calendarsync::kFullSyncNotification, controller->queue(),
                                                     [&](int) { controller->fullSyncRequested(); });
  if (!fullSync.ok()) daemonLog().error("Full sync requests will not be heard");
  // SIGTERM ends the process from the main queue, never inside the signal handler.
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  platform::dispatch::runMain();
  return 0;
}

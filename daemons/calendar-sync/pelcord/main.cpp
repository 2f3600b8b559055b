// pelcord: the calendar sync daemon. The bus starts it for the paired-sync coordinator.
#include <signal.h>

#include <memory>
#include <vector>

#include "daemons/calendar-sync/engine/ZCQDaemon.h"
#include "daemons/calendar-sync/engine/ZCQSyncController.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"
#include "shared/toolkit/ZDTLog.h"
#include "shared/toolkit/ZDTSQLogging.h"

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

// The daemon's lines also go to its structured log, a toolkit database beside its other
// logs; entries keep the system log's redaction.
class StructuredLogSink final : public platform::log::Sink {
 public:
  explicit StructuredLogSink(std::shared_ptr<toolkit::ZDTSQLogging> log) : log_(std::move(log)) {}
  void write(const platform::log::Entry& entry, std::string_view) override {
    if (entry.subsystem != "com.orvek.calendrosync") return;
    static const int kLevels[] = {7, 6, 5, 3, 2};  // debug, info, default, error, fault
    try {
      log_->writeLine(kLevels[static_cast<int>(entry.level)], entry.category, 0, entry.category,
                      toolkit::ZDTMachTimeSeconds(), std::string(entry.message));
    } catch (const toolkit::ZDTSQException&) {
      // The system log has the line; the structured copy is a convenience.
    }
  }

 private:
  std::shared_ptr<toolkit::ZDTSQLogging> log_;
};

std::shared_ptr<toolkit::ZDTSQFile> startStructuredLog() {
  try {
    auto facility = toolkit::ZDTLog::facilityWithSubsystem("com.orvek.calendrosync", "daemon");
    auto file = toolkit::ZDTSQFile::open(platform::files::devicePath("/var/mobile/Library/Logs/CalendarSync/log.db").string());
    file->addSchema(facility->zdtSqSchema());
    platform::log::addSink(std::make_shared<StructuredLogSink>(facility->zdtSqSchema()));
    return file;
  } catch (const toolkit::ZDTSQException& e) {
    daemonLog().error("No structured log: %{public}@", e.reason());
    return nullptr;
  }
}

}  // namespace

int main() {
  auto structuredLog = startStructuredLog();
  // SIGTERM and SIGQUIT end the process from the main queue, never inside the signal handler.
  // Set first, so that a signal during start-up is answered rather than taking its default.
  std::vector<std::shared_ptr<platform::dispatch::SignalSource>> signals;
  for (int number : {SIGTERM, SIGQUIT}) {
    auto source = platform::dispatch::SignalSource::create(number, platform::dispatch::Queue::main());
    source->setEventHandler([] {
      daemonLog().log("SignalHandler, SIGTERM/SIGQUIT");
      platform::dispatch::stopMain();
    });
    source->start();
    signals.push_back(source);
  }
  // SIGUSR1 asks for a state dump; there is no state worth dumping beyond the logs.
  auto dump = platform::dispatch::SignalSource::create(SIGUSR1, platform::dispatch::Queue::main());
  dump->setEventHandler([] { platform::log::Logger::get("com.orvek.calendrosync", "default").error("Manually triggered state dump"); });
  dump->start();
  signals.push_back(dump);
  // The calendar store and the pairing's files are touched only once the phone has been
  // unlocked since boot: the daemon makes the controller then.
  auto preferences = std::make_shared<calendarsync::ZCQPreferencesObserver>(activePairing, false);
  auto daemon = calendarsync::ZCQDaemon::create(
      [preferences]() -> std::shared_ptr<calendarsync::ZCQSyncController> {
        auto opened = platform::calendar::CalendarDatabase::openDefault();
        if (!opened) {
          daemonLog().error("The calendar store does not open: %{public}@", opened.error());
          return nullptr;
        }
        auto controller = std::make_shared<calendarsync::ZCQSyncController>(
            std::move(*opened), activePairing, platform::files::devicePath("/var/mobile/Library/CalendarSync/received"));
        // The phone's calendar settings follow to the wrist device (pelcord runs on the
        // phone), from the first coordinator session on.
        controller->setPreferencesObserver(preferences);
        return controller;
      },
      preferences->observedNames());
  if (!daemon->start()) {
    platform::dispatch::endWorkBeforeExit();
    return 1;
  }
  platform::dispatch::runMain();
  const bool failed = daemon->failed();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return failed ? 1 : 0;
}

// pelcord: the calendar sync daemon. The bus starts it for the paired-sync coordinator.
#include <signal.h>

#include <memory>

#include "daemons/calendar-sync/engine/ZCQDaemon.h"
#include "platform/base/Files.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"
#include "shared/toolkit/ZDTLog.h"
#include "shared/toolkit/ZDTSQLogging.h"

namespace {

auto& daemonLog() { return platform::log::Logger::get("com.orvek.calendrosync", "daemon"); }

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
    // Each line would otherwise wait for the disk in the middle of a sync session.
    file->setFlushesEachCommit(false);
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
  platform::launch::DaemonSpec spec;
  spec.name = "pelcord";
  spec.log = &daemonLog();
  // SIGTERM and SIGQUIT end the process from the main queue, never inside the signal
  // handler; the runner takes both before the start, so that a signal during start-up is
  // answered rather than taking its default.
  spec.alsoTerminatingSignals = {SIGQUIT};
  spec.onTermination = [] { daemonLog().log("SignalHandler, SIGTERM/SIGQUIT"); };
  // SIGUSR1 asks for a state dump; there is no state worth dumping beyond the logs.
  spec.stateDumpSignal = SIGUSR1;
  spec.stateDump = [] { platform::log::Logger::get("com.orvek.calendrosync", "default").error("Manually triggered state dump"); };
  std::shared_ptr<calendarsync::ZCQDaemon> daemon;
  spec.start = [&](platform::launch::DaemonContext&) {
    daemon = calendarsync::ZCQDaemon::create(calendarsync::ZCQDaemon::Environment::production());
    return daemon->start() ? 0 : 1;
  };
  spec.stop = [&] { return daemon->failed() ? 1 : 0; };
  return platform::launch::runDaemon(std::move(spec));
}

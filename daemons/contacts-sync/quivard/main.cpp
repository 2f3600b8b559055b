// quivard: the contacts sync daemon. The bus starts it for the paired-sync coordinator.
#include <signal.h>

#include "daemons/contacts-sync/Source/DQSyncInterface.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"

int main() {
  auto environment = contactssync::DQSyncInterface::Environment::production();
  const auto& log = platform::log::Logger::get(contactssync::kCTVSubsystem, contactssync::kCTVCategory);
  platform::launch::DaemonSpec spec;
  spec.name = "quivard";
  spec.log = &log;
  // SIGTERM waits for the session's work transactions: a change set half applied on the
  // wrist device would be sent again from the start.
  // SIGQUIT ends it as SIGTERM does, by the same wait, rather than with a core dump.
  spec.alsoTerminatingSignals = {SIGQUIT};
  spec.onTermination = [&log] { log.log("SignalHandler, SIGTERM/SIGQUIT"); };
  std::shared_ptr<contactssync::DQSyncInterface> interface;
  spec.start = [&](platform::launch::DaemonContext&) {
    interface = contactssync::DQSyncInterface::create(std::move(environment));
    // Without the sync service nothing here can work; the next start tries again.
    if (!interface->start()) return 1;
    log.log("DQSyncInterface runInMode: 1");
    return 0;
  };
  spec.stateDumpSignal = SIGUSR1;
  spec.stateDump = [&] { log.error("Manually triggered state dump: syncing %{public}@", interface->isCurrentlySyncing()); };
  spec.stop = [&] {
    log.log("DQSyncInterface, goodbye.");
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

// zelmod: carries messages, application context, user info and files between the phone's
// applications and their wrist applications. The bus starts it when an application opens
// its session.
#include <signal.h>

#include "daemons/app-connectivity/daemon/TethrixDaemon.h"
#include "daemons/app-connectivity/daemon/ZelmodNudgeoManager.h"
#include "daemons/app-connectivity/daemon/ZelmodStateRecord.h"
#include "daemons/app-connectivity/daemon/ZelmodSystemMonitor.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Daemon.h"
#include "platform/launch/EventStream.h"
#include "platform/log/Log.h"

int main() {
  auto& log = platform::log::Logger::get("com.orvek.zelmod", "daemon");
  log.log("Starting up");
  platform::launch::DaemonSpec spec;
  spec.name = "zelmod";
  spec.log = &log;
  // SIGTERM ends the process at once, from the main queue.
  spec.termination = platform::launch::TerminationPolicy::ExitAtOnce;
  spec.onTermination = [&log] { log.log("SIGTERM received, shutting down."); };
  std::shared_ptr<zelmod::ZelmodSystemMonitor> monitor;
  std::shared_ptr<zelmod::TethrixDaemon> daemon;
  std::shared_ptr<zelmod::ZelmodNudgeoManager> nudgeo;
  std::unique_ptr<platform::launch::EventSubscription> events;
  spec.start = [&](platform::launch::DaemonContext&) {
    auto environment = zelmod::TethrixDaemon::Environment::production();
    monitor = environment.monitor;
    daemon = zelmod::TethrixDaemon::create(std::move(environment));
    daemon->start();
    monitor->start();
    nudgeo = zelmod::ZelmodNudgeoManager::create(monitor);
    daemon->setNudgeoManager(nudgeo);
    // What the launch configuration starts the daemon for is only logged: the services and
    // the monitor take it from there.
    auto subscribed = platform::launch::subscribeToNotificationEvents(
        platform::dispatch::Queue::main(),
        [&log](const platform::launch::Event& event) { log.log("launched for event: %{public}s", event.name); });
    if (!subscribed) log.error("no launch events: %{public}@", subscribed.error());
    else events = std::move(subscribed.value());
    return 0;
  };
  // SIGUSR1 writes the state dump to the log.
  spec.stateDumpSignal = SIGUSR1;
  spec.stateDump = [&] {
    log.log("Dumping state");
    const std::string text = zelmod::ZelmodStateRecord::text({monitor->state(), daemon->state(), nudgeo->state()});
    log.log("%{public}@", text);
    // The same as the state capture's record.
    auto record = zelmod::ZelmodStateRecord::make(text);
    if (!record) return log.error("no state record");
    if (auto written = record->write(); !written) log.error("state record not written: %{public}@", written.error());
  };
  return platform::launch::runDaemon(std::move(spec));
}

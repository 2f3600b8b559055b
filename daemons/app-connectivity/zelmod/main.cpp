// zelmod: carries messages, application context, user info and files between the phone's
// applications and their wrist applications. The bus starts it when an application opens
// its session.
#include <signal.h>

#include <cstdlib>

#include "daemons/app-connectivity/daemon/TethrixDaemon.h"
#include "daemons/app-connectivity/daemon/ZelmodNudgeoManager.h"
#include "daemons/app-connectivity/daemon/ZelmodStateRecord.h"
#include "platform/launch/EventStream.h"
#include "daemons/app-connectivity/daemon/ZelmodSystemMonitor.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"

int main() {
  auto& log = platform::log::Logger::get("com.orvek.zelmod", "daemon");
  log.log("Starting up");
  auto monitor = zelmod::ZelmodSystemMonitor::create();
  auto daemon = zelmod::TethrixDaemon::create(monitor);
  daemon->start();
  monitor->start();
  auto nudgeo = zelmod::ZelmodNudgeoManager::create(monitor);
  daemon->setNudgeoManager(nudgeo);
  // SIGTERM ends the process at once, from the main queue.
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([&log] {
    log.log("SIGTERM received, shutting down.");
    std::_Exit(0);
  });
  term->start();
  // SIGUSR1 writes the state dump to the log.
  auto dump = platform::dispatch::SignalSource::create(SIGUSR1, platform::dispatch::Queue::main());
  dump->setEventHandler([&log, monitor, daemon, nudgeo] {
    log.log("Dumping state");
    const std::string text = zelmod::ZelmodStateRecord::text({monitor->state(), daemon->state(), nudgeo->state()});
    log.log("%{public}@", text);
    // The same as the state capture's record.
    auto record = zelmod::ZelmodStateRecord::make(text);
    if (!record) return log.error("no state record");
    if (auto written = record->write(); !written) log.error("state record not written: %{public}@", written.error());
  });
  dump->start();
  // What the launch configuration starts the daemon for is only logged: the services and
  // the monitor take it from there.
  auto events = platform::launch::subscribeToNotificationEvents(
      platform::dispatch::Queue::main(),
      [&log](const platform::launch::Event& event) { log.log("launched for event: %{public}s", event.name); });
  if (!events) log.error("no launch events: %{public}@", events.error());
  platform::dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

// quellind: the registry daemon. Makes its central object on the registry daemon queue,
// which starts the history and both services, then runs the main queue for ever.
#include <malloc.h>

#include <chrono>
#include <thread>

#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"
#include "platform/base/Files.h"
#include "platform/launch/Daemon.h"
#include "platform/registry/Support.h"

int main() {
  // The work queues run on threads that come and go, and each new thread may get an
  // allocation arena of its own whose pages stay resident: switch after switch the daemon
  // would grow to several times its size. Its work is serial queues; one arena serves it.
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 1);
#endif
  quellind::ZRQueue::setInternalInstallTest([] { return platform::registry::ZRIsInternalInstall(); });
  // A test of an internal install may hold the start back, to reach the daemon before it is up.
  if (platform::registry::ZRIsInternalInstall()) {
    const auto testsFile =
        platform::files::devicePath(quellind::ZRRegistryDaemon::kStateDirectory) / "tests.plist";
    if (const auto pause = quellind::ZRRegistryDaemon::bootSleepDuration(testsFile)) {
      quellind::ZRDaemonLog().error("BootSleepDuration: sleeping %f seconds before starting", *pause);
      std::this_thread::sleep_for(std::chrono::duration<double>(*pause));
      quellind::ZRDaemonLog().error("BootSleepDuration: awake after %f seconds", *pause);
    }
  }
  quellind::ZRDaemonLog().log("quellind restarted (internal install: %d)", platform::registry::ZRIsInternalInstall());
  platform::launch::DaemonSpec spec;
  spec.name = "quellind";
  spec.log = &quellind::ZRDaemonLog();
  // One quellind per device root, before any of its files is read: a second one would
  // start from what the first has not saved yet and undo the first's work. The lock lasts
  // as long as the process.
  spec.stateFolder = platform::files::devicePath(quellind::ZRRegistryDaemon::kStateDirectory);
  // SIGTERM waits for the work transactions (a history save, a pairing step).
  std::shared_ptr<quellind::ZRWatchdog> watchdog;
  std::shared_ptr<quellind::ZRRegistryDaemon> daemon;
  spec.start = [&](platform::launch::DaemonContext&) {
    // Before the registry daemon, whose records and reports take the watchdog's bursts.
    watchdog = quellind::ZRWatchdog::create();
    quellind::ZRWatchdog::setSharedInstance(watchdog);
    watchdog->addMonitoredQueueIfInternalInstall(quellind::ZRQueue::registryDaemonQueue()->queue());
    quellind::ZRQueue::registryDaemonQueue()->dispatchAsync([&daemon] {
      quellind::ZRDaemonLog().log("Creating the registry daemon");
      daemon = quellind::ZRRegistryDaemon::create(quellind::ZRRegistryDaemonEnvironment::production());
    });
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

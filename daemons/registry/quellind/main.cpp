// quellind: the registry daemon. Makes its central object on the registry daemon queue,
// which starts the history and both services, then runs the main queue for ever.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/Support.h"

int main() {
  quellind::ZRQueue::setInternalInstallTest([] { return platform::registry::ZRIsInternalInstall(); });
  quellind::ZRDaemonLog().log("quellind restarted (internal install: %d)", platform::registry::ZRIsInternalInstall());
  quellind::ZRWatchdog::sharedInstance()->addMonitoredQueueIfInternalInstall(quellind::ZRQueue::registryDaemonQueue()->queue());
  std::shared_ptr<quellind::ZRRegistryDaemon> daemon;
  quellind::ZRQueue::registryDaemonQueue()->dispatchAsync([&daemon] {
    quellind::ZRDaemonLog().log("Creating the registry daemon");
    daemon = quellind::ZRRegistryDaemon::sharedInstance();
  });
  platform::dispatch::runMain();
  return 0;
}

// braxild: the wrist-app install daemon, started by the bus on its service's first request.
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "daemons/app-install/Companion/Daemon/BXLDaemon.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "daemons/app-install/Shared/BXLRVXSocketManager.h"
#include "daemons/app-install/Shared/BXLRotatingLog.h"
#include "platform/base/instance/SingleInstance.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Listener.h"

using namespace platform;

int main() {
  // One braxild per device root, before its install queue or sentinel is read: a second
  // one (on another bus, where its names are free) would install the same apps beside it.
  files::holdStateFolderOrExit("braxild", braxil::BXLDataDirectoryURL(), braxil::BXLLog());
  braxil::BXLSetUpRotatingLog();
  auto queue = dispatch::Queue::main();
  auto daemon = braxil::BXLDaemon::create(queue);
  queue->async([daemon] {
    braxil::BXLLog().log("braxild starting");
    // Made now so that the wrist device's own socket requests find it.
    (void)braxil::BXLRVXSocketManager::sharedSocketManager();
    daemon->start();
  });
  // SIGUSR1 asks for a reunion sync.
  auto reunion = dispatch::SignalSource::create(SIGUSR1, queue);
  reunion->setEventHandler([daemon] { daemon->performReunionSync("SIGUSR1"); });
  reunion->start();
  // SIGUSR2 writes the install state to the log.
  auto dump = dispatch::SignalSource::create(SIGUSR2, queue);
  dump->setEventHandler([daemon] { daemon->dumpState(); });
  dump->start();
  auto listener = ipc::Listener::create(braxil::kBXLDeviceConnectionServiceName);
  listener->setQueue(queue);
  listener->setDelegate(daemon);
  // The name held by another process means another braxild serves this bus: this one
  // leaves before its start (queued above) runs and touches a file.
  if (auto owned = listener->resumeOwningName(); !owned.ok()) {
    braxil::BXLLog().error("braxild cannot own the name %{public}@ (%{public}@): another braxild serves this bus; exiting",
                           std::string(braxil::kBXLDeviceConnectionServiceName), owned.error().description());
    std::_Exit(EXIT_FAILURE);
  }
  dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  dispatch::endWorkBeforeExit();
  return 0;
}

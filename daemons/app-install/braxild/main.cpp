// braxild: the wrist-app install daemon, started by the bus on its service's first request.
#include <signal.h>

#include <memory>

#include "daemons/app-install/Companion/Daemon/BXLDaemon.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "daemons/app-install/Shared/BXLRVXSocketManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Listener.h"

using namespace platform;

int main() {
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
  auto listener = ipc::Listener::create(braxil::kBXLDeviceConnectionServiceName);
  listener->setQueue(queue);
  listener->setDelegate(daemon);
  listener->resume();
  dispatch::runMain();
  return 0;
}

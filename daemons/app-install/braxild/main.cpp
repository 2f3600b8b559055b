// braxild: the wrist-app install daemon, started by the bus on its service's first request,
// or by the notification service when a sync session ends while no braxild runs.
#include <signal.h>

#include <memory>
#include <string>

#include "daemons/app-install/Companion/Daemon/BXLDaemon.h"
#include "daemons/app-install/Shared/BXLError.h"
#include "daemons/app-install/Shared/BXLRotatingLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/EventStream.h"
#include "platform/launch/Daemon.h"
#include "platform/paired-sync/PairedSync.h"

using namespace platform;

int main() {
  launch::DaemonSpec spec;
  spec.name = "braxild";
  spec.log = &braxil::BXLLog();
  // One braxild per device root, before its install queue or sentinel is read: a second
  // one (on another bus, where its names are free) would install the same apps beside it.
  spec.stateFolder = braxil::BXLDataDirectoryURL();
  // The name held by another process means another braxild serves this bus: this one
  // leaves before its start runs and touches a file.
  spec.busNames = {braxil::kBXLDeviceConnectionServiceName};
  std::shared_ptr<braxil::BXLDaemon> daemon;
  std::shared_ptr<dispatch::SignalSource> reunion;
  std::unique_ptr<launch::EventSubscription> events;
  spec.start = [&](launch::DaemonContext& context) {
    braxil::BXLSetUpRotatingLog();
    // The socket manager is made with the environment, so that the wrist device's own
    // socket requests find it.
    auto environment = braxil::BXLDaemon::Environment::production();
    auto queue = environment.queue;
    daemon = braxil::BXLDaemon::create(std::move(environment));
    context.listener(braxil::kBXLDeviceConnectionServiceName)->setDelegate(daemon);
    queue->async([&] {
      braxil::BXLLog().log("braxild starting");
      daemon->start();
    });
    // The session's end starts the daemon when none runs: its start reads the pending
    // installs and, once the coordinator says the initial sync has completed, sends those
    // it held back. The event is taken only once nothing is pending: a braxild killed
    // while it sends them is started again by the notification service, and sends the rest.
    auto subscribed = launch::subscribeToNotificationEvents(
        dispatch::Queue::serial("com.orvek.braxild.hln_event"), [&daemon, queue](const launch::Event& event) {
          braxil::BXLLog().debug("Got karst notification %s", event.name);
          if (event.name != pairedsync::PSYDeviceSyncDidCompleteKarstNotification) return;
          queue->async([&daemon, taken = event.taken] {
            if (daemon) daemon->keepEventWhileWorkIsPending(taken);
          });
        });
    if (!subscribed.ok()) {
      braxil::BXLLog().error("No launch events: %@", subscribed.error().description());
    } else {
      events = std::move(subscribed.value());
    }
    // SIGUSR1 asks for a reunion sync.
    reunion = dispatch::SignalSource::create(SIGUSR1, queue);
    reunion->setEventHandler([&] { daemon->performReunionSync("SIGUSR1"); });
    reunion->start();
    return 0;
  };
  // SIGUSR2 writes the install state to the log.
  spec.stateDumpSignal = SIGUSR2;
  spec.stateDump = [&] { daemon->dumpState(); };
  return launch::runDaemon(std::move(spec));
}

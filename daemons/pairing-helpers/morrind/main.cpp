// morrind: the paired-unlock daemon. Pairs the phone and its wrist device for unlocking,
// keeps only-remote-unlock mode and carries passcode actions between the two devices for
// the passcode settings pane. The bus starts it when a client looks its service up.
#include <signal.h>

#include "daemons/pairing-helpers/morrind/PUDaemonLog.h"
#include "daemons/pairing-helpers/morrind/PUServer.h"
#include "daemons/pairing-helpers/morrind/state/PUActiveDevice.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

int main() {
  morrind::PUDaemonLog().log("setting up signal handler for %{public}@", std::to_string(SIGTERM));
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] {
    morrind::PUDaemonLog().log("SIGTERM has been received, exiting...");
    platform::dispatch::stopMain();
  });
  term->start();
  morrind::PUInstallActiveDeviceProvider();
  auto server = morrind::PUServer::create();
  platform::dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

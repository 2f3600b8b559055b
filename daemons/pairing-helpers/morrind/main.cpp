// morrind: the paired-unlock daemon. Pairs the phone and its wrist device for unlocking,
// keeps only-remote-unlock mode and carries passcode actions between the two devices for
// the passcode settings pane. The bus starts it when a client looks its service up.
#include <signal.h>

#include "daemons/pairing-helpers/morrind/PUDaemonLog.h"
#include "daemons/pairing-helpers/morrind/PUServer.h"
#include "daemons/pairing-helpers/morrind/state/PUActiveDevice.h"
#include "platform/launch/Daemon.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "morrind";
  spec.log = &morrind::PUDaemonLog();
  morrind::PUDaemonLog().log("setting up signal handler for %{public}@", std::to_string(SIGTERM));
  spec.onTermination = [] { morrind::PUDaemonLog().log("SIGTERM has been received, exiting..."); };
  std::shared_ptr<morrind::PUServer> server;
  spec.start = [&](platform::launch::DaemonContext&) {
    morrind::PUInstallActiveDeviceProvider();
    server = morrind::PUServer::create(morrind::PUServer::Environment::production());
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

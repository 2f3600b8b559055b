// sprendald: the registry daemon's root helper. Started on demand by the bus when the
// registry daemon looks its service up; runs until it is stopped.
#include "daemons/pairing-helpers/sprendald/ZRLaunchDaemon.h"
#include "platform/launch/Daemon.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "sprendald";
  std::shared_ptr<sprendald::ZRLaunchDaemon> daemon;
  spec.start = [&](platform::launch::DaemonContext&) {
    daemon = sprendald::ZRLaunchDaemon::create(sprendald::ZRLaunchDaemon::Environment::production());
    daemon->hlnStartListener();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

// sprendald: the registry daemon's root helper. Started on demand by the bus when the
// registry daemon looks its service up; runs until it is stopped.
#include "daemons/pairing-helpers/sprendald/ZRLaunchDaemon.h"
#include "platform/dispatch/Queue.h"

int main() {
  auto daemon = sprendald::ZRLaunchDaemon::sharedInstance();
  platform::dispatch::runMain();
  return 0;
}

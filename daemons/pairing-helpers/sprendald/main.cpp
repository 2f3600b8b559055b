// sprendald: the registry daemon's root helper. Started on demand by the bus when the
// registry daemon looks its service up; runs until it is stopped.
#include "daemons/pairing-helpers/sprendald/ZRLaunchDaemon.h"
#include "platform/dispatch/Queue.h"

int main() {
  auto daemon = sprendald::ZRLaunchDaemon::sharedInstance();
  platform::dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

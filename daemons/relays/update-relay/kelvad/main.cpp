// kelvad: relays the wrist device's software updates between the companion app's update
// pane and the device. The bus starts it for the pane; the registry daemon ends it when the
// active wrist device changes, so that the next process serves the new one.
#include <signal.h>

#include <cstdlib>

#include "daemons/relays/update-relay/daemon/SUBUpdateRelay.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

int main() {
  auto relay = updaterelay::SUBUpdateRelay::create();
  if (!relay->start()) std::abort();
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  platform::dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

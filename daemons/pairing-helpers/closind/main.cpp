// closind: warns the user when the leash to the paired wrist device breaks, and takes the
// warning away when it holds again. Started by the platform; runs until it is stopped.
#include <signal.h>

#include <cstdio>

#include "daemons/pairing-helpers/closind/LPCompanionProximity.h"
#include "platform/bluetooth/Radio.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

int main() {
  auto main = platform::dispatch::Queue::main();
  auto term = platform::dispatch::SignalSource::create(SIGTERM, main);
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  std::shared_ptr<closind::LPCompanionProximity> daemon;
  // On the simulated air one program holds a device, and the registry daemon holds the
  // phone's: the leash listens through a device of its own beside it.
  auto host = platform::bluetooth::Host::create(platform::bluetooth::Radio::processDefault(), "phone-leash");
  main->async([&] {
    daemon = closind::LPCompanionProximity::create(main, host);
    std::printf("ready user-study=%d\n", daemon->userStudyMode() ? 1 : 0);
    std::fflush(stdout);
  });
  platform::dispatch::runMain();
  if (daemon) daemon->teardown();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

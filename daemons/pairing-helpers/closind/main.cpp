// closind: warns the user when the leash to the paired wrist device breaks, and takes the
// warning away when it holds again. Started by the platform; runs until it is stopped.
#include <signal.h>

#include <cstdio>

#include "daemons/pairing-helpers/closind/LPCompanionProximity.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

int main() {
  auto main = platform::dispatch::Queue::main();
  auto term = platform::dispatch::SignalSource::create(SIGTERM, main);
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  std::shared_ptr<closind::LPCompanionProximity> daemon;
  main->async([&] {
    daemon = closind::LPCompanionProximity::create(main);
    std::printf("ready user-study=%d\n", daemon->userStudyMode() ? 1 : 0);
    std::fflush(stdout);
  });
  platform::dispatch::runMain();
  if (daemon) daemon->teardown();
  return 0;
}

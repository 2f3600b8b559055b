// dunmard: mirrors the wrist device's app registry on the phone and serves it to the
// companion app. The bus starts it for the sync coordinator's sessions or a workspace client.
#include <signal.h>

#include "daemons/app-registry/daemon/ZADDaemon.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

int main() {
  auto daemon = appregistry::ZADDaemon::create();
  daemon->start();
  // SIGTERM ends the process from the main queue, never inside the signal handler.
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  platform::dispatch::runMain();
  return 0;
}

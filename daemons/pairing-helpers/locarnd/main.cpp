// locarnd: rings the phone when its wrist device asks, and the wrist device when a phone
// application asks. Runs until the platform stops it.
#include <signal.h>

#include <cstdio>

#include "daemons/pairing-helpers/locarnd/ZSKDaemonLog.h"
#include "daemons/pairing-helpers/locarnd/ZSKRemoteFindLocally.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"

int main() {
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  locarnd::ZSKRemoteFindLocally::Config config;
  config.queue = platform::dispatch::Queue::main();
  config.findMe = LOCARND_FINDME_PATH;
  std::shared_ptr<locarnd::ZSKRemoteFindLocally> daemon;
  config.queue->async([&] {
    daemon = locarnd::ZSKRemoteFindLocally::create(config);
    std::printf("ready\n");
    std::fflush(stdout);
  });
  platform::dispatch::runMain();
  daemon.reset();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

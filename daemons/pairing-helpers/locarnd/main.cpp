// locarnd: rings the phone when its wrist device asks, and the wrist device when a phone
// application asks. Runs until the platform stops it.
#include "daemons/pairing-helpers/locarnd/ZSKDaemonLog.h"
#include "daemons/pairing-helpers/locarnd/ZSKRemoteFindLocally.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Daemon.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "locarnd";
  locarnd::ZSKRemoteFindLocally::Config config;
  config.queue = platform::dispatch::Queue::main();
  config.findMe = LOCARND_FINDME_PATH;
  std::shared_ptr<locarnd::ZSKRemoteFindLocally> daemon;
  spec.start = [&](platform::launch::DaemonContext&) {
    config.queue->async([&] { daemon = locarnd::ZSKRemoteFindLocally::create(config); });
    return 0;
  };
  spec.readinessLine = [] { return std::string("ready"); };
  spec.stop = [&] {
    daemon.reset();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

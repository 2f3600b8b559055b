// locarnd: rings the phone when its wrist device asks, and the wrist device when a phone
// application asks. Runs until the platform stops it.
#include "daemons/pairing-helpers/locarnd/ZSKDaemonLog.h"
#include "daemons/pairing-helpers/locarnd/ZSKRemoteFindLocally.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Daemon.h"

locarnd::ZSKRemoteFindLocally::Environment locarnd::ZSKRemoteFindLocally::Environment::production() {
  Environment environment;
  environment.queue = platform::dispatch::Queue::main();
  environment.findMe = LOCARND_FINDME_PATH;
  return environment;
}

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "locarnd";
  std::shared_ptr<locarnd::ZSKRemoteFindLocally> daemon;
  spec.start = [&](platform::launch::DaemonContext&) {
    platform::dispatch::Queue::main()->async(
        [&] { daemon = locarnd::ZSKRemoteFindLocally::create(locarnd::ZSKRemoteFindLocally::Environment::production()); });
    return 0;
  };
  spec.readinessLine = [] { return std::string("ready"); };
  spec.stop = [&] {
    daemon.reset();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

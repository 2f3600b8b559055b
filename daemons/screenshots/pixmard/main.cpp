// pixmard: takes the screenshots and face pictures the paired wrist device sends. The bus
// starts it for its messaging service's wake name when the link service holds pictures
// for it.
#include "daemons/screenshots/daemon/SCRSSyncDaemon.h"
#include "platform/launch/Daemon.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "pixmard";
  std::shared_ptr<screenshots::SCRSSyncDaemon> daemon;
  spec.start = [&](platform::launch::DaemonContext&) {
    daemon = screenshots::SCRSSyncDaemon::create(screenshots::SCRSSyncDaemon::Environment::production());
    // The wake name first: a second pixmard, which would not get it, ends before it opens
    // the messaging service.
    if (!daemon->listenForWakes().ok()) return 1;
    daemon->start();
    return 0;
  };
  // For the processes that start it and wait until it listens.
  spec.readinessLine = [] { return std::string("ready"); };
  return platform::launch::runDaemon(std::move(spec));
}

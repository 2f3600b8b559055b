// kelvad: relays the wrist device's software updates between the companion app's update
// pane and the device. The bus starts it for the pane; the registry daemon ends it when the
// active wrist device changes, so that the next process serves the new one.
#include <cstdlib>

#include "daemons/relays/update-relay/daemon/SUBUpdateRelay.h"
#include "platform/launch/Daemon.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "kelvad";
  // SIGTERM waits for the relay's work transactions (release notes being fetched, a stash
  // bag being made, a notification being shown).
  std::shared_ptr<updaterelay::SUBUpdateRelay> relay;
  spec.start = [&](platform::launch::DaemonContext&) {
    relay = updaterelay::SUBUpdateRelay::create(updaterelay::SUBUpdateRelay::Environment::production());
    if (!relay->start()) std::abort();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

// kelvad: relays the wrist device's software updates between the companion app's update
// pane and the device. The bus starts it for the pane; the registry daemon ends it when the
// active wrist device changes, so that the next process serves the new one.
#include "daemons/relays/update-relay/daemon/SUBUpdateRelay.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Daemon.h"
#include "platform/softwareupdate/SUBCompanionUpdateService.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "kelvad";
  // SIGTERM waits for the relay's work transactions (release notes being fetched, a stash
  // bag being made, a notification being shown).
  // The name is owned before anything of the relay runs: a second kelvad on this bus
  // leaves before it cleans the asset defaults or opens the link.
  spec.busNames = {platform::softwareupdate::kSUBKelvaServiceName};
  std::shared_ptr<updaterelay::SUBUpdateRelay> relay;
  spec.start = [&](platform::launch::DaemonContext& context) {
    auto environment = updaterelay::SUBUpdateRelay::Environment::production();
    environment.listen = false;  // the runner's listener serves the name
    relay = updaterelay::SUBUpdateRelay::create(std::move(environment));
    if (!relay->start()) return 1;
    context.listener(platform::softwareupdate::kSUBKelvaServiceName)->setDelegate(relay->server());
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

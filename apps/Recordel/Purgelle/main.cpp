// Purgelle: the voice-memo application's removal service, started by the bus when the app
// catalogue's uninstall calls it; serves until SIGTERM.
#include "apps/Recordel/Purgelle/HLNAppRemovalService.h"
#include "platform/appcatalog/LSAppRemoval.h"

int main() {
  namespace ac = platform::appcatalog;
  return ac::LSRunAppRemovalService(ac::kLSVoiceMemosRemovalServiceName, [](const ac::LSAppRemovalFaults& faults, auto reply) {
    auto environment = purgelle::PurgelleEnvironment::phone();
    environment.pause = [faults] { faults.pause(); };
    purgelle::HLNAppRemovalService(std::move(environment)).removeAppWithReply(std::move(reply));
  });
}

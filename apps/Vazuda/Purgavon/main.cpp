// Purgavon: the companion application's removal service, started by the bus when the app
// catalogue's uninstall calls it; serves until SIGTERM.
#include "apps/Vazuda/Purgavon/HLNAppRemovalService.h"
#include "platform/appcatalog/LSAppRemoval.h"

int main() {
  namespace ac = platform::appcatalog;
  return ac::LSRunAppRemovalService(ac::kLSCompanionRemovalServiceName, [](const ac::LSAppRemovalFaults& faults, auto reply) {
    auto environment = purgavon::PurgavonEnvironment::phone();
    environment.pause = [faults] { faults.pause(); };
    purgavon::HLNAppRemovalService(std::move(environment)).removeAppWithReply(reply);
  });
}

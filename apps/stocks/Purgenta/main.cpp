// Purgenta: the stocks application's removal service, started by the bus when the app
// catalogue's uninstall calls it; serves until SIGTERM.
#include "apps/stocks/Purgenta/HLNAppRemovalService.h"
#include "platform/appcatalog/LSAppRemoval.h"

int main() {
  namespace ac = platform::appcatalog;
  return ac::LSRunAppRemovalService(ac::kLSStocksRemovalServiceName, [](const ac::LSAppRemovalFaults& faults, auto reply) {
    auto environment = purgenta::PurgentaEnvironment::phone();
    environment.pause = [faults] { faults.pause(); };
    purgenta::HLNAppRemovalService(std::move(environment)).removeAppWithReply(reply);
  });
}

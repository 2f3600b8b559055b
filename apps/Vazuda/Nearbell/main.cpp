// Nearbell: the companion app's nearby-device notifier, started by the bus when the pairing
// support services call it; serves until SIGTERM.
#include <unistd.h>

#include <memory>
#include <string>

#include "apps/Vazuda/Nearbell/PairingProximityNotifierService.h"
#include "platform/launch/Daemon.h"

int main() {
  namespace ps = platform::pairingsupport;
  auto service = std::make_shared<nearbell::PairingProximityNotifierService>();
  platform::launch::DaemonSpec spec;
  spec.name = "Nearbell";
  spec.busNames = {ps::kNearbellServiceName};
  spec.start = [&](platform::launch::DaemonContext& context) {
    context.listener(ps::kNearbellServiceName)->setDelegate(service);
    return 0;
  };
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  return platform::launch::runDaemon(std::move(spec));
}

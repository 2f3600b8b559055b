// Tolmera: the payment-pass companion agent. The bus starts it for the sync coordinator
// and the notification service when the phone's pass library changes.
#include "daemons/payment-passes/agent/Tolmera.h"
#include "platform/launch/Daemon.h"
#include "platform/passes/ZQBUserNotification.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "Tolmera";
  std::shared_ptr<tolmera::Tolmera> agent;
  spec.start = [&](platform::launch::DaemonContext&) {
    agent = tolmera::Tolmera::create(tolmera::Tolmera::Environment::production());
    agent->start();
    return 0;
  };
  spec.stop = [] {
    // The agent's alerts go with it.
    platform::passes::ZQBDismissUserNotifications();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

// Guardane: the health privacy sheets vended into the requesting app's window. The bus
// starts it when a host looks up "com.orvek.Guardane"; it serves until SIGTERM.
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "services/Guardane/GuardaneServer.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "Guardane";
  spec.busNames = {guardane::kGuardaneServiceName};
  std::shared_ptr<guardane::GuardaneServer> server;
  spec.start = [&](platform::launch::DaemonContext& context) {
    platform::ui::UIScreen::mainScreen().configure({375, 667}, 2);
    server = std::make_shared<guardane::GuardaneServer>(guardane::GuardaneServer::Environment::production());
    context.listener(guardane::kGuardaneServiceName)->setDelegate(server);
    return 0;
  };
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  const int status = platform::launch::runDaemon(std::move(spec));
  platform::log::Logger::get("com.orvek.Guardane", "default").debug("%{public}@ exiting", std::string("Guardane"));
  return status;
}

// Stallara: the app store's extension for the companion app (a stand-in), drawing the
// store tabs' pages into the companion app's window. The bus starts it when a host looks
// up "com.orvek.AppStore.VazudaStoreExtension"; it serves until SIGTERM.
#include <unistd.h>

#include <memory>
#include <string>

#include "extensions/Stallara/StallaraServer.h"
#include "platform/launch/Daemon.h"
#include "platform/ui/Application.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "Stallara";
  spec.busNames = {stallara::kStallaraServiceName};
  std::shared_ptr<stallara::StallaraServer> server;
  spec.start = [&](platform::launch::DaemonContext& context) {
    platform::ui::UIScreen::mainScreen().configure({375, 667}, 2);
    server = std::make_shared<stallara::StallaraServer>();
    context.listener(stallara::kStallaraServiceName)->setDelegate(server);
    return 0;
  };
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  return platform::launch::runDaemon(std::move(spec));
}

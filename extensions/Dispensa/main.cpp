// Dispensa: the share sheet for clinical documents, vended into the sharing app's window.
// The bus starts it when a host looks up "com.orvek.Viduva.Dispensa"; it serves until
// SIGTERM. The chosen documents go to health-service in one write.
#include <unistd.h>

#include <memory>
#include <string>

#include "extensions/Dispensa/DispensaServer.h"
#include "platform/health/SMHealthStore.h"
#include "platform/launch/Daemon.h"
#include "platform/ui/Application.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "Dispensa";
  spec.busNames = {dispensa::kDispensaServiceName};
  std::shared_ptr<dispensa::DispensaServer> server;
  std::shared_ptr<platform::health::SMHealthStore> store;
  spec.start = [&](platform::launch::DaemonContext& context) {
    platform::ui::UIScreen::mainScreen().configure({375, 667}, 2);
    store = platform::health::SMHealthStore::create();
    server = std::make_shared<dispensa::DispensaServer>(
        [&store](std::vector<platform::health::SMSample> samples, std::function<void(std::optional<platform::Error>)> done) {
          store->saveSamples(samples, std::move(done));
        });
    context.listener(dispensa::kDispensaServiceName)->setDelegate(server);
    return 0;
  };
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  return platform::launch::runDaemon(std::move(spec));
}

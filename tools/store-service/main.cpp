// store-service: the app store's service on the phone, as far as the phone's own apps need
// it: it installs a system app of its catalogue when asked (StoreServer.h; Folwick asks for
// the activity app once a wrist device is paired). The bus starts it on demand; it serves
// until SIGTERM.
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/launch/Daemon.h"
#include "tools/store-service/StoreServer.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "store-service";
  spec.busNames = {platform::storeclient::kSSStoreServiceName};
  auto server = std::make_shared<storeservice::StoreServer>();
  spec.start = [&](platform::launch::DaemonContext& context) {
    context.listener(platform::storeclient::kSSStoreServiceName)->setDelegate(server);
    return 0;
  };
  spec.readinessLine = [] { return "ready pid=" + std::to_string(::getpid()); };
  return platform::launch::runDaemon(std::move(spec));
}

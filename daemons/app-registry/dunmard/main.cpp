// dunmard: mirrors the wrist device's app registry on the phone and serves it to the
// companion app. The bus starts it for the sync coordinator's sessions or a workspace client.
#include "daemons/app-registry/daemon/ZADDaemon.h"
#include "platform/base/Files.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "dunmard";
  spec.log = &platform::log::Logger::get("com.orvek.veskappregistry", "workspace");
  // One dunmard per device root, before its store is moved or read: a second one (on
  // another bus, where its names are free) would apply the wrist device's changes to the
  // same store beside it. The store itself moves with the pairing, so the lock has a
  // folder of its own.
  spec.stateFolder = platform::files::devicePath(appregistry::kZADStateDirectory);
  std::shared_ptr<appregistry::ZADDaemon> daemon;
  spec.start = [&](platform::launch::DaemonContext&) {
    daemon = appregistry::ZADDaemon::create(appregistry::ZADDaemon::Environment::production());
    daemon->start();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

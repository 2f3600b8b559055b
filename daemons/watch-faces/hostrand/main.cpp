// hostrand: the watch-face daemon. The bus starts it on a client's first request.
#include "daemons/watch-faces/hostrand/ZTKDDaemon.h"
#include "platform/launch/Daemon.h"
#include "platform/watchface/ZTKNames.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "hostrand";
  spec.log = &platform::watchface::ZTKLoggingObjectForDomain(1);
  // One hostrand per device root, before any face store is read: a second one (on another
  // bus, where its names are free) would edit and sync the same collections beside it.
  spec.stateFolder = platform::watchface::ZTKHomeDirectory();
  std::shared_ptr<hostrand::ZTKDDaemon> daemon;
  spec.start = [&](platform::launch::DaemonContext&) {
    daemon = hostrand::ZTKDDaemon::create(hostrand::ZTKDDaemon::Environment::production());
    daemon->start();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

// hostrand: the watch-face daemon. The bus starts it on a client's first request.
#include "daemons/watch-faces/hostrand/ZTKDDaemon.h"
#include "platform/base/instance/SingleInstance.h"
#include "platform/dispatch/Queue.h"
#include "platform/watchface/ZTKNames.h"

int main() {
  // One hostrand per device root, before any face store is read: a second one (on another
  // bus, where its names are free) would edit and sync the same collections beside it.
  platform::files::holdStateFolderOrExit("hostrand", platform::watchface::ZTKHomeDirectory(),
                                         platform::watchface::ZTKLoggingObjectForDomain(1));
  hostrand::ZTKDDaemon::run();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

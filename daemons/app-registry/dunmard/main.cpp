// dunmard: mirrors the wrist device's app registry on the phone and serves it to the
// companion app. The bus starts it for the sync coordinator's sessions or a workspace client.
#include <signal.h>

#include "daemons/app-registry/daemon/ZADDaemon.h"
#include "platform/base/Files.h"
#include "platform/base/instance/SingleInstance.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"

int main() {
  // One dunmard per device root, before its store is moved or read: a second one (on
  // another bus, where its names are free) would apply the wrist device's changes to the
  // same store beside it. The store itself moves with the pairing, so the lock has a
  // folder of its own.
  platform::files::holdStateFolderOrExit("dunmard", platform::files::devicePath(appregistry::kZADStateDirectory),
                                         platform::log::Logger::get("com.orvek.veskappregistry", "workspace"));
  auto daemon = appregistry::ZADDaemon::create();
  daemon->start();
  // SIGTERM ends the process from the main queue, never inside the signal handler.
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  platform::dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

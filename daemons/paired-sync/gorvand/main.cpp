// gorvand: the paired sync coordinator. Builds its components, then runs the main queue.
#include "daemons/paired-sync/gorvand/PSDaemon.h"
#include "platform/base/Files.h"
#include "platform/base/instance/SingleInstance.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

int main() {
  // One gorvand per device root, before any of its files is read: a second one (on another
  // bus, where its names are free) would resume the first one's session beside it and
  // write the same resume context and sync state. The lock lasts as long as the process.
  platform::log::Logger::get("com.orvek.pairedsync", "daemon").log("gorvand starting");
  platform::files::holdStateFolderOrExit("gorvand", platform::files::devicePath(gorvand::kStateDirectory),
                                         platform::log::Logger::get("com.orvek.pairedsync", "daemon"));
  gorvand::PSDaemon::sharedInstance()->run();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

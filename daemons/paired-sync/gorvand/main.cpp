// gorvand: the paired sync coordinator. Builds its components, then runs the main queue.
#include "daemons/paired-sync/gorvand/PSDaemon.h"
#include "platform/base/Files.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"

int main() {
  const auto& log = platform::log::Logger::get("com.orvek.pairedsync", "daemon");
  log.log("gorvand starting");
  platform::launch::DaemonSpec spec;
  spec.name = "gorvand";
  spec.log = &log;
  // One gorvand per device root, before any of its files is read: a second one (on another
  // bus, where its names are free) would resume the first one's session beside it and
  // write the same resume context and sync state. The lock lasts as long as the process.
  spec.stateFolder = platform::files::devicePath(gorvand::kStateDirectory);
  // The daemon defers a SIGTERM while a session needs it, and relaunches through its
  // keep-alive file: its own handler decides.
  spec.termination = platform::launch::TerminationPolicy::Custom;
  std::shared_ptr<gorvand::PSDaemon> daemon;
  spec.onTermination = [&] {
    if (daemon) daemon->sigTermHandler();
  };
  spec.start = [&](platform::launch::DaemonContext&) {
    daemon = gorvand::PSDaemon::sharedInstance();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

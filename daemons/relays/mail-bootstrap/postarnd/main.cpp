// postarnd: keeps the mail application up for the wrist device's mail traffic. The bus
// starts it for the mail services' wake names; every start, every wake and the
// termination signal launch the mail application in the background when it does not run.
#include "daemons/relays/mail-bootstrap/daemon/PMBootstrap.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"

int main() {
  platform::log::Logger::get("com.orvek.lettrane", "sync").debug("postarnd launching...");
  auto environment = postarnd::PMBootstrap::Environment::production();
  auto queue = environment.queue;
  auto bootstrap = postarnd::PMBootstrap::create(std::move(environment));
  platform::launch::DaemonSpec spec;
  spec.name = "postarnd";
  // The bootstrap ends the process itself once the mail application is launched. Taken
  // before the start, so that a termination while the names are taken still launches the
  // mail application (the handler waits behind the start on the queue).
  spec.termination = platform::launch::TerminationPolicy::Custom;
  spec.onTermination = [queue, bootstrap] { queue->async([bootstrap] { bootstrap->terminate(); }); };
  spec.start = [&](platform::launch::DaemonContext&) {
    bool started = false;
    queue->sync([&] { started = bootstrap->start(); });
    return started ? 0 : 1;
  };
  return platform::launch::runDaemon(std::move(spec));
}

// closind: warns the user when the leash to the paired wrist device breaks, and takes the
// warning away when it holds again. It serves nobody: the notification service starts it
// through its bus name when a wrist device pairs or becomes active, or when the registry
// daemon starts (closind's CMakeLists.txt); it then runs until it is stopped.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "daemons/pairing-helpers/closind/LPCompanionProximity.h"
#include "platform/bluetooth/Radio.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/EventStream.h"
#include "platform/log/Log.h"

namespace {
constexpr const char* kClosindBusName = "com.orvek.pairingsupport.closind";
auto& daemonLog() { return platform::log::Logger::get("com.orvek.pairingsupport", "closind"); }
}  // namespace

int main() {
  auto main = platform::dispatch::Queue::main();
  auto term = platform::dispatch::SignalSource::create(SIGTERM, main);
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  // The name is what the bus starts closind by; it accepts no peer (no delegate). Held by
  // another process, it means a leash daemon already runs: two would warn twice.
  auto listener = platform::ipc::Listener::create(kClosindBusName);
  listener->setQueue(main);
  if (auto owned = listener->resumeOwningName(); !owned.ok()) {
    daemonLog().error("closind cannot own the name %{public}@ (%{public}@): another closind runs; exiting",
                      std::string(kClosindBusName), owned.error().description());
    platform::dispatch::endWorkBeforeExit();
    return EXIT_FAILURE;
  }
  // The launch notifications only start the daemon; taking them tells the notification
  // service that this process has them, so it does not start another.
  auto events = platform::launch::subscribeToNotificationEvents(main, [](const platform::launch::Event& event) {
    daemonLog().log("Started or woken for %{public}@", event.name);
  });
  if (!events.ok()) daemonLog().error("No launch events: %{public}@", events.error().description());
  std::shared_ptr<closind::LPCompanionProximity> daemon;
  // On the simulated air one program holds a device, and the registry daemon holds the
  // phone's: the leash listens through a device of its own beside it.
  auto host = platform::bluetooth::Host::create(platform::bluetooth::Radio::processDefault(), "phone-leash");
  main->async([&] {
    daemon = closind::LPCompanionProximity::create(main, host);
    std::printf("ready user-study=%d\n", daemon->userStudyMode() ? 1 : 0);
    std::fflush(stdout);
  });
  platform::dispatch::runMain();
  if (daemon) daemon->teardown();
  if (events.ok()) events.value().reset();
  listener->invalidate();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

// closind: warns the user when the leash to the paired wrist device breaks, and takes the
// warning away when it holds again. It serves nobody: the notification service starts it
// through its bus name when a wrist device pairs or becomes active, or when the registry
// daemon starts (closind's CMakeLists.txt); it then runs until it is stopped.
#include <memory>
#include <string>

#include "daemons/pairing-helpers/closind/LPCompanionProximity.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Daemon.h"
#include "platform/launch/EventStream.h"
#include "platform/log/Log.h"

namespace {
constexpr const char* kClosindBusName = "com.orvek.pairingsupport.closind";
auto& daemonLog() { return platform::log::Logger::get("com.orvek.pairingsupport", "closind"); }
}  // namespace

int main() {
  auto main = platform::dispatch::Queue::main();
  platform::launch::DaemonSpec spec;
  spec.name = "closind";
  spec.log = &daemonLog();
  // The name is what the bus starts closind by; it accepts no peer (no delegate). Held by
  // another process, it means a leash daemon already runs: two would warn twice.
  spec.busNames = {kClosindBusName};
  std::unique_ptr<platform::launch::EventSubscription> events;
  std::shared_ptr<closind::LPCompanionProximity> daemon;
  std::shared_ptr<platform::ipc::Listener> listener;
  spec.start = [&](platform::launch::DaemonContext& context) {
    listener = context.listener(kClosindBusName);
    // The launch notifications only start the daemon; taking them tells the notification
    // service that this process has them, so it does not start another.
    auto subscribed = platform::launch::subscribeToNotificationEvents(main, [](const platform::launch::Event& event) {
      daemonLog().log("Started or woken for %{public}@", event.name);
    });
    if (!subscribed.ok()) {
      daemonLog().error("No launch events: %{public}@", subscribed.error().description());
    } else {
      events = std::move(subscribed.value());
    }
    main->async([&] {
      daemon = closind::LPCompanionProximity::create(closind::LPCompanionProximity::Environment::production());
    });
    return 0;
  };
  spec.readinessLine = [&] { return std::string("ready user-study=") + (daemon->userStudyMode() ? "1" : "0"); };
  spec.stop = [&] {
    if (daemon) daemon->teardown();
    events.reset();
    listener->invalidate();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

// A daemon started on demand by the notification "platform.launch.test.wake" (see the
// CMakeLists). For each event of its stream it publishes, through notification states,
// how many events it has had and its process identifier, then posts
// "platform.launch.test.daemon.event" so that the test knows. While the state of
// "platform.launch.test.daemon.stall" is not 0, it instead publishes its process
// identifier as "platform.launch.test.daemon.handling" and never returns from the
// handler, as a daemon killed in the middle of an event would.
#include <unistd.h>

#include <cstdint>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/EventStream.h"
#include "platform/notify/Notify.h"

using namespace platform;

int main() {
  auto queue = dispatch::Queue::main();
  // Owning the bus name completes the start that the notification service asked for.
  auto listener = ipc::Listener::create("platform.launch.test.Daemon");
  listener->setQueue(queue);
  listener->resume();

  auto count = notify::registerCheck("platform.launch.test.daemon.count");
  auto pid = notify::registerCheck("platform.launch.test.daemon.pid");
  auto last = notify::registerCheck("platform.launch.test.daemon.wake-count");
  auto stall = notify::registerCheck("platform.launch.test.daemon.stall");
  auto handling = notify::registerCheck("platform.launch.test.daemon.handling");
  if (!count.ok() || !pid.ok() || !last.ok() || !stall.ok() || !handling.ok()) return 1;
  notify::setState(pid.token, static_cast<std::uint64_t>(getpid()));

  std::uint64_t events = 0;
  std::uint64_t wakes = 0;
  auto subscription = launch::subscribeToNotificationEvents(queue, [&](const launch::Event& event) {
    if (notify::getState(stall.token).state != 0) {
      notify::setState(handling.token, static_cast<std::uint64_t>(getpid()));
      for (;;) ::pause();
    }
    ++events;
    if (event.stream == launch::kNotificationEventStream && event.name == "platform.launch.test.wake") ++wakes;
    notify::setState(count.token, events);
    notify::setState(last.token, wakes);
    notify::post("platform.launch.test.daemon.event");
  });
  if (!subscription.ok()) return 1;
  dispatch::runMain();
  return 0;
}

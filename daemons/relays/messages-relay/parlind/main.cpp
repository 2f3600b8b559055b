// parlind: copies the device salt and the canned replies to the paired wrist device in the
// sync coordinator's sessions and its background activities, and passes on the request to
// remove the dynamic dictionaries. The bus starts it for the coordinator's sessions; the
// notification service for the removal notification.
#include "daemons/relays/messages-relay/daemon/PRParlindDaemon.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace {
// A small archive crosses the link in well under this; a lost report must not hold the
// session for the coordinator's whole time-out.
constexpr double kArchiveSendTimeoutSeconds = 120;
}  // namespace

int main() {
  platform::log::Logger::get("com.orvek.parlind", "parlind").info("Starting up…");
  auto queue = platform::dispatch::Queue::serial("com.orvek.parlind");
  auto service = messagesrelay::PRCompanionRVXService::create(queue, kArchiveSendTimeoutSeconds);
  auto daemon = messagesrelay::PRParlindDaemon::create(messagesrelay::PRParlindDaemon::defaultConfig(), service,
                                                       messagesrelay::PRVeskCryptographer::sharedCryptographer(), queue);
  platform::Status started = platform::ok();
  queue->sync([&] { started = daemon->start(); });
  if (!started.ok()) {
    platform::log::Logger::get("com.orvek.parlind", "parlind")
        .error("Cannot start: %{public}@", started.error().description());
    platform::dispatch::endWorkBeforeExit();
    return 1;
  }
  platform::dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

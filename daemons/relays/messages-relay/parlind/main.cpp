// parlind: copies the device salt and the canned replies to the paired wrist device in the
// sync coordinator's sessions and its background activities, and passes on the request to
// remove the dynamic dictionaries. The bus starts it for the coordinator's sessions; the
// notification service for the removal notification.
#include "daemons/relays/messages-relay/daemon/PRParlindDaemon.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"

namespace {
// A small archive crosses the link in well under this; a lost report must not hold the
// session for the coordinator's whole time-out.
constexpr double kArchiveSendTimeoutSeconds = 120;
}  // namespace

int main() {
  const auto& log = platform::log::Logger::get("com.orvek.parlind", "parlind");
  log.info("Starting up…");
  platform::launch::DaemonSpec spec;
  spec.name = "parlind";
  spec.log = &log;
  std::shared_ptr<messagesrelay::PRVeskCryptographer> cryptographer;
  std::shared_ptr<messagesrelay::PRParlindDaemon> daemon;
  spec.start = [&](platform::launch::DaemonContext&) {
    auto queue = platform::dispatch::Queue::serial("com.orvek.parlind");
    auto service = messagesrelay::PRCompanionRVXService::create(queue, kArchiveSendTimeoutSeconds);
    cryptographer = std::make_shared<messagesrelay::PRVeskCryptographer>();
    messagesrelay::PRVeskCryptographer::setSharedCryptographer(cryptographer);
    daemon = messagesrelay::PRParlindDaemon::create(messagesrelay::PRParlindDaemon::Environment::production(), service,
                                                    *cryptographer, queue);
    platform::Status started = platform::ok();
    queue->sync([&] { started = daemon->start(); });
    if (!started.ok()) {
      log.error("Cannot start: %{public}@", started.error().description());
      return 1;
    }
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}

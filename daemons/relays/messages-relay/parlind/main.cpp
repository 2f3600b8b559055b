// parlind: copies the device salt and the canned replies to the paired wrist device in the
// sync coordinator's sessions and its background activities, and passes on the request to
// remove the dynamic dictionaries. The bus starts it for the coordinator's sessions; the
// notification service for the removal notification.
#include "daemons/relays/messages-relay/daemon/PRParlindDaemon.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"

int main() {
  const auto& log = platform::log::Logger::get("com.orvek.parlind", "parlind");
  log.info("Starting up…");
  platform::launch::DaemonSpec spec;
  spec.name = "parlind";
  spec.log = &log;
  std::shared_ptr<messagesrelay::PRVeskCryptographer> cryptographer;
  std::shared_ptr<messagesrelay::PRParlindDaemon> daemon;
  spec.start = [&](platform::launch::DaemonContext&) {
    auto environment = messagesrelay::PRParlindDaemon::Environment::production();
    auto queue = environment.queue;
    cryptographer = environment.cryptographer;
    messagesrelay::PRVeskCryptographer::setSharedCryptographer(cryptographer);
    daemon = messagesrelay::PRParlindDaemon::create(std::move(environment));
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

// plinsett: lets the paired wrist device show and control what the phone plays. It relays
// the player's now-playing state and artwork and carries out the device's media commands.
#include <cstdio>
#include <memory>

#include "daemons/relays/media-relay/daemon/ZMRLinkAgentServer.h"
#include "daemons/relays/media-relay/daemon/ZMRWakeListener.h"
#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Daemon.h"
#include "platform/launch/EventStream.h"
#include "platform/log/Log.h"
#include "platform/registry-client/ZRVersions.h"

mediarelay::ZMRLinkAgentServer::Environment mediarelay::ZMRLinkAgentServer::Environment::production() {
  Environment config;
  config.queue = platform::dispatch::Queue::serial(mediarelay::kZMRAgentQueueLabel, platform::dispatch::QoS::UserInitiated);
  config.player = platform::media::DemoPlayer::load(config.queue);
  config.center = platform::media::MediaMessageCenter::create(config.queue);
  config.resultsDirectory = platform::files::devicePath("/var/mobile/Library/Caches/com.orvek.plinsett/PerformanceResults");
  config.openSuspended = [](const std::string& bundleIdentifier,
                            std::function<void(std::optional<platform::Error>)> result) {
    platform::Dictionary options;
    options.set(platform::apps::RHVOpenApplicationOptionKeyActivateSuspended, platform::Value(true));
    platform::apps::RHVSystemService::sharedService()->openApplication(
        bundleIdentifier, options, [result](const std::optional<platform::Error>& error) { result(error); });
  };
  // The active device as the messaging service knows it: no registry round trip on start.
  config.activeDeviceVersion = [center = config.center]() -> std::uint32_t {
    return platform::registry::ZRRawVersionFromString(center->defaultPairedDeviceVersion());
  };
  return config;
}

int main() {
  auto& log = platform::log::Logger::get("com.orvek.veskmusic", "VeskPlivora");
  platform::launch::DaemonSpec spec;
  spec.name = "plinsett";
  spec.log = &log;
  // The refreshes hold transactions; SIGTERM ends the process with status 0 all the same.
  spec.termination = platform::launch::TerminationPolicy::ExitAtOnce;
  spec.onTermination = [&log] { log.log("Received SIGTERM; exiting."); };
  std::shared_ptr<mediarelay::ZMRLinkAgentServer> agent;
  std::shared_ptr<mediarelay::ZMRWakeListener> wake;
  std::unique_ptr<platform::launch::EventSubscription> events;
  spec.start = [&](platform::launch::DaemonContext&) {
    auto config = mediarelay::ZMRLinkAgentServer::Environment::production();
    auto queue = config.queue;
    agent = mediarelay::ZMRLinkAgentServer::create(std::move(config));
    agent->start();
    // The wake name last: the service is open by the time a wake is answered.
    wake = std::make_shared<mediarelay::ZMRWakeListener>(queue);
    bool listening = false;
    queue->sync([&] { listening = wake->start(); });
    if (!listening) return 1;
    // The launch events of the notification broadcast that start this process are only
    // logged; subscribing waits for the notification service, so it comes after the wake
    // and the readiness line.
    platform::dispatch::Queue::main()->async([&] {
      platform::dispatch::Queue::main()->async([&] {
        auto subscribed = platform::launch::subscribeToNotificationEvents(
            platform::dispatch::Queue::main(), [&log](const platform::launch::Event& event) {
              log.log("[LinkAgent] Launch event %{public}@: %{public}@", event.stream, event.name);
            });
        if (!subscribed.ok()) {
          log.error("[LinkAgent] No launch events: %{public}@", subscribed.error().description());
          return;
        }
        events = std::move(subscribed.value());
      });
    });
    return 0;
  };
  spec.readinessLine = [] { return std::string("ready"); };
  return platform::launch::runDaemon(std::move(spec));
}

// plinsett: lets the paired wrist device show and control what the phone plays. It relays
// the player's now-playing state and artwork and carries out the device's media commands.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "daemons/relays/media-relay/daemon/ZMRLinkAgentServer.h"
#include "daemons/relays/media-relay/daemon/ZMRWakeListener.h"
#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/launch/EventStream.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"
#include "platform/registry-client/ZRVersions.h"

int main() {
  // The refreshes hold transactions; the termination handler below keeps the signal all
  // the same and ends the process with status 0.
  platform::launch::installTerminationHandler();
  ::signal(SIGTERM, SIG_IGN);
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] {
    platform::log::Logger::get("com.orvek.veskmusic", "VeskPlivora").log("Received SIGTERM; exiting.");
    std::_Exit(0);
  });
  term->start();
  auto queue = platform::dispatch::Queue::serial(mediarelay::kZMRAgentQueueLabel, platform::dispatch::QoS::UserInitiated);
  mediarelay::ZMRLinkAgentServer::Config config;
  config.queue = queue;
  config.player = platform::media::DemoPlayer::load(queue);
  config.center = platform::media::MediaMessageCenter::create(queue);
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
  auto agent = mediarelay::ZMRLinkAgentServer::create(std::move(config));
  agent->start();
  // The wake name last: the service is open by the time a wake is answered.
  auto wake = std::make_shared<mediarelay::ZMRWakeListener>(queue);
  bool listening = false;
  queue->sync([&] { listening = wake->start(); });
  if (!listening) {
    platform::dispatch::endWorkBeforeExit();
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // The launch events of the notification broadcast that start this process are only
  // logged; subscribing waits for the notification service, so it comes after the wake.
  std::unique_ptr<platform::launch::EventSubscription> events;
  platform::dispatch::Queue::main()->async([&events] {
    auto subscribed = platform::launch::subscribeToNotificationEvents(
        platform::dispatch::Queue::main(), [](const platform::launch::Event& event) {
          platform::log::Logger::get("com.orvek.veskmusic", "VeskPlivora")
              .log("[LinkAgent] Launch event %{public}@: %{public}@", event.stream, event.name);
        });
    if (!subscribed.ok()) {
      platform::log::Logger::get("com.orvek.veskmusic", "VeskPlivora")
          .error("[LinkAgent] No launch events: %{public}@", subscribed.error().description());
      return;
    }
    events = std::move(subscribed.value());
  });
  platform::dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

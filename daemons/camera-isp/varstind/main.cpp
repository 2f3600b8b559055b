// varstind: the camera signal processor's daemon. The driver's launch event starts it; it
// loads the processor's firmware, then serves the camera's clients until SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "daemons/camera-isp/varstind/J58ISPServicesAssistant.h"
#include "daemons/camera-isp/varstind/J58ISPStatistics.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/launch/EventStream.h"
#include "platform/log/Log.h"

int main() {
  // Firmware load and its data files print progress lines; they go out as they are made.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto& log = platform::log::Logger::get("com.orvek.isp", "varstind");
  J58ISP::J58ISPServicesEnvironment environment;
  auto queue = platform::dispatch::Queue::serial("com.orvek.varstind");
  environment.queue = queue;
  environment.persistPath = platform::files::devicePath(J58ISP::kPersistPhonePath);
  environment.reportStatistics = J58ISP::reportNacrelStatsResults;
  auto assistant = std::make_shared<J58ISP::J58ISPServicesAssistant>(std::move(environment));
  if (std::uint32_t rc = assistant->InitializeServices(); rc != 0) {
    log.error("Unable to initialize services");
    assistant.reset();
    platform::dispatch::endWorkBeforeExit();
    return static_cast<int>(rc);
  }
  ::signal(SIGTERM, SIG_IGN);
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([&log] {
    log.log("Received SIGTERM - exiting");
    std::_Exit(0);
  });
  term->start();
  bool listening = false;
  queue->sync([&] { listening = assistant->listen(); });
  if (!listening) {
    log.error("Unable to begin server");
    platform::dispatch::endWorkBeforeExit();
    return 1;
  }
  // The driver's matching events: the launch that started this process comes first.
  // The assistant's own queue takes every event, as it takes every request.
  std::weak_ptr<J58ISP::J58ISPServicesAssistant> weak = assistant;
  auto events = platform::launch::subscribeToNotificationEvents(
      queue,
      [weak](const platform::launch::Event& event) {
        if (auto self = weak.lock()) self->handleEvent(event.name);
      },
      {J58ISP::kLaunchEvent, J58ISP::kDestroyEvent});
  if (!events.ok()) log.error("No driver events: %{public}@", events.error().description());
  std::printf("ready\n");
  platform::dispatch::runMain();
  platform::dispatch::endWorkBeforeExit();
  return 0;
}

// varstind: the camera signal processor's daemon. The driver's launch event starts it; it
// loads the processor's firmware, then serves the camera's clients until SIGTERM.
#include <malloc.h>

#include <cstdio>
#include <memory>

#include "daemons/camera-isp/device/J58ISPImageCompensator.h"
#include "daemons/camera-isp/nacrel/PCECalibration.h"
#include "daemons/camera-isp/varstind/J58ISPPersistentData.h"
#include "daemons/camera-isp/varstind/J58ISPPhotometerManager.h"
#include "daemons/camera-isp/varstind/J58ISPServicesAssistant.h"
#include "daemons/camera-isp/varstind/J58ISPStatistics.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Daemon.h"
#include "platform/launch/EventStream.h"
#include "platform/log/Log.h"

J58ISP::J58ISPServicesAssistant::Environment J58ISP::J58ISPServicesAssistant::Environment::production() {
  J58ISPServicesAssistant::Environment environment;
  environment.queue = platform::dispatch::Queue::serial("com.orvek.varstind");
  environment.persistPath = platform::files::devicePath(J58ISP::kPersistPhonePath);
  environment.reportStatistics = J58ISP::reportNacrelStatsResults;
  // The light sensor's flicker, told to the firmware while client processes are connected.
  auto photometer = std::make_shared<std::unique_ptr<J58ISP::J58ISPPhotometerManager>>();
  environment.startPhotometer = [photometer](J58ISP::J58ISPDevice* device) {
    *photometer = std::make_unique<J58ISP::J58ISPPhotometerManager>(device);
  };
  environment.stopPhotometer = [photometer] { photometer->reset(); };
  return environment;
}

int main() {
  // Firmware load and its data files print progress lines; they go out as they are made.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The geometry check builds and drops Jacobians of megabytes dozens of times: left to the
  // allocator's defaults, each drop hands the heap's top back to the system and the next
  // build faults it in again, a third of the check's time. The heap keeps what the check
  // used until the work item is done; the work processor gives it back then.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  const auto& log = platform::log::Logger::get("com.orvek.isp", "varstind");
  platform::launch::DaemonSpec spec;
  spec.name = "varstind";
  spec.log = &log;
  spec.termination = platform::launch::TerminationPolicy::ExitAtOnce;
  spec.onTermination = [&log] { log.log("Received SIGTERM - exiting"); };
  std::shared_ptr<J58ISP::ALSParameters> lensShadingParameters;
  std::shared_ptr<J58ISP::J58ISPServicesAssistant> assistant;
  std::unique_ptr<platform::launch::EventSubscription> events;
  spec.start = [&](platform::launch::DaemonContext&) -> int {
    // Only this daemon writes its state and the depth camera's extracted files, so what an
    // earlier process's interrupted write left behind is swept before anything is written.
    for (const auto& folder : {platform::files::devicePath(J58ISP::kPersistPhonePath).parent_path(),
                               platform::files::devicePath(J58ISP::kNacrelFolder)}) {
      if (const std::size_t swept = platform::files::removeAtomicWriteTemporaries(folder)) {
        log.log("Removed %zu unfinished writes from %{public}@", swept, folder.string());
      }
    }
    // The lens-shading tunables every capture's analysis reads, before any capture is made.
    lensShadingParameters = std::make_shared<J58ISP::ALSParameters>();
    J58ISP::ALSParameters::setShared(lensShadingParameters);
    auto environment = J58ISP::J58ISPServicesAssistant::Environment::production();
    auto queue = environment.queue;
    assistant = std::make_shared<J58ISP::J58ISPServicesAssistant>(std::move(environment));
    if (std::uint32_t rc = assistant->InitializeServices(); rc != 0) {
      log.error("Unable to initialize services");
      assistant.reset();
      return static_cast<int>(rc);
    }
    bool listening = false;
    queue->sync([&] { listening = assistant->listen(); });
    if (!listening) {
      log.error("Unable to begin server");
      return 1;
    }
    // The driver's matching events: the launch that started this process comes first.
    // The assistant's own queue takes every event, as it takes every request.
    std::weak_ptr<J58ISP::J58ISPServicesAssistant> weak = assistant;
    auto subscribed = platform::launch::subscribeToNotificationEvents(
        queue,
        [weak](const platform::launch::Event& event) {
          if (auto self = weak.lock()) self->handleEvent(event.name);
        },
        {J58ISP::kLaunchEvent, J58ISP::kDestroyEvent});
    if (!subscribed.ok()) {
      log.error("No driver events: %{public}@", subscribed.error().description());
    } else {
      events = std::move(subscribed.value());
    }
    return 0;
  };
  spec.readinessLine = [] { return std::string("ready"); };
  return platform::launch::runDaemon(std::move(spec));
}

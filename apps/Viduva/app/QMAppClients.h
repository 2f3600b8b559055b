// The clients of other processes that Viduva's application object is made with. The
// executable gives none, and health-service is then reached on the session bus as before;
// a test that runs the app with no bus hands an in-process one (a FakeService's client).
#pragma once

#include <memory>
#include <optional>

#include "platform/health/SMHealthService.h"
#include "platform/health/SMHealthStore.h"
#include "platform/ipc/Client.h"

namespace viduva {

struct QMAppClients {
  // health-service, for the container's store. None: a connection on the bus.
  std::optional<platform::ipc::Client<platform::health::SMHealthServiceInterface>> health;
  // The line back health-service's pushes of changes come on to a store on `health`. None:
  // no pushes reach it, so a long-running query answers its first run only.
  std::shared_ptr<platform::health::SMHealthPushes> healthPushes;
};

}  // namespace viduva

// The clients of other processes that Viduva's application object is made with. The
// executable gives none, and health-service is then reached on the session bus as before;
// a test that runs the app with no bus hands an in-process one (a FakeService's client).
#pragma once

#include <optional>

#include "platform/health/SMHealthService.h"
#include "platform/ipc/Client.h"

namespace viduva {

struct QMAppClients {
  // health-service, for the container's store. None: a connection on the bus. A store on
  // a client given hears no pushes, so a long-running query answers its first run only.
  std::optional<platform::ipc::Client<platform::health::SMHealthServiceInterface>> health;
};

}  // namespace viduva

// The phone side's service in the wrist-sim tests that talk to wrist-sim through the link
// service: the echo handler's ping service, with its responses handed to the test's
// recorder and the recorder as its delegate.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"
#include "tools/wrist-sim/EchoHandler.h"

namespace wristsim {

// `recorder` takes the responses of `type` (its response()) and, on `queue`, what the
// service tells its delegate; the service holds it weakly for the responses.
template <class Recorder>
std::shared_ptr<platform::messaging::RVXService> pingService(const std::shared_ptr<Recorder>& recorder,
                                                             const std::shared_ptr<platform::dispatch::Queue>& queue,
                                                             std::uint16_t type) {
  auto service = std::make_shared<platform::messaging::RVXService>(kPingService);
  std::weak_ptr<Recorder> weak = recorder;
  service->setProtobufActionForIncomingResponsesOfType(
      [weak](const std::shared_ptr<platform::messaging::RVXProtobuf>& p) {
        if (auto r = weak.lock()) r->response(p);
      },
      type);
  service->addDelegate(recorder, queue);
  return service;
}

}  // namespace wristsim

// The generic answerer: every request gets a response of the same service and type that
// carries the request's payload unchanged (and of the same payload kind). Responses that
// reach the device are only logged.
#pragma once

#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

// The service the device answers with the echo handler unless told otherwise; the demo
// and the tests ping it.
inline constexpr const char* kPingService = "com.orvek.private.wristsim.ping";

class EchoHandler : public ServiceHandler {
 public:
  void handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) override;
};

}  // namespace wristsim

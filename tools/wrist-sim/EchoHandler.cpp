/*
 * Sends each incoming request's payload back through the outbox as a response to it, and ends the
 * exchange when the incoming message is itself a response.
 */
#include "tools/wrist-sim/EchoHandler.h"

#include "platform/log/Log.h"

namespace wristsim {
namespace {
auto& echoLog() { return platform::log::Logger::get("com.orvek.wristsim", "echo"); }
}  // namespace

void EchoHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  // Must come before the answer below: if responses were echoed too, two echoing ends would answer
  // each other without end.
  if (message.isResponse) {
    echoLog().info("Response %{public}@ of %{public}@ type %u (%zu bytes)", message.inReplyTo, message.service,
                   message.type, message.payload.size());
    return;
  }
  SendParameters parameters;
  parameters.payloadKind = message.payloadKind;
  std::string identifier = outbox->respond(message, message.payload, parameters);
  echoLog().log("Echoed %{public}@ of %{public}@ type %u (%zu bytes) as %{public}@", message.identifier,
                message.service, message.type, message.payload.size(), identifier);
}

}  // namespace wristsim

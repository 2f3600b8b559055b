/*
 * Out-of-line helpers for the endpoint template: the two loggers return, so receiving goes on
 * after a bad message, while a wrong binding ends the process.
 */
#include "platform/messaging/peer/Endpoint.h"

#include <cstdio>

#include "platform/log/Log.h"

namespace platform::messaging::peer::internal {
namespace {

const log::Logger& peerLog() { return log::Logger::get("com.orvek.rvx", "peer"); }

}  // namespace

void logUndecodable(const char* service, const Undecodable& what) {
  // The identifier is empty for an answer a waiting request took, as requestBytes() sees only its
  // bytes.
  peerLog().error("A %{public}@ %{public}@ of type %d on %{public}@ does not decode (%{public}@); nobody handles it",
                  what.message, what.isResponse ? "answer" : "request", static_cast<int>(what.type), service,
                  what.identifier);
}

void logUnhandled(const char* service, const Envelope& envelope, const char* why) {
  // A response is logged under the request it answers, so one identifier finds both.
  peerLog().log("A %{public}@ of type %d on %{public}@ (%{public}@) is dropped: %{public}@",
                envelope.isResponse ? "response" : "request", static_cast<int>(envelope.type), service,
                envelope.isResponse ? envelope.inReplyTo : envelope.identifier, why);
}

void bindingFault(const char* service, const char* message, const char* why) {
  // Goes to stderr, which is unbuffered, because abort() need not flush streams.
  std::fprintf(stderr, "peer binding of %s on %s: %s\n", message, service, why);
  std::abort();
}

}  // namespace platform::messaging::peer::internal

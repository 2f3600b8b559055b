#include "tools/wrist-sim/PeerSide.h"

namespace wristsim {

platform::Result<std::string> PeerOutboxTransport::send(std::uint16_t type, platform::Data payload,
                                                        const peer::SendOptions& options) {
  auto outbox = outbox_.lock();
  SendParameters parameters;
  parameters.priority = options.priority;
  parameters.expectsResponse = options.expectsResponse;
  std::string identifier = outbox ? outbox->send(service_, type, std::move(payload), parameters) : std::string();
  if (identifier.empty()) return peer::peerError(peer::PeerError::NotSent, "the link is down");
  return identifier;
}

platform::Result<std::string> PeerOutboxTransport::respond(const peer::Envelope& request, platform::Data payload,
                                                       std::int64_t priority, double) {
  auto outbox = outbox_.lock();
  Message answered;
  answered.service = service_;
  answered.type = request.type;
  answered.identifier = request.identifier;
  SendParameters parameters;
  parameters.priority = priority;
  std::string identifier = outbox ? outbox->respond(answered, std::move(payload), parameters) : std::string();
  if (identifier.empty()) return peer::peerError(peer::PeerError::NotSent, "the answer did not leave");
  return identifier;
}

peer::Envelope envelopeOf(const Message& message) {
  peer::Envelope envelope;
  envelope.type = message.type;
  envelope.isResponse = message.isResponse;
  envelope.payload = message.payload;
  envelope.identifier = message.identifier;
  envelope.inReplyTo = message.inReplyTo;
  envelope.expectsResponse = message.expectsResponse;
  return envelope;
}

}  // namespace wristsim

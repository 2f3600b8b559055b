#include "tools/wrist-sim/PeerSide.h"

#include <cmath>

#include "platform/base/Value.h"

namespace wristsim {

platform::Result<std::string> PeerOutboxTransport::send(std::uint16_t type, platform::Data payload,
                                                        const peer::SendOptions& options) {
  auto outbox = outbox_.lock();
  SendParameters parameters;
  parameters.payloadKind = payloadKind_;
  parameters.priority = options.priority;
  parameters.expectsResponse = options.expectsResponse;
  parameters.subService = options.subService;
  parameters.identifier = options.identifier;
  parameters.wantsClientAck = options.wantsClientAck;
  std::string identifier = outbox ? outbox->send(service_, type, std::move(payload), parameters) : std::string();
  if (identifier.empty()) return peer::peerError(peer::PeerError::NotSent, "the link is down");
  return identifier;
}

namespace {

platform::Result<std::string> answer(const std::string& service, const std::weak_ptr<Outbox>& to,
                                     const peer::Envelope& request, platform::Data payload,
                                     const SendParameters& parameters) {
  auto outbox = to.lock();
  Message answered;
  answered.service = service;
  answered.type = request.type;
  answered.identifier = request.identifier;
  std::string identifier = outbox ? outbox->respond(answered, std::move(payload), parameters) : std::string();
  if (identifier.empty()) return peer::peerError(peer::PeerError::NotSent, "the answer did not leave");
  return identifier;
}

}  // namespace

platform::Result<std::string> PeerOutboxTransport::respond(const peer::Envelope& request, platform::Data payload,
                                                       std::int64_t priority, double) {
  SendParameters parameters;
  parameters.priority = priority;
  parameters.subService = request.subService;
  return answer(service_, outbox_, request, std::move(payload), parameters);
}

platform::Result<std::string> PeerOutboxTransport::respondAsAsked(const peer::Envelope& request,
                                                              platform::Data payload, std::int64_t priority,
                                                              double timeoutSeconds) {
  SendParameters parameters;
  parameters.priority = priority;
  parameters.subService = request.subService;
  if (std::isfinite(timeoutSeconds) && timeoutSeconds > 0) {
    parameters.absoluteExpiry = platform::Date::now().unixTime() + timeoutSeconds;
  }
  return answer(service_, outbox_, request, std::move(payload), parameters);
}

peer::Envelope envelopeOf(const Message& message) {
  peer::Envelope envelope;
  envelope.type = message.type;
  envelope.isResponse = message.isResponse;
  envelope.payload = message.payload;
  envelope.identifier = message.identifier;
  envelope.inReplyTo = message.inReplyTo;
  envelope.expectsResponse = message.expectsResponse;
  envelope.subService = message.subService;
  return envelope;
}

platform::Result<std::string> respondWithData(const std::weak_ptr<Outbox>& outbox, const std::string& service,
                                              const std::string& identifier, platform::Data payload) {
  Message asked;
  asked.service = service;
  asked.type = 0;
  asked.identifier = identifier;
  SendParameters parameters;
  parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
  auto held = outbox.lock();
  std::string answered = held ? held->respond(asked, std::move(payload), parameters) : std::string();
  if (answered.empty()) return peer::peerError(peer::PeerError::NotSent, "the answer did not leave");
  return answered;
}

platform::Result<std::string> FramedOutboxTransport::send(std::uint16_t type, platform::Data payload,
                                                          const peer::SendOptions& options) {
  auto outbox = outbox_.lock();
  platform::Data frame{static_cast<std::uint8_t>(type & 0xff), static_cast<std::uint8_t>(type >> 8), frameByte_};
  frame.insert(frame.end(), payload.begin(), payload.end());
  SendParameters parameters;
  parameters.payloadKind = platform::messaging::wire::PayloadKind::Data;
  parameters.priority = linkPriority_;
  parameters.expectsResponse = options.expectsResponse;
  std::string identifier = outbox ? outbox->send(service_, 0, std::move(frame), parameters) : std::string();
  if (identifier.empty()) return peer::peerError(peer::PeerError::NotSent, "the link is down");
  return identifier;
}

platform::Result<std::string> FramedOutboxTransport::respond(const peer::Envelope& request, platform::Data payload,
                                                             std::int64_t, double) {
  platform::Data frame{static_cast<std::uint8_t>(request.type & 0xff), static_cast<std::uint8_t>(request.type >> 8)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return respondWithData(outbox_, service_, request.identifier, std::move(frame));
}

std::optional<peer::Envelope> framedEnvelopeOf(const Message& message) {
  const platform::Data& frame = message.payload;
  const std::size_t header = message.isResponse ? 2 : 3;
  if (frame.size() < header) return std::nullopt;
  peer::Envelope envelope = envelopeOf(message);
  envelope.type = static_cast<std::uint16_t>(frame[0] | (frame[1] << 8));
  envelope.payload.assign(frame.begin() + static_cast<std::ptrdiff_t>(header), frame.end());
  return envelope;
}

}  // namespace wristsim

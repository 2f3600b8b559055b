/*
 * Puts a peer's requests and answers on the messaging service, and turns the protobufs it delivers
 * into envelopes. Both ways out first lock the weakly held service and give NotSent once it is
 * gone. A request takes its options from sendOptions(), while answers share one helper with a
 * smaller set that quotes the request they answer. Inbound, envelopeOf() yields the identifier
 * that a later answer hands back to that helper.
 */
#include "platform/messaging/peer/RVXTransport.h"

namespace platform::messaging::peer {

// Sets a key only for what the send chose, so default options give an empty dictionary: a time-out
// of 2 is set as 2.0, one of 0 or less leaves no key.
Dictionary RVXTransport::sendOptions(const SendOptions& send) {
  Dictionary options;
  if (send.expectsResponse) options.set(RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
  if (send.timeoutSeconds > 0) options.set(RVXSendMessageOptionTimeoutKey, Value(send.timeoutSeconds));
  if (send.forceLocalDelivery) options.set(RVXSendMessageOptionForceLocalDeliveryKey, Value(true));
  if (send.bypassPrognel) options.set(RVXSendMessageOptionBypassPrognelKey, Value(true));
  if (!send.prognelIdentifiers.empty()) {
    Array identifiers;
    for (const auto& id : send.prognelIdentifiers) identifiers.emplace_back(id);
    options.set(RVXSendMessageOptionPrognelIdentifiersOverrideKey, Value(std::move(identifiers)));
  }
  if (send.allowCloudDelivery) options.set(RVXSendMessageOptionAllowCloudDeliveryKey, Value(true));
  // A pointer test: null means none, while an empty text would still be set.
  if (send.queueOne) options.set(RVXSendMessageOptionQueueOneIdentifierKey, Value(send.queueOne));
  if (send.reportOnHandover) options.set(RVXSendMessageOptionFireAndForgetKey, Value(true));
  if (!send.subService.empty()) options.set(RVXSendMessageOptionSubServiceKey, Value(send.subService));
  if (!send.identifier.empty()) {
    // The service takes the UUID's 16 bytes; an identifier that is no UUID leaves none, and
    // the service refuses the send.
    auto uuid = Uuid::parse(send.identifier);
    options.set(RVXSendMessageOptionMessageIdentifierKey,
                Value(uuid ? Data(uuid->bytes().begin(), uuid->bytes().end()) : Data()));
  }
  if (send.wantsClientAck) options.set(RVXSendMessageOptionWantsClientAcknowledgementKey, Value(true));
  return options;
}

Result<std::string> RVXTransport::send(std::uint16_t type, Data payload, const SendOptions& options) {
  auto service = service_.lock();
  if (!service) return peerError(PeerError::NotSent, "the messaging service is closed");
  // The false marks a request. The priority goes as an argument of its own, which is why
  // sendOptions() sets no key for it.
  return service->sendProtobuf(RVXProtobuf(std::move(payload), type, false), {destination_}, options.priority,
                               sendOptions(options));
}

namespace {

Result<std::string> answer(const std::weak_ptr<RVXService>& to, const std::string& destination,
                           const Envelope& request, Data payload, std::int64_t priority, double timeoutSeconds,
                           bool localOnly) {
  auto service = to.lock();
  if (!service) return peerError(PeerError::NotSent, "the messaging service is closed");
  Dictionary options{{RVXSendMessageOptionPeerResponseIdentifierKey, Value(request.identifier)}};
  if (timeoutSeconds > 0) options.set(RVXSendMessageOptionTimeoutKey, Value(timeoutSeconds));
  if (localOnly) options.set(RVXSendMessageOptionForceLocalDeliveryKey, Value(true));
  if (!request.subService.empty()) options.set(RVXSendMessageOptionSubServiceKey, Value(request.subService));
  // The answer leaves under the type in the envelope, so a caller whose answers have a type of
  // their own must put that type there first.
  return service->sendProtobuf(RVXProtobuf(std::move(payload), request.type, true), {destination}, priority,
                               options);
}

}  // namespace

Result<std::string> RVXTransport::respond(const Envelope& request, Data payload, std::int64_t priority,
                                          double timeoutSeconds) {
  return answer(service_, destination_, request, std::move(payload), priority, timeoutSeconds, false);
}

Result<std::string> RVXTransport::respondLocalOnly(const Envelope& request, Data payload, std::int64_t priority,
                                                   double timeoutSeconds) {
  return answer(service_, destination_, request, std::move(payload), priority, timeoutSeconds, true);
}

Envelope envelopeOf(const RVXProtobuf& protobuf) {
  const auto& context = protobuf.context();
  Envelope envelope;
  envelope.type = protobuf.type();
  envelope.isResponse = protobuf.isResponse();
  envelope.payload = protobuf.data();
  // A request is known by the identifier its answer must quote, a response by its own. Swapping
  // them would make answer() quote an identifier the asker does not wait for.
  envelope.identifier = protobuf.isResponse() ? context.identifier : context.outgoingResponseIdentifier;
  envelope.inReplyTo = context.incomingResponseIdentifier;
  envelope.fromID = context.fromID;
  envelope.expectsResponse = context.expectsPeerResponse;
  envelope.subService = context.subService;
  return envelope;
}

}  // namespace platform::messaging::peer

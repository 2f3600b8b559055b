// The phone's end of a peer protocol on its messaging service: sends go to the default
// paired device, and the service's protobufs of the protocol's types reach the endpoint.
//
//   auto endpoint = Daemon::makeEndpoint(weakDaemon, queue);
//   peer::attach(*rvxService, endpoint);
//
// The service's send reports and time-outs still go to its delegates; a delegate hands a
// failed one to Endpoint::fail() to end the request waiting on it.
#pragma once

#include <memory>
#include <string>

#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Endpoint.h"

namespace platform::messaging::peer {

class RVXTransport final : public Transport {
 public:
  // The destination is the default paired device, or one device (RVXCopyIDForDevice) for
  // an end whose messages are meant for that device only.
  explicit RVXTransport(std::weak_ptr<RVXService> service, std::string destination = RVXDefaultPairedDevice)
      : service_(std::move(service)), destination_(std::move(destination)) {}
  Result<std::string> send(std::uint16_t type, Data payload, const SendOptions& options) override;
  Result<std::string> respond(const Envelope& request, Data payload, std::int64_t priority,
                              double timeoutSeconds) override;
  Result<std::string> respondLocalOnly(const Envelope& request, Data payload, std::int64_t priority,
                                       double timeoutSeconds) override;
  // The messaging service's options for a request sent so.
  static Dictionary sendOptions(const SendOptions& options);

 private:
  std::weak_ptr<RVXService> service_;
  std::string destination_;
};

Envelope envelopeOf(const RVXProtobuf& protobuf);

// Registers the endpoint's requests and answers with the service (held weakly both ways).
template <Protocol Def>
void attach(RVXService& service, const std::shared_ptr<Endpoint<Def>>& endpoint) {
  endpoint->setTransport(std::make_shared<RVXTransport>(service.weak_from_this()));
  std::weak_ptr<Endpoint<Def>> weak = endpoint;
  auto route = [weak](const std::shared_ptr<RVXProtobuf>& protobuf) {
    if (auto self = weak.lock()) (void)self->receive(envelopeOf(*protobuf));
  };
  for (auto type : endpoint->requestTypes()) service.setProtobufActionForIncomingRequestsOfType(route, type);
  for (auto type : endpoint->responseTypes()) service.setProtobufActionForIncomingResponsesOfType(route, type);
}

// Registers only the answers of the given messages: an end that sends those on a service
// whose requests another part of the daemon takes.
template <Protocol Def, class... M>
void attachAnswers(RVXService& service, const std::shared_ptr<Endpoint<Def>>& endpoint, const M&... messages) {
  endpoint->setTransport(std::make_shared<RVXTransport>(service.weak_from_this()));
  std::weak_ptr<Endpoint<Def>> weak = endpoint;
  auto route = [weak](const std::shared_ptr<RVXProtobuf>& protobuf) {
    if (auto self = weak.lock()) (void)self->receive(envelopeOf(*protobuf));
  };
  (service.setProtobufActionForIncomingResponsesOfType(route, messages.answerType()), ...);
}

}  // namespace platform::messaging::peer

// The phone's end of the media remote's peer protocol on its message center: requests and
// answers leave through the center (which keeps its delivery report and its empty answer
// to a type it does not know), and the center hands the requests of the types the
// endpoint receives to it.
//
//   auto endpoint = ZMRLinkAgentServer::makeEndpoint(weak, queue);
//   attachToCenter(*center, endpoint);
#pragma once

#include <memory>
#include <string>

#include "platform/media/MediaMessageCenter.h"
#include "platform/messaging/peer/Endpoint.h"

namespace mediarelay {

// The center's priority class (1, 2, 3) of a messaging-service priority.
inline int ZMRPriorityClass(std::int64_t priority) { return priority >= 300 ? 1 : priority >= 200 ? 2 : 3; }

template <platform::messaging::peer::Protocol Def>
class ZMRCenterTransport final : public platform::messaging::peer::Transport {
 public:
  using SendOptions = platform::messaging::peer::SendOptions;
  using Envelope = platform::messaging::peer::Envelope;

  explicit ZMRCenterTransport(std::weak_ptr<platform::media::MediaMessageCenter> center) : center_(std::move(center)) {}

  platform::Result<std::string> send(std::uint16_t type, platform::Data payload, const SendOptions& options) override {
    platform::media::MediaSendOptions sending;
    sending.priority = ZMRPriorityClass(options.priority);
    if (options.timeoutSeconds > 0) sending.timeout = options.timeoutSeconds;
    sending.bypassPrognel = options.bypassPrognel;
    sending.expectReply = options.expectsResponse;
    if (options.queueOne) sending.queueOneIdentifier = options.queueOne;
    auto center = center_.lock();
    auto identifier = center ? center->sendMessage(payload, type, sending) : std::nullopt;
    if (!identifier) return platform::messaging::peer::peerError(platform::messaging::peer::PeerError::NotSent, "the center refused it");
    return *identifier;
  }

  // An answer is worth something only to the request waiting for it: never stored for
  // later, and past the throttle when its message says so.
  platform::Result<std::string> respond(const Envelope& request, platform::Data payload, std::int64_t priority,
                                        double timeoutSeconds) override {
    platform::media::MediaSendOptions sending;
    sending.priority = ZMRPriorityClass(priority);
    if (timeoutSeconds > 0) sending.timeout = timeoutSeconds;
    sending.skipStorage = true;
    platform::messaging::peer::forEachMessage<Def>([&](const auto& message) {
      if (message.kAnswered && message.answerType() == request.type) {
        sending.bypassPrognel = message.delivery.bypassPrognel;
      }
    });
    auto center = center_.lock();
    auto identifier =
        center ? center->sendReply(payload, request.type,
                                   platform::media::MediaIncoming{{}, request.type, request.identifier, request.fromID},
                                   sending)
               : std::nullopt;
    if (!identifier) return platform::messaging::peer::peerError(platform::messaging::peer::PeerError::NotSent, "the center refused it");
    return *identifier;
  }

 private:
  std::weak_ptr<platform::media::MediaMessageCenter> center_;
};

// Sends through the center and takes the requests it hands over (held weakly both ways).
template <platform::messaging::peer::Protocol Def>
void attachToCenter(platform::media::MediaMessageCenter& center,
                    const std::shared_ptr<platform::messaging::peer::Endpoint<Def>>& endpoint) {
  endpoint->setTransport(std::make_shared<ZMRCenterTransport<Def>>(center.weak_from_this()));
  std::weak_ptr<platform::messaging::peer::Endpoint<Def>> weak = endpoint;
  for (auto type : endpoint->requestTypes()) {
    center.setMessageHandler(
        [weak](const platform::media::MediaIncoming& incoming) {
          auto self = weak.lock();
          if (!self) return;
          platform::messaging::peer::Envelope envelope;
          envelope.type = incoming.type;
          envelope.payload = incoming.data;
          envelope.identifier = incoming.identifier;
          envelope.fromID = incoming.fromID;
          (void)self->receive(envelope);
        },
        type);
  }
}

}  // namespace mediarelay

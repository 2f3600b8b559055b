// The phone's end of a peer protocol on the media remote's message center: requests and
// answers leave through the center (which keeps its delivery report and its empty answer
// to a type it does not know), and the center hands the requests of the types the
// endpoint receives to it.
//
//   auto endpoint = Agent::makeEndpoint(weak, queue);
//   media::attachToCenter(*center, endpoint);
#pragma once

#include <memory>
#include <string>

#include "platform/media/MediaMessageCenter.h"
#include "platform/messaging/peer/Endpoint.h"

namespace platform::media {

// The center's priority class (1, 2, 3) of a messaging-service priority.
inline int priorityClassOf(std::int64_t priority) { return priority >= 300 ? 1 : priority >= 200 ? 2 : 3; }

template <messaging::peer::Protocol Def>
class MediaPeerTransport final : public messaging::peer::Transport {
 public:
  using SendOptions = messaging::peer::SendOptions;
  using Envelope = messaging::peer::Envelope;

  explicit MediaPeerTransport(std::weak_ptr<MediaMessageCenter> center) : center_(std::move(center)) {}

  Result<std::string> send(std::uint16_t type, Data payload, const SendOptions& options) override {
    MediaSendOptions sending;
    sending.priority = priorityClassOf(options.priority);
    if (options.timeoutSeconds > 0) sending.timeout = options.timeoutSeconds;
    sending.bypassPrognel = options.bypassPrognel;
    sending.expectReply = options.expectsResponse;
    if (options.queueOne) sending.queueOneIdentifier = options.queueOne;
    auto center = center_.lock();
    auto identifier = center ? center->sendMessage(payload, type, sending) : std::nullopt;
    if (!identifier) return messaging::peer::peerError(messaging::peer::PeerError::NotSent, "the center refused it");
    return *identifier;
  }

  // An answer is worth something only to the request waiting for it: never stored for
  // later, and past the throttle when its message says so.
  Result<std::string> respond(const Envelope& request, Data payload, std::int64_t priority,
                                        double timeoutSeconds) override {
    MediaSendOptions sending;
    sending.priority = priorityClassOf(priority);
    if (timeoutSeconds > 0) sending.timeout = timeoutSeconds;
    sending.skipStorage = true;
    messaging::peer::forEachMessage<Def>([&](const auto& message) {
      if (message.kAnswered && message.answerType() == request.type) {
        sending.bypassPrognel = message.delivery.bypassPrognel;
      }
    });
    auto center = center_.lock();
    auto identifier =
        center ? center->sendReply(payload, request.type,
                                   MediaIncoming{{}, request.type, request.identifier, request.fromID},
                                   sending)
               : std::nullopt;
    if (!identifier) return messaging::peer::peerError(messaging::peer::PeerError::NotSent, "the center refused it");
    return *identifier;
  }

 private:
  std::weak_ptr<MediaMessageCenter> center_;
};

// Sends through the center and takes the requests it hands over (held weakly both ways).
template <messaging::peer::Protocol Def>
void attachToCenter(MediaMessageCenter& center,
                    const std::shared_ptr<messaging::peer::Endpoint<Def>>& endpoint) {
  endpoint->setTransport(std::make_shared<MediaPeerTransport<Def>>(center.weak_from_this()));
  std::weak_ptr<messaging::peer::Endpoint<Def>> weak = endpoint;
  for (auto type : endpoint->requestTypes()) {
    center.setMessageHandler(
        [weak](const MediaIncoming& incoming) {
          auto self = weak.lock();
          if (!self) return;
          messaging::peer::Envelope envelope;
          envelope.type = incoming.type;
          envelope.payload = incoming.data;
          envelope.identifier = incoming.identifier;
          envelope.fromID = incoming.fromID;
          (void)self->receive(envelope);
        },
        type);
  }
}

}  // namespace platform::media

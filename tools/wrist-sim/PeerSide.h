// The device's end of a peer protocol (platform/messaging/peer): an endpoint on the
// device's side whose answers and requests leave through the outbox of the message or
// command at hand.
//
//   PeerSide<ChimeProtocol> side;
//   side.endpoint().on(ChimeProtocol::kRing, ...);
//   void handleMessage(const Message& m, const std::shared_ptr<Outbox>& out) override { side.take(m, out); }
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/messaging/peer/Endpoint.h"
#include "tools/wrist-sim/ServiceHandler.h"

namespace wristsim {

namespace peer = platform::messaging::peer;

// Holds the outbox weakly: the device keeps it.
class PeerOutboxTransport final : public peer::Transport {
 public:
  // payloadKind: how the requests travel (a service of raw data or dictionaries says so).
  PeerOutboxTransport(std::string service, std::weak_ptr<Outbox> outbox,
                      platform::messaging::wire::PayloadKind payloadKind = platform::messaging::wire::PayloadKind::Protobuf)
      : service_(std::move(service)), outbox_(std::move(outbox)), payloadKind_(payloadKind) {}
  // The device's link has no cloud, throttle or queue-one names: those options go nowhere.
  // A send's sub-service, own identifier and wish for the phone process's acknowledgement
  // travel; an answer goes under its request's sub-service.
  platform::Result<std::string> send(std::uint16_t type, platform::Data payload,
                                     const peer::SendOptions& options) override;
  platform::Result<std::string> respond(const peer::Envelope& request, platform::Data payload, std::int64_t priority,
                                        double timeoutSeconds) override;
  // The asked time-out becomes the answer's expiry, past which the phone drops it.
  platform::Result<std::string> respondAsAsked(const peer::Envelope& request, platform::Data payload,
                                               std::int64_t priority, double timeoutSeconds) override;

 private:
  std::string service_;
  std::weak_ptr<Outbox> outbox_;
  platform::messaging::wire::PayloadKind payloadKind_;
};

peer::Envelope envelopeOf(const Message& message);

// An answer of raw data under link type 0 to the request of that identifier, for the
// services whose messages carry their number (or their type) inside the payload.
platform::Result<std::string> respondWithData(const std::weak_ptr<Outbox>& outbox, const std::string& service,
                                              const std::string& identifier, platform::Data payload);

// The outbox of a service whose messages all travel under link type 0 and carry their
// number inside the payload: a request's frame is the number (16 bits, little-endian) and
// one priority byte before the record, an answer's the number alone. Requests leave as
// raw data at the link priority the service's device side always used.
class FramedOutboxTransport final : public peer::Transport {
 public:
  FramedOutboxTransport(std::string service, std::weak_ptr<Outbox> outbox, std::uint8_t frameByte,
                        std::int64_t linkPriority)
      : service_(std::move(service)), outbox_(std::move(outbox)), frameByte_(frameByte), linkPriority_(linkPriority) {}
  platform::Result<std::string> send(std::uint16_t type, platform::Data payload,
                                     const peer::SendOptions& options) override;
  platform::Result<std::string> respond(const peer::Envelope& request, platform::Data payload, std::int64_t priority,
                                        double timeoutSeconds) override;

 private:
  std::string service_;
  std::weak_ptr<Outbox> outbox_;
  std::uint8_t frameByte_;
  std::int64_t linkPriority_;
};

// A framed message as the endpoint takes it: its number read off the frame; none when the
// frame is too short for its header.
std::optional<peer::Envelope> framedEnvelopeOf(const Message& message);

template <peer::Protocol Def>
class PeerSide {
 public:
  explicit PeerSide(platform::messaging::wire::PayloadKind payloadKind = platform::messaging::wire::PayloadKind::Protobuf)
      : endpoint_(std::make_shared<peer::Endpoint<Def>>(peer::Side::Device, nullptr)), payloadKind_(payloadKind) {}

  peer::Endpoint<Def>& endpoint() { return *endpoint_; }
  const peer::Endpoint<Def>& endpoint() const { return *endpoint_; }

  // What leaves from now on leaves through this outbox.
  void use(const std::shared_ptr<Outbox>& outbox) {
    if (!outbox) return;
    endpoint_->setTransport(std::make_shared<PeerOutboxTransport>(Def::kServiceName, outbox, payloadKind_));
    std::lock_guard lock(mutex_);
    outbox_ = outbox;
  }
  // The outbox in use (a handler that keeps its way back for later); null when none is.
  std::shared_ptr<Outbox> outbox() const {
    std::lock_guard lock(mutex_);
    return outbox_.lock();
  }
  // False for a message of another service.
  bool take(const Message& message, const std::shared_ptr<Outbox>& outbox) {
    if (message.service != Def::kServiceName) return false;
    use(outbox);
    (void)endpoint_->receive(envelopeOf(message));
    return true;
  }

 private:
  std::shared_ptr<peer::Endpoint<Def>> endpoint_;
  platform::messaging::wire::PayloadKind payloadKind_;
  mutable std::mutex mutex_;
  std::weak_ptr<Outbox> outbox_;
};

}  // namespace wristsim

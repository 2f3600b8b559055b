#include "platform/messaging/PeerEndpoint.h"

#include "platform/messaging/LinkEngine.h"

namespace platform::messaging {

PeerEndpoint::PeerEndpoint(Private, std::shared_ptr<FrameChannel> channel, RVXDevice::Fields identity,
                           std::shared_ptr<dispatch::Queue> queue)
    : channel_(std::move(channel)),
      queue_(queue ? std::move(queue) : dispatch::Queue::serial("com.orvek.rvx.peer")),
      identity_(std::move(identity)) {}

PeerEndpoint::~PeerEndpoint() { channel_->close(); }

std::shared_ptr<PeerEndpoint> PeerEndpoint::create(std::shared_ptr<FrameChannel> channel, RVXDevice::Fields identity,
                                                   std::shared_ptr<dispatch::Queue> queue) {
  auto peer = std::make_shared<PeerEndpoint>(Private{}, std::move(channel), std::move(identity), std::move(queue));
  peer->start();
  return peer;
}

Result<std::shared_ptr<PeerEndpoint>> PeerEndpoint::connect(const std::filesystem::path& peerSocket,
                                                            RVXDevice::Fields identity,
                                                            std::shared_ptr<dispatch::Queue> queue) {
  auto channel = connectSocketChannel(peerSocket);
  if (!channel.ok()) return channel.error();
  return create(std::move(*channel), std::move(identity), std::move(queue));
}

void PeerEndpoint::start() {
  std::weak_ptr<PeerEndpoint> weak = weak_from_this();
  channel_->start(
      queue_,
      [weak](wire::Frame&& frame) {
        if (auto self = weak.lock()) self->onFrame(std::move(frame));
      },
      [] {});
  updateIdentity(identity_);
}

Uuid PeerEndpoint::bluetoothUUID() const {
  std::lock_guard lock(mutex_);
  return identity_.nsuuid.value_or(Uuid());
}

void PeerEndpoint::setHandler(const std::string& service, std::uint16_t type, Direction direction, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{service, type, direction == Direction::Response}] = std::move(handler);
}

void PeerEndpoint::setDefaultHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  defaultHandler_ = std::move(handler);
}

void PeerEndpoint::setAckHandler(AckHandler handler) {
  std::lock_guard lock(mutex_);
  ackHandler_ = std::move(handler);
}

void PeerEndpoint::setPairingHandler(PairingHandler handler) {
  std::lock_guard lock(mutex_);
  pairingHandler_ = std::move(handler);
}

void PeerEndpoint::setDelivery(Delivery delivery) {
  std::lock_guard lock(mutex_);
  delivery_ = delivery;
}

void PeerEndpoint::setRecordsReceived(bool record) {
  std::lock_guard lock(mutex_);
  record_ = record;
}

void PeerEndpoint::releaseHeld() {
  std::weak_ptr<PeerEndpoint> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<wire::MessageFrame> held;
    {
      std::lock_guard lock(self->mutex_);
      held.swap(self->held_);
      self->delivery_ = Delivery::Acknowledge;
    }
    for (auto& frame : held) self->take(std::move(frame));
  });
}

std::string PeerEndpoint::sendFrame(wire::MessageFrame frame) {
  frame.identifier = Uuid::random().string();
  channel_->send(frame);
  return frame.identifier;
}

std::string PeerEndpoint::send(const std::string& service, std::uint16_t type, Data payload,
                               SendParameters parameters) {
  wire::MessageFrame frame;
  frame.service = service;
  frame.type = type;
  frame.payloadKind = parameters.payloadKind;
  frame.priority = parameters.priority;
  frame.expectsResponse = parameters.expectsResponse;
  frame.fireAndForget = parameters.fireAndForget;
  if (parameters.absoluteExpiry) {
    frame.expiryKind = wire::ExpiryKind::Absolute;
    frame.expiry = *parameters.absoluteExpiry;
    frame.enforceRemoteTimeout = true;
  }
  frame.payload = std::move(payload);
  return sendFrame(std::move(frame));
}

std::string PeerEndpoint::respond(const Incoming& request, Data payload, SendParameters parameters) {
  wire::MessageFrame frame;
  frame.service = request.service;
  frame.type = request.type;
  frame.payloadKind = parameters.payloadKind;
  frame.priority = parameters.priority;
  frame.isResponse = true;
  frame.inReplyTo = request.identifier;
  frame.fireAndForget = parameters.fireAndForget;
  frame.payload = std::move(payload);
  return sendFrame(std::move(frame));
}

void PeerEndpoint::updateIdentity(RVXDevice::Fields identity) {
  {
    std::lock_guard lock(mutex_);
    identity_ = identity;
  }
  channel_->send(wire::ControlFrame{wire::FrameKind::Hello, 1, control::kPeerHello, identity.toDictionary()});
}

void PeerEndpoint::disconnect() { channel_->close(); }

bool PeerEndpoint::isConnected() const { return !channel_->isClosed(); }

bool PeerEndpoint::isPaired() const {
  std::lock_guard lock(mutex_);
  return paired_;
}

std::vector<PeerEndpoint::Incoming> PeerEndpoint::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::map<std::string, std::int64_t> PeerEndpoint::acknowledgements() const {
  std::lock_guard lock(mutex_);
  return acks_;
}

void PeerEndpoint::onFrame(wire::Frame&& frame) {
  if (auto* m = std::get_if<wire::MessageFrame>(&frame)) {
    take(std::move(*m));
  } else if (auto* a = std::get_if<wire::AckFrame>(&frame)) {
    AckHandler handler;
    {
      std::lock_guard lock(mutex_);
      acks_[a->identifier] = a->status;
      handler = ackHandler_;
    }
    if (handler) handler(a->identifier, a->status);
  } else if (auto* c = std::get_if<wire::ControlFrame>(&frame)) {
    if (!c->body.contains("paired")) return;
    bool paired = c->body.get("paired").boolValue();
    PairingHandler handler;
    {
      std::lock_guard lock(mutex_);
      paired_ = paired;
      handler = pairingHandler_;
    }
    if (handler) handler(paired);
  }
}

void PeerEndpoint::take(wire::MessageFrame&& frame) {
  {
    std::lock_guard lock(mutex_);
    if (delivery_ == Delivery::Drop) return;
    if (delivery_ == Delivery::Hold) {
      held_.push_back(std::move(frame));
      return;
    }
  }
  if (!frame.fireAndForget) channel_->send(wire::AckFrame{frame.service, frame.identifier, 0, {}});
  Incoming message{frame.service,    frame.type,       frame.payloadKind, frame.isResponse, frame.expectsResponse,
                   frame.identifier, frame.inReplyTo, frame.priority,    std::move(frame.payload)};
  handle(message);
}

void PeerEndpoint::handle(const Incoming& message) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (record_) received_.push_back(message);
    auto it = handlers_.find({message.service, message.type, message.isResponse});
    handler = it != handlers_.end() ? it->second : defaultHandler_;
  }
  if (handler) handler(message);
}

}  // namespace platform::messaging

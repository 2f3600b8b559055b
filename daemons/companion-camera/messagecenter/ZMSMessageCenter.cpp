#include "daemons/companion-camera/messagecenter/ZMSMessageCenter.h"

#include <cstdio>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/messaging/ZMSFrame.h"
#include "platform/messaging/ZMSMessageCenter.h"

namespace companioncamera {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Result;
namespace rvx = platform::messaging;
namespace peer = platform::messaging::peer;
namespace zms = platform::messaging::zms;

namespace {

const platform::log::Logger& centerLog() { return platform::log::Logger::get("com.orvek.VeskCamera", "control"); }

std::string hexAddress(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

}  // namespace

double ZMSMonotonicSeconds() { return static_cast<double>(platform::dispatch::nowNanoseconds()) * 1e-9; }

Error ZMSError(ZMSErrorCode code) { return Error(kZMSErrorDomain, code); }

// ---- Outgoing request ------------------------------------------------------------------

std::shared_ptr<ZMSOutgoingRequest> ZMSOutgoingRequest::request() { return std::make_shared<ZMSOutgoingRequest>(Private{}); }

ZMSOutgoingRequest::ZMSOutgoingRequest(Private)
    : transaction_(platform::launch::createKeepAliveTransaction("ZMSOutgoingRequest")) {}

void ZMSOutgoingRequest::setPbRequest(const std::shared_ptr<ZCRecord>& record) {
  pbRequest_ = record;
  data_ = record ? record->data() : Data{};
}

void ZMSOutgoingRequest::setPbResponseHandler(PBResponseHandler handler) {
  pbResponseHandler_ = std::move(handler);
  std::weak_ptr<ZMSOutgoingRequest> weak = weak_from_this();
  responseHandler = [weak](const Data& body) {
    auto self = weak.lock();
    if (!self) return;
    auto center = self->center_.lock();
    auto mapping = center ? center->pbMappingForMessageID(self->messageID) : std::nullopt;
    if (!mapping || !mapping->makeResponse) {
      std::fprintf(stderr, "%s: Unmapped PB request/response pairing for messageID: %hu\n",
                   center ? center->description().c_str() : "(no center)", self->messageID);
      if (self->errorHandler) self->errorHandler(ZMSError(kZMSErrorUnmappedResponse));
      return;
    }
    auto record = mapping->makeResponse();
    if (!record->readFromData(body)) {
      if (self->errorHandler) self->errorHandler(ZMSError(kZMSErrorUndecodableResponse));
      return;
    }
    if (self->pbResponseHandler_) self->pbResponseHandler_(record);
  };
}

std::string ZMSOutgoingRequest::rvxIdentifier() const {
  std::lock_guard lock(mutex_);
  return rvxIdentifier_;
}

void ZMSOutgoingRequest::invalidate() {
  if (auto center = center_.lock()) center->invalidateOutgoingRequest(shared_from_this());
}

std::string ZMSOutgoingRequest::description() const {
  char text[256];
  std::snprintf(text, sizeof text,
                "<ZMSOutgoingRequest: %s messageID: %hu rvxIdentifier: %s sendTimeout:%.1f replyTimeout:%.1f "
                "doNotCompress:%d fireAndForget:%d",
                hexAddress(this).c_str(), messageID, rvxIdentifier().c_str(), sendTimeout, replyTimeout,
                doNotCompress ? 1 : 0, fireAndForget ? 1 : 0);
  return text;
}

// ---- Incoming request and its response ---------------------------------------------------

ZMSIncomingRequest::~ZMSIncomingRequest() {
  // The peer decides whether it waits for an answer; one the daemon never gives is the
  // peer's doing and must not end the daemon.
  if (expectsResponse && response_ && !response_->isSent()) {
    centerLog().error("%{public}@: Must not forget about an ZMSIncomingRequest without first responding to it. "
                      "(message ID %d)",
                      ZMSMisuseException::kName, static_cast<int>(messageID));
  }
}

std::shared_ptr<ZCRecord> ZMSIncomingRequest::pbRequest() {
  if (pbRequest_) return pbRequest_;
  auto center = center_.lock();
  auto mapping = center ? center->pbMappingForMessageID(messageID) : std::nullopt;
  if (!mapping) {
    throw ZMSMisuseException("Can't access -pbRequest without a mapping for messageID: " + std::to_string(messageID));
  }
  auto record = mapping->makeRequest();
  if (record->readFromData(data)) pbRequest_ = record;
  return pbRequest_;
}

void ZMSIncomingRequest::configureResponse() {
  response_ = std::make_shared<ZMSOutgoingResponse>(weak_from_this(), priority);
}

ZMSOutgoingResponse::ZMSOutgoingResponse(std::weak_ptr<ZMSIncomingRequest> request, std::uint64_t p)
    : priority(p),
      request_(std::move(request)),
      transaction_(platform::launch::createKeepAliveTransaction("ZMSOutgoingResponse")) {}

void ZMSOutgoingResponse::setPbResponse(const std::shared_ptr<ZCRecord>& record) {
  auto request = request_.lock();
  auto center = request ? request->messageCenter() : nullptr;
  auto mapping = center ? center->pbMappingForMessageID(request->messageID) : std::nullopt;
  const std::string name = mapping ? mapping->responseClassName : std::string("(none)");
  if (!record || !mapping || !mapping->responseType || std::type_index(typeid(*record)) != *mapping->responseType) {
    throw ZMSMisuseException("pbResponse needs to be of type " + name);
  }
  pbResponse_ = record;
  data_ = record->data();
}

std::string ZMSOutgoingResponse::rvxIdentifier() const {
  std::lock_guard lock(mutex_);
  return rvxIdentifier_;
}

void ZMSOutgoingResponse::send() {
  auto request = request_.lock();
  auto center = request ? request->messageCenter() : nullptr;
  if (!center || !center->resumed_) throw ZMSMisuseException("Cannot use _sendResponse: after until -resume is used");
  if (request->rvxIdentifier.empty()) {
    // Only a peer that sent its request without an identifier gets here.
    centerLog().error("%{public}@: Response's request needs an rvxIdentifier (message ID %d); not answered",
                      ZMSMisuseException::kName, static_cast<int>(request->messageID));
    sent_ = true;
    return;
  }
  if (sent_.exchange(true)) throw ZMSMisuseException("You cannot call send twice for the same response object");
  center->sendResponse(*this);
}

// ---- The endpoint's transport ------------------------------------------------------------

// Frames what the endpoint sends and answers and hands it to the messaging service: the
// header and the options the endpoint does not carry come from the request or response the
// center is sending.
class ZMSMessageCenter::Transport final : public peer::Transport {
 public:
  explicit Transport(std::weak_ptr<ZMSMessageCenter> center) : center_(std::move(center)) {}

  Result<std::string> send(std::uint16_t type, Data payload, const peer::SendOptions& options) override {
    auto center = center_.lock();
    if (!center) return peer::peerError(peer::PeerError::NotSent, "the message center is gone");
    const ZMSOutgoingRequest* request = center->sending_;
    const Data frame =
        zms::ZMSFrameRequest(type, static_cast<std::uint8_t>(request ? request->priority & 0xff : 0), payload);
    const auto sendOptions =
        center->sendOptions(options.timeoutSeconds, true, options.expectsResponse, {}, request && request->doNotCompress,
                            request && request->fireAndForget, options.queueOne);
    return center->engine_->sendData(frame, options.priority, sendOptions);
  }

  Result<std::string> respond(const peer::Envelope& request, Data payload, std::int64_t priority,
                              double timeoutSeconds) override {
    auto center = center_.lock();
    if (!center) return peer::peerError(peer::PeerError::NotSent, "the message center is gone");
    const Data frame = zms::ZMSFrameResponse(request.type, payload);
    const ZMSOutgoingResponse* response = center->responding_;
    const auto sendOptions = center->sendOptions(timeoutSeconds, false, false, request.identifier,
                                                 response && response->doNotCompress,
                                                 response && response->fireAndForget, nullptr);
    return center->engine_->sendData(frame, priority, sendOptions);
  }

 private:
  std::weak_ptr<ZMSMessageCenter> center_;
};

// ---- Center ------------------------------------------------------------------------------

std::shared_ptr<ZMSMessageCenter> ZMSMessageCenter::create(std::string serviceIdentifier,
                                                           std::shared_ptr<rvx::LinkConnection> connection) {
  return std::make_shared<ZMSMessageCenter>(Private{}, std::move(serviceIdentifier), std::move(connection));
}

ZMSMessageCenter::ZMSMessageCenter(Private, std::string serviceIdentifier, std::shared_ptr<rvx::LinkConnection> connection)
    : serviceIdentifier_(std::move(serviceIdentifier)),
      engine_(zms::ZMSMessageCenter::create([&] {
        zms::ZMSMessageCenter::Options options;
        options.serviceIdentifier = serviceIdentifier_;
        options.connection = std::move(connection);
        options.log = &centerLog();
        options.qos = platform::dispatch::QoS::UserInitiated;
        options.sendsWaitUnderMessageIDs = true;
        return options;
      }())),
      endpoint_(std::make_shared<Endpoint>(peer::Side::Phone, engine_->queue())) {}

ZMSMessageCenter::~ZMSMessageCenter() = default;

std::string ZMSMessageCenter::description() const {
  return "<ZMSMessageCenter:" + hexAddress(this) + " identifier:" + serviceIdentifier_ + ">";
}

void ZMSMessageCenter::addHandler(std::uint16_t messageID, Handler handler) {
  if (resumed_) throw ZMSMisuseException("Cannot use addTarget:action:forMessageID: after using -resume");
  if (!handler) throw ZMSMisuseException("Target must respond to selector (empty handler)");
  bool sentByDevice = false;
  peer::forEachMessage<ZCCameraPeerProtocol>([&](const auto& message) {
    sentByDevice = sentByDevice || (message.type == messageID && peer::receives(peer::Side::Phone, message.sender));
  });
  if (!sentByDevice) {
    throw ZMSMisuseException("Message ID " + std::to_string(messageID) + " is no request the paired device sends on " +
                             serviceIdentifier_);
  }
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = handlers_.count(messageID) == 0;
    handlers_[messageID] = std::move(handler);
  }
  if (!first) return;
  // The endpoint decodes the request by its definition and drops one that is no record of
  // its message; what it passes reaches the handler of the moment.
  peer::forEachMessage<ZCCameraPeerProtocol>([&](const auto& message) {
    using M = std::remove_cvref_t<decltype(message)>;
    if (message.type != messageID) return;
    endpoint_->on(message, [weak = weak_from_this()](peer::Request<M> request, const typename M::Request&) {
      if (auto self = weak.lock()) self->deliver(request.envelope());
    });
  });
}

void ZMSMessageCenter::setDelegate(std::weak_ptr<ZMSMessageCenterDelegate> delegate) { delegate_ = std::move(delegate); }

std::optional<ZMSPBMapping> ZMSMessageCenter::pbMappingForMessageID(std::uint16_t messageID) const {
  std::lock_guard lock(mutex_);
  auto it = pbMapping_.find(messageID);
  if (it == pbMapping_.end()) return std::nullopt;
  return it->second;
}

void ZMSMessageCenter::resume() {
  if (resumed_.exchange(true)) throw ZMSMisuseException("Cannot use resume after using -resume");
  transport_ = std::make_shared<Transport>(weak_from_this());
  endpoint_->setTransport(transport_);
  engine_->resume(weak_from_this());
}

// Nothing is kept on disk: no context of an earlier process comes back.
peer::Matcher::Completion ZMSMessageCenter::messageCenterCompletionForKept(const peer::ContextStore::Entry&) {
  return [](Result<Data>, const Dictionary&) {};
}

void ZMSMessageCenter::messageCenterDevicesChanged() {
  checkConnectedDevice();
  // The state is told once at the start even when nothing changed.
  if (!reportedOnce_) notifyConnectedState();
}

double ZMSMessageCenter::timeSinceLastDataReceived() const { return ZMSMonotonicSeconds() - lastDataReceived_.load(); }

std::shared_ptr<rvx::RVXDevice> ZMSMessageCenter::connectedDevice() const {
  std::lock_guard lock(mutex_);
  return connectedDevice_;
}

std::size_t ZMSMessageCenter::pendingRequestCount() const {
  std::size_t n = 0;
  actionQ()->sync([&] { n = engine_->matcher().pendingCount(); });
  return n;
}
std::size_t ZMSMessageCenter::pendingResponseCount() const {
  std::size_t n = 0;
  actionQ()->sync([&] { n = pendingResponses_.size(); });
  return n;
}

void ZMSMessageCenter::checkConnectedDevice() {
  std::shared_ptr<rvx::RVXDevice> found = engine_->defaultPairedDevice();
  // Gone from the list, or no longer the default one: not connected either.
  std::shared_ptr<rvx::RVXDevice> connected = found && found->isConnected() ? found : nullptr;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    defaultPairedID_ = found ? rvx::RVXCopyIDForDevice(found) : std::string();
    const std::string before = connectedDevice_ ? connectedDevice_->uniqueID() : std::string();
    const std::string after = connected ? connected->uniqueID() : std::string();
    changed = before != after || (connectedDevice_ == nullptr) != (connected == nullptr);
    connectedDevice_ = connected;
  }
  if (changed) {
    centerLog().log("Connected device changed to: %@", connected ? connected->uniqueID() : std::string("(none)"));
    notifyConnectedState();
  } else if (reportedOnce_ && reportedConnected_ != (connected != nullptr)) {
    notifyConnectedState();
  }
}

void ZMSMessageCenter::notifyConnectedState() {
  const bool connected = connectedDevice() != nullptr;
  if (reportedOnce_ && reportedConnected_ == connected) return;
  reportedOnce_ = true;
  reportedConnected_ = connected;
  if (auto delegate = delegate_.lock()) delegate->messageCenterDidChangeConnectedState(*this, connected);
}

zms::ZMSSendOptions ZMSMessageCenter::sendOptions(double sendTimeout, bool enforce, bool expectsResponse,
                                         const std::string& answering, bool doNotCompress, bool fireAndForget,
                                         const char* queueOne) const {
  zms::ZMSSendOptions options;
  options.timeout = sendTimeout;
  options.enforceRemoteTimeout = enforce;
  options.expectsResponse = expectsResponse;
  options.answering = answering;
  options.doNotCompress = doNotCompress;
  options.fireAndForget = fireAndForget;
  if (queueOne) options.queueOne = queueOne;
  return options;
}

void ZMSMessageCenter::sendRequest(const std::shared_ptr<ZMSOutgoingRequest>& request) {
  if (!resumed_) throw ZMSMisuseException("Cannot use sendRequest: after until -resume is used");
  if (!request->rvxIdentifier().empty()) {
    throw ZMSMisuseException("You cannot call sendRequest twice for the same request object");
  }
  bool sentByPhone = false;
  peer::forEachMessage<ZCCameraPeerProtocol>([&](const auto& message) {
    sentByPhone = sentByPhone || (message.type == request->messageID && peer::receives(peer::Side::Device, message.sender));
  });
  if (!sentByPhone) {
    throw ZMSMisuseException("Message ID " + std::to_string(request->messageID) + " is no request the phone sends on " +
                             serviceIdentifier_);
  }
  auto transaction = platform::launch::createKeepAliveTransaction("ZMSSendRequest");
  actionQ()->async([self = shared_from_this(), request, transaction]() mutable {
    self->send(request);
    transaction.reset();
  });
}

void ZMSMessageCenter::send(const std::shared_ptr<ZMSOutgoingRequest>& request) {
  request->center_ = weak_from_this();
  const std::string queueOne = request->queueOnly1 ? std::to_string(request->messageID) : std::string();
  auto ended = [weak = weak_from_this(), request](Result<Data> answer, const Dictionary&) {
    if (auto self = weak.lock()) self->requestEnded(request, answer);
  };
  std::optional<Result<std::string>> sent;
  sending_ = request.get();
  peer::forEachMessage<ZCCameraPeerProtocol>([&](const auto& message) {
    if (sent || message.type != request->messageID) return;
    peer::SendOptions options;
    // Whether the wire asks for an answer is the owner's choice: one that takes none
    // waits for its send report instead.
    options.expectsResponse = static_cast<bool>(request->responseHandler);
    options.priority = 300 - 100 * static_cast<std::int64_t>(request->priority);
    options.timeoutSeconds = request->sendTimeout < 0 ? message.delivery.requestTimeout : request->sendTimeout;
    options.queueOne = queueOne.empty() ? message.delivery.queueOne : queueOne.c_str();
    // It waits in the engine's matcher under its answer's type; the matcher's time-out is
    // the reply timer, which starts once the send was taken.
    sent = engine_->matcher().expect(
        message.answerType(), [&] { return transport_->send(message.type, request->data(), options); },
        request->replyTimeout, ended);
  });
  sending_ = nullptr;
  if (!sent) sent = Result<std::string>(ZMSError(kZMSErrorNotSent));
  const std::string identifier = sent->ok() ? **sent : std::string();
  {
    std::lock_guard lock(request->mutex_);
    request->rvxIdentifier_ = identifier;
  }
  centerLog().log("Sent request ID %hu of size %tu. RVX Identifier %@", request->messageID, request->data().size() + 3,
                  identifier);
  if (!sent->ok()) {
    if (request->errorHandler) request->errorHandler(sent->error());
    return;
  }
  pendingRequests_[identifier] = request;
}

void ZMSMessageCenter::requestEnded(const std::shared_ptr<ZMSOutgoingRequest>& request, const Result<Data>& answer) {
  if (auto it = pendingRequests_.find(request->rvxIdentifier()); it != pendingRequests_.end() && it->second == request) {
    pendingRequests_.erase(it);
  }
  if (answer.ok()) {
    if (request->responseHandler) request->responseHandler(*answer);
    return;
  }
  // Invalidated, dropped, or delivered with nothing more awaited: ended without a word.
  if (peer::isPeerError(answer.error(), peer::PeerError::Cancelled)) return;
  const Error error = peer::isPeerError(answer.error(), peer::PeerError::TimedOut) ? ZMSError(kZMSErrorReplyTimedOut)
                                                                                    : answer.error();
  if (request->errorHandler) request->errorHandler(error);
}

void ZMSMessageCenter::sendResponse(ZMSOutgoingResponse& response) {
  auto request = response.request_.lock();
  if (!request) return;
  auto transaction = platform::launch::createKeepAliveTransaction("ZMSSendResponse");
  actionQ()->async([self = shared_from_this(), request, transaction]() mutable {
    auto& response = *request->response_;
    // The answer leaves as the endpoint's own answers do, framed by its transport.
    peer::Envelope answered;
    answered.type = request->messageID;
    answered.identifier = request->rvxIdentifier;
    self->responding_ = &response;
    auto sent = self->transport_->respond(answered, response.data(),
                                          300 - 100 * static_cast<std::int64_t>(response.priority), response.sendTimeout);
    self->responding_ = nullptr;
    std::string identifier = sent.ok() ? *sent : std::string();
    {
      std::lock_guard lock(response.mutex_);
      response.rvxIdentifier_ = identifier;
    }
    centerLog().log("Sent response ID %hu of size %tu to %@. RVX Identifier %@", request->messageID,
                    response.data().size() + 2,
                    request->rvxIdentifier, identifier);
    if (!identifier.empty()) self->pendingResponses_[identifier] = request;
    if (!sent.ok()) self->handleErrorForResponse(sent.error(), request->response_, identifier);
    transaction.reset();
  });
}

void ZMSMessageCenter::handleErrorForResponse(const Error& error, const std::shared_ptr<ZMSOutgoingResponse>& response,
                                              const std::string& identifier) {
  auto keep = pendingResponses_.find(identifier) != pendingResponses_.end() ? pendingResponses_[identifier] : nullptr;
  if (!identifier.empty()) pendingResponses_.erase(identifier);
  if (response && response->errorHandler) response->errorHandler(error);
}

void ZMSMessageCenter::invalidateOutgoingRequest(const std::shared_ptr<ZMSOutgoingRequest>& request) {
  actionQ()->async([self = shared_from_this(), request] {
    const std::string identifier = request->rvxIdentifier();
    auto it = self->pendingRequests_.find(identifier);
    if (it == self->pendingRequests_.end() || it->second != request) return;
    self->engine_->matcher().fail(identifier, peer::peerError(peer::PeerError::Cancelled, "invalidated"));
  });
}

void ZMSMessageCenter::dropExtantMessages() {
  actionQ()->async([self = shared_from_this()] {
    std::vector<std::string> identifiers;
    for (const auto& [identifier, request] : self->pendingRequests_) identifiers.push_back(identifier);
    for (const auto& identifier : identifiers) {
      self->engine_->matcher().fail(identifier, peer::peerError(peer::PeerError::Cancelled, "dropped"));
    }
    self->pendingRequests_.clear();
    self->pendingResponses_.clear();
  });
}

void ZMSMessageCenter::messageCenterSendReport(const std::string& identifier, bool success,
                                               const std::optional<Error>& error) {
  if (auto it = pendingRequests_.find(identifier); it != pendingRequests_.end()) {
    auto request = it->second;
    if (success) {
      if (request->didSendHandler) request->didSendHandler();
      if (!request->responseHandler) {
        // Delivered and nothing more awaited: it ends here, so that a delivered request is
        // never reported as timed out.
        engine_->matcher().fail(identifier, peer::peerError(peer::PeerError::Cancelled, "delivered"));
      }
    } else {
      engine_->matcher().fail(identifier, error ? *error : ZMSError(kZMSErrorNotSent));
    }
    return;
  }
  if (auto it = pendingResponses_.find(identifier); it != pendingResponses_.end()) {
    auto request = it->second;
    if (success) {
      if (request->response_ && request->response_->didSendHandler) request->response_->didSendHandler();
      pendingResponses_.erase(identifier);
    } else {
      handleErrorForResponse(error ? *error : ZMSError(kZMSErrorNotSent), request->response_, identifier);
    }
  }
}

bool ZMSMessageCenter::messageCenterAccepts(const Data& data, const std::string& fromID,
                                            const rvx::RVXMessageContext& context) {
  std::string expected;
  {
    std::lock_guard lock(mutex_);
    expected = defaultPairedID_;
  }
  if (expected.empty()) {
    // The list may have changed since it was last read.
    checkConnectedDevice();
    std::lock_guard lock(mutex_);
    expected = defaultPairedID_;
  }
  if (fromID != expected) {
    centerLog().error("Dropping %tu bytes from %@, which is not the default paired device", data.size(), fromID);
    return false;
  }
  lastDataReceived_ = ZMSMonotonicSeconds();
  // The engine's matcher ends the request a response answers; one nobody waits for is
  // dropped there.
  if (!context.incomingResponseIdentifier.empty() && data.size() >= 2) {
    centerLog().log("Received incoming response ID %hu of size %tu with incomingResponseIdentifer %@",
                    static_cast<std::uint16_t>(data[0] | (data[1] << 8)), data.size(),
                    context.incomingResponseIdentifier);
  }
  return true;
}

// The endpoint decodes the request by its definition and hands it to deliver().
void ZMSMessageCenter::messageCenterReceivedRequest(zms::ZMSFrame frame, const rvx::RVXMessageContext& context,
                                                    const std::string& fromID) {
  peer::Envelope envelope;
  envelope.type = frame.messageID;
  envelope.identifier = context.outgoingResponseIdentifier;
  envelope.expectsResponse = context.expectsPeerResponse;
  envelope.fromID = fromID;
  envelope.payload = std::move(frame.payload);
  centerLog().log("Received incoming request ID %hu of size %tu with outgoingResponseIdentifier %@", envelope.type,
                  envelope.payload.size() + 3, envelope.identifier);
  deliveringPriority_ = frame.priority;
  (void)endpoint_->receive(envelope);
}

void ZMSMessageCenter::deliver(const peer::Envelope& envelope) {
  auto request = std::make_shared<ZMSIncomingRequest>();
  request->center_ = weak_from_this();
  request->messageID = envelope.type;
  request->rvxIdentifier = envelope.identifier;
  request->priority = deliveringPriority_;
  request->expectsResponse = envelope.expectsResponse;
  request->fromID = envelope.fromID;
  request->data = envelope.payload;
  request->configureResponse();
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (auto it = handlers_.find(request->messageID); it != handlers_.end()) handler = it->second;
  }
  if (handler) {
    handler(request);
  } else {
    request->expectsResponse = false;
  }
}

}  // namespace companioncamera

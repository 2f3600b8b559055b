#include "daemons/companion-camera/messagecenter/ZMSMessageCenter.h"

#include <cstdio>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"

namespace companioncamera {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Value;
namespace rvx = platform::messaging;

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

void ZMSOutgoingRequest::startReplyTimer(const std::shared_ptr<ZMSMessageCenter>& center) {
  if (replyTimeout <= 0) return;
  auto timer = platform::dispatch::TimerSource::create(center->actionQ());
  std::weak_ptr<ZMSOutgoingRequest> weak = weak_from_this();
  timer->setEventHandler([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto c = self->center_.lock()) c->handleErrorForRequest(ZMSError(kZMSErrorReplyTimedOut), self);
  });
  timer->scheduleOnce(static_cast<double>(static_cast<std::int64_t>(replyTimeout * 1e9)) / 1e9, 1.0);
  timer->start();
  std::lock_guard lock(mutex_);
  replyTimer_ = std::move(timer);
}

void ZMSOutgoingRequest::invalidateReplyTimer() {
  std::shared_ptr<platform::dispatch::TimerSource> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(replyTimer_);
  }
  if (timer) timer->cancel();
}

void ZMSOutgoingRequest::invalidate() {
  invalidateReplyTimer();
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

// ---- Center ------------------------------------------------------------------------------

std::shared_ptr<ZMSMessageCenter> ZMSMessageCenter::create(std::string serviceIdentifier,
                                                           std::shared_ptr<rvx::LinkConnection> connection) {
  return std::make_shared<ZMSMessageCenter>(Private{}, std::move(serviceIdentifier), std::move(connection));
}

ZMSMessageCenter::ZMSMessageCenter(Private, std::string serviceIdentifier, std::shared_ptr<rvx::LinkConnection> connection)
    : serviceIdentifier_(std::move(serviceIdentifier)),
      connection_(std::move(connection)),
      queue_(platform::dispatch::Queue::serial("ZMSQ." + serviceIdentifier_, platform::dispatch::QoS::UserInitiated)) {}

ZMSMessageCenter::~ZMSMessageCenter() = default;

std::string ZMSMessageCenter::description() const {
  return "<ZMSMessageCenter:" + hexAddress(this) + " identifier:" + serviceIdentifier_ + ">";
}

void ZMSMessageCenter::addHandler(std::uint16_t messageID, Handler handler) {
  if (resumed_) throw ZMSMisuseException("Cannot use addTarget:action:forMessageID: after using -resume");
  if (!handler) throw ZMSMisuseException("Target must respond to selector (empty handler)");
  std::lock_guard lock(mutex_);
  handlers_[messageID] = std::move(handler);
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
  service_ = connection_ ? std::make_shared<rvx::RVXService>(serviceIdentifier_, connection_)
                         : std::make_shared<rvx::RVXService>(serviceIdentifier_);
  service_->addDelegate(weak_from_this(), queue_);
  queue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->checkConnectedDevice();
    // The state is told once at the start even when nothing changed.
    if (!self->reportedOnce_) self->notifyConnectedState();
  });
}

double ZMSMessageCenter::timeSinceLastDataReceived() const { return ZMSMonotonicSeconds() - lastDataReceived_.load(); }

std::shared_ptr<rvx::RVXDevice> ZMSMessageCenter::connectedDevice() const {
  std::lock_guard lock(mutex_);
  return connectedDevice_;
}

std::size_t ZMSMessageCenter::pendingRequestCount() const {
  std::size_t n = 0;
  queue_->sync([&] { n = pendingRequests_.size(); });
  return n;
}
std::size_t ZMSMessageCenter::pendingResponseCount() const {
  std::size_t n = 0;
  queue_->sync([&] { n = pendingResponses_.size(); });
  return n;
}

void ZMSMessageCenter::checkConnectedDevice() {
  std::shared_ptr<rvx::RVXDevice> found;
  for (const auto& device : service_->devices()) {
    if (device && device->isDefaultPairedDevice()) {
      found = device;
      break;
    }
  }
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

void ZMSMessageCenter::serviceConnectedDevicesChanged(const std::shared_ptr<rvx::RVXService>&, const rvx::RVXDeviceList&) {
  checkConnectedDevice();
}
void ZMSMessageCenter::serviceDevicesChanged(const std::shared_ptr<rvx::RVXService>&, const rvx::RVXDeviceList&) {
  checkConnectedDevice();
}

Dictionary ZMSMessageCenter::sendOptions(double sendTimeout, bool enforce, bool expectsResponse,
                                         const std::string& answering, bool doNotCompress, bool fireAndForget,
                                         std::optional<std::uint16_t> queueOne) const {
  Dictionary options;
  if (sendTimeout > 0) {
    options.set(rvx::RVXSendMessageOptionTimeoutKey, Value(sendTimeout));
    if (enforce) options.set(rvx::RVXSendMessageOptionEnforceRemoteTimeoutsKey, Value(true));
  }
  if (expectsResponse) options.set(rvx::RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
  if (!answering.empty()) options.set(rvx::RVXSendMessageOptionPeerResponseIdentifierKey, Value(answering));
  if (doNotCompress) options.set("RVXSendMessageOptionCompressPayload", Value(false));
  if (fireAndForget) options.set(rvx::RVXSendMessageOptionFireAndForgetKey, Value(true));
  if (queueOne) options.set(rvx::RVXSendMessageOptionQueueOneIdentifierKey, Value(std::to_string(*queueOne)));
  return options;
}

void ZMSMessageCenter::sendRequest(const std::shared_ptr<ZMSOutgoingRequest>& request) {
  if (!resumed_) throw ZMSMisuseException("Cannot use sendRequest: after until -resume is used");
  if (!request->rvxIdentifier().empty()) {
    throw ZMSMisuseException("You cannot call sendRequest twice for the same request object");
  }
  auto transaction = platform::launch::createKeepAliveTransaction("ZMSSendRequest");
  queue_->async([self = shared_from_this(), request, transaction]() mutable {
    const Data& body = request->data();
    Data frame;
    frame.reserve(body.size() + 3);
    frame.push_back(static_cast<std::uint8_t>(request->messageID & 0xff));
    frame.push_back(static_cast<std::uint8_t>(request->messageID >> 8));
    frame.push_back(static_cast<std::uint8_t>(request->priority & 0xff));
    frame.insert(frame.end(), body.begin(), body.end());
    const auto options =
        self->sendOptions(request->sendTimeout, true, static_cast<bool>(request->responseHandler), {},
                          request->doNotCompress, request->fireAndForget,
                          request->queueOnly1 ? std::optional<std::uint16_t>(request->messageID) : std::nullopt);
    auto sent = self->service_->sendData(frame, {rvx::RVXDefaultPairedDevice},
                                         300 - 100 * static_cast<std::int64_t>(request->priority), options);
    request->center_ = self;
    std::string identifier = sent.ok() ? *sent : std::string();
    {
      std::lock_guard lock(request->mutex_);
      request->rvxIdentifier_ = identifier;
    }
    centerLog().log("Sent request ID %hu of size %tu. RVX Identifier %@", request->messageID, frame.size(), identifier);
    if (!identifier.empty()) self->pendingRequests_[identifier] = request;
    if (!sent.ok()) {
      self->handleErrorForRequest(sent.error(), request);
    } else {
      request->startReplyTimer(self);
    }
    transaction.reset();
  });
}

void ZMSMessageCenter::sendResponse(ZMSOutgoingResponse& response) {
  auto request = response.request_.lock();
  if (!request) return;
  auto transaction = platform::launch::createKeepAliveTransaction("ZMSSendResponse");
  queue_->async([self = shared_from_this(), request, transaction]() mutable {
    auto& response = *request->response_;
    const Data& body = response.data();
    Data frame;
    frame.reserve(body.size() + 2);
    frame.push_back(static_cast<std::uint8_t>(request->messageID & 0xff));
    frame.push_back(static_cast<std::uint8_t>(request->messageID >> 8));
    frame.insert(frame.end(), body.begin(), body.end());
    const auto options = self->sendOptions(response.sendTimeout, false, false, request->rvxIdentifier,
                                           response.doNotCompress, response.fireAndForget, std::nullopt);
    auto sent = self->service_->sendData(frame, {rvx::RVXDefaultPairedDevice},
                                         300 - 100 * static_cast<std::int64_t>(response.priority), options);
    std::string identifier = sent.ok() ? *sent : std::string();
    {
      std::lock_guard lock(response.mutex_);
      response.rvxIdentifier_ = identifier;
    }
    centerLog().log("Sent response ID %hu of size %tu to %@. RVX Identifier %@", request->messageID, frame.size(),
                    request->rvxIdentifier, identifier);
    if (!identifier.empty()) self->pendingResponses_[identifier] = request;
    if (!sent.ok()) self->handleErrorForResponse(sent.error(), request->response_, identifier);
    transaction.reset();
  });
}

void ZMSMessageCenter::handleErrorForRequest(const Error& error, const std::shared_ptr<ZMSOutgoingRequest>& request) {
  request->invalidateReplyTimer();
  const std::string identifier = request->rvxIdentifier();
  if (!identifier.empty()) {
    auto it = pendingRequests_.find(identifier);
    if (it == pendingRequests_.end() || it->second != request) return;  // already ended
    pendingRequests_.erase(it);
  }
  if (request->errorHandler) request->errorHandler(error);
}

void ZMSMessageCenter::handleErrorForResponse(const Error& error, const std::shared_ptr<ZMSOutgoingResponse>& response,
                                              const std::string& identifier) {
  auto keep = pendingResponses_.find(identifier) != pendingResponses_.end() ? pendingResponses_[identifier] : nullptr;
  if (!identifier.empty()) pendingResponses_.erase(identifier);
  if (response && response->errorHandler) response->errorHandler(error);
}

void ZMSMessageCenter::invalidateOutgoingRequest(const std::shared_ptr<ZMSOutgoingRequest>& request) {
  queue_->async([self = shared_from_this(), request] {
    const std::string identifier = request->rvxIdentifier();
    auto it = self->pendingRequests_.find(identifier);
    if (it != self->pendingRequests_.end() && it->second == request) self->pendingRequests_.erase(it);
  });
}

void ZMSMessageCenter::dropExtantMessages() {
  queue_->async([self = shared_from_this()] {
    for (auto& [id, request] : self->pendingRequests_) request->invalidateReplyTimer();
    self->pendingRequests_.clear();
    self->pendingResponses_.clear();
  });
}

void ZMSMessageCenter::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<rvx::RVXService>&,
                                                                  const std::shared_ptr<rvx::RVXAccount>&,
                                                                  const std::string& identifier, bool success,
                                                                  const std::optional<Error>& error) {
  if (auto it = pendingRequests_.find(identifier); it != pendingRequests_.end()) {
    auto request = it->second;
    if (success) {
      if (request->didSendHandler) request->didSendHandler();
      if (!request->responseHandler) {
        // Delivered and nothing more awaited: its reply timer ends here, so that a
        // delivered request is never reported as timed out.
        request->invalidateReplyTimer();
        pendingRequests_.erase(identifier);
      }
    } else {
      handleErrorForRequest(error ? *error : ZMSError(kZMSErrorNotSent), request);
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

void ZMSMessageCenter::serviceAccountIncomingData(const std::shared_ptr<rvx::RVXService>& service,
                                                  const std::shared_ptr<rvx::RVXAccount>&, const Data& data,
                                                  const std::string& fromID, const rvx::RVXMessageContext& context) {
  if (service != service_) return;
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
    return;
  }
  lastDataReceived_ = ZMSMonotonicSeconds();
  if (context.incomingResponseIdentifier.empty()) {
    if (data.size() < 3) return;
    auto request = std::make_shared<ZMSIncomingRequest>();
    request->center_ = weak_from_this();
    request->messageID = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    request->rvxIdentifier = context.outgoingResponseIdentifier;
    request->priority = data[2];
    request->expectsResponse = context.expectsPeerResponse;
    request->fromID = fromID;
    request->data.assign(data.begin() + 3, data.end());
    request->configureResponse();
    centerLog().log("Received incoming request ID %hu of size %tu with outgoingResponseIdentifier %@",
                    request->messageID, data.size(), request->rvxIdentifier);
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
    return;
  }
  if (data.size() < 2) return;
  const std::uint16_t messageID = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  centerLog().log("Received incoming response ID %hu of size %tu with incomingResponseIdentifer %@", messageID,
                  data.size(), context.incomingResponseIdentifier);
  auto it = pendingRequests_.find(context.incomingResponseIdentifier);
  if (it == pendingRequests_.end()) return;  // unpaired: nobody here takes those
  auto request = it->second;
  auto handler = request->responseHandler;
  pendingRequests_.erase(it);
  request->invalidateReplyTimer();
  if (handler) handler(Data(data.begin() + 2, data.end()));
}

}  // namespace companioncamera

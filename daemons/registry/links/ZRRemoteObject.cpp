// The messaging half of ZRRemoteObject: creation, sends, reports, time-outs, incoming
// delivery and invalidation. The connectivity half is in ZRRemoteObjectConnectivity.cpp.
#include "daemons/registry/links/ZRRemoteObject.h"

#include <algorithm>
#include <cmath>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/messaging/RVXLocalPairing.h"

namespace quellind {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Uuid;
using platform::Value;
using platform::dispatch::PersistentTimer;
using platform::dispatch::Queue;
using platform::messaging::RVXCopyIDForDevice;
using platform::messaging::RVXDevice;
using platform::messaging::RVXProtobuf;
using platform::messaging::RVXService;

struct ZRRemoteObject::Send {
  Data data;
  std::string className;
  std::uint16_t type = 0;
  ZRRemoteObjectMessagePtr responseToRequest;
  ZRSendOptions options;
  std::optional<Uuid> toRVXBTUUID;
  bool cloud = false;
  std::set<std::string> destinations;
  SentBlock didSend;
  ResponseBlock andResponse;

  // What every kind of send starts from: the record's bytes and the caller's options.
  static std::shared_ptr<Send> of(const platform::protobuf::Codable& message, std::uint16_t type,
                                  const ZRSendOptions& options, SentBlock didSend) {
    auto send = std::make_shared<Send>();
    send->data = message.data();
    send->className = message.className();
    send->type = type;
    send->options = options;
    send->didSend = std::move(didSend);
    return send;
  }

  const char* mode() const { return responseToRequest ? "response" : "request"; }
  const std::string& what() const { return options.description ? *options.description : className; }
};

namespace {

Error invalidatedError() {
  return Error::withDescription(kZRRemoteObjectInvalidatedErrorDomain, kZRRemoteObjectInvalidatedErrorCode,
                                kZRRemoteObjectInvalidatedDescription);
}

// A send waits under one type in each matcher: answers are matched by identifier alone.
constexpr std::uint16_t kAwaitsSentReport = 0;
constexpr std::uint16_t kAwaitsResponse = 0;

std::string replaceSpaces(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '-');
  return text;
}

}  // namespace

// ---- creation ------------------------------------------------------------------------------

std::shared_ptr<ZRRemoteObject> ZRRemoteObject::create(const std::string& serviceName,
                                                       ZRAlwaysConnected alwaysConnected, QueuePtr clientQueue,
                                                       std::weak_ptr<ZRRemoteObjectDelegate> delegate) {
  auto link = std::make_shared<ZRRemoteObject>(Private{}, serviceName, alwaysConnected, std::move(clientQueue),
                                               std::move(delegate));
  link->start();
  return link;
}

ZRRemoteObject::ZRRemoteObject(Private, const std::string& serviceName, ZRAlwaysConnected alwaysConnected,
                               QueuePtr clientQueue, std::weak_ptr<ZRRemoteObjectDelegate> delegate)
    : serviceName_(serviceName), alwaysConnected_(alwaysConnected == ZRAlwaysConnected::Yes) {
  rvxQueue_ = Queue::serial(serviceName_);
  clientQueue_ = clientQueue ? std::move(clientQueue) : Queue::serial(serviceName_ + ".client");
  incomingMessageDeliveryQueue_ =
      Queue::serial(serviceName_ + ".incomingDeliveryQueue", platform::dispatch::QoS::Default, clientQueue_);
  delegateQueue_ = Queue::serial(serviceName_ + ".delegate");
  delegate_ = std::move(delegate);
  rvxQueue_->sync([this] {
    if (!alwaysConnected_) suspendMessageDeliveryQueue();
  });
  defaultPairedDeviceQueue_ = Queue::serial(serviceName_ + ".DPD");
}

void ZRRemoteObject::start() {
  auto service = std::make_shared<RVXService>(serviceName_);
  {
    std::lock_guard lock(serviceMutex_);
    service_ = service;
  }
  registerProtobufHandlers();
  service->addDelegate(std::weak_ptr<platform::messaging::RVXServiceDelegate>(shared_from_this()), rvxQueue_);
  setDisconnected(true);
  auto self = shared_from_this();
  rvxQueue_->async([self, service] {
    if (!self->isOwnService(service)) return;
    self->serviceDevicesChanged(service, service->devices());
    self->serviceNearbyDevicesChanged(service, {});
    self->serviceConnectedDevicesChanged(service, {});
    ZRDaemonLog().log("Created link for %{public}@ (always connected %{public}@)", self->serviceName_,
                      self->alwaysConnected_);
  });
}

ZRRemoteObject::~ZRRemoteObject() {
  // The last reference may go without invalidate(); callers still get their one answer.
  answerPendingCallbacks();
  if (isIncomingMessageDeliveryQueueSuspended_) incomingMessageDeliveryQueue_->resume();
  if (service_) service_->removeDelegate(this);
}

void ZRRemoteObject::storeAndRegister(ZRPBSelectorItem item, std::uint16_t type, bool isResponse) {
  auto service = this->service();
  if (!service) return;
  // Responses without a handler are only matched to their send; requests keep an entry
  // even without one, so the drop is logged by type.
  if (!isResponse || item.method) rvxRequestMessageTypeToSelector_[ZRActionKey(type, isResponse)] = std::move(item);
  std::weak_ptr<ZRRemoteObject> weak = weak_from_this();
  auto action = [weak](const std::shared_ptr<RVXProtobuf>& protobuf) {
    if (auto self = weak.lock()) self->handleIncomingMessage(protobuf);
  };
  if (isResponse)
    service->setProtobufActionForIncomingResponsesOfType(action, type);
  else
    service->setProtobufActionForIncomingRequestsOfType(action, type);
}

std::shared_ptr<RVXService> ZRRemoteObject::service() const {
  std::lock_guard lock(serviceMutex_);
  return service_;
}

bool ZRRemoteObject::isOwnService(const std::shared_ptr<RVXService>& service) const {
  auto own = this->service();
  return own && own == service;
}

bool ZRRemoteObject::isIncomingMessageDeliveryQueueSuspended() const {
  bool suspended = false;
  rvxQueue_->sync([&] { suspended = isIncomingMessageDeliveryQueueSuspended_; });
  return suspended;
}

// ---- sending -------------------------------------------------------------------------------

void ZRRemoteObject::sendRequest(const platform::protobuf::Codable& message, std::uint16_t type,
                                 const Uuid& toRVXBTUUID) {
  sendRequest(message, type, ZRSendOptions{}, toRVXBTUUID, nullptr, nullptr);
}

void ZRRemoteObject::sendRequest(const platform::protobuf::Codable& message, std::uint16_t type,
                                 const Uuid& toRVXBTUUID, SentBlock didSend) {
  sendRequest(message, type, ZRSendOptions{}, toRVXBTUUID, std::move(didSend), nullptr);
}

void ZRRemoteObject::sendRequest(const platform::protobuf::Codable& message, std::uint16_t type,
                                 std::optional<double> withTimeout, const Uuid& toRVXBTUUID, SentBlock didSend) {
  ZRSendOptions options;
  options.timeout = withTimeout;
  sendRequest(message, type, options, toRVXBTUUID, std::move(didSend), nullptr);
}

void ZRRemoteObject::sendRequest(const platform::protobuf::Codable& message, std::uint16_t type,
                                 std::optional<double> withTimeout, std::optional<std::string> withDescription,
                                 const Uuid& toRVXBTUUID, SentBlock didSend) {
  ZRSendOptions options;
  options.timeout = withTimeout;
  options.description = std::move(withDescription);
  sendRequest(message, type, options, toRVXBTUUID, std::move(didSend), nullptr);
}

void ZRRemoteObject::sendRequest(const platform::protobuf::Codable& message, std::uint16_t type,
                                 const ZRSendOptions& options, const Uuid& toRVXBTUUID, SentBlock didSend,
                                 ResponseBlock andResponse) {
  auto send = Send::of(message, type, options, std::move(didSend));
  send->toRVXBTUUID = toRVXBTUUID;
  send->andResponse = std::move(andResponse);
  sendMessage(std::move(send));
}

void ZRRemoteObject::sendResponse(const platform::protobuf::Codable& message, std::uint16_t type,
                                  const ZRRemoteObjectMessagePtr& withRequest, const ZRSendOptions& options,
                                  SentBlock didSend) {
  auto send = Send::of(message, type, options, std::move(didSend));
  send->responseToRequest = withRequest;
  send->options.responseTimeout.reset();
  if (withRequest) send->toRVXBTUUID = withRequest->rvxBTUUID();
  sendMessage(std::move(send));
}

void ZRRemoteObject::sendCloudRequest(const platform::protobuf::Codable& message, std::uint16_t type,
                                      const ZRSendOptions& options, const std::set<std::string>& toDestinations,
                                      SentBlock didSend, ResponseBlock andResponse) {
  auto send = Send::of(message, type, options, std::move(didSend));
  send->cloud = true;
  send->destinations = toDestinations;
  send->andResponse = std::move(andResponse);
  sendMessage(std::move(send));
}

void ZRRemoteObject::sendCloudResponse(const platform::protobuf::Codable& message, std::uint16_t type,
                                       const ZRRemoteObjectMessagePtr& withRequest, const ZRSendOptions& options,
                                       SentBlock didSend) {
  auto send = Send::of(message, type, options, std::move(didSend));
  send->responseToRequest = withRequest;
  send->options.responseTimeout.reset();
  send->cloud = true;
  sendMessage(std::move(send));
}

void ZRRemoteObject::sendMessage(std::shared_ptr<Send> send) {
  // The send's handlers are stored on the messaging queue in the same turn as the send, so
  // no report can overtake them; waiting on that queue from itself would never return.
  rvxQueue_->assertNotCurrent();
  auto self = shared_from_this();
  rvxQueue_->async([self, send = std::move(send)] {
    if (send->cloud)
      self->queueSendCloudMessage(send);
    else
      self->queueSendMessage(send);
  });
}

void ZRRemoteObject::queueSendMessage(const std::shared_ptr<Send>& send) {
  rvxQueue_->assertCurrent();
  auto service = this->service();
  std::shared_ptr<RVXDevice> device;
  if (service && send->toRVXBTUUID) {
    auto devices = service->devicesForBTUUID(*send->toRVXBTUUID);
    if (!devices.empty()) device = devices.front();
  }
  if (!device) {
    Error error(kZRRemoteObjectNoDefaultPairedDeviceErrorDomain, kZRRemoteObjectNoDefaultPairedDeviceErrorCode);
    ZRDaemonLog().error("No device to send %{public}s %{public}@ (%{public}@) to %@ on %{public}@", send->mode(),
                        send->what(), send->className, send->toRVXBTUUID, serviceName_);
    failSend(send, error);
    return;
  }
  finishSend(send, {RVXCopyIDForDevice(device)}, device->nsuuid() ? device->nsuuid()->string() : std::string());
}

void ZRRemoteObject::queueSendCloudMessage(const std::shared_ptr<Send>& send) {
  rvxQueue_->assertCurrent();
  std::optional<std::set<std::string>> destinations;
  if (send->responseToRequest) {
    destinations = std::set<std::string>{send->responseToRequest->protobuf()->context().fromID};
  } else {
    destinations = lookupDestinations(send->destinations);
  }
  if (!destinations || destinations->empty() || destinations->begin()->empty() || !service()) {
    ZRDaemonLog().error("No destination for cloud %{public}s %{public}@ on %{public}@", send->mode(), send->what(),
                        serviceName_);
    failSend(send, Error(kZRRemoteObjectFailErrorDomain, kZRRemoteObjectFailErrorCode));
    return;
  }
  std::string joined;
  for (const auto& d : *destinations) joined += (joined.empty() ? "" : ",") + d;
  finishSend(send, *destinations, joined);
}

std::optional<std::set<std::string>> ZRRemoteObject::lookupDestinations(
    const std::set<std::string>& uniqueIDOverrides) const {
  auto service = this->service();
  if (!service) return std::nullopt;
  std::set<std::string> found;
  for (const auto& device : service->devices()) {
    const auto& identifier = device->uniqueIDOverride();
    if (identifier && uniqueIDOverrides.count(*identifier)) found.insert(RVXCopyIDForDevice(device));
  }
  if (found.size() != uniqueIDOverrides.size()) return std::nullopt;
  return found;
}

void ZRRemoteObject::finishSend(const std::shared_ptr<Send>& send, const std::set<std::string>& destinations,
                                const std::string& destinationForLog) {
  namespace rvx = platform::messaging;
  auto service = this->service();
  const ZRSendOptions& o = send->options;
  Dictionary options;
  bool fireAndForget = false;
  if (o.timeout) {
    options.set(rvx::RVXSendMessageOptionTimeoutKey, Value(*o.timeout));
    // Ten seconds or less: the report need not wait for the device's acknowledgement.
    if (*o.timeout - 10.0 < std::ldexp(1.0, -23)) {
      options.set(rvx::RVXSendMessageOptionFireAndForgetKey, Value(true));
      fireAndForget = true;
    }
  } else {
    options.set(rvx::RVXSendMessageOptionTimeoutKey, Value(rvx::RVXMaxMessageTimeout));
  }
  options.set(rvx::RVXSendMessageOptionEnforceRemoteTimeoutsKey, Value(false));
  if (o.onlyOneFor) options.set(rvx::RVXSendMessageOptionQueueOneIdentifierKey, Value(*o.onlyOneFor));
  if (send->responseToRequest)
    options.set(rvx::RVXSendMessageOptionPeerResponseIdentifierKey,
                Value(send->responseToRequest->protobuf()->context().outgoingResponseIdentifier));

  RVXProtobuf protobuf(send->data, send->type, send->responseToRequest != nullptr);
  auto result = service->sendProtobuf(protobuf, destinations, o.priority, options);
  if (!result.ok() || result->empty()) {
    Error error = !result.ok() ? result.error()
                               : Error(kZRRemoteObjectFailNoErrorErrorDomain, kZRRemoteObjectFailNoErrorErrorCode);
    ZRDaemonLog().error("Failed to send %{public}s %{public}@ on %{public}@: %{public}@", send->mode(),
                        send->className, serviceName_, error.description());
    failSend(send, error);
    return;
  }
  const std::string identifier = *result;
  auto sent = [&]() -> platform::Result<std::string> { return identifier; };
  if (send->didSend) {
    (void)sentReports_.expect(kAwaitsSentReport, sent, 0,
                              [client = clientQueue_, didSend = send->didSend](platform::Result<Data> report,
                                                                               const Dictionary&) {
                                std::optional<Error> error;
                                if (!report) error = report.error();
                                client->async([didSend, error] { didSend(error); });
                              });
  }
  if (send->andResponse) {
    // The response's timer ends with the request, whatever ends it.
    auto timer = std::make_shared<std::shared_ptr<PersistentTimer>>();
    (void)responses_.expect(kAwaitsResponse, sent, 0,
                            [this, timer, andResponse = send->andResponse](platform::Result<Data> response,
                                                                           const Dictionary&) {
                              if (*timer) (*timer)->invalidate();
                              if (response) {
                                matchedResponse_ = andResponse;
                              } else {
                                clientQueue_->async([andResponse] { andResponse(nullptr); });
                              }
                            });
    if (o.responseTimeout) {
      std::weak_ptr<ZRRemoteObject> weak = weak_from_this();
      *timer = PersistentTimer::create(*o.responseTimeout,
                                       replaceSpaces(std::string("com.orvek.") + send->mode() + "." + identifier),
                                       [weak, identifier] {
                                         if (auto self = weak.lock()) self->messageResponseTimeout(identifier);
                                       });
      (*timer)->setMinimumEarlyFireProportion(1.0);
      (*timer)->schedule(rvxQueue_);
    }
  }
  ZRDaemonLog().log("Sent %{public}s %{public}@ (%zu bytes) to %{public}@ as %{public}@ on %{public}@%{public}s",
                    send->mode(), send->what(), send->data.size(), destinationForLog, identifier, serviceName_,
                    fireAndForget ? " fireAndForget is ON" : "");
}

void ZRRemoteObject::failSend(const std::shared_ptr<Send>& send, const Error& error) {
  if (send->didSend) clientQueue_->async([didSend = send->didSend, error] { didSend(error); });
  if (send->andResponse) clientQueue_->async([andResponse = send->andResponse] { andResponse(nullptr); });
}

// ---- reports, time-outs and incoming messages ------------------------------------------------

void ZRRemoteObject::serviceAccountIdentifierDidSendWithSuccess(
    const std::shared_ptr<RVXService>& service, const std::shared_ptr<platform::messaging::RVXAccount>& account,
    const std::string& identifier, bool success, const std::optional<Error>& error) {
  (void)service, (void)account;
  rvxQueue_->assertCurrent();
  const bool failed = error || !success;
  std::optional<Error> reported = error;
  // A failure must never reach the caller looking like a success.
  if (failed && !reported) reported = Error(kZRRemoteObjectFailNoErrorErrorDomain, kZRRemoteObjectFailNoErrorErrorCode);
  if (failed) {
    (void)sentReports_.fail(identifier, *reported);
    ZRDaemonLog().error("Send %{public}@ on %{public}@ failed: %{public}@", identifier, serviceName_,
                        reported->description());
    (void)responses_.fail(identifier, *reported);
  } else {
    (void)sentReports_.settle(identifier, kAwaitsSentReport, {});
    ZRDaemonLog().log("Send %{public}@ on %{public}@ succeeded", identifier, serviceName_);
  }
}

void ZRRemoteObject::messageResponseTimeout(const std::string& sendIdentifier) {
  rvxQueue_->assertCurrent();
  // Logged before the callback is queued, as the time-out is what ends it.
  if (responses_.isPending(sendIdentifier)) {
    ZRDaemonLog().error("No response to %{public}@ on %{public}@ in time", sendIdentifier, serviceName_);
    (void)responses_.fail(sendIdentifier, platform::messaging::peer::peerError(
                                              platform::messaging::peer::PeerError::TimedOut, "no response in time"));
  }
}

ZRRemoteObjectMessagePtr ZRRemoteObject::makeMessage(const std::shared_ptr<RVXProtobuf>& protobuf) const {
  std::optional<Uuid> uuid;
  if (auto service = this->service()) {
    if (auto device = service->deviceForFromID(protobuf->context().fromID)) uuid = device->nsuuid();
  }
  return std::make_shared<ZRRemoteObjectMessage>(protobuf, uuid);
}

ZRRemoteObjectMessagePtr ZRRemoteObject::messageOf(const platform::messaging::peer::Envelope& envelope) const {
  auto protobuf = std::make_shared<RVXProtobuf>(envelope.payload, envelope.type, envelope.isResponse);
  platform::messaging::RVXMessageContext context;
  context.fromID = envelope.fromID;
  context.expectsPeerResponse = envelope.expectsResponse;
  if (envelope.isResponse) {
    context.identifier = envelope.identifier;
    context.incomingResponseIdentifier = envelope.inReplyTo;
  } else {
    context.outgoingResponseIdentifier = envelope.identifier;
  }
  protobuf->setContext(std::move(context));
  return makeMessage(protobuf);
}

void ZRRemoteObject::handleIncomingMessage(const std::shared_ptr<RVXProtobuf>& protobuf) {
  rvxQueue_->assertCurrent();
  ZRDaemonLog().log("Incoming message of type %u (%zu bytes, response %{public}@) on %{public}@", protobuf->type(),
                    protobuf->data().size(), protobuf->isResponse(), serviceName_);
  auto self = shared_from_this();
  const std::string& answered = protobuf->context().incomingResponseIdentifier;
  if (protobuf->isResponse() && !answered.empty()) {
    if (responses_.settle(answered, kAwaitsResponse, {})) {
      ResponseBlock andResponse = std::move(matchedResponse_);
      matchedResponse_ = nullptr;
      incomingMessageDeliveryQueue_->async([self, protobuf, andResponse = std::move(andResponse)] {
        // The sender is looked up when the message is handed over, not when it arrived.
        andResponse(self->makeMessage(protobuf));
      });
    } else {
      ZRDaemonLog().log("No response callback for %{public}@ on %{public}@; ignored", answered, serviceName_);
    }
  }
  auto entry = rvxRequestMessageTypeToSelector_.find(ZRActionKey(protobuf->type(), protobuf->isResponse()));
  if (entry != rvxRequestMessageTypeToSelector_.end() && entry->second.method) {
    incomingMessageDeliveryQueue_->async([self, protobuf, method = entry->second.method] {
      method(*self, self->makeMessage(protobuf));
    });
  } else {
    ZRDaemonLog().log("No selector found for type %u (%zu bytes, response %{public}@) on %{public}@",
                      protobuf->type(), protobuf->data().size(), protobuf->isResponse(), serviceName_);
  }
}

void ZRRemoteObject::suspendMessageDeliveryQueue() {
  rvxQueue_->assertCurrent();
  if (isIncomingMessageDeliveryQueueSuspended_) return;
  isIncomingMessageDeliveryQueueSuspended_ = true;
  incomingMessageDeliveryQueue_->suspend();
}

void ZRRemoteObject::resumeMessageDeliveryQueue() {
  rvxQueue_->assertCurrent();
  if (!isIncomingMessageDeliveryQueueSuspended_) return;
  isIncomingMessageDeliveryQueueSuspended_ = false;
  incomingMessageDeliveryQueue_->resume();
}

// ---- other operations ----------------------------------------------------------------------

void ZRRemoteObject::redeliverMessages() {
  auto self = shared_from_this();
  rvxQueue_->async([self] {
    auto service = self->service();
    if (!service) return;
    for (const auto& device : service->devices()) {
      if (!device->isDefaultPairedDevice()) continue;
      ZRDaemonLog().log("Asking for redelivery of the messages of %@ on %{public}@", device->nsuuid(),
                        self->serviceName_);
      std::string name = self->serviceName_;
      platform::messaging::RVXLocalPairingRedeliverMessages(
          device,
          [name](const std::optional<Error>& error) {
            if (error)
              ZRDaemonLog().error("Redelivery on %{public}@ failed: %{public}@", name, error->description());
            else
              ZRDaemonLog().log("Redelivery on %{public}@ done", name);
          },
          self->rvxQueue_);
      return;
    }
  });
}

void ZRRemoteObject::answerPendingCallbacks() {
  (void)sentReports_.failAll(invalidatedError());
  (void)responses_.failAll(invalidatedError());
}

void ZRRemoteObject::invalidate() {
  ZRDaemonLog().log("Invalidating link for %{public}@", serviceName_);
  setDefaultPairedDevice(nullptr);
  rvxQueue_->sync([this] {
    std::shared_ptr<RVXService> service;
    {
      std::lock_guard lock(serviceMutex_);
      service.swap(service_);
    }
    if (service) service->removeDelegate(this);
    resumeMessageDeliveryQueue();
    rvxRequestMessageTypeToSelector_.clear();
    answerPendingCallbacks();
  });
  auto self = shared_from_this();
  delegateQueue_->async([self] {
    self->delegate_.reset();
    self->connectivityObservers_.clear();
  });
  ZRDaemonLog().log("Invalidated link for %{public}@", serviceName_);
}

std::optional<std::string> ZRRemoteObject::rvxDeviceIdentifierForBTUUID(const Uuid& uuid) const {
  auto service = this->service();
  if (!service) return std::nullopt;
  for (const auto& device : service->devicesForBTUUID(uuid))
    if (device->uniqueIDOverride()) return device->uniqueIDOverride();
  return std::nullopt;
}

std::optional<Uuid> ZRRemoteObject::defaultPairedDeviceBTUUID() const {
  auto service = this->service();
  if (!service) return std::nullopt;
  for (const auto& device : service->devices())
    if (device && device->isDefaultPairedDevice() && device->isLocallyPaired()) return device->nsuuid();
  return std::nullopt;
}

std::optional<std::string> ZRRemoteObject::deprecatedRVXDeviceIdentifierForBTUUID(const Uuid& uuid) const {
  auto service = this->service();
  if (!service) return std::nullopt;
  auto devices = service->devicesForBTUUID(uuid);
  if (devices.empty()) return std::nullopt;
  return RVXCopyIDForDevice(devices.front());
}

bool ZRRemoteObject::isFromDefaultPairedDevice(const ZRRemoteObjectMessage& message) const {
  auto device = rawDefaultPairedDevice();
  return device && message.rvxBTUUID() && device->nsuuid() && *device->nsuuid() == *message.rvxBTUUID();
}

bool ZRRemoteObject::decodeIncoming(const ZRRemoteObjectMessage& message, platform::protobuf::Codable& record,
                                    const char* what, const std::string& service) {
  static const Data kNothing;
  const Data& bytes = message.protobuf() ? message.protobuf()->data() : kNothing;
  platform::protobuf::DataReader reader(bytes);
  if (record.readFrom(reader) && !reader.hasError()) return true;
  ZRDaemonLog().error("Dropping an undecodable %{public}s (%zu bytes, %{public}s) on %{public}@", what, bytes.size(),
                      platform::protobuf::readErrorName(reader.hasError() ? reader.error()
                                                                          : platform::protobuf::ReadError::RecordFailed),
                      service);
  return false;
}

}  // namespace quellind

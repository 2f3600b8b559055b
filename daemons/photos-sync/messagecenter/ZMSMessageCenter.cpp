#include "daemons/photos-sync/messagecenter/ZMSMessageCenter.h"

#include <unistd.h>

#include <cctype>

#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace photossync {
namespace {

namespace fs = std::filesystem;
namespace rvx = platform::messaging;
using platform::Date;
using platform::Dictionary;
using platform::Error;
using platform::Value;

auto& syncLog() { return platform::log::Logger::get("com.orvek.Imagora", "sync"); }

constexpr double kDefaultExpiry = 3600;

std::int64_t messagingPriority(std::uint8_t priority) {
  switch (priority) {
    case 1:
      return 300;
    case 2:
      return 100;
    default:
      return 200;
  }
}

Value contextValue(const ZMSMessagePersistentContext& c) {
  return Value(Dictionary{{"m", Value(static_cast<std::int64_t>(c.messageID))},
                          {"i", Value(c.rvxIdentifier)},
                          {"u", Value(c.userInfo)},
                          {"d", Value(c.date)},
                          {"r", Value(c.fromRequest)},
                          {"f", Value(c.fromFile)},
                          {"p", Value(c.filePath)},
                          {"x", Value(c.shouldUnlinkFile)}});
}

std::string safeExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  const std::string ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return {};
  for (unsigned char c : ext)
    if (!std::isalnum(c)) return {};
  return ext;
}

}  // namespace

std::optional<ZMSMessagePersistentContext> ZMSContextFromError(const Error& error) {
  const Dictionary* d = error.userInfo().get(kZMSContextKey).asDictionary();
  if (!d) return std::nullopt;
  ZMSMessagePersistentContext c;
  c.messageID = static_cast<std::uint16_t>(d->get("m").int64Value(0));
  if (const std::string* i = d->get("i").asString()) c.rvxIdentifier = *i;
  if (const Dictionary* u = d->get("u").asDictionary()) c.userInfo = *u;
  c.date = d->get("d").asDate().value_or(Date{});
  c.fromRequest = d->get("r").asBool().value_or(false);
  c.fromFile = d->get("f").asBool().value_or(false);
  if (const std::string* p = d->get("p").asString()) c.filePath = *p;
  c.shouldUnlinkFile = d->get("x").asBool().value_or(false);
  return c;
}

ZMSMessageCenter::ZMSMessageCenter(std::string serviceIdentifier, std::string launchNotification,
                                   const fs::path& cachesFolder, std::shared_ptr<rvx::LinkConnection> connection)
    : serviceIdentifier_(std::move(serviceIdentifier)),
      launchNotification_(std::move(launchNotification)),
      temporaryFolder_(cachesFolder / "tmp"),
      queue_(platform::dispatch::Queue::serial("ZMSQ." + serviceIdentifier_)),
      connection_(std::move(connection)) {
  (void)platform::files::createDirectory(cachesFolder, platform::files::Intermediates::Create);
  store_ = ZMSPersistentDictionary::open(cachesFolder / ("zms." + serviceIdentifier_ + ".db"));
}

ZMSMessageCenter::~ZMSMessageCenter() { *alive_ = false; }

void ZMSMessageCenter::addRequestHandler(std::uint16_t id, RequestHandler h) { requestHandlers_[id] = std::move(h); }
void ZMSMessageCenter::addResponseHandler(std::uint16_t id, ResponseHandler h) { responseHandlers_[id] = std::move(h); }
void ZMSMessageCenter::addErrorHandler(std::uint16_t id, ErrorHandler h) { errorHandlers_[id] = std::move(h); }
void ZMSMessageCenter::addIncomingFileHandler(std::uint16_t id, FileHandler h) { fileHandlers_[id] = std::move(h); }

void ZMSMessageCenter::resume() {
  service_ = connection_ ? std::make_shared<rvx::RVXService>(serviceIdentifier_, connection_)
                        : std::make_shared<rvx::RVXService>(serviceIdentifier_);
  service_->addDelegate(weak_from_this(), queue_);
  // The first pass reports what expired while the daemon was not running.
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->expireMessages();
      self->checkConnectedDevice();
    }
  });
}

bool ZMSMessageCenter::storeContext(const ZMSMessagePersistentContext& context, const Date& expires) {
  if (store_) {
    if (!store_->setObject(context, context.rvxIdentifier, expires)) {
      // Its answer would find no context and be dropped, and whoever waits for it would
      // wait until its own time-out: the failure is theirs to hear at once.
      handleError(Error::withDescription(kZMSErrorDomain, kZMSErrorNotStored,
                                         "The message's context could not be stored (is the disk full?)"),
                  context);
      return false;
    }
  } else {
    memory_[context.rvxIdentifier] = {context, expires};
  }
  armExpiry(expires);
  return true;
}

std::optional<ZMSMessagePersistentContext> ZMSMessageCenter::contextFor(const std::string& identifier) {
  if (store_) return store_->objectForKey(identifier);
  auto it = memory_.find(identifier);
  if (it == memory_.end()) return std::nullopt;
  return it->second.first;
}

void ZMSMessageCenter::removeContext(const std::string& identifier) {
  if (store_) {
    store_->removeObjectForKey(identifier);
  } else {
    memory_.erase(identifier);
  }
}

void ZMSMessageCenter::sendRequest(ZMSOutgoingRequest request) {
  auto transaction = platform::launch::createTransaction("ZMSMessageCenter.sendRequest");
  queue_->async([weak = weak_from_this(), request = std::move(request), transaction] {
    auto self = weak.lock();
    if (!self || !self->service_) return;
    const Data framed = frameRequest(request.messageID, request.priority, request.data);
    Dictionary options;
    if (request.sendTimeout > 0) options.set(rvx::RVXSendMessageOptionTimeoutKey, Value(request.sendTimeout));
    if (request.doNotCompress) options.set("RVXSendMessageOptionCompressPayload", Value(false));
    if (request.queueOnly1)
      options.set(rvx::RVXSendMessageOptionQueueOneIdentifierKey, Value(std::to_string(request.messageID)));
    const bool hasResponse = self->responseHandlers_.count(request.messageID) > 0;
    const bool hasError = self->errorHandlers_.count(request.messageID) > 0;
    if (hasResponse) options.set(rvx::RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
    auto sent = self->service_->sendData(framed, {rvx::RVXDefaultPairedDevice}, messagingPriority(request.priority),
                                         options);
    const std::string identifier = sent.ok() ? *sent : std::string();
    syncLog().log("For message: %u sending data of length: %zu. Got identifier %s, error %s", request.messageID,
                  framed.size(), identifier, sent.ok() ? std::string("(null)") : sent.error().description());
    ZMSMessagePersistentContext context;
    context.messageID = request.messageID;
    context.rvxIdentifier = identifier;
    context.userInfo = request.persistentUserInfo;
    context.date = Date::now();
    context.fromRequest = true;
    if (!sent.ok()) {
      self->handleError(sent.error(), context);
    } else if ((hasResponse || hasError) && !identifier.empty()) {
      const double wait = request.responseTimeout > 0 ? request.responseTimeout : kDefaultExpiry;
      (void)self->storeContext(context, context.date.addingSeconds(wait));
    }
  });
}

void ZMSMessageCenter::sendResponse(const ZMSIncomingRequest& request, ZMSOutgoingResponse response) {
  auto transaction = platform::launch::createTransaction("ZMSMessageCenter.sendResponse");
  queue_->async([weak = weak_from_this(), request, response = std::move(response), transaction] {
    auto self = weak.lock();
    if (!self || !self->service_) return;
    const Data framed = frameResponse(request.messageID, response.data);
    Dictionary options;
    if (response.sendTimeout > 0) options.set(rvx::RVXSendMessageOptionTimeoutKey, Value(response.sendTimeout));
    options.set(rvx::RVXSendMessageOptionPeerResponseIdentifierKey, Value(request.rvxIdentifier));
    auto sent = self->service_->sendData(framed, {rvx::RVXDefaultPairedDevice}, messagingPriority(response.priority),
                                         options);
    const std::string identifier = sent.ok() ? *sent : std::string();
    syncLog().log("For response to: %u sending data of length: %zu. Got identifier %s, error %s", request.messageID,
                  framed.size(), identifier, sent.ok() ? std::string("(null)") : sent.error().description());
    ZMSMessagePersistentContext context;
    context.messageID = request.messageID;
    context.rvxIdentifier = identifier;
    context.userInfo = response.persistentUserInfo;
    context.date = Date::now();
    if (!sent.ok()) {
      self->handleError(sent.error(), context);
    } else if (self->errorHandlers_.count(request.messageID) && !identifier.empty()) {
      const double wait = response.sendTimeout > 0 ? response.sendTimeout : kDefaultExpiry;
      (void)self->storeContext(context, context.date.addingSeconds(wait));
    }
  });
}

void ZMSMessageCenter::sendFile(ZMSOutgoingFile file, FileCompletion completion) {
  auto transaction = platform::launch::createTransaction("ZMSMessageCenter.sendFile");
  queue_->async([weak = weak_from_this(), file = std::move(file), completion = std::move(completion), transaction] {
    auto self = weak.lock();
    if (!self || !self->service_) return;
    Dictionary metadata = file.metadata;
    metadata.set("_id", Value(static_cast<std::int64_t>(file.messageID)));
    Dictionary options{{rvx::RVXSendMessageOptionTimeoutKey, Value(file.timeout)},
                       {rvx::RVXSendMessageOptionLocalDeliveryKey, Value(true)},
                       {rvx::RVXSendMessageOptionWantsClientAcknowledgementKey, Value(true)}};
    auto sent = self->service_->sendResourceAtURL(file.url, metadata, {rvx::RVXDefaultPairedDevice},
                                                  messagingPriority(file.priority), options);
    const std::string identifier = sent.ok() ? *sent : std::string();
    syncLog().log("For resource: %u. Got identifier %s, error %s", file.messageID, identifier,
                  sent.ok() ? std::string("(null)") : sent.error().description());
    ZMSMessagePersistentContext context;
    context.messageID = file.messageID;
    context.rvxIdentifier = identifier;
    context.userInfo = file.persistentUserInfo;
    context.date = Date::now();
    context.fromFile = true;
    context.filePath = file.url.string();
    context.shouldUnlinkFile = file.unlinkWhenSent;
    if (!sent.ok()) {
      self->handleError(sent.error(), context);
      if (completion) completion(identifier, sent.error());
    } else if (!identifier.empty()) {
      if (completion) self->completionHandlers_[identifier] = completion;
      (void)self->storeContext(context, context.date.addingSeconds(file.timeout));
    }
  });
}

void ZMSMessageCenter::dropExtantMessages() {
  queue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (self->store_) self->store_->removeAllObjects();
    self->memory_.clear();
    self->completionHandlers_.clear();
  });
}

void ZMSMessageCenter::handleError(const Error& error, const ZMSMessagePersistentContext& context) {
  if (!context.filePath.empty() && context.shouldUnlinkFile) {
    syncLog().log("Unlinking %s", context.filePath);
    (void)platform::files::removeItem(context.filePath);
  }
  Error reported(error.domain(), error.code(), error.userInfo());
  reported.userInfo().set(kZMSContextKey, contextValue(context));
  if (!context.rvxIdentifier.empty()) {
    removeContext(context.rvxIdentifier);
    auto it = completionHandlers_.find(context.rvxIdentifier);
    if (it != completionHandlers_.end()) {
      auto completion = std::move(it->second);
      completionHandlers_.erase(it);
      completion(context.rvxIdentifier, reported);
    }
  }
  auto handler = errorHandlers_.find(context.messageID);
  if (handler != errorHandlers_.end()) handler->second(reported);
}

void ZMSMessageCenter::armExpiry(const Date& date) {
  // A later date never replaces an earlier arming, so no context expires late.
  if (armedFor_ && *armedFor_ <= date) return;
  armedFor_ = date;
  const double delay = std::max(0.0, date.secondsSince(Date::now())) + 0.01;
  queue_->after(delay, [weak = weak_from_this(), date] {
    auto self = weak.lock();
    if (!self || !self->armedFor_ || *self->armedFor_ != date) return;
    self->armedFor_.reset();
    self->expireMessages();
  });
}

void ZMSMessageCenter::expireMessages() {
  syncLog().debug("trace");
  const Date now = Date::now();
  std::vector<ZMSMessagePersistentContext> expired;
  std::vector<std::string> unreadable;
  std::optional<Date> next;
  const auto visit = [&](const std::string& key, const std::optional<ZMSMessagePersistentContext>& context,
                         const Date& expires, bool& stop) {
    if (!(expires < now)) {
      next = expires;
      stop = true;
      return;
    }
    if (context) {
      expired.push_back(*context);
    } else {
      unreadable.push_back(key);
    }
  };
  if (store_) {
    store_->enumerateObjectsSortedByExpirationDate(visit);
  } else {
    std::vector<std::pair<Date, std::string>> order;
    for (const auto& [key, entry] : memory_) order.emplace_back(entry.second, key);
    std::sort(order.begin(), order.end());
    bool stop = false;
    for (const auto& [date, key] : order) {
      visit(key, memory_[key].first, date, stop);
      if (stop) break;
    }
  }
  for (const auto& key : unreadable) removeContext(key);
  for (const auto& context : expired) {
    syncLog().log("Expire: %s", context.description());
    handleError(Error(kZMSErrorDomain, kZMSErrorExpired), context);
  }
  if (next) armExpiry(*next);
}

void ZMSMessageCenter::serviceAccountIncomingData(const std::shared_ptr<rvx::RVXService>& service,
                                                  const std::shared_ptr<rvx::RVXAccount>&, const Data& data,
                                                  const std::string&, const rvx::RVXMessageContext& context) {
  if (service != service_) return;
  if (!context.incomingResponseIdentifier.empty()) {
    auto frame = parseResponseFrame(data);
    if (!frame) return;
    auto stored = contextFor(context.incomingResponseIdentifier);
    if (!stored) {
      syncLog().error("Could not find context for message: %u identifier %s", frame->messageID,
                      context.incomingResponseIdentifier);
      return;
    }
    removeContext(context.incomingResponseIdentifier);
    syncLog().log("Received incoming response for message: %u of size %zu", stored->messageID, frame->payload.size());
    auto handler = responseHandlers_.find(stored->messageID);
    if (handler == responseHandlers_.end()) {
      syncLog().log("No registered response handler for message: %u", stored->messageID);
      return;
    }
    ZMSIncomingResponse response;
    response.messageID = stored->messageID;
    response.data = std::move(frame->payload);
    response.rvxIdentifier = context.identifier;
    response.requestRVXIdentifier = stored->rvxIdentifier;
    response.requestSent = stored->date;
    response.requestPersistentUserInfo = stored->userInfo;
    handler->second(response);
    return;
  }
  auto frame = parseRequestFrame(data);
  if (!frame) return;
  ZMSIncomingRequest request;
  request.messageID = frame->messageID;
  request.priority = frame->priority;
  request.expectsResponse = context.expectsPeerResponse;
  request.data = std::move(frame->payload);
  request.rvxIdentifier = context.outgoingResponseIdentifier;
  auto handler = requestHandlers_.find(request.messageID);
  if (handler == requestHandlers_.end()) {
    syncLog().error("Received unhandle-able incoming message %u of size %zu", request.messageID, request.data.size());
    return;
  }
  syncLog().log("Received incoming message %u of size %zu", request.messageID, request.data.size());
  handler->second(request);
}

void ZMSMessageCenter::serviceAccountIncomingResourceAtURL(const std::shared_ptr<rvx::RVXService>& service,
                                                           const std::shared_ptr<rvx::RVXAccount>&, const fs::path& url,
                                                           const Dictionary& metadata, const std::string&,
                                                           const rvx::RVXMessageContext& context) {
  if (service != service_) return;
  const Value& id = metadata.get("_id");
  const auto number = id.asInt64();
  if (!number || *number < 0 || *number > 0xFFFF) {
    syncLog().error("Received a resource with no message ID of 16 bits (%s); dropped", context.resourceName);
    return;
  }
  ZMSIncomingFile file;
  file.messageID = static_cast<std::uint16_t>(*number);
  file.metadata = metadata;
  auto handler = fileHandlers_.find(file.messageID);
  if (handler == fileHandlers_.end()) {
    syncLog().error("Received unknown incoming resourceURL %u %s", file.messageID, context.resourceName);
    return;
  }
  // The handler gets a link of our own naming; the peer chooses at most the extension.
  (void)platform::files::createDirectory(temporaryFolder_, platform::files::Intermediates::Create);
  const std::string ext = safeExtension(context.resourceName);
  file.url = temporaryFolder_ / (platform::Uuid::random().string() + (ext.empty() ? "" : "." + ext));
  if (::link(url.c_str(), file.url.c_str()) != 0) {
    std::error_code ec;
    fs::copy_file(url, file.url, ec);
    if (ec) {
      syncLog().error("Cannot take in resource %u: %s", file.messageID, ec.message());
      return;
    }
  }
  syncLog().log("Received incoming resourceURL %u %s", file.messageID, file.url.string());
  handler->second(file);
  (void)platform::files::removeItem(file.url);
}

void ZMSMessageCenter::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<rvx::RVXService>&,
                                                                  const std::shared_ptr<rvx::RVXAccount>&,
                                                                  const std::string& identifier, bool success,
                                                                  const std::optional<Error>& error) {
  auto context = contextFor(identifier);
  if (!context) return;
  if (!success) {
    handleError(error ? *error : Error(kZMSErrorDomain, kZMSErrorSendFailed), *context);
    return;
  }
  if (context->fromFile) return;  // waits for the delivery report
  if (context->fromRequest && responseHandlers_.count(context->messageID)) return;
  removeContext(identifier);
}

void ZMSMessageCenter::serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<rvx::RVXService>&,
                                                                           const std::shared_ptr<rvx::RVXAccount>&,
                                                                           const std::string& identifier,
                                                                           const rvx::RVXMessageContext&) {
  syncLog().log("RVX ID: %s", identifier);
  auto context = contextFor(identifier);
  if (!context) return;
  if (context->fromFile && context->shouldUnlinkFile) {
    syncLog().log("Unlinking %s", context->filePath);
    (void)platform::files::removeItem(context->filePath);
  }
  removeContext(identifier);
  auto it = completionHandlers_.find(identifier);
  if (it != completionHandlers_.end()) {
    auto completion = std::move(it->second);
    completionHandlers_.erase(it);
    completion(identifier, std::nullopt);
  }
}

void ZMSMessageCenter::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<rvx::RVXService>&,
                                                                  const std::shared_ptr<rvx::RVXAccount>&,
                                                                  const std::string& identifier, const Error&) {
  // The link gave up waiting: the same as the context's own expiry.
  if (auto context = contextFor(identifier)) {
    syncLog().log("Expire: %s", context->description());
    handleError(Error(kZMSErrorDomain, kZMSErrorExpired), *context);
  }
}

void ZMSMessageCenter::serviceConnectedDevicesChanged(const std::shared_ptr<rvx::RVXService>&,
                                                      const rvx::RVXDeviceList&) {
  checkConnectedDevice();
}
void ZMSMessageCenter::serviceDevicesChanged(const std::shared_ptr<rvx::RVXService>&, const rvx::RVXDeviceList&) {
  checkConnectedDevice();
}

void ZMSMessageCenter::checkConnectedDevice() {
  if (!service_) return;
  for (const auto& device : service_->devices()) {
    if (!device || !device->isDefaultPairedDevice()) continue;
    const bool connected = device->isConnected();
    connectedVersion_ = connected ? device->productVersion() : std::string();
    if (connected_ != connected) {
      connected_ = connected;
      syncLog().log("Connected device changed to: %s", connected ? device->name() : std::string("(null)"));
      if (auto delegate = delegate_.lock()) delegate->messageCenterDidChangeConnectedState(*this, connected);
    }
    return;
  }
}

}  // namespace photossync

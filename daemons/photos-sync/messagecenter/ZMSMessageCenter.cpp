#include "daemons/photos-sync/messagecenter/ZMSMessageCenter.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace photossync {
namespace {

namespace fs = std::filesystem;
namespace rvx = platform::messaging;
namespace peer = platform::messaging::peer;
using platform::Date;
using platform::Dictionary;
using platform::Error;
using platform::Value;

auto& messageCenterLog() { return platform::log::Logger::get("com.orvek.Imagora", "sync"); }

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

// The context as the matcher keeps it, with the date it expires.
ZMSMessagePersistentContext contextFromDictionary(const Dictionary& d) {
  ZMSMessagePersistentContext c;
  c.messageID = static_cast<std::uint16_t>(d.get("m").int64Value(0));
  if (const std::string* i = d.get("i").asString()) c.rvxIdentifier = *i;
  if (const Dictionary* u = d.get("u").asDictionary()) c.userInfo = *u;
  c.date = d.get("d").asDate().value_or(Date{});
  c.fromRequest = d.get("r").asBool().value_or(false);
  c.fromFile = d.get("f").asBool().value_or(false);
  if (const std::string* p = d.get("p").asString()) c.filePath = *p;
  c.shouldUnlinkFile = d.get("x").asBool().value_or(false);
  return c;
}

Dictionary keptContext(const ZMSMessagePersistentContext& c, const Date& expires) {
  Dictionary d = *contextValue(c).asDictionary();
  d.set("e", Value(expires));
  return d;
}

Error notStoredError() {
  return Error::withDescription(kZMSErrorDomain, kZMSErrorNotStored,
                                "The message's context could not be stored (is the disk full?)");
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
  return contextFromDictionary(*d);
}

// The matcher's contexts in the center's file, each under its send's identifier with the
// date it expires; read back sorted by that date. Called on the center's queue only.
class ZMSContextStore final : public peer::ContextStore {
 public:
  using AwaitsOf = std::function<std::uint16_t(const ZMSMessagePersistentContext&)>;
  ZMSContextStore(std::unique_ptr<ZMSPersistentDictionary> file, AwaitsOf awaitsOf)
      : file_(std::move(file)), awaitsOf_(std::move(awaitsOf)) {}

  platform::Status save(const Entry& entry) override {
    ZMSMessagePersistentContext context = contextFromDictionary(entry.context);
    context.rvxIdentifier = entry.identifier;
    const Date expires = entry.context.get("e").asDate().value_or(Date::now());
    if (!file_->setObject(context, entry.identifier, expires)) {
      unsaved_.insert(entry.identifier);
      return notStoredError();
    }
    return platform::ok();
  }
  void erase(const std::string& identifier) override { file_->removeObjectForKey(identifier); }
  platform::Result<std::vector<Entry>> load() override {
    std::vector<Entry> entries;
    std::vector<std::string> unreadable;
    file_->enumerateObjectsSortedByExpirationDate(
        [&](const std::string& key, const std::optional<ZMSMessagePersistentContext>& context, const Date& expires,
            bool&) {
          if (!context) {
            unreadable.push_back(key);
            return;
          }
          entries.push_back({key, awaitsOf_(*context), keptContext(*context, expires)});
        });
    // A row that does not read as a context is nobody's to answer.
    for (const auto& key : unreadable) file_->removeObjectForKey(key);
    return entries;
  }

  // True once for a send whose context did not reach the file.
  bool takeUnsaved(const std::string& identifier) { return unsaved_.erase(identifier) > 0; }
  void removeAll() {
    unsaved_.clear();
    file_->removeAllObjects();
  }

 private:
  std::unique_ptr<ZMSPersistentDictionary> file_;
  AwaitsOf awaitsOf_;
  std::set<std::string> unsaved_;
};

ZMSMessageCenter::ZMSMessageCenter(std::string serviceIdentifier, std::string launchNotification,
                                   const fs::path& cachesFolder, std::shared_ptr<rvx::LinkConnection> connection)
    : serviceIdentifier_(std::move(serviceIdentifier)),
      launchNotification_(std::move(launchNotification)),
      temporaryFolder_(cachesFolder / "tmp"),
      queue_(platform::dispatch::Queue::serial("ZMSQ." + serviceIdentifier_)),
      connection_(std::move(connection)) {
  (void)platform::files::createDirectory(cachesFolder, platform::files::Intermediates::Create);
  if (auto file = ZMSPersistentDictionary::open(cachesFolder / ("zms." + serviceIdentifier_ + ".db"))) {
    // Read at resume(), once the handlers that say what a context awaits are registered.
    store_ = std::make_shared<ZMSContextStore>(std::move(file), [this](const ZMSMessagePersistentContext& context) {
      return static_cast<std::uint16_t>(awaitsOf(context));
    });
  }
  matcher_ = std::make_unique<peer::Matcher>(queue_, store_);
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
  // The first pass takes back what a previous process left waiting, and reports at once
  // what expired while the daemon was not running.
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->restorePending();
      self->checkConnectedDevice();
    }
  });
}

ZMSMessageCenter::Awaits ZMSMessageCenter::awaitsOf(const ZMSMessagePersistentContext& context) const {
  if (context.fromFile) return kAwaitsDelivery;
  if (context.fromRequest && responseHandlers_.count(context.messageID)) return kAwaitsAnswer;
  return kAwaitsSendReport;
}

void ZMSMessageCenter::restorePending() {
  std::vector<std::pair<std::string, Date>> expiries;
  auto restored = matcher_->restore([&](const peer::ContextStore::Entry& entry) {
    expiries.emplace_back(entry.identifier, entry.context.get("e").asDate().value_or(Date{}));
    return completionFor(static_cast<Awaits>(entry.type), std::make_shared<std::string>(entry.identifier), nullptr);
  });
  if (!restored.ok()) messageCenterLog().error("The kept contexts cannot be read: %s", restored.error().description());
  // They were sent by another process, so no time-out of this one's runs for them; each
  // ends at the date it was kept until, in the order of those dates.
  const Date now = Date::now();
  for (const auto& [identifier, expires] : expiries) {
    queue_->after(std::max(0.0, expires.secondsSince(now)), [weak = weak_from_this(), identifier] {
      if (auto self = weak.lock()) {
        (void)self->matcher_->fail(identifier, peer::peerError(peer::PeerError::TimedOut, "kept past its expiry"));
      }
    });
  }
}

void ZMSMessageCenter::expect(Awaits awaits, ZMSMessagePersistentContext context, double wait,
                              const std::function<platform::Result<std::string>()>& send,
                              FileCompletion completion) {
  auto identifier = std::make_shared<std::string>();
  auto expected = matcher_->expect(awaits, send, wait, completionFor(awaits, identifier, completion),
                                   keptContext(context, context.date.addingSeconds(wait)));
  if (!expected.ok()) {
    handleError(expected.error(), context, nullptr);
    if (completion) completion(std::string(), expected.error());
    return;
  }
  // Everything that ends a request runs on this queue, after this returns.
  *identifier = *expected;
  // Its answer would find no context after a restart, and whoever waits for it would wait
  // until its own time-out: the failure is theirs to hear at once.
  if (store_ && store_->takeUnsaved(*expected)) (void)matcher_->fail(*expected, notStoredError());
}

peer::Matcher::Completion ZMSMessageCenter::completionFor(Awaits awaits, std::shared_ptr<std::string> identifier,
                                                          FileCompletion completion) {
  return [weak = weak_from_this(), awaits, identifier, completion](platform::Result<Data> answer,
                                                                   const Dictionary& kept) {
    auto self = weak.lock();
    if (!self) return;
    ZMSMessagePersistentContext context = contextFromDictionary(kept);
    context.rvxIdentifier = *identifier;
    if (!answer.ok()) {
      Error error = answer.error();
      if (peer::isPeerError(error, peer::PeerError::TimedOut)) {
        messageCenterLog().log("Expire: %s", context.description());
        error = Error(kZMSErrorDomain, kZMSErrorExpired);
      }
      self->handleError(error, context, completion);
      return;
    }
    if (awaits == kAwaitsDelivery) {
      if (context.shouldUnlinkFile) {
        messageCenterLog().log("Unlinking %s", context.filePath);
        (void)platform::files::removeItem(context.filePath);
      }
      if (completion) completion(context.rvxIdentifier, std::nullopt);
      return;
    }
    if (awaits != kAwaitsAnswer) return;
    messageCenterLog().log("Received incoming response for message: %u of size %zu", context.messageID, answer->size());
    auto handler = self->responseHandlers_.find(context.messageID);
    if (handler == self->responseHandlers_.end()) {
      messageCenterLog().log("No registered response handler for message: %u", context.messageID);
      return;
    }
    ZMSIncomingResponse response;
    response.messageID = context.messageID;
    response.data = std::move(*answer);
    response.rvxIdentifier = self->answering_;
    response.requestRVXIdentifier = context.rvxIdentifier;
    response.requestSent = context.date;
    response.requestPersistentUserInfo = context.userInfo;
    handler->second(response);
  };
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
    const auto send = [&]() -> platform::Result<std::string> {
      auto sent = self->service_->sendData(framed, {rvx::RVXDefaultPairedDevice}, messagingPriority(request.priority),
                                           options);
      messageCenterLog().log("For message: %u sending data of length: %zu. Got identifier %s, error %s", request.messageID,
                    framed.size(), sent.ok() ? *sent : std::string(),
                    sent.ok() ? std::string("(null)") : sent.error().description());
      return sent;
    };
    ZMSMessagePersistentContext context;
    context.messageID = request.messageID;
    context.userInfo = request.persistentUserInfo;
    context.date = Date::now();
    context.fromRequest = true;
    if (!hasResponse && !hasError) {
      auto sent = send();
      if (!sent.ok()) self->handleError(sent.error(), context, nullptr);
      return;
    }
    const double wait = request.responseTimeout > 0 ? request.responseTimeout : kDefaultExpiry;
    self->expect(hasResponse ? kAwaitsAnswer : kAwaitsSendReport, std::move(context), wait, send, nullptr);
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
    const auto send = [&]() -> platform::Result<std::string> {
      auto sent = self->service_->sendData(framed, {rvx::RVXDefaultPairedDevice},
                                           messagingPriority(response.priority), options);
      messageCenterLog().log("For response to: %u sending data of length: %zu. Got identifier %s, error %s",
                    request.messageID, framed.size(), sent.ok() ? *sent : std::string(),
                    sent.ok() ? std::string("(null)") : sent.error().description());
      return sent;
    };
    ZMSMessagePersistentContext context;
    context.messageID = request.messageID;
    context.userInfo = response.persistentUserInfo;
    context.date = Date::now();
    if (!self->errorHandlers_.count(request.messageID)) {
      auto sent = send();
      if (!sent.ok()) self->handleError(sent.error(), context, nullptr);
      return;
    }
    const double wait = response.sendTimeout > 0 ? response.sendTimeout : kDefaultExpiry;
    self->expect(kAwaitsSendReport, std::move(context), wait, send, nullptr);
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
    const auto send = [&]() -> platform::Result<std::string> {
      auto sent = self->service_->sendResourceAtURL(file.url, metadata, {rvx::RVXDefaultPairedDevice},
                                                    messagingPriority(file.priority), options);
      messageCenterLog().log("For resource: %u. Got identifier %s, error %s", file.messageID, sent.ok() ? *sent : std::string(),
                    sent.ok() ? std::string("(null)") : sent.error().description());
      return sent;
    };
    ZMSMessagePersistentContext context;
    context.messageID = file.messageID;
    context.userInfo = file.persistentUserInfo;
    context.date = Date::now();
    context.fromFile = true;
    context.filePath = file.url.string();
    context.shouldUnlinkFile = file.unlinkWhenSent;
    self->expect(kAwaitsDelivery, std::move(context), file.timeout, send, completion);
  });
}

void ZMSMessageCenter::dropExtantMessages() {
  queue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (self->store_) self->store_->removeAll();
    // A new matcher: the old one's requests end with it, calling nothing, and its
    // time-outs find nothing.
    self->matcher_ = std::make_unique<peer::Matcher>(self->queue_, self->store_);
  });
}

void ZMSMessageCenter::handleError(const Error& error, const ZMSMessagePersistentContext& context,
                                   const FileCompletion& completion) {
  if (!context.filePath.empty() && context.shouldUnlinkFile) {
    messageCenterLog().log("Unlinking %s", context.filePath);
    (void)platform::files::removeItem(context.filePath);
  }
  Error reported(error.domain(), error.code(), error.userInfo());
  reported.userInfo().set(kZMSContextKey, contextValue(context));
  if (completion && !context.rvxIdentifier.empty()) completion(context.rvxIdentifier, reported);
  auto handler = errorHandlers_.find(context.messageID);
  if (handler != errorHandlers_.end()) handler->second(reported);
}

void ZMSMessageCenter::serviceAccountIncomingData(const std::shared_ptr<rvx::RVXService>& service,
                                                  const std::shared_ptr<rvx::RVXAccount>&, const Data& data,
                                                  const std::string&, const rvx::RVXMessageContext& context) {
  if (service != service_) return;
  if (!context.incomingResponseIdentifier.empty()) {
    auto frame = parseResponseFrame(data);
    if (!frame) return;
    // The frame's own ID is the peer's to get wrong: the request's context names the message.
    answering_ = context.identifier;
    const bool matched = matcher_->settle(context.incomingResponseIdentifier, kAwaitsAnswer, std::move(frame->payload));
    answering_.clear();
    if (!matched) {
      messageCenterLog().error("Could not find context for message: %u identifier %s", frame->messageID,
                      context.incomingResponseIdentifier);
    }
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
    messageCenterLog().error("Received unhandle-able incoming message %u of size %zu", request.messageID, request.data.size());
    return;
  }
  messageCenterLog().log("Received incoming message %u of size %zu", request.messageID, request.data.size());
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
    messageCenterLog().error("Received a resource with no message ID of 16 bits (%s); dropped", context.resourceName);
    return;
  }
  ZMSIncomingFile file;
  file.messageID = static_cast<std::uint16_t>(*number);
  file.metadata = metadata;
  auto handler = fileHandlers_.find(file.messageID);
  if (handler == fileHandlers_.end()) {
    messageCenterLog().error("Received unknown incoming resourceURL %u %s", file.messageID, context.resourceName);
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
      messageCenterLog().error("Cannot take in resource %u: %s", file.messageID, ec.message());
      return;
    }
  }
  messageCenterLog().log("Received incoming resourceURL %u %s", file.messageID, file.url.string());
  handler->second(file);
  (void)platform::files::removeItem(file.url);
}

void ZMSMessageCenter::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<rvx::RVXService>&,
                                                                  const std::shared_ptr<rvx::RVXAccount>&,
                                                                  const std::string& identifier, bool success,
                                                                  const std::optional<Error>& error) {
  if (!success) {
    (void)matcher_->fail(identifier, error ? *error : Error(kZMSErrorDomain, kZMSErrorSendFailed));
    return;
  }
  // Files wait for their delivery report and requests for their answer.
  (void)matcher_->settle(identifier, kAwaitsSendReport, {});
}

void ZMSMessageCenter::serviceAccountIdentifierHasBeenDeliveredWithContext(const std::shared_ptr<rvx::RVXService>&,
                                                                           const std::shared_ptr<rvx::RVXAccount>&,
                                                                           const std::string& identifier,
                                                                           const rvx::RVXMessageContext&) {
  messageCenterLog().log("RVX ID: %s", identifier);
  (void)matcher_->settle(identifier, kAwaitsDelivery, {});
}

void ZMSMessageCenter::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<rvx::RVXService>&,
                                                                  const std::shared_ptr<rvx::RVXAccount>&,
                                                                  const std::string& identifier, const Error&) {
  // The link gave up waiting: the same as the context's own expiry.
  (void)matcher_->fail(identifier, peer::peerError(peer::PeerError::TimedOut, "the link gave up waiting"));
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
      messageCenterLog().log("Connected device changed to: %s", connected ? device->name() : std::string("(null)"));
      if (auto delegate = delegate_.lock()) delegate->messageCenterDidChangeConnectedState(*this, connected);
    }
    return;
  }
}

}  // namespace photossync

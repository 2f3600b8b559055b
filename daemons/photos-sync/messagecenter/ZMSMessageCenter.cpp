#include "daemons/photos-sync/messagecenter/ZMSMessageCenter.h"

#include <set>

#include "daemons/photos-sync/wire/ZPTOWire.h"
#include "platform/base/Files.h"
#include "platform/log/Log.h"

namespace photossync {
namespace {

namespace fs = std::filesystem;
namespace rvx = platform::messaging;
namespace peer = platform::messaging::peer;
namespace zms = platform::messaging::zms;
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
  d.set(zms::kZMSKeptUntilKey, Value(expires));
  return d;
}

Error notStoredError() {
  return Error::withDescription(kZMSErrorDomain, kZMSErrorNotStored,
                                "The message's context could not be stored (is the disk full?)");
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
    const Date expires = entry.context.get(zms::kZMSKeptUntilKey).asDate().value_or(Date::now());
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
      temporaryFolder_(cachesFolder / "tmp") {
  (void)platform::files::createDirectory(cachesFolder, platform::files::Intermediates::Create);
  if (auto file = ZMSPersistentDictionary::open(cachesFolder / ("zms." + serviceIdentifier_ + ".db"))) {
    // Read at resume(), once the handlers that say what a context awaits are registered.
    store_ = std::make_shared<ZMSContextStore>(std::move(file), [this](const ZMSMessagePersistentContext& context) {
      return static_cast<std::uint16_t>(awaitsOf(context));
    });
  }
  zms::ZMSMessageCenter::Options options;
  options.serviceIdentifier = serviceIdentifier_;
  options.connection = std::move(connection);
  options.store = store_;
  options.log = &messageCenterLog();
  engine_ = zms::ZMSMessageCenter::create(std::move(options));
}

// The engine's queue may still hold a pass for this face: each holds it weakly.
ZMSMessageCenter::~ZMSMessageCenter() = default;

void ZMSMessageCenter::addRequestHandler(std::uint16_t id, RequestHandler h) { requestHandlers_[id] = std::move(h); }
void ZMSMessageCenter::addResponseHandler(std::uint16_t id, ResponseHandler h) { responseHandlers_[id] = std::move(h); }
void ZMSMessageCenter::addErrorHandler(std::uint16_t id, ErrorHandler h) { errorHandlers_[id] = std::move(h); }
void ZMSMessageCenter::addIncomingFileHandler(std::uint16_t id, FileHandler h) { fileHandlers_[id] = std::move(h); }

// The first pass takes back what a previous process left waiting, and reports at once what
// expired while the daemon was not running.
void ZMSMessageCenter::resume() { engine_->resume(weak_from_this()); }

ZMSMessageCenter::Awaits ZMSMessageCenter::awaitsOf(const ZMSMessagePersistentContext& context) const {
  if (context.fromFile) return zms::kZMSAwaitsDelivery;
  if (context.fromRequest && responseHandlers_.count(context.messageID)) return zms::kZMSAwaitsAnswer;
  return zms::kZMSAwaitsSendReport;
}

peer::Matcher::Completion ZMSMessageCenter::messageCenterCompletionForKept(const peer::ContextStore::Entry& entry) {
  return completionFor(static_cast<Awaits>(entry.type), std::make_shared<std::string>(entry.identifier), nullptr);
}

void ZMSMessageCenter::expect(Awaits awaits, ZMSMessagePersistentContext context, double wait,
                              const std::function<platform::Result<std::string>()>& send,
                              FileCompletion completion) {
  auto identifier = std::make_shared<std::string>();
  auto expected = engine_->expect(awaits, send, wait, completionFor(awaits, identifier, completion),
                                  *contextValue(context).asDictionary(), context.date);
  if (!expected.ok()) {
    handleError(expected.error(), context, nullptr);
    if (completion) completion(std::string(), expected.error());
    return;
  }
  // Everything that ends a request runs on this queue, after this returns.
  *identifier = *expected;
  // Its answer would find no context after a restart, and whoever waits for it would wait
  // until its own time-out: the failure is theirs to hear at once.
  if (store_ && store_->takeUnsaved(*expected)) (void)engine_->matcher().fail(*expected, notStoredError());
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
    if (awaits == zms::kZMSAwaitsDelivery) {
      if (context.shouldUnlinkFile) {
        messageCenterLog().log("Unlinking %s", context.filePath);
        (void)platform::files::removeItem(context.filePath);
      }
      if (completion) completion(context.rvxIdentifier, std::nullopt);
      return;
    }
    if (awaits != zms::kZMSAwaitsAnswer) return;
    messageCenterLog().log("Received incoming response for message: %u of size %zu", context.messageID, answer->size());
    auto handler = self->responseHandlers_.find(context.messageID);
    if (handler == self->responseHandlers_.end()) {
      messageCenterLog().log("No registered response handler for message: %u", context.messageID);
      return;
    }
    ZMSIncomingResponse response;
    response.messageID = context.messageID;
    response.data = std::move(*answer);
    response.rvxIdentifier = self->engine_->answering();
    response.requestRVXIdentifier = context.rvxIdentifier;
    response.requestSent = context.date;
    response.requestPersistentUserInfo = context.userInfo;
    handler->second(response);
  };
}

void ZMSMessageCenter::sendRequest(ZMSOutgoingRequest request) {
  auto transaction = platform::launch::createTransaction("ZMSMessageCenter.sendRequest");
  queue()->async([weak = weak_from_this(), request = std::move(request), transaction] {
    auto self = weak.lock();
    if (!self || !self->engine_->service()) return;
    const Data framed = frameRequest(request.messageID, request.priority, request.data);
    zms::ZMSSendOptions options;
    options.timeout = request.sendTimeout;
    options.doNotCompress = request.doNotCompress;
    if (request.queueOnly1) options.queueOne = std::to_string(request.messageID);
    const bool hasResponse = self->responseHandlers_.count(request.messageID) > 0;
    const bool hasError = self->errorHandlers_.count(request.messageID) > 0;
    options.expectsResponse = hasResponse;
    const auto send = [&]() -> platform::Result<std::string> {
      auto sent = self->engine_->sendData(framed, messagingPriority(request.priority), options);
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
    self->expect(hasResponse ? zms::kZMSAwaitsAnswer : zms::kZMSAwaitsSendReport, std::move(context), wait, send,
                 nullptr);
  });
}

void ZMSMessageCenter::sendResponse(const ZMSIncomingRequest& request, ZMSOutgoingResponse response) {
  auto transaction = platform::launch::createTransaction("ZMSMessageCenter.sendResponse");
  queue()->async([weak = weak_from_this(), request, response = std::move(response), transaction] {
    auto self = weak.lock();
    if (!self || !self->engine_->service()) return;
    const Data framed = frameResponse(request.messageID, response.data);
    zms::ZMSSendOptions options;
    options.timeout = response.sendTimeout;
    options.answering = request.rvxIdentifier;
    const auto send = [&]() -> platform::Result<std::string> {
      auto sent = self->engine_->sendData(framed, messagingPriority(response.priority), options);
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
    self->expect(zms::kZMSAwaitsSendReport, std::move(context), wait, send, nullptr);
  });
}

void ZMSMessageCenter::sendFile(ZMSOutgoingFile file, FileCompletion completion) {
  auto transaction = platform::launch::createTransaction("ZMSMessageCenter.sendFile");
  queue()->async([weak = weak_from_this(), file = std::move(file), completion = std::move(completion), transaction] {
    auto self = weak.lock();
    if (!self || !self->engine_->service()) return;
    const auto send = [&]() -> platform::Result<std::string> {
      auto sent = self->engine_->sendFile(file.messageID, file.url, file.metadata, messagingPriority(file.priority),
                                          file.timeout);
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
    self->expect(zms::kZMSAwaitsDelivery, std::move(context), file.timeout, send, completion);
  });
}

void ZMSMessageCenter::dropExtantMessages() {
  queue()->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (self->store_) self->store_->removeAll();
    self->engine_->resetMatcher();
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

void ZMSMessageCenter::messageCenterReceivedRequest(zms::ZMSFrame frame, const rvx::RVXMessageContext& context,
                                                    const std::string&) {
  ZMSIncomingRequest request;
  request.messageID = frame.messageID;
  request.priority = frame.priority;
  request.expectsResponse = context.expectsPeerResponse;
  request.data = std::move(frame.payload);
  request.rvxIdentifier = context.outgoingResponseIdentifier;
  auto handler = requestHandlers_.find(request.messageID);
  if (handler == requestHandlers_.end()) {
    messageCenterLog().error("Received unhandle-able incoming message %u of size %zu", request.messageID, request.data.size());
    return;
  }
  messageCenterLog().log("Received incoming message %u of size %zu", request.messageID, request.data.size());
  handler->second(request);
}

void ZMSMessageCenter::messageCenterReceivedFile(std::uint16_t messageID, const fs::path& url, const Dictionary& metadata,
                                                 const rvx::RVXMessageContext& context) {
  ZMSIncomingFile file;
  file.messageID = messageID;
  file.metadata = metadata;
  auto handler = fileHandlers_.find(file.messageID);
  if (handler == fileHandlers_.end()) {
    messageCenterLog().error("Received unknown incoming resourceURL %u %s", file.messageID, context.resourceName);
    return;
  }
  // The handler gets a link of our own naming.
  std::string why;
  auto taken = zms::ZMSTakeInFile(url, temporaryFolder_, context.resourceName, why);
  if (!taken) {
    messageCenterLog().error("Cannot take in resource %u: %s", file.messageID, why);
    return;
  }
  file.url = *taken;
  messageCenterLog().log("Received incoming resourceURL %u %s", file.messageID, file.url.string());
  handler->second(file);
  (void)platform::files::removeItem(file.url);
}

void ZMSMessageCenter::messageCenterDevicesChanged() {
  auto device = engine_->defaultPairedDevice();
  if (!device) return;
  const bool connected = device->isConnected();
  connectedVersion_ = connected ? device->productVersion() : std::string();
  if (connected_ != connected) {
    connected_ = connected;
    messageCenterLog().log("Connected device changed to: %s", connected ? device->name() : std::string("(null)"));
    if (auto delegate = delegate_.lock()) delegate->messageCenterDidChangeConnectedState(*this, connected);
  }
}

}  // namespace photossync

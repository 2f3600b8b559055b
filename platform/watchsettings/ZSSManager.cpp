#include "platform/watchsettings/ZSSManager.h"

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/RVXTypes.h"

namespace platform::watchsettings {

namespace msg = platform::messaging;

namespace {

log::Logger& settingsLog() { return log::Logger::get("com.orvek.watchsettings", "client"); }

Error makeError(ZSSErrorCode code, const std::string& description) {
  return Error::withDescription(kZSSErrorDomain, code, description);
}

}  // namespace

// Lives on the manager's own queue: the link's service, and the requests awaiting answers
// by their send identifiers.
class ZSSManager::Core : public msg::RVXServiceDelegate, public std::enable_shared_from_this<ZSSManager::Core> {
 public:
  using Done = std::function<void(std::optional<Dictionary>, std::optional<Error>)>;

  Core(std::shared_ptr<dispatch::Queue> callbackQueue, std::chrono::milliseconds timeout)
      : queue_(dispatch::Queue::serial("com.orvek.watchsettings.client")),
        callbackQueue_(std::move(callbackQueue)),
        timeout_(timeout) {}

  void close() {
    queue_->async([self = shared_from_this()] {
      self->awaiting_.clear();
      if (self->service_) self->service_->removeDelegate(self.get());
      self->service_.reset();
    });
  }

  void send(ZSSMessageType type, Dictionary fields, Done done) {
    queue_->async([self = shared_from_this(), type, fields = std::move(fields), done = std::move(done)]() mutable {
      self->sendNow(type, std::move(fields), std::move(done));
    });
  }

  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<msg::RVXService>&,
                                               const std::shared_ptr<msg::RVXAccount>&,
                                               const std::shared_ptr<msg::RVXProtobuf>& protobuf, const std::string&,
                                               const msg::RVXMessageContext& context) override {
    if (!protobuf || context.incomingResponseIdentifier.empty()) {
      settingsLog().log("Message of type %d from the watch that answers nothing; dropped",
                        protobuf ? static_cast<int>(protobuf->type()) : -1);
      return;
    }
    auto answer = ZSSDecodeDictionary(protobuf->data());
    if (!answer) {
      finish(context.incomingResponseIdentifier, std::nullopt, makeError(kZSSErrorBadAnswer, "The watch's answer does not read"));
      return;
    }
    if (const Value* code = answer->find(kZSSErrorCodeKey)) {
      finish(context.incomingResponseIdentifier, std::nullopt,
             makeError(kZSSErrorRefused, "The watch refused the request (" + std::to_string(code->int64Value(-1)) + ")"));
      return;
    }
    finish(context.incomingResponseIdentifier, std::move(*answer), std::nullopt);
  }
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                  const std::shared_ptr<msg::RVXAccount>&, const std::string& identifier,
                                                  bool success, const std::optional<Error>& error) override {
    if (success) return;
    finish(identifier, std::nullopt,
           makeError(kZSSErrorUnreachable, "Not delivered: " + (error ? error->description() : std::string("no reason"))));
  }
  void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<msg::RVXService>&,
                                                  const std::shared_ptr<msg::RVXAccount>&, const std::string& identifier,
                                                  const Error&) override {
    finish(identifier, std::nullopt, makeError(kZSSErrorUnreachable, "The watch did not answer in time"));
  }

 private:
  void sendNow(ZSSMessageType type, Dictionary fields, Done done) {
    if (!service_) {
      service_ = std::make_shared<msg::RVXService>(kZSSMessagingService);
      service_->addDelegate(weak_from_this(), queue_);
    }
    const double seconds = std::chrono::duration<double>(timeout_).count();
    const Dictionary options{{msg::RVXSendMessageOptionExpectsPeerResponseKey, Value(true)},
                             {msg::RVXSendMessageOptionTimeoutKey, Value(seconds)}};
    auto sent = service_->sendProtobuf(msg::RVXProtobuf(ZSSEncodeDictionary(fields), type, false),
                                       {msg::RVXDefaultPairedDevice}, 300, options);
    if (!sent.ok()) {
      settingsLog().log("Settings request %d not sent: %{public}@", static_cast<int>(type), sent.error().description());
      // Without a link service the next request opens the service again.
      if (sent.error().code() == msg::kRVXErrorLinkUnavailable) {
        service_->removeDelegate(this);
        service_.reset();
      }
      deliver(std::move(done), std::nullopt, makeError(kZSSErrorUnreachable, sent.error().description()));
      return;
    }
    awaiting_[*sent] = std::move(done);
  }

  void finish(const std::string& identifier, std::optional<Dictionary> answer, std::optional<Error> error) {
    auto it = awaiting_.find(identifier);
    if (it == awaiting_.end()) return;  // late, or already ended
    Done done = std::move(it->second);
    awaiting_.erase(it);
    if (error) settingsLog().log("Settings request failed: %{public}@", error->description());
    deliver(std::move(done), std::move(answer), std::move(error));
  }

  void deliver(Done done, std::optional<Dictionary> answer, std::optional<Error> error) {
    callbackQueue_->async([done = std::move(done), answer = std::move(answer), error = std::move(error)]() mutable {
      done(std::move(answer), std::move(error));
    });
  }

  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<dispatch::Queue> callbackQueue_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<msg::RVXService> service_;
  std::map<std::string, Done> awaiting_;
};

std::shared_ptr<ZSSManager> ZSSManager::initWithQueue(std::shared_ptr<dispatch::Queue> queue,
                                                      std::chrono::milliseconds timeout) {
  return std::make_shared<ZSSManager>(Private{}, std::move(queue), timeout);
}

ZSSManager::ZSSManager(Private, std::shared_ptr<dispatch::Queue> queue, std::chrono::milliseconds timeout)
    : core_(std::make_shared<Core>(std::move(queue), timeout)) {}

ZSSManager::~ZSSManager() { core_->close(); }

void ZSSManager::request(ZSSMessageType type, Dictionary fields,
                         std::function<void(std::optional<Dictionary>, std::optional<Error>)> done) {
  // An answer for a manager that is gone is dropped.
  std::weak_ptr<ZSSManager> weak = weak_from_this();
  core_->send(type, std::move(fields), [weak, done = std::move(done)](std::optional<Dictionary> answer, std::optional<Error> error) {
    if (!weak.lock() || !done) return;
    done(std::move(answer), std::move(error));
  });
}

void ZSSManager::getAboutInfo(InfoHandler handler) {
  request(kZSSTypeAboutInfo, {}, [handler = std::move(handler)](std::optional<Dictionary> info, std::optional<Error> error) {
    if (info && !ZSSIsValidAboutInfo(*info)) {
      info.reset();
      error = makeError(kZSSErrorBadAnswer, "The watch's about info does not read");
    }
    handler(std::move(info), std::move(error));
  });
}

void ZSSManager::setDeviceName(const std::string& name, DoneHandler handler) {
  // Crash tests stop the process here, with the new name not yet sent to the watch.
  files::testing::killPoint("watchsettings:rename:sending");
  request(kZSSTypeSetDeviceName, {{kZSSDeviceNameKey, Value(name)}},
          [handler = std::move(handler)](std::optional<Dictionary>, std::optional<Error> error) {
            if (handler) handler(std::move(error));
          });
}

void ZSSManager::getUsage(InfoHandler handler) { request(kZSSTypeUsage, {}, std::move(handler)); }

void ZSSManager::purgeUsageBundle(const std::string& bundleIdentifier, DoneHandler handler) {
  request(kZSSTypePurgeUsageBundle, {{kZSSBundleIdentifierKey, Value(bundleIdentifier)}},
          [handler = std::move(handler)](std::optional<Dictionary>, std::optional<Error> error) {
            if (handler) handler(std::move(error));
          });
}

void ZSSManager::getLocalesInfo(InfoHandler handler) { request(kZSSTypeLocalesInfo, {}, std::move(handler)); }

void ZSSManager::getLegalDocuments(InfoHandler handler) { request(kZSSTypeLegalDocuments, {}, std::move(handler)); }

void ZSSManager::obliterateKivraPreservingeSIM(bool preserveESIM, DoneHandler handler) {
  request(kZSSTypeObliterate, {{kZSSPreserveESIMKey, Value(preserveESIM)}},
          [handler = std::move(handler)](std::optional<Dictionary>, std::optional<Error> error) {
            if (handler) handler(std::move(error));
          });
}

}  // namespace platform::watchsettings

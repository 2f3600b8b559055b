/*
 * Sends settings requests to the paired watch and returns their outcomes on the queue the caller
 * chose. The public methods fill in a dictionary; request ties the answer to the manager's
 * lifetime and hands over to Core, which works on a private serial queue. There sendNow opens the
 * link service when there is none, asks through the endpoint and sorts the reply into information,
 * refusal or error. Failed deliveries and time-outs arrive as delegate calls and are matched to
 * the waiting request by its identifier. Destroying the manager closes Core, which then takes no
 * more requests.
 */
#include "platform/watchsettings/ZSSManager.h"

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/messaging/peer/RVXTransport.h"

namespace platform::watchsettings {

namespace msg = platform::messaging;

namespace {

log::Logger& settingsLog() { return log::Logger::get("com.orvek.watchsettings", "client"); }

Error makeError(ZSSErrorCode code, const std::string& description) {
  return Error::withDescription(kZSSErrorDomain, code, description);
}

}  // namespace

// Lives on the manager's own queue: the link's service and the settings endpoint, whose
// matcher holds the requests awaiting answers by their send identifiers.
class ZSSManager::Core : public msg::RVXServiceDelegate, public std::enable_shared_from_this<ZSSManager::Core> {
 public:
  using Done = std::function<void(std::optional<Dictionary>, std::optional<Error>)>;

  Core(std::shared_ptr<dispatch::Queue> callbackQueue, std::chrono::milliseconds timeout)
      : queue_(dispatch::Queue::serial("com.orvek.watchsettings.client")),
        callbackQueue_(std::move(callbackQueue)),
        timeout_(timeout),
        endpoint_(ZSSManager::makeEndpoint(queue_)) {}

  // Runs behind the sends already queued; those queued later find no endpoint and stop. The
  // captured self keeps Core alive until the block has run, although the manager may have let go
  // of it by then.
  void close() {
    queue_->async([self = shared_from_this()] {
      // The requests still waiting end with nothing: their manager is gone.
      self->endpoint_.reset();
      if (self->service_) self->service_->removeDelegate(self.get());
      self->service_.reset();
    });
  }

  // Only hands the work over: service_ and endpoint_ are used on queue_ alone, so they need no
  // lock.
  void send(const ZSSPeerProtocol::Asked& message, Dictionary fields, Done done) {
    queue_->async([self = shared_from_this(), message, fields = std::move(fields), done = std::move(done)]() mutable {
      self->sendNow(message, std::move(fields), std::move(done));
    });
  }

  // What the endpoint does not take: the answers are its; anything else answers nothing.
  void serviceAccountIncomingUnhandledProtobuf(const std::shared_ptr<msg::RVXService>&,
                                               const std::shared_ptr<msg::RVXAccount>&,
                                               const std::shared_ptr<msg::RVXProtobuf>& protobuf, const std::string&,
                                               const msg::RVXMessageContext&) override {
    settingsLog().log("Message of type %d from the watch that answers nothing; dropped",
                      protobuf ? static_cast<int>(protobuf->type()) : -1);
  }
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                  const std::shared_ptr<msg::RVXAccount>&, const std::string& identifier,
                                                  bool success, const std::optional<Error>& error) override {
    // Success only says that the request was delivered; its answer is still awaited, so only a
    // failure ends it here.
    if (success || !endpoint_) return;
    (void)endpoint_->fail(identifier, makeError(kZSSErrorUnreachable, "Not delivered: " + (error ? error->description()
                                                                                             : std::string("no reason"))));
  }
  void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<msg::RVXService>&,
                                                  const std::shared_ptr<msg::RVXAccount>&, const std::string& identifier,
                                                  const Error&) override {
    if (!endpoint_) return;
    (void)endpoint_->fail(identifier, makeError(kZSSErrorUnreachable, "The watch did not answer in time"));
  }

 private:
  void sendNow(const ZSSPeerProtocol::Asked& message, Dictionary fields, Done done) {
    if (!endpoint_) return;  // closed
    // The service is opened here, on queue_, and kept for later requests. It gets a weak reference
    // to this delegate, so Core, which owns the service, is not owned by it in turn.
    if (!service_) {
      service_ = std::make_shared<msg::RVXService>(kZSSMessagingService);
      service_->addDelegate(weak_from_this(), queue_);
      peer::attach(*service_, endpoint_);
    }
    peer::Endpoint<ZSSPeerProtocol>::RequestOptions options;
    // The option counts in seconds: 1500 ms becomes 1.5.
    options.serviceTimeout = std::chrono::duration<double>(timeout_).count();
    // The endpoint holds the answer's closure and Core holds the endpoint, so the closure captures
    // the queue and the callback but not Core; a strong reference to it would make a cycle.
    auto callbacks = callbackQueue_;
    auto sent = endpoint_->request(
        message, ZSSRecord{std::move(fields)},
        [callbacks, done](Result<std::shared_ptr<ZSSRecord>> answer) {
          if (!answer.ok()) {
            // Only an undecodable answer is renamed; other errors reach the caller as they came.
            const Error error = peer::isPeerError(answer.error(), peer::PeerError::Undecodable)
                                    ? makeError(kZSSErrorBadAnswer, "The watch's answer does not read")
                                    : answer.error();
            settingsLog().log("Settings request failed: %{public}@", error.description());
            deliver(callbacks, done, std::nullopt, error);
            return;
          }
          const Dictionary& values = (*answer)->values;
          // The key's presence is the refusal, whatever its value, so even a code of 0 ends here
          // and the values are not passed on.
          if (const Value* code = values.find(kZSSErrorCodeKey)) {
            const Error refused = makeError(kZSSErrorRefused, "The watch refused the request (" +
                                                                  std::to_string(code->int64Value(-1)) + ")");
            settingsLog().log("Settings request failed: %{public}@", refused.description());
            deliver(callbacks, done, std::nullopt, refused);
            return;
          }
          deliver(callbacks, done, values, std::nullopt);
        },
        options);
    if (!sent.ok()) {
      settingsLog().log("Settings request %d not sent: %{public}@", static_cast<int>(message.type),
                        sent.error().description());
      // Without a link service the next request opens the service again.
      if (sent.error().code() == msg::kRVXErrorLinkUnavailable) {
        service_->removeDelegate(this);
        service_.reset();
      }
      // The closure above holds its own copy of done, so this one can be moved from.
      deliver(callbackQueue_, std::move(done), std::nullopt, makeError(kZSSErrorUnreachable, sent.error().description()));
    }
  }

  // Outcomes go through the caller's queue, so handlers do not run on queue_ and hold up the link.
  // The callback must not be empty, which the wrapper made in ZSSManager::request ensures.
  static void deliver(const std::shared_ptr<dispatch::Queue>& callbacks, Done done, std::optional<Dictionary> answer,
                      std::optional<Error> error) {
    callbacks->async([done = std::move(done), answer = std::move(answer), error = std::move(error)]() mutable {
      done(std::move(answer), std::move(error));
    });
  }

  // Declared before endpoint_, because the constructor builds the endpoint from it and members are
  // initialised in declaration order.
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<dispatch::Queue> callbackQueue_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<msg::RVXService> service_;
  std::shared_ptr<peer::Endpoint<ZSSPeerProtocol>> endpoint_;
};

std::shared_ptr<peer::Endpoint<ZSSPeerProtocol>> ZSSManager::makeEndpoint(std::shared_ptr<dispatch::Queue> queue) {
  return std::make_shared<peer::Endpoint<ZSSPeerProtocol>>(peer::Side::Phone, std::move(queue));
}

// Managers must be held by a shared_ptr: request relies on weak_from_this, and without an owner
// that reference is empty and the answers would be dropped.
std::shared_ptr<ZSSManager> ZSSManager::initWithQueue(std::shared_ptr<dispatch::Queue> queue,
                                                      std::chrono::milliseconds timeout) {
  return std::make_shared<ZSSManager>(Private{}, std::move(queue), timeout);
}

ZSSManager::ZSSManager(Private, std::shared_ptr<dispatch::Queue> queue, std::chrono::milliseconds timeout)
    : core_(std::make_shared<Core>(std::move(queue), timeout)) {}

ZSSManager::~ZSSManager() { core_->close(); }

void ZSSManager::request(const ZSSPeerProtocol::Asked& message, Dictionary fields,
                         std::function<void(std::optional<Dictionary>, std::optional<Error>)> done) {
  // An answer for a manager that is gone is dropped.
  std::weak_ptr<ZSSManager> weak = weak_from_this();
  core_->send(message, std::move(fields), [weak, done = std::move(done)](std::optional<Dictionary> answer, std::optional<Error> error) {
    // The lock lasts only for the test, so it does not keep the manager alive while the handler
    // runs. An empty handler is dropped here too.
    if (!weak.lock() || !done) return;
    done(std::move(answer), std::move(error));
  });
}

void ZSSManager::getAboutInfo(InfoHandler handler) {
  request(ZSSPeerProtocol::kAboutInfo, {}, [handler = std::move(handler)](std::optional<Dictionary> info, std::optional<Error> error) {
    // A dictionary that decodes but holds unacceptable figures turns success into an error; it is
    // withheld, so the handler never gets both. The handler must be set, as it is called without a
    // test.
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
  request(ZSSPeerProtocol::kSetDeviceName, {{kZSSDeviceNameKey, Value(name)}},
          [handler = std::move(handler)](std::optional<Dictionary>, std::optional<Error> error) {
            // The answer's dictionary is ignored: having no error is the success. The handler may
            // be empty, as it is by default.
            if (handler) handler(std::move(error));
          });
}

// The answer is handed over as it came, without a check of its keys or types.
void ZSSManager::getUsage(InfoHandler handler) { request(ZSSPeerProtocol::kUsage, {}, std::move(handler)); }

void ZSSManager::purgeUsageBundle(const std::string& bundleIdentifier, DoneHandler handler) {
  request(ZSSPeerProtocol::kPurgeUsageBundle, {{kZSSBundleIdentifierKey, Value(bundleIdentifier)}},
          [handler = std::move(handler)](std::optional<Dictionary>, std::optional<Error> error) {
            if (handler) handler(std::move(error));
          });
}

void ZSSManager::getLocalesInfo(InfoHandler handler) { request(ZSSPeerProtocol::kLocalesInfo, {}, std::move(handler)); }

void ZSSManager::getLegalDocuments(InfoHandler handler) { request(ZSSPeerProtocol::kLegalDocuments, {}, std::move(handler)); }

void ZSSManager::obliterateKivraPreservingeSIM(bool preserveESIM, DoneHandler handler) {
  request(ZSSPeerProtocol::kObliterate, {{kZSSPreserveESIMKey, Value(preserveESIM)}},
          [handler = std::move(handler)](std::optional<Dictionary>, std::optional<Error> error) {
            if (handler) handler(std::move(error));
          });
}

}  // namespace platform::watchsettings

#include "daemons/payment-passes/agent/ZQBRemoteAdminConnectionServiceAgent.h"

#include <algorithm>
#include <filesystem>
#include <future>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "daemons/payment-passes/agent/ZQDOutstandingPassDeletionStore.h"
#include "platform/launch/BackgroundTasks.h"
#include "platform/log/Log.h"
#include "platform/messaging/peer/RVXTransport.h"
#include "platform/notify/Notify.h"
#include "platform/passes/ZQBKivraDatabase.h"
#include "platform/passes/ZQBKivraPassPreparation.h"
#include "platform/passes/ZQBCompanionServer.h"
#include "platform/passes/ZQBPass.h"

namespace tolmera {

namespace fs = std::filesystem;
namespace msg = platform::messaging;
namespace pp = platform::passes;
namespace peer = platform::messaging::peer;
using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Result;
using platform::Value;

namespace {

auto& adminLog() { return platform::log::Logger::get("com.orvek.Tolmera", "RemoteAdmin"); }

Error adminError(std::string text) {
  return Error::withDescription(pp::kQBQuenbyErrorDomain, -1, std::move(text));
}

// Every task of remote administration talks to the payment service or the wrist device:
// it waits for a network, a cellular one will do.
platform::launch::ZQDBackgroundTask networkTask(double startDate, bool pluggedIn) {
  platform::launch::ZQDBackgroundTask task(startDate);
  task.setEndDateForMaximumWindow();
  task.networkRequired = true;
  task.cellularAllowed = true;
  if (pluggedIn) task.requiredPluggedInTime = kZQBPluggedInTime;
  return task;
}

std::string joined(const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) text += (text.empty() ? "" : ", ") + id;
  return text.empty() ? "no card" : text;
}

}  // namespace

std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent> ZQBRemoteAdminConnectionServiceAgent::create(
    std::function<std::shared_ptr<ZQDCompanionPaymentPassDatabase>()> database, std::shared_ptr<msg::RVXService> service) {
  auto agent = std::make_shared<ZQBRemoteAdminConnectionServiceAgent>(Private{}, std::move(database));
  agent->open(std::move(service));
  return agent;
}

ZQBRemoteAdminConnectionServiceAgent::ZQBRemoteAdminConnectionServiceAgent(
    Private, std::function<std::shared_ptr<ZQDCompanionPaymentPassDatabase>()> database)
    : database_(std::move(database)), queue_(platform::dispatch::Queue::serial("com.orvek.Tolmera.RemoteAdminQueue")) {}

std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent::Endpoint> ZQBRemoteAdminConnectionServiceAgent::makeEndpoint(
    std::weak_ptr<ZQBRemoteAdminConnectionServiceAgent> agent, std::shared_ptr<platform::dispatch::Queue> queue) {
  auto endpoint = std::make_shared<Endpoint>(peer::Side::Phone, std::move(queue));
  for (const P::M* retired : {&P::kPerformRequest, &P::kAvailabilityRequest}) {
    endpoint->on(*retired, [](auto, const auto&) { adminLog().error("Error: No longer implemented!"); });
    endpoint->onUndecodable(*retired, [](auto) { adminLog().error("Error: No longer implemented!"); });
  }
  for (const P::M* answer : {&P::kSecureElementCardsAnswer, &P::kRemoveAppletsAnswer, &P::kPreferredAppletAnswer,
                             &P::kCompanionMigrationAnswer, &P::kSetExpressPassAnswer,
                             &P::kConnectToTrustedServiceManagerAnswer}) {
    const P::M& answeredBy = *answer;
    endpoint->on(answeredBy, [agent, &answeredBy](peer::Request<P::M> request, const pp::ZQBSecureElementMessage& record) {
      if (auto self = agent.lock()) self->handleAnswer(answeredBy, request.envelope(), record);
    });
    endpoint->onUndecodable(answeredBy, [agent](peer::Unreadable<P::M> unreadable) {
      if (auto self = agent.lock()) self->handleUnreadableAnswer(unreadable.envelope());
    });
  }
  // The wrist device's own requests: each read whole before it is acted on.
  auto onRequest = [&](const P::M& message, const char* what,
                       std::function<void(const std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent>&,
                                          const pp::ZQBSecureElementMessage&)> handle) {
    endpoint->on(message, [agent, handle](auto, const pp::ZQBSecureElementMessage& request) {
      if (auto self = agent.lock()) handle(self, request);
    });
    endpoint->onUndecodable(message, [what](peer::Unreadable<P::M> unreadable) {
      auto request = pp::ZQBSecureElementMessage::decode(unreadable.envelope().payload);
      adminLog().error("Error: Ignoring %{public}@ that does not read: %@", std::string(what),
                       request.ok() ? std::string("?") : request.error().description());
    });
  };
  onRequest(P::kPaymentSetupRequest, "a payment setup request", [](const auto& self, const auto& request) {
    std::function<void(std::optional<std::string>)> handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = self->paymentSetupRequestHandler_;
      // The link hands over a request it held for the agent as soon as the service opens,
      // before the agent's owner has said where requests go: it waits for the handler.
      if (!handler) self->heldSetupRequests_.push_back(request.applicationName);
    }
    adminLog().log("Notice: The wrist device asks to set up payments");
    if (!handler) return;
    platform::dispatch::Queue::main()->async([handler, name = request.applicationName] { handler(name); });
  });
  onRequest(P::kDownloadPaymentPasses, "a download request", [](const auto& self, const auto& request) {
    platform::dispatch::Queue::main()->async([self, type = request.passTypeIdentifier] {
      if (type) return self->handleUpdatePaymentPassWithTypeIdentifier(*type);
      self->handleDownloadAllPaymentPasses();
    });
  });
  onRequest(P::kPushToken, "a push token",
            [](const auto& self, const auto& request) { self->handlePushToken(request.pushToken); });
  onRequest(P::kWebServiceContext, "a web service context",
            [](const auto& self, const auto& request) { self->handlePaymentWebServiceContextFromWatch(request); });
  onRequest(P::kWebServiceContextRequest, "a web service context request",
            [](const auto& self, const auto&) { self->sendWebServiceContextToWatch(); });
  onRequest(P::kPaymentTransactions, "payment transactions",
            [](const auto& self, const auto& request) { self->answerPaymentTransactions(request); });
  onRequest(P::kAppletState, "an applet state", [](const auto& self, const auto& request) {
    if (request.appletStates.empty()) return self->handleAppletState(std::nullopt, std::nullopt);
    for (const auto& [uniqueID, state] : request.appletStates) self->handleAppletState(state, uniqueID);
  });
  onRequest(P::kNewAuthRandom, "an authorization random request", [](const auto& self, const auto& request) {
    pp::ZQBSecureElementMessage answer;
    answer.requestID = request.requestID;
    answer.success = self->setNewAuthRandom();
    self->answerKivra(P::kNewAuthRandomAnswer, answer);
  });
  onRequest(P::kPreferredAIDChanged, "a payment application choice", [](const auto& self, const auto& request) {
    for (const auto& applet : request.applets) self->handlePreferredAIDFromKivra(applet.aid, applet.passUniqueID);
  });
  onRequest(P::kCheckPeerPaymentRegistrationState, "a peer payment registration question", [](const auto& self, const auto&) {
    adminLog().log("Notice: The wrist device asks for the phone's peer payment registration state");
    // The handler is looked up on the main queue, where the agent sets it: a question that
    // comes while the agent is still setting up is answered once it is done.
    platform::dispatch::Queue::main()->async([self] {
      if (auto handler = self->handlerUnderLock(self->checkPeerPaymentStateHandler_)) handler();
    });
  });
  onRequest(P::kPreconditionNotMet, "a report of unmet conditions", [](const auto& self, const auto& request) {
    const bool unregister = request.shouldUnregister.value_or(false);
    adminLog().log("Notice: The wrist device's secure element no longer meets the conditions of %@ (unregister: %{public}@)",
                   joined(request.passUniqueIDs), std::string(unregister ? "yes" : "no"));
    platform::dispatch::Queue::main()->async([self, ids = request.passUniqueIDs, unregister] {
      if (auto handler = self->handlerUnderLock(self->preconditionNotMetHandler_)) handler(ids, unregister);
    });
  });
  onRequest(P::kRemoveTransactions, "a transaction removal",
            [](const auto& self, const auto& request) { self->handleRemoveTransactionsWithIdentifiers(request.transactionIDs); });
  return endpoint;
}

void ZQBRemoteAdminConnectionServiceAgent::open(std::shared_ptr<msg::RVXService> service) {
  service_ = service ? std::move(service) : std::make_shared<msg::RVXService>(P::kServiceName);
  std::weak_ptr<ZQBRemoteAdminConnectionServiceAgent> weak = weak_from_this();
  endpoint_ = makeEndpoint(weak, queue_);
  peer::attach(*service_, endpoint_);
  service_->addDelegate(weak, queue_);
}

void ZQBRemoteAdminConnectionServiceAgent::serviceAccountIncomingUnhandledProtobuf(
    const std::shared_ptr<msg::RVXService>&, const std::shared_ptr<msg::RVXAccount>&,
    const std::shared_ptr<msg::RVXProtobuf>& protobuf, const std::string& fromID, const msg::RVXMessageContext&) {
  adminLog().error("Error: Unhandled message of type %d from %@", protobuf->type(), fromID);
}

// ---- the target device ----

void ZQBRemoteAdminConnectionServiceAgent::request(const P::M& ask, const P::M& answeredBy,
                                                   pp::ZQBSecureElementMessage message, Answer answer) {
  {
    std::lock_guard lock(mutex_);
    message.requestID = nextRequestID_++;
  }
  // Waits under the request's own ID, which its answer repeats, not the link's identifier.
  const std::string id = std::to_string(message.requestID);
  auto sent = endpoint_->matcher().expect(
      answeredBy.type,
      [&]() -> Result<std::string> {
        auto handedOver = endpoint_->send(ask, message);
        if (!handedOver.ok()) return handedOver.error();
        return id;
      },
      kSecureElementTimeout,
      [answer](Result<platform::Data> bytes, const Dictionary&) {
        if (!bytes.ok()) {
          if (peer::isPeerError(bytes.error(), peer::PeerError::TimedOut)) {
            return answer(adminError("The wrist device's secure element did not answer"));
          }
          return answer(bytes.error());
        }
        answer(pp::ZQBSecureElementMessage::decode(*bytes));
      });
  if (!sent.ok()) {
    adminLog().error("Error: Cannot reach the wrist device's secure element: %@", sent.error());
    answer(sent.error());
  }
}

void ZQBRemoteAdminConnectionServiceAgent::handleAnswer(const P::M& answeredBy, const peer::Envelope& envelope,
                                                       const pp::ZQBSecureElementMessage& message) {
  if (!endpoint_->matcher().settle(std::to_string(message.requestID), answeredBy.type, envelope.payload)) {
    adminLog().error("Error: Dropping a secure element answer to request %@, which nobody awaits",
                     std::to_string(message.requestID));
  }
}

void ZQBRemoteAdminConnectionServiceAgent::handleUnreadableAnswer(const peer::Envelope& envelope) {
  auto message = pp::ZQBSecureElementMessage::decode(envelope.payload);
  adminLog().error("Error: A secure element answer does not read: %@",
                   message.ok() ? std::string("?") : message.error().description());
  // An answer that names its request but does not read ends that request at once.
  auto value = platform::plist::decode(envelope.payload);
  if (!value.ok() || !value->asDictionary()) return;
  const Value* id = value->asDictionary()->find("requestID");
  if (!id || !id->isNumber()) return;
  const Error why = message.ok() ? adminError("A secure element answer does not read") : message.error();
  if (!endpoint_->matcher().fail(std::to_string(id->uint64Value()), why)) {
    adminLog().error("Error: Dropping a secure element answer to request %@, which nobody awaits",
                     std::to_string(id->uint64Value()));
  }
}

void ZQBRemoteAdminConnectionServiceAgent::secureElementCards(std::function<void(Result<Applets>)> completion) {
  request(P::kSecureElementCards, P::kSecureElementCardsAnswer, {}, [completion](Result<pp::ZQBSecureElementMessage> answer) {
    if (!answer.ok()) return completion(answer.error());
    completion(answer->applets);
  });
}

void ZQBRemoteAdminConnectionServiceAgent::removeAIDsFromSecureElement(const std::vector<std::string>& aids,
                                                                       ErrorCompletion completion) {
  pp::ZQBSecureElementMessage message;
  message.aids = aids;
  request(P::kRemoveApplets, P::kRemoveAppletsAnswer, message, [completion](Result<pp::ZQBSecureElementMessage> answer) {
    if (!answer.ok()) return completion(answer.error());
    if (answer->success != true) return completion(adminError("The wrist device did not remove the applets"));
    completion(std::nullopt);
  });
}

void ZQBRemoteAdminConnectionServiceAgent::handlePreferredAID(const std::string& aid, const std::string& uniqueID,
                                                              std::function<void(Result<std::string>)> completion) {
  adminLog().log("Notice: Asking the wrist device to prefer applet %@ for %@", aid, uniqueID);
  pp::ZQBSecureElementMessage message;
  message.applets.push_back({aid, uniqueID});
  request(P::kPreferredApplet, P::kPreferredAppletAnswer, message,
          [completion, uniqueID](Result<pp::ZQBSecureElementMessage> answer) {
            if (!answer.ok()) return completion(answer.error());
            if (answer->success != true || answer->applets.size() != 1 || answer->applets[0].passUniqueID != uniqueID) {
              return completion(adminError("The wrist device did not take the payment application"));
            }
            completion(answer->applets[0].aid);
          });
}

// ---- the web service and its context ----

fs::path ZQBRemoteAdminConnectionServiceAgent::ZQBPaymentWebServiceContextPath() {
  return pp::ZQBHomeDirectoryPath() / "PaymentWebServiceContext.plist";
}

Result<std::optional<Dictionary>> ZQBRemoteAdminConnectionServiceAgent::readPaymentWebServiceContext() const {
  std::lock_guard lock(contextMutex_);
  std::error_code ec;
  if (!fs::exists(ZQBPaymentWebServiceContextPath(), ec) && !ec) return std::optional<Dictionary>();
  auto bytes = platform::files::readFile(ZQBPaymentWebServiceContextPath());
  auto value = bytes.ok() ? platform::plist::decode(*bytes) : Result<Value>(bytes.error());
  if (!value.ok() || !value->asDictionary()) {
    adminLog().error("Error: The web service context does not read");
    return adminError("The payment web service context does not read");
  }
  return std::optional<Dictionary>(*value->asDictionary());
}

std::optional<Dictionary> ZQBRemoteAdminConnectionServiceAgent::sharedPaymentWebServiceContext() const {
  std::lock_guard lock(contextMutex_);
  auto bytes = platform::files::readFile(ZQBPaymentWebServiceContextPath());
  if (!bytes.ok()) return std::nullopt;
  auto value = platform::plist::decode(*bytes);
  if (!value.ok() || !value->asDictionary()) {
    adminLog().error("Error: The web service context does not read; starting without one");
    return std::nullopt;
  }
  return *value->asDictionary();
}

Status ZQBRemoteAdminConnectionServiceAgent::handleUpdatedSharedPaymentWebServiceContext(const Dictionary& context) {
  auto bytes = platform::plist::encode(Value(context), platform::plist::Format::Binary);
  if (!bytes.ok()) return bytes.error();
  std::lock_guard lock(contextMutex_);
  (void)platform::files::createDirectory(pp::ZQBHomeDirectoryPath(), platform::files::Intermediates::Create);
  return platform::files::writeAtomically(ZQBPaymentWebServiceContextPath(), *bytes,
                                          platform::files::DataProtection::CompleteUntilFirstUserAuthentication);
}

std::optional<std::string> ZQBRemoteAdminConnectionServiceAgent::registeredDeviceID() const {
  auto context = sharedPaymentWebServiceContext();
  if (!context || !context->contains("registrationDate")) return std::nullopt;
  const Value* id = context->find("deviceID");
  return id && id->asString() ? std::optional<std::string>(*id->asString()) : std::nullopt;
}

std::optional<std::string> ZQBRemoteAdminConnectionServiceAgent::pushToken() const {
  auto context = sharedPaymentWebServiceContext();
  const Value* token = context ? context->find("pushToken") : nullptr;
  return token && token->asString() ? std::optional<std::string>(*token->asString()) : std::nullopt;
}

void ZQBRemoteAdminConnectionServiceAgent::handlePushToken(const std::optional<std::string>& token) {
  auto self = shared_from_this();
  // The registration call blocks: made on the agent's own queue, which also orders the
  // context's read and write against the other changes made there.
  queue_->async([self, token] {
    auto context = self->sharedPaymentWebServiceContext().value_or(Dictionary{});
    const Value* current = context.find("pushToken");
    const bool same = token && current && current->asString() && *current->asString() == *token;
    adminLog().log("Notice: Push token from the wrist device: %@ (current: %@)", token.value_or("none"),
                   current ? current->description() : std::string("none"));
    if (!token || same) return;
    context.set("pushToken", Value(*token));
    auto deviceID = self->registeredDeviceID();
    if (deviceID) {
      adminLog().log("Notice: Re-registering with push token %@", *token);
      auto result = self->webService_.registerDevice(*deviceID, token);
      if (!result.ok()) adminLog().error("Error: Re-registering with the new push token failed: %{public}@", result.error());
    }
    // Kept whatever the payment service answered: the next registration sends it again.
    if (auto saved = self->handleUpdatedSharedPaymentWebServiceContext(context); !saved.ok()) {
      adminLog().error("Error: Could not keep the new push token: %{public}@", saved.error());
    }
  });
}

void ZQBRemoteAdminConnectionServiceAgent::handlePaymentWebServiceContextFromWatch(const pp::ZQBSecureElementMessage& offered) {
  auto self = shared_from_this();
  // On the agent's queue, as every other change of the context.
  queue_->async([self, offered] {
    if (self->registeredDeviceID() && !offered.registrationDate) {
      adminLog().log("Notice: Ignoring web service from watch because we are already registered and it is not");
      return;
    }
    Dictionary context;
    if (offered.deviceID) context.set("deviceID", Value(*offered.deviceID));
    if (offered.registrationDate) context.set("registrationDate", Value(platform::Date::fromUnixTime(*offered.registrationDate)));
    if (offered.pushToken) context.set("pushToken", Value(*offered.pushToken));
    if (auto saved = self->handleUpdatedSharedPaymentWebServiceContext(context); !saved.ok()) {
      // The phone's own context stays as it was; the wrist device offers its own again.
      return adminLog().error("Error: Could not keep the web service context from the watch: %{public}@", saved.error());
    }
    adminLog().log("Notice: Took the web service context from the watch (registered: %{public}@)",
                   std::string(offered.registrationDate ? "yes" : "no"));
    platform::notify::post(pp::ZQBSharedPaymentWebServiceChangedKarstNotification);
  });
}

void ZQBRemoteAdminConnectionServiceAgent::sendWebServiceContextToWatch() {
  auto self = shared_from_this();
  queue_->async([self] {
    pp::ZQBSecureElementMessage message;
    if (auto context = self->sharedPaymentWebServiceContext()) {
      // Only what the record can carry and the wrist device would take: a field that does
      // not read as one is left out rather than sent.
      const Value* id = context->find("deviceID");
      const Value* date = context->find("registrationDate");
      const Value* token = context->find("pushToken");
      if (id && id->asString()) message.deviceID = *id->asString();
      if (date && date->asDate()) message.registrationDate = date->asDate()->unixTime();
      if (token && token->asString()) message.pushToken = *token->asString();
      if (!pp::ZQBSecureElementMessage::decode(message.encode()).ok()) {
        adminLog().error("Error: The web service context does not make a record; sending none");
        message = {};
      }
    }
    adminLog().log("Notice: Sending the web service context to the watch (registered: %{public}@)",
                   std::string(message.registrationDate ? "yes" : "no"));
    self->answerKivra(P::kWebServiceContextToWatch, message);
  });
}

void ZQBRemoteAdminConnectionServiceAgent::handlePendingUnpairing(ErrorCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, completion] {
    adminLog().log("Notice: Unregistering and removing web service...");
    auto deviceID = self->registeredDeviceID();
    if (!deviceID) {
      adminLog().log("Notice: Unregister of web service not needed.");
      self->removePaymentWebServiceBackgroundContext();
      platform::notify::post(pp::ZQBSharedPaymentWebServiceChangedKarstNotification);
      return completion(std::nullopt);
    }
    if (auto done = self->webService_.unregisterDevice(*deviceID); !done.ok()) {
      // The payment service still holds the registration: keep the context that names it.
      adminLog().error("Error: Unregistering with the payment service failed: %@", done.error());
      return completion(done.error());
    }
    {
      std::lock_guard lock(self->contextMutex_);
      std::error_code ec;
      fs::remove(ZQBPaymentWebServiceContextPath(), ec);
    }
    self->removePaymentWebServiceBackgroundContext();
    platform::notify::post(pp::ZQBSharedPaymentWebServiceChangedKarstNotification);
    completion(std::nullopt);
  });
}

void ZQBRemoteAdminConnectionServiceAgent::submitVerificationCode(
    const std::string& code, const Dictionary& verificationData, const std::string& uniqueID,
    std::function<void(Result<std::int64_t>)> completion) {
  auto self = shared_from_this();
  queue_->async([self, code, verificationData, uniqueID, completion] {
    auto deviceID = self->registeredDeviceID();
    if (!deviceID) {
      adminLog().error("Error: Cannot verify %@: the device is not registered with the payment service", uniqueID);
      return completion(platform::Error::withDescription(pp::kZQBPaymentWebServiceErrorDomain,
                                                         pp::kZQBPaymentWebServiceErrorNotConfigured,
                                                         "The device is not registered with the payment service"));
    }
    auto result = self->webService_.submitVerificationCode(*deviceID, uniqueID, code, verificationData);
    if (result.ok()) {
      adminLog().log("Notice: The payment service answered %@ to the verification of %@", std::to_string(*result),
                     uniqueID);
    } else {
      adminLog().error("Error: Verifying %@ failed: %@", uniqueID, result.error());
    }
    completion(std::move(result));
  });
}

void ZQBRemoteAdminConnectionServiceAgent::setDeviceCapabilityCheck(std::function<bool(const std::string&)> check) {
  std::lock_guard lock(mutex_);
  capabilityCheck_ = std::move(check);
}

void ZQBRemoteAdminConnectionServiceAgent::handlePotentialExpressPass(const std::string& uniqueID,
                                                                      ExpressCompletion completion) {
  auto self = shared_from_this();
  queue_->async([self, uniqueID, completion] {
    adminLog().log("Notice: Potential express pass %@", uniqueID);
    auto database = self->database_ ? self->database_() : nullptr;
    auto pass = database ? database->paymentPassWithUniqueID(uniqueID) : nullptr;
    std::function<bool(const std::string&)> check;
    {
      std::lock_guard lock(self->mutex_);
      check = self->capabilityCheck_;
    }
    auto supports = [&check](const char* capability) { return check && check(capability); };
    auto primaryModes = [](const pp::ZQBPass& card) {
      const auto primary = card.devicePrimaryPaymentApplication();
      return primary ? card.supportedExpressModesForAID(*primary) : std::vector<std::string>{};
    };
    auto hasMode = [](const std::vector<std::string>& modes, const std::string& mode) {
      return std::find(modes.begin(), modes.end(), mode) != modes.end();
    };
    std::string mode = "none";
    bool allowed = false;
    if (pass && hasMode(primaryModes(*pass), pp::QBPaymentExpressModeSuica)) {
      mode = pp::QBPaymentExpressModeSuica;
      allowed = supports(kZQBFelicaCapability);
    } else if (pass && pass->isAccessPass()) {
      mode = pp::QBPaymentExpressModeOrvekAccess;
      allowed = supports(kZQBExpressAccessPassCapability);
    }
    // One express card per mode: another the wrist device holds keeps it.
    if (auto mirror = allowed ? self->kivraDatabase() : nullptr) {
      for (const auto& id : mirror->uniqueIDs()) {
        if (id == uniqueID) continue;
        auto other = mirror->passForUniqueID(id);
        if (other && hasMode(primaryModes(*other), mode)) {
          adminLog().log("Notice: Found existing pass %@ that supports express mode: %{public}@", id, mode);
          allowed = false;
          break;
        }
      }
    }
    if (!allowed) {
      adminLog().log("Notice: Remote admin connection agent: can't set pass %@ for Express Mode: %{public}@", uniqueID,
                     mode);
      return completion(std::nullopt);
    }
    adminLog().log("Notice: Remote admin connection agent: will set pass %@ for Express Mode: %{public}@", uniqueID, mode);
    pp::ZQBSecureElementMessage message;
    message.applets.push_back({*pass->devicePrimaryPaymentApplication(), uniqueID});
    message.expressMode = mode;
    self->request(P::kSetExpressPass, P::kSetExpressPassAnswer, message,
                  [completion, mode, uniqueID](Result<pp::ZQBSecureElementMessage> answer) {
                    if (answer.ok() && answer->success == true) return completion(std::set<std::string>{mode});
                    adminLog().error("Error: The wrist device did not make %@ its express card: %@", uniqueID,
                                     answer.ok() ? std::string("refused") : answer.error().description());
                    completion(std::nullopt);
                  });
  });
}

void ZQBRemoteAdminConnectionServiceAgent::updateRegionSupportIfNecessary() {
  auto self = shared_from_this();
  queue_->async([self] {
    const auto region = pp::ZQBCurrentRegion();
    adminLog().log("Notice: Updating region support (region %{public}@)", region.value_or("none"));
    if (!region) return;
    // Asked so the payment service knows the region; its answer changes nothing here.
    auto supported = self->webService_.registrationIsSupportedInRegion(*region);
    if (supported.ok()) {
      adminLog().log("Notice: Registration is %{public}@supported in %{public}@", std::string(*supported ? "" : "not "),
                     *region);
    } else {
      adminLog().error("Error: Could not ask about region support: %@", supported.error());
    }
  });
}

void ZQBRemoteAdminConnectionServiceAgent::deprovisionPass(const std::string& uniqueID) {
  auto self = shared_from_this();
  queue_->async([self, uniqueID] {
    auto deviceID = self->registeredDeviceID();
    if (!deviceID) return;
    if (auto told = self->webService_.deprovisionPass(*deviceID, uniqueID); !told.ok()) {
      adminLog().error("Error: The payment service was not told of the removal of %@: %@", uniqueID, told.error());
    }
  });
}

bool ZQBRemoteAdminConnectionServiceAgent::isKivraConnected() const {
  for (const auto& device : service_->devices()) {
    if (device && device->isConnected()) return true;
  }
  return false;
}

void ZQBRemoteAdminConnectionServiceAgent::handleDeletionForPaymentPassWithUniqueID(const std::string& uniqueID,
                                                                                   ErrorCompletion completion) {
  auto self = shared_from_this();
  secureElementCards([self, uniqueID, completion](Result<Applets> applets) {
    if (!applets.ok()) return completion(applets.error());
    std::vector<std::string> aids;
    for (const auto& applet : *applets) {
      if (applet.passUniqueID == uniqueID) aids.push_back(applet.aid);
    }
    auto deprovision = [self, uniqueID, completion] {
      self->deprovisionPass(uniqueID);
      completion(std::nullopt);
    };
    if (aids.empty()) return deprovision();
    self->removeAIDsFromSecureElement(aids, [deprovision, completion](std::optional<Error> error) {
      if (error) return completion(error);
      deprovision();
    });
  });
}

// ---- downloads and the consistency check ----

void ZQBRemoteAdminConnectionServiceAgent::redownloadAllPaymentPasses(
    std::function<void(Result<std::vector<std::string>>)> completion) {
  auto self = shared_from_this();
  secureElementCards([self, completion](Result<Applets> applets) {
    if (!applets.ok()) return completion(applets.error());
    self->queue_->async([self, completion, applets = *applets] {
      auto database = self->database_();
      auto deviceID = self->registeredDeviceID();
      if (!database) return completion(adminError("No paired device"));
      if (!deviceID) return completion(adminError("The wrist device is not registered with the payment service"));
      std::vector<std::string> downloaded;
      std::optional<Error> failure;
      auto listed = database->readUniqueIDs();
      if (!listed.ok()) return completion(listed.error());
      const auto held = *listed;
      for (const auto& applet : applets) {
        if (held.contains(applet.passUniqueID)) continue;
        auto archive = self->webService_.downloadPass(*deviceID, applet.passUniqueID);
        auto pass = archive.ok() ? pp::ZQBPass::unarchive(*archive) : Result<std::shared_ptr<pp::ZQBPass>>(archive.error());
        Status saved = pass.ok() ? platform::ok() : Status(pass.error());
        if (pass.ok()) saved = self->saveDownloadedPass(*database, **pass, applet.passUniqueID);
        if (!saved.ok()) {
          adminLog().error("Error: Could not download card %@: %@", applet.passUniqueID, saved.error());
          if (!failure) failure = saved.error();
          continue;
        }
        adminLog().log("Notice: Downloaded card %@", applet.passUniqueID);
        downloaded.push_back(applet.passUniqueID);
      }
      if (failure && downloaded.empty()) return completion(*failure);
      completion(downloaded);
    });
  });
}

void ZQBRemoteAdminConnectionServiceAgent::setSecureElementIdentifiersProvider(
    std::function<std::optional<std::vector<std::string>>()> provider) {
  std::lock_guard lock(mutex_);
  secureElementIdentifiers_ = std::move(provider);
}

void ZQBRemoteAdminConnectionServiceAgent::rescheduleConsistencyCheckWithBackoff() {
  pp::QBSecureElementConsistencyChecker checker(webService_, std::nullopt, *this);
  checker.rescheduleWithBackoff();
}

void ZQBRemoteAdminConnectionServiceAgent::performConsistencyCheck(
    std::function<void(Result<ZQBConsistencyReport>)> completion) {
  adminLog().log("Notice: Starting consistency check process");
  auto self = shared_from_this();
  secureElementCards([self, completion](Result<Applets> listed) {
    adminLog().log("Notice: Secure element cards for the check: %@",
                   listed.ok() ? std::to_string(listed->size()) + " applets" : listed.error().description());
    // The registry is asked off the queue that answers the wrist device.
    self->checkQueue_->async([self, completion, listed = std::move(listed)] {
      auto provider = self->handlerUnderLock(self->secureElementIdentifiers_);
      const auto found = provider ? provider() : std::nullopt;
      if (!found || found->empty()) {
        // Without them the phone's cards cannot be told apart from another secure
        // element's: changing the applets then could take away a card the user has.
        adminLog().error("Error: Do not have SEIDs; not performing consistency check!");
        self->rescheduleConsistencyCheckWithBackoff();
        return completion(adminError("The wrist device reports no secure element identifiers"));
      }
      if (!listed.ok()) {
        adminLog().error("Error: Not performing the consistency check: %@", listed.error());
        self->rescheduleConsistencyCheckWithBackoff();
        return completion(listed.error());
      }
      const Applets& applets = *listed;
      const std::vector<std::string>& identifiers = *found;
      if (!self->database_()) return completion(adminError("No paired device"));
      auto context = self->readPaymentWebServiceContext();
      if (!context.ok()) {
        self->rescheduleConsistencyCheckWithBackoff();
        return completion(context.error());
      }
      std::optional<std::string> deviceID;
      if (*context && (*context)->contains("registrationDate")) {
        const Value* id = (*context)->find("deviceID");
        if (id && id->asString()) deviceID = *id->asString();
      }
      {
        std::lock_guard lock(self->appletsMutex_);
        self->secureElementApplets_ = applets;
        self->secureElementIDs_ = identifiers;
      }
      pp::QBSecureElementConsistencyChecker checker(self->webService_, deviceID, *self);
      auto checked = checker.run();
      if (!checked.ok()) {
        adminLog().error("Error: The consistency check stopped: %@", checked.error());
        return completion(checked.error());
      }
      adminLog().log("Notice: Consistency check completed");
      if (!checked->downloaded.empty()) self->notePassesDownloaded(checked->downloaded);
      completion(ZQBConsistencyReport{checked->removedAIDs, checked->cardsWithoutApplet, checked->inStep});
    });
  });
}

ZQBRemoteAdminConnectionServiceAgent::Applets ZQBRemoteAdminConnectionServiceAgent::secureElementApplets() {
  std::lock_guard lock(appletsMutex_);
  return secureElementApplets_;
}

Result<std::set<std::string>> ZQBRemoteAdminConnectionServiceAgent::paymentPassUniqueIDs() {
  auto database = database_();
  if (!database) return adminError("No paired device");
  auto ids = database->readUniqueIDs();
  if (ids.ok()) adminLog().log("Notice: The phone keeps %zu payment passes for the wrist device", ids->size());
  return ids;
}

std::vector<std::string> ZQBRemoteAdminConnectionServiceAgent::paymentApplications() {
  std::vector<std::string> identifiers;
  {
    std::lock_guard lock(appletsMutex_);
    identifiers = secureElementIDs_;
  }
  std::vector<std::string> aids;
  auto database = database_();
  if (!database || identifiers.empty()) return aids;
  // Every application of a card is on the paired device's own secure element.
  for (const auto& uniqueID : database->uniqueIDs()) {
    auto pass = database->paymentPassWithUniqueID(uniqueID);
    if (!pass || !pass->isPaymentPass()) continue;
    const auto& listed = pass->paymentApplicationIdentifiers();
    aids.insert(aids.end(), listed.begin(), listed.end());
  }
  adminLog().log("Notice: Payment applications for SEIDs %@: %@", joined(identifiers), joined(aids));
  return aids;
}

int ZQBRemoteAdminConnectionServiceAgent::consistencyCheckBackoffLevel() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(ZQBDefaultsDomain);
  const std::int64_t level = defaults.getAppIntegerValue(kZQBConsistencyCheckBackoffLevelKey, ZQBDefaultsDomain);
  return level < 0 || level > 64 ? 0 : static_cast<int>(level);
}

void ZQBRemoteAdminConnectionServiceAgent::setConsistencyCheckBackoffLevel(int level) {
  auto& defaults = platform::UserDefaults::shared();
  if (!defaults.setAppValue(kZQBConsistencyCheckBackoffLevelKey, Value(static_cast<std::int64_t>(level)), ZQBDefaultsDomain)
           .ok() ||
      !defaults.synchronize(ZQBDefaultsDomain).ok()) {
    adminLog().error("Error: Could not keep the consistency check's backoff level %d", level);
  }
}

bool ZQBRemoteAdminConnectionServiceAgent::isDeletionPendingForUniqueID(const std::string& uniqueID) {
  auto deletions = ZQDOutstandingPassDeletionStore::sharedOutstandingDeletionStore();
  return deletions && deletions->isDeletionPendingForUniqueID(uniqueID);
}

Status ZQBRemoteAdminConnectionServiceAgent::deleteCardsWithAIDs(const std::vector<std::string>& aids) {
  adminLog().log("Notice: Deleting applets %@", joined(aids));
  auto removed = std::make_shared<std::promise<std::optional<Error>>>();
  removeAIDsFromSecureElement(aids, [removed](std::optional<Error> error) {
    adminLog().log("Notice: Applets removed: %d (%@)", !error, error ? error->description() : std::string("no error"));
    removed->set_value(std::move(error));
  });
  // Every request ends, answered or timed out.
  if (auto error = removed->get_future().get()) return *error;
  return platform::ok();
}

Status ZQBRemoteAdminConnectionServiceAgent::connectToTrustedServiceManager(const std::string& pushTopic) {
  pp::ZQBSecureElementMessage message;
  message.pushTopic = pushTopic;
  auto connected = std::make_shared<std::promise<Status>>();
  request(P::kConnectToTrustedServiceManager, P::kConnectToTrustedServiceManagerAnswer, message,
          [connected](Result<pp::ZQBSecureElementMessage> answer) {
            if (!answer.ok()) return connected->set_value(answer.error());
            if (answer->success != true) return connected->set_value(adminError("The trusted service manager refused"));
            connected->set_value(platform::ok());
          });
  return connected->get_future().get();
}

bool ZQBRemoteAdminConnectionServiceAgent::synchronizeWithTSM() {
  adminLog().log("Notice: Synchronizing with TSM");
  std::vector<std::string> topics;
  if (auto context = readPaymentWebServiceContext(); context.ok() && *context) {
    const Value* listed = (*context)->find("TSMPushTopics");
    if (const platform::Array* list = listed ? listed->asArray() : nullptr) {
      for (const auto& topic : *list) {
        if (const std::string* text = topic.asString()) topics.push_back(*text);
      }
    }
  }
  bool success = true;
  // Every topic is tried, also after one failed.
  for (const auto& topic : topics) {
    Status connected = connectToTrustedServiceManager(topic);
    adminLog().log("Notice: TSM push topic %@: success %d (%@)", topic, connected.ok(),
                   connected.ok() ? std::string("no error") : connected.error().description());
    if (!connected.ok()) success = false;
  }
  adminLog().log("Notice: overall TSM sync success %d", success);
  auto refreshed = std::make_shared<std::promise<void>>();
  auto self = shared_from_this();
  secureElementCards([self, refreshed](Result<Applets> applets) {
    if (applets.ok()) {
      adminLog().log("Notice: The secure element holds %zu applets after the TSM sync", applets->size());
      std::lock_guard lock(self->appletsMutex_);
      self->secureElementApplets_ = *applets;
    } else {
      // The list the check started with stands.
      adminLog().error("Error: The applets after the TSM sync did not come: %@", applets.error());
    }
    refreshed->set_value();
  });
  refreshed->get_future().get();
  return success;
}

Status ZQBRemoteAdminConnectionServiceAgent::didDownloadPaymentPass(const std::shared_ptr<pp::ZQBPass>& pass) {
  auto database = database_();
  auto deviceID = registeredDeviceID();
  if (!database || !deviceID) return adminError("No registered wrist device to keep the card for");
  if (Status assets = downloadAssets(*deviceID, *pass, assetScales()); !assets.ok()) {
    adminLog().error("Error: The images of card %@ did not download: %@", pass->uniqueID(), assets.error());
    return assets;
  }
  Status saved = saveDownloadedPass(*database, *pass, pass->uniqueID());
  adminLog().log("Notice: Saved downloaded card %@: %d", pass->uniqueID(), saved.ok());
  return saved;
}

// ---- the scheduled consistency check ----

void ZQBRemoteAdminConnectionServiceAgent::connect() {
  if (connected_.exchange(true)) return;
  loadPaymentWebServiceBackgroundContext();
  std::weak_ptr<ZQBRemoteAdminConnectionServiceAgent> weak = weak_from_this();
  platform::launch::ZQDRegisterBackgroundTaskClient(kZQBRemoteAdminBackgroundTaskClient, platform::dispatch::Queue::main(),
                                                    [weak](const std::string& name) {
                                                      if (auto self = weak.lock()) self->handleBackgroundTask(name);
                                                    });
  checkFernduskReregistrationState();
  checkCompanionMigrationReregistrationState();
  auto database = database_();
  if (database && !database->uniqueIDs().empty() &&
      !platform::launch::ZQDCopyBackgroundTask(kZQBRemoteAdminBackgroundTaskClient, kZQBConsistencyCheckTaskName)) {
    scheduleConsistencyCheck(platform::Date::now().unixTime() + kZQBInitialConsistencyCheckDelay);
  }
}

void ZQBRemoteAdminConnectionServiceAgent::scheduleConsistencyCheck(double startDate, bool pluggedIn) {
  scheduleConsistencyCheck(startDate, pluggedIn, true);
}

void ZQBRemoteAdminConnectionServiceAgent::scheduleConsistencyCheck(double startDate, bool pluggedIn,
                                                                    bool resetBackoffLevel) {
  adminLog().log("Notice: Scheduling consistency check for %@", platform::Date::fromUnixTime(startDate).iso8601());
  if (resetBackoffLevel && consistencyCheckBackoffLevel() != 0) setConsistencyCheckBackoffLevel(0);
  const auto task = networkTask(startDate, pluggedIn);
  if (!platform::launch::ZQDAddBackgroundTask(kZQBRemoteAdminBackgroundTaskClient, kZQBConsistencyCheckTaskName, task)) {
    adminLog().error("Error: Could not schedule the consistency check");
  }
}

void ZQBRemoteAdminConnectionServiceAgent::handleCompanionPaymentPassDatabaseChanged() {
  scheduleConsistencyCheck(platform::Date::now().unixTime() + kZQBChangedCardsConsistencyCheckDelay);
}

void ZQBRemoteAdminConnectionServiceAgent::handleBackgroundTask(const std::string& name) {
  adminLog().log("Notice: Background task %@", name);
  if (name == kZQBBackgroundDownloadTaskName) return handleBackgroundDownloadTask();
  if (name == kZQBFernduskReregisterTaskName) return handleFernduskReregisterTask();
  if (name == kZQBMigrationReregisterTaskName) return handleMigrationReregisterTask();
  if (name != kZQBConsistencyCheckTaskName) {
    adminLog().error("Error: Unknown background task %@", name);
    return;
  }
  // The next one first: whatever becomes of this check, the daily check goes on.
  scheduleConsistencyCheck(platform::Date::now().unixTime() + kZQBConsistencyCheckInterval, true, false);
  // A failure puts the next check after the checker's backoff.
  performConsistencyCheck([](Result<ZQBConsistencyReport> report) {
    if (report.ok()) {
      adminLog().log("Notice: Scheduled consistency check: %zu applets removed, %zu cards without applet",
                     report->removedAIDs.size(), report->cardsWithoutApplet.size());
      return;
    }
    adminLog().error("Error: The scheduled consistency check did not run: %@", report.error());
  });
}

// ---- the one-time re-registration ----

void ZQBRemoteAdminConnectionServiceAgent::checkFernduskReregistrationState() {
  // Added again at every start until it is done: a task lost with a killed process comes back.
  platform::launch::ZQDRemoveBackgroundTask(kZQBRemoteAdminBackgroundTaskClient, kZQBFernduskReregisterTaskName);
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(ZQBDefaultsDomain);
  if (defaults.getAppBooleanValue(kZQBPerformedFernduskRegistrationIfNeededKey, ZQBDefaultsDomain)) return;
  auto context = sharedPaymentWebServiceContext();
  const Value* date = context ? context->find("registrationDate") : nullptr;
  adminLog().log("Notice: Registration date of the web service: %@", date ? date->description() : std::string("none"));
  if (date) {
    scheduleFernduskReregister(platform::Date::now().unixTime());
  } else {
    markFernduskReregisterComplete();
  }
}

void ZQBRemoteAdminConnectionServiceAgent::scheduleFernduskReregister(double startDate) {
  adminLog().log("Notice: Scheduling Ferndusk reregister for %@", platform::Date::fromUnixTime(startDate).iso8601());
  const auto task = networkTask(startDate, true);
  if (!platform::launch::ZQDAddBackgroundTask(kZQBRemoteAdminBackgroundTaskClient, kZQBFernduskReregisterTaskName, task)) {
    adminLog().error("Error: Could not schedule the Ferndusk reregister");
  }
}

void ZQBRemoteAdminConnectionServiceAgent::handleFernduskReregisterTask() {
  adminLog().log("Notice: Handling the Ferndusk reregister task");
  auto self = shared_from_this();
  // The call blocks: made on the agent's own queue.
  queue_->async([self] {
    auto deviceID = self->registeredDeviceID();
    if (!deviceID) {
      adminLog().log("Notice: Not registered; marking as complete.");
      return self->markFernduskReregisterComplete();
    }
    adminLog().log("Notice: Reregistering with server");
    auto result = self->webService_.registerDevice(*deviceID, self->pushToken());
    adminLog().log("Notice: Reregistration result %@ error %@", result.ok() ? std::to_string(*result) : std::string("none"),
                   result.ok() ? std::string("none") : result.error().description());
    if (result.ok() && *result == 1) return self->markFernduskReregisterComplete();
    self->scheduleFernduskReregister(platform::Date::now().unixTime() + kZQBReregisterRetryDelay);
  });
}

void ZQBRemoteAdminConnectionServiceAgent::markFernduskReregisterComplete() {
  adminLog().log("Notice: Ferndusk reregister complete");
  auto& defaults = platform::UserDefaults::shared();
  if (!defaults.setAppValue(kZQBPerformedFernduskRegistrationIfNeededKey, Value(true), ZQBDefaultsDomain).ok() ||
      !defaults.synchronize(ZQBDefaultsDomain).ok()) {
    // Not kept: the next start registers again, which the payment service takes.
    adminLog().error("Error: Could not keep that the Ferndusk reregister is done");
  }
}

// ---- the re-registration after a migration ----

bool ZQBRemoteAdminConnectionServiceAgent::companionMigrationNeeded() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(ZQBDefaultsDomain);
  return defaults.getAppBooleanValue(kZQBCompanionMigrationNeededKey, ZQBDefaultsDomain);
}

void ZQBRemoteAdminConnectionServiceAgent::setCompanionMigrationNeeded(bool needed) {
  auto& defaults = platform::UserDefaults::shared();
  if (!defaults.setAppValue(kZQBCompanionMigrationNeededKey, needed ? Value(true) : Value(), ZQBDefaultsDomain).ok() ||
      !defaults.synchronize(ZQBDefaultsDomain).ok()) {
    adminLog().error("Error: Could not keep whether the companion migration is needed");
  }
}

void ZQBRemoteAdminConnectionServiceAgent::handleCompanionMigration() {
  adminLog().log("Notice: The phone was migrated; the wrist device registers again");
  // Kept before the task: a kill in between is repaired by the next start's check.
  setCompanionMigrationNeeded(true);
  scheduleMigrationReregister(platform::Date::now().unixTime());
}

void ZQBRemoteAdminConnectionServiceAgent::checkCompanionMigrationReregistrationState() {
  auto task = platform::launch::ZQDCopyBackgroundTask(kZQBRemoteAdminBackgroundTaskClient, kZQBMigrationReregisterTaskName);
  adminLog().log("Notice: Migration reregister task: %@",
                 task ? platform::Date::fromUnixTime(task->startDate).iso8601() : std::string("none"));
  if (!companionMigrationNeeded()) {
    adminLog().log("Notice: Companion migration not needed");
    platform::launch::ZQDRemoveBackgroundTask(kZQBRemoteAdminBackgroundTaskClient, kZQBMigrationReregisterTaskName);
    return;
  }
  if (task) {
    const double t = task->startDate - platform::Date::now().unixTime();
    if (t >= 0 && t <= kZQBReregisterRetryDelay) {
      adminLog().log("Notice: Background task already scheduled for %@", platform::Date::fromUnixTime(task->startDate).iso8601());
      return;
    }
    adminLog().log(t < 0 ? "Notice: Background task scheduled has start date in the past. Scheduling now."
                         : "Notice: Background task scheduled for >1 day away. Scheduling now.");
  } else {
    adminLog().log("Warning: Companion migration needed, but no background task scheduled. Scheduling now.");
  }
  platform::launch::ZQDRemoveBackgroundTask(kZQBRemoteAdminBackgroundTaskClient, kZQBMigrationReregisterTaskName);
  scheduleMigrationReregister(platform::Date::now().unixTime());
}

void ZQBRemoteAdminConnectionServiceAgent::scheduleMigrationReregister(double startDate) {
  adminLog().log("Notice: Scheduling migration reregister for %@", platform::Date::fromUnixTime(startDate).iso8601());
  const auto task = networkTask(startDate, true);
  if (!platform::launch::ZQDAddBackgroundTask(kZQBRemoteAdminBackgroundTaskClient, kZQBMigrationReregisterTaskName, task)) {
    adminLog().error("Error: Could not schedule the migration reregister");
  }
}

void ZQBRemoteAdminConnectionServiceAgent::handleMigrationReregisterTask() {
  adminLog().log("Notice: Handling the migration reregister task");
  auto self = shared_from_this();
  request(P::kCompanionMigration, P::kCompanionMigrationAnswer, {}, [self](Result<pp::ZQBSecureElementMessage> answer) {
    const bool success = answer.ok() && answer->success.value_or(false);
    adminLog().log("Notice: Migration reregister: success %@ error %@ device %@", success,
                   answer.ok() ? std::string("none") : answer.error().description(),
                   answer.ok() && answer->deviceID ? *answer->deviceID : std::string("none"));
    if (!success) {
      adminLog().log("Notice: Rescheduling migration reregister due to failure");
      return self->scheduleMigrationReregister(platform::Date::now().unixTime() + kZQBReregisterRetryDelay);
    }
    adminLog().log("Notice: Migration task succeeded; storing contexts and account and redownloading passes");
    if (answer->deviceID) {
      Dictionary context{{"deviceID", Value(*answer->deviceID)}, {"registrationDate", Value(platform::Date::now())}};
      // The wrist device's pushes still go to the token it sent.
      if (auto token = self->pushToken()) context.set("pushToken", Value(*token));
      if (auto stored = self->handleUpdatedSharedPaymentWebServiceContext(context); !stored.ok()) {
        // Without its registration the migration is not done: tried again a day later.
        adminLog().error("Error: Could not store the web service context: %@", stored.error());
        return self->scheduleMigrationReregister(platform::Date::now().unixTime() + kZQBReregisterRetryDelay);
      }
    }
    setCompanionMigrationNeeded(false);
    platform::notify::post(pp::ZQBSharedPaymentWebServiceChangedKarstNotification);
    self->redownloadAllPaymentPasses([self](Result<std::vector<std::string>> downloaded) {
      if (!downloaded.ok()) return adminLog().error("Error: Redownloading the cards after the migration failed: %@", downloaded.error());
      adminLog().log("Notice: Redownloaded %zu cards after the migration", downloaded->size());
      self->notePassesDownloaded(*downloaded);
    });
  });
}

// ---- background downloads ----

namespace {
constexpr const char* kBackgroundSessionIdentifier = "com.orvek.Tolmera";
constexpr const char* kPendingPassUniqueIDsKey = "pendingPassUniqueIDs";
constexpr const char* kLastDownloadDateKey = "lastDownloadDate";
}  // namespace

fs::path ZQBRemoteAdminConnectionServiceAgent::ZQBPaymentWebServiceBackgroundContextPath() {
  return pp::ZQBHomeDirectoryPath() / "PaymentWebServiceBackgroundContext.plist";
}

Dictionary ZQBRemoteAdminConnectionServiceAgent::paymentWebServiceBackgroundContext() const {
  std::lock_guard lock(backgroundContextMutex_);
  return backgroundContext_;
}

void ZQBRemoteAdminConnectionServiceAgent::loadPaymentWebServiceBackgroundContext() {
  const fs::path path = ZQBPaymentWebServiceBackgroundContextPath();
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return;
  auto bytes = platform::files::readFile(path);
  auto value = bytes.ok() ? platform::plist::decode(*bytes) : Result<Value>(bytes.error());
  const Value* pending = value.ok() && value->asDictionary() ? value->asDictionary()->find(kPendingPassUniqueIDsKey) : nullptr;
  bool whole = pending && pending->asArray();
  if (whole) {
    for (const auto& id : *pending->asArray()) whole = whole && id.asString();
  }
  if (!whole) {
    // Kept for whoever looks into it; what it held is unknown, so everything is fetched again.
    auto aside = platform::files::setAsideDamagedFile(path);
    if (!aside.ok()) {
      // The only copy stays where it is: nothing is written over it.
      std::lock_guard lock(backgroundContextMutex_);
      backgroundContextWritable_ = false;
    }
    adminLog().error("Error: The web service background context does not read; set aside as %@, downloading every card again",
                     aside.ok() ? aside->filename().string() : "nothing (" + aside.error().description() + ")");
    if (registeredDeviceID()) scheduleBackgroundDownload(platform::Date::now().unixTime());
    return;
  }
  {
    std::lock_guard lock(backgroundContextMutex_);
    backgroundContext_ = *value->asDictionary();
  }
  const std::size_t left = pending->asArray()->size();
  adminLog().log("Notice: Loaded the web service background context: %zu cards left to download", left);
  if (left > 0 && !platform::launch::ZQDCopyBackgroundTask(kZQBRemoteAdminBackgroundTaskClient, kZQBBackgroundDownloadTaskName)) {
    adminLog().log("Notice: Taking up the background download the agent's end cut short");
    scheduleBackgroundDownload(platform::Date::now().unixTime());
  }
}

void ZQBRemoteAdminConnectionServiceAgent::setPendingBackgroundDownloads(const std::set<std::string>& pending, bool finished) {
  {
    std::lock_guard lock(backgroundContextMutex_);
    platform::Array ids;
    for (const auto& id : pending) ids.push_back(Value(id));
    backgroundContext_.set("sessionIdentifier", Value(kBackgroundSessionIdentifier));
    backgroundContext_.set(kPendingPassUniqueIDsKey, Value(std::move(ids)));
    if (finished) backgroundContext_.set(kLastDownloadDateKey, Value(platform::Date::now()));
  }
  if (Status saved = _savePaymentWebServiceBackgroundContext(); !saved.ok()) {
    adminLog().error("Error: Could not keep the web service background context: %{public}@", saved.error());
  }
}

Status ZQBRemoteAdminConnectionServiceAgent::_savePaymentWebServiceBackgroundContext() {
  std::lock_guard lock(backgroundContextMutex_);
  if (!backgroundContextWritable_) return adminError("The unreadable background context could not be set aside");
  adminLog().log("Notice: Archiving web service background context %@", Value(backgroundContext_));
  auto bytes = platform::plist::encode(Value(backgroundContext_), platform::plist::Format::Binary);
  if (!bytes.ok()) return bytes.error();
  (void)platform::files::createDirectory(pp::ZQBHomeDirectoryPath(), platform::files::Intermediates::Create);
  return platform::files::writeAtomically(ZQBPaymentWebServiceBackgroundContextPath(), *bytes,
                                          platform::files::DataProtection::CompleteUntilFirstUserAuthentication);
}

void ZQBRemoteAdminConnectionServiceAgent::removePaymentWebServiceBackgroundContext() {
  std::lock_guard lock(backgroundContextMutex_);
  backgroundContext_ = Dictionary{};
  std::error_code ec;
  fs::remove(ZQBPaymentWebServiceBackgroundContextPath(), ec);
}

void ZQBRemoteAdminConnectionServiceAgent::handleDownloadAllPaymentPasses() {
  adminLog().log("Notice: The payment service's cards changed; downloading them in the background");
  scheduleBackgroundDownload(platform::Date::now().unixTime());
}

void ZQBRemoteAdminConnectionServiceAgent::handleUpdatePaymentPassWithTypeIdentifier(const std::string& passTypeIdentifier) {
  // The service answers with every card of the device; the type only says what changed.
  adminLog().log("Notice: The payment service's cards of type %@ changed", passTypeIdentifier);
  scheduleBackgroundDownload(platform::Date::now().unixTime());
}

void ZQBRemoteAdminConnectionServiceAgent::setPassesDownloadedHandler(std::function<void(std::vector<std::string>)> handler) {
  std::lock_guard lock(mutex_);
  passesDownloaded_ = std::move(handler);
}

void ZQBRemoteAdminConnectionServiceAgent::notePassesDownloaded(std::vector<std::string> ids) {
  if (ids.empty()) return;
  std::function<void(std::vector<std::string>)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = passesDownloaded_;
  }
  if (handler) platform::dispatch::Queue::main()->async([handler, ids = std::move(ids)] { handler(ids); });
}

void ZQBRemoteAdminConnectionServiceAgent::setKivraScreenScaleProvider(std::function<double()> provider) {
  std::lock_guard lock(mutex_);
  kivraScreenScale_ = std::move(provider);
}

void ZQBRemoteAdminConnectionServiceAgent::scheduleBackgroundDownload(double startDate) {
  adminLog().log("Notice: Scheduling the background download for %@", platform::Date::fromUnixTime(startDate).iso8601());
  // One task stands for every request: a later request before it ran joins it.
  if (!platform::launch::ZQDAddBackgroundTask(kZQBRemoteAdminBackgroundTaskClient, kZQBBackgroundDownloadTaskName,
                                              networkTask(startDate, false))) {
    adminLog().error("Error: Could not schedule the background download");
  }
}

Status ZQBRemoteAdminConnectionServiceAgent::saveDownloadedPass(ZQDCompanionPaymentPassDatabase& database,
                                                               const pp::ZQBPass& pass, const std::string& uniqueID) {
  const fs::path staging = pp::ZQBHomeDirectoryPath() / "Downloads";
  Status saved = pp::ZQBPassBundle::write(pass, staging);
  if (saved.ok()) saved = database.savePaymentPassAtURL(staging / pp::ZQBPassBundle::bundleName(pass.uniqueID()), uniqueID);
  (void)pp::ZQBPassBundle::remove(pass.uniqueID(), staging);
  return saved;
}

std::vector<std::pair<std::string, double>> ZQBRemoteAdminConnectionServiceAgent::assetScales() {
  double wristScale = 2.0;
  std::function<double()> provider;
  {
    std::lock_guard lock(mutex_);
    provider = kivraScreenScale_;
  }
  if (provider) wristScale = provider();
  return {{"", kQBScreenScale}, {pp::ZQBWatchSpecificAssetSuffix, wristScale}};
}

Status ZQBRemoteAdminConnectionServiceAgent::downloadAssets(const std::string& deviceID, pp::ZQBPass& pass,
                                                             const std::vector<std::pair<std::string, double>>& scales) {
  // Every image set arrives before any is taken, so a failure leaves the card as it came.
  std::map<std::string, Data> files;
  for (const auto& [suffix, scale] : scales) {
    auto images = webService_.downloadPassAssets(deviceID, pass.uniqueID(), suffix, scale);
    if (!images.ok()) return images.error();
    files.merge(*images);
  }
  for (auto& [name, bytes] : files) {
    if (!pass.setFile(name, std::move(bytes))) return adminError("The payment service sent an image named \"" + name + "\"");
  }
  return platform::ok();
}

Result<std::shared_ptr<pp::ZQBPass>> ZQBRemoteAdminConnectionServiceAgent::downloadCard(
    const std::string& deviceID, const std::string& uniqueID, const std::vector<std::pair<std::string, double>>& scales) {
  auto archive = webService_.downloadPass(deviceID, uniqueID);
  if (!archive.ok()) return archive.error();
  auto pass = pp::ZQBPass::unarchive(*archive);
  if (!pass.ok()) return pass.error();
  if ((*pass)->uniqueID() != uniqueID || !(*pass)->isPaymentPass()) {
    return adminError("The payment service sent another card, or no payment card, for " + uniqueID);
  }
  if (Status assets = downloadAssets(deviceID, **pass, scales); !assets.ok()) return assets.error();
  return pass;
}

bool ZQBRemoteAdminConnectionServiceAgent::isDeletedCard(const ZQDCompanionPaymentPassDatabase& database,
                                                        const std::string& uniqueID) {
  auto deletions = ZQDOutstandingPassDeletionStore::sharedOutstandingDeletionStore();
  if (!deletions || !deletions->isDeletionPendingForUniqueID(uniqueID) || database.uniqueIDs().contains(uniqueID)) {
    return false;
  }
  adminLog().log("Warning: Pass with unique ID %{public}@ is still pending deletion; not re-downloading", uniqueID);
  return true;
}

void ZQBRemoteAdminConnectionServiceAgent::handleKivraAddedPaymentPass(std::shared_ptr<pp::ZQBPass> pass) {
  auto self = shared_from_this();
  // On the downloads' queue: a card from the wrist and one from the payment service are
  // stored one after the other, each weighed against what is stored just before.
  downloadQueue_->async([self, pass = std::move(pass)] {
    const std::string id = pass->uniqueID();
    auto database = self->database_();
    if (!database) return adminLog().error("Error: No paired device to keep the payment pass %{public}@ for", id);
    if (self->isDeletedCard(*database, id)) return;
    if (auto stored = database->paymentPassWithUniqueID(id); stored && !pass->isNewerThan(*stored)) {
      return adminLog().error("Error: Not saving incoming payment pass %{public}@: its sequence counter %@ is not above the stored %@",
                              id, pass->sequenceCounter().value_or(-1), stored->sequenceCounter().value_or(-1));
    }
    // The images at both scales come from the payment service when it knows the device;
    // without them the card keeps the images the wrist sent, never lost for a silent service.
    if (auto deviceID = self->registeredDeviceID()) {
      if (Status assets = self->downloadAssets(*deviceID, *pass, self->assetScales()); !assets.ok()) {
        adminLog().error("Error: Keeping the wrist's images of card %{public}@: %{public}@", id, assets.error());
      }
    }
    if (Status saved = self->saveDownloadedPass(*database, *pass, id); !saved.ok()) {
      return adminLog().error("Error: Could not keep the wrist's payment pass %{public}@: %@", id, saved.error());
    }
    adminLog().log("Notice: Kept the wrist's payment pass %{public}@", id);
  });
}

void ZQBRemoteAdminConnectionServiceAgent::handleBackgroundDownloadTask() {
  auto self = shared_from_this();
  downloadQueue_->async([self] {
    adminLog().log("Notice: Setting up background web service");
    auto database = self->database_();
    auto deviceID = self->registeredDeviceID();
    if (!database || !deviceID) {
      // Nothing to download for: a later registration or pairing asks again.
      return adminLog().log("Notice: No registered wrist device; the background download has nothing to do");
    }
    auto retry = [self](const Error& error) {
      adminLog().error("Error: The background download failed: %{public}@", error);
      self->scheduleBackgroundDownload(platform::Date::now().unixTime() + kZQBBackgroundDownloadRetryDelay);
    };
    auto listed = self->webService_.listPasses(*deviceID);
    if (!listed.ok()) return retry(listed.error());
    const auto scales = self->assetScales();
    std::optional<Error> failure;
    std::vector<std::string> stored;
    // What is left to fetch is kept before the first card and after each: an end of the
    // agent on the way leaves the rest for its next start.
    std::set<std::string> pending;
    for (const auto& id : *listed) {
      if (!self->isDeletedCard(*database, id)) pending.insert(id);
    }
    self->setPendingBackgroundDownloads(pending);
    auto fetch = [&](const std::string& id) -> Status {
      auto fetched = self->downloadCard(*deviceID, id, scales);
      Status saved = fetched.ok() ? self->saveDownloadedPass(*database, **fetched, id) : Status(fetched.error());
      if (!saved.ok()) {
        adminLog().error("Error: Could not download card %@: %{public}@", id, saved.error());
        return saved;
      }
      stored.push_back(id);
      adminLog().log("Notice: Downloaded card %@ with its images at scales %g and %g", id, scales[0].second, scales[1].second);
      return saved;
    };
    for (const auto& id : *listed) {
      if (!pending.contains(id)) continue;
      Status saved = fetch(id);
      if (!saved.ok()) {
        if (!failure) failure = saved.error();
        continue;
      }
      pending.erase(id);
      self->setPendingBackgroundDownloads(pending);
    }
    // A stored card the service does not list for the device is asked for again by itself.
    // Its failure is not retried: the next download compares again.
    adminLog().log("Notice: Comparing server's expectation of installed passes with local passes…");
    const std::set<std::string> expected(listed->begin(), listed->end());
    auto deletions = ZQDOutstandingPassDeletionStore::sharedOutstandingDeletionStore();
    for (const auto& id : database->uniqueIDs()) {
      if (expected.contains(id) || (deletions && deletions->isDeletionPendingForUniqueID(id))) continue;
      auto card = database->paymentPassWithUniqueID(id);
      if (!card) continue;
      adminLog().log("Notice: %{public}@:%{public}@ not found in list of passes server expects to be on device. Redownloading…",
                     card->passTypeIdentifier(), card->serialNumber());
      (void)fetch(id);
    }
    adminLog().log("Notice: The background download stored %zu cards, %zu of them listed", stored.size(), listed->size());
    if (!failure) self->setPendingBackgroundDownloads({}, true);
    self->notePassesDownloaded(std::move(stored));
    if (failure) retry(*failure);
  });
}

void ZQBRemoteAdminConnectionServiceAgent::setPaymentSetupRequestHandler(
    std::function<void(std::optional<std::string>)> handler) {
  std::vector<std::optional<std::string>> held;
  {
    std::lock_guard lock(mutex_);
    paymentSetupRequestHandler_ = std::move(handler);
    if (paymentSetupRequestHandler_) held.swap(heldSetupRequests_);
    handler = paymentSetupRequestHandler_;
  }
  for (auto& name : held) {
    platform::dispatch::Queue::main()->async([handler, name = std::move(name)] { handler(name); });
  }
}

// ---- payment events of the wrist device ----

void ZQBRemoteAdminConnectionServiceAgent::setKivraDatabase(std::shared_ptr<pp::ZQBKivraDatabase> database) {
  std::lock_guard lock(mutex_);
  kivraDatabase_ = std::move(database);
}

std::shared_ptr<pp::ZQBKivraDatabase> ZQBRemoteAdminConnectionServiceAgent::kivraDatabase() {
  std::lock_guard lock(mutex_);
  return kivraDatabase_;
}

void ZQBRemoteAdminConnectionServiceAgent::setTransactionHandlers(
    std::function<void(std::string, pp::ZQBPaymentTransaction)> received, std::function<void(std::string, std::string)> removed) {
  std::lock_guard lock(mutex_);
  transactionReceived_ = std::move(received);
  transactionRemoved_ = std::move(removed);
}

std::vector<std::string> ZQBRemoteAdminConnectionServiceAgent::handlePaymentTransactions(
    const std::vector<pp::ZQBPaymentTransaction>& transactions, const std::map<std::string, std::string>& appletStates) {
  std::vector<std::string> kept;
  auto database = kivraDatabase();
  if (!database) {
    adminLog().error("Error: No mirror to keep %@ transactions in", std::to_string(transactions.size()));
    return kept;
  }
  for (const auto& [uniqueID, state] : appletStates) handleAppletState(state, uniqueID);
  std::function<void(std::string, pp::ZQBPaymentTransaction)> received;
  {
    std::lock_guard lock(mutex_);
    received = transactionReceived_;
  }
  auto cards = database_ ? database_() : nullptr;
  const std::set<std::string> held = cards ? cards->uniqueIDs() : std::set<std::string>{};
  for (const auto& transaction : transactions) {
    // A payment of a card the phone does not keep (removed, or not yet arrived) would stay
    // behind without its card; it is not acknowledged, so the wrist device keeps it and
    // sends it again when the phone asks for the card's payments.
    if (!held.contains(transaction.passUniqueID)) {
      adminLog().log("Notice: Not keeping transaction %@ of %@, a card the phone does not keep", transaction.identifier,
                     transaction.passUniqueID);
      continue;
    }
    if (database->transactionWithIdentifier(transaction.identifier) == transaction) {
      kept.push_back(transaction.identifier);
      continue;
    }
    // Removed on the phone or the wrist device already: a late report; the removal stands.
    if (database->wasTransactionRemoved(transaction.identifier)) {
      adminLog().log("Notice: Not keeping transaction %@ of %@ again, which was removed", transaction.identifier,
                     transaction.passUniqueID);
      kept.push_back(transaction.identifier);
      continue;
    }
    auto saved = database->saveTransaction(transaction, transaction.passUniqueID, kKivraTransactionCredentialType);
    if (!saved.ok()) {
      adminLog().error("Error: Could not keep transaction %@ of %@: %@", transaction.identifier, transaction.passUniqueID,
                       saved.error());
      continue;
    }
    kept.push_back(transaction.identifier);
    adminLog().log("Notice: Kept transaction %@ of %@", transaction.identifier, transaction.passUniqueID);
    if (received) {
      platform::dispatch::Queue::main()->async(
          [received, id = transaction.passUniqueID, transaction] { received(id, transaction); });
    }
  }
  return kept;
}

void ZQBRemoteAdminConnectionServiceAgent::answerPaymentTransactions(const pp::ZQBSecureElementMessage& message) {
  if (platform::files::testing::killPointsAvailable()) platform::files::testing::killPoint("tolmera:transactions-received");
  pp::ZQBSecureElementMessage answer;
  answer.requestID = message.requestID;
  answer.transactionIDs = handlePaymentTransactions(message.transactions, message.appletStates);
  if (platform::files::testing::killPointsAvailable()) platform::files::testing::killPoint("tolmera:transactions-stored");
  answerKivra(P::kPaymentTransactionsStored, answer);
}

void ZQBRemoteAdminConnectionServiceAgent::answerKivra(const P::M& message, const pp::ZQBSecureElementMessage& answer) {
  auto sent = endpoint_->send(message, answer);
  if (!sent.ok()) {
    adminLog().error("Error: Cannot reach the wrist device (type %d): %@", static_cast<int>(message.type), sent.error());
  }
}

void ZQBRemoteAdminConnectionServiceAgent::handleDeletePaymentTransaction(const std::string& identifier,
                                                                         const std::string& uniqueID) {
  adminLog().log("Notice: Telling the wrist device that transaction %{public}@ of %@ was deleted", identifier, uniqueID);
  pp::ZQBSecureElementMessage deletion;
  deletion.transactionIDs.push_back(identifier);
  answerKivra(P::kDeleteTransactions, deletion);
}

void ZQBRemoteAdminConnectionServiceAgent::retrieveTransactionsForPassWithUniqueID(const std::string& uniqueID) {
  if (!pp::ZQBIsValidUniqueID(uniqueID)) return;
  adminLog().log("Notice: Asking the wrist device for the payments of %@", uniqueID);
  pp::ZQBSecureElementMessage request;
  request.passUniqueID = uniqueID;
  answerKivra(P::kRetrieveTransactions, request);
}

void ZQBRemoteAdminConnectionServiceAgent::handleCompanionPeerPaymentRegistration() {
  adminLog().log("Notice: Telling the wrist device that the phone is registered for peer payments");
  answerKivra(P::kCompanionPeerPaymentRegistration, pp::ZQBSecureElementMessage{});
}

void ZQBRemoteAdminConnectionServiceAgent::setCheckPeerPaymentStateHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  checkPeerPaymentStateHandler_ = std::move(handler);
}

void ZQBRemoteAdminConnectionServiceAgent::setPreconditionNotMetHandler(PreconditionNotMetHandler handler) {
  std::lock_guard lock(mutex_);
  preconditionNotMetHandler_ = std::move(handler);
}

bool ZQBRemoteAdminConnectionServiceAgent::needsPaymentOptionsDefault() {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(ZQBDefaultsDomain);
  return defaults.getAppBooleanValue(kZQBNeedsPaymentOptionsDefaultKey, ZQBDefaultsDomain);
}

void ZQBRemoteAdminConnectionServiceAgent::setNeedsPaymentOptionsDefault(bool needed) {
  // Kept on disk: defaults held back while the phone was locked still go after a restart.
  auto& defaults = platform::UserDefaults::shared();
  if (!defaults.setAppValue(kZQBNeedsPaymentOptionsDefaultKey, Value(needed), ZQBDefaultsDomain).ok() ||
      !defaults.synchronize(ZQBDefaultsDomain).ok()) {
    adminLog().error("Error: Could not keep whether the payment option defaults still go to the wrist device");
  }
}

void ZQBRemoteAdminConnectionServiceAgent::sendPaymentOptionsDefaultsToWatch() {
  if (platform::keybag::isLocked()) {
    adminLog().log("Warning: Device is locked; not sending transaction defaults to watch");
    setNeedsPaymentOptionsDefault(true);
    return;
  }
  adminLog().log("Notice: Sending the payment option defaults to the wrist device");
  answerKivra(P::kPaymentOptionsDefaults, pp::ZQBSecureElementMessage{});
  setNeedsPaymentOptionsDefault(false);
}

void ZQBRemoteAdminConnectionServiceAgent::handlePaymentOptionsDefaultsChanged() { sendPaymentOptionsDefaultsToWatch(); }

void ZQBRemoteAdminConnectionServiceAgent::handleKeybagStatusChanged() {
  if (needsPaymentOptionsDefault()) return sendPaymentOptionsDefaultsToWatch();
  adminLog().log("Notice: The lock status changed with no payment option defaults held back");
}

void ZQBRemoteAdminConnectionServiceAgent::handlePreferredAIDFromKivra(const std::string& aid, const std::string& uniqueID) {
  auto database = database_ ? database_() : nullptr;
  auto pass = database ? database->paymentPassWithUniqueID(uniqueID) : nullptr;
  const auto application = pass ? pass->paymentApplicationForAID(aid) : std::nullopt;
  adminLog().log("Notice: The wrist device prefers applet %@ for %@ (card kept: %d, its application: %@)", aid, uniqueID,
                 pass != nullptr, application.value_or("none"));
  if (!pass) return;
  if (auto stored = database->setPreferredPaymentApplication(application, uniqueID); !stored.ok()) {
    adminLog().error("Error: Could not keep the payment application of %@: %@", uniqueID, stored.error());
  }
}

bool ZQBRemoteAdminConnectionServiceAgent::setNewAuthRandom() {
  if (!platform::keybag::hasUnlockedSinceBoot()) {
    adminLog().log("Notice: No new authorization random before the first unlock");
    return false;
  }
  auto database = database_ ? database_() : nullptr;
  const bool empty = database && database->uniqueIDs().empty();
  adminLog().log("Notice: A new authorization random is %{public}@", std::string(empty ? "allowed" : "refused: cards are kept"));
  return empty;
}

void ZQBRemoteAdminConnectionServiceAgent::handleAppletState(const std::optional<std::string>& state,
                                                             const std::optional<std::string>& uniqueID) {
  if (!uniqueID) return;
  auto database = kivraDatabase();
  if (!database) return;
  adminLog().log("Notice: Applet state of %@: %@", *uniqueID, state.value_or("none"));
  if (auto stored = database->setFelicaTransitAppletState(state, *uniqueID); !stored.ok()) {
    adminLog().error("Error: Could not keep the applet state of %@: %@", *uniqueID, stored.error());
  }
}

void ZQBRemoteAdminConnectionServiceAgent::handleRemoveTransactionsWithIdentifiers(const std::vector<std::string>& identifiers) {
  auto database = kivraDatabase();
  if (!database) return;
  std::function<void(std::string, std::string)> removed;
  {
    std::lock_guard lock(mutex_);
    removed = transactionRemoved_;
  }
  for (const auto& identifier : identifiers) {
    auto uniqueID = database->passUniqueIDForTransactionWithIdentifier(identifier);
    if (!uniqueID) continue;
    auto gone = database->removeTransactionWithIdentifier(identifier, *uniqueID);
    if (!gone.ok()) {
      adminLog().error("Error: Could not remove transaction %@: %@", identifier, gone.error());
      continue;
    }
    if (*gone && removed) {
      platform::dispatch::Queue::main()->async([removed, id = *uniqueID, identifier] { removed(id, identifier); });
    }
  }
}

}  // namespace tolmera

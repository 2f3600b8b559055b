/*
 * Carries dictionaries between the relay and the default paired device. Outgoing messages pass
 * through send on queue_, which cleans and checks them and hands them to the service; a send whose
 * delivery report or reply is awaited is registered in the peer endpoint's matcher, and the
 * delegate methods later settle or fail that wait by identifier. Incoming requests are checked on
 * queue_, then given to the peer endpoint on callbackQueue_, where completions and reply blocks
 * run too. The split matters: sendNow, sendMessage and sendMessageWithReply block on queue_, so
 * handlers may call them but code already on queue_ must not.
 */
#include "daemons/relays/update-relay/daemon/SUBMessageEndpoint.h"

#include <algorithm>

#include "daemons/relays/update-relay/Common/SUBRecords.h"
#include "platform/base/PropertyList.h"
#include "platform/log/Log.h"

namespace updaterelay {

namespace msg = platform::messaging;
using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {
auto& relayLog() { return platform::log::Logger::get("com.orvek.kelva", "Logging"); }
std::shared_ptr<platform::launch::Transaction> transaction(const char* name) {
  return platform::launch::createTransaction(name);
}
}  // namespace

// Works on a copy because the caller still needs the real value to send or handle. A message
// without the key gains none.
Dictionary SUBRedactedForLog(const Dictionary& message) {
  Dictionary copy = message;
  if (copy.contains("Passcode")) copy.set("Passcode", Value("<redacted>"));
  return copy;
}

namespace {

namespace peer = platform::messaging::peer;

// What the matcher waits for besides the messages' own numbers: a delivery report, and a
// reply (which carries no type of its own).
constexpr std::uint16_t kDeliveryReport = 0;
// Must differ from kDeliveryReport: the number is what keeps a successful delivery from ending a
// wait for a reply.
constexpr std::uint16_t kReply = kSUBReplyType;

// Turns the matcher's and transport's bytes back into a dictionary; the decoding error is dropped,
// and each caller reports a failure in its own terms.
std::optional<Dictionary> dictionaryOf(const Data& bytes) {
  auto record = SUBMessageRecord::decode(bytes);
  if (!record.ok()) return std::nullopt;
  return std::move(record->values);
}

// The relay's error of a wait the matcher ended: its own time-out, or the failure it was given.
Error waitError(const Error& error) {
  // The matcher's own time-out gets code 2, the code a failed delivery has, so callers see one
  // code for both. Other errors pass unchanged, since those given to fail are already the relay's.
  if (peer::isPeerError(error, peer::PeerError::TimedOut)) return SUBMakeError(2, error, "failed to send message");
  return error;
}

// Carries the peer endpoint's answers (an undecodable request's refusal) and sends as the
// endpoint's dictionaries.
class SUBDictionaryTransport final : public peer::Transport {
 public:
  // Held weakly because the endpoint owns the peer endpoint that receives this transport; a strong
  // reference back could keep both alive for good.
  explicit SUBDictionaryTransport(std::weak_ptr<SUBMessageEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}

  // The type number is ignored because the dictionary names its own type. Priority is reduced to
  // two classes: with the contract's numbers, 300 goes as critical and 200 as ordinary, and send
  // then picks the time-out. Waits on the endpoint's queue through sendNow, so it must not run
  // there.
  platform::Result<std::string> send(std::uint16_t, Data payload, const peer::SendOptions& options) override {
    auto endpoint = endpoint_.lock();
    auto message = dictionaryOf(payload);
    if (!endpoint || !message) return peer::peerError(peer::PeerError::NotSent, "nothing to send it with");
    return endpoint->sendNow(*message, {}, options.expectsResponse,
                             options.priority >= delivery::kCriticalPriority);
  }
  // The answer quotes request.identifier, which handleRequest filled with the identifier the
  // device expects back. The time-out passed in is ignored; the priority class decides it.
  platform::Result<std::string> respond(const peer::Envelope& request, Data payload, std::int64_t priority,
                                        double) override {
    auto endpoint = endpoint_.lock();
    auto reply = dictionaryOf(payload);
    if (!endpoint || !reply) return peer::peerError(peer::PeerError::NotSent, "nothing to answer it with");
    return endpoint->sendNow(*reply, request.identifier, false, priority >= delivery::kCriticalPriority);
  }

 private:
  std::weak_ptr<SUBMessageEndpoint> endpoint_;
};

}  // namespace

// The transport is attached after construction, since it needs a weak reference to an endpoint
// that a shared pointer already owns.
std::shared_ptr<SUBMessageEndpoint> SUBMessageEndpoint::create(std::shared_ptr<msg::RVXService> service,
                                                               std::shared_ptr<SUBPeerEndpoint> peer) {
  if (!service) service = std::make_shared<msg::RVXService>(kSUBMessagingService);
  auto endpoint = std::make_shared<SUBMessageEndpoint>(Private{}, std::move(service), std::move(peer));
  endpoint->peer_->setTransport(std::make_shared<SUBDictionaryTransport>(endpoint));
  return endpoint;
}

// peer_ is built from queue_, so queue_ must stay declared before it: members are initialised in
// declaration order, whatever the order written here. A peer endpoint passed in is taken as it is.
SUBMessageEndpoint::SUBMessageEndpoint(Private, std::shared_ptr<msg::RVXService> service,
                                       std::shared_ptr<SUBPeerEndpoint> peer)
    : service_(std::move(service)),
      queue_(platform::dispatch::Queue::serial("com.orvek.kelva.SUBMessageEndpoint")),
      callbackQueue_(platform::dispatch::Queue::serial("com.orvek.kelvad.SUBMessageEndpoint.callback")),
      peer_(peer ? std::move(peer) : std::make_shared<SUBPeerEndpoint>(peer::Side::Phone, queue_)) {}

// The flag is read and set on queue_, so a repeated call adds no second delegate. Registering with
// queue_ has the service's callbacks run one at a time with the sends and the other state kept
// there.
void SUBMessageEndpoint::resume() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (self->resumed_) return;
    self->resumed_ = true;
    self->service_->addDelegate(self->weak_from_this(), self->queue_);
  });
}

// Returns before the delegate is removed, so a callback can still arrive shortly afterwards. The
// captured self keeps the endpoint alive until the removal has run.
void SUBMessageEndpoint::suspend() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (!self->resumed_) return;
    self->resumed_ = false;
    self->service_->removeDelegate(self.get());
  });
}

platform::Result<std::string> SUBMessageEndpoint::sendNow(const Dictionary& message, const std::string& replyingTo,
                                                          bool expectingResponse, bool critical) {
  // A placeholder: sync returns after the block has run, so it is overwritten before it is read,
  // and capturing by reference is sound.
  platform::Result<std::string> sent = Error();
  queue_->sync([&] { sent = send(message, replyingTo, expectingResponse, critical); });
  return sent;
}

// Asks the service about the sender at the time of the call, so the answer can differ from the
// check made on arrival if the active device has changed since.
SUBIncomingInfo SUBMessageEndpoint::infoOf(const peer::Envelope& request) const {
  SUBIncomingInfo info;
  info.identifier = request.identifier;
  info.fromID = request.fromID;
  info.fromIsActiveDevice = fromActiveDevice(request.fromID);
  return info;
}

// A sender the service knows no device for counts as not active.
bool SUBMessageEndpoint::fromActiveDevice(const std::string& fromID) const {
  auto device = service_->deviceForFromID(fromID);
  return device && device->isDefaultPairedDevice();
}

platform::Result<std::string> SUBMessageEndpoint::send(const Dictionary& message, const std::string& replyingTo,
                                                       bool expectingResponse, bool critical) {
  // Property lists cannot hold null, so one null value left in would make the whole message fail
  // to encode below.
  Dictionary clean;
  for (const auto& [key, value] : message) {
    if (!value.isNull()) clean.set(key, value);
  }
  // Encoded only as a test: the bytes are discarded and the service gets the dictionary. It
  // separates a message that can't be serialized (code 1) from one the service refuses (code 2).
  if (auto serialized = platform::plist::encode(Value(clean), platform::plist::Format::Binary); !serialized.ok()) {
    Error error = SUBMakeError(1, serialized.error(),
                               "Failed to serialize message '" + Value(SUBRedactedForLog(clean)).description() + "'");
    relayLog().error("%@", error.localizedDescription());
    return error;
  }
  const peer::Delivery& delivery = critical ? delivery::kCritical : delivery::kOrdinary;
  Dictionary options{{msg::RVXSendMessageOptionTimeoutKey, Value(delivery.requestTimeout)},
                     {msg::RVXSendMessageOptionEnforceRemoteTimeoutsKey, Value(false)}};
  if (expectingResponse) options.set(msg::RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
  // An empty replyingTo means a fresh message. Set, it ties this message to the device's request;
  // for example, replying to "A" lets the device match the answer to its request "A".
  if (!replyingTo.empty()) options.set(msg::RVXSendMessageOptionPeerResponseIdentifierKey, Value(replyingTo));
  auto sent = service_->sendMessage(clean, {msg::RVXDefaultPairedDevice}, delivery.priority, options);
  if (!sent.ok()) {
    relayLog().error("Failed to send message: %@", sent.error());
    return SUBMakeError(2, sent.error(), "Failed to send message: " + sent.error().description());
  }
  if (!replyingTo.empty()) {
    relayLog().log("Sent message reply to: %@ with identifier: %@", replyingTo, *sent);
  } else {
    relayLog().log("Sent message: %@ with identifier: %@", clean.get(kSUBMessageTypeKey).stringValue(), *sent);
  }
  return sent;
}

// The request goes to the link before these return, on the caller's thread whenever the
// endpoint's queue is idle: a relayed request then waits for no other thread to wake. The
// matcher registers what waits under the same lock as the send, so a report or reply that
// beats the send's return still finds it.
void SUBMessageEndpoint::sendMessage(const Dictionary& message, bool critical, Completion completion) {
  // Blocks until the message is handed over, which is also why the lambda may capture the
  // parameters by reference. Called from queue_ itself, it would deadlock.
  queue_->sync([&] {
    if (!completion) {
      (void)send(message, {}, false, critical);
      return;
    }
    // The waiting callback gets its own copy of the queue pointer instead of this, so it does not
    // depend on the endpoint still existing when the report comes.
    auto callbacks = callbackQueue_;
    auto reported = peer_->matcher().expect(
        // The service reports every send, its time-out as a failure: a report needs no
        // time-out of the matcher's, whose timer would cost every relayed request.
        kDeliveryReport, [&] { return send(message, {}, false, critical); }, 0,
        [callbacks, completion](platform::Result<Data> report, const Dictionary&) {
          // Stays empty on success: a completion called with no error means the message was
          // delivered.
          std::optional<Error> error;
          if (!report.ok()) error = waitError(report.error());
          callbacks->async([completion, error] { completion(error); });
        });
    // Nothing was sent, so no report will come. The completion still runs on the callback queue,
    // not inside this call, so callers see one behaviour for early and late failures.
    if (!reported.ok()) {
      callbackQueue_->async([completion = std::move(completion), error = reported.error()] { completion(error); });
    }
  });
}

void SUBMessageEndpoint::sendMessageWithReply(const Dictionary& message, bool critical, ReplyBlock reply) {
  queue_->sync([&] {
    // With nobody to take an answer, the message goes out without asking for one, and failures are
    // only logged by send.
    if (!reply) {
      (void)send(message, {}, false, critical);
      return;
    }
    auto callbacks = callbackQueue_;
    // Unlike a delivery report, a reply may never come, so this wait has a time-out of its own,
    // chosen by the same critical flag as the send.
    auto waiting = peer_->matcher().expect(
        kReply, [&] { return send(message, {}, true, critical); },
        (critical ? delivery::kCritical : delivery::kOrdinary).responseTimeout,
        [callbacks, reply](platform::Result<Data> answer, const Dictionary&) {
          // The answer is decoded on the callback queue, which keeps that work off the matcher's
          // callback. Each path below calls the block exactly once, with either a reply or an
          // error.
          callbacks->async([reply, answer = std::move(answer)] {
            if (!answer.ok()) {
              reply(std::nullopt, waitError(answer.error()));
              return;
            }
            auto message = dictionaryOf(*answer);
            if (!message) {
              reply(std::nullopt, SUBMakeError(1, std::nullopt, "Reply is no message"));
              return;
            }
            // An "Error" key decides the outcome even if other keys are present: the block then
            // gets the error and no dictionary.
            if (message->contains("Error")) {
              auto error = SUBUnarchiveErrorForKey(*message, "Error");
              reply(std::nullopt, error ? *error : SUBMakeError(1, std::nullopt, "Undecodable error in reply"));
              return;
            }
            relayLog().log("Received message reply (%@)", SUBRedactedForLog(*message));
            reply(*message, std::nullopt);
          });
        });
    if (!waiting.ok()) {
      callbackQueue_->async([reply = std::move(reply), error = waiting.error()] { reply(std::nullopt, error); });
    }
  });
}

// Only queues the send, so it can be called from any queue, the endpoint's own included. The
// identifier must not be empty, or send would treat the reply as a fresh message. The caller does
// not learn of a failure; it is logged.
void SUBMessageEndpoint::sendReply(const Dictionary& reply, const std::string& identifier, bool critical) {
  auto self = shared_from_this();
  queue_->async([self, reply, identifier, critical] {
    if (auto sent = self->send(reply, identifier, false, critical); !sent.ok()) {
      relayLog().error("Failed to send reply to message identifier '%@': %@", identifier, sent.error());
    }
  });
}

void SUBMessageEndpoint::sendErrorReply(const Error& error, const std::string& identifier, bool critical) {
  // The device asked for no answer. Without this return the error would go out as a new message
  // that answers nothing.
  if (identifier.empty()) return;
  Value archived = SUBArchiveError(error);
  // send drops null values, so going on would deliver an empty dictionary that the device could
  // not recognise as an error.
  if (archived.isNull()) {
    relayLog().error("Failed to archive error '%@'", error);
    return;
  }
  auto self = shared_from_this();
  queue_->async([self, archived, identifier, critical] {
    if (auto sent = self->send(Dictionary{{"Error", archived}}, identifier, false, critical); !sent.ok()) {
      relayLog().error("Failed to send error reply: %@", sent.error());
    }
  });
}

void SUBMessageEndpoint::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                                    const std::shared_ptr<msg::RVXAccount>&,
                                                                    const std::string& identifier, bool,
                                                                    const std::optional<Error>& error) {
  // Take a message "A" sent with a reply block: a successful report leaves its wait in place,
  // while a failure ends it at once with code 2, without waiting for the time-out.
  if (error) {
    // Whatever waits on it, its report or its reply, ends with the failure.
    (void)peer_->fail(identifier, SUBMakeError(2, error, "failed to send message"));
    return;
  }
  // Only a delivery report ends here: a reply block waits on for its reply.
  (void)peer_->matcher().settle(identifier, kDeliveryReport, {});
}

// The service and the matcher's timer can both notice a missing reply; code 2 is used here as in
// waitError, so the block sees the same code whichever is first.
void SUBMessageEndpoint::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<msg::RVXService>&,
                                                                    const std::shared_ptr<msg::RVXAccount>&,
                                                                    const std::string& identifier, const Error& error) {
  relayLog().error("No reply to message %@ in time: %@", identifier, error);
  (void)peer_->fail(identifier, SUBMakeError(2, error, "failed to send message"));
}

void SUBMessageEndpoint::settleReply(const std::string& identifier, const Dictionary& reply) {
  SUBMessageRecord record{reply};
  // The matcher carries bytes, so the dictionary is encoded here and decoded again in the reply
  // block. A false result means nobody waits under this identifier, as after a time-out.
  if (!peer_->matcher().settle(identifier, kReply, record.encode())) {
    relayLog().log("No reply handler set for message identifier %@", identifier);
  }
}

void SUBMessageEndpoint::serviceAccountIncomingMessage(const std::shared_ptr<msg::RVXService>&,
                                                       const std::shared_ptr<msg::RVXAccount>&,
                                                       const Dictionary& message, const std::string& fromID,
                                                       const msg::RVXMessageContext& context) {
  // A filled incomingResponseIdentifier quotes a message this endpoint sent, so the dictionary
  // goes to the matcher and skips the request checks.
  if (!context.incomingResponseIdentifier.empty()) {
    settleReply(context.incomingResponseIdentifier, message);
    return;
  }
  handleRequest(message, std::nullopt, fromID, context);
}

// Raw bytes that hold a dictionary are still handled as a request. Otherwise parseError is set and
// handleRequest refuses them with code 1.
void SUBMessageEndpoint::serviceAccountIncomingData(const std::shared_ptr<msg::RVXService>&,
                                                    const std::shared_ptr<msg::RVXAccount>&, const Data& data,
                                                    const std::string& fromID, const msg::RVXMessageContext& context) {
  auto parsed = platform::plist::decode(data);
  std::optional<Error> parseError;
  std::optional<Dictionary> message;
  if (!parsed.ok()) {
    parseError = parsed.error();
  } else if (!parsed->asDictionary()) {
    parseError = Error::withDescription(SUBErrorDomain, 1, "not a dictionary");
  } else {
    message = *parsed->asDictionary();
  }
  relayLog().error("Message %@ came as raw data%@", context.identifier, parseError ? ": unparseable" : "");
  // A reply in this form ends its wait with code 1 even when it parses; the parse error is
  // attached if there is one.
  if (!context.incomingResponseIdentifier.empty()) {
    if (!peer_->isPending(context.incomingResponseIdentifier)) {
      relayLog().log("No reply handler set for message identifier %@", context.incomingResponseIdentifier);
      return;
    }
    (void)peer_->fail(context.incomingResponseIdentifier, parseError
                                                              ? SUBMakeError(1, parseError, "Unparseable RVX message")
                                                              : SUBMakeError(1, std::nullopt, "Reply is no message"));
    return;
  }
  handleRequest(message, parseError, fromID, context);
}

// Runs on queue_. The sender is checked before anything else because even a refusal is addressed
// to the default paired device, not to whoever sent the request.
void SUBMessageEndpoint::handleRequest(const std::optional<Dictionary>& message, const std::optional<Error>& parseError,
                                       const std::string& fromID, const msg::RVXMessageContext& context) {
  // Only the paired device speaks for the update: another one's request is neither handled
  // nor answered.
  if (!fromActiveDevice(fromID)) {
    relayLog().error("Refusing message %@ from %@, which is not the active paired device", context.identifier, fromID);
    return;
  }
  std::optional<Error> refusal;
  std::optional<std::uint16_t> number;
  if (parseError || !message) {
    refusal = SUBMakeError(1, parseError, "Unparseable RVX message");
  } else if (!message->get(kSUBMessageTypeKey).asString()) {
    refusal = SUBMakeError(1, std::nullopt, std::string("Dropping message without '") + kSUBMessageTypeKey + "' key");
  } else {
    const std::string type = *message->get(kSUBMessageTypeKey).asString();
    // Types match exactly: a name that merely begins like a known type is unknown, and one
    // the phone only sends is not taken from the device.
    number = SUBMessageNumberOf(type);
    const auto taken = peer_->requestTypes();
    // The test for a missing number comes first, so it is never dereferenced when the name is
    // unknown.
    if (!number || std::find(taken.begin(), taken.end(), *number) == taken.end()) {
      refusal = SUBMakeError(1, std::nullopt, "No handler for message type '" + type + "'");
    }
  }
  if (refusal) {
    relayLog().error("%@", refusal->localizedDescription());
    // An empty identifier means the device waits for no answer, so the refusal ends with the log
    // entry.
    if (!context.outgoingResponseIdentifier.empty()) {
      Value archived = SUBArchiveError(*refusal);
      // Calls send directly: this already runs on queue_, where sendNow would deadlock.
      if (auto sent = send(Dictionary{{"Error", archived}}, context.outgoingResponseIdentifier, false, true);
          !sent.ok()) {
        relayLog().error("Failed to send error reply: %@", sent.error());
      }
    }
    return;
  }
  peer::Envelope envelope;
  envelope.type = *number;
  envelope.payload = SUBMessageRecord{*message}.encode();
  // The identifier an answer must quote, not the message's own one in context.identifier; empty
  // when no answer is wanted, which expectsResponse mirrors.
  envelope.identifier = context.outgoingResponseIdentifier;
  envelope.fromID = fromID;
  envelope.expectsResponse = !context.outgoingResponseIdentifier.empty();
  // Handlers run off queue_ so that they may send and wait for queue_ without deadlock. The serial
  // callback queue keeps requests in their order of arrival. The block owns copies of all it uses,
  // so it does not need the endpoint.
  callbackQueue_->async([peer = peer_, message = *message, envelope = std::move(envelope)] {
    relayLog().log("Received message: %@; identifier: %@", SUBRedactedForLog(message), envelope.identifier);
    (void)peer->receive(envelope);
  });
}

void SUBMessageEndpoint::executeBlockWhenDisconnected(std::function<void()> block) {
  if (!block) return;
  auto self = shared_from_this();
  queue_->async([self, block = std::move(block)] {
    // Queued first and checked straight after, so with the device already disconnected the block
    // is handed over now. Otherwise it waits for a change in the connected devices.
    self->queuedDisconnectionBlocks_.push_back(block);
    self->checkConnectivityForQueuedDisconnectedBlocks();
  });
}

// A default device without an identifier is passed over, and the result is empty if no other
// qualifies.
std::string SUBMessageEndpoint::defaultPairedDeviceID() const {
  for (const auto& device : service_->devices()) {
    if (device->isDefaultPairedDevice() && device->nsuuid()) return device->nsuuid()->string();
  }
  return {};
}

// Having no default paired device counts as disconnected, so queued disconnection blocks run in
// that case too.
bool SUBMessageEndpoint::isConnected() const {
  for (const auto& device : service_->devices()) {
    if (device->isDefaultPairedDevice()) return device->isConnected();
  }
  return false;
}

void SUBMessageEndpoint::checkConnectivityForQueuedDisconnectedBlocks() {
  if (queuedDisconnectionBlocks_.empty() || isConnected()) return;
  // The whole list is taken before the hand-over, so each block runs once. The clear is needed
  // because a moved-from vector has no guaranteed contents.
  auto blocks = std::move(queuedDisconnectionBlocks_);
  queuedDisconnectionBlocks_.clear();
  // Captured by the block below, so the transaction stays open until the last disconnection block
  // has run.
  auto held = transaction("SUBMessageEndpoint.disconnected");
  callbackQueue_->async([blocks = std::move(blocks), held] {
    for (const auto& block : blocks) block();
  });
}

// The list passed in is not used; isConnected asks the service for its devices afresh.
void SUBMessageEndpoint::serviceConnectedDevicesChanged(const std::shared_ptr<msg::RVXService>&, const msg::RVXDeviceList&) {
  checkConnectivityForQueuedDisconnectedBlocks();
}

}  // namespace updaterelay

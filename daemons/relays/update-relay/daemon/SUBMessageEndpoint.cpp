#include "daemons/relays/update-relay/daemon/SUBMessageEndpoint.h"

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

Dictionary SUBRedactedForLog(const Dictionary& message) {
  Dictionary copy = message;
  if (copy.contains("Passcode")) copy.set("Passcode", Value("<redacted>"));
  return copy;
}

std::shared_ptr<SUBMessageEndpoint> SUBMessageEndpoint::create(std::shared_ptr<msg::RVXService> service) {
  if (!service) service = std::make_shared<msg::RVXService>(kSUBMessagingService);
  return std::make_shared<SUBMessageEndpoint>(Private{}, std::move(service));
}

SUBMessageEndpoint::SUBMessageEndpoint(Private, std::shared_ptr<msg::RVXService> service)
    : service_(std::move(service)),
      queue_(platform::dispatch::Queue::serial("com.orvek.kelva.SUBMessageEndpoint")),
      callbackQueue_(platform::dispatch::Queue::serial("com.orvek.kelvad.SUBMessageEndpoint.callback")) {}

void SUBMessageEndpoint::resume() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (self->resumed_) return;
    self->resumed_ = true;
    self->service_->addDelegate(self->weak_from_this(), self->queue_);
  });
}

void SUBMessageEndpoint::suspend() {
  auto self = shared_from_this();
  queue_->async([self] {
    if (!self->resumed_) return;
    self->resumed_ = false;
    self->service_->removeDelegate(self.get());
  });
}

void SUBMessageEndpoint::setHandler(Handler handler, const std::string& type) { setHandlerForTypes(std::move(handler), {type}); }

void SUBMessageEndpoint::setHandlerForTypes(Handler handler, const std::vector<std::string>& types) {
  queue_->sync([&] {
    for (const auto& type : types) messageHandlers_[type] = handler;
  });
}

platform::Result<std::string> SUBMessageEndpoint::send(const Dictionary& message, const std::string& replyingTo,
                                                       bool expectingResponse, bool critical) {
  Dictionary clean;
  for (const auto& [key, value] : message) {
    if (!value.isNull()) clean.set(key, value);
  }
  if (auto serialized = platform::plist::encode(Value(clean), platform::plist::Format::Binary); !serialized.ok()) {
    Error error = SUBMakeError(1, serialized.error(), "Failed to serialize message '" + Value(SUBRedactedForLog(clean)).description() + "'");
    relayLog().error("%@", error.localizedDescription());
    return error;
  }
  Dictionary options{{msg::RVXSendMessageOptionTimeoutKey, Value(critical ? kSUBCriticalTimeout : kSUBOrdinaryTimeout)},
                     {msg::RVXSendMessageOptionEnforceRemoteTimeoutsKey, Value(false)}};
  if (expectingResponse) options.set(msg::RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
  if (!replyingTo.empty()) options.set(msg::RVXSendMessageOptionPeerResponseIdentifierKey, Value(replyingTo));
  auto sent = service_->sendMessage(clean, {msg::RVXDefaultPairedDevice}, critical ? 300 : 200, options);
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
// endpoint's queue is idle: a relayed request then waits for no other thread to wake.
void SUBMessageEndpoint::sendMessage(const Dictionary& message, bool critical, Completion completion) {
  queue_->sync([&] {
    auto sent = send(message, {}, false, critical);
    if (!completion) return;
    if (sent.ok()) {
      pendingMessageCompletions_[*sent] = std::move(completion);
    } else {
      callbackQueue_->async([completion = std::move(completion), error = sent.error()] { completion(error); });
    }
  });
}

void SUBMessageEndpoint::sendMessageWithReply(const Dictionary& message, bool critical, ReplyBlock reply) {
  queue_->sync([&] {
    auto sent = send(message, {}, static_cast<bool>(reply), critical);
    if (!reply) return;
    if (sent.ok()) {
      pendingMessageReplies_[*sent] = std::move(reply);
    } else {
      callbackQueue_->async([reply = std::move(reply), error = sent.error()] { reply(std::nullopt, error); });
    }
  });
}

void SUBMessageEndpoint::sendReply(const Dictionary& reply, const std::string& identifier, bool critical) {
  auto self = shared_from_this();
  queue_->async([self, reply, identifier, critical] {
    if (auto sent = self->send(reply, identifier, false, critical); !sent.ok()) {
      relayLog().error("Failed to send reply to message identifier '%@': %@", identifier, sent.error());
    }
  });
}

void SUBMessageEndpoint::sendErrorReply(const Error& error, const std::string& identifier, bool critical) {
  if (identifier.empty()) return;
  Value archived = SUBArchiveError(error);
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

void SUBMessageEndpoint::failPending(const std::string& identifier, const Error& error, bool replyOnly) {
  Completion completion;
  ReplyBlock reply;
  if (!replyOnly) {
    if (auto it = pendingMessageCompletions_.find(identifier); it != pendingMessageCompletions_.end()) {
      completion = std::move(it->second);
      pendingMessageCompletions_.erase(it);
    }
  }
  if (auto it = pendingMessageReplies_.find(identifier); it != pendingMessageReplies_.end()) {
    reply = std::move(it->second);
    pendingMessageReplies_.erase(it);
  }
  if (!completion && !reply) return;
  callbackQueue_->async([completion, reply, error] {
    if (completion) completion(error);
    if (reply) reply(std::nullopt, error);
  });
}

void SUBMessageEndpoint::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                                    const std::shared_ptr<msg::RVXAccount>&,
                                                                    const std::string& identifier, bool,
                                                                    const std::optional<Error>& error) {
  if (error) {
    failPending(identifier, SUBMakeError(2, error, "failed to send message"), false);
    return;
  }
  if (auto it = pendingMessageCompletions_.find(identifier); it != pendingMessageCompletions_.end()) {
    Completion completion = std::move(it->second);
    pendingMessageCompletions_.erase(it);
    callbackQueue_->async([completion] { completion(std::nullopt); });
  }
}

void SUBMessageEndpoint::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<msg::RVXService>&,
                                                                    const std::shared_ptr<msg::RVXAccount>&,
                                                                    const std::string& identifier, const Error& error) {
  relayLog().error("No reply to message %@ in time: %@", identifier, error);
  failPending(identifier, SUBMakeError(2, error, "failed to send message"), true);
}

void SUBMessageEndpoint::serviceAccountIncomingMessage(const std::shared_ptr<msg::RVXService>&,
                                                       const std::shared_ptr<msg::RVXAccount>&, const Dictionary& message,
                                                       const std::string& fromID, const msg::RVXMessageContext& context) {
  if (!context.incomingResponseIdentifier.empty()) {
    auto it = pendingMessageReplies_.find(context.incomingResponseIdentifier);
    if (it == pendingMessageReplies_.end()) {
      relayLog().log("No reply handler set for message identifier %@", context.incomingResponseIdentifier);
      return;
    }
    ReplyBlock reply = std::move(it->second);
    pendingMessageReplies_.erase(it);
    const std::string answered = context.incomingResponseIdentifier;
    callbackQueue_->async([reply, message, answered] {
      if (message.contains("Error")) {
        auto error = SUBUnarchiveErrorForKey(message, "Error");
        reply(std::nullopt, error ? *error : SUBMakeError(1, std::nullopt, "Undecodable error in reply"));
        return;
      }
      relayLog().log("Received message reply (%@) to message with identifier: %@", SUBRedactedForLog(message), answered);
      reply(message, std::nullopt);
    });
    return;
  }
  handleRequest(message, std::nullopt, fromID, context);
}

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
  if (!context.incomingResponseIdentifier.empty()) {
    if (!pendingMessageReplies_.count(context.incomingResponseIdentifier)) {
      relayLog().log("No reply handler set for message identifier %@", context.incomingResponseIdentifier);
      return;
    }
    failPending(context.incomingResponseIdentifier,
                parseError ? SUBMakeError(1, parseError, "Unparseable RVX message") : SUBMakeError(1, std::nullopt, "Reply is no message"),
                true);
    return;
  }
  handleRequest(message, parseError, fromID, context);
}

void SUBMessageEndpoint::handleRequest(const std::optional<Dictionary>& message, const std::optional<Error>& parseError,
                                       const std::string& fromID, const msg::RVXMessageContext& context) {
  std::optional<Error> refusal;
  Handler handler;
  if (parseError || !message) {
    refusal = SUBMakeError(1, parseError, "Unparseable RVX message");
  } else if (!message->get(kSUBMessageTypeKey).asString()) {
    refusal = SUBMakeError(1, std::nullopt, std::string("Dropping message without '") + kSUBMessageTypeKey + "' key");
  } else {
    const std::string type = *message->get(kSUBMessageTypeKey).asString();
    // Types match exactly: a name that merely begins like a known type is unknown.
    if (auto it = messageHandlers_.find(type); it != messageHandlers_.end()) {
      handler = it->second;
    } else {
      refusal = SUBMakeError(1, std::nullopt, "No handler for message type '" + type + "'");
    }
  }
  if (refusal) {
    relayLog().error("%@", refusal->localizedDescription());
    if (!context.outgoingResponseIdentifier.empty()) {
      Value archived = SUBArchiveError(*refusal);
      if (auto sent = send(Dictionary{{"Error", archived}}, context.outgoingResponseIdentifier, false, true); !sent.ok()) {
        relayLog().error("Failed to send error reply: %@", sent.error());
      }
    }
    return;
  }
  SUBIncomingInfo info;
  info.identifier = context.outgoingResponseIdentifier;
  info.fromID = fromID;
  if (auto device = service_->deviceForFromID(fromID)) info.fromIsActiveDevice = device->isDefaultPairedDevice();
  callbackQueue_->async([handler, message = *message, info] {
    relayLog().log("Received message: %@; identifier: %@", SUBRedactedForLog(message), info.identifier);
    handler(message, info);
  });
}

void SUBMessageEndpoint::executeBlockWhenDisconnected(std::function<void()> block) {
  if (!block) return;
  auto self = shared_from_this();
  queue_->async([self, block = std::move(block)] {
    self->queuedDisconnectionBlocks_.push_back(block);
    self->checkConnectivityForQueuedDisconnectedBlocks();
  });
}

std::string SUBMessageEndpoint::defaultPairedDeviceID() const {
  for (const auto& device : service_->devices()) {
    if (device->isDefaultPairedDevice() && device->nsuuid()) return device->nsuuid()->string();
  }
  return {};
}

bool SUBMessageEndpoint::isConnected() const {
  for (const auto& device : service_->devices()) {
    if (device->isDefaultPairedDevice()) return device->isConnected();
  }
  return false;
}

void SUBMessageEndpoint::checkConnectivityForQueuedDisconnectedBlocks() {
  if (queuedDisconnectionBlocks_.empty() || isConnected()) return;
  auto blocks = std::move(queuedDisconnectionBlocks_);
  queuedDisconnectionBlocks_.clear();
  auto held = transaction("SUBMessageEndpoint.disconnected");
  callbackQueue_->async([blocks = std::move(blocks), held] {
    for (const auto& block : blocks) block();
  });
}

void SUBMessageEndpoint::serviceConnectedDevicesChanged(const std::shared_ptr<msg::RVXService>&, const msg::RVXDeviceList&) {
  checkConnectivityForQueuedDisconnectedBlocks();
}

}  // namespace updaterelay

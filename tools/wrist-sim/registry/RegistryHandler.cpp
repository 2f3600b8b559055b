/*
 * Plays the watch in the registry conversation with the phone: it records what arrives, answers
 * what wants an answer and turns control commands into messages of the device's own. handleMessage
 * offers a message to the class-D side, then the class-C side; their bindings, made in the
 * constructor, lead decoded and undecodable records into the same code. Sends point a side at an
 * outbox with use, then send or post, and give back an identifier, empty on failure. The phone's
 * replies arrive later through the onAnswer bindings. One non-recursive mutex guards the recorded
 * state, so it is released before calling a method that locks it.
 */
#include "tools/wrist-sim/registry/RegistryHandler.h"

#include <cmath>
#include <random>
#include <thread>

#include "daemons/registry/protocol/ZRPropertyPacking.h"
#include "platform/log/Log.h"
#include "platform/registry/RegistryNames.h"

namespace wristsim {

using namespace ::registry::protocol;
using platform::Data;

namespace {

auto& registryLog() { return platform::log::Logger::get("com.orvek.wristsim", "registry"); }

// The phone does not read ping filler; any bytes do.
Data filler(std::size_t count) {
  // The generator is shared by all calls and changes its state with each draw, so the lock covers
  // the whole loop. Each draw gives one byte, its low eight bits.
  static std::mutex mutex;
  static std::minstd_rand engine{std::random_device{}()};
  std::lock_guard lock(mutex);
  Data bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine());
  return bytes;
}

// Encodes a record by hand for the flood, which writes to the outbox itself; the other sends hand
// their record to an endpoint.
Data bytesOf(const platform::protobuf::Codable& record) {
  auto encoded = record.data();
  return Data(encoded.begin(), encoded.end());
}

// Needed where a message bypasses the endpoints, as the flood does: the priority has to be put on
// it here.
SendParameters registryParameters() {
  SendParameters parameters;
  parameters.priority = kRegistryMessagePriority;
  return parameters;
}

// Joins the entries as key=value with "; " between them, so two entries read "a=X; b=Y", X and Y
// being the values' descriptions. An empty dictionary reads "none", which lets a reader tell it
// from a cut-off reply.
std::string describe(const RegistryHandler::ZRPropertyDictionary& properties) {
  std::string text;
  for (const auto& [key, value] : properties) {
    if (!text.empty()) text += "; ";
    text += key + "=" + value.description();
  }
  return text.empty() ? std::string("none") : text;
}

// The send methods report failure by an empty identifier, so that is the one thing tested. With
// identifier "A1" and what "property request" the reply is "ok sent property request A1".
std::string sentAnswer(const std::string& identifier, const std::string& what) {
  return identifier.empty() ? "error the link is down" : "ok sent " + what + " " + identifier;
}

}  // namespace

void RegistryHandler::handleMessage(const Message& message, const std::shared_ptr<Outbox>& outbox) {
  // The order matters through short-circuiting: class C is offered the message only when class D
  // did not take it, and the error is logged only when neither did.
  if (!classD_.take(message, outbox) && !classC_.take(message, outbox)) {
    registryLog().error("Not a registry service: %{public}@ (type %u); ignored", message.service, message.type);
  }
}

// Gives each class-D request two bindings, one for a record that decoded and one for a record that
// did not, both ending in one shared routine so that a damaged request is recorded and answered
// like a good one.
void RegistryHandler::bindClassD() {
  auto& end = classD_.endpoint();
  // The second parameter is generic because the decoded request and the unreadable one are
  // different types that both offer respond. The bindings copy this lambda, since they are called
  // long after bindClassD has returned.
  auto willUnpair = [this](const ZRPBDeviceWillUnpairRequest& request, const auto& answer) {
    {
      // Recorded before the response goes out, so whoever sees the response already finds the
      // request in willUnpairRequests(). The block ends the lock before anything is sent.
      std::lock_guard lock(mutex_);
      willUnpairRequests_.push_back(request);
    }
    registryLog().log("The phone says it unpairs (obliterate %d, brick %d); answering", request.shouldObliterate(),
                      request.shouldBrick());
    (void)answer.respond(ZRPBDeviceWillUnpairResponse{});
  };
  end.on(ClassD::kWillUnpair, [willUnpair](auto request, const ZRPBDeviceWillUnpairRequest& record) {
    willUnpair(record, request);
  });
  end.onUndecodable(ClassD::kWillUnpair, [this, willUnpair](auto unreadable) {
    willUnpair(readWhatReads<ZRPBDeviceWillUnpairRequest>(unreadable.envelope(), ClassD::kServiceName), unreadable);
  });
  // The phone's answer is recorded whatever it carries.
  end.onAnswer(ClassD::kWillUnpair, [this](const peer::Envelope& envelope, auto) {
    registryLog().log("The phone answered the will-unpair request %{public}@", envelope.inReplyTo);
    std::lock_guard lock(mutex_);
    // inReplyTo is the identifier that sendWillUnpairRequest returned for the request, so a caller
    // can match the two.
    willUnpairAnswers_.push_back(envelope.inReplyTo);
  });

  auto pairingMode = [this](const ZRPBPairingModeRequest& request, const auto& answer) {
    {
      std::lock_guard lock(mutex_);
      pairingModeRequests_.push_back(request);
    }
    registryLog().log("The phone asks for compatibility state %d (phone %d-%d, watch %d)", request.pairingMode(),
                      request.phonePairingProtocolVersionMin(), request.phonePairingProtocolVersionMax(),
                      request.watchPairingProtocolVersion());
    // The request is recorded either way; a response goes out only if the envelope asks for one,
    // and it reports success whatever mode or version range was asked.
    if (answer.envelope().expectsResponse) {
      ZRPBPairingModeResponse response;
      response.setSuccess(true);
      (void)answer.respond(response);
    }
  };
  end.on(ClassD::kPairingMode, [pairingMode](auto request, const ZRPBPairingModeRequest& record) {
    pairingMode(record, request);
  });
  end.onUndecodable(ClassD::kPairingMode, [this, pairingMode](auto unreadable) {
    pairingMode(readWhatReads<ZRPBPairingModeRequest>(unreadable.envelope(), ClassD::kServiceName), unreadable);
  });

  end.on(ClassD::kPing, [this](auto request, const ZRPBPingRequest& record) {
    // answerPing calls the responder before it returns, so capturing the request by reference is
    // enough. The responder hides whether the ping decoded.
    answerPing(request.envelope(), record,
               [&](const ZRPBPingResponse& response, peer::AskedDelivery asked) {
                 return request.respondAsAsked(response, asked);
               });
  });
  end.onUndecodable(ClassD::kPing, [this](auto unreadable) {
    answerPing(unreadable.envelope(), readWhatReads<ZRPBPingRequest>(unreadable.envelope(), ClassD::kServiceName),
               [&](const ZRPBPingResponse& response, peer::AskedDelivery asked) {
                 return unreadable.respondAsAsked(response, asked);
               });
  });

  // Takes no answer handle, unlike its neighbours: the status is stored and nothing is sent back.
  auto migrationCompleted = [this](const ZRPBWatchMigrationCompletionRequest& request) {
    registryLog().log("The phone reports the end of a migration, status %d", request.status());
    std::lock_guard lock(mutex_);
    migrationCompletions_.push_back(request.status());
  };
  end.on(ClassD::kWatchMigrationCompletion,
         [migrationCompleted](auto, const ZRPBWatchMigrationCompletionRequest& record) { migrationCompleted(record); });
  end.onUndecodable(ClassD::kWatchMigrationCompletion, [this, migrationCompleted](auto unreadable) {
    migrationCompleted(
        readWhatReads<ZRPBWatchMigrationCompletionRequest>(unreadable.envelope(), ClassD::kServiceName));
  });
}

void RegistryHandler::answerPing(const peer::Envelope& envelope, const ZRPBPingRequest& request,
                                 const PingAnswer& respond) {
  {
    std::lock_guard lock(mutex_);
    pingRequests_.push_back(request);
  }
  ZRPBPingResponse response;
  platform::Date now = platform::Date::now();
  response.setResponseDate(now.secondsSinceReferenceDate);
  // Both lengths are of the encoded records, the response measured with its date but without a
  // payload. A request of 100 bytes and a response of 10 give 90 bytes of filler. The comparison
  // also keeps the unsigned subtraction from wrapping when the request is the shorter one; the
  // response then goes without payload.
  std::size_t requestLength = request.data().size();
  std::size_t responseLength = response.data().size();
  if (requestLength > responseLength) response.setPayload(filler(requestLength - responseLength));

  peer::AskedDelivery asked;
  asked.priority = request.responseRVXPriority();
  // Zero, negative, infinite and NaN time-outs are passed over, which leaves the time-out of
  // AskedDelivery as it was constructed. The priority is taken over unchecked by any range.
  if (std::isfinite(request.timeout()) && request.timeout() > 0) asked.timeoutSeconds = request.timeout();
  auto sent = respond(response, asked);
  registryLog().info("Answered ping %{public}@ (type %d) as %{public}@", envelope.identifier, request.pingType(),
                     sent.ok() ? *sent : std::string());
}

// All bindings are made here, before a message can reach handleMessage, and are not changed
// afterwards.
RegistryHandler::RegistryHandler() {
  bindClassD();
  // The handler outlives its endpoint (a member), so the bindings may hold it plainly.
  auto& end = classC_.endpoint();
  end.on(ClassC::kPropertiesChanged,
         [this](auto, const ZRPBPropertiesChanged& update) { phoneSentProperties(update); });
  // The request record is left unnamed because its content does not matter; the answer is built
  // from the device's properties alone.
  end.on(ClassC::kProperty, [this](auto request, const ZRPBPropertyRequest&) {
    answerPropertyRequest([&](const ZRPBPropertyResponse& response) { return request.respond(response); });
  });
  // An answer that did not decode is still used as far as it reads, and its request counts as
  // answered in propertyAnswers() just the same.
  end.onAnswer(ClassC::kProperty, [this](const peer::Envelope& envelope, auto answer) {
    phoneAnsweredProperties(envelope.inReplyTo, answer.ok() ? **answer
                                                            : readWhatReads<ZRPBPropertyResponse>(
                                                                  envelope, ClassC::kServiceName));
  });
  end.onUndecodable(ClassC::kPropertiesChanged, [this](auto unreadable) {
    phoneSentProperties(readWhatReads<ZRPBPropertiesChanged>(unreadable.envelope(), ClassC::kServiceName));
  });
  // A property request has nothing to read: whatever its bytes, it is answered.
  end.onUndecodable(ClassC::kProperty, [this](auto unreadable) {
    (void)readWhatReads<ZRPBPropertyRequest>(unreadable.envelope(), ClassC::kServiceName);
    answerPropertyRequest([&](const ZRPBPropertyResponse& response) { return unreadable.respond(response); });
  });
}

// The result of the decoding is dropped on purpose: fields read before the failure stay in the
// record, the rest keep their initial values. Callers therefore always get a usable record, and
// undecodable_ is the trace that something was lost. It takes mutex_ itself, so it must not be
// called with the lock held.
template <typename Record>
Record RegistryHandler::readWhatReads(const peer::Envelope& envelope, const char* service) {
  Record record;
  (void)record.readFromData(envelope.payload);
  registryLog().error("Undecodable %{public}@ of %{public}@ type %u (%zu bytes); using what was read",
                      envelope.isResponse ? "response" : "request", std::string(service), envelope.type,
                      envelope.payload.size());
  std::lock_guard lock(mutex_);
  ++undecodable_;
  return record;
}

// Decides under the lock what is to happen and acts after it, in three steps: merge the
// properties, work out whether this full set is to be answered now, later or not at all, then
// record the update.
void RegistryHandler::phoneSentProperties(const ZRPBPropertiesChanged& update) {
  PropertyUpdate recorded{ZRPropertyPacking::unpackProperties(update.properties()), update.thisIsAllOfThem()};
  registryLog().log("The phone sent %zu properties%{public}@", recorded.properties.size(),
                    recorded.thisIsAllOfThem ? " (all of them)" : "");
  const std::shared_ptr<Outbox> outbox = classC_.outbox();
  bool answer = false, held = false;
  {
    std::lock_guard lock(mutex_);
    // A full set empties the store first, so keys the phone no longer has disappear. With {a, b}
    // stored, a full {b, c} leaves {b, c}, while a partial {b, c} leaves {a, b, c} with b renewed.
    if (recorded.thisIsAllOfThem) phoneProperties_.clear();
    for (const auto& [key, value] : recorded.properties) phoneProperties_[key] = value;
    // A newly paired device answers the phone's first full set with its own, which is
    // what tells the phone's pairing that the device has arrived; the phone's later full
    // sets (a restart, a switch back) are only recorded.
    answer = recorded.thisIsAllOfThem && !answeredFullSet_;
    // Set even when the answer is about to be held back. A second full set during the hold is thus
    // only recorded and does not replace the outbox that is waiting.
    if (answer) answeredFullSet_ = true;
    // Told to hold the exchange back: the phone's pairing waits for the device's set
    // until the hold is released.
    if (answer && holdExchange_) {
      answer = false;
      held = true;
      heldExchange_ = outbox;
    }
    // Moves the update away, so it has to come after the merge and the tests above, which still
    // read it.
    updates_.push_back(std::move(recorded));
  }
  // Must stay outside the locked block: answerFullSet calls properties(), which takes mutex_ again
  // and would deadlock.
  if (answer && outbox) answerFullSet(outbox);
  if (held) registryLog().log("Holding back the answer to the phone's full set until the exchange is released");
}

// Takes a snapshot of the device's properties and hands the response to the caller's responder,
// which serves the decoded and the undecodable request alike.
void RegistryHandler::answerPropertyRequest(const PropertyAnswer& respond) {
  auto properties = this->properties();
  // Packed as a property update merely to get the entries in their encoded form; they are then
  // copied into the response, which is the record that is sent.
  auto packed = ZRPropertyPacking::packProperties(properties, true);
  ZRPBPropertyResponse response;
  response.setProperties(packed->properties());
  auto sent = respond(response);
  const std::string identifier = sent.ok() ? *sent : std::string();
  registryLog().log("Answered the phone's property request with %zu properties as %{public}@", properties.size(),
                    identifier);
}

void RegistryHandler::phoneAnsweredProperties(const std::string& request, const ZRPBPropertyResponse& response) {
  auto received = ZRPropertyPacking::unpackProperties(response.properties());
  registryLog().log("The phone answered property request %{public}@ with %zu properties", request, received.size());
  std::lock_guard lock(mutex_);
  // Replaces the store instead of merging, because a property response stands for the phone's
  // whole set. An answer with no readable properties leaves the store empty.
  phoneProperties_ = std::move(received);
  propertyAnswers_.push_back(request);
}

std::string RegistryHandler::answerFullSet(const std::shared_ptr<Outbox>& outbox) {
  const std::string identifier = sendPropertyChanges(outbox, properties(), true);
  registryLog().log("Answered the phone's full set with all of the device's properties%{public}@",
                    identifier.empty() ? " (not sent)" : "");
  std::function<void(const std::shared_ptr<Outbox>&)> observer;
  {
    std::lock_guard lock(mutex_);
    // The observer is copied under the lock and called without it, so it may call back into this
    // handler. It is skipped when the send failed, since the phone then has no set from the
    // device.
    observer = fullSetAnswered_;
  }
  if (observer && !identifier.empty()) observer(outbox);
  return identifier;
}

// A hold acts on the next full set that would be answered. If the first one since pairing has been
// answered already, it has no effect until pairingChanged clears that mark.
std::string RegistryHandler::exchangeControl(const std::string& word) {
  std::shared_ptr<Outbox> held;
  {
    std::lock_guard lock(mutex_);
    if (word == "hold") {
      holdExchange_ = true;
      return "ok exchange hold";
    }
    if (word == "status") {
      // answeredFullSet_ alone is not enough for "answered", as it is also true while the answer
      // is held. During a hold with a full set waiting the reply is "exchange=held waiting=yes
      // answered=no".
      return std::string("ok exchange=") + (holdExchange_ ? "held" : "normal") +
             " waiting=" + (heldExchange_ ? "yes" : "no") + " answered=" + (answeredFullSet_ && !heldExchange_ ? "yes" : "no");
    }
    // Reached by any word other than hold and status. The waiting outbox is taken out under the
    // lock, so a second release finds nothing and the set is not answered twice.
    holdExchange_ = false;
    held = std::move(heldExchange_);
    heldExchange_.reset();
  }
  if (!held) return "ok exchange released, nothing was waiting";
  const std::string identifier = answerFullSet(held);
  return identifier.empty() ? "ok exchange released; the answer was not sent: the link is down"
                            : "ok exchange released, answered " + identifier;
}

void RegistryHandler::setFullSetAnsweredObserver(std::function<void(const std::shared_ptr<Outbox>&)> observer) {
  std::lock_guard lock(mutex_);
  fullSetAnswered_ = std::move(observer);
}

// Pairing and unpairing are treated alike, so the flag is not read: either way the next full set
// counts as the first. The hold itself and the recorded history stay.
void RegistryHandler::pairingChanged(bool) {
  std::lock_guard lock(mutex_);
  answeredFullSet_ = false;
  // A held full set was the previous pairing's.
  heldExchange_.reset();
}

void RegistryHandler::identitySettled(const Identity& identity, const std::string& advertisedName) {
  namespace names = platform::registry;
  std::lock_guard lock(mutex_);
  advertisedName_ = advertisedName;
  // Replaces the identity's entries as a whole. Values stored by set-property live in
  // setProperties_ and so outlast a new identity. advertisedName_ is also kept apart as the
  // default for will-unpair requests.
  identityProperties_ = {
      {names::ZRDevicePropertyName, ZRPropertyValue(identity.name)},
      {names::ZRDevicePropertyAdvertisedName, ZRPropertyValue(advertisedName)},
      {names::ZRDevicePropertySystemName, ZRPropertyValue(identity.fields().productName)},
      {names::ZRDevicePropertySystemVersion, ZRPropertyValue(identity.osVersion)},
      {names::ZRDevicePropertySystemBuildVersion, ZRPropertyValue(identity.osBuild)},
      {names::ZRDevicePropertyUDID, ZRPropertyValue(identity.udid())},
  };
}

std::optional<std::string> RegistryHandler::control(const ControlCommand& command,
                                                    const std::shared_ptr<Outbox>& outbox) {
  using Verb = ControlCommand::Verb;
  switch (command.verb) {
    case Verb::SetProperty: {
      // Stored before sending, so the value holds with the link down and goes out with the next
      // full set. The update sent carries this one key and is marked partial.
      setProperty(command.key, command.value);
      std::string identifier = sendPropertyChanges(outbox, {{command.key, command.value}}, false);
      return identifier.empty() ? "ok stored " + command.key + " (not sent: the link is down)"
                                : "ok stored and sent " + command.key + " " + identifier;
    }
    case Verb::FloodProperty: {
      // From a thread of its own: a send blocks while the link is full, and the device's
      // queue must go on reading the link's acknowledgements meanwhile.
      const std::string text = command.value.asString() ? *command.value.asString() : std::string();
      // The final value is stored at once, before the sends. Text "x" with count 3 stores "x-3"
      // and sends "x-1", "x-2" and "x-3"; a value that is not a string counts as empty text,
      // giving "-1" and so on.
      setProperty(command.key, ZRPropertyValue(text + "-" + std::to_string(command.count)));
      // The thread is detached and may outlast the handler, so it captures copies and no this; the
      // shared pointer keeps the outbox alive. It sends through the outbox directly, leaving the
      // class-C endpoint to the device's queue. The reply below does not wait for it, so the
      // outcome shows only in the log.
      std::thread([outbox, key = command.key, text, count = command.count] {
        std::int64_t sent = 0;
        for (std::int64_t i = 1; i <= count; ++i) {
          auto update = ZRPropertyPacking::packProperties({{key, ZRPropertyValue(text + "-" + std::to_string(i))}}, false);
          if (update && !outbox->send(ClassC::kServiceName, ClassC::kPropertiesChanged.type, bytesOf(*update),
                                      registryParameters())
                             .empty())
            ++sent;
        }
        registryLog().log("Flood of %{public}@: sent %lld of %lld updates", key, static_cast<long long>(sent),
                          static_cast<long long>(count));
      }).detach();
      return "ok sending " + std::to_string(command.count) + " updates of " + command.key;
    }
    case Verb::Exchange:
      return exchangeControl(command.arguments.empty() ? std::string("status") : command.arguments.front());
    case Verb::PushProperties:
      // Sends the full set without touching answeredFullSet_ or calling the observer, so the
      // phone's first full set is still answered afterwards.
      return sentAnswer(sendPropertyChanges(outbox, properties(), true), "all properties");
    case Verb::RequestProperties:
      return sentAnswer(sendPropertyRequest(outbox), "property request");
    case Verb::Properties:
      return "ok " + describe(command.side == ControlCommand::Side::Own ? properties() : phoneProperties());
    case Verb::UnpairRequests: {
      auto requests = willUnpairRequests();
      std::string answer = "ok " + std::to_string(requests.size());
      if (!requests.empty()) {
        const auto& last = requests.back();
        // Only the newest request is spelled out; the number before it counts all of them. A code
        // that was not sent reads "none", which keeps it apart from a code of 0.
        answer += " name=" + last.advertisedName().value_or("") + " obliterate=" + (last.shouldObliterate() ? "1" : "0") +
                  " brick=" + (last.shouldBrick() ? "1" : "0") +
                  " code=" + (last.hasPairingFailureCode() ? std::to_string(last.pairingFailureCode()) : "none");
      }
      // The phone's answers to this device's own will-unpair requests.
      return answer + " answered=" + std::to_string(willUnpairAnswers().size());
    }
    case Verb::WillUnpair:
      return sentAnswer(sendWillUnpairRequest(outbox, command.unpair), "will-unpair request");
    case Verb::MigrationComplete:
      return sentAnswer(sendMigrationCompletion(outbox, static_cast<std::int32_t>(command.status)),
                        "migration completion");
    case Verb::PairingMode:
      return sentAnswer(sendPairingModeRequest(outbox, static_cast<std::uint16_t>(command.status)),
                        "pairing-mode request");
    default:
      // No value means that the verb does not belong to this handler, as opposed to a command that
      // was handled and failed.
      return std::nullopt;
  }
}

std::string RegistryHandler::sendPropertyChanges(const std::shared_ptr<Outbox>& outbox,
                                                 const ZRPropertyDictionary& properties, bool thisIsAllOfThem) {
  auto update = ZRPropertyPacking::packProperties(properties, thisIsAllOfThem);
  // Nothing to pack, as with an empty partial update, gives the same empty identifier as a link
  // that is down.
  if (!update) return {};
  // use has to come before the send: it sets the outbox that the endpoint sends through.
  classC_.use(outbox);
  auto sent = classC_.endpoint().send(ClassC::kPropertiesChanged, *update);
  return sent.ok() ? *sent : std::string();
}

std::string RegistryHandler::sendPropertyRequest(const std::shared_ptr<Outbox>& outbox) {
  // The phone's answer comes back by its kind (onAnswer), so nothing waits for it here.
  classC_.use(outbox);
  auto sent = classC_.endpoint().post(ClassC::kProperty, ZRPBPropertyRequest{}, /*asksForAnswer=*/true);
  return sent.ok() ? *sent : std::string();
}

std::string RegistryHandler::sendWillUnpairRequest(const std::shared_ptr<Outbox>& outbox,
                                                   const WillUnpairOptions& options) {
  ZRPBDeviceWillUnpairRequest request;
  {
    std::lock_guard lock(mutex_);
    // The lock covers just this read of advertisedName_. A name given in the options wins over it.
    request.setAdvertisedName(options.advertisedName.value_or(advertisedName_));
  }
  request.setShouldObliterate(options.obliterate);
  request.setShouldBrick(options.brick);
  request.setShouldPreserveESim(options.preserveESim);
  // Left unset unless given, so the phone can tell a missing code from a code of 0.
  if (options.failureCode) request.setPairingFailureCode(*options.failureCode);
  if (options.abortReason) request.setAbortReason(*options.abortReason);
  // The phone's answer comes back by its kind (onAnswer).
  classD_.use(outbox);
  auto sent = classD_.endpoint().post(ClassD::kWillUnpair, request, /*asksForAnswer=*/true);
  return sent.ok() ? *sent : std::string();
}

std::string RegistryHandler::sendMigrationCompletion(const std::shared_ptr<Outbox>& outbox, std::int32_t status) {
  ZRPBWatchMigrationCompletionRequest request;
  request.setStatus(status);
  classD_.use(outbox);
  auto sent = classD_.endpoint().send(ClassD::kWatchMigrationCompletion, request);
  return sent.ok() ? *sent : std::string();
}

std::string RegistryHandler::sendPairingModeRequest(const std::shared_ptr<Outbox>& outbox, std::uint16_t mode) {
  ZRPBPairingModeRequest request;
  request.setPairingMode(mode);
  // The phone takes a pairing-mode request of the device for nothing; a test sends it so.
  classD_.use(outbox);
  auto sent = classD_.endpoint().post(ClassD::kPairingMode, request);
  return sent.ok() ? *sent : std::string();
}

void RegistryHandler::setProperty(const std::string& key, ZRPropertyValue value) {
  std::lock_guard lock(mutex_);
  setProperties_[key] = std::move(value);
}

RegistryHandler::ZRPropertyDictionary RegistryHandler::properties() const {
  std::lock_guard lock(mutex_);
  ZRPropertyDictionary all = identityProperties_;
  // Stored values go on top of the identity's, so a name set by command hides the identity's name
  // without changing it.
  for (const auto& [key, value] : setProperties_) all[key] = value;
  return all;
}

RegistryHandler::ZRPropertyDictionary RegistryHandler::phoneProperties() const {
  std::lock_guard lock(mutex_);
  return phoneProperties_;
}

// Like the accessors after it, returns a copy made under the lock, so the caller can go through it
// while further messages arrive.
std::vector<RegistryHandler::PropertyUpdate> RegistryHandler::propertyUpdates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

std::vector<ZRPBDeviceWillUnpairRequest> RegistryHandler::willUnpairRequests() const {
  std::lock_guard lock(mutex_);
  return willUnpairRequests_;
}

std::vector<ZRPBPairingModeRequest> RegistryHandler::pairingModeRequests() const {
  std::lock_guard lock(mutex_);
  return pairingModeRequests_;
}

std::vector<std::int32_t> RegistryHandler::migrationCompletions() const {
  std::lock_guard lock(mutex_);
  return migrationCompletions_;
}

std::vector<ZRPBPingRequest> RegistryHandler::pingRequests() const {
  std::lock_guard lock(mutex_);
  return pingRequests_;
}

std::vector<std::string> RegistryHandler::willUnpairAnswers() const {
  std::lock_guard lock(mutex_);
  return willUnpairAnswers_;
}

std::vector<std::string> RegistryHandler::propertyAnswers() const {
  std::lock_guard lock(mutex_);
  return propertyAnswers_;
}

std::size_t RegistryHandler::undecodable() const {
  std::lock_guard lock(mutex_);
  return undecodable_;
}

}  // namespace wristsim

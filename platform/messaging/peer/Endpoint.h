// One end of a peer protocol (Definition.h): the handlers of the messages this side
// receives, bound by message, and the requests it sends, matched to their answers.
//
//   auto endpoint = std::make_shared<peer::Endpoint<ChimeProtocol>>(peer::Side::Phone, queue);
//   endpoint->on(ChimeProtocol::kNote, [](peer::RequestFor<ChimeProtocol::kNote>, const ChimeNote& note) { ... });
//   endpoint->on(ChimeProtocol::kRing, peer::weakly(weakDaemon, &Daemon::ring));
//   endpoint->request(ChimeProtocol::kRing, ring, [](Result<std::shared_ptr<ChimeRang>> rang) { ... });
//
// Contract:
// - A transport (the phone's messaging service, or the device's outbox) carries the bytes;
//   receive() takes what it delivers. Handlers run there, synchronously, one at a time as
//   the transport delivers.
// - A request whose payload does not decode into its record reaches no handler: it is
//   logged and recorded (undecodable()), and given to the message's onUndecodable(), which
//   answers it when the protocol answers every request. So is an answer that does not decode; its
//   request ends with PeerError::Undecodable. A request of a type the protocol lacks or this
//   side left unbound is logged and dropped.
// - Answers are matched to their requests by identifier (request()). A protocol whose
//   answers are matched by their kind posts its requests (post(): no answer is waited for)
//   and takes their answers in onAnswer(); an answer neither takes is logged and dropped
//   (unmatched()).
// - Binding a message of another protocol, one this side does not receive, or one twice,
//   is a programming error and aborts.
// - An answer leaves with its message's delivery, or, through respondAsAsked(), with the
//   priority and time-out its request named (a ping that asks for its answer's), under its
//   message's answer type; a request waits for an answer of that type.
// - respondTo() answers a request known only by its identifier (one taken before a restart,
//   or one a handler left to a client of its own to answer).
// - A send may choose more than its message's delivery (PerSend: its sub-service, its own
//   identifier, a queue-one name, cloud delivery, the receiver's acknowledgement, its
//   priority and time-out); an answer goes back under its request's sub-service.
// - deliver() hands a record a channel decoded itself (a sync framework's change, kept in
//   a list until it is applied) to the handler of its type, as receive() hands a payload;
//   a record of another kind than the message's reaches no handler.
// - unbound(): the messages this side receives whose handler is missing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/peer/Definition.h"
#include "platform/messaging/peer/Matcher.h"
#include "platform/messaging/peer/Record.h"

namespace platform::messaging::peer {

// A message as it arrived, whichever end took it.
struct Envelope {
  std::uint16_t type = 0;
  bool isResponse = false;
  Data payload;
  // On a request: the identifier its answer quotes. On a response: its own.
  std::string identifier;
  // On a response: the identifier of the request it answers.
  std::string inReplyTo;
  std::string fromID;
  bool expectsResponse = false;
  // The part of the service the sender named (on a service that carries several
  // applications' traffic, the application's); empty: none. An answer goes back under its
  // request's.
  std::string subService;
};

// What one send chooses beyond its message's delivery, on a protocol whose sends differ by
// more than their record: the application a send is for, a name of the sender's own,
// the queue-one name of that application, cloud delivery as a setting allows it, the
// receiving process's acknowledgement.
struct PerSend {
  std::string subService;
  // The send's identifier, as the sender chose it (the text of a UUID): a send made again
  // under it is the same send to the receiver. Empty: the link makes one.
  std::string identifier;
  // A newer send under this name replaces one still waiting in the link; empty: the
  // delivery's.
  std::string queueOne;
  // Replaces the delivery's allowCloudDelivery.
  std::optional<bool> allowCloudDelivery;
  // The receiving process says when it took the message in (the sender's delivered()).
  bool wantsClientAck = false;
  // The priority this send leaves with instead of its message's (what a user asked for
  // goes first); none: the delivery's.
  std::optional<std::int64_t> priority;
  // The messaging service's time-out of this send instead of its message's; none: the
  // message's (or the request's own, for request()).
  std::optional<double> timeoutSeconds;
  // The texts the usage-prediction service knows the sending application by; empty: none.
  std::vector<std::string> prognelIdentifiers;
};

// How a request leaves: the message's delivery, as this end sends it.
struct SendOptions {
  bool expectsResponse = false;
  std::int64_t priority = 200;
  double timeoutSeconds = 0;  // 0: the messaging service's own
  bool forceLocalDelivery = false;
  bool bypassPrognel = false;
  std::vector<std::string> prognelIdentifiers;
  bool allowCloudDelivery = false;
  // Points at the delivery's name or at the PerSend's: valid while send() runs.
  const char* queueOne = nullptr;
  bool reportOnHandover = false;
  // A PerSend's choices; empty or false when the send made none.
  std::string subService;
  std::string identifier;
  bool wantsClientAck = false;
};

// How an end's bytes leave.
class Transport {
 public:
  virtual ~Transport() = default;
  // A request on the protocol's service; its identifier, or why it was not sent.
  virtual Result<std::string> send(std::uint16_t type, Data payload, const SendOptions& options) = 0;
  // The answer to a request this end received.
  virtual Result<std::string> respond(const Envelope& request, Data payload, std::int64_t priority,
                                      double timeoutSeconds) = 0;
  // An answer whose priority and time-out its request named (a ping): worthless after the
  // time-out, so a transport that can drop it then does.
  virtual Result<std::string> respondAsAsked(const Envelope& request, Data payload, std::int64_t priority,
                                             double timeoutSeconds) {
    return respond(request, std::move(payload), priority, timeoutSeconds);
  }
  // An answer that may reach the device only directly, never through the cloud; a
  // transport that has no other way sends it as any answer.
  virtual Result<std::string> respondLocalOnly(const Envelope& request, Data payload, std::int64_t priority,
                                               double timeoutSeconds) {
    return respond(request, std::move(payload), priority, timeoutSeconds);
  }
};

// The priority and time-out a request asked its answer to go with.
struct AskedDelivery {
  std::int64_t priority = 200;
  double timeoutSeconds = 0;
};
using Responder = std::function<Result<std::string>(const Envelope&, Data, const std::optional<AskedDelivery>&)>;

// What was received and did not decode (for logs and tests).
struct Undecodable {
  std::uint16_t type = 0;
  bool isResponse = false;
  std::string identifier;
  std::string message;  // the message's name in its protocol
};

namespace internal {
void logUndecodable(const char* service, const Undecodable& what);
void logUnhandled(const char* service, const Envelope& envelope, const char* why);
[[noreturn]] void bindingFault(const char* service, const char* message, const char* why);
}  // namespace internal

template <Protocol Def>
class Endpoint;

// One received request with its decoded record; copies share them. Answered through
// respond(), once, now or later from any thread.
template <class M>
class Request {
 public:
  using Record = typename M::Request;

  Request(Envelope envelope, std::shared_ptr<const Record> record,
          Responder responder)
      : envelope_(std::make_shared<const Envelope>(std::move(envelope))),
        record_(std::move(record)),
        responder_(std::move(responder)) {}

  const Envelope& envelope() const { return *envelope_; }
  const Record& record() const { return *record_; }

  // The answer, for a message that has one.
  template <class R = typename M::Response>
    requires(M::kAnswered && std::is_same_v<R, typename M::Response>)
  Result<std::string> respond(const R& response) const {
    return responder_(*envelope_, encodeRecord(response), std::nullopt);
  }
  // The answer with the priority and time-out the request itself asked for.
  template <class R = typename M::Response>
    requires(M::kAnswered && std::is_same_v<R, typename M::Response>)
  Result<std::string> respondAsAsked(const R& response, AskedDelivery asked) const {
    return responder_(*envelope_, encodeRecord(response), asked);
  }
  // Bytes as they stand (a device that misbehaves on purpose).
  Result<std::string> respondBytes(Data bytes) const { return responder_(*envelope_, std::move(bytes), std::nullopt); }
  // The answer as if it answered another request (a device that misbehaves on purpose).
  template <class R = typename M::Response>
    requires(M::kAnswered && std::is_same_v<R, typename M::Response>)
  Result<std::string> respondAs(const std::string& identifier, const R& response) const {
    Envelope other = *envelope_;
    other.identifier = identifier;
    return responder_(other, encodeRecord(response), std::nullopt);
  }

 private:
  std::shared_ptr<const Envelope> envelope_;
  std::shared_ptr<const Record> record_;
  Responder responder_;
};

template <const auto& M>
using RequestFor = Request<std::remove_cvref_t<decltype(M)>>;

// A received request whose payload does not decode: it can only be answered, when its
// message is.
template <class M>
class Unreadable {
 public:
  Unreadable(Envelope envelope, Responder responder)
      : envelope_(std::move(envelope)), responder_(std::move(responder)) {}
  const Envelope& envelope() const { return envelope_; }
  template <class R = typename M::Response>
    requires(M::kAnswered && std::is_same_v<R, typename M::Response>)
  Result<std::string> respond(const R& response) const {
    return responder_(envelope_, encodeRecord(response), std::nullopt);
  }
  template <class R = typename M::Response>
    requires(M::kAnswered && std::is_same_v<R, typename M::Response>)
  Result<std::string> respondAsAsked(const R& response, AskedDelivery asked) const {
    return responder_(envelope_, encodeRecord(response), asked);
  }

 private:
  Envelope envelope_;
  Responder responder_;
};

// A handler on an object held weakly: does nothing once the object is gone.
template <class T, class M>
auto weakly(std::weak_ptr<T> object, void (T::*method)(Request<M>, const typename M::Request&)) {
  return [object = std::move(object), method](Request<M> request, const typename M::Request& record) {
    if (auto self = object.lock()) ((*self).*method)(std::move(request), record);
  };
}

template <Protocol Def>
class Endpoint {
 public:
  template <class M>
  using Handler = std::function<void(Request<M>, const typename M::Request&)>;
  template <class M>
  using Completion = std::function<void(Result<std::shared_ptr<typename M::Response>>)>;
  // An answer no request waited for: decoded, or PeerError::Undecodable.
  template <class M>
  using AnswerHandler = std::function<void(const Envelope&, Result<std::shared_ptr<typename M::Response>>)>;

  // The queue runs the matcher's time-outs; the store, when given, keeps the contexts of
  // waiting requests (Matcher.h).
  Endpoint(Side side, std::shared_ptr<dispatch::Queue> queue, std::shared_ptr<ContextStore> store = nullptr)
      : side_(side), matcher_(std::move(queue), std::move(store)) {}

  Side side() const { return side_; }
  static constexpr const char* serviceName() { return Def::kServiceName; }
  void setTransport(std::shared_ptr<Transport> transport) {
    std::lock_guard lock(mutex_);
    transport_ = std::move(transport);
  }

  template <class M, class H>
  void on(const M& message, H handler) {
    static_assert(std::is_invocable_v<H, Request<M>, const typename M::Request&>,
                  "a handler takes the Request and the decoded record");
    checkOwned(message);
    if (!receives(side_, message.sender)) internal::bindingFault(Def::kServiceName, message.name, "not received here");
    std::lock_guard lock(mutex_);
    if (handlers_.count(message.type)) internal::bindingFault(Def::kServiceName, message.name, "bound twice");
    auto bound = std::make_shared<const Handler<M>>(std::move(handler));
    auto decoded = [this, message, bound](const Envelope& envelope, std::type_index kind,
                                          const std::shared_ptr<const void>& untyped) {
      if (kind != std::type_index(typeid(typename M::Request))) return false;
      auto record = std::static_pointer_cast<const typename M::Request>(untyped);
      handled_.fetch_add(1);
      (*bound)(Request<M>(envelope, record, responderFor(message)), *record);
      return true;
    };
    handlers_[message.type] = Bound{message.name, [this, message, handler = bound](
                                                      const Envelope& envelope) {
      std::shared_ptr<const typename M::Request> record = decodeRecord<typename M::Request>(envelope.payload);
      if (!record) {
        recordUndecodable({envelope.type, false, envelope.identifier, message.name});
        std::function<void(const Envelope&)> unreadable;
        {
          std::lock_guard lock(mutex_);
          auto it = unreadable_.find(message.type);
          if (it != unreadable_.end()) unreadable = it->second;
        }
        if (unreadable) unreadable(envelope);
        return false;
      }
      handled_.fetch_add(1);
      (*handler)(Request<M>(envelope, record, responderFor(message)), *record);
      return true;
    }, std::move(decoded)};
  }

  // How a request of M that does not decode is met, besides being recorded: answered, for
  // a protocol that answers every request, or told in the daemon's own log.
  template <class M, class H>
  void onUndecodable(const M& message, H handler) {
    checkOwned(message);
    std::lock_guard lock(mutex_);
    unreadable_[message.type] = [this, message, handler = std::move(handler)](const Envelope& envelope) {
      handler(Unreadable<M>(envelope, responderFor(message)));
    };
  }
  // Where the answers of M go that no request() waits for.
  template <class M>
    requires(M::kAnswered)
  void onAnswer(const M& message, AnswerHandler<M> handler) {
    checkOwned(message);
    std::lock_guard lock(mutex_);
    // Messages that share an answer type share the handler of its answers.
    if (answers_.count(message.answerType())) {
      internal::bindingFault(Def::kServiceName, message.name, "answers bound twice");
    }
    answers_[message.answerType()] = [this, message, handler = std::move(handler)](const Envelope& envelope) {
      auto decoded = decodeRecord<typename M::Response>(envelope.payload);
      if (!decoded) {
        recordUndecodable({message.type, true, envelope.identifier, message.name});
        handler(envelope, peerError(PeerError::Undecodable, std::string("an answer to ") + message.name +
                                                                " does not decode"));
        return;
      }
      handler(envelope, std::move(decoded));
    };
  }

  // The messages this side receives that have no handler, by name.
  std::vector<std::string> unbound() const {
    std::vector<std::string> missing;
    std::lock_guard lock(mutex_);
    forEachMessage<Def>([&](const auto& message) {
      if (receives(side_, message.sender) && !handlers_.count(message.type)) missing.push_back(message.name);
    });
    return missing;
  }
  // The message types this side receives requests of, and those whose answers it takes.
  std::vector<std::uint16_t> requestTypes() const {
    std::vector<std::uint16_t> types;
    forEachMessage<Def>([&](const auto& message) {
      if (receives(side_, message.sender)) types.push_back(message.type);
    });
    return types;
  }
  std::vector<std::uint16_t> responseTypes() const {
    std::vector<std::uint16_t> types;
    forEachMessage<Def>([&](const auto& message) {
      using M = std::remove_cvref_t<decltype(message)>;
      if (M::kAnswered && receives(side_ == Side::Phone ? Side::Device : Side::Phone, message.sender) &&
          std::find(types.begin(), types.end(), message.answerType()) == types.end()) {
        types.push_back(message.answerType());
      }
    });
    return types;
  }

  // What the transport delivers. True when a handler or a waiting request took it.
  bool receive(const Envelope& envelope) {
    if (envelope.isResponse) return settle(envelope);
    std::function<bool(const Envelope&)> dispatch;
    {
      std::lock_guard lock(mutex_);
      auto it = handlers_.find(envelope.type);
      if (it != handlers_.end()) dispatch = it->second.dispatch;
    }
    if (!dispatch) {
      internal::logUnhandled(Def::kServiceName, envelope, "no handler is bound for its type");
      return false;
    }
    return dispatch(envelope);
  }

  // A request whose record is decoded already. True when a handler took it; a null record
  // is recorded as undecodable.
  template <class R>
  bool deliver(const Envelope& envelope, std::shared_ptr<const R> record) {
    std::function<bool(const Envelope&, std::type_index, const std::shared_ptr<const void>&)> dispatch;
    const char* name = "";
    {
      std::lock_guard lock(mutex_);
      auto it = handlers_.find(envelope.type);
      if (it != handlers_.end()) {
        dispatch = it->second.decoded;
        name = it->second.name;
      }
    }
    if (!dispatch) {
      internal::logUnhandled(Def::kServiceName, envelope, "no handler is bound for its type");
      return false;
    }
    if (!record) {
      recordUndecodable({envelope.type, false, envelope.identifier, name});
      return false;
    }
    if (!dispatch(envelope, std::type_index(typeid(R)), record)) {
      internal::logUnhandled(Def::kServiceName, envelope, "its record is not its message's");
      return false;
    }
    return true;
  }

  // A request that is answered: the completion gets the decoded answer or why there is
  // none, once. serviceTimeout < 0 takes the message's own; matchTimeout <= 0 sets no
  // time-out of the matcher's (the messaging service's, reported through fail(), remains).
  struct RequestOptions {
    double serviceTimeout = -1;
    double matchTimeout = 0;
    // What this send chooses of its own.
    PerSend perSend = {};
  };
  template <class M>
    requires(M::kAnswered)
  Result<std::string> request(const M& message, const typename M::Request& record, Completion<M> completion,
                              RequestOptions options) {
    return requestBytes(message, encodeRecord(record), std::move(completion), options);
  }
  template <class M>
    requires(M::kAnswered)
  Result<std::string> request(const M& message, const typename M::Request& record, Completion<M> completion) {
    return request(message, record, std::move(completion), RequestOptions{});
  }
  // A request of M whose bytes the sender made itself (a test's device sends bytes no
  // record can be, or a record cut short): its answer is matched and decoded as any other.
  template <class M>
    requires(M::kAnswered)
  Result<std::string> requestBytes(const M& message, Data bytes, Completion<M> completion,
                                   RequestOptions options = {}) {
    return expectBytes(
        message, std::move(bytes), true,
        [this, message, completion = std::move(completion)](Result<Data> answer, const Dictionary&) {
          if (!answer.ok()) {
            completion(answer.error());
            return;
          }
          auto decoded = decodeRecord<typename M::Response>(*answer);
          if (!decoded) {
            recordUndecodable({message.type, true, std::string(), message.name});
            completion(peerError(PeerError::Undecodable, std::string("the answer to ") + message.name +
                                                             " does not decode"));
            return;
          }
          completion(std::move(decoded));
        },
        std::move(options));
  }
  // A send of M, answered or not, that waits in the matcher until its answer, fail() or
  // the time-out ends it: a face that follows the delivery report of a send that asks for
  // nothing ends that one through fail(). The completion gets the answer's bytes as they
  // came, for a face that reads them by a table of its own (a message centre's mapping).
  // asksForAnswer sets the flag on the wire.
  template <class M>
  Result<std::string> expectBytes(const M& message, Data bytes, bool asksForAnswer, Matcher::Completion completion,
                                  RequestOptions options = {}) {
    checkOwned(message);
    const double serviceTimeout = options.serviceTimeout < 0 ? message.delivery.requestTimeout : options.serviceTimeout;
    auto transport = currentTransport();
    if (!transport) return peerError(PeerError::NotSent, "no transport");
    return matcher_.expect(
        message.answerType(), [&] {
          return transport->send(message.type, std::move(bytes),
                                 optionsOf(message.delivery, asksForAnswer, serviceTimeout, &options.perSend));
        },
        options.matchTimeout, std::move(completion));
  }
  // A message that is never answered; perSend, what this send chooses of its own.
  template <class M>
    requires(!M::kAnswered)
  Result<std::string> send(const M& message, const typename M::Request& record, const PerSend& perSend = {}) {
    checkOwned(message);
    auto transport = currentTransport();
    if (!transport) return peerError(PeerError::NotSent, "no transport");
    return transport->send(message.type, encodeRecord(record),
                           optionsOf(message.delivery, false, message.delivery.requestTimeout, &perSend));
  }

  // The request of an answered message, whose answer nobody waits for: it comes to
  // onAnswer() (the peer answers it, though the send does not ask for it).
  // asksForAnswer sets the flag on the wire for a peer that looks at it. A protocol whose
  // answers go to a client of the daemon's (an application that matches them to its own
  // requests) posts its requests too, and hands the answers over from onAnswer().
  template <class M>
    requires(M::kAnswered)
  Result<std::string> post(const M& message, const typename M::Request& record, bool asksForAnswer = false,
                           const PerSend& perSend = {}) {
    checkOwned(message);
    auto transport = currentTransport();
    if (!transport) return peerError(PeerError::NotSent, "no transport");
    return transport->send(message.type, encodeRecord(record),
                           optionsOf(message.delivery, asksForAnswer, message.delivery.requestTimeout, &perSend));
  }

  // The answer to a request of M of which only the identifier was kept (one taken by an
  // earlier process, or by another end on the same service): it leaves with M's delivery.
  // A handler may so leave the answer to a client of its own (an application's session),
  // which answers when it will under the request's identifier and sub-service.
  template <class M>
    requires(M::kAnswered)
  Result<std::string> respondTo(const M& message, const std::string& identifier, const typename M::Response& record,
                                const std::string& subService = {}) const {
    checkOwned(message);
    Envelope request;
    request.type = message.type;
    request.identifier = identifier;
    request.expectsResponse = true;
    request.subService = subService;
    return responderFor(message)(request, encodeRecord(record), std::nullopt);
  }

  // Ends a waiting request with a failure (its send was reported failed, the messaging
  // service's time-out, a newer request replaced it). False when none waits.
  bool fail(const std::string& identifier, const Error& error) { return matcher_.fail(identifier, error); }
  bool isPending(const std::string& identifier) const { return matcher_.isPending(identifier); }
  Matcher& matcher() { return matcher_; }

  std::vector<Undecodable> undecodable() const {
    std::lock_guard lock(mutex_);
    return undecodable_;
  }
  std::size_t handled() const { return handled_.load(); }
  std::size_t unmatched() const { return unmatched_.load(); }

 private:
  struct Bound {
    const char* name = "";
    std::function<bool(const Envelope&)> dispatch;
    std::function<bool(const Envelope&, std::type_index, const std::shared_ptr<const void>&)> decoded;
  };

  template <class M>
  static void checkOwned(const M& message) {
    bool owned = false;
    forEachMessage<Def>([&](const auto& own) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(own)>, M>) {
        owned = owned || (own.type == message.type && std::string_view(own.name) == message.name);
      }
    });
    if (!owned) internal::bindingFault(Def::kServiceName, message.name, "is not a message of this protocol");
  }

  std::int64_t priorityOf(const Delivery& delivery) const {
    return side_ == Side::Phone ? delivery.priority : delivery.devicePriority;
  }
  SendOptions optionsOf(const Delivery& delivery, bool expectsResponse, double timeoutSeconds,
                        const PerSend* perSend = nullptr) const {
    SendOptions options;
    options.expectsResponse = expectsResponse;
    options.priority = priorityOf(delivery);
    options.timeoutSeconds = timeoutSeconds;
    options.forceLocalDelivery = delivery.forceLocalDelivery;
    options.bypassPrognel = delivery.bypassPrognel;
    options.allowCloudDelivery = delivery.allowCloudDelivery;
    options.queueOne = delivery.queueOne;
    options.reportOnHandover = delivery.reportOnHandover;
    if (perSend) {
      options.subService = perSend->subService;
      options.identifier = perSend->identifier;
      if (!perSend->queueOne.empty()) options.queueOne = perSend->queueOne.c_str();
      if (perSend->allowCloudDelivery) options.allowCloudDelivery = *perSend->allowCloudDelivery;
      options.wantsClientAck = perSend->wantsClientAck;
      if (perSend->priority) options.priority = *perSend->priority;
      if (perSend->timeoutSeconds) options.timeoutSeconds = *perSend->timeoutSeconds;
      options.prognelIdentifiers = perSend->prognelIdentifiers;
    }
    return options;
  }

  // The answer leaves by the transport of the moment the request came: a request answered
  // late needs nothing of the endpoint. It travels under its message's answer type.
  template <class M>
  Responder responderFor(const M& message) const {
    auto transport = currentTransport();
    const Delivery delivery = message.delivery;
    const std::int64_t priority = priorityOf(delivery);
    const std::uint16_t answerType = message.answerType();
    return [transport, delivery, priority, answerType](const Envelope& request, Data bytes,
                                                       const std::optional<AskedDelivery>& asked) -> Result<std::string> {
      if (!transport) return peerError(PeerError::NotSent, "no transport");
      Envelope answered = request;
      answered.type = answerType;
      if (asked) return transport->respondAsAsked(answered, std::move(bytes), asked->priority, asked->timeoutSeconds);
      if (delivery.forceLocalResponse) {
        return transport->respondLocalOnly(answered, std::move(bytes), priority, delivery.responseTimeout);
      }
      return transport->respond(answered, std::move(bytes), priority, delivery.responseTimeout);
    };
  }

  std::shared_ptr<Transport> currentTransport() const {
    std::lock_guard lock(mutex_);
    return transport_;
  }

  bool settle(const Envelope& envelope) {
    if (matcher_.settle(envelope.inReplyTo, envelope.type, envelope.payload)) return true;
    std::function<void(const Envelope&)> answer;
    {
      std::lock_guard lock(mutex_);
      auto it = answers_.find(envelope.type);
      if (it != answers_.end()) answer = it->second;
    }
    if (answer) {
      answer(envelope);
      return true;
    }
    unmatched_.fetch_add(1);
    internal::logUnhandled(Def::kServiceName, envelope, "no request of its type waits for it");
    return false;
  }

  void recordUndecodable(Undecodable what) {
    internal::logUndecodable(Def::kServiceName, what);
    std::lock_guard lock(mutex_);
    undecodable_.push_back(std::move(what));
  }

  const Side side_;
  Matcher matcher_;
  mutable std::mutex mutex_;
  std::shared_ptr<Transport> transport_;
  std::map<std::uint16_t, Bound> handlers_;
  std::map<std::uint16_t, std::function<void(const Envelope&)>> answers_;
  std::map<std::uint16_t, std::function<void(const Envelope&)>> unreadable_;
  std::vector<Undecodable> undecodable_;
  std::atomic<std::size_t> handled_{0};
  std::atomic<std::size_t> unmatched_{0};
};

}  // namespace platform::messaging::peer

// The registry's caller bookkeeping over its two services' typed definitions.
//
// The methods (name, reply and argument types, who may call, what a refusal answers) are
// declared once, in platform/registry-client's ZRRegistryServiceProtocol (ZRPublicService,
// ZRPrivateService); each component binds the handlers of the requests it owns with
// on(Definition::kMethod, handler). The table keeps one platform::ipc::Service per
// definition with the caller (ZRCaller) as each connection's context: it decodes the
// request's values into the handler's types, records what reaches no handler, and checks
// every client's request against its method's grant (the registry's refusal policy)
// before anything is decoded. What the table adds is the registry's own: its requests'
// answer types, and the registry's refusal and "not available" answers. A connection's
// proxy is its caller: exportOn() serves the proxy's service on the connection with it.
//
// Contract:
// - Used on the registry daemon queue only.
// - A handler of other types than its method's does not compile. Binding a method twice
//   is a programming error and aborts.
// - A method nobody bound answers its "not available" answer and counts as a fallback
//   (fallbacks()), so a test can tell a wired request from one that is not.
// - A client's request (over its connection, or serveFromClient()) its caller may not make
//   gets its method's refusal: missing entitlement, or, for passcode and should-continue,
//   not the client driving the pairing under way. The daemon's own requests (serve()) are
//   not checked.
// - Values that do not decode into the handler's types (only a caller inside the process
//   can send them: the connection checks every request against the interface) reach no
//   handler, count as a fallback and answer as "not available" (pairing error 5 where the
//   reply leads with an error): a malformed device never becomes "no device".
// - A request's reply is called at most once; a handler that drops it answers nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/OnceCallback.h"
#include "platform/base/Value.h"
#include "platform/ipc/Codec.h"
#include "platform/ipc/Service.h"
#include "daemons/registry/seams/ZRServiceMethods.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind {

// The answer to one request: its values, or a refusal. A request that came over a
// connection refuses through the connection's own reply, so the client sees the refusal
// as the service's error and never as a value; one made inside the process (the daemon's
// own calls, tests) gets the refusal's error as its single value. Copies share one
// answer: whichever is called first answers, every later call does nothing.
class ZRReply {
 public:
  using Answer = std::function<void(platform::Array)>;
  struct Refusal {
    bool missingEntitlement = false;
    std::string text;  // the reason, or the entitlement the caller lacks
  };
  using Refuser = std::function<void(const Refusal&)>;

  ZRReply() = default;
  ZRReply(std::nullptr_t) {}
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ZRReply> &&
                                              std::is_invocable_v<std::decay_t<F>&, platform::Array>>>
  ZRReply(F answer) : ZRReply(Answer(std::move(answer)), nullptr) {}
  ZRReply(Answer answer, Refuser refuser);

  void operator()(platform::Array values = {}) const;
  void refuse(std::string reason) const;
  void refuseMissingEntitlement(std::string entitlement) const;
  // False for a request that wants no answer.
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State;
  void refuseWith(Refusal refusal) const;
  std::shared_ptr<State> state_;
};

// The client that made a request: who it is and what the daemon keeps for it.
class ZRCaller {
 public:
  ZRCaller() = default;
  ZRCaller(std::string appPath, pid_t pid, std::set<std::string> entitlements)
      : appPath_(std::move(appPath)), pid_(pid), entitlements_(std::move(entitlements)) {}
  virtual ~ZRCaller() = default;

  const std::string& appPath() const { return appPath_; }
  pid_t processIdentifier() const { return pid_; }
  // The granted keys among the service's keys; empty when none is granted.
  const std::set<std::string>& entitlements() const { return entitlements_; }
  bool isEntitled() const { return !entitlements_.empty(); }
  bool isGranted(const std::string& key) const { return entitlements_.count(key) != 0; }

  // The client drives the pairing under way (its loss unpairs).
  bool isPairing() const { return pairing_; }
  void setPairing(bool pairing) { pairing_ = pairing; }
  bool scanning() const { return scanning_; }
  void setScanning(bool scanning) { scanning_ = scanning; }
  bool pushing() const { return pushing_; }
  void setPushing(bool pushing) { pushing_ = pushing; }
  // The active-device assertions the client took and has not released.
  const std::set<std::string>& activeDeviceAssertions() const { return activeDeviceAssertions_; }
  void addActiveDeviceAssertion(const std::string& identifier) { activeDeviceAssertions_.insert(identifier); }
  // False when the client holds no such assertion.
  bool removeActiveDeviceAssertion(const std::string& identifier) { return activeDeviceAssertions_.erase(identifier) != 0; }
  std::set<std::string> takeActiveDeviceAssertions() { return std::exchange(activeDeviceAssertions_, {}); }
  // The history index the client last read up to.
  std::uint64_t lastIndexCheckin() const { return lastIndexCheckin_; }
  void setLastIndexCheckin(std::uint64_t index) { lastIndexCheckin_ = index; }

 protected:
  std::string appPath_;
  pid_t pid_ = 0;
  std::set<std::string> entitlements_;

 private:
  bool pairing_ = false;
  bool scanning_ = false;
  bool pushing_ = false;
  std::set<std::string> activeDeviceAssertions_;
  std::uint64_t lastIndexCheckin_ = 0;
};

// Answers a refused request of the method: with the refused values the method declares,
// or, when it declares none, through the reply's refusal.
void ZRAnswerRefusal(const ZRServiceMethod& method, const ZRReply& reply,
                     ZRReply::Refusal refusal);

// One request on its way to its handler: its caller and its reply.
class ZRRequest {
 public:
  ZRRequest(const ZRServiceMethod& method, std::shared_ptr<ZRCaller> caller, ZRReply reply);

  const ZRServiceMethod& method() const { return *method_; }
  ZRCaller& caller() const { return *caller_; }
  const std::shared_ptr<ZRCaller>& callerPointer() const { return caller_; }
  // Sends the values (the first call only).
  void reply(platform::Array values = {}) const;
  // The error-first answer: the error (none for success), then the values.
  void replyError(const std::optional<platform::Error>& error, platform::Array values = {}) const;
  // The method's refusal, and its "not available" answer. A method that declares no
  // refused values is refused through the reply (ZRReply::refuse).
  void refuse() const;
  void refuseMissingEntitlement(const std::string& entitlement) const;
  void unavailable() const;
  // A reply for a completion that outlives this request.
  ZRReply replier() const;

 private:
  const ZRServiceMethod* method_;
  std::shared_ptr<ZRCaller> caller_;
  // Shared by the copies of the request: the first answer spends it.
  ZRReply reply_;
};

// A request of the method M (a method of ZRPublicService or ZRPrivateService) as its
// handler sees it: its caller, and its answer in the method's own reply types.
template <class M, class Values = typename M::ReplyValues>
class ZRRequestOf;

template <class M, class... R>
class ZRRequestOf<M, std::tuple<R...>> {
 public:
  explicit ZRRequestOf(ZRRequest request) : request_(std::move(request)) {}

  const ZRServiceMethod& method() const { return request_.method(); }
  ZRCaller& caller() const { return request_.caller(); }
  const std::shared_ptr<ZRCaller>& callerPointer() const { return request_.callerPointer(); }

  // The values (the first answer only).
  void reply(R... values) const
    requires(!M::kErrorFirst && !M::kOneWay)
  {
    request_.reply(platform::Array{platform::ipc::Codec<R>::encode(std::move(values))...});
  }
  // The error (none for success), then the values.
  void replyError(const std::optional<platform::Error>& error, R... values) const
    requires(M::kErrorFirst)
  {
    request_.replyError(error, platform::Array{platform::ipc::Codec<R>::encode(std::move(values))...});
  }
  // The error as the reply's single value: how a method without reply values has always
  // told a failure that is not a refusal (a typed call takes it as failed).
  void replyWithErrorValue(const platform::Error& error) const
    requires(!M::kErrorFirst && !M::kOneWay && sizeof...(R) == 0)
  {
    request_.reply({platform::registry::encodeError(error)});
  }
  // The method's refusal, and its "not available" answer (ZRRequest).
  void refuse() const { request_.refuse(); }
  void refuseMissingEntitlement(const std::string& entitlement) const { request_.refuseMissingEntitlement(entitlement); }
  void unavailable() const { request_.unavailable(); }

 private:
  ZRRequest request_;
};

// The request type of a handler of kMethod.
template <const auto& kMethod>
using ZRRequestFor = ZRRequestOf<std::remove_cvref_t<decltype(kMethod)>>;

// A handler of a component held weakly: body(component, request, arguments...). A request
// that outlives the component gets the "not available" answer.
template <class Component, class Body>
struct ZRComponentHandler {
  std::weak_ptr<Component> component;
  Body body;
};

// A handler of a component held weakly (see ZRComponentHandler).
template <class Component, class Body>
ZRComponentHandler<Component, Body> ZRHandlerOf(std::weak_ptr<Component> component, Body body) {
  return {std::move(component), std::move(body)};
}

namespace internal {
template <class F>
struct IsComponentHandler : std::false_type {};
template <class Component, class Body>
struct IsComponentHandler<ZRComponentHandler<Component, Body>> : std::true_type {};

// Whether F handles requests of M: exactly (const ZRRequestOf<M>&, Args...), or, for a
// component's handler, its body exactly (Component&, const ZRRequestOf<M>&, Args...). No
// conversion may hide a mismatch between the declaration and the handler.
template <class M, class F, class Arguments = typename M::Arguments>
struct TypedHandlerCheck;
template <class M, class F, class... Args>
struct TypedHandlerCheck<M, F, std::tuple<Args...>> {
  static constexpr bool value = platform::ipc::internal::takesExactly<F, ZRRequestOf<M>, Args...>();
};
template <class M, class Component, class Body, class... Args>
struct TypedHandlerCheck<M, ZRComponentHandler<Component, Body>, std::tuple<Args...>> {
  static constexpr bool value = platform::ipc::internal::takesExactly<Body, Component, ZRRequestOf<M>, Args...>();
};
}  // namespace internal

template <class F, class M>
concept ZRHandlerFor = internal::TypedHandlerCheck<std::remove_cv_t<M>, F>::value;

class ZRServiceTable {
 public:
  // The registry's two services.
  enum class Side { Public, Private };
  // What the table shares with its services' refusal policies.
  struct Shared;

  ZRServiceTable();
  ZRServiceTable(const ZRServiceTable&) = delete;
  ZRServiceTable& operator=(const ZRServiceTable&) = delete;

  // Binds the handler of a declared method: handler(const ZRRequestFor<kMethod>&, Args...)
  // with exactly the method's argument types, or ZRHandlerOf(component, body) whose body
  // takes (Component&, const ZRRequestFor<kMethod>&, Args...). A handler of other types
  // does not compile. The request's values are decoded by the services' definitions
  // (platform::ipc::Service); values that do not decode reach no handler.
  template <class M, class F>
  void on(const M& method, F handler) {
    static_assert(ZRHandlerFor<F, M>,
                  "the handler must be void(const ZRRequestFor<kMethod>&, Args...) with exactly the method's argument "
                  "types (or ZRHandlerOf(component, body) with body(Component&, request, Args...))");
    checkUnbound(method.name);
    bindTyped(method, std::move(handler), static_cast<typename M::Arguments*>(nullptr));
  }

  // The declared method (of either service), or none.
  const ZRServiceMethod* find(const std::string& method) const;
  bool isBound(const std::string& method) const;
  // Every declared method nobody bound.
  std::vector<std::string> unbound() const;

  // Serves the request (whose caller is already checked); false for a name no service
  // declares. A missing caller stands for the daemon itself (nothing granted).
  bool serve(const std::string& method, const platform::Array& values, std::shared_ptr<ZRCaller> caller,
             ZRReply reply) const;
  // The same, made by the daemon itself.
  bool serve(const std::string& method, const platform::Array& values, ZRReply reply) const {
    return serve(method, values, nullptr, std::move(reply));
  }
  // Serves a client's request of that service as its connection would: checked against
  // the method's grant first. False for a name the service does not declare.
  bool serveFromClient(Side side, const std::string& method, const platform::Array& values,
                       std::shared_ptr<ZRCaller> caller, ZRReply reply) const;
  // Serves that service on the connection, with the caller as its context. The connection
  // holds the caller weakly: its owner ends the connection when it lets the caller go.
  void exportOn(Side side, platform::ipc::Connection& connection, std::weak_ptr<ZRCaller> caller) const;
  // Whether a pairing is under way (the passcode and should-continue requests are the
  // pairing client's only then). None: never.
  void setPairingUnderWay(std::function<bool()> pairing);
  // The methods that reached no handler (none bound, or values that do not decode), in
  // order, the public service's first (tests).
  std::vector<std::string> fallbacks() const;

 private:
  using PublicService = platform::ipc::Service<platform::registry::ZRPublicService, ZRCaller>;
  using PrivateService = platform::ipc::Service<platform::registry::ZRPrivateService, ZRCaller>;

  // The registry's reply over an answer of the services, and the other way round.
  static ZRReply replyOf(const platform::ipc::Answer& answer);

  // Aborts when the method is not declared or already bound.
  void checkUnbound(const char* method) const;

  template <class M, class F, class... Args>
  void bindTyped(const M& method, F handler, std::tuple<Args...>*) {
    using PublicMethods = platform::ipc::Definition<platform::registry::ZRPublicService>::Methods;
    using PrivateMethods = platform::ipc::Definition<platform::registry::ZRPrivateService>::Methods;
    constexpr bool kPublic = platform::ipc::internal::isOneOf<M>(static_cast<PublicMethods*>(nullptr));
    constexpr bool kPrivate = platform::ipc::internal::isOneOf<M>(static_cast<PrivateMethods*>(nullptr));
    static_assert(kPublic || kPrivate, "the method is not one of the registry's services");
    const bool publicName =
        platform::ipc::Definition<platform::registry::ZRPublicService>::slotOf(std::string_view(method.name))
            .has_value();
    const std::vector<ZRServiceMethod>& methods =
        publicName ? ZRPublicServiceMethods() : ZRPrivateServiceMethods();
    auto typed = [&methods, handler = std::move(handler)](platform::ipc::ContextRequest<M, ZRCaller> served,
                                                         Args... arguments) {
      ZRRequestOf<M> request(
          ZRRequest(methods[served.method().slot], served.contextPointer(), replyOf(served.answer())));
      if constexpr (internal::IsComponentHandler<F>::value) {
        auto self = handler.component.lock();
        if (!self) return request.unavailable();
        handler.body(*self, request, std::move(arguments)...);
      } else {
        handler(request, std::move(arguments)...);
      }
    };
    if constexpr (kPublic) {
      if (publicName) return void(public_->on(method, std::move(typed)));
    }
    if constexpr (kPrivate) {
      if (!publicName) return void(private_->on(method, std::move(typed)));
    }
    abortUndeclared(method.name);
  }
  [[noreturn]] static void abortUndeclared(const char* method);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<PublicService> public_;
  std::shared_ptr<PrivateService> private_;
};

}  // namespace quellind

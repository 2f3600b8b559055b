// The registry's caller bookkeeping over its two services' typed definitions.
//
// The methods (name, reply and argument types, who may call, what a refusal answers) are
// declared once, in platform/registry-client's ZRRegistryServiceProtocol (ZRPublicService,
// ZRPrivateService); each component binds the handlers of the requests it owns with
// on(Definition::kMethod, handler). The table keeps one platform::ipc::Service per
// definition with the caller (ZRCaller) as each connection's context: it decodes the
// request's values into the handler's types, records what reaches no handler, and checks
// every client's request against its method's grant (the registry's refusal policy)
// before anything is decoded. Handlers take the services' own typed requests
// (ZRRequestFor<kMethod>); what the table adds is the registry's refusal and "not
// available" answers, which every refusal goes through, the handler's own included. A
// connection's proxy is its caller: exportOn() serves the proxy's service on the
// connection with it.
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
// - A request is answered at most once; one made in process that its handler drops
//   answers nothing (over a connection the connection answers it).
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

#include "platform/base/Value.h"
#include "platform/ipc/Codec.h"
#include "platform/ipc/Service.h"
#include "daemons/registry/seams/ZRServiceMethods.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind {

// What a request made inside the process (the daemon's own calls, tests) hands its answer
// to: the reply's values, or, for a refusal, the refusal's error as the single value. A
// request its handler drops answers nothing.
using ZRValuesSink = std::function<void(platform::Array)>;
// The answer of such a request. None for a request that wants no answer.
platform::ipc::Answer ZRValuesAnswer(ZRValuesSink sink);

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
// or, when it declares none, through the answer's own refusal.
void ZRAnswerRefusal(const ZRServiceMethod& method, const platform::ipc::Answer& answer,
                     const platform::ipc::Refusal& refusal);

// The request a handler of kMethod (a method of ZRPublicService or ZRPrivateService)
// takes: the method's typed request, with its caller as the context. Its refusals and
// unavailable() answer what the method declares (the table's refusal policy).
template <const auto& kMethod>
using ZRRequestFor = platform::ipc::ContextRequestFor<kMethod, ZRCaller>;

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

// Whether F handles requests of M: exactly (const ContextRequest<M, ZRCaller>&, Args...),
// or, for a component's handler, its body exactly (Component&, that request, Args...). No
// conversion may hide a mismatch between the declaration and the handler.
template <class M, class F, class Arguments = typename M::Arguments>
struct TypedHandlerCheck;
template <class M, class F, class... Args>
struct TypedHandlerCheck<M, F, std::tuple<Args...>> {
  static constexpr bool value = platform::ipc::internal::takesExactly<F, platform::ipc::ContextRequest<M, ZRCaller>, Args...>();
};
template <class M, class Component, class Body, class... Args>
struct TypedHandlerCheck<M, ZRComponentHandler<Component, Body>, std::tuple<Args...>> {
  static constexpr bool value = platform::ipc::internal::takesExactly<Body, Component, platform::ipc::ContextRequest<M, ZRCaller>, Args...>();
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
             platform::ipc::Answer answer) const;
  bool serve(const std::string& method, const platform::Array& values, std::shared_ptr<ZRCaller> caller,
             ZRValuesSink sink) const {
    return serve(method, values, std::move(caller), ZRValuesAnswer(std::move(sink)));
  }
  // The same, made by the daemon itself.
  bool serve(const std::string& method, const platform::Array& values, ZRValuesSink sink) const {
    return serve(method, values, nullptr, std::move(sink));
  }
  // Serves a client's request of that service as its connection would: checked against
  // the method's grant first. False for a name the service does not declare.
  bool serveFromClient(Side side, const std::string& method, const platform::Array& values,
                       std::shared_ptr<ZRCaller> caller, platform::ipc::Answer answer) const;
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
    auto typed = [handler = std::move(handler)](platform::ipc::ContextRequest<M, ZRCaller> request,
                                                Args... arguments) {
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

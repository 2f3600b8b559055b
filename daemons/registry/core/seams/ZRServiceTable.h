// The requests of the registry's two services, each bound once to the handler of the
// component that serves it.
//
// The methods themselves (name, argument types, who may call, what a refusal answers) are
// declared once, in platform/registry-client's ZRRegistryServiceProtocol; the table takes
// them from there and each component binds the handlers of the requests it owns. The
// proxy of a connection checks the caller's grant, then hands the request's values to the
// table, which decodes them into the handler's argument types and calls it: no request
// changes form again on its way to the component.
//
// Contract:
// - Used on the registry daemon queue only.
// - Binding a name no service declares, or binding a method twice, is a programming error
//   and aborts (so a misspelt name cannot leave a request unserved).
// - A method nobody bound answers its "not available" answer and counts as a fallback
//   (fallbacks()), so a test can tell a wired request from one that is not.
// - Values that do not decode into the handler's types (only a caller inside the process
//   can send them: the connection checks every request against the interface) reach no
//   handler and answer as "not available" (pairing error 5 where the reply leads with an
//   error): a malformed device never becomes "no device".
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
void ZRAnswerRefusal(const platform::registry::ZRServiceMethod& method, const ZRReply& reply,
                     ZRReply::Refusal refusal);

// One request on its way to its handler: its caller and its reply.
class ZRRequest {
 public:
  ZRRequest(const platform::registry::ZRServiceMethod& method, std::shared_ptr<ZRCaller> caller, ZRReply reply);

  const platform::registry::ZRServiceMethod& method() const { return *method_; }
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
  const platform::registry::ZRServiceMethod* method_;
  std::shared_ptr<ZRCaller> caller_;
  // Shared by the copies of the request: the first answer spends it.
  ZRReply reply_;
};

// Turns a request value into a handler argument; nothing when the value does not fit.
template <class T>
struct ZRArgument;

template <>
struct ZRArgument<bool> {
  static std::optional<bool> from(const platform::Value& v) { return v.asBool(); }
};
template <>
struct ZRArgument<std::int64_t> {
  static std::optional<std::int64_t> from(const platform::Value& v) {
    if (v.isInteger() || v.isBool()) return v.int64Value();
    if (auto d = v.asDouble()) return static_cast<std::int64_t>(*d);
    return std::nullopt;
  }
};
template <>
struct ZRArgument<std::uint64_t> {
  static std::optional<std::uint64_t> from(const platform::Value& v) {
    if (!v.isInteger()) return std::nullopt;
    return v.uint64Value();
  }
};
template <>
struct ZRArgument<double> {
  static std::optional<double> from(const platform::Value& v) { return v.asDouble(); }
};
template <>
struct ZRArgument<std::string> {
  static std::optional<std::string> from(const platform::Value& v) {
    const std::string* s = v.asString();
    return s ? std::optional<std::string>(*s) : std::nullopt;
  }
};
template <>
struct ZRArgument<platform::Uuid> {
  static std::optional<platform::Uuid> from(const platform::Value& v) { return v.asUuid(); }
};
template <>
struct ZRArgument<platform::Data> {
  static std::optional<platform::Data> from(const platform::Value& v) {
    const platform::Data* d = v.asData();
    return d ? std::optional<platform::Data>(*d) : std::nullopt;
  }
};
template <>
struct ZRArgument<platform::Dictionary> {
  static std::optional<platform::Dictionary> from(const platform::Value& v) {
    const platform::Dictionary* d = v.asDictionary();
    return d ? std::optional<platform::Dictionary>(*d) : std::nullopt;
  }
};
template <>
struct ZRArgument<std::vector<std::string>> {
  static std::optional<std::vector<std::string>> from(const platform::Value& v) {
    const platform::Array* a = v.asArray();
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *a) {
      const std::string* s = e.asString();
      if (!s) return std::nullopt;
      out.push_back(*s);
    }
    return out;
  }
};
// The value as it came (a request that reads options of several shapes).
template <>
struct ZRArgument<platform::Value> {
  static std::optional<platform::Value> from(const platform::Value& v) { return v; }
};
// "None" travels as null.
template <class T>
struct ZRArgument<std::optional<T>> {
  static std::optional<std::optional<T>> from(const platform::Value& v) {
    if (v.isNull()) return std::optional<T>();
    auto inner = ZRArgument<T>::from(v);
    if (!inner) return std::nullopt;
    return std::optional<T>(std::move(*inner));
  }
};

// A handler of a component held weakly: body(component, request, arguments...). A request
// that outlives the component gets the "not available" answer.
template <class Component, class Body>
auto ZRHandlerOf(std::weak_ptr<Component> component, Body body) {
  return [component = std::move(component), body = std::move(body)](const ZRRequest& request, auto... arguments) {
    if (auto self = component.lock()) return body(*self, request, std::move(arguments)...);
    request.unavailable();
  };
}

class ZRServiceTable {
 public:
  using Invoker = std::function<bool(const ZRRequest&, const platform::Array&)>;

  ZRServiceTable();

  // Binds the handler of a declared method: handler(const ZRRequest&, Args...), its
  // arguments decoded from the request's values in order.
  template <class... Args, class F>
  void on(const char* method, F handler) {
    bind(method, [handler = std::move(handler)](const ZRRequest& request, const platform::Array& values) {
      return invokeDecoded<Args...>(handler, request, values, std::index_sequence_for<Args...>{});
    });
  }

  // The declared method (of either service), or none.
  const platform::registry::ZRServiceMethod* find(const std::string& method) const;
  bool isBound(const std::string& method) const { return handlers_.count(method) != 0; }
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
  // The methods that reached no handler, in order (tests).
  const std::vector<std::string>& fallbacks() const { return fallbacks_; }

 private:
  void bind(const char* method, Invoker invoker);

  template <class... Args, class F, std::size_t... I>
  static bool invokeDecoded(const F& handler, const ZRRequest& request, const platform::Array& values,
                            std::index_sequence<I...>) {
    if (values.size() < sizeof...(Args)) return false;
    std::tuple<std::optional<Args>...> decoded{ZRArgument<Args>::from(values[I])...};
    if (!(std::get<I>(decoded).has_value() && ...)) return false;
    handler(request, std::move(*std::get<I>(decoded))...);
    return true;
  }

  std::map<std::string, Invoker> handlers_;
  mutable std::vector<std::string> fallbacks_;
};

}  // namespace quellind

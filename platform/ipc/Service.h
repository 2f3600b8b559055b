// One typed definition per inter-process service, from which both ends come.
//
// How a service and its client are written:
// - Declare the service once, in its client library, as a struct of constexpr methods
//   and the table of them:
//
//     struct EchoService {
//       static constexpr const char* kInterfaceName = "platform.example.Echo";
//       // (text) -> (count)
//       static constexpr ipc::Method<ipc::Returns<std::uint64_t>, std::string> kCount{"count"};
//       // (text, extra or none), one way, only for callers granted the key
//       static constexpr ipc::Method<ipc::OneWay, std::string, std::optional<Dictionary>>
//           kNote{"note", "com.example.echo.note"};
//       // () -> (error or none, names): the reply leads with an error
//       static constexpr ipc::Method<ipc::ErrorFirst<std::vector<std::string>>> kNames{"names"};
//       static constexpr auto kMethods = std::tuple(kCount, kNote, kNames);
//     };
//
//   Each method is its wire name, its shape (Returns<R...>: a reply of those values;
//   ErrorFirst<R...>: an error or none, then those values; OneWay: no reply), its argument
//   types, and optionally the entitlement key the connection checks before anything is
//   decoded and an opaque grant the service interprets itself (who among the entitled may
//   call). The wire argument specs (platform/ipc/Interface.h) come from these types
//   (platform/ipc/Codec.h), so the declaration and the handler cannot disagree.
// - The service side makes a Service<EchoService>, binds one handler per method and
//   exports it on each accepted connection:
//
//     auto service = std::make_shared<ipc::Service<EchoService>>();
//     service->on(EchoService::kCount, [](ipc::RequestFor<EchoService::kCount> request,
//                                          const std::string& text) { request.reply(text.size()); });
//     service->on(EchoService::kNote, [](std::string text, std::optional<Dictionary>) { ... });
//     ipc::Service<EchoService>::exportOn(*connection, service);
//
//   A handler takes the request first and then the method's arguments, decoded, in
//   exactly their declared types (a one-way handler may leave the request out); binding
//   one of another signature does not compile. It answers through the request, once,
//   now or later from any queue (the request may be copied); refuse() answers an error.
//   A handler needing the peer captures what it needs from the connection when the
//   connection is accepted. Make the service in a function of its own (makeService()),
//   so that the test of every declaration (tests/services) can bind it without a bus.
// - A service that keeps something per caller (who it is, what it holds) declares a context
//   type and serves Service<EchoService, Caller>: exportOn(connection, service, caller) (or
//   a context maker) gives each connection its context, and a handler takes
//   ContextRequest<M, Caller> and reads request.context(). The service's RefusalPolicy
//   says, per method and context, what is refused before anything is decoded, and what a
//   refusal answers (also for values that do not decode, methods nobody serves and a
//   handler's own refuse()):
//
//     service->on(EchoService::kCount, ipc::weakly(counter, &Counter::count));
//
//   binds a member function of an object held weakly: once the object is gone its
//   requests are answered as unavailable.
// - The client side makes a Client<EchoService> over its connection before resume() and
//   calls `client.call(EchoService::kCount, "text")` (waits, and answers a typed Result) or
//   `client.call(EchoService::kCount, "text", callback)` (the callback takes the Result,
//   once, on the connection's queue); `client.send(kNote, ...)` for one-way methods. A
//   service calls back into its clients through Client<Callbacks>::weak(connection).
// - Tests of client code bind handlers on a testing::FakeService<EchoService>
//   (platform/ipc/testing/FakeService.h) and hand its client() to the code: the same
//   table and the same value coding, and no bus.
// - Nothing else builds argument arrays: a request's values are the method's arguments.
//
// Contract of Service:
// - The method of a request is looked up once, by name (or by its slot in the exported
//   interface), and travels with the request (Request::method()).
// - A method nobody bound is a fallback: it is recorded (fallbacks()) and answered by the
//   fallback handler when one is set, else as an unknown method. A request whose values do
//   not decode into the handler's types reaches no handler: it is recorded as a fallback
//   too and answered by the fallback handler, else refused (RequestRefused).
// - Binding a method of another definition, or a method twice, is a programming error and
//   aborts.
// - Handlers run where the requests are delivered: the connection's queue, or the caller's
//   thread in process.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/ipc/Codec.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/Interface.h"
#include "platform/ipc/Reply.h"

namespace platform::ipc {

// ---- Method descriptors ---------------------------------------------------------------

template <class... R>
struct Returns {};
template <class... R>
struct ErrorFirst {};
struct OneWay {};

namespace internal {
template <class Shape>
struct ShapeTraits;
template <class... R>
struct ShapeTraits<Returns<R...>> {
  static constexpr bool kOneWay = false;
  static constexpr bool kErrorFirst = false;
  using Values = std::tuple<R...>;
};
template <class... R>
struct ShapeTraits<ErrorFirst<R...>> {
  static constexpr bool kOneWay = false;
  static constexpr bool kErrorFirst = true;
  using Values = std::tuple<R...>;
};
template <>
struct ShapeTraits<OneWay> {
  static constexpr bool kOneWay = true;
  static constexpr bool kErrorFirst = false;
  using Values = std::tuple<>;
};

// What a call answers: Status for no values, Result<T> for one, Result<tuple> for more.
template <class Tuple>
struct ResultFor;
template <>
struct ResultFor<std::tuple<>> {
  using type = Status;
};
template <class T>
struct ResultFor<std::tuple<T>> {
  using type = Result<T>;
};
template <class T, class U, class... More>
struct ResultFor<std::tuple<T, U, More...>> {
  using type = Result<std::tuple<T, U, More...>>;
};
}  // namespace internal

template <class Shape, class... Args>
struct Method {
  static_assert((Wire<Args> && ...), "every argument type needs a Codec (platform/ipc/Codec.h)");
  using ShapeType = Shape;
  using Arguments = std::tuple<Args...>;
  using ReplyValues = typename internal::ShapeTraits<Shape>::Values;
  using Result = typename internal::ResultFor<ReplyValues>::type;
  static constexpr std::size_t kArity = sizeof...(Args);
  static constexpr bool kOneWay = internal::ShapeTraits<Shape>::kOneWay;
  static constexpr bool kErrorFirst = internal::ShapeTraits<Shape>::kErrorFirst;

  const char* name;
  // When set, the connection answers NotEntitled to a caller not granted this key.
  const char* entitlement = nullptr;
  // The service's own reading of who may call (an enumerator of its own, say).
  int grant = 0;
};

// A method as the service sees it at run time.
struct MethodInfo {
  const char* name = "";
  const char* entitlement = nullptr;
  int grant = 0;
  bool oneWay = false;
  bool errorFirst = false;
  std::size_t slot = 0;  // its place in the definition's table
};

// ---- The answer to one request -------------------------------------------------------

// Answers a request once: over the bus through its connection's Reply, or in process
// to a sink that takes the values (or the refusal's error). Copies share one answer; an
// in-process answer dropped without being given answers NoReply, as the bus does.
class Answer {
 public:
  using Sink = std::function<void(Result<Array>)>;

  Answer() = default;  // inert: a one-way request
  explicit Answer(Reply reply) {
    if (reply.expectsReply()) state_ = std::move(reply);
  }
  explicit Answer(Sink sink);
  // In process, with the refusals kept apart from the errors (as a connection's reply
  // keeps them): refuser(true, entitlement) for a missing entitlement, refuser(false,
  // reason) for any other refusal.
  using Refuser = std::function<void(bool missingEntitlement, std::string text)>;
  Answer(Sink sink, Refuser refuser);

  void operator()(Array values) const;
  void refuse(std::string reason) const;
  void refuseMissingEntitlement(std::string_view entitlement) const;
  // Answers the error itself in process; over the bus, as a refusal giving its text.
  void fail(const Error& error) const;
  bool expectsReply() const { return !std::holds_alternative<std::monostate>(state_); }

 private:
  struct InProcess;
  std::variant<std::monostate, Reply, std::shared_ptr<InProcess>> state_;
};

namespace internal {
// The values of a reply, moved in: a braced list would copy each one, a whole encoded
// list of records among them.
template <class... V>
Array arrayOf(V&&... values) {
  Array out;
  out.reserve(sizeof...(V));
  (out.push_back(std::forward<V>(values)), ...);
  return out;
}

// What a failed reply carries in place of a value: T's default, or the form its codec
// names (a record whose default would otherwise travel with made-up fields).
template <class T>
Value emptyForm() {
  if constexpr (requires { Codec<T>::emptyForm(); }) {
    return Codec<T>::emptyForm();
  } else {
    return Codec<T>::encode(T{});
  }
}
}  // namespace internal

// ---- Requests --------------------------------------------------------------------------

class RequestBase {
 public:
  RequestBase(const MethodInfo& method, Answer answer) : method_(&method), answer_(std::move(answer)) {}
  const MethodInfo& method() const { return *method_; }
  // Refusals answer an error in place of values (platform/ipc/Reply.h).
  void refuse(std::string reason) const { answer_.refuse(std::move(reason)); }
  void refuseMissingEntitlement(std::string_view entitlement) const { answer_.refuseMissingEntitlement(entitlement); }
  bool expectsReply() const { return answer_.expectsReply(); }
  const Answer& answer() const { return answer_; }

 private:
  const MethodInfo* method_;
  Answer answer_;
};

template <class M, class Shape = typename M::ShapeType>
class RequestOf;

// The request a handler of methods of type M takes; RequestFor<Def::kMethod> names it
// from the method itself.
template <class M>
using Request = RequestOf<std::remove_cv_t<M>>;
template <const auto& kMethod>
using RequestFor = Request<std::remove_cvref_t<decltype(kMethod)>>;

template <class M, class... R>
class RequestOf<M, Returns<R...>> : public RequestBase {
 public:
  using RequestBase::RequestBase;
  void reply(R... values) const { answer()(internal::arrayOf(Codec<R>::encode(std::move(values))...)); }
  // A method whose success carries nothing tells a failure that is not a refusal as the
  // error itself, the reply's single value (the client's Status reads it as failed).
  void replyFailure(const Error& error) const
    requires(sizeof...(R) == 0)
  {
    answer()(Array{error.toValue()});
  }
};

template <class M, class... R>
class RequestOf<M, ErrorFirst<R...>> : public RequestBase {
 public:
  using RequestBase::RequestBase;
  // Success: no error, then the values.
  void reply(R... values) const { answer()(internal::arrayOf(Value(), Codec<R>::encode(std::move(values))...)); }
  // The error, then the values the client reads beside it.
  void replyError(const std::optional<Error>& error, R... values) const {
    answer()(internal::arrayOf(error ? error->toValue() : Value(), Codec<R>::encode(std::move(values))...));
  }
  // The error, with the values' empty forms.
  void fail(const Error& error) const { answer()(Array{error.toValue(), internal::emptyForm<R>()...}); }
};

template <class M>
class RequestOf<M, OneWay> : public RequestBase {
 public:
  using RequestBase::RequestBase;
};

// ---- Handler signatures ---------------------------------------------------------------

namespace internal {

template <class T>
struct Parameters : Parameters<decltype(&T::operator())> {};
template <class C, class Ret, class... P>
struct Parameters<Ret (C::*)(P...) const> {
  using type = std::tuple<std::remove_cvref_t<P>...>;
  using result = Ret;
};
template <class C, class Ret, class... P>
struct Parameters<Ret (C::*)(P...)> {
  using type = std::tuple<std::remove_cvref_t<P>...>;
  using result = Ret;
};
template <class Ret, class... P>
struct Parameters<Ret (*)(P...)> {
  using type = std::tuple<std::remove_cvref_t<P>...>;
  using result = Ret;
};
template <class C, class Ret, class... P>
struct Parameters<Ret (C::*)(P...) const noexcept> : Parameters<Ret (C::*)(P...) const> {};
template <class C, class Ret, class... P>
struct Parameters<Ret (C::*)(P...) noexcept> : Parameters<Ret (C::*)(P...)> {};
template <class Ret, class... P>
struct Parameters<Ret (*)(P...) noexcept> : Parameters<Ret (*)(P...)> {};

template <class F>
concept HasOneCallOperator = requires { &F::operator(); };

// A handler whose parameters can be read must name the method's types exactly, so that
// no conversion (an unsigned count taken as a signed one, say) hides a mismatch; a
// generic handler must at least be callable with them.
template <class F, class... Expected>
constexpr bool takesExactly() {
  if constexpr (HasOneCallOperator<F> || std::is_function_v<std::remove_pointer_t<F>>) {
    using P = typename Parameters<F>::type;
    return std::is_same_v<P, std::tuple<Expected...>> && std::is_void_v<typename Parameters<F>::result>;
  } else {
    return std::is_invocable_r_v<void, F&, Expected&&...>;
  }
}

template <class Tuple, class F, std::size_t I = 0>
constexpr void forEachIndex(F&& f) {
  if constexpr (I < std::tuple_size_v<Tuple>) {
    f(std::integral_constant<std::size_t, I>{});
    forEachIndex<Tuple, F, I + 1>(std::forward<F>(f));
  }
}

template <class T, class... U>
constexpr bool isOneOf(std::tuple<U...>*) {
  return (std::is_same_v<T, U> || ...);
}

template <class T, class U>
Value encodeAs(U&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<U>, T>) {
    return Codec<T>::encode(std::forward<U>(value));
  } else if constexpr (requires { Codec<T>::encodeAsGiven(value); }) {
    // A value already in T's wire form (a codec says which) goes as it was given.
    return Codec<T>::encodeAsGiven(value);
  } else {
    return Codec<T>::encode(T(std::forward<U>(value)));
  }
}

// The values from `first` on (a reply's past its error) are read where they are.
template <class Values, std::size_t... I>
std::optional<Values> decodeValues(const Array& values, std::index_sequence<I...>, std::size_t first = 0) {
  if (values.size() < first || values.size() - first != sizeof...(I)) return std::nullopt;
  std::tuple<std::optional<std::tuple_element_t<I, Values>>...> decoded{
      Codec<std::tuple_element_t<I, Values>>::decode(values[first + I])...};
  if (!(std::get<I>(decoded).has_value() && ...)) return std::nullopt;
  return Values{std::move(*std::get<I>(decoded))...};
}

// The typed answer of a call from its reply values.
template <class M>
typename M::Result readReply(const Array& values) {
  using Values = typename M::ReplyValues;
  constexpr std::size_t n = std::tuple_size_v<Values>;
  auto malformed = [] { return makeError(ErrorCode::ArgumentsRefused, "the reply does not fit the method"); };
  std::optional<Values> decoded;
  if constexpr (M::kErrorFirst) {
    if (values.empty()) return malformed();
    if (!values[0].isNull()) {
      auto error = Error::fromValue(values[0]);
      return error ? *error : malformed();
    }
    decoded = decodeValues<Values>(values, std::make_index_sequence<n>{}, 1);
  } else if constexpr (n == 0) {
    // Nothing is success; a single error value is the failure it reports.
    if (values.empty()) return ok();
    if (values.size() == 1) {
      if (auto error = Error::fromValue(values[0])) return *error;
    }
    return malformed();
  } else {
    decoded = decodeValues<Values>(values, std::make_index_sequence<n>{});
  }
  if (!decoded) return malformed();
  if constexpr (n == 0) {
    return ok();
  } else if constexpr (n == 1) {
    return std::move(std::get<0>(*decoded));
  } else {
    return std::move(*decoded);
  }
}

}  // namespace internal

namespace internal {
template <class M, class F, class Arguments = typename M::Arguments>
struct HandlerCheck;
template <class M, class F, class... Args>
struct HandlerCheck<M, F, std::tuple<Args...>> {
  static constexpr bool kWithRequest = takesExactly<F, Request<M>, Args...>();
  static constexpr bool kWithoutRequest = M::kOneWay && takesExactly<F, Args...>();
};
}  // namespace internal

// A handler that calls a member function of an object held weakly: weakly(object,
// &T::handle) binds handle(request, arguments...) without keeping the object alive. A
// request that arrives once the object is gone reaches nothing: it is refused (a context's
// service answers it through its refusal policy as unavailable).
template <class T, class Member>
struct Weakly {
  static_assert(std::is_member_function_pointer_v<Member>, "weakly() takes a member function");
  std::weak_ptr<T> object;
  Member member;

  template <class... A>
  void operator()(A&&... values) const {
    if (auto self = object.lock()) return (self.get()->*member)(std::forward<A>(values)...);
    if constexpr (sizeof...(A) > 0) answerGone(values...);
  }

 private:
  template <class First, class... Rest>
  static void answerGone(First& first, Rest&...) {
    if constexpr (requires { first.unavailable(); }) {
      first.unavailable();
    } else if constexpr (std::is_base_of_v<RequestBase, std::remove_cvref_t<First>>) {
      if (first.expectsReply()) first.refuse(std::string(first.method().name) + ": the object serving it is gone");
    }
  }
};

template <class T, class Member>
Weakly<T, Member> weakly(const std::shared_ptr<T>& object, Member member) {
  return {object, member};
}
template <class T, class Member>
Weakly<T, Member> weakly(std::weak_ptr<T> object, Member member) {
  return {std::move(object), member};
}

namespace internal {
template <class Member, class... Expected>
constexpr bool memberTakesExactly() {
  using P = Parameters<Member>;
  return std::is_same_v<typename P::type, std::tuple<Expected...>> && std::is_void_v<typename P::result>;
}
template <class M, class T, class Member, class... Args>
struct HandlerCheck<M, Weakly<T, Member>, std::tuple<Args...>> {
  static constexpr bool kWithRequest = memberTakesExactly<Member, Request<M>, Args...>();
  static constexpr bool kWithoutRequest = M::kOneWay && memberTakesExactly<Member, Args...>();
};
}  // namespace internal

// Whether F can be bound as the handler of methods of type M.
template <class F, class M>
concept HandlerFor =
    internal::HandlerCheck<M, F>::kWithRequest || internal::HandlerCheck<M, F>::kWithoutRequest;

// ---- The service side -----------------------------------------------------------------

struct Fallback {
  std::string method;
  std::string reason;
};

namespace internal {
[[noreturn]] void abortUndeclared(const char* method, const char* interface);
[[noreturn]] void abortBoundTwice(const char* method, const char* interface);
void logFallback(const char* interface, const Fallback& fallback);
}  // namespace internal

// The methods of a definition at run time, and its wire interface.
template <class Def>
struct Definition {
  using Methods = std::remove_cvref_t<decltype(Def::kMethods)>;
  static constexpr std::size_t kCount = std::tuple_size_v<Methods>;

  static const std::array<MethodInfo, kCount>& methods() {
    static const std::array<MethodInfo, kCount> infos = [] {
      std::array<MethodInfo, kCount> out{};
      internal::forEachIndex<Methods>([&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        using M = std::tuple_element_t<i, Methods>;
        const M& m = std::get<i>(Def::kMethods);
        out[i] = MethodInfo{m.name, m.entitlement, m.grant, M::kOneWay, M::kErrorFirst, i};
      });
      return out;
    }();
    return infos;
  }

  // The slot of the method of that name, or none.
  static std::optional<std::size_t> slotOf(std::string_view name) {
    const auto& all = methods();
    for (std::size_t i = 0; i < kCount; ++i) {
      if (name == all[i].name) return i;
    }
    return std::nullopt;
  }

  template <class M>
  static std::size_t slotOf(const M& method) {
    static_assert(internal::isOneOf<M>(static_cast<Methods*>(nullptr)), "the method is not of this definition");
    auto slot = slotOf(std::string_view(method.name));
    if (!slot) internal::abortUndeclared(method.name, Def::kInterfaceName);
    return *slot;
  }

  // Each method's arguments and reply as the connection checks them, its entitlement,
  // and its slot, which takes the request straight to its handler.
  // Never destroyed: a connection's thread can still be making a client while the process
  // runs its exit handlers, and it copies this.
  static const Interface& interface() {
    static const Interface& made = *new Interface([] {
      Interface i(Def::kInterfaceName);
      internal::forEachIndex<Methods>([&](auto index) {
        constexpr std::size_t slot = decltype(index)::value;
        using M = std::tuple_element_t<slot, Methods>;
        const M& m = std::get<slot>(Def::kMethods);
        std::vector<ArgumentSpec> arguments;
        internal::forEachIndex<typename M::Arguments>([&](auto a) {
          arguments.push_back(Codec<std::tuple_element_t<decltype(a)::value, typename M::Arguments>>::spec());
        });
        if constexpr (M::kOneWay) {
          i.addOneWayMethod(m.name, std::move(arguments));
        } else {
          std::vector<ArgumentSpec> reply;
          if constexpr (M::kErrorFirst) reply.push_back(Codec<std::optional<Error>>::spec());
          internal::forEachIndex<typename M::ReplyValues>([&](auto r) {
            reply.push_back(Codec<std::tuple_element_t<decltype(r)::value, typename M::ReplyValues>>::spec());
          });
          if constexpr (!M::kErrorFirst && std::tuple_size_v<typename M::ReplyValues> == 0) {
            // A method whose success carries nothing answers a failure as one error value
            // (no success looks like it); the client reads that error (readReply), so the
            // connection lets either answer through.
            i.addMethod(m.name, std::move(arguments));
          } else {
            i.addMethod(m.name, std::move(arguments), std::move(reply));
          }
        }
        if (m.entitlement) i.requireEntitlement(m.name, m.entitlement);
        i.setSlot(m.name, slot);
      });
      return i;
    }());
    return made;
  }
};

// Service<Def> serves a definition to any caller; Service<Def, Context> (below) gives each
// connection a context of its own that every request carries to its handler.
template <class Def, class Context = void>
class Service;

template <class Def>
class Service<Def, void> : public ExportedObject {
 public:
  using D = Definition<Def>;
  using FallbackHandler = std::function<void(const MethodInfo& method, const Answer& answer)>;
  // Runs each request's values through the handler of its method; false when the values
  // do not decode.
  using Invoker = std::function<bool(const MethodInfo& method, const Array& values, Answer answer)>;

  Service() = default;

  static const Interface& interface() { return D::interface(); }

  // Binds the method's handler: handler(Request<M>, Args...) (a one-way method's handler
  // may also leave the request out: handler(Args...)).
  template <class M, class F>
  Service& on(const M& method, F handler) {
    std::size_t slot = D::slotOf(method);
    if (handlers_[slot]) internal::abortBoundTwice(method.name, Def::kInterfaceName);
    handlers_[slot] = makeInvoker<M>(std::move(handler), typename M::Arguments{});
    return *this;
  }

  bool isBound(std::string_view method) const {
    auto slot = D::slotOf(method);
    return slot && handlers_[*slot];
  }
  // Every declared method nobody bound, in declaration order.
  std::vector<std::string> unbound() const {
    std::vector<std::string> names;
    for (const auto& info : D::methods()) {
      if (!handlers_[info.slot]) names.emplace_back(info.name);
    }
    return names;
  }

  // Answers the requests that reach no handler (none bound, or values that do not fit).
  void setFallbackHandler(FallbackHandler handler) { fallbackHandler_ = std::move(handler); }
  // The requests that reached no handler, in order.
  std::vector<Fallback> fallbacks() const {
    std::lock_guard lock(mutex_);
    return fallbacks_;
  }

  // Serves a request made in process (the fake's client, a daemon's own calls): false for
  // a name the definition does not declare.
  bool serve(std::string_view method, const Array& values, Answer answer) {
    auto slot = D::slotOf(method);
    if (!slot) return false;
    return serveAt(*slot, values, std::move(answer));
  }

  // The same, for the method in that slot of the definition, found once by the caller
  // (Definition<Def>::slotOf).
  bool serveInSlot(std::size_t slot, const Array& values, Answer answer) {
    if (slot >= D::kCount) return false;
    return serveAt(slot, values, std::move(answer));
  }

  // Exports the service on the connection, with the interface of its definition.
  static void exportOn(Connection& connection, std::shared_ptr<Service> service) {
    connection.setExportedInterface(interface());
    connection.setExportedObject(std::move(service));
  }

  bool handleRequest(const std::string& method, const Array& arguments, Reply reply) override {
    return serve(method, arguments, Answer(std::move(reply)));
  }
  bool handleRequestInSlot(std::size_t slot, const std::string& method, const Array& arguments,
                           Reply reply) override {
    // The slot is the one the connection found in this definition's interface; another
    // interface's slot is looked up by name.
    if (slot >= D::kCount || method != D::methods()[slot].name) return handleRequest(method, arguments, std::move(reply));
    return serveAt(slot, arguments, Answer(std::move(reply)));
  }

 private:
  bool serveAt(std::size_t slot, const Array& values, Answer answer) {
    const MethodInfo& info = D::methods()[slot];
    const Invoker& invoker = handlers_[slot];
    if (!invoker) {
      record(info, "no handler is bound");
      if (fallbackHandler_) {
        fallbackHandler_(info, answer);
        return true;
      }
      return false;
    }
    if (!invoker(info, values, answer)) {
      record(info, "the values do not fit the handler");
      if (fallbackHandler_) return fallbackHandler_(info, answer), true;
      answer.refuse(std::string(info.name) + ": the values do not fit the method");
    }
    return true;
  }

  void record(const MethodInfo& info, const char* reason) {
    Fallback fallback{info.name, reason};
    internal::logFallback(Def::kInterfaceName, fallback);
    std::lock_guard lock(mutex_);
    fallbacks_.push_back(std::move(fallback));
  }

  template <class M, class F, class... Args>
  static Invoker makeInvoker(F handler, std::tuple<Args...>) {
    constexpr bool withRequest = internal::HandlerCheck<M, F>::kWithRequest;
    static_assert(HandlerFor<F, M>,
                  "the handler must be void(Request<Method>, Args...) with exactly the method's argument types "
                  "(a one-way method's may leave the request out)");
    return [handler = std::move(handler)](const MethodInfo& info, const Array& values, Answer answer) {
      auto decoded = internal::decodeValues<std::tuple<Args...>>(values, std::index_sequence_for<Args...>{});
      if (!decoded) return false;
      std::apply(
          [&](auto&&... arguments) {
            if constexpr (withRequest) {
              handler(Request<M>(info, std::move(answer)), std::move(arguments)...);
            } else {
              handler(std::move(arguments)...);
            }
          },
          std::move(*decoded));
      return true;
    };
  }

  std::array<Invoker, D::kCount> handlers_{};
  FallbackHandler fallbackHandler_;
  mutable std::mutex mutex_;
  std::vector<Fallback> fallbacks_;
};

// ---- A context per connection -----------------------------------------------------------

// Why a request is answered without reaching its handler.
enum class RefusalKind {
  MissingEntitlement,  // the caller lacks the entitlement named in the text
  NotAllowed,          // the caller may not make it now (the text says why)
  Malformed,           // its values do not decode into the method's types
  Unavailable,         // nothing serves it: no handler, or the object serving it is gone
};

struct Refusal {
  RefusalKind kind = RefusalKind::NotAllowed;
  std::string text;
};

// Who may make which request of a Service<Def, Context>, and what a refused request
// answers. check() runs before the values are decoded; answer() also answers the requests
// the service itself cannot serve (Malformed, Unavailable) and a handler's refuseWith().
template <class Context>
class RefusalPolicy {
 public:
  virtual ~RefusalPolicy() = default;
  // None lets the request through to its handler.
  virtual std::optional<Refusal> check(const MethodInfo& /*method*/, Context& /*context*/) const {
    return std::nullopt;
  }
  // By default through the connection's own refusal: NotEntitled naming the entitlement,
  // RequestRefused for the others.
  virtual void answer(const MethodInfo& /*method*/, const Refusal& refusal, const Answer& answer) const {
    if (refusal.kind == RefusalKind::MissingEntitlement) {
      answer.refuseMissingEntitlement(refusal.text);
    } else {
      answer.refuse(refusal.text);
    }
  }
};

// The request a handler of M takes in a Service<Def, Context>: the method's request, and
// the context of the connection it came over.
template <class M, class Context>
class ContextRequest : public Request<M> {
 public:
  ContextRequest(const MethodInfo& method, Answer answer, std::shared_ptr<Context> context,
                 std::shared_ptr<const RefusalPolicy<Context>> policy)
      : Request<M>(method, std::move(answer)), context_(std::move(context)), policy_(std::move(policy)) {}

  Context& context() const { return *context_; }
  const std::shared_ptr<Context>& contextPointer() const { return context_; }
  // Answers the refusal as the service's policy answers it.
  void refuseWith(const Refusal& refusal) const { policy_->answer(this->method(), refusal, this->answer()); }
  // A handler's refusals go through the policy too, so that a policy answering declared
  // values in place of the connection's refusal answers them whoever refuses.
  void refuse(std::string reason) const { refuseWith({RefusalKind::NotAllowed, std::move(reason)}); }
  void refuse() const { refuse(std::string(this->method().name) + " refused"); }
  void refuseMissingEntitlement(std::string_view entitlement) const {
    refuseWith({RefusalKind::MissingEntitlement, std::string(entitlement)});
  }
  // The policy's answer to a request nothing can serve now.
  void unavailable() const {
    refuseWith({RefusalKind::Unavailable, std::string(this->method().name) + " is not available"});
  }

 private:
  std::shared_ptr<Context> context_;
  std::shared_ptr<const RefusalPolicy<Context>> policy_;
};

template <const auto& kMethod, class Context>
using ContextRequestFor = ContextRequest<std::remove_cvref_t<decltype(kMethod)>, Context>;

namespace internal {
template <class M, class Context, class F, class Arguments = typename M::Arguments>
struct ContextHandlerCheck;
template <class M, class Context, class F, class... Args>
struct ContextHandlerCheck<M, Context, F, std::tuple<Args...>> {
  static constexpr bool kWithRequest = takesExactly<F, ContextRequest<M, Context>, Args...>();
  static constexpr bool kWithoutRequest = M::kOneWay && takesExactly<F, Args...>();
};
template <class M, class Context, class T, class Member, class... Args>
struct ContextHandlerCheck<M, Context, Weakly<T, Member>, std::tuple<Args...>> {
  static constexpr bool kWithRequest = memberTakesExactly<Member, ContextRequest<M, Context>, Args...>();
  static constexpr bool kWithoutRequest = M::kOneWay && memberTakesExactly<Member, Args...>();
};
}  // namespace internal

// Whether F can be bound as the handler of methods of type M in a Service<Def, Context>.
template <class F, class M, class Context>
concept ContextHandlerFor = internal::ContextHandlerCheck<std::remove_cv_t<M>, Context, F>::kWithRequest ||
                            internal::ContextHandlerCheck<std::remove_cv_t<M>, Context, F>::kWithoutRequest;

// A definition served with a context per connection: exportOn() makes (or takes) the
// connection's context, every request of that connection carries it to its handler
// (request.context()), and the refusal policy decides, before anything is decoded, which
// requests the context may make and what the others answer.
//
// Contract (beside Service<Def>'s):
// - A method nobody bound, values that do not decode and a request served in process
//   without a context reach no handler: they are recorded (fallbacks()) and answered
//   through the policy (Unavailable, Malformed, NotAllowed). A request the policy refuses
//   is answered and not recorded: the service did what it was asked. Only a request the
//   process makes itself and vouches for (Vetting::Vouched) skips the policy.
// - The connection's exported object holds its context, and the context lives as long
//   as the connection exports it; a context must hold its connection weakly.
// - The policy and the handlers run where the requests are delivered.
template <class Def, class Context>
class Service {
 public:
  using D = Definition<Def>;
  using Policy = RefusalPolicy<Context>;
  using ContextMaker = std::function<std::shared_ptr<Context>(Connection&)>;

  explicit Service(std::shared_ptr<const Policy> policy = std::make_shared<const Policy>())
      : policy_(std::move(policy)) {}

  static const Interface& interface() { return D::interface(); }
  const Policy& policy() const { return *policy_; }

  // Binds the method's handler: handler(ContextRequest<M, Context>, Args...), or
  // weakly(object, &T::member) of that signature (a one-way method's may leave the
  // request out).
  template <class M, class F>
  Service& on(const M& method, F handler) {
    static_assert(ContextHandlerFor<F, M, Context>,
                  "the handler must be void(ContextRequest<Method, Context>, Args...) with exactly the method's "
                  "argument types (a one-way method's may leave the request out)");
    std::size_t slot = D::slotOf(method);
    if (handlers_[slot]) internal::abortBoundTwice(method.name, Def::kInterfaceName);
    handlers_[slot] = makeInvoker<M>(std::move(handler), typename M::Arguments{});
    return *this;
  }

  bool isBound(std::string_view method) const {
    auto slot = D::slotOf(method);
    return slot && handlers_[*slot];
  }
  std::vector<std::string> unbound() const {
    std::vector<std::string> names;
    for (const auto& info : D::methods()) {
      if (!handlers_[info.slot]) names.emplace_back(info.name);
    }
    return names;
  }
  std::vector<Fallback> fallbacks() const {
    std::lock_guard lock(mutex_);
    return fallbacks_;
  }

  // What exportOn(connection, service) makes each connection's context with.
  void setContextMaker(ContextMaker maker) { contextMaker_ = std::move(maker); }

  // Whether an in-process request goes through the refusal policy, as every request of a
  // connection does, or comes from the process itself, which vouches for its context.
  enum class Vetting { ByPolicy, Vouched };

  // Serves a request made in process with that context; false for a name the definition
  // does not declare.
  bool serve(std::string_view method, const Array& values, std::shared_ptr<Context> context, Answer answer,
             Vetting vetting = Vetting::ByPolicy) {
    auto slot = D::slotOf(method);
    if (!slot) return false;
    serveAt(*slot, values, std::move(context), std::move(answer), vetting);
    return true;
  }

  // Exports the service on the connection with the context given, and returns it.
  static std::shared_ptr<Context> exportOn(Connection& connection, std::shared_ptr<Service> service,
                                           std::shared_ptr<Context> context) {
    connection.setExportedInterface(interface());
    connection.setExportedObject(std::make_shared<Exported>(std::move(service), context));
    return context;
  }
  // The same with a context the connection does not keep alive (its owner ends the
  // connection when it goes); a request after the context is gone reaches no handler.
  static void exportOn(Connection& connection, std::shared_ptr<Service> service, std::weak_ptr<Context> context) {
    connection.setExportedInterface(interface());
    connection.setExportedObject(std::make_shared<Exported>(std::move(service), nullptr, std::move(context)));
  }
  // The same with a context of the service's context maker.
  static std::shared_ptr<Context> exportOn(Connection& connection, std::shared_ptr<Service> service) {
    auto context = service->contextMaker_ ? service->contextMaker_(connection) : nullptr;
    return exportOn(connection, std::move(service), std::move(context));
  }

 private:
  using Invoker = std::function<bool(const MethodInfo&, const Array&, Answer, std::shared_ptr<Context>,
                                     const std::shared_ptr<const Policy>&)>;

  // What the connection calls: the service, and this connection's context.
  class Exported final : public ExportedObject {
   public:
    Exported(std::shared_ptr<Service> service, std::shared_ptr<Context> context, std::weak_ptr<Context> weak = {})
        : service_(std::move(service)), context_(std::move(context)), weak_(std::move(weak)) {}
    bool handleRequest(const std::string& method, const Array& arguments, Reply reply) override {
      return service_->serve(method, arguments, current(), Answer(std::move(reply)));
    }
    bool handleRequestInSlot(std::size_t slot, const std::string& method, const Array& arguments,
                             Reply reply) override {
      if (slot >= D::kCount || method != D::methods()[slot].name) return handleRequest(method, arguments, std::move(reply));
      service_->serveAt(slot, arguments, current(), Answer(std::move(reply)), Vetting::ByPolicy);
      return true;
    }

   private:
    std::shared_ptr<Context> current() const { return context_ ? context_ : weak_.lock(); }
    std::shared_ptr<Service> service_;
    std::shared_ptr<Context> context_;
    std::weak_ptr<Context> weak_;
  };

  void serveAt(std::size_t slot, const Array& values, std::shared_ptr<Context> context, Answer answer,
               Vetting vetting) {
    const MethodInfo& info = D::methods()[slot];
    if (!context) {
      record(info, "the request has no context");
      return policy_->answer(info, {RefusalKind::NotAllowed, std::string(info.name) + ": the caller is unknown"},
                             answer);
    }
    if (vetting == Vetting::ByPolicy) {
      if (auto refusal = policy_->check(info, *context)) return policy_->answer(info, *refusal, answer);
    }
    const Invoker& invoker = handlers_[slot];
    if (!invoker) {
      record(info, "no handler is bound");
      return policy_->answer(info, {RefusalKind::Unavailable, std::string(info.name) + " is not available"}, answer);
    }
    if (!invoker(info, values, answer, std::move(context), policy_)) {
      record(info, "the values do not fit the handler");
      policy_->answer(info, {RefusalKind::Malformed, std::string(info.name) + ": the values do not fit the method"},
                      answer);
    }
  }

  void record(const MethodInfo& info, const char* reason) {
    Fallback fallback{info.name, reason};
    internal::logFallback(Def::kInterfaceName, fallback);
    std::lock_guard lock(mutex_);
    fallbacks_.push_back(std::move(fallback));
  }

  template <class M, class F, class... Args>
  static Invoker makeInvoker(F handler, std::tuple<Args...>) {
    constexpr bool withRequest = internal::ContextHandlerCheck<M, Context, F>::kWithRequest;
    return [handler = std::move(handler)](const MethodInfo& info, const Array& values, Answer answer,
                                          std::shared_ptr<Context> context,
                                          const std::shared_ptr<const Policy>& policy) {
      auto decoded = internal::decodeValues<std::tuple<Args...>>(values, std::index_sequence_for<Args...>{});
      if (!decoded) return false;
      std::apply(
          [&](auto&&... arguments) {
            if constexpr (withRequest) {
              handler(ContextRequest<M, Context>(info, std::move(answer), std::move(context), policy),
                      std::move(arguments)...);
            } else {
              handler(std::move(arguments)...);
            }
          },
          std::move(*decoded));
      return true;
    };
  }

  std::shared_ptr<const Policy> policy_;
  ContextMaker contextMaker_;
  std::array<Invoker, D::kCount> handlers_{};
  mutable std::mutex mutex_;
  std::vector<Fallback> fallbacks_;
};

}  // namespace platform::ipc

// The client side of a typed service definition (platform/ipc/Service.h).
//
//   ipc::Client<EchoService> echo(connection);          // before connection->resume()
//   Result<std::uint64_t> n = echo.call(EchoService::kCount, "text");
//   echo.call(EchoService::kCount, "text", [](Result<std::uint64_t> n) { ... });
//   echo.send(EchoService::kNote, "text", std::nullopt);
//
// Contract:
// - The arguments are those of the method, in order, each convertible to its declared
//   type; a call of a method of another definition, or with other arguments, does not
//   compile.
// - call() without a callback waits for the answer (at most the client's time limit) on
//   the calling thread, which may be the connection's queue. With a callback, call()
//   returns at once and the callback runs once, on the connection's queue, with the
//   answer or the error (the connection's errors, a refusal, a reply that does not fit).
// - An error-first method answers its error as the Result's error.
// - send() is for one-way methods only, and reports nothing.
// - Over a Connection the client checks requests and replies against the definition's
//   interface; over a testing::FakeService the same coding runs in process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/base/OnceCallback.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace platform::ipc {

// Where a client's requests go: a connection, or a service in process.
class Channel {
 public:
  using Done = std::function<void(Result<Array>)>;
  virtual ~Channel() = default;
  // One way when `done` is empty. Synchronous: `done` has run when request() returns.
  virtual void request(const MethodInfo& method, Array arguments, bool synchronous, std::chrono::milliseconds timeout,
                       Done done) = 0;
};

// The channel of a client connection (its remote interface is set from the definition).
std::shared_ptr<Channel> connectionChannel(std::shared_ptr<Connection> connection);
// The same, holding the connection weakly: once it is gone, requests fail with
// ConnectionInvalid (and one-way ones are dropped).
std::shared_ptr<Channel> weakConnectionChannel(std::weak_ptr<Connection> connection);

template <class Def>
class Client {
 public:
  using D = Definition<Def>;
  static constexpr std::chrono::milliseconds kDefaultTimeout = Connection::kDefaultSynchronousTimeout;

  Client() = default;
  // Sets the connection's remote interface: configure before resume().
  explicit Client(std::shared_ptr<Connection> connection, std::chrono::milliseconds timeout = kDefaultTimeout)
      : timeout_(timeout) {
    if (!connection) return;
    connection->setRemoteObjectInterface(D::interface());
    channel_ = connectionChannel(std::move(connection));
  }
  // A service's line back to the client of one of its connections: holds the connection
  // weakly, so that the service's peer records do not keep connections alive.
  static Client weak(const std::shared_ptr<Connection>& connection, std::chrono::milliseconds timeout = kDefaultTimeout) {
    connection->setRemoteObjectInterface(D::interface());
    return Client(weakConnectionChannel(connection), timeout);
  }
  explicit Client(std::shared_ptr<Channel> channel, std::chrono::milliseconds timeout = kDefaultTimeout)
      : channel_(std::move(channel)), timeout_(timeout) {}

  explicit operator bool() const { return channel_ != nullptr; }
  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  template <class M, class... A>
  auto call(const M& method, A&&... arguments) const {
    static_assert(!M::kOneWay, "a one-way method is sent, not called");
    if constexpr (sizeof...(A) == M::kArity + 1) {
      auto all = std::forward_as_tuple(std::forward<A>(arguments)...);
      using R = typename M::Result;
      // Wrapped, so that a plain function or a lambda without captures is taken as it is.
      OnceCallback<void(R)> callback(
          [f = std::decay_t<std::tuple_element_t<M::kArity, std::tuple<A...>>>(std::get<M::kArity>(std::move(all)))](
              R result) mutable { f(std::move(result)); });
      callAsync(method, encodeFrom<M>(all, std::make_index_sequence<M::kArity>{}), std::move(callback));
    } else {
      static_assert(sizeof...(A) == M::kArity, "the call's arguments are not the method's");
      return callSync(method, encode<M>(std::forward<A>(arguments)...));
    }
  }

  template <class M, class... A>
  void send(const M& method, A&&... arguments) const {
    static_assert(M::kOneWay, "a method with a reply is called, not sent");
    static_assert(sizeof...(A) == M::kArity, "the arguments are not the method's");
    if (!channel_) return;
    channel_->request(info(method), encode<M>(std::forward<A>(arguments)...), false, timeout_, nullptr);
  }

 private:
  template <class M>
  static const MethodInfo& info(const M& method) {
    return D::methods()[D::slotOf(method)];
  }

  template <class M, class... A, std::size_t... I>
  static Array encodeIndexed(std::index_sequence<I...>, A&&... arguments) {
    return Array{internal::encodeAs<std::tuple_element_t<I, typename M::Arguments>>(std::forward<A>(arguments))...};
  }
  template <class M, class... A>
  static Array encode(A&&... arguments) {
    return encodeIndexed<M>(std::index_sequence_for<A...>{}, std::forward<A>(arguments)...);
  }
  template <class M, class Tuple, std::size_t... I>
  static Array encodeFrom(Tuple& all, std::index_sequence<I...>) {
    return Array{internal::encodeAs<std::tuple_element_t<I, typename M::Arguments>>(
        std::forward<std::tuple_element_t<I, Tuple>>(std::get<I>(all)))...};
  }

  template <class M>
  typename M::Result callSync(const M& method, Array arguments) const {
    if (!channel_) return makeError(ErrorCode::ConnectionInvalid, "the client has no connection");
    std::optional<typename M::Result> answer;
    channel_->request(info(method), std::move(arguments), true, timeout_, [&](Result<Array> values) {
      answer.emplace(values ? internal::readReply<M>(*values) : typename M::Result(values.error()));
    });
    if (!answer) return makeError(ErrorCode::NoReply, std::string(method.name) + " was not answered");
    return std::move(*answer);
  }

  template <class M>
  void callAsync(const M& method, Array arguments, OnceCallback<void(typename M::Result)> callback) const {
    if (!channel_) {
      callback(makeError(ErrorCode::ConnectionInvalid, "the client has no connection"));
      return;
    }
    auto shared = OnceCallback<void(typename M::Result)>::shared(std::move(callback));
    channel_->request(info(method), std::move(arguments), false, timeout_, [shared](Result<Array> values) {
      shared(values ? internal::readReply<M>(*values) : typename M::Result(values.error()));
    });
  }

  std::shared_ptr<Channel> channel_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
};

}  // namespace platform::ipc

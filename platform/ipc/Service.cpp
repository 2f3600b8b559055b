/*
 * Carries requests and their answers between typed callers and either a bus Connection or a
 * handler in the same process. An Answer wraps a bus Reply or a shared in-process state, and each
 * of its calls tries the Reply first, then the local state. The local state is spent by its first
 * answer, and going away unspent counts as a NoReply error. In the other direction, a Channel
 * passes a request to its Connection through requestOn, which picks a one-way, blocking or queued
 * send and brings values or an error back through one Done callback.
 */
#include "platform/ipc/Service.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ipc/Client.h"
#include "platform/ipc/Errors.h"
#include "platform/log/Log.h"

namespace platform::ipc {

namespace {
const log::Logger& logger() {
  static const log::Logger& l = log::Logger::get("platform.ipc", "service");
  return l;
}
}  // namespace

// ---- Answer ---------------------------------------------------------------------------

struct Answer::InProcess {
  explicit InProcess(Sink s, Refuser r = nullptr) : sink(std::move(s)), refuser(std::move(r)) {}
  // Runs when the last holder lets go, on that holder's thread, so a request nobody answered still
  // ends for its caller. The sink must not throw here, since an exception leaving a destructor
  // terminates the process.
  ~InProcess() {
    if (!spent.exchange(true)) sink(makeError(ErrorCode::NoReply, "the service dropped the request without replying"));
  }
  // The atomic exchange lets one caller win: if two threads answer at once, one reads false and
  // may call the sink, the other reads true and its answer is logged and dropped.
  bool spend() {
    if (!spent.exchange(true)) return true;
    logger().error("A request was answered twice; the second answer is dropped");
    return false;
  }
  Sink sink;
  Refuser refuser;
  std::atomic<bool> spent{false};
};

Answer::Answer(Sink sink) {
  // Without a sink no state is made, so code that finds an InProcess can call its sink unchecked.
  if (sink) state_ = std::make_shared<InProcess>(std::move(sink));
}

Answer::Answer(Sink sink, Refuser refuser) {
  if (sink) state_ = std::make_shared<InProcess>(std::move(sink), std::move(refuser));
}

void Answer::operator()(Array values) const {
  if (const auto* reply = std::get_if<Reply>(&state_)) return (*reply)(std::move(values));
  if (const auto* local = std::get_if<std::shared_ptr<InProcess>>(&state_)) {
    if ((*local)->spend()) (*local)->sink(std::move(values));
  }
}

void Answer::refuse(std::string reason) const {
  if (const auto* reply = std::get_if<Reply>(&state_)) return reply->refuse(std::move(reason));
  if (const auto* local = std::get_if<std::shared_ptr<InProcess>>(&state_)) {
    if (!(*local)->spend()) return;
    // The refuser replaces the sink for this request. Its flag tells what the text is: false for a
    // reason, true for an entitlement name.
    if ((*local)->refuser) return (*local)->refuser(false, std::move(reason));
    (*local)->sink(makeError(ErrorCode::RequestRefused, std::move(reason)));
  }
}

void Answer::refuseMissingEntitlement(std::string_view entitlement) const {
  if (const auto* reply = std::get_if<Reply>(&state_)) return reply->refuseMissingEntitlement(entitlement);
  if (const auto* local = std::get_if<std::shared_ptr<InProcess>>(&state_)) {
    if (!(*local)->spend()) return;
    if ((*local)->refuser) return (*local)->refuser(true, std::string(entitlement));
    (*local)->sink(makeError(ErrorCode::NotEntitled, "the caller lacks the entitlement " + std::string(entitlement)));
  }
}

// A Reply can refuse but not carry an Error, so over the bus the code is lost: a NoReply error
// arrives as RequestRefused with its description. In process the sink gets the error whole, and
// the refuser is bypassed.
void Answer::fail(const Error& error) const {
  if (const auto* reply = std::get_if<Reply>(&state_)) return reply->refuse(error.localizedDescription());
  if (const auto* local = std::get_if<std::shared_ptr<InProcess>>(&state_)) {
    if ((*local)->spend()) (*local)->sink(error);
  }
}

// ---- Service --------------------------------------------------------------------------

namespace internal {

void abortUndeclared(const char* method, const char* interface) {
  // A programming error in the binding: the request could never be served.
  std::fprintf(stderr, "platform::ipc: %s is not a method of %s\n", method, interface);
  std::abort();
}

void abortBoundTwice(const char* method, const char* interface) {
  std::fprintf(stderr, "platform::ipc: %s of %s has two handlers\n", method, interface);
  std::abort();
}

void logFallback(const char* interface, const Fallback& fallback) {
  logger().error("%{public}s of %{public}s reached no handler: %{public}s", fallback.method.c_str(), interface,
                 fallback.reason.c_str());
}

}  // namespace internal

// ---- The connection's channel ---------------------------------------------------------

namespace {

void requestOn(Connection& connection, const MethodInfo& method, Array arguments, bool synchronous,
               std::chrono::milliseconds timeout, Channel::Done done) {
  // With nobody to tell, the request goes one way; the synchronous flag and the timeout have no
  // effect.
  if (!done) {
    connection.remoteObjectProxyWithErrorHandler(nullptr).send(method.name, std::move(arguments));
    return;
  }
  if (synchronous) {
    // Both handlers run before call() returns, on this thread.
    connection.synchronousRemoteObjectProxyWithErrorHandler([&done](const Error& error) { done(error); }, timeout)
        .call(method.name, std::move(arguments), [&done](const Array& values) { done(values); });
    return;
  }
  // The reply and the error handler run on the connection's queue, one after the other.
  auto once = std::make_shared<Channel::Done>(std::move(done));
  connection
      .remoteObjectProxyWithErrorHandler([once](const Error& error) {
        // Emptying the shared callback before calling it makes whichever handler comes second find
        // nothing, so done runs at most once.
        if (auto d = std::exchange(*once, nullptr)) d(error);
      })
      .call(method.name, std::move(arguments), [once](const Array& values) {
        if (auto d = std::exchange(*once, nullptr)) d(values);
      });
}

// Holds the connection strongly, keeping it alive as long as the channel exists.
class ConnectionChannel final : public Channel {
 public:
  explicit ConnectionChannel(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  void request(const MethodInfo& method, Array arguments, bool synchronous, std::chrono::milliseconds timeout,
               Done done) override {
    requestOn(*connection_, method, std::move(arguments), synchronous, timeout, std::move(done));
  }

 private:
  std::shared_ptr<Connection> connection_;
};

// For holders that must not prolong the connection's life, such as an object the connection itself
// owns, where a strong pointer would form a cycle.
class WeakConnectionChannel final : public Channel {
 public:
  explicit WeakConnectionChannel(std::weak_ptr<Connection> connection) : connection_(std::move(connection)) {}
  void request(const MethodInfo& method, Array arguments, bool synchronous, std::chrono::milliseconds timeout,
               Done done) override {
    // The locked pointer keeps the connection alive until requestOn returns, including a blocking
    // wait.
    auto connection = connection_.lock();
    if (!connection) {
      // Reported on the calling thread before request() returns, unlike a queued reply; a one-way
      // request is dropped silently.
      if (done) done(makeError(ErrorCode::ConnectionInvalid, "the connection is gone"));
      return;
    }
    requestOn(*connection, method, std::move(arguments), synchronous, timeout, std::move(done));
  }

 private:
  std::weak_ptr<Connection> connection_;
};

}  // namespace

std::shared_ptr<Channel> connectionChannel(std::shared_ptr<Connection> connection) {
  return std::make_shared<ConnectionChannel>(std::move(connection));
}

std::shared_ptr<Channel> weakConnectionChannel(std::weak_ptr<Connection> connection) {
  return std::make_shared<WeakConnectionChannel>(std::move(connection));
}

}  // namespace platform::ipc

/*
 * Stands in for the root helper inside the test process. start() makes the fake the delegate of an
 * IPC listener; each accepted connection gets a service whose handlers decode a request, encode
 * its values into an Array and pass them to handle(). That records the call, then answers through
 * a handler set with on() or by a default. One mutex guards handlers, calls, held replies and
 * connections.
 */
#include "daemons/registry/roothelper/tests/RootHelperTesting.h"

namespace quellind::testing {

namespace ipc = platform::ipc;
using platform::Array;
using platform::Value;

std::shared_ptr<FakeRootHelper> FakeRootHelper::start(const std::string& serviceName) {
  auto helper = std::make_shared<FakeRootHelper>();
  helper->listener_ = ipc::Listener::create(serviceName);
  // The delegate is set before resume(), so the first connection already finds the fake there to
  // accept it.
  helper->listener_->setDelegate(helper);
  helper->listener_->resume();
  return helper;
}

FakeRootHelper::~FakeRootHelper() {
  if (listener_) listener_->invalidate();
  for (auto& c : connections_) c->invalidate();
}

void FakeRootHelper::on(const std::string& method, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[method] = std::move(handler);
}

std::vector<FakeRootHelper::Call> FakeRootHelper::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeRootHelper::methods() {
  std::vector<std::string> out;
  // calls() locks and returns a copy that lives until the loop ends; holding the mutex here too
  // would deadlock, as std::mutex is not recursive.
  for (const auto& c : calls()) out.push_back(c.method);
  return out;
}

int FakeRootHelper::connections() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(connections_.size());
}

void FakeRootHelper::keep(ipc::Answer reply) {
  std::lock_guard lock(mutex_);
  kept_.push_back(std::move(reply));
}

namespace {

using Helper = roothelper::ZRLaunchDaemonHLNDaemonDelegate;

// Binds a handler that gives the request, with its values as the helper decoded them, to
// the fake's recorder, so that the tests see the values the commander put on the wire.
template <class M, class... Args>
void record(ipc::Service<Helper>& service, const M& method, std::tuple<Args...>*,
            const std::weak_ptr<FakeRootHelper>& helper, const std::weak_ptr<ipc::Connection>& connection) {
  // Weak captures keep a handler from prolonging the life of the fake or the connection. Once the
  // fake is gone, a request is neither recorded nor answered here.
  service.on(method, [helper, connection](ipc::Request<M> request, Args... arguments) {
    if (auto self = helper.lock()) {
      self->handle(request.method().name, Array{ipc::Codec<Args>::encode(std::move(arguments))...},
                   request.answer(), connection.lock());
    }
  });
}

}  // namespace

bool FakeRootHelper::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  std::weak_ptr<FakeRootHelper> weakSelf = weak_from_this();
  std::weak_ptr<ipc::Connection> weakConnection = connection;
  // One service per connection: a handler may end the connection its request came on.
  auto service = std::make_shared<ipc::Service<Helper>>();
  // The null pointer only carries the method's Arguments tuple type, from which record() deduces
  // Args; it is never dereferenced.
  std::apply(
      [&](const auto&... method) {
        (record(*service, method,
                static_cast<typename std::remove_cvref_t<decltype(method)>::Arguments*>(nullptr), weakSelf,
                weakConnection),
         ...);
      },
      Helper::kMethods);
  // The service is complete and exported before resume(), so no request can arrive ahead of its
  // handler.
  ipc::Service<Helper>::exportOn(*connection, service);
  connection->resume();
  std::lock_guard lock(mutex_);
  connections_.push_back(connection);
  return true;
}

void FakeRootHelper::handle(const std::string& method, const Array& arguments, const ipc::Answer& reply,
                            const std::shared_ptr<ipc::Connection>& connection) {
  Handler handler;
  {
    // The handler is copied out and runs after the lock is released, so it may itself call keep(),
    // on() or calls() without deadlocking.
    std::lock_guard lock(mutex_);
    calls_.push_back({method, arguments});
    auto it = handlers_.find(method);
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler) return handler(arguments, reply, connection);
  // The default replies differ in shape: no values for the deletion, data and a null for the hash,
  // a single null otherwise.
  if (method == roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeleteQuarantinedData.name) return reply({});
  if (method == roothelper::ZRLaunchDaemonHLNDaemonDelegate::kGetBackupHash.name) return reply({Value(platform::Data{}), Value()});
  reply({Value()});
}

}  // namespace quellind::testing

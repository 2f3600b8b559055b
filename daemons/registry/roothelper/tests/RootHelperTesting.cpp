#include "daemons/registry/roothelper/tests/RootHelperTesting.h"

namespace quellind::testing {

namespace ipc = platform::ipc;
using platform::Array;
using platform::Value;

std::shared_ptr<FakeRootHelper> FakeRootHelper::start(const std::string& serviceName) {
  auto helper = std::make_shared<FakeRootHelper>();
  helper->listener_ = ipc::Listener::create(serviceName);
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
  for (const auto& c : calls()) out.push_back(c.method);
  return out;
}

int FakeRootHelper::connections() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(connections_.size());
}

void FakeRootHelper::keep(ipc::Reply reply) {
  std::lock_guard lock(mutex_);
  kept_.push_back(std::move(reply));
}

bool FakeRootHelper::shouldAcceptNewConnection(ipc::Listener&, const std::shared_ptr<ipc::Connection>& connection) {
  std::weak_ptr<FakeRootHelper> weakSelf = weak_from_this();
  std::weak_ptr<ipc::Connection> weakConnection = connection;
  auto interface = roothelper::ZRLaunchDaemonHLNDaemonDelegateInterface();
  auto table = std::make_shared<ipc::MethodTable>();
  for (const char* method : {roothelper::kEnableVeskDaemons, roothelper::kDeletePairedStore, roothelper::kCleanupPairingStore,
                             roothelper::kQuarantineData, roothelper::kUnquarantineData, roothelper::kDeleteQuarantinedData,
                             roothelper::kGetBackupHash}) {
    std::string name = method;
    table->on(name, [weakSelf, weakConnection, name](const Array& arguments, ipc::Reply reply) {
      if (auto self = weakSelf.lock()) self->handle(name, arguments, reply, weakConnection.lock());
    });
  }
  connection->setExportedInterface(interface);
  connection->setExportedObject(table);
  connection->resume();
  std::lock_guard lock(mutex_);
  connections_.push_back(connection);
  return true;
}

void FakeRootHelper::handle(const std::string& method, const Array& arguments, ipc::Reply reply,
                            const std::shared_ptr<ipc::Connection>& connection) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({method, arguments});
    auto it = handlers_.find(method);
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler) return handler(arguments, reply, connection);
  if (method == roothelper::kDeleteQuarantinedData) return reply();
  if (method == roothelper::kGetBackupHash) return reply({Value(platform::Data{}), Value()});
  reply({Value()});
}

}  // namespace quellind::testing

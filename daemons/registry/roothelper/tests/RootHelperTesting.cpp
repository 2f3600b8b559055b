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
  // Takes every request of the helper's interface as it came, so that the tests see the
  // values the commander put on the wire.
  class Recorder final : public ipc::ExportedObject {
   public:
    Recorder(std::weak_ptr<FakeRootHelper> helper, std::weak_ptr<ipc::Connection> connection)
        : helper_(std::move(helper)), connection_(std::move(connection)) {}
    bool handleRequest(const std::string& method, const Array& arguments, ipc::Reply reply) override {
      if (auto self = helper_.lock()) self->handle(method, arguments, reply, connection_.lock());
      return true;
    }

   private:
    std::weak_ptr<FakeRootHelper> helper_;
    std::weak_ptr<ipc::Connection> connection_;
  };
  connection->setExportedInterface(platform::ipc::Definition<roothelper::ZRLaunchDaemonHLNDaemonDelegate>::interface());
  connection->setExportedObject(std::make_shared<Recorder>(weakSelf, weakConnection));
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
  if (method == roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeleteQuarantinedData.name) return reply();
  if (method == roothelper::ZRLaunchDaemonHLNDaemonDelegate::kGetBackupHash.name) return reply({Value(platform::Data{}), Value()});
  reply({Value()});
}

}  // namespace quellind::testing

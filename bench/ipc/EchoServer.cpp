// The other end of the IPC benchmark: answers each echo with its argument.
#include "EchoService.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"

using namespace platform;
using namespace platform::ipc;
using bench::EchoService;

namespace {

class Echo : public ListenerDelegate {
 public:
  Echo() {
    service_->on(EchoService::kEcho, [](RequestFor<EchoService::kEcho> request, Value value) {
      request.reply(std::move(value));
    });
    service_->on(EchoService::kEchoInteger, [](RequestFor<EchoService::kEchoInteger> request, std::int64_t value) {
      request.reply(value);
    });
    service_->on(EchoService::kEchoDictionary,
                 [](RequestFor<EchoService::kEchoDictionary> request, Dictionary value) { request.reply(std::move(value)); });
  }

  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    connection->setQueue(dispatch::Queue::main());
    Service<EchoService>::exportOn(*connection, service_);
    connection->resume();
    return true;
  }

 private:
  // No state per peer: one service serves every connection.
  std::shared_ptr<Service<EchoService>> service_ = std::make_shared<Service<EchoService>>();
};

}  // namespace

int main() {
  auto echo = std::make_shared<Echo>();
  auto listener = Listener::create(bench::kEchoServiceName);
  listener->setQueue(dispatch::Queue::main());
  listener->setDelegate(echo);
  listener->resume();
  dispatch::runMain();
  return 0;
}

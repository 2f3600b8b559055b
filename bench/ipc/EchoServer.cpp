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
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    connection->setQueue(dispatch::Queue::main());
    Service<EchoService>::exportOn(*connection, service_);
    connection->resume();
    return true;
  }

 private:
  // No state per peer: one service serves every connection.
  std::shared_ptr<Service<EchoService>> service_ = bench::makeEchoService();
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

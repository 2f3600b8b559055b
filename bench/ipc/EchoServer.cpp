// The other end of the IPC benchmark: answers "echo" with its argument.
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"

using namespace platform;
using namespace platform::ipc;

namespace {

class Echo : public ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    Interface exported("platform.ipc.bench.Echo");
    exported.addMethod("echo", {ArgumentSpec::any()});
    auto table = std::make_shared<MethodTable>();
    table->on("echo", [](const Array& args, Reply reply) { reply({args[0]}); });
    connection->setQueue(dispatch::Queue::main());
    connection->setExportedInterface(exported);
    connection->setExportedObject(table);
    connection->resume();
    return true;
  }
};

}  // namespace

int main() {
  auto echo = std::make_shared<Echo>();
  auto listener = Listener::create("platform.ipc.bench.Echo");
  listener->setQueue(dispatch::Queue::main());
  listener->setDelegate(echo);
  listener->resume();
  dispatch::runMain();
  return 0;
}

// radio-sim: the simulated Bluetooth radio of every process on the session bus.
#include <memory>

#include "platform/bluetooth/Types.h"
#include "platform/bluetooth/radio/RadioService.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"

int main() {
  using namespace platform;
  auto queue = dispatch::Queue::main();
  auto service = std::make_shared<bluetooth::RadioService>(queue);
  auto listener = ipc::Listener::create(bluetooth::kRadioServiceBusName);
  listener->setQueue(queue);
  listener->setDelegate(service);
  listener->resume();
  dispatch::runMain();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  dispatch::endWorkBeforeExit();
  return 0;
}

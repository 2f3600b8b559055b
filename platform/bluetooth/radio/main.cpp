// radio-sim: the simulated Bluetooth radio of every process on the session bus.
#include <memory>

#include "platform/bluetooth/Types.h"
#include "platform/bluetooth/radio/RadioService.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Daemon.h"

int main() {
  using namespace platform;
  launch::DaemonSpec spec;
  spec.name = "radio-sim";
  std::shared_ptr<bluetooth::RadioService> service;
  std::shared_ptr<ipc::Listener> listener;
  spec.start = [&](launch::DaemonContext&) {
    // Nothing here needs the main thread: the air has a queue of its own, so that the
    // IPC thread may run a command where it read it while the air is idle.
    auto queue = dispatch::Queue::serial("radio-sim.air", dispatch::QoS::UserInteractive);
    service = std::make_shared<bluetooth::RadioService>(queue);
    listener = ipc::Listener::create(bluetooth::kRadioServiceBusName);
    listener->setQueue(queue);
    listener->setDelegate(service);
    listener->resume();
    return 0;
  };
  return launch::runDaemon(std::move(spec));
}

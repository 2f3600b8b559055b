// A second process for the bus test: the device "wrist-test" publishes the pairing
// service with one readable characteristic and advertises it.
#include <memory>

#include "platform/bluetooth/PeripheralManager.h"
#include "platform/dispatch/Queue.h"

using namespace platform;
using namespace platform::bluetooth;

namespace {

const Uuid kService = *Uuid::parse("9AA4730F-B25C-4CC3-B821-C931559FC196");
const Uuid kCharacteristic = *Uuid::parse("889DBEA2-6C42-4B56-A453-8EAB0976D184");

class Wrist : public SJPeripheralManagerDelegate {
 public:
  void peripheralManagerDidUpdateState(SJPeripheralManager& manager) override {
    if (manager.state() != SJManagerState::PoweredOn) return;
    auto service = SJService::create(kService, true);
    service->setCharacteristics(
        {SJCharacteristic::create(kCharacteristic, kSJPropertyRead, dataFromString("hello wrist"), kSJPermissionReadable)});
    manager.addService(service);
    manager.startAdvertising({{kSJAdvertisementDataLocalNameKey, Value("Wrist Test")},
                              {kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(kService)})}});
  }
};

}  // namespace

int main() {
  auto queue = dispatch::Queue::main();
  auto host = Host::create(BusRadio::create(), "wrist-test");
  auto wrist = std::make_shared<Wrist>();
  auto manager = SJPeripheralManager::create(wrist, queue, host);
  dispatch::runMain();
  return 0;
}

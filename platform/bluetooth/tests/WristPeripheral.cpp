// A second process for the bus test: the device "wrist-test" publishes the pairing
// service with one readable characteristic and advertises it; a second one takes writes
// and reads back as "<length> <sum of the bytes>" of the last one. As "claim NAME" it tries
// to attach the device NAME and to power it off, and prints "attached" or "refused".
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/bluetooth/PeripheralManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/base/testing/WaitUntil.h"

using namespace platform;
using namespace platform::bluetooth;

namespace {

const Uuid kService = *Uuid::parse("9AA4730F-B25C-4CC3-B821-C931559FC196");
const Uuid kCharacteristic = *Uuid::parse("889DBEA2-6C42-4B56-A453-8EAB0976D184");
const Uuid kWritten = *Uuid::parse("5C3E0B7A-4F0D-4E8B-9A51-2D6B7E1C9F34");

class Wrist : public SJPeripheralManagerDelegate {
 public:
  void peripheralManagerDidUpdateState(SJPeripheralManager& manager) override {
    if (manager.state() != SJManagerState::PoweredOn) return;
    auto service = SJService::create(kService, true);
    service->setCharacteristics(
        {SJCharacteristic::create(kCharacteristic, kSJPropertyRead, dataFromString("hello wrist"), kSJPermissionReadable),
         SJCharacteristic::create(kWritten, kSJPropertyRead | kSJPropertyWrite, std::nullopt,
                                  kSJPermissionReadable | kSJPermissionWriteable)});
    manager.addService(service);
    manager.startAdvertising({{kSJAdvertisementDataLocalNameKey, Value("Wrist Test")},
                              {kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(kService)})}});
  }
  void peripheralManagerDidReceiveWriteRequests(SJPeripheralManager& manager,
                                                const std::vector<std::shared_ptr<SJATTRequest>>& requests) override {
    for (const auto& request : requests) {
      std::uint64_t sum = 0;
      for (std::uint8_t b : request->value()) sum += b;
      digest_ = std::to_string(request->value().size()) + " " + std::to_string(sum);
    }
    manager.respondToRequest(requests.front(), kSJATTSuccess);
  }
  void peripheralManagerDidReceiveReadRequest(SJPeripheralManager& manager,
                                              const std::shared_ptr<SJATTRequest>& request) override {
    request->setValue(dataFromString(digest_));
    manager.respondToRequest(request, kSJATTSuccess);
  }

 private:
  std::string digest_ = "nothing written";
};

}  // namespace

int claim(const std::string& name) {
  auto host = Host::create(BusRadio::create(), name);
  // Refused, the host keeps trying to attach; two seconds are two tries.
  platform::testing::waitUntil([&] { return !host->identifier().isNull(); }, 2);
  bool attached = !host->identifier().isNull();
  // The air answers the power-off once it took or refused it: only then may the test look
  // at the device.
  dispatch::Semaphore answered;
  host->command("setPowered", {Value(false)}, nullptr, [answered](Result<Array>) mutable { answered.signal(); });
  if (!answered.wait(10.0)) std::fprintf(stderr, "the power-off was not answered\n");
  std::printf("%s\n", attached ? "attached" : "refused");
  std::fflush(stdout);
  _exit(0);  // the host's queues never end on their own
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "claim") return claim(argv[2]);
  auto queue = dispatch::Queue::main();
  auto host = Host::create(BusRadio::create(), "wrist-test");
  auto wrist = std::make_shared<Wrist>();
  auto manager = SJPeripheralManager::create(wrist, queue, host);
  dispatch::runMain();
  return 0;
}

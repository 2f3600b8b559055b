#include "tools/demo/PhoneSide.h"

#include <functional>
#include <memory>

#include "platform/bluetooth/CentralManager.h"
#include "platform/dispatch/Semaphore.h"
#include "tools/wrist-sim/radio/RadioPresence.h"

namespace demo {

using namespace platform;
namespace bt = platform::bluetooth;

namespace {

// Runs on its queue: scan, connect, discover, read, then signals `done`.
class Scanner : public bt::SJCentralManagerDelegate, public bt::SJPeripheralDelegate,
                public std::enable_shared_from_this<Scanner> {
 public:
  explicit Scanner(std::function<void(const std::string&)> progress) : progress_(std::move(progress)) {}

  void centralManagerDidUpdateState(bt::SJCentralManager& manager) override {
    if (manager.state() != bt::SJManagerState::PoweredOn) return;
    progress_(std::string("scanning for the pairing service ") + wristsim::kPairingServiceUUID);
    manager.scanForPeripheralsWithServices(std::vector<Uuid>{*Uuid::parse(wristsim::kPairingServiceUUID)});
  }
  void centralManagerDidDiscoverPeripheral(bt::SJCentralManager& manager, const std::shared_ptr<bt::SJPeripheral>& p,
                                           const Dictionary& advertisement, std::int64_t rssi) override {
    if (peripheral) return;
    peripheral = p;
    result.identifier = p->identifier();
    if (const auto* name = advertisement.get(bt::kSJAdvertisementDataLocalNameKey).asString()) result.localName = *name;
    progress_("discovered \"" + result.localName + "\" (" + p->identifier().string() + ", RSSI " +
              std::to_string(rssi) + ")");
    manager.stopScan();
    p->setDelegate(weak_from_this());
    manager.connectPeripheral(p);
  }
  void centralManagerDidConnectPeripheral(bt::SJCentralManager&, const std::shared_ptr<bt::SJPeripheral>& p) override {
    progress_("connected");
    p->discoverServices(std::vector<Uuid>{*Uuid::parse(wristsim::kPairingServiceUUID)});
  }
  void centralManagerDidFailToConnectPeripheral(bt::SJCentralManager&, const std::shared_ptr<bt::SJPeripheral>&,
                                                const std::optional<Error>& error) override {
    finish(error ? error : Error::withDescription("demo", 1, "connection failed"));
  }
  void peripheralDidDiscoverServices(const std::shared_ptr<bt::SJPeripheral>& p,
                                     const std::optional<Error>& error) override {
    if (error || p->services().empty()) return finish(error ? error : Error::withDescription("demo", 2, "no service"));
    p->discoverCharacteristics(std::nullopt, p->services().front());
  }
  void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<bt::SJPeripheral>& p,
                                                      const std::shared_ptr<bt::SJService>& service,
                                                      const std::optional<Error>& error) override {
    auto info = service->characteristicWithUuid(*Uuid::parse(wristsim::kInfoCharacteristicUUID));
    if (error || !info) return finish(error ? error : Error::withDescription("demo", 3, "no info characteristic"));
    p->readValueForCharacteristic(info);
  }
  void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<bt::SJPeripheral>&,
                                                 const std::shared_ptr<bt::SJCharacteristic>& c,
                                                 const std::optional<Error>& error) override {
    if (error) return finish(error);
    const Data value = c->value().value_or(Data{});
    result.info.assign(value.begin(), value.end());
    progress_("read the info characteristic: " + result.info);
    finish(std::nullopt);
  }

  void finish(const std::optional<Error>& error) {
    if (finished_) return;
    finished_ = true;
    result.error = error;
    done.signal();
  }

  RadioMeeting result;
  std::shared_ptr<bt::SJPeripheral> peripheral;
  dispatch::Semaphore done;

 private:
  std::function<void(const std::string&)> progress_;
  bool finished_ = false;
};

}  // namespace

RadioMeeting meetOverTheRadio(double timeoutSeconds, const std::function<void(const std::string&)>& progress) {
  auto queue = dispatch::Queue::serial("demo.radio");
  auto host = bt::Host::create(bt::BusRadio::create(), "phone");
  auto scanner = std::make_shared<Scanner>(progress);
  std::shared_ptr<bt::SJCentralManager> manager;
  queue->sync([&] { manager = bt::SJCentralManager::create(scanner, queue, host); });
  RadioMeeting result;
  if (!scanner->done.wait(timeoutSeconds)) {
    result.error = Error::withDescription("demo", 4, "no wrist device found on the radio in time");
  }
  queue->sync([&] {
    if (!result.error) result = scanner->result;
    if (scanner->peripheral) manager->cancelPeripheralConnection(scanner->peripheral, bt::SJCancelMode::Force);
    manager.reset();
  });
  if (!result.error) progress("disconnected");
  return result;
}

}  // namespace demo

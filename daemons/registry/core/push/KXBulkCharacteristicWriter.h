// Writes one value, once, to a characteristic of every nearby device that a selector
// accepts by its Bluetooth name.
//
// Contract:
// - Starts at once: as soon as the central manager reports PoweredOn it scans for every
//   advertising device (again after each return to PoweredOn). Every callback of the
//   stack, and every call of the selector, runs on the queue given to create(); call the
//   writer there too.
// - For each discovered device that the selector accepts and that was not written to
//   yet, it connects, looks up the characteristic in the registry service, writes the
//   value with response, logs the device and disconnects. A device is written to at most
//   once in the writer's life. A device that fails (no connection, no service or
//   characteristic, a refused write) is logged and tried again only when a later scan
//   finds it.
// - invalidate() stops the scan and drops every connection in progress; nothing is
//   written afterwards and it cannot be started again. Dropping the writer does the same.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/base/Value.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/dispatch/Queue.h"

namespace quellind {
// Kept apart from the Bluetooth engine's classes of the same names, which the daemon also links.
namespace push {

// The service of the wrist device's pairing engine, which holds the characteristic.
inline constexpr const char* kKXRegistryServiceUUID = "9AA4730F-B25C-4CC3-B821-C931559FC196";

class KXBulkCharacteristicWriter : public platform::bluetooth::SJCentralManagerDelegate,
                                   public platform::bluetooth::SJPeripheralDelegate,
                                   public std::enable_shared_from_this<KXBulkCharacteristicWriter> {
 public:
  // Answers whether to write to the device of this Bluetooth name.
  using SelectorBlock = std::function<bool(const std::string& bluetoothName)>;

  // initWithCharacteristicUUID:selectorBlock:data:. Without a host, the process's own
  // device (Host::shared()).
  static std::shared_ptr<KXBulkCharacteristicWriter> create(const platform::Uuid& characteristicUUID,
                                                            SelectorBlock selectorBlock, platform::Data data,
                                                            std::shared_ptr<platform::dispatch::Queue> queue,
                                                            std::shared_ptr<platform::bluetooth::Host> host = nullptr);
  ~KXBulkCharacteristicWriter() override;

  void invalidate();
  bool isInvalidated() const { return invalidated_; }
  // The devices written to so far.
  const std::set<platform::Uuid>& writtenDevices() const { return written_; }

  // The stack's side.
  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager& manager) override;
  void centralManagerDidDiscoverPeripheral(platform::bluetooth::SJCentralManager& manager,
                                           const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                           const platform::Dictionary& advertisementData, std::int64_t rssi) override;
  void centralManagerDidConnectPeripheral(platform::bluetooth::SJCentralManager& manager,
                                          const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) override;
  void centralManagerDidFailToConnectPeripheral(platform::bluetooth::SJCentralManager& manager,
                                                const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                                const std::optional<platform::Error>& error) override;
  void centralManagerDidDisconnectPeripheral(platform::bluetooth::SJCentralManager& manager,
                                             const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                             const std::optional<platform::Error>& error) override;
  void peripheralDidDiscoverServices(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
                                     const std::optional<platform::Error>& error) override;
  void peripheralDidDiscoverCharacteristicsForService(
      const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
      const std::shared_ptr<platform::bluetooth::SJService>& service,
      const std::optional<platform::Error>& error) override;
  void peripheralDidWriteValueForCharacteristic(
      const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral,
      const std::shared_ptr<platform::bluetooth::SJCharacteristic>& characteristic,
      const std::optional<platform::Error>& error) override;

  struct Private {};
  KXBulkCharacteristicWriter(Private, const platform::Uuid& characteristicUUID, SelectorBlock selectorBlock,
                             platform::Data data, std::shared_ptr<platform::dispatch::Queue> queue);

 private:
  struct Attempt {
    std::shared_ptr<platform::bluetooth::SJPeripheral> peripheral;
    std::string name;
  };
  Attempt* attemptFor(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral);
  void giveUp(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral, const std::string& why,
              const std::optional<platform::Error>& error);

  const platform::Uuid characteristicUUID_;
  const platform::Uuid serviceUUID_;
  const SelectorBlock selectorBlock_;
  const platform::Data data_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::bluetooth::SJCentralManager> central_;
  std::map<platform::Uuid, Attempt> attempts_;
  std::set<platform::Uuid> written_;
  bool invalidated_ = false;
};

}  // namespace push
}  // namespace quellind

// A remote peripheral as a central manager sees it.
//
// Contract:
// - Made only by its central manager, one object per peer identifier and manager; touched
//   on that manager's queue. Its single delegate is held weakly and called on that queue.
// - Every request gets exactly one callback (with an error when it could not be carried
//   out), except writes without response, which get none.
// - Discovered services and characteristics belong to one state of the peer's attribute
//   database. When the peer changes its services, requests on objects discovered before
//   fail with the attribute-protocol error kSJATTDatabaseOutOfSync: discover again.
// - When the link drops, discovered services are forgotten.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/Gatt.h"
#include "platform/bluetooth/Radio.h"

namespace platform::bluetooth {

class SJCentralManager;
class SJPeripheral;

class SJPeripheralDelegate {
 public:
  virtual ~SJPeripheralDelegate() = default;
  virtual void peripheralDidDiscoverServices(const std::shared_ptr<SJPeripheral>&, const std::optional<Error>&) {}
  virtual void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<SJPeripheral>&,
                                                              const std::shared_ptr<SJService>&,
                                                              const std::optional<Error>&) {}
  virtual void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<SJPeripheral>&,
                                                         const std::shared_ptr<SJCharacteristic>&,
                                                         const std::optional<Error>&) {}
  virtual void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<SJPeripheral>&,
                                                        const std::shared_ptr<SJCharacteristic>&,
                                                        const std::optional<Error>&) {}
  virtual void peripheralDidUpdateNotificationStateForCharacteristic(const std::shared_ptr<SJPeripheral>&,
                                                                     const std::shared_ptr<SJCharacteristic>&,
                                                                     const std::optional<Error>&) {}
};

class SJPeripheral : public SJPeer, public std::enable_shared_from_this<SJPeripheral> {
 public:
  SJPeripheralState state() const { return state_; }
  std::shared_ptr<SJPeripheralDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<SJPeripheralDelegate> delegate) { delegate_ = std::move(delegate); }

  const std::vector<std::shared_ptr<SJService>>& services() const { return services_; }
  // Nothing: every service.
  void discoverServices(std::optional<std::vector<Uuid>> serviceUuids = std::nullopt);
  void discoverCharacteristics(std::optional<std::vector<Uuid>> characteristicUuids,
                               const std::shared_ptr<SJService>& service);
  // From `offset` on: the continuation of a long value. An offset past the end fails with
  // kSJATTInvalidOffset.
  void readValueForCharacteristic(const std::shared_ptr<SJCharacteristic>& characteristic, std::int64_t offset = 0);
  void writeValue(const Data& value, const std::shared_ptr<SJCharacteristic>& characteristic, SJWriteType type);
  void setNotifyValue(bool enabled, const std::shared_ptr<SJCharacteristic>& characteristic);

  // Tags stay with the peer identifier on this device, whichever object set them.
  void tag(const std::string& text);
  std::vector<std::string> tags() const;

  // Internal, for the central manager.
  struct Private {};
  SJPeripheral(Private, Uuid identifier, std::string name, std::weak_ptr<SJCentralManager> manager,
               std::shared_ptr<Host> host, std::shared_ptr<dispatch::Queue> queue, std::uint64_t station)
      : SJPeer(identifier, std::move(name), SJPeerRole::Peripheral),
        manager_(std::move(manager)),
        host_(std::move(host)),
        queue_(std::move(queue)),
        station_(station) {}
  void setState(SJPeripheralState state) { state_ = state; }
  void forgetServices() { services_.clear(); }
  void receiveNotification(const Uuid& service, const Uuid& characteristic, const Data& value);

 private:
  template <typename F>
  void later(F f);
  std::shared_ptr<SJCharacteristic> discoveredCharacteristic(const Uuid& service, const Uuid& characteristic) const;

  std::weak_ptr<SJCentralManager> manager_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::uint64_t station_;
  SJPeripheralState state_ = SJPeripheralState::Disconnected;
  std::weak_ptr<SJPeripheralDelegate> delegate_;
  std::vector<std::shared_ptr<SJService>> services_;
};

}  // namespace platform::bluetooth

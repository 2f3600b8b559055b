// One stack peripheral, many listeners.
//
// A stack peripheral has a single delegate; KXPeripheralObserverFactory becomes it and
// passes each discovery, value and write callback to every live KXPeripheralObserver whose
// owner implements the stack's peripheral delegate protocol. It also leads from the
// peripheral to its connector manager, which it keeps alive while it lives.
//
// KXPeripheralProcessor runs a block once on each peripheral the stack knows among some
// UUIDs, as soon as the central manager is powered on, then its completion, and ends.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "daemons/registry/bluetooth/KXPeripheralConnector.h"
#include "platform/bluetooth/Peripheral.h"

namespace quellind {

class KXPeripheralObserver;

class KXPeripheralObserverFactory final : public KXNullResourceManager, public platform::bluetooth::SJPeripheralDelegate {
 public:
  static std::shared_ptr<KXPeripheralObserverFactory> initWithPeripheral(
      std::shared_ptr<platform::bluetooth::SJPeripheral> peripheral);
  const char* className() const override { return "KXPeripheralObserverFactory"; }

  std::shared_ptr<KXPeripheralObserver> newObserverWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  const std::shared_ptr<KXPeripheralConnectorManager>& connectorManager();
  std::shared_ptr<KXPeripheralConnector> newConnectorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral() const { return peripheral_; }

  void peripheralDidDiscoverServices(const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                     const std::optional<platform::Error>&) override;
  void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                                      const std::shared_ptr<platform::bluetooth::SJService>&,
                                                      const std::optional<platform::Error>&) override;
  void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                                 const std::shared_ptr<platform::bluetooth::SJCharacteristic>&,
                                                 const std::optional<platform::Error>&) override;
  void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                                const std::shared_ptr<platform::bluetooth::SJCharacteristic>&,
                                                const std::optional<platform::Error>&) override;

  struct Private {};
  KXPeripheralObserverFactory(Private, std::shared_ptr<platform::bluetooth::SJPeripheral> peripheral);

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;

 private:
  void forEachOwner(const std::function<void(platform::bluetooth::SJPeripheralDelegate&)>& call);
  std::shared_ptr<KXPeripheralConnectorManager> connectorManager_;
  const std::shared_ptr<platform::bluetooth::SJPeripheral> peripheral_;
};

class KXPeripheralObserver final : public KXNullResource {
 public:
  using KXNullResource::KXNullResource;
  const char* className() const override { return "KXPeripheralObserver"; }
  std::shared_ptr<KXPeripheralObserverFactory> factory() const {
    return std::static_pointer_cast<KXPeripheralObserverFactory>(resourceManager());
  }
  const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral() const { return factory()->peripheral(); }
  std::shared_ptr<KXResourceOwnerDelegate> delegate() const { return ownerDelegate(); }
  void setDelegate(std::weak_ptr<KXResourceOwnerDelegate> delegate) { setOwnerDelegate(std::move(delegate)); }
  std::shared_ptr<KXPeripheralConnector> newConnectorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
    return factory()->newConnectorWithDelegate(std::move(owner));
  }
  std::shared_ptr<platform::bluetooth::SJPeripheralDelegate> peripheralOwner() const {
    return ownerAs<platform::bluetooth::SJPeripheralDelegate>();
  }
};

class KXPeripheralProcessor final : public KXResourceOwnerDelegate,
                                    public platform::bluetooth::SJCentralManagerDelegate,
                                    public std::enable_shared_from_this<KXPeripheralProcessor> {
 public:
  using Block = std::function<void(const std::shared_ptr<platform::bluetooth::SJPeripheral>&)>;
  // Starts one queue turn later; the caller need not keep it.
  static std::shared_ptr<KXPeripheralProcessor> initWithDeviceIDs(std::vector<platform::Uuid> deviceIDs, Block block,
                                                                  std::function<void()> completion);
  void update();
  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager&) override { update(); }
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }

 private:
  std::vector<platform::Uuid> deviceIDs_;
  Block block_;
  std::function<void()> completion_;
  std::shared_ptr<KXPeripheralProcessor> me_;
  std::shared_ptr<KXCentralManager> centralManager_;
};

}  // namespace quellind

// The one stack central manager and the one stack peripheral manager of the pairing
// engine, each behind a resource manager: the stack object exists exactly while a live
// handle exists, the stack's state becomes the availability (only powered on is
// available), and every stack callback reaches each live handle's owner that implements
// the stack's delegate protocol, in the order the handles were made.
//
// An owner that implements both the state callback and resourceAvailabilityDidChange hears
// the state callback first and the availability change one queue turn later.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemons/registry/bluetooth/KXResource.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PeripheralManager.h"

namespace quellind {

inline constexpr const char* kKXCentralManagerErrorDomain = "com.orvek.tarnwick.sindral.centralmanager";
inline constexpr const char* kKXPeripheralManagerErrorDomain = "com.orvek.tarnwick.sindral.peripheralmanager";

// Powered on: available. Powered off, unsupported, unauthorized: will not become
// available, with codes 2, 3, 4 in `domain`. Anything else: becoming available.
std::pair<KXResourceAvailability, std::optional<platform::Error>> availabilityForStackState(
    platform::bluetooth::SJManagerState state, const char* domain);

// A shared_ptr to `self` as one of the protocols it implements.
template <typename T, typename Self>
std::shared_ptr<T> kxSelf(Self* self) {
  return std::dynamic_pointer_cast<T>(self->shared_from_this());
}

class KXCentralManager;
class KXCentralManagerManager final : public KXResourceManager, public platform::bluetooth::SJCentralManagerDelegate {
 public:
  KXCentralManagerManager(std::shared_ptr<platform::dispatch::Queue> queue,
                          std::shared_ptr<platform::bluetooth::Host> host);
  const char* className() const override { return "KXCentralManagerManager"; }
  std::shared_ptr<KXCentralManager> newManagerWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  const std::shared_ptr<platform::bluetooth::SJCentralManager>& manager() const { return manager_; }

  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager& manager) override;
  void centralManagerDidDiscoverPeripheral(platform::bluetooth::SJCentralManager&,
                                           const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                           const platform::Dictionary&, std::int64_t) override;
  void centralManagerDidConnectPeripheral(platform::bluetooth::SJCentralManager&,
                                          const std::shared_ptr<platform::bluetooth::SJPeripheral>&) override;
  void centralManagerDidFailToConnectPeripheral(platform::bluetooth::SJCentralManager&,
                                                const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                                const std::optional<platform::Error>&) override;
  void centralManagerDidDisconnectPeripheral(platform::bluetooth::SJCentralManager&,
                                             const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                             const std::optional<platform::Error>&) override;
  void centralManagerDidUpdatePeripheralConnectionState(
      platform::bluetooth::SJCentralManager&, const std::shared_ptr<platform::bluetooth::SJPeripheral>&) override;

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;
  void destroyResource() override;

 private:
  void forEachOwner(const std::function<void(platform::bluetooth::SJCentralManagerDelegate&)>& call);
  const std::shared_ptr<platform::bluetooth::Host> host_;
  std::shared_ptr<platform::bluetooth::SJCentralManager> manager_;
};

class KXCentralManager final : public KXResource {
 public:
  using KXResource::KXResource;
  const char* className() const override { return "KXCentralManager"; }
  std::shared_ptr<KXCentralManagerManager> managerManager() const;
  // The stack object; none while the manager is idle.
  std::shared_ptr<platform::bluetooth::SJCentralManager> manager() const;
  // The owner, when it implements the stack's central delegate protocol.
  std::shared_ptr<platform::bluetooth::SJCentralManagerDelegate> centralOwner() const {
    return ownerAs<platform::bluetooth::SJCentralManagerDelegate>();
  }
};

class KXPeripheralManager;
class KXPeripheralManagerManager final : public KXResourceManager,
                                         public platform::bluetooth::SJPeripheralManagerDelegate {
 public:
  KXPeripheralManagerManager(std::shared_ptr<platform::dispatch::Queue> queue,
                             std::shared_ptr<platform::bluetooth::Host> host);
  const char* className() const override { return "KXPeripheralManagerManager"; }
  std::shared_ptr<KXPeripheralManager> newManagerWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  const std::shared_ptr<platform::bluetooth::SJPeripheralManager>& manager() const { return manager_; }

  void peripheralManagerDidUpdateState(platform::bluetooth::SJPeripheralManager& manager) override;
  void peripheralManagerDidAddService(platform::bluetooth::SJPeripheralManager&,
                                      const std::shared_ptr<platform::bluetooth::SJService>&,
                                      const std::optional<platform::Error>&) override;
  void peripheralManagerDidStartAdvertising(platform::bluetooth::SJPeripheralManager&,
                                            const std::optional<platform::Error>&) override;
  void peripheralManagerDidReceiveReadRequest(platform::bluetooth::SJPeripheralManager&,
                                              const std::shared_ptr<platform::bluetooth::SJATTRequest>&) override;
  void peripheralManagerDidReceiveWriteRequests(
      platform::bluetooth::SJPeripheralManager&,
      const std::vector<std::shared_ptr<platform::bluetooth::SJATTRequest>>&) override;
  void peripheralManagerCentralDidSubscribeToCharacteristic(
      platform::bluetooth::SJPeripheralManager&, const std::shared_ptr<platform::bluetooth::SJCentral>&,
      const std::shared_ptr<platform::bluetooth::SJCharacteristic>&) override;
  void peripheralManagerCentralDidUnsubscribeFromCharacteristic(
      platform::bluetooth::SJPeripheralManager&, const std::shared_ptr<platform::bluetooth::SJCentral>&,
      const std::shared_ptr<platform::bluetooth::SJCharacteristic>&) override;
  void peripheralManagerIsReadyToUpdateSubscribers(platform::bluetooth::SJPeripheralManager&) override;

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;
  void destroyResource() override;

 private:
  void forEachOwner(const std::function<void(platform::bluetooth::SJPeripheralManagerDelegate&)>& call);
  const std::shared_ptr<platform::bluetooth::Host> host_;
  std::shared_ptr<platform::bluetooth::SJPeripheralManager> manager_;
};

class KXPeripheralManager final : public KXResource {
 public:
  using KXResource::KXResource;
  const char* className() const override { return "KXPeripheralManager"; }
  std::shared_ptr<KXPeripheralManagerManager> managerManager() const;
  std::shared_ptr<platform::bluetooth::SJPeripheralManager> manager() const;
  std::shared_ptr<platform::bluetooth::SJPeripheralManagerDelegate> peripheralOwner() const {
    return ownerAs<platform::bluetooth::SJPeripheralManagerDelegate>();
  }
};

}  // namespace quellind

// Keeps one wrist device's link up for as long as some owner needs it, and a little
// longer.
//
// Contract:
// - At most one KXPeripheralConnectorManager per peripheral UUID is alive; the shared
//   KXPeripheralConnectorManagerFactory hands it out. While a KXPeripheralConnector
//   handle lives, the manager finds the peripheral through a discoverer, connects it
//   through the shared central manager and reports availability 1 while the link is up.
//   It never reports 2: whatever goes wrong, its handles stay at 0 while it keeps trying.
// - A link that fails or drops while it is still needed is tried again after a delay that
//   doubles from 1 second up to kMaxReconnectDelay, and starts again at nothing once a
//   connection is made, so a peer that fails at once cannot keep the queue busy.
// - When demand ends the link is kept for the connect persistence time (preference
//   "connectPersistenceTimerDurationMilliseconds", 1 second when absent or not an integer),
//   unless a force-disconnect was asked for, which also makes the cancellation forced.
// - Everything runs on the factory queue.
#pragma once

#include <map>
#include <memory>

#include "daemons/registry/bluetooth/KXDiscoverer.h"
#include "daemons/registry/bluetooth/KXStackManagers.h"

namespace quellind {

class KXPeripheralConnector;

class KXPeripheralConnectorManager final : public KXResourceManager,
                                           public KXResourceOwnerDelegate,
                                           public KXDiscovererDelegate,
                                           public platform::bluetooth::SJCentralManagerDelegate {
 public:
  static constexpr double kMaxReconnectDelay = 30.0;
  enum State : std::uint64_t { kIdle = 0, kWaiting = 1, kConnecting = 2, kConnected = 3 };

  explicit KXPeripheralConnectorManager(const platform::Uuid& uuid);
  ~KXPeripheralConnectorManager() override;
  const char* className() const override { return "KXPeripheralConnectorManager"; }

  std::shared_ptr<KXPeripheralConnector> newConnectorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner);
  bool isConnected() const { return lastState_ == kConnected; }
  const platform::Uuid& uuid() const { return uuid_; }
  const std::shared_ptr<KXDiscoverer>& discoverer() const { return discoverer_; }
  std::uint64_t state() const { return state_; }
  double connectPersistenceTimerDuration() const { return connectPersistenceTimerDuration_; }
  bool needsResourceWithExpiry() const { return needsResource() || connectPersistenceTimer_ != nullptr; }

  void cancelPeripheralConnection(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral);
  void setPeripheralConnectorShouldForceDisconnect() { forceDisconnect_ = true; }
  void peripheralWasInvalidated();
  void update();

  void centralManagerDidUpdateState(platform::bluetooth::SJCentralManager&) override {}
  void centralManagerDidConnectPeripheral(platform::bluetooth::SJCentralManager&,
                                          const std::shared_ptr<platform::bluetooth::SJPeripheral>&) override;
  void centralManagerDidDisconnectPeripheral(platform::bluetooth::SJCentralManager&,
                                             const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                             const std::optional<platform::Error>&) override;
  void centralManagerDidFailToConnectPeripheral(platform::bluetooth::SJCentralManager&,
                                                const std::shared_ptr<platform::bluetooth::SJPeripheral>&,
                                                const std::optional<platform::Error>&) override;
  void centralManagerDidUpdatePeripheralConnectionState(
      platform::bluetooth::SJCentralManager&, const std::shared_ptr<platform::bluetooth::SJPeripheral>&) override;
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { update(); }
  void discovererDeviceDidAppear(KXDiscoverer&, const std::shared_ptr<KXDevice>&) override { update(); }

 protected:
  std::shared_ptr<KXResource> makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) override;
  void createResource() override;
  void destroyResource() override;

 private:
  void setConnectPersistenceTimer();
  void queuePass();
  // Back to idle after a failed or lost link that is still wanted: the next attempt waits.
  void backOff();
  bool centralUp() const;
  void changedPeer(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral, const char* what);

  std::shared_ptr<KXCentralManager> central_;
  bool forceDisconnect_ = false;
  std::uint64_t state_ = kIdle;
  std::uint64_t lastState_ = kIdle;
  std::shared_ptr<KXPeripheralConnectorManager> me_;
  std::shared_ptr<platform::dispatch::TimerSource> connectPersistenceTimer_;
  std::shared_ptr<platform::bluetooth::SJPeripheral> captivePeripheral_;
  double connectPersistenceTimerDuration_ = 1.0;
  const platform::Uuid uuid_;
  std::shared_ptr<KXDiscoverer> discoverer_;
  std::shared_ptr<platform::dispatch::TimerSource> reconnectTimer_;
  double reconnectDelay_ = 0.0;
};

class KXPeripheralConnector final : public KXResource {
 public:
  using KXResource::KXResource;
  const char* className() const override { return "KXPeripheralConnector"; }
  std::shared_ptr<KXPeripheralConnectorManager> manager() const {
    return std::static_pointer_cast<KXPeripheralConnectorManager>(resourceManager());
  }
  void setPeripheralConnectorShouldForceDisconnect() { manager()->setPeripheralConnectorShouldForceDisconnect(); }
  void peripheralWasInvalidated() { manager()->peripheralWasInvalidated(); }
};

class KXPeripheralConnectorManagerFactory {
 public:
  static KXPeripheralConnectorManagerFactory& sharedConnectorManagerFactory();
  std::shared_ptr<KXPeripheralConnectorManager> connectorManagerWithUuid(const platform::Uuid& uuid);
  // False, and no manager made, when none is alive for the UUID.
  bool isConnected(const platform::Uuid& uuid);

 private:
  std::map<platform::Uuid, std::weak_ptr<KXPeripheralConnectorManager>> connectorManagers_;
};

}  // namespace quellind

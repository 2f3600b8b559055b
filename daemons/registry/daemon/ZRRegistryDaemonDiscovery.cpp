// The registry daemon's discovery component and Bluetooth event handling with what they ask
// of the daemon itself, and the state-machine delegate: what only the daemon holds for the
// pairing state machine and the pairing coordinator (its recovery start and its Bluetooth
// map).
#include <algorithm>
#include <cstdint>

#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/discovery/ZRBluetoothEvents.h"
#include "daemons/registry/core/discovery/ZRDiscovery.h"
#include "daemons/registry/core/discovery/ZRDiscoveryInterfaces.h"
#include "daemons/registry/core/discovery/ZRStateMachineDelegate.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::Uuid;
using platform::Value;
namespace bt = platform::bluetooth;
namespace reg = platform::registry;

namespace {

// One client of the public service, over its per-connection proxy. The callbacks go one
// way on the proxy's connection, as the client's definition declares them.
class ZRProxyDiscoveryClient final : public ZRDiscoveryClient {
 public:
  explicit ZRProxyDiscoveryClient(std::shared_ptr<ZRRegistryProxy> proxy) : proxy_(std::move(proxy)) {}

  bool hasConnection() const override {
    auto connection = proxy_->connection();
    return connection && !connection->isInvalidated();
  }
  std::set<std::string> entitlements() const override { return proxy_->entitlements(); }
  void setScanning(bool scanning) override { proxy_->setScanning(scanning); }
  void hlnDeviceIDNeedsPasscode(const Uuid& pairingID, const std::optional<std::int64_t>& passcode) override {
    client().send(reg::ZRPublicClient::kDeviceIDNeedsPasscode, std::optional<Uuid>(pairingID),
                  reg::ZRShownPasskey{passcode ? Value(static_cast<long long>(*passcode)) : Value::null()});
  }
  void hlnHasNewOOBKey(const std::optional<platform::Data>& key) override {
    client().send(reg::ZRPublicClient::kHasNewOOBKey, key);
  }

 private:
  // The callbacks go on the proxy's connection, whose remote interface is the client's.
  platform::ipc::Client<reg::ZRPublicClient> client() const {
    return platform::ipc::Client<reg::ZRPublicClient>(platform::ipc::weakConnectionChannel(proxy_->connection()));
  }

  std::shared_ptr<ZRRegistryProxy> proxy_;
};

}  // namespace

// ---- Discovery delegate ---------------------------------------------------------------

// What only the daemon holds: its listeners' clients, its first-unlock flag and the
// signal-strength floor a client set (which the records read too).
class ZRRegistryDaemon::DiscoveryDelegate final : public ZRDiscoveryDelegate {
 public:
  explicit DiscoveryDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  std::vector<std::shared_ptr<ZRDiscoveryClient>> hlnClients() override {
    std::vector<std::shared_ptr<ZRDiscoveryClient>> clients;
    auto self = daemon_.lock();
    if (!self) return clients;
    for (const auto& proxy : self->hlnClients_) {
      if (proxy) clients.push_back(std::make_shared<ZRProxyDiscoveryClient>(proxy));
    }
    return clients;
  }
  bool cachedIsDeviceUnlocked() override {
    auto self = daemon_.lock();
    return self && self->isDeviceUnlocked_;
  }
  void resetRssiValue() override {
    if (auto self = daemon_.lock()) self->rssiValue_ = 0;
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeDiscovery() {
  if (components_.discovery) return;
  discoveryDelegate_ = std::make_shared<DiscoveryDelegate>(weak_from_this());
  components_.discovery = ZRDiscovery::create(context_, discoveryDelegate_);
  // The state machines publish their state through the keeper made with the messaging.
  if (!context_->seams.compatibility) context_->seams.compatibility = components_.compatibilityKeeper;
  components_.bluetoothEvents = ZRBluetoothEvents::create(context_, components_.discovery);
  // The central's reports now reach the events, which also decide when the blocks waiting
  // for Bluetooth run.
  context_->seams.bluetooth->setHandler(components_.bluetoothEvents);
  components_.discovery->registerRequests(services_);
  components_.bluetoothEvents->registerRequests(services_);
}

// ---- State-machine delegate -----------------------------------------------------------

// What only the daemon holds for the state machines and the pairing coordinator.
class ZRRegistryDaemon::StateMachineDelegate final : public ZRStateMachineDelegate {
 public:
  explicit StateMachineDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  // The daemon's own entry: it clears the flow runner's flag and serves the request, so
  // the recovery starts the same way whether a client or the machine asks.
  void startRecovery() override {
    if (auto self = daemon_.lock()) self->startRecovery();
  }
  // Both maps learn it, so the records' lookups and the daemon's own agree.
  void setPairingID(const Uuid& pairingID, const Uuid& bluetoothID) override {
    auto self = daemon_.lock();
    if (!self) return;
    self->setPairingIDForBluetoothID(pairingID, bluetoothID);
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

std::shared_ptr<ZRStateMachineDelegate> ZRRegistryDaemon::stateMachineDelegate() {
  if (!stateMachineDelegate_) stateMachineDelegate_ = std::make_shared<StateMachineDelegate>(weak_from_this());
  return stateMachineDelegate_;
}

}  // namespace quellind

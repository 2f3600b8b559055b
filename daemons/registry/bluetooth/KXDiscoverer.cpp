#include "daemons/registry/bluetooth/KXDiscoverer.h"

#include <algorithm>

#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"

namespace quellind {

using namespace platform::bluetooth;
using platform::Uuid;

namespace {
constexpr const char* kFragmentName = "KXDiscoverer";

KXPowerFragmentSource daemonPowerFragments() {
  return [registered = std::make_shared<bool>(false)](const std::string& name) -> std::shared_ptr<void> {
    if (!*registered) {
      *registered = true;
      ZRPowerAssertionFragment::addFragmentSetWithNames({kFragmentName}, std::nullopt);
    }
    return ZRPowerAssertionFragment::fragmentWithName(name);
  };
}
}  // namespace

std::shared_ptr<KXDiscovererManager> KXDiscovererManager::create(std::shared_ptr<platform::dispatch::Queue> queue) {
  auto manager = std::make_shared<KXDiscovererManager>(Private{});
  manager->powerFragments_ = daemonPowerFragments();
  manager->deviceCollection_ = KXDeviceCollection::initWithDelegate(std::weak_ptr<KXDeviceCollectionDelegate>(manager));
  queue->async([weak = std::weak_ptr<KXDiscovererManager>(manager)] {
    if (auto self = weak.lock()) self->update();
  });
  return manager;
}

std::shared_ptr<KXDiscoverer> KXDiscovererManager::newDiscovererWithDelegate(std::weak_ptr<KXDiscovererDelegate> owner) {
  auto discoverer = std::make_shared<KXDiscoverer>(shared_from_this(), std::move(owner));
  discoverers_.push_back(discoverer);
  KXFactory::queue()->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->update();
  });
  return discoverer;
}

void KXDiscovererManager::removeDiscoverer(KXDiscoverer*) { update(); }

const std::map<Uuid, std::shared_ptr<KXDevice>>& KXDiscovererManager::devicesDictionary() const {
  return deviceCollection_->devicesDictionary();
}

std::vector<std::shared_ptr<KXDiscoverer>> KXDiscovererManager::liveDiscoverers() const {
  std::vector<std::shared_ptr<KXDiscoverer>> live;
  for (const auto& weak : discoverers_) {
    if (auto d = weak.lock()) live.push_back(std::move(d));
  }
  return live;
}

void KXDiscovererManager::forEachOwner(const std::function<void(KXDiscoverer&, KXDiscovererDelegate&)>& call) {
  for (const auto& discoverer : liveDiscoverers()) {
    if (auto owner = discoverer->delegate()) call(*discoverer, *owner);
  }
}

void KXDiscovererManager::setTimerDuration(double seconds, std::function<void()> block) {
  if (currentTimer_) currentTimer_->cancel();
  currentTimer_.reset();
  if (!block) return;
  std::weak_ptr<KXDiscovererManager> weak = weak_from_this();
  currentTimer_ = KXFactory::newTimer(seconds, [weak, block = std::move(block)] {
    if (auto self = weak.lock()) self->currentTimer_.reset();
    block();
  });
}

void KXDiscovererManager::notifyDelegateOfBluetoothSuccess() {
  if (auto factory = KXFactory::sharedFactory()) factory->bluetoothIsWorking();
  forEachOwner([](KXDiscoverer& d, KXDiscovererDelegate& owner) {
    KXLibraryLog().debug("Calling discovererBluetoothIsWorking: on object %p", static_cast<const void*>(&owner));
    owner.discovererBluetoothIsWorking(d);
  });
}

void KXDiscovererManager::notifyDelegateOfPossibleBluetoothFailure() {
  forEachOwner([](KXDiscoverer& d, KXDiscovererDelegate& owner) {
    KXLibraryLog().debug("Calling discovererBluetoothMayHaveFailed: on object %p", static_cast<const void*>(&owner));
    owner.discovererBluetoothMayHaveFailed(d);
  });
}

void KXDiscovererManager::stopScanning(const char* why) {
  if (!isScanning_) return;
  isScanning_ = false;
  if (central_ && central_->isAvailable() && central_->manager()) {
    KXLibraryLog().info("KXDiscovererManager: stopping scan (%s)", why);
    central_->manager()->stopScan();
  }
  // Without a scan nothing may keep the phone awake for it.
  powerAssertion_.reset();
}

void KXDiscovererManager::update() {
  auto keep = shared_from_this();
  std::erase_if(discoverers_, [](const auto& weak) { return weak.expired(); });
  const bool anyDiscoverer = !discoverers_.empty();
  if (anyDiscoverer) {
    if (!wasNeedingDiscovering_) {
      wasNeedingDiscovering_ = true;
      pairingFailures_ = 0;
      std::weak_ptr<KXDiscovererManager> weak = keep;
      setTimerDuration(kDiscoveryWatchdogSeconds, [weak] {
        auto self = weak.lock();
        if (!self) return;
        KXLibraryLog().error("Tarnwick: Discovery Timeout");
        self->newBluetoothState_ = kMayHaveFailed;
        self->update();
      });
    }
    if (!central_) {
      central_ = KXFactory::sharedFactory()->agentManager()->newCentralManagerWithDelegate(
          std::weak_ptr<KXResourceOwnerDelegate>(keep));
    }
    if (!central_->isAvailable() || !central_->manager()) {
      if (isScanning_) {
        isScanning_ = false;
        powerAssertion_.reset();
      }
    } else if (!isScanning_) {
      isScanning_ = true;
      SJScanOptions options;
      options.allowDuplicates = true;
      options.privilegedCaller = true;
      const bool withPeers = discoverDeviceUUIDs_ && !discoverDeviceUUIDs_->empty();
      if (withPeers) {
        options.peers = *discoverDeviceUUIDs_;
        options.reloadMigratableItems = true;
      }
      KXLibraryLog().info("KXDiscovererManager: scanning, %zu peers", options.peers.size());
      powerAssertion_.reset();
      if (powerFragments_) powerAssertion_ = powerFragments_(kFragmentName);
      std::optional<std::vector<Uuid>> services;
      if (!withPeers) services = std::vector<Uuid>{kKXPairingServiceUUID};
      central_->manager()->scanForPeripheralsWithServices(services, options);
    }
  } else {
    setTimerDuration(0, nullptr);
    newBluetoothState_ = kNothingToReport;
    wasNeedingDiscovering_ = false;
    if (isScanning_) {
      stopScanning("no discoverer left");
    }
    powerAssertion_.reset();
    if (deviceCollection_->devicesDictionary().empty()) central_.reset();
  }
  if (newBluetoothState_ != bluetoothState_) {
    bluetoothState_ = newBluetoothState_;
    if (bluetoothState_ == kWorking) notifyDelegateOfBluetoothSuccess();
    if (bluetoothState_ == kMayHaveFailed) notifyDelegateOfPossibleBluetoothFailure();
  }
}

void KXDiscovererManager::centralManagerDidDiscoverPeripheral(SJCentralManager&,
                                                              const std::shared_ptr<SJPeripheral>& peripheral,
                                                              const platform::Dictionary& advertisement,
                                                              std::int64_t rssi) {
  KXLibraryLog().debug("KXDiscovererManager: advertisement %@ rssi %lld from %@",
                       advertisement.get(kSJAdvertisementDataLocalNameKey), static_cast<long long>(rssi),
                       peripheral->identifier());
  setTimerDuration(0, nullptr);
  const auto& devices = deviceCollection_->devicesDictionary();
  if (auto it = devices.find(peripheral->identifier()); it != devices.end()) {
    it->second->updateWithPeripheral(peripheral, advertisement, rssi);
  } else {
    deviceCollection_->newDeviceWithPeripheral(peripheral, advertisement, rssi);
  }
}

void KXDiscovererManager::setDiscoverDeviceUUIDs(std::optional<std::vector<Uuid>> uuids) {
  if (uuids == discoverDeviceUUIDs_) return;
  discoverDeviceUUIDs_ = std::move(uuids);
  if (isScanning_) stopScanning("the peer array changed");
  KXFactory::queue()->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->update();
  });
}

void KXDiscovererManager::setScanForProximity(bool value) {
  if (value == scanForProximity_) return;
  scanForProximity_ = value;
  if (isScanning_) {
    stopScanning("the proximity property changed");
    KXFactory::queue()->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->update();
    });
  }
}

#define KX_FAN_OUT(method)                                                                        \
  void KXDiscovererManager::collection##method(KXDeviceCollection&, const std::shared_ptr<KXDevice>& device) { \
    forEachOwner([&](KXDiscoverer& d, KXDiscovererDelegate& owner) { owner.discoverer##method(d, device); }); \
  }
KX_FAN_OUT(DeviceDidAppear)
KX_FAN_OUT(DeviceDidUpdate)
KX_FAN_OUT(DeviceDidBecomeDisplayable)
KX_FAN_OUT(DeviceDidBecomeUndisplayable)
KX_FAN_OUT(DeviceDidBecomeProximate)
KX_FAN_OUT(DeviceDidBecomeUnproximate)
#undef KX_FAN_OUT

void KXDiscovererManager::collectionDeviceDidDisappear(KXDeviceCollection&, const std::shared_ptr<KXDevice>& device) {
  forEachOwner([&](KXDiscoverer& d, KXDiscovererDelegate& owner) { owner.discovererDeviceDidDisappear(d, device); });
  update();
}

void KXDiscovererManager::collectionPairingFailure(KXDeviceCollection&) {
  if (pairingFailures_++ >= 3) {
    newBluetoothState_ = kMayHaveFailed;
    update();
  }
}

void KXDiscovererManager::collectionPairingSuccess(KXDeviceCollection&) {
  pairingFailures_ = 0;
  newBluetoothState_ = kWorking;
  update();
}

// ---- KXDiscoverer ----

KXDiscoverer::KXDiscoverer(std::shared_ptr<KXDiscovererManager> manager, std::weak_ptr<KXDiscovererDelegate> delegate)
    : manager_(std::move(manager)), delegate_(std::move(delegate)) {
  KXLifecycleLog().debug("init %@[%p]", "KXDiscoverer", static_cast<const void*>(this));
}

KXDiscoverer::~KXDiscoverer() {
  KXLifecycleLog().debug("dealloc %@[%p]", "KXDiscoverer", static_cast<const void*>(this));
  manager_->removeDiscoverer(this);
}

std::map<Uuid, std::shared_ptr<KXDevice>> KXDiscoverer::devices() const { return manager_->devicesDictionary(); }

std::set<std::shared_ptr<KXDevice>> KXDiscoverer::displayableDevices() const {
  return manager_->deviceCollection()->displayableDevices();
}

std::set<std::shared_ptr<KXDevice>> KXDiscoverer::proximateDevices() const {
  return manager_->deviceCollection()->proximateDevices();
}

}  // namespace quellind

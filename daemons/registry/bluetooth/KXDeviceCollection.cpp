#include "daemons/registry/bluetooth/KXDeviceCollection.h"

#include <vector>

#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXFactory.h"
#include "daemons/registry/bluetooth/KXPairingAgent.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using namespace platform::bluetooth;

std::shared_ptr<KXDeviceCollection> KXDeviceCollection::initWithDelegate(
    std::weak_ptr<KXDeviceCollectionDelegate> delegate) {
  auto collection = std::make_shared<KXDeviceCollection>();
  collection->delegate_ = std::move(delegate);
  KXLifecycleLog().debug("init %@[%p]", "KXDeviceCollection", static_cast<const void*>(collection.get()));
  return collection;
}

KXDeviceCollection::~KXDeviceCollection() {
  KXLifecycleLog().debug("dealloc %@[%p]", "KXDeviceCollection", static_cast<const void*>(this));
  if (purgeTimer_) purgeTimer_->cancel();
}

std::shared_ptr<KXDevice> KXDeviceCollection::newDeviceWithPeripheral(const std::shared_ptr<SJPeripheral>& peripheral,
                                                                      const platform::Dictionary& advertisementData,
                                                                      std::optional<std::int64_t> rssi) {
  if (!KXDevice::isInRangeWithRSSI(rssi)) return nullptr;
  auto info = std::make_shared<KXDeviceInfo>(peripheral);
  auto device = info->newPeripheralDeviceWithAdvertisementData(advertisementData, rssi);
  if (!device) return nullptr;
  devicesDictionary_[peripheral->identifier()] = device;
  timerStep();
  deviceInfos_[peripheral->identifier()] = info;
  info->setDelegate(weak_from_this());
  report(&KXDeviceCollectionDelegate::collectionDeviceDidAppear, device);
  update();
  return device;
}

std::shared_ptr<KXDevice> KXDeviceCollection::newDeviceWithPeer(const std::shared_ptr<SJPeer>& peer) {
  auto info = std::make_shared<KXDeviceInfo>(peer);
  auto device = info->newCentralDevice();
  if (!device) return nullptr;
  devicesDictionary_[peer->identifier()] = device;
  timerStep();
  deviceInfos_[peer->identifier()] = info;
  info->setDelegate(weak_from_this());
  KXFactory::queue()->async([self = shared_from_this(), device] {
    if (auto delegate = self->delegate_.lock()) delegate->collectionDeviceDidAppear(*self, device);
    self->update();
  });
  return device;
}

void KXDeviceCollection::timerStep() {
  if (devicesDictionary_.empty()) {
    if (purgeTimer_) purgeTimer_->cancel();
    purgeTimer_.reset();
    me_.reset();
    return;
  }
  if (purgeTimer_) return;
  me_ = shared_from_this();
  purgeTimer_ = platform::dispatch::TimerSource::create(KXFactory::queue());
  std::weak_ptr<KXDeviceCollection> weak = me_;
  purgeTimer_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->update();
  });
  purgeTimer_->scheduleRepeating(1.0, 1.0, 0.5);
  purgeTimer_->start();
}

void KXDeviceCollection::report(
    void (KXDeviceCollectionDelegate::*call)(KXDeviceCollection&, const std::shared_ptr<KXDevice>&),
    const std::shared_ptr<KXDevice>& device) {
  KXFactory::queue()->async([self = shared_from_this(), device, call] {
    if (auto delegate = self->delegate_.lock()) ((*delegate).*call)(*self, device);
  });
}

void KXDeviceCollection::update() {
  auto keep = shared_from_this();
  std::vector<platform::Uuid> keys;
  for (const auto& [uuid, device] : devicesDictionary_) keys.push_back(uuid);
  bool removed = false;
  for (const auto& key : keys) {
    auto it = devicesDictionary_.find(key);
    if (it == devicesDictionary_.end()) continue;
    auto device = it->second;
    const bool expired = device->isExpired();
    const bool undisplayable = device->isDisplayabilityExpired();
    const bool unproximate = device->isProximateExpired();
    if (unproximate && proximateDevices_.erase(device)) {
      KXLibraryLog().info("KXDeviceCollection: Device %@ has become unproximate", key);
      report(&KXDeviceCollectionDelegate::collectionDeviceDidBecomeUnproximate, device);
    }
    if (undisplayable && displayableDevices_.erase(device)) {
      KXLibraryLog().info("KXDeviceCollection: Device %@ has become undisplayable", key);
      report(&KXDeviceCollectionDelegate::collectionDeviceDidBecomeUndisplayable, device);
    }
    if (expired) {
      devicesDictionary_.erase(device->uuid());
      KXLibraryLog().info("KXDeviceCollection: Device %@ has expired", key);
      report(&KXDeviceCollectionDelegate::collectionDeviceDidDisappear, device);
      removed = true;
    }
    if (!undisplayable && displayableDevices_.insert(device).second) {
      KXLibraryLog().info("KXDeviceCollection: Device %@ has become displayable", key);
      report(&KXDeviceCollectionDelegate::collectionDeviceDidBecomeDisplayable, device);
    }
    if (!unproximate && proximateDevices_.insert(device).second) {
      KXLibraryLog().info("KXDeviceCollection: Device %@ has become proximate", key);
      report(&KXDeviceCollectionDelegate::collectionDeviceDidBecomeProximate, device);
    }
  }
  if (removed) timerStep();
}

void KXDeviceCollection::deviceInfoPeerDidInvalidate(KXDeviceInfo&, const std::shared_ptr<SJPeer>& peer) {
  if (peer && devicesDictionary_.contains(peer->identifier())) update();
}

void KXDeviceCollection::deviceInfoDeviceDidDeallocate(KXDeviceInfo& info) {
  auto it = deviceInfos_.find(info.uuid());
  if (it == deviceInfos_.end() || it->second.get() != &info) return;
  auto held = it->second;
  deviceInfos_.erase(it);
  if (auto delegate = delegate_.lock()) delegate->collectionDeviceInfoDidDealloc(*this, held);
}

void KXDeviceCollection::deviceInfoPairingFailure(KXDeviceInfo&) {
  if (auto delegate = delegate_.lock()) delegate->collectionPairingFailure(*this);
}

void KXDeviceCollection::deviceInfoPairingSuccess(KXDeviceInfo&) {
  if (auto delegate = delegate_.lock()) delegate->collectionPairingSuccess(*this);
}

}  // namespace quellind

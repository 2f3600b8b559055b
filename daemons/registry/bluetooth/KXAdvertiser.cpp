#include "daemons/registry/bluetooth/KXAdvertiser.h"

#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXDiscoverer.h"
#include "daemons/registry/foundation/process/ZRLog.h"

namespace quellind {

using namespace platform::bluetooth;
using platform::Data;
using platform::Error;
using platform::Value;

bool isWellFormedStrategyRecord(const Data& data) {
  // Strategies and styles run from 0 (unknown, none) to 2; a peer that writes any other
  // value is no wrist device of ours.
  return data.size() == 6 && data[0] == 'V' && data[1] == 'E' && data[2] == 'S' && data[3] == 'K' && data[4] <= 2 &&
         data[5] <= 2;
}

std::shared_ptr<SJCharacteristic> KXAdvertiserManagerCharacteristic::characteristic() const {
  if (!readHandler && !writeHandler) return nullptr;
  std::uint32_t properties = 0;
  std::uint32_t permissions = 0;
  if (readHandler) {
    properties |= kSJPropertyRead;
    permissions |= encryptionRequired ? kSJPermissionReadEncryptionRequired : kSJPermissionReadable;
  }
  if (writeHandler) {
    properties |= kSJPropertyWrite;
    permissions |= encryptionRequired ? kSJPermissionWriteEncryptionRequired : kSJPermissionWriteable;
  }
  return SJCharacteristic::create(characteristicUUID, properties, std::nullopt, permissions);
}

std::string KXAdvertiserManagerCharacteristic::description() const {
  return "Characteristic: " + characteristicUUID.string() + " encryptionRequired: " + (encryptionRequired ? "YES" : "NO") +
         " readable:" + (readHandler ? "YES" : "NO") + " writeable:" + (writeHandler ? "YES" : "NO");
}

std::shared_ptr<KXAdvertiserManager> KXAdvertiserManager::create(std::shared_ptr<platform::dispatch::Queue> queue) {
  auto manager = std::make_shared<KXAdvertiserManager>(queue);
  manager->deviceCollection_ =
      KXDeviceCollection::initWithDelegate(std::weak_ptr<KXDeviceCollectionDelegate>(manager));
  queue->async([weak = std::weak_ptr<KXAdvertiserManager>(manager)] {
    if (auto self = weak.lock()) self->update();
  });
  return manager;
}

std::shared_ptr<KXResource> KXAdvertiserManager::makeResource(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  return std::make_shared<KXAdvertiser>(shared_from_this(), std::move(owner));
}

std::shared_ptr<KXAdvertiser> KXAdvertiserManager::newAdvertiserWithDelegate(std::weak_ptr<KXResourceOwnerDelegate> owner) {
  auto advertiser = std::static_pointer_cast<KXAdvertiser>(newResourceWithDelegate(std::move(owner)));
  queue()->async([self = std::static_pointer_cast<KXAdvertiserManager>(shared_from_this()),
                  weak = std::weak_ptr<KXAdvertiser>(advertiser)] {
    auto adv = weak.lock();
    if (!adv) return;
    for (const auto& [uuid, device] : self->devicesDictionary()) {
      if (!device->pendingPairingRequest()) continue;
      if (auto owner = adv->advertiserOwner()) owner->advertiserReceivedPairingRequestForDevice(*adv, device);
    }
  });
  return advertiser;
}

const std::map<platform::Uuid, std::shared_ptr<KXDevice>>& KXAdvertiserManager::devicesDictionary() const {
  return deviceCollection_->devicesDictionary();
}

void KXAdvertiserManager::addCharacteristic(const platform::Uuid& uuid, bool encryptionRequired, KXReadHandler readHandler,
                                            KXWriteHandler writeHandler) {
  KXAdvertiserManagerCharacteristic record{encryptionRequired, uuid, std::move(readHandler), std::move(writeHandler)};
  if (referenceCounter() > 0) {
    auto it = characteristics_.find(uuid);
    if (it == characteristics_.end()) {
      shouldUpdateCharacteristics_ = true;
    } else {
      auto before = it->second.characteristic();
      auto after = record.characteristic();
      if (!before || !after ? before != after : !before->isEqual(*after)) shouldUpdateCharacteristics_ = true;
    }
  }
  characteristics_[uuid] = std::move(record);
  if (shouldUpdateCharacteristics_) update();
}

void KXAdvertiserManager::removeCharacteristic(const platform::Uuid& uuid) {
  if (characteristics_.erase(uuid) && referenceCounter() > 0) {
    shouldUpdateCharacteristics_ = true;
    update();
  }
}

void KXAdvertiserManager::setName(std::optional<std::string> name) {
  if (name == name_) return;
  name_ = std::move(name);
  update();
}

void KXAdvertiserManager::setFastAdvertising(bool fast) {
  if (fast == fastAdvertising_) return;
  fastAdvertising_ = fast;
  update();
}

void KXAdvertiserManager::setNotAvailableToPair(bool value) {
  notAvailableToPair_ = value;
  queue()->async([weak = weak_from_this()] {
    if (auto self = std::static_pointer_cast<KXAdvertiserManager>(weak.lock())) self->update();
  });
}

void KXAdvertiserManager::setDontAdvertiseWithServiceUUID(bool value) {
  dontAdvertiseWithServiceUUID_ = value;
  queue()->async([weak = weak_from_this()] {
    if (auto self = std::static_pointer_cast<KXAdvertiserManager>(weak.lock())) self->update();
  });
}

void KXAdvertiserManager::createResource() {
  KXResourceManager::createResource();
  peripheral_ = KXFactory::sharedFactory()->agentManager()->newPeripheralManagerWithDelegate(
      std::weak_ptr<KXResourceOwnerDelegate>(kxSelf<KXResourceOwnerDelegate>(this)));
  update();
}

void KXAdvertiserManager::destroyResource() {
  KXResourceManager::destroyResource();
  isAdvertising_ = false;
  if (peripheralUp()) {
    KXLibraryLog().info("KXAdvertiserManager: stop advertising, the resource is not needed");
    stack()->stopAdvertising();
  }
  peripheral_.reset();
  agent_.reset();
  key_.reset();
  waitingForServiceToBeAdded_ = false;
  serviceAdded_ = false;
  waitingForAdvertisingToStart_ = false;
  update();
}

std::shared_ptr<SJPeripheralManager> KXAdvertiserManager::stack() const {
  return peripheral_ ? peripheral_->manager() : nullptr;
}

bool KXAdvertiserManager::peripheralUp() const { return peripheral_ && peripheral_->isAvailable() && stack(); }

void KXAdvertiserManager::update() {
  auto keep = shared_from_this();
  if (shouldUpdateCharacteristics_) {
    shouldUpdateCharacteristics_ = false;
    waitingForServiceToBeAdded_ = false;
    serviceAdded_ = false;
    setAvailability(kKXBecomingAvailable, std::nullopt);
    KXLibraryLog().info("KXAdvertiserManager: characteristics changed, removing all services");
    if (stack()) stack()->removeAllServices();
  }
  if (activeAdvertisingName_ != name_ || activeFastAdvertising_ != fastAdvertising_ ||
      activeDontAdvertiseWithServiceUUID_ != dontAdvertiseWithServiceUUID_) {
    activeAdvertisingName_ = name_;
    activeFastAdvertising_ = fastAdvertising_;
    activeDontAdvertiseWithServiceUUID_ = dontAdvertiseWithServiceUUID_;
    if (isAdvertising_) {
      isAdvertising_ = false;
      waitingForAdvertisingToStart_ = false;
      if (peripheralUp()) {
        KXLibraryLog().info("KXAdvertiserManager: stop advertising for a new name or interval");
        setAvailability(kKXBecomingAvailable, std::nullopt);
        stack()->stopAdvertising();
      }
    }
  }
  auto self = std::weak_ptr<KXResourceOwnerDelegate>(kxSelf<KXResourceOwnerDelegate>(this));
  if (peripheral_ && !notAvailableToPair_) {
    auto factory = KXFactory::sharedFactory();
    if (!agent_) agent_ = factory->agentManager()->newAgentWithDelegate(self, false);
    if (!key_) key_ = factory->keyGeneratorManager()->newGeneratorWithDelegate(self);
  }
  if (!peripheralUp()) {
    waitingForAdvertisingToStart_ = false;
    isAdvertising_ = false;
    waitingForServiceToBeAdded_ = false;
    serviceAdded_ = false;
    setAvailability(kKXBecomingAvailable, std::nullopt);
    return;
  }
  const bool pairable = !notAvailableToPair_;
  bool proceed = !pairable || (agent_ && agent_->isAvailable() && key_ && key_->isAvailable());
  if (proceed && !serviceAdded_) {
    if (!waitingForServiceToBeAdded_) {
      waitingForServiceToBeAdded_ = true;
      std::vector<std::shared_ptr<SJCharacteristic>> list;
      for (const auto& [uuid, record] : characteristics_) {
        if (auto c = record.characteristic()) list.push_back(std::move(c));
      }
      if (pairable) {
        list.push_back(SJCharacteristic::create(kKXSwitchModesCharacteristicUUID, kSJPropertyWrite | kSJPropertyNotify,
                                                std::nullopt, kSJPermissionWriteable));
      }
      auto service = SJService::create(kKXPairingServiceUUID, true);
      service->setCharacteristics(std::move(list));
      KXLibraryLog().info("KXAdvertiserManager: adding service %@", service->description());
      stack()->addService(service);
    }
    proceed = false;
  }
  if (proceed && !isAdvertising_ && !waitingForAdvertisingToStart_) {
    waitingForAdvertisingToStart_ = true;
    platform::Dictionary advertisement;
    if (name_) advertisement.set(kSJAdvertisementDataLocalNameKey, Value(*name_));
    if (pairable && !dontAdvertiseWithServiceUUID_) {
      advertisement.set(kSJAdvertisementDataServiceUUIDsKey, Value(platform::Array{Value(kKXPairingServiceUUID)}));
    }
    if (fastAdvertising_) advertisement.set(kSJAdvertisementDataIntervalKey, Value(kFastAdvertisingInterval));
    stack()->stopAdvertising();
    KXLibraryLog().info("KXAdvertiserManager: advertising %@", advertisement);
    stack()->startAdvertising(advertisement);
  }
  if (notAvailableToPair_) {
    agent_.reset();
    key_.reset();
  }
}

void KXAdvertiserManager::peripheralManagerDidStartAdvertising(SJPeripheralManager&, const std::optional<Error>& error) {
  KXLibraryLog().info("KXAdvertiserManager: advertising started %@", error);
  if (!error || error->is(kSJErrorDomain, kSJErrorAlreadyAdvertising)) {
    isAdvertising_ = true;
    waitingForAdvertisingToStart_ = false;
    setAvailability(kKXAvailable, std::nullopt);
  } else {
    setAvailability(kKXWillNotBecomeAvailable, error);
  }
  update();
}

void KXAdvertiserManager::peripheralManagerDidAddService(SJPeripheralManager&, const std::shared_ptr<SJService>& service,
                                                         const std::optional<Error>& error) {
  if (!service || service->uuid() != kKXPairingServiceUUID) return;
  if (error) {
    KXLibraryLog().error("KXAdvertiserManager: adding the service failed %@", *error);
    return;
  }
  serviceAdded_ = true;
  waitingForServiceToBeAdded_ = false;
  update();
}

void KXAdvertiserManager::peripheralManagerDidReceiveWriteRequests(
    SJPeripheralManager& manager, const std::vector<std::shared_ptr<SJATTRequest>>& requests) {
  for (const auto& request : requests) {
    const auto& uuid = request->characteristic()->uuid();
    if (uuid == kKXSwitchModesCharacteristicUUID) {
      // A record that does not parse would otherwise be read as "no strategy" and steer the
      // pairing; any nearby device can write here.
      if (!isWellFormedStrategyRecord(request->value())) {
        KXLibraryLog().error("KXAdvertiserManager: refusing %zu bytes written to the switch-modes characteristic",
                             request->value().size());
        manager.respondToRequest(request, kSJATTWriteNotPermitted);
        continue;
      }
      auto value = request->value();
      enumerateResourcesAs<KXAdvertiser>([&](const std::shared_ptr<KXAdvertiser>& adv) {
        if (auto owner = adv->advertiserOwner()) {
          KXLibraryLog().debug("Calling advertiser:receivedData: on %p", static_cast<const void*>(owner.get()));
          owner->advertiserReceivedData(*adv, value);
        }
      });
      manager.respondToRequest(request, kSJATTSuccess);
      continue;
    }
    auto it = characteristics_.find(uuid);
    if (it == characteristics_.end() || !it->second.writeHandler) continue;
    KXLibraryLog().info("Calling writeHandler block for characteristic %{public}@ data.length=%{public}@", uuid,
                        static_cast<std::int64_t>(request->value().size()));
    std::weak_ptr<SJPeripheralManager> weakManager = manager.shared_from_this();
    it->second.writeHandler(request->value(), [weakManager, request](bool accepted) {
      KXLibraryLog().info("write handler: %@", accepted ? "success" : "failure");
      if (auto m = weakManager.lock()) m->respondToRequest(request, accepted ? kSJATTSuccess : kSJATTWriteNotPermitted);
    });
  }
}

void KXAdvertiserManager::peripheralManagerDidReceiveReadRequest(SJPeripheralManager& manager,
                                                                 const std::shared_ptr<SJATTRequest>& request) {
  auto it = characteristics_.find(request->characteristic()->uuid());
  if (it == characteristics_.end() || !it->second.readHandler) return;
  KXLibraryLog().info("Calling readHandler block for characteristic %{public}@", request->characteristic()->uuid());
  std::weak_ptr<SJPeripheralManager> weakManager = manager.shared_from_this();
  it->second.readHandler([weakManager, request](std::optional<Data> value) {
    auto m = weakManager.lock();
    if (!m) return;
    if (!value) {
      KXLibraryLog().info("read handler: no value");
      m->respondToRequest(request, kSJATTRequestNotSupported);
      return;
    }
    KXLibraryLog().info("read handler: %zu bytes", value->size());
    const auto offset = request->offset();
    if (offset < 0 || static_cast<std::uint64_t>(offset) > value->size()) {
      m->respondToRequest(request, kSJATTInvalidOffset);
      return;
    }
    request->setValue(Data(value->begin() + offset, value->end()));
    m->respondToRequest(request, kSJATTSuccess);
  });
}

void KXAdvertiserManager::pairingAgentPeerDidRequestPairing(SJPairingAgent& agent, const std::shared_ptr<SJPeer>& peer,
                                                            std::int64_t type, std::optional<std::int64_t> passkey) {
  std::shared_ptr<KXDevice> device;
  if (auto it = devicesDictionary().find(peer->identifier()); it != devicesDictionary().end()) {
    device = it->second;
  } else {
    device = deviceCollection_->newDeviceWithPeer(peer);
    KXLibraryLog().info("KXAdvertiserManager: pairing request for new device %@ type %@ %@", peer->identifier(),
                        KXDevice::stringFromSJPairingType(type), peer->isPeripheral() ? "peripheral" : "central");
  }
  if (!device) return;
  device->pairingAgentPeerDidRequestPairing(agent, peer, type, passkey);
  queue()->async([self = std::static_pointer_cast<KXAdvertiserManager>(shared_from_this()), device] {
    self->enumerateResourcesAs<KXAdvertiser>([&](const std::shared_ptr<KXAdvertiser>& adv) {
      if (auto owner = adv->advertiserOwner()) owner->advertiserReceivedPairingRequestForDevice(*adv, device);
    });
  });
}

void KXAdvertiserManager::collectionDeviceDidAppear(KXDeviceCollection&, const std::shared_ptr<KXDevice>& device) {
  enumerateResourcesAs<KXAdvertiser>([&](const std::shared_ptr<KXAdvertiser>& adv) {
    if (auto owner = adv->advertiserOwner()) owner->advertiserDeviceDidAppear(*adv, device);
  });
}

void KXAdvertiserManager::collectionDeviceDidDisappear(KXDeviceCollection&, const std::shared_ptr<KXDevice>& device) {
  enumerateResourcesAs<KXAdvertiser>([&](const std::shared_ptr<KXAdvertiser>& adv) {
    if (auto owner = adv->advertiserOwner()) owner->advertiserDeviceDidDisappear(*adv, device);
  });
}

}  // namespace quellind

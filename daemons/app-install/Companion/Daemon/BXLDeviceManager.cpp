#include "daemons/app-install/Companion/Daemon/BXLDeviceManager.h"

#include <set>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/launch/SharedInstance.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace braxil {

namespace messaging = platform::messaging;

namespace {
platform::launch::SharedInstance<BXLDeviceManager>& deviceManagerSlot() {
  static platform::launch::SharedInstance<BXLDeviceManager> slot("BXLDeviceManager");
  return slot;
}
}  // namespace

std::shared_ptr<BXLDeviceManager> BXLDeviceManager::sharedManager() { return deviceManagerSlot().get(); }

void BXLDeviceManager::setSharedManager(const std::shared_ptr<BXLDeviceManager>& made) { deviceManagerSlot().set(made); }

std::shared_ptr<BXLDeviceManager> BXLDeviceManager::createOverRegistry() {
  BXLDevice::Sources sources;
  sources.registryDevice = [](const messaging::RVXDevice& device) -> BXLDevice::RegistryRecord {
    auto found = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->deviceForRVXDevice(device);
    if (!found.ok()) {
      BXLLog().error("The registry did not answer for %@: %@", device.uniqueID(), found.error());
      return nullptr;
    }
    return *found;
  };
  return create(std::move(sources));
}

std::shared_ptr<BXLDeviceManager> BXLDeviceManager::create(BXLDevice::Sources sources) {
  return std::make_shared<BXLDeviceManager>(Private{}, std::move(sources));
}

BXLDeviceManager::BXLDeviceManager(Private, BXLDevice::Sources sources)
    : sources_(std::move(sources)),
      internalQueue_(platform::dispatch::Queue::serial("com.orvek.braxild.BXLDeviceManager.internal")) {}

void BXLDeviceManager::setDelegate(std::weak_ptr<BXLDeviceManagerDelegate> delegate) {
  internalQueue_->sync([&] { delegate_ = std::move(delegate); });
}

std::shared_ptr<BXLDevice> BXLDeviceManager::currentActivePairedDevice() {
  std::shared_ptr<BXLDevice> active;
  internalQueue_->sync([&] { active = activePairedDevice_; });
  if (!active) BXLLog().error("No active paired device");
  return active;
}

std::optional<std::string> BXLDeviceManager::activePairedRVXDeviceIdentifier() {
  auto active = currentActivePairedDevice();
  if (!active) return std::nullopt;
  return active->rvxDeviceIdentifier();
}

std::shared_ptr<BXLDevice> BXLDeviceManager::deviceForRVXIdentifier(const std::string& identifier) {
  std::shared_ptr<BXLDevice> found;
  internalQueue_->sync([&] {
    if (auto it = devices_.find(identifier); it != devices_.end()) found = it->second;
  });
  if (!found) BXLLog().error("No RVX Device registered with identifier %@", identifier);
  return found;
}

std::shared_ptr<BXLDevice> BXLDeviceManager::findByPairingID(const platform::Uuid& pairingID) {
  for (const auto& [identifier, device] : devices_) {
    if (device->pairingID() == pairingID) return device;
  }
  return nullptr;
}

std::shared_ptr<BXLDevice> BXLDeviceManager::deviceForPairingID(const platform::Uuid& pairingID) {
  std::shared_ptr<BXLDevice> found;
  internalQueue_->sync([&] { found = findByPairingID(pairingID); });
  if (!found) BXLLog().error("Failed to find device with pairing ID %@", pairingID.string());
  return found;
}

std::shared_ptr<BXLDevice> BXLDeviceManager::deviceForZRDevice(const platform::registry::ZRMutableDevice& device) {
  auto pairingID = device.pairingID();
  if (!pairingID) {
    BXLLog().error("Failed to get pairing ID from device %@", device.description());
    return nullptr;
  }
  return deviceForPairingID(*pairingID);
}

BXLDeviceList BXLDeviceManager::allDevices() {
  BXLDeviceList all;
  internalQueue_->sync([&] {
    for (const auto& [identifier, device] : devices_) all.push_back(device);
  });
  return all;
}

void BXLDeviceManager::updatedRVXDevices(const messaging::RVXDeviceList& devices) {
  std::weak_ptr<BXLDeviceManager> weak = weak_from_this();
  BXLDispatchAsyncInTransaction(internalQueue_, [weak, devices] {
    if (auto self = weak.lock()) self->merge(devices);
  });
}

void BXLDeviceManager::registryDidChange() {
  std::weak_ptr<BXLDeviceManager> weak = weak_from_this();
  BXLDispatchAsyncInTransaction(internalQueue_, [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->sources_.registryDevice) {
      for (const auto& [identifier, device] : self->devices_) {
        // A tombstone keeps the record it had last: its device is not listed to look up.
        if (auto rvx = device->rvxDevice()) device->setZRDevice(self->sources_.registryDevice(*rvx));
      }
    }
    // Devices skipped for want of a registry record may have one now.
    self->merge(self->lastList_);
  });
}

void BXLDeviceManager::merge(const messaging::RVXDeviceList& devices) {
  BXLLog().debug("RVX devices updated");
  lastList_ = devices;
  std::set<std::string> seen;
  BXLDeviceList added, removed, connected, disconnected;
  for (const auto& rvx : devices) {
    if (!rvx) continue;
    const std::string& identifier = rvx->uniqueID();
    seen.insert(identifier);
    BXLLog().debug("Got device %@: isActive:%s isLocallyPaired:%s isConnected:%s isNearby:%s", identifier,
                   BXLYesNoChar(rvx->isActive()), BXLYesNoChar(rvx->isLocallyPaired()), BXLYesNoChar(rvx->isConnected()),
                   BXLYesNoChar(rvx->isNearby()));
    std::shared_ptr<BXLDevice> record;
    if (auto it = devices_.find(identifier); it != devices_.end()) {
      record = it->second;
      bool wasTombstone = record->isTombstone();
      bool wasConnected = record->isConnected();
      bool isConnected = rvx->isConnected();
      record->updateRVXDevice(rvx);
      if (wasTombstone) {
        added.push_back(record);
      } else if (!wasConnected && isConnected) {
        connected.push_back(record);
      } else if (wasConnected && !isConnected) {
        disconnected.push_back(record);
      }
    } else {
      record = BXLDevice::initWithRVXDevice(rvx, sources_);
      if (!record) continue;
      devices_[identifier] = record;
      added.push_back(record);
    }
    if (record->isActivePairedDevice() && !(activePairedDevice_ && *activePairedDevice_ == *record)) {
      BXLLog().debug("Active paired device changed from %@ to %@",
                     activePairedDevice_ ? activePairedDevice_->rvxDeviceIdentifier() : std::string("(null)"), identifier);
      activePairedDevice_ = record;
    }
  }
  if (activePairedDevice_ && !seen.count(activePairedDevice_->rvxDeviceIdentifier())) activePairedDevice_.reset();
  for (const auto& [identifier, record] : devices_) {
    if (seen.count(identifier) || record->isTombstone()) continue;
    removed.push_back(record);
    record->updateRVXDevice(nullptr);
  }
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (!added.empty() || !removed.empty()) delegate->newDevicesRemovedDevices(added, removed);
  if (!connected.empty()) delegate->devicesAreNowConnected(connected);
  if (!disconnected.empty()) delegate->devicesAreNoLongerConnected(disconnected);
}

}  // namespace braxil

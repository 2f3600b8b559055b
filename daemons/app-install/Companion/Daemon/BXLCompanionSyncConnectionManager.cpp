/*
 * Turns a device record, a pairing identifier or a message's sender into that device's app sync
 * connection. All of these lookups end in connectionForDevice(), the one place that makes
 * connections and files them under the mutex. Device changes reported by the device manager take
 * the same path: the connections of new devices are made during the call, while the follow-up work
 * is queued. Nothing erases from the map, so a connection lives at least as long as the manager.
 */
#include "daemons/app-install/Companion/Daemon/BXLCompanionSyncConnectionManager.h"

#include "daemons/app-install/Shared/BXLError.h"
#include "daemons/app-install/Shared/BXLNotices.h"
#include "platform/notify/Notify.h"

namespace braxil {

// Instances have to be owned by a shared_ptr, because newDevicesRemovedDevices() relies on
// weak_from_this(). The Private tag marks the constructor, which make_shared needs to be public,
// as meant for this function.
std::shared_ptr<BXLCompanionSyncConnectionManager> BXLCompanionSyncConnectionManager::create(
    std::shared_ptr<BXLDeviceManager> devices, std::shared_ptr<platform::messaging::RVXService> service,
    std::shared_ptr<platform::dispatch::Queue> queue, Factory factory, DevicesAppeared appeared) {
  return std::make_shared<BXLCompanionSyncConnectionManager>(Private{}, std::move(devices), std::move(service), std::move(queue),
                                                             std::move(factory), std::move(appeared));
}

BXLCompanionSyncConnectionManager::BXLCompanionSyncConnectionManager(Private, std::shared_ptr<BXLDeviceManager> devices,
                                                                     std::shared_ptr<platform::messaging::RVXService> service,
                                                                     std::shared_ptr<platform::dispatch::Queue> queue,
                                                                     Factory factory, DevicesAppeared appeared)
    : devices_(std::move(devices)),
      service_(std::move(service)),
      queue_(std::move(queue)),
      factory_(std::move(factory)),
      appeared_(std::move(appeared)) {}

std::shared_ptr<BXLCompanionSyncConnection> BXLCompanionSyncConnectionManager::connectionForDevice(
    const std::shared_ptr<BXLDevice>& device) {
  if (!device) return nullptr;
  // Looked up and made under the lock: two first requests for one device cannot make two.
  std::lock_guard lock(mutex_);
  if (auto it = connections_.find(device->rvxDeviceIdentifier()); it != connections_.end()) return it->second;
  // The factory runs with mutex_ held, and the mutex is not recursive, so a factory must not call
  // back into this manager. A null result is not filed; the next request for the device asks the
  // factory again.
  auto connection = factory_ ? factory_(device) : nullptr;
  if (!connection) return nullptr;
  connections_[device->rvxDeviceIdentifier()] = connection;
  // The size is 1 only right after the first insertion, as entries are never erased. A second
  // device brings it to 2 and posts nothing.
  if (connections_.size() == 1) {
    BXLLog().log("Posting BXLApplicationsUpdatedKarstNotification because the first device became available.");
    (void)platform::notify::post(kBXLAppsUpdatedNotification);
  }
  return connection;
}

std::shared_ptr<BXLCompanionSyncConnection> BXLCompanionSyncConnectionManager::connectionForActivePairedDevice() {
  auto device = devices_ ? devices_->currentActivePairedDevice() : nullptr;
  return device ? connectionForDevice(device) : nullptr;
}

std::shared_ptr<BXLCompanionSyncConnection> BXLCompanionSyncConnectionManager::connectionForPairingID(
    const std::string& pairingID) {
  auto pairing = platform::Uuid::parse(pairingID);
  if (!pairing || !devices_) return nullptr;
  auto device = devices_->currentActivePairedDevice();
  // A device without a pairing ID compares unequal too, so the search by pairing ID also covers an
  // active device that has none yet.
  if (!device || device->pairingID() != *pairing) device = devices_->deviceForPairingID(*pairing);
  return device ? connectionForDevice(device) : nullptr;
}

std::shared_ptr<BXLCompanionSyncConnection> BXLCompanionSyncConnectionManager::connectionForSender(const std::string& fromID) {
  // The sender is named as a destination ("device:" and the device's identifier).
  auto rvx = service_ ? service_->deviceForFromID(fromID) : nullptr;
  auto device = devices_ && rvx ? devices_->deviceForRVXIdentifier(rvx->uniqueID()) : nullptr;
  if (!device) {
    BXLLog().error("Failed to get BXLDevice for identifier %@; dropping message.", fromID);
    return nullptr;
  }
  auto connection = connectionForDevice(device);
  if (!connection) BXLLog().error("Failed to get sync connection for RVX device %@; dropping message", fromID);
  return connection;
}

namespace {

std::string identifiersOf(const BXLDeviceList& devices) {
  std::string text;
  for (const auto& device : devices) text += (text.empty() ? "" : ", ") + device->rvxDeviceIdentifier();
  return text;
}

}  // namespace

void BXLCompanionSyncConnectionManager::newDevicesRemovedDevices(const BXLDeviceList& newDevices,
                                                                 const BXLDeviceList& removedDevices) {
  BXLLog().log("%zu new devices, %zu removed devices (new: [%@], removed: [%@])", newDevices.size(), removedDevices.size(),
               identifiersOf(newDevices), identifiersOf(removedDevices));
  for (const auto& device : removedDevices) BXLLog().log("Device %@ has disappeared", device->rvxDeviceIdentifier());
  for (const auto& device : newDevices) {
    BXLLog().log("Device %@ appeared. isActive:%s, isConnected:%s", device->rvxDeviceIdentifier(),
                 BXLYesNoChar(device->isActivePairedDevice()), BXLYesNoChar(device->isConnected()));
    // Every paired device with the app sync runs its own reunion back in reach: its
    // connection observes it from now on.
    (void)connectionForDevice(device);
  }
  std::weak_ptr<BXLCompanionSyncConnectionManager> weak = weak_from_this();
  // The lists are references that may be gone when the block runs, so the new devices are copied
  // into it. The manager is held weakly and the work is dropped if it has gone.
  BXLDispatchAsyncInTransaction(queue_, [weak, newDevices] {
    auto self = weak.lock();
    if (!self) return;
    // New devices get their state; the active one's pending work is looked at.
    if (self->appeared_) self->appeared_();
    // The daemon passes its refresh() as appeared_, so catalogue changes are noted in the device's
    // state before its reunion starts. Whether a device is active and reachable is read now, not
    // when it appeared; one that comes into reach later gets its reunion from the daemon's
    // connectionReachabilityChanged().
    for (const auto& device : newDevices) {
      if (!device->isActivePairedDevice() || !device->isReachable()) continue;
      if (auto connection = self->connectionForDevice(device)) {
        connection->performReunionSyncWithReason("device " + device->rvxDeviceIdentifier() + " appeared");
      }
    }
  });
}

void BXLCompanionSyncConnectionManager::devicesAreNowConnected(const BXLDeviceList& devices) {
  BXLLog().log("Devices now connected: [%@]", identifiersOf(devices));
}

void BXLCompanionSyncConnectionManager::devicesAreNoLongerConnected(const BXLDeviceList& devices) {
  BXLLog().log("Devices no longer connected: [%@]", identifiersOf(devices));
}

}  // namespace braxil

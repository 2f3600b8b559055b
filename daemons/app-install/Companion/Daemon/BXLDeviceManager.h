// Every wrist device the messaging service has reported to braxild, and the active one.
//
// Contract:
// - updatedRVXDevices merges the service's whole device list, asynchronously on the
//   manager's queue: a device seen for the first time gets a record (one without an
//   identifier or a registry record is skipped and tried again with the next list); a
//   device that left the list makes its record a tombstone, never removes it. The
//   delegate hears, in this order and each only when there is something to say, of new
//   and removed records (a tombstone that comes back counts as new), of records now
//   connected and of records no longer connected; each record is on one list at most.
// - The active paired device is the last listed record that is active and locally
//   paired; it stays so while it is listed, even when no longer active, until another
//   becomes active or it leaves the list.
// - registryDidChange takes the registry's newer records of the known devices, and makes
//   the records the last list could not make for want of one.
// - Look-ups run synchronously on the manager's queue (never call them from it); those
//   that find nothing write an error line.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/app-install/Companion/Daemon/BXLDevice.h"
#include "daemons/app-install/Shared/BXLRVXSocketManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXTypes.h"

namespace braxil {

using BXLDeviceList = std::vector<std::shared_ptr<BXLDevice>>;

class BXLDeviceManagerDelegate {
 public:
  virtual ~BXLDeviceManagerDelegate() = default;
  virtual void newDevicesRemovedDevices(const BXLDeviceList& newDevices, const BXLDeviceList& removedDevices) = 0;
  virtual void devicesAreNowConnected(const BXLDeviceList& devices) = 0;
  virtual void devicesAreNoLongerConnected(const BXLDeviceList& devices) = 0;
};

// What the messaging layer tells of the device list.
class BXLRVXMessagingDeviceManager {
 public:
  virtual ~BXLRVXMessagingDeviceManager() = default;
  virtual void updatedRVXDevices(const platform::messaging::RVXDeviceList& devices) = 0;
};

class BXLDeviceManager : public BXLRVXMessagingDeviceManager,
                         public BXLActivePairedDeviceSource,
                         public std::enable_shared_from_this<BXLDeviceManager> {
 public:
  // The process's one manager: the daemon's, while it lives (nothing before).
  static std::shared_ptr<BXLDeviceManager> sharedManager();
  static void setSharedManager(const std::shared_ptr<BXLDeviceManager>& made);
  static std::shared_ptr<BXLDeviceManager> create(BXLDevice::Sources sources);
  // A manager whose records come from the registry client: the daemon's.
  static std::shared_ptr<BXLDeviceManager> createOverRegistry();

  // The delegate is called on the manager's queue.
  void setDelegate(std::weak_ptr<BXLDeviceManagerDelegate> delegate);

  std::shared_ptr<BXLDevice> currentActivePairedDevice();
  // The socket's word on the active paired device: the messaging identifier of
  // currentActivePairedDevice.
  std::optional<std::string> activePairedRVXDeviceIdentifier() override;
  std::shared_ptr<BXLDevice> deviceForRVXIdentifier(const std::string& identifier);
  // Tombstones are found too.
  std::shared_ptr<BXLDevice> deviceForPairingID(const platform::Uuid& pairingID);
  std::shared_ptr<BXLDevice> deviceForZRDevice(const platform::registry::ZRMutableDevice& device);
  BXLDeviceList allDevices();

  void updatedRVXDevices(const platform::messaging::RVXDeviceList& devices) override;
  void registryDidChange();

  struct Private {};
  BXLDeviceManager(Private, BXLDevice::Sources sources);

 private:
  void merge(const platform::messaging::RVXDeviceList& devices);
  std::shared_ptr<BXLDevice> findByPairingID(const platform::Uuid& pairingID);

  const BXLDevice::Sources sources_;
  std::shared_ptr<platform::dispatch::Queue> internalQueue_;
  // On internalQueue_.
  std::map<std::string, std::shared_ptr<BXLDevice>> devices_;
  std::shared_ptr<BXLDevice> activePairedDevice_;
  std::weak_ptr<BXLDeviceManagerDelegate> delegate_;
  platform::messaging::RVXDeviceList lastList_;
};

}  // namespace braxil

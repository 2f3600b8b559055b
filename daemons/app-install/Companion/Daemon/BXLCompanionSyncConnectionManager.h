// One app sync connection per paired wrist device (BXLCompanionSyncConnection), keyed by
// the device's messaging identifier and made on first need; the wrist device's messages
// go to the connection of the device that sent them.
//
// Contract:
// - connectionForDevice makes the connection once (none for a device without the app
//   sync); the first connection of a run posts the applications-updated notification,
//   since the first device has become available. Connections stay for the run, also of a
//   device that left the messaging service.
// - connectionForSender finds the sender's record and its connection; a sender without a
//   record ("Failed to get BXLDevice for identifier %@; dropping message.") or without the
//   app sync ("Failed to get sync connection for RVX device %@; dropping message") gets
//   none and its message is dropped.
// - As the device manager's delegate: every new device gets its connection at once, so it
//   follows its own reachability from the first change on; then, on the daemon's queue,
//   the daemon looks at the devices again and an active, reachable new device runs its
//   reunion ("device %@ appeared"). Removed devices and connection changes are logged.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "daemons/app-install/Companion/Daemon/BXLCompanionSyncConnection.h"
#include "daemons/app-install/Companion/Daemon/BXLDeviceManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/RVXService.h"
#include "platform/registry/Device.h"

namespace braxil {

class BXLCompanionSyncConnectionManager : public BXLDeviceManagerDelegate,
                                          public std::enable_shared_from_this<BXLCompanionSyncConnectionManager> {
 public:
  using Factory = std::function<std::shared_ptr<BXLCompanionSyncConnection>(const std::shared_ptr<BXLDevice>& device)>;
  // Runs on `queue` after new devices came.
  using DevicesAppeared = std::function<void()>;

  static std::shared_ptr<BXLCompanionSyncConnectionManager> create(std::shared_ptr<BXLDeviceManager> devices,
                                                                   std::shared_ptr<platform::messaging::RVXService> service,
                                                                   std::shared_ptr<platform::dispatch::Queue> queue,
                                                                   Factory factory, DevicesAppeared appeared);

  std::shared_ptr<BXLCompanionSyncConnection> connectionForDevice(const std::shared_ptr<BXLDevice>& device);
  std::shared_ptr<BXLCompanionSyncConnection> connectionForActivePairedDevice();
  // A pairing's live record: the active device when it is that pairing (a tombstone may
  // sit beside it).
  std::shared_ptr<BXLCompanionSyncConnection> connectionForPairingID(const std::string& pairingID);
  std::shared_ptr<BXLCompanionSyncConnection> connectionForSender(const std::string& fromID);

  void newDevicesRemovedDevices(const BXLDeviceList& newDevices, const BXLDeviceList& removedDevices) override;
  void devicesAreNowConnected(const BXLDeviceList& devices) override;
  void devicesAreNoLongerConnected(const BXLDeviceList& devices) override;

  struct Private {};
  BXLCompanionSyncConnectionManager(Private, std::shared_ptr<BXLDeviceManager> devices,
                                    std::shared_ptr<platform::messaging::RVXService> service,
                                    std::shared_ptr<platform::dispatch::Queue> queue, Factory factory, DevicesAppeared appeared);

 private:
  const std::shared_ptr<BXLDeviceManager> devices_;
  const std::shared_ptr<platform::messaging::RVXService> service_;
  const std::shared_ptr<platform::dispatch::Queue> queue_;
  const Factory factory_;
  const DevicesAppeared appeared_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<BXLCompanionSyncConnection>> connections_;  // under mutex_
};

}  // namespace braxil

// What discovery (ZRDiscovery) and the Bluetooth event handling (ZRBluetoothEvents) need
// of the registry daemon: its central manager, the device collection and its clean-up,
// the Bluetooth maps of the device records, the clients of the public service, the active
// state machine and recovery manager, the unpair flows, the key bag, transactions and the
// metrics service.
//
// All calls are made on the registry daemon queue; none may wait for that queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/core/seams/ZRDaemonSeams.h"
#include "platform/base/Value.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/bluetooth/Types.h"
#include "platform/registry/Device.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind {

// The one-way client callbacks of the public service, as they travel on the wire (the
// client interface of platform/registry-client): the pairing ID (or null) and the passcode
// (a number, or null); the key data (or null).
inline constexpr const char* kZRClientDeviceIDNeedsPasscodeMethod = platform::registry::method::kDeviceIDNeedsPasscode;
inline constexpr const char* kZRClientHasNewOOBKeyMethod = platform::registry::method::kHasNewOOBKey;

// One client of the public registry service, as its per-connection proxy sees it.
class ZRDiscoveryClient {
 public:
  virtual ~ZRDiscoveryClient() = default;
  // The connection is still there (not invalidated).
  virtual bool hasConnection() const = 0;
  // The entitlements the client was granted at connect time.
  virtual std::set<std::string> entitlements() const = 0;
  // The proxy's scanning flag (a lost connection of a scanning client ends discovery).
  virtual void setScanning(bool scanning) = 0;
  // Sends the callback, one way, on the connection's remote object proxy.
  virtual void hlnDeviceIDNeedsPasscode(const platform::Uuid& pairingID,
                                        const std::optional<std::int64_t>& passcode) = 0;
  virtual void hlnHasNewOOBKey(const std::optional<platform::Data>& key) = 0;
};

class ZRDiscoveryDelegate {
 public:
  virtual ~ZRDiscoveryDelegate() = default;

  // ---- The central manager ----
  virtual void scanForPeripheralsWithServices(const std::vector<platform::Uuid>& services,
                                              const platform::bluetooth::SJScanOptions& options) = 0;
  virtual void stopScan() = 0;
  // No options.
  virtual void connectPeripheral(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) = 0;
  virtual void cancelPeripheralConnection(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) = 0;
  // The central manager's current state (0 before the stack has reported one).
  virtual std::int64_t centralState() = 0;
  // Runs, once, the blocks waiting for Bluetooth to be reachable (ZRBluetoothCentral's
  // runBluetoothInitBlocks).
  virtual void runBluetoothInitBlocks() = 0;

  // ---- Records ----
  virtual std::shared_ptr<platform::registry::ZRMutableDeviceCollection> deviceCollection() = 0;
  // Removes the records that are neither paired, archived nor active (false: records only,
  // not their stores).
  virtual void cleanUpDevices(bool deleteDevice) = 0;
  // Makes or updates the record of an advertisement (RSSI gate and repeat filter
  // included); the pairing ID, or none when the advertisement is not taken.
  virtual std::optional<platform::Uuid> createDeviceFromBluetoothDiscovery(
      const platform::Dictionary& advertisementData,
      const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral, std::int64_t rssi) = 0;
  // pairingIDToCBPeer[pairingID], or none.
  virtual std::shared_ptr<platform::bluetooth::SJPeripheral> peerForPairingID(const platform::Uuid& pairingID) = 0;
  // bluetoothIDToPairingID[bluetoothID], or none.
  virtual std::optional<platform::Uuid> pairingIDForBluetoothID(const platform::Uuid& bluetoothID) = 0;
  // Empties pairingIDToCBPeer.
  virtual void clearBluetoothPeers() = 0;
  // Empties bluetoothDiscoveryEventDedupe.
  virtual void clearBluetoothDiscoveryEventDedupe() = 0;
  // The record that discovery looks for (the record creation reads it too), or none.
  virtual std::shared_ptr<const platform::registry::ZRMutableDevice> bluetoothIsScanningToMatchThisDevice() = 0;
  virtual void setBluetoothIsScanningToMatchThisDevice(
      std::shared_ptr<const platform::registry::ZRMutableDevice> device) = 0;
  // rssiValue = 0: the client's signal-strength floor no longer holds.
  virtual void resetRssiValue() = 0;

  // ---- Clients of the public service, in list order ----
  virtual std::vector<std::shared_ptr<ZRDiscoveryClient>> hlnClients() = 0;

  // ---- The active slot ----
  // None while no machine is installed.
  virtual std::shared_ptr<ZRActiveMachine> activeMachine() = 0;
  virtual std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() = 0;

  // ---- Unpairing ----
  // nothingNeedsToBeUnpaired = false.
  virtual void clearNothingNeedsToBeUnpaired() = 0;
  // Starts the next pending unpair, with no completion.
  virtual void unpairIfNeeded() = 0;

  // ---- Lock state ----
  // The daemon's cached first-unlock flag.
  virtual bool cachedIsDeviceUnlocked() = 0;
  // The key bag's answer: unlocked at least once since boot.
  virtual bool isUnlockedSinceBoot() = 0;

  // ---- Transactions and metrics ----
  // The named OS transaction, held as long as the object lives.
  virtual std::shared_ptr<void> transactionWithName(const std::string& name) = 0;
  // One request metric (the device's system build and hardware model, the request type,
  // the duration, the response code), submitted asynchronously; no answer.
  virtual void submitRequestReport(const std::shared_ptr<const platform::registry::ZRMutableDevice>& device,
                                   const std::string& requestType, double durationSeconds,
                                   std::uint32_t responseCode) = 0;
};

}  // namespace quellind

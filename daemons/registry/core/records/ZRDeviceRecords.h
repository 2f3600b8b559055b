// The registry daemon's device records during discovery and pairing: creating or
// updating a record from a Bluetooth advertisement, a Bluetooth pair request, a device of
// the pairing layer or an out-of-band pair request; the maps between pairing IDs,
// Bluetooth identifiers and Bluetooth peers; marking records active, paired and unpaired;
// removing records that are neither paired, archived nor active; and the local pairing
// store, one directory per pairing in "DeviceRegistry" of the user's library.
//
// Contract:
// - Made and called only on the registry daemon queue (the context's queue).
// - Records change only through diffs applied to the delegate's history or its collection,
//   so every change is recorded, saved and broadcast like any other.
// - The maps and the discovery name set live in memory only. Entries come from discovery,
//   from the pairing layer and from outside (setPairingIDForBluetoothID, for the history
//   scan at load); clearForBluetoothOff() and forgetPairingID() take them out.
// - A local pairing store is named by the canonical string of a pairing ID, a parsed UUID,
//   so its path always stays inside "DeviceRegistry".
// - The discovery RSSI floor is the preference kMinimumRSSIValueKey of kPreferencesDomain
//   when it is set, else the client's floor when it is below 0, else kDefaultRSSIFloor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/core/records/ZRRecordsInterfaces.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/Device.h"
#include "platform/registry/Diffs.h"

namespace quellind {

class ZRWatchdog;
class ZRCompatibilityStateKeeper;
class ZRInitialSyncAssertion;
class ZRPairingReports;

class ZRDeviceRecords : public std::enable_shared_from_this<ZRDeviceRecords> {
 public:
  static constexpr const char* kPreferencesDomain = "com.orvek.Preferences";
  static constexpr const char* kMinimumRSSIValueKey = "MinimumRSSIValue";
  static constexpr std::int64_t kDefaultRSSIFloor = -80;
  // Advertisements claiming more than this are not believed.
  static constexpr std::int64_t kMaximumRSSI = 20;
  // A name seen again during one discovery updates its record only when the signal moved
  // by at least this much.
  static constexpr std::int64_t kRSSIChangeToUpdate = 11;
  // The signal strength recorded for a device the pairing layer reports.
  static constexpr std::int64_t kPairingLayerRSSI = -30;
  static constexpr const char* kLocalPairingStoreDirectory = "DeviceRegistry";

  // `defaults` nothing: the process's store. The watchdog forgets the stack-shot bursts
  // saved during a pairing once the pairing is recorded.
  static std::shared_ptr<ZRDeviceRecords> create(const std::shared_ptr<ZRDaemonContext>& context,
                                                 std::weak_ptr<ZRDeviceRecordsDelegate> delegate,
                                                 std::shared_ptr<ZRRVXPairedDeviceUpkeep> upkeep,
                                                 std::shared_ptr<ZRWatchdog> watchdog,
                                                 platform::UserDefaults* defaults = nullptr);

  // The peers it tells about a pairing, held weakly: the daemon owns them and it. One left
  // empty is skipped.
  struct Peers {
    std::weak_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper;  // the state an activation records
    std::weak_ptr<ZRInitialSyncAssertion> initialSyncAssertion;    // taken on a pairing, released on an unpair
    std::weak_ptr<ZRPairingReports> pairingReports;                 // files the pairing attempt
    // Files the device-services pairing report of a newly paired device.
    std::function<void(const std::shared_ptr<const platform::registry::ZRMutableDevice>&)> submitUlmaroPairingReport;
  };
  void setPeers(Peers peers) { peers_ = std::move(peers); }

  // ---- Local pairing store ----
  // "<library>/DeviceRegistry/<pairing ID>"; no file-system access.
  static std::filesystem::path getLocalPairingStorePairingID(const platform::Uuid& pairingID);
  // Creates the directory (an existing one is fine); none when that failed.
  std::optional<std::filesystem::path> makeLocalPairingStorePairingID(const platform::Uuid& pairingID);
  // False when there is no record for the pairing or the directory could not be made;
  // otherwise records the path (and, with the flag, the Bluetooth pairing status).
  bool createLocalPairingStoreAndNotifyPairingBeginning(const platform::Uuid& pairingID, bool notifyPairingBeginning);
  bool createLocalPairingStore(const platform::Uuid& pairingID) {
    return createLocalPairingStoreAndNotifyPairingBeginning(pairingID, false);
  }
  // Has the root helper delete the store (not awaited) and forgets its path.
  void deleteLocalPairingStore(const std::optional<platform::Uuid>& pairingID);

  // ---- Records ----
  // The pairing ID of the record made or updated, or none when the advertisement is
  // ignored (outside the RSSI gate, no name, another name than the device looked for, or
  // a repeat whose signal barely moved).
  std::optional<platform::Uuid> createDeviceFromBluetoothDiscoveryWithAdvertisementData(
      const platform::Dictionary& advertisementData, const ZRBluetoothPeer& peer, std::int64_t rssi);
  // The pairing ID recorded for the peer, or none; no record is made.
  std::optional<platform::Uuid> createDeviceFromBluetoothPairRequestWithBluetoothPeer(
      const platform::Uuid& peerIdentifier) const;
  // `pairingID` nothing: a new one.
  platform::Uuid updateZRMutableDeviceFromKXDevice(const ZRKXDevice& device,
                                                   const std::optional<platform::Uuid>& pairingID);
  // The active device's pairing ID, or a new one without an active device.
  platform::Uuid createDeviceFromCompanionOOBPairingRequest(const std::string& advertisedName);
  std::optional<ZRBluetoothPeer> getPeerForPairingID(const platform::Uuid& pairingID) const;
  std::optional<platform::Uuid> getBluetoothIDForPairingID(const platform::Uuid& pairingID) const;

  // ---- Active and paired ----
  // The device diffs that make `pairingID` active (flag true) or inactive (false); with no
  // pairing ID, true deactivates the active device, false changes nothing else. Empty
  // when nothing is to change.
  platform::registry::ZRDeviceDiffs diffsForSetIsActive(bool active, const std::optional<platform::Uuid>& pairingID);
  void setIsActive(bool active, const std::optional<platform::Uuid>& pairingID);
  void activateDevice(const platform::Uuid& pairingID);
  void setIsPaired(bool paired, const platform::Uuid& pairingID);
  // Removes `deviceToDelete` and every record that is neither the active state machine's
  // device, paired nor archived, nor (unless `includeActive`) active; then purges the
  // messaging service's devices that are not kept.
  void cleanUpDevicesWithDeviceToDelete(bool includeActive, const std::optional<platform::Uuid>& deviceToDelete);
  void cleanUpDevices(bool includeActive) { cleanUpDevicesWithDeviceToDelete(includeActive, std::nullopt); }
  // While the hold lives, clean-ups keep the record of `pairingID`: a pairing request that
  // waits for the daemon's launch to end must still find the device it was made for.
  // Made and dropped on the registry daemon queue (or one that targets it).
  std::shared_ptr<void> holdForPendingPairing(const platform::Uuid& pairingID);
  void notifyPairingBeginning(const platform::Uuid& pairingID);
  void sendHLNBTPairRequestMessage(const platform::Uuid& pairingID);

  // ---- The maps ----
  const std::map<platform::Uuid, ZRBluetoothPeer>& pairingIDToCBPeer() const { return pairingIDToCBPeer_; }
  const std::map<platform::Uuid, platform::Uuid>& bluetoothIDToPairingID() const { return bluetoothIDToPairingID_; }
  std::optional<platform::Uuid> pairingIDForBluetoothID(const platform::Uuid& bluetoothID) const;
  void setPairingIDForBluetoothID(const platform::Uuid& pairingID, const platform::Uuid& bluetoothID);
  const std::set<std::string>& bluetoothDiscoveryEventDedupe() const { return bluetoothDiscoveryEventDedupe_; }
  // At the start and the end of each discovery.
  void clearBluetoothDiscoveryEventDedupe() { bluetoothDiscoveryEventDedupe_.clear(); }
  const std::shared_ptr<const platform::registry::ZRMutableDevice>& bluetoothIsScanningToMatchThisDevice() const {
    return bluetoothIsScanningToMatchThisDevice_;
  }
  void setBluetoothIsScanningToMatchThisDevice(std::shared_ptr<const platform::registry::ZRMutableDevice> device) {
    bluetoothIsScanningToMatchThisDevice_ = std::move(device);
  }
  // Bluetooth went off: the peers and the discovery name set go.
  void clearForBluetoothOff();
  // A recovery of the pairing ended: its Bluetooth identifiers and its peer go.
  void forgetPairingID(const platform::Uuid& pairingID);

  struct Private {};
  ZRDeviceRecords(Private, const std::shared_ptr<ZRDaemonContext>& context,
                  std::weak_ptr<ZRDeviceRecordsDelegate> delegate, std::shared_ptr<ZRRVXPairedDeviceUpkeep> upkeep,
                  std::shared_ptr<ZRWatchdog> watchdog, platform::UserDefaults* defaults);

 private:
  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> collection() const;
  std::int64_t rssiFloor(const std::shared_ptr<ZRDeviceRecordsDelegate>& delegate) const;
  void setBluetoothPairedStatus(const platform::Uuid& pairingID, bool paired, platform::registry::ZRChangeType type);

  std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history() const;

  std::weak_ptr<ZRDaemonContext> context_;
  Peers peers_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::weak_ptr<ZRDeviceRecordsDelegate> delegate_;
  std::shared_ptr<ZRRVXPairedDeviceUpkeep> upkeep_;
  std::shared_ptr<ZRWatchdog> watchdog_;
  platform::UserDefaults* defaults_;

  std::map<platform::Uuid, ZRBluetoothPeer> pairingIDToCBPeer_;
  std::map<platform::Uuid, platform::Uuid> bluetoothIDToPairingID_;
  std::set<std::string> bluetoothDiscoveryEventDedupe_;
  std::map<platform::Uuid, int> pendingPairingHolds_;
  std::shared_ptr<const platform::registry::ZRMutableDevice> bluetoothIsScanningToMatchThisDevice_;
};

}  // namespace quellind

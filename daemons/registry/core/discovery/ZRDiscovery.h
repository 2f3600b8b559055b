// Discovery and connection of wrist devices for pairing, the notices to registry clients
// that a device needs a passcode or that the out-of-band key changed, and the operations
// of the state-machine delegate that belong to no other component: time-out forwarding,
// lookups, the recovery operations and the operations that do nothing here.
//
// Contract:
// - Made and used only on the registry daemon queue. The context and the delegate are held
//   weakly; every call does nothing (or answers nothing) once the context is gone, and
//   what only the delegate knows (the clients, the cached unlock flag) is missing once it
//   is gone.
// - The scan and the connections go to the Bluetooth bring-up, the records and their
//   Bluetooth maps are the context's device records, the machine and the recovery manager
//   are the active slot's.
// - A discovery runs from beginDiscovery to forceEndDiscovery and holds the "discovery"
//   transaction meanwhile. Beginning again while scanning keeps the one transaction,
//   empties the repeat filter and scans again with the new target. Ending resets the
//   client's RSSI floor, clears every client's scanning flag and queues the clean-up of
//   records behind the current work; the target record stays until the next begin.
// - A connection request stays outstanding from sendCompanionBluetoothPairingRequest
//   until cancelCompanionBluetoothPairingRequest removes it; connection callbacks do not
//   touch it. A cancel of a request that is not outstanding is skipped with a log line.
// - The client notices go, in list order, only to clients that still have a connection
//   and hold the pairing entitlement; nothing is kept for the others.
// - The kernel trace points of discovery and connection are debug log lines naming the
//   code ("trace point 0x2BBA0194").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemons/registry/core/discovery/ZRDiscoveryInterfaces.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRServiceTable.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

class ZRDeviceRecords;
class ZRUnpairFlowRunner;

inline constexpr const char* kZRPairingServiceUUID = "9AA4730F-B25C-4CC3-B821-C931559FC196";
inline constexpr const char* kZRDiscoveryTransactionName = "discovery";
inline constexpr const char* kZRPairingNoticeEntitlement = "com.orvek.vesk.veskregistry.pairunpairobliterate";
inline constexpr std::uint32_t kZRDiscoveryBeginsTraceCode = 0x2BBA0194;
inline constexpr std::uint32_t kZRConnectRequestedTraceCode = 0x2BBA01A0;
// The step classes an archived device's unpair leaves out, in the order they are removed.
inline constexpr const char* kZRLightenedRecoveryStepClasses[] = {
    "ZRRecoveryStepRemoteUnpair", "ZRRecoveryStepDeleteAccounts", "ZRRecoveryStepTriggerHealthSync",
    "ZRRecoveryStepUnpairBluetooth", "ZRRecoveryStepNimbraDeletePaymentCards"};

class ZRDiscovery : public std::enable_shared_from_this<ZRDiscovery> {
 public:
  static std::shared_ptr<ZRDiscovery> create(const std::shared_ptr<ZRDaemonContext>& context,
                                             std::weak_ptr<ZRDiscoveryDelegate> delegate);

  // ---- Discovery ----
  // Scans for the pairing service, reporting duplicates; `cleanUpFirst` removes the
  // records that are neither paired, archived nor active before the scan starts.
  void beginDiscovery(bool cleanUpFirst, std::shared_ptr<const platform::registry::ZRMutableDevice> deviceToDiscover);
  // Looks for the collection's record of the pairing (none when there is no record).
  void beginDiscoveryWithDeviceToDiscover(const platform::Uuid& pairingID);
  void forceEndDiscovery();
  bool bluetoothIsScanning() const { return bluetoothIsScanning_; }
  bool holdsDiscoveryTransaction() const { return discoveryTransaction_ != nullptr; }

  // ---- Connection requests ----
  void sendCompanionBluetoothPairingRequest(const platform::Uuid& pairingID);
  void cancelCompanionBluetoothPairingRequest(const platform::Uuid& pairingID);
  const std::set<platform::Uuid>& outstandingBluetoothConnectRequests() const {
    return outstandingBluetoothConnectRequests_;
  }

  // ---- Client notices ----
  void sendHLNDeviceNeedsPasscodeMessage(const platform::Uuid& pairingID, const std::optional<std::int64_t>& passcode);
  void sendHLNOOBKeyChanged(const std::optional<platform::Data>& key);

  // ---- Time-outs of the active machine (nothing without a machine) ----
  void clearStateMachineTimeouts();
  void suspendStateMachineTimeout(const std::optional<std::string>& name);
  void resumeStateMachineTimeout(const std::optional<std::string>& name);
  void createStateMachineTimeout(const std::string& name, double seconds);
  void clearStateMachineTimeout(const std::optional<std::string>& name);
  void restartStateMachineTimeout(const std::string& name);
  void logStateMachineTimeout(const std::optional<std::string>& name, const std::string& reason);

  // ---- Lookups ----
  std::optional<std::string> getAdvertisedNameFromDevice(const platform::Uuid& pairingID);
  // The cached first-unlock flag, else the key bag's answer.
  bool isDeviceUnlocked();

  // ---- Recovery ----
  std::shared_ptr<ZRActiveRecoveryManager> sharedRecoveryManager();
  bool hasRecoverySteps();
  // Lightens the unpair of an archived device, requests the recovery and starts the next
  // pending unpair.
  void startRecovery();
  void lightenUnpairForArchivedDevices(const std::shared_ptr<ZRActiveRecoveryManager>& recoveryManager);
  // Removes every pending step of the kZRLightenedRecoveryStepClasses; others stay.
  void lightenUnpair(const std::shared_ptr<ZRActiveRecoveryManager>& recoveryManager);

  // ---- Operations that do nothing here ----
  void forceEndAdvertising() {}
  void grabPairingAgent() {}
  void respondToBluetoothOOBPairingRequest() {}
  void respondToBluetoothPasscodePairingRequest() {}
  void failBluetoothPairingRequest() {}
  void setOOBPairingEnabled(bool) {}
  void setPairingAgentDelegate() {}
  void clearPairingAgentDelegate() {}
  void obliterateDevice(const platform::Uuid&, bool /*shouldBrick*/, bool /*shouldPreserveESim*/) {}
  bool isBluetoothPaired() const { return false; }
  std::optional<platform::Data> getOOBKey() const { return std::nullopt; }

  // Begin discovery (clean-up first, no target) and end discovery, each answered with no
  // value once done.
  void registerRequests(ZRServiceTable& table);

  // The peers it calls, held weakly: the daemon owns them and it. One left empty is skipped
  // (without records, the daemon's operations clean the devices up).
  struct Peers {
    std::weak_ptr<ZRDeviceRecords> records;
    std::weak_ptr<ZRUnpairFlowRunner> unpairFlowRunner;  // its "nothing to unpair" flag is cleared by a recovery
  };
  void setPeers(Peers peers) { peers_ = std::move(peers); }

  struct Private {};
  ZRDiscovery(Private, const std::shared_ptr<ZRDaemonContext>& context, std::weak_ptr<ZRDiscoveryDelegate> delegate);

 private:
  template <typename Send>
  void sendToEntitledClients(const Send& send);
  std::shared_ptr<ZRActiveMachine> activeMachine();
  // The records' clean-up when there are records, else the daemon's own.
  void cleanUpDevices(const ZRDaemonContext& context, bool deleteDevice) const;

  std::weak_ptr<ZRDaemonContext> context_;
  Peers peers_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::weak_ptr<ZRDiscoveryDelegate> delegate_;
  bool bluetoothIsScanning_ = false;
  std::shared_ptr<void> discoveryTransaction_;
  std::set<platform::Uuid> outstandingBluetoothConnectRequests_;
};

}  // namespace quellind

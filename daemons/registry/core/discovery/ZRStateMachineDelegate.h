// What the pairing state machine, its states and its pairing layer ask of the registry
// daemon. The daemon implements it by forwarding each call to the component that does the
// work (discovery and recovery operations to ZRDiscovery, events to ZRBluetoothEvents, the
// records, the messaging service, the compatibility state and the dialogs to theirs).
//
// Contract:
// - Every call is made on the registry daemon queue, except processEvent, which may come
//   from any queue and only queues the event there.
// - No call blocks for long: answers are what the daemon already knows, and work that
//   waits for someone else reports through its completion.
// - The operations are declared in the order the machine's protocol lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/seams/ZRDaemonSeams.h"
#include "platform/base/Value.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {


class ZRStateMachineDelegate {
 public:
  virtual ~ZRStateMachineDelegate() = default;

  // Ends advertising (there is none to end).
  virtual void forceEndAdvertising() = 0;
  // Stops the discovery scan and tells the clients it ended.
  virtual void forceEndDiscovery() = 0;
  // Asks the central manager to connect the peer recorded for the pairing.
  virtual void sendCompanionBluetoothPairingRequest(const platform::Uuid& pairingID) = 0;
  // Cancels an outstanding connection request of the pairing's peer.
  virtual void cancelCompanionBluetoothPairingRequest(const platform::Uuid& pairingID) = 0;
  // Answers an out-of-band Bluetooth pairing request (nothing to answer here).
  virtual void respondToBluetoothOOBPairingRequest(const ZRKXDevice& device,
                                                   const std::optional<platform::Data>& key) = 0;
  // Answers a passkey Bluetooth pairing request (nothing to answer here).
  virtual void respondToBluetoothPasscodePairingRequest(const ZRKXDevice& device,
                                                        const std::optional<std::int64_t>& key) = 0;
  // Refuses a Bluetooth pairing request (nothing to refuse here).
  virtual void failBluetoothPairingRequest(const ZRKXDevice& device) = 0;
  // Tells the entitled, connected clients that the device asks for a passcode.
  virtual void sendHLNDeviceNeedsPasscodeMessage(const platform::Uuid& pairingID,
                                                 const std::optional<std::int64_t>& passcode) = 0;
  // Starts or continues the full property send to the wrist device.
  virtual void refreshPropertyCache() = 0;
  // Enables the companion launch daemons; the machine hears "daemonsEnabled".
  virtual void enableDaemons() = 0;
  // Creates the pairing's local store; whether it was made.
  virtual bool createLocalPairingStore(const platform::Uuid& pairingID, bool notifyPairingBeginning) = 0;
  // Deletes the pairing's local store.
  virtual void deleteLocalPairingStore(const platform::Uuid& pairingID) = 0;
  // Marks the record paired or not.
  virtual void setIsPaired(bool paired, const platform::Uuid& pairingID) = 0;
  // Whether the messaging service lists the record's Bluetooth identifier as paired.
  virtual bool isRVXPaired(const platform::Uuid& pairingID) = 0;
  // Publishes the state-machine state and the compatibility state.
  virtual void notifyStateChanged() = 0;
  // Whether the device is paired at the Bluetooth level (never, here).
  virtual bool isBluetoothPaired(const ZRKXDevice& device) = 0;
  // Switches out-of-band pairing in the stack (nothing to switch here).
  virtual void setOOBPairingEnabled(bool enabled) = 0;
  // Adds the record's Bluetooth identifier to the messaging service's paired devices.
  virtual void RVXAddPairedDevice(const platform::Uuid& pairingID, std::function<void(bool)> completion) = 0;
  // Asks the messaging service's local pairing to connect the device.
  virtual void RVXLocalPairingConnectDeviceWithBlock(std::function<void(bool)> completion) = 0;
  // Tells the messaging service's local pairing that set-up completed.
  virtual void RVXLocalPairingSetupCompletedWithBlock(std::function<void(bool)> completion) = 0;
  // The active machine's clearTimeouts.
  virtual void clearStateMachineTimeouts() = 0;
  // The active machine's suspendTimeout (none: the state timer).
  virtual void suspendStateMachineTimeout(const std::optional<std::string>& name) = 0;
  // The active machine's resumeTimeout (none: the state timer).
  virtual void resumeStateMachineTimeout(const std::optional<std::string>& name) = 0;
  // The active machine's createTimeout.
  virtual void createStateMachineTimeout(const std::string& name, double seconds) = 0;
  // The active machine's clearTimeout (none: the state timer).
  virtual void clearStateMachineTimeout(const std::optional<std::string>& name) = 0;
  // The active machine's restartTimeout.
  virtual void restartStateMachineTimeout(const std::string& name) = 0;
  // The active machine's logTimeout.
  virtual void logStateMachineTimeout(const std::optional<std::string>& name, const std::string& reason) = 0;
  // The record's advertised name, or none.
  virtual std::optional<std::string> getAdvertisedNameFromDevice(const platform::Uuid& pairingID) = 0;
  // Scans for the record of the pairing, without clean-up first.
  virtual void beginDiscoveryWithDeviceToDiscover(const platform::Uuid& pairingID) = 0;
  // The stack's out-of-band key (none, here).
  virtual std::optional<platform::Data> getOOBKey() = 0;
  // Tells the entitled, connected clients that the out-of-band key changed.
  virtual void sendHLNOOBKeyChanged(const std::optional<platform::Data>& key) = 0;
  // The Bluetooth-paired peers, on the queue: success and the peers.
  virtual void getBluetoothPairedPeersWithQueue(
      const std::shared_ptr<platform::dispatch::Queue>& queue,
      std::function<void(bool, std::vector<platform::Uuid>)> completion) = 0;
  // Unpairs the peers at the Bluetooth level, then the completion on the queue.
  virtual void unpairBluetoothDevicesWithPeers(const std::vector<platform::Uuid>& peers,
                                               const std::shared_ptr<platform::dispatch::Queue>& queue,
                                               std::function<void(bool)> completion) = 0;
  // The Bluetooth peer discovery recorded for the pairing, or none.
  virtual std::shared_ptr<platform::bluetooth::SJPeripheral> getPeerForPairingID(const platform::Uuid& pairingID) = 0;
  // The record's Bluetooth identifier, or none.
  virtual std::optional<platform::Uuid> getBluetoothIDForPairingID(const platform::Uuid& pairingID) = 0;
  // The Bluetooth-paired peer of the pairing, or none.
  virtual std::optional<platform::Uuid> getPairedPeer(const platform::Uuid& pairingID) = 0;
  // The machine hears "accountsDeleted" (no account is touched).
  virtual void deleteAccounts() = 0;
  // The dialog asking to update the companion application.
  virtual void displayUpdateCompanionDialog() = 0;
  // The dialog asking to run the companion application.
  virtual void displayRunVazudaDialog() = 0;
  // Tells the wrist device which compatibility state to enter.
  virtual void requestKivraTransitionToCompatibilityState(platform::registry::ZRCompatibilityState state) = 0;
  // Records that the device's Bluetooth pair request arrived.
  virtual void sendHLNBTPairRequestMessage(const platform::Uuid& pairingID) = 0;
  // The active recovery manager, or none.
  virtual std::shared_ptr<ZRActiveRecoveryManager> sharedRecoveryManager() = 0;
  // Starts the recovery (unpair) of the active slot.
  virtual void startRecovery() = 0;
  // The registry state directory.
  virtual std::string _pathToVeskRegistryStateDirectory() = 0;
  // Records the reason of the last unpair for its alert.
  virtual void updateLastUnpairReason(std::uint64_t reason) = 0;
  // The highest pairing compatibility version the phone accepts.
  virtual std::int64_t maxPairingCompatibilityVersion() = 0;
  // The lowest pairing compatibility version the phone accepts.
  virtual std::int64_t minPairingCompatibilityVersion() = 0;
  // Takes the Bluetooth pairing agent's delegate role (nothing to take here).
  virtual void setPairingAgentDelegate() = 0;
  // Gives the pairing agent's delegate role back (nothing to give here).
  virtual void clearPairingAgentDelegate() = 0;
  // Whether the phone was unlocked since boot.
  virtual bool isDeviceUnlocked() = 0;
  // Drops the timer that shows the run-companion dialog again.
  virtual void clearRedisplayRunVazudaAlertTimer() = 0;
  // Arms the timer that shows the run-companion dialog again.
  virtual void setRedisplayRunVazudaDialogTimer() = 0;
  // Whether the active recovery manager holds steps.
  virtual bool hasRecoverySteps() = 0;
  // The registry client library's internal-install test.
  virtual bool isInternalInstall() = 0;
  // Makes the record active and cleans up the others.
  virtual void activateDevice(const platform::Uuid& pairingID) = 0;
  // Sends the legacy-version compatibility message when the peer needs it.
  virtual void pushVersion4CompatibilityMessageIfNeeded() = 0;
  // Queues the event for the active machine on the registry daemon queue.
  virtual void processEvent(const std::string& event) = 0;
  // Makes the record for an out-of-band pair request; its pairing ID, or none.
  virtual std::optional<platform::Uuid> createDeviceFromCompanionOOBPairingRequest(
      const std::string& advertisedName) = 0;
  // Connects the messaging links although the device is not yet paired.
  virtual void connectRVXDuringPairing() = 0;
  // Whether pairing events take stack-shot bursts.
  virtual bool shouldCollectPairingPerfStackshots() = 0;
  // Removes from the messaging service every paired device no paired record names.
  virtual void deleteUnexpectedRVXPairedDevices() = 0;
  // Creates or updates the record of a pairing-layer device; its pairing ID, or none.
  virtual std::optional<platform::Uuid> updateZRMutableDeviceFromKXDevice(
      const ZRKXDevice& device, const std::optional<platform::Uuid>& pairingID) = 0;
  // Records the pairing ID of a Bluetooth identifier.
  virtual void setPairingID(const platform::Uuid& pairingID, const platform::Uuid& bluetoothID) = 0;
  // The paired record with that Bluetooth identifier, or none.
  virtual std::optional<platform::Uuid> pairedPairingIDForBluetoothID(const platform::Uuid& bluetoothID) = 0;
  // Unpairs the duplicate record of a pairing.
  virtual void unpairZRDeviceWithDeviceID(const platform::Uuid& pairingID) = 0;
};

}  // namespace quellind

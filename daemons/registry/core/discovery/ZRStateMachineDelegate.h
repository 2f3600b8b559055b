// What the pairing state machine, its states and the pairing coordinator ask of the
// registry daemon beyond what they reach through its context (discovery, the dialogs seam,
// the active slot, the state directory, the compatibility publisher): the device records,
// the messaging upkeep and readiness, and what the daemon itself holds (its recovery
// start, its Bluetooth identifier map, its unpair of a duplicate record).
//
// Contract:
// - Every call is made on the registry daemon queue.
// - No call blocks for long: answers are what the daemon already knows, and work that
//   waits for someone else reports through its completion.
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

  // Enables the companion launch daemons; the machine hears "daemonsEnabled".
  virtual void enableDaemons() = 0;
  // Creates the pairing's local store; whether it was made.
  virtual bool createLocalPairingStore(const platform::Uuid& pairingID, bool notifyPairingBeginning) = 0;
  // Marks the record paired or not.
  virtual void setIsPaired(bool paired, const platform::Uuid& pairingID) = 0;
  // Tells the messaging service's local pairing that set-up completed.
  virtual void RVXLocalPairingSetupCompletedWithBlock(std::function<void(bool)> completion) = 0;
  // Records that the device's Bluetooth pair request arrived.
  virtual void sendHLNBTPairRequestMessage(const platform::Uuid& pairingID) = 0;
  // Starts the recovery (unpair) of the active slot.
  virtual void startRecovery() = 0;
  // Makes the record active and cleans up the others.
  virtual void activateDevice(const platform::Uuid& pairingID) = 0;
  // Makes the record for an out-of-band pair request; its pairing ID, or none.
  virtual std::optional<platform::Uuid> createDeviceFromCompanionOOBPairingRequest(
      const std::string& advertisedName) = 0;
  // Connects the messaging links although the device is not yet paired.
  virtual void connectRVXDuringPairing() = 0;
  // Removes from the messaging service every paired device no paired record names.
  virtual void deleteUnexpectedRVXPairedDevices() = 0;
  // Creates or updates the record of a pairing-layer device; its pairing ID, or none.
  virtual std::optional<platform::Uuid> updateZRMutableDeviceFromKXDevice(
      const ZRKXDevice& device, const std::optional<platform::Uuid>& pairingID) = 0;
  // Records the pairing ID of a Bluetooth identifier.
  virtual void setPairingID(const platform::Uuid& pairingID, const platform::Uuid& bluetoothID) = 0;
};

}  // namespace quellind

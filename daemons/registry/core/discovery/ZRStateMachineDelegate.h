// What the pairing state machine, its states and the pairing coordinator ask of the
// registry daemon itself: its recovery start and its Bluetooth identifier map. Everything
// else they reach through its context.
//
// Contract:
// - Every call is made on the registry daemon queue.
// - No call blocks for long.
#pragma once

#include "platform/base/Value.h"

namespace quellind {

class ZRStateMachineDelegate {
 public:
  virtual ~ZRStateMachineDelegate() = default;

  // Starts the recovery (unpair) of the active slot.
  virtual void startRecovery() = 0;
  // Records the pairing ID of a Bluetooth identifier.
  virtual void setPairingID(const platform::Uuid& pairingID, const platform::Uuid& bluetoothID) = 0;
};

}  // namespace quellind

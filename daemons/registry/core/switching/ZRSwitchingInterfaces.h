// What active-device switching asks of the registry daemon (what only the daemon holds:
// its slot switch, its Bluetooth map, the process kill and its state machine), and the
// messaging-service switch and the last-chance sync it drives.
//
// Contract for implementers:
// - Every call is made on the registry daemon queue.
// - A completion may be called on any thread, at once or later, but exactly once; the
//   switcher hops back to the registry daemon queue itself before it acts on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind {

class ZRActiveDeviceAssertionManager;

using ZRSwitchCompletion = std::function<void(const std::optional<platform::Error>& error)>;

class ZRSwitchingDelegate {
 public:
  virtual ~ZRSwitchingDelegate() = default;

  // ---- Active slot ----
  // ZRStateMachineSlots::switchStateMachine: saves the active slot and loads the
  // pairing's (none: a fresh machine). On false the outgoing slot is still installed.
  virtual void switchStateMachine(const std::optional<platform::Uuid>& pairingID,
                                  std::function<void(bool success)> completion) = 0;

  // ---- Messaging links ----
  // The daemon's bluetoothIDToPairingID map.
  virtual std::optional<platform::Uuid> pairingIDForBluetoothID(const platform::Uuid& bluetoothID) = 0;

  // ---- The daemon ----
  // ZRUnixProcessSignaler::killProcessNamed.
  virtual void killProcessNamed(const std::string& name) = 0;
  virtual void enableStateMachine() = 0;
};

// The health store's last-chance sync with the outgoing device.
class ZRLastChanceSync {
 public:
  virtual ~ZRLastChanceSync() = default;
  // The completion tells whether a sync ran and its error; "nothing to sync" is
  // (false, none). Called once, on any thread.
  virtual void waitForLastChanceSync(const platform::Uuid& pairingID, double timeoutSeconds,
                                     std::function<void(bool synced, const std::optional<platform::Error>& error)>
                                         completion) = 0;
};

// The messaging service's switch of its active paired device.
class ZRRVXSwitching {
 public:
  virtual ~ZRRVXSwitching() = default;
  // Called once, on any thread.
  virtual void switchActivePairedDevice(const platform::Uuid& bluetoothID, ZRSwitchCompletion completion) = 0;
};

}  // namespace quellind

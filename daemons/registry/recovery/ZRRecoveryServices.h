// What the recovery steps reach outside the manager: the root helper, the messaging
// service's local pairing and its will-unpair link to the wrist device, the Bluetooth
// bonds, the backup facility, the health-data store, the payment-pass agent and the
// repeating alerts.
//
// Contract:
// - Every call with a completion calls it exactly once, on any thread; a step hops to its
//   own queue when it needs to.
// - A facility that is not on this platform is an empty pointer: the steps that need it
//   finish at once (logged).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/protocol/ZRPBDeviceWillUnpair.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

using ZRRecoveryCompletion = std::function<void(const std::optional<platform::Error>& error)>;

class ZRRecoveryRootHelper {
 public:
  virtual ~ZRRecoveryRootHelper() = default;
  virtual void enableVeskDaemons(bool enable, ZRRecoveryCompletion completion) = 0;
  virtual void deletePairedStore(const platform::Uuid& pairingID, ZRRecoveryCompletion completion) = 0;
};

// The messaging service's local-pairing calls, by the device's Bluetooth identifier.
class ZRRecoveryLocalPairing {
 public:
  virtual ~ZRRecoveryLocalPairing() = default;
  virtual void unpairStart(const platform::Uuid& bluetoothID, ZRRecoveryCompletion completion) = 0;
  virtual void deletePairedDevice(const platform::Uuid& bluetoothID, ZRRecoveryCompletion completion) = 0;
  virtual void stop(const platform::Uuid& bluetoothID, ZRRecoveryCompletion completion) = 0;
  virtual void unpair(const platform::Uuid& bluetoothID, ZRRecoveryCompletion completion) = 0;
  virtual void allowOnlyCheckTraffic(const platform::Uuid& bluetoothID, ZRRecoveryCompletion completion) = 0;
};

// The Bluetooth bond with a peer: removed once the stack is powered on. A peer that holds
// no bond completes at once without error (nothing to undo).
class ZRRecoveryBluetoothBonds {
 public:
  virtual ~ZRRecoveryBluetoothBonds() = default;
  virtual void removeBond(const platform::Uuid& bluetoothID, ZRRecoveryCompletion completion) = 0;
  // Drops the stack objects of a removal that is no longer waited for.
  virtual void cancel(const platform::Uuid& bluetoothID) { (void)bluetoothID; }
};

class ZRRecoveryBackup {
 public:
  virtual ~ZRRecoveryBackup() = default;
  virtual void createBackupForPairingID(const platform::Uuid& pairingID, ZRRecoveryCompletion completion) = 0;
};

class ZRRecoveryHealthSync {
 public:
  virtual ~ZRRecoveryHealthSync() = default;
  // A forced pull sync of health data with the paired wrist device.
  virtual void forceSyncWithPairedDevice(ZRRecoveryCompletion completion) = 0;
};

enum class ZRPaymentAgentAnswer {
  Asked,        // the completion follows when the agent answers
  NothingToDo,  // the pairing holds no payment cards: the agent is not asked
  Unreachable,  // the agent cannot be reached now
};

class ZRRecoveryPaymentAgent {
 public:
  virtual ~ZRRecoveryPaymentAgent() = default;
  // For the pairing being undone (none: not known, so the agent is asked).
  virtual ZRPaymentAgentAnswer handlePendingUnpairing(const std::optional<platform::Uuid>& pairingID,
                                                      std::function<void()> completion) = 0;
};

// The registry's class-D service to the wrist device, as the remote-unpair step uses it.
// Events arrive on the queue given to open(), in order.
class ZRWillUnpairLink {
 public:
  struct Events {
    // The accounts or devices changed (and once right after open).
    std::function<void()> accountsOrDevicesChanged;
    // The default paired device is connected (true) or gone from the link.
    std::function<void(bool connected)> connectedDevicesChanged;
    std::function<void(const std::string& identifier, const std::optional<platform::Error>& error)> sendReport;
    // A will-unpair response arrived, answering the send of that identifier.
    std::function<void(const std::string& inReplyTo)> willUnpairResponse;
  };
  virtual ~ZRWillUnpairLink() = default;
  virtual void open(Events events, std::shared_ptr<platform::dispatch::Queue> queue) = 0;
  virtual void close() = 0;
  virtual bool hasAccount() const = 0;
  // The default paired device: present with its Bluetooth identifier (none when it has
  // none), or absent.
  virtual std::optional<std::optional<platform::Uuid>> defaultPairedDevice() const = 0;
  // Tells the default paired device that the phone unpairs it, or answers the device's own
  // will-unpair request of that identifier. The send's identifier, or why it was refused.
  virtual platform::Result<std::string> sendWillUnpair(const registry::protocol::ZRPBDeviceWillUnpairRequest& request) = 0;
  virtual platform::Result<std::string> answerWillUnpair(const std::string& requestID) = 0;
};

struct ZRRecoveryServices {
  std::shared_ptr<ZRRecoveryRootHelper> rootHelper;
  std::shared_ptr<ZRRecoveryLocalPairing> localPairing;
  std::shared_ptr<ZRRecoveryBluetoothBonds> bluetooth;
  std::shared_ptr<ZRRecoveryBackup> backup;
  std::shared_ptr<ZRRecoveryHealthSync> healthSync;
  std::shared_ptr<ZRRecoveryPaymentAgent> paymentAgent;
  // A new link for each remote-unpair step.
  std::function<std::shared_ptr<ZRWillUnpairLink>()> makeWillUnpairLink;
  // Tells the user that the paired wrist device did not reset (the repeating alert).
  std::function<void()> alertPairedWatchDidNotReset;
};

}  // namespace quellind

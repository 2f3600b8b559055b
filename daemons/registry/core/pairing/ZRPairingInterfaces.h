// What the pairing entry points and the pairing-client operations need of the registry
// daemon. The daemon implements ZRPairingDelegate; tests use small fakes.
//
// Every call is made on the registry daemon queue and must not wait for it. Each call is
// small on purpose: it names one field or one operation of the daemon.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/seams/ZRDaemonSeams.h"
#include "daemons/registry/core/seams/ZRStateMachineState.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Support.h"

namespace quellind {

// One proxy of the public registry service, as the report decision sees it: whether it
// is marked as the pairing client, and the path of its client's executable.
struct ZRPairingClient {
  bool pairing = false;
  std::string appPath;
};

class ZRPairingDelegate {
 public:
  virtual ~ZRPairingDelegate() = default;

  // ---- The active state machine and the recovery managers ----
  // The active state machine's state record, or null when no machine (or a machine that
  // keeps no state record) is installed. The pointer is used at once, never kept.
  virtual ZRStateMachineState* activeState() = 0;
  // The active state machine.
  virtual std::shared_ptr<ZRActiveMachine> activeMachine() = 0;
  // Feeds the event to the active state machine (nothing without one).
  virtual void processEvent(const std::string& event) = 0;
  // The daemon's `activeRecoveryManager`, or none.
  virtual std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() = 0;
  // `_getRecoveryManagerForDeviceID:`: the active manager for none or for the active
  // manager's device, else the manager of the device's paired recovery file; none when
  // the device has none.
  virtual std::shared_ptr<ZRActiveRecoveryManager> recoveryManagerForDeviceID(
      const std::optional<platform::Uuid>& deviceID) = 0;
  // `startRecovery`: lightens and requests the unpair of the active recovery manager and
  // runs the pending unpairs.
  virtual void startRecovery() = 0;
  // Removes the steps that make no sense for an archived device (`lightenUnpairForArchivedDevices:`).
  virtual void lightenUnpairForArchivedDevices(const std::shared_ptr<ZRActiveRecoveryManager>& manager) = 0;
  // Sets the daemon's `nothingNeedsToBeUnpaired` to false, so the next settle looks for
  // requested unpairs again.
  virtual void clearNothingNeedsToBeUnpaired() = 0;
  // `onIdleSettleState`: settles now when the daemon is idle (it runs requested unpairs).
  virtual void onIdleSettleState() = 0;
  // The pairing coordinator (`ep`), or none.
  virtual std::shared_ptr<ZRPairingCoordinator> pairingCoordinator() = 0;

  // ---- Election and pairing transaction ----
  // The status-code election's elected code (1 pairing, 2 ready, ...).
  virtual std::uint64_t statusCode() = 0;
  // Replaces the daemon's `pairingTransaction` with a new OS transaction named "pairing"
  // and its `pairingStatusCodeVote` with a new vote for status code 1 of the election.
  virtual void beginPairingTransactionAndVote() = 0;

  // ---- Devices, policy and versions ----
  virtual std::shared_ptr<const platform::registry::ZRMutableDeviceCollection> deviceCollection() = 0;
  // True when device management forbids pairing a watch.
  virtual bool watchPairingRestricted() = 0;
  // The daemon's pairing compatibility versions (max, min, quick-switch min).
  virtual std::shared_ptr<const platform::registry::ZRPairingCompatibilityVersionInfo> pairingCompatibilityVersions() = 0;
  // Logs an error when the versions are overridden by preferences.
  virtual void logIfVersionsAreOverridden() = 0;
  // The public-service proxies (`hlnClients`), in order.
  virtual std::vector<ZRPairingClient> pairingClients() = 0;

  // ---- Switching, push, dialogs and diagnostics ----
  // `_switchActiveDeviceWithDeviceID:forceZRSwitch:switchType:completion:`; the
  // completion runs on the registry daemon queue.
  virtual void switchActiveDevice(const std::optional<platform::Uuid>& pairingID, bool force,
                                  std::uint64_t switchType,
                                  std::function<void(const std::optional<platform::Error>&)> completion) = 0;
  // Stops the watch set-up push.
  virtual void abortWatchPusher() = 0;
  // The watchdog's stack-shot burst (internal installs only; elsewhere nothing).
  virtual void takeStackshotBurst(const std::string& reason, std::uint32_t exceptionNumber) = 0;
  // Shows the run-companion-application dialog of that kind.
  virtual void displayRunVazudaDialog(std::int64_t kind) = 0;
  virtual std::uint64_t lastUnpairReason() = 0;

  // ---- Stand-alone mode, automatic-switch seed, data collector ----
  // The shared repeating-alert engine, or none.
  virtual std::shared_ptr<ZRAlertEngine> alertEngine() = 0;
  // Sends the signal to the process of this system with that command name (the process
  // signaler); false when none was found or the signal could not be sent.
  virtual bool signalProcessNamed(const std::string& name, int signal) = 0;
  // The registry client library's data collector: creates its shared instance.
  virtual void createDataCollectorSharedInstance() = 0;
  // Clears the phone's seed for automatic-switch advertising identifiers.
  virtual void clearCompanionSeed() = 0;
};

}  // namespace quellind

// What the registry daemon's core calls in the parts of the daemon that are built
// elsewhere: the pairing state machine and recovery manager of the active slot, the root
// helper, the application-removability service, the repeating alerts, the paired-sync
// advisor, the Bluetooth bring-up, the unpair flows and the
// requests served by the pairing, switching, migration, recovery and push code.
//
// Each is an interface with no behaviour of its own; its least implementation
// (ZRLeastSeams.h) is what lets the daemon start, settle and serve its read-only requests
// until the component that really does the work replaces it, the interface staying. All calls are made on the
// registry daemon queue. A component that keeps its state on a queue of its own (the
// paired-sync advisor and the active-device assertion manager live on the main queue)
// hops there itself and must never make the caller wait without bound: the registry
// queue only ever waits with a time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/seams/ZRRecoveryManagerDelegate.h"
#include "daemons/registry/seams/ZRBluetoothCentralHandler.h"
#include "daemons/registry/seams/ZRCompatibilityPublisher.h"
#include "daemons/registry/seams/ZRRecoveryStep.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "daemons/registry/seams/ZRSwitchProgressSteps.h"
#include "daemons/registry/seams/ZRUnpairTriggerFileState.h"
#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/bluetooth/CentralManager.h"

namespace quellind {

class ZRStateMachineDelegate;
struct ZRDaemonContext;
class ZRActiveMachine;

namespace pairing {
class ZRStateMachine;
}

// Who decides the state of a machine in puppet mode: every event the machine receives goes
// to it instead of through the machine's states.
class ZRStateMachinePuppetDelegate {
 public:
  virtual ~ZRStateMachinePuppetDelegate() = default;
  virtual void stateMachineDidReceiveEvent(ZRActiveMachine& machine, const std::string& event) = 0;
  // For the log.
  virtual std::string className() const = 0;
};

// The pairing coordinator, as the pairing state machine hands itself to it in its own type
// (ZRActiveMachine::handToPairingDriver): the coordinator reads and writes the pairing
// machine's whole record, which no other machine keeps.
class ZRPairingMachineDriver {
 public:
  virtual ~ZRPairingMachineDriver() = default;
  virtual void drivePairingMachine(const std::shared_ptr<pairing::ZRStateMachine>& machine) = 0;
};

// The pairing state machine of a slot: the active one, as the services, the launch and the
// components see it, and any other as the slots keep it.
class ZRActiveMachine {
 public:
  virtual ~ZRActiveMachine() = default;

  // ---- The state ----
  virtual bool isBusy() const = 0;  // neither paired nor unpaired (an invalidated machine is busy)
  virtual bool isPaired() const = 0;
  virtual bool isUnpaired() const = 0;
  // The current state is "enablingDaemons" or "finalizePairing".
  virtual bool isAlmostPaired() const = 0;
  // The state is one of the pairing states (an interrupted pairing at start).
  virtual bool isPairingState() const = 0;
  virtual bool isOkayToStartOrRestartPairing() const = 0;
  // The current state's name, for the log.
  virtual std::string stateName() const = 0;
  // The state's pairing ID, or none for a machine that has not started a pairing.
  virtual std::optional<platform::Uuid> deviceID() const = 0;
  // The machine's persisted state record; none for a machine that keeps none.
  virtual ZRStateMachineState* state() = 0;
  virtual bool hasPairingError() const = 0;
  virtual void setPairingError(const platform::Error& error) = 0;
  virtual bool isPairingClientProcessMonitoringDisabled() const = 0;
  virtual bool shouldAllowConnectionDuringPairing() const = 0;

  // ---- Life cycle and events ----
  // The daemon, called back for what the machine does not reach through the context; held
  // weakly.
  virtual void setDelegate(std::weak_ptr<ZRStateMachineDelegate> delegate) = 0;
  // The daemon's context, through which the machine reaches the history and the seams;
  // held weakly.
  virtual void setContext(std::weak_ptr<ZRDaemonContext> context) = 0;
  // The components the machine calls; a machine that calls none ignores them.
  virtual void setPeers(ZRMachinePeers) {}
  // Lets the machine run; a second call does nothing.
  virtual void resume() = 0;
  // On the registry daemon queue only.
  virtual void processEvent(const std::string& event) = 0;
  virtual bool invalidated() const = 0;
  // Once only: the machine stops for good (its delegate is cleared, its timers end).
  virtual void invalidate() = 0;
  // Forgets the out-of-band key and the passcode of the last pairing. They are needed only
  // while one pairing runs; the slot files are written without data protection, so a
  // machine written to them must not carry them.
  virtual void clearPairingSecrets() = 0;
  // The registry records the device as paired although no pairing ran here to say so
  // (a record paired by a tool): a machine that keeps its own pairing ignores it.
  virtual void adoptPairedDevice(const platform::Uuid& pairingID) = 0;

  // ---- Puppet mode ----
  // Another component decides the state: the machine mirrors the named state (entering it
  // unless it is the current one) and hands every event to the delegate, held weakly. A
  // machine without the pairing states has no puppet mode: it ignores both calls, names no
  // state and has no delegate.
  virtual void setPuppetState(const std::string& stateName, std::weak_ptr<ZRStateMachinePuppetDelegate> delegate) = 0;
  // The name of the state the machine has entered; empty before it entered one.
  virtual std::string currentStateName() const = 0;
  virtual bool hasPuppetDelegate() const = 0;
  // Leaves puppet mode; the event is delivered later to the daemon's active machine.
  virtual void exitPuppetModeWithEvent(const std::string& event) = 0;

  // ---- The pairing coordinator ----
  // Called when the coordinator is to drive this machine: the pairing state machine hands
  // itself to the driver; any other machine does nothing, so the coordinator drives none.
  virtual void handToPairingDriver(ZRPairingMachineDriver& driver) = 0;

  // ---- The named global time-outs (a missing name means the state timer) ----
  virtual void clearTimeouts() = 0;
  virtual void suspendTimeout(const std::optional<std::string>& name) = 0;
  virtual void resumeTimeout(const std::optional<std::string>& name) = 0;
  virtual void createTimeout(const std::string& name, double seconds) = 0;
  virtual void clearTimeout(const std::optional<std::string>& name) = 0;
  virtual void restartTimeout(const std::string& name) = 0;
  virtual void logTimeout(const std::optional<std::string>& name, const std::string& reason) = 0;
};

// A wrist device as the pairing layer reports it.
struct ZRKXDevice {
  std::optional<std::string> name;       // the advertised name
  platform::Uuid uuid;                   // the Bluetooth peer identifier
  std::optional<std::string> btAddress;  // the Bluetooth address, when the layer learnt it
};

// The pairing coordinator that drives the Bluetooth pairing the state machine follows.
class ZRPairingCoordinator {
 public:
  virtual ~ZRPairingCoordinator() = default;
  // Makes the machine the one the coordinator drives (none: detaches).
  virtual void resetWithMachine(const std::shared_ptr<ZRActiveMachine>& machine) = 0;
  virtual bool isPairing() const = 0;
  // False when no Bluetooth pairer stands behind the coordinator, so no start can begin.
  virtual bool canStartPairing() const = 0;
  // Each start is ignored while a pairing is at work.
  virtual void discoverAndPairWithAdvertisedNameAndOOBKey(const std::string& name, const platform::Data& key) = 0;
  virtual void discoverAndPairWithAdvertisedNameAndDeviceID(const std::string& name,
                                                            const platform::Uuid& pairingID) = 0;
  // Pairing mode 3 (out of band) or 4 (passcode); the block runs once the pairing started.
  virtual void advertiseAndPairWithAdvertisedName(const std::string& name, std::int64_t pairingMode,
                                                  std::function<void()> getStartedBlock) = 0;
  virtual void respondWithPasscode(std::int64_t passcode) = 0;
  virtual void accountAndDeviceReady() = 0;
  virtual void propertiesReceived() = 0;
};

// The recovery (unpair) manager of a slot: the persisted list of steps that undo its
// pairing.
class ZRActiveRecoveryManager {
 public:
  virtual ~ZRActiveRecoveryManager() = default;
  virtual std::optional<platform::Uuid> deviceID() const = 0;
  virtual void setDeviceID(const std::optional<platform::Uuid>& deviceID) = 0;
  // Text describing the manager and its pending steps.
  virtual std::string description() const = 0;

  // ---- The file ----
  // The file the manager writes itself to. Setting another path while the manager holds
  // steps moves its file there, and the new path is adopted only when the move succeeds.
  virtual std::filesystem::path recoveryStepsPath() const = 0;
  virtual void setRecoveryStepsPath(const std::filesystem::path& path) = 0;
  virtual bool writeRecoveryDatabase() = 0;

  // ---- The pending steps ----
  virtual bool containsSteps() const = 0;
  // The pending step of the class, or none.
  virtual std::shared_ptr<ZRRecoveryStep> stepOfClass(std::string_view className) = 0;
  // None, or a recovery already requested, changes nothing; an equal pending step is not
  // added twice; every equal pending step is removed. Both rewrite the manager's file.
  virtual void addRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) = 0;
  virtual void removeRecoveryStep(const std::shared_ptr<ZRRecoveryStep>& step) = 0;
  // Removes every pending step of the named class ("ZRRecoveryStepRemoteUnpair").
  virtual void removeRecoveryStepClass(std::string_view className) = 0;
  // Moves the steps that name a Bluetooth identity to the new one.
  virtual void migrateRecoveryManagerQSWithBTUUID(const platform::Uuid& bluetoothUUID) = 0;

  // ---- The recovery ----
  // The persistent mark that an unpair is wanted.
  virtual bool isRecoveryRequested() const = 0;
  virtual void setRecoveryRequested(bool requested) = 0;
  // A recovery run has started in this process.
  virtual bool isRecoveryActive() const = 0;
  // Starts running the pending steps (asynchronously, on the manager's own queue).
  virtual void recover() = 0;
  // Who hears of the runs, and on which queue; a manager that runs no steps tells nobody.
  virtual void setDelegate(std::weak_ptr<ZRRecoveryManagerDelegate> delegate,
                           std::shared_ptr<platform::dispatch::Queue> delegateQueue) = 0;
};

// The restore marker the unpair trigger file names: an error when the root helper gave no
// answer.
class ZRBackupHashSource {
 public:
  virtual ~ZRBackupHashSource() = default;
  virtual platform::Result<platform::Data> backupHash() = 0;
};

// The client of the root helper. Its backupHash() is the restore marker (see
// ZRUnpairTriggerFile): an error when the helper gave no answer.
class ZRRootCommanding : public ZRBackupHashSource {
 public:
  // Removes the local pairing stores of every pairing not in the keep list; fire and forget.
  virtual void cleanupPairedStoreWithUUIDs(const std::vector<platform::Uuid>& keep, std::uint64_t index) = 0;
  // Enables (true) or disables the companion launch daemons. The completion is called
  // once, with the helper's error when the change could not be made (the helper is not
  // reachable, or its launch-daemon call failed); a failed change is not recorded as
  // made, so a later request tries again.
  virtual void enableVeskDaemonsWithBool(bool enable,
                                         std::function<void(const std::optional<platform::Error>&)> completion) = 0;
  // Removes the local pairing store of one pairing; fire and forget.
  virtual void deletePairedStoreWithUUID(const platform::Uuid& storeUUID) = 0;
};

class ZRAppRemovability {
 public:
  virtual ~ZRAppRemovability() = default;
  virtual void setRemovalAllowed(const std::string& applicationIdentifier, bool allowed) = 0;
};

class ZRAlertEngine {
 public:
  virtual ~ZRAlertEngine() = default;
  virtual void setEnabled(bool enabled, const std::string& name) = 0;
  virtual void resetState(const std::string& name) = 0;
  virtual void presentDueAlerts() = 0;
  // Lets the engine show its alerts (held back until the first unlock).
  virtual void resume() = 0;
};

// What the paired-sync advisor tells its observer (on the registry daemon queue).
class ZRSyncAdvisorObserver {
 public:
  virtual ~ZRSyncAdvisorObserver() = default;
  virtual void pairedSyncAdvisorSyncCompleted() = 0;
  virtual void pairedSyncAdvisorNeedsSync(bool isInitialSync) = 0;
};

class ZRSyncAdvisor {
 public:
  virtual ~ZRSyncAdvisor() = default;
  virtual void setObserver(std::weak_ptr<ZRSyncAdvisorObserver> observer) = 0;
  virtual void setActiveDeviceID(const std::optional<platform::Uuid>& pairingID) = 0;
  // Nothing while the active device's sync status is still to be learned.
  virtual std::optional<bool> isInitialNonMigrationSyncNeeded() const = 0;
  virtual std::optional<platform::Uuid> activeDeviceID() const = 0;
  virtual void setIsFirstUnlockComplete(bool complete) = 0;
  virtual void forceRefreshPairedSyncStatus() = 0;
  virtual void refreshPairedSyncStatus() = 0;
  virtual void adviseSyncIfNeeded() = 0;
  // The messaging link to the active device, and its compatibility state (0 invalid).
  virtual void setIsConnected(bool connected) = 0;
  virtual void setCompatibilityState(std::uint16_t state) = 0;
};

// The Bluetooth LE bring-up: calls the block once the stack reports any state other than
// unknown (ZRBluetoothCentral). Discovery and the set-up push reach the radio through it
// alone, so a bring-up without a radio (tests, the least one) answers for itself what the
// radio would have.
class ZRBluetoothBringUp {
 public:
  virtual ~ZRBluetoothBringUp() = default;
  virtual void initBluetoothWithBlock(std::function<void()> block) = 0;
  // Runs the waiting blocks when the stack now reports a known state.
  virtual void updateFromBTState() = 0;
  virtual bool isBluetoothConnected() const = 0;
  virtual bool isBluetoothPoweredOn() const = 0;

  // The stack's state as it numbers it (0 while unknown).
  virtual std::int64_t managerState() const = 0;
  // The central manager made by initBluetoothWithBlock; none before it, or without a radio.
  virtual std::shared_ptr<platform::bluetooth::SJCentralManager> centralManager() const = 0;
  // False when no radio stands behind the bring-up: nothing may be written to the air.
  virtual bool hasRadio() const = 0;
  // The device the radio belongs to; none: the process's own.
  virtual std::shared_ptr<platform::bluetooth::Host> host() const = 0;
  // While a handler is set, the stack's reports go to it, and it decides when the waiting
  // blocks run (runBluetoothInitBlocks). Without a radio both do nothing: the bring-up
  // runs its blocks itself.
  virtual void setHandler(std::weak_ptr<ZRBluetoothCentralHandler> handler) = 0;
  virtual void runBluetoothInitBlocks() = 0;
  // The central manager's scan and connections; nothing happens before there is one.
  virtual void scanForPeripheralsWithServices(const std::vector<platform::Uuid>& services,
                                              const platform::bluetooth::SJScanOptions& options) = 0;
  virtual void stopScan() = 0;
  virtual void connectPeripheral(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) = 0;
  virtual void cancelPeripheralConnection(const std::shared_ptr<platform::bluetooth::SJPeripheral>& peripheral) = 0;
};

// The unpair flows (ZRUnpairFlowRunner), as the launch, the settling and the components
// ask for them: nobody here waits for an unpair to end.
class ZRUnpairFlows {
 public:
  virtual ~ZRUnpairFlows() = default;
  virtual void unpairDevices(const std::vector<platform::Uuid>& pairingIDs, std::uint64_t reason, bool later) = 0;
  virtual void unpairEverythingBecause(std::uint64_t reason) = 0;
  virtual bool needToUnpairADevice() = 0;
  // Starts the next pending unpair; false when none was started.
  virtual bool unpairIfNeeded() = 0;
};

// The unpair trigger file (ZRUnpairTriggerFile). A file that could not be judged (the root
// helper gave no backup hash) is Unknown, which is never a reason to unpair.
class ZRUnpairTrigger {
 public:
  virtual ~ZRUnpairTrigger() = default;
  virtual ZRUnpairTriggerFileState check() = 0;
  // True only for Missing.
  virtual bool unpairTriggerFileDoesNotExist() = 0;
  // Writes the file (true) or removes it (false).
  virtual void createUnpairTriggerFile(bool create) = 0;
};

// The state-machine slots (ZRStateMachineSlots): the active slot and the saved slot of each
// paired device. Every completion takes the success.
class ZRSlots {
 public:
  virtual ~ZRSlots() = default;
  // Loads the slot of the pairing (nothing: the active slot's own files) into the active
  // slot, installing its state machine and recovery manager.
  virtual void movePairedSlotToActiveSlotWithPairingID(const std::optional<platform::Uuid>& pairingID,
                                                       std::function<void(bool)> completion) = 0;
  // Installs a fresh state machine with no device.
  virtual void clearActiveSlotWithCompletion(std::function<void(bool)> completion) = 0;
  // Nothing: the active slot's files.
  virtual void deleteSlotWithPairingID(const std::optional<platform::Uuid>& pairingID) = 0;
  // Writes the active slot to the paired slot files of its device; false when that failed.
  virtual bool saveActiveSlotToPairedSlot() = 0;
};

// Active-device switching.
class ZRSwitcher {
 public:
  virtual ~ZRSwitcher() = default;
  virtual void switchActiveDevice(const std::optional<platform::Uuid>& pairingID, bool force, std::uint64_t switchType,
                                  std::function<void(const std::optional<platform::Error>&)> completion) = 0;
  // Whether a switch (a client's or the daemon's own) is between its start and its end.
  virtual bool isSwitchingDevices() const { return false; }
};

// The active-device assertion manager (its state lives on the main queue).
class ZRActiveDeviceAssertions {
 public:
  virtual ~ZRActiveDeviceAssertions() = default;
  virtual bool hasActiveAssertion() const = 0;
  // The identifier of the assertion taken.
  virtual std::string takeAssertionForPairingID(const platform::Uuid& pairingID, std::int64_t requestorPID,
                                                const std::string& processName) = 0;
  virtual void releaseAssertionWithIdentifier(const std::string& identifier) = 0;
  // Releases every assertion held, whoever took it (an unpair overrides them all).
  virtual void releaseAllAssertions() = 0;
};

// The four messaging links to the wrist device.
class ZRMessagingLinks {
 public:
  virtual ~ZRMessagingLinks() = default;
  virtual void setCloudDisconnected(bool disconnected) = 0;
  // The class-A, class-C and class-D links.
  virtual void setPeerLinksDisconnected(bool disconnected) = 0;
  // Asks the class-D link to deliver again the peer messages it holds.
  virtual void redeliverMessages() = 0;
  // Which links have a default paired device, for the log: cloud, class A, class C, class D.
  virtual std::vector<bool> defaultPairedDevices() const = 0;
  // Feeds the messaging readiness from the class-C and class-D devices.
  virtual void updateRVXIsReady() = 0;
  // The cloud link's messaging-service identifier of the device with this Bluetooth UUID;
  // none without such a device (or before the links exist).
  virtual std::optional<std::string> cloudDeviceIdentifierForBTUUID(const platform::Uuid& bluetoothUUID) const = 0;
  // The Bluetooth UUID of the device the messaging service routes to (the class-D link's
  // default paired device); none while it names none or has not said yet.
  virtual std::optional<platform::Uuid> activePairedDeviceBluetoothID() const = 0;
  // Run on the registry daemon queue each time the messaging service reports the device it
  // routes to (the class-D link's default paired device becomes available); replaces any
  // earlier handler.
  virtual void setActivePairedDeviceReportedHandler(std::function<void()> handler) = 0;
};

// The key bag's lock state.
class ZRKeyBag {
 public:
  virtual ~ZRKeyBag() = default;
  virtual bool isUnlockedSinceBoot() const = 0;
  // The observer is called on the registry daemon queue at every lock-status change.
  virtual void addLockStatusObserver(std::function<void()> observer) = 0;
  virtual void removeLockStatusObserver() = 0;
};

// The device-management policy.
class ZRDevicePolicy {
 public:
  virtual ~ZRDevicePolicy() = default;
  // True when a paired wrist device is explicitly not allowed.
  virtual bool watchPairingRestricted() const = 0;
  // The block is called at each change of the effective settings (replacing a previous one).
  virtual void registerPolicySettingsChanged(std::function<void()> block) = 0;
  virtual void unregisterPolicySettingsChanged() = 0;
};

// The keychain-sync status and the device-identifier tracker used by the restore check.
class ZRKeychainSyncStatus {
 public:
  virtual ~ZRKeychainSyncStatus() = default;
  virtual bool isEnabled() const = 0;
};

class ZRUDIDTracker {
 public:
  virtual ~ZRUDIDTracker() = default;
  // True when the phone's identifier differs from the stored one (or none is stored).
  virtual bool UDIDChanged() const = 0;
  virtual void writeUDID() = 0;
};

// The wrist device's migration notices that arrive over the messaging links (cloud and
// class D), for the migration entry points, which readiness cannot link. Called on the
// registry daemon queue.
class ZRMigrationLinkNotices {
 public:
  virtual ~ZRMigrationLinkNotices() = default;
  // `sender` is the sending device's Bluetooth UUID when the link knows it.
  virtual void remoteObjectReceivedMigratedAwayWithAdvertisedName(const std::optional<std::string>& advertisedName,
                                                                  const std::optional<platform::Uuid>& sender) = 0;
  virtual void remoteObjectReceivedWatchMigrationCompletion(std::uint64_t status) = 0;
  // The response block is called exactly once, whatever becomes of the request.
  virtual void remoteObjectReceivedMigrationRequestWithShouldCancel(bool shouldCancel,
                                                                    std::function<void(std::int32_t)> responseBlock) = 0;
};

// What the messaging pairing of a running migration waits for, told by the parts that see
// it happen: the messaging service supplied account and device for the Bluetooth
// identifier (readiness), and the full property sets went both ways (the property exchange
// and the peer requests).
class ZRMigrationMessages {
 public:
  virtual ~ZRMigrationMessages() = default;
  virtual void rvxAccountPlusDeviceReceivedWithBTID(const platform::Uuid& bluetoothID) = 0;
  virtual void propertiesReceived() = 0;
  virtual void propertiesSent() = 0;
};

// The phone migrator: made by the launch continuation.
class ZRMigration {
 public:
  virtual ~ZRMigration() = default;
  // True when the rollback of an interrupted migration was resumed.
  virtual bool resumeRollbackIfNeeded() = 0;
};

// The dialogs the launch, the first unlock, the pairing state machine and the pairing
// coordinator bring up or put away: the run-companion-application dialog with its redisplay
// timer and the last-unpair alert with its reason (ZRRegistryDialogs).
class ZRDaemonDialogs {
 public:
  virtual ~ZRDaemonDialogs() = default;
  virtual void redisplayRunVazudaDialog() = 0;
  // Shows the run-companion-application dialog of the kind (the internal pairing failure's
  // among them).
  virtual void displayRunVazudaDialog(std::uint64_t kind) = 0;
  // Drops the timer that would show the incompatibility dialog again.
  virtual void clearRedisplayRunVazudaAlertTimer() = 0;
  virtual void showLastUnpairAlert() = 0;
  // Records the reason of the last unpair, which its alert tells.
  virtual void updateLastUnpairReason(std::uint64_t reason) = 0;
  virtual bool lastUnpairAlertDismissed() const = 0;
};

// Operations of the daemon's own object that are built with other parts of the daemon:
// record clean-up, the pairing coordinator, the property exchange and the publication of
// the state-machine state.
class ZRDaemonOperations {
 public:
  virtual ~ZRDaemonOperations() = default;
  virtual void cleanUpDevices(bool deleteDevice) = 0;
  virtual void resetPairingCoordinatorWithActiveMachine() = 0;
  virtual void pollProperties() = 0;
  virtual void notifyStateChanged() = 0;
  // Deletes the sharing directory of the pairing's local store.
  virtual void deleteSharingPathWithPairingID(const platform::Uuid& pairingID) = 0;
  // The start of a recovery: files the unpair report, publishes the state, and tears down
  // the pairing coordinator, the state machine, the messaging links, the Bluetooth connect
  // request, advertising and discovery, and hands the remote-unpair step its error.
  virtual void tearDownForRecovery(bool wasPaired) = 0;
};

struct ZRDaemonSeams {
  std::shared_ptr<ZRActiveMachine> activeMachine;
  std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager;
  std::shared_ptr<ZRRootCommanding> rootCommander;
  std::shared_ptr<ZRAppRemovability> appService;
  std::shared_ptr<ZRAlertEngine> alertEngine;
  std::shared_ptr<ZRSyncAdvisor> syncAdvisor;
  std::shared_ptr<ZRBluetoothBringUp> bluetooth;
  std::shared_ptr<ZRUnpairFlows> unpairFlows;
  std::shared_ptr<ZRUnpairTrigger> unpairTriggerFile;
  std::shared_ptr<ZRSlots> slots;
  std::shared_ptr<ZRSwitcher> switcher;
  std::shared_ptr<ZRActiveDeviceAssertions> assertions;
  std::shared_ptr<ZRMessagingLinks> links;
  std::shared_ptr<ZRKeyBag> keyBag;
  std::shared_ptr<ZRDevicePolicy> policy;
  std::shared_ptr<ZRKeychainSyncStatus> keychainSync;
  std::shared_ptr<ZRUDIDTracker> udidTracker;
  std::shared_ptr<ZRMigration> migration;
  std::shared_ptr<ZRMigrationMessages> migrationMessages;  // empty: no migration listens
  std::shared_ptr<ZRDaemonOperations> operations;
  std::shared_ptr<ZRDaemonDialogs> dialogs;
  std::shared_ptr<ZRPairingCoordinator> coordinator;
  // Who follows a switch's steps (the daemon's switch progress tracker unless given).
  std::shared_ptr<ZRSwitchProgressSteps> switchProgress;
  // What the pairing state machine publishes its state through (the compatibility keeper
  // unless given); without it the machine falls back to the daemon's own publication.
  std::shared_ptr<ZRCompatibilityPublisher> compatibility;
};

// The least implementation of every seam (ZRLeastSeams.h).
ZRDaemonSeams ZRLeastSeams();

}  // namespace quellind

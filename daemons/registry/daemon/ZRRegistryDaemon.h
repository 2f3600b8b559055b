// The registry daemon's central object: it owns the device history and every other piece
// of registry state, and serves the public and private registry services.
//
// Contract:
// - Made and used only on the registry daemon queue (ZRRegistryDaemonEnvironment::queue).
//   init() runs the start-up in order: queues suspended, state directory, device history
//   (loaded, or fresh), history observers, both listeners; from then on read-only
//   requests are answered. Once the Bluetooth stack reports any state but unknown, the
//   launch continuation loads the active slot, runs the restore check, aligns the
//   companion launch daemons, then rolls back a migration, unpairs an interrupted
//   pairing or enables the state machine, and casts the Ready vote (never released).
// - Idle settling runs whenever the election is Ready (or Invalid) and the sync advisor
//   knows the sync status, but never before the launch continuation has chosen between
//   rollback, recovery and the enabled machine (its Ready vote settles then). Only the end of a settle resumes the delayed-pairing-request
//   queue (a recovery suspends it again); a settle that starts a pending unpair stops
//   before that. The "init" transaction goes once the settle that consumed the launch
//   kick-off has run its queued work (or at a settle end with neither a switch nor the
//   kick-off): nothing need come to settle a second time, and SIGTERM must end an idle
//   daemon.
// - The first-unlock queue opens at the first unlock seen after the first settle set up
//   the observation, once per process. Its work runs in the order queued: the secure
//   property load, deviceUnlocked, the end of the restore check, then later work.
//   A settle's switch that fails before the first unlock is not made again until then:
//   settles go on without it, and the first unlock settles once more. One that fails
//   after it is made again only after kSettleSwitchRetryFirstDelaySeconds, doubling with
//   each failure in a row up to kSettleSwitchRetryMaxDelaySeconds; settles in between
//   (also those that run while a settle's switch is under way) go on without it. A
//   settle's switch that succeeds, or a settle that finds the records' active device in
//   place, starts the count afresh.
// - A trigger file that cannot be judged (the root helper is unreachable) is never
//   taken for a restore from backup: nothing is archived or unpaired on it.
// - With a slot store in its environment the daemon runs the state-machine slots, the
//   unpair flow runner and the unpair trigger file itself (init() makes them before the
//   history loads). The flows reach the active-device assertions synchronously on the
//   assertion queue; the unpair's assertion is released at the next settle or when the
//   recovery ends. A client's unpair request and startRecovery() make the flows look for
//   requested unpairs again.
// - Every applied diff is saved (history.plist, one background write for a burst:
//   ZRHistorySaver; whenHistorySaved() tells when a change is on disk) and broadcast: the update counter's notify
//   state, the idle state, and the system notifications of the property reactions.
// - A history file that cannot be read is set aside (ZRHistoryStore); the daemon starts
//   with a fresh history but, for the rest of the run, cleans up nothing on its word: not
//   the paired stores, not the messaging service's paired devices, not the trigger file.
// - Start-up removes the temporaries that interrupted atomic writes left in the state
//   directory and the trigger file's directory.
// - An apply-diff is saved before it is answered; one that cannot be saved is answered
//   with the error (it stays applied in memory and is saved with the next good save). A
//   diff that pairs the first record writes the trigger file before the history.
// - With the active slot files lost or damaged, the launch loads the slot of the
//   collection's paired active device (made afresh when damaged) instead of none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "daemons/registry/core/badge/ZRVazudaBadger.h"
#include "daemons/registry/core/compat/ZRCompatibilityStateKeeper.h"
#include "daemons/registry/daemon/ZRDaemonComponents.h"
#include "daemons/registry/core/dialogs/ZRRegistryDialogs.h"
#include "daemons/registry/election/KXVeskRegistryStatusCodeElection.h"
#include "daemons/registry/daemon/hln/ZRHLNProxy.h"
#include "daemons/registry/core/properties/ZRClassCPropertyLink.h"
#include "daemons/registry/core/properties/ZRPeerRequestHandler.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/core/readiness/ZRRVXReadiness.h"
#include "daemons/registry/core/reports/ZRPairingReports.h"
#include "daemons/registry/core/history/ZRHistorySaver.h"
#include "daemons/registry/core/history/ZRHistoryStore.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/seams/ZRServiceTable.h"
#include "daemons/registry/core/slots/ZRStateMachineSlots.h"
#include "daemons/registry/core/sync-status/ZRConnectivityPublisher.h"
#include "daemons/registry/core/sync-status/ZRPrognelSyncNotifier.h"
#include "daemons/registry/core/sync-status/ZRSyncPowerAssertion.h"
#include "daemons/registry/core/unpair/ZRUnpairFlowRunner.h"
#include "daemons/registry/core/unpair/ZRUnpairTriggerFile.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Transaction.h"
#include "platform/notify/Notify.h"
#include "platform/registry/History.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind {

class ZRLocalPropertyMonitor;
class ZRLocalPropertyMonitorObserver;
class ZRDeviceRecords;
class ZRRVXPairedDeviceUpkeep;
class ZRRVXLocalPairingService;
class ZRDeviceSwitcher;
class ZRRVXSwitching;
class ZRActiveDeviceAssertionManager;
class ZRPairingEntryPoints;
class ZRMigrationEntryPoints;
class ZRRecoveryStepControl;
class ZRPhoneMigrator;
class ZRDiscovery;
class ZRBluetoothEvents;
class ZRWatchSetupPusher;
class ZRStateMachineDelegate;
class ZRDeviceIdentity;
class ZRRegistryDaemon;

struct ZRRegistryDaemonEnvironment {
  std::shared_ptr<platform::dispatch::Queue> queue;                     // registry daemon queue
  std::shared_ptr<platform::dispatch::Queue> firstUnlockQueue;          // targets `queue`
  std::shared_ptr<platform::dispatch::Queue> delayPairingRequestQueue;  // targets `queue`
  std::filesystem::path stateDirectory;
  // The collaborators. Without messaging links (seams.links empty) init() makes the four
  // links through the messaging link service, the readiness tracker over them, the
  // compatibility keeper, the property exchange and the handler of the wrist device's
  // requests; without the service the links stay without a device. A given seams.switcher
  // makes every switch in place of the daemon's own switcher, which is then not made
  // (its requests go to the deferred answers); given seams.assertions stand in for the
  // assertion manager's.
  ZRDaemonSeams seams;
  // When set, init() makes the state-machine slots over this store, the unpair flow runner
  // over the slots and the unpair trigger file (its restore marker asked of
  // seams.rootCommander); they take the places of seams.slots, seams.unpairFlows and
  // seams.unpairTriggerFile, and the slots' active machine and recovery manager become
  // seams.activeMachine and seams.activeRecoveryManager as each slot is installed.
  std::shared_ptr<ZRSlotStore> slotStore;
  // Where the active-device assertion manager lives (the main queue); the unpair flows
  // reach it there synchronously. Empty: called on the registry daemon queue.
  std::shared_ptr<platform::dispatch::Queue> assertionQueue;
  // What the daemon's own dialogs stand on (their queue and delegate are the daemon's);
  // they are made unless seams.dialogs are given, which then show every dialog. The
  // pairing reports are made over the state directory either way; the last-unpair reason
  // and the is-paired counters are restored when the state machine is initialised.
  ZRRegistryDialogsEnvironment dialogs;
  bool startListeners = true;  // false: unit tests drive the proxies without a bus
  // The messaging service's local-pairing calls (device lists, add, delete, set-up) and its
  // active-device switch. Empty: every call answers at once that the service is not there.
  std::shared_ptr<ZRRVXLocalPairingService> rvxLocalPairing;
  std::shared_ptr<ZRRVXSwitching> rvxSwitching;
  // The queue the switch completions wait on (suspended while a switch runs). Empty: a
  // queue of the daemon's own.
  std::shared_ptr<platform::dispatch::Queue> switchCompletionQueue;
  // The active-device assertion manager, living on assertionQueue. Empty: the daemon makes
  // one on the assertion queue (or its own), which also serves seams.assertions when those
  // are not given.
  std::shared_ptr<ZRActiveDeviceAssertionManager> assertionManager;
  // The phone migrator. Empty: migrations are refused as not available.
  std::shared_ptr<ZRPhoneMigrator> phoneMigrator;
  // The migration key's components, which the daemon keeps for its life; none: no keys.
  std::shared_ptr<migration::KXDaemonMigrationKeys> migrationKeys;
  // What the status publishers stand on; a publisher whose platform is empty is not made.
  // The switch progress tracker and the connectivity publisher need nothing and are
  // always made.
  std::shared_ptr<ZRVazudaBadgerPlatform> badgePlatform;         // the companion app's badge
  std::shared_ptr<ZRInitialSyncStateSource> initialSyncState;    // the sync coordinator's state
  std::shared_ptr<ZRPowerAssertion> powerAssertion;              // empty: the shared one
  std::shared_ptr<ZRLocalSyncNoticeSink> localSyncNotices;       // the messaging service's
  std::shared_ptr<ZRDeviceIdentity> deviceIdentity;              // signs the pairing-activity report
  // Filled by create() with the daemon it makes, for what is made before the daemon and
  // reads it when it acts (the phone migrator, the migration key). Empty: nothing to fill.
  std::shared_ptr<std::weak_ptr<ZRRegistryDaemon>> madeDaemon;

  // The daemon's own queues and the state directory under the device root.
  static ZRRegistryDaemonEnvironment production();
};

class ZRRegistryDaemon final : public platform::ipc::ListenerDelegate,
                               public ZRHLNProxyTarget,
                               public KXVeskRegistryStatusCodeElectionDelegate,
                               public ZRSyncAdvisorObserver,
                               public std::enable_shared_from_this<ZRRegistryDaemon> {
 public:
  static constexpr const char* kStateDirectory = "/var/mobile/Library/DeviceRegistry.state";
  static constexpr double kHistoryPurgeDelaySeconds = 3.0;
  // The start-up delay that the tests of an internal install ask for: "BootSleepDuration"
  // of the property list at `testsFile` (the state directory's "tests.plist") when it is a
  // number of at least 1; none otherwise, a file missing or unreadable among them.
  static std::optional<double> bootSleepDuration(const std::filesystem::path& testsFile);

  // A daemon of its own, constructed (init() already run) on the calling thread, which
  // must be running on env.queue or own it.
  static std::shared_ptr<ZRRegistryDaemon> create(ZRRegistryDaemonEnvironment env);
  ~ZRRegistryDaemon() override;

  // What every component reads, and the components themselves.
  const std::shared_ptr<ZRDaemonContext>& context() const { return context_; }
  const ZRDaemonComponents& components() const { return components_; }
  const std::shared_ptr<ZRLocalPropertyMonitor>& localPropertyMonitor() const { return localPropertyMonitor_; }

  // ---- Device history ----
  const std::shared_ptr<platform::registry::ZRDeviceCollectionHistory>& history() const { return context_->history; }
  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> deviceCollection() const;
  std::optional<ZRHistoryLoadOutcome> historyLoadOutcome() const { return historyLoadOutcome_; }
  // The history loaded does not stand for the devices: it was damaged now, or at an earlier
  // start with no real record saved since.
  bool historyUnreadable() const { return historyUnreadable_; }
  const std::shared_ptr<platform::registry::ZRSecureDevicePropertyStore>& secureProperties() const {
    return context_->secureProperties;
  }
  bool unarchiveDeviceHistory();
  void broadcastIfDaemonIsIdle();
  void rearmHistoryPurgeWorkingSetTimer();
  void cleanupPairingStore();
  void scanHistoryForUpdateModeDevices();
  const std::map<platform::Uuid, platform::Uuid>& bluetoothIDToPairingID() const { return bluetoothIDToPairingID_; }
  void setPairingIDForBluetoothID(const platform::Uuid& pairingID, const platform::Uuid& bluetoothID);
  std::optional<platform::Uuid> pairingIDForBluetoothID(const platform::Uuid& bluetoothID) const;
  void forgetBluetoothIDsOfPairingID(const platform::Uuid& pairingID);
  bool historyPurgeTimerArmed() const { return purgeGeneration_ != 0 && purgeArmed_; }
  // Runs the block on the registry daemon queue once every change made so far is on disk.
  void whenHistorySaved(std::function<void()> block);
  const std::shared_ptr<ZRHistorySaver>& historySaver();

  // ---- Status and settling ----
  KXVeskRegistryStatusCodeElection& election() const { return *context_->election; }
  std::uint64_t statusCode() const { return context_->statusCode(); }
  bool hasInitTransaction() const { return transactionForInit_ != nullptr; }
  bool delayPairingRequestQueueSuspended() const { return delayPairingRequestQueueSuspended_; }
  void onLaunchContinueUntilIdle();
  void enableStateMachine();
  void connectRVXIfNeeded();
  void keychainSyncStatusDidChange(bool enabled);
  // ZRSyncAdvisorObserver
  void pairedSyncAdvisorSyncCompleted() override;
  void pairedSyncAdvisorNeedsSync(bool isInitialSync) override;
  void onIdleSettleState();
  void activeDeviceAssertionManagerChangedState();
  // An event of the launch-on-demand notification stream.
  void handleNotifyEvent(const std::string& name);
  bool isStateMachineEnabled() const { return isStateMachineEnabled_; }
  bool mightNeedToKickOffPairedSyncAfterLaunch() const { return mightNeedToKickOffPairedSyncAfterLaunch_; }
  bool firstUnlockEnqueued() const { return firstUnlockEnqueued_; }
  bool hasReadyVote() const { return readyStatusCodeVote_ != nullptr; }
  // The initial-sync switch assertion held (ZRInitialSyncAssertion), if any.
  std::optional<std::string> pairingInitialSyncSwitchAssertion() const;
  // The components made from env.slotStore; empty without one.
  const std::shared_ptr<ZRStateMachineSlots>& stateMachineSlots() const { return components_.stateMachineSlots; }
  const std::shared_ptr<ZRUnpairFlowRunner>& unpairFlowRunner() const { return components_.unpairFlowRunner; }
  const std::shared_ptr<ZRUnpairTriggerFile>& unpairTriggerFile() const { return components_.unpairTriggerFile; }
  // The daemon's own dialogs (empty when seams.dialogs were given) and the pairing reports.
  const std::shared_ptr<ZRRegistryDialogs>& dialogs() const { return components_.dialogs; }
  const std::shared_ptr<ZRPairingReports>& pairingReports() const { return components_.pairingReports; }
  // The components made when the environment gives no messaging links; empty otherwise.
  const std::shared_ptr<ZRRVXReadiness>& readiness() const { return components_.readiness; }
  const std::shared_ptr<ZRCompatibilityStateKeeper>& compatibilityKeeper() const { return components_.compatibilityKeeper; }
  const std::shared_ptr<ZRPropertyExchange>& propertyExchange() const { return components_.propertyExchange; }
  // The components of pairing, switching, migration, recovery, discovery and the set-up
  // push; made by init() (no switcher of its own when the environment gives one).
  const std::shared_ptr<ZRDeviceRecords>& records() const { return components_.records; }
  const std::shared_ptr<ZRRVXPairedDeviceUpkeep>& rvxUpkeep() const { return components_.rvxUpkeep; }
  const std::shared_ptr<ZRDeviceSwitcher>& switcher() const { return components_.switcher; }
  const std::shared_ptr<ZRActiveDeviceAssertionManager>& assertionManager() const { return components_.assertionManager; }
  const std::shared_ptr<ZRPairingEntryPoints>& pairingEntryPoints() const { return components_.pairingEntryPoints; }
  const std::shared_ptr<ZRMigrationEntryPoints>& migrationEntryPoints() const { return components_.migrationEntryPoints; }
  const std::shared_ptr<ZRRecoveryStepControl>& recoveryStepControl() const { return components_.recoveryStepControl; }
  const std::shared_ptr<ZRDiscovery>& discovery() const { return components_.discovery; }
  const std::shared_ptr<ZRBluetoothEvents>& bluetoothEvents() const { return components_.bluetoothEvents; }
  const std::shared_ptr<ZRWatchSetupPusher>& watchPusher() const { return components_.watchPusher; }
  // ---- Operations of the components' wiring ----
  // A paired record, or an archived one consented for migration, whose slot was never
  // written (no pairing state machine ran here) gets one before it is switched to
  // (ZRAdoptPairedDeviceSlot).
  void adoptSlotOfPairedRecord(const platform::Uuid& pairingID);
  // The slot files holding the stand-in state machine and the recovery managers that run
  // their steps (ZRRecoveryManager) against the root helper, the messaging service and
  // Bluetooth.
  static std::shared_ptr<ZRSlotStore> ZRStepSlotStore();
  // What the pairing state machine, its states and the pairing coordinator still ask of the
  // daemon beyond its context (a missing component answers nothing). Made on first use; the
  // daemon owns it and it holds the daemon weakly.
  std::shared_ptr<ZRStateMachineDelegate> stateMachineDelegate();
  // Asked before a stack-shot burst for a pairing event; false without the set-up push.
  bool shouldCollectPairingPerfStackshots() const;
  // Held by an unpair until the next settle or the end of the recovery.
  void setUnpairAssertion(std::optional<std::string> identifier) { unpairAssertion_ = std::move(identifier); }
  static constexpr double kLastUnpairAlertDelaySeconds = 30.0;
  static constexpr double kSettleSwitchRetryFirstDelaySeconds = 1.0;
  static constexpr double kSettleSwitchRetryMaxDelaySeconds = 300.0;
  static constexpr const char* kSetupDoneNotification = "com.orvek.setupassistant.setupdone";

  // ---- First unlock and start-up normalisation ----
  void startFirstUnlockQueueIfNotAlreadyUnlocked();
  void lockStatusChanged();
  void deviceUnlocked();
  void archiveWatchesIfRestoredFromBackup(std::function<void()> completion);
  void normalizeDaemonStateWithBlock(std::function<void()> completion);
  // Waits at most kNormalizeTimeoutSeconds; false when the helper did not answer in time.
  // Must not be called on the registry daemon queue, where the answer is handled.
  bool normalizeDaemonState();
  std::optional<platform::Uuid> ensureActiveDevice() const;
  void flagForUnpairStaleArchivedDevicesWithCompletion();
  bool isDeviceUnlocked() const { return isDeviceUnlocked_; }
  void setIsDeviceUnlocked(bool unlocked) { isDeviceUnlocked_ = unlocked; }
  bool completedCheckForMigratableDevices() const { return completedCheckForMigratableDevices_; }
  bool hasClassAFile() const { return hasClassAFile_; }
  bool firstUnlockQueueSuspended() const { return firstUnlockQueueSuspended_; }
  static constexpr double kNormalizeTimeoutSeconds = 10.0;
  static constexpr double kAssertionHopTimeoutSeconds = ZRDaemonContext::kAssertionHopTimeoutSeconds;
  static constexpr double kStaleArchivedDeviceSeconds = 691'200.0;
  static constexpr const char* kMigrationCapability = "119C9267-C24D-4FC3-8FE9-2D394943F2E6";
  static constexpr const char* kClassAFileName = "ClassAFile.txt";

  // ---- Notify state and state-machine delegate answers ----
  void notifyClientsToLoadSecureProperties();
  platform::notify::Token securePropertiesUnlockedNotifyToken() const { return securePropertiesUnlockedNotifyToken_; }
  bool isInternalInstall() const;
  void getBluetoothPairedPeersWithQueue(const std::shared_ptr<platform::dispatch::Queue>& queue,
                                        std::function<void(bool, std::vector<platform::Uuid>)> completion);
  // Nothing is unpaired at the Bluetooth level here: the answer is success only when no
  // peer was asked for.
  void unpairBluetoothDevicesWithPeers(const std::vector<platform::Uuid>& peers,
                                       const std::shared_ptr<platform::dispatch::Queue>& queue,
                                       std::function<void(bool)> completion);
  std::optional<platform::Uuid> getPairedPeer(const platform::Uuid&) const { return std::nullopt; }
  bool watchPairingRestricted() const;

  // ---- Recovery (unpair) of the active slot ----
  // The recovery manager's callbacks. Begin holds back new pairing requests until the next
  // settle; end installs a fresh state machine and lets the election become Ready again.
  void recoveryManagerDidBeginRecovery();
  void recoveryManagerDidEndRecovery();
  // A run that ended with steps still pending: the device and its slot files stay for a
  // later attempt (the next start), the active slot is made fresh, and the unpair flows
  // do not start that device's unpair again in this process.
  void recoveryManagerDidNotFinishRecovery(ZRActiveRecoveryManager& manager);
  // What hears the active slot's recovery runs (on the registry daemon queue).
  std::shared_ptr<ZRRecoveryManagerDelegate> recoveryRunDelegate();
  // Taken when a recovery becomes active; dropped at its end.
  void setRecoveryStatusCodeVote(std::shared_ptr<KXVeskRegistryStatusCodeVote> vote) {
    recoveryStatusCodeVote_ = std::move(vote);
  }
  bool isPairedWhenUnpairing() const { return isPairedWhenUnpairing_; }

  // ---- Services ----
  const std::vector<std::shared_ptr<ZRRegistryProxy>>& hlnClients() const { return hlnClients_; }
  const std::vector<std::shared_ptr<ZRPrivateProxy>>& privateHLNClients() const { return privateHLNClients_; }
  // Adds a proxy as an accepted connection would (tests).
  std::shared_ptr<ZRRegistryProxy> addRegistryClient(const ZRClientIdentity& identity);
  std::shared_ptr<ZRPrivateProxy> addPrivateClient(const ZRClientIdentity& identity);
  std::int64_t rssiValue() const { return rssiValue_; }

  // ListenerDelegate
  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;
  // ---- Queries the daemon's own requests answer ----
  using CollectionBlock = std::function<void(const platform::registry::ZRMutableDeviceCollection&, std::uint64_t)>;
  using DiffBlock =
      std::function<void(const std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>&, bool, std::uint64_t)>;
  void hlnGetDeviceCollectionWithNoEntitlementBlock(const CollectionBlock& block);
  void hlnGetDiffSinceIndexWithNoEntitlementBlock(std::uint64_t index, const DiffBlock& block);
  // Identifier (UUID text) to value for each identifier that has one; nothing when none has.
  std::optional<platform::Dictionary> hlnRetrieveSecureProperties(const std::vector<std::string>& ids);
  platform::Array hlnClientInfo();
  bool isSecureDataAvailable() const { return context_->secureProperties != nullptr; }
  // The secure property store in its wire form, or null while it is not loaded.
  platform::Value securePropertiesWire() const;
  // None once the change is applied and saved. An error when it could not be saved: it
  // stays applied in memory and goes to disk with the next save that succeeds.
  std::optional<platform::Error> hlnApplyDiff(const std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>& diff);
  void startRecovery();
  // How many recoveries were started since launch.
  std::uint64_t recoveryStarts() const { return recoveryStarts_; }
  // Serves a request of either service as the daemon itself (nothing granted, no checks):
  // tests, and the daemon's own calls.
  void serve(const std::string& method, const platform::Array& arguments, ZRValuesSink sink);

  // ZRHLNProxyTarget
  const ZRServiceTable& serviceTable() const override { return services_; }
  bool pairing() const override;
  std::shared_ptr<ZRActiveMachine> activeMachine() const override { return context_->seams.activeMachine; }
  std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() const { return context_->seams.activeRecoveryManager; }
  void hlnEndDiscovery() override;
  void handleDeadPairingClientWithName(const std::string& path) override;
  void hlnInvalidateSwitchAssertionWithIdentifier(const std::string& identifier) override;
  void stopWatchSetupPush() override;
  void hlnProxyLostConnection(ZRRegistryProxy& proxy) override;
  void hlnPrivateProxyLostConnection(ZRPrivateProxy& proxy) override;
  // KXVeskRegistryStatusCodeElectionDelegate
  void statusCodeManagerElectionOutcomeChanged(KXVeskRegistryStatusCodeElection& election,
                                               std::uint64_t statusCode) override;

  struct Private {};
  ZRRegistryDaemon(Private, ZRRegistryDaemonEnvironment env);

 private:
  class ComponentDelegate;
  class BookkeepingDelegate;
  class CompatibilityDelegate;
  class PropertyDelegate;
  class RecordsDelegate;
  class SwitchingDelegate;
  class PairingDelegate;
  class RecoveryDelegate;
  class RecoveryRunDelegate;
  class DiscoveryDelegate;
  class DaemonOperations;

  void init();
  void makeComponents();
  // Gives each component the peers it calls, from what has been made so far; run again
  // once more of them exist.
  void wirePeers();
  // What the active pairing machine calls, from the components made.
  ZRMachinePeers machinePeers() const;
  void makeDialogsAndReports();
  void makeMessaging();
  void wireLocalPropertyMonitorSources();
  // Starts or continues sending the phone's properties to the wrist device: the full set
  // once the link is up after a connection, then changes.
  void pollProperties();
  void setInitRemoteProperties(bool waiting);
  // Each in its own file (ZRRegistryDaemon<Component>.cpp), with its delegate; each binds
  // the requests it serves in services_.
  void makeRecords();
  void makeSwitching();
  void makePairing();
  void makeRecovery();
  void makeDiscovery();
  void makePush();
  // The switch progress tracker, the badge, the connectivity publisher, the sync power
  // assertion, the local sync notifier and the pairing-activity reporter
  // (ZRRegistryDaemonStatus.cpp); after the history, before the first property poll.
  void makeStatus();
  // Restores the local property monitor's cache and keeps it on disk from then on.
  void keepLocalPropertyCache();
  // The sync advisor's notices, as the status publishers take them.
  void statusSyncCompleted();
  void statusNeedsSync(bool isInitialSync);
  // The local sync notifier sends its state again (the settle, the messaging links).
  void refreshPrognelState();
  // Builds and uploads the device-services pairing-activity report of the device; without
  // a device identity in the environment it is only logged.
  void submitUlmaroPairingReport(const std::shared_ptr<const platform::registry::ZRMutableDevice>& device);
  // Binds the requests the daemon answers from its own state (ZRRegistryDaemonServices.cpp).
  void bindOwnRequests();
  // Runs the block where the active-device assertions live, waiting for it at most
  // kAssertionHopTimeoutSeconds; a block not run by then never runs.
  void onAssertionQueue(const std::function<void()>& block);
  // Releases the unpair's active-device assertion (the daemon's or the flow runner's).
  void releaseUnpairAssertion();
  // Takes both service names before anything of the device root is read; a name another
  // process holds ends this one (another quellind serves the bus).
  void hlnOwnServiceNames();
  void hlnStartListener();
  void setUpHistoryCompletionBlocks();
  void collectionDidChange(const std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff>& diff);
  void historyDidChange(const std::shared_ptr<const platform::registry::ZRDeviceCollectionHistoryEntry>& entry);
  void saveHistory();
  void loadSecureProperties();
  // The earlier single-device layout: its record, imported before the history loads, and
  // its secure half, imported on the first-unlock queue once the secure store has loaded.
  void importEarlierLayout();
  void importEarlierSecureProperties();
  void updateDevicesUpdateCounter();
  void setWatchRelatedAppRemovalAllowed(bool allowed);
  void onIdleSettleStateAfterDeterminingIfWeAreSyncing();
  void settleCompletion(bool switched);
  // The settle's forced switch, or, while one is under way or a failed one waits for the
  // first unlock or its retry, a settle without it.
  void settleBySwitchingTo(const std::optional<platform::Uuid>& target);
  // A switch cut short by a kill leaves no record active: the device last made active is
  // again, before any client asks.
  void settleInterruptedSwitch();
  // Once per launch: the messaging service routing to another device than the registry's
  // active one (a kill between its switch and the registry's save) is switched back.
  void switchLinkServiceToActiveDeviceIfNeeded(const platform::registry::ZRMutableDevice& active);
  // The messaging service reported the device it routes to: when the launch's first settle
  // found it not yet known, the check above runs now.
  void linkServiceReportedItsDevice();
  void settleSwitchEnded(const std::optional<platform::Error>& error);
  void retrySettleSwitchLater(const platform::Error& error);
  // The records have an active device again: a pending retry is dropped.
  void forgetSettleSwitchFailures();
  void launchContinuation();
  void onLaunchContinueUntilIdleSecondHalf();
  void ackHLNEvents();
  void openFirstUnlockGate();
  void endRestoreCheck();
  bool refreshClassAFile(bool create);
  std::optional<platform::Uuid> activePairedDeviceID() const;

  ZRRegistryDaemonEnvironment env_;
  // What every component reads; the components themselves, each wired to its peers.
  std::shared_ptr<ZRDaemonContext> context_;
  ZRDaemonComponents components_;
  ZRHistoryStore store_;
  std::shared_ptr<ZRHistorySaver> historySaver_;
  std::shared_ptr<ComponentDelegate> componentDelegate_;
  std::shared_ptr<BookkeepingDelegate> bookkeepingDelegate_;
  std::shared_ptr<CompatibilityDelegate> compatibilityDelegate_;
  std::shared_ptr<PropertyDelegate> propertyDelegate_;
  std::shared_ptr<ZRLocalPropertyMonitor> localPropertyMonitor_;
  ZRServiceTable services_;
  std::shared_ptr<RecordsDelegate> recordsDelegate_;
  std::shared_ptr<SwitchingDelegate> switchingDelegate_;
  std::shared_ptr<PairingDelegate> pairingDelegate_;
  std::shared_ptr<RecoveryDelegate> recoveryDelegate_;
  std::shared_ptr<RecoveryRunDelegate> recoveryRunDelegate_;
  void clearActiveSlotAfterRecovery();
  std::shared_ptr<DiscoveryDelegate> discoveryDelegate_;
  // The daemon's own operations seam, over its components (unless the environment gives one).
  std::shared_ptr<DaemonOperations> operations_;
  void makeOperations();

  // ---- Fields of the components' wiring ----
  // After a slot switch to the pairing: a stand-in machine whose device's record is paired
  // becomes paired (nothing else here can bring it there).
  void adoptPairedRecordForStandInMachine(const platform::Uuid& pairingID);
  class StateMachineDelegate;
  std::shared_ptr<StateMachineDelegate> stateMachineDelegate_;
  std::shared_ptr<KXVeskRegistryStatusCodeVote> readyStatusCodeVote_;
  std::shared_ptr<platform::launch::Transaction> transactionForInit_;
  std::shared_ptr<platform::launch::Transaction> notIdleTransaction_;
  std::shared_ptr<platform::launch::Transaction> pairingTransaction_;
  std::shared_ptr<KXVeskRegistryStatusCodeVote> pairingStatusCodeVote_;

  std::optional<ZRHistoryLoadOutcome> historyLoadOutcome_;
  bool historyUnreadable_ = false;
  std::map<platform::Uuid, platform::Uuid> bluetoothIDToPairingID_;
  platform::notify::Token devicesUpdateCounterNotifyToken_ = platform::notify::kInvalidToken;
  platform::notify::Token daemonIdleNotifyToken_ = platform::notify::kInvalidToken;
  std::uint64_t purgeGeneration_ = 0;
  bool purgeArmed_ = false;
  std::int64_t rssiValue_ = 0;
  std::uint64_t recoveryStarts_ = 0;
  bool delayPairingRequestQueueSuspended_ = false;
  bool firstUnlockQueueSuspended_ = false;
  bool observersRegistered_ = false;
  bool launchContinued_ = false;
  // The launch continuation chose rollback, recovery or the enabled machine: settles may run.
  bool launchDecided_ = false;
  bool isPairedWhenUnpairing_ = false;
  std::shared_ptr<KXVeskRegistryStatusCodeVote> recoveryStatusCodeVote_;
  bool isStateMachineEnabled_ = false;
  bool mightNeedToKickOffPairedSyncAfterLaunch_ = false;
  bool firstUnlockEnqueued_ = false;
  bool isDeviceUnlocked_ = false;
  bool settleSwitchAwaitsFirstUnlock_ = false;
  bool settleSwitchUnderWay_ = false;
  // A settle left its switch to one already under way; the end of that switch settles again.
  bool settleAwaitsSwitchEnd_ = false;
  bool linkServiceCheckedAtLaunch_ = false;
  // A settle has found a paired active device since the launch: a later report is checked.
  bool linkServiceCheckArmed_ = false;
  bool installedSlotCheckedAtLaunch_ = false;
  // Failed settle switches in a row since the first unlock, and whether the next one
  // waits for its retry; the generation tells a retry that was dropped from the current one.
  std::uint32_t settleSwitchFailures_ = 0;
  bool settleSwitchAwaitsRetry_ = false;
  std::uint64_t settleSwitchRetryGeneration_ = 0;
  bool completedCheckForMigratableDevices_ = false;
  bool hasClassAFile_ = false;
  bool policyRegistered_ = false;
  std::optional<std::string> unpairAssertion_;
  platform::notify::Token securePropertiesUnlockedNotifyToken_ = platform::notify::kInvalidToken;
  platform::notify::SubscriptionId notifyEventSubscription_ = 0;
  bool historySavesBlocked_ = false;
  // The earlier record's local property monitor, for the cache when it has none of its own.
  std::shared_ptr<platform::archive::Codable> earlierLocalPropertyMonitor_;

  std::shared_ptr<platform::ipc::Listener> hlnListener_;
  std::shared_ptr<platform::ipc::Listener> privateHLNListener_;
  std::vector<std::shared_ptr<ZRRegistryProxy>> hlnClients_;
  std::vector<std::shared_ptr<ZRPrivateProxy>> privateHLNClients_;
};

}  // namespace quellind

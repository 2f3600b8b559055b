/*
 * Builds a set of collaborators that do as little as a caller can work with, so the daemon's
 * components can run with nothing real behind the seams. The state they report is fixed and quiet:
 * unpaired, unlocked since boot, unrestricted, no sync needed. Requests are logged, dropped or
 * completed on the spot; a completion that does run is called before the request returns, so a
 * caller must have its own state ready first. What little is remembered is the recovery manager's
 * device ID and the sync advisor's observer.
 */
#include "daemons/registry/core/seams/ZRDaemonSeams.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace {

// An event is logged and changes nothing, so the three state answers agree before and after it:
// not busy, not paired, unpaired.
class UnpairedMachine final : public ZRActiveMachine {
 public:
  bool isBusy() const override { return false; }
  bool isPaired() const override { return false; }
  bool isUnpaired() const override { return true; }
  bool isPairingClientProcessMonitoringDisabled() const override { return false; }
  void processEvent(const std::string& event) override {
    ZRDaemonLog().log("Ignoring unmatched event %@ (in state %{public}@)", event, std::string("unpaired"));
  }
};

// The device ID reads back as it was last set, but setting one starts nothing: recovery stays
// inactive and without steps.
class EmptyRecoveryManager final : public ZRActiveRecoveryManager {
 public:
  bool isRecoveryActive() const override { return false; }
  bool containsSteps() const override { return false; }
  std::optional<platform::Uuid> deviceID() const override { return deviceID_; }
  void setDeviceID(const std::optional<platform::Uuid>& id) override { deviceID_ = id; }
  // Nothing is written; true lets a caller that checks the result carry on.
  bool writeRecoveryDatabase() override { return true; }

 private:
  std::optional<platform::Uuid> deviceID_;
};

class LoggingRootCommander final : public ZRRootCommanding {
 public:
  // Deletes nothing. The log shows how many UUIDs were to be kept, not which ones.
  void cleanupPairedStoreWithUUIDs(const std::vector<platform::Uuid>& keep, std::uint64_t index) override {
    ZRDaemonLog().log("Paired-store clean-up requested: keeping %zu, index %llu", keep.size(), index);
  }
};

class LoggingAppService final : public ZRAppRemovability {
 public:
  void setRemovalAllowed(const std::string& app, bool allowed) override {
    ZRDaemonLog().log("%{public}@ removal allowed: %d", app, allowed);
  }
};

class SilentAlerts final : public ZRAlertEngine {
 public:
  void setEnabled(bool, const std::string&) override {}
};

// Knows at once that nothing needs a sync, and says so at every refresh, as the advisor
// does once it has learned the status.
class KnownSyncAdvisor final : public ZRSyncAdvisor {
 public:
  // Held weakly, so the advisor does not keep its observer alive; a second call replaces the first
  // observer.
  void setObserver(std::weak_ptr<ZRSyncAdvisorObserver> observer) override { observer_ = std::move(observer); }
  void setActiveDeviceID(const std::optional<platform::Uuid>&) override {}
  // This is an optional that holds false, not an empty one. Testing the optional itself gives
  // true, so a caller has to look at the value inside.
  std::optional<bool> isInitialNonMigrationSyncNeeded() const override { return false; }
  // The observer is told before this returns, and the lock keeps it alive during the call. One
  // that refreshes again from its callback would recurse without end; one already gone is skipped.
  void forceRefreshPairedSyncStatus() override {
    if (auto observer = observer_.lock()) observer->pairedSyncAdvisorSyncCompleted();
  }

 private:
  std::weak_ptr<ZRSyncAdvisorObserver> observer_;
};

class SilentSwitchTracker final : public ZRSwitchTracker {
 public:
  void receivedCompatibilityStateNormalNotificationWithDeviceID(const std::optional<platform::Uuid>&) override {}
};

class ImmediateBluetooth final : public ZRBluetoothBringUp {
 public:
  // Runs the block on the caller's stack, so whatever it reads must be set before this call. An
  // empty block is skipped because calling an empty std::function throws.
  void initBluetoothWithBlock(std::function<void()> block) override {
    if (block) block();
  }
};

class LoggingUnpairFlows final : public ZRUnpairFlows {
 public:
  void unpairDevices(const std::vector<platform::Uuid>& ids, std::uint64_t reason, bool later) override {
    ZRDaemonLog().log("Unpair of %zu device(s) requested, reason %llu, later %d", ids.size(), reason, later);
  }
};

class EmptySlots final : public ZRSlots {
 public:
  // Reports success although no slot moves, and does so before returning, so the caller's next
  // step may run inside this call.
  void movePairedSlotToActiveSlotWithPairingID(const std::optional<platform::Uuid>&,
                                               std::function<void(bool)> completion) override {
    if (completion) completion(true);
  }
  void clearActiveSlotWithCompletion(std::function<void()> completion) override {
    if (completion) completion();
  }
  void deleteSlotWithPairingID(const platform::Uuid&) override {}
};

class LoggingSwitcher final : public ZRSwitcher {
 public:
  // The completion gets its error before this returns. A request without a device ID is logged as
  // "(none)".
  void switchActiveDevice(const std::optional<platform::Uuid>& id, bool force, std::uint64_t type,
                          std::function<void(const std::optional<platform::Error>&)> completion) override {
    ZRDaemonLog().log("Switch to %@ requested (force %d, type %llu)", id ? id->string() : std::string("(none)"), force,
                      type);
    // Nothing here can switch yet, so the request fails rather than claim a switch that
    // did not happen.
    if (completion) completion(platform::registry::zrGetPairingError(5));
  }
};

class NoAssertions final : public ZRActiveDeviceAssertions {
 public:
  bool hasActiveAssertion() const override { return false; }
  // Joins name and ID, so "sync" gives "sync." followed by the UUID. Nothing is recorded and no
  // counter is added: the same name and device give the same identifier twice, and
  // hasActiveAssertion() stays false.
  std::string takeAssertionForPairingID(const platform::Uuid& id, std::int64_t, const std::string& name) override {
    return name + "." + id.string();
  }
  void releaseAssertionWithIdentifier(const std::string&) override {}
};

class UnconnectedLinks final : public ZRMessagingLinks {
 public:
  void setCloudDisconnected(bool) override {}
  void setPeerLinksDisconnected(bool) override {}
  void redeliverMessages() override {}
};

// The observer is dropped because the lock status here never changes. Code that waits for the
// first unlock must ask isUnlockedSinceBoot() first, as no callback will come.
class UnlockedKeyBag final : public ZRKeyBag {
 public:
  bool isUnlockedSinceBoot() const override { return true; }
  void addLockStatusObserver(std::function<void()>) override {}
  void removeLockStatusObserver() override {}
};

// The answer is constant, so the change callback is dropped and unregistering has nothing to undo.
class UnrestrictedPolicy final : public ZRDevicePolicy {
 public:
  bool watchPairingRestricted() const override { return false; }
  void registerPolicySettingsChanged(std::function<void()>) override {}
  void unregisterPolicySettingsChanged() override {}
};

class KeychainSyncOn final : public ZRKeychainSyncStatus {
 public:
  bool isEnabled() const override { return true; }
};

// Nothing is stored or compared: the answer is the same before and after writeUDID().
class SamePhone final : public ZRUDIDTracker {
 public:
  bool UDIDChanged() const override { return false; }
  void writeUDID() override {}
};

class NoMigration final : public ZRMigration {
 public:
  bool resumeRollbackIfNeeded() override { return false; }
};

// Overrides nothing, so every operation behaves as the base class defines it. A pure virtual
// function added to the base would stop this class from being instantiated below.
class NoOperations final : public ZRDaemonOperations {};

// No Bluetooth pairer stands behind it: it says it cannot start a pairing, and logs what
// it is handed all the same.
class LoggingCoordinator final : public ZRPairingCoordinator {
 public:
  void resetWithMachine(const std::shared_ptr<ZRActiveMachine>&) override {}
  bool isPairing() const override { return false; }
  bool canStartPairing() const override { return false; }
  // The key's parameter is left unnamed and the log line carries the name alone; keep the key out
  // of that text when changing it.
  void discoverAndPairWithAdvertisedNameAndOOBKey(const std::string& name, const platform::Data&) override {
    ZRDaemonLog().log("Pairing with %@ (out of band) handed to the coordinator", name);
  }
  void discoverAndPairWithAdvertisedNameAndDeviceID(const std::string& name, const platform::Uuid& id) override {
    ZRDaemonLog().log("Pairing with %@ (%{public}@, passcode) handed to the coordinator", name, id.string());
  }
  void advertiseAndPairWithAdvertisedName(const std::string& name, std::int64_t mode,
                                          std::function<void()> block) override {
    ZRDaemonLog().log("Advertising as %@ (pairing mode %lld) handed to the coordinator", name, mode);
    (void)block;  // never started, so never called
  }
  // Logs that a passcode came, not its value.
  void respondWithPasscode(std::int64_t) override { ZRDaemonLog().log("Passcode handed to the coordinator"); }
};

}  // namespace

// Each call makes new objects, so two sets share no remembered device ID or observer. A field not
// assigned here keeps the default ZRDaemonSeams gives it.
ZRDaemonSeams ZRLeastSeams() {
  ZRDaemonSeams seams;
  seams.activeMachine = std::make_shared<UnpairedMachine>();
  seams.activeRecoveryManager = std::make_shared<EmptyRecoveryManager>();
  seams.rootCommander = std::make_shared<LoggingRootCommander>();
  seams.appService = std::make_shared<LoggingAppService>();
  seams.alertEngine = std::make_shared<SilentAlerts>();
  seams.syncAdvisor = std::make_shared<KnownSyncAdvisor>();
  seams.switchTracker = std::make_shared<SilentSwitchTracker>();
  seams.bluetooth = std::make_shared<ImmediateBluetooth>();
  seams.unpairFlows = std::make_shared<LoggingUnpairFlows>();
  seams.slots = std::make_shared<EmptySlots>();
  seams.switcher = std::make_shared<LoggingSwitcher>();
  seams.assertions = std::make_shared<NoAssertions>();
  seams.links = std::make_shared<UnconnectedLinks>();
  seams.keyBag = std::make_shared<UnlockedKeyBag>();
  seams.policy = std::make_shared<UnrestrictedPolicy>();
  seams.keychainSync = std::make_shared<KeychainSyncOn>();
  seams.udidTracker = std::make_shared<SamePhone>();
  seams.migration = std::make_shared<NoMigration>();
  seams.operations = std::make_shared<NoOperations>();
  seams.coordinator = std::make_shared<LoggingCoordinator>();
  return seams;
}

}  // namespace quellind

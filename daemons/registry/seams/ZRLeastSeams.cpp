/*
 * Builds a full set of seams that answer at once with fixed values or only log, so the daemon has
 * an object to call at each seam set here. ZRLeastSeams() at the end makes the objects; the small
 * classes before it are hidden in an unnamed namespace and are reached through their base
 * interfaces. The first definitions are the bodies of methods declared in the header, most of
 * which log a request and return without acting on it. The app service differs: it passes the
 * request on to the app catalogue.
 */
#include "daemons/registry/seams/ZRLeastSeams.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/appcatalog/LSApplicationCatalog.h"

namespace quellind {

// The event changes no state. stateName() is virtual, so a fake that overrides isPaired() or
// isUnpaired() gets its own state in the log; the plain machine logs "unpaired".
void ZRLeastMachine::processEvent(const std::string& event) {
  ZRDaemonLog().log("Ignoring unmatched event %@ (in state %{public}@)", event, stateName());
}

// Derived from the two virtual queries, so it follows a fake that overrides them. Power is tested
// first: on gives PoweredOn whatever the connection says, off but connected gives PoweredOff, and
// neither gives 0.
std::int64_t ZRLeastBluetooth::managerState() const {
  namespace bt = platform::bluetooth;
  if (isBluetoothPoweredOn()) return static_cast<std::int64_t>(bt::SJManagerState::PoweredOn);
  if (isBluetoothConnected()) return static_cast<std::int64_t>(bt::SJManagerState::PoweredOff);
  return 0;
}

void ZRLeastRootCommander::cleanupPairedStoreWithUUIDs(const std::vector<platform::Uuid>& keep, std::uint64_t index) {
  ZRDaemonLog().log("Paired-store clean-up requested: keeping %zu, index %llu", keep.size(), index);
}

void ZRLeastUnpairFlows::unpairDevices(const std::vector<platform::Uuid>& ids, std::uint64_t reason, bool later) {
  ZRDaemonLog().log("Unpair of %zu device(s) requested, reason %llu, later %d", ids.size(), reason, later);
}

// The key parameter is left unnamed, so the log shows that a key pairing was asked for but not the
// key.
void ZRLeastCoordinator::discoverAndPairWithAdvertisedNameAndOOBKey(const std::string& name, const platform::Data&) {
  ZRDaemonLog().log("Pairing with %@ (out of band) handed to the coordinator", name);
}

void ZRLeastCoordinator::discoverAndPairWithAdvertisedNameAndDeviceID(const std::string& name, const platform::Uuid& id) {
  ZRDaemonLog().log("Pairing with %@ (%{public}@, passcode) handed to the coordinator", name, id.string());
}

void ZRLeastCoordinator::advertiseAndPairWithAdvertisedName(const std::string& name, std::int64_t mode,
                                                            std::function<void()> block) {
  ZRDaemonLog().log("Advertising as %@ (pairing mode %lld) handed to the coordinator", name, mode);
  (void)block;  // never started, so never called
}

// The passcode value stays out of the log in the same way.
void ZRLeastCoordinator::respondWithPasscode(std::int64_t) { ZRDaemonLog().log("Passcode handed to the coordinator"); }

namespace {

// The app catalogue keeps the removability of the watch-related apps; an app not installed
// on this phone has nothing to keep.
class CatalogAppService final : public ZRAppRemovability {
 public:
  void setRemovalAllowed(const std::string& app, bool allowed) override {
    // Logged before the catalogue is asked, so this line records the request and not its outcome.
    ZRDaemonLog().log("%{public}@ removal allowed: %d", app, allowed);
    platform::Status kept = platform::appcatalog::LSApplicationCatalog::setRemovalAllowed(app, allowed);
    // The method returns nothing, so a failure shows up in the log alone and the caller carries
    // on.
    if (!kept) ZRDaemonLog().log("%{public}@ removability not kept: %{public}@", app, kept.error());
  }
};

// Completions run inside the call, before it returns, so a caller must not hold a lock that its
// completion also takes. The pairing ID is ignored, and an empty one succeeds too.
class EmptySlots final : public ZRSlots {
 public:
  void movePairedSlotToActiveSlotWithPairingID(const std::optional<platform::Uuid>&,
                                               std::function<void(bool)> completion) override {
    if (completion) completion(true);
  }
  void clearActiveSlotWithCompletion(std::function<void(bool)> completion) override {
    if (completion) completion(true);
  }
  void deleteSlotWithPairingID(const std::optional<platform::Uuid>&) override {}
  bool saveActiveSlotToPairedSlot() override { return true; }
};

// The answer is true from the start and observers are dropped, so callers must ask
// isUnlockedSinceBoot() rather than wait for a notification.
class UnlockedKeyBag final : public ZRKeyBag {
 public:
  bool isUnlockedSinceBoot() const override { return true; }
  void addLockStatusObserver(std::function<void()>) override {}
  void removeLockStatusObserver() override {}
};

// The answer never changes, so the settings handler is dropped without ever being called.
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

class SamePhone final : public ZRUDIDTracker {
 public:
  bool UDIDChanged() const override { return false; }
  void writeUDID() override {}
};

class NoMigration final : public ZRMigration {
 public:
  bool resumeRollbackIfNeeded() override { return false; }
};

}  // namespace

// Each call makes fresh objects, so two sets share no state. The seams are not connected to one
// another here: observers and delegates are left for the caller to set.
ZRDaemonSeams ZRLeastSeams() {
  ZRDaemonSeams seams;
  seams.activeMachine = std::make_shared<ZRLeastMachine>();
  seams.activeRecoveryManager = std::make_shared<ZRLeastRecoveryManager>();
  seams.rootCommander = std::make_shared<ZRLeastRootCommander>();
  seams.appService = std::make_shared<CatalogAppService>();
  seams.alertEngine = std::make_shared<ZRLeastAlertEngine>();
  // Holds its observer weakly: a forced refresh reports completion only if setObserver() was
  // called before and the observer is still alive.
  seams.syncAdvisor = std::make_shared<ZRLeastSyncAdvisor>();
  seams.bluetooth = std::make_shared<ZRLeastBluetooth>();
  seams.unpairFlows = std::make_shared<ZRLeastUnpairFlows>();
  seams.unpairTriggerFile = std::make_shared<ZRLeastUnpairTrigger>();
  seams.slots = std::make_shared<EmptySlots>();
  seams.assertions = std::make_shared<ZRLeastAssertions>();
  seams.links = std::make_shared<ZRLeastLinks>();
  seams.keyBag = std::make_shared<UnlockedKeyBag>();
  seams.policy = std::make_shared<UnrestrictedPolicy>();
  seams.keychainSync = std::make_shared<KeychainSyncOn>();
  seams.udidTracker = std::make_shared<SamePhone>();
  seams.migration = std::make_shared<NoMigration>();
  seams.operations = std::make_shared<ZRLeastOperations>();
  seams.coordinator = std::make_shared<ZRLeastCoordinator>();
  return seams;
}

}  // namespace quellind

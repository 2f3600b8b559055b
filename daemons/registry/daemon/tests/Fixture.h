// A registry daemon built in-process with fakes: manual clock, in-process notification
// centre, a temporary state directory and recording seams.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/seams/testing/ZRSeamFakes.h"
#include "platform/base/Files.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/registry/Diffs.h"

namespace quellind::testing {

// What the fakes were asked, in order, for tests of the order of start-up steps.
using Journal = std::shared_ptr<std::vector<std::string>>;

class RecordingRootCommander : public ZRLeastRootCommander {
 public:
  void cleanupPairedStoreWithUUIDs(const std::vector<platform::Uuid>& keep, std::uint64_t) override {
    calls.push_back(keep);
  }
  platform::Result<platform::Data> backupHash() override {
    ++backupHashCalls;
    if (!hash) return platform::Error::withDescription("test", 5, "helper unreachable");
    return *hash;
  }
  // Nothing: the helper gives no answer.
  std::optional<platform::Data> hash = platform::Data{};
  int backupHashCalls = 0;
  void enableVeskDaemonsWithBool(bool enable,
                                 std::function<void(const std::optional<platform::Error>&)> completion) override {
    enables.push_back(enable);
    if (journal) journal->push_back(enable ? "enableDaemons" : "disableDaemons");
    if (answerAtOnce) {
      completion(error);
    } else {
      pending.push_back(std::move(completion));
    }
  }
  std::vector<std::vector<platform::Uuid>> calls;
  std::vector<bool> enables;
  bool answerAtOnce = true;
  std::optional<platform::Error> error;
  std::vector<std::function<void(const std::optional<platform::Error>&)>> pending;
  Journal journal;
};

// A Bluetooth stack whose first known state the test reports.
class HeldBluetooth : public ZRLeastBluetooth {
 public:
  void initBluetoothWithBlock(std::function<void()> block) override { blocks.push_back(std::move(block)); }
  void report() {
    auto waiting = std::move(blocks);
    blocks.clear();
    for (auto& b : waiting) b();
  }
  std::vector<std::function<void()>> blocks;
};

class FakeAdvisor : public ZRLeastSyncAdvisor {
 public:
  void setActiveDeviceID(const std::optional<platform::Uuid>& id) override { active = id; }
  std::optional<platform::Uuid> activeDeviceID() const override { return active; }
  std::optional<bool> isInitialNonMigrationSyncNeeded() const override { return initialSyncNeeded; }
  void setIsFirstUnlockComplete(bool) override {
    if (journal) journal->push_back("deviceUnlocked");
    if (onFirstUnlock) onFirstUnlock();
  }
  std::function<void()> onFirstUnlock;
  void forceRefreshPairedSyncStatus() override { ++forcedRefreshes; }
  void refreshPairedSyncStatus() override { ++refreshes; }
  std::optional<platform::Uuid> active;
  std::optional<bool> initialSyncNeeded = false;
  int forcedRefreshes = 0;
  int refreshes = 0;
  Journal journal;
};

class RecordingSwitcher : public ZRSwitcher {
 public:
  void switchActiveDevice(const std::optional<platform::Uuid>& id, bool force, std::uint64_t type,
                          std::function<void(const std::optional<platform::Error>&)> completion) override {
    calls.push_back({id, force, type});
    completion(std::nullopt);
  }
  struct Call {
    std::optional<platform::Uuid> id;
    bool force;
    std::uint64_t type;
  };
  std::vector<Call> calls;
};

class FakeKeyBag : public ZRKeyBag {
 public:
  bool isUnlockedSinceBoot() const override { return unlocked; }
  void addLockStatusObserver(std::function<void()> o) override { observer = std::move(o); }
  void removeLockStatusObserver() override { observer = nullptr; }
  void unlock() {
    unlocked = true;
    if (observer) observer();
  }
  bool unlocked = false;
  std::function<void()> observer;
};

class FakeAssertions : public ZRLeastAssertions {
 public:
  bool hasActiveAssertion() const override { return !live.empty(); }
  std::string takeAssertionForPairingID(const platform::Uuid& id, std::int64_t, const std::string& name) override {
    auto identifier = name + ":" + id.string();
    live.push_back(identifier);
    ++taken;
    return identifier;
  }
  void releaseAssertionWithIdentifier(const std::string& identifier) override { std::erase(live, identifier); }
  void releaseAllAssertions() override { live.clear(); }
  std::vector<std::string> live;
  int taken = 0;
};

class RecordingLinks : public FakeRoutingLinks {
 public:
  void setCloudDisconnected(bool d) override { cloudDisconnected = d; }
  void setPeerLinksDisconnected(bool d) override { peerLinksDisconnected = d; }
  void redeliverMessages() override {
    ++redeliveries;
    if (journal) journal->push_back("redeliver");
  }
  std::optional<bool> cloudDisconnected, peerLinksDisconnected;
  int redeliveries = 0;
  Journal journal;
};

class RecordingSlots : public ZRSlots {
 public:
  void movePairedSlotToActiveSlotWithPairingID(const std::optional<platform::Uuid>&,
                                               std::function<void(bool)> completion) override {
    if (journal) journal->push_back("loadSlot");
    if (holdLoads) {
      heldLoad = [completion = std::move(completion), loads = loads] { completion(loads); };
      return;
    }
    completion(loads);
  }
  void clearActiveSlotWithCompletion(std::function<void(bool)> completion) override {
    if (journal) journal->push_back("clearSlot");
    completion(true);
  }
  void deleteSlotWithPairingID(const std::optional<platform::Uuid>&) override {}
  bool saveActiveSlotToPairedSlot() override { return true; }
  bool loads = true;
  // A load that ends only when the test calls heldLoad.
  bool holdLoads = false;
  std::function<void()> heldLoad;
  Journal journal;
};

class FakePolicy : public ZRDevicePolicy {
 public:
  bool watchPairingRestricted() const override { return restricted; }
  void registerPolicySettingsChanged(std::function<void()> block) override {
    changed = std::move(block);
    ++registrations;
  }
  void unregisterPolicySettingsChanged() override { changed = nullptr; }
  bool restricted = false;
  int registrations = 0;
  std::function<void()> changed;
};

class FakeUDID : public ZRUDIDTracker {
 public:
  bool UDIDChanged() const override { return changed; }
  void writeUDID() override { changed = false; }
  bool changed = false;
};

class FakeMigration : public ZRMigration {
 public:
  bool resumeRollbackIfNeeded() override { return rollingBack; }
  bool rollingBack = false;
};

class RecordingOperations : public ZRLeastOperations, public ZRDaemonDialogs {
 public:
  void pollProperties() override { journal->push_back("pollProperties"); }
  void redisplayRunVazudaDialog() override { journal->push_back("redisplayDialog"); }
  void displayRunVazudaDialog(std::uint64_t kind) override { journal->push_back("dialog " + std::to_string(kind)); }
  void clearRedisplayRunVazudaAlertTimer() override { journal->push_back("clearRedisplayTimer"); }
  void updateLastUnpairReason(std::uint64_t reason) override {
    journal->push_back("lastUnpairReason " + std::to_string(reason));
  }
  void showLastUnpairAlert() override { journal->push_back("lastUnpairAlert"); }
  bool lastUnpairAlertDismissed() const override { return dismissed; }
  void deleteSharingPathWithPairingID(const platform::Uuid& id) override {
    journal->push_back("deleteSharing " + id.string());
  }
  void resetPairingCoordinatorWithActiveMachine() override { journal->push_back("resetCoordinator"); }
  bool dismissed = false;
  Journal journal = std::make_shared<std::vector<std::string>>();
};

class RecordingApps : public ZRAppRemovability {
 public:
  void setRemovalAllowed(const std::string& app, bool allowed) override { state[app] = allowed; }
  std::map<std::string, bool> state;
};

class RecordingAlerts : public ZRLeastAlertEngine {
 public:
  void setEnabled(bool enabled, const std::string& name) override { calls.push_back((enabled ? "enable " : "disable ") + name); }
  void resetState(const std::string& name) override { calls.push_back("reset " + name); }
  void presentDueAlerts() override { calls.push_back("present"); }
  void resume() override { calls.push_back("resume"); }
  std::vector<std::string> calls;
};

class RecordingUnpairs : public ZRLeastUnpairFlows {
 public:
  void unpairDevices(const std::vector<platform::Uuid>& ids, std::uint64_t reason, bool later) override {
    for (auto& id : ids) calls.push_back({id, reason, later});
  }
  void unpairEverythingBecause(std::uint64_t reason) override { everything.push_back(reason); }
  bool needToUnpairADevice() override { return pending; }
  bool unpairIfNeeded() override {
    ++started;
    return pending;
  }
  std::vector<std::uint64_t> everything;
  bool pending = false;
  int started = 0;
  struct Call {
    platform::Uuid id;
    std::uint64_t reason;
    bool later;
  };
  std::vector<Call> calls;
};

// check() answers `state` whatever the writes did, so a test can give a file that cannot
// be judged.
class RecordingTriggerFile : public ZRUnpairTrigger {
 public:
  ZRUnpairTriggerFileState check() override { return state; }
  bool unpairTriggerFileDoesNotExist() override { return !exists; }
  void createUnpairTriggerFile(bool create) override {
    exists = create;
    writes.push_back(create);
  }
  ZRUnpairTriggerFileState state = ZRUnpairTriggerFileState::Present;
  bool exists = true;
  std::vector<bool> writes;
};

class BusyMachine : public ZRLeastMachine {
 public:
  bool isBusy() const override { return busy; }
  bool isPaired() const override { return false; }
  bool isUnpaired() const override { return !busy; }
  bool isPairingClientProcessMonitoringDisabled() const override { return false; }
  void processEvent(const std::string& e) override {
    events.push_back(e);
    if (journal) journal->push_back("event " + e);
  }
  bool isPairingState() const override { return busy; }
  bool hasPairingError() const override { return pairingError.has_value(); }
  bool isOkayToStartOrRestartPairing() const override { return okayToRestart; }
  void setPairingError(const platform::Error& e) override { pairingError = e; }
  void resume() override { ++resumes; }
  bool busy = false;
  bool okayToRestart = false;
  std::optional<platform::Error> pairingError;
  int resumes = 0;
  std::vector<std::string> events;
  Journal journal;
};

inline std::shared_ptr<const platform::registry::ZRDeviceCollectionDiff> setDevice(
    const platform::Uuid& id, platform::registry::ZRDevicePropertyDiffs properties) {
  using namespace platform::registry;
  return ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{id, ZRDeviceDiffType::set(std::move(properties))}});
}

inline platform::registry::ZRDevicePropertyDiffs props(std::initializer_list<std::pair<const char*, platform::Value>> list) {
  platform::registry::ZRDevicePropertyDiffs out;
  for (auto& [key, value] : list) out[key] = platform::registry::ZRDevicePropertyDiffType::set(value);
  return out;
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = platform::notify::useInProcess();
    directory_ = std::filesystem::temp_directory_path() /
                 ("quellind-core-" + platform::Uuid::random().string());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    daemon_.reset();
    clock_.runUntilIdle();
    platform::notify::setCenter(nullptr);
    std::filesystem::remove_all(directory_);
  }

  std::filesystem::path stateDirectory() const { return directory_ / "DeviceRegistry.state"; }

  void start() {
    queue_ = platform::dispatch::Queue::serial("registry");
    firstUnlock_ = platform::dispatch::Queue::serial("firstUnlock", platform::dispatch::QoS::Default, queue_);
    delayed_ = platform::dispatch::Queue::serial("delayPairing", platform::dispatch::QoS::Default, queue_);
    ZRRegistryDaemonEnvironment env;
    env.queue = queue_;
    env.firstUnlockQueue = firstUnlock_;
    env.delayPairingRequestQueue = delayed_;
    env.stateDirectory = stateDirectory();
    env.seams = ZRLeastSeams();
    makeFakes();
    env.seams.rootCommander = root_;
    env.seams.appService = apps_;
    env.seams.unpairFlows = unpairs_;
    env.seams.unpairTriggerFile = triggerFile_;
    env.seams.activeMachine = machine_;
    env.seams.bluetooth = bluetooth_;
    env.seams.syncAdvisor = advisor_;
    env.seams.switcher = switcher_;
    env.seams.keyBag = keyBag_;
    env.seams.assertions = assertions_;
    env.seams.links = links_;
    env.seams.slots = slots_;
    env.seams.policy = policy_;
    env.seams.udidTracker = udid_;
    env.seams.migration = migration_;
    env.seams.operations = operations_;
    env.seams.dialogs = operations_;
    env.seams.alertEngine = alerts_;
    env.slotStore = slotStore_;
    env.assertionQueue = assertionQueue_;
    if (dialogsEnv_) {
      // The daemon's own dialogs, over the test's presenter.
      env.dialogs = *dialogsEnv_;
      env.seams.dialogs = nullptr;
    }
    env.startListeners = false;
    if (configure_) configure_(env);
    queue_->sync([&] { daemon_ = ZRRegistryDaemon::create(env); });
  }

  // The requests that reached no handler.
  std::vector<std::string> fallbacks() const { return daemon_->serviceTable().fallbacks(); }
  // Changes the environment of the next start() after the fakes went in (a test of the
  // daemon's switching empties env.seams.switcher for the daemon's own, and sets its own
  // fakes here).
  std::function<void(ZRRegistryDaemonEnvironment&)> configure_;

  // The fakes of the next start(); a test may change them before it.
  void makeFakes() {
    if (fakesMade_) return;
    fakesMade_ = true;
    root_ = std::make_shared<RecordingRootCommander>();
    apps_ = std::make_shared<RecordingApps>();
    unpairs_ = std::make_shared<RecordingUnpairs>();
    triggerFile_ = std::make_shared<RecordingTriggerFile>();
    machine_ = std::make_shared<BusyMachine>();
    bluetooth_ = std::make_shared<HeldBluetooth>();
    advisor_ = std::make_shared<FakeAdvisor>();
    switcher_ = std::make_shared<RecordingSwitcher>();
    keyBag_ = std::make_shared<FakeKeyBag>();
    assertions_ = std::make_shared<FakeAssertions>();
    links_ = std::make_shared<RecordingLinks>();
    slots_ = std::make_shared<RecordingSlots>();
    policy_ = std::make_shared<FakePolicy>();
    udid_ = std::make_shared<FakeUDID>();
    migration_ = std::make_shared<FakeMigration>();
    operations_ = std::make_shared<RecordingOperations>();
    alerts_ = std::make_shared<RecordingAlerts>();
    journal_ = operations_->journal;
    root_->journal = journal_;
    advisor_->journal = journal_;
    links_->journal = journal_;
    slots_->journal = journal_;
    machine_->journal = journal_;
  }

  // Start, Bluetooth known, the first settle, and the first unlock.
  void startAndSettle() {
    start();
    clock_.runUntilIdle();
    bluetooth_->report();
    clock_.runUntilIdle();
    keyBag_->unlock();
    clock_.runUntilIdle();
  }

  // A first run that leaves these records in the history, then a start with the fakes
  // as the block sets them.
  void startWithRecords(const std::vector<std::pair<platform::Uuid, platform::registry::ZRDevicePropertyDiffs>>& records,
                        const std::function<void()>& configure = [] {}) {
    daemon_.reset();
    clock_.runUntilIdle();
    std::filesystem::remove_all(stateDirectory());
    fakesMade_ = false;
    start();
    onQueue([&] {
      for (const auto& [id, properties] : records) daemon_->hlnApplyDiff(setDevice(id, properties));
    });
    restartWith(configure);
  }

  void reportBluetooth() {
    bluetooth_->report();
    clock_.runUntilIdle();
  }

  std::size_t position(const std::string& entry) const {
    auto it = std::find(journal_->begin(), journal_->end(), entry);
    return it == journal_->end() ? std::string::npos : static_cast<std::size_t>(it - journal_->begin());
  }

  // A restart whose fakes the block sets up first.
  void restartWith(const std::function<void()>& configure) {
    daemon_.reset();
    clock_.runUntilIdle();
    fakesMade_ = false;
    makeFakes();
    configure();
    start();
  }

  void restart() {
    fakesMade_ = false;
    daemon_.reset();
    clock_.runUntilIdle();
    start();
  }

  // Runs the block on the registry queue and everything it queued.
  void onQueue(const std::function<void()>& block) {
    queue_->sync(block);
    clock_.runUntilIdle();
  }

  std::uint64_t notifyState(const char* name) {
    auto registration = platform::notify::registerCheck(name);
    auto state = platform::notify::getState(registration.token);
    platform::notify::cancel(registration.token);
    return state.state;
  }

  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::filesystem::path directory_;
  std::shared_ptr<platform::dispatch::Queue> queue_, firstUnlock_, delayed_;
  std::shared_ptr<RecordingRootCommander> root_;
  std::shared_ptr<RecordingApps> apps_;
  std::shared_ptr<RecordingUnpairs> unpairs_;
  std::shared_ptr<RecordingTriggerFile> triggerFile_;
  std::shared_ptr<BusyMachine> machine_;
  std::shared_ptr<HeldBluetooth> bluetooth_;
  std::shared_ptr<FakeAdvisor> advisor_;
  std::shared_ptr<RecordingSwitcher> switcher_;
  std::shared_ptr<FakeKeyBag> keyBag_;
  std::shared_ptr<FakeAssertions> assertions_;
  std::shared_ptr<RecordingLinks> links_;
  std::shared_ptr<RecordingSlots> slots_;
  std::shared_ptr<FakePolicy> policy_;
  std::shared_ptr<FakeUDID> udid_;
  std::shared_ptr<FakeMigration> migration_;
  std::shared_ptr<RecordingOperations> operations_;
  std::shared_ptr<RecordingAlerts> alerts_;
  Journal journal_;
  // When set, the daemon makes its slots, unpair flows and trigger file over this store.
  std::shared_ptr<ZRSlotStore> slotStore_;
  std::shared_ptr<platform::dispatch::Queue> assertionQueue_;
  std::optional<ZRRegistryDialogsEnvironment> dialogsEnv_;
  bool fakesMade_ = false;
  std::shared_ptr<ZRRegistryDaemon> daemon_;
};

}  // namespace quellind::testing

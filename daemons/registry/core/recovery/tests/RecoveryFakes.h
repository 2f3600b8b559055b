// Fakes of the daemon, the migrator, the switcher and the assertion manager for the
// recovery and migration tests, the daemon context they sit in, and a fixture with a
// manual clock and a fresh device root.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemons/registry/election/tests/ElectedStatus.h"
#include "daemons/registry/core/pairing/ZRPairingEntryPoints.h"
#include "daemons/registry/core/recovery/ZRMigrationEntryPoints.h"
#include "daemons/registry/core/recovery/ZRRecoveryInterfaces.h"
#include "daemons/registry/core/recovery/ZRStepRecoveryManager.h"
#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {

namespace reg = platform::registry;
using platform::Uuid;

// The parse results are dereferenced without a check, so these literals have to stay well-formed.
// Watch IDs are pairing IDs, the keys of the records; the Bluetooth IDs are a separate set, and
// mixing the two up makes lookups by sender fail.
inline const Uuid kWatchA = *Uuid::parse("11111111-1111-4111-8111-111111111111");
inline const Uuid kWatchB = *Uuid::parse("22222222-2222-4222-8222-222222222222");
inline const Uuid kBluetoothB = *Uuid::parse("22222222-B700-4222-8222-2222222222B2");
inline const Uuid kBluetoothC = *Uuid::parse("33333333-B700-4333-8333-3333333333B3");
inline const Uuid kWatchC = *Uuid::parse("33333333-3333-4333-8333-333333333333");

// Keeps the held identifiers in the order they were taken, so a test can compare the whole list
// and not just ask whether something is held.
class FakeAssertions final : public ZRLeastAssertions {
 public:
  bool hasActiveAssertion() const override { return !held.empty(); }
  std::string takeAssertionForPairingID(const Uuid& pairingID, std::int64_t pid, const std::string& name) override {
    // The counter makes identifiers unique even for the same device, pid and name. A first call
    // with pid 77 and the name "other client" gives "assertion-1-", the pairing ID, then
    // "-77-other client".
    std::string id = "assertion-" + std::to_string(++counter) + "-" + pairingID.string() + "-" +
                     std::to_string(pid) + "-" + name;
    held.push_back(id);
    return id;
  }
  // An identifier that is not held is ignored, so releasing twice changes nothing.
  void releaseAssertionWithIdentifier(const std::string& identifier) override { std::erase(held, identifier); }
  void releaseAllAssertions() override {
    // Counted even when nothing is held, so a test can tell a call that found nothing from no call
    // at all.
    ++releaseAllCalls;
    held.clear();
  }

  std::vector<std::string> held;
  // Counts the assertions ever taken and never goes down on a release, unlike the size of held.
  int counter = 0;
  int releaseAllCalls = 0;
};

// Records what it is asked and decides nothing: a migration stays open until the test calls
// complete(). That lets a test look at the state while one is running.
class FakeMigrator final : public ZRPhoneMigrator {
 public:
  void beginMigrationToDevice(const Uuid& deviceID, const std::shared_ptr<ZRActiveRecoveryManager>& recoveryManager,
                              const std::shared_ptr<ZRMigrationProgress>& progress, Completion completion) override {
    // begun and recoveryManagers grow together, so the same index in both belongs to the same
    // migration. completions does not follow them, because entries leave it as migrations end.
    begun.push_back(deviceID);
    recoveryManagers.push_back(recoveryManager);
    lastProgress = progress;
    completions.push_back(std::move(completion));
  }
  void setMigrationConsent(bool consented, const Uuid& deviceID) override { consents.push_back({consented, deviceID}); }
  void setPasscode(const std::optional<std::string>& passcode) override { passcodes.push_back(passcode); }
  std::optional<std::string> lastMigrationRequestPhoneName() override { return phoneName; }
  void migrationCompletionRequestReceivedWithStatus(std::uint64_t status) override { statuses.push_back(status); }

  // Completes the oldest migration still open.
  void complete(const std::optional<platform::Error>& error) {
    // A failed ASSERT returns from this helper only; the calling test carries on and then fails on
    // its own checks.
    ASSERT_FALSE(completions.empty());
    // The completion is moved out and erased before it is called, so a callback that begins
    // another migration can append to the list without disturbing this one.
    auto completion = std::move(completions.front());
    completions.erase(completions.begin());
    completion(error);
  }

  struct Consent {
    bool consented;
    Uuid deviceID;
  };
  std::vector<Uuid> begun;
  std::vector<std::shared_ptr<ZRActiveRecoveryManager>> recoveryManagers;
  // Holds the progress object of the latest migration only; an earlier one is replaced.
  std::shared_ptr<ZRMigrationProgress> lastProgress;
  std::vector<Completion> completions;
  std::vector<Consent> consents;
  std::vector<std::optional<std::string>> passcodes;
  std::vector<std::uint64_t> statuses;
  // Empty until a test sets it, which is how the case of no earlier request is played.
  std::optional<std::string> phoneName;
};

class FakeKeychainSync final : public ZRKeychainSyncStatus {
 public:
  bool isEnabled() const override { return enabled; }
  // Read on each query, so a test can flip it between two requests.
  bool enabled = true;
};

// Writes into the delegate's own call list, so unpairs and recovery starts show up in one
// sequence. It keeps only a reference, so that list must outlive it.
class FakeUnpairFlows final : public ZRLeastUnpairFlows {
 public:
  explicit FakeUnpairFlows(std::vector<std::string>& calls) : calls_(calls) {}
  // Reports false, that is, no unpair was started, and leaves a trace in the list for the test to
  // find.
  bool unpairIfNeeded() override {
    calls_.push_back("unpairIfNeeded");
    return false;
  }

 private:
  std::vector<std::string>& calls_;
};

// The daemon as the entry points see it: what it still holds itself (its recovery start,
// recorded), and the context with the history, election, migrator, switcher, keychain
// status, unpair flows, active-device assertions, active recovery manager, state directory
// and the pairing entry points that leave stand-alone mode.
class FakeRecoveryDelegate final : public ZRMigrationRecoveryDelegate {
 public:
  // The body runs after all members below have been built, so the fakes can be put into the seams
  // here. The context gets its queue, history, election and seams before the pairing entry points
  // are created over it.
  explicit FakeRecoveryDelegate(std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("registry"))
      : queue_(std::move(queue)) {
    context->queue = queue_;
    context->history = reg::ZRDeviceCollectionHistory::create();
    context->election = KXVeskRegistryStatusCodeElection::create(queue_, {});
    context->seams.switcher = switcher;
    context->seams.keychainSync = keychain;
    context->seams.unpairFlows = std::make_shared<FakeUnpairFlows>(calls);
    context->seams.assertions = assertions;
    ZRPairingPlatform platform;
    // Leaving stand-alone mode ends in a signal to a process. The hook replaces that signal with
    // an entry in calls and reports success, so no real process is touched.
    platform.signalProcessNamed = [this](const std::string&, int) {
      calls.push_back("standAloneLeft");
      return true;
    };
    pairingEntryPoints = ZRPairingEntryPoints::create(context, queue_, {}, &defaults, platform);
    // Comes last because it needs the election in the context. With 2 as the starting status a
    // queued migration start goes ahead; the tests use 3 and 5 for a busy registry.
    setStatus(2);
  }

  void startRecovery() override { calls.push_back("startRecovery"); }

  // The migration entry points over this daemon's migrator and pairing entry points.
  ZRMigrationEntryPoints::Peers peers() const { return {{}, {}, {}, pairingEntryPoints, migrator, {}}; }

  // A record with the given properties (pairing ID set).
  void addRecord(const Uuid& id, reg::ZRDeviceProperties properties) {
    // emplace keeps a pairing ID that the caller has already put among the properties.
    properties.emplace(reg::ZRDevicePropertyPairingID, platform::Value(id));
    // Each property becomes a set entry in a diff, so a second call for the same ID changes the
    // properties it names and leaves the others as they were.
    reg::ZRDevicePropertyDiffs diffs;
    for (auto& [key, value] : properties) diffs.emplace(key, reg::ZRDevicePropertyDiffType::set(value));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(diffs)));
    context->deviceCollection()->applyDiff(
        reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }
  // The election's outcome.
  void setStatus(std::uint64_t code) { status_.set(*context->election, code); }


  // The active slot's recovery manager; with a device, bound to it.
  void setActiveManager(std::shared_ptr<ZRActiveRecoveryManager> manager, const std::optional<Uuid>& deviceID = std::nullopt) {
    // Without a device ID the manager keeps the binding it has. A null manager empties the slot,
    // which is how a daemon without an active recovery manager is played.
    if (manager && deviceID) manager->setDeviceID(deviceID);
    context->seams.activeRecoveryManager = std::move(manager);
  }
  // The Bluetooth stack's switch that keeps the phone from its watch.
  void setStandAlone() {
    platform::Dictionary magnet;
    magnet.set(kZRBluetoothDisableWatchConnectionKey, platform::Value(true));
    // Written to the same defaults object that the pairing entry points were given in the
    // constructor, so they find the switch there.
    ASSERT_TRUE(defaults.setAppValue(kZRBluetoothMagnetPreference, platform::Value(magnet), kZRBluetoothDebugDefaultsDomain).ok());
  }

  struct Switch {
    std::optional<Uuid> deviceID;
    bool force;
    std::uint64_t type;
    // The number of assertions held when the switch was asked for, which lets a test check the
    // order of release, take and switch afterwards.
    std::size_t assertionsHeld;
  };
  // Switches here complete at once, with the error the test set.
  class FakeSwitcher final : public ZRSwitcher {
   public:
    explicit FakeSwitcher(FakeRecoveryDelegate& daemon) : daemon_(daemon) {}
    void switchActiveDevice(const std::optional<Uuid>& deviceID, bool force, std::uint64_t switchType,
                            std::function<void(const std::optional<platform::Error>&)> completion) override {
      // Recorded before the completion runs, since the completion is called on the caller's stack
      // and may go on to the next stage at once.
      daemon_.switches.push_back({deviceID, force, switchType, daemon_.assertions->held.size()});
      if (completion) completion(daemon_.switchError);
    }

   private:
    FakeRecoveryDelegate& daemon_;
  };

  std::shared_ptr<platform::dispatch::Queue> queue_;
  // The pairing entry points are given its address, so it has to live as long as they are in use.
  platform::UserDefaults defaults;
  std::shared_ptr<ZRDaemonContext> context = std::make_shared<ZRDaemonContext>();
  // A path as the device sees it. Tests that need the real file go through
  // RecoveryTest::stateFile, which maps it under the temporary root.
  std::filesystem::path stateDirectory = "/var/mobile/Library/DeviceRegistry.state";
  std::shared_ptr<ZRPairingEntryPoints> pairingEntryPoints;
  std::shared_ptr<FakeMigrator> migrator = std::make_shared<FakeMigrator>();
  // Built while members further down, such as switches and calls, do not exist yet. That works
  // because the switcher's constructor only stores the reference.
  std::shared_ptr<FakeSwitcher> switcher = std::make_shared<FakeSwitcher>(*this);
  std::shared_ptr<FakeKeychainSync> keychain = std::make_shared<FakeKeychainSync>();
  std::shared_ptr<FakeAssertions> assertions = std::make_shared<FakeAssertions>();
  std::optional<platform::Error> switchError;
  std::vector<Switch> switches;
  // One list for recovery starts, unpairs and leaving stand-alone mode, in the order they
  // happened. Comparing it whole also shows that nothing else was called.
  std::vector<std::string> calls;

 private:
  ElectedStatus status_;
};

// A runner that keeps the hand-over for the test to finish.
class FakeStepRunner final : public ZRRecoveryStepRunner {
 public:
  void runRecoverySteps(const std::optional<Uuid>& deviceID, const std::vector<std::shared_ptr<ZRRecoveryStep>>& steps,
                        Completion completion) override {
    // The steps are recorded and none is run. As nothing here calls the completion, a recovery
    // handed to this runner stays active until the test finishes it.
    runs.push_back({deviceID, steps});
    // Only the latest completion is kept, so a second run would replace the first one's.
    pending = std::move(completion);
  }
  struct Run {
    std::optional<Uuid> deviceID;
    std::vector<std::shared_ptr<ZRRecoveryStep>> steps;
  };
  std::vector<Run> runs;
  Completion pending;
};

// Being the base class, it sets up the device root and the clock before the member initializers of
// a derived fixture run, and those already load managers from state files and create queues.
class RecoveryTest : public ::testing::Test {
 protected:
  // Maps the device path into the temporary root, so state files are written there and one test's
  // files do not reach the next.
  std::filesystem::path stateFile(const std::string& name) const {
    return platform::files::devicePath("/var/mobile/Library/DeviceRegistry.state") / name;
  }

  platform::testing::TemporaryDeviceRoot root_{"registry-recovery"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
};

}  // namespace quellind::testing

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "daemons/registry/daemon/tests/Fixture.h"
#include "platform/base/PropertyList.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing::launch_and_settle {
namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;

const Uuid kA = *Uuid::parse("00000000-0000-0000-0000-00000000000A");
const Uuid kB = *Uuid::parse("00000000-0000-0000-0000-00000000000B");
const Uuid kC = *Uuid::parse("00000000-0000-0000-0000-00000000000C");

platform::Date daysFromNow(double days) { return platform::Date::fromUnixTime(platform::Date::now().unixTime() + days * 86400); }

using LaunchTest = DaemonTest;

TEST_F(LaunchTest, NothingButQueriesRunsUntilBluetoothReportsAState) {
  start();
  bool delayedRan = false;
  delayed_->async([&] { delayedRan = true; });
  clock_.runUntilIdle();
  std::uint64_t next = 99;
  onQueue([&] { daemon_->hlnGetDeviceCollectionWithNoEntitlementBlock([&](const auto&, std::uint64_t n) { next = n; }); });
  EXPECT_EQ(next, 0u);
  EXPECT_TRUE(journal_->empty());
  EXPECT_FALSE(daemon_->hasReadyVote());
  EXPECT_FALSE(delayedRan);
  EXPECT_TRUE(daemon_->hasInitTransaction());

  reportBluetooth();
  EXPECT_TRUE(daemon_->hasReadyVote());
  EXPECT_EQ(daemon_->statusCode(), ZRPairedDeviceRegistryStatusCodeReady);
  EXPECT_TRUE(delayedRan);
  EXPECT_EQ(machine_->resumes, 1);
}

TEST_F(LaunchTest, ContinuationLoadsTheSlotThenAlignsTheDaemonsThenEnablesTheMachine) {
  startWithRecords({{kA, props({{ZRDevicePropertyIsPaired, Value(true)}, {ZRDevicePropertyIsActive, Value(true)}})}},
                   [&] { root_->error = platform::registry::zrGetPairingError(5); });
  advisor_->initialSyncNeeded.reset();  // hold the settle back to see the continuation alone
  reportBluetooth();
  ASSERT_NE(position("loadSlot"), std::string::npos);
  // The helper failed; the continuation still goes on, and messages are redelivered.
  EXPECT_LT(position("loadSlot"), position("enableDaemons"));
  EXPECT_LT(position("enableDaemons"), position("redeliver"));
  EXPECT_EQ(root_->enables, std::vector<bool>{true});
  EXPECT_EQ(machine_->resumes, 1);
  EXPECT_TRUE(daemon_->isStateMachineEnabled());
  EXPECT_TRUE(daemon_->hasReadyVote());
  EXPECT_EQ(advisor_->forcedRefreshes, 1);
  EXPECT_EQ(links_->cloudDisconnected, false);
  EXPECT_EQ(links_->peerLinksDisconnected, true);  // the machine is not paired
  EXPECT_TRUE(daemon_->mightNeedToKickOffPairedSyncAfterLaunch());
}

TEST_F(LaunchTest, AFailedSlotLoadClearsTheSlotAndGoesOn) {
  start();
  slots_->loads = false;
  reportBluetooth();
  EXPECT_LT(position("loadSlot"), position("clearSlot"));
  EXPECT_LT(position("clearSlot"), position("disableDaemons"));
  EXPECT_TRUE(daemon_->hasReadyVote());
}

TEST_F(LaunchTest, InterruptedPairingOrMigrationIsHandledInsteadOfEnablingTheMachine) {
  struct Case {
    const char* name;
    bool busy, rollingBack, hadError, okayToRestart;
    bool expectRecovery, expectError11, expectEnabled;
  };
  const Case cases[] = {
      {"plain", false, false, false, false, false, false, true},
      {"interrupted pairing", true, false, false, false, true, true, false},
      {"interrupted pairing with its own error", true, false, true, false, true, false, false},
      {"pairing that may restart", true, false, false, true, true, false, false},
      {"migration rollback", true, true, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartWith([&] {
      machine_->busy = c.busy;
      machine_->okayToRestart = c.okayToRestart;
      if (c.hadError) machine_->pairingError = platform::registry::zrGetPairingError(19);
      migration_->rollingBack = c.rollingBack;
      advisor_->initialSyncNeeded.reset();
    });
    reportBluetooth();
    EXPECT_EQ(daemon_->recoveryStarts() != 0, c.expectRecovery);
    EXPECT_EQ(machine_->pairingError && machine_->pairingError->is(ZRPairingErrorDomain, 11), c.expectError11);
    EXPECT_EQ(machine_->resumes == 1, c.expectEnabled);
    EXPECT_TRUE(daemon_->hasReadyVote());
  }
}

// The sync advisor may answer while the launch still loads the slot, when the election has
// no vote yet: that settle waits for the launch's choice, so a machine the launch rolls a
// migration back on is not enabled under it, and a plain launch enables its machine once.
TEST_F(LaunchTest, ASettleWhileTheLaunchLoadsTheSlotWaitsForTheLaunchsChoice) {
  for (bool rollingBack : {true, false}) {
    SCOPED_TRACE(rollingBack ? "migration rollback" : "plain");
    restartWith([&] {
      migration_->rollingBack = rollingBack;
      slots_->holdLoads = true;
    });
    reportBluetooth();
    ASSERT_TRUE(slots_->heldLoad);
    ASSERT_EQ(daemon_->statusCode(), ZRPairedDeviceRegistryStatusCodeInvalid);
    onQueue([&] { daemon_->pairedSyncAdvisorSyncCompleted(); });
    clock_.runUntilIdle();
    EXPECT_EQ(machine_->resumes, 0) << "enabled before the launch chose";
    EXPECT_FALSE(daemon_->isStateMachineEnabled());

    // The rollback's vote, as the migrator casts it while the steps are undone.
    std::shared_ptr<KXVeskRegistryStatusCodeVote> migrating;
    if (rollingBack) migrating = daemon_->election().newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeMigrating);
    onQueue([&] { std::exchange(slots_->heldLoad, nullptr)(); });
    clock_.runUntilIdle();
    EXPECT_TRUE(daemon_->hasReadyVote());
    EXPECT_EQ(machine_->resumes, rollingBack ? 0 : 1);
    EXPECT_EQ(daemon_->isStateMachineEnabled(), !rollingBack);
  }
}

TEST_F(LaunchTest, SettleRunsOnlyWhenReadyOrInvalidAndTheSyncStatusIsKnown) {
  start();
  advisor_->initialSyncNeeded.reset();
  bool delayedRan = false;
  delayed_->async([&] { delayedRan = true; });
  reportBluetooth();
  EXPECT_FALSE(delayedRan);
  EXPECT_FALSE(daemon_->firstUnlockEnqueued());

  // A pairing vote: the advisor's answer does not settle.
  advisor_->initialSyncNeeded = false;
  auto pairing = daemon_->election().newStatusCodeVote(ZRPairedDeviceRegistryStatusCodePairing);
  clock_.runUntilIdle();
  onQueue([&] { daemon_->pairedSyncAdvisorSyncCompleted(); });
  EXPECT_FALSE(delayedRan);

  // Ready again: the election's callback settles, and only the end of the settle releases.
  pairing->invalidate();
  clock_.runUntilIdle();
  EXPECT_TRUE(delayedRan);
  EXPECT_TRUE(daemon_->firstUnlockEnqueued());
  EXPECT_FALSE(daemon_->delayPairingRequestQueueSuspended());
}

TEST_F(LaunchTest, RecoveryHoldsBackPairingRequestsUntilTheNextSettle) {
  start();
  reportBluetooth();
  onQueue([&] { daemon_->recoveryManagerDidBeginRecovery(); });
  EXPECT_TRUE(daemon_->delayPairingRequestQueueSuspended());
  bool delayedRan = false;
  delayed_->async([&] { delayedRan = true; });
  auto unpairing = daemon_->election().newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeUnpairing);
  onQueue([&] { daemon_->setRecoveryStatusCodeVote(unpairing); });
  onQueue([&] { daemon_->onIdleSettleState(); });
  EXPECT_FALSE(delayedRan);

  // The end of the recovery drops the vote; Ready settles and enables the fresh machine.
  int resumesBefore = machine_->resumes;
  onQueue([&] { daemon_->recoveryManagerDidEndRecovery(); });
  EXPECT_TRUE(delayedRan);
  EXPECT_EQ(machine_->resumes, resumesBefore + 1);
  EXPECT_TRUE(daemon_->isStateMachineEnabled());
}

// Records what the daemon binds the pairing coordinator to.
class BindingCoordinator : public ZRLeastCoordinator {
 public:
  void resetWithMachine(const std::shared_ptr<ZRActiveMachine>& machine) override {
    bindings.push_back(machine != nullptr);
  }
  std::vector<bool> bindings;  // true: a machine, false: none
};

TEST_F(LaunchTest, RecoveryDetachesThePairingCoordinatorFromTheMachine) {
  auto coordinator = std::make_shared<BindingCoordinator>();
  configure_ = [&](ZRRegistryDaemonEnvironment& env) { env.seams.coordinator = coordinator; };
  start();
  reportBluetooth();
  coordinator->bindings.clear();
  onQueue([&] { daemon_->recoveryManagerDidBeginRecovery(); });
  EXPECT_EQ(coordinator->bindings, std::vector<bool>{false});
}

TEST_F(LaunchTest, APendingUnpairStartsAndTheSettleStopsThere) {
  start();
  unpairs_->pending = true;
  bool delayedRan = false;
  delayed_->async([&] { delayedRan = true; });
  reportBluetooth();
  EXPECT_EQ(unpairs_->started, 1);
  EXPECT_FALSE(delayedRan);
  EXPECT_TRUE(switcher_->calls.empty());
  EXPECT_FALSE(daemon_->firstUnlockEnqueued());

  unpairs_->pending = false;
  onQueue([&] { daemon_->onIdleSettleState(); });
  EXPECT_TRUE(delayedRan);
}

TEST_F(LaunchTest, SettlingMakesSomeDeviceActive) {
  struct Case {
    const char* name;
    std::vector<std::pair<Uuid, ZRDevicePropertyDiffs>> records;
    std::optional<Uuid> expectSwitchTo;
  };
  std::vector<Case> cases = {
      {"paired collection with an unpaired active record: the most recently active paired one",
       {{kA, props({{ZRDevicePropertyIsPaired, Value(true)}, {ZRDevicePropertyLastActiveDate, Value(daysFromNow(-3))}})},
        {kB, props({{ZRDevicePropertyIsPaired, Value(true)}, {ZRDevicePropertyLastActiveDate, Value(daysFromNow(-1))}})},
        {kC, props({{ZRDevicePropertyIsActive, Value(true)}})}},
       kB},
      {"paired active record: no switch",
       {{kA, props({{ZRDevicePropertyIsPaired, Value(true)}, {ZRDevicePropertyIsActive, Value(true)}})}},
       std::nullopt},
      {"unpaired records, none active: the first", {{kB, props({})}, {kC, props({})}}, kB},
      {"no records: no switch", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startWithRecords(c.records);
    reportBluetooth();
    // Switched or not, the launch has settled and nothing else need come to settle
    // again: "init" must be gone, or a SIGTERM would wait for ever.
    EXPECT_FALSE(daemon_->hasInitTransaction());
    if (!c.expectSwitchTo) {
      EXPECT_TRUE(switcher_->calls.empty());
      EXPECT_EQ(advisor_->forcedRefreshes, 1);  // only the continuation's
      continue;
    }
    ASSERT_EQ(switcher_->calls.size(), 1u);
    EXPECT_EQ(switcher_->calls[0].id, c.expectSwitchTo);
    EXPECT_TRUE(switcher_->calls[0].force);
    EXPECT_EQ(switcher_->calls[0].type, 8u);
    // Switched: the machine is enabled again and the advisor refreshed.
    EXPECT_EQ(machine_->resumes, 2);
    EXPECT_EQ(advisor_->forcedRefreshes, 2);
  }
}

TEST_F(LaunchTest, InitTransactionGoesOnceTheLaunchsSettleHasRun) {
  start();
  EXPECT_TRUE(daemon_->hasInitTransaction());
  reportBluetooth();
  EXPECT_FALSE(daemon_->mightNeedToKickOffPairedSyncAfterLaunch());
  EXPECT_FALSE(daemon_->hasInitTransaction());
  onQueue([&] { daemon_->onIdleSettleState(); });
  EXPECT_FALSE(daemon_->hasInitTransaction());
}

TEST_F(LaunchTest, TwoInitialSyncCallbacksTakeOneAssertionAndTheCompletedSyncReleasesIt) {
  startWithRecords({{kA, props({{ZRDevicePropertyIsPaired, Value(true)}, {ZRDevicePropertyIsActive, Value(true)}})}});
  reportBluetooth();
  onQueue([&] {
    daemon_->pairedSyncAdvisorNeedsSync(true);
    daemon_->pairedSyncAdvisorNeedsSync(true);
  });
  EXPECT_EQ(assertions_->taken, 1);
  ASSERT_TRUE(daemon_->pairingInitialSyncSwitchAssertion());
  onQueue([&] { daemon_->pairedSyncAdvisorSyncCompleted(); });
  EXPECT_FALSE(daemon_->pairingInitialSyncSwitchAssertion());
  EXPECT_TRUE(assertions_->live.empty());
}

TEST_F(LaunchTest, SetUpDoneShowsTheLastUnpairAlertThirtySecondsLaterUnlessDismissed) {
  for (bool dismissed : {false, true}) {
    SCOPED_TRACE(dismissed);
    restartWith([&] { operations_->dismissed = dismissed; });
    onQueue([&] {
      daemon_->handleNotifyEvent("some.other.event");
      daemon_->handleNotifyEvent(ZRRegistryDaemon::kSetupDoneNotification);
    });
    clock_.advance(29.9);
    EXPECT_EQ(position("lastUnpairAlert"), std::string::npos);
    clock_.advance(0.2);
    EXPECT_EQ(position("lastUnpairAlert") != std::string::npos, !dismissed);
  }
}

TEST_F(LaunchTest, StaleArchivedDevicesAreUnpairedLater) {
  startWithRecords({
      {kA, props({{ZRDevicePropertyIsArchived, Value(true)}, {ZRDevicePropertyLastInactiveDate, Value(daysFromNow(-9))}})},
      {kB, props({{ZRDevicePropertyIsArchived, Value(true)}, {ZRDevicePropertyLastInactiveDate, Value(daysFromNow(9))}})},
      {kC, props({{ZRDevicePropertyIsArchived, Value(true)}})},
      {Uuid::parse("00000000-0000-0000-0000-00000000000D").value(),
       props({{ZRDevicePropertyIsArchived, Value(true)}, {ZRDevicePropertyLastInactiveDate, Value(daysFromNow(-7))}})},
  });
  onQueue([&] { daemon_->flagForUnpairStaleArchivedDevicesWithCompletion(); });
  std::vector<Uuid> later;
  for (const auto& call : unpairs_->calls) {
    EXPECT_TRUE(call.later);
    EXPECT_EQ(call.reason, 0u);
    later.push_back(call.id);
  }
  EXPECT_EQ(later, (std::vector<Uuid>{kA, kB, kC}));
}

TEST_F(LaunchTest, KeychainSyncChangesMarkPairedRecordsOnlyAfterTheRestoreCheck) {
  startWithRecords({{kA, props({{ZRDevicePropertyIsPaired, Value(true)}})}});
  auto turnedOff = [&](const Uuid& id) {
    auto device = (*daemon_->deviceCollection())[id];
    if (!device) {
      ADD_FAILURE() << "no record " << id.string();
      return false;
    }
    return device->property(ZRDevicePropertyKeychainTurnedOff).hasValue();
  };
  onQueue([&] { daemon_->keychainSyncStatusDidChange(false); });
  EXPECT_FALSE(turnedOff(kA));
  reportBluetooth();
  keyBag_->unlock();
  clock_.runUntilIdle();
  ASSERT_TRUE(daemon_->completedCheckForMigratableDevices());
  // Added after the settle, whose clean-up removes a record neither paired nor active.
  onQueue([&] { daemon_->hlnApplyDiff(setDevice(kB, props({}))); });
  onQueue([&] { daemon_->keychainSyncStatusDidChange(false); });
  EXPECT_TRUE(turnedOff(kA));
  EXPECT_FALSE(turnedOff(kB));
  onQueue([&] { daemon_->keychainSyncStatusDidChange(true); });
  EXPECT_FALSE(turnedOff(kA));
}

TEST_F(LaunchTest, NormalizeDaemonStateWaitsAtMostTenSeconds) {
  startWithRecords({{kA, props({{ZRDevicePropertyIsPaired, Value(true)}, {ZRDevicePropertyIsActive, Value(true)}})}},
                   [&] { root_->answerAtOnce = false; });
  clock_.runUntilIdle();
  EXPECT_FALSE(daemon_->normalizeDaemonState());
  EXPECT_EQ(links_->redeliveries, 0);
  // A late answer still redelivers the held messages.
  ASSERT_EQ(root_->pending.size(), 1u);
  root_->pending[0](std::nullopt);
  clock_.runUntilIdle();
  EXPECT_EQ(links_->redeliveries, 1);

  root_->answerAtOnce = true;
  EXPECT_TRUE(daemon_->normalizeDaemonState());
}

// The start-up delay a test asks for: only a number of at least one second in a property
// list that reads as a dictionary; anything else starts the daemon at once.
TEST(BootSleepDurationTest, OnlyANumberOfAtLeastASecondDelaysTheStart) {
  const auto file = std::filesystem::path(::testing::TempDir()) / "boot-sleep-tests.plist";
  struct Case {
    const char* what;
    std::optional<Value> contents;  // none: no file
    std::optional<double> delay;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"five seconds", Value(platform::Dictionary{{"BootSleepDuration", Value(5)}}), 5.0},
      {"one and a half", Value(platform::Dictionary{{"BootSleepDuration", Value(1.5)}}), 1.5},
      {"one", Value(platform::Dictionary{{"BootSleepDuration", Value(1)}}), 1.0},
      {"under a second", Value(platform::Dictionary{{"BootSleepDuration", Value(0.5)}}), std::nullopt},
      {"zero", Value(platform::Dictionary{{"BootSleepDuration", Value(0)}}), std::nullopt},
      {"negative", Value(platform::Dictionary{{"BootSleepDuration", Value(-3)}}), std::nullopt},
      {"a string", Value(platform::Dictionary{{"BootSleepDuration", Value("5")}}), std::nullopt},
      {"another key", Value(platform::Dictionary{{"BootSleep", Value(5)}}), std::nullopt},
      {"not a dictionary", Value(platform::Array{Value(5)}), std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    if (c.contents) {
      auto bytes = platform::plist::encode(*c.contents, platform::plist::Format::Binary);
      ASSERT_TRUE(bytes.ok());
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.value().data()),
                                                  static_cast<std::streamsize>(bytes.value().size()));
    }
    EXPECT_EQ(ZRRegistryDaemon::bootSleepDuration(file), c.delay) << c.what;
  }
  std::ofstream(file, std::ios::binary) << "not a property list";
  EXPECT_EQ(ZRRegistryDaemon::bootSleepDuration(file), std::nullopt) << "unreadable";
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace quellind::testing::launch_and_settle

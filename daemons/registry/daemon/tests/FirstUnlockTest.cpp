#include <algorithm>

#include "daemons/registry/daemon/ZRNotifyState.h"
#include "daemons/registry/daemon/tests/Fixture.h"
#include "platform/log/CaptureSink.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing::first_unlock {
namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;

const Uuid kA = *Uuid::parse("00000000-0000-0000-0000-00000000000A");
const Uuid kB = *Uuid::parse("00000000-0000-0000-0000-00000000000B");
const Uuid kC = *Uuid::parse("00000000-0000-0000-0000-00000000000C");
const Value kMigratable = Value(platform::Array{Value(*Uuid::parse(ZRRegistryDaemon::kMigrationCapability))});

using FirstUnlockTest = DaemonTest;

TEST_F(FirstUnlockTest, GateOpensOnlyAfterTheFirstSettleAndOnlyOnce) {
  makeFakes();
  keyBag_->unlocked = true;  // already unlocked when the daemon starts
  start();
  clock_.runUntilIdle();
  EXPECT_FALSE(daemon_->isSecureDataAvailable());
  EXPECT_TRUE(daemon_->firstUnlockQueueSuspended());
  EXPECT_EQ(notifyState(ZRSecurePropertiesUnlockedNotifyNotification), 0u);

  reportBluetooth();
  EXPECT_TRUE(daemon_->isDeviceUnlocked());
  EXPECT_TRUE(daemon_->isSecureDataAvailable());
  EXPECT_EQ(notifyState(ZRSecurePropertiesUnlockedNotifyNotification), 1u);
  // Later lock-status changes and settles run nothing again.
  keyBag_->unlock();
  clock_.runUntilIdle();
  onQueue([&] { daemon_->onIdleSettleState(); });
  EXPECT_EQ(std::count(journal_->begin(), journal_->end(), "deviceUnlocked"), 1);
  EXPECT_EQ(std::count(journal_->begin(), journal_->end(), "pollProperties"), 1);
}

TEST_F(FirstUnlockTest, QueueRunsSecureLoadThenDeviceUnlockedThenRestoreCheckEndThenLaterWork) {
  start();
  reportBluetooth();
  ASSERT_TRUE(daemon_->firstUnlockEnqueued());
  ASSERT_FALSE(daemon_->isDeviceUnlocked());
  std::vector<std::string> seen;
  advisor_->onFirstUnlock = [&] {
    seen.push_back(std::string("deviceUnlocked secure=") + (daemon_->isSecureDataAvailable() ? "1" : "0") +
                   " checked=" + (daemon_->completedCheckForMigratableDevices() ? "1" : "0"));
  };
  firstUnlock_->async([&] {
    seen.push_back(std::string("received checked=") + (daemon_->completedCheckForMigratableDevices() ? "1" : "0"));
  });
  clock_.runUntilIdle();
  EXPECT_TRUE(seen.empty());

  keyBag_->unlock();
  clock_.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"deviceUnlocked secure=1 checked=0", "received checked=1"}));
  EXPECT_TRUE(daemon_->hasClassAFile());
  EXPECT_TRUE(std::filesystem::exists(stateDirectory() / ZRRegistryDaemon::kClassAFileName));
  EXPECT_EQ(machine_->events, std::vector<std::string>{"redisplayRunVazudaDialog"});
  EXPECT_NE(std::find(alerts_->calls.begin(), alerts_->calls.end(), "resume"), alerts_->calls.end());
}

TEST_F(FirstUnlockTest, DeviceManagementRestrictionUnpairsEverythingAtFirstUnlockAndOnChange) {
  startWithRecords({{kA, props({{ZRDevicePropertyIsPaired, Value(true)}, {ZRDevicePropertyIsActive, Value(true)}})}},
                   [&] { policy_->restricted = true; });
  reportBluetooth();
  keyBag_->unlock();
  clock_.runUntilIdle();
  EXPECT_EQ(unpairs_->everything, std::vector<std::uint64_t>{4});
  EXPECT_EQ(std::count(journal_->begin(), journal_->end(), "redisplayDialog"), 0);
  ASSERT_TRUE(policy_->changed);
  policy_->changed();
  clock_.runUntilIdle();
  EXPECT_EQ(unpairs_->everything, (std::vector<std::uint64_t>{4, 4}));
  EXPECT_EQ(policy_->registrations, 1);
}

// A settle's switch that fails while `fails` holds (before the first unlock: the slot it
// needs cannot be written). Like the real switcher, a failed switch gives back its vote,
// which settles again, before its completion comes back. (A switch that works makes its
// target active, which ends the settling; the fake leaves that out.)
class FailingSettleSwitcher final : public RecordingSwitcher {
 public:
  // Beyond this many calls the fake stops settling again, so a daemon that switches at
  // every settle fails the test instead of running for ever.
  static constexpr std::size_t kLoopGuard = 50;

  void switchActiveDevice(const std::optional<Uuid>& id, bool force, std::uint64_t type,
                          std::function<void(const std::optional<platform::Error>&)> completion) override {
    calls.push_back({id, force, type});
    if (!fails()) {
      completion(std::nullopt);
      return;
    }
    if (calls.size() < kLoopGuard) {
      queue->async([settle = settleAgain] { settle(); });
    }
    queue->async([completion = std::move(completion)] {
      completion(platform::Error::withDescription("test", 5, "the slot cannot be written"));
    });
  }
  std::function<bool()> fails;
  std::function<void()> settleAgain;
  std::shared_ptr<platform::dispatch::Queue> queue;
};

class SettleSwitchRetryTest : public DaemonTest {
 protected:
  // A paired record that is not active, and a switcher that works until the test makes it
  // fail; the launch has settled (switching once) and the phone is unlocked.
  void startUnlockedWithAnInactivePairedRecord() {
    switcher = std::make_shared<FailingSettleSwitcher>();
    switcher->fails = [this] { return failing; };
    startWithRecords({{kA, props({{ZRDevicePropertyIsPaired, Value(true)}})}}, [&] {
      switcher->settleAgain = [this] { daemon_->onIdleSettleState(); };
      switcher_ = switcher;
    });
    switcher->queue = queue_;
    reportBluetooth();
    keyBag_->unlock();
    clock_.runUntilIdle();
    ASSERT_TRUE(daemon_->isDeviceUnlocked());
  }
  std::size_t switches() const { return switcher->calls.size(); }
  void settle() {
    onQueue([&] { daemon_->onIdleSettleState(); });
  }
  void setActive(bool active) {
    onQueue([&] { daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyIsActive, Value(active)}}))); });
  }
  // No switch until just before `seconds` have passed, then exactly one.
  void expectOneSwitchAfter(double seconds) {
    const auto before = switches();
    clock_.advance(seconds - 0.01);
    settle();
    EXPECT_EQ(switches(), before) << "retried before " << seconds << " s";
    clock_.advance(0.01);
    EXPECT_EQ(switches(), before + 1) << "not retried after " << seconds << " s";
  }

  std::shared_ptr<FailingSettleSwitcher> switcher;
  bool failing = false;
  platform::log::CaptureSink capture;
  static constexpr const char* kWaitLine =
      "onIdleSettleStateAfterDeterminingIfWeAreSyncing: the switch failed (%@); switching again in %g s";
};

TEST_F(SettleSwitchRetryTest, AFailingSwitchIsRetriedAfterADelayThatDoublesUpToFiveMinutes) {
  startUnlockedWithAnInactivePairedRecord();
  if (HasFatalFailure()) return;
  failing = true;
  const auto before = switches();
  settle();
  // One switch; the settle its failure brings, and those after it, go on without one.
  ASSERT_EQ(switches(), before + 1);
  settle();
  EXPECT_EQ(switches(), before + 1);
  EXPECT_FALSE(daemon_->delayPairingRequestQueueSuspended());
  EXPECT_FALSE(daemon_->hasInitTransaction());

  for (double delay : {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0, 256.0, 300.0, 300.0}) {
    expectOneSwitchAfter(delay);
    if (HasFailure()) return;
  }
  EXPECT_EQ(switcher->calls.back().id, kA);
  EXPECT_TRUE(switcher->calls.back().force);
  EXPECT_EQ(switcher->calls.back().type, 8u);
  EXPECT_EQ(capture.countFormat(kWaitLine), switches() - before);
}

TEST_F(SettleSwitchRetryTest, ASucceedingSwitchOrARecordMadeActiveElsewhereStartsTheDelayAfresh) {
  startUnlockedWithAnInactivePairedRecord();
  if (HasFatalFailure()) return;
  failing = true;
  settle();
  expectOneSwitchAfter(1.0);
  expectOneSwitchAfter(2.0);

  // The retry works; the next failure waits one second again.
  failing = false;
  expectOneSwitchAfter(4.0);
  failing = true;
  const auto afterSuccess = switches();
  settle();
  ASSERT_EQ(switches(), afterSuccess + 1);
  expectOneSwitchAfter(1.0);
  expectOneSwitchAfter(2.0);

  // A client's switch makes the record active while the retry waits (4 s): the retry is
  // dropped, and when the record is left inactive again the settle switches at once.
  clock_.advance(3.5);
  setActive(true);
  settle();
  setActive(false);
  const auto afterActive = switches();
  settle();
  ASSERT_EQ(switches(), afterActive + 1);
  // Not at 4 s, when the dropped retry was due, but one second after this failure.
  clock_.advance(0.75);
  EXPECT_EQ(switches(), afterActive + 1);
  clock_.advance(0.25);
  EXPECT_EQ(switches(), afterActive + 2);
}

TEST_F(FirstUnlockTest, ASettleSwitchThatFailsBeforeTheFirstUnlockWaitsForIt) {
  auto switcher = std::make_shared<FailingSettleSwitcher>();
  startWithRecords({{kA, props({{ZRDevicePropertyIsPaired, Value(true)}})}}, [&] {
    switcher->fails = [keyBag = keyBag_] { return !keyBag->unlocked; };
    switcher->settleAgain = [this] { daemon_->onIdleSettleState(); };
    switcher_ = switcher;
  });
  switcher->queue = queue_;
  reportBluetooth();
  // Tried once; the settles that follow go on without it.
  ASSERT_EQ(switcher->calls.size(), 1u);
  onQueue([&] { daemon_->onIdleSettleState(); });
  EXPECT_EQ(switcher->calls.size(), 1u);
  // The launch has settled all the same: pairing requests run, "init" is gone.
  EXPECT_FALSE(daemon_->delayPairingRequestQueueSuspended());
  EXPECT_FALSE(daemon_->hasInitTransaction());
  EXPECT_FALSE(daemon_->isDeviceUnlocked());
  const int resumesBefore = machine_->resumes;

  keyBag_->unlock();
  clock_.runUntilIdle();
  ASSERT_EQ(switcher->calls.size(), 2u);
  EXPECT_EQ(switcher->calls[1].id, kA);
  EXPECT_TRUE(switcher->calls[1].force);
  EXPECT_EQ(switcher->calls[1].type, 8u);
  // The switch made after the unlock is one: the machine it installed is enabled.
  EXPECT_EQ(machine_->resumes, resumesBefore + 1);
  EXPECT_TRUE(daemon_->isDeviceUnlocked());
}

// ---- Restore from backup ------------------------------------------------------------------

struct RestoreCase {
  const char* name;
  ZRUnpairTriggerFileState triggerFile;
  bool newPhone;
  bool classAFile;
  // What the check does with A (migratable, keychain on), B (paired, keychain off) and C (archived).
  std::vector<std::pair<Uuid, std::uint64_t>> unpaired;
  bool expectAArchived;
  std::int64_t expectAMigrationCount;
};

TEST_F(FirstUnlockTest, RestoreCheck) {
  const RestoreCase cases[] = {
      {"new phone: the migratable watch is archived, the other unpaired with the archived one",
       ZRUnpairTriggerFileState::Missing, true, false, {{kB, 3}, {kC, 3}}, true, 2},
      {"new phone, a file naming another restore: the same as no file", ZRUnpairTriggerFileState::Mismatched, true,
       false, {{kB, 3}, {kC, 3}}, true, 2},
      {"same phone restored without the class-A marker: every record is unpaired", ZRUnpairTriggerFileState::Mismatched,
       false, false, {{kA, 3}, {kB, 3}, {kC, 3}}, false, 2},
      {"same phone restored with the marker: migratable watches are kept and counted, the archived one unpaired",
       ZRUnpairTriggerFileState::Mismatched, false, true, {{kC, 0}}, false, 3},
      {"same phone, no file: this phone's own history, nothing is unpaired and the file comes back",
       ZRUnpairTriggerFileState::Missing, false, false, {}, false, 2},
      {"same phone with the marker, no file: nothing is counted either", ZRUnpairTriggerFileState::Missing, false, true,
       {}, false, 2},
      {"no restore", ZRUnpairTriggerFileState::Present, true, false, {}, false, 2},
      {"trigger file that cannot be judged: nothing is unpaired", ZRUnpairTriggerFileState::Unknown, true, false, {},
       false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startWithRecords(
        {{kA, props({{ZRDevicePropertyIsPaired, Value(true)},
                     {ZRDevicePropertyIsActive, Value(true)},
                     {ZRDevicePropertyCapabilities, kMigratable},
                     {ZRDevicePropertyMigrationKeyRevision, Value(1)},
                     {ZRDevicePropertyMigrationCount, Value(2)},
                     {ZRDevicePropertyMigrationConsent, Value(true)}})},
         {kB, props({{ZRDevicePropertyIsPaired, Value(true)},
                     {ZRDevicePropertyCapabilities, kMigratable},
                     {ZRDevicePropertyMigrationKeyRevision, Value(1)},
                     {ZRDevicePropertyKeychainTurnedOff, Value(true)}})},
         {kC, props({{ZRDevicePropertyIsArchived, Value(true)}})}},
        [&] {
          triggerFile_->state = c.triggerFile;
          triggerFile_->exists = c.triggerFile != ZRUnpairTriggerFileState::Missing &&
                                 c.triggerFile != ZRUnpairTriggerFileState::Mismatched;
          udid_->changed = c.newPhone;
          advisor_->initialSyncNeeded.reset();  // the check alone, no settle
        });
    if (c.classAFile) {
      platform::Data text = {'x'};
      ASSERT_TRUE(platform::files::writeAtomically(stateDirectory() / ZRRegistryDaemon::kClassAFileName, text,
                                                   platform::files::DataProtection::None)
                      .ok());
    }
    reportBluetooth();
    std::vector<std::pair<Uuid, std::uint64_t>> unpaired;
    for (const auto& call : unpairs_->calls) {
      if (!call.later) unpaired.emplace_back(call.id, call.reason);
    }
    EXPECT_EQ(unpaired, c.unpaired);
    auto a = (*daemon_->deviceCollection())[kA];
    EXPECT_EQ(a->isArchived(), c.expectAArchived);
    if (c.expectAArchived) {
      EXPECT_FALSE(a->isPaired());
      EXPECT_FALSE(a->isActive());
      EXPECT_FALSE(a->property(ZRDevicePropertyMigrationConsent).hasValue());
      EXPECT_EQ(a->property(ZRDevicePropertyLastInactiveDate).valueOrNull().asDate()->unixTime(),
                platform::Date::now().unixTime());
    }
    EXPECT_EQ(a->property(ZRDevicePropertyMigrationCount).valueOrNull().int64Value(), c.expectAMigrationCount);
    bool samePhoneAlert = std::find(alerts_->calls.begin(), alerts_->calls.end(), "enable SamePhone") != alerts_->calls.end();
    EXPECT_EQ(samePhoneAlert, c.expectAMigrationCount == 3);
    EXPECT_EQ(std::count(journal_->begin(), journal_->end(), "deleteSharing " + kA.string()),
              c.expectAMigrationCount == 3 ? 1 : 0);
    // The trigger file is rewritten when it was missing or named another restore (paired
    // or archived records exist), never on a guess.
    const bool missing =
        c.triggerFile == ZRUnpairTriggerFileState::Missing || c.triggerFile == ZRUnpairTriggerFileState::Mismatched;
    EXPECT_EQ(triggerFile_->writes, missing ? std::vector<bool>{true} : std::vector<bool>{});
  }
}

TEST_F(FirstUnlockTest, NoRestoreDeletesATriggerFileThatNoRecordNeeds) {
  start();
  reportBluetooth();
  EXPECT_EQ(triggerFile_->writes, std::vector<bool>{false});
}

TEST_F(FirstUnlockTest, EnsureActiveDevicePicksTheMostRecentlyActivePairedRecord) {
  auto may = [](int day) { return Value(platform::Date::fromUnixTime(1'714'521'600.0 + (day - 1) * 86400.0)); };
  startWithRecords({{kA, props({{ZRDevicePropertyIsPaired, Value(true)}, {ZRDevicePropertyLastActiveDate, may(3)}})},
                    {kB, props({{ZRDevicePropertyIsPaired, Value(true)}, {ZRDevicePropertyLastActiveDate, may(1)}})},
                    {kC, props({{ZRDevicePropertyIsActive, Value(true)}})}});
  EXPECT_EQ(daemon_->ensureActiveDevice(), kA);
  startWithRecords({{kC, props({{ZRDevicePropertyIsActive, Value(true)}})}});
  EXPECT_EQ(daemon_->ensureActiveDevice(), std::nullopt);
}

// ---- Delegate answers and notify state ------------------------------------------------------

TEST_F(FirstUnlockTest, DelegateAnswers) {
  startWithRecords({{kA, props({{ZRDevicePropertyName, Value("a")}})}});
  std::vector<std::string> answers;
  onQueue([&] {
    daemon_->unpairBluetoothDevicesWithPeers({}, queue_, [&](bool ok) { answers.push_back(ok ? "none:ok" : "none:fail"); });
    daemon_->unpairBluetoothDevicesWithPeers({kB}, queue_, [&](bool ok) { answers.push_back(ok ? "one:ok" : "one:fail"); });
    daemon_->getBluetoothPairedPeersWithQueue(queue_, [&](bool ok, std::vector<Uuid> peers) {
      answers.push_back(std::string("peers:") + (ok ? "ok" : "fail") + std::to_string(peers.size()));
    });
    EXPECT_TRUE(answers.empty());  // answered asynchronously
  });
  EXPECT_EQ(answers, (std::vector<std::string>{"none:ok", "one:fail", "peers:ok0"}));
}

TEST_F(FirstUnlockTest, NotifyTokenUpdates) {
  const char* name = "com.orvek.test.state";
  auto token = getNotifyTokenWithName(name);
  ASSERT_NE(token, platform::notify::kInvalidToken);
  auto watcher = platform::notify::registerCheck(name).token;
  updateNotifyToken(token, 7, name, false);
  EXPECT_TRUE(platform::notify::check(watcher));
  EXPECT_EQ(readNotifyToken(token), 7u);
  updateNotifyToken(token, 7, name, false);  // unchanged: neither set nor posted
  EXPECT_FALSE(platform::notify::check(watcher));
  updateNotifyToken(token, 7, name, true);  // always-post posts again
  EXPECT_TRUE(platform::notify::check(watcher));
  updateNotifyToken(platform::notify::kInvalidToken, 9, name, true);
  EXPECT_FALSE(platform::notify::check(watcher));
  EXPECT_EQ(readNotifyToken(platform::notify::kInvalidToken), 0u);
}

}  // namespace
}  // namespace quellind::testing::first_unlock

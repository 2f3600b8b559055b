#include "daemons/registry/daemon/tests/Fixture.h"

#include "platform/launch/Transaction.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {
namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;

const Uuid kA = *Uuid::parse("00000000-0000-0000-0000-00000000000A");
const Uuid kB = *Uuid::parse("00000000-0000-0000-0000-00000000000B");
const Uuid kC = *Uuid::parse("00000000-0000-0000-0000-00000000000C");

TEST_F(DaemonTest, FirstStartMakesAFreshHistorySettlesAndReleasesWaitingWork) {
  start();
  EXPECT_EQ(daemon_->historyLoadOutcome(), ZRHistoryLoadOutcome::NoFile);
  EXPECT_TRUE(std::filesystem::is_directory(stateDirectory()));
  bool delayedRan = false;
  delayed_->async([&] { delayedRan = true; });
  clock_.runUntilIdle();
  bluetooth_->report();
  clock_.runUntilIdle();
  keyBag_->unlock();
  clock_.runUntilIdle();
  EXPECT_EQ(daemon_->history()->nextIndex(), 0u);
  EXPECT_EQ(notifyState(ZRIdleNotification), 1u);
  EXPECT_EQ(notifyState(ZRDevicesUpdateCounterNotifyNotification), 0u);
  ASSERT_EQ(root_->calls.size(), 1u);
  EXPECT_TRUE(root_->calls[0].empty());
  EXPECT_TRUE(apps_->state["com.orvek.Vazuda"]);
  EXPECT_TRUE(apps_->state["com.orvek.Fitness"]);
  // Settled: Ready elected, pairing requests released, secure store loaded. "init" went
  // once the launch kick-off of the first settle had run: nothing else may settle again.
  EXPECT_EQ(daemon_->statusCode(), 2u);
  EXPECT_TRUE(delayedRan);
  EXPECT_FALSE(daemon_->hasInitTransaction());
  EXPECT_TRUE(daemon_->isSecureDataAvailable());
}

TEST_F(DaemonTest, HistoryWithSeveralDevicesSurvivesARestartUnchanged) {
  start();
  clock_.runUntilIdle();
  auto btA = Uuid::random();
  onQueue([&] {
    // A paired record as a pairing leaves it, dated: a start has nothing to fill in.
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyName, Value("one")},
                                                {ZRDevicePropertyIsPaired, Value(true)},
                                                {ZRDevicePropertyIsActive, Value(true)},
                                                {ZRDevicePropertyPairedDate, Value(platform::Date::now())},
                                                {ZRDevicePropertyLastActiveDate, Value(platform::Date::now())},
                                                {ZRDevicePropertyBluetoothIdentifier, Value(btA)}})));
    daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyName, Value("two")},
                                                {ZRDevicePropertyIsArchived, Value(true)}})));
    daemon_->hlnApplyDiff(setDevice(kC, props({{ZRDevicePropertyName, Value("three")}})));
  });
  auto before = daemon_->history()->deviceCollection()->copy();
  EXPECT_EQ(notifyState(ZRDevicesUpdateCounterNotifyNotification), 3u);
  EXPECT_EQ(notifyState(ZRIdleNotification), 0u);

  restart();
  EXPECT_EQ(daemon_->historyLoadOutcome(), ZRHistoryLoadOutcome::Loaded);
  EXPECT_EQ(daemon_->history()->nextIndex(), 3u);
  EXPECT_TRUE(*daemon_->history()->deviceCollection() == *before);
  EXPECT_EQ(daemon_->bluetoothIDToPairingID().at(btA), kA);
  // The paired-store clean-up keeps the paired and the archived device, not the third.
  ASSERT_EQ(root_->calls.size(), 1u);
  EXPECT_EQ(root_->calls[0], (std::vector<Uuid>{kA, kB}));
  EXPECT_FALSE(apps_->state["com.orvek.Vazuda"]);
}

TEST_F(DaemonTest, DamagedHistoryIsSetAsideAndPairedStoresAreNotCleanedUp) {
  std::filesystem::create_directories(stateDirectory());
  auto path = stateDirectory() / "history.plist";
  platform::Data garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'};
  ASSERT_TRUE(platform::files::writeAtomically(path, garbage, platform::files::DataProtection::None).ok());

  start();
  EXPECT_EQ(daemon_->historyLoadOutcome(), ZRHistoryLoadOutcome::Damaged);
  EXPECT_TRUE(root_->calls.empty());
  std::vector<std::filesystem::path> aside;
  for (auto& entry : std::filesystem::directory_iterator(stateDirectory())) {
    if (entry.path().filename().string().rfind("history.plist.damaged", 0) == 0) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(platform::files::readFile(aside[0]).value(), garbage);

  // New changes are saved to a new file; the damaged one stays as it was.
  EXPECT_TRUE(daemon_->historyUnreadable());
  onQueue([&] { daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyName, Value("new")}}))); });
  EXPECT_EQ(platform::files::readFile(aside[0]).value(), garbage);
  // The fresh history saved in its place holds no real record: the next start still does
  // not take it for the devices.
  restart();
  EXPECT_EQ(daemon_->historyLoadOutcome(), ZRHistoryLoadOutcome::Loaded);
  EXPECT_EQ(daemon_->history()->nextIndex(), 1u);
  EXPECT_TRUE(daemon_->historyUnreadable());
  EXPECT_TRUE(root_->calls.empty());

  // A paired record saved ends it, from the start after.
  onQueue([&] { daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyIsPaired, Value(true)}}))); });
  restart();
  EXPECT_FALSE(daemon_->historyUnreadable());
  ASSERT_EQ(root_->calls.size(), 1u);
  EXPECT_EQ(root_->calls[0], std::vector<Uuid>{kA});
}

// A tool that pairs a record through apply-diff gets the trigger file a pairing writes, or
// the next restore check would take the pairing for one restored from a backup; diffs that
// leave the collection as paired as it was do not rewrite it.
TEST_F(DaemonTest, ApplyDiffThatPairsTheCollectionWritesTheTriggerFile) {
  start();
  onQueue([&] { daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyName, Value("one")}}))); });
  EXPECT_TRUE(triggerFile_->writes.empty());
  onQueue([&] { daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyIsPaired, Value(true)}}))); });
  EXPECT_EQ(triggerFile_->writes, std::vector<bool>{true});
  onQueue([&] { daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyIsPaired, Value(true)}}))); });
  EXPECT_EQ(triggerFile_->writes, std::vector<bool>{true});
}

// A full disk: the change that cannot be saved is answered with the write's error, stays
// applied in memory and reaches the disk with the next save that succeeds.
TEST_F(DaemonTest, AnApplyDiffWhoseSaveFailsIsAnsweredWithTheErrorAndSavedLater) {
  start();
  std::optional<platform::Error> failed, saved;
  platform::files::testing::setAtomicWriteHook([](platform::files::AtomicWriteStep) { return true; });
  onQueue([&] { failed = daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyName, Value("one")}}))); });
  platform::files::testing::setAtomicWriteHook({});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->domain(), platform::files::kErrorDomain);
  EXPECT_TRUE((*daemon_->deviceCollection())[kA]);

  onQueue([&] { saved = daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyName, Value("two")}}))); });
  EXPECT_FALSE(saved);
  restart();
  EXPECT_TRUE((*daemon_->deviceCollection())[kA]);
  EXPECT_TRUE((*daemon_->deviceCollection())[kB]);
}

TEST_F(DaemonTest, DiffSinceIndex) {
  start();
  clock_.runUntilIdle();
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyName, Value("a")}})));
    daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyName, Value("b")}})));
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyName, Value("a2")}})));
  });
  struct Case {
    std::uint64_t index;
    bool expectDiff;
    bool full;
    std::size_t devicesInDiff;
  };
  const Case cases[] = {{3, false, false, 0}, {7, false, false, 0}, {2, true, false, 1},
                        {0, true, true, 2},   {1, true, false, 2}};
  for (const auto& c : cases) {
    std::shared_ptr<const ZRDeviceCollectionDiff> diff;
    bool full = true;
    std::uint64_t next = 0;
    onQueue([&] {
      daemon_->hlnGetDiffSinceIndexWithNoEntitlementBlock(c.index, [&](auto d, bool f, std::uint64_t n) {
        diff = d;
        full = f;
        next = n;
      });
    });
    EXPECT_EQ(next, 3u) << c.index;
    EXPECT_EQ(full, c.full) << c.index;
    ASSERT_EQ(diff != nullptr, c.expectDiff) << c.index;
    if (!diff) continue;
    EXPECT_EQ(diff->deviceDiffs().size(), c.devicesInDiff) << c.index;
    // Applying the answer to the client's state at that index gives the current collection.
    std::shared_ptr<ZRMutableDeviceCollection> replay = ZRMutableDeviceCollection::create();
    if (!c.full) replay = (*daemon_->history())[c.index - 1]->state()->copy();
    replay->applyDiff(diff);
    EXPECT_TRUE(*replay == *daemon_->deviceCollection()) << c.index;
  }
  // The working set is purged 3 s after the last request, not before.
  EXPECT_GT(daemon_->history()->workingSetSize(), 0u);
  clock_.advance(2.9);
  EXPECT_GT(daemon_->history()->workingSetSize(), 0u);
  clock_.advance(0.2);
  EXPECT_EQ(daemon_->history()->workingSetSize(), 0u);
}

// The saved history keeps a bounded window; a client further behind gets the whole
// collection, and one within the window still gets only what changed. Nothing older is
// kept across a restart either.
TEST_F(DaemonTest, AClientBehindTheKeptWindowCatchesUpWithTheWholeCollection) {
  start();
  clock_.runUntilIdle();
  const std::uint64_t total = ZRHistoryStore::kKeptEntries + 100;
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyName, Value("b")}})));
    for (std::uint64_t i = 1; i < total; ++i) {
      daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyName, Value(std::to_string(i))}})));
    }
  });
  clock_.advance(ZRHistorySaver::kCoalesceSeconds);
  const std::uint64_t n = daemon_->history()->nextIndex();
  ASSERT_GE(n, total);
  EXPECT_LE(daemon_->history()->entryCount(), ZRHistoryStore::kKeptEntries);
  const std::uint64_t first = daemon_->history()->firstIndex();
  ASSERT_GT(first, 1u);

  auto ask = [&](std::uint64_t index) {
    std::shared_ptr<const ZRDeviceCollectionDiff> diff;
    bool full = false;
    onQueue([&] {
      daemon_->hlnGetDiffSinceIndexWithNoEntitlementBlock(index, [&](auto d, bool f, std::uint64_t next) {
        diff = d;
        full = f;
        EXPECT_EQ(next, n);
      });
    });
    return std::make_pair(diff, full);
  };
  for (std::uint64_t index : {std::uint64_t{1}, first - 1, first}) {
    auto [diff, full] = ask(index);
    ASSERT_NE(diff, nullptr) << index;
    EXPECT_TRUE(full) << index;
    auto replay = ZRMutableDeviceCollection::create();
    replay->applyDiff(diff);
    EXPECT_TRUE(*replay == *daemon_->deviceCollection()) << index;
  }
  auto [recent, recentFull] = ask(first + 1);
  EXPECT_FALSE(recentFull);
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->deviceDiffs().size(), 1u);  // only kA changed since

  restart();
  EXPECT_EQ(daemon_->history()->nextIndex(), n);
  EXPECT_EQ(daemon_->history()->firstIndex(), first);
  EXPECT_EQ((*daemon_->deviceCollection())[kB]->property(ZRDevicePropertyName).valueOrNull(), Value("b"));
}

TEST_F(DaemonTest, ChangeBroadcastPostsTheNotificationsOfEachReaction) {
  start();
  clock_.runUntilIdle();
  auto watch = [&](const char* name) { return platform::notify::registerCheck(name).token; };
  auto didPair = watch(ZRPairedDeviceRegistryDeviceDidPairKarstNotification);
  auto didUnpair = watch(ZRPairedDeviceRegistryDeviceDidUnpairKarstNotification);
  auto linkUp = watch(ZRPairedDeviceRegistryDeviceIsPairingLinkIsUpKarstNotification);
  auto version = watch(ZRPairedDeviceRegistryPairedDeviceDidChangeVersionKarstNotification);
  auto remote = watch(ZRPairedDeviceRegistryRemoteUnpairingBeginningKarstNotification);
  auto counter = watch(ZRDevicesUpdateCounterNotifyNotification);
  auto check = [](platform::notify::Token t) { return platform::notify::check(t); };

  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyCompatibilityState, Value(3)}})));
  });
  EXPECT_TRUE(check(linkUp));
  EXPECT_TRUE(check(counter));
  onQueue([&] { daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyIsPaired, Value(true)}}))); });
  EXPECT_TRUE(check(didPair));
  // Configure on a paired device is no link-up.
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyCompatibilityState, Value(4)}})));
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyCompatibilityState, Value(3)}})));
  });
  EXPECT_FALSE(check(linkUp));
  // A failed pairing's unpair is not announced; a plain one is.
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyLastPairingError, Value(11)},
                                                {ZRDevicePropertyIsPaired, Value(false)}})));
  });
  EXPECT_FALSE(check(didUnpair));
  onQueue([&] { daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyIsPaired, Value(false)}}))); });
  EXPECT_TRUE(check(didUnpair));
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertySystemBuildVersion, Value("21A1")},
                                                {ZRDevicePropertyRemoteUnpairingStarted, Value(false)}})));
  });
  EXPECT_TRUE(check(version));
  EXPECT_FALSE(check(remote));
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyRemoteUnpairingStarted, Value(true)}})));
  });
  EXPECT_TRUE(check(remote));
  auto live = platform::launch::liveTransactionNames();
  EXPECT_EQ(std::count(live.begin(), live.end(), "diffProcessing"), 0);
}

TEST_F(DaemonTest, DuplicateMacAddressMarksTheOtherRecordForALaterUnpair) {
  start();
  clock_.runUntilIdle();
  onQueue([&] {
    daemon_->hlnApplyDiff(setDevice(kA, props({{ZRDevicePropertyBluetoothMACAddress, Value("aa:bb")}})));
    daemon_->hlnApplyDiff(setDevice(kB, props({{ZRDevicePropertyBluetoothMACAddress, Value("aa:bb")}})));
  });
  ASSERT_EQ(unpairs_->calls.size(), 1u);
  EXPECT_EQ(unpairs_->calls[0].id, kA);
  EXPECT_EQ(unpairs_->calls[0].reason, 0u);
  EXPECT_TRUE(unpairs_->calls[0].later);
  EXPECT_NE((*daemon_->deviceCollection())[kB], nullptr);
}

// What is made before the daemon (the phone migrator, the migration key) reads it through
// the slot its environment hands it: empty until create() makes the daemon, and no longer
// holding it once the daemon is gone.
TEST_F(DaemonTest, CreateFillsTheMadeDaemonSlotWithoutKeepingTheDaemon) {
  auto made = std::make_shared<std::weak_ptr<ZRRegistryDaemon>>();
  configure_ = [made](ZRRegistryDaemonEnvironment& env) {
    EXPECT_EQ(made->lock(), nullptr);
    env.madeDaemon = made;
  };
  start();
  clock_.runUntilIdle();
  EXPECT_EQ(made->lock(), daemon_);
  daemon_.reset();
  clock_.runUntilIdle();
  EXPECT_TRUE(made->expired());
}

}  // namespace
}  // namespace quellind::testing

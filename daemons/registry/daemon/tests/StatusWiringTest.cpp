// The status publishers as the daemon wires them, driven by the registry's own events: the
// records' changes, the sync advisor's notices and the settle.
#include "daemons/registry/core/badge/ZRVazudaBadger.h"
#include "daemons/registry/core/monitor/ZRDeviceQueryPropertyProvider.h"
#include "daemons/registry/core/monitor/ZRLocalPropertyMonitor.h"
#include "daemons/registry/core/paired-sync-advice/ZRPairedSyncAdvisor.h"
#include "daemons/registry/core/switch-progress/ZRSwitchProgressTracker.h"
#include "daemons/registry/core/sync-status/ZRPrognelSyncNotifier.h"
#include "daemons/registry/core/sync-status/ZRRVXLocalSyncNotices.h"
#include "daemons/registry/core/sync-status/ZRSyncPowerAssertion.h"
#include "daemons/registry/core/sync-status/tests/SyncStatusFakes.h"
#include "daemons/registry/daemon/tests/Fixture.h"
#include "daemons/registry/foundation/state/ZRDataFile.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/messaging/Loopback.h"
#include "platform/messaging/RVXLocalPairing.h"

namespace quellind::testing::status_wiring {
namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;

const Uuid kWatch = *Uuid::parse("5A5A5A5A-0000-4000-8000-00000000000A");

class RecordingBadge final : public ZRVazudaBadgerPlatform {
 public:
  void setBadgeValue(std::int64_t value, const std::string& bundleID) override {
    values.push_back(value);
    bundles.push_back(bundleID);
  }
  std::shared_ptr<ZRSyncedDomainAccessor> makeDomainAccessor(const std::string&, const Uuid&,
                                                             const std::string&) override {
    return nullptr;
  }
  std::vector<std::int64_t> values;
  std::vector<std::string> bundles;
};

class StatusWiringTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    configure_ = [this](ZRRegistryDaemonEnvironment& env) {
      env.badgePlatform = badge_;
      env.initialSyncState = syncState_;
      env.powerAssertion = ZRPowerAssertion::create(std::make_shared<FakePowerManagement>());
      env.localSyncNotices = notices_;
    };
  }

  void setWatch(ZRDevicePropertyDiffs properties) {
    onQueue([&] { daemon_->hlnApplyDiff(setDevice(kWatch, properties)); });
  }
  void pairActiveWatch() {
    setWatch(props({{ZRDevicePropertyIsPaired, Value(true)},
                    {ZRDevicePropertyIsActive, Value(true)},
                    {ZRDevicePropertyLocalPairingDataStorePath, Value("/var/mobile/Library/Watch/store")}}));
  }

  std::shared_ptr<RecordingBadge> badge_ = std::make_shared<RecordingBadge>();
  std::shared_ptr<FakeSyncState> syncState_ = std::make_shared<FakeSyncState>();
  std::shared_ptr<RecordingSink> notices_ = std::make_shared<RecordingSink>();
};

TEST_F(StatusWiringTest, TheBadgeFollowsTheActiveDevicesUpdateNeed) {
  startAndSettle();
  pairActiveWatch();
  ASSERT_FALSE(badge_->values.empty()) << "the settle handed the badger no history";
  EXPECT_EQ(badge_->bundles.back(), "com.orvek.Vazuda");

  // State 2 (update required) badges; any other state of this device, without a synced
  // domain to say an update is available, clears.
  const std::vector<std::pair<std::uint64_t, std::int64_t>> cases = {
      {ZRCompatibilityStateUpdate, 1}, {ZRCompatibilityStateNormal, 0}, {ZRCompatibilityStateUpdate, 1},
      {ZRCompatibilityStateConfigure, 0}};
  for (const auto& [state, badge] : cases) {
    SCOPED_TRACE(state);
    setWatch(props({{ZRDevicePropertyCompatibilityState, Value(state)}}));
    EXPECT_EQ(badge_->values.back(), badge);
  }
  setWatch(props({{ZRDevicePropertyCompatibilityState, Value(std::uint64_t{ZRCompatibilityStateUpdate})},
                  {ZRDevicePropertyIsActive, Value(false)}}));
  EXPECT_EQ(badge_->values.back(), 0) << "no active device, no badge";
}

TEST_F(StatusWiringTest, TheFirstSyncHoldsTheSyncFragmentUntilTheAdvisorSaysItCompleted) {
  startAndSettle();
  auto& sync = *daemon_->components().syncPowerAssertion;
  EXPECT_FALSE(sync.holdsSyncActive());
  pairActiveWatch();
  ASSERT_FALSE(syncState_->asked.empty()) << "pairing the active device asked nothing of the coordinator";
  EXPECT_EQ(syncState_->asked.back(), kWatch);
  onQueue([&] { syncState_->answer(false); });
  EXPECT_TRUE(sync.holdsSyncActive());

  onQueue([&] { daemon_->pairedSyncAdvisorSyncCompleted(); });
  EXPECT_FALSE(sync.holdsSyncActive());
  EXPECT_FALSE(sync.holdsFirstUnlocked()) << "the first sync's end drops the unlock fragment with it";

  // Unpairing the last device drops a sync fragment taken again.
  onQueue([&] { daemon_->pairedSyncAdvisorNeedsSync(false); });
  onQueue([&] { syncState_->answer(false); });
  ASSERT_TRUE(sync.holdsSyncActive());
  setWatch(props({{ZRDevicePropertyIsPaired, Value(false)}}));
  EXPECT_FALSE(sync.holdsSyncActive());
}

// Each notice sends the state it starts; the settles it causes send the same state again
// (the messaging service is told the stored state at every settle), never another one.
TEST_F(StatusWiringTest, TheAdvisorsNoticesReachTheMessagingService) {
  startAndSettle();
  pairActiveWatch();
  const auto& notifier = *daemon_->components().syncNotifier;
  auto sentSince = [&](std::size_t from) {
    return std::vector<std::string>(notices_->notices.begin() + static_cast<std::ptrdiff_t>(from), notices_->notices.end());
  };
  struct Step {
    std::function<void()> notice;
    std::vector<std::string> each;  // what every send of the step is
    bool keepAlive;
  };
  const std::vector<Step> steps = {
      {[&] { daemon_->pairedSyncAdvisorNeedsSync(true); }, {"initialStarted"}, true},
      {[&] { daemon_->pairedSyncAdvisorNeedsSync(false); }, {"reunionStarted"}, true},
      {[&] { daemon_->pairedSyncAdvisorSyncCompleted(); }, {"reunionCompleted", "initialCompleted"}, false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const std::size_t from = notices_->notices.size();
    onQueue(steps[i].notice);
    auto sent = sentSince(from);
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent.size() % steps[i].each.size(), 0u);
    for (std::size_t at = 0; at < sent.size(); ++at) EXPECT_EQ(sent[at], steps[i].each[at % steps[i].each.size()]);
    EXPECT_EQ(notifier.holdsKeepAlive(), steps[i].keepAlive);
  }
}

// The coordinator's side of the advisor: each round of three questions waits for the test.
struct HeldSyncQuestions final : platform::pairedsync::PSYInitialSyncStateQueries {
  void requestSyncStateForPairingIdentifier(const Uuid&, Completion c) override { asked.push_back(std::move(c)); }
  void requestInitialSyncStateForPairingIdentifier(const Uuid&, Completion c) override { asked.push_back(std::move(c)); }
  void requestInitialNonMigrationSyncStateForPairingIdentifier(const Uuid&, Completion c) override {
    asked.push_back(std::move(c));
  }
  bool answer(bool synced, bool initialSynced) {
    if (asked.size() < 3) return false;
    auto round = std::vector<Completion>(asked.begin(), asked.begin() + 3);
    asked.erase(asked.begin(), asked.begin() + 3);
    round[0](synced, std::nullopt);
    round[1](initialSynced, std::nullopt);
    round[2](initialSynced, std::nullopt);
    return true;
  }
  std::vector<Completion> asked;
};

// The daemon's own advisor, told by the daemon which device is active and that the phone
// was unlocked, hears the coordinator; its notices go through the daemon to the link
// service, which holds the sync as running exactly from the start notice to the end one.
TEST_F(StatusWiringTest, TheAdvisorsSyncReachesTheLinkServiceFromStartToEnd) {
  platform::messaging::LoopbackLink link;
  auto questions = std::make_shared<HeldSyncQuestions>();
  std::shared_ptr<ZRPairedSyncAdvisor> advisor;
  auto configure = configure_;
  configure_ = [&, configure](ZRRegistryDaemonEnvironment& env) {
    configure(env);
    // As the daemon's own: it tells the daemon on the registry daemon queue.
    advisor = ZRPairedSyncAdvisor::create({[questions](auto) { return questions; },
                                           [](const std::string& name) {
                                             return std::shared_ptr<void>(std::make_shared<std::string>(name));
                                           },
                                           false, env.queue});
    env.seams.syncAdvisor = advisor;
    env.localSyncNotices = std::make_shared<ZRRVXLocalSyncNotices>();
  };
  auto linkState = [&] {
    platform::messaging::RVXLocalSyncState state;
    platform::messaging::RVXGetLocalSyncStateWithCompletionBlock(
        [&](const auto& s, const auto&) { state = s; }, nullptr);
    clock_.runUntilIdle();
    return state;
  };
  startAndSettle();
  // The link's own inputs: connected, and the device fully compatible.
  advisor->setIsConnected(true);
  advisor->setCompatibilityState(kZRFullyCompatibleState);
  pairActiveWatch();
  EXPECT_EQ(advisor->activeDeviceID(), kWatch);
  ASSERT_TRUE(questions->answer(/*synced=*/false, /*initialSynced=*/false)) << "the advisor asked nothing";
  clock_.runUntilIdle();
  auto running = linkState();
  EXPECT_TRUE(running.initialSyncActive);
  EXPECT_FALSE(running.reunionSyncActive);
  EXPECT_FALSE(running.initialServices) << "the notice is for every service";
  EXPECT_TRUE(daemon_->components().syncNotifier->holdsKeepAlive());

  // The coordinator finishes the device's sync; the advisor asks again and hears it.
  advisor->initialSyncStateObserverSyncDidComplete(kWatch);
  clock_.runUntilIdle();
  ASSERT_TRUE(questions->answer(true, true));
  clock_.runUntilIdle();
  auto ended = linkState();
  EXPECT_FALSE(ended.initialSyncActive);
  EXPECT_FALSE(ended.reunionSyncActive);
  EXPECT_FALSE(daemon_->components().syncNotifier->holdsKeepAlive());
  daemon_.reset();
  clock_.runUntilIdle();
}

TEST_F(StatusWiringTest, WithoutTheirPlatformsOnlyTheTrackerAndTheConnectivityPublisherAreMade) {
  configure_ = nullptr;
  startAndSettle();
  const auto& context = daemon_->components();
  EXPECT_NE(context.switchProgress, nullptr);
  EXPECT_NE(context.connectivity, nullptr);
  EXPECT_EQ(context.badger, nullptr);
  EXPECT_EQ(context.syncPowerAssertion, nullptr);
  EXPECT_EQ(context.syncNotifier, nullptr);
  pairActiveWatch();
  onQueue([&] { daemon_->pairedSyncAdvisorSyncCompleted(); });
}

class RecordingPropertyObserver final : public ZRLocalPropertyMonitorObserver {
 public:
  void localMonitorPropertiesDidChange(const ZRPropertyDictionary& properties, bool thisIsAllOfThem) override {
    reports.push_back(properties);
    allOfThem.push_back(thisIsAllOfThem);
  }
  std::vector<ZRPropertyDictionary> reports;
  std::vector<bool> allOfThem;
};

// The phone's property monitor as the daemon builds it: over the device query, with the
// history's collection and the query's update posts as change sources.
TEST_F(StatusWiringTest, ThePropertyMonitorCountsTheHistorysDevicesAndHearsQueryUpdates) {
  // The monitor comes with the daemon's own messaging links.
  auto configure = configure_;
  configure_ = [configure](ZRRegistryDaemonEnvironment& env) {
    configure(env);
    env.seams.links = nullptr;
  };
  startAndSettle();
  pairActiveWatch();
  auto monitor = daemon_->localPropertyMonitor();
  ASSERT_NE(monitor, nullptr);
  auto observer = std::make_shared<RecordingPropertyObserver>();
  ZRPropertyDictionary now;
  onQueue([&] {
    now = monitor->properties();
    monitor->addPropertyObserver(observer);
    monitor->registerForNotifications();
  });
  ASSERT_TRUE(now.contains(ZRDevicePropertyPairedDeviceCount));
  EXPECT_EQ(now.at(ZRDevicePropertyPairedDeviceCount), ZRPropertyNumber::uint64(1));
  EXPECT_TRUE(now.contains(ZRDevicePropertyName));

  // A renamed phone is told by the query's own post, read and reported alone.
  (void)platform::notify::post(std::string(kZRDevicePropertyQueryUpdatedPrefix) + "UserAssignedDeviceName");
  clock_.runUntilIdle();
  ASSERT_EQ(observer->reports.size(), 1u);
  EXPECT_EQ(observer->reports[0].size(), 1u);
  EXPECT_TRUE(observer->reports[0].contains(ZRDevicePropertyName));
  EXPECT_FALSE(observer->allOfThem[0]);

  // Removing the record changes the count, which the history's collection tells.
  onQueue([&] {
    daemon_->hlnApplyDiff(
        ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{kWatch, ZRDeviceDiffType::remove()}}));
  });
  ASSERT_FALSE(observer->reports.empty());
  const auto& last = observer->reports.back();
  ASSERT_TRUE(last.contains(ZRDevicePropertyPairedDeviceCount));
  EXPECT_EQ(last.at(ZRDevicePropertyPairedDeviceCount), ZRPropertyNumber::uint64(0));
}

// The cache stands for what the wrist device was told; a restarted daemon takes it back
// from disk, from its own file or, on an installation of the earlier layout, from the
// registry data file, and reports only what changed while it was down.
TEST_F(StatusWiringTest, ThePropertyMonitorsCacheSurvivesARestart) {
  platform::testing::TemporaryDeviceRoot root{"monitorcache"};
  auto configure = configure_;
  configure_ = [configure](ZRRegistryDaemonEnvironment& env) {
    configure(env);
    env.seams.links = nullptr;
  };
  auto& defaults = platform::UserDefaults::shared();
  auto rename = [&](const char* name) {
    ASSERT_TRUE(defaults.setAppValue(ZRDevicePropertyName, Value(name), kZRLocalPropertiesDefaultsDomain).ok());
  };
  auto observer = std::make_shared<RecordingPropertyObserver>();
  // Starts (again) and polls once, as the daemon does for changes after the first push.
  auto restartAndPoll = [&] {
    restart();
    observer->reports.clear();
    onQueue([&] {
      daemon_->localPropertyMonitor()->addPropertyObserver(observer);
      daemon_->localPropertyMonitor()->pollProperties();
    });
  };
  const auto cacheFile = stateDirectory() / "localPropertyCache.plist";

  rename("Phone of the first run");
  startAndSettle();
  ASSERT_NE(daemon_->localPropertyMonitor(), nullptr);
  onQueue([&] { daemon_->localPropertyMonitor()->refreshPropertyCache(); });
  ASSERT_TRUE(std::filesystem::exists(cacheFile)) << "the first full report was not kept";

  restartAndPoll();
  EXPECT_TRUE(observer->reports.empty()) << "nothing changed while the daemon was down";

  rename("Phone renamed while down");
  restartAndPoll();
  ASSERT_EQ(observer->reports.size(), 1u);
  EXPECT_EQ(observer->reports[0].size(), 1u) << "only the change, not the whole set";
  ASSERT_TRUE(observer->reports[0].contains(ZRDevicePropertyName));
  EXPECT_FALSE(observer->allOfThem[0]);

  // The earlier layout: the monitor inside the registry data file, no cache file of its own.
  auto written = platform::files::readFile(cacheFile);
  ASSERT_TRUE(written.ok());
  auto cache = platform::archive::KeyedUnarchiver::unarchiveObjectOfClass<ZRArchivedLocalPropertyMonitor>(written.value());
  ASSERT_TRUE(cache.ok());
  daemon_.reset();
  clock_.runUntilIdle();
  std::filesystem::remove(cacheFile);
  ZRDataFile legacy(platform::Date{1000}, nullptr, std::nullopt, {}, std::string("19A1"), cache.value());
  auto bytes = platform::archive::KeyedArchiver::archivedData(legacy);
  ASSERT_TRUE(bytes.ok());
  ASSERT_TRUE(platform::files::writeAtomically(stateDirectory() / "properties.bin", bytes.value(),
                                               platform::files::DataProtection::None)
                  .ok());
  restartAndPoll();
  EXPECT_TRUE(observer->reports.empty()) << "the earlier layout's cache was not taken back";
  // The import of the earlier layout removes its file; what the monitor held is kept as the
  // daemon's own cache from then on.
  EXPECT_FALSE(std::filesystem::exists(stateDirectory() / "properties.bin")) << "the earlier layout was not imported";
  EXPECT_TRUE(std::filesystem::exists(cacheFile)) << "the earlier layout's cache went with its file";

  // A damaged cache file is set aside and every property counts as changed.
  daemon_.reset();
  clock_.runUntilIdle();
  std::filesystem::remove(stateDirectory() / "properties.bin");
  ASSERT_TRUE(platform::files::writeAtomically(cacheFile, platform::Data{'n', 'o', 't'},
                                               platform::files::DataProtection::None)
                  .ok());
  restartAndPoll();
  ASSERT_EQ(observer->reports.size(), 1u);
  EXPECT_TRUE(observer->reports[0].contains(ZRDevicePropertyName));
  EXPECT_GT(observer->reports[0].size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(stateDirectory() / "localPropertyCache.plist.damaged"));
  daemon_.reset();
  clock_.runUntilIdle();
  ASSERT_TRUE(defaults.setAppValue(ZRDevicePropertyName, Value(), kZRLocalPropertiesDefaultsDomain).ok());
}

}  // namespace
}  // namespace quellind::testing::status_wiring

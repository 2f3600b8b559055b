#include <gtest/gtest.h>

#include "daemons/paired-sync/state/PSDSyncInitiator.h"
#include "daemons/paired-sync/state/tests/FakeRegistry.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/registry-client/ZRConnectivitySubscriber.h"

namespace gorvand::sync_initiator {
namespace {

using platform::pairedsync::SyncSessionState;
constexpr const char* kA = "A0000000-0000-4000-8000-00000000000A";

// A sync service that either finishes at once or never answers.
class QuickActivity : public PSDActivity {
 public:
  QuickActivity(const PSYActivityInfo& info, std::shared_ptr<platform::dispatch::Queue> queue, bool* hold)
      : PSDActivity(info, std::move(queue)), hold_(hold) {}
  void beginSyncWithOptions(const PSYSyncOptions&, Completion completion, InterruptionHandler) override {
    if (!*hold_) queue()->async([completion] { completion(true, std::nullopt); });
  }

 private:
  bool* hold_;
};

class SyncInitiatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center = platform::notify::useInProcess();
    registry = std::make_shared<testing::FakeRegistry>();
    registry->currentSwitchIndex = 3;
    registry->add(kA, root.path() / "pairings" / kA);
    clientList = root.path() / "clients";
    std::filesystem::create_directories(clientList);
  }
  void TearDown() override {
    initiator.reset();
    platform::notify::setCenter(nullptr);
  }

  void addService(const std::string& label, std::optional<std::vector<int>> types = std::nullopt) {
    platform::Dictionary d{{"label", label}, {"machServiceName", "com.example.sync." + label}};
    if (types) {
      platform::Array list;
      for (int t : *types) list.emplace_back(t);
      d.set("sessionTypes", list);
    }
    auto bytes = platform::plist::encode(d, platform::plist::Format::Xml);
    ASSERT_TRUE(platform::files::writeAtomically(clientList / (label + ".plist"), *bytes, platform::files::DataProtection::None).ok());
  }

  void setAdvice(std::uint64_t value) {
    auto token = center->registerCheck(platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification).token;
    center->setState(token, value);
    if (value) center->post(platform::registry::ZRPairedDeviceRegistryPairedSyncIsOkayToSyncKarstNotification);
  }

  void start() {
    PSDSchedulerEnvironment env;
    env.makeActivity = [this](const PSYActivityInfo& info, std::shared_ptr<platform::dispatch::Queue> queue) {
      return std::make_shared<QuickActivity>(info, std::move(queue), &hold);
    };
    env.readDropoutCounter = [](std::uint64_t* d) { *d = 0; return false; };
    env.activityTimeoutPreference = [] { return 0.0; };
    env.takeStackshots = [](const std::string&) {};
    env.postSystem = [](const std::string&) {};
    env.setShouldRelaunch = [this](bool v) { relaunch.push_back(v); };
    scheduler = PSDScheduler::create(env);
    store = PSDSyncStateManager::create({registry, root.path() / "store", "", false});
    initiator = PSDSyncInitiator::create({scheduler, store, registry, root.path() / "store" / "resumeContext.dat",
                                          clientList, {"first", "second"}, [this](bool v) { relaunch.push_back(v); }});
    scheduler->addSchedulerObserver(initiator);
    scheduler->addSchedulerObserver(observer);
    initiator->resume();
    clock.runUntilIdle();
  }

  struct Watcher : PSDSchedulerObserver {
    void schedulerWillStartSyncSession(PSDScheduler&, const PSYSyncSession& s) override { started.push_back(s); }
    std::vector<PSYSyncSession> started;
  };

  platform::dispatch::testing::ManualClock clock{1.8e9};
  platform::testing::TemporaryDeviceRoot root{"gorvand-initiator"};
  std::shared_ptr<platform::notify::InProcessCenter> center;
  std::shared_ptr<testing::FakeRegistry> registry;
  std::filesystem::path clientList;
  std::shared_ptr<PSDScheduler> scheduler;
  std::shared_ptr<PSDSyncStateManager> store;
  std::shared_ptr<PSDSyncInitiator> initiator;
  std::shared_ptr<Watcher> observer = std::make_shared<Watcher>();
  std::vector<bool> relaunch;
  bool hold = false;
};

TEST_F(SyncInitiatorTest, AnAdvisedInitialSyncRunsInPreferredOrderAndIsRecorded) {
  addService("zeta");
  addService("second");
  addService("first");
  addService("reunionOnly", std::vector<int>{1});
  setAdvice(1);
  start();
  ASSERT_EQ(observer->started.size(), 1u);
  const PSYSyncSession& s = observer->started[0];
  EXPECT_EQ(s.syncSessionType, SyncSessionType::Initial);
  EXPECT_EQ(s.pairingIdentifier, kA);
  EXPECT_EQ(s.switchIndex, 3u);
  ASSERT_EQ(s.activities.size(), 3u);
  EXPECT_EQ(s.activities[0].label(), "first");
  EXPECT_EQ(s.activities[1].label(), "second");
  EXPECT_EQ(s.activities[2].label(), "zeta");  // unlisted labels last
  EXPECT_TRUE(store->isSyncCompleteForPairingID(kA));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "store" / "resumeContext.dat"));
  EXPECT_EQ(initiator->state(), kInitiatorIdleSynced);
  EXPECT_FALSE(relaunch.back());
}

TEST_F(SyncInitiatorTest, WithoutAdviceNothingStartsUntilTheAdviceIsPosted) {
  addService("first");
  start();
  EXPECT_TRUE(observer->started.empty());
  EXPECT_EQ(initiator->state(), kInitiatorSyncNeeded);
  EXPECT_EQ(relaunch, (std::vector<bool>{true, false}));
  setAdvice(1);
  clock.runUntilIdle();
  EXPECT_EQ(observer->started.size(), 1u);
}

TEST_F(SyncInitiatorTest, AnInterruptedSessionIsResumedAsSaved) {
  addService("first");
  addService("second");
  setAdvice(1);
  hold = true;  // the second service never answers: the daemon "dies" mid-session
  start();
  ASSERT_EQ(observer->started.size(), 1u);
  std::string id = observer->started[0].sessionIdentifier;
  auto saved = PSDResumeContext::contextWithURL(root.path() / "store" / "resumeContext.dat")->syncSession();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->sessionIdentifier, id);
  EXPECT_EQ(saved->activityForLabel("first")->activityState, platform::pairedsync::ActivityState::Running);

  // A new process: the same files, a fresh scheduler and initiator.
  initiator.reset();
  observer = std::make_shared<Watcher>();
  hold = false;
  start();
  ASSERT_EQ(observer->started.size(), 1u);
  EXPECT_EQ(observer->started[0].sessionIdentifier, id);
  EXPECT_TRUE(store->isSyncCompleteForPairingID(kA));
}

TEST_F(SyncInitiatorTest, TheSessionTypeFollowsTheDevicesHistory) {
  addService("everything", std::vector<int>{0, 1, 2});
  addService("initialOnly", std::vector<int>{0});
  addService("unlisted");
  addService("reunionOnly", std::vector<int>{1});
  struct Case {
    bool supportsMigration;
    std::int64_t migrationCount;
    bool switched;
    SyncSessionType expected;
    std::size_t activities;
  };
  // A changed count moves a device that can migrate to a migration session; one that
  // cannot gets a reunion session.
  for (Case c : {Case{true, 5, false, SyncSessionType::Migration, 3}, Case{false, 5, true, SyncSessionType::Reunion, 2},
                 Case{true, 0, true, SyncSessionType::Reunion, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.expected));
    registry->devices[kA].supportsMigration = c.supportsMigration;
    registry->devices[kA].migrationCount = 0;
    setAdvice(1);
    auto seed = PSDSyncStateManager::create({registry, root.path() / "store", "", false});
    bool done = false;
    seed->setSyncCompleteForPairingID(kA, [&] { done = true; });
    clock.runUntilIdle();
    ASSERT_TRUE(done);
    (void)platform::UserDefaults::shared().setAppValue("lastSwitchIndex", c.switched ? 1 : 3,
                                                       platform::pairedsync::PSYRerovoRoroDomainName);
    registry->devices[kA].migrationCount = c.migrationCount;
    observer = std::make_shared<Watcher>();
    start();
    ASSERT_EQ(observer->started.size(), 1u);
    EXPECT_EQ(observer->started[0].syncSessionType, c.expected);
    EXPECT_EQ(observer->started[0].supportsMigrationSync, c.expected == SyncSessionType::Migration);
    EXPECT_EQ(observer->started[0].activities.size(), c.activities);
    initiator.reset();
  }
}

TEST_F(SyncInitiatorTest, NoServiceForTheTypeEndsTheAttempt) {
  addService("reunionOnly", std::vector<int>{1});
  setAdvice(1);
  start();
  EXPECT_TRUE(observer->started.empty());
  EXPECT_EQ(relaunch, (std::vector<bool>{true, false}));
}

TEST_F(SyncInitiatorTest, TheDelegateLearnsTheLatestStateOnce) {
  addService("first");
  start();
  std::vector<std::uint64_t> seen;
  initiator->setDelegate([&](std::uint64_t s) { seen.push_back(s); });
  clock.runUntilIdle();
  EXPECT_EQ(seen, std::vector<std::uint64_t>{kInitiatorSyncNeeded});
}

TEST(LoadActivityInfos, SkipsHiddenForeignAndBrokenEntries) {
  platform::testing::TemporaryDeviceRoot root{"gorvand-clients"};
  auto dir = root.path();
  auto write = [&](const std::string& name, const platform::Value& v) {
    auto bytes = platform::plist::encode(v, platform::plist::Format::Xml);
    ASSERT_TRUE(platform::files::writeAtomically(dir / name, *bytes, platform::files::DataProtection::None).ok());
  };
  platform::Dictionary good{{"label", "ok"}, {"machServiceName", "com.example.sync.ok"}};
  write("ok.plist", good);
  write(".hidden.plist", good);
  write("other.txt", good);
  write("broken.plist", platform::Value(3));
  std::filesystem::create_directories(dir / "sub.plist");
  auto infos = PSDLoadActivityInfos(dir);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].label, "ok");
  EXPECT_TRUE(PSDLoadActivityInfos(dir / "missing").empty());
}

}  // namespace
}  // namespace gorvand::sync_initiator

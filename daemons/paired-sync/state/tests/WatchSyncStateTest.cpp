/*
 * Drives the objects that follow a sync session by calling their scheduler callbacks directly; the
 * scheduler itself is only an argument here. A session is turned into progress records, which one
 * observer stores and copies per device, while a second observer passes the session on to a
 * progress client. The switch assertion manager asks a fake registry for a hold on the session's
 * device, and the keep-alive file has a test of its own. In the fixtures with a ManualClock,
 * queued replies are let through with runUntilIdle before they are checked.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "daemons/paired-sync/state/PSDSwitchAssertionManager.h"
#include "daemons/paired-sync/state/PSDWatchSyncState.h"
#include "daemons/paired-sync/state/tests/FakeRegistry.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ipc/testing/FakeService.h"

namespace gorvand::watch_sync_state {
namespace {

using platform::Value;
using platform::pairedsync::ActivityState;
using platform::pairedsync::SyncSessionState;

// The one device that the sessions, the store path, the synced-devices answer and the fake
// registry agree on. A session with another identifier counts as an unknown device.
constexpr const char* kA = "A0000000-0000-4000-8000-00000000000A";

// Builds one activity per progress value, labelled svc0, svc1 and so on by position, so tests can
// name an activity by its index. The session identifier is S1 throughout; the send log is compared
// against it.
PSYSyncSession sessionWith(SyncSessionType type, std::vector<float> progress,
                           SyncSessionState state = SyncSessionState::Running) {
  PSYSyncSession s;
  s.pairingIdentifier = kA;
  s.sessionIdentifier = "S1";
  s.syncSessionType = type;
  s.syncSessionState = state;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    PSYSyncSessionActivity a;
    a.activityInfo.label = "svc" + std::to_string(i);
    a.activityInfo.machServiceName = "com.example.sync." + a.activityInfo.label;
    a.progress = progress[i];
    // The activity state follows from the progress alone. {1, 0.5f, 0} gives one Ended and two
    // Running activities, and a Complete session may still hold a Running one.
    a.activityState = progress[i] >= 1 ? ActivityState::Ended : ActivityState::Running;
    s.activities.push_back(a);
  }
  return s;
}

TEST(WatchSyncRecords, ProgressAsTheWristDeviceShowsIt) {
  struct Case {
    const char* what;
    PSYSyncSession session;
    std::optional<std::string> label;
    std::int64_t percent;
    PSYWatchProgressState state;
  };
  // The percentage is the mean over all activities, and the label is the first activity not yet at
  // 1: {1, 0} gives 50 and svc1. 0.125 is exact in a float, so 12.5 is a true tie and tests the
  // rounding to 13, while 99.4 must not become 100. Reunion and Complete override the mean: {0.1f,
  // 0} would be 5 and {1, 0.2f} would be 60, yet both show 100.
  std::vector<Case> cases = {
      {"reunion is always done", sessionWith(SyncSessionType::Reunion, {0.1f, 0}), std::nullopt, 100,
       PSYWatchProgressState::Complete},
      {"an eighth rounds half up", sessionWith(SyncSessionType::Initial, {0.125f}), "svc0", 13,
       PSYWatchProgressState::Active},
      {"just short of all", sessionWith(SyncSessionType::Initial, {0.994f}), "svc0", 99, PSYWatchProgressState::Active},
      {"migration counts like initial", sessionWith(SyncSessionType::Migration, {1, 0}), "svc1", 50,
       PSYWatchProgressState::Active},
      {"complete shows 100", sessionWith(SyncSessionType::Initial, {1, 0.2f}, SyncSessionState::Complete), "svc1", 100,
       PSYWatchProgressState::Complete},
      {"not started", sessionWith(SyncSessionType::Initial, {0}, SyncSessionState::NotStarted), "svc0", 0,
       PSYWatchProgressState::Inactive},
  };
  for (const auto& c : cases) {
    // All rows share the same expectations, so the trace is what tells which row failed.
    SCOPED_TRACE(c.what);
    auto state = watchSyncStateFromSyncSession(c.session);
    EXPECT_EQ(state.activityLabel, c.label);
    EXPECT_EQ(state.globalProgress, c.percent);
    EXPECT_EQ(state.syncProgressState, c.state);
    // The round trip also covers the reunion row, whose missing label must come back as missing.
    EXPECT_EQ(PSYWatchSyncState::initWithPlistRepresentation(state.plistRepresentation()), state);
  }
}

TEST(WatchSyncRecords, SessionRecordListsLabelsOnlyWhileActive) {
  auto running = watchSyncClientStateFromSyncSession(sessionWith(SyncSessionType::Migration, {1, 0.5f, 0}));
  EXPECT_EQ(running.syncSessionState, PSYWatchProgressState::Active);
  EXPECT_TRUE(running.migrationSync);
  EXPECT_EQ(running.syncSessionType, PSYWatchSessionType::Full);
  // svc2 is Running as well, but with progress 0 it appears in neither list; a label counts as
  // active only once its activity has moved.
  EXPECT_EQ(running.activeActivityLabels, (std::vector<std::string>{"svc1"}));
  EXPECT_EQ(running.completedActivityLabels, (std::vector<std::string>{"svc0"}));

  // Both activities have ended, yet nothing is listed: the state of the session decides whether
  // there are lists, not the activities.
  auto done = watchSyncClientStateFromSyncSession(
      sessionWith(SyncSessionType::Reunion, {1, 1}, SyncSessionState::Complete));
  EXPECT_EQ(done.syncSessionType, PSYWatchSessionType::Reunion);
  EXPECT_FALSE(done.activeActivityLabels);
  EXPECT_FALSE(done.completedActivityLabels);

  // Empty label lists are left out and read back as none, so such records stay equal.
  PSYWatchSyncClientState empty;
  empty.syncSessionState = PSYWatchProgressState::Active;
  // Present but empty, while completedActivityLabels stays unset. Both forms must be left out of
  // the plist.
  empty.activeActivityLabels = std::vector<std::string>{};
  Value plist = empty.plistRepresentation();
  EXPECT_FALSE(plist.asDictionary()->find("activeActivityLabels"));
  EXPECT_FALSE(plist.asDictionary()->find("completedActivityLabels"));
  auto back = PSYWatchSyncClientState::initWithPlistRepresentation(plist);
  EXPECT_FALSE(back.activeActivityLabels);
  // Checks the stored key and number themselves. A round trip alone would still pass if writer and
  // reader changed together, and other readers of the record would not.
  EXPECT_EQ(plist.asDictionary()->find("syncProgressState")->asUInt64(), 2u);
}

TEST(WatchSyncStateObserver, WritesAndCopiesOnlyTheRecordsThatChanged) {
  platform::testing::TemporaryDeviceRoot root{"gorvand-watchstate"};
  const auto store = root.path() / "pairings" / kA;
  // One entry per call of the copy hook, holding the keys it was given, so the size counts the
  // copies.
  std::vector<std::vector<std::string>> copies;
  // The first hook opens a device's domain in the temporary store; the second takes the place of
  // the copy to the device and only notes the keys.
  PSDWatchSyncStateObserver observer(
      [&](const std::string& id) { return platform::SyncedDomainAccessor::make("com.orvek.pairedsync", id, store); },
      [&](const platform::SyncedDomainAccessor&, const std::vector<std::string>& keys) { copies.push_back(keys); });
  auto scheduler = PSDScheduler::create({});
  // The optional first half of the update stays empty each time, so the observer cannot learn from
  // it that nothing changed; it has to compare with the records of before.
  auto update = [&](const PSYSyncSession& s) { observer.schedulerDidUpdateSyncSession(*scheduler, {std::nullopt, s}); };

  update(sessionWith(SyncSessionType::Initial, {0.2f, 0}));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], (std::vector<std::string>{kWatchSyncStateKey, kWatchSyncClientStateKey}));
  update(sessionWith(SyncSessionType::Initial, {0.2f, 0}));
  EXPECT_EQ(copies.size(), 1u) << "nothing changed";
  // The mean goes from 10 to 20 percent, which changes the progress record. The client record
  // holds labels and states but no percentage, and svc0 is still the only active label, so it is
  // not copied again.
  update(sessionWith(SyncSessionType::Initial, {0.4f, 0}));
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[1], (std::vector<std::string>{kWatchSyncStateKey}));

  // A second accessor on the same store, so the values come from what was written and not from the
  // observer's own accessor.
  auto domain = platform::SyncedDomainAccessor::make("com.orvek.pairedsync", kA, store);
  (void)domain->synchronize();
  auto written = PSYWatchSyncState::initWithPlistRepresentation(domain->copyValue(kWatchSyncStateKey));
  // (0.4 + 0) / 2 is 20 percent: the last update is the one that stayed.
  EXPECT_EQ(written.globalProgress, 20);
  EXPECT_EQ(written.activityLabel, std::optional<std::string>("svc0"));
}

// ---- progress service ----------------------------------------------------------------

class SyncSessionObserverTest : public ::testing::Test {
 protected:
  using Observer = platform::pairedsync::PSYSyncSessionObserverHLN;
  using Answer = std::tuple<std::optional<platform::Dictionary>, std::optional<std::vector<std::string>>,
                            std::optional<platform::Error>>;

  // Logs each message to the fake client as method:session, in order of arrival. "null" stands for
  // a missing dictionary as well as for one that does not decode to a session.
  SyncSessionObserverTest() {
    auto record = [this](const char* method) {
      return [this, method](const std::optional<platform::Dictionary>& d) {
        auto s = d ? PSYSyncSession::fromValue(Value(*d)) : std::nullopt;
        sent.push_back(std::string(method) + ":" + (s ? s->sessionIdentifier : std::string("null")));
      };
    };
    // This message carries a plain dictionary while the other two may carry none, so it is wrapped
    // to share the same recorder.
    client.on(Observer::kSyncSessionWillStart,
              [record](platform::Dictionary d) { record("syncSessionWillStart")(std::optional<platform::Dictionary>(d)); });
    client.on(Observer::kUpdateSyncSession,
              [record](std::optional<platform::Dictionary> d) { record("updateSyncSession")(d); });
    client.on(Observer::kInvalidateSyncSession,
              [record](std::optional<platform::Dictionary> d) { record("invalidateSyncSession")(d); });
  }

  // The session is read through a callback at the time of use, so a test can change current after
  // the observer is made. 4242 is the client's pid and shows up in the refusal text.
  std::shared_ptr<PSDSyncSessionObserver> make(bool entitled) {
    return std::make_shared<PSDSyncSessionObserver>(
        entitled, 4242, [this] { return current; }, client.client(), [] { return std::set<std::string>{kA}; });
  }
  // The reply writes through a reference, so the caller's answer must still exist when the clock
  // runs the reply. Until then it stays empty, which tells "not answered" from "answered with
  // nothing".
  static PSDSyncSessionObserver::ActiveSessionReply into(std::optional<Answer>& answer) {
    return [&answer](std::optional<platform::Dictionary> session, std::optional<std::vector<std::string>> synced,
                     std::optional<platform::Error> error) { answer.emplace(session, synced, error); };
  }
  platform::dispatch::testing::ManualClock clock{1.8e9};
  std::shared_ptr<PSDScheduler> scheduler = PSDScheduler::create({});
  std::optional<PSYSyncSession> current;
  // The progress client the observer sends to.
  platform::ipc::testing::FakeService<Observer> client;
  std::vector<std::string> sent;
};

TEST_F(SyncSessionObserverTest, AnUnentitledClientGetsOnlyRefusals) {
  auto observer = make(false);
  // Optional, so that a refusal (false) differs from a reply that never came.
  std::optional<bool> checkin;
  std::optional<Answer> request;
  observer->checkin([&](bool entitled) { checkin = entitled; });
  observer->requestActiveSyncSession(into(request));
  clock.runUntilIdle();
  EXPECT_EQ(checkin, std::optional<bool>(false));
  ASSERT_TRUE(request.has_value());
  EXPECT_FALSE(std::get<0>(*request).has_value());
  EXPECT_FALSE(std::get<1>(*request).has_value());
  const auto& error = std::get<2>(*request);
  ASSERT_TRUE(error);
  // A refusal comes as an error in the reply, with neither a session nor a device list beside it.
  EXPECT_TRUE(error->is(platform::pairedsync::PSYErrorDomain, 3));
  EXPECT_EQ(error->localizedDescription(), "Client for pid 4242 is missing entitlement com.orvek.pairedsync.progressObserver");
}

TEST_F(SyncSessionObserverTest, CheckInSendsTheCurrentSessionOnlyWhenTheClientMissedIt) {
  auto observer = make(true);
  std::optional<bool> answer;
  observer->checkin([&](bool entitled) { answer = entitled; });
  clock.runUntilIdle();
  EXPECT_EQ(answer, std::optional<bool>(true));
  EXPECT_TRUE(sent.empty()) << "no session then or now";

  // The session appears after the first check-in, so the client has not heard of it.
  current = sessionWith(SyncSessionType::Initial, {0});
  // Two check-ins give one message: the first brings the client up to date, and the second finds
  // nothing missed.
  observer->checkin([](bool) {});
  observer->checkin([](bool) {});
  clock.runUntilIdle();
  EXPECT_EQ(sent, (std::vector<std::string>{"updateSyncSession:S1"}));

  // Empties the log so that the next comparison covers just the three scheduler callbacks and
  // their order.
  sent.clear();
  observer->schedulerWillStartSyncSession(*scheduler, *current);
  observer->schedulerDidUpdateSyncSession(*scheduler, {current, *current});
  bool cleared = false;
  observer->schedulerDidClearSyncSession(*scheduler, current, [&] { cleared = true; });
  clock.runUntilIdle();
  EXPECT_EQ(sent, (std::vector<std::string>{"syncSessionWillStart:S1", "updateSyncSession:S1", "invalidateSyncSession:S1"}));
  EXPECT_TRUE(cleared);

  // Clearing was only announced to the observer; current still holds S1 in this fixture, so the
  // request answers with it.
  std::optional<Answer> request;
  observer->requestActiveSyncSession(into(request));
  clock.runUntilIdle();
  ASSERT_TRUE(request.has_value());
  ASSERT_TRUE(std::get<0>(*request).has_value());
  EXPECT_EQ(PSYSyncSession::fromValue(Value(*std::get<0>(*request)))->sessionIdentifier, "S1");
  EXPECT_EQ(std::get<1>(*request), std::optional<std::vector<std::string>>(std::vector<std::string>{kA}));
  EXPECT_FALSE(std::get<2>(*request).has_value());
}

// ---- switch assertions ---------------------------------------------------------------

struct HoldingRegistry : testing::FakeRegistry {
  // Keeps the handler instead of answering, so a test decides when the registry answers, and
  // whether with a hold or an error.
  void setActivePairedDeviceWithAssertion(const std::string& id, AssertionHandler handler) override {
    asked.push_back(id);
    handlers.push_back(std::move(handler));
  }
  // Grows in step with handlers: the same index in both belongs to the same request.
  std::vector<std::string> asked;
  std::vector<AssertionHandler> handlers;
};

// Runs the manager against a registry whose answers are held back, and watches through a weak
// pointer whether the granted hold is still owned by someone.
class SwitchAssertionTest : public ::testing::Test {
 protected:
  void SetUp() override { registry->add(kA, "/nowhere"); }
  // Answers request i with a fresh hold. The local reference ends on return and the result is
  // null, so from then on only the receiver can keep the hold alive.
  std::shared_ptr<void> grant(std::size_t i) {
    auto hold = std::make_shared<int>(0);
    held = hold;
    // at() throws when request i was never made, so a missing request fails the test here.
    registry->handlers.at(i)(std::nullopt, hold);
    return nullptr;
  }
  // The completion must have run before the callback returns, with or without a hold; the clock is
  // not run in between.
  void clear() {
    bool called = false;
    manager->schedulerDidClearSyncSession(*scheduler, std::nullopt, [&] { called = true; });
    EXPECT_TRUE(called);
  }
  platform::dispatch::testing::ManualClock clock{1.8e9};
  std::shared_ptr<PSDScheduler> scheduler = PSDScheduler::create({});
  std::shared_ptr<HoldingRegistry> registry = std::make_shared<HoldingRegistry>();
  std::shared_ptr<PSDSwitchAssertionManager> manager = std::make_shared<PSDSwitchAssertionManager>(registry);
  // An empty weak pointer also reads as expired, so expired() means a release only after a grant.
  std::weak_ptr<int> held;
};

TEST_F(SwitchAssertionTest, InitialAndMigrationSessionsHoldTheirDeviceUntilCleared) {
  for (auto type : {SyncSessionType::Initial, SyncSessionType::Migration, SyncSessionType::Reunion}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Emptied each round, so that index 0 is this session's own request.
    registry->asked.clear();
    registry->handlers.clear();
    manager->schedulerWillStartSyncSession(*scheduler, sessionWith(type, {0}));
    // A reunion asks for no hold, but clearing it must still call the completion.
    if (type == SyncSessionType::Reunion) {
      EXPECT_TRUE(registry->asked.empty());
      clear();
      continue;
    }
    ASSERT_EQ(registry->asked, (std::vector<std::string>{kA}));
    grant(0);
    clock.runUntilIdle();
    // Checked before clearing: the manager is the one keeping the hold alive, so its expiry below
    // is a real release.
    EXPECT_FALSE(held.expired());
    EXPECT_TRUE(manager->holdsAssertion());
    clear();
    EXPECT_TRUE(held.expired());
  }
}

TEST_F(SwitchAssertionTest, UnknownDevicesErrorsAndLateAnswersHoldNothing) {
  auto unknown = sessionWith(SyncSessionType::Initial, {0});
  unknown.pairingIdentifier = "C0000000-0000-4000-8000-00000000000C";
  manager->schedulerWillStartSyncSession(*scheduler, unknown);
  EXPECT_TRUE(registry->asked.empty());
  clear();

  manager->schedulerWillStartSyncSession(*scheduler, sessionWith(SyncSessionType::Initial, {0}));
  // The registry refuses: an error and no hold. The manager must not count this as holding.
  registry->handlers.at(0)(platform::Error("test", 34), nullptr);
  clock.runUntilIdle();
  EXPECT_FALSE(manager->holdsAssertion());
  clear();

  // The registry answers only after the session was cleared: the hold is let go at once.
  manager->schedulerWillStartSyncSession(*scheduler, sessionWith(SyncSessionType::Initial, {0}));
  clear();
  // Index 1, because the unknown device asked nothing and the refused request above took index 0.
  grant(1);
  clock.runUntilIdle();
  EXPECT_TRUE(held.expired());
  EXPECT_FALSE(manager->holdsAssertion());
}

// ---- keep-alive file -----------------------------------------------------------------

TEST(KeepAliveFile, FollowsTheFlagAndRemembersADeletion) {
  platform::testing::TemporaryDeviceRoot root{"gorvand-keepalive"};
  // The manager is used through static calls, so what it remembers would otherwise carry over from
  // earlier code in this process.
  KeepAliveManager::resetForTesting();
  const auto path = KeepAliveManager::path();
  std::error_code ec;
  // A file left by an earlier process goes at the first delete.
  std::filesystem::create_directories(path.parent_path());
  // Written behind the manager's back, so it has no record of having created the file.
  ASSERT_TRUE(platform::files::writeAtomically(path, {}, platform::files::DataProtection::None).ok());
  KeepAliveManager::deletePathFile();
  EXPECT_FALSE(std::filesystem::exists(path, ec));
  // Known deleted: a second delete does not look at the disk.
  ASSERT_TRUE(platform::files::writeAtomically(path, {}, platform::files::DataProtection::None).ok());
  KeepAliveManager::deletePathFile();
  // The file that was put back survives, which shows that the second delete went by memory.
  EXPECT_TRUE(std::filesystem::exists(path, ec));
  // Creating ends the remembered deletion, so the delete below reaches the disk again. The second
  // create must do no harm.
  KeepAliveManager::createPathFile();
  KeepAliveManager::createPathFile();
  EXPECT_TRUE(std::filesystem::exists(path, ec));
  KeepAliveManager::deletePathFile();
  EXPECT_FALSE(std::filesystem::exists(path, ec));
}

}  // namespace
}  // namespace gorvand::watch_sync_state

// The sync controller against a wrist-side companion sync service over the loopback
// transport, on the virtual clock, with the coordinator played by the test.
#include <gtest/gtest.h>

#include "daemons/app-registry/sync/ZADSyncController.h"
#include "daemons/app-registry/tests/AppRegistryTestSupport.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/Notify.h"

namespace appregistry::app_registry_sync {
namespace {

namespace sy = platform::companionsync;
namespace ps = platform::pairedsync;
using platform::Error;
using platform::Value;

// Sent both in the session metadata and in the metadata record. The reunion test depends on the
// two agreeing, since the mirror compares what it stored with what a new session announces.
constexpr const char* kUuid = "0A0B0C0D-1111-2222-3333-444455556666";

// Records what the controller reports instead of acting on it. Completions are counted and errors
// collected, so a second report, or a failure after a completion, shows up in a test.
class FakeSession final : public ZADCoordinatorSession {
 public:
  FakeSession(ps::SyncSessionType type, std::uint32_t version) : type_(type), version_(version) {}
  ps::SyncSessionType syncSessionType() const override { return type_; }
  std::uint32_t deviceVersion() const override { return version_; }
  void reportProgress(double fraction) override { progress.push_back(fraction); }
  void syncDidComplete() override { ++completions; finished = true; }
  void syncDidFailWithError(const Error& error) override {
    failures.push_back(error);
    // Failure finishes the session just as completion does, so isFinished() alone does not tell
    // which of the two happened.
    finished = true;
  }
  bool isFinished() const override { return finished; }

  int completions = 0;
  std::vector<Error> failures;
  std::vector<double> progress;
  bool finished = false;

 private:
  ps::SyncSessionType type_;
  std::uint32_t version_;
};

class FakeCoordinator final : public ZADCoordinator {
 public:
  std::shared_ptr<ZADCoordinatorSession> activeSyncSession() const override { return active; }
  bool limitsPush() const override { return limit; }
  // Stays null until begin() sets it, so a test that never calls begin() runs with no coordinator
  // session at all.
  std::shared_ptr<FakeSession> active;
  bool limit = false;
};

// The wrist device's side: it sends its registry in a reset session when asked.
class WristRegistry : public sy::SYServiceDelegate, public sy::SYSessionDelegate,
                      public std::enable_shared_from_this<WristRegistry> {
 public:
  std::vector<std::shared_ptr<sy::SYChange>> changes;
  // Index of the next change to send. It goes back to zero whenever a session starts, so each
  // session sends the whole list from the beginning.
  std::size_t cursor = 0;
  // Gains one entry for each ended session, empty when it ended without an error. A refused
  // session is thus visible as an entry holding a value.
  std::vector<std::optional<Error>> ends;
  std::shared_ptr<sy::SYService> service;

  bool serviceStartSession(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>& session,
                           std::optional<Error>*) override {
    // weak_from_this() needs this object to be owned by a shared_ptr, which is why the tests build
    // it with make_shared.
    session->setDelegate(weak_from_this());
    session->setSerializer(std::make_shared<ZARSYStoreSerializer>());
    // changeCount includes the metadata record, so two applications and one metadata record
    // announce 3. The sequence number here is always 9, whatever number the metadata record in the
    // list carries.
    session->setSessionMetadata(platform::Dictionary{{"changeCount", Value(static_cast<std::int64_t>(changes.size()))},
                                                     {"UUIDString", Value(kUuid)},
                                                     {"sequenceNumber", Value(std::uint64_t{9})}});
    cursor = 0;
    return true;
  }
  void serviceSessionEnded(const std::shared_ptr<sy::SYService>&, const std::shared_ptr<sy::SYSession>&,
                           const std::optional<Error>& error) override {
    ends.push_back(error);
  }
  void serviceIncomingData(const std::shared_ptr<sy::SYService>& s, const platform::Data& data,
                           std::function<void(bool, const std::optional<Error>&)> completion) override {
    // The request is recognised by comparing whole byte strings, which works because both sides
    // build it with the same function. Other data is acknowledged too but starts nothing.
    if (data == ZADResetRequestData()) s->setNeedsResetSync();
    completion(true, std::nullopt);
  }
  sy::SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<sy::SYSession>&, const EnqueueBlock& enqueue,
                                                      std::optional<Error>*) override {
    while (cursor < changes.size() && enqueue(changes[cursor])) ++cursor;
    // When enqueue turns a change down, the cursor stays on it and More is returned, so the same
    // change is offered again next time. An empty list gives AllEnqueued at once.
    return cursor < changes.size() ? sy::SYChangeEnqueueResult::More : sy::SYChangeEnqueueResult::AllEnqueued;
  }
};

// Joins a real controller and store to the wrist's service in one process. Work is queued rather
// than run at once, so nothing arrives until the virtual clock is run.
class AppRegistrySyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notify_ = platform::notify::useInProcess();
    assistant_ = platform::notify::registerCheck(kAssistantSyncDataChangedNotification);
    auto [phoneEnd, wristEnd] = sy::makeLoopbackTransportPair();
    store_ = ZADApplicationStore::initWithURL(root_.path() / "VeskAppRegistry");
    coordinator_ = std::make_shared<FakeCoordinator>();
    ZADSyncController::Environment env;
    env.store = store_;
    env.coordinator = coordinator_;
    env.transport = phoneEnd;
    // Each side gets a buffer folder of its own, so the two services do not share state on disk.
    env.serviceOptions = {{sy::SYServiceOptionDiskBufferPath, (root_.path() / "phone-buffer").string()}};
    controller_ = ZADSyncController::create(env);
    wrist_ = std::make_shared<WristRegistry>();
    wrist_->service = sy::SYService::initWithService(
        kAppRegistrySyncService, 0, true, {{sy::SYServiceOptionDiskBufferPath, (root_.path() / "wrist-buffer").string()}},
        wristEnd);
    // The delegate is set before the service resumes, so the first event already finds a receiver.
    wrist_->service->setDelegate(wrist_, platform::dispatch::Queue::serial("test.wrist"));
    std::optional<Error> error;
    ASSERT_TRUE(wrist_->service->resume(&error));
    // Start-up work is drained first and its notification, if there was one, is then discarded.
    // Tests begin with a clear flag.
    clock_.runUntilIdle();
    (void)platform::notify::check(assistant_.token);
  }

  // Makes the session the active one before handing it to the controller, which may ask the
  // coordinator for it. On return the exchange has run as far as it can without time passing. The
  // default version takes the normal sync path, whereas 0x20100, used further down, completes
  // without one.
  std::shared_ptr<FakeSession> begin(ps::SyncSessionType type, std::uint32_t version = 0x90000) {
    auto session = std::make_shared<FakeSession>(type, version);
    coordinator_->active = session;
    controller_->beginSyncSession(session);
    clock_.runUntilIdle();
    return session;
  }
  std::set<std::string> mirrored() {
    std::set<std::string> out;
    for (const auto& a : store_->snapshot(true).applications) out.insert(a.applicationIdentifier());
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the clock exists before anything
  // queues work on it and outlives the controller and the services.
  platform::dispatch::testing::ManualClock clock_;
  platform::testing::TemporaryDeviceRoot root_{"app-registry-sync"};
  std::shared_ptr<platform::notify::InProcessCenter> notify_;
  platform::notify::Registration assistant_;
  std::shared_ptr<ZADApplicationStore> store_;
  std::shared_ptr<FakeCoordinator> coordinator_;
  std::shared_ptr<ZADSyncController> controller_;
  std::shared_ptr<WristRegistry> wrist_;
};

TEST_F(AppRegistrySyncTest, AnInitialSessionMirrorsTheWristRegistryAndAReunionWithTheSameMetadataDoesNotResync) {
  // Mute is hidden: the full snapshot has two applications, the visible one has one.
  wrist_->changes = {testing::wristApp("com.example.Tally", "Tally"), testing::wristApp("com.example.Mute", "Mute", "", true),
                     testing::wristMetadata(9, kUuid)};
  auto initial = begin(ps::SyncSessionType::Initial);
  EXPECT_EQ(initial->completions, 1);
  EXPECT_TRUE(initial->failures.empty());
  EXPECT_EQ(mirrored(), (std::set<std::string>{"com.example.Mute", "com.example.Tally"}));
  EXPECT_EQ(store_->snapshot(false).applications.size(), 1u);
  EXPECT_EQ(store_->snapshot(true).sequenceNumber, 9u);
  ASSERT_FALSE(initial->progress.empty());
  EXPECT_DOUBLE_EQ(initial->progress.back(), 1.0);
  EXPECT_TRUE(platform::notify::check(assistant_.token));

  // Reunion, same UUID and sequence number: refused as nothing to do, reported as done.
  auto reunion = begin(ps::SyncSessionType::Reunion);
  EXPECT_EQ(reunion->completions, 1);
  // One end belongs to the initial session and one to the reunion. The refusal of the second is an
  // error for the wrist but a completion for the coordinator.
  ASSERT_EQ(wrist_->ends.size(), 2u);
  EXPECT_TRUE(wrist_->ends[1].has_value()) << "the wrist's session was refused";
  EXPECT_EQ(mirrored().size(), 2u);

  // The watchdog was cancelled by the sessions: a minute later nothing fails.
  clock_.advance(kWatchdogSeconds + 1);
  EXPECT_TRUE(initial->failures.empty());
  EXPECT_TRUE(reunion->failures.empty());
}

// All changes of a session take effect together or not at all. A first, good session sets the
// state that both bad ones must leave in place.
TEST_F(AppRegistrySyncTest, AChangeThatCannotBeMappedFailsTheSessionAndLeavesTheStoreAsItWas) {
  wrist_->changes = {testing::wristApp("com.example.Tally", "Tally"), testing::wristMetadata(3, kUuid)};
  ASSERT_EQ(begin(ps::SyncSessionType::Initial)->completions, 1);

  auto broken = testing::wristApp("com.example.Broken", "Broken");
  // The single byte is no property list, so the mapping yields no record for this change.
  broken->sparsePlistData = platform::Data{'x'};
  // The property list is fine here, but the identifier is not a single path component.
  auto hostile = testing::wristApp("../../outside", "Hostile");
  for (const auto& bad : {broken, hostile}) {
    // The bad change sits between a good one and the metadata, so Other has been sent ahead of it
    // and must still not appear in the mirror.
    wrist_->changes = {testing::wristApp("com.example.Other", "Other"), bad, testing::wristMetadata(4, kUuid)};
    auto session = begin(ps::SyncSessionType::Initial);
    EXPECT_EQ(session->completions, 0);
    EXPECT_EQ(session->failures.size(), 1u);
    EXPECT_EQ(mirrored(), std::set<std::string>{"com.example.Tally"});
    EXPECT_EQ(store_->snapshot(true).sequenceNumber, 3u) << "the failed session's number is not taken";
  }
  // From VeskAppRegistry/Applications, "../../outside" would lead to this very path in the
  // temporary root.
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "outside"));
}

TEST_F(AppRegistrySyncTest, WithoutASessionTheWatchdogFailsTheCoordinatorSessionAndOldDevicesCompleteAtOnce) {
  // The wrist takes the request but never starts a session.
  struct Quiet : WristRegistry {
    // Confirms delivery but does not ask its service for a reset sync, so the controller is left
    // waiting with a request that looks successful.
    void serviceIncomingData(const std::shared_ptr<sy::SYService>&, const platform::Data&,
                             std::function<void(bool, const std::optional<Error>&)> completion) override {
      completion(true, std::nullopt);
    }
  };
  auto quiet = std::make_shared<Quiet>();
  wrist_->service->setDelegate(quiet, platform::dispatch::Queue::serial("test.quiet"));
  auto session = begin(ps::SyncSessionType::Initial);
  clock_.advance(kWatchdogSeconds - 1);
  EXPECT_TRUE(session->failures.empty());
  // One second short of the limit nothing has failed; these two seconds go one past it, and
  // exactly one failure is expected.
  clock_.advance(2);
  ASSERT_EQ(session->failures.size(), 1u);
  EXPECT_EQ(session->failures[0].code(), -1);

  auto old = begin(ps::SyncSessionType::Initial, 0x20100);
  EXPECT_EQ(old->completions, 1);
  // Waits beyond the limit again to show that the immediate completion left no watchdog behind.
  clock_.advance(kWatchdogSeconds + 1);
  EXPECT_TRUE(old->failures.empty()) << "completed, then failed";
}

TEST_F(AppRegistrySyncTest, ALimitedCoordinatorRefusesSessionsOutsideItsOwnAndTheyComeAgainWhenItLifts) {
  wrist_->changes = {testing::wristApp("com.example.Tally", "Tally"), testing::wristMetadata(1, kUuid)};
  coordinator_->limit = true;
  // The wrist starts this by itself. No coordinator session is active, and with the limit set the
  // controller has to turn it away.
  wrist_->service->setNeedsResetSync();
  clock_.runUntilIdle();
  EXPECT_TRUE(mirrored().empty());
  EXPECT_FALSE(platform::notify::check(assistant_.token));

  // Once the restriction lifts, the registry refused meanwhile is asked for again.
  coordinator_->limit = false;
  // The fake coordinator cannot announce its change, so the test does. The flag must be cleared
  // first, since the controller may read it during this call.
  controller_->syncRestrictionChanged();
  clock_.runUntilIdle();
  EXPECT_EQ(mirrored(), std::set<std::string>{"com.example.Tally"});
}

}  // namespace
}  // namespace appregistry::app_registry_sync

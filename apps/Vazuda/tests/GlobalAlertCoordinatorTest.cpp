// The app-wide blocking alerts: which one is wanted, one transition at a time, progress
// in whole percents.
#include <gtest/gtest.h>

#include "apps/Vazuda/shell/TRVGlobalAlertPresentationCoordinator.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"

namespace vazuda::global_alert_coordinator_test {
namespace {

// Drives the alert coordinator through its setters and session callbacks and checks which present
// and dismiss requests reach an observer. The recorder logs each request and holds back its
// completion, so a transition stays open until a test calls finishAll, usually through settle.
// That lets the tests look at the coordinator in the middle of a transition as well as after it.
// The last test replaces the paired sync source with fakes and follows the app leaving and
// regaining the active state.
class Recorder : public TRVGlobalAlertPresentationCoordinatorObserver {
 public:
  void globalAlertPresentationCoordinatorPresentAlert(TRVGlobalAlerts&, std::uint64_t type,
                                                      std::function<void()> completion) override {
    calls.push_back("present " + TRVGlobalAlertPresentationCoordinator::stringForAlertType(type));
    pending.push_back(std::move(completion));
  }
  void globalAlertPresentationCoordinatorDismissAlert(TRVGlobalAlerts&, std::uint64_t type,
                                                      std::function<void()> completion) override {
    calls.push_back("dismiss " + TRVGlobalAlertPresentationCoordinator::stringForAlertType(type));
    pending.push_back(std::move(completion));
  }
  void globalAlertPresentationCoordinatorSyncProgressDidUpdate(TRVGlobalAlerts&, double p) override {
    progress.push_back(p);
  }
  // Runs the completions held so far. They are moved out first because a completion can make the
  // coordinator ask for the next transition, which appends to pending; looping over pending itself
  // would then use invalid iterators. Requests made meanwhile stay held for the next call.
  void finishAll() {
    auto now = std::move(pending);
    for (auto& done : now) done();
  }
  std::vector<std::string> calls;
  std::vector<double> progress;
  std::vector<std::function<void()>> pending;
};

class GlobalAlertCoordinatorTest : public testing::VazudaAppTest {
 protected:
  void SetUp() override {
    VazudaAppTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the launch would go ahead on a half-built fixture.
    if (HasFatalFailure()) return;
    launch();
    record(watch_, "Kestrel", true);
    // The empty source leaves paired sync without anything to ask, so these tests set its state by
    // hand.
    coordinator_ = TRVGlobalAlertPresentationCoordinator::create({}, app_->registrySource());
    coordinator_->addAlertPresenterObserver(recorder_);
    driver_->runUntilIdle();
  }
  // Completes one round of transitions. The first idle run delivers queued work so its requests
  // are held in time; the second lets the coordinator react to the completions. A follow-up
  // request is recorded but left open, so dismissing one alert and finishing the next takes two
  // calls.
  void settle(Recorder& r) {
    driver_->runUntilIdle();
    r.finishAll();
    driver_->runUntilIdle();
  }
  platform::Uuid watch_ = platform::Uuid::random();
  std::shared_ptr<TRVGlobalAlertPresentationCoordinator> coordinator_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(GlobalAlertCoordinatorTest, AHigherAlertWaitsForTheLowerOneToGo) {
  coordinator_->setPairedSyncSaysSyncNeeded(true);
  EXPECT_TRUE(recorder_->calls.empty());  // needed, but the registry does not advise syncing
  // The request goes out within the setter itself: the log is checked without running the driver.
  coordinator_->setVeskRegistrySaysStartSync(true);
  EXPECT_EQ(recorder_->calls, std::vector<std::string>{"present Syncing"});
  // Unpairing arrives while Syncing is still coming up: nothing until that transition ends.
  coordinator_->setVeskRegistryStatus(ZRRegistryStatusUnpairing);
  EXPECT_EQ(recorder_->calls.size(), 1u);
  // Ends the presenting of Syncing, which frees the coordinator to ask for its dismissal. That
  // dismissal stays open, so Unpairing is not requested until the next settle.
  settle(*recorder_);
  EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"present Syncing", "dismiss Syncing"}));
  settle(*recorder_);
  EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"present Syncing", "dismiss Syncing", "present Unpairing"}));
  settle(*recorder_);
  EXPECT_TRUE(coordinator_->isPresented());
  EXPECT_EQ(coordinator_->alertType(), TRVGlobalAlertUnpairing);
  coordinator_->setVeskRegistryStatus(ZRRegistryStatusReady);
  settle(*recorder_);
  // Sync is still wanted: it comes back once Unpairing has gone.
  EXPECT_EQ(recorder_->calls.back(), "present Syncing");
}

TEST_F(GlobalAlertCoordinatorTest, ProgressGoesOutInWholePercentsAndReunionsAreIgnored) {
  coordinator_->syncSessionUpdated(0, 1, 0.421);
  settle(*recorder_);
  recorder_->progress.clear();
  // Percents are cut, not rounded: 0.421 and 0.428 both give 42, so nothing is sent. Rounding
  // would turn 42.8 into 43 and send an update.
  coordinator_->syncSessionUpdated(0, 1, 0.428);
  EXPECT_TRUE(recorder_->progress.empty());
  coordinator_->syncSessionUpdated(0, 1, 0.429);
  // 43.1 is cut to 43, a new percent, so an update goes out. It carries the exact 0.431, not 0.43.
  coordinator_->syncSessionUpdated(0, 1, 0.431);
  EXPECT_EQ(recorder_->progress, std::vector<double>{0.431});
  // A first argument of 1 marks a reunion here; neither its 0.9 nor its end may replace the 0.431
  // of the other session.
  coordinator_->syncSessionUpdated(1, 0, 0.9);
  coordinator_->syncSessionInvalidated(1);
  EXPECT_DOUBLE_EQ(coordinator_->pairedSyncProgress(), 0.431);
  // A finished session reads as whole, not as a hundred times whole.
  coordinator_->syncSessionInvalidated(0);
  EXPECT_DOUBLE_EQ(coordinator_->pairedSyncProgress(), 1.0);
  EXPECT_EQ(recorder_->progress.back(), 1.0);
}

TEST_F(GlobalAlertCoordinatorTest, ObserversAddedTwiceAreAskedTwiceAndLeaveTogether) {
  coordinator_->addAlertPresenterObserver(recorder_);
  coordinator_->setVeskRegistryStatus(ZRRegistryStatusMigrating);
  EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"present Migrating", "present Migrating"}));
  // Both registrations left a completion, and this runs the two of them.
  settle(*recorder_);
  EXPECT_TRUE(coordinator_->isPresented());
  // One removal drops both registrations; a leftover one would add a third call below.
  coordinator_->removeAlertPresenterObserver(recorder_.get());
  // With nobody to ask, the dismissal completes on the next turn.
  coordinator_->setVeskRegistryStatus(ZRRegistryStatusReady);
  driver_->runUntilIdle();
  EXPECT_FALSE(coordinator_->isPresented());
  EXPECT_FALSE(coordinator_->isPresenting());
  EXPECT_EQ(recorder_->calls.size(), 2u);
}

namespace ps = platform::pairedsync;

// The initial-sync question, answered as the test says.
class AnsweringInitialSync : public ps::PSYInitialSyncStateQueries {
 public:
  explicit AnsweringInitialSync(bool complete) : complete_(complete) {}
  // Answers before returning, so the caller must cope with its completion running inside the
  // request. The other two queries pass through here and give the same answer.
  void requestSyncStateForPairingIdentifier(const platform::Uuid&, Completion completion) override {
    completion(complete_, std::nullopt);
  }
  void requestInitialSyncStateForPairingIdentifier(const platform::Uuid& id, Completion completion) override {
    requestSyncStateForPairingIdentifier(id, std::move(completion));
  }
  void requestInitialNonMigrationSyncStateForPairingIdentifier(const platform::Uuid& id, Completion completion) override {
    requestSyncStateForPairingIdentifier(id, std::move(completion));
  }

 private:
  bool complete_;
};

// What the coordinator asks of the sync coordinator: the watch's initial sync, then the
// running session (taken whatever its type), afresh at each activation; nothing is kept
// while the app is away.
TEST_F(GlobalAlertCoordinatorTest, ThePairedSyncSideIsAskedAtEachActivationAndDroppedWhileAway) {
  struct Seen {
    int sessionStarts = 0;
    // Weak, so that the test can see when the coordinator lets go; a strong pointer here would
    // keep the holder alive.
    std::weak_ptr<void> holder;
    std::weak_ptr<ps::PSYSyncSessionObserverDelegate> delegate;
  };
  auto seen = std::make_shared<Seen>();
  TRVPairedSyncSource source;
  source.initialSyncState = [](std::weak_ptr<ps::PSYInitialSyncStateObserverDelegate>) {
    return std::make_shared<AnsweringInitialSync>(false);
  };
  source.sessions = [seen](std::weak_ptr<ps::PSYSyncSessionObserverDelegate> delegate,
                           std::function<void(std::optional<ps::PSYSyncSession>)> started) -> std::shared_ptr<void> {
    ++seen->sessionStarts;
    ps::PSYSyncSession reunion;
    reunion.syncSessionType = ps::SyncSessionType::Reunion;
    reunion.syncSessionState = ps::SyncSessionState::Running;
    // One of two activities ended gives the progress of 1/2 = 0.5 expected below.
    reunion.activities.resize(2);
    reunion.activities[0].activityState = ps::ActivityState::Ended;
    // The session is reported before the holder is returned, so the coordinator hears the answer
    // while it does not yet own the holder.
    started(reunion);
    auto holder = std::make_shared<int>(0);
    seen->holder = holder;
    seen->delegate = delegate;
    return holder;
  };
  // Separate from the fixture's coordinator, which has an empty source and so adds nothing to
  // sessionStarts.
  auto coordinator = TRVGlobalAlertPresentationCoordinator::create(source, app_->registrySource());
  auto recorder = std::make_shared<Recorder>();
  coordinator->addAlertPresenterObserver(recorder);
  driver_->runUntilIdle();
  EXPECT_TRUE(coordinator->followsPairedSync());
  EXPECT_EQ(seen->sessionStarts, 1);
  EXPECT_TRUE(coordinator->pairedSyncSaysSyncNeeded());
  // The first answer counts even for a reunion: half its activities have ended.
  EXPECT_TRUE(coordinator->pairedSyncSaysSyncActive());
  EXPECT_DOUBLE_EQ(coordinator->pairedSyncProgress(), 0.5);
  // This presentation is left open on purpose until the settle near the end of the test.
  EXPECT_EQ(recorder->calls, std::vector<std::string>{"present Syncing"});
  // Later reunion reports change nothing.
  ps::PSYSyncSession later;
  later.syncSessionType = ps::SyncSessionType::Reunion;
  coordinator->syncSessionObserverDidReceiveUpdate({std::nullopt, later});
  driver_->runUntilIdle();
  EXPECT_TRUE(coordinator->pairedSyncSaysSyncActive());

  app_->resignActive();
  EXPECT_FALSE(coordinator->followsPairedSync());
  // Once the fake source has returned, the coordinator's side has the only strong reference, so
  // expiry shows it was released.
  EXPECT_TRUE(seen->holder.expired());
  // What arrives while away is not heard.
  ps::PSYSyncSession initial;
  initial.syncSessionState = ps::SyncSessionState::Running;
  coordinator->syncSessionObserverReceivedSyncSession(initial);
  driver_->runUntilIdle();
  EXPECT_DOUBLE_EQ(coordinator->pairedSyncProgress(), 0.5);
  app_->becomeActive();
  driver_->runUntilIdle();
  // The second activation starts a second session watch, and the weak pointer now follows the new
  // holder.
  EXPECT_EQ(seen->sessionStarts, 2);
  EXPECT_FALSE(seen->holder.expired());
  // The session ends: the Syncing alert goes once its transition is over.
  settle(*recorder);
  // The two reports clear separate flags: the ended session clears active, and the completed
  // initial sync clears needed.
  coordinator->syncSessionObserverDidInvalidateSyncSession(initial);
  coordinator->initialSyncStateObserverSyncDidComplete(watch_);
  driver_->runUntilIdle();
  settle(*recorder);
  EXPECT_FALSE(coordinator->pairedSyncSaysSyncActive());
  EXPECT_FALSE(coordinator->pairedSyncSaysSyncNeeded());
  EXPECT_EQ(recorder->calls.back(), "dismiss Syncing");
  EXPECT_FALSE(coordinator->isPresented());
}

}  // namespace
}  // namespace vazuda::global_alert_coordinator_test

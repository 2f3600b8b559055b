#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "daemons/registry/core/sync-status/ZRCoordinatorSyncState.h"
#include "daemons/registry/core/sync-status/ZRSyncPowerAssertion.h"
#include "daemons/registry/core/sync-status/tests/SyncStatusFakes.h"
#include "platform/base/KeyBag.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/registry/History.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {
namespace {

namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;

const Uuid kWatch = *Uuid::parse("11111111-1111-4111-8111-111111111111");

class SyncPowerAssertionTest : public ::testing::Test {
 protected:
  void setWatch(bool active, bool paired) {
    reg::ZRDevicePropertyDiffs properties{
        {reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(kWatch))},
        {reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(active))},
        {reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(Value(paired))}};
    reg::ZRDeviceDiffs devices;
    devices.emplace(kWatch, reg::ZRDeviceDiffType::set(std::move(properties)));
    queue_->async([&] {
      history_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
    });
    clock_.runUntilIdle();
  }
  std::shared_ptr<ZRSyncPowerAssertion> make() {
    std::shared_ptr<ZRSyncPowerAssertion> made;
    queue_->async([&] { made = ZRSyncPowerAssertion::create(history_->deviceCollection(), queue_, sync_, assertion_); });
    clock_.runUntilIdle();
    return made;
  }
  void onQueue(const std::function<void()>& work) {
    queue_->async(work);
    clock_.runUntilIdle();
  }
  bool systemAssertionHeld() { return assertion_->snapshot().assertion != platform::launch::kNoPowerAssertion; }

  platform::testing::TemporaryDeviceRoot root_{"syncpower"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<reg::ZRDeviceCollectionHistory> history_ = reg::ZRDeviceCollectionHistory::create();
  std::shared_ptr<FakeSyncState> sync_ = std::make_shared<FakeSyncState>();
  std::shared_ptr<FakePowerManagement> power_ = std::make_shared<FakePowerManagement>();
  std::shared_ptr<ZRPowerAssertion> assertion_ = ZRPowerAssertion::create(power_);
};

TEST_F(SyncPowerAssertionTest, OnlyTheFirstSyncOverAConnectedLinkHoldsTheWholeSet) {
  setWatch(true, true);
  auto sync = make();
  EXPECT_TRUE(sync->holdsFirstUnlocked());  // the phone was unlocked before the start
  ASSERT_EQ(sync_->asked, std::vector<Uuid>{kWatch});
  sync->setIsConnected(true);
  onQueue([&] { sync_->answer(false); });
  EXPECT_TRUE(sync->holdsSyncActive());
  EXPECT_TRUE(systemAssertionHeld());

  sync->syncDidCompleteForPairingIdentifier(kWatch);
  clock_.runUntilIdle();
  EXPECT_FALSE(sync->holdsSyncActive());
  EXPECT_FALSE(sync->holdsFirstUnlocked());
  EXPECT_FALSE(systemAssertionHeld());

  // A later sync holds its own fragment but never the set again.
  sync->initialSyncStateClientCanRetryFailedRequests();
  clock_.runUntilIdle();
  onQueue([&] { sync_->answer(false); });
  EXPECT_TRUE(sync->holdsSyncActive());
  onQueue([&] { sync->checkIfFirstUnlocked(); });
  EXPECT_FALSE(sync->holdsFirstUnlocked());
  EXPECT_FALSE(systemAssertionHeld());

  sync->setIsConnected(false);
  EXPECT_FALSE(sync->holdsConnected());
}

TEST_F(SyncPowerAssertionTest, ErrorsCompletionsAndUnpairedDevicesDropTheSyncFragment) {
  setWatch(true, true);
  auto sync = make();
  onQueue([&] { sync_->answer(false); });
  ASSERT_TRUE(sync->holdsSyncActive());
  onQueue([&] { sync->checkIfSyncComplete(); });
  onQueue([&] { sync_->answer(false, platform::Error("test.sync", 1)); });
  EXPECT_FALSE(sync->holdsSyncActive());

  sync_->asked.clear();
  setWatch(true, false);  // the collection is no longer paired
  EXPECT_TRUE(sync_->asked.empty());
  EXPECT_FALSE(sync->holdsSyncActive());
}

TEST_F(SyncPowerAssertionTest, AStartBeforeFirstUnlockWaitsForTheKeyBag) {
  ASSERT_TRUE(platform::keybag::simulateBoot().ok());
  auto sync = make();
  EXPECT_FALSE(sync->holdsFirstUnlocked());
  EXPECT_TRUE(sync_->asked.empty());  // nothing paired
  onQueue([&] { sync->lockStatusDidChange(); });
  EXPECT_FALSE(sync->holdsFirstUnlocked());
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  onQueue([&] { sync->lockStatusDidChange(); });
  EXPECT_TRUE(sync->holdsFirstUnlocked());
}

// The coordinator's client as the daemon builds it: its answers and its own notices reach
// the assertion.
class CoordinatorQueries final : public platform::pairedsync::PSYInitialSyncStateQueries {
 public:
  void requestSyncStateForPairingIdentifier(const Uuid& pairingID, Completion completion) override {
    asked.push_back(pairingID);
    pending.push_back(std::move(completion));
  }
  void requestInitialSyncStateForPairingIdentifier(const Uuid&, Completion) override { ADD_FAILURE(); }
  void requestInitialNonMigrationSyncStateForPairingIdentifier(const Uuid&, Completion) override { ADD_FAILURE(); }
  void answer(bool completed, std::optional<platform::Error> error = std::nullopt) {
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& completion : waiting) completion(completed, error);
  }
  std::vector<Uuid> asked;
  std::vector<Completion> pending;
};

class CoordinatorSyncStateTest : public SyncPowerAssertionTest {
 protected:
  std::shared_ptr<ZRSyncPowerAssertion> makeOnCoordinator() {
    coordinator_ = ZRCoordinatorSyncState::create([this](auto delegate) {
      delegate_ = delegate;
      return queries_;
    });
    std::shared_ptr<ZRSyncPowerAssertion> made;
    onQueue([&] {
      made = ZRSyncPowerAssertion::create(history_->deviceCollection(), queue_, coordinator_, assertion_);
      coordinator_->setPowerAssertion(made);
    });
    return made;
  }
  std::shared_ptr<platform::pairedsync::PSYInitialSyncStateObserverDelegate> delegate() { return delegate_.lock(); }

  std::shared_ptr<CoordinatorQueries> queries_ = std::make_shared<CoordinatorQueries>();
  std::shared_ptr<ZRCoordinatorSyncState> coordinator_;
  std::weak_ptr<platform::pairedsync::PSYInitialSyncStateObserverDelegate> delegate_;
};

TEST_F(CoordinatorSyncStateTest, TheCoordinatorsCompletionNoticeReleasesTheFirstSync) {
  setWatch(true, true);
  auto sync = makeOnCoordinator();
  ASSERT_EQ(queries_->asked, std::vector<Uuid>{kWatch});
  ASSERT_NE(delegate(), nullptr);
  sync->setIsConnected(true);
  onQueue([&] { queries_->answer(false); });
  ASSERT_TRUE(sync->holdsSyncActive());
  ASSERT_TRUE(systemAssertionHeld());

  // A notice for another device leaves the active one's sync held.
  const Uuid other = *Uuid::parse("22222222-2222-4222-8222-222222222222");
  delegate()->initialSyncStateObserverSyncDidComplete(other);
  clock_.runUntilIdle();
  EXPECT_TRUE(sync->holdsSyncActive());

  delegate()->initialSyncStateObserverInitialSyncDidComplete(kWatch);
  delegate()->initialSyncStateObserverSyncDidComplete(kWatch);
  clock_.runUntilIdle();
  EXPECT_FALSE(sync->holdsSyncActive());
  EXPECT_FALSE(sync->holdsFirstUnlocked());
  EXPECT_FALSE(systemAssertionHeld());
}

TEST_F(CoordinatorSyncStateTest, AFailedAnswerIsAskedAgainWhenTheCoordinatorComesBack) {
  setWatch(true, true);
  auto sync = makeOnCoordinator();
  onQueue([&] { queries_->answer(false, platform::Error("test.coordinator", 3)); });
  EXPECT_FALSE(sync->holdsSyncActive());

  delegate()->initialSyncStateObserverClientCanRetryFailedRequests();
  clock_.runUntilIdle();
  EXPECT_EQ(queries_->asked, (std::vector<Uuid>{kWatch, kWatch}));
  onQueue([&] { queries_->answer(false); });
  EXPECT_TRUE(sync->holdsSyncActive());
}

}  // namespace
}  // namespace quellind::testing

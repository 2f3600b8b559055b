// The migration key's components as the daemon wires them, over a context with a history
// and a phone migrator, on the virtual clock, in a fresh device root.
#include "daemons/registry/migration/daemon/KXDaemonMigrationKeys.h"

#include <gtest/gtest.h>

#include <utility>

#include "daemons/registry/foundation/transactions/ZRPowerAssertion.h"
#include "daemons/registry/migrator/KXPhoneMigrator.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/keychain/Circle.h"
#include "platform/notify/InProcessCenter.h"

namespace quellind::migration {
namespace daemon_migration_keys_test {
namespace {

// Grants each assertion the same id, 1, and accepts each release, so the migrator can take and
// drop power assertions without a real power service.
class NoPowerManagement final : public ZRPowerManagement {
 public:
  platform::Result<platform::launch::PowerAssertionId> createAssertion(const platform::Dictionary&) override {
    return platform::launch::PowerAssertionId{1};
  }
  platform::Status releaseAssertion(platform::launch::PowerAssertionId) override { return platform::ok(); }
};

// Says at once that the initial sync is done. Supplying it also keeps KXDaemonMigrationKeys from
// creating its own client of the sync state service.
class NoSyncState final : public ZRInitialSyncStateSource {
 public:
  void requestSyncStateForPairingIdentifier(const platform::Uuid&, Completion completion) override {
    completion(true, std::nullopt);
  }
};

class DaemonMigrationKeysTest : public ::testing::Test {
 protected:
  // The order matters: the in-process notification centre and the circle state are in place before
  // the keys are created, so the manager's first reading finds sync enabled and reports no change.
  void SetUp() override {
    center_ = platform::notify::useInProcess();
    setCircle(platform::keychain::kCircleInCircle);
    // Held until openFirstUnlockQueue(), which lets a test look at the time between start() and
    // the making of the trigger.
    firstUnlock_->suspend();
    context_->queue = queue_;
    context_->history = platform::registry::ZRDeviceCollectionHistory::create();

    migrator::KXPhoneMigratorEnvironment env;
    env.queue = queue_;
    env.history = context_->history;
    env.archivePath = root_.path() / "MigrationRoutingSlip.archive";
    env.powerAssertion = ZRPowerAssertion::create(std::make_shared<NoPowerManagement>());
    env.keymaster = KXKeymaster::initWithKeyName("migration", true, KXUnlockAssertionManager::initWithQueue(queue_),
                                                 nullptr, queue_);
    migrator_ = migrator::KXPhoneMigrator::create(std::move(env));

    KXDaemonMigrationKeysEnvironment keys;
    keys.queue = queue_;
    keys.firstUnlockQueue = firstUnlock_;
    keys.context = [this] { return context_; };
    keys.migrator = [this] { return migrator_; };
    keys.keychainSyncStatusDidChange = [this](bool enabled) { heard_.push_back(enabled); };
    keys.initialSyncState = std::make_shared<NoSyncState>();
    keys_ = KXDaemonMigrationKeys::create(std::move(keys));
    clock_.runUntilIdle();
  }
  // The first-unlock queue is resumed before the keys go, so work waiting on it runs out here, and
  // the notification centre is removed last, once the queues are idle.
  void TearDown() override {
    openFirstUnlockQueue();
    keys_.reset();
    clock_.runUntilIdle();
    platform::notify::setCenter(nullptr);
  }
  void setCircle(std::int64_t status) {
    platform::keychain::CircleState circle;
    circle.primaryAccountPersonID = "person-arnel";
    circle.circleStatus = status;
    ASSERT_TRUE(platform::keychain::writeCircleState(circle).ok());
    // Runs the queues so that the manager has seen the new state before the test reads heard_.
    clock_.runUntilIdle();
  }
  void openFirstUnlockQueue() {
    // SetUp suspends the queue once, so it may be resumed once. The exchange makes the call in
    // TearDown harmless after a test that already opened it.
    if (std::exchange(firstUnlockSuspended_, false)) firstUnlock_->resume();
    clock_.runUntilIdle();
  }
  void start() {
    // start() must run on the registry queue, so it is sent there.
    queue_->async([this] { keys_->start(); });
    clock_.runUntilIdle();
  }

  platform::testing::TemporaryDeviceRoot root_{"daemon-migration-keys"};
  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  // Must stay declared before firstUnlock_, whose initialiser targets it.
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.registry");
  std::shared_ptr<platform::dispatch::Queue> firstUnlock_ =
      platform::dispatch::Queue::serial("test.firstUnlock", platform::dispatch::QoS::Default, queue_);
  std::shared_ptr<ZRDaemonContext> context_ = std::make_shared<ZRDaemonContext>();
  std::shared_ptr<migrator::KXPhoneMigrator> migrator_;
  std::shared_ptr<KXDaemonMigrationKeys> keys_;
  std::vector<bool> heard_;
  bool firstUnlockSuspended_ = true;
};

// Going from in the circle to pending and back gives exactly two notices, false and then true, and
// the seam follows each reading.
TEST_F(DaemonMigrationKeysTest, TheDaemonHearsEveryChangeOfKeychainSyncAndItsSeamAnswersTheSame) {
  EXPECT_TRUE(keys_->keychainSyncSeam()->isEnabled());
  EXPECT_TRUE(heard_.empty()) << "the first reading is no change";
  setCircle(platform::keychain::kCircleRequestPending);
  EXPECT_EQ(heard_, std::vector<bool>{false});
  EXPECT_FALSE(keys_->keychainSyncSeam()->isEnabled());
  setCircle(platform::keychain::kCircleInCircle);
  EXPECT_EQ(heard_, (std::vector<bool>{false, true}));
}

// The auto-trigger needs the secure properties, which the first-unlock queue loads.
TEST_F(DaemonMigrationKeysTest, ThePusherComesAtStartAndTheTriggerBehindTheFirstUnlockQueue) {
  start();
  ASSERT_TRUE(keys_->keyPusher());
  // The queues are idle by now, so the trigger is missing because its block sits on the suspended
  // queue and not for want of time.
  EXPECT_FALSE(keys_->autoTrigger());

  // Set after start() and still in time: makeAutoTrigger reads the context's secure properties
  // when it runs, not when it is queued.
  context_->secureProperties = std::make_shared<platform::registry::ZRSecureDevicePropertyStore>();
  openFirstUnlockQueue();
  ASSERT_TRUE(keys_->autoTrigger());

  auto pusher = keys_->keyPusher();
  auto trigger = keys_->autoTrigger();
  // Comparing pointers shows that a second start() returned at its guard; without it a new pusher
  // would have replaced the first.
  start();
  EXPECT_EQ(keys_->keyPusher(), pusher);
  EXPECT_EQ(keys_->autoTrigger(), trigger);
}

}  // namespace
}  // namespace daemon_migration_keys_test
}  // namespace quellind::migration

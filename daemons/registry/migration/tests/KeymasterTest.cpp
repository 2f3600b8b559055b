#include <gtest/gtest.h>

#include <filesystem>

#include "daemons/registry/migration/KXKeychain.h"
#include "daemons/registry/migration/KXKeymaster.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/keychain/Keychain.h"
#include "platform/notify/InProcessCenter.h"

namespace quellind::migration::keymaster {
namespace {

using platform::keybag::LockState;

constexpr const char* kName = "migration";

class Owner final : public KXResourceOwnerDelegate {
 public:
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>&) override { ++changes; }
  int changes = 0;
};

class KeymasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center_ = platform::notify::useInProcess();
    unlockManager_ = KXUnlockAssertionManager::initWithQueue(queue_);
    keymaster_ = KXKeymaster::initWithKeyName(kName, true, unlockManager_, [this] {
      ++permissionAsked_;
      return mayCreate_;
    }, queue_);
    clock_.runUntilIdle();
  }
  void TearDown() override {
    key_.reset();
    assertion_.reset();
    clock_.runUntilIdle();
    platform::notify::setCenter(nullptr);
  }
  void setLock(LockState state) {
    ASSERT_TRUE(platform::keybag::setLockState(state).ok());
    platform::notify::post(platform::keybag::kLockStatusNotification);
    clock_.runUntilIdle();
  }
  void requestKey() {
    queue_->async([this] { key_ = keymaster_->newResourceWithDelegate(owner_); });
    clock_.runUntilIdle();
  }
  void requestAssertion() {
    queue_->async([this] { assertion_ = unlockManager_->newUnlockAssertionWithDelegate(owner_); });
    clock_.runUntilIdle();
  }
  void releaseKey() {
    queue_->async([this] { key_.reset(); });
    clock_.runUntilIdle();
  }
  KXResourceAvailability keyAvailability() const { return key_->availability(); }

  platform::testing::TemporaryDeviceRoot root_{"keymaster"};
  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.registry");
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::shared_ptr<KXUnlockAssertionManager> unlockManager_;
  std::shared_ptr<KXKeymaster> keymaster_;
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  std::shared_ptr<KXResource> key_;
  std::shared_ptr<KXResource> assertion_;
  bool mayCreate_ = true;
  int permissionAsked_ = 0;
};

TEST_F(KeymasterTest, UnlockAssertionFollowsTheLockState) {
  requestAssertion();
  EXPECT_EQ(assertion_->availability(), kKXAvailable);
  EXPECT_TRUE(unlockManager_->holdsAssertion());
  EXPECT_EQ(platform::keybag::deviceLockAssertionCount(), 1u);

  setLock(LockState::Locked);
  EXPECT_EQ(assertion_->availability(), kKXBecomingAvailable);
  EXPECT_EQ(platform::keybag::deviceLockAssertionCount(), 0u);

  // No passcode: available, without a device-lock assertion.
  setLock(LockState::NoPasscode);
  EXPECT_EQ(assertion_->availability(), kKXAvailable);
  EXPECT_TRUE(unlockManager_->noPasscode());
  EXPECT_FALSE(unlockManager_->holdsAssertion());

  // The last handle going releases everything.
  setLock(LockState::Unlocked);
  EXPECT_TRUE(unlockManager_->holdsAssertion());
  queue_->async([this] { assertion_.reset(); });
  clock_.runUntilIdle();
  EXPECT_EQ(platform::keybag::deviceLockAssertionCount(), 0u);
  EXPECT_EQ(unlockManager_->availability(), kKXBecomingAvailable);
}

TEST_F(KeymasterTest, CreatesAMissingKeyAndBecomesReady) {
  requestKey();
  EXPECT_EQ(keyAvailability(), kKXAvailable);
  EXPECT_EQ(permissionAsked_, 1);
  EXPECT_TRUE(KXKeychain::retrieveKeyWithName(kName));
  auto* resource = dynamic_cast<KXKeyResource*>(key_.get());
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->key().name(), kName);
}

TEST_F(KeymasterTest, ExistingKeyIsUsedWithoutAskingAndLockingHoldsItBack) {
  ASSERT_TRUE(KXKeychain::newKeyWithName(kName));
  auto before = KXKeychain::retrieveKeyWithName(kName);
  requestKey();
  EXPECT_EQ(keyAvailability(), kKXAvailable);
  EXPECT_EQ(permissionAsked_, 0);
  EXPECT_EQ(KXKeychain::retrieveKeyWithName(kName), before);

  setLock(LockState::Locked);
  EXPECT_EQ(keyAvailability(), kKXBecomingAvailable);
  setLock(LockState::Unlocked);
  EXPECT_EQ(keyAvailability(), kKXAvailable);
}

TEST_F(KeymasterTest, LockedPhoneWaitsForUnlockBeforeLookingTheKeyUp) {
  setLock(LockState::Locked);
  requestKey();
  EXPECT_EQ(keyAvailability(), kKXBecomingAvailable);
  EXPECT_EQ(permissionAsked_, 0);
  setLock(LockState::Unlocked);
  EXPECT_EQ(keyAvailability(), kKXAvailable);
  EXPECT_EQ(permissionAsked_, 1);
}

// The phone locks and a key is asked for before the lock-status notification has reached
// the unlock assertions, which still read available.
TEST_F(KeymasterTest, ALockNotYetHeardOfWaitsInsteadOfFailingForGood) {
  requestAssertion();
  ASSERT_TRUE(platform::keybag::setLockState(LockState::Locked).ok());
  requestKey();
  EXPECT_EQ(keyAvailability(), kKXBecomingAvailable);
  EXPECT_EQ(permissionAsked_, 0) << "nothing is created while locked";

  setLock(LockState::Locked);
  setLock(LockState::Unlocked);
  EXPECT_EQ(keyAvailability(), kKXAvailable);
  EXPECT_TRUE(KXKeychain::retrieveKeyWithName(kName));
}

TEST_F(KeymasterTest, NotAllowedToCreateWaitsForTheKeyToArrive) {
  mayCreate_ = false;
  requestKey();
  EXPECT_EQ(keyAvailability(), kKXBecomingAvailable);
  EXPECT_FALSE(KXKeychain::retrieveKeyWithName(kName));

  // The key comes from another phone through the keychain.
  ASSERT_TRUE(KXKeychain::storeKeyWithData(platform::Data(kKXMigrationKeyLength, 0x5a), kName));
  platform::notify::post(platform::keychain::kKeychainChangedNotification);
  clock_.runUntilIdle();
  EXPECT_EQ(keyAvailability(), kKXAvailable);
}

TEST_F(KeymasterTest, ReleasingEveryKeyLooksTheKeyUpAgain) {
  requestKey();
  ASSERT_EQ(keyAvailability(), kKXAvailable);
  releaseKey();
  KXKeychain::removeKeyWithName(kName);
  requestKey();
  EXPECT_EQ(keyAvailability(), kKXAvailable);
  EXPECT_EQ(permissionAsked_, 2);
  EXPECT_TRUE(KXKeychain::retrieveKeyWithName(kName));
}

TEST_F(KeymasterTest, FailedCreationFailsForGood) {
  // A directory where the synchronised store belongs: nothing can be written there.
  auto store = platform::files::devicePath(platform::keychain::kSyncStorePhonePath);
  std::filesystem::create_directories(store);
  requestKey();
  EXPECT_EQ(keyAvailability(), kKXWillNotBecomeAvailable);
  ASSERT_TRUE(key_->error());
  EXPECT_TRUE(key_->error()->is(kKXKeymasterErrorDomain, kKXKeymasterCannotCreateKey));

  // Even once the store could be written again, this keymaster has failed for its life.
  std::filesystem::remove_all(store);
  releaseKey();
  requestKey();
  EXPECT_EQ(keyAvailability(), kKXWillNotBecomeAvailable);
}

TEST_F(KeymasterTest, WithoutExportTheKeyIsNeverMade) {
  auto reader = KXKeymaster::initWithKeyName(kName, false, unlockManager_, nullptr, queue_);
  std::shared_ptr<KXResource> handle;
  queue_->async([&] { handle = reader->newResourceWithDelegate(owner_); });
  clock_.runUntilIdle();
  EXPECT_EQ(handle->availability(), kKXAvailable);
  EXPECT_FALSE(KXKeychain::retrieveKeyWithName(kName));
  queue_->async([&] { handle.reset(); });
  clock_.runUntilIdle();
}

}  // namespace
}  // namespace quellind::migration::keymaster

namespace quellind::migration::keymaster {
namespace {

// A notification service that cannot be reached.
class UnreachableCenter final : public platform::notify::Center {
 public:
  using StatusCode = platform::notify::StatusCode;
  StatusCode post(std::string_view) override { return StatusCode::Failed; }
  platform::notify::Registration registerCheck(std::string_view) override { return {}; }
  platform::notify::Registration registerDispatch(std::string_view, platform::notify::Queue,
                                                  platform::notify::Handler) override {
    return {};
  }
  bool check(platform::notify::Token) override { return false; }
  StatusCode setState(platform::notify::Token, std::uint64_t) override { return StatusCode::Failed; }
  platform::notify::StateResult getState(platform::notify::Token) override { return {}; }
  StatusCode cancel(platform::notify::Token) override { return StatusCode::Failed; }
  platform::notify::EventSubscription subscribeEvents(std::vector<std::string>, platform::notify::Queue,
                                                      platform::notify::EventHandler) override {
    return {};
  }
  void unsubscribeEvents(platform::notify::SubscriptionId) override {}
};

TEST(UnlockAssertionManager, FailedLockStatusRegistrationStaysVisibleToClients) {
  platform::testing::TemporaryDeviceRoot root{"unlock-unreachable"};
  platform::dispatch::testing::ManualClock clock;
  platform::notify::setCenter(std::make_shared<UnreachableCenter>());
  auto queue = platform::dispatch::Queue::serial("test.registry");
  auto manager = KXUnlockAssertionManager::initWithQueue(queue);
  std::shared_ptr<KXResource> handle;
  queue->async([&] { handle = manager->newUnlockAssertionWithDelegate({}); });
  clock.runUntilIdle();
  EXPECT_EQ(handle->availability(), kKXWillNotBecomeAvailable);
  ASSERT_TRUE(handle->error());
  EXPECT_TRUE(handle->error()->is(kKXUnlockAssertionErrorDomain, 1));
  queue->async([&] { handle.reset(); });
  clock.runUntilIdle();
  platform::notify::setCenter(nullptr);
}

}  // namespace
}  // namespace quellind::migration::keymaster

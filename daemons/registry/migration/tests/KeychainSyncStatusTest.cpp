// The keychain-sync status manager over the platform's circle state in a fresh device
// root, on the virtual clock.
#include "daemons/registry/migration/ZRKeychainSyncStatusManager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/keychain/Circle.h"
#include "platform/notify/InProcessCenter.h"

namespace quellind {
namespace {

using platform::keychain::CircleState;

class Observer final : public ZRKeychainSyncStatusManagerObserver {
 public:
  void keychainSyncStatusDidChange(bool enabled) override { heard.push_back(enabled); }
  std::vector<bool> heard;
};

CircleState account(std::int64_t circle) {
  CircleState state;
  state.primaryAccountPersonID = "person-1";
  state.circleStatus = circle;
  return state;
}

class KeychainSyncStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { center_ = platform::notify::useInProcess(); }
  void TearDown() override {
    manager_.reset();
    clock_.runUntilIdle();
    platform::notify::setCenter(nullptr);
  }
  void write(const CircleState& state) {
    ASSERT_TRUE(platform::keychain::writeCircleState(state).ok());
    clock_.runUntilIdle();
  }
  void start() {
    manager_ = ZRKeychainSyncStatusManager::initWithQueue(queue_);
    manager_->addObserver(observer_);
    clock_.runUntilIdle();
  }

  platform::testing::TemporaryDeviceRoot root_{"keychain-sync"};
  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.registry");
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::shared_ptr<ZRKeychainSyncStatusManager> manager_;
  std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
};

TEST_F(KeychainSyncStatusTest, OnlyAPhoneInTheCircleOrWithVisibleSyncUnderCloudDataProtectionIsEnabled) {
  struct Case {
    const char* what;
    std::optional<CircleState> state;  // none: no file at all
    std::int64_t code;
    bool error;
  };
  CircleState protectedVisible = account(platform::keychain::kCircleNotInCircle);
  protectedVisible.cloudDataProtection = true;
  protectedVisible.userVisibleKeychainSync = true;
  CircleState protectedHidden = account(platform::keychain::kCircleInCircle);
  protectedHidden.cloudDataProtection = true;
  const Case cases[] = {
      {"in the circle", account(0), kZRKeychainStatusEnabled, false},
      {"not in the circle", account(1), kZRKeychainStatusDisabled, false},
      {"request pending", account(2), kZRKeychainStatusPending, false},
      {"no circle", account(3), kZRKeychainStatusDisabled, false},
      {"unknown status", account(9), kZRKeychainStatusNoAnswer, false},
      {"no primary account", CircleState{}, kZRKeychainStatusNoAnswer, true},
      {"nothing set up", std::nullopt, kZRKeychainStatusNoAnswer, true},
      {"cloud data protection, sync visible: circle not consulted", protectedVisible, kZRKeychainStatusEnabled, false},
      {"cloud data protection, sync hidden", protectedHidden, kZRKeychainStatusDisabled, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(platform::files::devicePath(platform::keychain::kCircleStatePhonePath));
    if (c.state) write(*c.state);
    auto result = ZRKeychainSyncStatusManager::queryKeychainStatus();
    EXPECT_EQ(result.code, c.code) << c.what;
    EXPECT_EQ(result.error.has_value(), c.error) << c.what;
    auto manager = ZRKeychainSyncStatusManager::initWithQueue(queue_);
    EXPECT_EQ(manager->enabled(), c.code == kZRKeychainStatusEnabled && !c.error) << c.what;
  }
  // A damaged file is an error of the circle, and not enabled.
  auto path = platform::files::devicePath(platform::keychain::kCircleStatePhonePath);
  ASSERT_TRUE(platform::files::writeAtomically(path, platform::dataFromString("{"), platform::files::DataProtection::None).ok());
  EXPECT_TRUE(ZRKeychainSyncStatusManager::queryKeychainStatus().error);
}

TEST_F(KeychainSyncStatusTest, TheFirstReadTellsNobodyAndOnlyChangesReachTheObservers) {
  write(account(0));
  manager_ = ZRKeychainSyncStatusManager::initWithQueue(queue_);
  EXPECT_TRUE(manager_->enabled()) << "read at once before the deferred query ran";
  manager_->addObserver(observer_);
  clock_.runUntilIdle();
  EXPECT_TRUE(observer_->heard.empty());

  write(account(0));  // a notice that changes nothing
  EXPECT_TRUE(observer_->heard.empty());
  write(account(2));
  EXPECT_EQ(observer_->heard, std::vector<bool>{false});
  write(account(1));
  EXPECT_EQ(observer_->heard, std::vector<bool>{false}) << "still off";
  write(account(0));
  EXPECT_EQ(observer_->heard, (std::vector<bool>{false, true}));
}

TEST_F(KeychainSyncStatusTest, AReleasedObserverIsSkippedAndARemovedOneHearsNothing) {
  write(account(0));
  start();
  auto gone = std::make_shared<Observer>();
  manager_->addObserver(gone);
  gone.reset();
  auto removed = std::make_shared<Observer>();
  manager_->addObserver(removed);
  manager_->removeObserver(removed);
  write(account(1));
  EXPECT_EQ(observer_->heard, std::vector<bool>{false});
  EXPECT_TRUE(removed->heard.empty());
}

}  // namespace
}  // namespace quellind

/*
 * Checks the key bag seam against a lock state kept under a temporary device root and lock status
 * notifications posted inside the process. The fixture builds the key bag on a serial queue, and
 * queued blocks run when a test drives the manual clock. A test can therefore place a delivery
 * before or after an observer is added, replaced or removed, or the key bag destroyed.
 */
#include "daemons/registry/seams/ZRPlatformKeyBag.h"

#include <gtest/gtest.h>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/InProcessCenter.h"

namespace quellind {
namespace {

namespace keybag = platform::keybag;
using keybag::LockState;

class PlatformKeyBagTest : public ::testing::Test {
 protected:
  void SetUp() override { center_ = platform::notify::useInProcess(); }
  void TearDown() override {
    // The key bag goes first, while its notification center is still installed; the clock then
    // drains the blocks left on the queue, and after that the center is taken away.
    keyBag_.reset();
    clock_.runUntilIdle();
    platform::notify::setCenter(nullptr);
  }
  void postLockStatus() {
    platform::notify::post(keybag::kLockStatusNotification);
    clock_.runUntilIdle();
  }

  platform::testing::TemporaryDeviceRoot root_{"platform-key-bag"};
  platform::dispatch::testing::ManualClock clock_;
  std::shared_ptr<platform::notify::InProcessCenter> center_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.registry");
  // Built from queue_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::unique_ptr<ZRPlatformKeyBag> keyBag_ = std::make_unique<ZRPlatformKeyBag>(queue_);
};

TEST_F(PlatformKeyBagTest, AnswersWhatTheKeyBagSaysAtEachQuestion) {
  // No state file: a phone without a lock state to keep.
  EXPECT_TRUE(keyBag_->isUnlockedSinceBoot());

  struct Step {
    const char* what;
    std::function<platform::Status()> change;
    bool unlockedSinceBoot;
  };
  // The steps share one state, so their order matters: the unlock in the third is why the fourth,
  // locked again, still answers true, until the next boot clears it.
  const Step steps[] = {
      {"just booted", [] { return keybag::simulateBoot(); }, false},
      {"still locked", [] { return keybag::setLockState(LockState::Locked); }, false},
      {"first unlock", [] { return keybag::setLockState(LockState::Unlocked); }, true},
      {"locked again after the first unlock", [] { return keybag::setLockState(LockState::Locked); }, true},
      {"booted again", [] { return keybag::simulateBoot(); }, false},
      {"no passcode", [] { return keybag::setState({LockState::NoPasscode, true}); }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.change().ok());
    EXPECT_EQ(keyBag_->isUnlockedSinceBoot(), step.unlockedSinceBoot);
  }

  // A state file that cannot be read keeps protected data shut.
  ASSERT_TRUE(platform::files::writeAtomically(keybag::stateFilePath(), platform::dataFromString("{"),
                                               platform::files::DataProtection::None)
                  .ok());
  // The step before answered true, so a false here has to come from reading the broken file anew.
  // A missing file answered true at the start.
  EXPECT_FALSE(keyBag_->isUnlockedSinceBoot());
}

TEST_F(PlatformKeyBagTest, TheObserverHearsEachLockStatusPostOnTheQueueUntilRemoved) {
  postLockStatus();  // before any observer: nobody to tell

  int first = 0;
  bool onQueue = true;
  queue_->async([&] {
    keyBag_->addLockStatusObserver([&] {
      ++first;
      onQueue = onQueue && queue_->isCurrent();
    });
  });
  clock_.runUntilIdle();
  EXPECT_EQ(first, 0);
  postLockStatus();
  postLockStatus();
  EXPECT_EQ(first, 2);
  // onQueue starts out true and would stay so without a call; the count of 2 gives it meaning.
  EXPECT_TRUE(onQueue);

  // A second observer takes the place of the first.
  int second = 0;
  queue_->async([&] { keyBag_->addLockStatusObserver([&] { ++second; }); });
  clock_.runUntilIdle();
  postLockStatus();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);

  queue_->async([&] { keyBag_->removeLockStatusObserver(); });
  clock_.runUntilIdle();
  postLockStatus();
  EXPECT_EQ(second, 1);
  // Removing again, and the destructor after it, have nothing left to end.
  keyBag_->removeLockStatusObserver();
}

TEST_F(PlatformKeyBagTest, ANotificationPostedBeforeTheDestructorIsNotDeliveredAfterIt) {
  int calls = 0;
  queue_->async([&] { keyBag_->addLockStatusObserver([&] { ++calls; }); });
  clock_.runUntilIdle();
  platform::notify::post(keybag::kLockStatusNotification);
  // The clock has not run since the post, so the delivery is still pending when the key bag goes.
  // Draining the queue first would make it an ordinary delivery.
  keyBag_.reset();
  clock_.runUntilIdle();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace quellind

// The state timer on the virtual clock: suspend and resume keep the time spent, the
// extended-timers preference doubles it, it never fires early and never twice.
#include <gtest/gtest.h>

#include "daemons/registry/pairing/ZRStateTimer.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"

namespace quellind::pairing {
namespace {

// Each test arms a timer on the registry daemon queue, moves the manual clock by hand and reads
// fired_, which counts runs of the block and so tells an expiry that reached its owner from one
// that only set the timer's own fired() flag. Members are built in the order declared and
// destroyed in reverse, so the clock and the temporary root exist before the queue is obtained and
// outlive the fixture's hold on it.
class StateTimerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ZRStateTimer> make(double seconds) {
    auto timer = ZRStateTimer::initWithDurationWithNameWithQueue(seconds, "enablingDaemons", queue_);
    // The block captures the fixture by raw pointer, so it must not run once the test body's
    // fixture is gone.
    timer->setBlock([this] { ++fired_; });
    return timer;
  }

  platform::dispatch::testing::ManualClock clock_{1'800'000'000.0};
  platform::testing::TemporaryDeviceRoot root_{"state-timer"};
  std::shared_ptr<ZRQueue> queue_ = ZRQueue::registryDaemonQueue();
  int fired_ = 0;
};

TEST_F(StateTimerTest, FiresOnceWhenDueAndNeverEarly) {
  auto timer = make(10);
  timer->resume();
  ASSERT_TRUE(timer->timer());
  EXPECT_EQ(timer->timer()->serviceIdentifier(), "com.orvek.quellind.stateTimer.enablingDaemons");
  EXPECT_EQ(timer->timer()->minimumEarlyFireProportion(), 1.0);
  // 9.999 s and then 0.001 s land on either side of the 10 s deadline.
  clock_.advance(9.999);
  EXPECT_EQ(fired_, 0);
  clock_.advance(0.001);
  EXPECT_EQ(fired_, 1);
  EXPECT_TRUE(timer->fired());
  EXPECT_EQ(timer->remaining(), 0);
  EXPECT_FALSE(timer->isRunning());

  platform::log::CaptureSink capture;
  // A fired timer cannot be armed again: the resume is only logged, and 60 more seconds leave the
  // count at 1.
  timer->resume();
  EXPECT_TRUE(capture.containsFormat("ignoring timer resume request for %@ because timer has fired"));
  clock_.advance(60);
  EXPECT_EQ(fired_, 1);
}

TEST_F(StateTimerTest, SuspendKeepsTheRestAndResumeCountsOnlyThat) {
  auto timer = make(10);
  timer->resume();
  clock_.advance(4);
  platform::log::CaptureSink capture;
  timer->suspend();
  EXPECT_DOUBLE_EQ(timer->remaining(), 6);
  EXPECT_FALSE(timer->isRunning());
  timer->suspend();
  EXPECT_TRUE(capture.containsFormat("ignoring timer suspend request for %@ because not running"));
  // Time spent suspended does not count: after 4 of 10 s, 6 s are still left when these 1000 s
  // have passed, and the next wake timer is set for 6, not 10.
  clock_.advance(1000);
  EXPECT_EQ(fired_, 0);
  timer->resume();
  EXPECT_EQ(timer->timer()->interval(), 6);
  EXPECT_TRUE(capture.containsFormat("resuming %@ timer after %1.1f seconds"));
  timer->resume();
  EXPECT_TRUE(capture.containsFormat("ignoring timer resume request for %@ because not suspended"));
  clock_.advance(6);
  EXPECT_EQ(fired_, 1);
}

TEST_F(StateTimerTest, ExtendedPairingTimersDoubleTheDuration) {
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue("extendedPairingTimers", platform::Value(true), "com.orvek.VeskRegistry")
                  .ok());
  auto timer = make(10);
  // The doubling shows before any resume, in both the duration and what remains; requestedDuration
  // keeps the caller's 10.
  EXPECT_EQ(timer->duration(), 20);
  EXPECT_EQ(timer->remaining(), 20);
  EXPECT_EQ(timer->requestedDuration(), 10);
}

// The wake timer is delivered late (the queue was busy): a suspend then finds the time
// already over and delivers the expiry itself.
TEST_F(StateTimerTest, ASuspendPastTheDueTimeFiresAtOnce) {
  auto timer = make(10);
  timer->resume();
  // Holding the queue keeps the wake due at 10 s from being handled while the clock moves to 12.
  // The suspend must come before runUntilIdle, or the late wake would deliver the expiry first.
  queue_->suspend();
  clock_.advance(12);
  queue_->resume();
  timer->suspend();
  clock_.runUntilIdle();
  EXPECT_EQ(fired_, 1) << "fired by the suspend, and only once";
  EXPECT_TRUE(timer->fired());
}

TEST_F(StateTimerTest, AnInvalidatedTimerRunsNothingButAQueuedExpiryStillMarksItFired) {
  auto timer = make(10);
  timer->resume();
  timer->fire();  // an expiry already on its way
  // The expiry is still queued here, so dropping the block now keeps fired_ at 0, although fired()
  // turns true once the queue drains. A true fired() therefore does not prove that the block ran.
  timer->invalidate();
  clock_.runUntilIdle();
  EXPECT_EQ(fired_, 0);
  EXPECT_TRUE(timer->fired());
  EXPECT_FALSE(timer->block());
}

TEST_F(StateTimerTest, DescriptionShowsWhatIsLeftWhileRunning) {
  auto timer = make(10);
  timer->resume();
  clock_.advance(2.5);
  // 10 - 2.5 = 7.5 is worked out while the timer runs; suspending keeps that figure and changes
  // only the running flag.
  EXPECT_EQ(timer->description(), "ZRStateTimer: name=enablingDaemons duration=10.0 remaining=7.5 running=YES");
  timer->suspend();
  EXPECT_EQ(timer->description(), "ZRStateTimer: name=enablingDaemons duration=10.0 remaining=7.5 running=NO");
}

}  // namespace
}  // namespace quellind::pairing

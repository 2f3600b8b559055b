// Timers, after(), persistent timers, waits and descriptor sources on the virtual clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/ManualClock.h"

namespace platform::dispatch {
namespace {

using testing::ManualClock;

// Each test gets its own virtual clock, one serial queue and one log, and moves time by hand. The
// clock is declared first, so it exists before the queue is created and is destroyed after the log
// and the queue.
class TimerTest : public ::testing::Test {
 protected:
  // The argument is the Unix time at which elapsed() reads 0, so absolute dates in the tests are
  // this number plus the elapsed seconds.
  ManualClock clock{1'700'000'000.0};
  std::shared_ptr<Queue> queue = Queue::serial("test.timers");
  std::vector<std::string> log;

  Block record(std::string entry) {
    return [this, entry] { log.push_back(entry + "@" + std::to_string(clock.elapsed())); };
  }
};

TEST_F(TimerTest, OneShotFiresAtItsDeadlineAndNotBefore) {
  auto timer = TimerSource::create(queue);
  timer->setEventHandler(record("fired"));
  timer->scheduleOnce(10.0, /*leeway*/ 5.0);
  timer->start();
  // One nanosecond short of the deadline; the next advance supplies exactly that nanosecond.
  clock.advance(9.999999999);
  EXPECT_TRUE(log.empty()) << "never early, whatever the leeway";
  clock.advance(0.000000001);
  EXPECT_EQ(log, std::vector<std::string>{"fired@" + std::to_string(10.0)});
  clock.advance(100);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(TimerTest, TimerDoesNothingUntilStarted) {
  auto timer = TimerSource::create(queue);
  timer->setEventHandler(record("fired"));
  timer->scheduleOnce(1.0);
  clock.advance(5);
  EXPECT_TRUE(log.empty());
  timer->start();
  // Advancing by 0 leaves the time alone but still delivers what is already due.
  clock.advance(0);
  EXPECT_EQ(log.size(), 1u) << "a deadline that passed before start fires at start";
}

TEST_F(TimerTest, RepeatingTimerKeepsItsPeriod) {
  auto timer = TimerSource::create(queue);
  int fires = 0;
  std::vector<double> times;
  timer->setEventHandler([&] {
    ++fires;
    times.push_back(clock.elapsed());
  });
  timer->scheduleRepeating(1.0, 2.5);
  timer->start();
  clock.advance(8.5);
  // The first deadline is 1.0 and each later one adds 2.5, so the fourth is 1.0 + 3 * 2.5 = 8.5.
  // The advance ends exactly there, which shows that a deadline equal to the new time counts as
  // due.
  EXPECT_EQ(times, (std::vector<double>{1.0, 3.5, 6.0, 8.5}));
  timer->cancel();
  clock.advance(10);
  EXPECT_EQ(fires, 4);
}

TEST_F(TimerTest, RescheduleReplacesTheDeadline) {
  auto timer = TimerSource::create(queue);
  timer->setEventHandler(record("fired"));
  timer->scheduleOnce(10);
  timer->start();
  clock.advance(5);
  // The delay counts from now, 5 s, so the deadline moves from 10 to 15. The following advance to
  // 14 passes the old deadline and must stay silent.
  timer->scheduleOnce(10);
  clock.advance(9);
  EXPECT_TRUE(log.empty());
  clock.advance(1);
  EXPECT_EQ(log, std::vector<std::string>{"fired@" + std::to_string(15.0)});
}

TEST_F(TimerTest, TimersDueTogetherFireInCreationOrder) {
  auto first = TimerSource::create(queue);
  // A different queue for the second timer shows that the order holds across queues, not just
  // within one.
  auto second = TimerSource::create(Queue::serial("test.other"));
  auto third = TimerSource::create(queue);
  // Armed in another order than created.
  third->setEventHandler(record("third"));
  third->scheduleOnce(3);
  third->start();
  second->setEventHandler(record("second"));
  second->scheduleOnce(3);
  second->start();
  first->setEventHandler(record("first"));
  first->scheduleOnce(3);
  first->start();
  // Created last but due first: the deadline decides before creation order does.
  queue->after(2, record("earlier"));
  clock.advance(3);
  std::string at3 = std::to_string(3.0);
  EXPECT_EQ(log, (std::vector<std::string>{"earlier@" + std::to_string(2.0), "first@" + at3, "second@" + at3,
                                           "third@" + at3}));
}

TEST_F(TimerTest, WorkQueuedByAFiredTimerRunsBeforeTheNextTimer) {
  queue->after(1, [&] {
    log.push_back("timer 1");
    // Both timers are due at the same instant, so this block competes with timer 2 and has to come
    // out ahead of it.
    queue->async(record("queued by timer 1"));
  });
  queue->after(1, record("timer 2"));
  clock.advance(1);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "timer 1");
  // The entry carries a time stamp; its first 17 characters are exactly the text "queued by timer
  // 1".
  EXPECT_EQ(log[1].substr(0, 17), "queued by timer 1");
}

TEST_F(TimerTest, CancelHandlerRunsOnceWhetherOrNotTheTimerFired) {
  int cancels = 0;
  auto fired = TimerSource::create(queue);
  fired->setEventHandler(record("fired"));
  fired->setCancelHandler([&] {
    EXPECT_TRUE(queue->isCurrent());
    ++cancels;
  });
  fired->scheduleOnce(1);
  fired->start();
  clock.advance(1);
  fired->cancel();
  // The second cancel must not bring a second handler call.
  fired->cancel();
  clock.runUntilIdle();
  EXPECT_EQ(cancels, 1);

  auto neverStarted = TimerSource::create(queue);
  neverStarted->setCancelHandler([&] { ++cancels; });
  neverStarted->cancel();
  clock.runUntilIdle();
  EXPECT_EQ(cancels, 2);
  // The one entry is from the first timer's firing; cancelling added nothing to the log.
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(TimerTest, CancelDropsAnEventAlreadyQueued) {
  auto timer = TimerSource::create(queue);
  timer->setEventHandler(record("fired"));
  timer->scheduleOnce(1);
  timer->start();
  // Suspending the queue separates expiry from delivery, so that cancel() can come between the
  // two.
  queue->suspend();
  clock.advance(1);  // the event is queued behind the suspension
  timer->cancel();
  queue->resume();
  clock.runUntilIdle();
  EXPECT_TRUE(log.empty());
}

TEST_F(TimerTest, DroppingTheLastReferenceCancels) {
  bool cancelled = false;
  auto timer = TimerSource::create(queue);
  timer->setEventHandler(record("fired"));
  timer->setCancelHandler([&] { cancelled = true; });
  timer->scheduleRepeating(1, 1);
  timer->start();
  // The handlers hold no reference to the timer, so this really is the last one. A handler that
  // captured the shared pointer could keep its own timer alive.
  timer.reset();
  clock.advance(5);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(cancelled);
}

TEST_F(TimerTest, AfterWithZeroOrNegativeDelayRunsWithoutTimePassing) {
  queue->after(0, record("zero"));
  queue->after(-3, record("negative"));
  // Minus infinity is treated like any other past delay, while plus infinity never runs. The three
  // blocks keep the order in which they were submitted.
  queue->after(-std::numeric_limits<double>::infinity(), record("minus infinity"));
  clock.runUntilIdle();
  std::string at0 = std::to_string(0.0);
  EXPECT_EQ(log, (std::vector<std::string>{"zero@" + at0, "negative@" + at0, "minus infinity@" + at0}));
}

TEST_F(TimerTest, AfterTruncatesToWholeNanoseconds) {
  queue->after(1.9999999999, record("due"));  // 1'999'999'999.9 ns → 1'999'999'999 ns
  // This stops at 1'999'999'998 ns, one short of the truncated deadline. Had the delay been
  // rounded up to 2'000'000'000 ns, the log would still be empty after the next step.
  clock.advance(1.999999998);
  EXPECT_TRUE(log.empty());
  clock.advance(0.000000001);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(TimerTest, AfterWithADelayThatCannotBeRepresentedNeverRuns) {
  // 1e300 seconds is finite, but its count of nanoseconds is far beyond a 64-bit integer.
  for (double delay : {std::numeric_limits<double>::infinity(), std::nan(""), 1e300}) {
    queue->after(delay, record("never"));
  }
  // No timer may be armed at all; a far-off deadline would show up here even if no test ever
  // reached it.
  EXPECT_FALSE(clock.nextTimerIn().has_value());
  clock.advance(1e9);
  EXPECT_TRUE(log.empty());
}

TEST_F(TimerTest, AfterOnASuspendedQueueRunsOnResume) {
  queue->suspend();
  queue->after(2, record("late"));
  clock.advance(10);
  EXPECT_TRUE(log.empty());
  queue->resume();
  clock.runUntilIdle();
  // The stamp is 10, the time of the resume, although the block fell due at 2.
  EXPECT_EQ(log, std::vector<std::string>{"late@" + std::to_string(10.0)});
}

TEST_F(TimerTest, DateAndClockFollowTheVirtualClock) {
  EXPECT_DOUBLE_EQ(platform::Date::now().unixTime(), 1'700'000'000.0);
  std::int64_t before = nowNanoseconds();
  clock.advance(90);
  EXPECT_DOUBLE_EQ(platform::Date::now().unixTime(), 1'700'000'090.0);
  EXPECT_EQ(nowNanoseconds() - before, 90'000'000'000);
}

// ---- persistent timers ----------------------------------------------------------------

TEST_F(TimerTest, PersistentTimerFiresOnItsQueueNeverEarlyAndOnce) {
  int fires = 0;
  auto timer = PersistentTimer::create(1140, "com.example.lockout", [&] {
    EXPECT_TRUE(queue->isCurrent());
    ++fires;
  });
  // With the proportion at 1.0 the timer may not fire even a millisecond before its 1140 s are up.
  timer->setMinimumEarlyFireProportion(1.0);
  EXPECT_FALSE(timer->isValid());
  timer->schedule(queue);
  EXPECT_TRUE(timer->isValid());
  EXPECT_DOUBLE_EQ(timer->fireDate()->unixTime(), 1'700'001'140.0);
  clock.advance(1139.999);
  EXPECT_EQ(fires, 0);
  clock.advance(0.001);
  EXPECT_EQ(fires, 1);
  // Validity spans only the time from schedule() to the single firing.
  EXPECT_FALSE(timer->isValid());
  clock.advance(5000);
  EXPECT_EQ(fires, 1);
}

TEST_F(TimerTest, PersistentTimerInvalidatedOrDroppedDoesNotFire) {
  int fires = 0;
  auto invalidated = PersistentTimer::create(10, "com.example.a", [&] { ++fires; });
  invalidated->schedule(queue);
  auto dropped = PersistentTimer::create(10, "com.example.b", [&] { ++fires; });
  dropped->schedule(queue);
  // Released well before its deadline, whereas the other timer is invalidated only after it has
  // expired.
  dropped.reset();
  // Expiry already queued behind a suspension when the timer is invalidated.
  queue->suspend();
  clock.advance(10);
  invalidated->invalidate();
  queue->resume();
  clock.advance(10);
  EXPECT_EQ(fires, 0);
  EXPECT_FALSE(invalidated->isValid());
}

TEST_F(TimerTest, PersistentTimerScheduledAgainCountsFromTheNewStart) {
  int fires = 0;
  auto timer = PersistentTimer::create(10, "com.example.state", [&] { ++fires; });
  timer->schedule(queue);
  clock.advance(6);
  // Scheduling again at 6 s moves the expiry from 10 to 16. The advance to 15 therefore passes the
  // old expiry without a call, and one more second brings the only one.
  timer->schedule(queue);
  clock.advance(9);
  EXPECT_EQ(fires, 0);
  clock.advance(1);
  EXPECT_EQ(fires, 1);
}

// ---- waits ----------------------------------------------------------------------------

TEST_F(TimerTest, SemaphoreWaitEndsWhenATimerSignalsIt) {
  Semaphore semaphore;
  // The block captures a copy, so this works only because copies of a Semaphore share one count.
  // Nothing here advances the clock: wait() itself moves virtual time on to the timer at 10 s.
  queue->after(10, [semaphore]() mutable { semaphore.signal(); });
  EXPECT_TRUE(semaphore.wait(30));
  EXPECT_DOUBLE_EQ(clock.elapsed(), 10.0);
}

TEST_F(TimerTest, SemaphoreWaitTimesOutInVirtualTime) {
  Semaphore semaphore;
  queue->after(40, [semaphore]() mutable { semaphore.signal(); });
  EXPECT_FALSE(semaphore.wait(30));
  EXPECT_DOUBLE_EQ(clock.elapsed(), 30.0);
  EXPECT_FALSE(semaphore.wait(0)) << "a zero time-out only tries";
  // This wait starts at 30 and could last until 40.5; the signal at 40 ends it early.
  EXPECT_TRUE(semaphore.wait(10.5));
  EXPECT_DOUBLE_EQ(clock.elapsed(), 40.0);
}

TEST_F(TimerTest, SemaphoreCountsSignals) {
  // The initial count of 1 and one signal allow two waits; the third finds nothing left.
  Semaphore semaphore(1);
  semaphore.signal();
  EXPECT_TRUE(semaphore.wait(0));
  EXPECT_TRUE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(0));
}

TEST_F(TimerTest, GroupNotifiesAndWaitsUnderVirtualTime) {
  Group group;
  auto other = Queue::serial("test.other");
  group.async(queue, record("a"));
  group.enter();
  other->after(20, [group]() mutable { group.leave(); });
  group.notify(queue, record("all done"));
  // Block "a" runs during this wait, but the enter() is still open until the leave() at 20 s, so
  // the wait uses up its 5 s and the notification stays back.
  EXPECT_FALSE(group.wait(5));
  EXPECT_DOUBLE_EQ(clock.elapsed(), 5.0);
  EXPECT_EQ(log, std::vector<std::string>{"a@" + std::to_string(0.0)});
  EXPECT_TRUE(group.wait(60));
  EXPECT_DOUBLE_EQ(clock.elapsed(), 20.0);
  clock.runUntilIdle();
  EXPECT_EQ(log.back(), "all done@" + std::to_string(20.0));

  group.notify(queue, record("empty group"));
  clock.runUntilIdle();
  EXPECT_EQ(log.back(), "empty group@" + std::to_string(20.0)) << "an empty group notifies at once";
}

class TimerDeathTest : public TimerTest {
 protected:
  // In this style the child process runs the test binary afresh up to the death statement instead
  // of continuing from a plain fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TimerDeathTest, WaitsThatCouldNeverEndAbort) {
  Semaphore semaphore;
  // No time-out is given and no timer is pending, so nothing could ever signal.
  EXPECT_DEATH(semaphore.wait(), "Semaphore::wait would wait forever");
  Group group;
  group.enter();
  EXPECT_DEATH(group.wait(), "Group::wait would wait forever");
}

TEST_F(TimerDeathTest, LeaveWithoutEnterAborts) {
  Group group;
  EXPECT_DEATH(group.leave(), "Group::leave without a matching enter");
}

TEST_F(TimerDeathTest, RepeatingTimerDuringAnEndlessWaitFailsInsteadOfHanging) {
  // A repeating timer always offers a next event, so the wait never runs out of work to try. The
  // limit on steps is what ends it, with a different message from the idle case.
  clock.setStepLimit(10'000);
  auto timer = TimerSource::create(queue);
  timer->setEventHandler([] {});
  timer->scheduleRepeating(1, 1);
  timer->start();
  Semaphore semaphore;
  EXPECT_DEATH(semaphore.wait(), "Semaphore::wait: still busy after");
}

// ---- descriptors and signals ----------------------------------------------------------

class PipeTest : public TimerTest {
 protected:
  // -1 marks an end that is not open, and TearDown skips it.
  int fds[2] = {-1, -1};
  void SetUp() override { ASSERT_EQ(::pipe(fds), 0); }
  void TearDown() override {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

TEST_F(PipeTest, ReadSourceFiresWhileReadableAndStopsOnCancel) {
  auto source = ReadSource::create(fds[0], queue);
  std::string received;
  bool cancelled = false;
  source->setEventHandler([&] {
    char c;
    if (::read(fds[0], &c, 1) == 1) received += c;  // one byte per event: level-triggered
  });
  source->setCancelHandler([&] {
    cancelled = true;
    ::close(fds[0]);
    // Without this, TearDown would close the same number again, by then perhaps belonging to
    // another descriptor.
    fds[0] = -1;
  });
  source->start();
  // The pipe is still empty, so the source has nothing to deliver.
  EXPECT_EQ(clock.runUntilIdle(), 0u);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  clock.runUntilIdle();
  EXPECT_EQ(received, "abc");
  source->cancel();
  // The write has to succeed, so the read end must still be open here; it is closed by the cancel
  // handler, and writing to a pipe without a reader gives SIGPIPE or EPIPE.
  ASSERT_EQ(::write(fds[1], "d", 1), 1);
  clock.runUntilIdle();
  EXPECT_EQ(received, "abc");
  EXPECT_TRUE(cancelled);
}

TEST_F(PipeTest, RunUntilWaitsForADescriptorInRealTime) {
  auto source = ReadSource::create(fds[0], queue);
  bool readable = false;
  source->setEventHandler([&] {
    char c;
    readable = ::read(fds[0], &c, 1) == 1;
  });
  source->start();
  // Another thread stands in for another process.
  std::thread writer([this] { ASSERT_EQ(::write(fds[1], "x", 1), 1); });
  EXPECT_TRUE(clock.runUntil([&] { return readable; }, 30));
  writer.join();
  // The wait used real time only; the virtual clock did not move.
  EXPECT_DOUBLE_EQ(clock.elapsed(), 0.0);
}

TEST_F(TimerTest, SignalSourceDeliversOnItsQueue) {
  auto source = SignalSource::create(SIGUSR1, queue);
  int events = 0;
  source->setEventHandler([&] { ++events; });
  source->start();
  ::raise(SIGUSR1);
  ::raise(SIGUSR1);
  clock.runUntilIdle();
  EXPECT_EQ(events, 1) << "deliveries before the handler runs make one event";
  ::raise(SIGUSR1);
  clock.runUntilIdle();
  EXPECT_EQ(events, 2);
  source->cancel();
  // Passing no new action makes sigaction only report the present one.
  struct sigaction current {};
  ::sigaction(SIGUSR1, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL) << "the previous disposition is back";
}

}  // namespace
}  // namespace platform::dispatch

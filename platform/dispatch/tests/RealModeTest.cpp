// Real mode: worker threads, the event thread and the main loop. Every wait has a
// generous time-out and ends as soon as the work has happened; nothing sleeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/ManualClock.h"

namespace platform::dispatch {
namespace {

constexpr double kGenerous = 30.0;

TEST(RealModeTest, SerialQueueKeepsOrderAcrossWorkerThreads) {
  auto parent = Queue::serial("real.parent");
  auto a = Queue::serial("real.a", QoS::Utility, parent);
  auto b = Queue::serial("real.b", QoS::UserInitiated, parent);
  std::vector<int> order;  // touched only on `parent`
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  Semaphore done;
  constexpr int kCount = 2000;
  for (int i = 0; i < kCount; ++i) {
    auto& q = (i % 3 == 0) ? parent : (i % 3 == 1 ? a : b);
    q->async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
      if (i == kCount - 1) done.signal();
    });
  }
  ASSERT_TRUE(done.wait(kGenerous));
  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[i] = i;
  parent->sync([&] { EXPECT_EQ(order, expected); });
  EXPECT_FALSE(overlapped);
}

TEST(RealModeTest, SyncFromManyThreadsRunsOnTheQueue) {
  auto q = Queue::serial("real.sync");
  int counter = 0;  // touched only on q
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (i % 2) {
          q->async([&] { ++counter; });
        } else {
          q->sync([&] {
            EXPECT_TRUE(q->isCurrent());
            ++counter;
          });
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  int seen = 0;
  q->sync([&] { seen = counter; });
  EXPECT_EQ(seen, 8 * 500);
}

TEST(RealModeTest, SyncFromAWorkerToABusyQueueHandsOver) {
  auto busy = Queue::serial("real.busy");
  auto caller = Queue::serial("real.caller");
  Semaphore release;
  Semaphore done;
  busy->async([&] { ASSERT_TRUE(release.wait(kGenerous)); });
  caller->async([&] {
    release.signal();
    bool inside = false;
    busy->sync([&] { inside = busy->isCurrent() && caller->isCurrent(); });
    EXPECT_TRUE(inside) << "the caller's queue still counts as current inside its sync";
    done.signal();
  });
  ASSERT_TRUE(done.wait(kGenerous));
}

TEST(RealModeTest, RunIfIdleRunsOnTheCallingThreadOnlyWhileNoWorkerRunsTheQueue) {
  auto q = Queue::serial("real.idle");
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  EXPECT_TRUE(q->runIfIdle([&] {
    ranOn = std::this_thread::get_id();
    EXPECT_TRUE(q->isCurrent());
  }));
  EXPECT_EQ(ranOn, caller);
  bool ranMain = false;
  EXPECT_FALSE(Queue::main()->runIfIdle([&] { ranMain = true; })) << "the main queue's blocks are the main thread's";
  EXPECT_FALSE(ranMain);

  // A worker holds the queue: the caller is refused at once rather than made to wait.
  Semaphore started;
  Semaphore release;
  Semaphore done;
  q->async([&] {
    started.signal();
    ASSERT_TRUE(release.wait(kGenerous));
  });
  ASSERT_TRUE(started.wait(kGenerous));
  bool ran = false;
  EXPECT_FALSE(q->runIfIdle([&] { ran = true; }));
  release.signal();
  q->async([&] { done.signal(); });
  ASSERT_TRUE(done.wait(kGenerous));
  EXPECT_FALSE(ran);
}

TEST(RealModeTest, RunIfIdleFromManyThreadsKeepsTheQueueSerial) {
  auto q = Queue::serial("real.idle.many");
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  int counter = 0;  // touched only on q
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto block = [&] {
          if (running.fetch_add(1) != 0) overlapped = true;
          ++counter;
          running.fetch_sub(1);
        };
        if (!q->runIfIdle(block)) q->async(block);
      }
    });
  }
  for (auto& t : threads) t.join();
  int seen = 0;
  q->sync([&] { seen = counter; });
  EXPECT_EQ(seen, 6 * 500);
  EXPECT_FALSE(overlapped);
}

TEST(RealModeTest, GlobalQueueRunsBlocksConcurrently) {
  // Each block waits for the other: this finishes only if both run at once.
  Semaphore first;
  Semaphore second;
  Group group;
  std::atomic<int> met{0};
  group.async(Queue::global(QoS::Default), [&] {
    first.signal();
    if (second.wait(kGenerous)) ++met;
  });
  group.async(Queue::global(QoS::Default), [&] {
    second.signal();
    if (first.wait(kGenerous)) ++met;
  });
  ASSERT_TRUE(group.wait(kGenerous));
  EXPECT_EQ(met.load(), 2);
}

TEST(RealModeTest, PoolGrowsPastBlockedWorkers) {
  // More blocks wait than the pool has base workers; the block that releases them can
  // still run because blocked workers let the pool grow.
  constexpr int kWaiters = 24;
  Semaphore gate;
  Group group;
  std::atomic<int> released{0};
  for (int i = 0; i < kWaiters; ++i) {
    group.async(Queue::global(QoS::Utility), [&] {
      if (gate.wait(kGenerous)) ++released;
    });
  }
  Queue::global(QoS::Utility)->async([&] {
    for (int i = 0; i < kWaiters; ++i) gate.signal();
  });
  ASSERT_TRUE(group.wait(kGenerous));
  EXPECT_EQ(released.load(), kWaiters);
}

TEST(RealModeTest, TimersAndAfterFireOnTheirQueue) {
  auto q = Queue::serial("real.timers");
  Semaphore fired;
  std::int64_t start = nowNanoseconds();
  std::atomic<std::int64_t> at{0};
  q->after(0.02, [&] {
    EXPECT_TRUE(q->isCurrent());
    at = nowNanoseconds();
    fired.signal();
  });
  ASSERT_TRUE(fired.wait(kGenerous));
  EXPECT_GE(at.load() - start, 20'000'000) << "never early";

  auto timer = TimerSource::create(q);
  std::atomic<int> ticks{0};
  Semaphore cancelled;
  timer->setEventHandler([&] {
    if (++ticks == 3) fired.signal();
  });
  timer->setCancelHandler([&] { cancelled.signal(); });
  timer->scheduleRepeating(0.001, 0.001);
  timer->start();
  ASSERT_TRUE(fired.wait(kGenerous));
  timer->cancel();
  ASSERT_TRUE(cancelled.wait(kGenerous));
  int after = ticks.load();
  q->sync([] {});
  EXPECT_EQ(ticks.load(), after) << "no event after the cancel handler";
}

TEST(RealModeTest, PersistentTimerFiresOnItsQueue) {
  auto q = Queue::serial("real.persistent");
  Semaphore fired;
  auto timer = PersistentTimer::create(0.01, "com.example.real", [&] {
    EXPECT_TRUE(q->isCurrent());
    fired.signal();
  });
  timer->setMinimumEarlyFireProportion(1.0);
  timer->schedule(q);
  ASSERT_TRUE(fired.wait(kGenerous));
  EXPECT_FALSE(timer->isValid());
}

TEST(RealModeTest, ReadAndSignalSourcesDeliverOnTheirQueue) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto q = Queue::serial("real.sources");
  Semaphore readable;
  Semaphore closed;
  auto reader = ReadSource::create(fds[0], q);
  reader->setEventHandler([&] {
    char buffer[16];
    if (::read(fds[0], buffer, sizeof buffer) > 0) readable.signal();
  });
  reader->setCancelHandler([&] {
    ::close(fds[0]);
    closed.signal();
  });
  reader->start();
  ASSERT_EQ(::write(fds[1], "hi", 2), 2);
  ASSERT_TRUE(readable.wait(kGenerous));
  ASSERT_EQ(::write(fds[1], "again", 5), 5);
  ASSERT_TRUE(readable.wait(kGenerous)) << "watched again after the handler";
  reader->cancel();
  ASSERT_TRUE(closed.wait(kGenerous));
  ::close(fds[1]);

  Semaphore caught;
  auto signals = SignalSource::create(SIGUSR2, q);
  signals->setEventHandler([&] { caught.signal(); });
  signals->start();
  ::raise(SIGUSR2);
  ASSERT_TRUE(caught.wait(kGenerous));
  signals->cancel();
}

// A handler that leaves bytes unread is called again until none are left, and one that
// cancels its source while bytes are left is not called again.
TEST(RealModeTest, AReadSourceIsCalledAgainWhileReadableAndNotAfterItsCancel) {
  struct Case {
    const char* name;
    int cancelAfter;  // 0: never
  };
  const Case cases[] = {{"drained a byte at a time", 0}, {"cancelled half way", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto q = Queue::serial("real.partial-reads");
    std::atomic<int> calls{0};
    Semaphore drained;
    Semaphore closed;
    std::shared_ptr<ReadSource> reader = ReadSource::create(fds[0], q);
    ReadSource* raw = reader.get();
    reader->setEventHandler([&, raw] {
      char byte;
      if (::read(fds[0], &byte, 1) != 1) return;
      int n = ++calls;
      if (n == 50) drained.signal();
      if (n == c.cancelAfter) raw->cancel();
    });
    reader->setCancelHandler([&] {
      ::close(fds[0]);
      closed.signal();
    });
    char bytes[50] = {};
    ASSERT_EQ(::write(fds[1], bytes, sizeof bytes), 50);
    reader->start();
    if (c.cancelAfter == 0) {
      ASSERT_TRUE(drained.wait(kGenerous));
      reader->cancel();
    }
    ASSERT_TRUE(closed.wait(kGenerous));
    q->sync([] {});
    EXPECT_EQ(calls.load(), c.cancelAfter == 0 ? 50 : c.cancelAfter);
    ::close(fds[1]);
  }
}

TEST(RealModeTest, MainQueueRunsOnTheThreadThatRunsMain) {
  auto worker = Queue::serial("real.worker");
  std::thread::id mainThread = std::this_thread::get_id();
  std::vector<int> order;
  worker->async([&] {
    Queue::main()->async([&] { order.push_back(1); });
    Queue::main()->async([&] {
      order.push_back(2);
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
      EXPECT_TRUE(Queue::main()->isCurrent());
      // A sync to the main queue from another thread is served by this loop.
      worker->async([&] {
        Queue::main()->sync([&] { order.push_back(3); });
        stopMain();
      });
    });
  });
  runMain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The idle handler runs once after each burst of main-queue work, after every block of
// the burst (blocks it queues run before it is called again), and never while nothing runs.
TEST(RealModeTest, TheMainIdleHandlerRunsOnceAfterEachBurstOfWork) {
  auto worker = Queue::serial("real.idle");
  std::vector<std::string> log;  // main thread only
  int idles = 0;
  setMainIdleHandler([&] {
    log.push_back("idle");
    if (++idles == 1) {
      // Work queued here runs before the next idle turn.
      Queue::main()->async([&] { log.push_back("queued by idle"); });
    } else if (idles == 2) {
      // A burst from another thread while the loop sleeps.
      worker->async([&] {
        Queue::main()->async([&] {
          log.push_back("c");
          Queue::main()->async([&] {
            log.push_back("d");
            Queue::main()->async([&] { stopMain(); });
          });
        });
      });
    }
  });
  Queue::main()->async([&] { log.push_back("a"); });
  Queue::main()->async([&] { log.push_back("b"); });
  runMain();
  setMainIdleHandler({});
  // The handler is not called once the loop stops from within a block.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "idle", "queued by idle", "idle", "c", "d"}));
}

// A main block that waits for what later blocks bring serves the main queue meanwhile: the
// blocks queued before and after it run in order, an answer from another thread reaches it,
// and once the block returns the loop goes on with the rest.
TEST(RealModeTest, AMainBlockWaitingForLaterBlocksServesTheMainQueue) {
  auto worker = Queue::serial("real.nested");
  std::vector<std::string> log;  // main thread only
  bool waited = false;
  Queue::main()->async([&] {
    log.push_back("waiting");
    bool answered = false;
    worker->async([&] { Queue::main()->async([&] { log.push_back("answer"); answered = true; }); });
    Queue::main()->async([&] { log.push_back("after the answer's request"); });
    waited = runMainUntil([&] { return answered; }, kGenerous);
    log.push_back("waited");
    stopMain();
  });
  Queue::main()->async([&] { log.push_back("queued before the wait"); });
  runMain();
  EXPECT_TRUE(waited);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log.front(), "waiting");
  EXPECT_EQ(log.back(), "waited");
  // The blocks queued ahead of the answer ran first, in their order.
  const std::vector<std::string> before(log.begin() + 1, log.begin() + 3);
  EXPECT_EQ(before, (std::vector<std::string>{"queued before the wait", "after the answer's request"}));
  EXPECT_NE(std::find(log.begin(), log.end(), "answer"), log.end());
}

// A wait that nothing ends runs out its time; a stop during a wait ends it and the loop.
TEST(RealModeTest, AWaitingMainBlockEndsAtItsLimitOrAtAStop) {
  bool timedOut = true;
  Queue::main()->async([&] {
    timedOut = !runMainUntil([] { return false; }, 0.05);
    stopMain();
  });
  runMain();
  EXPECT_TRUE(timedOut);

  // The stop is the outer loop's too: runMain() returns with nobody stopping it again.
  bool stopped = false;
  Queue::main()->async([&] {
    Queue::main()->async([] { stopMain(); });
    stopped = !runMainUntil([] { return false; }, kGenerous);
  });
  runMain();
  EXPECT_TRUE(stopped);
}

TEST(RealModeTest, ManualModeLeavesRealModeIntactAndDropsWhatItLeft) {
  auto q = Queue::serial("real.switch");
  std::atomic<bool> leftoverRan{false};
  {
    testing::ManualClock clock;
    q->async([&] { leftoverRan = true; });
    q->after(1, [&] { leftoverRan = true; });
    EXPECT_FALSE(clock.isIdle());
  }
  Semaphore ran;
  q->async([&] { ran.signal(); });
  ASSERT_TRUE(ran.wait(kGenerous));
  q->sync([] {});
  EXPECT_FALSE(leftoverRan.load());
  EXPECT_FALSE(testing::ManualClock::isActive());
}

// The scheduler stays in its exit state for good: each case runs in a process of its own.
class EndWorkBeforeExitTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Run in the child: 0 when the exit state behaved, else a bit for each fault.
int faultsOfTheExitState() {
  auto q = Queue::serial("exit.running");
  Semaphore started, release;
  std::atomic<int> order{0}, blockEnded{-1}, endReturned{-1};
  q->async([&] {
    started.signal();
    release.wait();
    blockEnded = order++;
  });
  started.wait();
  std::thread ender([&] {
    endWorkBeforeExit(std::chrono::seconds(30));
    endReturned = order++;
  });
  release.signal();
  ender.join();
  std::atomic<bool> later{false}, onBusy{false}, onIdle{false};
  q->async([&] { later = true; });
  // A sync behind a block that never runs, and one on a queue of its own: neither waits.
  q->sync([&] { onBusy = true; });
  Queue::serial("exit.idle")->sync([&] { onIdle = true; });
  int faults = 0;
  if (blockEnded < 0 || blockEnded > endReturned) faults |= 1;
  if (later) faults |= 2;
  if (!onBusy || !onIdle) faults |= 4;
  return faults;
}

TEST_F(EndWorkBeforeExitTest, TheRunningBlockEndsFirstNoBlockStartsAfterAndSyncRunsOnTheCaller) {
  EXPECT_EXIT(std::_Exit(faultsOfTheExitState()), ::testing::ExitedWithCode(0), "");
}

// A block waiting outside the queues for what may never come (a daemon before any pairing)
// does not hold up the process's end: without that, the end below would wait its hour.
// Woken after the end began, it never runs the rest of its block.
int faultsOfAnOutsideWait() {
  auto q = Queue::serial("exit.outside");
  Semaphore waiting, release, resumed;
  std::atomic<bool> ranOn{false};
  q->async([&] {
    {
      OutsideWait outside;
      waiting.signal();
      release.wait();
    }
    ranOn = true;
    resumed.signal();
  });
  waiting.wait();
  endWorkBeforeExit(std::chrono::hours(1));
  release.signal();
  int faults = 0;
  // A block that ran on would signal at once; the wait is only a bound on the check.
  if (resumed.wait(0.3) || ranOn) faults |= 1;
  return faults;
}

TEST_F(EndWorkBeforeExitTest, ABlockWaitingOutsideTheQueuesDoesNotHoldUpTheEndNorRunsOnAfterIt) {
  EXPECT_EXIT(std::_Exit(faultsOfAnOutsideWait()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::dispatch

// Queues under the manual clock: order, targets, suspension, sync and its deadlock checks.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/Queue.h"

namespace platform::dispatch {
namespace {

using testing::ManualClock;

// The clock is a member, so each test has manual mode in force before its body creates a queue,
// and blocks run when the test drives the clock or calls something that runs them, such as sync.
class QueueTest : public ::testing::Test {
 protected:
  ManualClock clock;
  std::vector<std::string> log;

  // The block owns a copy of the entry but holds a bare pointer to the fixture, so it must not run
  // after the test has ended.
  Block record(std::string entry) {
    return [this, entry] { log.push_back(entry); };
  }
};

TEST_F(QueueTest, SerialQueueRunsBlocksInOrderOneAtATime) {
  auto q = Queue::serial("test.order");
  int running = 0;
  int maxRunning = 0;
  for (int i = 0; i < 5; ++i) {
    q->async([&, i] {
      // A block started inside another would raise running to 2 before the first lowered it, and
      // maxRunning would keep that 2.
      maxRunning = std::max(maxRunning, ++running);
      log.push_back(std::to_string(i));
      --running;
    });
  }
  EXPECT_TRUE(log.empty()) << "nothing runs before the test runs the queues";
  // The result counts the blocks that ran, here the five queued above.
  EXPECT_EQ(clock.runUntilIdle(), 5u);
  EXPECT_EQ(log, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(maxRunning, 1);
}

TEST_F(QueueTest, ChildQueuesInterleaveOnTheirTargetInQueueOrder) {
  auto parent = Queue::serial("test.parent");
  auto a = Queue::serial("test.a", QoS::UserInitiated, parent);
  auto b = Queue::serial("test.b", QoS::UserInitiated, parent);
  // Each block takes its place on the parent when it is queued, not when its child queue gets a
  // turn, so the expected order is exactly the order of these six calls.
  a->async(record("a1"));
  parent->async(record("p1"));
  b->async(record("b1"));
  a->async(record("a2"));
  b->async(record("b2"));
  parent->async(record("p2"));
  clock.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "p1", "b1", "a2", "b2", "p2"}));
}

TEST_F(QueueTest, BlocksOfAChildRunOnItsTarget) {
  auto parent = Queue::serial("test.parent");
  auto child = Queue::serial("test.child", QoS::Default, parent);
  auto grandchild = Queue::serial("test.grandchild", QoS::Default, child);
  bool checked = false;
  grandchild->async([&] {
    // current() names the innermost queue, while isCurrent() also holds for each target up the
    // chain: grandchild, child, parent.
    EXPECT_EQ(Queue::current(), grandchild.get());
    EXPECT_TRUE(grandchild->isCurrent());
    EXPECT_TRUE(child->isCurrent());
    EXPECT_TRUE(parent->isCurrent());
    checked = true;
  });
  parent->async([&] {
    EXPECT_TRUE(parent->isCurrent());
    EXPECT_FALSE(child->isCurrent()) << "a target does not run on the queues that target it";
  });
  EXPECT_EQ(Queue::current(), nullptr);
  EXPECT_FALSE(parent->isCurrent());
  clock.runUntilIdle();
  // The expectations above sit inside a block, and would pass unnoticed if it never ran.
  EXPECT_TRUE(checked);
}

TEST_F(QueueTest, SuspensionsAreCounted) {
  auto q = Queue::serial("test.counted");
  q->suspend();
  q->suspend();
  q->async(record("x"));
  clock.runUntilIdle();
  // The count goes from 2 to 1 here, which still holds x back; the second resume brings it to 0.
  q->resume();
  clock.runUntilIdle();
  EXPECT_TRUE(log.empty()) << "one resume for two suspensions";
  EXPECT_TRUE(q->isSuspended());
  q->resume();
  clock.runUntilIdle();
  EXPECT_EQ(log, std::vector<std::string>{"x"});
}

TEST_F(QueueTest, QueueCreatedSuspendedHoldsItsBlocksUntilResumed) {
  auto parent = Queue::serial("test.registry");
  // The gate starts with one suspension already counted, so a single resume opens it without any
  // suspend call.
  auto gate = Queue::serial("test.firstUnlock", QoS::UserInitiated, parent, InitialState::Suspended);
  gate->async(record("g1"));
  parent->async(record("p1"));
  gate->async(record("g2"));
  parent->async(record("p2"));
  clock.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"p1", "p2"})) << "suspending a child holds back only its own blocks";
  gate->resume();
  // p3 is queued after the resume and runs after g1 and g2: the held blocks get their places on
  // the parent at the resume, not behind later work.
  parent->async(record("p3"));
  clock.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"p1", "p2", "g1", "g2", "p3"}));
}

TEST_F(QueueTest, SuspendingTheTargetHoldsBackItsChildren) {
  auto parent = Queue::serial("test.parent");
  auto child = Queue::serial("test.child", QoS::Default, parent);
  // The child itself is not suspended; its block waits because it can run only through the parent.
  parent->suspend();
  child->async(record("c"));
  clock.runUntilIdle();
  EXPECT_TRUE(log.empty());
  parent->resume();
  clock.runUntilIdle();
  EXPECT_EQ(log, std::vector<std::string>{"c"});
}

TEST_F(QueueTest, RunningBlockFinishesBeforeASuspensionHolds) {
  auto parent = Queue::serial("test.parent");
  auto child = Queue::serial("test.child", QoS::Default, parent);
  child->async([&] {
    // The suspension takes effect from the next block on: this one still logs its line, "second"
    // is held although it was queued before the suspension, and the parent's own block goes ahead.
    child->suspend();
    log.push_back("first, still finishing");
  });
  child->async(record("second"));
  parent->async(record("parent"));
  clock.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"first, still finishing", "parent"}));
  child->resume();
  clock.runUntilIdle();
  EXPECT_EQ(log.back(), "second");
}

TEST_F(QueueTest, SyncRunsOnTheQueueAfterWhatIsQueuedAndReturns) {
  auto q = Queue::serial("test.sync");
  q->async(record("queued"));
  bool wasCurrent = false;
  // Nothing drives the clock here: sync itself first runs the block already queued, then its own,
  // on this thread. Capturing locals by reference is fine because sync returns after the block has
  // run.
  q->sync([&] {
    wasCurrent = q->isCurrent();
    log.push_back("sync");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"queued", "sync"}));
  EXPECT_TRUE(wasCurrent);

  // From a block of another queue, also to a queue that is idle.
  auto other = Queue::serial("test.other");
  other->async([&] {
    // The sync finishes within the outer block, so "nested" comes directly before "after nested"
    // at the end of the log.
    q->sync(record("nested"));
    log.push_back("after nested");
  });
  clock.runUntilIdle();
  EXPECT_EQ(log.back(), "after nested");
  EXPECT_EQ(log[log.size() - 2], "nested");
}

TEST_F(QueueTest, SyncOnASuspendedQueueWaitsForTheResumeQueuedOnAnotherQueue) {
  auto q = Queue::serial("test.suspended", QoS::Default, nullptr, InitialState::Suspended);
  auto other = Queue::serial("test.resumer");
  other->async([&] {
    log.push_back("resuming");
    q->resume();
  });
  // While it waits, sync runs work of other queues, and that is how the resume gets its turn.
  // Without that work the wait would be fatal, as SyncOnAQueueNobodyResumesAborts shows.
  q->sync(record("sync"));
  EXPECT_EQ(log, (std::vector<std::string>{"resuming", "sync"}));
}

TEST_F(QueueTest, SyncFromAnotherThreadWaitsForTheTestThreadToRunIt) {
  auto q = Queue::serial("test.idle");
  std::atomic<bool> returned{false};
  std::thread other([&] {
    q->sync(record("from the other thread"));  // runs on the test's thread
    returned = true;
  });
  // The flag is set after sync has returned, so the condition cannot hold before the block ran. It
  // is atomic because two threads use it; the log needs no lock, as its block runs on this thread.
  EXPECT_TRUE(clock.runUntil([&] { return returned.load(); }, 30));
  other.join();
  EXPECT_EQ(log, std::vector<std::string>{"from the other thread"});
}

TEST_F(QueueTest, RunIfIdleRunsHereAsTheQueueAndLaterBlocksStayBehindIt) {
  auto parent = Queue::serial("test.idle.parent");
  auto q = Queue::serial("test.idle.child", QoS::Default, parent);
  bool current = false;
  bool parentCurrent = false;
  Queue* innermost = nullptr;
  // On an idle queue the block runs inside this call, before it returns, with both the queue and
  // its target counted as current.
  bool ran = q->runIfIdle([&] {
    current = q->isCurrent();
    parentCurrent = parent->isCurrent();
    innermost = Queue::current();
    q->assertCurrent();
    log.push_back("here");
    // Queued while it runs: after it, and not run by it.
    q->async(record("later on q"));
    parent->async(record("later on parent"));
    EXPECT_FALSE(q->runIfIdle(record("nested"))) << "the queue is running a block: this one";
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(current);
  EXPECT_TRUE(parentCurrent);
  EXPECT_EQ(innermost, q.get());
  EXPECT_EQ(Queue::current(), nullptr) << "the frames end with the block";
  EXPECT_EQ(log, std::vector<std::string>{"here"});
  // Two blocks are still waiting, one on q and one on its parent, so running this one now would
  // overtake them.
  EXPECT_FALSE(q->runIfIdle(record("behind later"))) << "what was queued meanwhile goes first";
  // Two, not four: the refused "nested" and "behind later" blocks were dropped rather than queued.
  EXPECT_EQ(clock.runUntilIdle(), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"here", "later on q", "later on parent"}));
  EXPECT_TRUE(q->runIfIdle(record("idle again")));
  EXPECT_EQ(log.back(), "idle again");
}

TEST_F(QueueTest, RunIfIdleRefusesAndRunsNothingWhenTheQueueIsNotIdle) {
  struct Case {
    const char* name;
    // Puts a fresh pair of queues into the state that must make runIfIdle refuse.
    std::function<void(const std::shared_ptr<Queue>& q, const std::shared_ptr<Queue>& parent)> make;
  };
  const Case cases[] = {
      {"has a block queued", [](auto& q, auto&) { q->async([] {}); }},
      {"its target has a block queued", [](auto&, auto& parent) { parent->async([] {}); }},
      {"is suspended", [](auto& q, auto&) { q->suspend(); }},
      {"its target is suspended", [](auto&, auto& parent) { parent->suspend(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = Queue::serial("test.busy.parent");
    auto q = Queue::serial("test.busy.child", QoS::Default, parent);
    c.make(q, parent);
    bool ran = false;
    EXPECT_FALSE(q->runIfIdle([&] { ran = true; }));
    EXPECT_FALSE(ran);
    // Lifting the suspension lets everything queued run, so a refused block that had been queued
    // after all would show up in the check below instead of staying held.
    if (q->isSuspended()) q->resume();
    if (parent->isSuspended()) parent->resume();
    clock.runUntilIdle();
    EXPECT_FALSE(ran) << "a refused block is not queued either";
  }

  // Running a block: from a block of the queue itself, of a queue that runs on it, and of
  // its target.
  auto parent = Queue::serial("test.running.parent");
  auto q = Queue::serial("test.running.child", QoS::Default, parent);
  auto sibling = Queue::serial("test.running.sibling", QoS::Default, parent);
  int refused = 0;
  for (const auto& from : {q, sibling, parent}) {
    // Adds 1 for each refusal. All three blocks occupy the parent while they run, q's and the
    // sibling's through their target, so q is busy in each case and the sum is 3.
    from->async([&] { refused += q->runIfIdle(record("inside")) ? 0 : 1; });
  }
  clock.runUntilIdle();
  EXPECT_EQ(refused, 3);
  EXPECT_TRUE(log.empty());
}

TEST_F(QueueTest, RunIfIdleNeverRunsMainOrConcurrentBlocksNorOffTheTestsThread) {
  bool ran = false;
  EXPECT_FALSE(Queue::main()->runIfIdle([&] { ran = true; })) << "the main queue's blocks are the main thread's";
  auto onMain = Queue::serial("test.on-main", QoS::Default, Queue::main());
  // This queue is serial and idle, yet refused because its target is the main queue: the rule
  // follows the chain of targets.
  EXPECT_FALSE(onMain->runIfIdle([&] { ran = true; }));
  EXPECT_FALSE(Queue::global(QoS::Default)->runIfIdle([&] { ran = true; }));
  // An empty block gives false even on an idle queue, as nothing was run.
  EXPECT_FALSE(Queue::serial("test.empty-block")->runIfIdle(nullptr));
  auto q = Queue::serial("test.other-thread");
  std::thread other([&] { EXPECT_FALSE(q->runIfIdle([&] { ran = true; })) << "only the test's thread runs blocks"; });
  other.join();
  // Running the queues afterwards shows that none of the refused blocks was left behind on one of
  // them.
  clock.runUntilIdle();
  EXPECT_FALSE(ran);
}

TEST_F(QueueTest, EmptyBlocksDoNothing) {
  auto q = Queue::serial("test.empty");
  q->async(nullptr);
  q->after(0, nullptr);
  q->sync(nullptr);
  // Empty blocks are not queued at all, so there is no step to count, not even for the delayed one
  // with no delay.
  EXPECT_EQ(clock.runUntilIdle(), 0u);
}

TEST_F(QueueTest, SharedQueuesAreTheSameObjectEachTime) {
  EXPECT_EQ(Queue::main(), Queue::main());
  EXPECT_TRUE(Queue::main()->isMain());
  // There is one shared global queue per QoS, so equal classes give the same pointer and different
  // classes give different ones.
  EXPECT_EQ(Queue::global(QoS::Background), Queue::global(QoS::Background));
  EXPECT_NE(Queue::global(QoS::Background), Queue::global(QoS::UserInitiated));
  EXPECT_TRUE(Queue::global(QoS::Utility)->isConcurrent());
  EXPECT_EQ(Queue::global(QoS::Utility)->qos(), QoS::Utility);
}

TEST_F(QueueTest, QueueStaysAliveWhileItHasWork) {
  auto parent = Queue::serial("test.parent");
  auto child = Queue::serial("test.child", QoS::Default, parent);
  child->async(record("orphan"));
  // Drops the test's reference to the child; the block still waiting has to keep the queue alive
  // until it has run.
  child.reset();
  clock.runUntilIdle();
  EXPECT_EQ(log, std::vector<std::string>{"orphan"});
}

TEST_F(QueueTest, MainQueueRunsUnderRunMainUntilStopped) {
  auto q = Queue::serial("test.worker");
  Queue::main()->async([&] {
    log.push_back("main");
    // The timer's block runs on q and hops back to the main queue to stop the loop. Until it is
    // due nothing else is ready, so runMain must move the clock on by 5.
    q->after(5, [&] { Queue::main()->async([&] { log.push_back("stopping"); stopMain(); }); });
  });
  runMain();
  EXPECT_EQ(log, (std::vector<std::string>{"main", "stopping"}));
  EXPECT_DOUBLE_EQ(clock.elapsed(), 5.0) << "runMain waits for timers by moving the virtual clock";
}

TEST_F(QueueTest, OnceRunsOnce) {
  OnceFlag flag;
  int calls = 0;
  // The flag carries the state between calls: the first runs the block, the other two find it
  // done.
  for (int i = 0; i < 3; ++i) once(flag, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

// ---- fatal programming errors ---------------------------------------------------------

class QueueDeathTest : public QueueTest {
 protected:
  // In this style the death test's child process starts the test binary afresh and runs the test
  // up to the fatal statement, rather than carrying on from a fork that would lack the parent's
  // other threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QueueDeathTest, SyncFromTheQueueItselfAborts) {
  auto q = Queue::serial("test.self");
  // Queuing this is harmless; the abort comes when the block runs, so runUntilIdle is the
  // statement expected to die.
  q->async([&] { q->sync([] {}); });
  EXPECT_DEATH(clock.runUntilIdle(), "sync on queue \"test.self\" would never return");
}

TEST_F(QueueDeathTest, SyncWithAnEmptyBlockStillChecks) {
  auto q = Queue::serial("test.self");
  // Off the queue an empty sync simply returns, as in EmptyBlocksDoNothing. The deadlock check
  // comes before the block is looked at, so a wrong call is caught even with nothing to run.
  q->async([&] { q->sync(nullptr); });
  EXPECT_DEATH(clock.runUntilIdle(), "would never return");
}

TEST_F(QueueDeathTest, SyncFromAQueueThatTargetsItAborts) {
  auto parent = Queue::serial("test.registry");
  auto child = Queue::serial("test.child", QoS::Default, parent);
  // The child's block occupies the parent while it runs, so the parent could not start the sync's
  // block until its caller had finished.
  child->async([&] { parent->sync([] {}); });
  EXPECT_DEATH(clock.runUntilIdle(), "sync on queue \"test.registry\" would never return");
}

TEST_F(QueueDeathTest, SyncOnAChildFromItsTargetAborts) {
  // The child's blocks run on the target, which is busy with the caller.
  auto parent = Queue::serial("test.registry");
  auto child = Queue::serial("test.child", QoS::Default, parent);
  parent->async([&] { child->sync([] {}); });
  // The pattern wants both names in the message, the queue waited for first and the busy target
  // after it.
  EXPECT_DEATH(clock.runUntilIdle(), "test.child.*would never return.*test.registry");
}

TEST_F(QueueDeathTest, SyncBackOntoTheCallerFromInsideASyncAborts) {
  auto a = Queue::serial("test.a");
  auto b = Queue::serial("test.b");
  // The innermost caller runs on b, but a is still held by the outer sync, so the check has to
  // consider all queues the caller holds and not just the current one.
  a->async([&] { b->sync([&] { a->sync([] {}); }); });
  EXPECT_DEATH(clock.runUntilIdle(), "sync on queue \"test.a\" would never return");
}

TEST_F(QueueDeathTest, ResumeOfAQueueThatIsNotSuspendedAborts) {
  auto q = Queue::serial("test.balanced");
  q->suspend();
  q->resume();
  // The pair above brings the count back to 0, and one more resume has no suspension to undo.
  EXPECT_DEATH(q->resume(), "resume of queue \"test.balanced\", which is not suspended");
}

TEST_F(QueueDeathTest, AssertCurrentAbortsOffTheQueue) {
#ifdef NDEBUG
  GTEST_SKIP() << "checks are compiled out of release builds";
#else
  auto q = Queue::serial("test.owner");
  // The same call passes inside a block of the queue, which shows that the abort below comes from
  // where it is called.
  q->async([&] { q->assertCurrent(); });
  clock.runUntilIdle();
  EXPECT_DEATH(q->assertCurrent(), "expected to run on queue \"test.owner\"");
#endif
}

TEST_F(QueueDeathTest, WorkThatRequeuesItselfForeverFailsInsteadOfHanging) {
  auto q = Queue::serial("test.spinner");
  // The function captures itself by reference, so each run queues a copy that queues the next, and
  // the queue is never idle.
  std::function<void()> spin = [&] { q->async(spin); };
  q->async(spin);
  // With a limit of 1000 steps the call gives up on step 1001 and names the queue that is still
  // busy.
  EXPECT_DEATH(clock.runUntilIdle(1000), "runUntilIdle: still busy after 1001 steps.*\"test.spinner\"");
}

TEST_F(QueueDeathTest, SyncOnAQueueNobodyResumesAborts) {
  auto q = Queue::serial("test.stuck", QoS::Default, nullptr, InitialState::Suspended);
  // No other queue holds work that could resume this one, so the wait is reported at once instead
  // of hanging the test.
  EXPECT_DEATH(q->sync([] {}), "sync on queue \"test.stuck\" would wait forever");
}

}  // namespace
}  // namespace platform::dispatch

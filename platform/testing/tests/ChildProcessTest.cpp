#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace {

using platform::testing::currentThreadId;
using platform::testing::processHasEnded;
using platform::testing::waitUntilProcessSleeps;
using platform::testing::waitUntilThreadSleeps;

// A child that has exited but is not reaped yet still takes a signal of 0; it has ended all
// the same. A live one has not, and one that is gone has.
TEST(ProcessHasEndedTest, AZombieHasEndedALiveProcessHasNot) {
  const pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  // Whatever fails below, the live child does not outlast the test.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reaper{live};
  const pid_t exited = ::fork();
  ASSERT_GE(exited, 0);
  if (exited == 0) ::_exit(3);

  // Waits for the exit without reaping it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(exited), &info, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(::kill(exited, 0), 0) << "the unreaped child takes no signal";
  EXPECT_TRUE(processHasEnded(exited));
  EXPECT_FALSE(processHasEnded(live));
  // A child stopped by a signal has not ended either.
  ASSERT_EQ(::kill(live, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(live, &status, WUNTRACED), live);
  EXPECT_FALSE(processHasEnded(live));

  ASSERT_EQ(::waitpid(exited, &status, 0), exited);
  EXPECT_TRUE(processHasEnded(exited));
  ASSERT_EQ(::kill(live, SIGKILL), 0);
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  EXPECT_TRUE(processHasEnded(live));
}

// A thread waiting for a lock is asleep, one that keeps running is not, one that ended
// counts as asleep; the same for every thread of a child process at once.
TEST(WaitUntilSleepsTest, SeesAThreadOrAProcessBlockedAndNotOneThatRuns) {
  std::mutex held;
  std::unique_lock holding(held);
  std::promise<pid_t> waiterId;
  std::thread waiter([&] {
    waiterId.set_value(currentThreadId());
    std::lock_guard got(held);
  });
  const pid_t blocked = waiterId.get_future().get();
  EXPECT_TRUE(waitUntilThreadSleeps(blocked, 30));
  holding.unlock();
  waiter.join();
  EXPECT_TRUE(waitUntilThreadSleeps(blocked, 30)) << "an ended thread never runs again";

  std::atomic<bool> stop{false};
  std::promise<pid_t> spinnerId;
  std::thread spinner([&] {
    spinnerId.set_value(currentThreadId());
    while (!stop) {
    }
  });
  EXPECT_FALSE(waitUntilThreadSleeps(spinnerId.get_future().get(), 0.05));
  stop = true;
  spinner.join();

  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  };
  const pid_t paused = ::fork();
  ASSERT_GE(paused, 0);
  if (paused == 0) {
    ::pause();
    ::_exit(0);
  }
  Reaper pausedReaper{paused};
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    std::atomic<unsigned> spins{0};
    for (;;) spins.fetch_add(1, std::memory_order_relaxed);
  }
  Reaper runningReaper{running};
  EXPECT_TRUE(waitUntilProcessSleeps(paused, 30));
  EXPECT_FALSE(waitUntilProcessSleeps(running, 0.05));
}

}  // namespace

#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::testing::processHasEnded;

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

}  // namespace

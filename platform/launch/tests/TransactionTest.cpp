#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/launch/Transaction.h"

extern char** environ;

namespace platform::launch {
namespace {

TEST(TransactionTest, NamesAreBookedSeparatelyAndListedOldestFirst) {
  auto base = liveTransactionCount();
  auto first = createTransaction("pairing");
  auto second = createTransaction("init");
  auto third = createTransaction("pairing");
  EXPECT_EQ(liveTransactionCount(), base + 3);
  auto names = liveTransactionNames();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"pairing", "init", "pairing"}));

  first.reset();
  names = liveTransactionNames();
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"init", "pairing"}))
      << "ending one of two same-named transactions leaves the other";
  second.reset();
  third.reset();
  EXPECT_EQ(liveTransactionCount(), base);

  auto keepAlive = createKeepAliveTransaction("syncAdvice");
  EXPECT_FALSE(keepAlive->defersTermination());
  EXPECT_EQ(liveTransactionNames().back(), "syncAdvice");
  keepAlive.reset();
  EXPECT_EQ(liveTransactionCount(), base);
}

// What the daemon runner waits on: the work transactions' count, and a call as the last
// of them ends; keep-alives are neither counted nor waited for.
TEST(TransactionTest, TheEndOfTheLastWorkTransactionIsToldOnce) {
  const std::size_t base = liveWorkTransactionCount();
  int ended = 0;
  setWorkTransactionsEndedHandler([&ended] { ++ended; });
  auto keepAlive = createKeepAliveTransaction("device");
  EXPECT_EQ(liveWorkTransactionCount(), base);
  auto first = createTransaction("save");
  auto second = createTransaction("send");
  EXPECT_EQ(liveWorkTransactionCount(), base + 2);
  first.reset();
  EXPECT_EQ(ended, 0) << "one is still at work";
  second.reset();
  EXPECT_EQ(ended, base == 0 ? 1 : 0);
  keepAlive.reset();
  setWorkTransactionsEndedHandler(nullptr);
  auto after = createTransaction("later");
  after.reset();
  EXPECT_EQ(ended, base == 0 ? 1 : 0) << "a removed handler is not called";
}

// The helper process, driven line by line over two pipes.
class Helper {
 public:
  Helper() {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string path = LAUNCH_TRANSACTION_HELPER_PATH;
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Helper() {
    if (toChild_ >= 0) close(toChild_);
    close(fromChild_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Sends a command and reads the answer line; empty when the process ended instead.
  std::string ask(const std::string& command) {
    std::string line = command + "\n";
    if (write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    std::string answer;
    char c;
    while (read(fromChild_, &c, 1) == 1 && c != '\n') answer.push_back(c);
    return answer;
  }
  void terminate() { ASSERT_EQ(kill(pid_, SIGTERM), 0); }
  // The wait status once the process ended.
  int wait() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool reaped_ = false;
};

TEST(TransactionTest, SigtermWaitsForTheLastTransactionThenEndsTheProcess) {
  Helper helper;
  ASSERT_EQ(helper.ask("hold"), "held");
  helper.terminate();
  // The signal interrupts the helper's blocking read, so its handler has run by the time
  // the helper reads this command; the answer proves the process is still alive.
  EXPECT_EQ(helper.ask("status"), "deferred");
  EXPECT_EQ(helper.ask("status"), "deferred");
  EXPECT_EQ(helper.ask("release"), "") << "the process ends as the transaction ends";
  int status = helper.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(TransactionTest, SigtermWithoutTransactionEndsAtOnceEvenAfterOneWasHeld) {
  Helper helper;
  ASSERT_EQ(helper.ask("hold"), "held");
  ASSERT_EQ(helper.ask("release"), "released");
  EXPECT_EQ(helper.ask("status"), "running");
  helper.terminate();
  int status = helper.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// A keep-alive marks the process busy but is no work a SIGTERM waits for: alone it defers
// nothing, and beside a work transaction the process ends as that one ends.
TEST(TransactionTest, KeepAlivesNeverDeferSigterm) {
  {
    Helper helper;
    ASSERT_EQ(helper.ask("keepalive"), "kept");
    helper.terminate();
    int status = helper.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
  }
  {
    Helper helper;
    ASSERT_EQ(helper.ask("keepalive"), "kept");
    ASSERT_EQ(helper.ask("hold"), "held");
    helper.terminate();
    EXPECT_EQ(helper.ask("status"), "deferred");
    EXPECT_EQ(helper.ask("release"), "") << "the keep-alive left does not hold the process";
    int status = helper.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
  }
}

// Asked to exit when clean, a process ends as soon as no transaction lives, keep-alives
// included (a state kept alive is not clean); one with none open ends at once.
TEST(TransactionTest, AProcessAskedToExitWhenCleanEndsOnceNoTransactionLives) {
  {
    Helper helper;
    ASSERT_EQ(helper.ask("hold"), "held");
    ASSERT_EQ(helper.ask("keepalive"), "kept");
    EXPECT_EQ(helper.ask("clean"), "asked");
    EXPECT_EQ(helper.ask("release"), "released") << "the keep-alive still holds it";
    EXPECT_EQ(helper.ask("drop-keepalive"), "") << "the process ends with the last transaction";
    int status = helper.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
  }
  {
    Helper helper;
    EXPECT_EQ(helper.ask("clean"), "") << "nothing open: it ends at once";
    int status = helper.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
  }
}

}  // namespace
}  // namespace platform::launch

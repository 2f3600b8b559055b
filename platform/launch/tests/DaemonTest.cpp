// The daemon runner's SIGTERM policies and its single instance, against a tiny daemon on
// it (RunnerTestDaemon.cpp).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/testing/PrivateBus.h"
#include "platform/base/testing/WaitUntil.h"

extern char** environ;

namespace platform::launch {
namespace {

// The test daemon, driven line by line over two pipes.
class TestDaemon {
 public:
  explicit TestDaemon(std::vector<std::string> arguments) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    arguments.insert(arguments.begin(), LAUNCH_RUNNER_TEST_DAEMON_PATH);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~TestDaemon() {
    close(toChild_);
    close(fromChild_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  void send(const std::string& command) {
    std::string line = command + "\n";
    ASSERT_EQ(write(toChild_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The next line it writes; empty once it closed its output. A daemon that neither writes
  // nor ends within the limit fails the test rather than hanging it.
  std::string line() {
    std::string answer;
    char c;
    for (;;) {
      pollfd ready{fromChild_, POLLIN, 0};
      if (poll(&ready, 1, 20000) != 1) {
        ADD_FAILURE() << "the test daemon wrote nothing for 20 s";
        return answer;
      }
      if (read(fromChild_, &c, 1) != 1 || c == '\n') return answer;
      answer.push_back(c);
    }
  }
  std::string ask(const std::string& command) {
    send(command);
    return line();
  }
  void terminate(int signal = SIGTERM) { ASSERT_EQ(kill(pid_, signal), 0); }
  int wait() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    reaped_ = true;
    return status;
  }
  // Its status once it ended within the limit; none when it outlived it (the destructor
  // then kills it).
  std::optional<int> waitWithin(std::chrono::seconds limit) {
    const std::optional<int> status = platform::testing::waitForChild(pid_, static_cast<double>(limit.count()));
    if (status) reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool reaped_ = false;
};

std::filesystem::path freshFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "runner-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

struct PolicyCase {
  const char* policy;
  bool holdTransaction;
  // What follows "terminating": the daemon still answers (and ends on "release" or
  // "quit"), or it ends without being asked again.
  bool outlivesSignal;
  const char* endCommand;  // outlivesSignal: what ends it
  bool stopRuns;           // its stop writes "stopped" on the way out
  int signal = SIGTERM;
};

void PrintTo(const PolicyCase& c, std::ostream* out) {
  *out << c.policy << (c.holdTransaction ? " with a work transaction" : " idle") << " signal " << c.signal;
}

class DaemonPolicyTest : public ::testing::TestWithParam<PolicyCase> {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_ = freshFolder();
};

TEST_P(DaemonPolicyTest, SigtermEndsTheDaemonAsItsPolicySays) {
  const PolicyCase& c = GetParam();
  TestDaemon daemon({c.policy, folder_.string()});
  ASSERT_EQ(daemon.line(), "ready");
  if (c.holdTransaction) {
    ASSERT_EQ(daemon.ask("hold"), "held");
  }
  daemon.terminate(c.signal);
  ASSERT_EQ(daemon.line(), "terminating");
  if (c.outlivesSignal) {
    EXPECT_EQ(daemon.ask("status"), "running");
    EXPECT_EQ(daemon.ask("status"), "running");
    if (std::string(c.endCommand) == "release") {
      EXPECT_EQ(daemon.ask("release"), "released");
    } else {
      daemon.send(c.endCommand);
    }
  }
  EXPECT_EQ(daemon.line(), c.stopRuns ? "stopped" : "");
  int status = daemon.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Policies, DaemonPolicyTest,
                         ::testing::Values(
                             // The default waits for the work, and only for the work.
                             PolicyCase{"defer", false, false, "", true},
                             PolicyCase{"defer", true, true, "release", true},
                             // Nothing is waited for, nothing torn down.
                             PolicyCase{"exit", false, false, "", false},
                             PolicyCase{"exit", true, false, "", false},
                             // The daemon's own handler decides; the runner ends nothing.
                             PolicyCase{"custom", false, true, "quit", true},
                             PolicyCase{"custom", true, true, "quit", true},
                             // A further terminating signal follows the same policy.
                             PolicyCase{"defer", false, false, "", true, SIGQUIT},
                             PolicyCase{"defer", true, true, "release", true, SIGQUIT},
                             PolicyCase{"exit", true, false, "", false, SIGQUIT}),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) {
                           return std::string(info.param.policy) + (info.param.holdTransaction ? "Busy" : "Idle") +
                                  (info.param.signal == SIGTERM ? "" : "Quit");
                         });

// A daemon whose teardown blocks (here its exit handlers, as a lock left held by a worker
// would) still ends after SIGTERM, with the status it had decided on, well before a system
// that waits 30 s for it gives up.
TEST(DaemonTeardownTest, ADaemonWhoseTeardownBlocksStillEndsWithItsStatus) {
  const std::filesystem::path folder = freshFolder();
  TestDaemon daemon({"defer", folder.string()});
  ASSERT_EQ(daemon.line(), "ready");
  ASSERT_EQ(daemon.ask("wedge"), "wedged");
  daemon.terminate();
  ASSERT_EQ(daemon.line(), "terminating");
  EXPECT_EQ(daemon.line(), "stopped");
  const std::optional<int> status = daemon.waitWithin(std::chrono::seconds(25));
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(status) << "the daemon did not end within 25 s of SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// A start that waits on the main thread (for a peer that never comes) keeps the main queue
// that answers SIGTERM from running: the signal still ends the daemon, under every policy,
// rather than leave it for its bus's watcher to kill.
TEST(DaemonStartTest, ASigtermDuringAStartThatWaitsEndsTheDaemon) {
  for (const char* policy : {"defer-waits", "custom-waits", "exit-waits"}) {
    SCOPED_TRACE(policy);
    const std::filesystem::path folder = freshFolder();
    TestDaemon daemon({policy, folder.string()});
    ASSERT_EQ(daemon.line(), "starting");
    daemon.terminate();
    const std::optional<int> status = daemon.waitWithin(std::chrono::seconds(20));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(status) << "the daemon did not end within 20 s of SIGTERM";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A second instance leaves before its start runs, so before it touches a file: over the
// same state folder, and on the same bus over another state folder when its name is held.
TEST(DaemonSingleInstanceTest, ASecondInstanceLeavesBeforeItsStart) {
  ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  const std::string name = "platform.launch.test.Runner";
  auto folder = freshFolder();
  auto other = freshFolder();
  {
    TestDaemon first({"defer", folder.string(), name});
    ASSERT_EQ(first.line(), "ready");
    const std::string started = contents(folder / "started");
    EXPECT_EQ(started, std::to_string(first.pid()) + "\n");

    for (const auto& second : {folder, other}) {
      TestDaemon again({"defer", second.string(), name});
      EXPECT_EQ(again.line(), "") << "it never became ready";
      int status = again.wait();
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      EXPECT_EQ(WEXITSTATUS(status), EXIT_FAILURE);
    }
    EXPECT_EQ(contents(folder / "started"), started);
    EXPECT_FALSE(std::filesystem::exists(other / "started"));

    first.terminate();
    EXPECT_EQ(first.line(), "terminating");
    EXPECT_EQ(first.line(), "stopped");
    EXPECT_TRUE(WIFEXITED(first.wait()));
  }
  bus.stop();
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(other);
}

}  // namespace
}  // namespace platform::launch

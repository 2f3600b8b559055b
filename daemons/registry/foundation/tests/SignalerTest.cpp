#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "daemons/registry/foundation/process/ZRUnixProcessSignaler.h"
#include "daemons/registry/foundation/tests/Fixture.h"
#include "platform/log/CaptureSink.h"

extern char** environ;

namespace quellind {
namespace {


// A running copy of the target; it ends when its standard input closes.
class Target {
 public:
  explicit Target(const std::filesystem::path& executable) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string path = executable.string();
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
  }
  ~Target() {
    close(input_);
    if (!reaped_) waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  int waitForEnd() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool reaped_ = false;
};

// Each case runs its own copies of the target, inside the build tree, under a name no
// other process bears (test cases may run in parallel).
class SignalerTest : public testing::FoundationTest {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::path(ZR_SIGNAL_TARGET_PATH).parent_path() / ("signal-targets-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
    longName_ = "zrt" + std::to_string(getpid()) + "_with_a_long_name";
    command_ = longName_.substr(0, 15);  // what the kernel keeps of it
    ours_ = directory_ / longName_;
    std::filesystem::copy_file(ZR_SIGNAL_TARGET_PATH, ours_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::filesystem::path directory_;
  std::filesystem::path ours_;
  std::string longName_;
  std::string command_;
  platform::log::CaptureSink capture_;
};

TEST_F(SignalerTest, FindsTheFirstOfOurProcessesAndKillsIt) {
  Target first(ours_);
  Target second(ours_);
  EXPECT_EQ(ZRUnixProcessSignaler::findProcessNamed(command_), std::min(first.pid(), second.pid()));

  auto& killed = first.pid() < second.pid() ? first : second;
  auto& spared = first.pid() < second.pid() ? second : first;
  EXPECT_TRUE(ZRUnixProcessSignaler::killProcessNamed(command_));
  int status = killed.waitForEnd();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(ZRUnixProcessSignaler::findProcessNamed(command_), spared.pid());
}

TEST_F(SignalerTest, NamesThatMatchNoneOfOurProcesses) {
  Target ours(ours_);
  ASSERT_GT(longName_.size(), 15u);
  for (const std::string& name : {longName_, std::string("no-such-process"), std::string()}) {
    SCOPED_TRACE(name);
    capture_.clear();
    EXPECT_EQ(ZRUnixProcessSignaler::findProcessNamed(name), -1);
    EXPECT_FALSE(ZRUnixProcessSignaler::signalProcessNamed(name, SIGTERM));
    std::size_t errors = 0;
    for (const auto& record : capture_.records()) {
      if (record.level == platform::log::Level::Error && record.message.rfind("ZRUnixProcessSignaler: ", 0) == 0) {
        ++errors;
      }
    }
    EXPECT_EQ(errors, 3u) << "one from the first search, one from the signaller's search, one from the signaller";
  }
}

// The same program outside this build stands for a host process that shares the name.
TEST_F(SignalerTest, ProcessesOutsideOurTreesAreNeverSignalled) {
  auto foreignPath = root_.path() / longName_;
  std::filesystem::copy_file(ours_, foreignPath);
  ASSERT_FALSE(ZRUnixProcessSignaler::isOurExecutable(foreignPath));
  ASSERT_TRUE(ZRUnixProcessSignaler::isOurExecutable(ours_));

  Target foreign(foreignPath);
  EXPECT_EQ(ZRUnixProcessSignaler::findProcessNamed(command_), -1);
  EXPECT_FALSE(ZRUnixProcessSignaler::killProcessNamed(command_));
  EXPECT_EQ(kill(foreign.pid(), 0), 0) << "the foreign process is still alive";

  // Once ours runs too, ours is the one found, whatever the table order.
  Target ours(ours_);
  EXPECT_EQ(ZRUnixProcessSignaler::findProcessNamed(command_), ours.pid());

  // A root that merely shares a prefix with the executable's directory does not count.
  auto saved = ZRUnixProcessSignaler::executableRoots();
  ZRUnixProcessSignaler::setExecutableRoots({root_.path().string() + "-other", root_.path().parent_path() / "x"});
  EXPECT_FALSE(ZRUnixProcessSignaler::isOurExecutable(foreignPath));
  ZRUnixProcessSignaler::setExecutableRoots({root_.path()});
  EXPECT_TRUE(ZRUnixProcessSignaler::isOurExecutable(foreignPath));
  ZRUnixProcessSignaler::setExecutableRoots(saved);
}

}  // namespace
}  // namespace quellind

namespace quellind {
namespace {

// Another phone on the same host (another test's device root) keeps its processes.
TEST_F(SignalerTest, ProcessesOfAnotherDeviceRootAreNeverSignalled) {
  const char* saved = std::getenv("DEVICE_ROOT");
  const std::string ours = saved ? saved : "";
  ::setenv("DEVICE_ROOT", (root_.path() / "another-phone").c_str(), 1);
  Target other(ours_);
  if (saved) {
    ::setenv("DEVICE_ROOT", ours.c_str(), 1);
  } else {
    ::unsetenv("DEVICE_ROOT");
  }
  EXPECT_EQ(ZRUnixProcessSignaler::findProcessNamed(command_), -1);
  EXPECT_FALSE(ZRUnixProcessSignaler::killProcessNamed(command_));
  EXPECT_EQ(kill(other.pid(), 0), 0) << "the other phone's process is still alive";
  Target mine(ours_);
  EXPECT_EQ(ZRUnixProcessSignaler::findProcessNamed(command_), mine.pid());
}

}  // namespace
}  // namespace quellind

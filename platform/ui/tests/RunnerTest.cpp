// The runner as an application's executable (the sample app), headless: a snapshot folder
// it cannot write to stops it before the launch with one line, and SIGINT or SIGTERM in
// the middle of a step ends it at once, saying so, with the signal's status.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

namespace fs = std::filesystem;

// The sample app with its output (both streams) on a pipe the test reads.
struct SampleRun {
  pid_t pid = -1;
  int out = -1;
  std::string output;

  explicit SampleRun(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), UI_SAMPLE_APP);
    int pipefd[2];
    if (::pipe(pipefd) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipefd[1], 1);
      ::dup2(pipefd[1], 2);
      ::close(pipefd[0]);
      std::vector<char*> argv;
      for (auto& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipefd[1]);
    out = pipefd[0];
  }
  ~SampleRun() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
    }
    if (out >= 0) ::close(out);
  }

  // Reads until the output holds `what` (or, with an empty `what`, until it ends), for at
  // most `seconds`.
  bool readUntil(const std::string& what, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (what.empty() || output.find(what) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{out, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char chunk[1024];
      const ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n <= 0) return what.empty();
      output.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The wait status once the output has ended (within `seconds`), -1 before.
  int status(double seconds) {
    if (!readUntil("", seconds)) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() / ("ui-runner-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove_all(work_); }
  fs::path work_;
};

TEST_F(RunnerTest, ASnapshotFolderThatCannotBeWrittenStopsTheRunBeforeTheLaunch) {
  std::ofstream(work_ / "a-file") << "in the way";
  for (const fs::path& folder : {fs::path("/proc"), work_ / "a-file" / "shots"}) {
    SCOPED_TRACE(folder.string());
    SampleRun run({(work_ / "root").string(), "--snapshots", folder.string()});
    const int status = run.status(30);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.output;
    EXPECT_EQ(WEXITSTATUS(status), 73) << run.output;
    EXPECT_EQ(run.output.rfind("cannot write snapshots to " + folder.string() + ": ", 0), 0u) << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
  }
}

TEST_F(RunnerTest, ASignalInTheMiddleOfAStepEndsTheRunAtOnce) {
  std::ofstream(work_ / "steps.txt") << "tap greet\nawait id:never-there 300\ntap greet\n";
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    SampleRun run({(work_ / "root").string(), "--script", (work_ / "steps.txt").string(), "--snapshots",
                   (work_ / "shots").string()});
    ASSERT_TRUE(run.readUntil("step 1: tap greet -> ok", 60)) << run.output;
    ::kill(run.pid, number);
    const int status = run.status(30);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.output;
    EXPECT_EQ(WEXITSTATUS(status), 128 + number) << run.output;
    EXPECT_NE(run.output.find(number == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("step 2:"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(work_ / "shots" / "000-launch.png"));
  }
}

// Started by the system an application is given no arguments: the device is DEVICE_ROOT's;
// an argument still wins, and with neither the run stops with its usage.
TEST_F(RunnerTest, TheDeviceRootComesFromTheArgumentElseFromTheEnvironment) {
  struct Case {
    bool argument, environment;
    int status;
    const char* made;  // the root the run used ("" for none)
  } cases[] = {{false, true, 0, "from-environment"}, {true, true, 0, "from-argument"}, {true, false, 0, "from-argument"},
               {false, false, 64, ""}};
  const char* saved = std::getenv("DEVICE_ROOT");
  const std::string before = saved ? saved : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.argument ? "argument" : "") + (c.environment ? " environment" : ""));
    fs::remove_all(work_ / "from-environment");
    fs::remove_all(work_ / "from-argument");
    if (c.environment) ::setenv("DEVICE_ROOT", (work_ / "from-environment").c_str(), 1);
    else ::unsetenv("DEVICE_ROOT");
    std::vector<std::string> arguments;
    if (c.argument) arguments.push_back((work_ / "from-argument").string());
    SampleRun run(arguments);
    const int status = run.status(60);
    ::unsetenv("DEVICE_ROOT");
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.output;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << run.output;
    for (const char* root : {"from-environment", "from-argument"}) {
      EXPECT_EQ(fs::exists(work_ / root), std::string(root) == c.made) << root;
    }
    if (c.status == 64) {
      EXPECT_NE(run.output.find("a device root is needed"), std::string::npos) << run.output;
    }
  }
  if (saved) ::setenv("DEVICE_ROOT", before.c_str(), 1);
}

}  // namespace
}  // namespace platform::ui

// The runner as an application's executable (the sample app), headless: a snapshot folder
// it cannot write to stops it before the launch with one line, and SIGINT or SIGTERM in
// the middle of a step ends it at once, saying so, with the signal's status; the run's clock
// starts its wall time, headless or started by the system.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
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


// A run that gives its clock (RUN_CLOCK): the application's wall time starts there whether it
// plays a script headless or was started by the system with nothing to play (and lives on
// the real clock's pace); without it, headless starts at the fixed moment and the system's
// launch at real time.
TEST_F(RunnerTest, AnApplicationsWallClockStartsAtTheRunsClockInEveryMode) {
  std::ofstream(work_ / "steps.txt") << "idle\n";
  // 08:00 UTC, 3 January 2027; 1'800'000'000 is 15 January 2027.
  const std::string runClock = "1798963200";
  struct Case {
    const char* name;
    bool system, clock;
    const char* date;  // how the launch's moment begins, "" for the real day
  } cases[] = {{"headless", false, true, "2027-01-03T08:00:"},
               {"headless", false, false, "2027-01-15T"},
               {"started by the system", true, true, "2027-01-03T08:0"},
               {"started by the system", true, false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.clock ? " on the run's clock" : ""));
    if (c.clock) ::setenv("RUN_CLOCK", runClock.c_str(), 1);
    if (c.system) ::setenv("APP_BUNDLE_IDENTIFIER", "com.example.sample", 1);
    std::vector<std::string> arguments{(work_ / "root").string()};
    if (!c.system) arguments.insert(arguments.end(), {"--script", (work_ / "steps.txt").string()});
    auto realDay = [] {
      char day[16];
      const std::time_t now = std::time(nullptr);
      std::tm tm{};
      ::gmtime_r(&now, &tm);
      std::strftime(day, sizeof day, "%Y-%m-%dT", &tm);
      return std::string(day);
    };
    const std::string dayBefore = realDay();
    SampleRun run(arguments);
    ::unsetenv("RUN_CLOCK");
    ::unsetenv("APP_BUNDLE_IDENTIFIER");
    // The launch's line, whole: its moment ends in "Z".
    ASSERT_TRUE(run.readUntil("launched on ", 60)) << run.output;
    const auto at = run.output.find("launched on ") + 12;
    ASSERT_TRUE(run.readUntil("Z\n", 30)) << run.output;
    const std::string launched = run.output.substr(at, run.output.find("Z\n", at) - at);
    if (*c.date) {
      EXPECT_EQ(launched.rfind(c.date, 0), 0u) << launched;
    } else {
      // The real day, read on either side of the launch (a run across midnight has two).
      EXPECT_TRUE(launched.rfind(dayBefore, 0) == 0 || launched.rfind(realDay(), 0) == 0) << launched;
    }
  }
}

}  // namespace
}  // namespace platform::ui

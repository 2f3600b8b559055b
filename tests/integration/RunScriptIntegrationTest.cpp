// scripts/run and scripts/run-demo as a user runs them, on this build tree (BUILD_DIR):
// what they refuse at once, where a relative SNAPSHOTS folder goes, what --camera does,
// Ctrl-C at the steps of the run (and a run after it), and transcripts free of the
// processes' own lines.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/RunProcess.h"

namespace {

namespace fs = std::filesystem;
using integration::RunProcess;

// Every process of a run carries this in its environment (the bus hands its environment
// to the services it starts), so that a test can look for what a run left behind.
constexpr const char* kMark = "RUN_SCRIPT_TEST_MARK";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Whether a picture whose name begins with `prefix` comes into `folder` within `seconds`.
bool waitForPicture(const fs::path& folder, const std::string& prefix, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().rfind(prefix, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The command lines of the processes whose environment holds `mark`.
std::vector<std::string> processesMarked(const std::string& mark) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    bool marked = false;
    for (std::string variable; !marked && std::getline(environ, variable, '\0');) marked = variable == mark;
    if (!marked) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string command;
    std::getline(cmdline, command, '\0');
    found.push_back(pid + " " + command);
  }
  return found;
}

class RunScriptIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::temp_directory_path() / ("run-script-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
    mark_ = std::string(kMark) + "=" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(work_);
  }

  // scripts/run (or another script of the tree) started from the work folder.
  RunProcess start(const std::string& script, std::vector<std::string> arguments,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv = {std::string(PROJECT_SOURCE_DIR) + "/scripts/" + script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    env.emplace_back("BUILD_DIR", PROJECT_BINARY_DIR);
    env.emplace_back(kMark, mark_.substr(mark_.find('=') + 1));
    return RunProcess::start(argv, {env, work_, {}});
  }

  // The run's exit status within `seconds`, or -1 after ending it as Ctrl-C ends it, as a
  // user does: scripts/with-bus then ends the bus and its services before it returns.
  static int waitOrEnd(RunProcess& run, double seconds) {
    const int status = run.wait(seconds);
    if (status != -1) return status;
    run.interrupt();
    run.wait(60);
    return -1;
  }

  fs::path work_;
  std::string mark_;
};

// A snapshot folder that cannot be made or written to, or a camera file that is not there,
// stops the run before anything is built, with one line that says why.
TEST_F(RunScriptIntegrationTest, WhatCannotWorkIsRefusedAtOnceInOneLine) {
  std::ofstream(work_ / "a-file") << "not a folder";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string snapshots;
    std::string says;
  };
  const Case cases[] = {
      {"a folder that cannot be made", {}, "/proc/no-such-process/snapshots", "cannot make the snapshot folder /proc/no-such-process/snapshots"},
      {"a folder that cannot be written to", {}, "/proc", "cannot write to the snapshot folder /proc"},
      {"a file in the way, named relatively", {}, "a-file/snapshots", "cannot make the snapshot folder " + (work_ / "a-file/snapshots").string()},
      {"a camera file that is not there", {"--camera", "none.420f"}, "", "cannot film " + (work_ / "none.420f").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> env;
    if (!c.snapshots.empty()) env.emplace_back("SNAPSHOTS", c.snapshots);
    RunProcess run = start("run", c.arguments, env);
    const int status = waitOrEnd(run, 60);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.buffer;
    EXPECT_EQ(WEXITSTATUS(status), 2) << run.buffer;
    const auto said = lines(run.buffer);
    ASSERT_EQ(said.size(), 1u) << run.buffer;
    EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
  }
}

// Ctrl-C at a step ends the run at once: it says at which step, every process of the run is
// gone, an empty snapshot folder it made goes too; the run after it passes, with its
// relative SNAPSHOTS folder where the user ran the command, not inside the tree.
TEST_F(RunScriptIntegrationTest, CtrlCEndsTheRunAndEveryProcessOfItAndTheNextRunPasses) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string after;                   // Ctrl-C once the transcript shows this
    std::string picture;                 // and the app kept a picture named so (its steps go to the log)
    std::vector<std::string> reasons;    // one of these is the step named
    bool snapshotsLeft;
  };
  // A camera file of two frames that show no pattern: the app films them over and over,
  // and the run would wait for a lock-on that never comes. (A file cut short ends the run
  // by itself, VazudaRunIntegrationTest.)
  std::ofstream(work_ / "blank.420f") << std::string(2 * 1280 * 720 * 3 / 2, 'x');
  const Case cases[] = {
      {"while the watch draws its pattern", {}, "advertises \"Wren-v1\"", "",
       {"interrupted (Ctrl-C) while the watch drew its pairing pattern", "interrupted (Ctrl-C) while the app walked the pairing"},
       false},
      {"while the app walks its steps", {}, "Vazuda walks the pairing", "003-",
       {"interrupted (Ctrl-C) while the app walked the pairing"}, true},
      {"while the app films the camera file given", {"--camera", "blank.420f"}, "Vazuda walks the pairing", "008-",
       {"interrupted (Ctrl-C) while the app walked the pairing"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_ / "shots");
    RunProcess run = start("run", c.arguments, {{"SNAPSHOTS", "shots/run"}});
    if (!run.waitFor(c.after, 300)) {
      waitOrEnd(run, 0);
      FAIL() << "the run never showed \"" << c.after << "\"\n" << run.buffer;
    }
    if (!c.picture.empty() && !waitForPicture(work_ / "shots/run", c.picture, 300)) {
      waitOrEnd(run, 0);
      FAIL() << "the app never kept a picture " << c.picture << "*.png\n" << run.buffer;
    }
    run.interrupt();
    const int status = waitOrEnd(run, 30);
    ASSERT_NE(status, -1) << "the run did not end after Ctrl-C\n" << run.buffer;
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.buffer;
    EXPECT_EQ(WEXITSTATUS(status), 130) << run.buffer;
    bool named = false;
    for (const auto& reason : c.reasons) named = named || run.buffer.find("[stop ] " + reason) != std::string::npos;
    EXPECT_TRUE(named) << run.buffer;
    EXPECT_NE(run.buffer.find("run: stopped by Ctrl-C; every process of the run has ended"), std::string::npos) << run.buffer;
    EXPECT_EQ(run.buffer.find("[fail ]"), std::string::npos) << run.buffer;
    EXPECT_EQ(run.buffer.find("the processes' log"), std::string::npos) << run.buffer;
    EXPECT_EQ(processesMarked(mark_), std::vector<std::string>{}) << run.buffer;
    if (c.arguments.size() == 2) {
      EXPECT_NE(run.buffer.find("films " + (work_ / "blank.420f").string() + " in place of the watch's pattern"),
                std::string::npos)
          << run.buffer;
    }
    if (c.snapshotsLeft) {
      // Named by what they show, as a finished run's are, and the line says where they are.
      EXPECT_TRUE(fs::exists(work_ / "shots/run/launch.png")) << run.buffer;
      for (const auto& entry : fs::directory_iterator(work_ / "shots/run")) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) << "still numbered: " << name;
      }
      EXPECT_NE(run.buffer.find("; its pictures so far are in " + (work_ / "shots/run").string()), std::string::npos)
          << run.buffer;
    } else if (run.buffer.find("while the watch drew") != std::string::npos) {
      EXPECT_FALSE(fs::exists(work_ / "shots/run")) << "an empty snapshot folder was left behind";
    }
  }

  // And at moments nobody chose, wherever the run then is (the seed is in the failure): in
  // its first 20 s the run builds, pairs the watch and goes through the first steps after
  // it, where most of its processes start.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int round = 0; round < 2; ++round) {
    const double after = std::uniform_real_distribution<double>(0.5, 20)(random);
    SCOPED_TRACE("Ctrl-C " + std::to_string(after) + " s into the run, seed " + std::to_string(seed));
    fs::remove_all(work_ / "shots");
    RunProcess run = start("run", {}, {{"SNAPSHOTS", "shots/run"}});
    int status = run.wait(after);
    if (status == -1) {
      run.interrupt();
      status = waitOrEnd(run, 30);
      ASSERT_NE(status, -1) << "the run did not end after Ctrl-C\n" << run.buffer;
      ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.buffer;
      EXPECT_EQ(WEXITSTATUS(status), 130) << run.buffer;
      EXPECT_NE(run.buffer.find("run: stopped by Ctrl-C"), std::string::npos) << run.buffer;
    }
    EXPECT_EQ(run.buffer.find("[fail ]"), std::string::npos) << run.buffer;
    EXPECT_EQ(processesMarked(mark_), std::vector<std::string>{}) << run.buffer;
  }

  // The next run is not held up by anything the interrupted ones left: it pairs the watch
  // and goes on (the whole main job is VazudaRunIntegrationTest's), then a Ctrl-C ends it.
  fs::remove_all(work_ / "shots");
  RunProcess next = start("run", {}, {{"SNAPSHOTS", "shots/run"}});
  const bool paired = next.waitFor("My Watch shows the paired watch", 600);
  next.interrupt();
  const int status = waitOrEnd(next, 60);
  ASSERT_TRUE(paired) << next.buffer;
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << next.buffer;
  EXPECT_EQ(WEXITSTATUS(status), 130) << next.buffer;
  EXPECT_EQ(next.buffer.find("[fail ]"), std::string::npos) << next.buffer;
  EXPECT_EQ(processesMarked(mark_), std::vector<std::string>{}) << next.buffer;
  EXPECT_TRUE(fs::exists(work_ / "shots/run/launch.png")) << next.buffer;
  EXPECT_FALSE(fs::exists(fs::path(PROJECT_SOURCE_DIR) / "shots")) << "the snapshots went inside the tree";
  // What the build step says, in one line: no build tool's own words.
  EXPECT_EQ(next.buffer.find("ninja"), std::string::npos) << next.buffer;
  EXPECT_EQ(lines(next.buffer).front(), "run: bringing the main job's programs in " + std::string(PROJECT_BINARY_DIR) +
                                            " up to date (a first build takes several minutes)");
}

// The demo's transcript holds only its own lines: its title and its indented steps, none of
// the daemons' own output.
TEST_F(RunScriptIntegrationTest, TheDemosTranscriptHoldsOnlyItsOwnLines) {
  RunProcess demo = start("run-demo", {});
  const int status = waitOrEnd(demo, 300);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << demo.buffer;
  ASSERT_EQ(WEXITSTATUS(status), 0) << demo.buffer;
  const auto said = lines(demo.buffer);
  ASSERT_GE(said.size(), 3u) << demo.buffer;
  EXPECT_EQ(said[0].rfind("demo: bringing the demo's programs in ", 0), 0u) << said[0];
  EXPECT_EQ(said[1], "The phone pairs its wrist device");
  for (std::size_t i = 2; i < said.size(); ++i) EXPECT_EQ(said[i].rfind("  [", 0), 0u) << said[i];
}

}  // namespace

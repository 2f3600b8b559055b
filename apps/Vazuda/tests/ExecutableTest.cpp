// The Vazuda executable as the README runs it, with the app's tour script: a device root,
// the script and a folder for a snapshot of each screen, on a private bus with the real
// registry daemon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/ipc/testing/PrivateBus.h"

namespace {

namespace fs = std::filesystem;

TEST(VazudaExecutableTest, RunsAScriptAndWritesASnapshotOfEachStep) {
  platform::ipc::testing::PrivateBus bus;
  ASSERT_TRUE(bus.start().ok());
  const fs::path work = fs::path(bus.deviceRoot()) / "run";
  fs::create_directories(work / "snapshots");
  const std::string command = std::string(VAZUDA_APP_PATH) + " " + (work / "root").string() + " --script " +
                              VAZUDA_TOUR_SCRIPT + " --snapshots " + (work / "snapshots").string() +
                              " > " + (work / "transcript.txt").string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream transcript(work / "transcript.txt");
  const std::string text((std::istreambuf_iterator<char>(transcript)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << text;
  // A picture after each step, named by the screen it shows.
  EXPECT_TRUE(fs::exists(work / "snapshots" / "000-launch.png")) << text;
  EXPECT_TRUE(fs::exists(work / "snapshots" / "001-get-started-internal.png")) << text;
  for (const char* step : {"006-", "008-"}) {
    bool found = false;
    for (const auto& entry : fs::directory_iterator(work / "snapshots"))
      found = found || entry.path().filename().string().rfind(step, 0) == 0;
    EXPECT_TRUE(found) << step << "\n" << text;
  }
  bus.stopAndWaitForServices();
}

// Without a device root the run stops at once with a usage that names the app's own
// options beside the runner's. The environment names none either: the app would run on the
// one a shell, or a case before this one in the same process, left there.
TEST(VazudaExecutableTest, TheUsageNamesTheCameraOption) {
  const fs::path out = fs::temp_directory_path() / ("vazuda-usage-" + std::to_string(::getpid()) + ".txt");
  const std::string command = "env -u DEVICE_ROOT " + std::string(VAZUDA_APP_PATH) + " > " + out.string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(out);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 64) << text;
  EXPECT_NE(text.find("usage: "), std::string::npos) << text;
  EXPECT_NE(text.find("<device-root> [--camera FILE] [--script FILE]"), std::string::npos) << text;
}

}  // namespace

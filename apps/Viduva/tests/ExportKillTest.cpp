// Viduva killed (SIGKILL) while its export waits on health-service in one of its passes:
// the next launch leaves no half export behind and exports again. The first Viduva is the
// real program on the private bus; the next launch is driven in this process.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/export/QMExportManager.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/base/Files.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/base/testing/WaitUntil.h"

extern char** environ;

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

class ExportKillTest : public QMAppProcessTest, public ::testing::WithParamInterface<const char*> {};

// What an export leaves in the documents folder: its folder, the archive, temporaries.
std::vector<std::string> leftovers(const fs::path& documents) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(documents, ec)) out.push_back(entry.path().filename().string());
  return out;
}

TEST_P(ExportKillTest, AKillMidExportLeavesNothingForTheNextLaunchWhichExportsAgain) {
  ui::testing::AppDriver driver;
  platform::testing::commandOutput(std::string(HEALTH_TOOL_PATH) + " add HeartRate 64 count/min --start 1799990000");
  platform::testing::commandOutput(std::string(HEALTH_TOOL_PATH) + " add StepCount 120 count --start 1799990100");
  // The pass under test never answers, so the export is under way when the kill comes.
  setServiceSetting(std::string(GetParam()) + "Silent", Value(true));
  const fs::path documents = files::devicePath(kQMDocumentsPath);
  const fs::path script = files::devicePath("/tmp/export-then-wait.txt");
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "tab Today\ntap id:profile\nrow \"Export All Health Data\"\nalert Export\n"
                           "awaitfile /nonexistent/never 120\n";
  const std::string root = driver.deviceRoot().string();
  std::vector<std::string> args{VIDUVA_PATH, root, "--script", script.string(), "--snapshots",
                                files::devicePath("/tmp/killed-shots").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, VIDUVA_PATH, nullptr, nullptr, argv.data(), environ), 0);
  const bool begun = platform::testing::waitForPath(documents / kQMExportFolderName, 30);
  // The export has begun; the kill comes once it waits on the silent pass, every thread of
  // the program asleep.
  EXPECT_TRUE(platform::testing::waitUntilProcessSleeps(pid, 30));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(begun) << "the export never started";
  EXPECT_FALSE(leftovers(documents).empty()) << "the kill came after the export";

  setServiceSetting(std::string(GetParam()) + "Silent", Value(false));
  auto app = launch(driver);
  ASSERT_TRUE(app);
  EXPECT_EQ(leftovers(documents), std::vector<std::string>{});
  ASSERT_TRUE(driver.tap("id:profile"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickRow("Export All Health Data"));
  ASSERT_TRUE(driver.pickAlertAction("Export"));
  auto& tabs = *app->tabBarController();
  ui::UIActivityViewController* sheet = nullptr;
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    auto profile = tabs.presentedViewController();
    sheet = profile ? dynamic_cast<ui::UIActivityViewController*>(profile->presentedViewController().get()) : nullptr;
    return sheet != nullptr;
  }, 60));
  EXPECT_GT(fs::file_size(documents / "export.zip"), 0u);
  EXPECT_EQ(fs::status(documents / "export.zip").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The first query of the export (the types' date ranges), the samples' anchored pass, and
// the one-shot queries after it (workouts, routes, health records).
INSTANTIATE_TEST_SUITE_P(Passes, ExportKillTest, ::testing::Values("DateRange", "Anchored", "Query"));

}  // namespace

// Viduva killed (SIGKILL) while health-service still holds its deletion, one sample or a
// Delete All: the store keeps all of it or none, and the next launch's list shows exactly
// what the store holds. The killed Viduva is the real program on the private bus; the next
// launch is driven in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/base/Files.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

extern char** environ;

namespace deletion_kill {

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

const std::string kTool = HEALTH_TOOL_PATH;
// How long health-service holds the deletions, in seconds.
constexpr double kHold = 1.5;
constexpr long kNow = 1'800'000'000;  // the runner's clock

std::size_t storedSteps() {
  const std::string out = platform::testing::commandOutput(kTool + " list StepCount 2>/dev/null");
  return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DeletionKillTest : public QMAppProcessTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeletionKillTest, TheStoreKeepsAllOrNothingAndTheNextListShowsWhatItHolds) {
  ui::testing::AppDriver driver;
  const std::string verb = GetParam();
  const fs::path fixture = files::devicePath("/tmp/steps.json");
  fs::create_directories(fixture.parent_path());
  std::ofstream(fixture) << "{\"series\": [{\"type\": \"StepCount\", \"unit\": \"count\", \"start\": " << kNow - 299 * 3600
                         << ", \"count\": 300, \"every\": 3600, \"low\": 1, \"high\": 900}]}";
  ASSERT_NE(platform::testing::commandOutput(kTool + " load " + fixture.string()).find("stored 300"), std::string::npos);
  // health-service holds each deletion a while before it runs it: the kill lands in between.
  // Its queries are held as long, so that the one sent after the kill comes after them.
  setServiceSettings({{"DeleteDelay", Value(kHold)}, {"DeleteOfTypesDelay", Value(kHold)}, {"QueryDelay", Value(kHold)}});

  const fs::path script = files::devicePath("/tmp/delete-then-wait.txt");
  std::ofstream(script) << "tab Today\nawaittoday 60\ntap id:today-row-8\nawait id:show-all-data 30\ntap id:show-all-data\n"
                           "awaitlist 60\n"
                        << verb << "\nawaitfile /nonexistent/never 120\n";
  const fs::path out = files::devicePath("/tmp/killed.out");
  const std::string root = driver.deviceRoot().string();
  std::vector<std::string> args{VIDUVA_PATH, root, "--script", script.string(), "--snapshots",
                                files::devicePath("/tmp/killed-shots").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, VIDUVA_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const std::string asked = verb == "listdeleteall" ? "listdeleteall: asked" : "listdelete ";
  const bool sent = platform::testing::waitUntil([&] { return slurp(out).find(asked) != std::string::npos; }, 60);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(sent) << slurp(out);

  // Whatever the service does with the orphaned request, it does it whole.
  awaitHeldRequests(kTool);
  const std::size_t kept = storedSteps();
  if (verb == "listdeleteall") EXPECT_TRUE(kept == 0 || kept == 300) << kept;
  else EXPECT_TRUE(kept == 299 || kept == 300) << kept;

  setServiceSettings({{"DeleteDelay", Value(0)}, {"DeleteOfTypesDelay", Value(0)}, {"QueryDelay", Value()}});
  auto app = launch(driver);
  ASSERT_TRUE(app);
  ASSERT_TRUE(driver.selectTab("Today"));
  auto type = *healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(8);
  auto list = std::make_shared<QMDataListViewController>(type, app->profile(), QMListDataProviderForDisplayType(type, app->profile()));
  auto* nav = dynamic_cast<ui::UINavigationController*>(app->tabBarController()->selectedViewController());
  ASSERT_TRUE(nav);
  nav->pushViewController(list, false);
  driver.finishTransitions();
  auto* provider = dynamic_cast<QMSampleListDataProvider*>(list->dataProvider().get());
  ASSERT_TRUE(provider);
  ASSERT_TRUE(driver.runUntil([&] { return list->reloads() > 0 && !provider->isFetching(); }, 30));
  while (provider->mayHaveMore()) {
    provider->nearEndOfScreen();
    ASSERT_TRUE(driver.runUntil([&] { return !provider->isFetching(); }, 30));
  }
  EXPECT_EQ(provider->samples().size(), kept);
}

INSTANTIATE_TEST_SUITE_P(Deletions, DeletionKillTest, ::testing::Values("listdelete 0 0", "listdeleteall"));

}  // namespace

}  // namespace deletion_kill

// Viduva killed (SIGKILL) right after the Data or Sources tab sent a write that
// health-service still holds: a favourite, an app's access, or "Delete All" of a source.
// The store keeps the old state or the new one, whole, and the next launch shows what it
// holds. The killed Viduva is the real program on the private bus; the launches before and
// after are driven in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <thread>

#include "apps/Viduva/Models/Data/QMServices.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "apps/Viduva/ViewControllers/Sources/QMSourcesViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/testing/ChildProcess.h"
#include "platform/base/testing/WaitUntil.h"

extern char** environ;

namespace browse_kill {

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

const std::string kTool = HEALTH_TOOL_PATH;
// How long health-service holds the write the kill lands in, in seconds.
constexpr double kHold = 1.5;
constexpr long kNow = 1'800'000'000;  // the runner's clock
constexpr const char* kToolSource = "com.orvek.health-tool";

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

Value storedValue(std::vector<long> ids) {
  Array list;
  for (long id : ids) list.push_back(Value(static_cast<std::int64_t>(id)));
  return Value(Dictionary{{"FavoriteDataUnits", Value(std::move(list))}});
}

class BrowseKillTest : public QMAppProcessTest {
 protected:
  std::shared_ptr<QMAppDelegate> launchLoaded(ui::testing::AppDriver& driver) {
    auto app = launch(driver);
    if (!app) return app;
    EXPECT_TRUE(driver.runUntil(
        [&] { return app->profile()->favoritesController().state() == QMFavoriteDisplayTypesController::Loaded; }, 30));
    return app;
  }
  // Runs Viduva with the steps `reach`, then holds it until `arm` has made the service
  // keep the next write a while; then the steps `send`, and kills it once the transcript
  // has `sent`. False when Viduva never got there.
  ::testing::AssertionResult sendThenKill(ui::testing::AppDriver& driver, const std::string& reach,
                                          const std::function<void()>& arm, const std::string& send,
                                          const std::string& sent) {
    const fs::path go = files::devicePath("/tmp/send-now");
    const fs::path script = files::devicePath("/tmp/send-then-wait.txt");
    fs::create_directories(script.parent_path());
    fs::remove(go);
    std::ofstream(script) << reach << "idle\nawaitfile " << go.string() << " 120\n"
                          << send << "awaitfile /nonexistent/never 120\n";
    const fs::path out = files::devicePath("/tmp/killed.out");
    std::vector<std::string> args{VIDUVA_PATH, driver.deviceRoot().string(), "--script", script.string(), "--snapshots",
                                  files::devicePath("/tmp/killed-shots").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, VIDUVA_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return ::testing::AssertionFailure() << "Viduva did not start";
    }
    posix_spawn_file_actions_destroy(&actions);
    auto waitFor = [&](const std::string& text) {
      return platform::testing::waitUntil([&] { return slurp(out).find(text) != std::string::npos; }, 60);
    };
    // The idle step after `reach` marks the place (`reach` has none of its own).
    const bool reached = waitFor("idle -> ok");
    if (reached) {
      arm();
      std::ofstream(go) << "";
    }
    const bool done = reached && waitFor(sent);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!done) return ::testing::AssertionFailure() << slurp(out);
    // Whatever the service does with the orphaned request, it does it once the hold ends.
    awaitHeldRequests(kTool);
    return ::testing::AssertionSuccess();
  }
  // What the store holds, read over the app's own connection.
  static std::optional<Value> storedFavorites(ui::testing::AppDriver& driver, QMAppDelegate& app) {
    std::optional<Value> value;
    QMUserDefaults(app.profile()->healthStore()).valueForKey("FavoriteDataUnits", [&](Value v, std::optional<Error> e) {
      if (!e) value = v;
    });
    driver.runUntil([&] { return value.has_value(); }, 30);
    return value;
  }
};

struct FavoriteChange {
  const char* name;
  const char* query;  // what the search is given to reach the type's detail
  long type;          // the type whose switch is tapped
  std::vector<long> before, after;
};

void PrintTo(const FavoriteChange& change, std::ostream* os) { *os << change.name; }

class FavoriteKillTest : public BrowseKillTest, public ::testing::WithParamInterface<FavoriteChange> {};

TEST_P(FavoriteKillTest, TheStoreKeepsTheOldFavouritesOrTheNewOnesAndTheNextLaunchShowsThem) {
  const FavoriteChange& change = GetParam();
  {
    ui::testing::AppDriver driver;
    auto app = launchLoaded(driver);
    ASSERT_TRUE(app);
    app->profile()->favoritesController().setIsFavorited(true, change.before);
    bool seeded = false;
    for (int i = 0; i < 100 && !seeded; ++i) seeded = storedFavorites(driver, *app) == storedValue(change.before);
    ASSERT_TRUE(seeded);
  }

  ui::testing::AppDriver driver;
  // The favourites have loaded long before the detail is scrolled; only the write is held.
  ASSERT_TRUE(sendThenKill(
      driver,
      std::string("tab \"Health Data\"\nawait id:category-tile-2 30\ntype id:data-search ") + change.query +
          "\ntap id:search-result-" + std::to_string(change.type) + "\nfinish\nscroll id:show-all-data 600\n",
      [&] { setServiceSettings({{"DefaultValueDelay", Value(kHold)}, {"QueryDelay", Value(kHold)}}); }, "tap id:favorite-switch\n",
      "tap id:favorite-switch -> ok"));

  setServiceSettings({{"DefaultValueDelay", Value(0)}, {"QueryDelay", Value()}});
  auto app = launchLoaded(driver);
  ASSERT_TRUE(app);
  const auto value = storedFavorites(driver, *app);
  ASSERT_TRUE(value);
  const bool old = *value == storedValue(change.before), now = *value == storedValue(change.after);
  EXPECT_TRUE(old || now) << value->description();
  const auto& kept = old ? change.before : change.after;
  EXPECT_EQ(app->profile()->favoritesController().favorites(), kept);
  // The Activity page leads with them.
  ASSERT_TRUE(driver.selectTab("Health Data"));
  ASSERT_TRUE(driver.tap("id:category-tile-2"));
  driver.finishTransitions();
  auto activity = QMRaveruRataCategoryViewController::current();
  ASSERT_TRUE(activity);
  ASSERT_TRUE(driver.runUntil([&] { return activity->hasHadFirstUpdate(); }, 30));
  std::vector<long> shown;
  for (const auto& t : activity->unitsInSection(QMCategoryDetailSectionFavorites)) shown.push_back(t.identifier);
  std::vector<long> expected = kept;
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(Favorites, FavoriteKillTest,
                         ::testing::Values(FavoriteChange{"Marked", "flights", 91, {8}, {8, 91}},
                                           FavoriteChange{"Unmarked", "steps", 8, {8, 91}, {91}}),
                         [](const ::testing::TestParamInfo<FavoriteChange>& info) { return std::string(info.param.name); });

TEST_F(BrowseKillTest, AnAccessChangeIsStoredWholeOrNotAtAllAndTheNextLaunchShowsTheStoredStatus) {
  run(kTool + " authorize com.example.trailmix StepCount both");
  ui::testing::AppDriver driver;
  // The app is on the phone, so it has a row of its own (not the uninstalled apps' one).
  {
    const auto bundle = driver.deviceRoot() / "tmp/Trailmix.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                                            "<string>com.example.trailmix</string></dict></plist>";
    ASSERT_TRUE(platform::appcatalog::LSApplicationCatalog::registerBundle(bundle).ok());
  }
  ASSERT_TRUE(sendThenKill(
      driver, "tab Sources\nawaitsources 60\ntap id:source-app-com.example.trailmix\nfinish\nawaitaccess 60\n",
      [&] { setServiceSettings({{"AuthorizationDelay", Value(kHold)}, {"QueryDelay", Value(kHold)}}); }, "tap id:share-StepCount\n",
      "tap id:share-StepCount -> ok"));
  setServiceSettings({{"AuthorizationDelay", Value(0)}, {"QueryDelay", Value()}});
  const std::string statuses = run(kTool + " authorizations StepCount");
  const bool old = statuses.find("com.example.trailmix 101") != std::string::npos;
  const bool now = statuses.find("com.example.trailmix 103") != std::string::npos;
  ASSERT_TRUE(old != now) << statuses;

  auto app = launchLoaded(driver);
  ASSERT_TRUE(app);
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(driver.runUntil([&] { return sources->appsLoaded(); }, 30));
  ASSERT_TRUE(driver.tap("id:source-app-com.example.trailmix"));
  driver.finishTransitions();
  auto access = QMAuthorizationSettingsViewController::current();
  ASSERT_TRUE(access);
  ASSERT_TRUE(driver.runUntil([&] { return access->loaded(); }, 30));
  EXPECT_EQ(access->statuses().at("StepCount"), old ? 101 : 103);
}

TEST_F(BrowseKillTest, DeleteAllOfASourceTakesAllOfItsSamplesOrNoneAndTheNextLaunchListsWhatIsLeft) {
  const fs::path fixture = files::devicePath("/tmp/steps.json");
  fs::create_directories(fixture.parent_path());
  std::ofstream(fixture) << "{\"series\": [{\"type\": \"StepCount\", \"unit\": \"count\", \"start\": " << kNow - 49 * 3600
                         << ", \"count\": 50, \"every\": 3600, \"low\": 1, \"high\": 900}]}";
  ASSERT_NE(run(kTool + " load " + fixture.string()).find("stored 50"), std::string::npos);
  auto held = [] {
    const std::string out = run(kTool + " list StepCount 2>/dev/null");
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  };
  ui::testing::AppDriver driver;
  ASSERT_TRUE(sendThenKill(
      driver,
      std::string("tab Sources\nawaitsources 60\ntap id:source-device-") + kToolSource +
          "\nfinish\nawaitstored 60\nshowdeleteall\n",
      [&] { setServiceSettings({{"DeleteOfTypesDelay", Value(kHold)}, {"QueryDelay", Value(kHold)}}); }, "tap id:delete-all-data\nalert Delete\n",
      "alert Delete -> ok"));
  setServiceSettings({{"DeleteOfTypesDelay", Value(0)}, {"QueryDelay", Value()}});
  const std::size_t kept = held();
  EXPECT_TRUE(kept == 0 || kept == 50) << kept;

  auto app = launchLoaded(driver);
  ASSERT_TRUE(app);
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(driver.runUntil([&] { return sources->sourcesLoaded(); }, 30));
  // A source is listed by what it stored: emptied, it is gone from the list.
  std::vector<std::string> listed;
  for (const auto& s : sources->sources()) listed.push_back(s.source);
  if (kept == 0) {
    EXPECT_EQ(listed, std::vector<std::string>{});
    return;
  }
  ASSERT_EQ(listed, std::vector<std::string>{kToolSource});
  ASSERT_TRUE(driver.tap(std::string("id:source-device-") + kToolSource));
  driver.finishTransitions();
  auto stored = QMSourceStoredDataViewController::current();
  ASSERT_TRUE(stored);
  ASSERT_TRUE(driver.runUntil([&] { return stored->queryReturned(); }, 30));
  EXPECT_EQ(stored->sectionLines(), std::vector<std::string>{"Activity: Steps (50)"});
}

}  // namespace

}  // namespace browse_kill

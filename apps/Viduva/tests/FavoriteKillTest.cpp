// Viduva killed (SIGKILL) right after its detail's switch sent a favourite's write, while
// health-service still holds it: the store keeps the old favourites or the new ones, whole,
// and the next launch shows what it holds. The killed Viduva is the real program on the
// private bus; the launches before and after are driven in this process.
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
#include <sstream>
#include <thread>

#include "apps/Viduva/Models/Data/QMServices.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/base/Files.h"

extern char** environ;

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Value storedValue(std::vector<long> ids) {
  Array list;
  for (long id : ids) list.push_back(Value(static_cast<std::int64_t>(id)));
  return Value(Dictionary{{"FavoriteDataUnits", Value(std::move(list))}});
}

struct Change {
  const char* name;
  const char* query;  // what the search is given to reach the type's detail
  long type;          // the type whose switch is tapped
  std::vector<long> before, after;
};

class FavoriteKillTest : public QMAppProcessTest, public ::testing::WithParamInterface<Change> {
 protected:
  std::shared_ptr<QMAppDelegate> launchLoaded(ui::testing::AppDriver& driver) {
    auto app = launch(driver);
    if (!app) return app;
    EXPECT_TRUE(driver.runUntil(
        [&] { return app->profile()->favoritesController().state() == QMFavoriteDisplayTypesController::Loaded; }, 30));
    return app;
  }
  // What the store holds, read over the app's own connection.
  static std::optional<Value> stored(ui::testing::AppDriver& driver, QMAppDelegate& app) {
    std::optional<Value> value;
    QMUserDefaults(app.profile()->healthStore()).valueForKey("FavoriteDataUnits", [&](Value v, std::optional<Error> e) {
      if (!e) value = v;
    });
    driver.runUntil([&] { return value.has_value(); }, 30);
    return value;
  }
};

TEST_P(FavoriteKillTest, TheStoreKeepsTheOldFavouritesOrTheNewOnesAndTheNextLaunchShowsThem) {
  const Change& change = GetParam();
  {
    ui::testing::AppDriver driver;
    auto app = launchLoaded(driver);
    ASSERT_TRUE(app);
    auto& favorites = app->profile()->favoritesController();
    favorites.setIsFavorited(true, change.before);
    bool seeded = false;
    for (int i = 0; i < 100 && !seeded; ++i) seeded = stored(driver, *app) == storedValue(change.before);
    ASSERT_TRUE(seeded);
  }

  ui::testing::AppDriver driver;
  const fs::path go = files::devicePath("/tmp/tap-now");
  const fs::path script = files::devicePath("/tmp/favorite-then-wait.txt");
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "tab \"Health Data\"\nawait id:category-tile-2 30\ntype id:data-search " << change.query
                        << "\ntap id:search-result-" << change.type
                        << "\nfinish\nscroll id:show-all-data 600\nawaitfile " << go.string()
                        << " 120\ntap id:favorite-switch\nawaitfile /nonexistent/never 120\n";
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
  ASSERT_EQ(posix_spawn(&pid, VIDUVA_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 1200; ++i) {
      if (slurp(out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // The favourites have loaded long before the detail is scrolled; only then is the write
  // held by the service, so that the kill lands while it waits there.
  const bool reachedSwitch = waitFor("scroll id:show-all-data 600 -> ok");
  if (reachedSwitch) {
    setServiceSetting("DefaultValueDelay", Value(1.5));
    std::ofstream(go) << "";
  }
  const bool tapped = reachedSwitch && waitFor("tap id:favorite-switch -> ok");
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(tapped) << slurp(out);

  // Whatever the service does with the orphaned write, it does it whole.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  setServiceSetting("DefaultValueDelay", Value(0));
  auto app = launchLoaded(driver);
  ASSERT_TRUE(app);
  const auto value = stored(driver, *app);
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
                         ::testing::Values(Change{"Marked", "flights", 91, {8}, {8, 91}},
                                           Change{"Unmarked", "steps", 8, {8, 91}, {91}}),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace

// The way the user took through Viduva, driven by the runner's driver with health-service
// in process and no bus: a tab visited again keeps the screens opened in it, a relaunch restores
// them, the screens visited can be found by search, and a search entry's levels open their
// screen.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDetailViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataCategoryViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "apps/Viduva/tests/QMAppFixture.h"
#include "platform/base/Files.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/ui/testing/Driver.h"

namespace viduva {
namespace {

namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;

constexpr long kActivityCategory = 2;

class BreadcrumbsTest : public QMAppInProcessTest {
 protected:
  static ui::UIViewController* dataTabTop(QMAppDelegate& app) {
    auto* nav = dynamic_cast<ui::UINavigationController*>(app.tabBarController()->viewControllers()[1].get());
    return nav ? nav->topViewController() : nullptr;
  }
  static QMUserActivityManager& manager(QMAppDelegate& app) { return app.profile()->userActivityManager(); }
};

TEST_F(BreadcrumbsTest, ATabVisitedAgainKeepsItsScreensAndARelaunchRestoresThem) {
  platform::Data saved;
  {
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    ASSERT_TRUE(app);
    ASSERT_TRUE(driver.selectTab("Health Data"));
    ASSERT_TRUE(driver.tap("id:category-tile-" + std::to_string(kActivityCategory)));
    driver.finishTransitions();
    ASSERT_TRUE(dynamic_cast<QMRaveruRataCategoryViewController*>(dataTabTop(*app)));
    const platform::Array inActivity = manager(*app).breadcrumbs();
    ASSERT_EQ(inActivity.size(), 5u);
    EXPECT_EQ(inActivity[3], Value(Dictionary{{kQMHealthPushCategoryActivityKey, Value(std::int64_t{kActivityCategory})}}));

    ASSERT_TRUE(driver.selectTab("Sources"));
    driver.finishTransitions();
    EXPECT_EQ(manager(*app).breadcrumbs()[1], Value(Dictionary{{kTabBarSetTabActivityKey, Value(std::uint64_t{2})}}));
    // Back in the Data tab the user finds the page left open, and so does the saved way.
    ASSERT_TRUE(driver.selectTab("Health Data"));
    driver.finishTransitions();
    EXPECT_EQ(manager(*app).breadcrumbs(), inActivity);
    auto bytes = platform::files::readFile(platform::files::devicePath(kQMSavedStatePath));
    ASSERT_TRUE(bytes.ok());
    saved = *bytes;
  }
  ui::testing::AppDriver driver;
  const auto path = platform::files::devicePath(kQMSavedStatePath);
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(platform::files::writeAtomically(path, saved, platform::files::DataProtection::None).ok());
  auto app = launch(driver);
  ASSERT_TRUE(app);
  driver.finishTransitions();
  EXPECT_EQ(app->tabBarController()->selectedIndex(), 1u);
  auto* page = dynamic_cast<QMRaveruRataCategoryViewController*>(dataTabTop(*app));
  ASSERT_TRUE(page) << "the relaunch did not reopen the page left open in the tab";
  EXPECT_EQ(page->title(), "Activity");
  // Back at the tiles, the page is no longer on the way.
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();
  EXPECT_EQ(manager(*app).breadcrumbs(),
            (platform::Array{Value(Dictionary{}), Value(Dictionary{{kTabBarSetTabActivityKey, Value(std::uint64_t{1})}}),
                             Value(Dictionary{})}));
}

TEST_F(BreadcrumbsTest, ScreensVisitedAreFoundBySearchAndASearchEntrysLevelsOpenTheirScreen) {
  const auto steps = platform::healthui::SMDisplayTypeController::shared().displayTypeForSampleType("StepCount");
  ASSERT_TRUE(steps);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);

  // A search entry: the Data tab, a category and a display type, each its level.
  ui::NSUserActivity entry{"com.orvek.Viduva.search",
                           Dictionary{{"MainTab", Value("RaveruRataTab")},
                                      {"DisplayCategory", Value(std::int64_t{steps->categoryIdentifier})},
                                      {"DisplayType", Value(std::int64_t{steps->identifier})}},
                           std::nullopt};
  EXPECT_TRUE(ui::UIApplication::sharedApplication().deliverUserActivity(entry));
  driver.finishTransitions();
  EXPECT_EQ(app->tabBarController()->selectedIndex(), 1u);
  auto* detail = dynamic_cast<QMDisplayTypeDetailViewController*>(dataTabTop(*app));
  ASSERT_TRUE(detail) << "the search entry's levels did not open the display type";
  EXPECT_EQ(detail->displayType().identifier, steps->identifier);

  // The screens on the way were published under their titles, each once, with the way there.
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();
  ASSERT_TRUE(driver.selectTab("Today"));
  const auto& indexed = manager(*app).indexedActivities();
  ASSERT_TRUE(indexed.count(steps->displayName)) << "the display type's screen was not published";
  ASSERT_TRUE(indexed.count("Activity"));
  const QMSearchActivity& found = indexed.at(steps->displayName);
  EXPECT_TRUE(found.eligibleForSearch);
  EXPECT_FALSE(found.eligibleForHandoff);
  EXPECT_EQ(found.activity.activityType, kQMHealthAppActivityType);
  // Opening it from search goes the whole way again.
  EXPECT_TRUE(ui::UIApplication::sharedApplication().deliverUserActivity(found.activity));
  driver.finishTransitions();
  EXPECT_EQ(app->tabBarController()->selectedIndex(), 1u);
  detail = dynamic_cast<QMDisplayTypeDetailViewController*>(dataTabTop(*app));
  ASSERT_TRUE(detail) << "the published activity did not reopen its screen";
  EXPECT_EQ(detail->displayType().identifier, steps->identifier);

  // An object that takes no part goes on as the shared empty responder, which ignores the rest.
  auto plain = std::make_shared<ui::UIView>();
  QMUserActivityResponder* empty = QMAsUserActivityResponder(plain.get());
  EXPECT_EQ(empty, QMEmptyUserActivityResponder::emptyUserActivityResponder());
  EXPECT_EQ(empty->applyTransitionActivity(Dictionary{{"Anything", Value(1)}}), empty);
}

}  // namespace
}  // namespace viduva

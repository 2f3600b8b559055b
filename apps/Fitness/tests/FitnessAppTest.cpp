// Fitness driven by the runner's driver against health-service on a private bus: the intro
// that waits for a move goal, days paged within their span, a late chart answer of another
// day, the URLs and quick actions, and a share.
#include <cairo.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <unicode/locid.h>

#include "apps/Fitness/app/FitnessAppDelegate.h"
#include "apps/Fitness/core/FWIconCache.h"
#include "apps/Fitness/core/FWNavigationTracker.h"
#include "apps/Fitness/core/FWShareImages.h"
#include "apps/Fitness/core/FWWorkoutDisplayContext.h"
#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/sharing/FWSharingSetup.h"
#include "apps/Fitness/workouts/FWNoHeartRateDataViewController.h"
#include "apps/Fitness/workouts/FWWorkoutDetail.h"
#include "apps/Fitness/workouts/FWWorkoutDetailSummaryCells.h"
#include "platform/activitysharing/ASActivitySharing.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/healthui/SMRouteMapGenerator.h"
#include "platform/healthui/SMUnitPreferenceController.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/testing/HttpsServer.h"
#include "platform/ui/testing/Driver.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/setupchannel/SetupChannel.h"
#include "platform/testing/ChildProcess.h"
#include "tests/integration/IntegrationHelpers.h"
#include "platform/base/testing/WaitUntil.h"

using namespace fitness;
namespace ui = platform::ui;

namespace {

const std::string kTool = HEALTH_TOOL_PATH;
// The driver's clock starts at 1800000000: 2027-01-15 (day 20833), 08:00 UTC.
constexpr std::int64_t kToday = 20833;

void tool(const std::string& args) { ASSERT_EQ(std::system((kTool + " " + args + " >/dev/null").c_str()), 0) << args; }

class FitnessAppTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    FitnessAppDelegate::registerClass();
  }
  // health-service reads its faults as it starts: the running one is ended, and the next
  // request starts it with the settings of then.
  static void restartHealthService() {
    ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(platform::health::kSMHealthServiceName));
  }
  // health-service started from now on stops itself (SIGKILL) at `point`, the first one to
  // reach it only; an empty point: nowhere.
  void killHealthServiceAt(const std::string& point) {
    namespace testing = platform::ipc::testing;
    if (point.empty()) {
      ASSERT_TRUE(testing::setActivationEnvironment(platform::files::testing::kKillPointVariable, "none").ok());
      return;
    }
    const std::string once = bus_.deviceRoot() + "/kill-once-" + std::to_string(++kills_);
    ASSERT_TRUE(testing::setActivationEnvironment(platform::files::testing::kKillPointOnceVariable, once).ok());
    ASSERT_TRUE(testing::setActivationEnvironment(platform::files::testing::kKillPointVariable, point).ok());
    restartHealthService();
  }
  int kills_ = 0;
  // Energy on the three days up to today, and a goal.
  void threeDays() {
    tool("goal 400 --start 1799000000");
    for (int d = 0; d < 3; ++d)
      tool("add ActiveEnergyBurned " + std::to_string(100 * (d + 1)) + " kcal --start " +
           std::to_string((kToday - 2 + d) * 86400 + 3 * 3600));
  }
  // A start after a goal was once seen (the driver's own defaults, so after it is made).
  static void skipSplash() {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(kFitnessShouldSkipSplashScreenKey, platform::Value(true), kFitnessDefaultsDomain)
                    .ok());
  }
  // The test's own calls to the tools and defaults reach the bus's device root until it ends.
  struct DeviceRootForTools {
    std::string saved;
    explicit DeviceRootForTools(const std::string& root) : saved(std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "") {
      ::setenv("DEVICE_ROOT", root.c_str(), 1);
    }
    ~DeviceRootForTools() { ::setenv("DEVICE_ROOT", saved.c_str(), 1); }
  };
  // A phone whose sharing was set up with both cloud accounts on an earlier start (no wrist
  // device answers here, so the cached flags stand).
  static void sharingSetUp() {
    auto& d = platform::UserDefaults::shared();
    ASSERT_TRUE(d.setAppValue(kASActivitySharingIsSetupUserDefaultsKey, platform::Value(true), kASDomain).ok());
    ASSERT_TRUE(d.setAppValue(kFWPhoneHasStratilAccountKey, platform::Value(true), kFitnessDefaultsDomain).ok());
    ASSERT_TRUE(d.setAppValue(kFWWatchHasStratilAccountKey, platform::Value(true), kFitnessDefaultsDomain).ok());
  }
  std::shared_ptr<FitnessAppDelegate> launch(ui::testing::AppDriver& driver) {
    driver.launch(kFitnessAppDelegateClass, kFitnessAppDelegateClass);
    auto app = FitnessAppDelegate::shared();
    EXPECT_TRUE(app);
    return app;
  }
  // A workout's detail pushed over the workouts tab, once it has everything it shows, laid
  // out on the phone's screen.
  std::shared_ptr<FWWorkoutDetailViewController> openLaidOutDetail(ui::testing::AppDriver& driver,
                                                                    FitnessAppDelegate& app, const std::string& uuid) {
    auto w = app.services()->workouts->workoutWithUUID(*platform::Uuid::parse(uuid));
    EXPECT_TRUE(w) << uuid;
    if (!w) return nullptr;
    auto detail = app.makeWorkoutDetail(*w);
    app.workoutsNavigationController()->pushViewController(detail, false);
    driver.finishTransitions();
    detail->loadViewIfNeeded();
    EXPECT_TRUE(driver.runUntil([&] { return detail->isComplete(); }, 30)) << uuid;
    detail->view()->setFrame({0, 0, 375, 667});
    detail->viewWillLayoutSubviews();
    detail->tableView()->layoutIfNeeded();
    return detail;
  }
  // Energy of base + step * d kcal at 03:00 on each of the `days` days up to today (d days ago).
  void loadDailyEnergy(int days, int base, int step) {
    const std::string path = bus_.deviceRoot() + "/days.json";
    {
      std::ofstream out(path);
      out << R"({"samples": [)";
      for (int d = 0; d < days; ++d)
        out << (d ? "," : "") << R"({"type": "ActiveEnergyBurned", "value": )" << base + step * d
            << R"(, "unit": "kcal", "start": )" << (kToday - d) * 86400 + 3 * 3600 << R"(, "end": )"
            << (kToday - d) * 86400 + 3 * 3600 << "}";
      out << "]}";
    }
    tool("load " + path);
  }
  // The registry's sync advisor leaves the test's pairing alone.
  static void leaveThePairingToTheTest() {
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue("blockSyncTestMode", platform::Value(true), "com.orvek.VeskRegistry").ok());
    ASSERT_TRUE(defaults.synchronize("com.orvek.VeskRegistry").ok());
  }
  // Fitness as its own process on the bus's device root: SCRIPT is written there as NAME.txt
  // and the process's output goes to NAME.out. ENV (NAME=VALUE words) goes to Fitness alone.
  struct FitnessRun {
    pid_t pid = -1;
    std::string outPath;
    std::string output() const;
  };
  FitnessRun startScript(const std::string& name, const std::string& script, const std::string& env = {});
  // The same, waited for to its end (SECONDS, real time: another process); its output. A run
  // that does not start, or does not end with 0, fails the test with that output.
  std::string runScript(const std::string& name, const std::string& script, double seconds, const std::string& env = {});
  static bool dayLoaded(FitnessAppDelegate& app) {
    auto pager = app.dayPagingViewController();
    auto day = pager ? pager->currentDay() : nullptr;
    return day && day->isLoaded() && !pager->isChangingPage();
  }
};

TEST_F(FitnessAppTest, TheIntroWaitsForAMoveGoalAndTheTabsComeOnceWhenOneIsAdded) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app->introViewController());
  ASSERT_TRUE(driver.runUntil([&] { return app->introViewController() && app->introViewController()->showsSplash(); }, 30));
  EXPECT_FALSE(app->isSetUp());
  EXPECT_FALSE(platform::UserDefaults::shared().getAppBooleanValue(kFitnessShouldSkipSplashScreenKey, kFitnessDefaultsDomain));
  // URLs wait for the tabs.
  EXPECT_FALSE(ui::UIApplication::sharedApplication().deliverURL("activitytoday://home"));
  tool("goal 420");
  ASSERT_TRUE(driver.runUntil([&] { return app->isSetUp(); }, 30));
  // More goals later reach no stopped query: the setup ran once.
  tool("goal 430");
  tool("goal 440");
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  EXPECT_EQ(app->setupCount(), 1u);
  EXPECT_TRUE(platform::UserDefaults::shared().getAppBooleanValue(kFitnessShouldSkipSplashScreenKey, kFitnessDefaultsDomain));
  ASSERT_EQ(app->tabBarController()->viewControllers().size(), 4u);
  EXPECT_EQ(app->tabBarController()->selectedIndex(), 0u);
  EXPECT_EQ(app->dayPagingViewController()->currentDay()->index(), kToday);
}

TEST_F(FitnessAppTest, DaysPageFromTheFirstStoredDayToTodayAndTheRoutesOpenTheirScreens) {
  threeDays();
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app) && app->services()->summaryCache->count() >= 3; }, 30));
  auto pager = app->dayPagingViewController();
  // Never past today.
  EXPECT_FALSE(pager->swipe(true));
  EXPECT_EQ(pager->currentDay()->index(), kToday);
  // A swipe while the page changes is not taken.
  ASSERT_TRUE(pager->swipe(false));
  EXPECT_FALSE(pager->swipe(false));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  EXPECT_EQ(pager->currentDay()->index(), kToday - 1);
  EXPECT_EQ(app->services()->dateCache->currentIndex(), kToday - 1);
  EXPECT_EQ(pager->palette()->selectedIndex(), kToday - 1);
  ASSERT_TRUE(pager->swipe(false));
  driver.finishTransitions();
  // Never before the first stored day.
  EXPECT_EQ(pager->currentDay()->index(), kToday - 2);
  EXPECT_FALSE(pager->swipe(false));
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  auto day = pager->currentDay();
  EXPECT_NE(day->description()[1].find("Move 100/400 KCAL"), std::string::npos) << day->description()[1];
  // A chart answer of another day never shows on this page.
  platform::health::FIUIChartData other;
  other.cacheIndex = kToday;
  other.move.assign(24, 50);
  const auto before = day->chartData();
  day->chartAnswered(other, std::nullopt);
  ASSERT_TRUE(day->chartData());
  EXPECT_EQ(day->chartData()->cacheIndex, kToday - 2);
  EXPECT_EQ(day->chartData()->move, before->move);
  // The palette never offers a day outside the span.
  EXPECT_FALSE(pager->palette()->indexAtPoint(pager->palette()->pointOfIndex(kToday + 1)));
  EXPECT_FALSE(pager->palette()->indexAtPoint(pager->palette()->pointOfIndex(kToday - 3)));

  // Routes: a handled URL answers true; junk and unsound sharing URLs change nothing.
  auto& application = ui::UIApplication::sharedApplication();
  EXPECT_TRUE(application.deliverURL("activitytoday://home"));
  driver.finishTransitions();
  EXPECT_EQ(app->historyNavigationController()->viewControllers().size(), 2u);
  EXPECT_EQ(app->dayPagingViewController()->currentDay()->index(), kToday - 2);  // the date cache's current day
  for (const char* junk : {"nothing-here://at/all", "activitysharing://friend?id=../../x", "activitysharing://me?date=2027-13-01",
                           "activitysharing://friend?id=nobody-we-know", ":::"}) {
    EXPECT_FALSE(application.deliverURL(junk)) << junk;
    EXPECT_EQ(app->tabBarController()->selectedIndex(), 0u) << junk;
  }
  EXPECT_TRUE(application.deliverURL("activitysharing://me?date=2027-01-10"));
  EXPECT_EQ(app->tabBarController()->selectedIndex(), 3u);
  struct Shortcut {
    const char* type;
    std::size_t tab;
  };
  for (const Shortcut& s : {Shortcut{kFWWorkoutListShortcutItem, 1}, Shortcut{kFWAchievementsShortcutItem, 2},
                            Shortcut{kFWSharingShortcutItem, 3}, Shortcut{kFWMonthViewShortcutItem, 0}}) {
    bool handled = false;
    app->applicationPerformActionForShortcutItem(application, ui::UIApplicationShortcutItem{s.type, "", std::nullopt, std::nullopt, {}},
                                                 [&](bool h) { handled = h; });
    driver.finishTransitions();
    EXPECT_TRUE(handled) << s.type;
    EXPECT_EQ(app->tabBarController()->selectedIndex(), s.tab) << s.type;
  }
  EXPECT_EQ(app->historyNavigationController()->viewControllers().size(), 1u);  // the calendar
  EXPECT_EQ(app->historyNavigationController()->topViewController(), app->monthViewController().get());

  // A bounce above the calendar's top, or a scroll, moves its rows on screen by the offset
  // and no more.
  auto month = app->monthViewController();
  auto* scroll = dynamic_cast<ui::UIScrollView*>(month->calendarView()->superview());
  ASSERT_TRUE(scroll);
  const auto onScreen = [&](double offset) {
    scroll->setContentOffset({0, offset});
    month->scrollViewDidScroll(*scroll);
    const auto point = month->calendarView()->pointOfIndex(kToday - 2);
    return point ? std::optional<double>(point->y + month->calendarView()->frame().origin.y - offset) : std::nullopt;
  };
  const auto atRest = onScreen(0);
  ASSERT_TRUE(atRest);
  for (double offset : {-40.0, -64.0, -100.0, 24.0}) {
    const auto moved = onScreen(offset);
    ASSERT_TRUE(moved) << offset;
    EXPECT_DOUBLE_EQ(*moved, *atRest - offset) << offset;
  }
}

// The day's chart cells read the store: a past day with its basal energy stored shows the
// total of both and the minutes any active energy was burned; today, with none stored,
// counts the basal energy from the basal metabolic rate since midnight, one kilocalorie at a
// time, and a swipe shows a cell's values on its second page.
TEST_F(FitnessAppTest, TheDaysChartCellsShowTheStoredEnergyAndCountTodaysBasalEnergy) {
  threeDays();
  const std::int64_t yesterday = (kToday - 1) * 86400;
  tool("add BasalEnergyBurned 1200 kcal --start " + std::to_string(yesterday + 3600) + " --end " + std::to_string(yesterday + 7200));
  tool("add BasalEnergyBurned 1255.6 kJ --start " + std::to_string(yesterday + 9000) + " --end " + std::to_string(yesterday + 9600));
  // 25 minutes of activity, one of them twice, beside the morning's sample of no length (a
  // minute of its own); a sample of nothing burned is no active minute.
  tool("add ActiveEnergyBurned 40 kcal --start " + std::to_string(yesterday + 10 * 3600) + " --end " +
       std::to_string(yesterday + 10 * 3600 + 20 * 60));
  tool("add ActiveEnergyBurned 10 kcal --start " + std::to_string(yesterday + 10 * 3600 + 19 * 60) + " --end " +
       std::to_string(yesterday + 10 * 3600 + 25 * 60));
  tool("add ActiveEnergyBurned 0 kcal --start " + std::to_string(yesterday + 12 * 3600) + " --end " +
       std::to_string(yesterday + 13 * 3600));
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  auto pager = app->dayPagingViewController();
  auto today = pager->currentDay();
  ASSERT_EQ(today->index(), kToday);
  // 08:00 on the driver's clock: 28,800 seconds at the rate of a profile of typical values
  // (1,509.5 kcal a day).
  ASSERT_TRUE(today->moveCell()->basalEnergy());
  EXPECT_NEAR(*today->moveCell()->basalEnergy(), 28800 * 1509.5 / 86400, 1e-6);
  EXPECT_TRUE(today->moveCell()->isCountingBasalEnergy());
  EXPECT_EQ(today->chartCellsDescription()[0], "Move 300/400 kcal; Active Calories 300 kcal, Total Calories 803 kcal; scale 300CAL; page 1");
  // A kilocalorie's time later one more shows (a reload meanwhile counts afresh from the
  // time of day, which never gives more than the rate burned since midnight).
  const double before = *today->moveCell()->basalEnergy();
  driver.clock().advance(86400 / 1509.5 + 0.01);
  // A reload in that time (a late answer of the store's, on a loaded machine) counts afresh
  // from its own moment and steps a kilocalorie's time from there: the next step shows then.
  if (*today->moveCell()->basalEnergy() < before + 1 - 1e-9) driver.clock().advance(86400 / 1509.5 + 0.01);
  const double burned = (platform::Date::now().unixTime() - kToday * 86400.0) * 1509.5 / 86400;
  EXPECT_GE(*today->moveCell()->basalEnergy(), before + 1 - 1e-9);
  EXPECT_LE(*today->moveCell()->basalEnergy(), burned + 1e-9);

  ASSERT_TRUE(pager->swipe(false));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  auto day = pager->currentDay();
  ASSERT_EQ(day->index(), kToday - 1);
  EXPECT_FALSE(day->moveCell()->isCountingBasalEnergy());
  day->view()->layoutIfNeeded();
  day->moveCell()->pager().dragBy(day->moveCell()->bounds().width(), 0);
  const auto cells = day->chartCellsDescription();
  ASSERT_EQ(cells.size(), 3u);
  // 1,200 kcal and 1,255.6 kJ (300.1 kcal) stored, beside 200 kcal active.
  EXPECT_EQ(cells[0], "Move 250/400 kcal; Active Calories 250 kcal, Total Calories 1,750 kcal; scale 200CAL; page 2");
  EXPECT_NE(cells[1].find("Total Active Time 26 MIN"), std::string::npos) << cells[1];
  EXPECT_NE(cells[2].find("Stand "), std::string::npos) << cells[2];
}

// A sample stored by the health tool while the app runs reaches today's page, its ring in
// the week palette and its ring on the month calendar through the summary query's update.
TEST_F(FitnessAppTest, AStoredSampleReachesTheDaysPagePaletteAndCalendarRings) {
  threeDays();
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  const auto moveAt = [](const platform::healthui::SMActivityRingsView& view, std::optional<ui::CGPoint> at) {
    std::optional<double> move;
    if (!at) return move;
    for (const auto& g : view.groups())
      if (std::abs(g.centre.x - at->x) < 0.5 && std::abs(g.centre.y - at->y) < 0.5 && !g.empty) move = g.fractions[0];
    return move;
  };
  auto month = app->monthViewController();
  const auto calendarMove = [&] {
    month->calendarView()->layoutIfNeeded();
    return moveAt(*month->calendarView(), month->calendarView()->pointOfIndex(kToday));
  };
  const auto paletteMove = [&] {
    auto palette = app->dayPagingViewController()->palette();
    return moveAt(*palette, palette->pointOfIndex(kToday));
  };
  app->historyNavigationController()->popViewControllerAnimated(false);
  driver.finishTransitions();
  ASSERT_EQ(app->historyNavigationController()->topViewController(), month.get());
  EXPECT_EQ(calendarMove(), std::optional<double>(0.75));
  month->tapIndex(kToday);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  EXPECT_EQ(paletteMove(), std::optional<double>(0.75));

  tool("add ActiveEnergyBurned 100 kcal --start " + std::to_string(kToday * 86400 + 6 * 3600));
  ASSERT_TRUE(driver.runUntil([&] {
    auto day = app->dayPagingViewController()->currentDay();
    return dayLoaded(*app) && day->description()[1].find("Move 400/400 KCAL") != std::string::npos;
  }, 30));
  EXPECT_EQ(paletteMove(), std::optional<double>(1.0));
  app->historyNavigationController()->popViewControllerAnimated(false);
  driver.finishTransitions();
  EXPECT_EQ(calendarMove(), std::optional<double>(1.0));
}

// A day shown before draws its charts and active minutes at once from the day pages' chart
// records, while the store leaves every new question unanswered; a day never shown has
// nothing to draw until its store answers.
TEST_F(FitnessAppTest, ADayShownAgainDrawsItsChartsAtOnceWhileTheStoreIsSilent) {
  threeDays();
  tool("add ActiveEnergyBurned 40 kcal --start " + std::to_string((kToday - 1) * 86400 + 10 * 3600) + " --end " +
       std::to_string((kToday - 1) * 86400 + 10 * 3600 + 20 * 60));
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  auto pager = app->dayPagingViewController();
  const auto page = [&](bool later) {
    EXPECT_TRUE(pager->swipe(later));
    driver.finishTransitions();
  };
  page(false);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  const auto first = pager->currentDay();
  ASSERT_EQ(first->index(), kToday - 1);
  ASSERT_TRUE(first->chartData());
  const auto charts = *first->chartData();
  const std::string exercise = first->chartCellsDescription().at(1);
  ASSERT_NE(exercise.find("Total Active Time 21 MIN"), std::string::npos) << exercise;  // with the sample of no length
  page(true);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));

  const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
  ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
  for (const char* kind : {"QuerySilent", "CollectionSilent"})
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(kind, platform::Value(true), platform::health::kSMHealthServiceName).ok());
  ::setenv("DEVICE_ROOT", own.c_str(), 1);
  restartHealthService();

  page(false);
  driver.runUntilIdle();
  const auto again = pager->currentDay();
  ASSERT_EQ(again->index(), kToday - 1);
  ASSERT_NE(again, first);
  EXPECT_FALSE(again->isLoaded());  // its own questions are still out
  ASSERT_TRUE(again->chartData());
  EXPECT_EQ(again->chartData()->cacheIndex, kToday - 1);
  EXPECT_EQ(again->chartData()->move, charts.move);
  EXPECT_EQ(again->chartData()->moveQuarterHours.size(), charts.moveQuarterHours.size());
  EXPECT_EQ(again->chartCellsDescription().at(1), exercise);

  page(false);
  driver.runUntilIdle();
  ASSERT_EQ(pager->currentDay()->index(), kToday - 2);
  EXPECT_FALSE(pager->currentDay()->chartData());
}

// The harness's named scenarios run on the set-up app's own screens and stores, each
// reporting when its measured work starts and ends; an unknown name reports nothing.
TEST_F(FitnessAppTest, TheNamedScenariosDriveTheAppsScreensAndReportTheirStartAndEnd) {
  tool("goal 400 --start 1798000000");
  loadDailyEnergy(12, 50, 20);
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app) && app->services()->summaryCache->count() >= 12; }, 30));
  const auto finished = [&](const std::string& name) {
    return driver.runUntil([&] { return !app->testReports().empty() && app->testReports().back() == "finished " + name; }, 30);
  };
  EXPECT_FALSE(app->runTest("noSuchScenario", {}));
  EXPECT_TRUE(app->testReports().empty());

  for (const char* name : {"oneDayViewDataGathering", "weekViewDataGathering"}) {
    ASSERT_TRUE(app->runTest(name, {})) << name;
    ASSERT_TRUE(finished(name)) << name;
  }

  // Ten points a frame until 120 are covered: the calendar moved by that, and no more.
  const double frame = 1.0 / 60;
  ASSERT_TRUE(app->runTest("monthViewScrolling", {{"scrollIncrement", platform::Value(-10.0)},
                                                   {"totalScrollDistance", platform::Value(120.0)}}));
  auto month = app->monthViewController();
  ASSERT_EQ(app->historyNavigationController()->topViewController(), month.get());
  auto* scroll = dynamic_cast<ui::UIScrollView*>(month->calendarView()->superview());
  ASSERT_TRUE(scroll);
  driver.advance(2);
  const double before = scroll->contentOffset().y;
  driver.advance(30 * frame);
  ASSERT_TRUE(finished("monthViewScrolling"));
  EXPECT_DOUBLE_EQ(scroll->contentOffset().y, before - 120);

  // The sidebar swung open and shut at a quarter a frame: two ends, back at rest.
  ASSERT_TRUE(app->runTest("monthViewHorizontalSwiping", {{"percentageIncrement", platform::Value(0.25)},
                                                          {"iterations", platform::Value(std::int64_t{2})}}));
  driver.advance(2 + 3 * frame);
  EXPECT_DOUBLE_EQ(month->calendarView()->transitionPercent(), 0.75);
  driver.advance(10 * frame);
  ASSERT_TRUE(finished("monthViewHorizontalSwiping"));
  EXPECT_DOUBLE_EQ(month->calendarView()->transitionPercent(), 0);

  // Three settled pages, each moving the shown day back again, from the calendar's day.
  ASSERT_TRUE(app->runTest("dayViewPaging", {{"iterations", platform::Value(std::int64_t{3})}}));
  auto pager = app->dayPagingViewController();
  ASSERT_TRUE(pager);
  const std::int64_t start = pager->currentDay()->index();
  driver.advance(2);
  ASSERT_TRUE(finished("dayViewPaging"));
  driver.runUntilIdle();
  EXPECT_LE(pager->currentDay()->index(), start - 3);
  EXPECT_EQ(app->services()->dateCache->currentIndex(), pager->currentDay()->index());

  std::vector<std::string> expected;
  for (const char* name : {"oneDayViewDataGathering", "weekViewDataGathering", "monthViewScrolling", "monthViewHorizontalSwiping",
                           "dayViewPaging"}) {
    expected.push_back(std::string("started ") + name);
    expected.push_back(std::string("finished ") + name);
  }
  EXPECT_EQ(app->testReports(), expected);
}

// The week palette's letters in a bare header: which letter is circled and which coloured as
// today, from the fitness week's first day.
TEST(FitnessPaletteHeaderTest, TheShownDayIsCircledAndTodaysLetterColouredWithinTodaysWeek) {
  ui::testing::AppDriver driver;
  const auto& energy = platform::fitnessui::FIUIMetricColors::energyColors().nonGradientTextColor;
  struct Case {
    int firstWeekday;
    std::int64_t shown;
    const char* letters;
    bool circleIsEnergy;
  };
  // kToday is a Friday.
  for (const Case& c : {Case{1, kToday, "S M T W T F* S", true}, Case{1, kToday - 2, "S M T W* T F^ S", false},
                        Case{1, kToday - 7, "S M T W T F* S", false},  // the Friday before: not this week
                        Case{2, kToday - 4, "M* T W T F^ S S", false},
                        Case{2, kToday - 5, "M T W T F S S*", false},  // Sunday closes the week before
                        Case{7, kToday - 6, "S* S M T W T F^", false}}) {  // a Saturday first: the week began on the 9th
    PaletteWeekdayHeaderView header({0, 0, 375, 70}, c.firstWeekday, [] { return kToday; });
    header.highlightWeekdayLabelForDateAndSetDay(kToday - 3);
    header.highlightWeekdayLabelForDateAndSetDay(c.shown);
    SCOPED_TRACE(c.letters);
    EXPECT_EQ(header.description(), c.letters);
    ASSERT_TRUE(header.highlightedDay());
    EXPECT_EQ(header.highlightedDay()->circleColor(), c.circleIsEnergy ? energy : ui::UIColor::darkGrayColor());
    EXPECT_EQ(header.highlightedDay()->weekDayLabel()->textColor(), ui::UIColor::colorWithWhite(1, 0.99));
    if (auto* today = header.markedAsTodayDay()) {
      EXPECT_EQ(today->weekDayLabel()->textColor(), energy.colorWithAlphaComponent(0.99));
    }
    // Only one letter is ever circled, and only one coloured as today.
    int circled = 0;
    for (const auto& day : header.weekdayLabels()) circled += !day->isCircleHidden();
    EXPECT_EQ(circled, 1);
    // Collapsed, nothing is marked.
    header.setIsExpanded(false);
    EXPECT_EQ(header.description().find_first_of("*^"), std::string::npos) << header.description();
  }
}

// In Arabic the letters are the short weekday names in 40-point cells, their circles rounded
// rectangles; every other language has the very short ones in round 20-point cells.
TEST(FitnessPaletteHeaderTest, ArabicTakesShortWeekdayNamesInWiderCells) {
  ui::testing::AppDriver driver;
  const icu::Locale saved = icu::Locale::getDefault();
  struct RestoreLocale {
    icu::Locale locale;
    ~RestoreLocale() {
      UErrorCode status = U_ZERO_ERROR;
      icu::Locale::setDefault(locale, status);
    }
  } restore{saved};
  for (const char* language : {"ar", "de"}) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(language), status);
    ASSERT_TRUE(U_SUCCESS(status)) << language;
    const bool arabic = std::string(language) == "ar";
    EXPECT_EQ(PaletteWeekdayHeaderView::shouldUseVeryShortWeekdays(), !arabic) << language;
    PaletteWeekdayHeaderView header({0, 0, 375, 70}, 1, [] { return kToday; });
    header.layoutIfNeeded();
    const double cell = arabic ? 40 : 20;
    for (std::size_t i = 0; i < 7; ++i) {
      auto& day = *header.weekdayLabels()[i];
      day.layoutIfNeeded();
      EXPECT_EQ(day.frame(), (ui::CGRect{FWCenterXForElementAt(static_cast<int>(i), cell, 0, 375), 1, cell, 20})) << language << i;
      // The names are the locale's: words in Arabic, a single (one-byte) letter in German.
      const std::string& name = day.weekDayLabel()->text();
      EXPECT_EQ(name.size() > 2, arabic) << language << " " << name;
      EXPECT_DOUBLE_EQ(day.circle()->layer().cornerRadius, arabic ? 8 : 10) << language;
      EXPECT_EQ(day.circle()->frame(), (ui::CGRect{0, 0, cell, arabic ? 20 : cell})) << language;
    }
  }
}

// The sidebar's fraction moves the "goal" caption in from the left edge and the letters
// towards the narrow column, clamped to 0..1, small changes ignored unless final.
TEST(FitnessPaletteHeaderTest, TheSidebarsFractionSlidesTheGoalCaptionInAndTheLettersAlong) {
  ui::testing::AppDriver driver;
  PaletteWeekdayHeaderView header({0, 0, 375, 70}, 1, [] { return kToday; });
  header.layoutIfNeeded();
  const double w = header.goalsLabel()->frame().width();
  ASSERT_GT(w, 0);
  EXPECT_EQ(header.goalsLabel()->text(), "GOAL");
  EXPECT_DOUBLE_EQ(header.goalsLabel()->frame().origin.x, -w);
  const auto& letters = header.weekdayLabels();
  EXPECT_DOUBLE_EQ(letters[0]->frame().origin.x, FWCenterXForElementAt(0, 20, 0, 375));
  EXPECT_EQ(letters[3]->frame(), (ui::CGRect{FWCenterXForElementAt(3, 20, 0, 375), 1, 20, 20}));
  struct Step {
    double given;
    bool final;
    double applied;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Step& step : {Step{1.5, false, 1}, Step{0.5, false, 0.5}, Step{0.505, false, 0.5}, Step{0.505, true, 0},
                           Step{0.7, false, 0.7}, Step{-0.2, false, 0}, Step{0.6, false, 0.6}, Step{nan, false, 0}}) {
    header.transitionPercent(step.given, step.final);
    SCOPED_TRACE(step.given);
    const double p = step.applied;
    EXPECT_DOUBLE_EQ(header.currentTransitionPercent(), p);
    EXPECT_DOUBLE_EQ(header.goalsLabel()->frame().origin.x, p * (kLeftMinimizedMonthViewOffset + w) - w);
    for (int i = 0; i < 7; ++i)
      EXPECT_DOUBLE_EQ(letters[static_cast<std::size_t>(i)]->frame().origin.x, FWCenterXForElementAt(i, 20, p, 375) - 10 * p) << i;
  }
  header.transitionPercent(1, false);
  EXPECT_DOUBLE_EQ(header.goalsLabel()->frame().origin.x, kLeftMinimizedMonthViewOffset);
}

// The palette under the history tab's bar in the running app: expanded over the day pages
// (the pages under it), following their swipes; a day tapped or a week paged on it moves the
// pages; collapsed to its letters over the month calendar, where the sidebar drag slides its
// caption in; expanded again for the picked day.
TEST_F(FitnessAppTest, TheWeekPaletteFollowsTheDaysExpandedAndCollapsesToItsLettersOverTheMonth) {
  threeDays();
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app) && app->services()->summaryCache->count() >= 3; }, 30));
  auto nav = app->historyNavigationController();
  auto paletteVC = nav->paletteVC();
  ASSERT_TRUE(paletteVC);
  auto palette = paletteVC->containingPalette();
  auto& header = *paletteVC->paletteView();
  auto pager = app->dayPagingViewController();
  const auto windowRect = [](const ui::UIView& v) { return v.convertRectToView(v.bounds(), nullptr); };
  const double barBottom = windowRect(nav->navigationBar()).maxY();
  ASSERT_TRUE(palette->isAttached());
  EXPECT_EQ(ui::existingPaletteForEdge(*nav, ui::kUINavigationPaletteEdgeBottom), palette);
  EXPECT_TRUE(palette->isPinned());
  EXPECT_DOUBLE_EQ(windowRect(*palette).origin.y, barBottom);
  EXPECT_DOUBLE_EQ(palette->frame().height(), 70);
  EXPECT_DOUBLE_EQ(windowRect(*pager->view()).origin.y, barBottom + 70);
  EXPECT_EQ(header.description(), "S M T W T F* S");
  EXPECT_DOUBLE_EQ(pager->palette()->alpha(), 1);
  // The rings stand under their letters.
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_NEAR(windowRect(*header.weekdayLabels()[i]).midX(),
                pager->palette()->convertPointToView(pager->palette()->pointOfIndex(pager->palette()->weekStart() + static_cast<std::int64_t>(i)), nullptr).x,
                0.5)
        << i;

  // A swipe of the page moves the circle; today's letter keeps its colour.
  ASSERT_TRUE(pager->swipe(false));
  driver.finishTransitions();
  EXPECT_EQ(header.description(), "S M T W T* F^ S");
  EXPECT_EQ(pager->palette()->selectedIndex(), kToday - 1);
  // A day tapped on the strip pages there; a week paged back stops at the first stored day,
  // one paged on at today.
  const auto point = pager->palette()->pointOfIndex(kToday - 2);
  ASSERT_TRUE(driver.tapAt(pager->palette()->convertPointToView(point, nullptr)));
  driver.finishTransitions();
  EXPECT_EQ(pager->currentDay()->index(), kToday - 2);
  EXPECT_EQ(header.description(), "S M T W* T F^ S");
  paletteVC->paletteScrolledInDirection(true);
  driver.finishTransitions();
  EXPECT_EQ(pager->currentDay()->index(), kToday - 2);
  paletteVC->paletteScrolledInDirection(false);
  driver.finishTransitions();
  EXPECT_EQ(pager->currentDay()->index(), kToday);
  EXPECT_EQ(app->services()->dateCache->currentIndex(), kToday);
  EXPECT_EQ(header.description(), "S M T W T F* S");

  // Back to the month: the same palette, 20 points of letters, no circle, the strip gone.
  nav->popViewControllerAnimated(true);
  driver.finishTransitions();
  driver.advance(1);
  auto month = app->monthViewController();
  ASSERT_EQ(nav->topViewController(), month.get());
  EXPECT_EQ(nav->paletteVC(), paletteVC);
  EXPECT_TRUE(palette->isAttached());
  EXPECT_DOUBLE_EQ(palette->frame().height(), 20);
  EXPECT_FALSE(header.isExpanded());
  EXPECT_DOUBLE_EQ(paletteVC->paletteScrollView()->alpha(), 0);
  EXPECT_EQ(header.description(), "S M T W T F S");
  EXPECT_DOUBLE_EQ(windowRect(*month->view()).origin.y, barBottom + 20);
  // The sidebar drag brings the caption in with the rows, and takes it back on release.
  const double third = month->view()->bounds().width() / 3;
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Began, 0);
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Changed, third / 2);
  EXPECT_DOUBLE_EQ(header.currentTransitionPercent(), 0.5);
  EXPECT_GT(header.goalsLabel()->frame().maxX(), 0);
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Ended, third / 2);
  EXPECT_DOUBLE_EQ(header.currentTransitionPercent(), 0);
  EXPECT_LE(header.goalsLabel()->frame().maxX(), 0);

  // A day picked on the calendar: the palette expands over it, circled there.
  month->tapIndex(kToday - 1);
  driver.finishTransitions();
  driver.advance(1);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  EXPECT_EQ(app->dayPagingViewController()->currentDay()->index(), kToday - 1);
  EXPECT_DOUBLE_EQ(palette->frame().height(), 70);
  EXPECT_TRUE(header.isExpanded());
  EXPECT_EQ(header.description(), "S M T W T* F^ S");
  EXPECT_DOUBLE_EQ(app->dayPagingViewController()->palette()->alpha(), 1);

  // Past midnight the next day is today: its letter takes the colour.
  driver.clock().advance(16 * 3600 + 60);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIApplicationSignificantTimeChangeNotification);
  driver.runUntilIdle();
  ASSERT_EQ(app->services()->dateCache->todayIndex(), kToday + 1);
  EXPECT_EQ(header.description(), "S M T W T* F S^");
}

// The palette's strip holds three weeks of 21 ring groups and pages them by drags: resting
// on today's week it holds the two before it, paging back within them rotates nothing, and
// paging off the first week rotates the weeks and their groups by one, re-reading only the
// seven moved; each page the user drags moves the shown day a week, never before the first
// stored day, and no drag reaches a week after today's.
TEST_F(FitnessAppTest, ThePalettesStripPagesThreeRecycledWeeksAndTheShownDayFollowsTheDrags) {
  tool("goal 400 --start 1797000000");
  loadDailyEnergy(20, 40, 10);
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app) && app->services()->summaryCache->count() >= 20; }, 30));
  auto pager = app->dayPagingViewController();
  auto strip = pager->palette();
  ASSERT_TRUE(strip);
  strip->layoutIfNeeded();
  const double w = strip->bounds().width();
  // 2027-01-15 is a Friday; weeks start on Sundays.
  const std::int64_t thisWeek = kToday - 5, first = kToday - 19;
  using Weeks = std::array<std::int64_t, 3>;
  EXPECT_EQ(strip->weekStarts(), (Weeks{thisWeek - 14, thisWeek - 7, thisWeek}));
  EXPECT_EQ(strip->page(), 2);
  const auto days = [](std::int64_t from) {
    std::vector<std::int64_t> out;
    for (int i = 0; i < 21; ++i) out.push_back(from + i);
    return out;
  };
  EXPECT_EQ(strip->groupDays(), days(thisWeek - 14));
  ASSERT_EQ(strip->groups().size(), 21u);
  EXPECT_NEAR(strip->groups()[14 + 5].centre.x, strip->pointOfIndex(kToday).x, 0.5);  // today's group in view
  EXPECT_NEAR(strip->groups()[5].centre.x, strip->pointOfIndex(kToday).x - 2 * w, 0.5);
  const auto drag = [&](double dx) {
    strip->scrollView().dragBy(dx, 0);
    driver.finishTransitions();
    driver.runUntilIdle();
  };

  // Past today's week nothing moves.
  drag(w);
  EXPECT_EQ(strip->page(), 2);
  EXPECT_EQ(app->services()->dateCache->currentIndex(), kToday);
  // A week back: the middle page, no rotation, the shown day a week back.
  drag(-w);
  EXPECT_EQ(strip->page(), 1);
  EXPECT_EQ(strip->weekStarts(), (Weeks{thisWeek - 14, thisWeek - 7, thisWeek}));
  EXPECT_EQ(app->services()->dateCache->currentIndex(), kToday - 7);
  EXPECT_EQ(pager->currentDay()->index(), kToday - 7);
  // Off the first week: the weeks rotate, the middle page again; the 14 kept groups keep
  // their days and the seven moved ones show the week before.
  const auto before = strip->groups();
  drag(-w);
  EXPECT_EQ(strip->page(), 1);
  EXPECT_EQ(strip->weekStarts(), (Weeks{thisWeek - 21, thisWeek - 14, thisWeek - 7}));
  EXPECT_EQ(strip->groupDays(), days(thisWeek - 21));
  EXPECT_EQ(strip->groups()[7].fractions, before[0].fractions);
  EXPECT_TRUE(strip->groups()[0].empty);  // before the first stored day
  EXPECT_EQ(app->services()->dateCache->currentIndex(), kToday - 14);
  EXPECT_EQ(pager->currentDay()->index(), kToday - 14);
  // Further back is the first stored day at most; the strip stays on its week.
  drag(-w);
  EXPECT_EQ(app->services()->dateCache->currentIndex(), first);
  EXPECT_EQ(strip->weekStart(), app->services()->dateCache->weekStartOfIndex(first));
  // A user's quick swipe on the strip pages it on too: the next week and the day a week on.
  const std::int64_t shown = app->services()->dateCache->currentIndex();
  ASSERT_TRUE(driver.swipe("id:week.palette", ui::testing::SwipeDirection::Left));
  driver.finishTransitions();
  driver.runUntilIdle();
  EXPECT_EQ(app->services()->dateCache->currentIndex(), shown + 7);
  EXPECT_EQ(strip->weekStart(), app->services()->dateCache->weekStartOfIndex(shown + 7));
  // A day picked elsewhere, far off, lays the weeks anew around it.
  app->services()->dateCache->setCurrentIndex(kToday, nullptr);
  driver.runUntilIdle();
  driver.finishTransitions();
  EXPECT_EQ(strip->weekStarts(), (Weeks{thisWeek - 14, thisWeek - 7, thisWeek}));
  EXPECT_EQ(strip->page(), 2);
}

// A drag across the calendar's rows pulls them aside by the fraction of a third of the width
// it covers: days and rings move into a narrow column, the rings shrink with exercise and
// stand faded, and each week's move goal shows with its change from the week before; a
// drag more along than across the rows pulls nothing, and letting go puts everything back.
TEST_F(FitnessAppTest, TheCalendarsSidebarDragShowsTheWeeksGoalsAndSpringsBack) {
  threeDays();
  tool("add ActiveEnergyBurned 50 kcal --start " + std::to_string((kToday - 7) * 86400 + 3 * 3600));  // Friday the week before
  tool("goal 500 --start " + std::to_string(kToday * 86400 + 3600));
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app) && app->services()->summaryCache->count() >= 4; }, 30));
  bool handled = false;
  app->applicationPerformActionForShortcutItem(ui::UIApplication::sharedApplication(),
                                               ui::UIApplicationShortcutItem{kFWMonthViewShortcutItem, "", std::nullopt, std::nullopt, {}},
                                               [&](bool h) { handled = h; });
  driver.finishTransitions();
  ASSERT_TRUE(handled);
  auto month = app->monthViewController();
  ASSERT_TRUE(month && month->calendarView());
  auto calendar = month->calendarView();
  const double third = month->view()->bounds().width() / 3;
  const auto groupsOfThisWeek = [&] {
    const auto& groups = calendar->groups();
    return std::vector<platform::healthui::SMRingGroup>(groups.end() - 7, groups.end());
  };
  const double fullX = groupsOfThisWeek()[0].centre.x;
  const double narrowX = calendar->centerXForColumn(0, 1);
  EXPECT_GT(narrowX, fullX);

  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Began, 4);
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Changed, 4 + third / 2);
  EXPECT_DOUBLE_EQ(calendar->transitionPercent(), 0.5);
  auto week = groupsOfThisWeek();
  EXPECT_DOUBLE_EQ(week[0].centre.x, fullX + (narrowX - fullX) / 2);
  EXPECT_DOUBLE_EQ(week[0].diameter, 36);
  EXPECT_DOUBLE_EQ(week[0].ringOpacity[0], 1);
  EXPECT_DOUBLE_EQ(week[0].ringOpacity[1], 0.6);
  EXPECT_DOUBLE_EQ(week[0].ringOpacity[2], 0.6);
  std::string rows;
  for (const auto& r : calendar->visibleRowsDescription()) rows += r + "\n";
  // This week's goal is the one in force today, 25 % over the week before's.
  EXPECT_NE(rows.find("2027-01-10: - - - 25 50 60 - | goal 500 CAL +25%"), std::string::npos) << rows;
  EXPECT_NE(rows.find("2027-01-03: - - - - - 13 - | goal 400 CAL\n"), std::string::npos) << rows;
  // A step under a thousandth changes nothing; past a third of the width it stays at 1.
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Changed, 4 + third / 2 + third / 5000);
  EXPECT_DOUBLE_EQ(calendar->transitionPercent(), 0.5);
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Changed, 4 + 3 * third);
  EXPECT_DOUBLE_EQ(calendar->transitionPercent(), 1);
  EXPECT_DOUBLE_EQ(groupsOfThisWeek()[0].centre.x, narrowX);
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Ended, 4 + 3 * third);
  EXPECT_DOUBLE_EQ(calendar->transitionPercent(), 0);
  week = groupsOfThisWeek();
  EXPECT_DOUBLE_EQ(week[0].centre.x, fullX);
  EXPECT_DOUBLE_EQ(week[0].diameter, 40);
  EXPECT_DOUBLE_EQ(week[0].ringOpacity[2], 1);
  for (const auto& r : calendar->visibleRowsDescription()) EXPECT_EQ(r.find("goal"), std::string::npos) << r;

  // Mostly downwards: the scroll's, not the sidebar's.
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Began, 0);
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Changed, 20, 80);
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Changed, 60, 90);
  EXPECT_DOUBLE_EQ(calendar->transitionPercent(), 0);
  month->handleMonthsViewPan(ui::UIGestureRecognizerState::Ended, 60, 90);
}

// The month calendar marks the days that hold a workout and follows health-service's
// additions and deletions; its left title names the month of the week at its centre (a week
// counted to the month of its first day), the day pager's back button the month of the day
// shown, renamed when the days page into another month; a finger down circles a day that can
// be opened; at midnight a pager left on yesterday moves to the new today.
TEST_F(FitnessAppTest, TheMonthCalendarMarksWorkoutDaysAndNamesTheMonthItShows) {
  tool("goal 400 --start 1799000000");
  loadDailyEnergy(20, 100, 0);  // back to Sunday, 27 December
  const auto workout = [&](const std::string& uuid, std::int64_t day) {
    const std::string path = bus_.deviceRoot() + "/w-" + uuid + ".json";
    std::ofstream(path) << R"({"samples": [{"type": "Workout", "kind": "workout", "uuid": ")" << uuid
                        << R"(", "value": 1800, "unit": "s", "start": )" << day * 86400 + 6 * 3600 << R"(, "end": )"
                        << day * 86400 + 6 * 3600 + 1800
                        << R"(, "metadata": {"activityType": "Running", "indoor": "0", "goal": "", "energy": "300", "distance": "5", "recordedOn": "wrist"}}]})";
    tool("load " + path);
  };
  workout("B2000000-0000-4000-8000-000000000001", kToday - 2);
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app) && app->services()->summaryCache->count() >= 20; }, 30));
  auto nav = app->historyNavigationController();
  auto month = app->monthViewController();
  // The tabs' bars are dark, so the month's name reads white.
  EXPECT_EQ(nav->navigationBar().barStyle, ui::UIBarStyle::Black);
  EXPECT_EQ(app->tabBarController()->tabBar().barStyle, ui::UIBarStyle::Black);
  EXPECT_TRUE(app->tabBarController()->tabBar().translucent);
  // Under the day pager from the start, the back button already names today's month.
  ASSERT_TRUE(month->navigationItem().backBarButtonItem());
  EXPECT_EQ(month->navigationItem().backBarButtonItem()->title(), "This Month");
  app->applicationPerformActionForShortcutItem(ui::UIApplication::sharedApplication(),
                                               ui::UIApplicationShortcutItem{kFWMonthViewShortcutItem, "", std::nullopt, std::nullopt, {}},
                                               [](bool) {});
  driver.finishTransitions();
  ASSERT_EQ(nav->topViewController(), month.get());
  EXPECT_EQ(month->leftTitleLabel()->textColor(), ui::UIColor::whiteColor());
  auto calendar = month->calendarView();
  const auto rows = [&] {
    std::string out;
    for (const auto& r : calendar->visibleRowsDescription()) out += r + "\n";
    return out;
  };
  ASSERT_TRUE(driver.runUntil([&] { return rows().find("2027-01-10: 25 25 25 25w 25 25 -\n") != std::string::npos; }, 30)) << rows();
  // Today's week at the bottom, the title names the month of the week at the centre.
  ASSERT_TRUE(calendar->centredWeekStart());
  EXPECT_EQ(month->leftTitleLabel()->text(), FitnessDateCache::monthNameOfIndex(*calendar->centredWeekStart()));

  // A workout added today and the first one deleted, both by the health tool.
  workout("B2000000-0000-4000-8000-000000000002", kToday);
  ASSERT_TRUE(driver.runUntil([&] { return rows().find("2027-01-10: 25 25 25 25w 25 25w -\n") != std::string::npos; }, 30)) << rows();
  tool("delete B2000000-0000-4000-8000-000000000001");
  ASSERT_TRUE(driver.runUntil([&] { return rows().find("2027-01-10: 25 25 25 25 25 25w -\n") != std::string::npos; }, 30)) << rows();
  EXPECT_FALSE(month->workoutsCache()->existsWorkoutOnCacheIndex(kToday - 2));
  EXPECT_TRUE(month->workoutsCache()->existsWorkoutOnCacheIndex(kToday));

  // The left title follows the week at the centre: the week of 27 December is December's
  // although most of it lies in January.
  auto* scroll = dynamic_cast<ui::UIScrollView*>(calendar->superview());
  ASSERT_TRUE(scroll);
  struct Centred {
    std::int64_t day;
    const char* title;
  };
  for (const Centred& c : {Centred{kToday - 19, "December"}, Centred{kToday - 12, "January"}, Centred{kToday - 40, "December"},
                           Centred{kToday - 47, "November"}}) {
    const double y = calendar->contentTopOfIndex(c.day) + kWeekDefaultHeight / 2 - scroll->bounds().height() / 2;
    scroll->setContentOffset({0, y});
    month->scrollViewDidScroll(*scroll);
    ASSERT_EQ(calendar->centredWeekStart(), c.day) << c.title;
    EXPECT_EQ(month->leftTitleLabel()->text(), c.title) << c.day;
  }

  // A finger down circles a day that opens, and the lift takes the circle away; a future
  // day and today get none of it.
  month->scrollToIndex(kToday);
  const auto touch = [&](std::int64_t day, ui::UITouchPhase phase) {
    ui::UITouch t;
    t.phase = phase;
    t.locationInWindow = calendar->convertPointToView(*calendar->pointOfIndex(day), nullptr);
    t.view = calendar.get();
    if (phase == ui::UITouchPhase::Began) calendar->touchesBegan(t);
    else calendar->touchesEnded(t);
  };
  struct Press {
    std::int64_t day;
    bool circled;
  };
  for (const Press& p : {Press{kToday - 1, true}, Press{kToday + 1, false}, Press{kToday, false}}) {
    touch(p.day, ui::UITouchPhase::Began);
    EXPECT_EQ(calendar->pressedIndex().has_value(), p.circled) << p.day;
    touch(p.day, ui::UITouchPhase::Ended);
    EXPECT_FALSE(calendar->pressedIndex()) << p.day;
  }

  // A December day opened: the way back names December; paged into January, this month.
  // It opens through the month/day transition: the day fades in with the palette expanding,
  // over 0.91 s of the driver's clock rather than a slide's 0.35.
  auto animator = nav->animator();
  ASSERT_TRUE(animator);
  const std::size_t runs = animator->runs();
  month->scrollToIndex(kToday - 15);
  month->tapIndex(kToday - 15);  // 31 December
  ASSERT_EQ(animator->runs(), runs + 1);
  EXPECT_FALSE(animator->reverse);
  EXPECT_TRUE(nav->paletteVC()->paletteView()->isExpanded());
  driver.advance(0.5);
  driver.runUntilIdle();
  EXPECT_TRUE(nav->isTransitioning());
  driver.advance(0.5);
  driver.runUntilIdle();
  EXPECT_FALSE(nav->isTransitioning());
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  EXPECT_DOUBLE_EQ(app->dayPagingViewController()->view()->alpha(), 1);
  EXPECT_EQ(month->navigationItem().backBarButtonItem()->title(), "December 2026");
  auto pager = app->dayPagingViewController();
  ASSERT_TRUE(pager->swipe(true));
  driver.finishTransitions();
  ASSERT_EQ(pager->currentDay()->index(), kToday - 14);
  EXPECT_EQ(month->navigationItem().backBarButtonItem()->title(), "This Month");
  EXPECT_EQ(month->leftTitleLabel()->text(), "January");

  // Back to the month the same way: the day fades out, the palette folds to its letters.
  nav->popViewControllerAnimated(true);
  EXPECT_EQ(animator->runs(), runs + 2);
  EXPECT_TRUE(animator->reverse);
  EXPECT_DOUBLE_EQ(pager->view()->alpha(), 0);
  EXPECT_FALSE(nav->paletteVC()->paletteView()->isExpanded());
  driver.finishTransitions();
  ASSERT_EQ(nav->topViewController(), month.get());
  EXPECT_DOUBLE_EQ(month->view()->alpha(), 1);
  month->tapIndex(kToday);
  driver.finishTransitions();
  pager = app->dayPagingViewController();
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));

  // Midnight: yesterday's page moves to the new today, a page of two days before stays.
  pager->showIndex(kToday, false);
  driver.finishTransitions();
  ASSERT_EQ(app->services()->dateCache->currentIndex(), kToday);
  driver.clock().advance(16 * 3600 + 60);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIApplicationSignificantTimeChangeNotification);
  driver.runUntilIdle();
  driver.finishTransitions();
  EXPECT_EQ(app->services()->dateCache->currentIndex(), kToday + 1);
  EXPECT_EQ(pager->currentDay()->index(), kToday + 1);
  pager->showIndex(kToday, false);
  driver.finishTransitions();
  driver.clock().advance(86400);
  ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::UIApplicationSignificantTimeChangeNotification);
  driver.runUntilIdle();
  EXPECT_EQ(app->services()->dateCache->currentIndex(), kToday);
}

// A tab's visit counts as scrolled once its day page, or its friend list, is scrolled by more
// than a tenth of its height either way, and once the workouts list shows another month than
// the one it opened on; the invite screen's bar is the light one among the dark.
TEST_F(FitnessAppTest, ScrollsBeyondATenthOfTheScreenMarkTheTabVisitScrolled) {
  threeDays();
  const std::string fixture = bus_.deviceRoot() + "/workouts.json";
  ASSERT_EQ(std::system(("bash " + std::string(WORKOUTS_FIXTURE) + " " + fixture + " 1800000000").c_str()), 0);
  tool("load " + fixture);
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  auto tracker = app->navigationTracker();
  ASSERT_TRUE(tracker);
  const auto scrolled = [&](ui::UIScrollView& scroll, double y) {
    scroll.setContentOffset({0, y});
    if (auto d = scroll.scrollDelegate()) d->scrollViewDidScroll(scroll);
    return tracker->currentVisitDidScroll();
  };
  struct Screen {
    std::size_t tab;
    std::function<ui::UIScrollView*()> scroll;
  };
  const auto dayScroll = [&]() -> ui::UIScrollView* {
    return dynamic_cast<ui::UIScrollView*>(driver.find("id:day.scroll"));
  };
  const auto listScroll = [&]() -> ui::UIScrollView* {
    return dynamic_cast<ui::UIScrollView*>(driver.find("id:sharing.list"));
  };
  for (const Screen& screen : {Screen{3, listScroll}, Screen{0, dayScroll}}) {
    app->tabBarController()->userSelectedTab(screen.tab);
    driver.finishTransitions();
    ui::UIScrollView* scroll = screen.scroll();
    ASSERT_TRUE(scroll) << screen.tab;
    const double tenth = scroll->bounds().height() / 10;
    ASSERT_GT(tenth, 0) << screen.tab;
    EXPECT_FALSE(tracker->currentVisitDidScroll()) << screen.tab;
    EXPECT_FALSE(scrolled(*scroll, tenth)) << screen.tab;
    EXPECT_FALSE(scrolled(*scroll, -tenth)) << screen.tab;
    EXPECT_TRUE(scrolled(*scroll, -tenth - 1)) << screen.tab;
    scrolled(*scroll, 0);
  }
  // The invite screen opened from the list keeps a light bar; the bars after it are dark.
  app->tabBarController()->userSelectedTab(3);
  driver.finishTransitions();
  app->friendListViewController()->presentAddFriend();
  driver.finishTransitions();
  auto invite = app->friendListViewController()->addFriendScreen();
  ASSERT_TRUE(invite && invite->navigationController());
  EXPECT_EQ(invite->navigationController()->navigationBar().barStyle, ui::UIBarStyle::Default);
  invite->cancelButtonTapped();
  driver.finishTransitions();
  auto later = std::make_shared<ui::UINavigationController>(std::make_shared<ui::UIViewController>());
  app->friendListViewController()->presentViewController(later, false);
  driver.finishTransitions();
  EXPECT_EQ(later->navigationBar().barStyle, ui::UIBarStyle::Black);
  later->dismissViewControllerAnimated(false);
  driver.finishTransitions();

  // The workouts list: the month it opens on is no scroll, the next one is.
  app->tabBarController()->userSelectedTab(1);
  driver.finishTransitions();
  auto list = app->workoutsMonthListViewController()->workoutsListViewController();
  ASSERT_TRUE(driver.runUntil([&] { return app->services()->workouts->allWorkouts().size() == 8; }, 30));
  list->workoutsListDataSourceDidScrollToSection({2027, 1});
  list->workoutsListDataSourceDidScrollToSection({2027, 1});
  EXPECT_FALSE(tracker->currentVisitDidScroll());
  list->workoutsListDataSourceDidScrollToSection({2026, 12});
  EXPECT_TRUE(tracker->currentVisitDidScroll());
}

// Flights climbed join the steps row once a paired watch that counts them was seen, and stay
// for every later pager; a wheelchair user sees the day's pushes instead, never steps or flights.
TEST_F(FitnessAppTest, FlightsJoinTheStepsRowOnceAWatchCountsThemAndAWheelchairUserSeesPushes) {
  threeDays();
  const std::string morning = " --start " + std::to_string(kToday * 86400 + 3 * 3600);
  tool("add StepCount 4000 count" + morning);
  tool("add DistanceWalkingRunning 3200 m" + morning);
  tool("add DistanceWalkingRunning 1 mi" + morning);
  tool("add FlightsClimbed 7 count" + morning);
  tool("add PushCount 900 count" + morning);
  tool("add FlightsClimbed 30 count --start " + std::to_string((kToday - 1) * 86400 + 3 * 3600));  // another day's
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  const auto row = [&] { return app->dayPagingViewController()->currentDay()->description()[1]; };
  EXPECT_NE(row().find("Steps 4000, Distance 4.81 KM"), std::string::npos) << row();
  EXPECT_EQ(row().find("Flights"), std::string::npos) << row();

  app->services()->anyPairedDeviceCountsFlights = [] { return true; };
  auto& center = ui::NSNotificationCenter::defaultCenter();
  center.postNotificationName(ui::UIApplicationDidBecomeActiveNotification);
  ASSERT_TRUE(driver.runUntil([&] { return row().find("Flights 7") != std::string::npos; }, 30)) << row();
  (void)platform::UserDefaults::shared().synchronize(kFitnessDefaultsDomain);
  EXPECT_TRUE(platform::UserDefaults::shared().getAppBooleanValue(kFlightsClimbedDevicePairedKey, kFitnessDefaultsDomain));
  // A later pager shows them from the start, with no watch asked.
  app->services()->anyPairedDeviceCountsFlights = [] { return false; };
  ASSERT_TRUE(ui::UIApplication::sharedApplication().deliverURL("activitytoday://home"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  EXPECT_TRUE(app->dayPagingViewController()->isFlightsClimbedEnabled());
  EXPECT_NE(row().find("Steps 4000, Distance 4.81 KM, Flights 7"), std::string::npos) << row();

  tool("characteristics '{\"wheelchairUse\": 2}'");
  center.postNotificationName(ui::UIApplicationWillEnterForegroundNotification);
  ASSERT_TRUE(driver.runUntil([&] { return row().find("Pushes 900") != std::string::npos; }, 30)) << row();
  EXPECT_EQ(row().find("Steps"), std::string::npos) << row();
  EXPECT_EQ(row().find("Flights"), std::string::npos) << row();
  tool("characteristics '{\"wheelchairUse\": 1}'");
  center.postNotificationName(ui::UIApplicationWillEnterForegroundNotification);
  ASSERT_TRUE(driver.runUntil([&] { return row().find("Flights 7") != std::string::npos; }, 30)) << row();
}

TEST_F(FitnessAppTest, TheShareHandsThePictureAndTextToTheShareSheetAndACancelSubmitsNothing) {
  threeDays();
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app); }, 30));
  auto pager = app->dayPagingViewController();
  auto image = FWRingSharingImageForActivitySummary(app->services()->summaryCache->summaryForIndex(kToday), kToday);
  EXPECT_EQ(image->pixelWidth(), 1200);
  EXPECT_EQ(image->pixelHeight(), 1200);
  EXPECT_EQ(FWRingSharingTextForDate(kToday, kToday), "My activity rings today");
  EXPECT_EQ(FWRingSharingTextForDate(kToday - 1, kToday), "My activity rings on Thursday, January 14, 2027");
  pager->share();
  driver.finishTransitions();
  auto sheet = std::dynamic_pointer_cast<ui::UIActivityViewController>(pager->presentedViewController());
  ASSERT_TRUE(sheet);
  for (const std::string& excluded : FWSharingExcludedActivityTypes()) {
    auto offered = sheet->activityTypes();
    EXPECT_EQ(std::find(offered.begin(), offered.end(), excluded), offered.end()) << excluded;
  }
  sheet->cancel();
  driver.finishTransitions();
  EXPECT_EQ(app->sharesSubmitted(), 0u);
  pager->share();
  driver.finishTransitions();
  sheet = std::dynamic_pointer_cast<ui::UIActivityViewController>(pager->presentedViewController());
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->performActivity(ui::UIActivityTypeSaveToFiles));
  driver.finishTransitions();
  EXPECT_EQ(app->sharesSubmitted(), 1u);
  EXPECT_TRUE(std::filesystem::exists(platform::files::devicePath(ui::kUIActivityFilesFolder) / "Activity-2027-01-15.png"));
}

extern "C" char** environ;

// Fitness as its own process on the bus's device root, with a script; its output to a file.
// ENV (NAME=VALUE words) goes to Fitness alone, not to the tools the test runs.
pid_t startFitness(const std::string& root, const std::string& script, const std::string& out, const std::string& env = {}) {
  const std::string command = "exec " + (env.empty() ? std::string() : "env " + env + " ") + std::string(FITNESS_PATH) + " " + root + " --script " + script + " --snapshots " +
                              root + " >" + out + " 2>&1";
  std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Waits (real time: another process) for the child's end; its exit status, or -1.
int waitFor(pid_t pid, double seconds) {
  if (const auto status = platform::testing::waitForChild(pid, seconds)) return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// The child's raw wait status (real time: another process); it is killed after SECONDS.
int waitStatus(pid_t pid, double seconds) {
  if (const auto status = platform::testing::waitForChild(pid, seconds)) return *status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

bool killedBySelf(int status) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FitnessAppTest::FitnessRun::output() const { return slurp(outPath); }

FitnessAppTest::FitnessRun FitnessAppTest::startScript(const std::string& name, const std::string& script,
                                                       const std::string& env) {
  const std::string root = bus_.deviceRoot();
  std::ofstream(root + "/" + name + ".txt") << script;
  FitnessRun run{-1, root + "/" + name + ".out"};
  run.pid = startFitness(root, root + "/" + name + ".txt", run.outPath, env);
  return run;
}

std::string FitnessAppTest::runScript(const std::string& name, const std::string& script, double seconds,
                                      const std::string& env) {
  const FitnessRun run = startScript(name, script, env);
  if (run.pid <= 0) {
    ADD_FAILURE() << "Fitness did not start for " << name;
    return {};
  }
  const int status = waitFor(run.pid, seconds);
  const std::string out = run.output();
  EXPECT_EQ(status, 0) << out;
  return out;
}

// The metrics file's lines of the friend-change records, in the order they came.
std::vector<std::string> friendChanges(const std::string& root) {
  std::vector<std::string> changes;
  std::istringstream records(slurp(root + platform::metrics::kRecordsPhonePath));
  for (std::string line; std::getline(records, line);)
    if (line.find("\"key\":\"FWActivityOWDActivityCompanionFriendChangeEvent\"") != std::string::npos) changes.push_back(line);
  return changes;
}

TEST_F(FitnessAppTest, AChangedFitnessWeekEndsTheProcessAndTheNextStartLaysWeeksFromTheNewDay) {
  const std::string root = bus_.deviceRoot();
  // The tool and both starts share the bus's device root; the test's own comes back after.
  const DeviceRootForTools tools(root);
  threeDays();
  const std::string marked = root + "/marked";
  const auto first = startScript("first", "awaitday 60\npalette\nmarkday " + marked + "\nawaitfile " + root + "/never 60\n");
  ASSERT_GT(first.pid, 0);
  platform::testing::waitForPath(marked, 60);
  ASSERT_TRUE(std::filesystem::exists(marked)) << first.output();
  EXPECT_NE(first.output().find("palette: week of 2027-01-10"), std::string::npos) << first.output();
  EXPECT_NE(first.output().find("letters S M T W T F* S | 70 pt"), std::string::npos) << first.output();
  // A first day that is not a weekday is refused and announces nothing.
  EXPECT_NE(std::system((kTool + " first-weekday 9 2>/dev/null").c_str()), 0);
  tool("first-weekday 2");
  // The process ends at once, well before its script would have.
  EXPECT_EQ(waitFor(first.pid, 30), 0);
  const std::string second = runScript("second", "awaitday 60\npalette\n", 60);
  EXPECT_NE(second.find("palette: week of 2027-01-11: M"), std::string::npos) << second;
  EXPECT_NE(second.find("letters M T W T F* S S | 70 pt"), std::string::npos) << second;
}

// Fitness under its runner, a run of today's on its day: a drag from the screen's left edge
// takes the workout's detail back to the day, following the finger and coming back when let
// go short of half the screen; on the day, whose pages turn across, the drag pops nothing.
TEST_F(FitnessAppTest, AnEdgeDragTakesAWorkoutBackToItsDayButNotTheDayToTheMonth) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  const std::int64_t at = kToday * 86400 + 6 * 3600;
  std::ofstream(root + "/run.json") << R"({"samples": [{"type": "Workout", "kind": "workout", "value": 1800, "unit": "s", "start": )"
                                    << at << R"(, "end": )" << at + 1800
                                    << R"(, "metadata": {"activityType": "Running", "indoor": "0", "goal": "", "energy": "240", )"
                                    << R"("distance": "5.2", "recordedOn": "wrist"}}]})";
  tool("load " + root + "/run.json");
  const std::string out = runScript("edge",
                                    "awaitday 60\nawait id:day.workout 60\nscroll id:day.workout 700\ntap id:day.workout\nawaitdetail 60\nhistory\n"
                                    "edgedrag 120 1.0 hold\nsnapshot edge-held\nedgedrag 0 0.3\nhistory\n"
                                    "edgedrag 260 1.0\nhistory\nawaitday 30\nedgedrag 260 1.0\nhistory\n",
                                    90);
  const std::string detail = "history: month > day > workout\n";
  const std::string day = "history: month > day\n";
  const auto first = out.find(detail);
  ASSERT_NE(first, std::string::npos) << out;
  // Let go at 120 points: the detail comes back.
  const auto second = out.find(detail, first + detail.size());
  ASSERT_NE(second, std::string::npos) << out;
  // Past half: the day; on the day the drag leaves it where it is.
  const auto third = out.find(day, second);
  ASSERT_NE(third, std::string::npos) << out;
  EXPECT_NE(out.find(day, third + day.size()), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(root + "/edge-held.png")) << out;
}

TEST_F(FitnessAppTest, DamagedPreferenceFilesLeaveTheAppServing) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  // The app's own defaults and the fitness week's setting do not read: the app takes the
  // intro's way to its tabs and Sunday weeks, and serves.
  const std::filesystem::path preferences = std::filesystem::path(root) / "var/mobile/Library/Preferences";
  std::filesystem::create_directories(preferences);
  std::ofstream(preferences / "com.orvek.Fitness.plist") << "\x01\x02 not a property list";
  const std::string out = runScript("script", "awaitday 60\npalette\nday\n", 60);
  EXPECT_NE(out.find("Move 300/400 KCAL"), std::string::npos) << out;
}

// Fitness dies with SIGKILL at each step of saving the skip flag, the goal already found.
// The defaults file stays the old one or the new one, whole; the next start sets up once,
// through the intro while the flag is not on disk, at once when it is.
TEST_F(FitnessAppTest, AKillWhileTheSkipFlagIsSavedLeavesTheDefaultsWholeAndTheNextStartSetsUpOnce) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  const std::filesystem::path defaults = std::filesystem::path(root) / "var/mobile/Library/Preferences/com.orvek.Fitness.plist";
  const std::string script = "awaitsetup 60\nsetup\nawaitday 60\nday\n";
  struct Case {
    const char* step;
    bool flagOnDisk;
  };
  for (const Case& c : {Case{"created-temporary", false}, Case{"wrote-half", false}, Case{"synced-temporary", false},
                        Case{"renamed", true}}) {
    SCOPED_TRACE(c.step);
    std::filesystem::remove(defaults);
    // A value of the app's own from before, which must come through whole.
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("LastSeenVersion", platform::Value("7"), kFitnessDefaultsDomain).ok());
    const auto killed = startScript(std::string("killed-") + c.step, script,
                                    std::string(platform::files::testing::kKillPointVariable) + "=write:com.orvek.Fitness.plist:" + c.step);
    ASSERT_GT(killed.pid, 0);
    ASSERT_TRUE(killedBySelf(waitStatus(killed.pid, 60))) << killed.output();
    EXPECT_EQ(killed.output().find("awaitsetup: the tabs are up"), std::string::npos) << killed.output();
    (void)platform::UserDefaults::shared().synchronize(kFitnessDefaultsDomain);
    EXPECT_EQ(platform::UserDefaults::shared().getAppStringValue("LastSeenVersion", kFitnessDefaultsDomain), "7");
    EXPECT_EQ(platform::UserDefaults::shared().getAppBooleanValue(kFitnessShouldSkipSplashScreenKey, kFitnessDefaultsDomain), c.flagOnDisk);

    const std::string again = runScript(std::string("again-") + c.step, script, 60);
    EXPECT_NE(again.find(c.flagOnDisk ? "set up 1 time(s), at once from the skip flag" : "set up 1 time(s), after the intro found a goal"),
              std::string::npos)
        << again;
    EXPECT_NE(again.find("Move 300/400 KCAL"), std::string::npos) << again;
    (void)platform::UserDefaults::shared().synchronize(kFitnessDefaultsDomain);
    EXPECT_TRUE(platform::UserDefaults::shared().getAppBooleanValue(kFitnessShouldSkipSplashScreenKey, kFitnessDefaultsDomain));
  }
}

// On an internal installation Fitness dies with SIGKILL at each step of writing the consent
// the user just gave. The shared domain stays without the key or holds the new value, whole;
// the next start asks again only when nothing was stored, and what is stored stays marked to
// go to the watch (no watch takes it here).
TEST_F(FitnessAppTest, AKillWhileTheConsentIsWrittenLeavesTheSharedDomainWholeAndTheNextStartAsksOnlyWhenNothingWasStored) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const std::string root = bus_.deviceRoot();
  DeviceRootForTools forTools(root);
  threeDays();
  skipSplash();
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue(kFWInternalInstallKey, platform::Value(true), kFWDevicePropertiesDomain).ok());
  const std::string ask = "awaitsetup 60\nawait \"Orvek Activity Data\" 30\nalert Send\nconsent\n";
  const std::string decline = "awaitsetup 60\nawait \"Orvek Activity Data\" 30\nalert \"Don't Send\"\nconsent\n";
  const std::string quiet = "awaitsetup 60\nawaitday 60\nconsent\n";
  struct Case {
    const char* step;
    bool onDisk;
  };
  for (const Case& c : {Case{"created-temporary", false}, Case{"wrote-half", false}, Case{"synced-temporary", false},
                        Case{"renamed", true}}) {
    SCOPED_TRACE(c.step);
    ASSERT_TRUE(defaults.removeAllKeys(kFWVeskLifestyleDomain).ok());
    ASSERT_TRUE(defaults.setAppValue("OtherLifestyleKey", platform::Value("kept"), kFWVeskLifestyleDomain).ok());
    ASSERT_TRUE(defaults.setAppValue(kFWDataCollectionSyncPendingKey, platform::Value(), kFitnessDefaultsDomain).ok());
    const auto killed = startScript(std::string("consent-") + c.step, ask,
                                    std::string(platform::files::testing::kKillPointVariable) + "=write:" + kFWVeskLifestyleDomain +
                                        ".plist:" + c.step);
    ASSERT_GT(killed.pid, 0);
    ASSERT_TRUE(killedBySelf(waitStatus(killed.pid, 60))) << killed.output();
    (void)defaults.synchronize(kFWVeskLifestyleDomain);
    (void)defaults.synchronize(kFitnessDefaultsDomain);
    EXPECT_EQ(defaults.getAppStringValue("OtherLifestyleKey", kFWVeskLifestyleDomain), "kept");
    EXPECT_EQ(defaults.copyAppValue(kFWDataCollectionEnabledKey, kFWVeskLifestyleDomain),
              c.onDisk ? platform::Value(true) : platform::Value());
    EXPECT_TRUE(defaults.getAppBooleanValue(kFWDataCollectionSyncPendingKey, kFitnessDefaultsDomain));

    const std::string again = runScript(std::string("again-") + c.step, c.onDisk ? quiet : decline, 60);
    EXPECT_NE(again.find(c.onDisk ? "OrvekInternalDataCollectionEnabled=true, pending, asked 0 time(s)"
                                  : "OrvekInternalDataCollectionEnabled=false, pending, asked 1 time(s)"),
              std::string::npos)
        << again;
  }
}

// health-service dies with SIGKILL inside a sample's write while Fitness shows today: the
// bus starts it again, the sample is not stored, half or whole, and the page keeps its
// rings; a later sample reaches the page through the same query.
TEST_F(FitnessAppTest, AKilledHealthServiceStoresNothingOfTheCutWriteAndFitnessServesOn) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  // Armed before Fitness connects: its queries are not cut short by the start it takes.
  killHealthServiceAt("health-service:save:1");
  const std::string marked = root + "/marked";
  const auto fitness = startScript("script", "awaitday 60\nmarkday " + marked + "\nawaitdaytext 350/400 90\nday\n");
  ASSERT_GT(fitness.pid, 0);
  platform::testing::waitForPath(marked, 60);
  ASSERT_TRUE(std::filesystem::exists(marked)) << fitness.output();
  const std::string today = std::to_string(kToday * 86400 + 5 * 3600);
  EXPECT_NE(std::system((kTool + " add ActiveEnergyBurned 1000 kcal --start " + today + " >/dev/null 2>&1").c_str()), 0);
  killHealthServiceAt("");
  tool("add ActiveEnergyBurned 50 kcal --start " + today);
  ASSERT_EQ(waitFor(fitness.pid, 120), 0) << fitness.output();
  const std::string out = fitness.output();
  EXPECT_NE(out.find("Move 350/400 KCAL"), std::string::npos) << out;
  EXPECT_EQ(out.find("1350"), std::string::npos) << out;
}

// The program's runner reaches the same scenarios: the calendar scrolled and days paged by
// the harness's options, each step naming the reports.
TEST_F(FitnessAppTest, TheProgramRunsANamedScenarioToItsEnd) {
  const std::string root = bus_.deviceRoot();
  DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  const std::string out = runScript("script",
                                    "awaitday 60\n"
                                    "scenario monthViewScrolling scrollIncrement=-10.0 totalScrollDistance=120.0\n"
                                    "scenario dayViewPaging iterations=1\n",
                                    120);
  EXPECT_NE(out.find("scenario: started monthViewScrolling, finished monthViewScrolling"), std::string::npos) << out;
  EXPECT_NE(out.find("scenario: started dayViewPaging, finished dayViewPaging"), std::string::npos) << out;
}

void sim(const std::string& args) {
  ASSERT_EQ(std::system((std::string(FRIEND_SIM_PATH) + " " + args + " >/dev/null").c_str()), 0) << args;
}

// friend-sim's friends reach the sharing tab and its badge through the friend cache. Every
// way friend-sim can fail (an error code, garbage, an account turned off, silence, dying
// mid-answer) is logged, leaves the cache and the tab as they were, and the app serves on;
// a Fitness killed inside the cache's refresh leaves the old friends whole.
TEST_F(FitnessAppTest, FriendSimsInvitationBadgesTheSharingTabAndItsFaultsLeaveTheFriendCacheWhole) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("add tamsin-7 \"Tamsin Orrow\" --move 210 --goal 400 --exercise 12 --stand 6");
  sim("invite bo-2 \"Bo Vell\"");
  const std::string script = "awaitsetup 60\nawaitfriendrefresh 1 60\nsharing\nawaitfriends \"page list |\" 60\n"
                             "url activitysharing://friend?id=tamsin-7\n";
  // With the account off the tab asks to sign in, and a sharing URL waits for the list.
  const std::string signedOut = "awaitsetup 60\nawaitfriendrefresh 1 60\nsharing\nawaitfriends \"page sign-in |\" 60\n";
  int run = 0;
  auto start = [&](const std::string& env = {}, const std::string& which = {}) {
    const auto started = startScript("run-" + std::to_string(++run), which.empty() ? script : which, env);
    EXPECT_GT(started.pid, 0);
    return std::make_pair(started.pid, started.outPath);
  };
  const std::string before = "sharing: badge 1 | Tamsin Orrow: Move 210/400 KCAL, Exercise 12 MIN, Stand 6 HRS | Bo Vell invites you";
  {
    auto [pid, out] = start();
    ASSERT_EQ(waitFor(pid, 60), 0) << slurp(out);
    EXPECT_NE(slurp(out).find("awaitfriendrefresh: the friends came"), std::string::npos) << slurp(out);
    EXPECT_NE(slurp(out).find(before), std::string::npos) << slurp(out);
  }
  // A third friend that no failing start may show.
  sim("invite ceri-9 \"Ceri Allon\"");
  struct Fault {
    const char* ctl;
    const char* logged;
  };
  for (const Fault& f : {Fault{"fail 7", "set to fail with code 7"}, Fault{"garbage", "The friend list does not read"},
                         Fault{"account-off", "cloud account is off"}, Fault{"silent", "did not answer"},
                         Fault{"crash", "failed: "}}) {
    SCOPED_TRACE(f.ctl);
    sim(std::string("ctl ") + f.ctl);
    auto [pid, out] = start({}, std::string(f.ctl) == "account-off" ? signedOut : script);
    ASSERT_EQ(waitFor(pid, 90), 0) << slurp(out);
    EXPECT_NE(slurp(out).find(std::string("awaitfriendrefresh: failed: ")), std::string::npos) << slurp(out);
    EXPECT_NE(slurp(out).find(f.logged), std::string::npos) << slurp(out);
    EXPECT_NE(slurp(out).find(before), std::string::npos) << slurp(out);
    EXPECT_EQ(slurp(out).find("Ceri Allon"), std::string::npos) << slurp(out);
    sim("ctl clear");
  }
  // friend-sim's own state is whole after it died mid-answer.
  {
    FILE* listed = ::popen((std::string(FRIEND_SIM_PATH) + " list").c_str(), "r");
    ASSERT_TRUE(listed);
    char buffer[512];
    std::string text;
    while (std::fgets(buffer, sizeof buffer, listed)) text += buffer;
    ::pclose(listed);
    EXPECT_NE(text.find("ceri-9 Ceri Allon (invites you)"), std::string::npos) << text;
  }
  if (platform::files::testing::killPointsAvailable()) {
    // Killed with half the three friends written: the next start shows the two of before.
    auto [killed, out] = start(std::string(platform::files::testing::kKillPointVariable) + "=activitysharing:friends-half-written");
    ASSERT_TRUE(killedBySelf(waitStatus(killed, 60))) << slurp(out);
    sim("ctl fail 3");
    auto [pid, again] = start();
    ASSERT_EQ(waitFor(pid, 60), 0) << slurp(again);
    EXPECT_NE(slurp(again).find(before), std::string::npos) << slurp(again);
    EXPECT_EQ(slurp(again).find("Ceri Allon"), std::string::npos) << slurp(again);
    sim("ctl clear");
  }
  auto [pid, out] = start();
  ASSERT_EQ(waitFor(pid, 60), 0) << slurp(out);
  EXPECT_NE(slurp(out).find("sharing: badge 2 | Tamsin Orrow"), std::string::npos) << slurp(out);
  EXPECT_NE(slurp(out).find("Ceri Allon invites you"), std::string::npos) << slurp(out);
}


std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The detail's route-and-weather row, scrolled into view.
std::shared_ptr<fitness::FWWorkoutDetailMapAndWeatherTableViewCell> shownRouteRow(ui::testing::AppDriver& driver,
                                                                               fitness::FWWorkoutDetailViewController& detail) {
  detail.view()->setFrame({0, 0, 375, 667});
  detail.viewWillLayoutSubviews();
  if (detail.itemsOfSection(7).empty()) return nullptr;
  detail.tableView()->scrollToRowAtIndexPath({7, 0}, ui::UITableViewScrollPosition::Top, false);
  detail.tableView()->layoutIfNeeded();
  driver.runUntilIdle();
  return detail.mapAndWeatherCell();
}

std::string tapLogo(fitness::FWWorkoutDetailMapAndWeatherTableViewCell& row) {
  auto& app = ui::UIApplication::sharedApplication();
  const auto before = app.openedURLs().size();
  row.weatherView()->twcButton()->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
  return app.openedURLs().size() > before ? app.openedURLs().back() : "";
}

std::size_t listed(const std::string& type) {
  std::size_t n = 0;
  std::istringstream lines(run(kTool + " list " + type));
  for (std::string line; std::getline(lines, line);) n += line.empty() ? 0 : 1;
  return n;
}

// Three months of workouts in health-service: the workouts tab lists them by month and
// filters them; details of a run, a pool swim, a ride, an open-water swim and a zero-length
// workout show what each has; a failed deletion shows an alert and keeps the row; a swim
// deleted with its samples leaves the store whole-or-nothing and pops its open detail only.
TEST_F(FitnessAppTest, TheWorkoutsTabListsFiltersOpensAndDeletesTheStoredWorkouts) {
  tool("goal 400 --start 1799000000");
  const std::string fixture = bus_.deviceRoot() + "/workouts.json";
  ASSERT_EQ(std::system(("bash " + std::string(WORKOUTS_FIXTURE) + " " + fixture + " 1800000000").c_str()), 0);
  tool("load " + fixture);
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  // health-service's device settings are under the bus's device root, not the driver's.
  auto healthSetting = [&](const char* key, platform::Value value) {
    const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    const bool ok = platform::UserDefaults::shared().setAppValue(key, value, platform::health::kSMHealthServiceName).ok();
    ::setenv("DEVICE_ROOT", own.c_str(), 1);
    return ok && platform::ipc::testing::stopServiceOwning(platform::health::kSMHealthServiceName);
  };
  auto list = app->workoutsMonthListViewController()->workoutsListViewController();
  auto provider = app->services()->workouts;
  auto rows = [&] {
    long n = 0;
    if (!list->tableView()) return n;
    for (long s = 0; s < list->tableView()->numberOfSections(); ++s) n += list->tableView()->numberOfRowsInSection(s);
    return n;
  };
  ASSERT_EQ(app->workoutsNavigationController()->topViewController(), list.get());
  app->tabBarController()->setSelectedIndex(1);
  driver.finishTransitions();
  list->loadViewIfNeeded();
  ASSERT_TRUE(driver.runUntil([&] { return rows() == 8; }, 30)) << rows();
  // A second tap on the tab while the full list shows is refused; the list stays.
  auto* tabs = app->tabBarController().get();
  EXPECT_FALSE(app->navigationTracker()->tabBarControllerShouldSelectViewController(*tabs, *app->workoutsNavigationController()));
  EXPECT_TRUE(app->navigationTracker()->tabBarControllerShouldSelectViewController(*tabs, *app->historyNavigationController()));
  auto lines = list->description();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "January 2027: Outdoor Run 5.00 KM, Pool Swim 500 M, Yoga 0:00");
  EXPECT_EQ(lines[3], "November 2026: Indoor Cycle 40:00, Open Water Swim 800 M, Outdoor Walk 3.10 KM");
  provider->setCurrentFilteredTypeIdentifier({"Swimming", true});
  EXPECT_EQ(list->description(), (std::vector<std::string>{"filter Pool Swim", "January 2027: Pool Swim 500 M"}));
  provider->setCurrentFilteredTypeIdentifier({});

  auto uuid = [](int n) {
    char text[40];
    std::snprintf(text, sizeof text, "A1000000-0000-4000-8000-%012d", n);
    return *platform::Uuid::parse(text);
  };
  auto open = [&](int n) {
    auto w = provider->workoutWithUUID(uuid(n));
    EXPECT_TRUE(w) << n;
    auto detail = app->makeWorkoutDetail(*w);
    app->workoutsNavigationController()->pushViewController(detail, false);
    driver.finishTransitions();
    detail->loadViewIfNeeded();
    EXPECT_TRUE(driver.runUntil([&] { return detail->isComplete(); }, 30)) << n;
    std::string all;
    for (const std::string& l : detail->description()) all += l + "\n";
    EXPECT_EQ(all.find("nan"), std::string::npos) << all;
    return std::make_pair(detail, all);
  };
  auto pop = [&] {
    app->workoutsNavigationController()->popViewControllerAnimated(false);
    driver.finishTransitions();
  };
  {
    auto [run, text] = open(1);
    EXPECT_NE(text.find("Avg. Heart Rate 1"), std::string::npos) << text;
    // The basal energy, arriving after the values were built, is in the total.
    EXPECT_NE(text.find("Active Calories 330 KCAL; Total Calories 3"), std::string::npos) << text;
    EXPECT_EQ(text.find("Total Calories 330 KCAL"), std::string::npos) << text;
    EXPECT_FALSE(run->itemsOfSection(6).empty()) << text;  // the chart
    EXPECT_EQ(run->itemsOfSection(4).size(), 5u) << text;  // 4.98 km: four splits and a part
    EXPECT_EQ(run->itemsOfSection(5).size(), 3u) << text;  // two markers, three segments
    EXPECT_NE(text.find("Partly Cloudy, 12°C, humidity 71% (route of 40 points)"), std::string::npos) << text;
    // The metrics the run recorded, in the detail's value-and-unit template.
    EXPECT_NE(text.find("Elevation Gain 42M / Avg. Cadence 168SPM; Steps 5400"), std::string::npos) << text;
    // Splits and segments start folded under their headers; each chevron opens its own.
    run->view()->setFrame({0, 0, 375, 667});
    run->viewWillLayoutSubviews();
    auto header = [&](long section) {
      run->tableView()->scrollRectToVisible(run->tableView()->rectForHeaderInSection(section), false);
      run->tableView()->layoutIfNeeded();
      return std::dynamic_pointer_cast<fitness::FWWorkoutDetailExpandingHeaderView>(run->tableView()->headerViewForSection(section));
    };
    EXPECT_EQ(run->tableView()->numberOfRowsInSection(4), 0);
    EXPECT_EQ(run->tableView()->numberOfRowsInSection(5), 0);
    auto splits = header(4);
    ASSERT_TRUE(splits);
    EXPECT_EQ(splits->title(), "SPLITS");
    splits->expandButton().sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    EXPECT_EQ(run->tableView()->numberOfRowsInSection(4), 5);
    EXPECT_EQ(run->tableView()->numberOfRowsInSection(5), 0);
    auto segments = header(5);
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->section(), 5);
    EXPECT_FALSE(segments->expanded());
    segments->expandButton().sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    EXPECT_EQ(run->tableView()->numberOfRowsInSection(5), 3);
    // Laid out again, each header keeps the state of its own section.
    EXPECT_TRUE(header(4)->expanded());
    header(4)->expandButton().sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    EXPECT_EQ(run->tableView()->numberOfRowsInSection(4), 0);
    EXPECT_EQ(run->tableView()->numberOfRowsInSection(5), 3);
    EXPECT_EQ(run->tableView()->inconsistencyCount(), 0u);
    // Its samples are dense enough: the chart has no missing-data overlay.
    run->tableView()->scrollToRowAtIndexPath({6, 0}, ui::UITableViewScrollPosition::Top, false);
    run->tableView()->layoutIfNeeded();
    ASSERT_TRUE(run->heartRateCell());
    EXPECT_FALSE(run->heartRateCell()->showsNoDataOverlay());
    EXPECT_GT(run->heartRateCell()->chart().barCount(), 40u);
    // The route-and-weather row: the logo opens the weather of the run's place; the route
    // snapshot opens the route screen on the workouts tab.
    auto row = shownRouteRow(driver, *run);
    ASSERT_TRUE(row && row->weatherView() && row->mapView());
    EXPECT_EQ(tapLogo(*row), "weather://place?lat=47.3712&lon=8.5421&destination=0&hourly=0");
    EXPECT_TRUE(row->mapView()->mapImageButton()->imageForState(ui::UIControlStateNormal));
    row->mapView()->mapImageButton()->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    driver.finishTransitions();
    auto route = dynamic_cast<platform::healthui::SMWorkoutRouteViewController*>(app->workoutsNavigationController()->topViewController());
    ASSERT_TRUE(route);
    EXPECT_EQ(route->locationReadings().count(), 40u);
    EXPECT_EQ(route->shareText(), run->shareText());
    pop();
    pop();
  }
  {
    auto [swim, text] = open(2);
    EXPECT_NE(text.find("Freestyle 300 M; Breaststroke 200 M"), std::string::npos) << text;
    EXPECT_EQ(swim->itemsOfSection(3).size(), 2u) << text;  // two sets
    const struct {
      int length;
      std::size_t splits;
    } lengths[] = {{100, 5}, {50, 10}, {25, 20}};
    swim->setSectionExpanded(4, true);
    for (const auto& l : lengths) {
      swim->setSwimSplitLength(l.length);
      EXPECT_EQ(swim->itemsOfSection(4).size(), l.splits) << l.length;
      EXPECT_EQ(swim->tableView()->numberOfRowsInSection(4), static_cast<long>(l.splits)) << l.length;
    }
    EXPECT_EQ(swim->tableView()->inconsistencyCount(), 0u);
    EXPECT_TRUE(swim->itemsOfSection(7).empty());  // indoors: no route, no weather
    pop();
  }
  {
    // Fahrenheit picked in the weather app: the next detail shows the stored 3 °C in it.
    ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("Celsius", platform::Value(false), "com.orvek.weather").ok());
    auto [ride, text] = open(3);
    EXPECT_NE(text.find("route and weather: WEATHER 37°F (route of 60 points)"), std::string::npos) << text;  // condition 99: none
    EXPECT_NE(text.find("Elevation Gain 0M / Avg. Power 185W"), std::string::npos) << text;  // a zero gain still shows
    EXPECT_EQ(text.find("Cadence"), std::string::npos) << text;
    EXPECT_NE(text.find("pace: Avg. Speed 24.5KM/H"), std::string::npos) << text;  // 18.4 km in 45 minutes
    // No place recorded: the logo opens the provider's page.
    auto row = shownRouteRow(driver, *ride);
    ASSERT_TRUE(row && row->weatherView());
    EXPECT_EQ(row->weatherView()->temperatureText(), "37.4°");
    ASSERT_TRUE(platform::UserDefaults::shared().removeAllKeys("com.orvek.weather").ok());
    EXPECT_EQ(tapLogo(*row), "https://forecast-partner.example/attribution?par=widget");
    // Shared as its distance and the goal-coloured picture of 1200 pixels.
    EXPECT_EQ(ride->shareText(), "Outdoor Cycle: 18.40 KM");
    auto picture = ride->sharePicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelWidth(), 1200);
    EXPECT_EQ(picture->pixelHeight(), 1200);
    // Inside its ring the sport, the distance in the goal's colour and the time, not an
    // empty ring: the ring's hole holds drawn text in white and in the goal's colour.
    std::size_t white = 0, coloured = 0;
    for (int y = 330; y < 680; y += 2)
      for (int x = 400; x < 800; x += 2) {
        const auto c = picture->pixelAt(x, y);
        if (c.red > 0.9 && c.green > 0.9 && c.blue > 0.9) ++white;
        if (std::max({c.red, c.green, c.blue}) - std::min({c.red, c.green, c.blue}) > 0.4) ++coloured;
      }
    EXPECT_GT(white, 200u);
    EXPECT_GT(coloured, 200u);
    pop();
  }
  {
    auto [openWater, text] = open(6);
    EXPECT_FALSE(openWater->itemsOfSection(4).empty()) << text;  // strokes that do not pair still give splits
    pop();
  }
  {
    auto [zero, text] = open(8);
    EXPECT_TRUE(zero->itemsOfSection(6).empty()) << text;
    EXPECT_TRUE(zero->itemsOfSection(4).empty()) << text;
    pop();
  }
  {
    // A reading every 30 s: the chart row says the data is missing and its info button
    // presents the explanation, whose link tries the current locale twice, then en_US.
    auto [indoor, text] = open(4);
    ASSERT_FALSE(indoor->itemsOfSection(6).empty()) << text;
    indoor->view()->setFrame({0, 0, 375, 667});
    indoor->viewWillLayoutSubviews();
    indoor->tableView()->scrollToRowAtIndexPath({6, 0}, ui::UITableViewScrollPosition::Top, false);
    indoor->tableView()->layoutIfNeeded();
    auto chart = indoor->heartRateCell();
    ASSERT_TRUE(chart);
    EXPECT_TRUE(chart->showsNoDataOverlay());
    EXPECT_EQ(chart->chart().barCount(), 0u);
    chart->noDataInfoButton().sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    driver.finishTransitions();
    auto modal = std::dynamic_pointer_cast<ui::UINavigationController>(indoor->presentedViewController());
    ASSERT_TRUE(modal);
    auto* screen = dynamic_cast<fitness::FWNoHeartRateDataViewController*>(modal->topViewController());
    ASSERT_TRUE(screen);
    screen->loadViewIfNeeded();
    EXPECT_EQ(screen->titleLabel().text(), "Not Enough Heart Rate Data");
    std::vector<std::string> tried;
    ui::UIApplication::registerURLSchemeHandler("https", [&](const std::string& url, std::function<void(bool)> done) {
      tried.push_back(url);
      done(false);
    });
    screen->linkButton().sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    driver.runUntilIdle();
    ui::UIApplication::registerURLSchemeHandler("https", {});
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(tried[0], tried[1]);
    EXPECT_EQ(tried[2], "https://support.orvek.example/en-us/HT204666");
    screen->navigationItem().rightBarButtonItem()->press();
    driver.finishTransitions();
    EXPECT_FALSE(indoor->presentedViewController());
    pop();
  }
  {
    auto [walk, text] = open(7);  // five samples of no distance: no split, no NaN
    EXPECT_TRUE(walk->itemsOfSection(4).empty()) << text;
    EXPECT_NE(text.find("pace: Avg. Pace 12'54\"/KM"), std::string::npos) << text;
    pop();
  }

  // A day's workout row opens the same detail over the day's page.
  std::ofstream(bus_.deviceRoot() + "/today.json")
      << R"({"samples": [{"type": "Workout", "kind": "workout", "value": 1200, "unit": "s", "start": 1799990000, "end": 1799991200,
           "metadata": {"activityType": "Walking", "indoor": "0", "energy": "90", "distance": "1.6"}}]})";
  tool("load " + bus_.deviceRoot() + "/today.json");
  ASSERT_TRUE(driver.runUntil([&] { return rows() == 9; }, 30));
  app->tabBarController()->setSelectedIndex(0);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app) && driver.find("id:day.workout"); }, 30));
  ui::UIView* row = driver.find("id:day.workout");
  // The row shows the day page's styled description beside the workout's ring.
  auto* dayRow = dynamic_cast<WorkoutDetailRowCell*>(row);
  ASSERT_TRUE(dayRow);
  EXPECT_EQ(dayRow->textLabel().text(), "Open Goal Outdoor Walk");
  EXPECT_EQ(dayRow->textLabel().attributedText().attributesAtIndex(0).font,
            FWWorkoutDisplayContext::displayContextWithName(kFWDayViewDisplayContext).goalDescriptionFont);
  EXPECT_TRUE(driver.runUntil([&] { return dayRow->ringImageView().image() != nullptr; }, 10));
  if (auto scroll = dynamic_cast<ui::UIScrollView*>(row->superview())) scroll->setContentOffset({0, row->frame().origin.y - 200});
  driver.runUntilIdle();
  ASSERT_TRUE(driver.tapView(row));
  driver.finishTransitions();
  auto fromDay = dynamic_cast<FWWorkoutDetailViewController*>(app->historyNavigationController()->topViewController());
  ASSERT_TRUE(fromDay);
  EXPECT_EQ(fromDay->title(), "Outdoor Walk");
  // The week palette leaves the bar for the detail and comes back expanded after it.
  auto palette = app->historyNavigationController()->palette();
  ASSERT_TRUE(palette);
  EXPECT_FALSE(palette->isAttached());
  app->historyNavigationController()->popViewControllerAnimated(false);
  EXPECT_TRUE(palette->isAttached());
  EXPECT_DOUBLE_EQ(palette->frame().height(), 70);
  app->tabBarController()->setSelectedIndex(1);
  driver.finishTransitions();

  // A refused deletion: an alert, and the row stays.
  ASSERT_TRUE(healthSetting("DeleteError", platform::Value("refused")));
  auto indoorRide = list->dataSource()->indexPathOfWorkout(uuid(5));
  ASSERT_TRUE(indoorRide);
  list->dataSource()->requestDelete(*indoorRide);
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Delete Workout Only"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] {
    auto alerts = driver.alerts();
    return !alerts.empty() && alerts.back().title == std::optional<std::string>("Could Not Delete Workout");
  }, 30));
  ASSERT_TRUE(driver.pickAlertAction("OK"));
  driver.finishTransitions();
  ASSERT_TRUE(healthSetting("DeleteError", platform::Value()));
  EXPECT_EQ(rows(), 9);
  EXPECT_EQ(listed("Workout"), 9u);

  // health-service killed inside the deletion of the swim with its samples: the workout and
  // its samples are all still there, the list shows what the store holds, and the app serves on.
  const std::size_t swimDistances = listed("DistanceSwimming");
  killHealthServiceAt("health-service:delete:5");
  auto cutSwim = list->dataSource()->indexPathOfWorkout(uuid(2));
  ASSERT_TRUE(cutSwim);
  list->dataSource()->requestDelete(*cutSwim);
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Delete Workout and Samples"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] {
    auto alerts = driver.alerts();
    return !alerts.empty() && alerts.back().title == std::optional<std::string>("Could Not Delete Workout");
  }, 30));
  ASSERT_TRUE(driver.pickAlertAction("OK"));
  driver.finishTransitions();
  killHealthServiceAt("");
  EXPECT_EQ(listed("Workout"), 9u);
  EXPECT_EQ(listed("DistanceSwimming"), swimDistances);
  EXPECT_EQ(rows(), 9);

  // The pool swim with its samples, while the run's and the swim's details are open: only
  // the swim's goes.
  const std::size_t distances = listed("DistanceSwimming"), strokes = listed("SwimmingStrokeCount");
  EXPECT_EQ(distances, 28u);
  auto [run, runText] = open(1);
  auto [swim, swimText] = open(2);
  auto nav = app->workoutsNavigationController();
  ASSERT_EQ(nav->viewControllers().size(), 4u);
  auto swimRow = list->dataSource()->indexPathOfWorkout(uuid(2));
  ASSERT_TRUE(swimRow);
  list->dataSource()->requestDelete(*swimRow);
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Delete Workout and Samples"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return rows() == 8 && nav->viewControllers().size() == 3; }, 30)) << rows();
  driver.finishTransitions();
  EXPECT_EQ(nav->topViewController(), run.get());
  EXPECT_EQ(listed("Workout"), 8u);
  EXPECT_EQ(listed("DistanceSwimming"), distances - 20);
  EXPECT_EQ(listed("SwimmingStrokeCount"), strokes - 20);
  // The indoor run without its samples: they stay.
  const std::size_t runDistances = listed("DistanceWalkingRunning");
  auto indoorRun = list->dataSource()->indexPathOfWorkout(uuid(4));
  ASSERT_TRUE(indoorRun);
  list->dataSource()->requestDelete(*indoorRun);
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Delete Workout Only"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return rows() == 7; }, 30)) << rows();
  EXPECT_EQ(listed("DistanceWalkingRunning"), runDistances);
  EXPECT_EQ(list->tableView()->inconsistencyCount(), 0u);
}

}  // namespace

namespace {

// health-service killed and started again: the workouts query resumes from its anchor with
// nothing new, and no handler runs. Then the last workout of the filtered kind deleted by the
// health tool: the filter falls back and every workout shows again.
TEST_F(FitnessAppTest, AResumedQueryWithNothingNewRunsNoHandlerAndTheFilteredKindsLastDeletionShowsAll) {
  tool("goal 400 --start 1799000000");
  const std::string fixture = bus_.deviceRoot() + "/workouts.json";
  ASSERT_EQ(std::system(("bash " + std::string(WORKOUTS_FIXTURE) + " " + fixture + " 1800000000").c_str()), 0);
  tool("load " + fixture);
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  auto provider = app->services()->workouts;
  auto list = app->workoutsMonthListViewController()->workoutsListViewController();
  app->tabBarController()->setSelectedIndex(1);
  driver.finishTransitions();
  list->loadViewIfNeeded();
  ASSERT_TRUE(driver.runUntil([&] { return provider->allWorkouts().size() == 8; }, 30));
  int handled = 0;
  provider->addUpdateHandler([&] { ++handled; });
  provider->addAnimatedUpdateHandler([&] { ++handled; });
  provider->addFilterActionFinishedHandler([&] { ++handled; });

  const std::size_t before = provider->answerCount();
  killHealthServiceAt("health-service:save:1");
  EXPECT_NE(std::system((kTool + " add StepCount 10 count --start 1799990000 >/dev/null 2>&1").c_str()), 0);
  killHealthServiceAt("");
  tool("list Workout");  // started again
  ASSERT_TRUE(driver.runUntil([&] { return provider->answerCount() > before; }, 90));
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(provider->allWorkouts().size(), 8u);

  provider->setCurrentFilteredTypeIdentifier({"Walking", false});
  ASSERT_EQ(list->description(), (std::vector<std::string>{"filter Outdoor Walk", "November 2026: Outdoor Walk 3.10 KM"}));
  tool("delete A1000000-0000-4000-8000-000000000007");
  ASSERT_TRUE(driver.runUntil([&] { return provider->allWorkouts().size() == 7; }, 30));
  EXPECT_TRUE(provider->currentFilteredTypeIdentifier().isEmpty());
  auto lines = list->description();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "January 2027: Outdoor Run 5.00 KM, Pool Swim 500 M, Yoga 0:00");
  EXPECT_EQ(lines[3], "November 2026: Indoor Cycle 40:00, Open Water Swim 800 M");
}

// A run paused for two minutes inside its second segment, and the units picked in the health
// app's preferences: miles, yards and kilojoules. The segment's time and pace leave the pause
// out; distances, paces, splits and energies follow the units, the swim says yards; switched
// to kilometres, the next detail's splits are a kilometre each.
TEST_F(FitnessAppTest, SegmentsLeaveThePauseOutAndTheDetailFollowsTheUsersUnits) {
  tool("goal 400 --start 1799000000");
  const std::string fixture = bus_.deviceRoot() + "/workouts.json";
  ASSERT_EQ(std::system(("bash " + std::string(WORKOUTS_FIXTURE) + " " + fixture + " 1800000000").c_str()), 0);
  tool("load " + fixture);
  // 200 m a minute over 30 minutes, none while paused (minutes 12 and 13); markers at 10
  // and 20 minutes.
  const long at = 1800000000L / 86400 * 86400 - 2 * 86400 + 7 * 3600;
  {
    std::ofstream out(bus_.deviceRoot() + "/paused.json");
    const std::string uuid = "A1000000-0000-4000-8000-000000000099";
    out << R"({"samples": [)";
    out << R"({"type": "Workout", "kind": "workout", "uuid": ")" << uuid << R"(", "value": 1680, "unit": "s", "start": )" << at
        << R"(, "end": )" << at + 1800 << R"(, "metadata": {"activityType": "Running", "indoor": "0", "goal": "", "energy": "330", )"
        << R"("distance": "5.6", "recordedOn": "wrist", "events": "4:)" << at + 600 << ":" << at + 600 << ";4:" << at + 1200 << ":"
        << at + 1200 << ";1:" << at + 720 << ":" << at + 720 << ";2:" << at + 840 << ":" << at + 840 << R"("}})";
    for (int m = 0; m < 30; ++m) {
      if (m == 12 || m == 13) continue;
      out << R"(, {"type": "DistanceWalkingRunning", "value": 200, "unit": "m", "start": )" << at + m * 60 << R"(, "end": )"
          << at + m * 60 + 60 << R"(, "metadata": {"_WorkoutUUID": ")" << uuid << R"("}})";
    }
    out << "]}";
  }
  tool("load " + bus_.deviceRoot() + "/paused.json");
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  auto provider = app->services()->workouts;
  ASSERT_TRUE(driver.runUntil([&] { return provider->allWorkouts().size() == 9; }, 30));
  auto units = [](const char* walking, const char* swimming, const char* energy) {
    auto& d = platform::UserDefaults::shared();
    ASSERT_TRUE(d.setAppValue("DistanceWalkingRunning", platform::Value(walking), platform::healthui::kSMUnitPreferencesDomain).ok());
    ASSERT_TRUE(d.setAppValue("DistanceSwimming", platform::Value(swimming), platform::healthui::kSMUnitPreferencesDomain).ok());
    ASSERT_TRUE(d.setAppValue("10", platform::Value(energy), platform::healthui::kSMUnitPreferencesDomain).ok());
  };
  auto open = [&](int n) {
    char text[40];
    std::snprintf(text, sizeof text, "A1000000-0000-4000-8000-%012d", n);
    auto w = provider->workoutWithUUID(*platform::Uuid::parse(text));
    EXPECT_TRUE(w) << n;
    auto detail = app->makeWorkoutDetail(*w);
    app->workoutsNavigationController()->pushViewController(detail, false);
    driver.finishTransitions();
    detail->loadViewIfNeeded();
    EXPECT_TRUE(driver.runUntil([&] { return detail->isComplete(); }, 30)) << n;
    std::string all;
    for (const std::string& l : detail->description()) all += l + "\n";
    app->workoutsNavigationController()->popViewControllerAnimated(false);
    driver.finishTransitions();
    return std::make_pair(detail, all);
  };
  app->tabBarController()->setSelectedIndex(1);
  driver.finishTransitions();
  units("mi", "yd", "kJ");
  {
    auto [run, text] = open(99);
    // 1,600 m in the 8 minutes that ran: 0.99 mi at 8'03" a mile (without the pause left
    // out, 10:00 at 10'04").
    ASSERT_EQ(run->itemsOfSection(5).size(), 3u) << text;
    EXPECT_NE(text.find("segments: Segment 1 10:00; 1.24 MI 8'03\"/MI / Segment 2 8:00; 0.99 MI 8'03\"/MI / Segment 3 10:00"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Active Calories 1381 KJ"), std::string::npos) << text;
    EXPECT_NE(text.find("Distance 3.48 MI"), std::string::npos) << text;
    ASSERT_EQ(run->itemsOfSection(4).size(), 4u) << text;  // 3.48 mi: three miles and a part
    EXPECT_EQ(run->itemsOfSection(4)[0].pairs[0].first, "Split 1 · 1.00 MI") << text;
    EXPECT_EQ(text.find("KM"), std::string::npos) << text;
    EXPECT_EQ(text.find("KCAL"), std::string::npos) << text;
    // The month list's statistics take the same units (all workouts: no distance row).
    auto monthList = app->workoutsMonthListViewController();
    monthList->loadViewIfNeeded();
    monthList->view()->setFrame({0, 0, 375, 5000});
    monthList->viewWillLayoutSubviews();
    std::string months;
    for (const std::string& l : monthList->description()) months += l + "\n";
    EXPECT_NE(months.find(" KJ"), std::string::npos) << months;
    EXPECT_EQ(months.find("KCAL"), std::string::npos) << months;
  }
  {
    auto [swim, text] = open(2);
    EXPECT_NE(text.find("Freestyle 328 YD; Breaststroke 219 YD"), std::string::npos) << text;
    EXPECT_NE(text.find("/100YD"), std::string::npos) << text;
    EXPECT_EQ(text.find(" M;"), std::string::npos) << text;
    // 546.8 yd: five splits of 100 and the part after them.
    swim->setSwimSplitLength(100);
    EXPECT_EQ(swim->itemsOfSection(4).size(), 6u) << text;
    EXPECT_EQ(swim->itemsOfSection(4)[0].pairs[0].first, "100 YD · 1") << text;
    // The pace row's control picks the split length on screen: 50 yards, eleven splits.
    app->workoutsNavigationController()->pushViewController(swim, false);
    driver.finishTransitions();
    // The summary and value rows above may push the pace row below the screen's edge.
    swim->tableView()->scrollToRowAtIndexPath({2, 0}, ui::UITableViewScrollPosition::Top, false);
    swim->tableView()->layoutIfNeeded();
    driver.runUntilIdle();
    auto* control = dynamic_cast<ui::UISegmentedControl*>(driver.find("id:detail.pace.length"));
    ASSERT_TRUE(control) << text;
    EXPECT_FALSE(control->isHidden());
    EXPECT_EQ(control->selectedSegmentIndex(), 0);
    const ui::CGRect frame = control->convertRectToView(control->bounds(), nullptr);
    ASSERT_TRUE(driver.tapAt({frame.minX() + frame.width() / 2, frame.midY()}));
    EXPECT_EQ(swim->swimSplitLength(), 50);
    ASSERT_EQ(swim->itemsOfSection(4).size(), 11u);
    EXPECT_EQ(swim->itemsOfSection(4)[0].pairs[0].first, "50 YD · 1");
    ASSERT_TRUE(driver.tapAt({frame.maxX() - 2, frame.midY()}));
    EXPECT_EQ(swim->swimSplitLength(), 25);
    app->workoutsNavigationController()->popViewControllerAnimated(false);
    driver.finishTransitions();
  }
  units("km", "m", "kcal");
  {
    auto [run, text] = open(99);
    ASSERT_EQ(run->itemsOfSection(4).size(), 6u) << text;  // 5.6 km
    EXPECT_EQ(run->itemsOfSection(4)[0].pairs[0].first, "Split 1 · 1.00 KM") << text;
    EXPECT_NE(text.find("Segment 2 8:00; 1.60 KM 5'00\"/KM"), std::string::npos) << text;
    EXPECT_NE(text.find("Active Calories 330 KCAL"), std::string::npos) << text;
  }
}

// Viduva and Fitness as the user has them, each its own process on the bus with
// health-service: the units picked on Viduva's unit screens (the Workouts page's distance
// types, Active Energy's page) reach a Fitness that runs meanwhile, at the next detail it opens.
TEST_F(FitnessAppTest, UnitsPickedOnViduvasScreensReachTheRunningFitnessAtItsNextDetail) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  tool("goal 400 --start 1799000000");
  const std::string fixture = root + "/workouts.json";
  ASSERT_EQ(std::system(("bash " + std::string(WORKOUTS_FIXTURE) + " " + fixture + " 1800000000").c_str()), 0);
  tool("load " + fixture);
  std::filesystem::create_directories(root + "/viduva-shots");
  auto pick = [&](const std::string& walking, const std::string& swimming, const std::string& energy) {
    std::string script = slurp(VIDUVA_UNITS_SCRIPT);
    for (const auto& [mark, unit] : {std::pair<std::string, std::string>{"@WALK@", walking}, {"@SWIM@", swimming}, {"@ENERGY@", energy}})
      for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark)) script.replace(at, mark.size(), unit);
    const std::string name = root + "/units-" + walking;
    std::ofstream(name + ".txt") << script;
    const std::string command = "exec " + std::string(VIDUVA_PATH) + " " + root + " --script " + name + ".txt --snapshots " + root +
                                "/viduva-shots >" + name + ".out 2>&1";
    std::vector<char*> argv{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    EXPECT_EQ(waitFor(pid, 120), 0) << slurp(name + ".out");
  };
  const std::string run = "A1000000-0000-4000-8000-000000000001", swim = "A1000000-0000-4000-8000-000000000002";
  pick("mi", "yd", "kJ");
  const FitnessRun fitness = startScript(
      "units", "awaitsetup 120\nshortcut com.orvek.Fitness.openworkoutlistshortcut\nawaitworkouts 8 120\nopenworkout " + run +
                   "\ndetail\nback\nwait 1\nopenworkout " + swim + "\ndetail\nback\nwait 1\nmarkfile " + root +
                   "/imperial\nawaitfile " + root + "/metric 120\nopenworkout " + run + "\ndetail\n");
  ASSERT_GT(fitness.pid, 0);
  platform::testing::waitForPath(root + "/imperial", 120);
  ASSERT_TRUE(std::filesystem::exists(root + "/imperial")) << fitness.output();
  pick("km", "m", "kcal");
  std::ofstream(root + "/metric") << "";
  ASSERT_EQ(waitFor(fitness.pid, 120), 0) << fitness.output();
  std::vector<std::string> details;
  std::istringstream lines(fitness.output());
  for (std::string line; std::getline(lines, line);)
    if (const auto at = line.find(": detail: "); at != std::string::npos && line.rfind("step ", 0) == 0) details.push_back(line.substr(at + 10));
  ASSERT_EQ(details.size(), 3u) << fitness.output();
  // The run in miles, a mile a split, its energy in kilojoules; nothing metric left.
  EXPECT_NE(details[0].find("Split 1 · 1.00 MI"), std::string::npos) << details[0];
  EXPECT_NE(details[0].find(" KJ"), std::string::npos) << details[0];
  EXPECT_EQ(details[0].find("KM"), std::string::npos) << details[0];
  EXPECT_EQ(details[0].find("KCAL"), std::string::npos) << details[0];
  // The pool swim paced per 100 yards.
  EXPECT_NE(details[1].find("/100YD"), std::string::npos) << details[1];
  EXPECT_EQ(details[1].find("/100M"), std::string::npos) << details[1];
  // Kilometres again: the same run's splits are a kilometre each.
  EXPECT_NE(details[2].find("Split 1 · 1.00 KM"), std::string::npos) << details[2];
  EXPECT_EQ(details[2].find(" MI"), std::string::npos) << details[2];
  EXPECT_NE(details[2].find(" KCAL"), std::string::npos) << details[2];
}

class FitnessAchievementsAppTest : public FitnessAppTest {};

TEST_F(FitnessAchievementsAppTest, AnOpenedAwardIsMarkedViewedInTheStoreAndTheTabsCountDrops) {
  tool("goal 400 --start 1799000000");
  const std::string awards = bus_.deviceRoot() + "/awards.json";
  std::ofstream(awards) << R"({"samples": [
    {"type": "Achievement", "kind": "category", "categoryValue": 0, "value": 0, "unit": "", "start": 1799900000,
     "metadata": {"definition": "SMAchievementTypeDailyGoalComplete", "title": "Move Goal", "shape": "circle"}},
    {"type": "Achievement", "kind": "category", "categoryValue": 0, "value": 0, "unit": "", "start": 1799950000,
     "metadata": {"definition": "SMAchievementTypeBestDailyCalories", "title": "New Move Record", "shape": "shield", "value": "640"}},
    {"type": "Achievement", "kind": "category", "categoryValue": 0, "value": 0, "unit": "", "start": 1799960000,
     "metadata": {"title": "Odd One", "shape": "star"}}]})";
  tool("load " + awards);
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  app->tabBarController()->setSelectedIndex(2);
  driver.finishTransitions();
  auto grid = app->achievementsViewController();
  grid->loadViewIfNeeded();
  ASSERT_TRUE(driver.runUntil([&] { return grid->didPreloadAchievements() && grid->unreadCount() == 2; }, 30)) << grid->unreadCount();
  EXPECT_EQ(app->achievementsNavigationController()->tabBarItem().badgeValue(), std::optional<std::string>("2"));
  // The award without badge art is left out; the two earned ones are counted once each.
  const auto lines = grid->description();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "challenges: none");
  EXPECT_NE(lines[1].find("Move Goal x1 *"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("Odd One"), std::string::npos) << lines[1];

  auto& ds = *grid->dataSource();
  std::optional<NSIndexPath> path;
  for (long i = 0; i < ds.numberOfAchievementsInSection(1); ++i)
    if (ds.achievementAtIndexPath(NSIndexPath::indexPathForItem(i, 1))->localizedTitle() == "Move Goal") path = NSIndexPath::indexPathForItem(i, 1);
  ASSERT_TRUE(path);
  app->window()->layoutIfNeeded();
  grid->collectionViewDidSelectItemAtIndexPath(*grid->collectionView(), *path);
  // The press shrinks the badge for a twelfth of a second, then the push takes 0.75 s.
  driver.advance(0.1);
  driver.advance(1);
  ASSERT_TRUE(driver.runUntil([&] { return grid->unreadCount() == 1 && !app->achievementsNavigationController()->isTransitioning(); }, 30))
      << grid->unreadCount() << " " << (grid->openDetail() != nullptr) << " " << (grid->transitioningAchievement() ? grid->transitioningAchievement()->viewed : -1);
  auto detail = grid->openDetail();
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->text(), "Move Goal | You closed your Move ring. Earned once.");
  EXPECT_TRUE(grid->detailTransitionAnimator());  // earned: the live badge flew in
  EXPECT_EQ(app->achievementsNavigationController()->tabBarItem().badgeValue(), std::optional<std::string>("1"));
  // health-service keeps one viewed mark, as the health tool lists it.
  FILE* list = ::popen((kTool + " list AchievementViewed").c_str(), "r");
  ASSERT_TRUE(list);
  int marks = 0;
  char line[512];
  while (std::fgets(line, sizeof line, list)) ++marks;
  ::pclose(list);
  EXPECT_EQ(marks, 1);
  // A cancelled share of the award reports nothing; a finished one reports once and pauses the
  // live badge only while the sheet shows.
  detail->share();
  driver.finishTransitions();
  auto sheet = std::dynamic_pointer_cast<ui::UIActivityViewController>(detail->presentedViewController());
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(grid->detailTransitionAnimator()->isAnimationPaused());
  sheet->cancel();
  driver.finishTransitions();
  EXPECT_FALSE(grid->detailTransitionAnimator()->isAnimationPaused());
  EXPECT_EQ(app->sharesSubmitted(), 0u);
  detail->share();
  driver.finishTransitions();
  sheet = std::dynamic_pointer_cast<ui::UIActivityViewController>(detail->presentedViewController());
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(sheet->performActivity(ui::UIActivityTypeSaveToFiles));
  driver.finishTransitions();
  EXPECT_EQ(app->sharesSubmitted(), 1u);
  // Back on the grid the badge has lost its dot and the transition is over.
  app->achievementsNavigationController()->popViewControllerAnimated(true);
  driver.advance(1);
  ASSERT_TRUE(driver.runUntil([&] { return !grid->transitioningAchievement(); }, 30));
  EXPECT_NE(grid->description()[1].find("Move Goal x1,"), std::string::npos) << grid->description()[1];
}

// A badge on a day's page opens that award's detail over the day, the week palette hidden
// (no height, no letters) while it shows and expanded again once it goes.
TEST_F(FitnessAchievementsAppTest, ADaysBadgeOpensItsAwardWithTheWeekPaletteHiddenMeanwhile) {
  tool("goal 400 --start 1799000000");
  const std::string awards = bus_.deviceRoot() + "/awards.json";
  std::ofstream(awards) << R"({"samples": [
    {"type": "Achievement", "kind": "category", "categoryValue": 0, "value": 0, "unit": "", "start": 1799990000,
     "metadata": {"definition": "SMAchievementTypeDailyGoalComplete", "title": "Move Goal", "shape": "circle"}}]})";
  tool("load " + awards);
  ui::testing::AppDriver driver;
  skipSplash();
  sharingSetUp();
  auto app = launch(driver);
  ASSERT_TRUE(driver.runUntil([&] { return dayLoaded(*app) && driver.find("id:day.badges") && !driver.find("id:day.badges")->isHidden(); }, 30));
  auto nav = app->historyNavigationController();
  auto paletteVC = nav->paletteVC();
  ASSERT_TRUE(paletteVC);
  auto* row = dynamic_cast<platform::fitnessui::FIUIBadgesView*>(driver.find("id:day.badges"));
  ASSERT_TRUE(row);
  ASSERT_EQ(row->badges().size(), 1u);
  if (auto scroll = dynamic_cast<ui::UIScrollView*>(row->superview())) scroll->setContentOffset({0, row->frame().origin.y - 200});
  driver.runUntilIdle();
  // The awards tab was never shown: the tap loads its awards, then opens the badge's own.
  ASSERT_FALSE(app->achievementsViewController()->dataSource()->hasLoaded());
  const auto badge = platform::fitnessui::FIUIBadgesView::frameOfBadgeAt(0);
  ASSERT_TRUE(driver.tapAt(row->convertPointToView({badge.midX(), badge.midY()}, nullptr)));
  ASSERT_TRUE(driver.runUntil([&] { return dynamic_cast<AchievementsDetailViewController*>(nav->topViewController()); }, 30));
  driver.finishTransitions();
  driver.advance(1);
  auto* detail = dynamic_cast<AchievementsDetailViewController*>(nav->topViewController());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->achievement()->uuid, row->badges()[0].uuid);
  EXPECT_EQ(detail->descriptionType(), 1u);
  EXPECT_TRUE(paletteVC->containingPalette()->isAttached());
  EXPECT_DOUBLE_EQ(paletteVC->containingPalette()->frame().height(), 0);
  EXPECT_DOUBLE_EQ(paletteVC->paletteView()->alpha(), 0);
  EXPECT_DOUBLE_EQ(paletteVC->paletteScrollView()->alpha(), 0);

  nav->popViewControllerAnimated(true);
  driver.finishTransitions();
  driver.advance(1);
  ASSERT_TRUE(dynamic_cast<DayPagingViewController*>(nav->topViewController()));
  EXPECT_DOUBLE_EQ(paletteVC->containingPalette()->frame().height(), 70);
  EXPECT_DOUBLE_EQ(paletteVC->paletteView()->alpha(), 1);
  EXPECT_TRUE(paletteVC->paletteView()->isExpanded());
  EXPECT_EQ(paletteVC->paletteView()->description(), "S M T W T F* S");
}

}  // namespace

namespace {

std::string simOut(const std::string& args) {
  std::string out;
  if (FILE* p = ::popen((std::string(FRIEND_SIM_PATH) + " " + args).c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// friend-sim answers its requests in order on one work queue, each after the set lag: once a
// request sent now is answered, every request a killed caller left behind has been applied.
bool friendSimAnsweredEarlierRequests() {
  auto client = platform::activitysharing::ASClient::create();
  platform::dispatch::Semaphore answered;
  client->fetchFriends([answered](auto) mutable { answered.signal(); });
  return answered.wait(60);
}

// The sharing tab's answers reach friend-sim: an invitation accepted from the inbox, one sent
// and held until the friend accepts it (once, however often it is sent), a 100 KB paste as an
// address refused with an alert, a friend's day muted and then removed (which closes it); with
// the cloud account off the tab asks to sign in and opens the account's settings.
TEST_F(FitnessAppTest, TheSharingTabsAnswersReachFriendSimAndAnAccountOffAsksToSignIn) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("add tamsin-7 \"Tamsin Orrow\" --move 210 --goal 400 --exercise 12 --stand 6 --workout \"18:05 Outdoor Walk\" "
      "--workout \"06:30 Pool Swim\" --badge \"Move Goal\"");
  sim("invite bo-2 \"Bo Vell\"");
  const std::string paste(100 * 1024, 'x');
  const auto running = startScript("sharing", std::string("awaitsetup 60\ntab Sharing\nawaitfriends \"page list |\" 60\n"
                                          "answer bo-2 accept\nawaitfriends \"Bo Vell:\" 30\n"
                                          "invitefriend ") + paste + "\nawait \"Cannot Send Invitation\" 30\ntap OK\n"
                                          "invitefriend wren@example.org\ninvitefriend wren@example.org\nawaitfriends \"(invited)\" 30\n"
                                          "markfile " + root + "/sent\nawaitfile " + root + "/go 60\n"
                                          "awaitfriends \"wren@example.org: Move\" 30\n"
                                          "openfriend tamsin-7\nawaitfrienddetail \"workout:\" 30\nfrienddetail\n"
                                          "friendaction mute\nawaitfrienddetail \"Unmute Notifications\" 30\n"
                                          "friendaction remove\nawait \"Stop sharing activity with Tamsin Orrow?\" 30\nalert Remove\nawaitfriendgone Tamsin 30\nfriends\n"
                                          "markfile " + root + "/listed\nawaitfile " + root + "/off 60\n"
                                          "awaitfriends \"page sign-in |\" 60\nwait 1\ntap \"Open Settings\"\nfriends\n");
  ASSERT_GT(running.pid, 0);
  platform::testing::waitForPath(root + "/sent", 60);
  const std::string held = simOut("ctl status");
  sim("accept wren@example.org");
  std::ofstream(root + "/go") << "";
  // The account going off while the list shows: the sign-in page, whose button opens the
  // phone's settings.
  platform::testing::waitForPath(root + "/listed", 90);
  sim("ctl account-off");
  std::ofstream(root + "/off") << "";
  ASSERT_EQ(waitFor(running.pid, 90), 0) << running.output();
  sim("ctl clear");
  const std::string out = running.output();
  EXPECT_NE(out.rfind("| opened prefs:root=MORVIN"), std::string::npos) << out.substr(out.rfind("friends: "));
  // One invitation however often it was sent, held until the friend's answer.
  EXPECT_NE(held.find("wren-example-org wren@example.org: invited by the phone"), std::string::npos) << held;
  // The day's workouts by start, its award, and the buttons read from the one flag each.
  EXPECT_NE(out.find("workout: 06:30 Pool Swim | workout: 18:05 Outdoor Walk | awards: Move Goal | buttons: Mute Notifications, "
                     "Hide My Activity"),
            std::string::npos)
      << out;
  const std::string status = simOut("ctl status");
  EXPECT_NE(status.find("bo-2 Bo Vell: friend"), std::string::npos) << status;
  EXPECT_NE(status.find("wren-example-org wren@example.org: friend"), std::string::npos) << status;
  EXPECT_EQ(status.find("tamsin-7"), std::string::npos) << status;
  EXPECT_EQ(status.find("xxxx"), std::string::npos) << status.substr(0, 600);
  // The removed friend's day closed and the list follows friend-sim.
  const auto last = out.rfind("friends: ");
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_EQ(out.find("Tamsin", last), std::string::npos) << out.substr(last);

  sim("ctl account-off");
  const std::string off = runScript("off", "awaitsetup 60\ntab Sharing\nawaitfriends \"page sign-in |\" 60\ntap \"Open Settings\"\nfriends\n", 60);
  // Signed out on the phone: its settings pane, not the companion app's.
  EXPECT_NE(off.find("friends: page sign-in | phase 1 | Activity Sharing | Sign in to your cloud account"),
            std::string::npos)
      << off;
  EXPECT_NE(off.find("| opened prefs:root=MORVIN"),
            std::string::npos)
      << off;
  sim("ctl clear");
}

}  // namespace

namespace {

// friend-sim holds an earlier day of a friend: a sharing URL with that date opens the friend's
// day of it (one the friend did not share says so), and one for "me" the user's own day of
// its date, each in the sharing tab.
TEST_F(FitnessAppTest, ASharingURLOpensTheDayItNamesForAFriendOrForMe) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();  // 100, 200 and 300 kcal on the three days up to today
  skipSplash();
  sharingSetUp();
  sim("add tamsin-7 \"Tamsin Orrow\" --move 210 --goal 400 --exercise 12 --stand 6 "
      "--day \"2027-01-12,350,400,25,9,07:10 Outdoor Run\" --day 2027-01-11,90,400,5,3");
  const std::string out = runScript("days", "awaitsetup 60\nawaitfriendrefresh 1 60\nsharing\nawaitfriends \"page list |\" 60\n"
                                       "shortcut com.orvek.Fitness.opensocialshortcut\nwait 1\nawaitfriends \"Monday, January 11, 2027\" 60\nfriends\nfriendrows\n"
                                       "tap \"label:\u2022Me: Move 300/400 KCAL, Exercise 0 MIN, Stand 0 HRS\"\nwait 1\nfrienddetail\nback\nwait 1\n"
                                       "scroll id:sharing.list 400\ntap \"label:Tamsin Orrow: Move 90/400 KCAL, Exercise 5 MIN, Stand 3 HRS\"\n"
                                       "wait 1\nfrienddetail\nback\nwait 1\n"
                                       "url activitysharing://friend?id=tamsin-7&date=2027-01-12\nfrienddetail\n"
                                       "url activitysharing://friend?id=tamsin-7&date=2027-01-10\nfrienddetail\n"
                                       "url activitysharing://friend?id=tamsin-7&date=2027-01-15\nfrienddetail\n"
                                       "url activitysharing://me?date=2027-01-13\nfrienddetail\n", 90);
  EXPECT_NE(out.find("frienddetail: Tamsin Orrow | day 2027-01-12 | Move 350/400 KCAL | Exercise 25/30 MIN | Stand 9/12 HRS | "
                     "workout: 07:10 Outdoor Run | buttons"),
            std::string::npos)
      << out;
  // A day the friend did not share says so and shows no values.
  EXPECT_NE(out.find("frienddetail: Tamsin Orrow | day 2027-01-10: Tamsin Orrow shared no activity for this day | buttons: "),
            std::string::npos)
      << out;
  // The list in sections by day, newest first, each led by the user's own row and each row
  // with the day's values (the user's from their summary; a day without one shows no values,
  // never zeros); a row of an earlier day opens that day.
  EXPECT_NE(out.find("| Today | \u2022Me: Move 300/400 KCAL, Exercise 0 MIN, Stand 0 HRS | "
                     "Tamsin Orrow: Move 210/400 KCAL, Exercise 12 MIN, Stand 6 HRS | Tuesday, January 12, 2027 | "
                     "\u2022Me | "
                     "Tamsin Orrow: Move 350/400 KCAL, Exercise 25 MIN, Stand 9 HRS | Monday, January 11, 2027 | "
                     "\u2022Me | Tamsin Orrow: Move 90/400 KCAL, Exercise 5 MIN, Stand 3 HRS"),
            std::string::npos)
      << out;
  // Each section's rows are the cells of the user and the friend, with the rings and value
  // lines of that day.
  EXPECT_NE(out.find("friendrows: Today: \u2022Me [75% / 300/400 KCAL; move 75%] Tamsin Orrow [53% / 210/400 KCAL; move 53%] | "
                     "Tuesday, January 12, 2027: \u2022Me [ / ; empty rings] Tamsin Orrow [88% / 350/400 KCAL; move 88%] | "
                     "Monday, January 11, 2027: \u2022Me [ / ; empty rings] Tamsin Orrow [23% / 90/400 KCAL; move 23%]"),
            std::string::npos)
      << out;
  // The user's own row opens their day.
  EXPECT_NE(out.find("frienddetail: Me | day 2027-01-15 | Move 300/400 KCAL"), std::string::npos) << out;
  EXPECT_NE(out.find("frienddetail: Tamsin Orrow | day 2027-01-11 | Move 90/400 KCAL"), std::string::npos) << out;
  // Today's date is the friend's today.
  EXPECT_NE(out.find("frienddetail: Tamsin Orrow | Move 210/400 KCAL"), std::string::npos) << out;
  EXPECT_NE(out.find("frienddetail: Me | day 2027-01-13 | Move 100/400 KCAL"), std::string::npos) << out;
}

// A pull of the list asks friend-sim again and the control lets go once it answered. With only
// an invitation to answer the list shows its empty state, no sort item, and the inbox with its
// count beside the add item.
TEST_F(FitnessAppTest, APullAsksFriendSimAgainAndTheBarFollowsTheFriends) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  skipSplash();
  sharingSetUp();
  sim("invite bo-2 \"Bo Vell\"");
  const std::string out = runScript("pull", "awaitsetup 60\nawaitfriendrefresh 1 60\nshortcut com.orvek.Fitness.opensocialshortcut\nwait 1\n"
                                       "friendbar\nfriends\npullfriends\nawaitfriendrefresh 2 60\npullfriends await 60\n", 120);
  EXPECT_NE(out.find("friendbar: left none, right add inbox(1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Activity Sharing"), std::string::npos) << out;
  EXPECT_NE(out.find("pullfriends: refreshing"), std::string::npos) << out;
  EXPECT_NE(out.find("step 8: awaitfriendrefresh: the friends came"), std::string::npos) << out;
  EXPECT_NE(out.find("pullfriends: the refresh ended"), std::string::npos) << out;
}

// A sharing URL that comes before friend-sim's first answer waits for it, a newer one taking
// the older's place: the friend's day opens once the list has come, and only that one.
TEST_F(FitnessAppTest, ASharingURLBeforeTheFriendListWaitsForItAndANewerOneReplacesIt) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("add tamsin-7 \"Tamsin Orrow\" --move 210 --goal 400 --exercise 12 --stand 6 --day \"2027-01-12,350,400,25,9,07:10 Outdoor Run\"");
  // friend-sim answers late, so both URLs come before the list.
  sim("ctl lag 4");
  const auto running = startScript("early", "awaitsetup 60\nsharing\n"
                                        "url activitysharing://me?date=2027-01-13\n"
                                        "url activitysharing://friend?id=tamsin-7&date=2027-01-12\nsharing\n"
                                        "awaitfrienddetail \"day 2027-01-12\" 60\nfrienddetail\nawaitfriendrefresh 1 60\nback\nwait 1\nfriends\n");
  ASSERT_GT(running.pid, 0);
  const int status = waitFor(running.pid, 90);
  sim("ctl clear");
  const std::string out = running.output();
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("frienddetail: Tamsin Orrow | day 2027-01-12 | Move 350/400 KCAL"), std::string::npos) << out;
  // The user's own day was replaced before it opened: back leads to the list, not to "Me".
  EXPECT_EQ(out.find("frienddetail: Me"), std::string::npos) << out;
  EXPECT_NE(out.find("friends: page list"), std::string::npos) << out;
}

// A firm press on a friend's row previews the day of the row's section without opening it;
// letting go leaves the list, pressing further opens that day. A friend who hides their
// activity shows small empty rings and no values.
TEST_F(FitnessAppTest, AFirmPressOnAFriendsRowPreviewsItsSectionsDayAndAHiddenDayShowsSmallEmptyRings) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("add tamsin-7 \"Tamsin Orrow\" --move 210 --goal 400 --exercise 12 --stand 6 --day 2027-01-11,90,400,5,3");
  sim("add ivo-5 \"Ivo Thale\" --move 300 --goal 400 --hides");
  const std::string out = runScript("peek", "awaitsetup 60\nawaitfriendrefresh 1 60\nsharing\nawaitfriends \"page list |\" 60\n"
                                       "shortcut com.orvek.Fitness.opensocialshortcut\nwait 1\nawaitfriends \"Monday, January 11, 2027\" 60\n"
                                       "peekfriend \"Move 90/400\"\npeekfriend cancel\nfriends\n"
                                       "peekfriend \"Move 210/400\"\npeekfriend cancel\n"
                                       "peekfriend \"Move 90/400\"\npeekfriend commit\nfrienddetail\nback\nwait 1\n"
                                       "openfriend ivo-5\nfrienddetail\n", 90);
  EXPECT_NE(out.find("peekfriend: previewed Tamsin Orrow | day 2027-01-11 | Move 90/400 KCAL"), std::string::npos) << out;
  // Today's row previews today.
  EXPECT_NE(out.find("peekfriend: previewed Tamsin Orrow | Move 210/400 KCAL"), std::string::npos) << out;
  // Pressing further opened the previewed day, with its full-size rings.
  EXPECT_NE(out.find("frienddetail: Tamsin Orrow | day 2027-01-11 | Move 90/400 KCAL"), std::string::npos) << out;
  EXPECT_NE(out.find("Remove Friend | rings 162x149 | date cell: Monday, January 11, 2027 (rule at 45.0)"), std::string::npos) << out;
  // A friend who hides their day: small empty rings, none of their values, and no mute.
  EXPECT_NE(out.find("frienddetail: Ivo Thale | hidden: Ivo Thale is not sharing activity with you | "
                     "buttons: Hide My Activity, Remove Friend | rings 82x69 | "
                     "date cell: hidden: Ivo Thale is not sharing activity with you (rule at 45.0)"),
            std::string::npos)
      << out;
}

// The user's own day says when more than one of their devices shared it, as friend-sim
// answers for that day: "today" for today, another text for an earlier day.
TEST_F(FitnessAppTest, TheUsersOwnDayNotesWhenSeveralOfTheirDevicesSharedIt) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("add tamsin-7 \"Tamsin Orrow\" --move 210 --goal 400");
  sim("devices 2027-01-13 2027-01-15");
  const std::string out = runScript("me", "awaitsetup 60\nawaitfriendrefresh 1 60\nsharing\nawaitfriends \"page list |\" 60\n"
                                     "url activitysharing://me?date=2027-01-13\nawaitfrienddetail \"note: \" 30\nfrienddetail\n"
                                     "url activitysharing://me?date=2027-01-15\nawaitfrienddetail \"note: \" 30\nfrienddetail\n"
                                     "url activitysharing://me?date=2027-01-14\nfrienddetail\n", 90);
  EXPECT_NE(out.find("frienddetail: Me | day 2027-01-13 | Move 100/400 KCAL"), std::string::npos) << out;
  EXPECT_NE(out.find("| note: This day's activity came from more than one of your devices."), std::string::npos) << out;
  EXPECT_NE(out.find("| note: Today's activity comes from more than one of your devices."), std::string::npos) << out;
  // The user's own day has no friendship actions, and a day friend-sim does not name no note.
  const auto last = out.find("frienddetail: Me | day 2027-01-14");
  ASSERT_NE(last, std::string::npos) << out;
  const std::string lastLine = out.substr(last, out.find('\n', last) - last);
  EXPECT_EQ(lastLine.find("buttons"), std::string::npos) << lastLine;
  EXPECT_EQ(lastLine.find("note:"), std::string::npos) << lastLine;
}

// The user's own day shows the awards the phone's store holds for it, and those stored while
// it is open; its share button hands the day's rings picture to the share sheet.
TEST_F(FitnessAppTest, TheUsersOwnDayShowsThePhonesAwardsOfThatDayAndSharesItsRings) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("add tamsin-7 \"Tamsin Orrow\" --move 210 --goal 400");
  const auto award = [&](const std::string& name, std::int64_t start, const char* title) {
    const std::string path = root + "/" + name + ".json";
    std::ofstream(path) << R"({"samples": [{"type": "Achievement", "kind": "category", "categoryValue": 0, "value": 0, "unit": "", "start": )"
                        << start << R"(, "metadata": {"title": ")" << title << R"(", "shape": "circle"}}]})";
    tool("load " + path);
  };
  const std::int64_t day = (kToday - 2) * 86400;  // 2027-01-13
  award("first", day + 10 * 3600, "Move Goal");
  award("other-day", day - 6 * 3600, "Perfect Week");
  const auto running = startScript("me-awards", "awaitsetup 60\nawaitfriendrefresh 1 60\nsharing\nawaitfriends \"page list |\" 60\n"
                                                "url activitysharing://me?date=2027-01-13\nawaitfrienddetail \"awards: \" 30\nfrienddetail\n"
                                                "markfile " + root + "/open\nawaitfile " + root + "/added 60\n"
                                                "awaitfrienddetail \"Close All Rings\" 30\nfrienddetail\n"
                                                "tap Share\nawait \"Save to Files\" 30\ntap \"Save to Files\"\nwait 1\n");
  ASSERT_GT(running.pid, 0);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return std::filesystem::exists(root + "/open"); }, 90)) << running.output();
  award("second", day + 20 * 3600, "Close All Rings");
  std::ofstream(root + "/added") << "";
  ASSERT_EQ(waitFor(running.pid, 90), 0) << running.output();
  const std::string out = running.output();
  EXPECT_NE(out.find("frienddetail: Me | day 2027-01-13 | Move 100/400 KCAL"), std::string::npos) << out;
  EXPECT_NE(out.find("| awards: Move Goal |"), std::string::npos) << out;
  EXPECT_NE(out.find("| awards: Move Goal, Close All Rings |"), std::string::npos) << out;
  // Another day's award is not this day's.
  EXPECT_EQ(out.find("Perfect Week"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(platform::files::devicePath(ui::kUIActivityFilesFolder) / "Activity-2027-01-13.png")) << out;
}

// The inbox from the list's button right after add friend's send, which counts friend-sim's
// invitation: its sections (a
// friend who hides their day from the phone in their own), the
// terms' link, an accept and a withdraw that reach friend-sim and move the rows, a friend's
// day pushed on the inbox and the group message to those who share.
TEST_F(FitnessAppTest, TheInboxAnswersAndWithdrawsThroughFriendSimAndOpensAFriendsDay) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("add tamsin-7 \"Tamsin Orrow\" --move 210 --goal 400 --exercise 12 --stand 6 --workout \"18:05 Outdoor Walk\" "
      "--address tamsin.orrow@example.org");
  sim("add ivo-5 \"Ivo Thale\" --hides");
  sim("invite bo-2 \"Bo Vell\"");
  const std::string out = runScript("inbox", "awaitsetup 60\ntab Sharing\nawaitfriends \"page list |\" 60\n"
                                        "awaitfriends \"Bo Vell invites you\" 30\ninboxbutton slideoff\n"
                                        "addfriend open\naddfriend type ula@example.org\naddfriend enter\n"
                                        "awaitaddfriend \"ula@example.org (reachable)\" 30\naddfriend send\ninvitation 30\n"
                                        "awaitfriends \"ula@example.org (invited)\" 30\ninbox open\nawaitinbox \"ula@example.org [Withdraw]\" 30\ninbox show\n"
                                        "inbox rings tamsin-7\ninbox rings ivo-5\n"
                                        "inbox terms\nawait \"About Activity Sharing\" 30\ntap Done\nwait 1\n"
                                        "inbox accept bo-2\nawaitinbox \"Bo Vell >\" 30\ninbox show\n"
                                        "swipe id:inbox.row.ula-example-org left\nawaitinbox \"!ula@example.org\" 30\n"
                                        "inbox friend tamsin-7\nawaitfrienddetail \"workout:\" 30\nfrienddetail\n"
                                        "back\nwait 1\ninbox message\ninbox show\ninbox done\ninboxbutton\nfriends\n", 120);
  EXPECT_NE(out.find("inbox show: button Inbox (1) | buttons: Done, Add, Message | [Invitations] | Bo Vell [Ignore] [Accept] | "
                     "[Sharing] | Tamsin Orrow > | [Hiding Their Activity] | Ivo Thale > | [Invited] | ula@example.org [Withdraw] | "
                     "terms link"),
            std::string::npos)
      << out;
  // The button's badge counts the one invitation, its top level with the button's; a press
  // that slides off the button opens nothing; once answered, the badge goes.
  EXPECT_NE(out.find("inboxbutton: no inbox, alpha 1.0 | badge 1 (18x18, top 0)"), std::string::npos) << out;
  EXPECT_NE(out.find("inboxbutton: no badge"), std::string::npos) << out;
  // A sharing friend's row shows today's rings; one who hides their day, empty tracks.
  EXPECT_NE(out.find("inbox rings: tamsin-7 move 52%, exercise 40%, stand 50%"), std::string::npos) << out;
  EXPECT_NE(out.find("inbox rings: ivo-5 empty tracks"), std::string::npos) << out;
  // The terms came over the inbox and their Done closed them.
  EXPECT_NE(out.find("await About Activity Sharing 30 -> ok"), std::string::npos) << out;
  // Accepted: the friend moves to the sharing section and the button no longer counts.
  EXPECT_NE(out.find("inbox show: button Inbox | buttons: Done, Add, Message | [Sharing] |"), std::string::npos) << out;
  EXPECT_NE(out.find("frienddetail: Tamsin Orrow"), std::string::npos) << out;
  const auto message = out.find("inbox message: opened ");
  ASSERT_NE(message, std::string::npos) << out;
  const std::string url = out.substr(message, out.find('\n', message) - message);
  EXPECT_NE(url.find("tamsin.orrow"), std::string::npos) << url;
  EXPECT_NE(out.find(": inbox done\n"), std::string::npos) << out;
  const std::string status = simOut("ctl status");
  EXPECT_NE(status.find("bo-2 Bo Vell: friend"), std::string::npos) << status;
  EXPECT_NE(status.find("ivo-5 Ivo Thale: friend, hides from the phone;"), std::string::npos) << status;
  EXPECT_EQ(status.find("ula-example-org"), std::string::npos) << status;
  sim("ctl clear");
}

// A list at the friend limit on the running app: the inbox's accept of friend-sim's
// invitation shows the limit alert and friend-sim still holds the invitation, while an
// ignore, which the limit never refuses, reaches it.
TEST_F(FitnessAppTest, AnAcceptanceOverTheFriendLimitNeverReachesFriendSim) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  for (std::size_t i = 0; i < platform::activitysharing::kASMaxNumberOfFriends; ++i)
    sim("add mate-" + std::to_string(i) + " \"Mate " + std::to_string(i) + "\" --move 100 --goal 400");
  sim("invite bo-2 \"Bo Vell\"");
  sim("invite ceri-9 \"Ceri Allon\"");
  const std::string out = runScript("limit", "awaitsetup 60\ntab Sharing\nawaitfriends \"Ceri Allon invites you\" 60\n"
                                        "inbox open\nawaitinbox \"Bo Vell [Ignore] [Accept]\" 30\n"
                                        "inbox accept bo-2\nawait \"Friend Limit Reached\" 30\ntap OK\nwait 1\n"
                                        "inbox ignore ceri-9\nawaitinbox \"!Ceri Allon\" 30\ninbox show\ninbox done\n", 120);
  EXPECT_NE(out.find("await Friend Limit Reached 30 -> ok"), std::string::npos) << out;
  EXPECT_NE(out.find("[Invitations] | Bo Vell [Ignore] [Accept] | [Sharing] |"), std::string::npos) << out;
  const std::string status = simOut("ctl status");
  EXPECT_NE(status.find("bo-2 Bo Vell: invites the phone"), std::string::npos) << status;
  EXPECT_EQ(status.find("ceri-9"), std::string::npos) << status;
  sim("ctl clear");
}

}  // namespace

namespace {

// friend-sim dying in the middle of its answer to an invitation: the app shows an alert and
// serves on, and once friend-sim answers again the same invitation sent anew is held once.
TEST_F(FitnessAppTest, AnInvitationCutByFriendSimsDeathIsReportedAndSentAgainOnce) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("ctl crash");
  const auto running = startScript("cut", std::string("awaitsetup 60\ntab Sharing\nawaitfriends \"page list |\" 60\n"
                                      "invitefriend ula@example.org\nawait \"Cannot Send Invitation\" 30\ntap OK\n"
                                      "markfile ") + root + "/cut\nawaitfile " + root + "/again 60\n"
                                      "invitefriend ula@example.org\nawaitfriends \"ula@example.org (invited)\" 30\nfriends\n");
  ASSERT_GT(running.pid, 0);
  platform::testing::waitForPath(root + "/cut", 60);
  EXPECT_EQ(simOut("ctl status").find("ula"), std::string::npos);
  sim("ctl clear");
  std::ofstream(root + "/again") << "";
  ASSERT_EQ(waitFor(running.pid, 90), 0) << running.output();
  const std::string status = simOut("ctl status");
  EXPECT_EQ(status.find("ula-example-org"), status.rfind("ula-example-org")) << status;
  EXPECT_NE(status.find("ula-example-org ula@example.org: invited by the phone"), std::string::npos) << status;
}

}  // namespace

namespace {

// A store without workouts: the running app's workouts tab opens on the full list's empty
// state, drawn with its glyph.
TEST_F(FitnessAppTest, AStoreWithoutWorkoutsShowsTheEmptyWorkoutsList) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  const std::string out = runScript("empty", "awaitsetup 60\nshortcut com.orvek.Fitness.openworkoutlistshortcut\nwait 1\nworkouts\n"
                                        "expect id:workouts.empty\nsnapshot workouts-empty\n", 90);
  EXPECT_NE(out.find("workouts: filter All Workouts | No Workouts"), std::string::npos) << out;
  bool picture = false;
  for (const auto& entry : std::filesystem::directory_iterator(root))
    picture = picture || entry.path().filename().string().find("workouts-empty") != std::string::npos;
  EXPECT_TRUE(picture);
}

// The registry's active wrist device runs software older than sharing needs: the tab shows
// the upgrade page, and once the device is updated, which the registry announces, the list.
TEST_F(FitnessAppTest, AWristDeviceBelowTheMinimumVersionShowsTheUpgradePageUntilItIsUpdated) {
  namespace reg = platform::registry;
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  ASSERT_NO_FATAL_FAILURE(leaveThePairingToTheTest());
  auto registry = reg::ZRPairedDeviceRegistry::create();
  const platform::Uuid watch = *platform::Uuid::parse("5E2A9C10-7B3D-4E8F-9A01-2B3C4D5E6F70");
  const auto setVersion = [&](const char* version, bool pair) {
    reg::ZRDevicePropertyDiffs properties;
    if (pair) {
      properties = reg::ZRMutableDevice::diffsToPair(true, platform::Date::now());
      auto active = reg::ZRMutableDevice::diffsToActivate(true, platform::Date::now());
      properties.insert(active.begin(), active.end());
    }
    properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(platform::Value(watch));
    properties[reg::ZRDevicePropertySystemVersion] = reg::ZRDevicePropertyDiffType::set(platform::Value(std::string(version)));
    auto diff = reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{watch, reg::ZRDeviceDiffType::set(std::move(properties))}});
    const platform::Value archive = reg::encodeDiff(diff);
    ASSERT_TRUE(archive.asData());
    auto applied = registry->privateService().call(reg::ZRPrivateService::kApplyDiff, *archive.asData());
    ASSERT_TRUE(applied.ok()) << applied.error().description();
  };
  setVersion("3.2", true);
  const auto running = startScript("upgrade", std::string("awaitsetup 60\ntab Sharing\nawaitfriends \"page upgrade |\" 60\nfriends\nmarkfile ")
                                                          + root + "/upgrade\nawaitfile "
                                                          + root + "/updated 60\nawaitfriends \"page list |\" 60\nfriends\n");
  ASSERT_GT(running.pid, 0);
  platform::testing::waitForPath(root + "/upgrade", 90);
  ASSERT_TRUE(std::filesystem::exists(root + "/upgrade")) << running.output();
  setVersion("4.1", false);
  std::ofstream(root + "/updated") << "";
  ASSERT_EQ(waitFor(running.pid, 90), 0) << running.output();
  const std::string out = running.output();
  EXPECT_NE(out.find("friends: page upgrade |"), std::string::npos) << out;
  EXPECT_NE(out.rfind("friends: page list |"), std::string::npos) << out;
  registry.reset();
}

// The phone's account going off and on is told by its own post on the bus: until the post
// the tab keeps the page it shows, after it the tab asks again and follows the answer.
TEST_F(FitnessAppTest, AnAccountChangePostedOnTheBusDecidesTheSharingPageAgain) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("add tamsin-7 \"Tamsin Orrow\" --move 210 --goal 400 --exercise 12 --stand 6");
  const auto running = startScript("account", std::string("awaitsetup 60\ntab Sharing\nawaitfriends \"page list |\" 60\nmarkfile ")
                                                          + root + "/listed\nawaitfile "
                                                          + root + "/quiet 60\nfriends\nmarkfile "
                                                          + root + "/checked\nawaitfile "
                                                          + root + "/off 60\nawaitfriends \"page sign-in |\" 60\nmarkfile "
                                                          + root + "/signed-out\nawaitfile "
                                                          + root + "/on 60\nawaitfriends \"page list |\" 60\nfriends\n");
  ASSERT_GT(running.pid, 0);
  const auto reached = [&](const std::string& mark) {
    return platform::testing::waitForPath(root + "/" + mark, 90);
  };
  // friend-sim's answer changes without a word: the list stays.
  const auto account = [](bool off) {
    auto& d = platform::UserDefaults::shared();
    ASSERT_TRUE(d.setAppValue("AccountOff", off ? platform::Value(true) : platform::Value(), "com.orvek.friend-sim").ok());
    ASSERT_TRUE(d.synchronize("com.orvek.friend-sim").ok());
  };
  ASSERT_TRUE(reached("listed")) << running.output();
  account(true);
  // The app runs its loop meanwhile, waiting for the next file: a post it handles on that
  // loop, one that leaves the page as it is, shows the loop ran after the change.
  const auto handled = [&] {
    const std::string out = running.output();
    std::size_t n = 0;
    for (auto at = out.find("Received Watch pairing changed notification"); at != std::string::npos;
         at = out.find("Received Watch pairing changed notification", at + 1))
      ++n;
    return n;
  };
  const std::size_t before = handled();
  platform::notify::post(kASGatewayStatusChangedNotificationKey);
  ASSERT_TRUE(quellind::testing::eventually([&] { return handled() > before; }, 90)) << running.output();
  std::ofstream(root + "/quiet") << "";
  ASSERT_TRUE(reached("checked")) << running.output();
  // Then the post: the sign-in page; the account back and posted again: the list.
  platform::notify::post(platform::activitysharing::kASAccountStatusDidChangeNotification);
  std::ofstream(root + "/off") << "";
  ASSERT_TRUE(reached("signed-out")) << running.output();
  account(false);
  platform::notify::post(platform::activitysharing::kASAccountStatusDidChangeNotification);
  std::ofstream(root + "/on") << "";
  ASSERT_EQ(waitFor(running.pid, 90), 0) << running.output();
  const std::string out = running.output();
  const auto quiet = out.find("friends: ", out.find(root + "/quiet"));
  ASSERT_NE(quiet, std::string::npos) << out;
  EXPECT_EQ(out.compare(quiet, 20, "friends: page list |"), 0) << out.substr(quiet, 200);
  const auto last = out.rfind("friends: ");
  EXPECT_GT(last, quiet);
  EXPECT_EQ(out.compare(last, 20, "friends: page list |"), 0) << out.substr(last, 200);
  EXPECT_NE(out.find("Tamsin Orrow", last), std::string::npos) << out.substr(last, 200);
}

// A phone that never shared: the introduction once, then the sign-in page for the wrist
// device that has not answered with an account, whose button opens the companion app's
// link page; a relaunch starts from what was learnt, past the introduction.
TEST_F(FitnessAppTest, TheSharingSetUpRunsOnceAndTheWristDevicesMissingAccountOpensTheLinkPage) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  const std::string out = runScript("first", "awaitsetup 60\ntab Sharing\nawaitfriends \"page introduction |\" 60\nfriends\n"
                                        "tap \"See how your data is managed...\"\nawait \"About Activity Sharing\" 30\n"
                                        "tap Done\nwait 1\nexpect \"Get Started\"\n"
                                        "tap \"Get Started\"\nawaitfriends \"page sign-in |\" 60\ntap \"Open Settings\"\nfriends\n", 90);
  EXPECT_NE(out.find("friends: page introduction | phase 0 | Activity Sharing | Share your activity"), std::string::npos) << out;
  // The clip the app ships plays on the page, from the bundle it put on the device.
  EXPECT_NE(out.find("| clip playing |"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(root + "/Applications/com.orvek.Fitness.app/CTS.m4v"));
  EXPECT_TRUE(std::filesystem::exists(root + "/Applications/com.orvek.Fitness.app/en.lproj/Localizable.strings"));
  // The terms link opened the full terms and their Done closed them.
  EXPECT_NE(out.find("await About Activity Sharing 30 -> ok"), std::string::npos) << out;
  EXPECT_NE(out.find("tap Done -> ok"), std::string::npos) << out;
  EXPECT_NE(out.find("| opened vazuda:root=GENERAL_LINK&path=LINK_WITH_NIMBRA_LINK"), std::string::npos) << out;
  (void)platform::UserDefaults::shared().synchronize(kASDomain);
  (void)platform::UserDefaults::shared().synchronize(kFitnessDefaultsDomain);
  EXPECT_TRUE(platform::UserDefaults::shared().getAppBooleanValue(kASActivitySharingIsSetupUserDefaultsKey, kASDomain));
  EXPECT_TRUE(platform::UserDefaults::shared().getAppBooleanValue(kFWPhoneHasStratilAccountKey, kFitnessDefaultsDomain));

  const std::string again = runScript("again", "awaitsetup 60\ntab Sharing\nfriends\n", 60);
  EXPECT_NE(again.find("friends: page sign-in | phase 1"), std::string::npos) << again;
}

}  // namespace

namespace {

// Fitness killed while friend-sim still holds its accept: friend-sim finishes it, and the
// next start lists the friend once, no longer in the inbox.
TEST_F(FitnessAppTest, AKillMidAcceptLeavesFriendSimAndTheNextStartAgreeingOnOneFriend) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("invite bo-2 \"Bo Vell\"");
  sim("ctl lag 2");
  const auto running = startScript("accept", std::string("awaitsetup 60\ntab Sharing\nawaitfriends \"Bo Vell invites you\" 60\n"
                                         "answer bo-2 accept\nmarkfile ") + root + "/asked\nwait 60\n");
  ASSERT_GT(running.pid, 0);
  platform::testing::waitForPath(root + "/asked", 60);
  ASSERT_TRUE(std::filesystem::exists(root + "/asked")) << running.output();
  ::kill(running.pid, SIGKILL);
  (void)waitFor(running.pid, 10);
  ASSERT_TRUE(friendSimAnsweredEarlierRequests());
  sim("ctl clear");
  EXPECT_NE(simOut("ctl status").find("bo-2 Bo Vell: friend"), std::string::npos) << simOut("ctl status");

  const std::string out = runScript("after", "awaitsetup 60\ntab Sharing\nawaitfriendrefresh 1 60\nawaitfriends \"Bo Vell:\" 60\nfriends\n", 60);
  const auto line = out.rfind("friends: ");
  ASSERT_NE(line, std::string::npos) << out;
  const std::string shown = out.substr(line, out.find('\n', line) - line);
  EXPECT_EQ(shown.find("Bo Vell"), shown.rfind("Bo Vell")) << shown;
  EXPECT_EQ(shown.find("invites you"), std::string::npos) << shown;
}

}  // namespace

namespace {

// Add friend on the running app: friend-sim's reachability decides which recents are
// offered (Quill's number reaches neither service), a 10 KB paste stays text, and the
// picked suggestion's invitation is held by friend-sim until the friend answers; a friend's
// message button opens the messaging application addressed to them.
TEST_F(FitnessAppTest, AddFriendOffersTheRecentsFriendSimReachesAndItsInvitationIsHeldThere) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("reachable +15550100142 none");
  sim("add nell-4 \"Nell Varrick\" --move 300 --goal 400 --address nell.varrick@example.org");
  for (const char* recent : {"messages +15550100142 \"Quill Dane\"", "mail wren@example.org \"Wren Ashby\""})
    ASSERT_EQ(std::system((std::string(CONTACTS_TOOL_PATH) + " recent " + recent + " >/dev/null").c_str()), 0) << recent;
  const std::string paste(10 * 1024, 'y');
  const std::string out = runScript("add", std::string("awaitsetup 60\ntab Sharing\nawaitfriends \"page list |\" 60\nawaitfriends \"Nell Varrick:\" 60\n"
                                      "addfriend open\nawaitaddfriend \"suggested Wren Ashby\" 30\nwait 1\naddfriend show\n"
                                      "addfriend type ") + paste + "\naddfriend enter\naddfriend type \"\"\n"
                                      "addfriend pick Wren\naddfriend send\ninvitation 30\n"
                                      "awaitfriends \"wren@example.org (invited)\" 30\nfriends\n"
                                      "openfriend nell-4\nfriendaction message\n", 120);
  EXPECT_NE(out.find("addfriend show: suggestions | suggested Wren Ashby <wren@example.org>\n"), std::string::npos) << out;
  EXPECT_NE(out.find("addfriend enter: search | typed 10240 bytes"), std::string::npos) << out.substr(0, 2000);
  EXPECT_NE(out.find("invitation: sent: cloud=1"), std::string::npos) << out;
  EXPECT_NE(out.find("friendaction message: opened sms:/open?addresses=nell.varrick@example.org"), std::string::npos) << out;
  const std::string status = simOut("ctl status");
  EXPECT_NE(status.find("wren-example-org wren@example.org: invited by the phone"), std::string::npos) << status;
  EXPECT_EQ(status.find("yyyy"), std::string::npos) << status.substr(0, 600);
  EXPECT_EQ(status.find("15550100142"), std::string::npos) << status;
  // One invitation over one service: one friend change, an addition with no age.
  const auto changes = friendChanges(root);
  ASSERT_EQ(changes.size(), 1u) << slurp(root + platform::metrics::kRecordsPhonePath);
  EXPECT_NE(changes[0].find("\"Action_Add\""), std::string::npos) << changes[0];
  EXPECT_EQ(changes[0].find("daysSinceFriendAdded"), std::string::npos) << changes[0];
}

}  // namespace

namespace {

// A friend's day asks before a removal and changes nothing when cancelled; each failed
// action shows its own alert, the removal's from the list the day already closed to, and
// the friend stays everywhere.
TEST_F(FitnessAppTest, AFriendsDayAsksBeforeARemovalAndEachFailedActionShowsItsOwnAlert) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  // Friends for 40 days by the driver's clock.
  sim("add nell-4 \"Nell Varrick\" --move 300 --goal 400 --since " + std::to_string(1800000000 - 40 * 86400 - 3600));
  const auto running = startScript("actions", std::string("awaitsetup 60\ntab Sharing\nawaitfriends \"Nell Varrick:\" 60\nopenfriend nell-4\n"
         "friendaction remove\nawait \"Stop sharing activity with Nell Varrick?\" 30\nalert Cancel\nwait 1\nfrienddetail\n"
         "friendaction hide\nawaitfrienddetail \"Show My Activity\" 30\nfriendaction hide\nawaitfrienddetail \"Hide My Activity\" 30\n"
         "markfile ") + root + "/asked\nawaitfile " + root + "/failing 60\n"
         "friendaction mute\nawait \"Could not mute notifications from Nell Varrick.\" 30\nalert OK\nwait 1\n"
         "friendaction hide\nawait \"Could not hide your activity from Nell Varrick.\" 30\nalert OK\nwait 1\n"
         "friendaction remove\nalert Remove\nawait \"Could not stop sharing with Nell Varrick.\" 30\nalert OK\nwait 1\n"
         "friends\n");
  ASSERT_GT(running.pid, 0);
  platform::testing::waitForPath(root + "/asked", 60);
  sim("ctl fail 7");
  std::ofstream(root + "/failing") << "";
  const int status = waitFor(running.pid, 120);
  sim("ctl clear");
  ASSERT_EQ(status, 0) << running.output();
  const std::string out = running.output();
  // Cancelled: the day is still open with its buttons.
  EXPECT_NE(out.find("frienddetail: Nell Varrick"), std::string::npos) << out;
  const auto last = out.rfind("friends: ");
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_NE(out.find("Nell Varrick:", last), std::string::npos) << out.substr(last);
  EXPECT_NE(simOut("ctl status").find("nell-4 Nell Varrick: friend"), std::string::npos) << simOut("ctl status");
  // Both removal questions and each hide and show reached the metrics service with the
  // friendship's age, the cancelled question and the failed hide included.
  const auto changes = friendChanges(root);
  ASSERT_EQ(changes.size(), 5u) << slurp(root + platform::metrics::kRecordsPhonePath);
  const char* actions[] = {"\"Action_Remove\"", "\"Action_Hide\"", "\"Action_Unhide\"", "\"Action_Hide\"", "\"Action_Remove\""};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_NE(changes[i].find(actions[i]), std::string::npos) << changes[i];
    EXPECT_NE(changes[i].find("\"daysSinceFriendAdded\":40"), std::string::npos) << changes[i];
  }
}

}  // namespace

// A workout without a goal shows in its row what was done, in the goal line's place: its
// distance, or its time when it went nowhere; a workout with a goal keeps the goal.
TEST_F(FitnessAppTest, AnOpenGoalRowShowsItsDistanceOrTimeAndAGoalRowItsGoal) {
  tool("goal 400 --start 1799000000");
  const std::string fixture = bus_.deviceRoot() + "/open-goals.json";
  {
    std::ofstream out(fixture);
    out << R"({"samples": [)"
        << R"({"type": "Workout", "kind": "workout", "uuid": "B3000000-0000-4000-8000-000000000001", "value": 1500, "unit": "s", "start": 1799950000, "end": 1799951500,)"
        << R"( "metadata": {"activityType": "Running", "indoor": "0", "energy": "210", "distance": "4.2"}},)"
        << R"({"type": "Workout", "kind": "workout", "uuid": "B3000000-0000-4000-8000-000000000002", "value": 2730, "unit": "s", "start": 1799900000, "end": 1799902730,)"
        << R"( "metadata": {"activityType": "Cycling", "indoor": "1", "energy": "320"}},)"
        << R"({"type": "Workout", "kind": "workout", "uuid": "B3000000-0000-4000-8000-000000000003", "value": 1800, "unit": "s", "start": 1799850000, "end": 1799851800,)"
        << R"( "metadata": {"activityType": "Running", "indoor": "0", "distance": "5", "goal": "5 KM", "goalType": "1", "goalCompletion": "1"}})"
        << "]}";
  }
  tool("load " + fixture);
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  auto list = app->workoutsMonthListViewController()->workoutsListViewController();
  app->tabBarController()->setSelectedIndex(1);
  driver.finishTransitions();
  list->loadViewIfNeeded();
  ASSERT_TRUE(driver.runUntil([&] { return list->tableView() && list->tableView()->numberOfSections() > 0; }, 30));
  auto* table = list->tableView().get();
  table->layoutIfNeeded();
  std::vector<std::string> lines;
  for (const auto& p : table->indexPathsForVisibleRows()) {
    auto cell = std::dynamic_pointer_cast<FWWorkoutTableViewCell>(table->cellForRowAtIndexPath(p));
    ASSERT_TRUE(cell);
    lines.push_back(cell->line().substr(0, cell->line().rfind(", ")));  // without the day
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Outdoor Run, 4.2 KM", "Indoor Cycle, 45:30", "Outdoor Run, 5 KM"}));
}

// A workout recorded on the wrist shows its ring with its type's glyph in its goal's colour
// the moment its row is shown; one recorded on the phone shows the health app's icon and no
// glyph, and a reused row keeps none of the workout it showed before.
TEST_F(FitnessAppTest, EachWristWorkoutRowShowsItsRingWithItsTypesGlyphAtOnce) {
  tool("goal 400 --start 1799000000");
  const std::string fixture = bus_.deviceRoot() + "/typed.json";
  const std::int64_t noon = kToday * 86400 + 12 * 3600;
  auto workout = [&](int n, std::int64_t start, const std::string& metadata) {
    return R"({"type": "Workout", "kind": "workout", "uuid": "B4000000-0000-4000-8000-00000000000)" + std::to_string(n) +
           R"(", "value": 1200, "unit": "s", "start": )" + std::to_string(start) + R"(, "end": )" + std::to_string(start + 1200) +
           R"(, "metadata": {)" + metadata + "}}";
  };
  {
    std::ofstream out(fixture);
    out << R"({"samples": [)"
        << workout(1, noon - 1 * 3600, R"("activityType": "Running", "indoor": "0", "distance": "5", "goal": "5 KM", "goalType": "1", "goalCompletion": "1", "recordedOn": "wrist")")
        << "," << workout(2, noon - 5 * 3600, R"("activityType": "Swimming", "indoor": "1", "distance": "1", "recordedOn": "wrist")")
        << "," << workout(3, noon - 9 * 3600, R"("activityType": "Cycling", "indoor": "0", "energy": "300", "goal": "300 KCAL", "goalType": "3", "goalCompletion": "0.5", "recordedOn": "wrist")")
        << "," << workout(4, noon - 30 * 3600, R"("activityType": "Walking", "indoor": "0", "distance": "3")")
        << "]}";
  }
  tool("load " + fixture);
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  auto list = app->workoutsMonthListViewController()->workoutsListViewController();
  app->tabBarController()->setSelectedIndex(1);
  driver.finishTransitions();
  list->loadViewIfNeeded();
  ASSERT_TRUE(driver.runUntil([&] { return list->tableView() && list->tableView()->numberOfSections() > 0; }, 30));
  auto* table = list->tableView().get();
  table->layoutIfNeeded();
  struct Row {
    std::string type, glyph;
    bool iconAtOnce;
    ui::UIColor tint;
  };
  std::vector<Row> rows;
  std::vector<std::shared_ptr<FWWorkoutTableViewCell>> cells;
  for (const auto& p : table->indexPathsForVisibleRows()) {
    auto cell = std::dynamic_pointer_cast<FWWorkoutTableViewCell>(table->cellForRowAtIndexPath(p));
    ASSERT_TRUE(cell);
    cell->layoutIfNeeded();
    rows.push_back({cell->typeLabel().text(), cell->typeGlyph(), cell->hasIcon(), cell->typeGlyphView().tintColor()});
    cells.push_back(cell);
    if (!cell->typeGlyph().empty()) {
      // The glyph sits over the ring's middle and is drawn in the view's tint.
      EXPECT_TRUE(cell->typeGlyphView().image() && cell->typeGlyphView().image()->isTemplate());
      const ui::CGRect ring = cell->contentView().convertRectToView(cell->icon().frame(), cell.get());
      EXPECT_DOUBLE_EQ(cell->typeGlyphView().frame().midX(), ring.midX());
      EXPECT_DOUBLE_EQ(cell->typeGlyphView().frame().midY(), ring.midY());
    }
  }
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Outdoor Run", "run"}, {"Pool Swim", "swim"}, {"Outdoor Cycle", "cycle"}, {"Outdoor Walk", ""}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].type);
    EXPECT_EQ(rows[i].type, expected[i].first);
    EXPECT_EQ(rows[i].glyph, expected[i].second);
    // A ring is drawn with the row; only an app's icon may come later.
    if (!expected[i].second.empty()) {
      EXPECT_TRUE(rows[i].iconAtOnce);
    }
  }
  EXPECT_EQ(rows[0].tint, FWColorsForGoalType(1).text);
  EXPECT_EQ(rows[1].tint, FWColorsForGoalType(0).text);
  EXPECT_EQ(rows[2].tint, FWColorsForGoalType(3).text);
  EXPECT_TRUE(driver.runUntil([&] { return cells[3]->hasIcon(); }, 30));
  // The run's row, reused for the phone's walk, shows no glyph of the run.
  auto walk = list->dataSource()->workoutForIndexPath(table->indexPathsForVisibleRows()[3]);
  ASSERT_TRUE(walk);
  cells[0]->prepareForReuse();
  cells[0]->setWorkout(*walk, false, *app->services()->formatting);
  EXPECT_EQ(cells[0]->typeGlyph(), "");
  EXPECT_FALSE(cells[0]->typeGlyphView().image());
}

// A detail's first row shows a wrist workout's ring with its type's glyph and its goal, or a
// phone workout's app icon without either; its value rows show two titled values each, the
// last half blank when the values are odd, the section's last row without its separator.
TEST_F(FitnessAppTest, TheDetailsSummaryRowShowsTheRingAndGoalOfAWristWorkoutAndTheValuesTwoToARow) {
  tool("goal 400 --start 1799000000");
  const std::string fixture = bus_.deviceRoot() + "/summary.json";
  const std::int64_t noon = kToday * 86400 + 12 * 3600;
  {
    std::ofstream out(fixture);
    out << R"({"samples": [)"
        << R"({"type": "Workout", "kind": "workout", "uuid": "B5000000-0000-4000-8000-000000000001", "value": 1800, "unit": "s", "start": )"
        << noon - 3600 << R"(, "end": )" << noon - 1800
        << R"(, "metadata": {"activityType": "Running", "indoor": "0", "energy": "320", "distance": "5", "goal": "5 KM", "goalType": "1", "goalCompletion": "1", "recordedOn": "wrist"}},)"
        << R"({"type": "Workout", "kind": "workout", "uuid": "B5000000-0000-4000-8000-000000000002", "value": 1500, "unit": "s", "start": )"
        << noon - 30 * 3600 << R"(, "end": )" << noon - 30 * 3600 + 1500
        << R"(, "metadata": {"activityType": "Walking", "indoor": "0", "energy": "90", "distance": "2"}})"
        << "]}";
  }
  tool("load " + fixture);
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  auto list = app->workoutsMonthListViewController()->workoutsListViewController();
  app->tabBarController()->setSelectedIndex(1);
  driver.finishTransitions();
  list->loadViewIfNeeded();
  ASSERT_TRUE(driver.runUntil([&] { return list->tableView() && list->tableView()->numberOfRowsInSection(0) == 2; }, 30));
  auto open = [&](int n) {
    return openLaidOutDetail(driver, *app, "B5000000-0000-4000-8000-00000000000" + std::to_string(n));
  };
  struct Shown {
    std::string cellClass, glyph, text;
    bool ringAtOnce = false;
    double height = 0;
  };
  auto summaryOf = [&](FWWorkoutDetailViewController& detail) {
    Shown s;
    auto cell = detail.tableView()->cellForRowAtIndexPath({0, 0});
    if (!cell) return s;
    s.cellClass = cell->className();
    s.height = detail.tableViewHeightForRowAtIndexPath(*detail.tableView(), {0, 0}).value_or(0);
    if (auto summary = std::dynamic_pointer_cast<FWWorkoutDetailSummaryTableViewCell>(cell)) {
      s.glyph = summary->typeGlyph();
      s.text = summary->text();
      s.ringAtOnce = summary->ringView().image() != nullptr;
    }
    return s;
  };

  auto run = open(1);
  ASSERT_TRUE(run);
  const Shown runSummary = summaryOf(*run);
  EXPECT_EQ(runSummary.cellClass, "FWWorkoutDetailSummaryTableViewCell");
  EXPECT_EQ(runSummary.glyph, "run");
  EXPECT_TRUE(runSummary.ringAtOnce);
  EXPECT_EQ(runSummary.height, 184);
  EXPECT_EQ(runSummary.text.rfind("Outdoor Run | 100% of Goal | 11:00", 0), 0u) << runSummary.text;
  // The values, two to a row, in the display font; the last row has no separator.
  std::vector<std::string> values;
  const long rows = run->tableView()->numberOfRowsInSection(1);
  ASSERT_GE(rows, 2);
  for (long r = 0; r < rows; ++r) {
    auto cell = std::dynamic_pointer_cast<FWWorkoutDetailTwoValueTableViewCell>(run->tableView()->cellForRowAtIndexPath({1, r}));
    ASSERT_TRUE(cell) << "row " << r;
    values.push_back(cell->title1().text() + "=" + cell->value1().text() + " / " + cell->title2().text() + "=" + cell->value2().text());
    EXPECT_EQ(cell->hidesSeparator(), r + 1 == rows);
    EXPECT_EQ(run->tableViewHeightForRowAtIndexPath(*run->tableView(), {1, r}).value_or(0), 74);
  }
  EXPECT_NE(values.front().find("=320 KCAL"), std::string::npos) << values.front();
  bool distanceShown = false;
  for (const auto& v : values) distanceShown = distanceShown || v.find("=5.00 KM") != std::string::npos;
  EXPECT_TRUE(distanceShown) << values.back();
  app->workoutsNavigationController()->popViewControllerAnimated(false);
  driver.finishTransitions();

  auto walk = open(2);
  ASSERT_TRUE(walk);
  const Shown walkSummary = summaryOf(*walk);
  EXPECT_EQ(walkSummary.cellClass, "FWWorkoutDetailSummaryTableViewCell");
  EXPECT_EQ(walkSummary.glyph, "");
  EXPECT_EQ(walkSummary.height, 128);
  // No goal line: the type name and the time range only.
  EXPECT_EQ(walkSummary.text.find("Goal"), std::string::npos) << walkSummary.text;
  EXPECT_EQ(walkSummary.text.rfind("Outdoor Walk | ", 0), 0u) << walkSummary.text;
  auto walkCell = std::dynamic_pointer_cast<FWWorkoutDetailSummaryTableViewCell>(walk->tableView()->cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(walkCell);
  EXPECT_TRUE(walkCell->typeGlyphView().isHidden());
  EXPECT_TRUE(driver.runUntil([&] { return walkCell->ringView().image() != nullptr; }, 30));
}

// A workout of gym equipment whose maker has an icon shows that icon in the ring's place,
// with its brand and no glyph or goal; one of a maker without an icon keeps the ring.
TEST_F(FitnessAppTest, AGymWorkoutsSummaryShowsItsMakersIconInTheRingsPlace) {
  tool("goal 400 --start 1799000000");
  const std::string fixture = bus_.deviceRoot() + "/gym.json";
  const std::int64_t noon = kToday * 86400 + 12 * 3600;
  {
    std::ofstream out(fixture);
    out << R"({"samples": [)"
        << R"({"type": "Workout", "kind": "workout", "uuid": "B6000000-0000-4000-8000-000000000001", "value": 1800, "unit": "s", "start": )"
        << noon - 3600 << R"(, "end": )" << noon - 1800 << R"(, "device": "com.orvek.health.equipment.device")"
        << R"(, "metadata": {"activityType": "Rowing", "indoor": "1", "energy": "250", "brandName": "Oarline", "goal": "250 KCAL", "goalType": "3", "goalCompletion": "1", "recordedOn": "wrist"}},)"
        << R"({"type": "Workout", "kind": "workout", "uuid": "B6000000-0000-4000-8000-000000000002", "value": 1500, "unit": "s", "start": )"
        << noon - 30 * 3600 << R"(, "end": )" << noon - 30 * 3600 + 1500 << R"(, "device": "com.orvek.health.equipment.device")"
        << R"(, "metadata": {"activityType": "Cycling", "indoor": "1", "energy": "90", "brandName": "Pedalhouse", "recordedOn": "wrist"}})"
        << "]}";
  }
  tool("load " + fixture);
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  ASSERT_TRUE(driver.runUntil([&] { return app->services()->workouts->allWorkouts().size() == 2; }, 30));
  app->tabBarController()->setSelectedIndex(1);
  driver.finishTransitions();
  auto summaryOf = [&](int n) -> std::shared_ptr<FWWorkoutDetailSummaryTableViewCell> {
    auto detail = openLaidOutDetail(driver, *app, "B6000000-0000-4000-8000-00000000000" + std::to_string(n));
    if (!detail) return nullptr;
    return std::dynamic_pointer_cast<FWWorkoutDetailSummaryTableViewCell>(detail->tableView()->cellForRowAtIndexPath({0, 0}));
  };
  auto rowing = summaryOf(1);
  ASSERT_TRUE(rowing);
  ASSERT_TRUE(driver.runUntil([&] { return rowing->iconView().image() != nullptr; }, 30));
  EXPECT_FALSE(rowing->iconView().isHidden());
  EXPECT_TRUE(rowing->ringView().isHidden());
  EXPECT_TRUE(rowing->typeGlyphView().isHidden());
  EXPECT_NE(rowing->text().find("Oarline"), std::string::npos) << rowing->text();
  EXPECT_EQ(rowing->text().find("Goal"), std::string::npos) << rowing->text();
  app->workoutsNavigationController()->popViewControllerAnimated(false);
  driver.finishTransitions();
  auto ride = summaryOf(2);
  ASSERT_TRUE(ride);
  EXPECT_TRUE(ride->iconView().isHidden());
  EXPECT_FALSE(ride->ringView().isHidden());
  EXPECT_TRUE(driver.runUntil([&] { return ride->ringView().image() != nullptr; }, 30));
}

// The workouts' days bring their activity summaries, in day order: a workout over midnight
// belongs to the day it ends in, one ending at midnight to none, and a row picked hands its
// day's summary on.
TEST_F(FitnessAppTest, TheWorkoutsDaysBringTheirActivitySummariesAndARowPickedHandsItsDaysOn) {
  tool("goal 400 --start 1799000000");
  loadDailyEnergy(4, 100, 50);  // today 100 kcal, yesterday 150, ...
  ui::testing::AppDriver driver;
  skipSplash();
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  const std::string zone = app->services()->dateCache->timeZone();
  const double today = platform::health::SMStartOfCacheIndex(kToday, zone);
  const double yesterday = platform::health::SMStartOfCacheIndex(kToday - 1, zone);
  const std::string fixture = bus_.deviceRoot() + "/over-midnight.json";
  auto workout = [](int n, double start, double end) {
    return R"({"type": "Workout", "kind": "workout", "uuid": "B6000000-0000-4000-8000-00000000000)" + std::to_string(n) +
           R"(", "value": )" + std::to_string(static_cast<long>(end - start)) + R"(, "unit": "s", "start": )" +
           std::to_string(static_cast<long>(start)) + R"(, "end": )" + std::to_string(static_cast<long>(end)) +
           R"(, "metadata": {"activityType": "Running", "indoor": "0", "distance": "3", "recordedOn": "wrist"}})";
  };
  {
    std::ofstream out(fixture);
    out << R"({"samples": [)" << workout(1, yesterday - 1800, yesterday + 1800) << ","  // over midnight
        << workout(2, yesterday - 3 * 3600, yesterday) << ","                           // ends at midnight
        << workout(3, today + 2 * 3600, today + 3 * 3600) << "]}";
  }
  auto provider = app->services()->workouts;
  tool("load " + fixture);
  ASSERT_TRUE(driver.runUntil([&] { return provider->allWorkouts().size() == 3 && provider->summaryAnswers() > 0 &&
                                           !provider->sortedSummaries().empty(); }, 30));
  std::vector<std::int64_t> days;
  for (const auto& summary : provider->sortedSummaries()) days.push_back(summary.cacheIndex);
  EXPECT_TRUE(std::is_sorted(days.begin(), days.end()));
  EXPECT_NE(std::find(days.begin(), days.end(), kToday - 1), days.end());
  auto daysOf = [&](int n) {
    std::vector<std::int64_t> out;
    auto w = provider->workoutWithUUID(*platform::Uuid::parse("B6000000-0000-4000-8000-00000000000" + std::to_string(n)));
    if (!w) return out;
    for (const auto& summary : provider->activitySummariesForWorkout(*w)) out.push_back(summary.cacheIndex);
    return out;
  };
  EXPECT_EQ(daysOf(1), (std::vector<std::int64_t>{kToday - 1}));
  EXPECT_EQ(daysOf(2), (std::vector<std::int64_t>{}));
  // Today's summary may come with the next answer, as today's energy was stored before.
  ASSERT_TRUE(driver.runUntil([&] { return daysOf(3) == std::vector<std::int64_t>{kToday}; }, 30)) << daysOf(3).size();
  // The picked row's day goes with the selection.
  auto list = app->workoutsMonthListViewController()->workoutsListViewController();
  app->tabBarController()->setSelectedIndex(1);
  driver.finishTransitions();
  list->loadViewIfNeeded();
  ASSERT_TRUE(driver.runUntil([&] { return list->tableView() && list->tableView()->numberOfSections() > 0; }, 30));
  list->tableView()->layoutIfNeeded();
  list->tableView()->userTappedRow({0, 0});
  driver.finishTransitions();
  ASSERT_TRUE(list->selectedActivitySummary());
  EXPECT_EQ(list->selectedActivitySummary()->cacheIndex, kToday);
  EXPECT_DOUBLE_EQ(list->selectedActivitySummary()->activeEnergy, 100);
}

// A workout the health tool stored on the phone shows the health app's icon, which the
// catalogue lacks: the icon cache fetches it from the store over https and keeps it.
TEST_F(FitnessAppTest, AWorkoutRowsStoreIconComesOverHttpsAndIsKeptWithItsDate) {
  tool("goal 400 --start 1799000000");
  const std::string fixture = bus_.deviceRoot() + "/phone-workout.json";
  {
    std::ofstream out(fixture);
    out << R"({"samples": [{"type": "Workout", "kind": "workout", "uuid": "B2000000-0000-4000-8000-000000000001", "value": 1500, "unit": "s", "start": 1799950000,)"
        << R"( "end": 1799951500, "metadata": {"activityType": "Running", "indoor": "0", "energy": "210", "distance": "4.2"}}]})";
  }
  tool("load " + fixture);
  ui::testing::AppDriver driver;
  skipSplash();
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server(certificate);
  cairo_surface_t* plate = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 24);
  const std::string png = ui::UIImage(plate, 1).pngData();
  cairo_surface_destroy(plate);
  server.answer("/lockup/health.png", 200, png, {{"Content-Type", "image/png"}});
  ASSERT_TRUE(certificate.writeAnchor(platform::files::devicePath(kFWStoreIconAnchorPath)));
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(kFWStoreLookupIconURLsKey,
                               platform::Value(platform::Dictionary{{"com.orvek.Viduva", server.url("/lockup/health.png")}}),
                               kFWStoreDefaultsDomain)
                  .ok());
  auto app = launch(driver);
  ASSERT_TRUE(app->isSetUp());
  // The process's shared cache may come from an earlier case's device root, before this
  // case's trust anchor: the app's icons go through one made for this device root.
  auto cache = FWIconCache::makeDeviceCache();
  struct Restore {
    std::shared_ptr<FWWorkoutFormattingManager> formatting;
    ~Restore() { formatting->setIconCache(nullptr); }
  } restore{app->services()->formatting};
  app->services()->formatting->setIconCache(cache.get());
  auto list = app->workoutsMonthListViewController()->workoutsListViewController();
  app->tabBarController()->setSelectedIndex(1);
  driver.finishTransitions();
  list->loadViewIfNeeded();
  const auto folder = platform::files::devicePath(kFWIconCachesPath) / "FitnessWorkoutIconCache";
  // The list asks for the icon at its context's width in pixels.
  char id[64];
  std::snprintf(id, sizeof id, "com.orvek.Viduva_phone_%.2f",
                FWWorkoutDisplayContext::displayContextWithName(kFWWorkoutListDisplayContext).appIconWidth);
  const auto icon = folder / (std::string(id) + ".png");
  ASSERT_TRUE(driver.runUntil([&] { return list->tableView() && list->tableView()->numberOfSections() > 0; }, 30));
  std::string shown;
  for (const auto& line : list->description()) shown += line + "\n";
  // The shown row asks for its icon.
  auto* table = list->tableView().get();
  table->layoutIfNeeded();
  shown += std::to_string(table->indexPathsForVisibleRows().size()) + " rows shown";
  for (const auto& p : table->indexPathsForVisibleRows()) table->cellForRowAtIndexPath(p);
  ASSERT_TRUE(driver.runUntil([&] { return std::filesystem::exists(folder / "IconTTL.plist"); }, 30)) << shown;
  EXPECT_TRUE(server.waitForRequests(1, 5.0));
  auto stored = platform::files::readFile(icon);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(ui::UIImage::imageWithPNGData(std::string(stored->begin(), stored->end())));
  auto record = platform::plist::decode(*platform::files::readFile(folder / "IconTTL.plist"));
  ASSERT_TRUE(record && record->asDictionary());
  EXPECT_TRUE(record->asDictionary()->get(id).asDate());
  for (const auto& p : table->indexPathsForVisibleRows()) {
    auto cell = std::dynamic_pointer_cast<FWWorkoutTableViewCell>(table->cellForRowAtIndexPath(p));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(driver.runUntil([&] { return cell->hasIcon(); }, 10));
  }
}

// Fitness, as its own process, dies with SIGKILL while it writes the icon cache's record of
// dates: the record is the old one or the new one, whole; every icon on disk is a whole
// picture; the next start fetches and records what is missing.
TEST_F(FitnessAppTest, AKillWhileTheIconRecordIsWrittenLeavesItOldOrNewWholeAndNoHalfIcon) {
  if (!platform::files::testing::killPointsAvailable()) GTEST_SKIP() << "no kill points in this build";
  const std::string root = bus_.deviceRoot();
  DeviceRootForTools forTools(root);
  tool("goal 400 --start 1799000000");
  {
    std::ofstream out(root + "/phone-workout.json");
    out << R"({"samples": [{"type": "Workout", "kind": "workout", "uuid": "B2000000-0000-4000-8000-000000000002", "value": 1500, "unit": "s", "start": 1799950000,)"
        << R"( "end": 1799951500, "metadata": {"activityType": "Running", "indoor": "0", "energy": "210", "distance": "4.2"}}]})";
  }
  tool("load " + root + "/phone-workout.json");
  skipSplash();
  const auto certificate = platform::testing::TestCertificate::selfSigned("IP:127.0.0.1");
  platform::testing::HttpsServer server(certificate);
  cairo_surface_t* plate = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 24);
  server.answer("/lockup/health.png", 200, ui::UIImage(plate, 1).pngData(), {{"Content-Type", "image/png"}});
  cairo_surface_destroy(plate);
  ASSERT_TRUE(certificate.writeAnchor(platform::files::devicePath(kFWStoreIconAnchorPath)));
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(kFWStoreLookupIconURLsKey,
                               platform::Value(platform::Dictionary{{"com.orvek.Viduva", server.url("/lockup/health.png")}}),
                               kFWStoreDefaultsDomain)
                  .ok());
  const auto folder = platform::files::devicePath(kFWIconCachesPath) / "FitnessWorkoutIconCache";
  char id[64];
  std::snprintf(id, sizeof id, "com.orvek.Viduva_phone_%.2f",
                FWWorkoutDisplayContext::displayContextWithName(kFWWorkoutListDisplayContext).appIconWidth);
  const std::string script = "awaitsetup 60\nshortcut com.orvek.Fitness.openworkoutlistshortcut\nawaitworkouts 1 60\n"
                             "workouts\nwait 5\n";
  auto recordKeys = [&]() -> std::optional<std::vector<std::string>> {
    auto bytes = platform::files::readFile(folder / "IconTTL.plist");
    if (!bytes) return std::nullopt;
    auto value = platform::plist::decode(*bytes);
    if (!value || !value->asDictionary()) return std::vector<std::string>{"(damaged)"};
    return value->asDictionary()->keys();
  };
  const struct {
    const char* step;
    bool newRecord;
  } cases[] = {{"created-temporary", false}, {"wrote-half", false}, {"synced-temporary", false}, {"renamed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    platform::Dictionary old;
    old.set("com.example.old_phone_29.50", platform::Date::now());
    ASSERT_TRUE(platform::files::writeAtomically(folder / "IconTTL.plist", *platform::plist::encode(platform::Value(old), platform::plist::Format::Xml),
                                                 platform::files::DataProtection::None));
    const auto killed = startScript(std::string("icons-") + c.step, script,
                                    std::string(platform::files::testing::kKillPointVariable) + "=write:IconTTL.plist:" + c.step);
    ASSERT_GT(killed.pid, 0);
    ASSERT_TRUE(killedBySelf(waitStatus(killed.pid, 60))) << killed.output();
    const std::vector<std::string> expected =
        c.newRecord ? std::vector<std::string>{"com.example.old_phone_29.50", id} : std::vector<std::string>{"com.example.old_phone_29.50"};
    auto keys = recordKeys();
    ASSERT_TRUE(keys);
    auto sorted = *keys;
    std::sort(sorted.begin(), sorted.end());
    auto wanted = expected;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(sorted, wanted);
    // The icon was written whole before its date; no file named as an icon is a half one.
    EXPECT_TRUE(std::filesystem::exists(folder / (std::string(id) + ".png")));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".png") continue;
      auto bytes = platform::files::readFile(entry.path());
      ASSERT_TRUE(bytes) << entry.path();
      EXPECT_TRUE(ui::UIImage::imageWithPNGData(std::string(bytes->begin(), bytes->end()))) << entry.path();
    }
    // The next start serves on and records the icon.
    runScript(std::string("icons-again-") + c.step, script, 60);
    keys = recordKeys();
    ASSERT_TRUE(keys);
    EXPECT_NE(std::find(keys->begin(), keys->end(), std::string(id)), keys->end());
    EXPECT_NE(std::find(keys->begin(), keys->end(), std::string("com.example.old_phone_29.50")), keys->end());
  }
}

namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The last line of a script's output that starts with `prefix`.
std::string lastLine(const std::string& out, const std::string& prefix) {
  const auto at = out.rfind(prefix);
  return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// Fitness killed while friend-sim still holds its invitation: friend-sim finishes it, the
// next start shows what friend-sim holds, and the same invitation sent again is held once.
TEST_F(FitnessAppTest, AKillMidInvitationSendLeavesFriendSimAndTheNextStartAgreeingOnOneInvitation) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("ctl lag 2");
  const auto running = startScript("send", std::string("awaitsetup 60\ntab Sharing\nawaitfriends \"page list |\" 60\n"
                                       "invitefriend ula@example.org\ninvitation 30\nmarkfile ") + root + "/sent\nwait 60\n");
  ASSERT_GT(running.pid, 0);
  platform::testing::waitForPath(root + "/sent", 60);
  ASSERT_TRUE(std::filesystem::exists(root + "/sent")) << running.output();
  EXPECT_NE(running.output().find("invitation: sent: cloud=1"), std::string::npos) << running.output();
  ::kill(running.pid, SIGKILL);
  (void)waitFor(running.pid, 10);
  ASSERT_TRUE(friendSimAnsweredEarlierRequests());
  sim("ctl clear");
  const std::string held = simOut("ctl status");
  EXPECT_LE(occurrences(held, "ula-example-org "), 1u) << held;
  const bool invited = held.find("ula-example-org ula@example.org: invited by the phone") != std::string::npos;

  const std::string out = runScript("after", "awaitsetup 60\ntab Sharing\nawaitfriendrefresh 1 60\nfriends\n"
                                        "invitefriend ula@example.org\ninvitation 30\n"
                                        "awaitfriends \"ula@example.org (invited)\" 30\nfriends\n", 90);
  const auto first = out.find("friends: ");
  ASSERT_NE(first, std::string::npos) << out;
  // The first list after the restart is what friend-sim holds.
  EXPECT_EQ(out.substr(first, out.find('\n', first) - first).find("ula@example.org (invited)") != std::string::npos, invited) << out;
  EXPECT_EQ(occurrences(lastLine(out, "friends: "), "ula@example.org"), 1u) << out;
  const std::string status = simOut("ctl status");
  EXPECT_EQ(occurrences(status, "ula-example-org "), 1u) << status;
  EXPECT_NE(status.find("ula-example-org ula@example.org: invited by the phone"), std::string::npos) << status;
}

// Fitness killed while health-service still holds an award's viewed mark: the store has the
// mark or not, the next start counts the award as the store says, and opening it again
// leaves one mark.
TEST_F(FitnessAppTest, AKillMidViewedMarkLeavesTheStoresMarkOldOrNewAndNeverTwice) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  tool("goal 400 --start 1799000000");
  std::ofstream(root + "/awards.json") << R"({"samples": [
    {"type": "Achievement", "kind": "category", "categoryValue": 0, "value": 0, "unit": "", "start": 1799900000,
     "metadata": {"definition": "SMAchievementTypeDailyGoalComplete", "title": "Move Goal", "shape": "circle"}}]})";
  tool("load " + root + "/awards.json");
  skipSplash();
  auto marks = [] {
    int n = 0;
    if (FILE* list = ::popen((kTool + " list AchievementViewed 2>/dev/null").c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, list)) ++n;
      ::pclose(list);
    }
    return n;
  };
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("SaveDelay", platform::Value(3.0), platform::health::kSMHealthServiceName).ok());
  restartHealthService();
  const auto running = startScript("open", std::string("awaitsetup 60\ntab Awards\nawaitachievements 60\nachievements\n"
                                       "openbadge \"Move Goal\"\nwait 1\nmarkfile ") + root + "/opened\nwait 60\n");
  ASSERT_GT(running.pid, 0);
  platform::testing::waitForPath(root + "/opened", 60);
  ASSERT_TRUE(std::filesystem::exists(root + "/opened")) << running.output();
  EXPECT_NE(running.output().find("tab badge 1"), std::string::npos) << running.output();
  ::kill(running.pid, SIGKILL);
  (void)waitFor(running.pid, 10);
  // health-service still holds the mark; it answers a dead caller after its delay. Its work
  // queue runs delayed saves in order, so an empty save sent now returns once the mark's is done.
  EXPECT_EQ(marks(), 0);
  std::ofstream(root + "/nothing.json") << R"({"samples": []})";
  tool("load " + root + "/nothing.json");
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("SaveDelay", platform::Value(), platform::health::kSMHealthServiceName).ok());
  restartHealthService();
  const int kept = marks();
  EXPECT_LE(kept, 1);

  const std::string out = runScript("again", "awaitsetup 60\ntab Awards\nawaitachievements 60\nachievements\n"
                                        "openbadge \"Move Goal\"\nawaitbadgedetail 30\nback\nwait 1\nawaitunread 0 30\nachievements\n", 90);
  const auto first = out.find(": achievements: ");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.substr(first, out.find('\n', first) - first).find(kept ? "tab badge none" : "tab badge 1"), std::string::npos) << out;
  EXPECT_EQ(marks(), 1);
}

}  // namespace

namespace {

// The friend list follows the order the user picks, and the next start keeps it.
TEST_F(FitnessAppTest, TheFriendListFollowsThePickedOrderAndTheNextStartKeepsIt) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  sim("add ada-1 \"Ada Brill\" --move 100 --goal 400 --exercise 10 --workout \"07:00 Walk\" --workout \"18:00 Swim\" --steps 9120 "
      "--pushes 40");
  sim("add bo-2 \"Bo Vell\" --move 390 --goal 400 --exercise 40 --steps 2300 --pushes 610");
  const std::string out = runScript("sort", "awaitsetup 60\ntab Sharing\nawaitfriends \"Bo Vell:\" 60\nawaitfriends \"Ada Brill:\" 60\n"
                                       "sortfriends move\nfriends\nsortfriends workouts\nfriends\nsortfriends steps\nfriends\n"
                                       "sortfriends pushes\nfriends\nsortfriends exercise\nfriends\n", 90);
  auto order = [&](const std::string& mode) {
    const auto at = out.find("| sorted by " + mode + " |");
    if (at == std::string::npos) return std::string("none");
    const std::string line = out.substr(at, out.find('\n', at) - at);
    return std::string(line.find("Ada Brill:") < line.find("Bo Vell:") ? "Ada first" : "Bo first");
  };
  EXPECT_EQ(order("move"), "Bo first") << out;
  EXPECT_EQ(order("workouts"), "Ada first") << out;
  EXPECT_EQ(order("exercise"), "Bo first") << out;
  // The steps and pushes orders show what they sort by.
  EXPECT_EQ(order("steps"), "Ada first") << out;
  // The user's own row leads whatever the order.
  EXPECT_NE(out.find("| sorted by steps | \u2022Me: Move 300/400 KCAL, Exercise 0 MIN, Stand 0 HRS | Ada Brill: 9120 STEPS | Bo Vell: 2300 STEPS"),
            std::string::npos)
      << out;
  EXPECT_EQ(order("pushes"), "Bo first") << out;
  EXPECT_NE(out.find("| sorted by pushes | \u2022Me: Move 300/400 KCAL, Exercise 0 MIN, Stand 0 HRS | Bo Vell: 610 PUSHES | Ada Brill: 40 PUSHES"),
            std::string::npos)
      << out;

  const std::string again = runScript("again", "awaitsetup 60\ntab Sharing\nawaitfriends \"Ada Brill:\" 60\nfriends\n", 60);
  EXPECT_NE(again.find("| sorted by exercise |"), std::string::npos) << again;
}

}  // namespace

namespace {

// wrist-sim paired through the link service and made quellind's active device, on the
// system version it is started with; it and the link service stop with the object.
struct PairedSharingWrist {
  platform::testing::ChildProcess linkd;
  quellind::testing::Wrist wrist;
  decltype(platform::registry::ZRPairedDeviceRegistry::create()) registry;

  ~PairedSharingWrist() {
    registry.reset();
    if (wrist.process.running()) wrist.process.stop();
    if (linkd.running()) linkd.stop();
    platform::messaging::LinkConnection::setCurrent(nullptr);
  }

  void start(const std::string& host, const std::string& name, const std::string& osVersion) {
    platform::messaging::LinkConnection::setCurrent(nullptr);
    ASSERT_TRUE(linkd.start({MESSAGING_LINKD_PATH}));
    ASSERT_TRUE(wrist.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", host, "--name", name, "--os-version", osVersion}, 60))
        << wrist.process.readyLine();
    registry = platform::registry::ZRPairedDeviceRegistry::create();
    ASSERT_TRUE(quellind::testing::applyDiff(
                    *registry, quellind::testing::pairedRecord(wrist.pairingID, wrist.bluetoothID, name, true, true))
                    .ok());
    const auto switched = quellind::testing::switchActiveDevice(*registry, wrist.pairingID);
    ASSERT_FALSE(switched) << switched->description();
    ASSERT_EQ(wrist.command("push-properties").rfind("ok", 0), 0u);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return activeVersion() == osVersion; }, 60)) << activeVersion();
  }

  std::string activeVersion() const {
    auto device = registry->getActivePairedDevice();
    if (!device.ok() || !*device) return {};
    const auto version = (*device)->property(platform::registry::ZRDevicePropertySystemVersion).valueOrNull();
    return version.asString() ? *version.asString() : std::string();
  }

  // The cloud account goes to the wrist device over the set-up channel, as the companion
  // app's sign-in gives it.
  void saveCloudAccount(const std::string& username) {
    namespace channel = platform::setupchannel;
    channel::AccountSaveRecord account;
    account.accountType = "com.orvek.account.OrvekAccount";
    account.username = username;
    platform::dispatch::Semaphore saved(0);
    bool taken = false;
    channel::SetupChannelClient::shared().requestAnswer(channel::SetupChannel::kSaveAccount, account,
                                                        [&](const platform::Result<platform::Data>& answer) {
                                                          auto decoded = answer.ok() ? channel::decodeAccountSaveAnswerRecord(*answer)
                                                                                     : std::nullopt;
                                                          taken = decoded && decoded->code == 0;
                                                          saved.signal();
                                                        });
    ASSERT_TRUE(saved.wait(60));
    ASSERT_TRUE(taken);
  }
};

// wrist-sim paired through the link service and quellind with a system older than sharing
// needs: the sharing tab reads its version from the registry quellind keeps and shows the
// upgrade page; once the device reports its update, which quellind takes into its record,
// the tab decides again and shows the friend list, the account coming from wrist-sim itself;
// the device back without its account gives the next start the sign-in page.
TEST_F(FitnessAppTest, APairedWristSimBelowTheMinimumShowsTheUpgradePageAndTheListOnceItReportsAnUpdate) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  // No friends yet: a friend would make the tab eligible whatever the version.
  sharingSetUp();
  ASSERT_NO_FATAL_FAILURE(leaveThePairingToTheTest());

  PairedSharingWrist paired;
  ASSERT_NO_FATAL_FAILURE(paired.start("sharewrist", "Sharewrist", "3.2"));
  auto& wrist = paired.wrist;
  const auto activeVersion = [&] { return paired.activeVersion(); };
  const auto until = [](const std::function<bool()>& done, double seconds) {
    return platform::testing::waitUntil(done, seconds);
  };
  ASSERT_NO_FATAL_FAILURE(paired.saveCloudAccount("tamsin.orrow@example.org"));
  ASSERT_EQ(wrist.command("accounts").rfind("ok count=1 cloud:tamsin.orrow@example.org", 0), 0u) << wrist.command("accounts");

  const auto running = startScript("paired", std::string("awaitsetup 60\ntab Sharing\nawaitfriends \"page upgrade |\" 60\nfriends\nmarkfile ")
                                                         + root + "/upgrade\nawaitfile "
                                                         + root + "/updated 90\nawaitfriends \"page list |\" 60\nfriends\n");
  ASSERT_GT(running.pid, 0);
  ASSERT_TRUE(until([&] { return std::filesystem::exists(root + "/upgrade"); }, 90)) << running.output();
  // The wrist device's account was asked of wrist-sim itself.
  const std::string asked = wrist.command("accounts terms-status");
  EXPECT_EQ(asked.find("accounts-asked=0"), std::string::npos) << asked;
  // The update installs and the device starts again on its new system, which it reports
  // as it comes back on the link: quellind's record follows, and the app with it.
  ASSERT_EQ(wrist.process.stop(), 0);
  ASSERT_TRUE(wrist.process.start({WRIST_SIM_PATH, "--no-radio", "--host-name", "sharewrist", "--name", "Sharewrist",
                                   "--os-version", "4.1"}))
      << wrist.process.readyLine();
  wrist.control = wrist.process.readyField("control");
  EXPECT_TRUE(until([&] { return activeVersion() == "4.1"; }, 60)) << activeVersion();
  std::ofstream(root + "/updated") << "";
  ASSERT_EQ(waitFor(running.pid, 120), 0) << running.output();
  const std::string out = running.output();
  const auto upgrade = out.find("friends: page upgrade |");
  ASSERT_NE(upgrade, std::string::npos) << out;
  const auto list = out.rfind("friends: page list |");
  ASSERT_NE(list, std::string::npos) << out;
  EXPECT_GT(list, upgrade);

  // The device that came back holds no cloud account: the next start learns it from
  // wrist-sim and shows the sign-in page, whose button opens the companion app's link page.
  ASSERT_EQ(wrist.command("accounts").rfind("ok count=0", 0), 0u) << wrist.command("accounts");
  const std::string signin = runScript("signin", "awaitsetup 60\ntab Sharing\nawaitfriends \"page sign-in |\" 60\n"
                                         "tap \"Open Settings\"\nfriends\n", 120);
  EXPECT_NE(signin.find("| opened vazuda:root=GENERAL_LINK&path=LINK_WITH_NIMBRA_LINK"), std::string::npos) << signin;
  EXPECT_EQ(wrist.command("accounts terms-status").find("accounts-asked=0"), std::string::npos);
}


// The user's own day with wrist-sim paired on a system older than sharing needs (a friend
// keeps the list on screen): its note asks to update the watch, as quellind's record of the
// device gives its version.
TEST_F(FitnessAppTest, TheUsersOwnDayAsksToUpdateAPairedWatchTooOldToShare) {
  const std::string root = bus_.deviceRoot();
  const DeviceRootForTools tools(root);
  threeDays();
  skipSplash();
  sharingSetUp();
  ASSERT_NO_FATAL_FAILURE(leaveThePairingToTheTest());
  sim("add tamsin-7 \"Tamsin Orrow\" --move 210 --goal 400");
  sim("devices 2027-01-13");

  PairedSharingWrist paired;
  ASSERT_NO_FATAL_FAILURE(paired.start("oldwrist", "Oldwrist", "3.2"));
  ASSERT_NO_FATAL_FAILURE(paired.saveCloudAccount("tamsin.orrow@example.org"));

  const std::string out = runScript("old-watch", "awaitsetup 60\nawaitfriendrefresh 1 60\ntab Sharing\nawaitfriends \"page list |\" 60\n"
                                                 "url activitysharing://me?date=2027-01-13\nawaitfrienddetail \"note: \" 60\nfrienddetail\n",
                                    120);
  // The watch's version decides before the devices' answer, which would otherwise give the note.
  EXPECT_NE(out.find("frienddetail: Me | day 2027-01-13 | Move 100/400 KCAL"), std::string::npos) << out;
  EXPECT_NE(out.find("| note: " + FWSharingSetupText("SHARING_UPGRADE_CURRENT_WATCH")), std::string::npos) << out;
  EXPECT_EQ(out.find("more than one of your devices"), std::string::npos) << out;
}

}  // namespace

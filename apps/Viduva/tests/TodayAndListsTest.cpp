// Viduva's Today tab and all-data lists driven by the runner's driver against
// health-service on a private bus: day pages by section, dates by swipe and calendar,
// stale answers, restoration, lists paged and deleted from (refused and cut-short
// deletions included), and the parts without a store (pairing, the loading row, windows).
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <typeindex>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartActivityController.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"
#include "apps/Viduva/ViewControllers/Calendar/QMMonthWeekView.h"
#include "apps/Viduva/ViewControllers/Calendar/QMTodayMonthViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMAppAccessListViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDisplayTypeDetailViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMCurrentValueTableViewCell.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayDayPageViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayDaySectionHeaderView.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayPaletteScrollView.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"
#include "apps/Viduva/all-data-lists/QMDataListViewControllerCell.h"
#include "apps/Viduva/all-data-lists/QMDataTableViewCell.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/ViewControllers/Common/QMSmallViews.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/healthui/SMAppImageManager.h"
#include "platform/healthui/SMDataMetadataViewController.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/healthui/SMNavigationController.h"
#include "platform/healthui/SMWorkoutRouteTableViewController.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIFeedbackGenerator.h"
#include "platform/ui/testing/Driver.h"
#include "platform/testing/ChildProcess.h"

namespace today_and_lists {

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
using health::SMSample;
using healthui::SMCalendar;
using healthui::SMDisplayTypeController;

namespace {

constexpr double kNow = 1'800'000'000;  // the runner's clock: 2027-01-15 08:00 UTC
const double kToday = SMCalendar::startOfDay(kNow);

std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

const std::string kTool = HEALTH_TOOL_PATH;

healthui::SMDisplayType type(long id) { return *SMDisplayTypeController::shared().displayTypeWithIdentifier(id); }

std::vector<SMSample> hourlySteps(int count, double lastEnd) {
  std::vector<SMSample> out;
  for (int i = 0; i < count; ++i) {
    const double end = lastEnd - 3600.0 * i;
    out.push_back(SMSample::quantity("StepCount", 100 + i, "count", end - 600, end));
  }
  return out;
}

class TodayAndListsTest : public QMAppProcessTest {
 protected:
  std::shared_ptr<QMAppDelegate> launch(ui::testing::AppDriver& driver) {
    driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
    auto app = QMAppDelegate::shared();
    EXPECT_TRUE(app);
    return app;
  }
  // A launch that restores the state a run before saved; nothing when it cannot be put back.
  std::shared_ptr<QMAppDelegate> launchRestoring(ui::testing::AppDriver& driver, const platform::Data& saved) {
    const auto path = files::devicePath(kQMSavedStatePath);
    std::filesystem::create_directories(path.parent_path());
    const bool written = files::writeAtomically(path, saved, files::DataProtection::None).ok();
    EXPECT_TRUE(written);
    return written ? launch(driver) : nullptr;
  }
  static bool save(QMAppDelegate& app, ui::testing::AppDriver& driver, const std::vector<SMSample>& samples) {
    std::optional<bool> done;
    app.profile()->healthStore()->saveSamples(samples, [&](std::optional<Error> e) { done = !e; });
    driver.runUntil([&] { return done.has_value(); }, 30);
    return done.value_or(false);
  }
  static std::size_t stored(const std::string& type) {
    const std::string out = run(kTool + " list " + type + " 2>/dev/null");
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  }
  static bool todayLoaded(const std::shared_ptr<QMTodayViewController>& today) {
    return today && today->dayPage()->haveQueriesReturned();
  }
  // The Today tab selected and its page loaded; nothing when it did not load in time.
  static std::shared_ptr<QMTodayViewController> showToday(ui::testing::AppDriver& driver) {
    if (!driver.selectTab("Today")) return nullptr;
    auto today = QMTodayViewController::current();
    return driver.runUntil([&] { return todayLoaded(today); }, 30) ? today : nullptr;
  }
  static std::string lines(QMTodayDayViewController& page) {
    std::string out;
    for (const auto& l : page.sectionLines()) out += l + "\n";
    return out;
  }
  // The list of a display type, pushed on the Today tab's stack.
  static std::shared_ptr<QMDataListViewController> openList(QMAppDelegate& app, ui::testing::AppDriver& driver, long id) {
    auto list = std::make_shared<QMDataListViewController>(type(id), app.profile(),
                                                           QMListDataProviderForDisplayType(type(id), app.profile()));
    QMTodayViewController::current()->navigationController()->pushViewController(list, false);
    driver.finishTransitions();
    return list;
  }
  // Forty days of hourly steps, and their chart opened from the Today row; null when the
  // row or its chart did not show.
  static std::shared_ptr<QMInteractiveChartViewController> openStepsChart(QMAppDelegate& app, ui::testing::AppDriver& driver) {
    if (!save(app, driver, hourlySteps(24 * 40, kNow - 60)) || !driver.selectTab("Today")) return nullptr;
    auto today = QMTodayViewController::current();
    if (!driver.runUntil([&] { return todayLoaded(today) && driver.find("id:today-row-8"); }, 30) ||
        !driver.tap("id:today-row-8"))
      return nullptr;
    driver.finishTransitions();
    auto detail = QMDisplayTypeDetailStandIn::current();
    return detail ? detail->chart() : nullptr;
  }
  static bool settled(QMDataListViewController& list) {
    auto* paged = dynamic_cast<QMSampleListDataProvider*>(list.dataProvider().get());
    return list.reloads() > 0 && !list.isSpinning() && (!paged || !paged->isFetching());
  }
};

}  // namespace

TEST_F(TodayAndListsTest, TodayShowsSectionsMovesByDateAndFollowsTheStore) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(save(*app, driver,
                   {SMSample::quantity("HeartRate", 64, "count/min", kToday + 3600, kToday + 3600),
                    SMSample::quantity("HeartRate", 71, "count/min", kToday + 7000, kToday + 7000),
                    SMSample::quantity("HeartRate", 55, "count/min", kToday - 40000, kToday - 40000),
                    SMSample::quantity("StepCount", 800, "count", kToday + 3000, kToday + 3600),
                    SMSample::quantity("BloodPressureSystolic", 118, "mmHg", kToday + 5000, kToday + 5000),
                    SMSample::quantity("BloodPressureDiastolic", 77, "mmHg", kToday + 5000, kToday + 5000)}));
  app->profile()->favoritesController().setIsFavorited(true, {6});
  ASSERT_TRUE(driver.selectTab("Today"));
  auto today = QMTodayViewController::current();
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today) && today->dayPage()->rowCount() == 4; }, 30))
      << lines(*today->dayPage());
  // The favourite leads, alone; the activity card comes first in its section; blood
  // pressure is one row of both halves.
  EXPECT_EQ(lines(*today->dayPage()),
            "FAVORITES: Heart Rate 71 count/min;\n"
            "FITNESS: Activity (move 0/0 kcal, exercise 0/30 min, stand 0/12 hr); Steps 800 count;\n"
            "VITAL_SIGNS: Blood Pressure 118/77 mmHg;\n");
  // Each section is titled by the day page's own header, one line high for a short title.
  {
    auto& page = *today->dayPage();
    auto header = std::dynamic_pointer_cast<QMTodayDaySectionHeaderView>(page.tableViewViewForHeaderInSection(page.tableView(), 1));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->title(), "Fitness");
    EXPECT_EQ(page.tableViewHeightForHeaderInSection(page.tableView(), 1), QMTodayDaySectionHeaderView::preferredHeight());
    ASSERT_TRUE(header->backgroundView());
    EXPECT_EQ(header->backgroundView()->tintView()->backgroundColor(), ui::UIColor::colorWithWhite(1.0, 0.82));
  }

  // A swipe to the right is yesterday; nothing after today is offered.
  ASSERT_TRUE(driver.swipe("id:today-date", ui::testing::SwipeDirection::Right));
  driver.finishTransitions();  // the pager slides to the page
  EXPECT_EQ(today->currentDate(), SMCalendar::addDays(kToday, -1));
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today); }, 30));
  EXPECT_EQ(lines(*today->dayPage()), "FAVORITES: Heart Rate 55 count/min;\n");
  EXPECT_TRUE(today->showNextDay());
  EXPECT_FALSE(today->showNextDay());
  EXPECT_EQ(today->currentDate(), kToday);

  // Two dates in a row: only the last one's answers are shown, whatever arrives late.
  today->setCurrentDate(SMCalendar::addDays(kToday, -1));
  today->setCurrentDate(SMCalendar::addDays(kToday, -3));
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today); }, 30));
  driver.runUntil([] { return false; }, 1);  // any answer still on its way
  EXPECT_TRUE(today->dayPage()->isShowingNoContent());
  EXPECT_EQ(today->dayPage()->rowCount(), 0u);

  // The month calendar picks today back; its last week holds the month's last day.
  ASSERT_TRUE(driver.tap("id:today-month"));
  driver.finishTransitions();
  auto month = QMTodayMonthViewController::current();
  ASSERT_TRUE(month);
  EXPECT_FALSE(month->selectDate(SMCalendar::addDays(kToday, 2)));
  ASSERT_TRUE(driver.tap("id:month-day-2027-01-15"));
  driver.finishTransitions();
  EXPECT_EQ(today->currentDate(), kToday);
  const auto january = QMMonthWeekRows(2027, 1), february = QMMonthWeekRows(2027, 2);
  EXPECT_EQ(january.size(), 6u);  // Friday the 1st to Sunday the 31st
  EXPECT_EQ(january.back()[0], 31);
  EXPECT_EQ(february.front()[1], 1);
  EXPECT_EQ(february.back()[0], 28);

  // A sample added by the health tool appears; removed again, the row goes.
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today) && today->dayPage()->rowCount() == 4; }, 30));
  const std::string uuid = run(kTool + " add BodyMass 71.5 kg --start " + std::to_string(static_cast<long>(kToday + 7100)));
  ASSERT_FALSE(uuid.empty());
  ASSERT_TRUE(driver.runUntil([&] { return today->dayPage()->rowCount() == 5; }, 30)) << lines(*today->dayPage());
  EXPECT_NE(lines(*today->dayPage()).find("BODY_MEASUREMENTS: Weight 71.5 kg;"), std::string::npos);
  run(kTool + " delete " + uuid);
  ASSERT_TRUE(driver.runUntil([&] { return today->dayPage()->rowCount() == 4; }, 30)) << lines(*today->dayPage());
}

// The days of the three pages, left to right, the shown one in brackets.
std::string pageDays(const QMTodayViewController& today) {
  auto day = [](const std::shared_ptr<QMTodayDayViewController>& page) {
    return page ? QMFormattedStringForDate(page->currentDate()).substr(5, 5) : std::string("none");
  };
  return day(today.leftDayPage()) + " [" + day(today.dayPage()) + "] " + day(today.rightDayPage());
}

TEST_F(TodayAndListsTest, TodaysRowsAreTintedCardsOfTheirValueAndStackTheirTextsAtAnAccessibilitySize) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(save(*app, driver,
                   {SMSample::quantity("StepCount", 800, "count", kToday + 3000, kToday + 3600),
                    SMSample::quantity("HeartRate", 71, "count/min", kToday + 7000, kToday + 7000)}));
  auto today = showToday(driver);
  ASSERT_TRUE(today);
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today) && driver.find("id:today-row-8") && driver.find("id:today-row-6"); }, 30))
      << lines(*today->dayPage());
  auto& page = *today->dayPage();
  struct Row {
    long type;
    std::string title, value;
    long category;
  };
  for (const Row& r : std::vector<Row>{{8, "Steps", "800 count", healthui::kSMDisplayCategoryActivity},
                                       {6, "Heart Rate", "71 count/min", healthui::kSMDisplayCategoryHeart}}) {
    SCOPED_TRACE(r.title);
    const auto path = page.indexPathForDisplayType(r.type);
    ASSERT_TRUE(path);
    auto cell = std::dynamic_pointer_cast<QMCurrentValueTableViewCell>(page.tableView().cellForRowAtIndexPath(*path));
    ASSERT_TRUE(cell) << "the row is not the card cell";
    EXPECT_EQ(page.tableView().rectForRowAtIndexPath(*path).size.height, QMCurrentValueTableViewCell::preferredHeight());
    EXPECT_EQ(cell->titleLabel()->text(), r.title);
    EXPECT_EQ(cell->currentValueLabel()->text(), r.value);
    EXPECT_FALSE(cell->contextLabel()->text().empty());
    EXPECT_TRUE(cell->categoryIcon()->image());
    const auto category = healthui::SMDisplayCategoryController::shared().categoryWithID(r.category);
    ASSERT_TRUE(category);
    const unsigned rgb = category->color;
    EXPECT_EQ(cell->backgroundImageView()->backgroundColor(),
              ui::UIColor::colorWithRGBA(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0));
    EXPECT_TRUE(cell->backgroundImageView()->image()) << "the card has no gradient";
    // The card sits inside the row, the value on its right, the name and icon on its left.
    const auto card = cell->backgroundImageView()->frame();
    EXPECT_EQ(card.origin.x, 8);
    EXPECT_GT(cell->currentValueLabel()->frame().origin.x, cell->titleLabel()->frame().origin.x);
    EXPECT_LE(cell->currentValueLabel()->frame().origin.x + cell->currentValueLabel()->frame().size.width, card.size.width - 12 + 1e-9);
  }
  // A value the store changes reaches the card of its row.
  ASSERT_TRUE(save(*app, driver, {SMSample::quantity("HeartRate", 64, "count/min", kToday + 7100, kToday + 7100)}));
  ASSERT_TRUE(driver.runUntil([&] {
    driver.window()->layoutIfNeeded();
    auto path = page.indexPathForDisplayType(6);
    auto cell = path ? std::dynamic_pointer_cast<QMCurrentValueTableViewCell>(page.tableView().cellForRowAtIndexPath(*path)) : nullptr;
    return cell && cell->currentValueLabel()->text() == "64 count/min";
  }, 30)) << lines(page);

  // At an accessibility text size the texts stack and the row grows to hold them.
  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::AccessibilityExtraLarge);
  page.tableView().reloadData();
  driver.finishTransitions();
  const auto path = page.indexPathForDisplayType(8);
  ASSERT_TRUE(path);
  ASSERT_TRUE(driver.runUntil([&] {
    driver.window()->layoutIfNeeded();
    return page.tableView().rectForRowAtIndexPath(*path).size.height > QMCurrentValueTableViewCell::preferredHeight();
  }, 10));
  auto cell = std::dynamic_pointer_cast<QMCurrentValueTableViewCell>(page.tableView().cellForRowAtIndexPath(*path));
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->stacksTexts());
  EXPECT_LT(cell->titleLabel()->frame().origin.y, cell->currentValueLabel()->frame().origin.y);
  EXPECT_LT(cell->currentValueLabel()->frame().origin.y, cell->contextLabel()->frame().origin.y);
  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
}

TEST_F(TodayAndListsTest, TheThreeDayPagesAreReusedBySwipesAndFarDatesAndNeverRetitledOnScreen) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto today = showToday(driver);
  ASSERT_TRUE(today);
  auto& pager = *today->dayPageViewController();
  EXPECT_EQ(pageDays(*today), "01-14 [01-15] 01-16");
  ASSERT_EQ(pager.viewControllers().size(), 1u);
  EXPECT_EQ(pager.viewControllers().front(), today->dayPage());
  const std::size_t made = today->dayPagesMade();
  EXPECT_EQ(made, 3u);
  // Tomorrow's page is there, but nothing after today is offered.
  EXPECT_EQ(today->pageViewControllerViewControllerAfter(pager, *today->dayPage()), nullptr);
  EXPECT_EQ(today->pageViewControllerViewControllerBefore(pager, *today->dayPage()), today->leftDayPage());
  EXPECT_EQ(today->pageViewControllerViewControllerBefore(pager, *today->leftDayPage()), nullptr);

  // A swipe on the page itself: the old right page goes round to the far side.
  const auto oldLeft = today->leftDayPage(), oldCurrent = today->dayPage(), oldRight = today->rightDayPage();
  ASSERT_TRUE(driver.swipe("id:today-page", ui::testing::SwipeDirection::Right));
  driver.finishTransitions();
  EXPECT_EQ(pageDays(*today), "01-13 [01-14] 01-15");
  EXPECT_EQ(today->dayPage(), oldLeft);
  EXPECT_EQ(today->rightDayPage(), oldCurrent);
  EXPECT_EQ(today->leftDayPage(), oldRight);
  EXPECT_EQ(today->currentDate(), SMCalendar::addDays(kToday, -1));

  // A day three back on the week strip: the page on screen is not the one that slides in,
  // and keeps its day until the slide has ended.
  const auto onScreen = today->dayPage();
  today->todayPaletteScrollViewDidSelectDate(*today->palette(), SMCalendar::addDays(kToday, -4));
  EXPECT_NE(today->dayPage(), onScreen);
  EXPECT_EQ(today->dayPage()->currentDate(), SMCalendar::addDays(kToday, -4));
  EXPECT_EQ(onScreen->currentDate(), SMCalendar::addDays(kToday, -1));
  driver.finishTransitions();
  EXPECT_EQ(pageDays(*today), "01-10 [01-11] 01-12");
  EXPECT_EQ(today->palette()->currentDate(), SMCalendar::addDays(kToday, -4));

  // The date already shown changes no page; a second move before a slide has ended leaves
  // every page on the last move's days.
  const auto shown = today->dayPage();
  ASSERT_TRUE(today->setCurrentDate(SMCalendar::addDays(kToday, -4)));
  EXPECT_EQ(today->dayPage(), shown);
  EXPECT_EQ(pager.viewControllers().front(), shown);
  today->todayPaletteScrollViewDidSelectDate(*today->palette(), SMCalendar::addDays(kToday, -2));
  ASSERT_TRUE(today->setCurrentDate(SMCalendar::addDays(kToday, -8)));
  driver.finishTransitions();
  EXPECT_EQ(pageDays(*today), "01-06 [01-07] 01-08");
  EXPECT_EQ(pager.viewControllers().front(), today->dayPage());
  EXPECT_EQ(today->dayPagesMade(), made);
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today); }, 30));
  EXPECT_TRUE(today->dayPage()->isShowingNoContent());

  // In a right-to-left locale the left page is the day after, and the page on the right
  // (a swipe to the left) is the day before.
  ui::UIApplication::sharedApplication().setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::RightToLeft);
  auto rtl = std::make_shared<QMTodayViewController>(app->profile());
  ui::UIApplication::sharedApplication().setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::LeftToRight);
  rtl->loadViewIfNeeded();
  EXPECT_EQ(pageDays(*rtl), "01-16 [01-15] 01-14");
  ASSERT_TRUE(rtl->dayPageViewController()->turnPage(ui::UIPageViewControllerNavigationDirection::Forward));
  driver.finishTransitions();
  EXPECT_EQ(pageDays(*rtl), "01-15 [01-14] 01-13");
  EXPECT_EQ(rtl->currentDate(), SMCalendar::addDays(kToday, -1));
}

std::string dateLabel(ui::testing::AppDriver& driver) {
  auto* label = driver.findAs<ui::UILabel>("id:today-date");
  return label ? label->text() : std::string("none");
}

TEST_F(TodayAndListsTest, TheDayMovesOnAtMidnightAndBackInTheForeground) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  // Tomorrow's first steps are in the store already: the page of the new day shows them.
  ASSERT_TRUE(save(*app, driver,
                   {SMSample::quantity("StepCount", 321, "count", kToday + 86400 + 600, kToday + 86400 + 900),
                    SMSample::quantity("ActiveEnergyBurned", 50, "kcal", kToday + 86400 + 600, kToday + 86400 + 900)}));
  ASSERT_FALSE(run(kTool + " goal 400 --start " + std::to_string(static_cast<long>(kToday - 10 * 86400))).empty());
  auto today = showToday(driver);
  ASSERT_TRUE(today);
  EXPECT_EQ(dateLabel(driver), "Today, 15 January 2027");

  // Midnight with today shown: the new day's page, no slide; the next day is still not offered.
  driver.advance(kToday + 86400 - kNow + 1);
  EXPECT_EQ(today->currentDate(), kToday + 86400);
  EXPECT_EQ(pageDays(*today), "01-15 [01-16] 01-17");
  EXPECT_EQ(today->dayPageViewController()->viewControllers().front(), today->dayPage());
  EXPECT_EQ(today->palette()->currentDate(), kToday + 86400);
  EXPECT_EQ(dateLabel(driver), "Today, 16 January 2027");
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today) && today->dayPage()->rowCount() == 3; }, 30))
      << lines(*today->dayPage());
  EXPECT_NE(lines(*today->dayPage()).find("Steps 321 count"), std::string::npos) << lines(*today->dayPage());
  EXPECT_NE(lines(*today->dayPage()).find("move 50/400 kcal"), std::string::npos) << lines(*today->dayPage());
  EXPECT_EQ(today->pageViewControllerViewControllerAfter(*today->dayPageViewController(), *today->dayPage()), nullptr);

  // Midnight with the day before shown, over the month calendar: the user's day stays, no
  // longer "Yesterday", and the calendar offers the new day.
  ASSERT_TRUE(driver.tap("id:today-month"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("id:month-day-2027-01-15"));
  driver.finishTransitions();
  EXPECT_EQ(dateLabel(driver), "Yesterday, 15 January 2027");
  ASSERT_TRUE(driver.tap("id:today-month"));
  driver.finishTransitions();
  driver.advance(86400);
  EXPECT_EQ(today->currentDate(), kToday);
  auto* newDay = driver.find("id:month-day-2027-01-17");
  auto* dayAfter = driver.find("id:month-day-2027-01-18");
  ASSERT_TRUE(newDay && dayAfter);
  EXPECT_TRUE(newDay->isUserInteractionEnabled());
  EXPECT_FALSE(dayAfter->isUserInteractionEnabled());
  ASSERT_TRUE(driver.tap("id:month-day-2027-01-15"));
  driver.finishTransitions();
  EXPECT_EQ(today->currentDate(), kToday);
  EXPECT_EQ(dateLabel(driver), "15 January 2027");

  // Back in the foreground on another day, whichever day was shown: today, no slide.
  driver.application().enterBackground();
  driver.advance(3600);
  EXPECT_EQ(today->currentDate(), kToday);
  driver.application().enterForeground();
  EXPECT_EQ(today->currentDate(), kToday + 2 * 86400);
  EXPECT_EQ(pageDays(*today), "01-16 [01-17] 01-18");
  EXPECT_EQ(dateLabel(driver), "Today, 17 January 2027");
  // Today again: the page stays as it is, not read again.
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today); }, 30));
  const auto page = today->dayPage();
  const auto generation = page->loadGeneration();
  driver.application().enterBackground();
  driver.application().enterForeground();
  EXPECT_EQ(today->dayPage(), page);
  EXPECT_EQ(page->loadGeneration(), generation);
  EXPECT_TRUE(today->dayPage()->haveQueriesReturned());
  // Three midnights in a row: today's page each time.
  driver.advance(3 * 86400);
  EXPECT_EQ(today->currentDate(), kToday + 5 * 86400);
  EXPECT_EQ(dateLabel(driver), "Today, 20 January 2027");
}

// Relaunched on Health Data, or on a detail over the day before, the Today screen is not
// shown, so it watches no day change until it is; shown after midnight, it follows the
// midnight rule then, and hears each midnight from then on.
TEST_F(TodayAndListsTest, ATodayScreenFirstShownAfterMidnightCatchesUpByTheMidnightRule) {
  struct Case {
    const char* name;
    bool detailOnTheDayBefore;  // else the Health Data tab was left shown
    double shown;
    const char* label;
    const char* pages;
  };
  const Case cases[] = {
      {"made on the day that ended", false, kToday + 86400, "Today, 16 January 2027", "01-15 [01-16] 01-17"},
      {"restored on the day before", true, kToday - 86400, "14 January 2027", "01-13 [01-14] 01-15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Data saved;
    {
      ui::testing::AppDriver driver;
      auto app = launch(driver);
      auto today = QMTodayViewController::current();
      ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today); }, 30));
      if (c.detailOnTheDayBefore) {
        ASSERT_TRUE(save(*app, driver, {SMSample::quantity("StepCount", 420, "count", kToday - 86400 + 3600, kToday - 86400 + 4000)}));
        ASSERT_TRUE(today->showPreviousDay());
        ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today) && driver.find("id:today-row-8"); }, 30));
        ASSERT_TRUE(driver.tap("id:today-row-8"));
      } else {
        ASSERT_TRUE(driver.selectTab("Health Data"));
      }
      driver.finishTransitions();
      auto bytes = files::readFile(files::devicePath(kQMSavedStatePath));
      ASSERT_TRUE(bytes.ok());
      saved = *bytes;
    }
    ui::testing::AppDriver driver;
    auto app = launchRestoring(driver, saved);
    ASSERT_TRUE(app);
    driver.finishTransitions();
    auto* nav = dynamic_cast<ui::UINavigationController*>(app->tabBarController()->viewControllers().front().get());
    ASSERT_TRUE(nav && nav->viewControllers().size() >= 2);
    auto today = std::dynamic_pointer_cast<QMTodayViewController>(nav->viewControllers()[1]);
    ASSERT_TRUE(today);
    ASSERT_FALSE(today->isViewLoaded());
    driver.advance(kToday + 86400 - kNow + 1);
    ASSERT_TRUE(c.detailOnTheDayBefore ? driver.tapBack() : driver.selectTab("Today"));
    driver.finishTransitions();
    ASSERT_EQ(nav->topViewController(), today.get());
    EXPECT_EQ(today->currentDate(), c.shown);
    EXPECT_EQ(pageDays(*today), c.pages);
    EXPECT_EQ(today->palette()->currentDate(), c.shown);
    EXPECT_EQ(dateLabel(driver), c.label);
    EXPECT_EQ(today->monthViewController()->currentDate(), c.shown);
    driver.advance(86400);
    EXPECT_EQ(today->currentDate(), c.detailOnTheDayBefore ? c.shown : kToday + 2 * 86400);
  }
}

// Where the palette stands, in window points: its top and bottom, and a page's top.
double windowTop(const ui::UIView& v) { return v.convertRectToView(v.bounds(), nullptr).origin.y; }
double windowBottom(const ui::UIView& v) { return v.convertRectToView(v.bounds(), nullptr).maxY(); }

TEST_F(TodayAndListsTest, ThePaletteUnderTheBarCollapsesToTheWeekdayHeaderOverTheMonthAndLeavesForADetail) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto today = showToday(driver);
  ASSERT_TRUE(today);
  auto* nav = today->navigationController();
  ASSERT_TRUE(nav);
  auto palette = today->containingPalette();
  auto& header = *today->paletteView()->weekdayHeaderPaletteView();
  const double expanded = QMTodayPaletteView::preferredHeight(true), collapsed = QMWeekdayHeaderPaletteView::preferredHeight();
  const double barBottom = windowBottom(nav->navigationBar());

  // On the day pages: header, strip and date under the bar, the page under them.
  ASSERT_TRUE(palette && palette->isAttached());
  EXPECT_EQ(ui::existingPaletteForEdge(*nav, ui::kUINavigationPaletteEdgeBottom), palette);
  EXPECT_EQ(today->paletteView()->superview(), palette.get());
  EXPECT_DOUBLE_EQ(windowTop(*palette), barBottom);
  EXPECT_DOUBLE_EQ(palette->frame().size.height, expanded);
  EXPECT_DOUBLE_EQ(palette->preferredContentInsets().top, expanded);
  EXPECT_GE(windowTop(*today->dayPage()->view()), barBottom + expanded);
  EXPECT_EQ(header.description(), "S M T W T F S");
  const auto grey = ui::UIColor::colorWithWhite(0.64, 1);
  EXPECT_EQ(header.weekdayLabels()[0]->textColor(), grey);
  EXPECT_EQ(header.weekdayLabels()[6]->textColor(), grey);
  EXPECT_EQ(header.weekdayLabels()[3]->textColor(), ui::UIColor::blackColor());
  // The header's columns are the strip's: each letter stands over its day.
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& cell = *today->palette()->currentWeek().cells()[i];
    const double cellCentre = cell.convertRectToView(cell.bounds(), nullptr).midX();
    const auto& letter = *header.weekdayLabels()[i];
    EXPECT_NEAR(letter.convertRectToView(letter.bounds(), nullptr).midX(), cellCentre, 1.0) << i;
  }

  // A day picked on the strip fades the date in; a swipe of the page does not.
  const std::string before = today->paletteView()->dateLabel()->text();
  ASSERT_TRUE(driver.tap("id:week-day-4"));
  EXPECT_NE(today->paletteView()->dateLabel()->text(), before);
  auto fade = std::dynamic_pointer_cast<ui::CATransition>(today->paletteView()->dateLabel()->layer().animationForKey("fade"));
  ASSERT_TRUE(fade);
  EXPECT_DOUBLE_EQ(fade->duration, 0.3);
  EXPECT_EQ(fade->type, ui::kCATransitionFade);
  EXPECT_EQ(fade->timingFunction, ui::kCAMediaTimingFunctionEaseInEaseOut);
  driver.advance(0.31);
  driver.finishTransitions();
  EXPECT_EQ(today->paletteView()->dateLabel()->layer().animationForKey("fade"), nullptr);
  ASSERT_TRUE(today->showPreviousDay());
  EXPECT_EQ(today->paletteView()->dateLabel()->layer().animationForKey("fade"), nullptr);

  // Back to the month calendar: the palette stays, collapsed to the weekday header, which
  // names the grid's columns (the months show no letters of their own).
  ASSERT_TRUE(driver.tap("id:today-month"));
  driver.finishTransitions();
  auto month = today->shownMonthCalendar();
  ASSERT_TRUE(month);
  EXPECT_TRUE(palette->isAttached());
  EXPECT_FALSE(today->paletteView()->expanded());
  EXPECT_DOUBLE_EQ(palette->frame().size.height, collapsed);
  EXPECT_DOUBLE_EQ(today->palette()->alpha(), 0);
  EXPECT_DOUBLE_EQ(windowTop(*month->view()), barBottom + collapsed);
  EXPECT_TRUE(month->weekdayHeaderAbove);
  EXPECT_TRUE(driver.find("id:today-weekday-header"));

  // A day picked there brings the strip and the date back.
  ASSERT_TRUE(driver.tap("id:month-day-2027-01-12"));
  driver.finishTransitions();
  EXPECT_EQ(nav->topViewController(), today.get());
  EXPECT_TRUE(today->paletteView()->expanded());
  EXPECT_DOUBLE_EQ(palette->frame().size.height, expanded);
  EXPECT_DOUBLE_EQ(today->palette()->alpha(), 1);

  // A detail takes the screen under the bar; back from it the palette is there again.
  today->dayViewControllerDidSelectDisplayType(*today->dayPage(), type(8));
  driver.finishTransitions();
  ASSERT_NE(nav->topViewController(), today.get());
  EXPECT_FALSE(palette->isAttached());
  EXPECT_DOUBLE_EQ(windowTop(*nav->topViewController()->view()), barBottom);
  nav->popViewControllerAnimated(true);
  driver.finishTransitions();
  EXPECT_TRUE(palette->isAttached());
  EXPECT_FALSE(palette->isPinned());
  EXPECT_DOUBLE_EQ(palette->frame().size.height, expanded);
  EXPECT_GE(windowTop(*today->dayPage()->view()), barBottom + expanded);
}

TEST_F(TodayAndListsTest, TheMonthCalendarLiesUnderTheDayPagesAndTheTabIconTappedAgainComesBackToToday) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto today = showToday(driver);
  ASSERT_TRUE(today);
  auto* nav = today->navigationController();
  ASSERT_TRUE(nav);

  // A detail open on a day three back: the first tap goes back to that day's page, the
  // second one to today's.
  ASSERT_TRUE(today->setCurrentDate(SMCalendar::addDays(kToday, -3)));
  today->dayViewControllerDidSelectDisplayType(*today->dayPage(), type(8));
  driver.finishTransitions();
  ASSERT_NE(nav->topViewController(), today.get());
  ASSERT_TRUE(driver.selectTab("Today"));
  driver.finishTransitions();
  EXPECT_EQ(nav->topViewController(), today.get());
  EXPECT_EQ(today->currentDate(), SMCalendar::addDays(kToday, -3));
  ASSERT_TRUE(driver.selectTab("Today"));
  driver.finishTransitions();
  EXPECT_EQ(today->currentDate(), kToday);
  EXPECT_EQ(pageDays(*today), "01-14 [01-15] 01-16");
  EXPECT_EQ(today->dayPageViewController()->viewControllers().front(), today->dayPage());

  // Coming from another tab is no second tap: the day shown stays.
  ASSERT_TRUE(today->showPreviousDay());
  ASSERT_TRUE(driver.selectTab("Health Data"));
  ASSERT_TRUE(driver.selectTab("Today"));
  driver.finishTransitions();
  EXPECT_EQ(today->currentDate(), SMCalendar::addDays(kToday, -1));

  // The month calendar lies under the day pages, on the shown day. Tapped again there on
  // another day, the calendar goes to today and the pages stay; on today, the day pages
  // come back with today's.
  ASSERT_TRUE(today->setCurrentDate(SMCalendar::addDays(kToday, -40)));
  ASSERT_TRUE(driver.tap("id:today-month"));
  driver.finishTransitions();
  auto month = today->shownMonthCalendar();
  ASSERT_TRUE(month);
  EXPECT_EQ(nav->topViewController(), month.get());
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(month->currentDate(), SMCalendar::addDays(kToday, -40));
  EXPECT_TRUE(month->calendarScrollViewController().dateIsVisible(SMCalendar::addDays(kToday, -40)));
  EXPECT_FALSE(month->calendarScrollViewController().dateIsVisible(kToday));
  ASSERT_TRUE(driver.selectTab("Today"));
  driver.finishTransitions();
  EXPECT_EQ(today->shownMonthCalendar(), month);
  EXPECT_EQ(month->currentDate(), kToday);
  EXPECT_TRUE(month->calendarScrollViewController().dateIsVisible(kToday));
  EXPECT_EQ(month->calendarScrollViewController().selectedCell()->date(), kToday);
  EXPECT_EQ(today->currentDate(), SMCalendar::addDays(kToday, -40));
  ASSERT_TRUE(driver.selectTab("Today"));
  driver.finishTransitions();
  EXPECT_EQ(today->shownMonthCalendar(), nullptr);
  EXPECT_EQ(nav->topViewController(), today.get());
  EXPECT_EQ(today->currentDate(), kToday);

  // A day picked on the calendar brings the day pages back on it; a restored date does the
  // same, and a swipe takes the calendar along.
  ASSERT_TRUE(driver.tap("id:today-month"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("id:month-day-2027-01-12"));
  driver.finishTransitions();
  EXPECT_EQ(nav->topViewController(), today.get());
  EXPECT_EQ(today->currentDate(), SMCalendar::addDays(kToday, -3));
  ASSERT_TRUE(driver.tap("id:today-month"));
  driver.finishTransitions();
  EXPECT_EQ(today->applyTransitionActivity(Dictionary{{kQMTodayChangeDateKey, Value(kToday - 86400 - kQMReferenceDateOffset)}}),
            today.get());
  driver.finishTransitions();
  EXPECT_EQ(nav->topViewController(), today.get());
  EXPECT_EQ(today->currentDate(), SMCalendar::addDays(kToday, -1));
  EXPECT_EQ(month->currentDate(), SMCalendar::addDays(kToday, -1));
  ASSERT_TRUE(driver.swipe("id:today-page", ui::testing::SwipeDirection::Right));
  driver.finishTransitions();
  EXPECT_EQ(month->currentDate(), SMCalendar::addDays(kToday, -2));
}

TEST(TodayDayPagerTest, TheProfileItemIsTheHealthNavigationControllersAndGoesWithIt) {
  auto root = std::make_shared<ui::UIViewController>();
  auto nav = std::make_shared<healthui::SMNavigationController>(root);
  auto pager = std::make_shared<QMTodayDayPageViewController>(ui::UIPageViewControllerTransitionStyle::Scroll,
                                                              ui::UIPageViewControllerNavigationOrientation::Horizontal);
  nav->pushViewController(pager, false);
  EXPECT_EQ(pager->navigationItem().rightBarButtonItem(), nav->commonProfileBarButtonItem());
  // Taken out, its item goes; one somebody else put there stays.
  pager->removeFromParentViewController();
  EXPECT_EQ(pager->navigationItem().rightBarButtonItem(), nullptr);
  auto other = std::make_shared<ui::UIBarButtonItem>("Edit", ui::UIBarButtonItemStyle::Plain);
  pager->navigationItem().setRightBarButtonItem(other);
  auto plain = std::make_shared<ui::UIViewController>();
  plain->addChildViewController(pager);
  pager->didMoveToParentViewController(plain.get());
  EXPECT_EQ(pager->navigationItem().rightBarButtonItem(), other);

  // The pager's own appearance reaches its day-page delegate after the base's.
  struct Listener : QMTodayDayPageViewControllerDelegate {
    std::vector<std::string> heard;
    void dayPageViewControllerViewWillAppear(QMTodayDayPageViewController&, bool) override { heard.push_back("will appear"); }
    void dayPageViewControllerViewDidAppear(QMTodayDayPageViewController&, bool) override { heard.push_back("did appear"); }
    void dayPageViewControllerViewWillDisappear(QMTodayDayPageViewController&, bool) override { heard.push_back("will disappear"); }
  };
  auto listener = std::make_shared<Listener>();
  pager->setDayPageDelegate(listener);
  pager->beginAppearanceTransition(true, false);
  pager->endAppearanceTransition();
  pager->beginAppearanceTransition(false, false);
  pager->endAppearanceTransition();
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"will appear", "did appear", "will disappear"}));
}

TEST_F(TodayAndListsTest, ARelaunchComesBackToTheDateAndTheDetail) {
  Data saved;
  {
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    ASSERT_TRUE(save(*app, driver, {SMSample::quantity("StepCount", 420, "count", kToday - 86400 + 3600, kToday - 86400 + 4000)}));
    auto today = showToday(driver);
    ASSERT_TRUE(today);
    ASSERT_TRUE(today->showPreviousDay());
    ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today) && today->dayPage()->rowCount() == 2; }, 30))
        << lines(*today->dayPage());
    ASSERT_TRUE(driver.tap("id:today-row-8"));
    driver.finishTransitions();
    auto* detail = dynamic_cast<QMDisplayTypeDetailStandIn*>(today->navigationController()->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(app->profile()->selectedTimeScopeController().selectedTimeScope(), 3);
    auto bytes = files::readFile(files::devicePath(kQMSavedStatePath));
    ASSERT_TRUE(bytes.ok());
    saved = *bytes;
  }
  ui::testing::AppDriver driver;
  auto app = launchRestoring(driver, saved);
  ASSERT_TRUE(app);
  driver.finishTransitions();
  // The detail is on top: the Today screen under it has not been shown yet.
  auto* nav = dynamic_cast<ui::UINavigationController*>(app->tabBarController()->viewControllers().front().get());
  ASSERT_TRUE(nav);
  // The Today screen stands on its month calendar.
  ASSERT_GE(nav->viewControllers().size(), 3u);
  ASSERT_TRUE(std::dynamic_pointer_cast<QMTodayMonthViewController>(nav->viewControllers().front()));
  auto today = std::dynamic_pointer_cast<QMTodayViewController>(nav->viewControllers()[1]);
  ASSERT_TRUE(today);
  EXPECT_EQ(today->currentDate(), SMCalendar::addDays(kToday, -1));
  auto* detail = dynamic_cast<QMDisplayTypeDetailStandIn*>(today->navigationController()->topViewController());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->displayType().identifier, 8);

  // Breadcrumbs from elsewhere: a far date, an unknown type and a non-number change nothing.
  for (const Dictionary& crumb :
       {Dictionary{{kQMTodayChangeDateKey, Value(4.0e12)}}, Dictionary{{kQMTodayChangeDateKey, Value("tomorrow")}},
        Dictionary{{kQMTodayTransitionTypeKey, Value(std::int64_t{99999})}}}) {
    EXPECT_EQ(today->applyTransitionActivity(crumb), nullptr);
    EXPECT_EQ(today->currentDate(), SMCalendar::addDays(kToday, -1));
  }
}

TEST(DataListCellTest, TheValueTakesAtMostHalfTheLineAfterTheIconAndRightToLeftMirrorsIt) {
  struct Case {
    std::string name;
    bool icon, editing, rtl;
    std::string value;
  };
  const std::vector<Case> table = {
      {"short value", false, false, false, "72 count/min"},
      {"long value", false, false, false, std::string(80, '8') + " count"},
      {"with an icon", true, false, false, std::string(80, '8') + " count"},
      {"editing", false, true, false, "72 count/min"},
      {"right to left", false, false, true, std::string(80, '8') + " count"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto cell = std::make_shared<QMDataTableViewCell>("QuantityCell");
    cell->setFrame({{0, 0}, {375, 44}});
    if (c.rtl) cell->setSemanticContentAttribute(ui::UISemanticContentAttribute::ForceRightToLeft);
    if (c.icon) {
      cell->imageView()->setImage(platform::healthui::SMAppImageManager::sharedImageManager().defaultAppIcon());
    }
    cell->setEditing(c.editing);
    cell->setDisplayValue(c.value);
    cell->setDateString("15 Jan 2027, 09:41");
    cell->layoutIfNeeded();
    const auto content = cell->contentView().bounds();
    const auto value = cell->textLabel()->frame();
    const auto date = cell->detailTextLabel()->frame();
    const double trailing = c.editing ? 15 : 5;
    // The icon keeps where the cell's own layout puts it; the value starts 5 points beyond it.
    const double lead = c.icon ? cell->imageView()->frame().maxX() + 5 : 15;
    const double available = content.size.width - lead - trailing;
    EXPECT_LE(value.size.width, available * 0.5 + 1) << value.size.width;
    if (c.rtl) {
      EXPECT_NEAR(value.maxX(), content.size.width - 15, 1);
      EXPECT_NEAR(date.minX(), trailing, 1);
      EXPECT_NEAR(cell->separatorInset.left, cell->bounds().size.width - value.maxX(), 1);
    } else {
      EXPECT_NEAR(value.minX(), lead, 1);
      EXPECT_NEAR(date.maxX(), content.size.width - trailing, 1);
      EXPECT_NEAR(cell->separatorInset.left, value.minX(), 1);
      EXPECT_LE(value.maxX() + 5, date.minX() + 1);
    }
    EXPECT_EQ(cell->marginInsets().top, 7);
  }
}

// The default list row: icon, subtitle above a title of any lines; at an accessibility size
// the title goes under the icon and the icon centres on the subtitle's first line.
TEST(DataListCellTest, TheDefaultRowPlacesItsIconSubtitleAndTitleForTheTextSizeAndDirection) {
  struct Case {
    std::string name;
    bool large, rtl;
  };
  for (const Case& c : {Case{"regular", false, false}, Case{"large text", true, false}, Case{"right to left", false, true}}) {
    SCOPED_TRACE(c.name);
    ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(
        c.large ? ui::UIContentSizeCategory::AccessibilityExtraLarge : ui::UIContentSizeCategory::Large);
    auto cell = std::make_shared<QMDataListViewControllerCell>("_DataListCellIdentifier");
    if (c.rtl) cell->setSemanticContentAttribute(ui::UISemanticContentAttribute::ForceRightToLeft);
    cell->iconImageView()->setImage(platform::healthui::SMAppImageManager::sharedImageManager().defaultAppIcon());
    cell->subtitleTextLabel()->setText("15 Jan 2027");
    cell->titleTextLabel()->setText("88\u2013130 beats per minute, a title long enough to need a second line of its own");
    cell->setFrame({{0, 0}, {320, 44}});
    cell->layoutIfNeeded();
    const auto fitted = cell->sizeThatFits({320, 0});
    // Room to spare: the title is held to the bottom.
    cell->setFrame({{0, 0}, {fitted.width, fitted.height + 40}});
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->usesLargeTextLayout(), c.large);
    EXPECT_EQ(cell->accessoryType, ui::UITableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(cell->subtitleTextLabel()->textColor(), ui::UIColor::lightGrayColor());
    const double W = cell->contentView().bounds().size.width, H = cell->contentView().bounds().size.height;
    auto lead = [&](const ui::CGRect& r) { return c.rtl ? W - r.maxX() : r.minX(); };
    const auto icon = cell->iconImageView()->frame(), subtitle = cell->subtitleTextLabel()->frame(),
               title = cell->titleTextLabel()->frame();
    EXPECT_NEAR(lead(icon), 16, 1e-9);
    EXPECT_NEAR(lead(subtitle), 16 + icon.size.width + 16, 1e-9);
    EXPECT_NEAR(subtitle.minY(), 9, 1e-9);
    EXPECT_NEAR(title.maxY(), H - 6, 1e-9);
    EXPECT_GE(title.minY(), subtitle.maxY() + 1 - 1e-9);
    EXPECT_GT(cell->titleTextLabel()->visibleLines().size(), 1u);
    if (c.large) {
      EXPECT_NEAR(lead(title), 16, 1e-9);
      const double capMiddle = subtitle.minY() + cell->subtitleTextLabel()->firstBaselineFromTop() -
                               0.5 * cell->subtitleTextLabel()->font().capHeight();
      EXPECT_NEAR(icon.minY() + icon.size.height / 2, capMiddle, 1e-9);
    } else {
      EXPECT_NEAR(lead(title), 16 + icon.size.width + 16, 1e-9);
      EXPECT_NEAR(icon.minY() + icon.size.height / 2, H / 2, 1e-9);
    }
    const double cx = cell->contentView().frame().origin.x;
    EXPECT_NEAR(cell->separatorInset.left, c.rtl ? cell->bounds().size.width - (cx + title.maxX()) : cx + title.minX(), 1e-9);
  }
  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
}

TEST_F(TodayAndListsTest, AListPagesNewestFirstDeletesAndFollowsTheStore) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto steps = hourlySteps(450, kNow - 60);
  // Three samples that end with the 200th: the page boundary splits them.
  for (int i = 0; i < 3; ++i) steps.push_back(SMSample::quantity("StepCount", 7 + i, "count", steps[199].startDate, steps[199].endDate));
  ASSERT_TRUE(save(*app, driver, steps));
  ASSERT_TRUE(driver.selectTab("Today"));
  auto list = openList(*app, driver, 8);
  auto* provider = dynamic_cast<QMSampleListDataProvider*>(list->dataProvider().get());
  ASSERT_TRUE(provider);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*list); }, 30))
      << list->reloads() << " " << list->isSpinning() << " " << provider->isFetching() << " " << provider->samples().size();
  EXPECT_EQ(provider->samples().size(), 200u);
  EXPECT_EQ(list->tableView().numberOfRowsInSection(0), 200);
  while (provider->mayHaveMore()) {
    const auto before = provider->pageQueries();
    provider->nearEndOfScreen();
    ASSERT_GT(provider->pageQueries(), before);
    ASSERT_TRUE(driver.runUntil([&] { return settled(*list) && !provider->isFetching(); }, 30));
  }
  ASSERT_EQ(provider->samples().size(), 453u);
  std::set<Uuid> seen;
  for (const auto& s : provider->samples()) EXPECT_TRUE(seen.insert(s.uuid).second);
  EXPECT_EQ(list->dataProvider()->textForObject(0, 0), "100 count");
  {
    // Each row is the quantity cell: its value leading, its date trailing, its source named.
    auto cell = std::dynamic_pointer_cast<QMDataTableViewCell>(list->tableViewCellForRowAtIndexPath(list->tableView(), {0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->displayValue(), "100 count");
    EXPECT_FALSE(cell->dateString().empty());
    EXPECT_EQ(cell->source(), list->dataProvider()->sourceForObject(0, 0));
  }

  // A swipe deletion reaches the store; the list does not wait for it.
  const Uuid first = provider->samples().front().uuid;
  list->tableView().userCommitEditing({0, 0});
  EXPECT_EQ(provider->samples().size(), 452u);
  ASSERT_TRUE(driver.runUntil([&] { return stored("StepCount") == 452; }, 30));
  EXPECT_EQ(run(kTool + " list StepCount").find(first.string()), std::string::npos);

  // Added elsewhere: listed once, though the push and a page may both bring it.
  const std::string added = run(kTool + " add StepCount 4321 count --start " + std::to_string(static_cast<long>(kNow - 30)) +
                                " --end " + std::to_string(static_cast<long>(kNow - 20)))
                                .substr(0, 36);
  ASSERT_TRUE(driver.runUntil([&] { return provider->samples().size() == 453; }, 30));
  EXPECT_EQ(list->dataProvider()->textForObject(0, 0), "4321 count");
  driver.runUntil([] { return false; }, 1);
  EXPECT_EQ(provider->samples().size(), 453u);
  // Removed elsewhere while shown: the row goes, and nothing else with it.
  run(kTool + " delete " + added);
  ASSERT_TRUE(driver.runUntil([&] { return provider->samples().size() == 452; }, 30));
  EXPECT_EQ(list->dataProvider()->textForObject(0, 0), "101 count");

  // Delete All empties the type in the store and the list shows the empty state.
  list->setEditing(true, false);
  list->deleteAllButtonTapped();
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Delete All"));
  driver.finishTransitions();
  driver.runUntilIdle();
  ASSERT_TRUE(driver.runUntil([&] { return stored("StepCount") == 0 && list->isShowingEmptyState(); }, 30))
      << stored("StepCount") << " " << list->isShowingEmptyState() << " " << provider->samples().size();
  EXPECT_FALSE(list->isEditing());
}

TEST_F(TodayAndListsTest, RefusedAndCutShortDeletionsGiveTheRowsBackFromTheStore) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(save(*app, driver, hourlySteps(300, kNow - 60)));
  ASSERT_TRUE(driver.selectTab("Today"));
  auto list = openList(*app, driver, 8);
  auto* provider = dynamic_cast<QMSampleListDataProvider*>(list->dataProvider().get());
  ASSERT_TRUE(driver.runUntil([&] { return settled(*list); }, 30));

  // The store refuses one deletion: the row comes back once the list asked the store again.
  setServiceSetting("DeleteError", Value("the disk is on fire"));
  const Uuid first = provider->samples().front().uuid;
  list->tableView().userCommitEditing({0, 0});
  EXPECT_NE(provider->samples().front().uuid, first);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*list) && !provider->samples().empty() && provider->samples().front().uuid == first; }, 30));
  EXPECT_EQ(provider->samples().size(), 200u);
  setServiceSetting("DeleteError", Value(""));

  // health-service dies a hundred samples into Delete All: nothing went, and the list,
  // emptied at once, shows all of it again.
  killServiceAt("health-service:delete:100");
  list->setEditing(true, false);
  list->deleteAllButtonTapped();
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Delete All"));
  driver.finishTransitions();
  driver.runUntilIdle();
  EXPECT_EQ(provider->samples().size(), 0u);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*list) && provider->samples().size() == 200; }, 60));
  killServiceNowhere();
  EXPECT_EQ(stored("StepCount"), 300u);
}

TEST_F(TodayAndListsTest, HeartRateListsByDayAndSleepByNight) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  std::vector<SMSample> samples;
  for (int d = 0; d < 3; ++d)
    for (double v : {58.0, 91.0, 70.0})
      samples.push_back(SMSample::quantity("HeartRate", v + d, "count/min", kToday - 86400.0 * d + 3600 * v / 10,
                                           kToday - 86400.0 * d + 3600 * v / 10));
  for (int n = 0; n < 2; ++n)
    for (std::int64_t value : {0, 1}) {
      SMSample s = SMSample::quantity("SleepAnalysis", 0, "", kToday - 86400.0 * n - 3000, kToday - 86400.0 * n + 6 * 3600);
      s.kind = health::SMSampleKind::Category;
      s.categoryValue = value;
      samples.push_back(s);
    }
  ASSERT_TRUE(save(*app, driver, samples));
  ASSERT_TRUE(driver.selectTab("Today"));
  auto hearts = openList(*app, driver, 6);
  ASSERT_TRUE(driver.runUntil([&] { return hearts->dataProvider()->hasCompleteDataSet() == std::optional<bool>(true); }, 30));
  driver.runUntilIdle();
  ASSERT_EQ(hearts->dataProvider()->numberOfObjects(0), 3);
  EXPECT_EQ(hearts->dataProvider()->textForObject(0, 0), "58-91 count/min");
  EXPECT_EQ(hearts->dataProvider()->textForObject(0, 2), "60-93 count/min");
  EXPECT_EQ(hearts->dataProvider()->secondaryTextForObject(0, 0), "15 Jan 2027");
  // A day's deletion takes that day's samples only.
  hearts->tableView().userCommitEditing({0, 1});
  ASSERT_TRUE(driver.runUntil([&] { return stored("HeartRate") == 6; }, 30));

  QMTodayViewController::current()->navigationController()->popViewControllerAnimated(false);
  auto sleep = openList(*app, driver, 58);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*sleep) && sleep->dataProvider()->numberOfSections() == 2; }, 30));
  EXPECT_EQ(sleep->dataProvider()->titleForSection(0), "Night to 15 Jan 2027");
  EXPECT_EQ(sleep->dataProvider()->numberOfObjects(0), 2);
  EXPECT_EQ(sleep->dataProvider()->textForObject(0, 0).substr(0, 6), "Asleep");
  // The night's last sample takes its section with it.
  sleep->tableView().userCommitEditing({1, 0});
  EXPECT_EQ(sleep->dataProvider()->numberOfSections(), 2);
  sleep->tableView().userCommitEditing({1, 0});
  EXPECT_EQ(sleep->dataProvider()->numberOfSections(), 1);
  ASSERT_TRUE(driver.runUntil([&] { return stored("SleepAnalysis") == 2; }, 30));
}

TEST_F(TodayAndListsTest, EachDisplayTypeListsWithTheProviderOfItsKindAndHierarchy) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  const struct {
    long id;
    bool hierarchical;
    std::type_index provider;
  } cases[] = {
      {6, true, typeid(QMQuantityListStatisticsDataProvider)},
      {6, false, typeid(QMQuantityListDataProvider)},
      {8, false, typeid(QMQuantityListDataProvider)},
      {8, true, typeid(QMQuantityListStatisticsDataProvider)},
      {100, true, typeid(QMHeartRateVariabilityListStatisticsDataProvider)},
      {100, false, typeid(QMHeartRateVariabilityDataProvider)},
      {75, true, typeid(QMOrvekStandHourStatisticsListDataProvider)},
      {75, false, typeid(QMCategoryListDataProvider)},
      {77, true, typeid(QMCategoryListDataProvider)},
      {90, true, typeid(QMMindfulSessionListDataProvider)},
      {58, true, typeid(QMSleepListDataProvider)},
      {13, true, typeid(QMBloodPressureListDataProvider)},
      {72, true, typeid(QMWorkoutListDataProvider)},
      {96, true, typeid(QMInsulinDeliveryListDataProvider)},
  };
  for (const auto& c : cases) {
    auto provider = QMListDataProviderForDisplayType(type(c.id), app->profile(), c.hierarchical);
    ASSERT_TRUE(provider);
    EXPECT_EQ(std::type_index(typeid(*provider)), c.provider) << c.id << (c.hierarchical ? " by day" : " every sample");
  }
  // Unless told, the display type's own flag decides: heart rate variability by day, steps
  // every sample.
  auto hrv = QMListDataProviderForDisplayType(type(100), app->profile());
  EXPECT_EQ(std::type_index(typeid(*hrv)), std::type_index(typeid(QMHeartRateVariabilityListStatisticsDataProvider)));
  auto steps = QMListDataProviderForDisplayType(type(8), app->profile());
  EXPECT_EQ(std::type_index(typeid(*steps)), std::type_index(typeid(QMQuantityListDataProvider)));
  EXPECT_THROW(QMQuantityListDataProvider(type(58), app->profile()), std::invalid_argument);
  EXPECT_THROW(QMQuantityListStatisticsDataProvider(type(75), app->profile()), std::invalid_argument);
}

TEST_F(TodayAndListsTest, HeartRateVariabilityListsADayPerRowAndEveryDeletionTakesTheBeatsMeasured) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  std::vector<SMSample> samples;
  auto reading = [&](double value, double at) {
    SMSample r = SMSample::quantity("HeartRateVariabilitySDNN", value, "ms", at, at + 60);
    SMSample beats = SMSample::quantity("HeartbeatSeries", 0, "", at, at + 60);
    beats.kind = health::SMSampleKind::Document;
    beats.metadata["_ParentUUID"] = r.uuid.string();
    samples.push_back(r);
    samples.push_back(beats);
  };
  reading(40, kToday + 3600);
  reading(62, kToday + 7200);
  reading(51, kToday - 86400 + 3600);
  // A series of nobody's: no deletion of a reading takes it.
  SMSample stray = SMSample::quantity("HeartbeatSeries", 0, "", kToday + 3600, kToday + 3660);
  stray.kind = health::SMSampleKind::Document;
  samples.push_back(stray);
  ASSERT_TRUE(save(*app, driver, samples));
  ASSERT_TRUE(driver.selectTab("Today"));
  auto list = openList(*app, driver, 100);
  ASSERT_TRUE(driver.runUntil([&] { return list->dataProvider()->hasCompleteDataSet() == std::optional<bool>(true); }, 30));
  driver.runUntilIdle();
  ASSERT_EQ(list->dataProvider()->numberOfObjects(0), 2) << list->summary(10);
  EXPECT_EQ(list->dataProvider()->textForObject(0, 0), "40-62 ms");
  EXPECT_EQ(list->dataProvider()->secondaryTextForObject(0, 0), "15 Jan 2027");

  // Today's row opens today's readings; one of them goes with its beats only.
  ASSERT_TRUE(driver.tap("id:list-row-0-0"));
  driver.finishTransitions();
  auto day = QMDataListViewController::current();
  ASSERT_TRUE(day && day != list);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*day) && day->dataProvider()->numberOfObjects(0) == 2; }, 30))
      << day->summary(10);
  EXPECT_EQ(day->dataProvider()->textForObject(0, 0), "62 ms");
  day->tableView().userCommitEditing({0, 0});
  ASSERT_TRUE(driver.runUntil([&] { return stored("HeartRateVariabilitySDNN") == 2; }, 30));
  EXPECT_EQ(stored("HeartbeatSeries"), 3u) << run(kTool + " list HeartbeatSeries");
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();

  // Yesterday's row goes with its reading and that reading's beats.
  ASSERT_TRUE(driver.runUntil([&] { return settled(*list) && list->dataProvider()->numberOfObjects(0) == 2; }, 30));
  list->tableView().userCommitEditing({0, 1});
  ASSERT_TRUE(driver.runUntil([&] { return stored("HeartRateVariabilitySDNN") == 1; }, 30));
  EXPECT_EQ(stored("HeartbeatSeries"), 2u) << run(kTool + " list HeartbeatSeries");
  const std::string left = run(kTool + " list HeartbeatSeries");
  EXPECT_NE(left.find(stray.uuid.string()), std::string::npos) << left;
}

TEST_F(TodayAndListsTest, ARowOpensItsSamplesDetailsWithTheMetadataTheStoreKeeps) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  SMSample walk = SMSample::quantity("StepCount", 812, "count", kToday + 3000, kToday + 3600);
  walk.device = "Wrist band";
  walk.metadata = {{"WasUserEntered", "1"}, {"Note", "<b>%s' OR 1=1</b>"}};
  SMSample older = SMSample::quantity("StepCount", 40, "count", kToday - 7200, kToday - 6000);
  SMSample sleptA = SMSample::quantity("SleepAnalysis", 0, "", kToday - 3000, kToday + 3600), sleptB = sleptA;
  sleptA.kind = sleptB.kind = health::SMSampleKind::Category;
  sleptA.categoryValue = 0;
  sleptB.categoryValue = 1;
  sleptB.startDate = kToday + 3600;
  sleptB.endDate = kToday + 6 * 3600;
  sleptB.uuid = Uuid::random();
  SMSample nightBefore = sleptB;
  nightBefore.uuid = Uuid::random();
  nightBefore.startDate -= 86400;
  nightBefore.endDate -= 86400;
  ASSERT_TRUE(save(*app, driver, {walk, older, sleptA, sleptB, nightBefore}));
  ASSERT_TRUE(driver.selectTab("Today"));
  auto steps = openList(*app, driver, 8);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*steps) && steps->dataProvider()->numberOfObjects(0) == 2; }, 30));

  // The newest sample's details: the row's value, its dates, source and device, and its
  // metadata in key order, shown as the text they are.
  ASSERT_TRUE(driver.tap("id:list-row-0-0"));
  driver.finishTransitions();
  auto details = platform::healthui::SMDataMetadataViewController::current();
  ASSERT_TRUE(details);
  EXPECT_EQ(steps->navigationController()->topViewController(), details.get());
  const std::string summary = details->summary();
  EXPECT_EQ(summary.substr(0, summary.find("  Added by")),
            "DETAILS\n  Value | 812 count\n  Start | 2027-01-15 00:50:00\n  End | 2027-01-15 01:00:00\n")
      << summary;
  EXPECT_NE(summary.find("\n  Device | Wrist band\nMETADATA\n  Note | <b>%s' OR 1=1</b>\n  WasUserEntered | 1"),
            std::string::npos)
      << summary;
  // Details, metadata, and the access row last, which opens the apps that may read or
  // write this sample's type.
  EXPECT_EQ(details->tableView().numberOfSections(), 3);
  EXPECT_NE(summary.find("\nDATA ACCESS\n  Apps with Access >"), std::string::npos) << summary;
  ASSERT_TRUE(driver.tap("id:metadata-row-2-0"));
  driver.finishTransitions();
  auto* access = dynamic_cast<QMAppAccessListViewController*>(steps->navigationController()->topViewController());
  ASSERT_TRUE(access);
  EXPECT_EQ(access->sample().uuid, walk.uuid);
  steps->navigationController()->popViewControllerAnimated(false);
  driver.finishTransitions();
  // Without device or metadata, neither shows.
  steps->navigationController()->popViewControllerAnimated(false);
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("id:list-row-0-1"));
  driver.finishTransitions();
  details = platform::healthui::SMDataMetadataViewController::current();
  ASSERT_TRUE(details);
  EXPECT_EQ(details->sample().value, 40);
  EXPECT_EQ(details->summary().find("Device"), std::string::npos);
  EXPECT_EQ(details->tableView().numberOfSections(), 2);

  // Sleep lists by night: a row opens the sample it shows, not the one at that index.
  QMTodayViewController::current()->navigationController()->popToRootViewControllerAnimated(false);
  driver.finishTransitions();
  ASSERT_TRUE(driver.selectTab("Today"));
  auto sleep = openList(*app, driver, 58);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*sleep) && sleep->dataProvider()->numberOfObjects(0) == 2; }, 30));
  for (long row : {0L, 1L}) {
    auto detail = std::dynamic_pointer_cast<platform::healthui::SMDataMetadataViewController>(
        sleep->dataProvider()->detailViewControllerForObject(0, row));
    ASSERT_TRUE(detail) << row;
    detail->loadViewIfNeeded();
    EXPECT_NE(detail->summary().find("Value | " + sleep->dataProvider()->textForObject(0, row)), std::string::npos)
        << detail->summary();
  }
  ASSERT_EQ(sleep->dataProvider()->numberOfSections(), 2);
  auto before = std::dynamic_pointer_cast<platform::healthui::SMDataMetadataViewController>(
      sleep->dataProvider()->detailViewControllerForObject(1, 0));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->sample().uuid, nightBefore.uuid);
  EXPECT_EQ(sleep->dataProvider()->detailViewControllerForObject(3, 0), nullptr);
}

TEST_F(TodayAndListsTest, StandHoursListByDayAndADayDeletionTakesOnlyTheHoursItCounts) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto hour = [](double start, std::int64_t value) {
    SMSample s = SMSample::quantity("StandHour", 0, "", start, start + 3600);
    s.kind = health::SMSampleKind::Category;
    s.categoryValue = value;
    return s;
  };
  // Today: stood at 1 and 3, idle at 2; yesterday: stood in its last hour, which ends at
  // today's midnight, and at noon.
  ASSERT_TRUE(save(*app, driver,
                   {hour(kToday + 3600, 1), hour(kToday + 7200, 0), hour(kToday + 10800, 1), hour(kToday - 3600, 1),
                    hour(kToday - 12 * 3600, 1)}));
  ASSERT_TRUE(driver.selectTab("Today"));
  auto list = openList(*app, driver, 75);
  auto* provider = dynamic_cast<QMOrvekStandHourStatisticsListDataProvider*>(list->dataProvider().get());
  ASSERT_TRUE(provider);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*list) && provider->numberOfObjects(0) == 2; }, 30));
  EXPECT_EQ(provider->textForObject(0, 0), "2 hr");
  EXPECT_EQ(provider->secondaryTextForObject(0, 0), "15 Jan 2027");
  EXPECT_EQ(provider->textForObject(0, 1), "2 hr");

  // An idle hour added elsewhere is not a stood one: the day's row keeps its count.
  ASSERT_FALSE(run(kTool + " add StandHour 0 count --category 0 --start " + std::to_string(static_cast<long>(kToday + 4 * 3600)) +
                   " --end " + std::to_string(static_cast<long>(kToday + 5 * 3600)))
                   .empty());
  driver.runUntil([] { return false; }, 1);
  EXPECT_EQ(provider->textForObject(0, 0), "2 hr");

  // Today's row opens the day's own samples, idle hours included; yesterday's last hour,
  // which ends at today's midnight, is not the day's.
  ASSERT_TRUE(driver.tap("id:list-row-0-0"));
  driver.finishTransitions();
  auto day = QMDataListViewController::current();
  ASSERT_TRUE(day && day != list);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*day) && day->dataProvider()->numberOfObjects(0) == 4; }, 30))
      << day->summary(10);
  EXPECT_EQ(day->dataProvider()->textForObject(0, 3), "Stood");
  EXPECT_EQ(day->dataProvider()->secondaryTextForObject(0, 3), "2027-01-15 02:00") << day->summary(10);
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();
  EXPECT_EQ(QMDataListViewController::current(), list);

  // Today's row goes with its two stood hours; the idle hours and yesterday's hour that
  // ends at midnight stay in the store.
  const std::size_t before = stored("StandHour");
  list->tableView().userCommitEditing({0, 0});
  EXPECT_EQ(provider->numberOfObjects(0), 1);
  ASSERT_TRUE(driver.runUntil([&] { return stored("StandHour") == before - 2; }, 30)) << run(kTool + " list StandHour");
  EXPECT_EQ(provider->textForObject(0, 0), "2 hr");
}

TEST_F(TodayAndListsTest, BloodPressureListsReadingsByTheirMembersAndDeletesEachWhole) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto reading = [](double at, std::vector<SMSample> members) {
    SMSample correlation = SMSample::quantity("BloodPressure", 0, "", at, at);
    correlation.kind = health::SMSampleKind::Correlation;
    for (const auto& m : members) correlation.objects.push_back(m.uuid);
    members.insert(members.begin(), correlation);
    return members;
  };
  auto whole = reading(kToday + 3600, {SMSample::quantity("BloodPressureSystolic", 118, "mmHg", kToday + 3600, kToday + 3600),
                                       SMSample::quantity("BloodPressureDiastolic", 77, "mmHg", kToday + 3600, kToday + 3600)});
  // An older reading whose diastolic half was never stored.
  auto half = reading(kToday - 3600, {SMSample::quantity("BloodPressureSystolic", 131, "mmHg", kToday - 3600, kToday - 3600)});
  half[0].objects.push_back(Uuid::random());
  std::vector<SMSample> all = whole;
  all.insert(all.end(), half.begin(), half.end());
  ASSERT_TRUE(save(*app, driver, all));
  ASSERT_TRUE(driver.selectTab("Today"));
  auto list = openList(*app, driver, 13);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*list) && list->dataProvider()->numberOfObjects(0) == 2; }, 30));
  EXPECT_EQ(list->dataProvider()->textForObject(0, 0), "118/77 mmHg");
  EXPECT_EQ(list->dataProvider()->textForObject(0, 1), "131/No Data");
  // A reading's own screen shows it as its row does, both halves.
  auto details = std::dynamic_pointer_cast<platform::healthui::SMDataMetadataViewController>(
      list->dataProvider()->detailViewControllerForObject(0, 0));
  ASSERT_TRUE(details);
  list->navigationController()->pushViewController(details, false);
  driver.finishTransitions();
  const std::string summary = details->summary();
  EXPECT_NE(summary.find("Value | 118/77 mmHg"), std::string::npos) << summary;
  // Its members by type, each opening the reading's own member of that type; the halves
  // the list read for its row are not the store's metadata.
  EXPECT_NE(summary.find("\nSAMPLES\n  Systolic >\n  Diastolic >\n"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("METADATA"), std::string::npos) << summary;
  for (const auto& [row, title, value] : {std::tuple{0L, "Systolic", "118 mmHg"}, std::tuple{1L, "Diastolic", "77 mmHg"}}) {
    ASSERT_TRUE(driver.tap("id:metadata-row-1-" + std::to_string(row)));
    driver.finishTransitions();
    auto* members = dynamic_cast<QMDataListViewController*>(list->navigationController()->topViewController());
    ASSERT_TRUE(members) << title;
    EXPECT_EQ(members->title(), title);
    ASSERT_TRUE(driver.runUntil([&] { return settled(*members); }, 30)) << title;
    ASSERT_EQ(members->dataProvider()->numberOfObjects(0), 1) << title;
    EXPECT_EQ(members->dataProvider()->textForObject(0, 0), value);
    list->navigationController()->popViewControllerAnimated(false);
    driver.finishTransitions();
  }
  list->navigationController()->popViewControllerAnimated(false);
  driver.finishTransitions();

  // A swipe, answered to delete the associated readings too, deletes the reading and both
  // its halves.
  list->tableView().userCommitEditing({0, 0});
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Delete Associated"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return stored("BloodPressureDiastolic") == 0; }, 30));
  EXPECT_EQ(stored("BloodPressure"), 1u);
  EXPECT_EQ(stored("BloodPressureSystolic"), 1u);
  EXPECT_EQ(list->dataProvider()->textForObject(0, 0), "131/No Data");
}

TEST_F(TodayAndListsTest, SexualActivityListsWhetherProtectionWasUsedAndInsulinItsReason) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto at = [](double hoursAgo, const char* type, double value, const char* unit,
               std::map<std::string, std::string> metadata) {
    SMSample s = SMSample::quantity(type, value, unit, kToday - hoursAgo * 3600, kToday - hoursAgo * 3600 + 60);
    if (std::string(type) == "SexualActivity") s.kind = health::SMSampleKind::Category;
    s.metadata = std::move(metadata);
    return s;
  };
  // Newest first: each list's rows in the order the samples were taken.
  const struct {
    long type;
    std::vector<SMSample> samples;
    std::vector<std::string> rows;
  } cases[] = {
      {79,
       {at(1, "SexualActivity", 0, "", {{"SexualActivityProtectionUsed", "1"}}),
        at(2, "SexualActivity", 0, "", {{"SexualActivityProtectionUsed", "0"}}), at(3, "SexualActivity", 0, "", {}),
        at(4, "SexualActivity", 0, "", {{"SexualActivityProtectionUsed", "perhaps"}})},
       {"Protection Used", "Protection Not Used", "No Data", "No Data"}},
      {96,
       {at(1, "InsulinDelivery", 4, "IU", {{"InsulinDeliveryReason", "1"}}),
        at(2, "InsulinDelivery", 6.5, "IU", {{"InsulinDeliveryReason", "2"}}), at(3, "InsulinDelivery", 2, "IU", {})},
       {"4 IU Basal", "6.5 IU Bolus", "2 IU"}},
  };
  for (const auto& c : cases) ASSERT_TRUE(save(*app, driver, c.samples)) << c.type;
  ASSERT_TRUE(driver.selectTab("Today"));
  for (const auto& c : cases) {
    auto list = openList(*app, driver, c.type);
    ASSERT_TRUE(driver.runUntil(
        [&] { return settled(*list) && list->dataProvider()->numberOfObjects(0) == static_cast<long>(c.rows.size()); }, 30))
        << c.type;
    for (std::size_t row = 0; row < c.rows.size(); ++row)
      EXPECT_EQ(list->dataProvider()->textForObject(0, static_cast<long>(row)), c.rows[row]) << c.type << " " << row;
    list->navigationController()->popViewControllerAnimated(false);
    driver.finishTransitions();
  }
}

TEST_F(TodayAndListsTest, WorkoutsListTheTimeTheyWereUnderWay) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  // An hour's run with 35 minutes of pauses, and one stored without a duration.
  SMSample paused = SMSample::quantity("Workout", 1500, "s", kToday + 3600, kToday + 7200);
  paused.kind = health::SMSampleKind::Workout;
  SMSample bare = SMSample::quantity("Workout", 0, "", kToday - 7200, kToday - 3600);
  bare.kind = health::SMSampleKind::Workout;
  ASSERT_TRUE(save(*app, driver, {paused, bare}));
  ASSERT_TRUE(driver.selectTab("Today"));
  auto list = openList(*app, driver, 72);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*list) && list->dataProvider()->numberOfObjects(0) == 2; }, 30));
  EXPECT_EQ(list->dataProvider()->titleForSection(0), "Workouts");
  EXPECT_EQ(list->dataProvider()->textForObject(0, 0), "25 min");
  EXPECT_EQ(list->dataProvider()->textForObject(0, 1), "1 hr 0 min");
}

TEST_F(TodayAndListsTest, WorkoutRoutesListByTheirEndAndOpenTheirLocations) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto route = [](double start, double end, Data document) {
    SMSample s = SMSample::quantity("WorkoutRoute", 0, "", start, end);
    s.kind = health::SMSampleKind::Document;
    s.document = std::move(document);
    return s;
  };
  auto location = [](double t, double latitude, double longitude, double altitude) {
    return Value(Array{Value(t), Value(latitude), Value(longitude), Value(altitude), Value(4.0), Value(3.0), Value(90.0),
                       Value(2.5)});
  };
  // Stored out of time order, with an entry of three fields and one at latitude 95.
  const Data locations = *platform::plist::encode(
      Value(Array{location(kToday + 3720, 48.20012, 16.36011, 171), location(kToday + 3600, 48.2, 16.36, 170),
                  Value(Array{Value(1.0), Value(2.0), Value(3.0)}), location(kToday + 3660, 95, 16.36005, 170.5),
                  location(kToday + 3840, 48.20031, 16.36022, 173)}),
      platform::plist::Format::Binary);
  ASSERT_TRUE(save(*app, driver,
                   {route(kToday + 3600, kToday + 5400, locations),
                    route(kToday - 7200, kToday - 5400, Data{0x6e, 0x6f, 0x20, 0x6c, 0x69, 0x73, 0x74})}));
  ASSERT_TRUE(driver.selectTab("Today"));
  auto routes = QMWorkoutRouteDisplayType();
  auto list = std::make_shared<QMDataListViewController>(routes, app->profile(),
                                                         std::make_shared<QMWorkoutRouteListDataProvider>(routes, app->profile()));
  QMTodayViewController::current()->navigationController()->pushViewController(list, false);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return settled(*list) && list->dataProvider()->numberOfObjects(0) == 2; }, 30));
  EXPECT_EQ(list->dataProvider()->titleForSection(0), "Workout Routes");
  EXPECT_EQ(list->dataProvider()->textForObject(0, 0), "2027-01-15 01:30");
  EXPECT_EQ(list->dataProvider()->secondaryTextForObject(0, 0), std::nullopt);

  // The newest route: its locations in time order, the two that are no location counted apart.
  ASSERT_TRUE(driver.tap("id:list-row-0-0"));
  driver.finishTransitions();
  auto screen = platform::healthui::SMWorkoutRouteTableViewController::current();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(driver.runUntil([&] { return !screen->isLoading(); }, 30));
  EXPECT_EQ(screen->summary(),
            "Start 2027-01-15 01:00:00 | End 2027-01-15 01:30:00 | Locations 3 (2 unreadable)\n"
            "  48.20000, 16.36000 | 01:00:00, 170 m\n"
            "  48.20012, 16.36011 | 01:02:00, 171 m\n"
            "  48.20031, 16.36022 | 01:04:00, 173 m");
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();

  // A damaged document shows no location, and the app goes on.
  ASSERT_TRUE(driver.tap("id:list-row-0-1"));
  driver.finishTransitions();
  screen = platform::healthui::SMWorkoutRouteTableViewController::current();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(driver.runUntil([&] { return !screen->isLoading(); }, 30));
  EXPECT_EQ(screen->summary(), "Start 2027-01-14 22:00:00 | End 2027-01-14 22:30:00 | Locations Cannot be read");
  EXPECT_EQ(screen->tableView().numberOfSections(), 1);
}

TEST_F(TodayAndListsTest, AnEmptyDayShowsTheCloudRestoreAndAsksAgainLaterEachTime) {
  setServiceSetting("CloudRestoreStatus", Value(std::int64_t{-1}));
  setServiceSetting("CloudRestoreProgress", Value(0.4));
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Today"));
  auto today = QMTodayViewController::current();
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today) && today->dayPage()->isShowingNoContent(); }, 30));
  auto view = today->dayPage()->noContentView();
  // The virtual clock moves on: the progress shows a quarter second after it is told.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.advance(0.3);
    return view->isShowingRestore();
  }, 30));
  EXPECT_FLOAT_EQ(view->restoreProgress(), 0.4f);
  EXPECT_EQ(view->titleText(), "Restoring from the Cloud");
  // "Still restoring" again and again: each question waits longer than the one before.
  ASSERT_TRUE(driver.runUntil([&] {
    driver.advance(1);
    return view->retryDelay() >= 8;
  }, 30));
  EXPECT_LE(view->retryDelay(), 64);
  setServiceSetting("CloudRestoreStatus", Value(std::int64_t{0}));
  ASSERT_TRUE(driver.runUntil([&] {
    driver.advance(1);
    return !view->isShowingRestore();
  }, 60));
  EXPECT_EQ(view->titleText(), "No Data");
}

// ---- without a store

namespace {

class FakeProvider : public QMDataListDataProvider {
 public:
  long numberOfSections() override { return 1; }
  std::string titleForSection(long) override { return "Fake"; }
  long numberOfObjects(long) override { return rows; }
  std::string textForObject(long, long row) override { return "row " + std::to_string(row); }
  std::optional<std::string> secondaryTextForObject(long, long) override { return std::nullopt; }
  void startCollecting(std::function<void()> u) override { update = std::move(u); }
  void stopCollecting() override {}
  void collectAgain() override { ++collected; }
  void deleteObjectsAt(ui::NSIndexPath p, SMHealthStore&, std::uint64_t options, Completion) override {
    deleted.push_back({p.row, options});
  }
  bool didRemoveObjectAt(ui::NSIndexPath) override {
    --rows;
    return false;
  }
  void didDeleteAllData() override { rows = 0; }
  std::optional<bool> hasCompleteDataSet() override { return false; }
  std::vector<std::string> sampleTypesForDeleteAll() override { return {"BloodPressure"}; }
  long rows = 2;
  int collected = 0;
  std::vector<std::pair<long, std::uint64_t>> deleted;
  std::function<void()> update;
};

}  // namespace

TEST_F(TodayAndListsTest, TheLoadingRowIsNeverDeletedAndTheAssociatedAnswerReachesTheStore) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Today"));
  auto provider = std::make_shared<FakeProvider>();
  auto list = std::make_shared<QMDataListViewController>(type(13), app->profile(), provider);
  QMTodayViewController::current()->navigationController()->pushViewController(list, false);
  driver.finishTransitions();
  provider->update();
  driver.runUntilIdle();
  ASSERT_EQ(list->tableView().numberOfRowsInSection(0), 3);  // two rows and the loading row
  EXPECT_FALSE(list->tableViewCanEditRowAtIndexPath(list->tableView(), {0, 2}));
  list->tableView().userCommitEditing({0, 2});
  list->tableViewCommitEditingStyle(list->tableView(), ui::UITableViewCellEditingStyle::Delete, {0, 2});
  driver.finishTransitions();
  EXPECT_TRUE(provider->deleted.empty());
  EXPECT_FALSE(list->presentedViewController());
  // A reading with its measurements: the answer goes to the store with the deletion.
  list->tableViewCommitEditingStyle(list->tableView(), ui::UITableViewCellEditingStyle::Delete, {0, 0});
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Delete Associated"));
  driver.finishTransitions();
  driver.runUntilIdle();
  ASSERT_EQ(provider->deleted.size(), 1u);
  EXPECT_EQ(provider->deleted[0].second, kQMDeleteOptionsDefault | kQMDeleteOptionsAssociated);
}

// The sample details screen on its own, with a delegate that records what it is asked.
TEST(SampleDetailsTest, MemberRowsAskForTheReadingsOwnMembersAndRowsOpenOnlyWhatTheDelegateGives) {
  struct Recorder : platform::healthui::SMDataMetadataViewControllerDelegate {
    std::string metadataValueTextForSample(const SMSample&) override { return ""; }
    std::shared_ptr<ui::UIViewController> viewControllerForSampleType(const std::string& type,
                                                                      const health::SMPredicate& only,
                                                                      const std::string& title) override {
      asked.push_back(type + " " + title + " " + std::to_string(only.uuids.size()));
      uuids = only.uuids;
      return std::make_shared<ui::UIViewController>();
    }
    std::shared_ptr<ui::UIViewController> accessViewControllerForSample(const SMSample&) override { return access; }
    std::vector<std::string> asked;
    std::vector<Uuid> uuids;
    std::shared_ptr<ui::UIViewController> access;
  };
  SMSample reading = SMSample::quantity("BloodPressure", 0, "", kToday, kToday);
  reading.kind = health::SMSampleKind::Correlation;
  reading.objects = {Uuid::random(), Uuid::random()};
  SMSample bare = reading;
  bare.objects.clear();
  const SMSample steps = SMSample::quantity("StepCount", 12, "count", kToday, kToday + 60);
  const struct {
    const char* name;
    SMSample sample;
    bool withAccess;
    long sections;
    bool members;
  } cases[] = {
      {"a reading", reading, true, 3, true},
      {"a reading naming no members", bare, true, 2, false},
      {"a quantity, no access screen", steps, false, 1, false},
  };
  for (const auto& c : cases) {
    auto recorder = std::make_shared<Recorder>();
    if (c.withAccess) recorder->access = std::make_shared<ui::UIViewController>();
    auto screen = std::make_shared<platform::healthui::SMDataMetadataViewController>(c.sample, recorder);
    screen->loadViewIfNeeded();
    EXPECT_EQ(screen->tableView().numberOfSections(), c.sections) << c.name;
    EXPECT_EQ(screen->summary().find("SAMPLES") != std::string::npos, c.members) << c.name << screen->summary();
    EXPECT_EQ(screen->summary().find("DATA ACCESS") != std::string::npos, c.withAccess) << c.name;
    // The details rows open nothing; the last section is the access row when there is one.
    EXPECT_EQ(screen->viewControllerForRow({0, 0}), nullptr) << c.name;
    if (c.withAccess) {
      EXPECT_EQ(screen->viewControllerForRow({c.sections - 1, 0}), recorder->access) << c.name;
    }
    if (c.members) {
      EXPECT_TRUE(screen->viewControllerForRow({1, 1})) << c.name;
      EXPECT_EQ(recorder->asked, std::vector<std::string>{"BloodPressureDiastolic Diastolic 2"});
      EXPECT_EQ(recorder->uuids, reading.objects);
    } else {
      EXPECT_TRUE(recorder->asked.empty()) << c.name;
    }
  }
  // With its delegate gone, no row opens anything.
  auto screen = std::make_shared<platform::healthui::SMDataMetadataViewController>(
      reading, std::weak_ptr<platform::healthui::SMDataMetadataViewControllerDelegate>());
  screen->loadViewIfNeeded();
  EXPECT_EQ(screen->viewControllerForRow({1, 0}), nullptr);
  EXPECT_EQ(screen->summary().find("DATA ACCESS"), std::string::npos);
}

TEST(TodayModelTest, BloodPressureHalvesWaitForTheirPartnerAndUnknownTypesHaveNoRow) {
  std::map<long, QMDashboardSummaryItem> items;
  std::map<std::string, SMSample> pending;
  QMMergeLatestSamples(items, pending, {SMSample::quantity("BloodPressureSystolic", 120, "mmHg", 10, 10),
                                        SMSample::quantity("NotAKnownType", 1, "", 10, 10)});
  EXPECT_TRUE(items.empty());
  QMMergeLatestSamples(items, pending, {SMSample::quantity("BloodPressureDiastolic", 80, "mmHg", 20, 20)});
  ASSERT_EQ(items.count(13), 1u);
  EXPECT_EQ(items[13].valueText(), "120/80 mmHg");
  EXPECT_EQ(items[13].lastUpdated, 20);
  QMMergeLatestSamples(items, pending, {SMSample::quantity("BloodPressureDiastolic", 82, "mmHg", 30, 30)});
  EXPECT_EQ(items[13].valueText(), "120/82 mmHg");
  // A workout reads as the time it lasted, whether its writer gave the value a unit or not.
  SMSample run = SMSample::quantity("Workout", 1500, "s", 100, 1600);
  run.kind = platform::health::SMSampleKind::Workout;
  SMSample bare = SMSample::quantity("Workout", 600, "", 2000, 2000);
  bare.kind = platform::health::SMSampleKind::Workout;
  QMMergeLatestSamples(items, pending, {run});
  EXPECT_EQ(items[72].valueText(), "25 min");
  QMMergeLatestSamples(items, pending, {bare});
  EXPECT_EQ(items[72].valueText(), "10 min");
}

TEST(TodayModelTest, ASectionTitleTooLongForItsLineWrapsInsideItsInsets) {
  QMTodayDaySectionHeaderView header("SectionHeader");
  header.setTitle("Body Measurements and Reproductive Health of the Whole Family");
  const auto size = header.sizeThatFits({200, 0});
  EXPECT_GT(size.height, QMTodayDaySectionHeaderView::preferredHeight());
  header.setFrame({{0, 0}, size});
  header.layoutIfNeeded();
  const auto frame = header.titleLabel().frame();
  EXPECT_EQ(frame.origin.x, QMTodayDaySectionHeaderView::kInset);
  EXPECT_EQ(frame.size.width, 200 - 2 * QMTodayDaySectionHeaderView::kInset);
  EXPECT_GE(frame.size.height, header.titleLabel().sizeThatFits({frame.size.width, 0}).height);
  EXPECT_GE(frame.origin.y, 0);
}

// The day page's section title lies over a light blur whitened at 82 %, which covers it.
TEST(TodayModelTest, ASectionTitleLiesOverALightBlurTintedWhite) {
  QMTodayDaySectionHeaderView header("SectionHeader");
  header.setTitle("Fitness");
  header.setFrame({{0, 0}, {320, QMTodayDaySectionHeaderView::preferredHeight()}});
  header.layoutIfNeeded();
  const auto& blur = header.backgroundView();
  ASSERT_TRUE(blur);
  EXPECT_EQ(blur->style(), QMVisualEffectView::kLightBlurStyle);
  EXPECT_EQ(header.subviews().front(), blur);  // behind the title
  EXPECT_EQ(blur->frame(), header.bounds());
  blur->layoutIfNeeded();
  ASSERT_TRUE(blur->tintView());
  EXPECT_EQ(blur->tintView()->frame(), blur->bounds());
  EXPECT_EQ(blur->tintView()->backgroundColor(), ui::UIColor::colorWithWhite(1.0, 0.82));
  auto red = QMVisualEffectView::tintViewWithBlurEffectStyle(2, ui::UIColor::redColor());
  EXPECT_EQ(red->style(), 2);
  EXPECT_EQ(red->tintView()->backgroundColor(), ui::UIColor::redColor());
}

// The label helpers the summary rows size and place their texts with.
TEST(TodayModelTest, LabelsSizeToAWidthAndMoveOntoABaseline) {
  ui::UILabel label;
  label.setFont(ui::UIFont::systemFontOfSize(17));
  label.setText("A text that needs far more than a hundred points");
  ASSERT_GT(label.sizeThatFits({}).width, 140);
  label.setFrame({{30, 40}, {10, 10}});
  QMLabelSizeToStrictlyFitWidth(label, 100);
  EXPECT_EQ(label.bounds().size.width, 100);
  EXPECT_EQ(label.bounds().origin, (ui::CGPoint{0, 0}));
  label.setNumberOfLines(0);
  QMLabelSizeToFitWidth(label, 100);
  EXPECT_LE(label.bounds().size.width, 100);
  EXPECT_GT(label.bounds().size.height, label.font().lineHeight() * 1.5);  // wrapped
  const auto size = label.frame().size;
  QMLabelMoveToXBaselineOffset(label, 12, 44);
  EXPECT_EQ(label.frame().size, size);
  EXPECT_EQ(label.frame().origin.x, 12);
  EXPECT_NEAR(label.frame().origin.y + label.lastBaselineFromTop(), 44, 1e-9);
  ui::UIView other({{7, 9}, {1, 1}});
  QMLabelMoveToOriginOf(label, other);
  EXPECT_EQ(label.frame(), (ui::CGRect{{7, 9}, size}));
}

namespace {

// A primary value source of fixed texts.
class FixedValueSource : public QMDashboardCellPrimaryValueSource {
 public:
  FixedValueSource(std::string name, std::string value) : value_(std::move(value)) {
    type_.identifier = 8;
    type_.displayName = std::move(name);
    type_.categoryIdentifier = healthui::kSMDisplayCategoryActivity;
  }
  healthui::SMDisplayType displayType() const override { return type_; }
  healthui::SMDisplayCategory displayCategory() const override {
    return *healthui::SMDisplayCategoryController::shared().categoryWithID(healthui::kSMDisplayCategoryActivity);
  }
  std::string mostRecentValue() const override { return value_; }
  std::optional<std::string> primaryValueContextualText() const override { return "Updated today"; }
  double lastUpdated() const override { return 0; }

 private:
  healthui::SMDisplayType type_;
  std::string value_;
};

}  // namespace

// A value's figures take the value font and the words between them the unit font, so
// "7 hr 30 min" reads as two large figures with small units; the card hands its fonts at
// its fit scale.
TEST(TodayModelTest, AValueShowsItsFiguresAndItsUnitsInTwoFonts) {
  const ui::UIFont big = ui::UIFont::systemFontOfSize(45, ui::UIFontWeight::Light), small = ui::UIFont::systemFontOfSize(17);
  struct Case {
    std::string value;
    std::vector<std::pair<std::string, bool>> runs;  // text, in the value font
  };
  const std::vector<Case> table = {
      {"1,204 steps", {{"1,204", true}, {" steps", false}}},
      {"7 hr 30 min", {{"7", true}, {" hr ", false}, {"30", true}, {" min", false}}},
      {"-2.5 \u00b0C", {{"-2.5", true}, {" \u00b0C", false}}},
      {"98%", {{"98", true}, {"%", false}}},
      {"120/80 mmHg", {{"120", true}, {"/", false}, {"80", true}, {" mmHg", false}}},
      {"\u2014", {{"\u2014", true}}},
      {"", {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.value);
    const auto text = FixedValueSource("Steps", c.value).mostRecentValueWithValueFont(big, small);
    EXPECT_EQ(text.string(), c.value);
    ASSERT_EQ(text.runs().size(), c.runs.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      SCOPED_TRACE(c.runs[i].first);
      const auto& run = text.runs()[i];
      const std::size_t length = ui::NSAttributedString(c.runs[i].first).length();
      EXPECT_EQ(run.range, (ui::NSRange{at, length}));
      at += length;
      ASSERT_TRUE(run.attributes.font);
      EXPECT_EQ(*run.attributes.font == big, c.runs[i].second);
    }
  }
  auto cell = std::make_shared<QMCurrentValueTableViewCell>("card");
  cell->setFrame({{0, 0}, {320, QMCurrentValueTableViewCell::preferredHeight()}});
  cell->setPrimaryValueSource(std::make_shared<FixedValueSource>("Sleep", "7 hr 30 min"));
  cell->layoutIfNeeded();
  const auto& shown = cell->currentValueLabel()->attributedText();
  ASSERT_EQ(shown.runs().size(), 4u);
  const double scale = cell->valueFitScale();
  EXPECT_NEAR(shown.runs()[0].attributes.font->pointSize(), 45 * scale, 1e-9);
  EXPECT_NEAR(shown.runs()[1].attributes.font->pointSize(),
              ui::UIFont::defaultPointSize(ui::UIFontTextStyle::Headline) * scale, 1e-9);
}

// The card's fit: the value keeps to three quarters of what it shares with the title, the
// title to two lines, both shrinking together in steps of 0.05 to 0.55 and no further;
// right to left puts the value at the left edge.
TEST(TodayModelTest, ACardShrinksItsTextsTogetherToFitAndMirrorsRightToLeft) {
  struct Case {
    std::string name, title, value;
    bool rtl;
    double minScale, maxScale;
  };
  const std::vector<Case> table = {
      {"fits", "Steps", "80", false, 1.0, 1.0},
      {"a long value", "Steps", "12345678 count", false, 0.55, 0.95},
      {"a value that never fits", "Steps", std::string(60, '8') + " count", false, 0.55, 0.55},
      {"a three-line title", "Walking and running distance over the whole of a long and sunny afternoon", "8", false, 0.55, 0.95},
      {"right to left", "Steps", "80", true, 1.0, 1.0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    auto cell = std::make_shared<QMCurrentValueTableViewCell>("card");
    if (c.rtl) cell->setSemanticContentAttribute(ui::UISemanticContentAttribute::ForceRightToLeft);
    cell->setFrame({{0, 100}, {320, QMCurrentValueTableViewCell::preferredHeight()}});
    cell->setPrimaryValueSource(std::make_shared<FixedValueSource>(c.title, c.value));
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->deeppressFrame(), (ui::CGRect{{8, 100}, {320 - 16, QMCurrentValueTableViewCell::preferredHeight() - 4}}));
    const double W = cell->backgroundImageView()->bounds().size.width;
    EXPECT_EQ(W, 320 - 16);
    EXPECT_GE(cell->valueFitScale(), c.minScale - 1e-9);
    EXPECT_LE(cell->valueFitScale(), c.maxScale + 1e-9);
    const bool icon = cell->categoryIcon()->image() != nullptr;
    const double iw = icon ? 25 + 4 : 0, shared = W - 24 - iw - 12;
    const auto value = cell->currentValueLabel()->frame(), title = cell->titleLabel()->frame();
    EXPECT_LE(value.size.width, 0.75 * shared + 1e-9);
    EXPECT_LE(cell->titleLabel()->visibleLines().size(), 2u);
    EXPECT_NEAR(value.minY() + cell->currentValueLabel()->lastBaselineFromTop(), 44, 1e-9);
    const auto context = cell->contextLabel()->frame();
    EXPECT_NEAR(context.minY() + cell->contextLabel()->lastBaselineFromTop(), 65, 1e-9);
    EXPECT_EQ(cell->currentValueLabel()->textAlignment(), ui::NSTextAlignment::Right);
    EXPECT_EQ(cell->contextLabel()->layer().compositingFilter, "plusL");
    EXPECT_EQ(cell->titleLabel()->lineBreakMode(), ui::NSLineBreakMode::ByTruncatingTail);
    if (c.rtl) {
      EXPECT_EQ(value.minX(), 12);
      EXPECT_EQ(context.minX(), 12);
      EXPECT_NEAR(title.maxX(), W - 12 - iw, 1e-9);
      EXPECT_EQ(cell->categoryIcon()->frame().minX(), icon ? W - 12 - 25 : W - 12);
    } else {
      EXPECT_NEAR(value.maxX(), W - 12, 1e-9);
      EXPECT_EQ(title.minX(), 12 + iw);
      EXPECT_NEAR(context.maxX(), W - 12, 1e-9);
    }
    // The card is the category's gradient, as high as the row.
    ASSERT_TRUE(cell->backgroundImageView()->image());
    EXPECT_EQ(cell->backgroundImageView()->image()->size().height, QMCurrentValueTableViewCell::preferredHeight());
    EXPECT_EQ(cell->backgroundImageView()->image()->capInsets().left, 10);
  }
}

namespace {

class HeightRecorder : public QMCurrentValueTableViewCellDelegate {
 public:
  void updateHeightForCell(double height, QMCurrentValueTableViewCell&) override { asked.push_back(height); }
  std::vector<double> asked;
};

}  // namespace

// At an accessibility text size the card stacks its texts: the title beside the icon, the
// value and the context line under it, left aligned; the cell asks for its height only
// when the row does not have it already.
TEST(TodayModelTest, AtAnAccessibilitySizeTheCardStacksItsTextsAndAsksForItsHeightOnce) {
  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::AccessibilityExtraLarge);
  auto recorder = std::make_shared<HeightRecorder>();
  auto cell = std::make_shared<QMCurrentValueTableViewCell>("card", recorder);
  cell->setFrame({{0, 0}, {320, QMCurrentValueTableViewCell::preferredHeight()}});
  cell->setPrimaryValueSource(std::make_shared<FixedValueSource>("Steps", "800 count"));
  cell->layoutIfNeeded();
  const double needed = cell->calculatedContentHeightForLargeTextWithSize({320, 0});
  EXPECT_GT(needed, QMCurrentValueTableViewCell::preferredHeight());
  ASSERT_EQ(recorder->asked, std::vector<double>{needed});
  const bool icon = cell->categoryIcon()->image() != nullptr;
  const auto title = cell->titleLabel()->frame(), value = cell->currentValueLabel()->frame(),
             context = cell->contextLabel()->frame();
  EXPECT_EQ(title.origin, (ui::CGPoint{icon ? 12.0 + 25 + 4 : 12.0, 4}));
  EXPECT_EQ(value.origin, (ui::CGPoint{12, title.maxY()}));
  EXPECT_EQ(context.origin, (ui::CGPoint{12, value.maxY()}));
  EXPECT_EQ(cell->currentValueLabel()->textAlignment(), ui::NSTextAlignment::Left);
  // The row grows to the height asked: no second request.
  cell->setFrame({{0, 0}, {320, needed}});
  cell->layoutIfNeeded();
  EXPECT_EQ(recorder->asked.size(), 1u);
  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
}

TEST(TodayModelTest, TheActivityCardTellsItsDayAndKeepsItsMargins) {
  QMActivityTodayWidgetTableViewCell cell;
  const std::string zone = SMCalendar::timeZoneName();
  health::SMActivitySummary today;
  today.cacheIndex = health::SMCacheIndexForDate(Date::now().unixTime(), zone);
  cell.setActivitySummary(today);
  EXPECT_EQ(cell.dateText(), "Today");
  health::SMActivitySummary earlier = today;
  earlier.cacheIndex -= 1;
  cell.setActivitySummary(earlier);
  EXPECT_EQ(cell.dateText(), QMDayText(health::SMStartOfCacheIndex(earlier.cacheIndex, zone)));
  cell.setActivitySummary(std::nullopt);
  EXPECT_EQ(cell.dateText(), "");

  struct Case {
    unsigned mode;
    ui::CGRect card;
  } cases[] = {{0, {{8, 0}, {359, 150}}}, {1, {{20, 4}, {335, 150}}}, {2, {{4, 4}, {367, 150}}}};
  for (const Case& c : cases) {
    cell.setFrame({{0, 0}, {375, QMActivityTodayWidgetTableViewCell::kPreferredHeight}});
    cell.setMarginMode(c.mode);
    cell.layoutIfNeeded();
    EXPECT_EQ(cell.card()->frame(), c.card) << c.mode;
  }
  // Another mode leaves the card where the last one put it.
  cell.setMarginMode(3);
  cell.setFrame({{0, 0}, {320, QMActivityTodayWidgetTableViewCell::kPreferredHeight}});
  cell.layoutIfNeeded();
  EXPECT_EQ(cell.card()->frame(), cases[2].card);
}

TEST(TodayModelTest, SectionsFollowCategoriesAndTheStatisticsWindowNeverLiesAhead) {
  struct Case {
    long displayType;
    long section;
  } cases[] = {{6, kQMTodaySectionHeart}, {8, kQMTodaySectionFitness}, {13, kQMTodaySectionVitals},
               {22, kQMTodaySectionBody}, {58, kQMTodaySectionSleep},  {90, kQMTodaySectionMindfulness},
               {72, kQMTodaySectionFitness}, {3, kQMTodaySectionBody},     {73, kQMTodaySectionResults},
               {80, kQMTodaySectionReproductive}, {81, kQMTodaySectionHeart}};
  for (const Case& c : cases)
    EXPECT_EQ(QMTodaySectionForCategory(QMCategoryOfDisplayType(type(c.displayType))), c.section) << c.displayType;
  // In January a month back is December of the year before.
  const double january = kNow, start = QMSampleListStatisticsDataProvider::partialWindowStart(january);
  EXPECT_LT(start, january);
  EXPECT_EQ(SMCalendar::year(start), 2026);
  EXPECT_EQ(SMCalendar::month(start), 12);
  EXPECT_EQ(SMCalendar::dayOfMonth(start), 15);
}

TEST_F(TodayAndListsTest, ARowOpensItsInteractiveChartWhereAPressShowsTheAnnotationWithOneHaptic) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(save(*app, driver, hourlySteps(30, kNow - 60)));
  auto today = showToday(driver);
  ASSERT_TRUE(today);
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today) && driver.find("id:today-row-8"); }, 30)) << lines(*today->dayPage());
  ASSERT_TRUE(driver.tap("id:today-row-8"));
  driver.finishTransitions();
  auto detail = QMDisplayTypeDetailStandIn::current();
  ASSERT_TRUE(detail && detail->chart());
  auto chart = detail->chart();
  ASSERT_TRUE(driver.runUntil([&] { return chart->dataSettled(); }, 30))
      << (chart->graphView() ? "graph" : "no graph") << " " << (chart->graphView() && chart->graphView()->seriesLoaded())
      << " " << chart->isViewLoaded();
  EXPECT_EQ(chart->timeScope(), 3);  // a Today row opens the day
  EXPECT_EQ(chart->currentTimeView()->currentTimeString(), "15 Jan 2027");
  auto dayGraph = chart->graphView();
  chart->selectTimeScope(2);
  // Cross-fading to the coarser week: the day's graph shrinks in width, the week's is whole.
  EXPECT_DOUBLE_EQ(dayGraph->transform().a, 0.9);
  EXPECT_DOUBLE_EQ(dayGraph->alpha(), 0);
  EXPECT_TRUE(chart->graphView()->transform().isIdentity());
  driver.finishTransitions();
  EXPECT_FALSE(dayGraph->superview());
  ASSERT_TRUE(driver.runUntil([&] { return chart->dataSettled(); }, 30));
  EXPECT_EQ(chart->currentTimeView()->currentTimeString(), "10–16 Jan 2027");
  EXPECT_EQ(app->profile()->selectedTimeScopeController().selectedTimeScope(), 2);
  // The strip averages the days in view.
  EXPECT_NE(chart->currentValueView()->text().find("Average"), std::string::npos) << chart->currentValueView()->text();

  // A finger held on today's bar: the annotation over the date selector, one haptic.
  auto& graph = *chart->graphView();
  const auto plot = graph.plotRectForStack(0);
  const ui::CGPoint at = graph.convertPointToView({graph.xForDate(kToday + 3600), plot.origin.y + plot.size.height / 2}, nullptr);
  const auto haptics = ui::UIFeedbackRecord::impacts().size();
  driver.advance(0.6);
  driver.window()->sendTouchSequence({{ui::UITouchPhase::Began, at, 1, 5000, nullptr},
                                      {ui::UITouchPhase::Moved, at, 1, 5000.6, nullptr},
                                      {ui::UITouchPhase::Ended, at, 1, 5000.7, nullptr}});
  driver.finishTransitions();
  ASSERT_TRUE(chart->annotationShown());
  EXPECT_EQ(ui::UIFeedbackRecord::impacts().size(), haptics + 1);
  EXPECT_NE(chart->annotationView()->summary().find("15 Jan 2027"), std::string::npos) << chart->annotationView()->summary();
  EXPECT_EQ(chart->currentTimeView()->alpha(), 0);
  EXPECT_EQ(chart->annotationExtensions().size(), 1u);
  // A tap ends it and the date selector comes back; "Show All Data" is still there.
  ASSERT_TRUE(driver.tapAt(at));
  driver.finishTransitions();
  EXPECT_FALSE(chart->annotationShown());
  EXPECT_EQ(chart->currentTimeView()->alpha(), 1);
  // The data start this week: nothing before it to step to, nor after it.
  EXPECT_FALSE(chart->currentTimeView()->previousEnabled());
  EXPECT_FALSE(chart->currentTimeView()->nextEnabled());
  EXPECT_TRUE(driver.find("id:show-all-data"));
}

namespace {

// A press and hold at the middle of a date's slot in a stack, released after the hold.
void pressAt(ui::testing::AppDriver& driver, QMInteractiveChartViewController& chart, double date, std::size_t stack) {
  auto& graph = *chart.graphView();
  const auto plot = graph.plotRectForStack(stack);
  const ui::CGPoint at = graph.convertPointToView({graph.xForDate(date), plot.origin.y + plot.size.height / 2}, nullptr);
  driver.advance(0.6);
  // Touch times only order the touches of one press.
  static double t = 9000;
  t += 10;
  driver.window()->sendTouchSequence({{ui::UITouchPhase::Began, at, 1, t, nullptr},
                                      {ui::UITouchPhase::Moved, at, 1, t + 0.6, nullptr},
                                      {ui::UITouchPhase::Ended, at, 1, t + 0.7, nullptr}});
  driver.finishTransitions();
}

}  // namespace

TEST_F(TodayAndListsTest, APressOnTheActivityChartShowsTheDayItsRingsAndValuesAndOnSleepTheNightsTimes) {
  // Yesterday: 300 kcal of a 400 goal in hours of 50, 20 exercise minutes, two hours stood
  // of three rated; and last night in bed from 23:00 and asleep from 23:30 to 06:30.
  ASSERT_FALSE(run(kTool + " goal 400 --start " + std::to_string(static_cast<long>(kToday - 10 * 86400))).empty());
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  const double yesterday = kToday - 86400;
  std::vector<SMSample> samples;
  for (int h = 0; h < 6; ++h)
    samples.push_back(SMSample::quantity("ActiveEnergyBurned", 50, "kcal", yesterday + (9 + h) * 3600, yesterday + (9 + h) * 3600 + 1800));
  samples.push_back(SMSample::quantity(health::kSMExerciseTimeType, 20, "min", yesterday + 10 * 3600, yesterday + 10 * 3600 + 1200));
  for (int h = 0; h < 3; ++h) {
    SMSample stood = SMSample::quantity(health::kSMStandHourType, 0, "", yesterday + (12 + h) * 3600, yesterday + (13 + h) * 3600);
    stood.kind = health::SMSampleKind::Category;
    stood.categoryValue = h < 2 ? 1 : 0;
    samples.push_back(stood);
  }
  for (auto [value, start, end] : {std::tuple{0, kToday - 3600, kToday + 7 * 3600}, std::tuple{1, kToday - 1800, kToday + 6.5 * 3600}}) {
    SMSample night = SMSample::quantity("SleepAnalysis", 0, "", start, end);
    night.kind = health::SMSampleKind::Category;
    night.categoryValue = value;
    samples.push_back(night);
  }
  ASSERT_TRUE(save(*app, driver, samples));
  auto today = showToday(driver);
  ASSERT_TRUE(today);
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today) && driver.find("id:today-activity"); }, 30));
  ASSERT_TRUE(driver.tap("id:today-activity"));
  driver.finishTransitions();
  auto detail = QMDisplayTypeDetailStandIn::current();
  ASSERT_TRUE(detail && detail->chart());
  auto activity = std::dynamic_pointer_cast<QMInteractiveChartActivityController>(detail->chart());
  ASSERT_TRUE(activity);

  // The week: the date, the rings, then move, exercise and stand of their goals; no separator, on black.
  activity->selectTimeScope(2);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return activity->dataSettled() && activity->summariesLoaded(); }, 30));
  pressAt(driver, *activity, yesterday + 43200, 0);
  ASSERT_TRUE(activity->annotationShown());
  const auto week = activity->annotationView()->columnTexts();
  ASSERT_EQ(week.size(), 5u) << activity->annotationView()->summary();
  EXPECT_EQ(week[0], "Thursday 14 Jan 2027");
  EXPECT_EQ(week[1], "rings");
  EXPECT_EQ(week[2], "Move 300/400 kcal");
  EXPECT_EQ(week[3], "Exercise 20/30 min");
  EXPECT_EQ(week[4], "Stand 2/12 hr");
  EXPECT_EQ(activity->annotationView()->separatorCount(), 0u);
  EXPECT_EQ(activity->annotationView()->backgroundColor(), ui::UIColor::blackColor());
  ASSERT_TRUE(driver.find("id:chart-annotation-rings"));

  // The year: the month and its share of each goal, without rings.
  activity->selectTimeScope(0);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return activity->dataSettled(); }, 30));
  pressAt(driver, *activity, yesterday, 0);
  ASSERT_TRUE(activity->annotationShown());
  const auto year = activity->annotationView()->columnTexts();
  ASSERT_EQ(year.size(), 4u) << activity->annotationView()->summary();
  EXPECT_EQ(year[0], "January 2027");
  EXPECT_EQ(year[1].rfind("Move ", 0), 0u) << year[1];
  EXPECT_NE(year[1].find('%'), std::string::npos) << year[1];
  EXPECT_FALSE(driver.find("id:chart-annotation-rings"));
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();

  // Last night on the sleep chart's week: its date, then in bed and asleep, one separator after the date.
  auto sleep = std::dynamic_pointer_cast<QMInteractiveChartSleepViewController>(
      QMInteractiveChartForDisplayType(type(58), app->profile(), kNow));
  ASSERT_TRUE(sleep);
  QMTodayViewController::current()->navigationController()->pushViewController(sleep, false);
  driver.finishTransitions();
  sleep->selectTimeScope(2);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return sleep->dataSettled(); }, 30));
  pressAt(driver, *sleep, kToday + 43200, 0);
  ASSERT_TRUE(sleep->annotationShown());
  const auto night = sleep->annotationView()->columnTexts();
  ASSERT_EQ(night.size(), 3u) << sleep->annotationView()->summary();
  EXPECT_EQ(night[0], "Friday 15 Jan 2027");
  EXPECT_EQ(night[1], "In Bed 8 hr");
  EXPECT_EQ(night[2], "Asleep 7 hr");
  EXPECT_EQ(sleep->annotationView()->separatorCount(), 1u);
  EXPECT_EQ(sleep->annotationView()->backgroundColor(), QMInteractiveChartSleepViewController::sleepKeyColor());
}

namespace {

class RangeReports : public QMInteractiveChartViewObserver {
 public:
  std::size_t moving = 0, settled = 0;
  void didUpdateVisibleValueRange(const healthui::SMDateSpan&, int context) override {
    (context == 1 ? moving : settled) += context == 1 || context == 2 ? 1 : 0;
  }
};

}  // namespace

TEST_F(TodayAndListsTest, AFlungChartDeceleratesIntoThePastWithItsTextsThrottledAndSettlesOnAWeek) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto chart = openStepsChart(*app, driver);
  ASSERT_TRUE(chart);
  chart->selectTimeScope(2);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return chart->dataSettled(); }, 30));
  ASSERT_EQ(chart->currentTimeView()->currentTimeString(), "10–16 Jan 2027");
  auto reports = std::make_shared<RangeReports>();
  chart->addChartViewObserver(reports);

  // A quick flick to the right: 160 points in 0.16 s, then the finger lifts.
  auto& graph = *chart->graphView();
  const auto plot = graph.plotRectForStack(0);
  const ui::CGPoint from = graph.convertPointToView({plot.origin.x + 60, plot.origin.y + plot.size.height / 2}, nullptr);
  std::vector<ui::UITouch> touches{{ui::UITouchPhase::Began, from, 1, 6000, nullptr}};
  for (int i = 1; i <= 8; ++i)
    touches.push_back({i == 8 ? ui::UITouchPhase::Ended : ui::UITouchPhase::Moved, {from.x + 20.0 * i, from.y}, 1,
                       6000 + 0.02 * i, nullptr});
  driver.window()->sendTouchSequence(touches);
  ASSERT_TRUE(graph.isScrollViewDecelerating());
  const std::size_t handledBefore = chart->throttledVisibleRangeUpdates();
  double elapsed = 0;
  while (graph.isScrollViewDecelerating() && elapsed < 10) driver.advance(1.0 / 60), elapsed += 1.0 / 60;
  ASSERT_FALSE(graph.isScrollViewDecelerating());
  // Every frame was reported, but the texts followed at most five times a second.
  const std::size_t handled = chart->throttledVisibleRangeUpdates() - handledBefore;
  EXPECT_GT(reports->moving, 30u);
  EXPECT_GE(handled, 2u);
  EXPECT_LE(static_cast<double>(handled), 1 + elapsed / QMInteractiveChartViewController::kVisibleRangeThrottleSeconds + 1);
  EXPECT_EQ(reports->settled, 1u);
  // It carried on past the finger: more than the flick's half week, onto a whole earlier week.
  ASSERT_TRUE(driver.runUntil([&] { return chart->dataSettled(); }, 30));
  const auto text = chart->currentTimeView()->currentTimeString();
  EXPECT_NE(text, "10–16 Jan 2027");
  EXPECT_NE(text, "3–9 Jan 2027");
  EXPECT_EQ(graph.effectiveVisibleRangeActive(), graph.effectiveVisibleRangeCadence());
  EXPECT_NE(chart->currentValueView()->text().find(text), std::string::npos) << chart->currentValueView()->text();
}

namespace {

// Noon of a day of 2027, so that the device's zone keeps it on that day.
double noonOf(int month, int day) {
  std::tm tm{};
  tm.tm_year = 2027 - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  return static_cast<double>(timegm(&tm));
}

class Chosen : public QMTodayPaletteScrollViewDelegate {
 public:
  std::vector<double> dates;
  void todayPaletteScrollViewDidSelectDate(QMTodayPaletteScrollView&, double date) override { dates.push_back(date); }
};

}  // namespace

TEST(MonthWeekViewTest, TheNewMonthsDaysDropBelowItsTitleAndTheBorderSpansTheOldMonth) {
  healthui::SMDateCache cache;
  struct Case {
    int month, day;         // a day of the row's week
    long first;             // the cell of the 1st, -1 for none
    std::size_t onTop;      // days left on the first line
    bool borderShown;
    double borderWidth;     // in columns past the leading margin, -1 for the whole row
  } cases[] = {
      {1, 12, -1, 7, true, -1},  // no month begins: one line, a full border
      {8, 3, 0, 0, false, -1},   // the month begins on the first cell: every day under the title
      {6, 3, 2, 2, true, 2},     // on the third: two days stay, five drop
  };
  for (const auto& c : cases) {
    auto week = std::make_shared<QMMonthWeekView>(cache, true, true);
    week->setFrame({{0, 0}, {375, 140}});
    const double start = SMCalendar::addDays(SMCalendar::startOfDay(noonOf(c.month, c.day)), 1 - SMCalendar::weekday(noonOf(c.month, c.day)));
    week->setMonthWeekStart(start);
    week->layoutIfNeeded();
    EXPECT_EQ(week->indexOfFirstDayOfMonth(), c.first) << c.month;
    std::size_t onTop = 0;
    for (const auto& cell : week->cells())
      if (cell->frame().origin.y == week->dateTopMargin) ++onTop;
    EXPECT_EQ(onTop, c.onTop) << c.month;
    EXPECT_EQ(!week->topBorderLine()->isHidden(), c.borderShown) << c.month;
    const double column = (375 - 2 * week->leadingMargin) / 7;
    const double expected = c.borderWidth < 0 ? 375 : week->leadingMargin + column * c.borderWidth;
    EXPECT_NEAR(week->topBorderLine()->frame().width(), expected, 1e-9) << c.month;
  }
  // A title over the last column is moved left to end a margin before the row's edge.
  auto may = std::make_shared<QMMonthWeekView>(cache, true, true);
  may->setFrame({{0, 0}, {375, 140}});
  may->setMonthWeekStart(SMCalendar::startOfDay(noonOf(4, 25)));
  may->layoutIfNeeded();
  ASSERT_EQ(may->indexOfFirstDayOfMonth(), 6);
  auto* title = dynamic_cast<QMMonthTitleView*>(may->monthTitleView());
  ASSERT_TRUE(title);
  const double w = title->sizeThatFits({375, 140}).width;
  EXPECT_LE(title->frame().origin.x + w, 375 - may->leadingMargin + 1e-9);

  // Cells by date; accessory views kept until the next week.
  EXPECT_EQ(may->cellMatchingDate(noonOf(5, 1)), may->cells()[6].get());
  EXPECT_EQ(may->cellMatchingDate(noonOf(5, 2)), nullptr);
  const auto first = may->accessoryViews();
  EXPECT_EQ(first.size(), 7u);
  EXPECT_EQ(may->accessoryViews().front(), first.front());
  may->accessoryContentsFetched = true;
  may->setMonthWeekStart(SMCalendar::startOfDay(noonOf(5, 2)));
  EXPECT_FALSE(may->accessoryContentsFetched);
  EXPECT_NE(may->accessoryViews().front(), first.front());
  // A row made without a title keeps every day on one line.
  auto plain = std::make_shared<QMMonthWeekView>(cache, false, false);
  plain->setFrame({{0, 0}, {375, 60}});
  plain->setMonthWeekStart(SMCalendar::startOfDay(noonOf(8, 1)));
  plain->layoutIfNeeded();
  for (const auto& cell : plain->cells()) EXPECT_EQ(cell->frame().origin.y, plain->dateTopMargin);
}

TEST(TodayPaletteTest, APageKeepsTheWeekdayAndASpringBackChangesNothing) {
  healthui::SMDateCache cache;
  auto palette = QMTodayPaletteScrollView::create(noonOf(1, 13), cache);  // a Wednesday
  auto chosen = std::make_shared<Chosen>();
  palette->paletteDelegate = chosen;
  palette->setFrame({{0, 0}, {375, QMTodayPaletteScrollView::preferredHeight()}});
  EXPECT_EQ(palette->contentOffset().x, 375);
  ASSERT_TRUE(palette->selectedCell());
  EXPECT_EQ(palette->selectedCell()->date(), SMCalendar::startOfDay(noonOf(1, 13)));
  // Sprung back (between the pages, or on the middle one): nothing.
  for (double x : {375.0, 100.0}) {
    palette->setContentOffset({x, 0});
    palette->reloadWeeksIfNeeded();
  }
  EXPECT_TRUE(chosen->dates.empty());
  // To the next week: the Wednesday of that week, told once; the strip rests in the middle.
  palette->setContentOffset({750, 0});
  palette->reloadWeeksIfNeeded();
  ASSERT_EQ(chosen->dates.size(), 1u);
  EXPECT_EQ(chosen->dates[0], SMCalendar::startOfDay(noonOf(1, 20)));
  EXPECT_EQ(palette->currentDate(), chosen->dates[0]);
  EXPECT_EQ(palette->contentOffset().x, 375);
  EXPECT_TRUE(palette->currentWeek().containsDate(noonOf(1, 20)));
  EXPECT_TRUE(palette->leftWeek().containsDate(noonOf(1, 13)));
  // And back: the week before, its Wednesday again.
  palette->setContentOffset({0, 0});
  palette->reloadWeeksIfNeeded();
  ASSERT_EQ(chosen->dates.size(), 2u);
  EXPECT_EQ(chosen->dates[1], SMCalendar::startOfDay(noonOf(1, 13)));
  // A tap chooses its day; a change of size brings the middle week back, a move does not.
  palette->weekCellSelected(palette->currentWeek(), *palette->currentWeek().cells()[0]);
  EXPECT_EQ(palette->currentDate(), SMCalendar::startOfDay(noonOf(1, 10)));
  palette->setContentOffset({20, 0});
  palette->setFrame({{0, 10}, {375, QMTodayPaletteScrollView::preferredHeight()}});
  EXPECT_EQ(palette->contentOffset().x, 20);
  palette->setFrame({{0, 10}, {414, QMTodayPaletteScrollView::preferredHeight()}});
  EXPECT_EQ(palette->contentOffset().x, 414);
}

namespace {

// How often a chart asked for the series of its stacks.
class StackRequests : public QMInteractiveChartViewObserver {
 public:
  void configureDisplayTypes(const std::vector<healthui::SMDisplayType>&, std::int64_t, std::size_t) override { ++count; }
  int count = 0;
};

}  // namespace

TEST_F(TodayAndListsTest, AUnitChangeToldOffTheMainQueueRedrawsTheChartOnceInTheNewUnit) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(save(*app, driver,
                   {SMSample::quantity("BodyMass", 70, "kg", kToday - 2 * 86400, kToday - 2 * 86400),
                    SMSample::quantity("BodyMass", 80, "kg", kToday - 86400, kToday - 86400)}));
  auto chart = std::make_shared<QMInteractiveChartViewController>(std::vector<std::vector<healthui::SMDisplayType>>{{type(22)}},
                                                                   app->profile(), std::nullopt, 0);
  auto requests = std::make_shared<StackRequests>();
  chart->addChartViewObserver(requests);
  app->tabBarController()->presentViewController(chart, false);
  driver.finishTransitions();
  chart->selectTimeScope(2);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return chart->dataSettled(); }, 30));
  EXPECT_EQ(chart->selectedSeriesText(), "Weight (kg)");
  EXPECT_NE(chart->currentValueView()->text().find("kg"), std::string::npos) << chart->currentValueView()->text();
  const auto kilograms = chart->graphView()->yAxisLabelsForStack(0);
  EXPECT_LE(chart->graphView()->yRangeForStack(0).second, 100);

  // The preference told from another thread: the chart follows on the main queue only.
  const int before = requests->count;
  std::thread([&] { app->profile()->unitController().setUnitForDisplayType("lb", type(22)); }).join();
  EXPECT_EQ(requests->count, before);
  ASSERT_TRUE(driver.runUntil([&] { return chart->selectedSeriesText() == "Weight (lb)" && chart->dataSettled(); }, 30));
  driver.runUntilIdle();
  EXPECT_EQ(requests->count, before + 1);  // one redraw for the one change
  EXPECT_NE(chart->currentValueView()->text().find("lb"), std::string::npos) << chart->currentValueView()->text();
  EXPECT_EQ(chart->currentValueView()->text().find("kg"), std::string::npos) << chart->currentValueView()->text();
  EXPECT_NE(chart->graphView()->yAxisLabelsForStack(0), kilograms);
  EXPECT_GT(chart->graphView()->yRangeForStack(0).second, 80 * 2.2);  // 80 kg is about 176 lb
  app->tabBarController()->dismissViewControllerAnimated(false);
  driver.finishTransitions();
}

TEST_F(TodayAndListsTest, AChartWhoseServiceIsKilledMidScrollFetchesAgainOnceItIsBackAndShowsNoStaleSelection) {
  // Started by the test, so that it can kill it; the bus starts the next one on demand.
  // Its reads answer late, so that the one a drag makes is still under way when it dies.
  setServiceSetting("CollectionDelay", Value(2.0));
  platform::testing::ChildProcess service;
  ASSERT_TRUE(service.start({HEALTH_SERVICE_PATH}));
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto chart = openStepsChart(*app, driver);
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->timeScope(), 3);  // today's hours
  ASSERT_TRUE(driver.runUntil([&] { return chart->dataSettled(); }, 30));
  auto graph = chart->graphView();
  const auto plot = graph->plotRectForStack(0);
  ASSERT_TRUE(graph->selectAt({graph->xForDate(kToday + 3 * 3600 + 1800), plot.origin.y + plot.size.height / 2}));
  ASSERT_FALSE(chart->selectedItems().empty());
  const auto shown = graph->effectiveVisibleRangeActive();

  // The user drags a week back and the service dies under the read it makes.
  graph->panBy(plot.size.width * 7);
  driver.runUntilIdle();
  EXPECT_LT(graph->effectiveVisibleRangeActive().start, shown.start);
  ASSERT_FALSE(graph->seriesLoaded());  // its weeks are still being read
  ::kill(service.pid(), SIGKILL);
  EXPECT_EQ(service.wait(), -1);
  setServiceSetting("CollectionDelay", Value());
  EXPECT_FALSE(graph->selection());  // nothing of the week it left stays picked out
  // A failed read waits its back-off and is made again, to the service the bus starts next.
  bool settled = false;
  for (int second = 0; second < 40 && !settled; ++second) {
    settled = driver.runUntil([&] { return chart->dataSettled() && !graph->stacks()[0][0]->visiblePoints().empty(); }, 3);
    if (!settled) driver.advance(1.0);
  }
  ASSERT_TRUE(settled);
  EXPECT_EQ(graph->stacks()[0][0]->visiblePoints().size(), 24u);
  EXPECT_FALSE(graph->selection());
  EXPECT_TRUE(chart->selectedItems().empty() || chart->annotationView()->isHidden());
  EXPECT_NE(chart->currentValueView()->text().find("Total"), std::string::npos) << chart->currentValueView()->text();
}

TEST_F(TodayAndListsTest, StepsAnotherProcessAddsInsideTheVisibleRangeRedrawTheChartAtEveryScope) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto chart = openStepsChart(*app, driver);
  ASSERT_TRUE(chart);
  auto shownSum = [&] {
    double sum = 0;
    for (const auto& p : chart->graphView()->stacks().at(0).at(0)->visiblePoints()) sum += p.y;
    return sum;
  };
  // Each scope's chart takes the new steps from the cache's blocks the sample invalidated,
  // without being opened again; a year's months average their days, so they only grow.
  long minute = 5;
  for (const std::int64_t scope : {3, 2, 1, 0}) {
    SCOPED_TRACE(scope);
    chart->selectTimeScope(scope);
    driver.finishTransitions();
    ASSERT_TRUE(driver.runUntil([&] { return chart->dataSettled(); }, 30));
    const double before = shownSum();
    const long at = static_cast<long>(kToday) + 2 * 3600 + 60 * minute++;
    ASSERT_FALSE(run(kTool + " add StepCount 1000 count --start " + std::to_string(at) + " --end " + std::to_string(at + 60)).empty());
    ASSERT_TRUE(driver.runUntil([&] { return chart->dataSettled() && shownSum() > before; }, 30)) << before;
    if (scope != 0) {
      EXPECT_DOUBLE_EQ(shownSum(), before + 1000);
    }
  }
}

}  // namespace today_and_lists

// Viduva's Today tab and all-data lists driven by the runner's driver against
// health-service on a private bus: day pages by section, dates by swipe and calendar,
// stale answers, restoration, lists paged and deleted from (refused and cut-short
// deletions included), and the parts without a store (pairing, the loading row, windows).
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "apps/Viduva/ViewControllers/Calendar/QMTodayMonthViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ui/UIFeedbackGenerator.h"
#include "platform/ui/testing/Driver.h"
#include "platform/testing/ChildProcess.h"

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

class TodayAndListsTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    QMAppDelegate::registerClass();
  }
  std::shared_ptr<QMAppDelegate> launch(ui::testing::AppDriver& driver) {
    driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
    auto app = QMAppDelegate::shared();
    EXPECT_TRUE(app);
    return app;
  }
  void setServiceSetting(const std::string& key, Value value) {
    const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    const bool written = UserDefaults::shared().setAppValue(key, std::move(value), health::kSMHealthServiceName).ok();
    ::setenv("DEVICE_ROOT", own.c_str(), 1);
    ASSERT_TRUE(written);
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
  static bool settled(QMDataListViewController& list) {
    auto* paged = dynamic_cast<QMSampleListDataProvider*>(list.dataProvider().get());
    return list.reloads() > 0 && !list.isSpinning() && (!paged || !paged->isFetching());
  }
};

std::vector<SMSample> hourlySteps(int count, double lastEnd) {
  std::vector<SMSample> out;
  for (int i = 0; i < count; ++i) {
    const double end = lastEnd - 3600.0 * i;
    out.push_back(SMSample::quantity("StepCount", 100 + i, "count", end - 600, end));
  }
  return out;
}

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

  // A swipe to the right is yesterday; nothing after today is offered.
  ASSERT_TRUE(driver.swipe("id:today-date", ui::testing::SwipeDirection::Right));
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

TEST_F(TodayAndListsTest, ARelaunchComesBackToTheDateAndTheDetail) {
  Data saved;
  {
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    ASSERT_TRUE(save(*app, driver, {SMSample::quantity("StepCount", 420, "count", kToday - 86400 + 3600, kToday - 86400 + 4000)}));
    ASSERT_TRUE(driver.selectTab("Today"));
    auto today = QMTodayViewController::current();
    ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today); }, 30));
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
  const auto path = files::devicePath(kQMSavedStatePath);
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(files::writeAtomically(path, saved, files::DataProtection::None).ok());
  auto app = launch(driver);
  driver.finishTransitions();
  // The detail is on top: the Today screen under it has not been shown yet.
  auto* nav = dynamic_cast<ui::UINavigationController*>(app->tabBarController()->viewControllers().front().get());
  ASSERT_TRUE(nav);
  auto today = std::dynamic_pointer_cast<QMTodayViewController>(nav->viewControllers().front());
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
  setServiceSetting("DeleteCrashAfter", Value(std::int64_t{100}));
  list->setEditing(true, false);
  list->deleteAllButtonTapped();
  driver.finishTransitions();
  ASSERT_TRUE(driver.pickAlertAction("Delete All"));
  driver.finishTransitions();
  driver.runUntilIdle();
  EXPECT_EQ(provider->samples().size(), 0u);
  ASSERT_TRUE(driver.runUntil([&] { return settled(*list) && provider->samples().size() == 200; }, 60));
  setServiceSetting("DeleteCrashAfter", Value(std::int64_t{0}));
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

TEST(TodayModelTest, SectionsFollowCategoriesAndTheStatisticsWindowNeverLiesAhead) {
  struct Case {
    long displayType;
    long section;
  } cases[] = {{6, kQMTodaySectionHeart}, {8, kQMTodaySectionFitness}, {13, kQMTodaySectionVitals},
               {22, kQMTodaySectionBody}, {58, kQMTodaySectionSleep},  {90, kQMTodaySectionMindfulness},
               {72, kQMTodaySectionFitness}};
  for (const Case& c : cases)
    EXPECT_EQ(QMTodaySectionForCategory(QMCategoryOfDisplayType(type(c.displayType))), c.section) << c.displayType;
  // In January a month back is December of the year before.
  const double january = kNow, start = QMStatisticsListDataProvider::partialWindowStart(january);
  EXPECT_LT(start, january);
  EXPECT_EQ(SMCalendar::year(start), 2026);
  EXPECT_EQ(SMCalendar::month(start), 12);
  EXPECT_EQ(SMCalendar::dayOfMonth(start), 15);
}

TEST_F(TodayAndListsTest, ARowOpensItsInteractiveChartWhereAPressShowsTheAnnotationWithOneHaptic) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(save(*app, driver, hourlySteps(30, kNow - 60)));
  ASSERT_TRUE(driver.selectTab("Today"));
  auto today = QMTodayViewController::current();
  ASSERT_TRUE(driver.runUntil([&] { return todayLoaded(today); }, 30));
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
  chart->selectTimeScope(2);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return chart->dataSettled(); }, 30));
  EXPECT_EQ(chart->currentTimeView()->currentTimeString(), "10–16 Jan 2027");
  EXPECT_EQ(app->profile()->selectedTimeScopeController().selectedTimeScope(), 2);
  EXPECT_NE(chart->currentValueView()->text().find("Total"), std::string::npos) << chart->currentValueView()->text();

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

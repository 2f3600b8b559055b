// The activity ring cell: its renderer's bands and completions, the chart that shows only
// its own renderer's pictures, the single ring, the row model that feeds the cell as its
// three sources, and the Data tab's activity row over health-service's store.
#include <gtest/gtest.h>

#include <deque>

#include "apps/Viduva/Charts/QMChartDateText.h"
#include "apps/Viduva/Models/Data/QMDateRanges.h"
#include "apps/Viduva/Models/QMDashboardChartItem.h"
#include "apps/Viduva/ViewControllers/Today/QMActivityRingTableViewCell.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/app/QMScreens.h"
#include "apps/Viduva/tests/QMAppFixture.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/bundle/Localization.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/notify/Notify.h"
#include "platform/ui/testing/Driver.h"

namespace activity_ring_cell {

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
using health::SMActivitySummary;
using health::SMSample;
using healthui::SMCalendar;

namespace {

constexpr double kNow = 1'800'000'000;  // the runner's clock
const double kToday = SMCalendar::startOfDay(kNow);

SMActivitySummary day(double energy, double energyGoal, double exercise = 0, double stand = 0) {
  SMActivitySummary s;
  s.activeEnergy = energy;
  s.activeEnergyGoal = energyGoal;
  s.exerciseMinutes = exercise;
  s.exerciseGoal = 30;
  s.standHours = stand;
  s.standGoal = 12;
  return s;
}

class FakeSource : public QMActivitySummaryChartRendererDataSource {
 public:
  bool loading = false;
  std::int64_t scope = 2;
  std::vector<QMActivitySummaryChartPointSet> points;
  bool activitySummaryDataSourceIsLoadingForRenderer(QMActivitySummaryChartRenderer&) override { return loading; }
  std::vector<QMActivitySummaryChartPointSet> activitySummaryChartPointsForRenderer(QMActivitySummaryChartRenderer&) override {
    return points;
  }
  std::int64_t activitySummaryTimeScopeForRenderer(QMActivitySummaryChartRenderer&) override { return scope; }
};

class NoDataDelegate : public QMActivitySummaryChartDelegate {
 public:
  std::vector<bool> told;
  void activitySummaryChartDidToggleNoDataVisibility(QMActivitySummaryChart&, bool visible) override {
    told.push_back(visible);
  }
};

struct Rendering {
  std::shared_ptr<dispatch::Queue> client = dispatch::Queue::serial("test.activity-renderer");
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<QMActivitySummaryChartRenderer> renderer = QMActivitySummaryChartRenderer::create(client, source);
  std::deque<std::function<void()>> jobs;
  Rendering() {
    renderer->setJobRunner([this](std::function<void()> job) { jobs.push_back(std::move(job)); });
    renderer->setMinXValue(0);
    renderer->setMaxXValue(100);
  }
  void runJobs() {
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
    }
    client->sync({});
  }
  // One render of the size; what each completion gave.
  std::vector<std::pair<bool, bool>> render(ui::CGSize size) {
    std::vector<std::pair<bool, bool>> got;  // (image, finished)
    renderer->renderChart(size, 10, 6, 1, [&](std::shared_ptr<ui::UIImage> image, bool finished) {
      got.emplace_back(image != nullptr, finished);
    });
    runJobs();
    return got;
  }
};

}  // namespace

TEST(ActivitySummaryRendererTest, EveryRequestCompletesOnceAndNoDataOnlyOnceLoadingHasEnded) {
  struct Case {
    const char* what;
    bool loading;
    bool withPoints;
    ui::CGSize size;
    bool image, finished;
  } cases[] = {
      {"still loading", true, true, {100, 150}, false, false},
      {"no points", false, false, {100, 150}, false, true},
      {"zero width", false, true, {0, 150}, false, true},
      {"negative height", false, true, {100, -1}, false, true},
      {"points and a size", false, true, {100, 150}, true, true},
  };
  for (const Case& c : cases) {
    Rendering r;
    r.source->loading = c.loading;
    if (c.withPoints) r.source->points = {QMActivitySummaryChartPointSet::make(50, day(100, 300, 10, 4))};
    const auto got = r.render(c.size);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].first, c.image) << c.what;
    EXPECT_EQ(got[0].second, c.finished) << c.what;
  }
  // A released source reads as no points and not loading: the no-data state.
  Rendering r;
  r.source.reset();
  const auto got = r.render({100, 150});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::make_pair(false, true));
}

TEST(ActivitySummaryRendererTest, BandMaximaCountTheGoalsAndOnlyTheYearLeavesTheGoalBarsOut) {
  Rendering r;
  r.source->points = {QMActivitySummaryChartPointSet::make(50, day(120, 400, 45, 0))};
  ASSERT_EQ(r.render({100, 150}), (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_EQ(r.renderer->maxValue(0), 400);  // the goal, above the day's value
  EXPECT_EQ(r.renderer->maxValue(1), 45);   // the value, above its goal
  EXPECT_EQ(r.renderer->maxValue(2), 12);
  EXPECT_FALSE(r.renderer->minValue(0).has_value());
  EXPECT_TRUE(r.renderer->dataGroupLoaded());

  // Stand: nothing stood, a goal of 12. Halfway up its band (the bottom third, below its
  // top padding) only the goal bar can show.
  const int x = 50, standMiddle = 100 + (10 + 44) / 2;
  auto week = r.renderer->cachedImage();
  ASSERT_TRUE(week);
  EXPECT_GT(week->pixelAt(x, standMiddle).alpha, 0.2);
  EXPECT_LT(week->pixelAt(x, standMiddle).alpha, 0.6);  // translucent, behind the value bars
  r.source->scope = 0;
  r.render({100, 150});
  auto year = r.renderer->cachedImage();
  ASSERT_TRUE(year);
  EXPECT_NE(year, week);
  EXPECT_EQ(year->pixelAt(x, standMiddle).alpha, 0);
  // The move value bar is drawn in both.
  EXPECT_GT(year->pixelAt(x, 40).alpha, 0.9);
}

TEST(ActivitySummaryRendererTest, ARenderDrawsWithTheInsetsOfItsRequest) {
  Rendering r;
  r.source->points = {QMActivitySummaryChartPointSet::make(50, day(300, 300))};
  std::shared_ptr<ui::UIImage> image;
  r.renderer->renderChart({100, 150}, 10, 6, 1, [&](std::shared_ptr<ui::UIImage> i, bool) { image = i; });
  // The owner moves on to another scope's insets before the job has drawn.
  r.renderer->setChartInsets({0, 80, 0, 0});
  r.runJobs();
  ASSERT_TRUE(image);
  EXPECT_GT(image->pixelAt(50, 30).alpha, 0.9);
  EXPECT_EQ(image->pixelAt(90, 30).alpha, 0);
}

TEST(ActivitySummaryRendererTest, TheChartShowsOnlyItsOwnRenderersPicturesAndTellsNoDataOnce) {
  Rendering first, second;
  first.source->points = second.source->points = {QMActivitySummaryChartPointSet::make(50, day(100, 200))};
  auto chart = std::make_shared<QMActivitySummaryChart>();
  chart->setFrame({{0, 0}, {100, 150}});
  auto delegate = std::make_shared<NoDataDelegate>();
  chart->delegate = delegate;
  chart->setChartRenderer(first.renderer);
  chart->reloadData(false);
  // The first renderer's picture arrives after the chart moved on to the second.
  chart->setChartRenderer(second.renderer);
  first.runJobs();
  EXPECT_FALSE(chart->image());
  EXPECT_TRUE(delegate->told.empty());
  chart->reloadData(false);
  second.runJobs();
  ASSERT_TRUE(chart->image());
  EXPECT_EQ(delegate->told, std::vector<bool>{false});
  // With nothing to draw, the delegate hears no data once, and the old picture goes.
  second.source->points.clear();
  chart->reloadData(false);
  second.runJobs();
  EXPECT_FALSE(chart->image());
  EXPECT_EQ(delegate->told, (std::vector<bool>{false, true}));
}

TEST(SingleRingViewTest, ATypeShowsItsOwnCompletionAndOthersNoRing) {
  const SMActivitySummary beyond = day(600, 400, 15, 6);
  struct Case {
    unsigned type;
    std::optional<SMActivitySummary> summary;
    std::optional<double> percentage;
  } cases[] = {
      {1, beyond, 1.5},  // past the goal: passed on above 1
      {2, beyond, 0.5},
      {3, beyond, 0.5},
      {1, std::nullopt, std::nullopt},
      {7, beyond, std::nullopt},
  };
  for (const Case& c : cases) {
    QMSingleRingView view(c.type);
    view.setFrame({{0, 0}, {29, 29}});
    view.setActivitySummary(c.summary);
    EXPECT_EQ(view.percentage(), c.percentage) << c.type;
    if (c.type > 3) {
      EXPECT_FALSE(view.imageView());
      EXPECT_TRUE(view.ringView()->groups().empty());
    } else {
      ASSERT_EQ(view.ringView()->groups().size(), 1u);
      EXPECT_EQ(view.ringView()->groups()[0].empty, !c.percentage.has_value());
    }
  }
}

namespace {

using platform::health::SMSample;

class ActivityRowTest : public QMAppInProcessTest {
 protected:
  // Active energy burned from `start` to `end`, as the health tool adds it.
  void addEnergy(double kcal, double start, double end) {
    addSample(SMSample::quantity("ActiveEnergyBurned", kcal, "kcal", start, end));
  }
  static healthui::SMDisplayType activityType() {
    healthui::SMDisplayType t;
    t.sampleType = "ActivitySummary";
    t.displayName = "Activity";
    return t;
  }
  // The app launched at the week scope with Health Data's stored types shown: their
  // activity row, once settled (null, with a failure, where it does not come).
  std::shared_ptr<QMActivityRingTableViewCell> openWeekActivityRow(ui::testing::AppDriver& driver,
                                                                   std::shared_ptr<QMAppDelegate>& app) {
    app = launch(driver);
    EXPECT_TRUE(app);
    if (!app) return nullptr;
    app->profile()->selectedTimeScopeController().setSelectedTimeScope(2);
    EXPECT_TRUE(driver.selectTab("Health Data"));
    EXPECT_TRUE(app->showStoredTypes());
    driver.finishTransitions();
    auto screen = QMStoredTypesViewController::current();
    EXPECT_TRUE(screen);
    auto cell = screen ? screen->activityRingCell() : nullptr;
    EXPECT_TRUE(cell);
    if (!cell) return nullptr;
    EXPECT_TRUE(driver.runUntil([&] { return cell->isSettled(); }, 30)) << cell->summaryLine();
    return cell;
  }
  static std::shared_ptr<ui::UIImage> somePicture() {
    ui::UIGraphicsBeginImageContextWithOptions({2, 2}, false, 1);
    auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
    ui::UIGraphicsEndImageContext();
    return image;
  }
};

}  // namespace

TEST_F(ActivityRowTest, TheDataTabsActivityRowFollowsTheScopeAndTheStore) {
  // Three days of active energy against a goal of 400, and a little exercise today.
  const double start = static_cast<double>(static_cast<long>(kToday - 2 * 86400));
  ASSERT_NO_FATAL_FAILURE(addSample(SMSample::quantity(platform::health::kSMMoveGoalType, 400, "kcal", start, start)));
  for (int d = 2; d >= 0; --d)
    ASSERT_NO_FATAL_FAILURE(addEnergy(100 + 50 * d, static_cast<double>(static_cast<long>(kToday - d * 86400 + 3600)),
                                      static_cast<double>(static_cast<long>(kToday - d * 86400 + 5400))));
  ui::testing::AppDriver driver;
  std::shared_ptr<QMAppDelegate> app;
  auto cell = openWeekActivityRow(driver, app);
  ASSERT_TRUE(cell && !HasFailure());
  ASSERT_TRUE(driver.runUntil([&] { return !cell->goalLine(0)->isHidden(); }, 10)) << cell->summaryLine();
  // Week: today's figures, the days the store holds as bars, every band's goal line.
  EXPECT_EQ(cell->summaryLine(),
            "scope week | Move 100/400 kcal | Exercise 0/30 min | Stand 0/12 hr | bars 3 | goal lines 400 30 12");
  EXPECT_TRUE(cell->chartView()->image());

  // The screen's scope reaches the row; the day scope shows the rings instead.
  app->profile()->selectedTimeScopeController().setSelectedTimeScope(1);
  EXPECT_EQ(cell->timeScope(), 1);
  cell->setTimeScope(3);
  ASSERT_TRUE(driver.runUntil([&] { return cell->isSettled(); }, 10));
  EXPECT_EQ(cell->summaryLine(), "scope day | Move 100/400 kcal | Exercise 0/30 min | Stand 0/12 hr | rings 0.25 0.00 0.00");
  EXPECT_TRUE(cell->goalLine(0)->isHidden());

  // Energy added elsewhere reaches the rings through the provider's query.
  ASSERT_NO_FATAL_FAILURE(addEnergy(100, static_cast<double>(static_cast<long>(kToday + 6000)),
                                    static_cast<double>(static_cast<long>(kToday + 6600))));
  EXPECT_TRUE(driver.runUntil([&] { return cell->summaryLine().find("Move 200/400 kcal") != std::string::npos; }, 30))
      << cell->summaryLine();
  EXPECT_NE(cell->summaryLine().find("rings 0.50"), std::string::npos);

  // A Data page made again takes the profile's provider from the chart data cache: the same
  // query, already answered, and both rows follow it.
  auto again = std::make_shared<QMStoredTypesViewController>(app->profile());
  again->loadViewIfNeeded();
  auto second = again->activityRingCell();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->chartSource()->activitySummaryProvider(), cell->chartSource()->activitySummaryProvider());
  EXPECT_FALSE(cell->chartSource()->activitySummaryProvider()->activitySummariesAreLoading());
  second->setTimeScope(3);
  ASSERT_TRUE(driver.runUntil([&] { return second->isSettled(); }, 10));
  EXPECT_NE(second->summaryLine().find("Move 200/400 kcal"), std::string::npos) << second->summaryLine();
  ASSERT_NO_FATAL_FAILURE(addEnergy(100, static_cast<double>(static_cast<long>(kToday + 7000)),
                                    static_cast<double>(static_cast<long>(kToday + 7600))));
  EXPECT_TRUE(driver.runUntil([&] {
    return cell->summaryLine().find("Move 300/400") != std::string::npos &&
           second->summaryLine().find("Move 300/400") != std::string::npos;
  }, 30)) << cell->summaryLine() << " / " << second->summaryLine();
  // Today's page reads its day from the same provider, and its card follows it too.
  auto today = QMTodayViewController::current();
  ASSERT_TRUE(today && today->dayPage());
  EXPECT_EQ(today->dayPage()->sharedActivityProvider(), cell->chartSource()->activitySummaryProvider());
  EXPECT_TRUE(driver.runUntil([&] {
    for (const auto& line : today->dayPage()->sectionLines())
      if (line.find("move 300/400 kcal") != std::string::npos) return true;
    return false;
  }, 30));
  again.reset();
  second.reset();

  // The next day the row's today is the new day: its goal, nothing burned yet.
  driver.advance(86400);
  app->profile()->dateCache().dayDidChange();
  // Never settled on the old day: the shared provider may already have moved on with
  // Today's page, and then it shows the new day.
  EXPECT_TRUE(!cell->isSettled() || cell->summaryLine().find("Move 0/400 kcal") != std::string::npos)
      << cell->summaryLine();
  ASSERT_TRUE(driver.runUntil([&] { return cell->isSettled(); }, 30)) << cell->summaryLine();
  EXPECT_EQ(cell->summaryLine(), "scope day | Move 0/400 kcal | Exercise 0/30 min | Stand 0/12 hr | rings 0.00 0.00 0.00");
  cell->setTimeScope(2);
  ASSERT_TRUE(driver.runUntil([&] { return cell->isSettled() && !cell->goalLine(0)->isHidden(); }, 30)) << cell->summaryLine();
  EXPECT_NE(cell->summaryLine().find("bars 4"), std::string::npos) << cell->summaryLine();
}

TEST_F(ActivityRowTest, TheActivityRowModelGivesItsRendererTheRangeOfEachScopeAndDropsItsPictureOnlyWhenItMoves) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  auto profile = app->profile();
  auto item = QMDashboardChartItem::create(activityType(), 2, profile);
  auto renderer = item->activitySummaryRenderer();
  ASSERT_TRUE(renderer);
  ASSERT_TRUE(item->activitySummaryProvider());
  EXPECT_EQ(item->activitySummaryProvider(), QMActivitySummaryProvider::sharedProviderForProfile(profile));
  // Any other type's row has neither.
  auto steps = healthui::SMDisplayTypeController::shared().displayTypeForSampleType(health::kSMStepCountType);
  ASSERT_TRUE(steps);
  auto stepsItem = QMDashboardChartItem::create(*steps, 2, profile);
  EXPECT_FALSE(stepsItem->activitySummaryRenderer());
  EXPECT_FALSE(stepsItem->activitySummaryProvider());

  auto& dates = profile->dateCache();
  const auto picture = somePicture();
  ASSERT_TRUE(picture);
  for (const std::int64_t scope : {2, 1, 0, 2}) {
    renderer->setCachedImage(picture);
    item->updateDateRangeWithDateCache(dates, scope);
    const QMValueRange range = QMGenerateDateRangeForCharts(dates, scope, healthui::SMCalendarDateTransform::None);
    ASSERT_TRUE(range.minValue && range.maxValue);
    EXPECT_EQ(item->startDate(), range.minValue) << scope;
    EXPECT_EQ(item->endDate(), range.maxValue) << scope;
    EXPECT_EQ(renderer->minXValue(), *range.minValue) << scope;
    EXPECT_EQ(renderer->maxXValue(), *range.maxValue) << scope;
    EXPECT_EQ(item->activitySummaryTimeScopeForRenderer(*renderer), scope);
    EXPECT_GT(renderer->chartInsets().left, 0) << scope;
    // The first week is the item's own scope, but its range had not been worked out yet.
    EXPECT_FALSE(renderer->cachedImage()) << scope;
    // The same scope and range again: the picture still holds.
    renderer->setCachedImage(picture);
    item->updateDateRangeWithDateCache(dates, scope);
    EXPECT_EQ(renderer->cachedImage(), picture) << scope;
  }
  // A new day moves the week on.
  const double weekBefore = renderer->minXValue();
  driver.advance(86400);
  dates.dayDidChange();
  item->updateDateRangeWithDateCache(dates, 2);
  EXPECT_EQ(renderer->minXValue(), SMCalendar::addDays(weekBefore, 1));
  EXPECT_FALSE(renderer->cachedImage());
}

TEST_F(ActivityRowTest, TheRowShowsItsChartSourcesRendererAndFollowsOnlyThatSource) {
  const double start = static_cast<double>(static_cast<long>(kToday - 86400));
  ASSERT_NO_FATAL_FAILURE(addSample(SMSample::quantity(platform::health::kSMMoveGoalType, 300, "kcal", start, start)));
  ASSERT_NO_FATAL_FAILURE(addEnergy(120, static_cast<double>(static_cast<long>(kToday + 3600)),
                                    static_cast<double>(static_cast<long>(kToday + 5400))));
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  auto profile = app->profile();
  auto mine = QMDashboardChartItem::create(activityType(), 2, profile);
  auto other = QMDashboardChartItem::create(activityType(), 2, profile);
  auto cell = QMActivityRingTableViewCell::create("ActivityRingTableViewCell", profile);
  cell->setFrame({{0, 0}, {375, QMActivityRingTableViewCell::kPreferredCellHeight}});
  cell->layoutIfNeeded();
  cell->setTimeScope(2);
  cell->setPrimaryValueSource(mine, mine, mine);
  EXPECT_EQ(cell->chartView()->chartRenderer(), mine->activitySummaryRenderer());
  EXPECT_EQ(mine->chartSourceDelegate.lock().get(), static_cast<QMDashboardCellChartSourceDelegate*>(cell.get()));
  // The row's scope reached the renderer through its secondary source.
  const QMValueRange week = QMGenerateDateRangeForCharts(profile->dateCache(), 2, healthui::SMCalendarDateTransform::None);
  EXPECT_EQ(mine->activitySummaryRenderer()->minXValue(), week.minValue);
  ASSERT_TRUE(driver.runUntil([&] { return cell->isSettled() && cell->chartView()->image(); }, 30)) << cell->summaryLine();
  driver.runUntilIdle();
  EXPECT_NE(cell->summaryLine().find("Move 120/300 kcal"), std::string::npos) << cell->summaryLine();

  struct Step {
    const char* what;
    std::function<void()> act;
    std::size_t reloads;  // of the chart, by the step
  } steps[] = {
      {"news of a source the row does not show", [&] { cell->chartSourceDidUpdateHistoricalData(*other); }, 0},
      {"news of its own chart source", [&] { cell->chartSourceDidUpdateHistoricalData(*mine); }, 1},
      {"the same sources again", [&] { cell->setPrimaryValueSource(mine, mine, mine); }, 0},
      {"the same sources, marked by a locale change",
       [&] {
         mine->setLocaleDidChange(true);
         cell->setPrimaryValueSource(mine, mine, mine);
       },
       1},
      {"another row model", [&] { cell->setPrimaryValueSource(other, other, other); }, 1},
      {"news of the row model it had before", [&] { cell->chartSourceDidUpdateHistoricalData(*mine); }, 0},
      {"news of the new one", [&] { cell->chartSourceDidUpdateHistoricalData(*other); }, 1},
  };
  for (const Step& step : steps) {
    const std::size_t before = cell->chartView()->reloads();
    step.act();
    EXPECT_EQ(cell->chartView()->reloads() - before, step.reloads) << step.what;
    driver.runUntilIdle();
  }
  EXPECT_FALSE(mine->localeDidChange());
  EXPECT_EQ(cell->chartView()->chartRenderer(), other->activitySummaryRenderer());
  EXPECT_EQ(other->chartSourceDelegate.lock().get(), static_cast<QMDashboardCellChartSourceDelegate*>(cell.get()));
  ASSERT_TRUE(driver.runUntil([&] { return cell->isSettled() && cell->chartView()->image(); }, 30)) << cell->summaryLine();
  EXPECT_EQ(cell->chartView()->image(), other->activitySummaryRenderer()->cachedImage());
}

// The activity row's chart has its own time axis: per scope the descriptor that spaces its
// dates, over the range of the row's secondary source, each label centred under its date's
// bar (the renderer's range over the width less its insets) on the middle line of the
// gutter below the bands; the hour scope has none, and a locale change has the texts made
// again.
TEST_F(ActivityRowTest, TheChartsTimeAxisLabelsEachScopeUnderItsBarsInTheGutter) {
  const double start = static_cast<double>(static_cast<long>(kToday - 2 * 86400));
  ASSERT_NO_FATAL_FAILURE(addSample(SMSample::quantity(platform::health::kSMMoveGoalType, 400, "kcal", start, start)));
  ASSERT_NO_FATAL_FAILURE(addEnergy(150, static_cast<double>(static_cast<long>(kToday + 3600)),
                                    static_cast<double>(static_cast<long>(kToday + 5400))));
  auto setLocale = [](const std::string& id) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(platform::bundle::kLocaleKey, platform::Value(id), platform::bundle::kGlobalPreferencesDomain)
                    .ok());
    ASSERT_EQ(platform::notify::post(platform::bundle::kCurrentLocaleDidChangeNotification), platform::notify::StatusCode::Ok);
  };
  ASSERT_NO_FATAL_FAILURE(setLocale("en_US"));
  ui::testing::AppDriver driver;
  std::shared_ptr<QMAppDelegate> app;
  auto cell = openWeekActivityRow(driver, app);
  ASSERT_TRUE(cell && !HasFailure());
  auto chart = cell->chartView();
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& l : chart->xAxisLabels()) out.push_back(l->text());
    return out;
  };

  struct Case {
    std::int64_t scope;
    const char* what;
    std::int64_t dayOffset;  // of a month descriptor; 0 for another kind
    bool year;
  } cases[] = {
      {2, "week", 1, false},
      {1, "month", 7, false},
      {0, "year", 0, true},
  };
  for (const Case& c : cases) {
    app->profile()->selectedTimeScopeController().setSelectedTimeScope(c.scope);
    ASSERT_TRUE(driver.runUntil([&] { return cell->isSettled() && cell->timeScope() == c.scope; }, 30)) << c.what;
    cell->layoutIfNeeded();
    QMAxisDescriptor* axis = chart->xAxisDescriptor();
    ASSERT_TRUE(axis) << c.what;
    if (c.dayOffset) {
      auto* month = dynamic_cast<QMMonthAxisDescriptor*>(axis);
      ASSERT_TRUE(month) << c.what;
      EXPECT_EQ(month->dayOffset(), c.dayOffset) << c.what;
      EXPECT_EQ(month->monthMarkerUnit(), QMCalendarUnit::Month) << c.what;
    }
    if (c.year) {
      EXPECT_TRUE(dynamic_cast<QMYearAxisDescriptor*>(axis)) << c.what;
    }
    EXPECT_EQ(axis->minValue(), cell->secondaryValueSource()->startDate()) << c.what;
    EXPECT_EQ(axis->maxValue(), cell->secondaryValueSource()->endDate()) << c.what;
    const auto* labels = axis->axisLabels();
    ASSERT_TRUE(labels && !labels->empty()) << c.what;
    ASSERT_EQ(chart->xAxisLabels().size(), labels->size()) << c.what;

    const auto renderer = chart->chartRenderer();
    ASSERT_TRUE(renderer);
    const ui::CGRect b = chart->bounds();
    EXPECT_EQ(chart->chartCanvasBounds().size.height, b.size.height - chart->xAxisGutterHeight()) << c.what;
    const double left = renderer->chartInsets().left, width = b.size.width - left - renderer->chartInsets().right;
    for (std::size_t i = 0; i < labels->size(); ++i) {
      const auto& view = chart->xAxisLabels()[i];
      const QMAxisLabel& label = (*labels)[i];
      EXPECT_EQ(view->text(), label.text) << c.what << " " << i;
      EXPECT_EQ(view->font().pointSize(), 10) << c.what;
      const ui::CGRect f = view->frame();
      const double place =
          left + width * (label.location - renderer->minXValue()) / (renderer->maxXValue() - renderer->minXValue());
      EXPECT_NEAR(f.origin.x + f.size.width / 2, place, 1) << c.what << " " << label.text;
      EXPECT_NEAR(f.origin.y + f.size.height / 2, b.size.height - chart->xAxisGutterHeight() / 2, 1) << c.what;
      EXPECT_GE(f.origin.y, chart->chartCanvasBounds().size.height) << c.what << ": a label over the stand band";
    }
    if (c.scope == 2) {
      // The week reads as day numbers, the first with its month.
      ASSERT_EQ(labels->size(), 7u);
      const double first = labels->front().location;
      EXPECT_EQ(texts().front(), QMChartAbbreviatedMonth(first, {"en", "US"}) + " " + std::to_string(SMCalendar::dayOfMonth(first)));
      for (std::size_t i = 1; i < labels->size(); ++i)
        if (SMCalendar::dayOfMonth((*labels)[i].location) != 1) {
          EXPECT_EQ(texts()[i], std::to_string(SMCalendar::dayOfMonth((*labels)[i].location)));
        }
    }
  }

  // A locale change, with the row on screen at the week, has the texts made in the new
  // locale.
  app->profile()->selectedTimeScopeController().setSelectedTimeScope(2);
  ASSERT_TRUE(driver.runUntil([&] { return cell->isSettled() && cell->timeScope() == 2; }, 30));
  cell->layoutIfNeeded();
  ASSERT_TRUE(chart->xAxisDescriptor() && chart->xAxisDescriptor()->axisLabels());
  const double first = chart->xAxisDescriptor()->axisLabels()->front().location;
  const std::string german =
      std::to_string(SMCalendar::dayOfMonth(first)) + ". " + QMChartAbbreviatedMonth(first, {"de", "DE"});
  ASSERT_NO_FATAL_FAILURE(setLocale("de_DE"));
  ASSERT_TRUE(driver.runUntil([&] {
    // The screen draws as the app's run loop would between turns.
    driver.window()->layoutIfNeeded();
    cell->layoutIfNeeded();
    return !texts().empty() && texts().front() == german;
  })) << (texts().empty() ? std::string("no labels") : texts().front());

  // The hour scope has no axis: the gutter is left empty.
  cell->setTimeScope(4);
  cell->layoutIfNeeded();
  EXPECT_FALSE(chart->xAxisDescriptor());
  EXPECT_TRUE(chart->xAxisLabels().empty());
  ASSERT_NO_FATAL_FAILURE(setLocale("en_US"));
}

}  // namespace activity_ring_cell

// The heart and sleep rooms as the user reaches them: Viduva driven by the runner's driver
// against health-service on a private bus, over samples the health tool wrote.
#include <gtest/gtest.h>

#include <fstream>

#include "apps/Viduva/ViewControllers/RaveruRata/QMFixedChartViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRateSessionListViewController.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRoomViewController.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMSleepRoomViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/ScreenCheck.h"

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;

namespace {

constexpr long kToday = 1799971200;  // the runner's day: 2027-01-15, its clock at 08:00 UTC
const std::string kTool = HEALTH_TOOL_PATH;

class RoomsProcessTest : public QMAppProcessTest {
 protected:
  void SetUp() override {
    QMAppProcessTest::SetUp();
    const std::string fixture = bus_.deviceRoot() + "/rooms.json";
    std::ofstream out(fixture);
    auto at = [](long offset) { return std::to_string(kToday + offset); };
    out << "{\"samples\": ["
        << "{\"type\": \"Workout\", \"kind\": \"workout\", \"value\": 1800, \"start\": " << at(6 * 3600) << ", \"end\": "
        << at(6 * 3600 + 1800) << ", \"device\": \"Wrist1,1\", \"metadata\": {\"_ActivityType\": \"37\"}},"
        << "{\"type\": \"Workout\", \"kind\": \"workout\", \"value\": 300, \"start\": " << at(3 * 3600) << ", \"end\": "
        << at(3 * 3600 + 300) << ", \"device\": \"Wrist1,1\", \"metadata\": {\"_ActivityType\": \"52\"}},"
        << "{\"type\": \"HeartRate\", \"value\": 122, \"unit\": \"count/min\", \"start\": " << at(6 * 3600 + 60) << "},"
        << "{\"type\": \"HeartRate\", \"value\": 151, \"unit\": \"count/min\", \"start\": " << at(6 * 3600 + 900) << "},"
        << "{\"type\": \"HeartRate\", \"value\": 58, \"unit\": \"count/min\", \"start\": " << at(5 * 3600) << "},"
        // A reading stored without a unit holds no quantity: no range takes its 0.
        << "{\"type\": \"HeartRate\", \"start\": " << at(6 * 3600 + 600) << "},"
        << "{\"type\": \"SleepAnalysis\", \"kind\": \"category\", \"categoryValue\": 0, \"value\": 0, \"start\": " << at(-3600)
        << ", \"end\": " << at(7 * 3600) << "},"
        << "{\"type\": \"SleepAnalysis\", \"kind\": \"category\", \"categoryValue\": 1, \"value\": 0, \"start\": " << at(-1800)
        << ", \"end\": " << at(6 * 3600) << "}]}";
    out.close();
    ASSERT_NE(platform::testing::commandOutput(kTool + " load " + fixture).find("stored 8"), std::string::npos);
  }
};

TEST_F(RoomsProcessTest, TheHeartRoomShowsEachContextsRangeListsItsSessionsAndKeepsItemsOnAFailedQuery) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto room = openHeartRoom(driver);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->currentHeartChartTimeScope(), 3);
  const std::vector<std::string> day{"Heart Rate 58–151 BPM (overlaid)", "Breathe No Data", "Workout 122–151 BPM",
                                     "Walking Heart Rate Average No Data", "Resting Heart Rate No Data",
                                     "Stationary Discordance No Data"};
  EXPECT_EQ(room->contextLines(), day);
  // The chart over its items: the row is as high as both, and the chart keeps its minimum
  // height whatever the items take.
  auto contextChart = room->contextChartViewController();
  ASSERT_TRUE(contextChart);
  const double chartHeight = room->chart()->minimumHeightForChart();
  EXPECT_EQ(contextChart->preferredHeight(), chartHeight + room->contextView()->preferredHeight());
  EXPECT_EQ(room->chart()->parentViewController(), contextChart.get());
  contextChart->view()->setFrame({{0, 0}, {375, contextChart->preferredHeight()}});
  contextChart->view()->layoutIfNeeded();
  EXPECT_EQ(room->chart()->view()->frame().size.height, chartHeight);
  EXPECT_EQ(room->contextView()->frame().origin.y, chartHeight);

  room->contextViewDidSelectItemAtIndex(2);
  ASSERT_TRUE(driver.runUntil([&] { return !room->overlayPending(); }, 30));
  EXPECT_EQ(room->chart()->overlayContext(), 2);
  // The selected context's info button still shows beside its coloured row: the screen's
  // picture has every context's "i" where its views put it.
  ASSERT_TRUE(driver.scroll("id:heart-contexts", 400));
  driver.finishTransitions();
  for (const auto& problem : ui::testing::screenProblems(*driver.window(), *driver.snapshot()))
    EXPECT_NE(problem, "not seen: i") << "an info button draws in the page's colour";
  ASSERT_NE(driver.find("id:heart-context-info-2"), nullptr);
  EXPECT_EQ(room->chart()->overlayPeriods().size(), 2u);  // both of the day's workouts
  // The workouts' readings drawn as ranges of their own, and only they can be selected.
  auto chart = room->chart();
  auto overlaid = [&] {
    std::vector<std::pair<double, double>> ranges;
    std::vector<bool> selectable;  // heart rate's, then the overlay's
    for (const auto& s : chart->graphView()->stacks().at(0)) {
      selectable.push_back(s->allowsSelection);
      if (chart->overlayDisplayType() && s->displayType().identifier == chart->overlayDisplayType()->identifier)
        for (const auto& p : s->visiblePoints()) ranges.emplace_back(p.minY.value_or(-1), p.maxY.value_or(-1));
    }
    return std::make_pair(ranges, selectable);
  };
  ASSERT_TRUE(chart->overlayIsDistribution());
  ASSERT_TRUE(driver.runUntil([&] { return chart->dataSettled(); }, 30));
  using Ranges = std::vector<std::pair<double, double>>;
  EXPECT_EQ(overlaid().first, (Ranges{{122, 151}}));  // the 05:00 reading is outside every workout
  EXPECT_EQ(overlaid().second, (std::vector<bool>{false, true}));
  // The same context again leaves one overlay; the resting context swaps it for a line.
  room->contextViewDidSelectItemAtIndex(2);
  ASSERT_TRUE(driver.runUntil([&] { return !room->overlayPending() && chart->dataSettled(); }, 30));
  EXPECT_EQ(chart->currentDisplayTypesForStackOffset(0).size(), 2u);
  EXPECT_EQ(overlaid().first, (Ranges{{122, 151}}));
  room->contextViewDidSelectItemAtIndex(4);
  ASSERT_TRUE(driver.runUntil([&] { return !room->overlayPending() && chart->dataSettled(); }, 30));
  EXPECT_FALSE(chart->overlayIsDistribution());
  EXPECT_EQ(chart->currentDisplayTypesForStackOffset(0).size(), 2u);
  EXPECT_TRUE(overlaid().first.empty());
  room->contextViewDidSelectItemAtIndex(0);
  ASSERT_TRUE(driver.runUntil([&] { return !room->overlayPending() && chart->dataSettled(); }, 30));
  EXPECT_EQ(overlaid().second, (std::vector<bool>{true}));  // heart rate alone is selectable again
  room->contextViewDidSelectItemAtIndex(2);
  ASSERT_TRUE(driver.runUntil([&] { return !room->overlayPending(); }, 30));

  auto list = std::dynamic_pointer_cast<QMHeartRateSessionListViewController>(room->contextViewDidTapOnInfoButtonAtIndex(2));
  ASSERT_TRUE(list);
  ASSERT_TRUE(driver.runUntil([&] { return list->sessionsReturned() && list->activeDataQueries() == 0; }, 60));
  ASSERT_EQ(list->sessions().size(), 2u);
  EXPECT_EQ(list->sessions()[0].heartRateRange(), "No Data");  // the short walk had no readings
  EXPECT_EQ(list->sessions()[1].heartRateRange(), "122–151 BPM");
  EXPECT_EQ(list->sessions()[1].sessionDetail(), "Running");
  // The run on a chart of its own half hour, over its times; nothing there can be picked.
  auto fixed = std::dynamic_pointer_cast<QMFixedChartViewController>(list->pushControllerForSession(1));
  ASSERT_TRUE(fixed);
  driver.finishTransitions();
  auto& details = fixed->tableView();
  EXPECT_EQ(details.numberOfSections(), 2);
  ASSERT_EQ(fixed->metadataRows().size(), 2u);  // the activity type's own key is not a row
  EXPECT_EQ(fixed->metadataRows()[0].first, "Start");
  EXPECT_EQ(fixed->metadataRows()[1].second, QMFormattedStringForDate(static_cast<double>(kToday + 6 * 3600 + 1800)));
  EXPECT_FALSE(fixed->tableViewShouldHighlightRowAtIndexPath(details, {1, 0}));
  EXPECT_FALSE(fixed->tableViewWillSelectRowAtIndexPath(details, {0, 0}));
  EXPECT_EQ(fixed->tableViewHeightForHeaderInSection(details, 1), 0.5);
  EXPECT_EQ(fixed->applyTransitionActivity({}), fixed.get());
  EXPECT_EQ(fixed->chartController()->parentViewController(), fixed.get());
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();
  if (auto* nav = room->navigationController()) nav->popViewControllerAnimated(false);
  driver.finishTransitions();

  // A query that fails leaves what the room showed.
  setServiceSetting("HeartContextsError", Value("the store is busy"));
  const std::size_t answered = room->queriesAnswered();
  room->didUpdateVisibleValueRange({static_cast<double>(kToday) - 86400, static_cast<double>(kToday)}, 2);
  ASSERT_TRUE(driver.runUntil([&] { return room->queriesAnswered() > answered; }, 30));
  EXPECT_EQ(room->heartRateContextItems().size(), 6u);
  EXPECT_EQ(room->heartRateContextItems()[2].value, "122–151");
  // A scroll that has not settled asks for nothing.
  room->didUpdateVisibleValueRange({static_cast<double>(kToday) - 172800, static_cast<double>(kToday)}, 1);
  EXPECT_EQ(room->queriesStarted(), room->queriesAnswered());
}

TEST_F(RoomsProcessTest, TheSleepRoomShowsTheNightsDetailOnlyAtTheDay) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Health Data"));
  ASSERT_TRUE(driver.tap("id:category-tile-5"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return driver.find("id:category-row-58") != nullptr; }, 60));
  ASSERT_TRUE(driver.tap("id:category-row-58"));
  driver.finishTransitions();
  auto room = QMSleepRoomViewController::current();
  ASSERT_TRUE(room);
  EXPECT_EQ(room->tableView().numberOfSections(), 3);
  EXPECT_EQ(room->tableView().numberOfRowsInSection(1), 3);
  EXPECT_FALSE(room->detailView());
  // A press on a night: the box, its line and the selection line in the sleep colour, and
  // only the last type of the stack picked out.
  ASSERT_TRUE(driver.runUntil([&] { return room->chart()->dataSettled(); }, 60));
  {
    auto graph = room->chart()->graphView();
    const auto plot = graph->plotRectForStack(0);
    bool selected = false;
    for (double f = 0.95; f > 0 && !selected; f -= 0.05)
      selected = graph->selectAt({plot.origin.x + plot.size.width * f, plot.origin.y + plot.size.height / 2});
    ASSERT_TRUE(selected);
    const auto key = QMInteractiveChartSleepViewController::sleepKeyColor();
    EXPECT_EQ(graph->selectionLineColor, key);
    EXPECT_EQ(room->chart()->annotationView()->backgroundColor(), key);
    ASSERT_FALSE(room->chart()->annotationExtensions().empty());
    EXPECT_EQ(room->chart()->annotationExtensions().front()->backgroundColor(), key);
    const auto& stack = graph->stacks().front();
    for (std::size_t i = 0; i + 1 < stack.size(); ++i) EXPECT_FALSE(stack[i]->allowsSelection);
    EXPECT_TRUE(stack.back()->allowsSelection);
    for (const auto& [series, points] : graph->selection()->points) EXPECT_TRUE(series->allowsSelection);
    graph->clearSelection();
  }
  room->chart()->selectTimeScope(3);
  ASSERT_TRUE(driver.runUntil([&] { return room->state().timeScope() == 3 && room->detailSettled() && room->detailView(); }, 60));
  EXPECT_EQ(room->detailView()->summary().substr(0, 19), "TIME ASLEEP 6h 30m ");
  // At the day the chart is frozen: no x axis, and drags and presses do nothing.
  EXPECT_TRUE(room->chart()->disableXAxisAndInteraction());
  auto graph = room->chart()->graphView();
  EXPECT_TRUE(graph->disableXAxis() && graph->disableSelection() && graph->disableScrolling());
  const auto visible = graph->effectiveVisibleRangeActive();
  graph->panBy(300);
  EXPECT_EQ(graph->effectiveVisibleRangeActive(), visible);
  const auto plot = graph->plotRectForStack(0);
  EXPECT_FALSE(graph->selectAt({plot.origin.x + plot.size.width / 2, plot.origin.y + plot.size.height / 2}));
  room->chart()->selectTimeScope(2);
  driver.finishTransitions();
  EXPECT_FALSE(room->detailView());
  EXPECT_FALSE(room->chart()->disableXAxisAndInteraction());
  EXPECT_FALSE(room->chart()->graphView()->disableScrolling());
  // Frozen while at the week, the graph of the next scope starts frozen too, though the
  // room's call at the switch changes nothing.
  room->chart()->setDisableXAxisAndInteraction(true);
  room->chart()->selectTimeScope(3);
  driver.finishTransitions();
  EXPECT_TRUE(room->chart()->graphView()->disableSelection());
  EXPECT_TRUE(room->chart()->graphView()->disableScrolling());
}

}  // namespace

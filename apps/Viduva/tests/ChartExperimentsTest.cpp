// The chart experiments list: recordings read into sections, and "Update Tachogram" taking
// the two lists' recordings in turn across screens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "apps/Viduva/app/QMChartExperimentRecordings.h"
#include "apps/Viduva/app/QMChartExperiments.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/ui/testing/Driver.h"

using namespace viduva;
namespace healthui = platform::healthui;
namespace ui = platform::ui;

namespace {

std::vector<std::size_t> sectionSizes(const healthui::SMHeartbeatSequenceChartData& d) {
  std::vector<std::size_t> out;
  for (const auto& s : d.sections()) out.push_back(s.size());
  return out;
}

TEST(ChartExperimentsTest, RecordingsReadIntoSectionsAtEveryMark) {
  const struct {
    const char* text;
    std::vector<std::size_t> sections;
  } cases[] = {
      {"1 60 2 61 !3 62 4 63", {2, 2}},
      {"1 60 2 !61 3 62", {1, 2}},           // a marked rate opens the section too
      {"!1 !60 2 61", {0, 2}},               // both marked: one new section
      {"1\t60  2 61", {2}},                  // tabs and runs of blanks separate
      {"1 60 2", {}},                        // odd: empty
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sectionSizes(QMBuildHeartSequenceDataFromString(c.text)), c.sections) << c.text;
  const auto d = QMBuildHeartSequenceDataFromString("!1.5 70.25 x 80");
  EXPECT_EQ(d.sections()[1][0], healthui::SMHeartbeatSequencePoint(1.5, 70.25));
  EXPECT_EQ(d.sections()[1][1], healthui::SMHeartbeatSequencePoint(0, 80));  // no number: 0
  // The lists' recordings all read whole: B 6 has seven marks.
  EXPECT_EQ(QMBuildHeartSequenceDataFromString(kQMRegularRecordings[6]).sections().size(), 8u);
  for (const char* r : kQMIrregularRecordings) EXPECT_FALSE(QMBuildHeartSequenceDataFromString(r).empty());
}

TEST(ChartExperimentsTest, TheActivityQueryLogsAHourAsSixQuantitiesWithUnsetValuesAsZero) {
  QMActivityPeriodSummary hour;
  hour.start = 1'800'000'000;  // 2027-01-15 08:00 UTC
  hour.standHours = 0;
  hour.activeEnergy = 12.5;
  const char* zone = std::getenv("TZ");
  const std::string own = zone ? zone : "";
  ::setenv("TZ", "UTC", 1);
  const auto lines = QMActivityQueryTestController::linesForSummary(hour);
  if (zone) ::setenv("TZ", own.c_str(), 1);
  else ::unsetenv("TZ");
  const std::vector<std::string> expected{
      "activityQuery: summary for 2027/01/15/08",          "activityQuery: activeEnergyBurned = {12.5 kcal}",
      "activityQuery: orvekExerciseTime = {0 min}",         "activityQuery: orvekStandHours = {0 count}",
      "activityQuery: activeEnergyBurnedGoal = {0 kcal}",   "activityQuery: orvekExericseTimeGoal = {0 min}",
      "activityQuery: orvekStandHoursGoal = {0 count}"};
  EXPECT_EQ(lines, expected);
}

class ChartExperimentsScreenTest : public QMAppProcessTest {};

TEST_F(ChartExperimentsScreenTest, UpdateTachogramTakesTheListsInTurnAcrossScreens) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  auto screen = std::make_shared<QMChartExperimentsViewController>(app->profile());
  auto nav = std::make_shared<ui::UINavigationController>(screen);
  screen->loadViewIfNeeded();
  auto* section = screen->chartSection();
  ASSERT_TRUE(section);
  EXPECT_EQ(screen->title(), "Experiments");
  EXPECT_EQ(screen->tabBarItem().tag(), 42);
  EXPECT_EQ(section->titleForHeader(), "Medical Chart Types");
  auto count = [](const char* text) { return QMBuildHeartSequenceDataFromString(text).pointCount(); };
  const auto& seqs = section->heartbeatSequenceForUpdate()->sequences();
  ASSERT_EQ(seqs.size(), 2u);
  EXPECT_EQ(seqs[0].data.pointCount(), count(kQMIrregularRecordings[0]));
  EXPECT_EQ(seqs[0].style.lineWidth, 5);
  EXPECT_TRUE(seqs[0].style.annotate);
  EXPECT_EQ(seqs[1].style.dashStyle, 1);
  EXPECT_FALSE(seqs[1].style.annotate);
  for (int i = 0; i < 7; ++i) section->updateTachogram();
  ASSERT_EQ(seqs.size(), 16u);  // nothing removed
  // A second screen goes on: its first pair is A 0 again with B 8, B 0's recording.
  auto second = std::make_shared<QMChartExperimentsViewController>(app->profile());
  second->loadViewIfNeeded();
  const auto& next = second->chartSection()->heartbeatSequenceForUpdate()->sequences();
  EXPECT_EQ(next[0].data.sections(), seqs[0].data.sections());
  EXPECT_EQ(next[1].data.sections(), seqs[1].data.sections());
  // Nothing attached: the two actions only flip the overlay switch, and run nothing.
  second->chartSection()->updateHeartRate();
  second->chartSection()->activityQueryTest();
  EXPECT_THROW(std::make_shared<QMChartExperimentsViewController>(nullptr)->loadViewIfNeeded(), std::logic_error);
}

}  // namespace

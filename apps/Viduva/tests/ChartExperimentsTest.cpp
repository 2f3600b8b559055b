// The chart experiments list: recordings read into sections, and "Update Tachogram" taking
// the two lists' recordings in turn across screens; its activity query tool's hours built
// from raw statistics and its time-scope logs; the experiment screens of plain numbers.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <any>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>

#include "apps/Viduva/app/QMChartExperimentRecordings.h"
#include "apps/Viduva/app/QMChartExperimentData.h"
#include "apps/Viduva/app/QMChartExperimentScreens.h"
#include "apps/Viduva/app/QMChartExperiments.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveGraphView.h"
#include "apps/Viduva/tests/QMAppFixture.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/log/CaptureSink.h"
#include "platform/ui/testing/Driver.h"

using namespace viduva;
namespace health = platform::health;
namespace healthui = platform::healthui;
namespace ui = platform::ui;

namespace {

// Reduces a recording to the point count of each section, in order, so a case can state where the
// breaks fall without spelling out the points. An empty section shows as 0, which keeps a break
// before the first point visible.
std::vector<std::size_t> sectionSizes(const healthui::SMHeartbeatSequenceChartData& d) {
  std::vector<std::size_t> out;
  for (const auto& s : d.sections()) out.push_back(s.size());
  return out;
}

TEST(ChartExperimentsTest, RecordingsReadIntoSectionsAtEveryMark) {
  // Numbers come in pairs of time and rate. In the first row the mark on 3 closes a section of two
  // points and opens another with (3, 62) and (4, 63), giving {2, 2}. In the second row the mark
  // sits on the rate 61, yet the pair (2, 61) still begins the new section, so only (1, 60) stays
  // behind.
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
  // Four words make two pairs. The mark on the very first one leaves section 0 empty, so both
  // points are looked up in section 1. The decimals must survive the mark being stripped off.
  const auto d = QMBuildHeartSequenceDataFromString("!1.5 70.25 x 80");
  EXPECT_EQ(d.sections()[1][0], healthui::SMHeartbeatSequencePoint(1.5, 70.25));
  EXPECT_EQ(d.sections()[1][1], healthui::SMHeartbeatSequencePoint(0, 80));  // no number: 0
  // The lists' recordings all read whole: B 6 has seven marks.
  EXPECT_EQ(QMBuildHeartSequenceDataFromString(kQMRegularRecordings[6]).sections().size(), 8u);
  // Being non-empty is enough here: a text with an odd number of values reads as empty, so a value
  // lost from a recording would show up as a failure.
  for (const char* r : kQMIrregularRecordings) EXPECT_FALSE(QMBuildHeartSequenceDataFromString(r).empty());
}

TEST(ChartExperimentsTest, TheActivityQueryLogsAHourAsSixQuantitiesWithUnsetValuesAsZero) {
  // Exercise time and the three goals are left unset while the stand hours are set to a real 0.
  // The expected lines print both as 0, so the log does not tell an unset value from a zero.
  QMActivityPeriodSummary hour;
  hour.start = 1'800'000'000;  // 2027-01-15 08:00 UTC
  hour.standHours = 0;
  hour.activeEnergy = 12.5;
  const char* zone = std::getenv("TZ");
  // getenv returns a pointer into the environment, which setenv may overwrite or free. The text is
  // therefore copied first, and afterwards the pointer serves only to tell whether the variable
  // was set.
  const std::string own = zone ? zone : "";
  ::setenv("TZ", "UTC", 1);
  // The lines are built while the zone is UTC, because the hour in the summary's heading depends
  // on it. They are compared only after the process has its own zone back.
  const auto lines = QMActivityQueryTestController::linesForSummary(hour);
  if (zone) ::setenv("TZ", own.c_str(), 1);
  else ::unsetenv("TZ");
  // The vector comparison fixes the order and the spelling of the lines as well as their values,
  // with the heading first and the goals last.
  const std::vector<std::string> expected{
      "activityQuery: summary for 2027/01/15/08",          "activityQuery: activeEnergyBurned = {12.5 kcal}",
      "activityQuery: orvekExerciseTime = {0 min}",         "activityQuery: orvekStandHours = {0 count}",
      "activityQuery: activeEnergyBurnedGoal = {0 kcal}",   "activityQuery: orvekExericseTimeGoal = {0 min}",
      "activityQuery: orvekStandHoursGoal = {0 count}"};
  EXPECT_EQ(lines, expected);
}

// One hour of the walk: what it found of move, exercise and stand, or no summary.
struct HourCase {
  // Printed with a failing check, since the rows share one loop and would otherwise be hard to
  // tell apart.
  const char* what;
  std::vector<health::SMStatistics> move, exercise;
  std::vector<health::SMStandHourEntry> stand;
  // Per hour of [0, 3h): none when the hour yields no summary; else move, exercise, stand
  // (-1 unset).
  std::vector<std::optional<std::array<double, 3>>> want;
};

// Builds the statistic of one hour starting at t. A sum of 40 at h covers h to h + 3600, and it is
// the start that decides which hour the walk gives it to.
health::SMStatistics at(double t, double sum) {
  health::SMStatistics s;
  s.startDate = t, s.endDate = t + 3600, s.sum = sum;
  return s;
}

TEST(ChartExperimentsTest, HourlySummariesTakeWhatStartsOnEachHourAndPassOverTheRest) {
  // The start of the walk falls on a whole hour, so h, h + H and h + 2 * H are exactly the starts
  // that can match. The entry at h + 600 in the third case matches none of them.
  constexpr double h = 1'800'000'000, H = 3600;
  using A = std::array<double, 3>;
  // Stand entries carry a state and not a count: state 0 becomes a stand value of 1, state 1
  // becomes 0. The first case shows that such a 0 still yields a summary, whereas an hour with no
  // entry yields none.
  const std::vector<HourCase> cases{
      {"only a stand entry of state 1: stand 0, nothing else set", {}, {}, {{h + H, 1}}, {std::nullopt, A{-1, -1, 0}, std::nullopt}},
      {"stood, moved and exercised in one hour", {at(h, 40)}, {at(h, 12)}, {{h, 0}}, {A{40, 12, 1}, std::nullopt, std::nullopt}},
      {"an entry off the hours holds no later hour back", {at(h + 600, 9), at(h + 2 * H, 30)}, {}, {},
       {std::nullopt, std::nullopt, A{30, -1, -1}}},
      {"the end is not walked", {at(h + 3 * H, 5)}, {}, {{h + 3 * H, 0}}, {std::nullopt, std::nullopt, std::nullopt}},
      {"no entries, no summaries", {}, {}, {}, {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    // The members are filled by position, in the order move, exercise, stand. Swapping the first
    // two would still compile, as they have the same type.
    health::SMHourlyActivityStatistics data{c.move, c.exercise, c.stand};
    // The walk covers [h, h + 3 * H), three hours with the end left out. An entry starting exactly
    // at the end is used by one case to prove that.
    const auto got = QMActivityQueryTestController::summariesFromStartDate(h, h + 3 * H, data);
    // The slots start out as nullopt, so an hour the walk passed over stays empty and compares
    // equal to the nullopt in the wanted row.
    std::vector<std::optional<A>> seen(3);
    for (const auto& s : got) {
      ASSERT_TRUE(s.hourly) << c.what;
      // Hourly summaries must leave the goals unset, not set them to 0.
      EXPECT_FALSE(s.activeEnergyGoal || s.exerciseTimeGoal || s.standHoursGoal) << c.what;
      // The summary's start picks its slot: h + 7200 gives 7200 / 3600 = 2, the third hour. Unset
      // values become -1 because 0 is a real result for a stand hour.
      seen[static_cast<std::size_t>((s.start - h) / H)] = A{s.activeEnergy.value_or(-1), s.exerciseTime.value_or(-1), s.standHours.value_or(-1)};
    }
    EXPECT_EQ(seen, c.want) << c.what;
  }
  const char* zone = std::getenv("TZ");
  const std::string own = zone ? zone : "";
  ::setenv("TZ", "UTC", 1);
  // 1865 seconds are 31 minutes and 5 seconds, which added to 08:00:00 gives 08:31:05. Unlike the
  // summary heading, this format puts the month first and shows the seconds.
  EXPECT_EQ(QMActivityQueryTestController::stringForDate(h + 1865), "01/15/2027-08:31:05");
  if (zone) ::setenv("TZ", own.c_str(), 1);
  else ::unsetenv("TZ");
}

// The made-up data, read in UTC from a fixed moment: 2027-01-15 08:00.
class ChartExperimentDataTest : public ::testing::Test {
 protected:
  // Saves the process's zone and switches to UTC before each test, so that the starts of days
  // worked out by the code match the constants below.
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    had_ = zone != nullptr;
    own_ = zone ? zone : "";
    ::setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed variable at once; without it a zone read earlier
    // could still be used by localtime_r and its like.
    tzset();
  }
  // Runs after a failed assertion too, so the zone of one test cannot leak into the next.
  void TearDown() override {
    if (had_) ::setenv("TZ", own_.c_str(), 1);
    else ::unsetenv("TZ");
    tzset();
  }
  // kToday is the midnight before kNow: 08:00 is 28800 seconds, and 1800000000 - 28800 =
  // 1799971200. UTC has no clock changes, which is why whole days can be counted as multiples of
  // kDay.
  static constexpr double kNow = 1'800'000'000, kToday = 1'799'971'200, kDay = 86400;
  // Keeps an unset variable apart from one set to an empty text, as own_ is empty in both cases.
  bool had_ = false;
  std::string own_;
};

TEST_F(ChartExperimentDataTest, RelativeDatesCountCalendarDaysBackAndTheClockTimeGiven) {
  // The first part counts days back and the rest are hours, minutes and seconds. For "1:2:3:4:99"
  // that is one day back plus 7200 + 180 + 4 = 7384 seconds, with the fifth part ignored. A part
  // that is no number counts as 0, "2.9" is cut to 2 days, and a negative count lies ahead.
  const std::vector<std::pair<std::string, double>> cases{
      {"0:5", kToday + 5 * 3600},        {"2:13", kToday - 2 * kDay + 13 * 3600}, {"15", kToday - 15 * kDay},
      {"", kToday},                      {"x:7", kToday + 7 * 3600},              {"1:2:3:4:99", kToday - kDay + 7384},
      {"-1", kToday + kDay},             {"2.9", kToday - 2 * kDay},
  };
  // The clock time of kNow must not come through: "15" gives midnight fifteen days back, not 08:00
  // on that day.
  for (const auto& [text, want] : cases) EXPECT_EQ(QMChartExperimentDateFromText(text, kNow), want) << text;
}

TEST_F(ChartExperimentDataTest, TheTextsBecomePointsServedByRangeWithBothEndsIncluded) {
  // A value-list entry of one or three parts is skipped; the others still give points.
  const auto line = QMChartExperimentsPointSource::withData("15|38.5,4,3|32.8|1,2|51.7,0:5|44.1,1|many", kNow);
  // Of the six entries, "4" has one part, "3|32.8|1" has three and "1|many" has no number for its
  // value. That leaves the points of 15 days ago, 2 days ago and today at 05:00.
  ASSERT_EQ(line.chartPoints().size(), 3u);
  EXPECT_EQ(line.chartPoints()[0].x, kToday - 15 * kDay);
  EXPECT_EQ(line.chartPoints()[2].y, 44.1);
  // The unit travels in the point's userInfo, a std::any. Casting it to a type other than the one
  // stored would throw, so this line checks the stored type as well.
  EXPECT_EQ(std::any_cast<QMInteractiveChartSinglePointData>(line.chartPoints()[1].userInfo).unit, "s");
  // Both points sit exactly on an end of the range, so leaving out either end would return one
  // point, not two.
  EXPECT_EQ(line.pointsInRange(kToday - 2 * kDay, kToday + 5 * 3600).size(), 2u);  // ends on a point
  // The neighbours at 15 and 2 days back lie just outside. The skipped entry "3|32.8|1" would have
  // landed on the range's end, so an empty answer also shows that it was not read.
  EXPECT_TRUE(line.pointsInRange(kToday - 14 * kDay, kToday - 3 * kDay).empty());

  // Three dosages, six points: each dose a flat step; one without a number draws nothing.
  const auto doses = QMChartExperimentsParseDoses({"14|10|50", "10|5|100|ignored", "5|0|75", "3|1|lots"}, kNow);
  ASSERT_EQ(doses.size(), 4u);
  EXPECT_FALSE(doses[3].doseInMilligrams);
  const auto steps = QMChartExperimentsPointSource::withDosages(doses, "mg");
  ASSERT_EQ(steps.chartPoints().size(), 6u);
  // A dose adds its start and then its end, both at its own amount. Points 2 and 3 are thus the
  // second dose, flat at 100 from 10 to 5 days back. Point 4 takes up the third dose on the same
  // day, which makes the step.
  EXPECT_EQ(steps.chartPoints()[2].x, kToday - 10 * kDay);
  EXPECT_EQ(steps.chartPoints()[3].x, kToday - 5 * kDay);
  EXPECT_EQ(steps.chartPoints()[3].y, 100);

  // An appointment needs no more than its date: the entry "1" still gives a point, with an empty
  // annotation. The third part of a full entry stays out of the annotation.
  const auto appointments = QMChartExperimentsPointSource::withAppointments(
      QMChartExperimentsParseAppointments({"6:14|Dr. Maive Tollan|Room 4", "1"}, kNow));
  ASSERT_EQ(appointments.chartPoints().size(), 2u);
  const auto first = std::any_cast<QMChartExperimentsAppointmentInfo>(appointments.chartPoints()[0].userInfo);
  const auto second = std::any_cast<QMChartExperimentsAppointmentInfo>(appointments.chartPoints()[1].userInfo);
  EXPECT_EQ(first.annotation, "Dr. Maive Tollan");
  EXPECT_FALSE(first.groupedToPrevious);
  // Grouping looks back, so the first appointment has nothing to join and the second is joined to
  // it although they are five days apart.
  EXPECT_TRUE(second.groupedToPrevious);
  EXPECT_EQ(second.annotation, "");

  // The sine: 672 hourly points, 0 first, 10 twelve hours on, -10 at 36 hours.
  const auto sine = QMChartExperimentsPointSource::withSineData(4, kNow);
  const auto& wave = sine.chartPoints();
  // Four weeks of hourly points are 4 * 7 * 24 = 672. The peak at hour 12 and the trough at hour
  // 36 mean one full wave takes 48 hours.
  ASSERT_EQ(wave.size(), 672u);
  EXPECT_EQ(wave[0].x, kToday - 28 * kDay + 4 * 3600);
  EXPECT_EQ(wave[1].x - wave[0].x, 3600);
  // The sine is computed in floating point and may miss the round values by a tiny amount, hence
  // the tolerance here and below.
  EXPECT_NEAR(wave[0].y, 0, 1e-9);
  EXPECT_NEAR(wave[12].y, 10, 1e-9);
  EXPECT_NEAR(wave[36].y, -10, 1e-9);

  const SMScalarDataSource scalar({{0, 61}, {1.2, 64}, {2.1, 90}}, "count/min");
  // The source keeps its points in a single block, so index 0 answers with the three of them and a
  // further index answers with none.
  EXPECT_EQ(scalar.cachedBlockForIndex(0).size(), 3u);
  EXPECT_TRUE(scalar.cachedBlockForIndex(1).empty());
}

class ChartExperimentsScreenTest : public QMAppInProcessTest {
 protected:
  // The chart presented over the app's tabs, once its data has settled.
  static bool show(ui::testing::AppDriver& driver, const std::shared_ptr<QMAppDelegate>& app,
                   const std::shared_ptr<QMChartExperimentChartViewController>& chart) {
    // Presented without animation, yet the transitions are still finished before polling starts.
    app->tabBarController()->presentViewController(chart, false);
    driver.finishTransitions();
    // The transitions are finished again on each poll, since loading can set off further ones. The
    // result tells whether the data settled within the limit, so callers must assert it before
    // reading the graph.
    return driver.runUntil([&] {
      driver.finishTransitions();
      return chart->dataSettled();
    }, 30);
  }
};

TEST_F(ChartExperimentsScreenTest, ExperimentScreensChartTheirOwnPointsAndOnlyTheAppointmentsRecolour) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  // Two doses, 3 to 2 days back and 2 days back to today, give two points each, which is where the
  // four visible points below come from.
  auto dosage = std::make_shared<QMChartExperimentsMedicationDosage>(
      "Cetrazine", std::vector<std::string>{"3|2|50", "2|0|75"}, app->profile(), ui::UIColor::systemGreenColor());
  app->tabBarController()->presentViewController(dosage, false);
  driver.finishTransitions();
  // The scope is chosen before waiting, so the wait covers the data of the scope whose points are
  // counted.
  dosage->selectTimeScope(2);
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return dosage->dataSettled();
  }, 30));
  EXPECT_EQ(dosage->visiblePointCount(), 4u);
  EXPECT_EQ(dosage->selectedSeriesText(), "Cetrazine (mg)");
  // Assigning the dosage chart's color does not reach its series: the one asked for afterwards is
  // still green. The appointments chart below goes through setColor, which does recolour its
  // series.
  dosage->color = ui::UIColor::systemRedColor();
  const auto type = dosage->experimentSeries()[0].displayType->displayType();
  EXPECT_EQ(dosage->graphSeriesForDisplayType(type, 2, 0)->color(), ui::UIColor::systemGreenColor());
  app->tabBarController()->dismissViewControllerAnimated(false);
  driver.finishTransitions();

  auto visits = std::make_shared<QMChartExperimentsDoctorAppointments>(std::vector<std::string>{"1:9|Dr. Ansel Kerrow"},
                                                                       app->profile(), ui::UIColor::systemOrangeColor());
  app->tabBarController()->presentViewController(visits, false);
  driver.finishTransitions();
  visits->setColor(ui::UIColor::systemBlueColor());
  const auto visitType = visits->experimentSeries()[0].displayType->displayType();
  // The new colour has to hold in each scope the screen offers, not just in the one being shown.
  for (std::int64_t scope : visits->availableTimeScopes())
    EXPECT_EQ(visits->graphSeriesForDisplayType(visitType, scope, 0)->color(), ui::UIColor::systemBlueColor()) << scope;
}

TEST_F(ChartExperimentsScreenTest, TheActivityQueryLogsYesterdaysRawHoursAndEachTimeScopeOnceLoaded) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  const double today = healthui::SMCalendar::startOfDay(platform::Date::now().unixTime());
  const double hour = healthui::SMCalendar::addDays(today, -1) + 9 * 3600;
  // Ten minutes from `at` (whole seconds), as the health tool adds them.
  auto add = [&](const std::string& type, double value, const std::string& unit, double at) {
    // The casts drop any fraction of a second, so the sample starts on a whole second and ends
    // exactly 600 seconds later.
    const double start = static_cast<double>(static_cast<long long>(at));
    return platform::health::SMSample::quantity(type, value, unit, start, start + 600);
  };
  // A fatal failure inside addSample would only return from that helper. The wrapper ends the test
  // here, so it does not go on to wait for data that was never stored.
  ASSERT_NO_FATAL_FAILURE(addSample(add("ActiveEnergyBurned", 35, "kcal", hour)));
  // The three samples start at 9, 10 and 11 hours into yesterday. Falling in separate hours, they
  // must yield three summaries.
  ASSERT_NO_FATAL_FAILURE(addSample(add("ExerciseTime", 7, "min", hour + 3600)));
  auto idle = add("StandHour", 0, "count", hour + 7200);
  idle.kind = platform::health::SMSampleKind::Category;
  idle.categoryValue = 0;
  ASSERT_NO_FATAL_FAILURE(addSample(idle));
  auto queries = std::make_shared<QMActivityQueryTestController>(app->profile());
  // Created before the query starts, so that it catches the system log from the first line on.
  platform::log::CaptureSink systemLog;
  // The outer optional tells that the callback has run, the inner one holds the count it was
  // given. A query that answers without a count therefore still ends the wait and then fails the
  // comparison.
  std::optional<std::optional<std::size_t>> built;
  queries->logHourlyActivityData(healthui::SMCalendar::addDays(today, -1), today, [&](std::optional<std::size_t> n) { built = n; });
  ASSERT_TRUE(driver.runUntil([&] { return built.has_value(); }, 30));
  ASSERT_EQ(*built, std::optional<std::size_t>(3));
  // A reference and not a copy: the lines logged by the later calls have to show up in it.
  const auto& lines = queries->loggedLines();
  auto logged = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(logged("activityQuery: activeEnergyBurned = {35 kcal}"));
  EXPECT_TRUE(logged("activityQuery: orvekExerciseTime = {7 min}"));
  // An idle hour counts no stand hour.
  EXPECT_FALSE(logged("activityQuery: orvekStandHours = {1 count}"));
  // Health data: the system log holds the lines, not what they say.
  EXPECT_GE(systemLog.countFormat("%@"), 3u * 7);
  EXPECT_FALSE(systemLog.containsMessage("35 kcal"));

  // The scopes are loaded on the first ask and answered once they are there.
  EXPECT_FALSE(queries->logDataFromTimeScope(3, "Day"));
  EXPECT_EQ(lines.back(), "activityQuery: Time scope Day is still loading");
  // Each poll asks again, and the wait ends with the first ask that finds the scope loaded and
  // logs it.
  ASSERT_TRUE(driver.runUntil([&] { return queries->logDataFromTimeScope(3, "Day"); }, 30));
  // rfind with position 0 can match only at the start of the text, so this is a test for the
  // prefix.
  EXPECT_EQ(lines.back().rfind("activityQuery: ", 0), 0u);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("activityQuery: Time scope Day has ", 0) == 0 && l.find(" entries") != std::string::npos;
  }));
  ASSERT_TRUE(driver.runUntil([&] { return queries->logDataFromAllTimeScopes(); }, 30));
}

TEST_F(ChartExperimentsScreenTest, UpdateTachogramTakesTheListsInTurnAcrossScreens) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  auto screen = std::make_shared<QMChartExperimentsViewController>(app->profile());
  auto nav = std::make_shared<ui::UINavigationController>(screen);
  // Loading the view sets up the chart section and takes the first pair of recordings, so two
  // sequences are there before any update.
  screen->loadViewIfNeeded();
  auto* section = screen->chartSection();
  ASSERT_TRUE(section);
  EXPECT_EQ(screen->title(), "Experiments");
  EXPECT_EQ(screen->tabBarItem().tag(), 42);
  EXPECT_EQ(section->titleForHeader(), "Medical Chart Types");
  auto count = [](const char* text) { return QMBuildHeartSequenceDataFromString(text).pointCount(); };
  // Held by reference so that the checks after the updates see the grown list.
  const auto& seqs = section->heartbeatSequenceForUpdate()->sequences();
  ASSERT_EQ(seqs.size(), 2u);
  // The first screen must begin at the front of the irregular list, as the wrap-around checked
  // further down is counted from there.
  EXPECT_EQ(seqs[0].data.pointCount(), count(kQMIrregularRecordings[0]));
  EXPECT_EQ(seqs[0].style.lineWidth, 5);
  EXPECT_TRUE(seqs[0].style.annotate);
  EXPECT_EQ(seqs[1].style.dashStyle, 1);
  EXPECT_FALSE(seqs[1].style.annotate);
  // Seven updates add a pair each to the pair from loading: 2 + 7 * 2 = 16. Together they take the
  // pairs 0 to 7.
  for (int i = 0; i < 7; ++i) section->updateTachogram();
  ASSERT_EQ(seqs.size(), 16u);  // nothing removed
  // A second screen goes on: its first pair is A 0 again with B 8, B 0's recording.
  auto second = std::make_shared<QMChartExperimentsViewController>(app->profile());
  second->loadViewIfNeeded();
  // The place in the lists outlives a screen: the second one begins with pair 8, not with pair 0.
  // Comparing whole sections, not just counts, shows that the recordings are the same.
  const auto& next = second->chartSection()->heartbeatSequenceForUpdate()->sequences();
  EXPECT_EQ(next[0].data.sections(), seqs[0].data.sections());
  EXPECT_EQ(next[1].data.sections(), seqs[1].data.sections());
  // Nothing attached: the two actions only flip the overlay switch, and run nothing.
  second->chartSection()->updateHeartRate();
  second->chartSection()->activityQueryTest();
  // Building the screen and loading its view stand in one expression, so the error may come from
  // either step.
  EXPECT_THROW(std::make_shared<QMChartExperimentsViewController>(nullptr)->loadViewIfNeeded(), std::logic_error);
}

TEST_F(ChartExperimentsScreenTest, ChartsOfPlainNumbersKeepTheirXRangeAndPanByWhatIsDragged) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  // The x axis starts at 0 whatever the first beat, up to the last one.
  auto tachogram = std::make_shared<QMChartExperimentsTachogram>(
      std::vector<std::pair<double, double>>{{12, 140}, {18, 55}}, std::vector<std::pair<double, double>>{{10, 60}, {20, 62}, {40, 61}},
      QMChartExperimentRange{0, 20}, app->profile());
  // The range passed in is only what is visible at first. The axis runs from 0 to 40, the last
  // beat of the two lists, here a normal one.
  EXPECT_EQ(tachogram->computedAxisRange, (QMChartExperimentRange{0, 40}));
  ASSERT_TRUE(show(driver, app, tachogram));
  const auto& types = tachogram->experimentSeries();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].displayType->displayName(), "Abnormal Pulse Rhythm");
  EXPECT_EQ(types[1].displayType->displayName(), "Abnormal Pulse Rhythm");
  EXPECT_EQ(tachogram->selectedSeriesText(), "Abnormal Pulse Rhythm (count/min)");
  auto graph = tachogram->graphView();
  ASSERT_TRUE(graph && graph->numericXAxis());
  EXPECT_EQ(graph->effectiveAxisRange(), (QMChartExperimentRange{0, 40}));
  EXPECT_EQ(graph->effectiveVisibleRangeActive(), (QMChartExperimentRange{0, 20}));
  // Between 0 and 20 lie the irregular beats at 12 and 18 and the normal ones at 10 and 20. The
  // beat at 20 counts because the end is included, the one at 40 does not.
  EXPECT_EQ(tachogram->visiblePointCount(), 4u);
  std::vector<std::string> labels;
  for (const auto& tick : graph->xAxisTicks()) labels.push_back(tick.second);
  EXPECT_EQ(labels, (std::vector<std::string>{"0", "5", "10", "15", "20"}));
  // One axis for both, from 0 to the highest beat; marked solid irregular beats over a
  // dashed unmarked normal line.
  const auto& stack = graph->stacks().at(0);
  ASSERT_EQ(stack.size(), 2u);
  // The axis pointers are compared: two separate axes with equal bounds would not do, since both
  // lines must share one scale.
  EXPECT_EQ(stack[0]->yAxis, stack[1]->yAxis);
  EXPECT_EQ(graph->yRangeForStack(0), (std::pair<double, double>{0, 140}));
  EXPECT_TRUE(stack[1]->dashed);
  EXPECT_FALSE(stack[0]->dashed);
  EXPECT_EQ(stack[0]->markerRadius, std::optional<double>(6));
  EXPECT_EQ(stack[1]->markerRadius, std::optional<double>(0));
  // Half the plot's width left is 5 s on, not a jump to the next "period"; never past 40.
  const double width = graph->plotRectForStack(0).size.width;
  // The plot's width shows 20 units, so dragging it a quarter of the way left moves the range on
  // by 5, to 5 through 25.
  graph->panBy(-width / 4);
  EXPECT_EQ(graph->effectiveVisibleRangeActive(), (QMChartExperimentRange{5, 25}));
  // Ten widths would lead far past the data. The range stops at the axis end of 40 and keeps its
  // length of 20.
  graph->panBy(-width * 10);
  EXPECT_EQ(graph->effectiveVisibleRangeActive(), (QMChartExperimentRange{20, 40}));
  // A scope switch and the date buttons keep the numbers.
  tachogram->moveSelectedDateInDirection(1);
  tachogram->setVisibleRangeUsingDate(platform::Date::now().unixTime());
  EXPECT_EQ(tachogram->graphView()->effectiveVisibleRangeActive(), (QMChartExperimentRange{20, 40}));
  // Picks a scope other than the present one, so that a switch really takes place.
  tachogram->selectTimeScope(tachogram->timeScope() == 2 ? 1 : 2);
  driver.finishTransitions();
  EXPECT_EQ(tachogram->graphView()->effectiveAxisRange(), (QMChartExperimentRange{0, 40}));
  EXPECT_TRUE(tachogram->graphView()->numericXAxis());
  // A press on a beat shows its value.
  graph = tachogram->graphView();
  // The press is 20 below the plot's top, well above where a beat of 55 is drawn, so the beat is
  // found by its x position alone.
  ASSERT_TRUE(graph->selectAt({graph->xForDate(18), graph->plotRectForStack(0).origin.y + 20}));
  ASSERT_FALSE(tachogram->selectedItems().empty());
  EXPECT_EQ(tachogram->selectedItems()[0].text(), "55");  // its unit stands in the series label
  // The texts of a range read as its numbers, never as the dates they would be.
  EXPECT_EQ(tachogram->annotationView()->summary().find("1970"), std::string::npos) << tachogram->annotationView()->summary();
  EXPECT_NE(tachogram->annotationView()->summary().find("18"), std::string::npos) << tachogram->annotationView()->summary();
  EXPECT_EQ(tachogram->currentValueView()->text().find("1970"), std::string::npos) << tachogram->currentValueView()->text();
  EXPECT_EQ(graph->effectiveVisibleRangeActive(), (QMChartExperimentRange{0, 20}));  // the scope switch went back to it
  EXPECT_NE(tachogram->currentValueView()->text().find("0\u201320"), std::string::npos) << tachogram->currentValueView()->text();
  app->tabBarController()->dismissViewControllerAnimated(false);
  driver.finishTransitions();

  // No beats at all: both maxima stay at the smallest positive normal double, and the chart
  // still has an axis to draw.
  EXPECT_EQ(QMChartExperimentsTachogram::extentOfData({{}, {}}),
            (std::pair<double, double>{std::numeric_limits<double>::min(), std::numeric_limits<double>::min()}));
  auto empty = std::make_shared<QMChartExperimentsTachogram>(std::vector<std::pair<double, double>>{},
                                                             std::vector<std::pair<double, double>>{},
                                                             QMChartExperimentRange{0, 30}, app->profile());
  ASSERT_TRUE(show(driver, app, empty));
  const auto [low, high] = empty->graphView()->yRangeForStack(0);
  // Heights are worked out by dividing by the span of the y range, so a chart without points still
  // needs a range with some height.
  EXPECT_LT(low, high);
  app->tabBarController()->dismissViewControllerAnimated(false);
  driver.finishTransitions();

  // Bars span at least their minimum y range; without one, the points' own.
  auto bars = [&](std::optional<QMChartExperimentRange> minimum) {
    // The last range is the minimum y range and may be missing; the two before it are the whole x
    // axis and the part visible at first.
    return std::make_shared<QMChartExperimentsScalarBarChart>(
        "Laps", "s", std::vector<std::pair<double, double>>{{1, 12}, {2, 14}, {8, 13}}, QMChartExperimentRange{0, 10},
        QMChartExperimentRange{0, 5}, minimum, ui::UIColor::systemBlueColor(), app->profile());
  };
  auto bounded = bars(QMChartExperimentRange{0, 30});
  ASSERT_TRUE(show(driver, app, bounded));
  // The visible part from 0 to 5 holds the bars at 1 and 2, while the one at 8 lies outside it.
  EXPECT_EQ(bounded->visiblePointCount(), 2u);
  // The values run from 12 to 14, so 0 to 30 can come only from the minimum range.
  EXPECT_EQ(bounded->graphView()->yRangeForStack(0), (std::pair<double, double>{0, 30}));
  EXPECT_EQ(bounded->graphView()->effectiveVisibleRangeActive(), (QMChartExperimentRange{0, 5}));
  app->tabBarController()->dismissViewControllerAnimated(false);
  driver.finishTransitions();
  auto free = bars(std::nullopt);
  ASSERT_TRUE(show(driver, app, free));
  EXPECT_FALSE(free->graphView()->stacks().at(0).at(0)->yAxis->defaultBounds);
  // With no minimum the top follows the bars, whose highest value is 14, and so stays below the 30
  // of the bounded chart.
  EXPECT_LT(free->graphView()->yRangeForStack(0).second, 30);
}

// The colour drawn at a point of a view rendered on its own.
ui::UIColor colorAt(ui::UIView& view, CGPoint at) {
  const CGSize size = view.bounds().size;
  // The image is as large as the view's bounds, so a point in the view's own coordinates is also a
  // pixel position, and it has to lie within those bounds.
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width), static_cast<int>(size.height));
  cairo_t* cr = cairo_create(surface);
  ui::CGContext context(cr);
  view.renderTree(context);
  // Cairo may still hold back drawing; the pixels can be read directly only after a flush.
  cairo_surface_flush(surface);
  // Rows are stepped by the stride that cairo reports, as it may pad a row beyond four bytes per
  // pixel.
  const auto* row = cairo_image_surface_get_data(surface) +
                    static_cast<std::ptrdiff_t>(at.y) * cairo_image_surface_get_stride(surface);
  const auto* px = row + static_cast<std::ptrdiff_t>(at.x) * 4;  // B, G, R, A
  const ui::UIColor color = ui::UIColor::colorWithRGBA(px[2] / 255.0, px[1] / 255.0, px[0] / 255.0, px[3] / 255.0);
  // The colour has been copied by now, so the memory that px points into can go.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return color;
}

// Accepts a strong red with more blue than green in it. The ring's white middle fails on green,
// and a plain orange fails on the last test.
bool isKeyColoured(const ui::UIColor& c) { return c.red > 0.8 && c.green < 0.45 && c.blue < 0.55 && c.blue > c.green; }

TEST_F(ChartExperimentsScreenTest, SelectingRedrawsTheLinesInTheirSelectedStateAndTheAppointmentsNameTheirDoctor) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  // The last irregular beat ends its line in a ring, white inside; picked, it is a key-coloured dot.
  auto tachogram = std::make_shared<QMChartExperimentsTachogram>(
      std::vector<std::pair<double, double>>{{12, 100}, {18, 55}}, std::vector<std::pair<double, double>>{{10, 60}, {20, 62}, {40, 61}},
      QMChartExperimentRange{0, 20}, app->profile());
  ASSERT_TRUE(show(driver, app, tachogram));
  auto graph = tachogram->graphView();
  const CGRect plot = graph->plotRectForStack(0);
  const auto [yMin, yMax] = graph->yRangeForStack(0);
  // The highest beat sets the top of the axis. The position worked out next relies on this.
  ASSERT_EQ(yMax, 100);
  // The y axis grows upwards while the view's coordinates grow downwards, hence the 1 minus. With
  // yMin at 0, a beat of 55 lies 0.45 of the plot's height below its top. Both values are floored
  // because a single pixel is read.
  const CGPoint beat{std::floor(graph->xForDate(18)), std::floor(plot.origin.y + plot.size.height * (1 - (55 - yMin) / (yMax - yMin)))};
  const ui::UIColor ring = colorAt(*graph, beat);
  EXPECT_GT(ring.green, 0.9) << "unselected: the ring's white middle";
  ASSERT_TRUE(graph->selectAt({graph->xForDate(18), beat.y}));
  EXPECT_TRUE(isKeyColoured(colorAt(*graph, beat)));
  graph->clearSelection();
  // Clearing the selection must bring the white middle back, which shows that the redraw works in
  // both directions.
  EXPECT_GT(colorAt(*graph, beat).green, 0.9);
  // The two series' one axis is what the stack shows, drawn in its own style.
  const auto together = graph->axesToShowSimultaneously(0);
  // The answer has one entry per series, so the shared axis appears twice.
  ASSERT_EQ(together.size(), 2u);
  EXPECT_EQ(together[0], together[1]);
  ASSERT_TRUE(together[0]->style);
  EXPECT_EQ(together[0]->style->labelFontSize, 12);
  app->tabBarController()->dismissViewControllerAnimated(false);
  driver.finishTransitions();

  // An appointment picked says whom it is with.
  auto visits = std::make_shared<QMChartExperimentsDoctorAppointments>(std::vector<std::string>{"1:9|Dr. Ansel Kerrow"},
                                                                       app->profile(), ui::UIColor::systemOrangeColor());
  app->tabBarController()->presentViewController(visits, false);
  driver.finishTransitions();
  visits->selectTimeScope(2);
  ASSERT_TRUE(driver.runUntil([&] {
    driver.finishTransitions();
    return visits->dataSettled();
  }, 30));
  graph = visits->graphView();
  // The visible points supply the x position to press, so the test need not work out the
  // appointment's date itself.
  const auto& point = graph->stacks().at(0).at(0)->visiblePoints();
  ASSERT_EQ(point.size(), 1u);
  const CGRect visitPlot = graph->plotRectForStack(0);
  // An appointment has no height of its own to aim for; the middle of the plot at its x position
  // is enough to pick it.
  ASSERT_TRUE(graph->selectAt({graph->xForDate(point[0].x), visitPlot.origin.y + visitPlot.size.height / 2}));
  ASSERT_EQ(visits->selectedItems().size(), 1u);
  EXPECT_EQ(visits->selectedItems()[0].text(), "Dr. Ansel Kerrow");
  app->tabBarController()->dismissViewControllerAnimated(false);
  driver.finishTransitions();

  // Two lines on one axis, each carried on flat past its last point to the plot's edge.
  auto lines = std::make_shared<QMChartExperimentsGoalLineController>(app->profile());
  ASSERT_TRUE(show(driver, app, lines));
  graph = lines->graphView();
  const auto& stack = graph->stacks().at(0);
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack[0]->yAxis, stack[1]->yAxis);
  EXPECT_EQ(graph->axesToShowSimultaneously(0).size(), 2u);
  const auto& first = stack[0]->visiblePoints();
  // back() on an empty list is undefined, so the test must stop here if there are no points.
  ASSERT_FALSE(first.empty());
  const CGRect linesPlot = graph->plotRectForStack(0);
  const auto [low, high] = graph->yRangeForStack(0);
  const double y = linesPlot.origin.y + linesPlot.size.height * (1 - (first.back().y - low) / (high - low));
  const double from = graph->xForDate(first.back().x), to = linesPlot.origin.x + linesPlot.size.width;
  // More than 12 units are needed so that the pixel read halfway is over 6 away from both the last
  // point and the plot's edge.
  ASSERT_GT(to - from, 12) << "the last point is at the plot's edge";
  const ui::UIColor flat = colorAt(*graph, {std::floor((from + to) / 2), std::floor(y)});
  // Allows for some blending at the line's edges: a clear blue is asked for, not one exact colour.
  EXPECT_TRUE(flat.blue > 0.8 && flat.red < 0.3) << flat.red << " " << flat.green << " " << flat.blue;
}

TEST_F(ChartExperimentsScreenTest, TheStackedExperimentShowsItsDelegatesStacksOfSineWavesEachWithItsReferenceLines) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  auto stacked = std::make_shared<QMStackedSeriesExperiment>(app->profile());
  app->tabBarController()->presentViewController(stacked, false);
  driver.finishTransitions();
  // The graph's size and plot are read below, so the layout has to be done first.
  stacked->view()->layoutIfNeeded();
  const auto graph = stacked->graphView();
  ASSERT_TRUE(graph);
  ASSERT_TRUE(driver.runUntil([&] { return graph->seriesLoaded(); }, 20));
  EXPECT_EQ(graph->dateZoom(), 2);
  EXPECT_GE(graph->bounds().size.height, 400);
  // The last week of the axis, and every wave has points in it.
  const auto axis = graph->effectiveAxisRange();
  // The visible range ends where the axis ends and reaches seven days back from there.
  EXPECT_EQ(graph->effectiveVisibleRangeActive(), (healthui::SMDateSpan{axis.end - 7 * 86400.0, axis.end}));
  std::vector<std::size_t> sizes;
  std::vector<double> offsets;
  for (const auto& stack : graph->stacks()) {
    sizes.push_back(stack.size());
    for (const auto& s : stack) {
      EXPECT_FALSE(s->visiblePoints().empty());
      EXPECT_EQ(s->yAxis, graph->stacks()[0][0]->yAxis);  // one axis for all five
      // The cast gives null for a series of another class, and the assertion then stops the test
      // before the offset is read.
      auto testing = std::dynamic_pointer_cast<QMTestingLineSeries>(s);
      ASSERT_TRUE(testing);
      offsets.push_back(testing->referenceLineOffset);
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1, 2}));
  // The offsets are collected stack after stack and grow by 10 across the five waves, so the
  // reference lines of no two series fall on the same place.
  EXPECT_EQ(offsets, (std::vector<double>{15, 25, 35, 45, 55}));
  EXPECT_EQ(graph->selectionLineColor, QMScalarGraphSeriesDelegate(nullptr).seriesSelectionLineColorForGraphView(*graph));

  // The hooked lines, from the plot's edges: across its width 15 points down, and down
  // its height 15 points in, in the series' colour.
  const auto first = std::dynamic_pointer_cast<QMTestingLineSeries>(graph->stacks()[0][0]);
  const CGRect plot = graph->plotRectForStack(0);
  const double x = plot.origin.x, y = plot.origin.y, w = plot.size.width, h = plot.size.height;
  // With an offset of 15 the first line runs at y + 15 from edge to edge, and its ends bend by 5
  // in opposite directions. The second does the same down the plot at x + 15.
  const std::vector<std::vector<CGPoint>> lines = {{{x + 5, y + 10}, {x, y + 15}, {x + w, y + 15}, {x + w - 5, y + 20}},
                                                   {{x + 10, y + 5}, {x + 15, y}, {x + 15, y + h}, {x + 20, y + h - 5}}};
  EXPECT_EQ(first->referenceLines(plot), lines);
  int red = 0;
  for (const double at : {0.2, 0.4, 0.6, 0.8}) {
    const ui::UIColor c = colorAt(*graph, {std::floor(x + w * at), std::floor(y + 15)});
    // Asks for red to stand out from green and blue by 0.2, so a pixel softened by antialiasing
    // still counts.
    if (c.red > 0.8 && c.red > c.green + 0.2 && c.red > c.blue + 0.2) ++red;
  }
  EXPECT_GE(red, 3);  // a wave of another colour may cross it once

  // Its stacks are what it answers: a new set shows once reloaded.
  stacked->series = {{stacked->series[1][0]}};
  stacked->reloadStacks();
  EXPECT_EQ(graph->stacks().size(), 1u);
  app->tabBarController()->dismissViewControllerAnimated(false);
  driver.finishTransitions();

  // The single series delegate: that series alone, in one stack, at every zoom.
  auto series = QMStackedSeriesExperiment::testSeries(10, ui::UIColor::systemBlueColor(), 0, QMChartExperimentYAxis(), false);
  // The screen is given this delegate's address, so the delegate is declared before the screen and
  // is destroyed after the screen's own pointer is gone.
  QMScalarGraphSeriesDelegate single(series);
  auto screen = std::make_shared<QMDateGraphViewController>(3, 3, 0);
  screen->setDelegate(&single);
  app->tabBarController()->presentViewController(screen, false);
  driver.finishTransitions();
  ASSERT_TRUE(screen->graphView());
  // Compares pointers, so the graph has to show the very series handed to the delegate, not a copy
  // of it.
  EXPECT_EQ(screen->graphView()->stacks(), (std::vector<std::vector<std::shared_ptr<QMGraphSeries>>>{{series}}));
  for (std::int64_t zoom : {0, 2, 4})
    EXPECT_EQ(single.graphSeriesForZoom(*screen->graphView(), zoom, 3), (std::vector<std::shared_ptr<QMGraphSeries>>{series}));
  app->tabBarController()->dismissViewControllerAnimated(false);
  driver.finishTransitions();
}

}  // namespace

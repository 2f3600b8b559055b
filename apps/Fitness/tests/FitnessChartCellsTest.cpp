// The day page's chart cells: their texts from the values pushed in, the Move cell's basal
// energy counted at a rate, and the two-page pager's dots.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "apps/Fitness/history/FWChartDetailCells.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace {

using namespace fitness;

// 2027-01-15 00:00 UTC, an ordinary day.
constexpr double kDay = 1800000000 - 8 * 3600;
constexpr double kNextDay = kDay + 86400;

template <class Cell>
std::shared_ptr<Cell> laidOut(std::shared_ptr<Cell> cell) {
  cell->setFrame({0, 0, 375, cell->sizeThatFits({375, 0}).height});
  cell->layoutIfNeeded();
  return cell;
}

TEST(FitnessChartCellsTest, TheCellsShowTheirValuesAgainstTheGoalsAndKeepTheirScaleForAnEmptyChart) {
  platform::dispatch::testing::ManualClock clock(kDay + 6 * 3600);
  auto move = laidOut(std::make_shared<MoveChartDetailCell>(kDay, kNextDay));
  auto exercise = laidOut(std::make_shared<ExerciseChartDetailCell>(kDay, kNextDay));
  auto stand = laidOut(std::make_shared<StandChartDetailCell>(kDay, kNextDay, false));
  EXPECT_EQ(move->sizeThatFits({320, 0}).height, 220);
  // Fresh: keys with dashes, no progress, a scale of 0 with its unit.
  EXPECT_EQ(move->description(), "Move ; Active Calories -, Total Calories -; scale 0 CAL; page 1");
  EXPECT_EQ(exercise->description(), "Exercise ; Exercise Minutes -, Total Active Time -; scale 0 MIN; page 1");
  EXPECT_EQ(stand->description(), "Stand ; Hours Stood -, Idle Hours -; page 1");
  EXPECT_FALSE(stand->chartLabel());

  // The progress floors the energy; the row shows it whole.
  move->setActiveEnergy(249.9, 250, 0.9996);
  EXPECT_EQ(move->subtitleLabel().text(), "249/250 kcal");
  EXPECT_EQ(move->row(0).valueLabel().text(), "250 kcal");
  EXPECT_EQ(move->row(1).valueLabel().text(), "-");
  move->setBasalEnergy(1700.2);
  EXPECT_EQ(move->row(1).valueLabel().text(), "1,950 kcal");
  EXPECT_DOUBLE_EQ(move->percentageOfRingIcon(), 0.9996);

  // Minutes round half away from zero and pick their word by the rounded count.
  const struct {
    double minutes;
    const char* subtitle;
  } minutes[] = {{0.5, "1/30 minute"}, {0.4, "0/30 minutes"}, {2, "2/30 minutes"}, {-0.5, "-1/30 minutes"}};
  for (const auto& m : minutes) {
    exercise->setBriskMinutes(m.minutes, 30, m.minutes / 30);
    EXPECT_EQ(exercise->subtitleLabel().text(), m.subtitle) << m.minutes;
  }
  exercise->setActiveMinutes(65);
  EXPECT_EQ(exercise->row(1).valueLabel().text(), "1 HR 5 MIN");
  exercise->setActiveMinutes(7);
  EXPECT_EQ(exercise->row(1).valueLabel().text(), "7 MIN");

  // The scale is the largest bar; an empty chart leaves the last one.
  move->setChartData({{kDay + 900, kDay + 1800, 120.4}, {kDay + 3600, kDay + 4500, 80}}, {});
  EXPECT_EQ(move->chartLabel()->text(), "120CAL");
  EXPECT_EQ(move->chart()->values().size(), 96u);
  EXPECT_EQ(move->chart()->values()[1], 120);
  move->setChartData({}, {});
  EXPECT_EQ(move->chartLabel()->text(), "120CAL");
  exercise->setChartData({{kDay, kDay + 900, 3}, {kDay + 900, kDay + 1800, 12.5}}, {});
  EXPECT_EQ(exercise->chartLabel()->text(), "13MIN");

  stand->setActive(9.5, 12, 0.8);
  EXPECT_EQ(stand->subtitleLabel().text(), "10/12 hours");
  stand->setTotalIdleHours(2, {1, 0, -1, 0, 1});
  EXPECT_EQ(stand->row(0).valueLabel().text(), "10");
  EXPECT_EQ(stand->row(1).valueLabel().text(), "2");
  EXPECT_EQ(stand->chart()->values(), (std::vector<double>{1, 0, 0, 0, 1}));
  // A wheelchair user's keys; switching resets both values.
  stand->setWheelchairUser(true);
  EXPECT_EQ(stand->description(), "Roll 10/12 hours; Hours Rolled -, Idle Hours -; page 1");
  stand->setActive(1, 12, 0.08);
  EXPECT_EQ(stand->subtitleLabel().text(), "1/12 hour");
}

// A day's quarter hours: a value goes to the bin of its start, inside a workout to the grey
// series, where the first value of each new app's workouts is labelled with the app's name.
TEST(FitnessChartCellsTest, QuarterHourBinsFollowTheChartsOwnDayAndMarkTheWorkoutsOfEachApp) {
  using platform::health::FIUIQuantityInfo;
  const double h = 3600;
  // Bins of the chart's own day: 96, or 92 and 100 on days of a clock change.
  for (const auto& [length, bins] : {std::pair{86400.0, 96u}, {82800.0, 92u}, {90000.0, 100u}})
    EXPECT_EQ(FWQuantityChartPointsForDay(kDay, kDay + length, {}, {}).primary.size(), bins) << length;
  const std::vector<FWActivityChartWorkout> workouts{
      {kDay + 10.25 * h, kDay + 11 * h, "runtrack"},
      {kDay + 12 * h, kDay + 12.5 * h, "runtrack"},  // the same app again: no label of its own
      {kDay + 14 * h, kDay + 14.5 * h, ""},          // no name: grey bars without a label
      {kDay + 16 * h, kDay + 16.5 * h, "rowmate"},
  };
  const std::vector<FIUIQuantityInfo> values{
      {kDay, kDay + 900, 0.49},                      // bin 0, rounds to 0
      {kDay + 900, kDay + 1800, 0.5},                // bin 1, rounds to 1
      {kDay + 10 * h, kDay + 10.25 * h, 7},          // ends as the first workout starts: inside
      {kDay + 11 * h, kDay + 11.25 * h, 8},          // starts as it ends: inside
      {kDay + 11.5 * h, kDay + 11.75 * h, 3},        // between workouts: coloured
      {kDay + 12 * h, kDay + 12.25 * h, 9},          // the same app's second workout
      {kDay + 14 * h, kDay + 14.25 * h, 4},
      {kDay + 16 * h, kDay + 16.25 * h, 5},
      {kDay + 16 * h + 60, kDay + 16.25 * h, 6},     // the same bin again: replaces
      {kDay - 900, kDay, 250},                       // the day before: no bin, still the largest
  };
  const FWQuantityChartPoints p = FWQuantityChartPointsForDay(kDay, kNextDay, values, workouts);
  EXPECT_EQ(p.primary[0], 0);
  EXPECT_EQ(p.primary[1], 1);
  EXPECT_EQ(p.primary[40], 0);
  EXPECT_EQ(p.secondary[40], 7);
  EXPECT_EQ(p.labels[40], "RUNTRACK");
  EXPECT_EQ(p.secondary[44], 8);
  EXPECT_EQ(p.labels[44], "");
  EXPECT_EQ(p.primary[46], 3);
  EXPECT_EQ(p.secondary[48], 9);
  EXPECT_EQ(p.labels[48], "");
  EXPECT_EQ(p.secondary[56], 4);
  EXPECT_EQ(p.labels[56], "");
  EXPECT_EQ(p.secondary[64], 6);
  EXPECT_EQ(p.labels[64], "ROWMATE");
  EXPECT_EQ(p.maximum, 250);
  std::size_t labelled = 0;
  for (const auto& l : p.labels) labelled += !l.empty();
  EXPECT_EQ(labelled, 2u);
}

// Today's basal energy is what the rate burned since midnight, one more kilocalorie each
// time one was burned; a past day gets the whole day's at once; a rate that is not positive
// counts nothing; a time change restarts the count today only; a tick after the cell went
// does nothing.
TEST(FitnessChartCellsTest, TheMoveCellCountsTodaysBasalEnergyAtItsRate) {
  platform::dispatch::testing::ManualClock clock(kDay + 6 * 3600);
  auto today = laidOut(std::make_shared<MoveChartDetailCell>(kDay, kNextDay));
  today->setActiveEnergy(300, 400, 0.75);
  today->setBmrkCalPerSecond(0.01);
  ASSERT_TRUE(today->basalEnergy());
  EXPECT_DOUBLE_EQ(*today->basalEnergy(), 216);
  EXPECT_EQ(today->row(1).valueLabel().text(), "516 kcal");
  EXPECT_TRUE(today->isCountingBasalEnergy());
  clock.advance(99);
  EXPECT_DOUBLE_EQ(*today->basalEnergy(), 216);
  clock.advance(1);
  EXPECT_DOUBLE_EQ(*today->basalEnergy(), 217);
  clock.advance(300);
  EXPECT_DOUBLE_EQ(*today->basalEnergy(), 220);
  EXPECT_EQ(today->row(1).valueLabel().text(), "520 kcal");

  // The clock moved an hour on: the count starts again from the new time of day.
  clock.advance(3600 - 400);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(platform::ui::UIApplicationSignificantTimeChangeNotification);
  EXPECT_DOUBLE_EQ(*today->basalEnergy(), 252);
  EXPECT_TRUE(today->isCountingBasalEnergy());

  // A stored basal energy stops the count.
  today->invalidateBMRTimer();
  today->setBasalEnergy(1000);
  clock.advance(500);
  EXPECT_DOUBLE_EQ(*today->basalEnergy(), 1000);

  auto past = laidOut(std::make_shared<MoveChartDetailCell>(kDay - 86400, kDay));
  past->setBmrkCalPerSecond(0.01);
  EXPECT_DOUBLE_EQ(*past->basalEnergy(), 864);
  EXPECT_FALSE(past->isCountingBasalEnergy());
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(platform::ui::UIApplicationSignificantTimeChangeNotification);
  EXPECT_DOUBLE_EQ(*past->basalEnergy(), 864);

  for (double rate : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto cell = laidOut(std::make_shared<MoveChartDetailCell>(kDay, kNextDay));
    cell->setBmrkCalPerSecond(rate);
    EXPECT_FALSE(cell->basalEnergy()) << rate;
    EXPECT_FALSE(cell->isCountingBasalEnergy()) << rate;
  }

  auto gone = laidOut(std::make_shared<MoveChartDetailCell>(kDay, kNextDay));
  gone->setBmrkCalPerSecond(0.5);
  gone.reset();
  clock.advance(10);  // its timer went with it
}

// The pager holds the chart on page one and the rows on page two; the dots follow once
// paging stopped, and again when the app comes back.
TEST(FitnessChartCellsTest, ThePagerShowsTheRowsOnPageTwoAndTheDotsFollowWhenPagingStops) {
  platform::dispatch::testing::ManualClock clock(kDay + 6 * 3600);
  auto cell = laidOut(std::make_shared<ExerciseChartDetailCell>(kDay, kNextDay));
  auto& pager = cell->pager();
  EXPECT_EQ(pager.contentSize().width, 750);
  EXPECT_EQ(cell->pageControl().numberOfPages(), 2);
  EXPECT_EQ(cell->pageControl().currentPage(), 0);
  // The chart stands centred on page one: 96 bars of 2.5 points and their gaps.
  const platform::ui::CGRect chart = cell->chart()->frame();
  EXPECT_DOUBLE_EQ(chart.width(), 348);
  EXPECT_DOUBLE_EQ(chart.origin.x, 13.5);
  EXPECT_DOUBLE_EQ(chart.height(), 132);
  // Each row's labels stand on page two, the value ending 16 points before its edge.
  const FWPairedLabels& row = cell->row(0);
  EXPECT_GE(row.keyLabel().frame().origin.x, 375 + 16);
  EXPECT_DOUBLE_EQ(row.valueLabel().frame().maxX(), 2 * 375 - 16);
  EXPECT_DOUBLE_EQ(cell->row(1).frame().origin.y - row.frame().origin.y, 44);

  pager.dragBy(300, 0);
  EXPECT_EQ(pager.contentOffset().x, 375);
  EXPECT_EQ(cell->pageControl().currentPage(), 1);
  EXPECT_NE(cell->description().find("page 2"), std::string::npos);
  // Moved without paging (as a restored offset), the dots wait for the app to come back.
  pager.setContentOffset({0, 0});
  EXPECT_EQ(cell->pageControl().currentPage(), 1);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(platform::ui::UIApplicationWillEnterForegroundNotification);
  EXPECT_EQ(cell->pageControl().currentPage(), 0);

  // Right to left: page one is the right half, the rows stand on the left one.
  auto rtl = std::make_shared<MoveChartDetailCell>(kDay, kNextDay);
  rtl->setSemanticContentAttribute(platform::ui::UISemanticContentAttribute::ForceRightToLeft);
  laidOut(rtl);
  EXPECT_EQ(rtl->pager().contentOffset().x, 375);
  EXPECT_EQ(rtl->pageControl().currentPage(), 0);
  EXPECT_DOUBLE_EQ(rtl->chart()->frame().origin.x, 375 + 13.5);
  EXPECT_DOUBLE_EQ(rtl->titleLabel().frame().maxX(), 375 - 16);
  EXPECT_DOUBLE_EQ(rtl->row(0).valueLabel().frame().origin.x, 16);
  EXPECT_LT(rtl->row(0).keyLabel().frame().maxX(), 375);
  rtl->pager().dragBy(-300, 0);
  EXPECT_EQ(rtl->pager().contentOffset().x, 0);
  EXPECT_EQ(rtl->pageControl().currentPage(), 1);
}

}  // namespace

// The heart and sleep rooms' models and texts: heart-rate ranges of sessions and contexts,
// when an item offers its info button, the sleep room's state, its night annotations and
// detail, and the sessions' row.
#include <gtest/gtest.h>

#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRateSessionListViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRoomViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMSleepDetailDataSources.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMSleepRoomViewController.h"

using namespace viduva;
using platform::health::SMSample;
using platform::health::SMStatistics;
using platform::healthui::SMHeartRateDisplayTypeContextResult;
using platform::healthui::SMSleepAnalysis;
using platform::healthui::SMSleepDay;
using platform::healthui::SMSleepPeriod;

namespace {

// Builds a workout with just the fields the sessions here are given: the two times, in seconds,
// and the activity, which is kept as text in the metadata. Value and device stay at their
// defaults, so no check in this file may rest on them.
SMSample workout(double start, double end, const char* activity) {
  SMSample s;
  s.type = "Workout";
  s.kind = platform::health::SMSampleKind::Workout;
  s.startDate = start;
  s.endDate = end;
  s.metadata["_ActivityType"] = activity;
  return s;
}

// Either end can be left out, which gives statistics holding one end or neither. Even then the
// result does carry a statistics object, a different case from the default results further down,
// which have none at all.
SMHeartRateDisplayTypeContextResult result(std::int64_t kind, std::optional<double> min, std::optional<double> max) {
  SMStatistics s;
  s.minimum = min;
  s.maximum = max;
  return {kind, s};
}

// Runs each pair of ends through a new session, then checks the detail, context number and chart
// title that the workout and the breathing sessions derive from their type.
TEST(HeartRateSessionTest, TheRangeTextShowsOneNumberWhenTheEndsAgreeAndNoValueWithoutReadings) {
  struct Case {
    std::optional<double> min, max;
    const char* text;
  } cases[] = {
      {96, 141, "96–141 BPM"},
      {72.4, 71.6, "72 BPM"},  // the ends format alike
      {std::nullopt, 88, "88 BPM"},
      {std::nullopt, std::nullopt, "No Data"},  // empty statistics are no value, never 0
  };
  for (const auto& c : cases) {
    // A new session for each case, so that no range from the case before is left in it; the next
    // check needs the state before any range was set.
    QMHeartRateSession s(workout(0, 600, "37"), QMHeartRateSessionWorkouts);
    EXPECT_EQ(s.heartRateRange(), "No Data");
    // The ends are compared as formatted text, not as numbers: 72.4 and 71.6 both read 72, so one
    // number is shown although the values differ and the minimum is the larger one.
    s.setHeartRateRange(c.min, c.max);
    EXPECT_EQ(s.heartRateRange(), c.text);
  }
  QMHeartRateSession run(workout(0, 600, "37"), QMHeartRateSessionWorkouts);
  EXPECT_EQ(run.sessionDetail(), "Running");
  EXPECT_EQ(run.contextType(), 2);
  EXPECT_EQ(run.fixedChartTitle(), "Workout Heart Rate");
  // A breathing session describes itself by its length instead of its activity: 5400 seconds are
  // 1h 30m.
  QMHeartRateSession breathe(workout(0, 5400, "0"), QMHeartRateSessionBreathe);
  EXPECT_EQ(breathe.sessionDetail(), "1h 30m");
  EXPECT_EQ(breathe.contextType(), 1);
  EXPECT_EQ(breathe.fixedChartTitle(), "Breathe Heart Rate");
}

// These texts carry no unit, unlike the session's range text. The kinds used here are the numbers
// a session answers as its context type: 2 for workouts, 1 for breathing.
TEST(HeartRoomTest, ContextValuesAndInfoButtonsFollowTheStatisticsAndTheScope) {
  EXPECT_EQ(QMHeartRoomViewController::valueForResult(result(0, 58, 112)), "58–112");
  // 64.2 and 63.8 both format as 64, so the range folds into one number, as it does for a session.
  EXPECT_EQ(QMHeartRoomViewController::valueForResult(result(0, 64.2, 63.8)), "64");
  EXPECT_EQ(QMHeartRoomViewController::valueForResult(result(0, std::nullopt, 90)), "90");
  EXPECT_EQ(QMHeartRoomViewController::valueForResult(result(0, std::nullopt, std::nullopt)), "No Data");
  EXPECT_EQ(QMHeartRoomViewController::valueForResult(SMHeartRateDisplayTypeContextResult::emptyResultForContext(3)), "No Data");

  struct Case {
    std::int64_t kind, scope;
    bool data, hidden;
  } cases[] = {
      {2, 1, true, true},    // workouts at the month: never
      {1, 0, true, true},    // breathing at the year: never
      {2, 3, true, false},   // at the day: only with data
      {2, 3, false, true},
      {1, 2, false, true},
      {0, 1, false, false},  // the other kinds always offer it
      {4, 3, false, false},
  };
  // For kinds 1 and 2 the scope is decided first: at the year (0) and the month (1) data does not
  // bring the button back. At the week (2) and the day (3) the statistics decide.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "@" + std::to_string(c.scope));
    auto r = c.data ? result(c.kind, 60, 90) : result(c.kind, std::nullopt, std::nullopt);
    EXPECT_EQ(QMHeartRoomViewController::infoButtonHiddenForTimeScope(c.scope, r), c.hidden);
  }
  // The list is compared in its order, so a change that keeps the same six kinds but moves one
  // fails here. Before a query has answered, the results hold no statistics.
  std::vector<std::int64_t> kinds;
  for (const auto& r : QMHeartRoomViewController::defaultHeartRateContextResults()) {
    kinds.push_back(r.context);
    EXPECT_FALSE(r.statistics);
  }
  EXPECT_EQ(kinds, (std::vector<std::int64_t>{0, 4, 3, 2, 1, 5}));
  EXPECT_EQ(QMHeartRateDisplayTypeContext(86), 3);
  EXPECT_EQ(QMHeartRateDisplayTypeContext(85), 4);
  EXPECT_EQ(QMHeartRateDisplayTypeContext(13), 0);
}

TEST(SleepRoomTest, TheStateEqualsItselfAndDiffersByEachPart) {
  const QMSleepRoomViewControllerState initial(1, 2, std::nullopt);
  EXPECT_EQ(initial, initial);  // also with no range
  EXPECT_EQ(initial, QMSleepRoomViewControllerState(1, 2, std::nullopt));
  // Equal states must hash alike, also when neither has a range. Nothing is asked of the hashes of
  // unequal states, since those may collide.
  EXPECT_EQ(initial.hash(), QMSleepRoomViewControllerState(1, 2, std::nullopt).hash());
  const QMSleepRoomViewControllerState day(1, 3, platform::healthui::SMDateSpan{100, 200});
  EXPECT_EQ(day, QMSleepRoomViewControllerState(1, 3, platform::healthui::SMDateSpan{100, 200}));
  // From here on each state differs from the day state in one part: the end of its range by a
  // second, then its time scope, then the lack of a range.
  EXPECT_FALSE(day == QMSleepRoomViewControllerState(1, 3, platform::healthui::SMDateSpan{100, 201}));
  EXPECT_FALSE(day == QMSleepRoomViewControllerState(1, 2, platform::healthui::SMDateSpan{100, 200}));
  EXPECT_FALSE(day == QMSleepRoomViewControllerState(1, 3, std::nullopt));
}

TEST(SleepRoomTest, AnnotationsAndTheDetailLeaveOutWhatANightDidNotRecord) {
  const double eps = platform::healthui::kSMDoubleEpsilon;
  // An in-bed time of one epsilon counts as not recorded, so its title is left out together with
  // its value. The two lists must stay the same length, because they are paired by position.
  auto [titles, values] = QMSleepRoomDataSource::titlesAndValuesWithSleepDay({0, 0, 0, 0, eps, 7 * 3600.0});
  EXPECT_EQ(titles, (std::vector<std::string>{"TIME ASLEEP"}));
  EXPECT_EQ(values, (std::vector<std::string>{"7 hr"}));
  auto both = QMSleepRoomDataSource::titlesAndValuesWithSleepDay({0, 0, 0, 0, 8.5 * 3600, 45 * 60.0});
  EXPECT_EQ(both.first, (std::vector<std::string>{"TIME IN BED", "TIME ASLEEP"}));
  EXPECT_EQ(both.second, (std::vector<std::string>{"8 hr 30 min", "45 min"}));
  EXPECT_TRUE(QMSleepRoomDataSource::titlesAndValuesWithSleepDay({}).first.empty());

  EXPECT_EQ(QMSleepRoomDataSource::detailViewForSleepAnalysis(SMSleepAnalysis::emptyAnalysis())->summary(),
            "TIME IN BED — | FROM — | TO —");
  // FROM and TO are clock times in the local zone, so the zone is fixed before any is formatted,
  // and tzset makes the C library read it again. The setting lasts for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  const double night = 1799971200;
  // The day runs from 18:00 to 18:00 around midnight. Bed lasts from 23:00 to 06:00, which agrees
  // with the seven hours in bed, and the time asleep is zero.
  SMSleepDay inBedOnly{night - 6 * 3600, night + 18 * 3600, night - 3600, night + 6 * 3600, 7 * 3600, 0};
  EXPECT_EQ(QMSleepRoomDataSource::detailViewForSleepAnalysis(SMSleepAnalysis::sleepAnalysisForSleepDays({inBedOnly}))->summary(),
            "TIME IN BED 7 hr | FROM 23:00 | TO 06:00");
  // One added figure changes the headline: with time asleep recorded it takes the place of the
  // time in bed, while the FROM and TO times stay the same.
  SMSleepDay asleep = inBedOnly;
  asleep.asleepDuration = 6.5 * 3600;
  EXPECT_EQ(QMSleepRoomDataSource::detailViewForSleepAnalysis(SMSleepAnalysis::sleepAnalysisForSleepDays({asleep}))->summary(),
            "TIME ASLEEP 6h 30m | FROM 23:00 | TO 06:00");
}

// Every section a source answers within its counts, as "caption: figure", rows by " | ",
// columns by " & "; a missing section within the counts reads "MISSING".
std::string sections(const QMChartDetailViewDataSource& source) {
  // A section without a value reads "-", whereas an empty value leaves nothing after the colon.
  // The expected texts can therefore tell no figure from a blank one.
  auto text = [](const std::optional<QMSleepDetailSection>& s) {
    return s ? s->title + ": " + s->value.value_or("-") : std::string("MISSING");
  };
  std::string out = text(source.mainSection());
  for (long row = 0; row < source.numberOfRows(); ++row) {
    // The bar is written before the columns are counted, so a row with no columns still leaves a
    // bare " |" at the end of its place in the text.
    out += " |";
    for (long column = 0; column < source.numberOfColumnsForRow(row); ++column)
      out += (column ? " & " : " ") + text(source.detailSectionForRow(row, column));
  }
  return out;
}

// Sets nothing but the primary period, so the figures a source shows for this night come from the
// period and not from the day's own totals.
SMSleepAnalysis nightWith(const SMSleepPeriod& period) {
  SMSleepDay day;
  day.primarySleepPeriod = period;
  return SMSleepAnalysis::sleepAnalysisForSleepDays({day});
}

// The time asleep, when there is one, is the headline; otherwise it is the time in bed, even at
// zero. The goal is captioned "Sleep Goal" in the cases with time in bed and "Recommended Minimum"
// in those without.
TEST(SleepDetailSourcesTest, DurationsPickTheirHeadlineAndGoalByWhatTheNightRecorded) {
  setenv("TZ", "UTC", 1);
  tzset();
  SMSleepPeriod p;
  p.startDate = 1799971200 - 3600;  // 23:00
  p.endDate = 1799971200 + 6 * 3600 + 1800;
  p.asleepDurationGoal = 8 * 3600;
  struct Case {
    double asleep, inBed;
    const char* expected;
  };
  // The second case ends in a bare bar: its last row is still counted but has no columns. The
  // third shows the two styles of duration: 7.5 hours read "7h 30m" as the headline but "7 hr 30
  // min" as a row in the first case.
  for (const Case& c : {
           Case{7 * 3600, 7.5 * 3600,
                "Time Asleep: 7 hr | Time in Bed: 7 hr 30 min | Sleep Goal: 8 hr | From: 23:00 & To: 06:30"},
           Case{7 * 3600, 0, "Time Asleep: 7 hr | Recommended Minimum: 8 hr | From: 23:00 & To: 06:30 |"},
           Case{0, 7.5 * 3600, "Time in Bed: 7h 30m | Sleep Goal: 8 hr | From: 23:00 & To: 06:30"},
           Case{0, 0, "Time in Bed: 0 min | Recommended Minimum: 8 hr | From: 23:00 & To: 06:30"},
       }) {
    // One period serves all four cases, so both durations are set each time, zeros included;
    // otherwise a figure from the case before would remain.
    p.asleepDuration = c.asleep;
    p.inBedDuration = c.inBed;
    EXPECT_EQ(sections(QMSleepDetailViewDurationDataSource(nightWith(p))), c.expected) << c.asleep << " " << c.inBed;
  }
}

// The period is changed step by step, and each check builds on the fields set above it. Moving a
// block changes what the later ones start from.
TEST(SleepDetailSourcesTest, ConsistencyEfficiencyAndInterruptionsCaptionTheirFigures) {
  setenv("TZ", "UTC", 1);
  tzset();
  const double bedtime = 1799971200 - 3600;
  SMSleepPeriod p;
  p.startDate = bedtime + 600;
  p.endDate = bedtime + 8 * 3600;
  p.intendedBedtimeType = 1;
  p.intendedBedtime = std::pair{bedtime, bedtime + 8 * 3600};
  // A negative offset means the night began after the intended time: -600 seconds read "10 min
  // Late", which agrees with the start at 23:10.
  p.startDateOffsetFromIntendedBedtime = -600;
  p.endDateConformsToIntendedBedtime = true;
  EXPECT_EQ(sections(QMSleepDetailViewConsistencyDataSource(nightWith(p))),
            "Bedtime Consistency: Irregular | Bedtime 23:00: 10 min Late | Wake 07:00: On Time");
  p.isConsistent = true;
  p.intendedBedtimeType = 2;
  // The start date is still 23:10, yet the text becomes "20 min Early": the verdict is taken from
  // the stored offset and not worked out from the dates.
  p.startDateOffsetFromIntendedBedtime = 1200;
  EXPECT_EQ(sections(QMSleepDetailViewConsistencyDataSource(nightWith(p))),
            "Inferred Bedtime Consistency: Regular | Bedtime 23:00: 20 min Early | Wake 07:00: On Time");
  // Without an intended bedtime the night's own times stand without a verdict.
  p.intendedBedtimeType = 0;
  // The offset, the conforming end and the consistent flag are still set here. Without an intended
  // bedtime they must not show: the headline says "No Bedtime" and both verdicts are blank.
  p.intendedBedtime.reset();
  EXPECT_EQ(sections(QMSleepDetailViewConsistencyDataSource(nightWith(p))),
            "Bedtime Consistency: No Bedtime | Bedtime 23:10:  | Wake 07:00: ");

  p.efficiency = 0.874;
  p.asleepDuration = 7 * 3600;
  p.inBedDuration = 8 * 3600;
  EXPECT_EQ(sections(QMSleepDetailViewEfficiencyDataSource(nightWith(p))),
            "Efficiency: 87% | Time Asleep: 7 hr | Time in Bed: 8 hr");
  // 25 minutes awake are recorded while the count of interruptions is still zero, so the headline
  // reads "None" from the count and not from the time awake.
  p.timeAwakeDuringIntendedSleepPeriod = 25 * 60;
  p.timeToFallAsleep = 12 * 60;
  EXPECT_EQ(sections(QMSleepDetailViewInterruptionsDataSource(nightWith(p))),
            "Interruptions: None | Time Awake: 25 min | Time to Fall Asleep: 12 min");
  p.numberOfInterruptions = 3;
  EXPECT_EQ(sections(QMSleepDetailViewInterruptionsDataSource(nightWith(p))).substr(0, 16), "Interruptions: 3");

  // A night without a period, and no night at all: the headline caption alone.
  for (const SMSleepAnalysis& analysis : {SMSleepAnalysis::emptyAnalysis(), SMSleepAnalysis::sleepAnalysisForSleepDays({SMSleepDay{}})}) {
    // With no period a source must answer zero rows as well as no figure, since a counted row
    // would add a bar to the text.
    EXPECT_EQ(sections(QMSleepDetailViewDurationDataSource(analysis)), "Time Asleep: -");
    EXPECT_EQ(sections(QMSleepDetailViewConsistencyDataSource(analysis)), "Bedtime Consistency: -");
    EXPECT_EQ(sections(QMSleepDetailViewEfficiencyDataSource(analysis)), "Efficiency: -");
    EXPECT_EQ(sections(QMSleepDetailViewInterruptionsDataSource(analysis)), "Interruptions: -");
  }
}

// Halving the saturation moves each channel half of the way to the largest one. With blue at 1.0,
// red goes from 0.2 to 0.6 and green from 0.6 to 0.8, while alpha is passed through.
TEST(SleepRoomTest, HighlightedFillsKeepTheHueAndHalveTheSaturation) {
  const platform::ui::UIColor c{0.2, 0.6, 1.0, 0.8};
  const auto l = QMSleepRoomDataSource::lessSaturatedColor(c);
  EXPECT_DOUBLE_EQ(l.blue, 1.0);  // brightness kept
  EXPECT_DOUBLE_EQ(l.red, 0.6);   // saturation 0.8 becomes 0.4
  EXPECT_DOUBLE_EQ(l.green, 0.8);
  EXPECT_DOUBLE_EQ(l.alpha, 0.8);
  // A grey has equal channels and so no hue to work out; it must come back as it was.
  const auto grey = QMSleepRoomDataSource::lessSaturatedColor({0.5, 0.5, 0.5, 1});
  EXPECT_DOUBLE_EQ(grey.red, 0.5);
}

TEST(SubtitleDateCellTest, ALongSubtitleWrapsAndPushesTheMainTextDownWhileTheDateKeepsItsWidth) {
  QMSubtitleDateTableViewCell cell("CellIdentifier");
  cell.subtitleTextLabel().setText("Outdoor walk along the river with a long detour past the old mill and back");
  cell.mainTextLabel().setText("96–141 BPM");
  cell.dateTextLabel().setText("15 Jan 2027");
  // The height is asked for at the width the cell then gets. Another width would wrap the subtitle
  // differently and the positions below would no longer fit the height.
  const double height = cell.fittingHeight(320);
  cell.setFrame({{0, 0}, {320, height}});
  cell.layoutIfNeeded();
  const auto sub = cell.subtitleTextLabel().frame(), main = cell.mainTextLabel().frame(), date = cell.dateTextLabel().frame();
  // The main text measured at a width of 1000 does not wrap, so it stands for one line; a subtitle
  // more than half as high again must have a second one.
  EXPECT_GT(sub.size.height, cell.mainTextLabel().sizeThatFits({1000, 1000}).height * 1.5);  // wrapped
  EXPECT_GE(main.origin.y, sub.origin.y + sub.size.height);
  EXPECT_NEAR(date.origin.y + date.size.height / 2, height / 2, 1);
  // The date gets at least its natural width, so it is the subtitle that gives way and wraps.
  EXPECT_GE(date.size.width, cell.dateTextLabel().sizeThatFits({1000, 1000}).width);
  EXPECT_LE(sub.origin.x + sub.size.width, date.origin.x);
}

TEST(SubtitleDateCellTest, ANewTextSizeWhileTheRowIsShownChangesAllThreeFonts) {
  namespace ui = platform::ui;
  QMSubtitleDateTableViewCell cell("CellIdentifier");
  const double main = cell.mainTextLabel().font().pointSize(), subtitle = cell.subtitleTextLabel().font().pointSize();
  // Taken before the size changes, as it serves twice: as the previous traits handed to the cell,
  // and as the size to put back at the end.
  const ui::UITraitCollection before = cell.traitCollection();
  ui::setCurrentContentSizeCategory(ui::UIContentSizeCategory::AccessibilityLarge);
  // The cell is in no window here, so the test itself tells it of the change.
  cell.traitCollectionDidChange(before);
  EXPECT_GT(cell.mainTextLabel().font().pointSize(), main);
  EXPECT_GT(cell.dateTextLabel().font().pointSize(), main);
  EXPECT_GT(cell.subtitleTextLabel().font().pointSize(), subtitle);
  // The same size again changes nothing.
  const double grown = cell.mainTextLabel().font().pointSize();
  // Previous and current traits are the same, so fonts that were scaled from their present size
  // instead of from a fixed base would show up as growth here.
  cell.traitCollectionDidChange(cell.traitCollection());
  EXPECT_EQ(cell.mainTextLabel().font().pointSize(), grown);
  // The text size is shared by the process and would reach later tests. The checks above do not
  // end the test when they fail, so this line is still run.
  ui::setCurrentContentSizeCategory(before.preferredContentSizeCategory);
}

}  // namespace

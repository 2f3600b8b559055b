// Viduva's interactive charts without a store: the zoom levels' calendar arithmetic (in a
// zone with a daylight-saving change), the date texts, the scope lists and control, the
// internal display types, series configurations, the formatters, the chart cache's block
// fetching, back-off and invalidation, the graph's y axis and selection, and the month
// averages of activity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <tuple>

#include "apps/Viduva/InteractiveCharts/QMGraphSeriesConfiguration.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartAnnotationView.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartActivityController.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartDisplayType.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartFormatters.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveGraphView.h"
#include "apps/Viduva/InteractiveCharts/QMTimeScopeControl.h"
#include "apps/Viduva/Models/Categories/QMInteractiveChartDataSources.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "platform/base/Value.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"

namespace interactive_charts_test {

using namespace viduva;
namespace healthui = platform::healthui;
using healthui::SMDateSpan;
using healthui::SMGraphZoomLevels;

namespace {

// A zone with a daylight-saving change on 28 March 2027 (02:00 CET becomes 03:00 CEST).
class ZoneTest : public ::testing::Test {
 protected:
  // Keeps the zone the process started with before switching, so later tests see it again. The
  // text is copied into a std::string because the pointer from getenv may stop being valid once
  // setenv changes the variable. tzset then makes the C time functions read the new zone.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // An unset TZ is kept as nullopt rather than as an empty string. The two mean different things
    // to the C library, and TearDown restores each in its own way.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  // Undoes SetUp: puts the old text back, or removes the variable if there was none. tzset has to
  // follow, or the C library could go on using Berlin time in the tests that run next.
  void TearDown() override {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // Seconds since 1970 of a local time in the zone.
  static double local(int y, int m, int d, int h = 0, int min = 0) {
    // Value-initialised so that the fields not set below, the seconds among them, are zero and do
    // not reach mktime as garbage.
    std::tm t{};
    // tm counts years from 1900 and months from 0, hence the two subtractions. An isdst of -1
    // leaves it to mktime to find out whether summer time holds, so the same helper serves dates
    // on both sides of the change.
    t.tm_year = y - 1900, t.tm_mon = m - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = min, t.tm_isdst = -1;
    return static_cast<double>(std::mktime(&t));
  }
  // Empty when TZ was not set before the test.
  std::optional<std::string> saved_;
};

// Looks a type up in the shared catalogue and returns a copy, so a test may change its styles or
// options without touching the catalogue. The lookup result is dereferenced unchecked, so the
// identifier must be one the catalogue has.
healthui::SMDisplayType type(long id) { return *healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(id); }

}  // namespace

// The second argument is the zoom level, from coarse to fine: 0 is a year, 1 a month, 2 a week, 3
// a day and 4 an hour. The periods are half open, with the end being the start of the next one.
// Arithmetic in fixed 86400-second days would pass on ordinary dates and fail here.
TEST_F(ZoneTest, PeriodsFollowTheLocalCalendarAcrossADaylightSavingChange) {
  // The day of the change is 23 hours long; its week still starts on Sunday at midnight.
  const auto day = SMGraphZoomLevels::periodHolding(local(2027, 3, 28, 12), 3);
  // The start is compared as local midnight, which lies before the change, while the noon asked
  // about lies after it. An implementation that applied noon's UTC offset to midnight would be an
  // hour out.
  EXPECT_EQ(day.start, local(2027, 3, 28));
  EXPECT_EQ(day.end - day.start, 23 * 3600.0);
  // 30 March 2027 is a Tuesday, so the search has to go back two days, over the change, to reach
  // the Sunday. This week is 167 hours long rather than 168.
  const auto week = SMGraphZoomLevels::periodHolding(local(2027, 3, 30, 9), 2);
  EXPECT_EQ(week.start, local(2027, 3, 28));
  EXPECT_EQ(week.end, local(2027, 4, 4));
  // The last minute of March still belongs to March, and the end is the first moment of April. The
  // month holds the change too, so it is an hour short of 31 full days.
  const auto month = SMGraphZoomLevels::periodHolding(local(2027, 3, 31, 23, 59), 1);
  EXPECT_EQ(month.start, local(2027, 3, 1));
  EXPECT_EQ(month.end, local(2027, 4, 1));
  const auto year = SMGraphZoomLevels::periodHolding(local(2027, 7, 1), 0);
  EXPECT_EQ(year.start, local(2027, 1, 1));
  EXPECT_EQ(year.end, local(2028, 1, 1));
  // 03:30 is in the first hour after the gap, since the clock goes from 02:00 straight to 03:00.
  // The hour must start at 03:00 local time and not at an hour that does not exist.
  const auto hour = SMGraphZoomLevels::periodHolding(local(2027, 3, 28, 3, 30), 4);
  EXPECT_EQ(hour.start, local(2027, 3, 28, 3));
  // Day intervals step by calendar days: the next after the change's midnight is 23 h later.
  EXPECT_EQ(SMGraphZoomLevels::nextIntervalStart(local(2027, 3, 28), 2), local(2027, 3, 29));
}

// Two separate rules: a range asked for outside the data is moved to the nearest whole period of
// the axis, and a span of seconds is given the finest scope that can hold it.
TEST_F(ZoneTest, VisibleRangesStayInsideTheAxisAndScopesSuitSpans) {
  // The data runs from Tuesday 5 January to Wednesday 20 January. Widened to whole weeks this
  // gives 3 to 24 January, three weeks in all, of which the last starts on the 17th. The checks
  // below rest on these dates.
  const SMDateSpan axis = SMGraphZoomLevels::axisRange(2, {local(2027, 1, 5, 10), local(2027, 1, 20, 10)});
  EXPECT_EQ(axis.start, local(2027, 1, 3));   // the Sunday before the data
  EXPECT_EQ(axis.end, local(2027, 1, 24));    // the Sunday after
  // An anchor past the axis gives its last period, one before it its first.
  EXPECT_EQ(SMGraphZoomLevels::visibleRange(2, local(2027, 6, 1), axis).start, local(2027, 1, 17));
  // An anchor half a year too early is not refused: it is held at the first week, so the graph
  // always has a period to show.
  EXPECT_EQ(SMGraphZoomLevels::visibleRange(2, local(2026, 6, 1), axis).start, local(2027, 1, 3));
  // NaN compares false with everything, so a plain clamp could let it through. It has to give the
  // latest period, the same as an anchor past the end.
  EXPECT_EQ(SMGraphZoomLevels::visibleRange(2, NAN, axis).start, local(2027, 1, 17));
  // The scope expected for a span of that many seconds, starting at 0.
  struct Case { double seconds; std::int64_t scope; };
  // The bounds count as inside: exactly 3600 seconds still suits the hour. Above that, 5 hours
  // need the day, 3 days the week, 20 days the month and 200 days the year.
  for (const Case& c : {Case{1800, 4}, Case{3600, 4}, Case{5 * 3600, 3}, Case{3 * 86400, 2}, Case{20 * 86400, 1},
                        Case{200 * 86400, 0}})
    EXPECT_EQ(SMGraphZoomLevels::timeScopeForDateRange({0, c.seconds}), c.scope) << c.seconds;
}

TEST_F(ZoneTest, DateTextsNameTheRangeOfEachScope) {
  // A span's end is exclusive, but its text names the last day inside it, so 10 to 17 January
  // reads "10–16". A month or year shared by both ends is written once: the week across January
  // and February repeats the month, and the one across New Year repeats the year as well. An empty
  // span, or one with a NaN end, has no text.
  struct Case { SMDateSpan span; std::int64_t scope; const char* text; };
  const Case cases[] = {
      {{local(2027, 1, 1), local(2028, 1, 1)}, 0, "2027"},
      {{local(2027, 3, 1), local(2027, 4, 1)}, 1, "March 2027"},
      {{local(2027, 1, 10), local(2027, 1, 17)}, 2, "10–16 Jan 2027"},
      {{local(2027, 1, 31), local(2027, 2, 7)}, 2, "31 Jan – 6 Feb 2027"},
      {{local(2026, 12, 27), local(2027, 1, 3)}, 2, "27 Dec 2026 – 2 Jan 2027"},
      {{local(2027, 3, 28), local(2027, 3, 29)}, 3, "28 Mar 2027"},
      {{local(2027, 1, 15, 9), local(2027, 1, 15, 10)}, 4, "15 Jan 2027, 09:00–10:00"},
      {{5, 5}, 2, ""},
      {{NAN, 5}, 2, ""},
  };
  // The text is also streamed on failure, to tell which row broke. For the two rows with an empty
  // text that message stays blank.
  for (const auto& c : cases) EXPECT_EQ(QMStringForValueRange(c.span, c.scope), c.text) << c.text;
  // The interval of a single point takes no scope, so the formatter has to tell a month from a day
  // by the interval itself. The month is shortened here, while the title of a month's range spells
  // it out. The 23-hour day must still be read as one day.
  EXPECT_EQ(QMStringForPointInterval(local(2027, 3, 1), local(2027, 4, 1)), "Mar 2027");
  EXPECT_EQ(QMStringForPointInterval(local(2027, 3, 28), local(2027, 3, 29)), "28 Mar 2027");
}

// The lists run from the finest scope to the coarsest, so the coarsest offered is the last entry.
// That is what the fallback takes.
TEST(TimeScopes, OptionsChooseTheScopesAndAnUnofferedScopeFallsBackToTheCoarsest) {
  // Without options the hour is not offered. Bit 0x80 adds scope 4 at the front, and bit 0x100
  // takes scope 0 off the end.
  EXPECT_EQ(QMTimeScopes::timeScopesWithOptions(0), (std::vector<std::int64_t>{3, 2, 1, 0}));
  EXPECT_EQ(QMTimeScopes::timeScopesWithOptions(0x80), (std::vector<std::int64_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(QMTimeScopes::timeScopesWithOptions(0x100), (std::vector<std::int64_t>{3, 2, 1}));
  // The hour is not in the list, so the answer is its last entry and not the nearest one, which
  // would be the day. With the year taken out, the same request gives the month.
  EXPECT_EQ(QMTimeScopes::timeScopeForTimeScope(4, {3, 2, 1, 0}), 0);
  EXPECT_EQ(QMTimeScopes::timeScopeForTimeScope(4, {3, 2, 1}), 1);
  EXPECT_EQ(QMTimeScopes::timeScopeForTimeScope(2, {3, 2, 1}), 2);
  // There is no scope 5, so the result is empty. Callers have to test it before dereferencing, as
  // the next check does with a scope that exists.
  EXPECT_FALSE(QMStringForSMTimeScope(5, false));
  EXPECT_EQ(*QMStringForSMTimeScope(2, false), "Week");
}

// A change made by the program must stay silent. If it sent the event, a chart that sets the
// control from its own handler would be called back for its own change. Both styles have to keep
// to this.
TEST(TimeScopes, OnlyTheUsersPickSendsValueChanged) {
  for (auto style : {QMTimeScopeControl::Style::Bar, QMTimeScopeControl::Style::Pill}) {
    auto control = QMTimeScopeControl::controlWithFrame({{0, 0}, {320, 44}}, style, {3, 2, 1, 0}, true);
    int events = 0;
    // The handler counts through a reference to events, which is declared inside the loop together
    // with the control, so each style starts from zero.
    control->addTarget(nullptr, [&](platform::ui::UIControl&) { ++events; }, platform::ui::UIControlEventValueChanged);
    EXPECT_EQ(control->selectedTimeScope(), 3);  // the first choice
    control->setSelectedTimeScope(1);
    EXPECT_EQ(control->selectedTimeScope(), 1);
    // The control falls back to its first choice, scope 3. This differs from
    // timeScopeForTimeScope, which gives the last and coarsest entry for a scope that is not
    // offered.
    control->setSelectedTimeScope(4);  // not offered: the first choice
    EXPECT_EQ(control->selectedTimeScope(), 3);
    // Three scopes have been in force by now, the initial one and two set by the program, and none
    // of them was reported.
    EXPECT_EQ(events, 0);
    // The argument is a position in the list, not a scope: index 2 of {3, 2, 1, 0} is scope 1, the
    // month.
    control->userSelectIndex(2);
    EXPECT_EQ(control->selectedTimeScope(), 1);
    EXPECT_EQ(events, 1);
    control->userSelectIndex(2);  // a pill tapped again still tells
    EXPECT_EQ(events, style == QMTimeScopeControl::Style::Pill ? 2 : 2);
  }
  auto bar = QMTimeScopeControl::controlWithFrame({}, QMTimeScopeControl::Style::Bar, {3, 2}, false);
  // The bar's height is fixed: the 9 points on offer do not shrink it, and the empty frame it was
  // made with has no effect on it.
  EXPECT_EQ(bar->sizeThatFits({123, 9}).height, 44);
}

// Charts made in the app share one space of identifiers with the catalogue's types. Numbering them
// from a base above the catalogue keeps a lookup by identifier from finding the wrong one.
TEST(InternalDisplayTypes, IdentifiersComeAfterTheCatalogueAndNeverRepeat) {
  auto formatter = std::make_shared<QMInteractiveChartTimePeriodFormatter>();
  QMInteractiveChartDisplayType a(QMGraphSeriesKind::Bar, "Duration", "hr", formatter, 63);
  // Built from an existing type instead of a name and a unit, so it takes over the name "Heart
  // Rate" but gets an identifier of its own.
  QMInteractiveChartDisplayType b(QMGraphSeriesKind::Line, type(6), formatter, 5);
  EXPECT_GE(a.identifier(), kQMFirstInternalDisplayTypeIdentifier);
  // Holds because the two are made one after the other; another internal type created in between
  // would take the number.
  EXPECT_EQ(b.identifier(), a.identifier() + 1);
  for (const auto& real : healthui::SMDisplayTypeController::shared().allDisplayTypes())
    EXPECT_LT(real.identifier, kQMFirstInternalDisplayTypeIdentifier) << real.displayName;
  EXPECT_EQ(b.displayName(), "Heart Rate");
  // A type built from another one does not take over its unit text, so a caller must not expect
  // "BPM" here.
  EXPECT_EQ(b.unitNameForValue(72), "");
  // Compares the formatter pointers: the one given at construction serves the year and the hour
  // alike.
  EXPECT_EQ(a.formatterForTimeScope(0), a.formatterForTimeScope(4));
  EXPECT_EQ(a.description(), "QMInteractiveChartInternalDisplayType(Duration)");
}

// The manager holds at most one series for a type at a scope. These steps follow ownership as well
// as content: a replaced series has to be freed, not just hidden from the lists.
TEST(SeriesConfigurations, ATypeAddedTwiceReplacesItsSeriesAndRemovalLeavesNone) {
  QMGraphSeriesConfigurationManager manager;
  auto first = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::Bar, type(8), platform::ui::UIColor::redColor());
  auto second = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::Bar, type(8), platform::ui::UIColor::redColor());
  // Watches the first series without keeping it alive. Together with the std::move below it leaves
  // the manager as the sole owner, so expiry proves that the manager let go.
  std::weak_ptr<QMGraphSeries> weakFirst = first;
  manager.addConfiguration({type(8), 2, std::move(first)});
  // A configuration may have no series. It counts as a display type below, but
  // allGraphSeriesForZoom leaves it out and does not return a null pointer.
  manager.addConfiguration({type(6), 2, nullptr});
  manager.addConfiguration({type(8), 2, second});
  EXPECT_TRUE(weakFirst.expired());  // nothing keeps the replaced series
  EXPECT_EQ(manager.allGraphSeriesForZoom(2), (std::vector<std::shared_ptr<QMGraphSeries>>{second}));
  ASSERT_EQ(manager.allDisplayTypes().size(), 2u);
  // Replacing keeps the place in the order: type 8 still comes before type 6, though its current
  // series was added last.
  EXPECT_EQ(manager.allDisplayTypes()[0].identifier, 8);
  manager.removeDisplayType(8);
  // Removing a type that is already gone must do nothing, and must not take another entry with it;
  // the count of one below is type 6.
  manager.removeDisplayType(8);
  EXPECT_EQ(manager.configurationForDisplayType(8, 2), nullptr);
  EXPECT_EQ(manager.count(), 1u);
}

// There are two routes to a kind. Some types have one built in, whatever their styles say; the
// others go through the number in chartStyles for the scope asked about.
TEST(SeriesConfigurations, TheFixedTypesDrawTheirOwnSeriesAndAnyOtherTheSeriesOfItsStyleAtEachScope) {
  using K = QMGraphSeriesKind;
  for (std::int64_t scope = 0; scope < 5; ++scope) {
    EXPECT_EQ(QMGraphSeriesKindForDisplayType(type(6), scope), K::Distribution) << scope;
    EXPECT_EQ(QMGraphSeriesKindForDisplayType(type(13), scope), K::BloodPressure) << scope;
    EXPECT_EQ(QMGraphSeriesKindForDisplayType(type(96), scope), K::Bar) << scope;
  }
  // A type of its own rules: a line at the day, bars at the year, and each other style.
  healthui::SMDisplayType custom = type(10);
  // The numbers a type may carry in chartStyles and the kind each one leads to. 5, 6 and 7 share
  // one kind. 0 and 9 stand for numbers without a kind: the result is empty, and a caller must be
  // ready to draw nothing.
  const struct {
    std::int64_t style;
    std::optional<K> kind;
  } styles[] = {{1, K::Line},       {2, K::Scatter},    {3, K::MinMax}, {4, K::Bar},          {5, K::TimePeriod},
                {6, K::TimePeriod}, {7, K::TimePeriod}, {0, std::nullopt}, {9, std::nullopt}};
  for (const auto& c : styles) {
    // The array has one entry per scope, indexed by the scope number. All five are set alike, so
    // the check at scope 2 depends on the style alone.
    custom.chartStyles = {c.style, c.style, c.style, c.style, c.style};
    EXPECT_EQ(QMGraphSeriesKindForDisplayType(custom, 2), c.kind) << "style " << c.style;
  }
  // Indexes 0 to 2, from the year to the week, are bars, and 3 and 4, the day and the hour, are
  // lines. If the array were read in the opposite order, the two checks below would come out
  // swapped.
  custom.chartStyles = {4, 4, 4, 1, 1};
  EXPECT_EQ(QMGraphSeriesKindForDisplayType(custom, 3), K::Line);
  EXPECT_EQ(QMGraphSeriesKindForDisplayType(custom, 0), K::Bar);
  // Sleep's own style: nights by day, periods at the day and the hour.
  EXPECT_EQ(QMGraphSeriesKindForDisplayType(type(58), 2), K::DailySleep);
  EXPECT_EQ(QMGraphSeriesKindForDisplayType(type(58), 3), K::TimePeriod);
  // Weight's readings stand alone as points, not joined by a line.
  EXPECT_EQ(QMGraphSeriesKindForDisplayType(type(22), 2), K::Scatter);
}

// The source is chosen by type and scope and recognised here by its dynamic type. It has to agree
// with the kind of series drawn, because a series of periods cannot be drawn from points that were
// summed per interval.
TEST(DataSources, EachTypeGetsTheSourceItsChartNeeds) {
  // Null on purpose: choosing and making a source must not touch the store, only fetching may.
  std::shared_ptr<platform::health::SMHealthStore> store;  // never asked here
  std::vector<std::shared_ptr<healthui::SMInteractiveChartDataSource>> made;  // kept while looked at
  // Returns a raw pointer for dynamic_cast, while the vector keeps the object alive. Without it
  // the shared_ptr would die on return and the checks would read freed memory. The vector may
  // grow, since that moves the pointers and not the sources.
  auto source = [&](long id, std::int64_t scope) {
    made.push_back(QMInteractiveChartDataSources::qm_interactiveChartsDataSourceForTimeScope(type(id), scope, store, nullptr));
    return made.back().get();
  };
  // For these four types the scope makes no difference, so a special case for a single scope would
  // show up here.
  for (std::int64_t scope = 0; scope < 5; ++scope) {
    EXPECT_NE(dynamic_cast<healthui::SMHeartRateHistogramDataSource*>(source(6, scope)), nullptr);
    EXPECT_NE(dynamic_cast<healthui::SMBloodPressureDataSource*>(source(13, scope)), nullptr);
    EXPECT_NE(dynamic_cast<healthui::SMDailySleepSeriesDataSource*>(source(58, scope)), nullptr);
    EXPECT_NE(dynamic_cast<healthui::SMTimePeriodSeriesDataSource*>(source(90, scope)), nullptr);
  }
  // Workouts: each one over its time at the day, summed per interval at the other scopes.
  EXPECT_NE(dynamic_cast<healthui::SMTimePeriodSeriesDataSource*>(source(72, 3)), nullptr);
  // The kind of series switches at the same scope as the source: periods at the day, bars from the
  // week up. The next two checks hold both sides together.
  EXPECT_NE(dynamic_cast<healthui::SMQuantityTypeDataSource*>(source(72, 2)), nullptr);
  EXPECT_EQ(QMGraphSeriesKindForDisplayType(type(72), 3), QMGraphSeriesKind::TimePeriod);
  EXPECT_EQ(QMGraphSeriesKindForDisplayType(type(72), 2), QMGraphSeriesKind::Bar);
  auto* steps = dynamic_cast<healthui::SMQuantityTypeDataSource*>(source(8, 2));
  // An assertion that ends the test, because the pointer is dereferenced next and is null when the
  // source has another type.
  ASSERT_NE(steps, nullptr);
  // Steps add up over an interval, so their bars need the sum. Adding up weights would mean
  // nothing, so weight asks for the average further down.
  EXPECT_EQ(steps->options(), platform::health::kSMStatisticsSum);
  auto* weight = dynamic_cast<healthui::SMQuantityTypeDataSource*>(source(22, 2));
  ASSERT_NE(weight, nullptr);
  EXPECT_EQ(weight->options(), platform::health::kSMStatisticsAverage);
  healthui::SMDisplayType minMax = type(85);
  // Sets one bit for the week and leaves the others as they are. Bit 0x8000 asks for both the
  // lowest and the highest value.
  minMax.presentationOptions[2] |= 0x8000;
  EXPECT_EQ(QMInteractiveChartDataSources::statisticsOptionsForQuantityType(minMax, 2),
            platform::health::kSMStatisticsMin | platform::health::kSMStatisticsMax);
  // Assigned rather than or-ed, so that 0x8000 is gone. Bit 0x10000 then asks for the lowest value
  // alone.
  minMax.presentationOptions[2] = 0x10000;
  EXPECT_EQ(QMInteractiveChartDataSources::statisticsOptionsForQuantityType(minMax, 2), platform::health::kSMStatisticsMin);
  // A category type without an identifier that the chooser knows. It gets no source at all instead
  // of a default one that would query for the wrong data.
  healthui::SMDisplayType unknown;
  unknown.objectKind = healthui::SMObjectKind::Category;
  EXPECT_EQ(QMInteractiveChartDataSources::qm_interactiveChartsDataSourceForTimeScope(unknown, 2, store, nullptr), nullptr);
}

// Records come as std::any, so a formatter picks out the type it reads and passes over the rest.
// An unusable record must not count in the average either, which is why the sums below are made to
// show each one.
TEST(Formatters, ValuesAreFormattedAndUnusableRecordsLeftOut) {
  healthui::SMUnitPreferenceController units;
  auto heart = QMInteractiveChartsFormatterForTimeScope(type(6), 2, &units);
  QMInteractiveChartSinglePointData range;
  // With representsRange set, the text is built from the lowest and highest value and the caption
  // becomes "Range". The stored unit "count/min" is shown as BPM.
  range.minValue = 58, range.maxValue = 112, range.unit = "count/min", range.representsRange = true;
  auto items = heart->formattedSelectedRangeLabelDataWithChartData({range}, QMFormatterContext::Selection);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text(), "58–112 BPM");
  EXPECT_EQ(QMCaptionForSelectedRangeData(items[0]), "Range");

  auto steps = QMInteractiveChartsFormatterForTimeScope(type(8), 2, &units);
  QMInteractiveChartSinglePointData a, b, noUnit, nan;
  // The two usable records: 1000 + 3000 gives a total of 4,000, and divided by 2 an average of
  // 2,000. Counting either bad record in the divisor would already give 1,333.
  a.value = 1000, a.unit = "count";
  b.value = 3000, b.unit = "count";
  noUnit.value = 1e9;  // a point without a unit is not counted
  nan.value = NAN, nan.unit = "count";
  // Five records go in, one of them of a foreign type. NaN has to be dropped before adding, since
  // a single one would turn the whole sum into NaN.
  items = steps->formattedSelectedRangeLabelDataWithChartData({a, noUnit, b, nan, std::string("other")},
                                                              QMFormatterContext::VisibleRange);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(QMCaptionForSelectedRangeData(items[0]) + " " + items[0].text(), "Average 2,000 steps");
  EXPECT_EQ(QMCaptionForSelectedRangeData(items[1]) + " " + items[1].text(), "Total 4,000 steps");
  // With no usable record left the result is an empty list, not an item that says zero.
  EXPECT_TRUE(steps->formattedSelectedRangeLabelDataWithChartData({noUnit, nan}, QMFormatterContext::Selection).empty());

  // Weight: a change from the first to the last point, named by its sign.
  auto weight = QMInteractiveChartsFormatterForTimeScope(type(22), 2, &units);
  QMInteractiveChartSinglePointData w1, w2;
  // The order of the records gives the sign: 70.25 - 71.5 is -1.25, hence a decrease. Sorting them
  // or passing them the other way round would turn it into an increase.
  w1.value = 71.5, w1.unit = "kg", w2.value = 70.25, w2.unit = "kg";
  items = weight->formattedSelectedRangeLabelDataWithChartData({w1, w2}, QMFormatterContext::VisibleRange);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].statisticsType, kQMStatDecrease);

  // Durations, with the sleep value's label.
  auto sleep = QMInteractiveChartsFormatterForTimeScope(type(58), 1, &units);
  QMInteractiveChartTimePeriodData night;
  // 26400 seconds, to be split into 7 hours and 20 minutes. The prefix is shown after the duration
  // despite its name.
  night.timePeriod = 7 * 3600 + 20 * 60, night.timePeriodPrefix = "Asleep";
  items = sleep->formattedSelectedRangeLabelDataWithChartData({night}, QMFormatterContext::Selection);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text(), "7h 20m Asleep");
  // A negative duration or NaN reads as zero minutes. NaN needs its own care, because converting
  // it to an integer is undefined.
  EXPECT_EQ(QMInteractiveChartTimePeriodFormatter::durationItem(-5).valueText, "0 min");
  EXPECT_EQ(QMInteractiveChartTimePeriodFormatter::durationItem(NAN).valueText, "0 min");
}

// A daily average is weighted by the record count of each interval, and it is worked out only when
// the intervals are days. Otherwise the item is left out, and the plain average remains.
TEST(Formatters, ADailyAverageCountsTheRecordsOfWholeDaysOnly) {
  auto period = [](double seconds, std::int64_t count, platform::health::SMCalendarUnit unit) {
    QMInteractiveChartTimePeriodData d;
    // recordCount is the number of sessions behind the figure, and statisticsInterval the calendar
    // length it covers. Both decide how the duration is averaged.
    d.timePeriod = seconds, d.recordCount = count, d.statisticsInterval = {unit, 1};
    return d;
  };
  using platform::health::SMCalendarUnit;
  // The result's items come in the order of the options given here, which is why index 0 is the
  // daily average below.
  QMInteractiveChartTimePeriodFormatter daily({kQMItemDailyAverage, kQMItemAverage});
  // An hour over two sessions and half an hour over one: 50 minutes a session-day, while
  // the plain average of the two records is 45.
  auto items = daily.formattedSelectedRangeLabelDataWithChartData(
      {period(3600, 2, SMCalendarUnit::Day), period(1800, 1, SMCalendarUnit::Day)}, QMFormatterContext::VisibleRange);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].statisticsType, kQMStatDailyAverage);
  // Weighted: (3600 × 2 + 1800 × 1) / 3 = 3000 seconds. The plain average is (3600 + 1800) / 2 =
  // 2700 seconds, or 45 minutes.
  EXPECT_EQ(items[0].text(), "50 min");
  EXPECT_EQ(items[1].text(), "45 min");
  // Months say nothing of their days: no daily average rather than a month's figure as one.
  items = daily.formattedSelectedRangeLabelDataWithChartData(
      {period(36000, 12, SMCalendarUnit::Month), period(18000, 5, SMCalendarUnit::Month)}, QMFormatterContext::VisibleRange);
  // The daily item is dropped entirely, so the plain average moves up to index 0. A caller must
  // look at statisticsType and not rely on a fixed position.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].statisticsType, kQMStatAverage);
}

TEST(Formatters, DurationsReadAsTheAppsDurationsALonePointAnywhereAndStandHoursRoundWhatIsWorkedOut) {
  // Gives a one-day record, by default of a single session. It is wrapped in std::any here because
  // the formatter takes a list of those.
  auto period = [](double seconds, std::int64_t count = 1) {
    QMInteractiveChartTimePeriodData d;
    d.timePeriod = seconds, d.recordCount = count, d.statisticsInterval = {platform::health::SMCalendarUnit::Day, 1};
    return std::any(d);
  };
  // Puts the number of the statistic before the text, so one comparison covers the kind, the value
  // and the order of the items. In the texts below 1 is the minimum, 2 the maximum, 3 the average
  // and 4 the total.
  auto texts = [](const std::vector<QMSelectedRangeData>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(std::to_string(i.statisticsType) + " " + i.text());
    return out;
  };
  QMInteractiveChartTimePeriodFormatter spread({kQMItemMinimum, kQMItemMaximum, kQMItemAverage});
  // The records are out of order on purpose, so the maximum is neither first nor last. The average
  // is (1800 + 7200 + 3600) / 3 = 4200 seconds, which reads 1h 10m.
  EXPECT_EQ(texts(spread.formattedSelectedRangeLabelDataWithChartData({period(1800), period(7200), period(3600)},
                                                                      QMFormatterContext::VisibleRange)),
            (std::vector<std::string>{"1 30 min", "2 2 hr", "3 1h 10m"}));
  // One point alone is shown as itself in the strip as in the box, whatever the items.
  QMInteractiveChartTimePeriodFormatter daily({kQMItemDailyAverage}, kQMDataActiveTime);
  // The single record is a day, so a daily average could be worked out. The value is still shown
  // as a plain 7h 30m without a statistic, and the data type given to the constructor is carried
  // along.
  for (auto context : {QMFormatterContext::Selection, QMFormatterContext::VisibleRange}) {
    auto items = daily.formattedSelectedRangeLabelDataWithChartData({period(27000)}, context);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].statisticsType, kQMStatNone);
    EXPECT_EQ(items[0].dataType, kQMDataActiveTime);
    EXPECT_EQ(items[0].text(), "7h 30m");
  }
  // One record of three sessions is a summary, not a lone point.
  EXPECT_EQ(texts(spread.formattedSelectedRangeLabelDataWithChartData({period(5400, 3)}, QMFormatterContext::Selection)),
            (std::vector<std::string>{"1 1h 30m", "2 1h 30m", "3 1h 30m"}));
  // Stand hours: the average and total in whole hours, the shortest and longest as they are.
  QMInteractiveChartTimePeriodFormatter stand({kQMItemMinimum, kQMItemAverage, kQMItemTotal});
  // Rounding depends on the type set here, not on the items: type 75 is counted in whole hours. It
  // has to be set before formatting.
  stand.displayType = type(75);
  // The average is 4500 seconds, 1.25 hours, and rounds to 1 hr; the total is 9000 seconds, 2.5
  // hours, and rounds up to 3 hr. The minimum is a recorded value and stays at 50 min.
  EXPECT_EQ(texts(stand.formattedSelectedRangeLabelDataWithChartData({period(3000), period(6000)}, QMFormatterContext::VisibleRange)),
            (std::vector<std::string>{"1 50 min", "3 1 hr", "4 3 hr"}));
  // With rounding asked for, exactly half an hour goes up: 1.5 hours read as 2 hr.
  EXPECT_EQ(QMInteractiveChartTimePeriodFormatter::durationItem(5400, true).valueText, "2 hr");
}

// Each side's range is the union over the records that have that side. Starting from zero instead
// of from the first range found would pull every lower bound down to 0.
TEST(Formatters, BloodPressureRangesStartFromTheFirstRecordThatHasThem) {
  auto bp = QMInteractiveChartsFormatterForTimeScope(type(13), 1, nullptr);
  QMInteractiveChartBloodPressureData onlyDiastolic, both;
  // The systolic side stays unset, which means not measured and must not be read as a range from 0
  // to 0.
  onlyDiastolic.diastolicRange = QMValueRange{70, 80};
  both.systolicRange = QMValueRange{118, 135};
  both.diastolicRange = QMValueRange{76, 88};
  auto items = bp->formattedSelectedRangeLabelDataWithChartData({onlyDiastolic, both}, QMFormatterContext::VisibleRange);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].dataType, kQMDataSystolic);
  EXPECT_EQ(items[0].text(), "118–135 mmHg");  // not 0–135: the first record had no systolic side
  // The diastolic side is in both records: the lower of 70 and 76, and the higher of 80 and 88.
  EXPECT_EQ(items[1].text(), "70–88 mmHg");
  EXPECT_EQ(QMCaptionForSelectedRangeData(items[0]), "Systolic");
}

// The box shows two items, the value and its share of the goal. The share divides by the goal, so
// a goal of zero needs its own answer.
TEST(Formatters, AZeroGoalShowsNoDataNeverInfinity) {
  QMInteractiveChartActivityFormatter f;
  // A value of 320 against a goal of 0. The value remains worth showing, and only the share turns
  // into "No Data".
  QMInteractiveChartActivityPointData day{kQMActivityMove, 320, 0, "kcal"};
  auto items = f.formattedSelectedRangeLabelDataWithChartData({day}, QMFormatterContext::Selection);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text(), "320 kcal");
  EXPECT_EQ(items[1].valueText, "No Data");
  day.goal = 400;
  // 320 of 400 is 0.8, so with a real goal the second item is a percentage again.
  EXPECT_EQ(f.formattedSelectedRangeLabelDataWithChartData({day}, QMFormatterContext::Selection)[1].valueText, "80%");
  // A default-made record is added to a real one, to check that averages over several records do
  // not bring infinity back into the text.
  for (const auto& item : f.formattedSelectedRangeLabelDataWithChartData({day, QMInteractiveChartActivityPointData{}},
                                                                         QMFormatterContext::VisibleRange))
    EXPECT_EQ(item.text().find("inf"), std::string::npos);
}

namespace {

// A source that answers when the test says so.
class ScriptedSource : public healthui::SMInteractiveChartDataSource {
 public:
  // Keeps the completion instead of calling it, so a fetch stays open until the test answers it.
  // The start is kept to tell later which block was asked for; the end and the scope are ignored.
  void fetchPoints(double start, double, std::int64_t, Completion completion) override {
    pending.push_back({start, std::move(completion)});
  }
  // Answers the fetch with index i, counted from the first one. nullopt stands for a failure and
  // an empty list for a range without data. An index should be answered once, as its completion is
  // moved out.
  void answer(std::size_t i, std::optional<healthui::SMChartPoints> points) {
    // Moved to a local before the call, because a completion that starts another fetch would grow
    // the vector, and the element being run could be moved away under it.
    auto c = std::move(pending.at(i).second);
    c(std::move(points));
  }
  // Entries stay after they are answered, so an index keeps its meaning through a test and back()
  // is the latest fetch.
  std::vector<std::pair<double, Completion>> pending;
};

// A point that covers an hour around x, half an hour on either side. Its start and end matter for
// what a press hits, and x for where it is drawn.
healthui::SMChartPoints onePoint(double x, double y) {
  healthui::SMChartPointRecord p;
  p.x = x, p.y = y, p.start = x - 1800, p.end = x + 1800;
  return {p};
}

}  // namespace

// Follows one block through its life: fetched, failed, fetched again, invalidated, timed out.
// Fetches start from a lookup in pointsInRange, so the test looks up again after each change and
// reads the counter.
TEST(ChartCache, BlocksAreFetchedOnceRetriedAfterABackOffAndRefetchedWhenInvalidated) {
  // Has to exist before the cache is used, so that the back-off and the time-out run on virtual
  // time and the test never waits.
  platform::dispatch::testing::ManualClock clock(1'800'000'000);
  auto source = std::make_shared<ScriptedSource>();
  healthui::SMChartCache cache;
  cache.setDataSource(source);
  // At the day level a point stands for an hour, so a block covers kSMGraphPointsPerBlock hours.
  const double span = 3600.0 * healthui::kSMGraphPointsPerBlock;  // one block at the day level
  // Blocks lie on multiples of their span, so rounding down gives a block's edge. With 64 points a
  // block is 230400 seconds, and 1'800'000'000 / 230400 = 7812.5 rounds down to block 7812. The
  // two hours looked up below then stay in one block.
  const double start = std::floor(1'800'000'000 / span) * span;
  auto lookup = cache.pointsInRange(start + 10, start + 7200, 3);
  // A lookup returns at once with what it has and marks it incomplete; the fetch goes on by
  // itself.
  EXPECT_FALSE(lookup.complete);
  EXPECT_EQ(cache.fetchesStarted(), 1u);
  (void)cache.pointsInRange(start, start + 100, 3);
  EXPECT_EQ(cache.fetchesStarted(), 1u);  // one fetch at a time per block
  // The store failed: the block waits a second before it is asked again.
  source->answer(0, std::nullopt);
  clock.runUntilIdle();
  (void)cache.pointsInRange(start, start + 100, 3);
  // The clock has not moved since the failure, so the wait is still on and the lookup must not ask
  // again. Otherwise a redraw loop would hammer a failing store.
  EXPECT_EQ(cache.fetchesStarted(), 1u);
  // Half a second more than the wait, to be past it without standing on its edge.
  clock.advance(1.5);
  lookup = cache.pointsInRange(start, start + 7200, 3);
  EXPECT_EQ(cache.fetchesStarted(), 2u);
  // Index 1 is the second fetch. The point lies an hour into the block and so inside the two hours
  // looked up.
  source->answer(1, onePoint(start + 3600, 42));
  // The answer takes effect when the queued work has run, so lookups before this line would still
  // be incomplete.
  clock.runUntilIdle();
  lookup = cache.pointsInRange(start, start + 7200, 3);
  EXPECT_TRUE(lookup.complete);
  ASSERT_EQ(lookup.points.size(), 1u);
  // A sample added in the block: it is fetched again and the old points show meanwhile.
  cache.invalidateResultsForIdentifiers({healthui::SMGraphSeriesDataBlockPathContainingDate(start + 3600, 3)});
  lookup = cache.pointsInRange(start, start + 7200, 3);
  // Incomplete and not empty at the same time: a caller must draw the points even when the lookup
  // is still loading, or the chart would blink at each new sample.
  EXPECT_FALSE(lookup.complete);
  EXPECT_EQ(lookup.points.size(), 1u);
  EXPECT_EQ(cache.fetchesStarted(), 3u);
  // An answer that never comes counts as a failure after the time-out.
  clock.advance(healthui::SMChartCache::kSMChartCacheFetchTimeout + 1);
  // One failure is the nullopt answered above, the other this time-out.
  EXPECT_EQ(cache.failedFetches(), 2u);
  // A late answer of the timed-out fetch changes nothing.
  source->answer(2, onePoint(start + 3600, 99));
  // Lets the late answer run to its end. Without this the check below would pass merely because
  // the answer had not arrived yet.
  clock.runUntilIdle();
  EXPECT_EQ(cache.pointsInRange(start, start + 7200, 3).points.front().y, 42);
}

// Two types' caches over the same two days at the hour level (blocks of 64 minutes), every
// block loaded; a change notice then has fetched again only the blocks it names.
TEST(ChartCache, AChangeNoticeFetchesAgainOnlyTheBlocksOfItsTypesAndSpan) {
  using platform::health::SMDateRange;
  // The clock starts at the real present, cut to whole seconds so that the sums of block edges
  // stay exact.
  const double now = std::floor(platform::Date::now().unixTime());
  platform::dispatch::testing::ManualClock clock(now);
  const double day = std::floor(now / 86400) * 86400;
  // At the hour level a point stands for a minute, so 64 of them make 3840 seconds.
  const double block = 60.0 * healthui::kSMGraphPointsPerBlock;
  // A minute in the middle of a block of the first day: widened by half a point, still in it.
  const double at = std::floor((day + 3 * 3600) / block) * block + block / 2;
  const SMDateRange minute{at, at + 60};
  // The last second inside the two days is used because the end is exclusive, and the 1 counts
  // both end blocks. Two days are 172800 / 3840 = 45 blocks, but one day is 22.5, so a midnight
  // may fall in mid-block and make it 46. Hence the number is worked out and not written down.
  const std::size_t all = static_cast<std::size_t>(
      healthui::SMGraphSeriesDataBlockPathContainingDate(day + 2 * 86400 - 1, 4).index -
      healthui::SMGraphSeriesDataBlockPathContainingDate(day, 4).index + 1);
  // What a notice names and how many blocks each chart then has to fetch again. Without a span, or
  // with one too wide to list its blocks, everything of that type is refetched; a type the chart
  // does not show leaves it alone.
  const struct {
    const char* what;
    std::vector<std::string> types;
    std::optional<SMDateRange> span;
    std::size_t heartRate, steps;  // blocks fetched again
  } cases[] = {
      {"a heart rate saved", {"HeartRate"}, minute, 1, 0},
      {"steps saved", {"StepCount"}, minute, 0, 1},
      {"both saved at once", {"StepCount", "HeartRate"}, minute, 1, 1},
      {"another type saved", {"BodyMass"}, minute, 0, 0},
      {"heart rates deleted by predicate: no span", {"HeartRate"}, std::nullopt, all, 0},
      {"a span of decades, too wide to name its blocks", {"HeartRate"}, SMDateRange{0, day}, all, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One chart's cache with its own source, made anew for each case, so the counters start from
    // zero and no stale block is carried over.
    struct Chart {
      std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
      healthui::SMChartCache cache;
    } heartRate, steps;
    for (auto* chart : {&heartRate, &steps}) {
      chart->cache.setDataSource(chart->source);
      // Tells the cache which notices concern it. This name is compared with the types listed in
      // the notice.
      chart->cache.setSampleTypes({chart == &heartRate ? "HeartRate" : "StepCount"});
      (void)chart->cache.pointsInRange(day, day + 2 * 86400, 4);
      // Ends the test on a mismatch, because the loop below answers by index and would run past
      // the pending fetches.
      ASSERT_EQ(chart->cache.fetchesStarted(), all);
      // An empty list and not nullopt: the blocks then count as loaded without data. With nullopt
      // they would be failures waiting to be asked again, and that would spoil the counts.
      for (std::size_t i = 0; i < all; ++i) chart->source->answer(i, healthui::SMChartPoints{});
    }
    clock.runUntilIdle();
    for (auto* chart : {&heartRate, &steps}) {
      // Each block must be loaded before the notice; an open fetch would blur which fetches the
      // notice caused. The notice itself only marks blocks, and the lookup after it starts the
      // fetching.
      ASSERT_TRUE(chart->cache.pointsInRange(day, day + 2 * 86400, 4).complete);
      chart->cache.samplesChanged(c.types, c.span);
      (void)chart->cache.pointsInRange(day, day + 2 * 86400, 4);
    }
    // The initial load is taken off, which leaves the fetches caused by the notice.
    EXPECT_EQ(heartRate.cache.fetchesStarted() - all, c.heartRate);
    EXPECT_EQ(steps.cache.fetchesStarted() - all, c.steps);
    for (auto* chart : {&heartRate, &steps})
      if (c.span && chart->cache.fetchesStarted() == all + 1) {
        // The counters alone would also be right if a neighbouring block were fetched. The start
        // of the latest fetch shows which one it was: the block has to begin at or before the
        // changed minute and end after it.
        const double refetched = chart->source->pending.back().first;
        EXPECT_LE(refetched, at);
        EXPECT_GT(refetched + block, at + 60) << "the block of the changed minute, not another one";
      }
  }
}

// Without a source nothing will ever arrive, so the lookup has to say complete. Reporting it as
// loading would leave a chart waiting for good.
TEST(ChartCache, ACacheWithoutASourceIsEmptyNotLoading) {
  healthui::SMChartCache cache;
  auto lookup = cache.pointsInRange(0, 86400 * 10, 2);
  EXPECT_TRUE(lookup.complete);
  EXPECT_TRUE(lookup.points.empty());
  EXPECT_EQ(cache.fetchesStarted(), 0u);
  // A range of no length touches no block and is complete in the same way.
  EXPECT_TRUE(cache.pointsInRange(5, 5, 2).complete);  // a zero span
}

// The steps depend on each other: the frame and the axis give the plot its geometry, setStacks
// gives it series, and reloadSeries reads the points that the y axis and the selection work from.
TEST(GraphView, TheYAxisAlwaysHasASpanAndAPressSelectsThePointUnderIt) {
  auto graph = std::make_shared<QMInteractiveGraphView>(3);
  graph->setFrame({{0, 0}, {340, 260}});
  // 20833 whole days of 86400 seconds since 1970.
  const double day = 1'799'971'200;  // a midnight (UTC)
  // The first span is the whole axis of two days, the second the part in view, which is the later
  // day. So there is one day to pan back to.
  graph->setEffectiveAxisRange({day - 86400, day + 86400}, {day, day + 86400});
  EXPECT_EQ(graph->yRangeForStack(0), (std::pair<double, double>{0, 100}));  // nothing to show
  auto series = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::Line, type(6), platform::ui::UIColor::redColor());
  std::int64_t reads = 0;
  // Stands in for the chart cache. It ignores the range asked for and returns its one point, and
  // an empty optional would mean that the points are not there yet.
  series->setPointFunction([&](double, double, std::int64_t) -> std::optional<healthui::SMChartPoints> {
    ++reads;
    auto points = onePoint(day + 9 * 3600 + 1800, 72);
    // The user info travels with the point untouched; reading it back from the selection proves
    // which record was selected.
    points.front().userInfo = std::string("nine");
    return points;
  });
  graph->setStacks({{series}});
  EXPECT_TRUE(graph->reloadSeries());
  // One read for each reload with a single series in view.
  EXPECT_EQ(reads, 1);
  const auto [lo, hi] = graph->yRangeForStack(0);
  // With one value the lowest and highest are equal, and scaling by their difference would divide
  // by zero. The range is therefore widened on both sides of 72.
  EXPECT_LT(lo, 72);  // one value still spans an axis
  EXPECT_GT(hi, 72);
  int selections = 0;
  graph->onSelect = [&](const QMGraphSelection&) { ++selections; };
  const auto plot = graph->plotRectForStack(0);
  // 9.4 hours is 09:24, inside the hour from 09:00 to 10:00 that the point covers but not on its
  // x. The y lies just inside the plot, far from where 72 is drawn, so the choice is made along
  // the time axis.
  EXPECT_TRUE(graph->selectAt({graph->xForDate(day + 9.4 * 3600), plot.origin.y + 10}));
  ASSERT_TRUE(graph->selection());
  EXPECT_EQ(std::any_cast<std::string>(graph->selection()->points.front().second.front().userInfo), "nine");
  // 20:00 is more than ten hours from the one point. The press is refused, and it must not call
  // onSelect, as the count of one further down shows.
  EXPECT_FALSE(graph->selectAt({graph->xForDate(day + 20 * 3600), plot.origin.y + 10}));  // nothing near
  // New series: the old selection goes with them.
  graph->setStacks({{series}});
  // A selection holds records of the series it was made from, so it may not outlive them.
  EXPECT_FALSE(graph->selection());
  EXPECT_EQ(selections, 1);
  // Panning settles on whole periods and never leaves the axis.
  graph->panBy(plot.size.width * 0.8);
  // Panning to the right goes back in time. 0.8 of a day's width is no whole day, and it settles
  // on the nearest one, the day before.
  EXPECT_EQ(graph->effectiveVisibleRangeActive().start, day - 86400);
  // Three more widths would lead far before the axis. The range is held at its first day, where it
  // already was.
  graph->panBy(plot.size.width * 3);
  EXPECT_EQ(graph->effectiveVisibleRangeActive().start, day - 86400);
}

// refreshSeries reads the points again and compares them with what is selected. It must not drop
// the selection at every call, since blocks arrive one by one while the user is looking at a
// value.
TEST(GraphView, ASelectionOutlivesDataArrivingElsewhereAndGoesWhenItsOwnValuesChange) {
  auto graph = std::make_shared<QMInteractiveGraphView>(3);
  graph->setFrame({{0, 0}, {340, 260}});
  const double day = 1'799'971'200;
  graph->setEffectiveAxisRange({day - 86400, day + 86400}, {day, day + 86400});
  // Captured by reference below, so the test can change what the series returns without setting
  // the stacks again, which would clear the selection by itself.
  double value = 72;
  auto series = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::Line, type(6), platform::ui::UIColor::redColor());
  series->setPointFunction([&](double, double, std::int64_t) -> std::optional<healthui::SMChartPoints> {
    return onePoint(day + 9 * 3600 + 1800, value);
  });
  graph->setStacks({{series}});
  ASSERT_TRUE(graph->reloadSeries());
  int deselections = 0;
  graph->onDeselect = [&] { ++deselections; };
  const auto plot = graph->plotRectForStack(0);
  ASSERT_TRUE(graph->selectAt({graph->xForDate(day + 9.4 * 3600), plot.origin.y + 10}));
  // Another range's block arrived: what is in view, and so the selection, is as it was.
  EXPECT_TRUE(graph->refreshSeries());
  EXPECT_TRUE(graph->selection());
  EXPECT_EQ(deselections, 0);
  // The selected value itself changed: the selection and what it showed go.
  value = 80;
  // The point is at the same time but now has the value 80. The box would go on showing 72, so the
  // selection is dropped and onDeselect is told once.
  EXPECT_TRUE(graph->refreshSeries());
  EXPECT_FALSE(graph->selection());
  EXPECT_EQ(deselections, 1);
}

// QMGraphYAxisForDisplayType gives an axis of its own to types that need one and nothing to the
// others, which then use the plain number scale. The rest of the test checks the steps and the
// labels that result.
TEST(GraphView, DurationsStepByMinutesAndHoursAndAreLabelledAsSuch) {
  healthui::SMUnitPreferenceController units;
  // Sleep, mindful minutes and workouts are charted in seconds; steps are not.
  for (long id : {58L, 90L, 72L}) EXPECT_TRUE(QMGraphYAxisForDisplayType(type(id), units)) << id;
  // An empty result is the normal case and not an error: the series keeps its default axis.
  EXPECT_FALSE(QMGraphYAxisForDisplayType(type(8), units));
  EXPECT_FALSE(QMGraphYAxisForDisplayType(type(75), units));  // stood hours are counted, not timed

  const double day = 1'799'971'200;
  // One value in view, with the range and the labels it must lead to. The range ends on a whole
  // step above the value: 7h 20m goes up to 8 hours in steps of 2, 12 minutes to 15 in steps of 5,
  // 80 minutes to 90 in steps of 30, and 7300 steps to 8000 in steps of 2000.
  struct Case {
    long id;
    QMGraphSeriesKind kind;
    double y;  // the one value in view
    std::pair<double, double> range;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {58, QMGraphSeriesKind::DailySleep, 7 * 3600 + 20 * 60, {0, 8 * 3600}, {"0 min", "2 hr", "4 hr", "6 hr", "8 hr"}},
      {90, QMGraphSeriesKind::Bar, 12 * 60, {0, 15 * 60}, {"0 min", "5 min", "10 min", "15 min"}},
      {72, QMGraphSeriesKind::Bar, 80 * 60, {0, 90 * 60}, {"0 min", "30 min", "1 hr", "1h 30m"}},
      {8, QMGraphSeriesKind::Bar, 7300, {0, 8000}, {"0", "2,000", "4,000", "6,000", "8,000"}},
  };
  for (const auto& c : cases) {
    auto graph = std::make_shared<QMInteractiveGraphView>(2);
    graph->setFrame({{0, 0}, {340, 260}});
    graph->setEffectiveAxisRange({day - 7 * 86400, day + 7 * 86400}, {day, day + 7 * 86400});
    auto series = std::make_shared<QMGraphSeries>(c.kind, type(c.id), platform::ui::UIColor::redColor());
    // Set before the stacks are given to the graph, and for steps set to nothing, which takes that
    // row through the plain axis.
    series->yAxis = QMGraphYAxisForDisplayType(type(c.id), units);
    series->setPointFunction([&](double, double, std::int64_t) -> std::optional<healthui::SMChartPoints> {
      // The point lies a day into the week in view. A value outside the visible range would not
      // have to count for the axis.
      return onePoint(day + 86400, c.y);
    });
    graph->setStacks({{series}});
    ASSERT_TRUE(graph->reloadSeries());
    EXPECT_EQ(graph->yRangeForStack(0), c.range) << c.id;
    EXPECT_EQ(graph->yAxisLabelsForStack(0), c.labels) << c.id;
  }
  // With nothing in view a duration axis still counts in minutes, up to an hour.
  auto empty = std::make_shared<QMInteractiveGraphView>(2);
  // No axis range and no points are given, so what follows rests on the series' axis alone. The
  // plain axis would show 0 to 100, which in seconds would make no sensible labels.
  empty->setFrame({{0, 0}, {340, 260}});
  auto series = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::DailySleep, type(58), platform::ui::UIColor::redColor());
  series->yAxis = QMGraphYAxisForDisplayType(type(58), units);
  empty->setStacks({{series}});
  EXPECT_EQ(empty->yRangeForStack(0), (std::pair<double, double>{0, 3600}));
  EXPECT_EQ(empty->yAxisLabelsForStack(0), (std::vector<std::string>{"0 min", "15 min", "30 min", "45 min", "1 hr"}));
}

// A height is a number of feet with a fraction, so even decimal steps would fall between inches.
// The axis has to step by inches or whole feet, and counts must not get halves.
TEST(GraphView, AHeightInFeetStepsByInchesAndFeetAndCountsStepByWholeNumbers) {
  // The unit choice is a device setting: made in a device root of this test's own.
  char root[] = "/tmp/viduva-axis-XXXXXX";
  // mkdtemp writes the name it made into root, which therefore has to be an array of its own and
  // end in six X. Without the directory the test stops here.
  ASSERT_TRUE(::mkdtemp(root));
  const char* own = std::getenv("DEVICE_ROOT");
  const std::string saved = own ? own : "";
  ::setenv("DEVICE_ROOT", root, 1);
  // Made after DEVICE_ROOT points to the new directory, so the choice of unit below cannot land in
  // the settings that were in use before.
  healthui::SMUnitPreferenceController units;
  EXPECT_FALSE(QMGraphYAxisForDisplayType(type(3), units));  // centimetres: the plain axis
  // From here on type 3 is shown in feet, so the values in the table are feet: 5.5 is 5′ 6″. The
  // axis is asked for again inside the loop, after this change.
  ASSERT_TRUE(units.setUnitForDisplayType("ft", type(3)));

  const double day = 1'799'971'200;
  struct Case {
    long id;
    QMGraphSeriesKind kind;
    // Several values this time, because the steps depend on how far apart they are and not only on
    // the highest one.
    std::vector<double> ys;  // the values in view, in the preferred unit
    std::pair<double, double> range;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      // Half a foot apart: four inches a step (the plain axis would read 5.375, 5.5 …).
      {3, QMGraphSeriesKind::Line, {5.5, 6.0}, {5 + 1 / 3.0, 6.0}, {"5′ 4″", "5′ 8″", "6′ 0″"}},
      {3, QMGraphSeriesKind::Line, {4.0, 6.2}, {4.0, 7.0}, {"4′ 0″", "5′ 0″", "6′ 0″", "7′ 0″"}},
      // A UV index between 3 and 5 and two sexual activities would step by 0.5 on the plain axis.
      {81, QMGraphSeriesKind::Line, {3, 5}, {3, 5}, {"3", "4", "5"}},
      {79, QMGraphSeriesKind::Bar, {2}, {0, 2}, {"0", "1", "2"}},
  };
  for (const auto& c : cases) {
    auto graph = std::make_shared<QMInteractiveGraphView>(2);
    graph->setFrame({{0, 0}, {340, 260}});
    graph->setEffectiveAxisRange({day - 7 * 86400, day + 7 * 86400}, {day, day + 7 * 86400});
    auto series = std::make_shared<QMGraphSeries>(c.kind, type(c.id), platform::ui::UIColor::redColor());
    series->yAxis = QMGraphYAxisForDisplayType(type(c.id), units);
    series->setPointFunction([&](double, double, std::int64_t) -> std::optional<healthui::SMChartPoints> {
      healthui::SMChartPoints points;
      // Puts the values a day apart from the second day on, so that they all lie in the week in
      // view.
      for (std::size_t i = 0; i < c.ys.size(); ++i) points.push_back(onePoint(day + 86400 * (i + 1.0), c.ys[i]).front());
      return points;
    });
    graph->setStacks({{series}});
    ASSERT_TRUE(graph->reloadSeries());
    // Compared with a tolerance, since 5 feet 4 inches is 5 + 1/3, which has no exact binary
    // value. The axis may reach it by another sum with a different last digit.
    EXPECT_NEAR(graph->yRangeForStack(0).first, c.range.first, 1e-9) << c.id;
    EXPECT_NEAR(graph->yRangeForStack(0).second, c.range.second, 1e-9) << c.id;
    EXPECT_EQ(graph->yAxisLabelsForStack(0), c.labels) << c.id;
  }
  // Back to centimetres on the same controller: the axis follows the current choice, so a graph
  // has to ask for it again after the unit changes.
  ASSERT_TRUE(units.setUnitForDisplayType("cm", type(3)));
  EXPECT_FALSE(QMGraphYAxisForDisplayType(type(3), units));
  ::setenv("DEVICE_ROOT", saved.c_str(), 1);
  std::filesystem::remove_all(root);
}

// A series of periods has rows instead of heights, so numbers beside it would say nothing. The
// labels name the rows as long as such series are alone in the stack.
TEST(GraphView, PeriodRowsAreLabelledWithTheirValuesNotANumberScale) {
  const double day = 1'799'971'200;
  auto graph = std::make_shared<QMInteractiveGraphView>(3);
  graph->setFrame({{0, 0}, {340, 260}});
  graph->setEffectiveAxisRange({day - 86400, day + 2 * 86400}, {day, day + 86400});
  auto sleep = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::TimePeriod, type(58), platform::ui::UIColor::redColor());
  sleep->setPointFunction([&](double, double, std::int64_t) -> std::optional<healthui::SMChartPoints> {
    // The y is the value that picks the row, not an amount. The labels below name all three rows
    // although just one has a point.
    return onePoint(day + 3 * 3600, 1);
  });
  graph->setStacks({{sleep}});
  ASSERT_TRUE(graph->reloadSeries());
  // Bottom up, as the rows lie: in bed on top.
  EXPECT_EQ(graph->yAxisLabelsForStack(0), (std::vector<std::string>{"Awake", "Asleep", "In Bed"}));
  // Beside a series with values of its own, the stack keeps its number scale.
  auto steps = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::Bar, type(8), platform::ui::UIColor::redColor());
  steps->setPointFunction([&](double, double, std::int64_t) -> std::optional<healthui::SMChartPoints> {
    return onePoint(day + 3 * 3600, 400);
  });
  graph->setStacks({{sleep, steps}});
  ASSERT_TRUE(graph->reloadSeries());
  // The bar series needs a scale from zero, and a stack has room for one set of labels, so the
  // numbers win over the row names.
  EXPECT_EQ(graph->yAxisLabelsForStack(0).front(), "0");
  // Hiding takes effect on the labels at once, without a reload: a hidden series no longer counts,
  // and the three row names come back.
  steps->hidden = true;
  EXPECT_EQ(graph->yAxisLabelsForStack(0).size(), 3u);
}

// Two ranges are kept during a fling: the active one follows each frame, and the cadence one stays
// on a whole period until the movement ends. Both must be equal again whenever the graph stands
// still.
TEST(GraphView, AFlingDeceleratesReportingWhatMovesAndSettlesOnAPeriodInsideTheAxis) {
  platform::dispatch::testing::ManualClock clock(1'800'000'000);
  auto graph = std::make_shared<QMInteractiveGraphView>(3);
  graph->setFrame({{0, 0}, {340, 260}});
  const double day = 1'799'971'200;
  // An axis of 31 days with the last one in view, which leaves room for a fling to run out by
  // itself and for a stronger one to hit the start.
  graph->setEffectiveAxisRange({day - 30 * 86400, day + 86400}, {day, day + 86400});
  auto series = std::make_shared<QMGraphSeries>(QMGraphSeriesKind::Line, type(6), platform::ui::UIColor::redColor());
  std::vector<std::pair<double, double>> reads;
  series->setPointFunction([&](double s, double e, std::int64_t) -> std::optional<healthui::SMChartPoints> {
    reads.emplace_back(s, e);
    // Empty but present: the range counts as read, so the graph is not left waiting for points.
    return healthui::SMChartPoints{};
  });
  graph->setStacks({{series}});
  std::vector<std::pair<SMDateSpan, int>> reports;
  // The number beside the range tells the stage: 1 while the graph moves, 2 once it has settled.
  graph->onVisibleRangeChange = [&](SMDateSpan r, int c) { reports.emplace_back(r, c); };
  const double width = graph->plotRectForStack(0).size.width;
  // Frames come only as virtual time passes.
  auto settles = [&] {
    // Lets at most ten seconds of virtual time pass, so a fling that never ends fails the test and
    // does not hang it.
    for (int i = 0; i < 100 && graph->isScrollViewDecelerating(); ++i) clock.advance(0.1);
    return !graph->isScrollViewDecelerating();
  };

  // Towards the past at two widths a second: it keeps moving after the finger lifts.
  graph->decelerateWithVelocity(2 * width);
  // The fling has begun although no frame has run yet, so a caller can ask about it right after
  // starting it.
  EXPECT_TRUE(graph->isScrollViewDecelerating());
  clock.advance(0.1);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().second, 1);
  EXPECT_LT(graph->effectiveVisibleRangeActive().start, day);          // what is shown moves...
  EXPECT_EQ(graph->effectiveVisibleRangeCadence().start, day);         // ...the period has not changed yet
  // Reading for the moving range keeps the plot filled on the way. Had it used the cadence range,
  // the new days would stay blank until the end.
  EXPECT_EQ(reads.back().first, graph->effectiveVisibleRangeActive().start);  // and its points are read
  ASSERT_TRUE(settles());
  EXPECT_EQ(reports.back().second, 2);
  const double settled = graph->effectiveVisibleRangeActive().start;
  EXPECT_EQ(settled, graph->effectiveVisibleRangeCadence().start);
  // Slowing down by the rate per millisecond: v / (-ln rate × 1000) points, about a day's width.
  EXPECT_LE(settled, day - 86400);
  // The limits are loose because the exact distance depends on the deceleration and on rounding to
  // a day; the next line is strict about whole days.
  EXPECT_GE(settled, day - 3 * 86400);
  EXPECT_EQ(std::fmod(settled - day, 86400.0), 0.0);

  // A touch stops it where it is; a strong fling stops at the axis's start.
  graph->decelerateWithVelocity(-3 * width);
  // Short enough to be in mid-flight, so the stop has something to interrupt.
  clock.advance(0.05);
  graph->stopDecelerating();
  EXPECT_FALSE(graph->isScrollViewDecelerating());
  // A stop must not leave the graph between two days: active and cadence agree again at once,
  // without waiting for more frames.
  EXPECT_EQ(graph->effectiveVisibleRangeActive(), graph->effectiveVisibleRangeCadence());
  graph->decelerateWithVelocity(200 * width);
  ASSERT_TRUE(settles());
  // At 200 widths a second the way would be far longer than the axis, so the end is the axis's
  // first day exactly.
  EXPECT_EQ(graph->effectiveVisibleRangeActive().start, day - 30 * 86400);
  // Looks back over all reports so far, since a range that overshot and then came back would not
  // show in the final position.
  for (const auto& [r, c] : reports) EXPECT_GE(r.start, day - 30 * 86400);

  // A graph that leaves the screen mid-fling says nothing more.
  graph->decelerateWithVelocity(-2 * width);
  // Counted after the fling has started, so a report made by the start itself is not mistaken for
  // one made after removal.
  const auto before = reports.size();
  graph->removeSeries();
  // A full second of frames would run here if the fling were still scheduled.
  clock.advance(1);
  EXPECT_EQ(reports.size(), before);
  EXPECT_FALSE(graph->isScrollViewDecelerating());
}

// Values are averaged over the days that have a summary, while the goal is taken from the last of
// them, because averaged goals would show one that was never set.
TEST(ActivityAverages, MonthsAreGroupedByYearAndMonthWithTheirLastGoals) {
  const std::string zone = "UTC";
  auto summary = [&](int y, int m, int d, double energy, double goal) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = m - 1, t.tm_mday = d;
    platform::health::SMActivitySummary s;
    // timegm reads the fields as UTC, which matches the zone passed along. mktime would use the
    // machine's zone and could move the date to a neighbouring day.
    s.cacheIndex = platform::health::SMCacheIndexForDate(static_cast<double>(timegm(&t)), zone);
    s.activeEnergy = energy, s.activeEnergyGoal = goal;
    return s;
  };
  // January of two years, with nothing in between: two groups, not one.
  auto months = QMMonthActivitySummaries(
      {summary(2025, 1, 10, 100, 300), summary(2025, 1, 11, 300, 350), summary(2026, 1, 3, 500, 400)}, zone);
  ASSERT_EQ(months.size(), 2u);
  // (100 + 300) / 2 for the two days present, not divided by the 31 days of January. The goal is
  // 350, the later one, and not the mean of 325.
  EXPECT_DOUBLE_EQ(months[0].summary.activeEnergy, 200);
  EXPECT_DOUBLE_EQ(months[0].summary.activeEnergyGoal, 350);
  EXPECT_DOUBLE_EQ(months[1].summary.activeEnergy, 500);
  EXPECT_TRUE(QMMonthActivitySummaries({}, zone).empty());
}

// Walks the range hour by hour and joins three lists of statistics with the goals of the day. An
// hour without data in any list gets no entry, and within an entry an absent value stays empty and
// does not become zero.
TEST(HourlyActivity, HoursTakeTheirDaysGoalsAndAMisalignedStatisticHoldsNothingBack) {
  const std::string zone = "UTC";
  const double day = 86400.0 * 20000;  // a UTC midnight
  const double h = 3600;
  platform::health::SMActivitySummary first, second;
  first.cacheIndex = platform::health::SMCacheIndexForDate(day, zone);
  first.activeEnergyGoal = 400, first.exerciseGoal = 30, first.standGoal = 12;
  // The next day's index is one higher, and that is how an hour finds the goals of its own day.
  second.cacheIndex = first.cacheIndex + 1;
  second.activeEnergyGoal = 500, second.exerciseGoal = 45, second.standGoal = 0;  // no stand goal
  auto stat = [](double start, double sum) {
    platform::health::SMStatistics s;
    s.startDate = start, s.endDate = start + 3600, s.count = 1, s.sum = sum;
    return s;
  };
  platform::health::SMHourlyActivityStatistics data;
  // Hours 1, 3 and 25 start on full hours; the one at 2.5 does not. If the walk waited for it to
  // match, everything after it in the list would be lost.
  data.move = {stat(day + h, 20), stat(day + 2.5 * h, 99), stat(day + 3 * h, 30), stat(day + 25 * h, 40)};
  data.exercise = {stat(day + 3 * h, 5)};
  // The second number is a category value and not a count: 0 means stood and 1 means idle. That is
  // why 0 turns into a stand hour of 1 in the table below.
  data.stand = {{day + 4 * h, 0}, {day + 5 * h, 1}, {day + 28 * h, 0}};
  // The end is one second before the third midnight, which keeps the walk to the 48 hours for
  // which goals are given.
  const auto hours = QMHourlySummariesFromStatistics(day, day + 48 * h - 1, zone, data, {first, second});

  // The optionals follow the order of the checks in the loop. An empty one means that the field
  // has to be absent.
  struct Expected {
    double hour;
    std::optional<double> move, moveGoal, exercise, exerciseGoal, stand, standGoal;
  };
  const std::vector<Expected> table = {
      {1, 20, 400, {}, {}, {}, {}},
      // The statistic at 02:30 is on no hour of the walk: passed over, and 03:00 still shows.
      {3, 30, 400, 5, 30, {}, {}},
      {4, {}, {}, {}, {}, 1, 12},  // stood, with no energy or exercise
      {5, {}, {}, {}, {}, 0, 12},
      {25, 40, 500, {}, {}, {}, {}},  // the next day's goals
      {28, {}, {}, {}, {}, 1, 1},     // a day without a stand goal counts one per hour
  };
  // Must hold before the loop, which reads both lists by the same index. It also catches an entry
  // made for an hour without data.
  ASSERT_EQ(hours.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].hour);
    EXPECT_DOUBLE_EQ(hours[i].hourStart, day + table[i].hour * h);
    // Compares optionals, so an empty result differs from zero. A goal appears just where its own
    // value does: hour 1 has an energy goal but no exercise goal.
    EXPECT_EQ(hours[i].activeEnergy, table[i].move);
    EXPECT_EQ(hours[i].activeEnergyGoal, table[i].moveGoal);
    EXPECT_EQ(hours[i].exerciseTime, table[i].exercise);
    EXPECT_EQ(hours[i].exerciseTimeGoal, table[i].exerciseGoal);
    EXPECT_EQ(hours[i].standHours, table[i].stand);
    EXPECT_EQ(hours[i].standHoursGoal, table[i].standGoal);
  }
  // Pages of five days from the reference date.
  EXPECT_EQ(QMHourlyActivityPageNumber(kQMReferenceDate + 431999), 0);
  // Five days are 432000 seconds: the last second before that is still on page 0, and the next one
  // opens page 1.
  EXPECT_EQ(QMHourlyActivityPageNumber(kQMReferenceDate + 432000), 1);
}

// The same records are summed up differently in two places: the box describes what is selected,
// the strip what is in view. Which items are asked for follows from the type, the scope and the
// place.
TEST(Formatters, TheBoxAndTheStripAskForTheItemsOfTheirScope) {
  // Made by hand with just the fields that the choice reads, so the table does not depend on the
  // catalogue's styles.
  healthui::SMDisplayType cumulative, discrete, ranged, sleep, workouts;
  cumulative.identifier = 8, cumulative.cumulative = true;
  discrete.identifier = 22;
  // Style 3 is a range of lowest and highest values; it is set for the year, month and week, and
  // the day and hour have lines.
  ranged.identifier = 6, ranged.chartStyles = {3, 3, 3, 1, 1};
  sleep.identifier = 58, sleep.objectKind = healthui::SMObjectKind::Category;
  workouts.identifier = 72, workouts.objectKind = healthui::SMObjectKind::Category;
  using Items = std::vector<std::uint64_t>;
  // strip tells the two places apart, and timePeriod picks the function for durations. type points
  // at the locals above, which outlive the table.
  struct Case {
    const healthui::SMDisplayType* type;
    std::int64_t scope;
    bool strip, timePeriod;
    Items items;
  };
  const std::vector<Case> table = {
      {&ranged, 2, false, false, {kQMItemMinimum, kQMItemMaximum}},
      {&ranged, 2, true, false, {kQMItemMinimum, kQMItemMaximum}},
      {&discrete, 2, false, false, {kQMItemAverage, kQMItemChange}},
      {&discrete, 2, true, false, {kQMItemAverage}},
      {&discrete, 0, false, false, {kQMItemAverage}},
      {&cumulative, 0, false, false, {kQMItemDailyAverage}},
      {&cumulative, 1, false, false, {kQMItemTotal}},
      {&cumulative, 1, true, false, {kQMItemAverage}},
      {&cumulative, 3, true, false, {kQMItemTotal}},
      {&sleep, 2, false, true, {kQMItemMinimum, kQMItemMaximum, kQMItemAverage}},
      {&sleep, 0, false, true, {kQMItemDailyAverage}},
      {&sleep, 1, true, true, {kQMItemAverage}},
      {&workouts, 3, true, true, {kQMItemTotal}},
      {&workouts, 0, true, true, {kQMItemDailyAverage}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::to_string(c.type->identifier) + " at " + std::to_string(c.scope) + (c.strip ? " strip" : " box"));
    // Durations have a choice of items of their own, so the flag decides which of the two
    // functions is checked.
    EXPECT_EQ(c.timePeriod ? QMSelectedRangeFormatter::statFormatterItemOptionsForTimePeriod(*c.type, c.scope, c.strip)
                           : QMSelectedRangeFormatter::statFormatterItemOptions(*c.type, c.scope, c.strip),
              c.items);
  }
  // Steps of a week: the box totals what is selected, the strip averages the days in view.
  healthui::SMUnitPreferenceController units;
  QMSelectedRangeFormatter formatter(&units);
  QMInteractiveChartSinglePointData a, b;
  a.value = 1000, a.unit = "count";
  b.value = 3000, b.unit = "count";
  // The context is the same in both calls, so the different results come from the strip flag
  // alone: the total of 4000 in the box and the average of 2000 in the strip.
  auto box = formatter.selectedRangeDataWithCoordinateInfo({a, b}, type(8), 2, false, QMFormatterContext::VisibleRange);
  auto strip = formatter.selectedRangeDataWithCoordinateInfo({a, b}, type(8), 2, true, QMFormatterContext::VisibleRange);
  // Exactly one item each, so index 0 below exists and no second statistic has slipped in.
  ASSERT_EQ(box.size(), 1u);
  ASSERT_EQ(strip.size(), 1u);
  EXPECT_EQ(QMCaptionForSelectedRangeData(box[0]) + " " + box[0].text(), "Total 4,000 steps");
  EXPECT_EQ(QMCaptionForSelectedRangeData(strip[0]) + " " + strip[0].text(), "Average 2,000 steps");
  // Nothing the formatter reads: no items, and no formatter trouble.
  EXPECT_TRUE(formatter.selectedRangeDataWithCoordinateInfo({std::string("other")}, type(8), 2, true,
                                                            QMFormatterContext::VisibleRange).empty());
}

// Drawn icons are kept and shared. Data type, statistic and colour all have to be part of the key,
// or an icon drawn for one item would show up beside another.
TEST(Formatters, TheStripShowsTheBloodPressureArrowsDrawnOncePerStatisticTypeAndColour) {
  QMSelectedRangeData systolic, diastolic, average;
  systolic.dataType = kQMDataSystolic, systolic.valueText = "118–129", systolic.unitText = "mmHg";
  diastolic.dataType = kQMDataDiastolic, diastolic.valueText = "75–82", diastolic.unitText = "mmHg";
  average.statisticsType = kQMStatAverage, average.valueText = "72", average.unitText = "BPM";
  const auto red = platform::ui::UIColor::colorWithRGBA(0.9, 0.1, 0.1);
  // The counter is shared by the whole process and may already stand above zero, so the test
  // compares with this starting value.
  const std::size_t drawn = QMSelectedRangeIcon::iconsDrawn();
  auto first = QMSelectedRangeIcon::iconForData(systolic, red);
  ASSERT_TRUE(first);
  // Compares pointers: the second request has to return the same image, and the counter below
  // proves that nothing was drawn for it.
  EXPECT_EQ(QMSelectedRangeIcon::iconForData(systolic, red), first);
  EXPECT_EQ(QMSelectedRangeIcon::iconsDrawn(), drawn + 1);
  // Another side, colour or statistic is another icon, never the cached one.
  EXPECT_NE(QMSelectedRangeIcon::iconForData(diastolic, red), first);
  EXPECT_NE(QMSelectedRangeIcon::iconForData(systolic, platform::ui::UIColor::colorWithRGBA(0.1, 0.1, 0.9)), first);
  // A copy that differs in its statistic alone, to show that this part of the key counts as well.
  auto minimum = systolic;
  minimum.statisticsType = kQMStatMinimum;
  EXPECT_NE(QMSelectedRangeIcon::iconForData(minimum, red), first);
  // An average without a blood pressure side has no arrow, so the result is empty and nothing is
  // drawn in its place.
  EXPECT_FALSE(QMSelectedRangeIcon::iconForData(average, red));

  QMInteractiveChartCurrentValueView strip;
  strip.setItems({systolic, diastolic, average}, "January 2027");
  const auto icons = strip.captionIcons();
  // One entry per item, with an empty one where an item has no icon, so that the indexes of icons
  // and items stay in step.
  ASSERT_EQ(icons.size(), 3u);
  EXPECT_TRUE(icons[0] && icons[1]);
  EXPECT_FALSE(icons[2]);
  // Each item reads caption, value, unit; the date text closes the line. The icons leave no trace
  // in the text.
  EXPECT_EQ(strip.text(), "Systolic 118–129 mmHg · Diastolic 75–82 mmHg · Average 72 BPM · January 2027");
  // Has to clear what setItems left behind, or the old arrows would stand beside the message.
  strip.showNoDataStatus();
  EXPECT_TRUE(strip.captionIcons().empty());
}

// Whether a bar is met depends on the kind and on whether the record is an hour or a day. The
// legend then counts whole records through the same question.
TEST(ActivityGoals, BarsAreMetOrMissedAndTheLegendCountsTheDaysThatReachedTheirGoal) {
  using Data = QMInteractiveChartActivityPointData;
  // A record's fields are the kind, value, goal, unit and a flag for an hour of the day chart. An
  // hour cannot be held against the goal of a whole day: energy always counts as met, and a stand
  // hour is met with 1, though the day's goal is 12.
  struct Case {
    Data data;
    bool hasGoal, met;
  };
  const std::vector<Case> table = {
      {{kQMActivityMove, 300, 400, "kcal"}, true, false},
      {{kQMActivityMove, 400, 400, "kcal"}, true, true},
      {{kQMActivityExercise, 12, 0, "min"}, false, false},  // no goal: nothing to meet (drawn as met)
      {{kQMActivityMove, 0, 400, "kcal", true}, true, true},  // an hour's energy counts as met
      {{kQMActivityStand, 0, 12, "hr", true}, true, false},   // an hour without standing
      {{kQMActivityStand, 1, 12, "hr", true}, true, true},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].data.hasActivityGoal(), table[i].hasGoal);
    EXPECT_EQ(table[i].data.activityValueGoalMet(), table[i].met);
  }
  QMActivityGoalDetailCollator collator;
  EXPECT_EQ(collator.detailString(2), "");  // nothing in view
  // 400 of 400 meets its goal, as equality is enough; 300 of 400 misses it. The record without a
  // goal still counts as a day but not as met, which gives 1 of 3.
  for (const auto& c : {table[0], table[1], table[2]}) collator.processCoordinateUserInfo(c.data);
  // A record of another type changes neither number; otherwise the text would end in 4 days.
  collator.processCoordinateUserInfo(std::string("not activity"));
  EXPECT_EQ(collator.detailString(2), "1/3 days");
  EXPECT_EQ(collator.detailString(1), "1/3 days");
  // A bar of the year stands for more than a day, so a count of days would be wrong and the text
  // is left empty.
  EXPECT_EQ(collator.detailString(0), "");
  EXPECT_EQ(QMActivityGoalDetailCollator::activitySummaryDetailString(720, 400, "kcal"), "720/400 kcal");
  // A missing goal is written as 0 and the value is kept, while a missing value leaves no text at
  // all, since there is nothing to report.
  EXPECT_EQ(QMActivityGoalDetailCollator::activitySummaryDetailString(720, std::nullopt, "kcal"), "720/0 kcal");
  EXPECT_EQ(QMActivityGoalDetailCollator::activitySummaryDetailString(std::nullopt, 400, "kcal"), "");
}

// A record holds the basal part and the total, so the bolus part is the difference: 14 - 10 = 4 in
// the first and 20 - 12 = 8 in the second. The expected values below are worked out from these.
TEST(Formatters, InsulinIsSummedUpWholeOrPerDeliveryReason) {
  healthui::SMUnitPreferenceController units;
  QMInteractiveChartInsulinData first, second;
  first.basalValue = 10, first.totalValue = 14;
  second.basalValue = 12, second.totalValue = 20;
  // Makes a fresh formatter for each case. The type and the unit controller are set afterwards,
  // since the constructor takes only the items; the controller must outlive the formatter, which
  // holds a plain pointer.
  auto insulin = [&](std::vector<std::uint64_t> items) {
    QMInteractiveChartInsulinFormatter f(std::move(items));
    f.displayType = type(96);
    f.unitController = &units;
    return f;
  };
  struct Case {
    std::uint64_t item;
    std::vector<std::any> records;
    // The statistic, the data type and the value, in the order in which the items have to come:
    // basal before bolus.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> expected;  // statistic, data type, value
  };
  // kQMItemPerReason is a flag added to a statistic and splits it into two items: averages 22 / 2
  // = 11 and 12 / 2 = 6, totals 22 and 12. Without it the totals are summed whole: 34, or 17 on
  // average. A lone record shows its own values without a statistic, and no records give no items.
  const std::vector<Case> table = {
      {kQMItemPerReason | kQMItemAverage, {first, second}, {{kQMStatAverage, kQMDataBasal, "11"}, {kQMStatAverage, kQMDataBolus, "6"}}},
      {kQMItemPerReason | kQMItemTotal, {first, second}, {{kQMStatTotal, kQMDataBasal, "22"}, {kQMStatTotal, kQMDataBolus, "12"}}},
      {kQMItemPerReason | kQMItemTotal, {first}, {{kQMStatNone, kQMDataBasal, "10"}, {kQMStatNone, kQMDataBolus, "4"}}},
      {kQMItemAverage, {first, second}, {{kQMStatAverage, kQMDataNone, "17"}}},
      {kQMItemTotal, {first, second, std::string("not insulin")}, {{kQMStatTotal, kQMDataNone, "34"}}},
      {kQMItemTotal, {}, {}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.item);
    const auto items = insulin({c.item}).formattedSelectedRangeLabelDataWithChartData(c.records, QMFormatterContext::VisibleRange);
    // Stops before the loop if the number differs, because the expected list is read by the same
    // index.
    ASSERT_EQ(items.size(), c.expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].statisticsType, std::get<0>(c.expected[i]));
      EXPECT_EQ(items[i].dataType, std::get<1>(c.expected[i]));
      EXPECT_EQ(items[i].valueText, std::get<2>(c.expected[i]));
    }
  }
  // The box at the day totals each reason, the strip the whole; at the month they average.
  EXPECT_EQ(QMSelectedRangeFormatter::statFormatterItemOptions(type(96), 3, false),
            (std::vector<std::uint64_t>{kQMItemPerReason | kQMItemTotal}));
  EXPECT_EQ(QMSelectedRangeFormatter::statFormatterItemOptions(type(96), 1, false),
            (std::vector<std::uint64_t>{kQMItemPerReason | kQMItemAverage}));
  // The strip asks for the same statistics as the box but without the flag, so it shows one figure
  // where the box shows two.
  EXPECT_EQ(QMSelectedRangeFormatter::statFormatterItemOptions(type(96), 3, true), (std::vector<std::uint64_t>{kQMItemTotal}));
  EXPECT_EQ(QMSelectedRangeFormatter::statFormatterItemOptions(type(96), 1, true), (std::vector<std::uint64_t>{kQMItemAverage}));
  QMSelectedRangeData basalAverage;
  basalAverage.statisticsType = kQMStatAverage, basalAverage.dataType = kQMDataBasal;
  // With both a data type and a statistic the caption joins them, the data type first.
  EXPECT_EQ(QMCaptionForSelectedRangeData(basalAverage), "Basal Average");
}

namespace {

// A source of a set number of plain columns.
class CountedColumns : public QMInteractiveChartAnnotationViewDataSourceProtocol {
 public:
  // Fixed for the source's life, so repeated reloads of the box have to give the same columns.
  explicit CountedColumns(std::int64_t n) : n_(n) {}
  std::int64_t numberOfColumnsForAnnotationView(const QMInteractiveChartAnnotationView&) override { return n_; }
  // Makes a new label on every call and writes the index into it, so the texts of the box show
  // which columns were asked for and in what order.
  std::shared_ptr<platform::ui::UIView> columnViewForColumnAtIndex(std::int64_t i) override {
    auto l = std::make_shared<platform::ui::UILabel>();
    l->setText("c" + std::to_string(i));
    return l;
  }

 private:
  std::int64_t n_;
};

}  // namespace

// The separator sets the first column off from the rest and is no divider between all of them:
// three columns get one, and a single column has nothing to be set off from.
TEST(AnnotationView, OneSeparatorFollowsTheFirstColumnOnlyWhenAskedAndThereAreOthers) {
  struct Case {
    std::int64_t columns;
    bool separators;
    std::size_t expected;
  };
  for (const Case& c : std::vector<Case>{{3, true, 1}, {1, true, 0}, {3, false, 0}, {0, true, 0}}) {
    SCOPED_TRACE(std::to_string(c.columns) + (c.separators ? " with" : " without"));
    QMInteractiveChartAnnotationView view;
    // Held in a local for the whole pass, since the view does not keep its source alive.
    auto source = std::make_shared<CountedColumns>(c.columns);
    view.setDataSource(source);
    // Neither this nor the source takes effect by itself here; the columns are built by
    // reloadData, so it comes after both.
    view.setShowSeparators(c.separators);
    view.reloadData();
    view.reloadData();  // a reload replaces the columns, never adds to them
    EXPECT_EQ(view.separatorCount(), c.expected);
    EXPECT_EQ(view.columnTexts().size(), static_cast<std::size_t>(c.columns));
    if (c.columns == 3 && c.separators) {
      // The bars in this text join the columns and are not the separators: there are two of them,
      // while separatorCount is one.
      EXPECT_EQ(view.summary(), "c0 | c1 | c2");
    }
  }
  // The source is held weakly: once gone, the box is empty.
  QMInteractiveChartAnnotationView view;
  // The only owner is the temporary, which dies at the end of this statement. The reload then
  // finds no source and must not use a dangling pointer.
  view.setDataSource(std::make_shared<CountedColumns>(2));
  view.reloadData();
  EXPECT_TRUE(view.columnTexts().empty());
}

// The first column comes before the values, and the rings stand between them at the week and the
// month. At the year the values are shares of the goal, at the other scopes amounts.
TEST(AnnotationView, TheActivityBoxHasRingsOnlyAtTheWeekAndMonthAndWordsItsValuesByScope) {
  // Kept in a shared_ptr because the view holds its source weakly. The services are an empty weak
  // pointer, so the source has to manage without them.
  auto held = std::make_shared<QMActivitySummaryAnnotationViewDataSource>(std::weak_ptr<QMProfileServices>());
  auto& source = *held;
  QMActivityPeriodSummary day;
  day.start = 1800000000;
  // Chosen to give round shares: 450 / 300 is 150% and 15 / 30 is 50%. The share may go above
  // 100%.
  day.activeEnergy = 450, day.activeEnergyGoal = 300;
  day.exerciseTime = 15, day.exerciseTimeGoal = 30;
  day.standHours = 6, day.standHoursGoal = 0;  // no goal: no share of it
  source.setActivitySummary(day);
  QMInteractiveChartAnnotationView view;
  view.setDataSource(held);
  struct Case {
    std::int64_t scope;
    std::size_t columns;
    std::string move, exercise, stand;
  };
  for (const Case& c : std::vector<Case>{{0, 4, "Move 150%", "Exercise 50%", "Stand No Data"},
                                         {1, 5, "Move 450/300 kcal", "Exercise 15/30 min", "Stand 6 hr"},
                                         {2, 5, "Move 450/300 kcal", "Exercise 15/30 min", "Stand 6 hr"},
                                         {3, 4, "Move 450/300 KCAL", "Exercise 15/30 MIN", "Stand 6 HR"}}) {
    SCOPED_TRACE(c.scope);
    // The scope changes what the source returns, and the reload makes the view ask again.
    source.setTimeScope(c.scope);
    view.reloadData();
    const auto texts = view.columnTexts();
    ASSERT_EQ(texts.size(), c.columns);
    // The index of the Move column: after the first column, and after the rings where there are
    // any. Exercise and stand follow it.
    const std::size_t first = c.columns == 5 ? 2 : 1;
    if (c.columns == 5) {
      EXPECT_EQ(texts[1], "rings");
    }
    EXPECT_EQ(texts[first], c.move);
    EXPECT_EQ(texts[first + 1], c.exercise);
    EXPECT_EQ(texts[first + 2], c.stand);
    // An index one past the last column has to give null and not a view built from another column.
    EXPECT_EQ(source.columnViewForColumnAtIndex(static_cast<std::int64_t>(c.columns)), nullptr);
  }
  // An hour of the day chart carries no goals at all: each value stands alone.
  QMActivityPeriodSummary hour;
  hour.start = 1800000000;
  // The goals are left unset here, which is not the same as a goal of zero. An exercise value of 0
  // is still a value and is shown.
  hour.activeEnergy = 42, hour.exerciseTime = 0, hour.standHours = 1;
  source.setActivitySummary(hour);
  source.setTimeScope(3);
  view.reloadData();
  // The first text is compared with itself, so this line checks the three values and that there
  // are exactly four columns.
  EXPECT_EQ(view.columnTexts(), (std::vector<std::string>{view.columnTexts()[0], "Move 42 KCAL", "Exercise 0 MIN", "Stand 1 HR"}));
  source.setActivitySummary(day);
  // Set together with the week, where the box has five columns and the stand column is the last,
  // at index 4. For a wheelchair user it has to start with "Roll".
  source.setIsWheelchairUser(true);
  source.setTimeScope(2);
  view.reloadData();
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with the word.
  EXPECT_EQ(view.columnTexts()[4].rfind("Roll ", 0), 0u) << view.columnTexts()[4];
}

// Three formatters and three rules: several nights are averaged and say so, a single night reads
// as its time asleep, and a category value is named for one point alone, because a mean of names
// means nothing.
TEST(Formatters, SleepAnalysisAveragesTheNightsAndCategoryValuesNameOnePointOnly) {
  // The same start for each night, as the formatters are to work on the durations only. Wrapped in
  // std::any like any chart record.
  auto night = [](double inBed, double asleep) {
    healthui::SMSleepDay d;
    d.inBedDuration = inBed, d.asleepDuration = asleep;
    return std::any(SMSleepChartPointUserInfo::forNight(1800000000, d));
  };
  QMSleepAnalysisInteractiveChartDataFormatter sleep;
  struct Case {
    std::vector<std::any> records;
    std::string text;
  };
  // Two nights of 7 and 6 hours asleep average 6h 30m. When no night has time asleep, the time in
  // bed takes its place, (8 + 6) / 2 = 7 hours, and the wording changes so that it is not taken
  // for sleep.
  for (const auto& c : std::vector<Case>{{{night(8 * 3600, 7 * 3600)}, "7 hr"},
                                         {{night(8 * 3600, 7 * 3600), night(8 * 3600, 6 * 3600)}, "6h 30m average asleep"},
                                         {{night(8 * 3600, 0), night(6 * 3600, 0)}, "7 hr average in bed"}}) {
    const auto items = sleep.formattedSelectedRangeLabelDataWithChartData(c.records, QMFormatterContext::Selection);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text(), c.text);
  }
  // A night reads as its time asleep in the plain duration formatter too.
  QMInteractiveChartTimePeriodFormatter periods;
  // at(0) throws if the formatter did not recognise the record and gave an empty list, so the test
  // fails there and does not read past the end.
  EXPECT_EQ(periods.formattedSelectedRangeLabelDataWithChartData({night(8 * 3600, 7 * 3600)}, QMFormatterContext::Selection)
                .at(0).text(), "7 hr Asleep");

  QMInteractiveChartCategoryValueFormatter category;
  category.displayType.displayName = "Spotting";
  const std::vector<std::any> one{QMInteractiveChartCategoryValueData{2}};
  // No labels are set yet, so the value 2 has no name of its own, and the type's name is shown in
  // its place.
  EXPECT_EQ(category.formattedSelectedRangeLabelDataWithChartData(one, QMFormatterContext::Selection).at(0).text(), "Spotting");
  // The labels are keyed by the value, so 2 gives "Heavy". A lookup by position in the list would
  // look for a third entry and miss.
  category.displayType.enumeratedValueLabels = {{1, "Light"}, {2, "Heavy"}};
  EXPECT_EQ(category.formattedSelectedRangeLabelDataWithChartData(one, QMFormatterContext::Selection).at(0).text(), "Heavy");
  // Two points give nothing even though they hold the same value, so the rule goes by the number
  // of points and not by whether they agree.
  EXPECT_TRUE(category.formattedSelectedRangeLabelDataWithChartData({one[0], one[0]}, QMFormatterContext::Selection).empty());
}

}  // namespace interactive_charts_test

// The display types' value formatters and which class and chart formatter a type gets.
#include <gtest/gtest.h>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartFormatters.h"
#include "apps/Viduva/Models/QMDisplayTypeValueFormatters.h"

using namespace viduva;
using platform::healthui::SMDisplayType;
using platform::healthui::SMUnitPreferenceController;

namespace {

// Flattens the parts into plain strings so that texts and gaps can be compared in order in one
// vector. A part with positive spacing becomes its width in angle brackets, cut to a whole number,
// so a spacing of 2 reads "<2>" and that part's own text is dropped.
std::vector<std::string> texts(const QMAttributedValue& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.spacing > 0 ? "<" + std::to_string(static_cast<int>(p.spacing)) + ">" : p.text);
  return out;
}

TEST(ValueFormattersTest, DurationsShowHoursAndMinutesWithTheirSpacing) {
  QMTimePeriodDisplayTypeValueFormatter f(nullptr);
  // Hours and minutes together use the short "h" and "m" with an ordinary space, while a single
  // unit uses "hr" or "min" after a gap of 2. With round set, the value goes to the nearest hour:
  // 5340 s is 1 h 29 min and gives 1, 5400 s is exactly 1.5 h and gives 2, and 1200 s is 20 min
  // and gives 0, shown in minutes.
  struct Case {
    double seconds;
    bool round;
    std::vector<std::string> parts;
  } cases[] = {
      {5400, false, {"1", "h", " ", "30", "m"}},
      {7200, false, {"2", "<2>", "hr"}},
      {2400, false, {"40", "<2>", "min"}},
      {45, false, {"0", "<2>", "min"}},  // under a minute still shows its minutes
      {5340, true, {"1", "<2>", "hr"}},
      {5400, true, {"2", "<2>", "hr"}},
      {1200, true, {"0", "<2>", "min"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(texts(f.attributedStringFromValue(c.seconds, c.round, platform::ui::UIFont::systemFontOfSize(17),
                                                platform::ui::UIFont::systemFontOfSize(12))),
              c.parts);
  }
  // Without fonts the parts are the same as in the first case, and joining "1", "h", " ", "30" and
  // "m" gives the plain text.
  EXPECT_EQ(QMPlainText(f.attributedStringFromValue(5400, false, std::nullopt, std::nullopt)), "1h 30m");
}

TEST(ValueFormattersTest, QuantitiesEnumerationsAndHeightsFollowTheirUnitAndLabels) {
  SMUnitPreferenceController units;
  SMDisplayType steps;
  steps.identifier = 8;
  steps.unit = "count";
  steps.code = 7;
  EXPECT_EQ(QMValueFormatterForUnit(steps, "count")->stringFromValue(8120, steps, units), "8,120 steps");
  EXPECT_EQ(texts(QMValueFormatterForUnit(steps, "count")->attributedStringFromValue(8120, steps, units, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"8,120", "<2>", "steps"}));
  SMDisplayType unnamed;
  unnamed.identifier = 900;
  unnamed.unit = "";
  unnamed.code = 500;
  EXPECT_EQ(QMValueFormatterForUnit(unnamed, "")->stringFromValue(12, unnamed, units), "12");  // no unit: the number alone

  SMDisplayType sleep;
  sleep.identifier = 58;
  sleep.code = 63;
  sleep.enumeratedValueLabels = {{0, "In Bed"}};
  // Labels are looked up by the value itself: 0 has one, 7 has none and falls back to "No Data".
  QMEnumeratedDisplayTypeValueFormatter e(std::make_shared<QMNumberFormatter>());
  EXPECT_EQ(e.stringFromValue(0, sleep, units), "In Bed");
  EXPECT_EQ(e.stringFromValue(7, sleep, units), "No Data");

  SMDisplayType height;
  height.identifier = 3;
  height.unit = "ft";
  height.code = 2;
  auto h = QMValueFormatterForUnit(height, "ft");
  // The fraction of a foot is turned into inches: 0.9166 × 12 is 10.9992, which rounds to 11.
  EXPECT_EQ(h->stringFromValue(5.9166, height, units), "5′ 11″");
  EXPECT_EQ(texts(h->attributedStringFromValue(5.9166, height, units, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"5′ 11″"}));  // no unit and no icon parts

  // The number counts seconds from 18:00, not from midnight. 13.5 hours after 18:00 is 31:30,
  // which wraps past 24 to 07:30.
  QMTimeSinceStartOfDayNumberFormatter bedtime;
  EXPECT_EQ(bedtime.stringFromNumber(0, sleep, units), "18:00");
  EXPECT_EQ(bedtime.stringFromNumber(13.5 * 3600, sleep, units), "07:30");
}

TEST(ValueFormattersTest, TheClassAndTheChartFormatterFollowTheCodeTypeAndScope) {
  // Several codes share one class. Code 63, which the sleep type above carries, gives TimePeriod
  // here, not Enumerated.
  struct Case {
    std::int64_t code;
    QMValueFormatterClass kind;
  } classes[] = {{1, QMValueFormatterClass::Percentage}, {14, QMValueFormatterClass::Percentage},
                 {18, QMValueFormatterClass::Percentage}, {2, QMValueFormatterClass::Height},
                 {63, QMValueFormatterClass::TimePeriod}, {70, QMValueFormatterClass::TimePeriod},
                 {79, QMValueFormatterClass::TimePeriod}, {99, QMValueFormatterClass::TimePeriod},
                 {91, QMValueFormatterClass::Enumerated}, {95, QMValueFormatterClass::Enumerated},
                 {7, QMValueFormatterClass::Quantity}};
  for (const auto& c : classes) EXPECT_EQ(QMValueFormatterClassForCode(c.code), c.kind) << c.code;

  SMDisplayType workouts;
  workouts.identifier = 72;
  workouts.objectKind = platform::healthui::SMObjectKind::Category;
  // The same type gets a different chart formatter at scope 3 than at scope 2, so the scope has a
  // say in the choice.
  EXPECT_EQ(QMInteractiveChartsFormatterForTimeScope(workouts, 3, nullptr)->name(), "QMInteractiveChartTimePeriodFormatter");
  EXPECT_EQ(QMInteractiveChartsFormatterForTimeScope(workouts, 2, nullptr)->name(), "QMInteractiveChartDataFormatter");
  SMDisplayType heart;
  heart.identifier = 6;
  // Read with the scope as index, scope 2 finds style 3 and scope 3 finds style 1, which fits the
  // minimum and maximum at 2 and the average and total at 3.
  heart.chartStyles = {3, 3, 3, 1, 1};
  EXPECT_EQ(QMStatFormatterItemOptions(heart, 2), (std::vector<std::uint64_t>{kQMItemMinimum, kQMItemMaximum}));
  heart.cumulative = true;  // the range chart's items whatever the aggregation
  EXPECT_EQ(QMStatFormatterItemOptions(heart, 2), (std::vector<std::uint64_t>{kQMItemMinimum, kQMItemMaximum}));
  EXPECT_EQ(QMStatFormatterItemOptions(heart, 3), (std::vector<std::uint64_t>{kQMItemAverage, kQMItemTotal}));
}

}  // namespace

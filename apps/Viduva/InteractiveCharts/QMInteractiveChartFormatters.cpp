/*
 * Turns the records under a chart selection into value and unit texts, and words the dates that go
 * with them. selectedRangeDataWithCoordinateInfo leads the way: it picks a formatter by display
 * type and scope, often rebuilds it with the statistics wanted for the box or the strip, gives it
 * the type and units, and runs it. A formatter picks out the record types it knows by any_cast and
 * passes over the rest, so a mixed list is accepted and a list without usable records mostly gives
 * no items. The items then go to QMCaptionForSelectedRangeData for a caption and to
 * QMSelectedRangeIcon for an icon.
 */
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartFormatters.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <tuple>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "apps/Viduva/Models/QMDisplayTypeValueFormatters.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"

namespace viduva {

using platform::healthui::SMCalendar;
using platform::healthui::SMDateSpan;
using platform::healthui::SMDisplayType;

namespace {

bool finite(double v) { return std::isfinite(v); }
platform::log::Logger& formatterLog() { return platform::log::Logger::get("com.orvek.Viduva", "charts"); }

// The value's text and its unit's text, from the shared value formatter's "72 BPM".
QMSelectedRangeData valueItem(double value, const SMDisplayType& type,
                              const platform::healthui::SMUnitPreferenceController* units, std::int64_t stat) {
  QMSelectedRangeData item;
  item.statisticsType = stat;
  // Without a unit controller the value is a plain number with at most the formatter's one
  // decimal, and no unit text.
  std::string text = units ? QMValueFormatter::stringFromValue(value, type, *units)
                           : QMValueFormatter::formatNumber(value, 1);
  const auto space = text.find(' ');
  // Splits at the first space: "72 BPM" gives "72" and "BPM". A text without a space is all value.
  item.valueText = space == std::string::npos ? text : text.substr(0, space);
  item.unitText = space == std::string::npos ? "" : text.substr(space + 1);
  return item;
}

// Joins two formatted ends into one item: 60 and 80 BPM give "60–80" with the unit "BPM", taken
// from the low end. QMCaptionForSelectedRangeData looks for this same dash to recognise a range,
// so the two must stay alike.
QMSelectedRangeData rangeItem(double low, double high, const SMDisplayType& type,
                              const platform::healthui::SMUnitPreferenceController* units, std::int64_t stat) {
  auto lowItem = valueItem(low, type, units, stat);
  auto highItem = valueItem(high, type, units, stat);
  lowItem.valueText += "–" + highItem.valueText;
  return lowItem;
}

// Local calendar fields of a time in seconds since 1970. The floor keeps times before 1970 from
// being rounded up to the next second.
std::tm local(double t) {
  std::time_t s = static_cast<std::time_t>(std::floor(t));
  std::tm out{};
  localtime_r(&s, &out);
  return out;
}

const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonths[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September",
                               "October", "November", "December"};

std::string dayText(const std::tm& t) {
  return std::to_string(t.tm_mday) + " " + kShortMonths[t.tm_mon] + " " + std::to_string(t.tm_year + 1900);
}

std::string clockText(const std::tm& t) {
  char buffer[8];
  // The remainders hold each field to two digits, so "14:05" and its terminating zero fit the 8
  // bytes.
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", t.tm_hour % 100, t.tm_min % 100);
  return buffer;
}

}  // namespace

std::vector<QMSelectedRangeData> QMInteractiveChartDataFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>&, QMFormatterContext) const {
  // The base formatter gives no items. It is also the choice for types that match no other
  // formatter, which then show no value.
  return {};
}

// ---- statistics

std::vector<QMSelectedRangeData> QMInteractiveChartGenericStatFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>& records, QMFormatterContext context) const {
  // These point into the records passed in, so they hold for the length of this call and must not
  // be kept.
  std::vector<const QMInteractiveChartSinglePointData*> points;
  for (const auto& r : records) {
    const auto* p = std::any_cast<QMInteractiveChartSinglePointData>(&r);
    // A point without a unit cannot be written with one; it is left out.
    if (!p || p->unit.empty()) continue;
    // A range point is judged by its two ends and any other by its value, since those are the
    // figures it is drawn from.
    const bool usable = p->representsRange ? finite(p->minValue) && finite(p->maxValue) : finite(p->value);
    if (usable) points.push_back(p);
  }
  if (points.empty()) return {};
  // A lone selected point is shown as itself, with no statistic in its caption. In other contexts
  // it goes through the statistics below like a longer list.
  if (points.size() == 1 && context == QMFormatterContext::Selection) {
    const auto* p = points.front();
    // Type 6 shows a range point as its range whatever the items are. Other types do so just when
    // the minimum is among the items asked for.
    if (p->representsRange && displayType.identifier == 6)
      return {rangeItem(p->minValue, p->maxValue, displayType, unitController, kQMStatNone)};
    if (p->representsRange && std::find(items_.begin(), items_.end(), kQMItemMinimum) != items_.end())
      return {rangeItem(p->minValue, p->maxValue, displayType, unitController, kQMStatNone)};
    return {valueItem(p->value, displayType, unitController, kQMStatNone)};
  }
  std::vector<QMSelectedRangeData> out;
  // Starting from the infinities lets the first point set both ends. At least one usable point
  // exists by now, so neither infinity is left after the loop.
  double low = INFINITY, high = -INFINITY, sum = 0, weighted = 0, weights = 0;
  for (const auto* p : points) {
    low = std::min(low, p->representsRange ? p->minValue : p->value);
    high = std::max(high, p->representsRange ? p->maxValue : p->value);
    sum += p->value;
    // A point weighs as many records as it stands for, and at least 1, so a count of 0 does not
    // drop it. A value of 60 from 3 records and 80 from 1 average to (180 + 80) / 4 = 65, not 70.
    const double w = static_cast<double>(std::max<std::int64_t>(1, p->recordCount));
    // For a range point of type 6 the middle of the range stands in for its value.
    weighted += (p->representsRange && displayType.identifier == 6 ? (p->minValue + p->maxValue) / 2 : p->value) * w;
    weights += w;
  }
  for (auto item : items_) {
    switch (item) {
      case kQMItemMinimum: out.push_back(valueItem(low, displayType, unitController, kQMStatMinimum)); break;
      case kQMItemMaximum: out.push_back(valueItem(high, displayType, unitController, kQMStatMaximum)); break;
      case kQMItemAverage:
        if (weights > 0) out.push_back(valueItem(weighted / weights, displayType, unitController, kQMStatAverage));
        break;
      case kQMItemTotal: out.push_back(valueItem(sum, displayType, unitController, kQMStatTotal)); break;
      case kQMItemDailyAverage:
        // Divides by the number of usable points, without the record weights of the plain average.
        out.push_back(valueItem(sum / static_cast<double>(points.size()), displayType, unitController, kQMStatDailyAverage));
        break;
      case kQMItemChange: {
        // The last point minus the first, so the records must come in time order. The sign goes
        // into the statistic and the text shows the size alone: 70 then 68 gives 2 as a decrease.
        // No change counts as an increase of 0.
        const double change = points.back()->value - points.front()->value;
        auto it = valueItem(std::fabs(change), displayType, unitController, change < 0 ? kQMStatDecrease : kQMStatIncrease);
        out.push_back(it);
        break;
      }
      default: break;
    }
  }
  // The minimum and maximum read better as one range.
  return out;
}

// ---- insulin

std::vector<QMSelectedRangeData> QMInteractiveChartInsulinFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>& records, QMFormatterContext) const {
  // Sums the two parts apart and derives the total from them. A record with a non-finite basal or
  // total value is left out of the sums and of the count n.
  double basal = 0, bolus = 0;
  std::size_t n = 0;
  for (const auto& r : records)
    if (const auto* p = std::any_cast<QMInteractiveChartInsulinData>(&r);
        p && finite(p->basalValue) && finite(p->totalValue)) {
      basal += p->basalValue;
      bolus += p->bolusValue();
      ++n;
    }
  if (n == 0) return {};
  const double count = static_cast<double>(n), total = basal + bolus;
  std::vector<QMSelectedRangeData> out;
  // Formats one figure and tags it with its part, so that basal and bolus get captions of their
  // own.
  auto item = [&](double v, std::int64_t stat, std::int64_t data) {
    auto d = valueItem(v, displayType, unitController, stat);
    d.dataType = data;
    out.push_back(d);
  };
  for (auto i : statDisplayItems()) {
    switch (i) {
      case kQMItemAverage: item(total / count, kQMStatAverage, kQMDataNone); break;
      case kQMItemTotal: item(total, kQMStatTotal, kQMDataNone); break;
      // The flags are combined, so one item asks for two figures. Records with basal 10 and 14 and
      // bolus 6 and 10 give 12 and 8 here, where the plain average gives 20. With a single record
      // the figures are plain values and carry no statistic.
      case kQMItemPerReason | kQMItemAverage:
        item(basal / count, n > 1 ? kQMStatAverage : kQMStatNone, kQMDataBasal);
        item(bolus / count, n > 1 ? kQMStatAverage : kQMStatNone, kQMDataBolus);
        break;
      case kQMItemPerReason | kQMItemTotal:
        item(basal, n > 1 ? kQMStatTotal : kQMStatNone, kQMDataBasal);
        item(bolus, n > 1 ? kQMStatTotal : kQMStatNone, kQMDataBolus);
        break;
      default: break;
    }
  }
  return out;
}

// ---- durations

QMSelectedRangeData QMInteractiveChartTimePeriodFormatter::durationItem(double seconds, bool roundToHours) {
  // The units are part of the value text here, so unitText stays empty and callers may use it for
  // a prefix or a note.
  QMSelectedRangeData item;
  // A negative or non-finite length is shown as a duration of 0 rather than passed on to the
  // formatter.
  if (!finite(seconds) || seconds < 0) seconds = 0;
  // The same texts as every other duration of the app ("7h 20m", "8 hr", "45 min").
  static const QMTimePeriodDisplayTypeValueFormatter durations(std::make_shared<QMNumberFormatter>());
  // The formatter above is built at the first call and shared by later ones.
  item.valueText = QMPlainText(durations.attributedStringFromValue(seconds, roundToHours, std::nullopt, std::nullopt));
  return item;
}

std::vector<QMSelectedRangeData> QMInteractiveChartTimePeriodFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>& records, QMFormatterContext) const {
  // Pointers into the records, or into the period inside a night's record; both hold while the
  // caller's list does.
  std::vector<const QMInteractiveChartTimePeriodData*> periods;
  for (const auto& r : records) {
    const auto* p = std::any_cast<QMInteractiveChartTimePeriodData>(&r);
    // A night of the sleep chart is read by its time asleep (in bed where none was asleep).
    if (const auto* night = std::any_cast<SMSleepChartPointUserInfo>(&r)) p = &night->period;
    if (p && finite(p->timePeriod)) periods.push_back(p);
  }
  if (periods.empty()) return {};
  // A lone point is its own duration, whatever the items ask for, in the box and in the
  // strip alike; one record standing for several goes through the summary.
  if (periods.size() == 1 && periods.front()->recordCount <= 1) {
    auto item = durationItem(periods.front()->timePeriod, false);
    item.dataType = customDataType_;
    // The prefix travels in the unit text, which durations leave free.
    if (periods.front()->timePeriodPrefix) item.unitText = *periods.front()->timePeriodPrefix;
    return {item};
  }
  // Both extremes start from the first period, which exists because an empty list has already
  // returned.
  double total = 0, low = periods.front()->timePeriod, high = low, daySum = 0;
  std::int64_t dayRecords = 0;
  for (const auto* p : periods) {
    total += p->timePeriod;
    low = std::min(low, p->timePeriod);
    high = std::max(high, p->timePeriod);
    // Only records of one day each average per day; one of a longer (or shorter) interval
    // says nothing about its days.
    if (p->statisticsInterval.unit == platform::health::SMCalendarUnit::Day && p->statisticsInterval.count == 1) {
      daySum += p->timePeriod * static_cast<double>(p->recordCount);
      dayRecords += p->recordCount;
    } else {
      dayRecords = 0;
    }
  }
  // Stand hours are whole hours: what is worked out of them reads in hours, while the
  // shortest and longest are shown as recorded.
  const bool roundComputed = displayType.identifier == 75;
  std::vector<QMSelectedRangeData> out;
  for (auto item : items_) {
    QMSelectedRangeData d;
    switch (item) {
      case kQMItemMinimum: d = durationItem(low, false), d.statisticsType = kQMStatMinimum; break;
      case kQMItemMaximum: d = durationItem(high, false), d.statisticsType = kQMStatMaximum; break;
      case kQMItemAverage:
        d = durationItem(total / static_cast<double>(periods.size()), roundComputed), d.statisticsType = kQMStatAverage;
        break;
      case kQMItemTotal: d = durationItem(total, roundComputed), d.statisticsType = kQMStatTotal; break;
      case kQMItemDailyAverage:
        if (dayRecords < 1) {
          // With no day records to divide by, this one item is logged and skipped, and the others
          // are still made.
          formatterLog().error("Error formatting daily average with incoming chart data: %zu record(s) not of a day each",
                               periods.size());
          continue;
        }
        // Each time was multiplied by its record count above, so this is a weighted mean: 1800
        // seconds for 2 days and 3600 for 1 give 7200 / 3 = 2400.
        d = durationItem(daySum / static_cast<double>(dayRecords), roundComputed), d.statisticsType = kQMStatDailyAverage;
        break;
      // An item this formatter doesn't know is skipped before the push below, so no blank entry
      // appears.
      default: continue;
    }
    d.dataType = customDataType_;
    out.push_back(d);
  }
  return out;
}

// ---- blood pressure

std::vector<QMSelectedRangeData> QMInteractiveChartBloodPressureFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>& records, QMFormatterContext) const {
  // Each side's range grows from the first record that has that side, so a first record
  // without systolic values cannot pin the systolic range at 0.
  std::optional<QMValueRange> sys, dia;
  // Grows a range to cover another one; 118 to 120 and then 122 to 130 give 118 to 130. A range
  // that lacks an end or has a non-finite one is ignored, so a range held in sys or dia has both
  // ends, and side can read them without a test.
  auto widen = [](std::optional<QMValueRange>& into, const std::optional<QMValueRange>& r) {
    if (!r || !r->minValue || !r->maxValue || !finite(*r->minValue) || !finite(*r->maxValue)) return;
    if (!into) into = r;
    else into = QMValueRange{std::min(*into->minValue, *r->minValue), std::max(*into->maxValue, *r->maxValue)};
  };
  for (const auto& r : records)
    if (const auto* p = std::any_cast<QMInteractiveChartBloodPressureData>(&r)) {
      widen(sys, p->systolicRange);
      widen(dia, p->diastolicRange);
    }
  std::vector<QMSelectedRangeData> out;
  auto side = [&](const std::optional<QMValueRange>& r, std::int64_t dataType) {
    if (!r) return;
    QMSelectedRangeData d;
    d.dataType = dataType;
    const std::string low = QMValueFormatter::formatNumber(*r->minValue, 0), high = QMValueFormatter::formatNumber(*r->maxValue, 0);
    // The texts are compared, not the numbers: 119.6 and 120.3 both round to "120" and read as
    // that one figure instead of "120–120".
    d.valueText = low == high ? low : low + "–" + high;
    d.unitText = "mmHg";
    out.push_back(d);
  };
  // Systolic comes first, then diastolic. A side that no record had adds no item.
  side(sys, kQMDataSystolic);
  side(dia, kQMDataDiastolic);
  return out;
}

// ---- numbers

std::vector<QMSelectedRangeData> QMInteractiveChartNumberFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>& records, QMFormatterContext) const {
  double sum = 0;
  // Tells a sum of 0 from having no usable number: the first is shown as 0, the second gives no
  // item.
  bool any = false;
  for (const auto& r : records)
    if (const auto* p = std::any_cast<QMInteractiveChartNumberData>(&r); p && finite(p->value)) {
      sum += p->value;
      any = true;
    }
  if (!any) return {};
  QMSelectedRangeData d;
  d.statisticsType = records.size() > 1 ? kQMStatTotal : kQMStatNone;
  d.valueText = QMValueFormatter::formatNumber(sum, 0);
  // An empty unit is kept out of the text lookup and stays empty.
  d.unitText = unit_.empty() ? "" : QMLocalizedString(unit_);
  return {d};
}

// ---- choice

std::vector<std::uint64_t> QMStatFormatterItemOptions(const SMDisplayType& type, std::int64_t timeScope) {
  // Style 3 charts are read by their extremes. The rest get an average, with a total where values
  // add up and a change where they don't. selectedRangeDataWithCoordinateInfo puts its own choice
  // in place of these.
  if (type.chartStyleForTimeScope(timeScope) == 3) return {kQMItemMinimum, kQMItemMaximum};
  return type.cumulative ? std::vector<std::uint64_t>{kQMItemAverage, kQMItemTotal}
                         : std::vector<std::uint64_t>{kQMItemAverage, kQMItemChange};
}

std::vector<QMSelectedRangeData> QMInteractiveChartCategoryValueFormatter::formattedSelectedRangeLabelDataWithChartData(
    const std::vector<std::any>& records, QMFormatterContext) const {
  // Only one point has a category to name; several have no one label.
  if (records.size() != 1) return {};
  // The pointer form of any_cast gives null for a record of another type instead of throwing.
  const auto* p = std::any_cast<QMInteractiveChartCategoryValueData>(&records.front());
  if (!p) return {};
  QMSelectedRangeData item;
  item.valueText = categoryText(p->value);
  return {item};
}

std::string QMInteractiveChartCategoryValueFormatter::categoryText(std::int64_t value) const {
  // A type without value labels, or a value that has none, reads as the type's own name, so the
  // text isn't blank just for want of a label.
  if (displayType.enumeratedValueLabels.empty()) return displayType.displayName;
  auto found = displayType.enumeratedValueLabels.find(value);
  return found == displayType.enumeratedValueLabels.end() ? displayType.displayName : found->second;
}

std::shared_ptr<QMInteractiveChartDataFormatter> QMInteractiveChartsFormatterForTimeScope(
    const SMDisplayType& type, std::int64_t timeScope, const platform::healthui::SMUnitPreferenceController* units) {
  std::shared_ptr<QMInteractiveChartDataFormatter> f;
  // The order of these tests matters. Types 96 and 13 have formatters of their own and must be
  // caught before the general quantity branch. Type 72 is caught here on a day chart alone; at
  // other scopes it goes on to the later tests. What is left is decided by the chart style.
  if (type.identifier == 96) {
    f = std::make_shared<QMInteractiveChartInsulinFormatter>(std::vector<std::uint64_t>{kQMItemTotal});
  } else if (type.identifier == 13) {
    f = std::make_shared<QMInteractiveChartBloodPressureFormatter>();
  } else if (timeScope == 3 && type.identifier == 72) {
    // A day of workouts sums their durations.
    f = std::make_shared<QMInteractiveChartTimePeriodFormatter>();
  } else if (type.objectKind == platform::healthui::SMObjectKind::Quantity) {
    f = std::make_shared<QMInteractiveChartGenericStatFormatter>(QMStatFormatterItemOptions(type, timeScope));
  } else if (type.identifier == 75) {
    f = std::make_shared<QMInteractiveChartNumberFormatter>("STAND_HOURS_UNIT");
  } else if (type.identifier == 79) {
    f = std::make_shared<QMInteractiveChartNumberFormatter>("SEXUAL_ACTIVITY_UNIT");
  } else {
    const auto style = type.chartStyleForTimeScope(timeScope);
    if (style == 4 || style == 5 || style == 6 || style == 8) f = std::make_shared<QMInteractiveChartTimePeriodFormatter>();
    else if (style == 7) f = std::make_shared<QMInteractiveChartCategoryValueFormatter>();
    else f = std::make_shared<QMInteractiveChartDataFormatter>();
  }
  // Set after construction, so a formatter made directly has to be given both before use. The
  // units may be null, in which case valueItem writes plain numbers.
  f->unitController = units;
  f->displayType = type;
  return f;
}

// Picks the statistics for quantity and insulin charts. The strip gets a single figure unless the
// chart is of style 3, which is tested first and gives both extremes everywhere.
std::vector<std::uint64_t> QMSelectedRangeFormatter::statFormatterItemOptions(const SMDisplayType& type,
                                                                            std::int64_t scope, bool forStrip) {
  if (type.chartStyleForTimeScope(scope) == 3) return {kQMItemMinimum, kQMItemMaximum};
  if (type.identifier == 96) {
    // Scopes from the day down show what was taken, so they total; longer ones average. The box
    // splits the figure into basal and bolus, while the strip shows them as one.
    const bool fine = scope >= 3;
    if (forStrip) return {fine ? kQMItemTotal : kQMItemAverage};
    return {kQMItemPerReason | (fine ? kQMItemTotal : kQMItemAverage)};
  }
  if (!type.cumulative) {
    // The change between first and last point is left out of the strip and of the year chart.
    if (forStrip || scope == 0) return {kQMItemAverage};
    return {kQMItemAverage, kQMItemChange};
  }
  // For values that add up, a year reads as a daily average. On month and week charts the box
  // totals the selection while the strip averages it, and from the day down both total.
  if (scope == 0) return {kQMItemDailyAverage};
  if (scope == 1 || scope == 2) return {forStrip ? kQMItemAverage : kQMItemTotal};
  return {kQMItemTotal};
}

// The same choice for durations. The box shows the two extremes and the average, except on a year
// chart; the strip shows one figure that depends on the type.
std::vector<std::uint64_t> QMSelectedRangeFormatter::statFormatterItemOptionsForTimePeriod(const SMDisplayType& type,
                                                                                         std::int64_t scope,
                                                                                         bool forStrip) {
  if (!forStrip) {
    if (scope == 0) return {kQMItemDailyAverage};
    return {kQMItemMinimum, kQMItemMaximum, kQMItemAverage};
  }
  // On a day chart the strip adds these durations up instead of averaging them.
  if (type.identifier == 72) return {scope == 0 ? kQMItemDailyAverage : scope == 3 ? kQMItemTotal : kQMItemAverage};
  if (type.identifier == 75 || type.identifier == 90) return {scope == 0 ? kQMItemDailyAverage : kQMItemAverage};
  return {kQMItemAverage};
}

std::vector<QMSelectedRangeData> QMSelectedRangeFormatter::selectedRangeDataWithCoordinateInfo(
    const std::vector<std::any>& records, const SMDisplayType& type, std::int64_t scope, bool forStrip,
    QMFormatterContext recordContext) const {
  if (records.empty()) return {};
  // The first choice settles the kind of formatter. Those that work from a list of statistics are
  // then rebuilt with the list for this scope and place; blood pressure, number and category
  // formatters are used as chosen.
  auto chosen = QMInteractiveChartsFormatterForTimeScope(type, scope, units_);
  std::shared_ptr<QMInteractiveChartDataFormatter> f = chosen;
  if (std::dynamic_pointer_cast<QMInteractiveChartInsulinFormatter>(chosen)) {
    f = std::make_shared<QMInteractiveChartInsulinFormatter>(statFormatterItemOptions(type, scope, forStrip));
  } else if (std::dynamic_pointer_cast<QMInteractiveChartGenericStatFormatter>(chosen) &&
             type.objectKind == platform::healthui::SMObjectKind::Quantity) {
    f = std::make_shared<QMInteractiveChartGenericStatFormatter>(statFormatterItemOptions(type, scope, forStrip));
  } else if (std::dynamic_pointer_cast<QMInteractiveChartTimePeriodFormatter>(chosen)) {
    f = std::make_shared<QMInteractiveChartTimePeriodFormatter>(statFormatterItemOptionsForTimePeriod(type, scope, forStrip));
  }
  // A rebuilt formatter starts without units and type, so both are set again here before it runs.
  f->unitController = units_;
  f->displayType = type;
  auto items = f->formattedSelectedRangeLabelDataWithChartData(records, recordContext);
  // A day of workouts is active time.
  if (scope == 3 && type.identifier == 72)
    for (auto& item : items) item.dataType = kQMDataActiveTime;
  return items;
}

namespace {

// Counts icons actually drawn; one served from the cache does not add to it.
std::size_t gIconsDrawn = 0;

}  // namespace

std::shared_ptr<platform::ui::UIImage> QMSelectedRangeIcon::iconForData(const QMSelectedRangeData& item,
                                                                       platform::ui::UIColor color) {
  // Just the two blood pressure sides have an icon; callers get null for anything else.
  if (item.dataType != kQMDataSystolic && item.dataType != kQMDataDiastolic) return nullptr;
  using Key = std::tuple<std::int64_t, std::int64_t, double, double, double, double>;
  // Images are kept for the life of the process and shared between callers. A colour that differs
  // in any component is a separate entry and is drawn anew.
  static std::map<Key, std::shared_ptr<platform::ui::UIImage>> cache;
  const Key key{item.statisticsType, item.dataType, color.red, color.green, color.blue, color.alpha};
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // Sizes are in points at 2 pixels each, so the surface is 20 by 24 pixels. The cairo_scale below
  // lets the drawing go on in points.
  constexpr double kScale = 2, kWidth = 10, kHeight = 12;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth * kScale),
                                                        static_cast<int>(kHeight * kScale));
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kScale, kScale);
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  const bool up = item.dataType == kQMDataDiastolic;
  // A shaft and a head, pointing up or down.
  const double tip = up ? 1 : kHeight - 1, base = up ? kHeight - 1 : 1, neck = up ? 6 : kHeight - 6;
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, kWidth / 2, base);
  cairo_line_to(cr, kWidth / 2, neck);
  cairo_stroke(cr);
  cairo_move_to(cr, kWidth / 2, tip);
  cairo_line_to(cr, 1, neck);
  cairo_line_to(cr, kWidth - 1, neck);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  auto image = std::make_shared<platform::ui::UIImage>(surface, kScale);
  // Gives up this function's own reference to the surface, after the drawing context has been
  // destroyed and the image made.
  cairo_surface_destroy(surface);
  ++gIconsDrawn;
  cache.emplace(key, image);
  return image;
}

std::size_t QMSelectedRangeIcon::iconsDrawn() { return gIconsDrawn; }

std::string QMCaptionForSelectedRangeData(const QMSelectedRangeData& item) {
  // Both tables are indexed by the item's codes, so their order must follow those codes. The part
  // comes before the statistic: codes 3 and 3 give the texts for BASAL and AVERAGE with a space
  // between.
  static const char* const kStats[] = {"", "MINIMUM", "MAXIMUM", "AVERAGE", "TOTAL", "INCREASE", "DECREASE", "DAILY_AVERAGE"};
  static const char* const kParts[] = {"", "SYSTOLIC", "DIASTOLIC", "BASAL", "BOLUS", "ACTIVE_TIME"};
  std::string caption;
  // A code outside the table, or 0, adds nothing to the caption, so an unknown one can't read past
  // the end.
  if (item.dataType > 0 && item.dataType < 6) caption = QMLocalizedString(kParts[item.dataType]);
  if (item.statisticsType > 0 && item.statisticsType < 8) {
    if (!caption.empty()) caption += " ";
    caption += QMLocalizedString(kStats[item.statisticsType]);
  }
  // A plain value needs no caption; a plain range is named as one.
  if (caption.empty() && item.valueText.find("–") != std::string::npos) caption = QMLocalizedString("RANGE");
  return caption;
}

// ---- date texts

std::string QMStringForValueRange(const SMDateSpan& span, std::int64_t timeScope) {
  // Written as a negated comparison, so an empty span is refused along with a reversed one. Both
  // give an empty text, as do non-finite ends.
  if (!finite(span.start) || !finite(span.end) || !(span.end > span.start)) return "";
  // The end of a span is exclusive, so b is taken about half a second before it. A week from
  // midnight on 4 March to midnight on 11 March 2024 then reads "4–10 Mar 2024" and not "4–11 Mar
  // 2024".
  const std::tm a = local(span.start), b = local(std::nextafter(span.end, span.start) - 0.5);
  switch (timeScope) {
    case 0:
      return a.tm_year == b.tm_year ? std::to_string(a.tm_year + 1900)
                                    : std::to_string(a.tm_year + 1900) + "–" + std::to_string(b.tm_year + 1900);
    case 1:
      // A span within one month is named by it, such as "March 2024"; a longer one leaves the
      // switch for the day texts at the end.
      if (a.tm_year == b.tm_year && a.tm_mon == b.tm_mon) return std::string(kMonths[a.tm_mon]) + " " + std::to_string(a.tm_year + 1900);
      break;
    case 2:
      if (a.tm_year == b.tm_year && a.tm_mon == b.tm_mon)
        return std::to_string(a.tm_mday) + "–" + dayText(b);
      if (a.tm_year == b.tm_year)
        return std::to_string(a.tm_mday) + " " + kShortMonths[a.tm_mon] + " – " + dayText(b);
      return dayText(a) + " – " + dayText(b);
    case 3:
      if (a.tm_yday == b.tm_yday && a.tm_year == b.tm_year) return dayText(a);
      break;
    default: break;
  }
  // Clock times use the true end instead of b, so an hour reads "5 Mar 2024, 14:00–15:00" and not
  // "14:00–14:59". Whether it is a single day is still judged by b, so a span that ends at
  // midnight counts as one.
  const std::tm c = local(span.end);
  if (a.tm_yday == b.tm_yday && a.tm_year == b.tm_year) return dayText(a) + ", " + clockText(a) + "–" + clockText(c);
  return dayText(a) + " – " + dayText(b);
}

// The wording follows the length of the interval: over two days gives the month and year of its
// start, over three hours the day, and anything shorter the clock times. Scope 4 has no case in
// QMStringForValueRange and so leads straight to its closing lines.
std::string QMStringForPointInterval(double start, double end) {
  const double length = end - start;
  if (length > 2 * 86400) {
    const std::tm a = local(start);
    return std::string(kShortMonths[a.tm_mon]) + " " + std::to_string(a.tm_year + 1900);
  }
  if (length > 3 * 3600) return dayText(local(start));
  return QMStringForValueRange({start, end}, 4);
}

}  // namespace viduva

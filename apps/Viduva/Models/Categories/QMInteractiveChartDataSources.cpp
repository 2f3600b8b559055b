/*
 * Chooses the data source behind an interactive chart from a display type and a time scope, and
 * supplies the callbacks that turn query results into the details shown for a chart point. Tests
 * on particular identifiers come first, then the quantity branch, then the chart style, and the
 * first match wins. The callbacks hand their results back as std::any, so a reader has to cast to
 * the exact struct the chosen branch stores. What they need from the display type or the unit
 * controller is captured by value, because they run after the choosing function has returned.
 */
#include "apps/Viduva/Models/Categories/QMInteractiveChartDataSources.h"

#include <cmath>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Models/QMDisplayTypeValueFormatters.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"

namespace viduva {

namespace health = platform::health;
namespace healthui = platform::healthui;
using healthui::SMDisplayType;

namespace {

// Bits tested against a type's presentation options, which can differ from one time scope to the
// next.
constexpr std::uint64_t kMinMaxStatistics = 0x8000, kMinimumStatistics = 0x10000;
// Below this a minimum and a maximum are the same value.
constexpr double kSameValue = 1.1920928955078125e-07;

// Derives the bucket size from the length of the statistics in seconds. Up to a minute gives a
// zero-hour interval, up to 3600 one hour. The day limit of 90000 is 25 hours, so a day stretched
// by a clock change still counts as one day; a limit of 86400 would turn it into a month.
health::SMIntervalComponents intervalOf(const health::SMStatistics& s) {
  const double length = s.endDate - s.startDate;
  if (length <= 60) return {health::SMCalendarUnit::Hour, 0};
  if (length <= 3600) return {health::SMCalendarUnit::Hour, 1};
  if (length <= 90000) return {health::SMCalendarUnit::Day, 1};
  return {health::SMCalendarUnit::Month, 1};
}

// Negative, NaN and infinite lengths are formatted as zero. The formatter is built on the first
// call and shared by later ones.
std::string duration(double seconds) {
  static const QMTimePeriodDisplayTypeValueFormatter durations(std::make_shared<QMNumberFormatter>());
  return QMPlainText(durations.attributedStringFromValue(std::isfinite(seconds) && seconds > 0 ? seconds : 0, false,
                                                         std::nullopt, std::nullopt));
}

}  // namespace

// Titles and values are parallel lists: index 0 is time in bed, index 1 time asleep. Keep their
// order in step, since the prefix below is picked by index.
SMSleepChartPointUserInfo SMSleepChartPointUserInfo::forNight(double day, const platform::healthui::SMSleepDay& night) {
  SMSleepChartPointUserInfo info;
  info.date = day;
  info.sleepDay = night;
  info.titles = {QMLocalizedString("IN_BED"), QMLocalizedString("ASLEEP")};
  info.values = {duration(night.inBedDuration),
                 duration(night.asleepDuration)};
  // The headline period falls back to time in bed when no sleep was recorded. With 8 hours in bed
  // and 7 asleep it is 7 hours under the asleep title; with 0 asleep it is 8 hours under the
  // in-bed title.
  const bool asleep = night.asleepDuration > 0;
  info.period.timePeriod = asleep ? night.asleepDuration : night.inBedDuration;
  info.period.timePeriodPrefix = info.titles[asleep ? 1 : 0];
  info.period.recordCount = 1;
  return info;
}

// A cumulative type is summed whatever its option bits say. For the rest, the min-max bit beats
// the minimum bit, so options of 0x18000 give minimum and maximum together, and neither bit gives
// the average.
std::int64_t QMInteractiveChartDataSources::statisticsOptionsForQuantityType(const SMDisplayType& type,
                                                                            std::int64_t timeScope) {
  const std::uint64_t o = type.presentationOptionsForTimeScope(timeScope);
  if (type.cumulative) return health::kSMStatisticsSum;
  if (o & kMinMaxStatistics) return health::kSMStatisticsMin | health::kSMStatisticsMax;
  return (o & kMinimumStatistics) ? health::kSMStatisticsMin : health::kSMStatisticsAverage;
}

std::shared_ptr<healthui::SMInteractiveChartDataSource> QMInteractiveChartDataSources::qm_interactiveChartsDataSourceForTimeScope(
    const SMDisplayType& type, std::int64_t timeScope, std::shared_ptr<health::SMHealthStore> store,
    const healthui::SMUnitPreferenceController* units) {
  // These identifier tests must stay ahead of the quantity branch, which would otherwise take any
  // of these types whose kind is Quantity.
  if (type.identifier == 6) {
    return std::make_shared<healthui::SMHeartRateHistogramDataSource>(store, type.sampleType, [](double minY, double maxY) {
      return std::any(QMInteractiveChartSinglePointData::heartRateRange(minY, maxY));
    });
  }
  // The first member type is read as systolic and the second as diastolic. Without exactly two
  // members the type falls through to the general branches.
  if (type.identifier == 13 && type.memberSampleTypes.size() == 2) {
    return std::make_shared<healthui::SMBloodPressureDataSource>(
        store, type.memberSampleTypes[0], type.memberSampleTypes[1],
        [](const std::optional<health::SMStatistics>& sys, const std::optional<health::SMStatistics>& dia) {
          QMInteractiveChartBloodPressureData d;
          // A range needs both ends present and finite. Each pressure is judged on its own, so one
          // can be empty while the other is filled.
          auto range = [](const std::optional<health::SMStatistics>& s) -> std::optional<QMValueRange> {
            if (!s || !s->minimum || !s->maximum || !std::isfinite(*s->minimum) || !std::isfinite(*s->maximum))
              return std::nullopt;
            return QMValueRange{*s->minimum, *s->maximum};
          };
          d.systolicRange = range(sys);
          d.diastolicRange = range(dia);
          return std::any(d);
        });
  }
  if (type.identifier == 96) {
    // Insulin: what was delivered, and how much of it as basal (delivery reason 1).
    health::SMPredicate basal;
    basal.metadataKey = "InsulinDeliveryReason";
    basal.metadataValue = "1";
    // The preferred-unit value of 1.0 serves as the multiplier; without a controller it is 1 and
    // amounts stay as stored.
    const double factor = units ? units->valueInPreferredUnit(type, 1.0) : 1.0;
    return std::make_shared<healthui::SMPartitionedSumDataSource>(
        store, type.sampleType, basal, [factor](double v) { return v * factor; }, [](double total, double part) {
          QMInteractiveChartInsulinData d;
          d.totalValue = total;
          d.basalValue = part;
          return std::any(d);
        });
  }
  // Other time scopes of this type go on to the branches below.
  if (type.identifier == 72 && timeScope == 3) {
    // A day's workouts one by one, each over its own time: what a press picks out is one
    // workout and how long it lasted, not an hour's sum.
    return std::make_shared<healthui::SMTimePeriodSeriesDataSource>(
        store, type.sampleType, health::SMPredicate{}, healthui::SMTimePeriodSeriesDataSource::Mode::EachSample,
        [](double seconds, std::int64_t count, health::SMIntervalComponents interval) -> std::any {
          QMInteractiveChartTimePeriodData d;
          d.timePeriod = seconds;
          d.recordCount = count;
          d.statisticsInterval = interval;
          return d;
        });
  }
  if (type.objectKind == healthui::SMObjectKind::Quantity) {
    const std::int64_t options = statisticsOptionsForQuantityType(type, timeScope);
    // The unit is read here, on the main queue: the blocks run on the store's queue and may
    // outlive the controller. A unit change makes new sources (QMChartDataCacheController).
    const double factor = units ? units->valueInPreferredUnit(type, 1.0) : 1.0;
    const std::string unit = units ? units->unitForDisplayType(type) : type.unit;
    auto convert = [factor](double v) { return v * factor; };
    auto unitName = [unit] { return unit; };
    healthui::SMQuantityTypeDataSource::UserInfoBlock block;
    // Equality, not a bit test: only the exact minimum and maximum pair gets the block that may
    // collapse a range into one value.
    if (options == (health::kSMStatisticsMin | health::kSMStatisticsMax)) {
      block = [convert, unitName](const health::SMStatistics& s) {
        QMInteractiveChartSinglePointData d;
        d.unit = unitName();
        d.recordCount = s.count;
        d.statisticsInterval = intervalOf(s);
        // A missing end becomes NaN, which makes the comparison below false, so such a point takes
        // the range branch.
        const double min = s.minimum.value_or(NAN), max = s.maximum.value_or(NAN);
        // 61 and 61 give the single value 61 with no range; 58 and 112 give a range from 58 to 112
        // with 58 as the value.
        if (std::fabs(max - min) < kSameValue) {
          d.value = min;
        } else {
          d.minValue = min;
          d.maxValue = max;
          d.value = min;
          d.representsRange = true;
        }
        return std::any(d);
      };
    } else {
      block = [options, unitName](const health::SMStatistics& s) {
        QMInteractiveChartSinglePointData d;
        d.unit = unitName();
        const auto main = options == health::kSMStatisticsMin   ? s.minimum
                          : options == health::kSMStatisticsSum ? s.sum
                                                                : s.average;
        // The main figure stays the value even when a range is attached: an average of 72 with
        // extremes 60 and 90 keeps 72 and adds 60 to 90. The record count is taken from the
        // statistics only in that case.
        d.value = main.value_or(NAN);
        if (s.minimum && s.maximum) {
          d.representsRange = true;
          d.minValue = *s.minimum;
          d.maxValue = *s.maximum;
          d.recordCount = s.count;
        } else {
          d.recordCount = 1;
        }
        d.statisticsInterval = intervalOf(s);
        return std::any(d);
      };
    }
    // Values already converted by the source; the block sees them in the shown unit.
    return std::make_shared<healthui::SMQuantityTypeDataSource>(store, type.sampleType, options, convert, block);
  }
  // Only types that are not quantities get this far.
  switch (type.chartStyleForTimeScope(timeScope)) {
    case 4: {
      health::SMPredicate predicate;
      // Stand hours count the hours stood; other categories every sample.
      if (type.identifier == 75) predicate.categoryValue = 1;
      std::optional<std::string> prefix;
      // The label of value 1 becomes the prefix. The count check matters because at() throws on a
      // missing key.
      if (type.identifier == 58 && type.enumeratedValueLabels.count(1)) prefix = type.enumeratedValueLabels.at(1);
      const auto mode = type.identifier == 75 ? healthui::SMTimePeriodSeriesDataSource::Mode::Count
                                              : healthui::SMTimePeriodSeriesDataSource::Mode::Duration;
      return std::make_shared<healthui::SMTimePeriodSeriesDataSource>(
          store, type.sampleType, predicate, mode,
          [prefix, mode](double value, std::int64_t count, health::SMIntervalComponents interval) -> std::any {
            // In count mode the value is a plain number, so the record count and interval are left
            // out. The two branches return different structs, hence the explicit std::any return
            // type.
            if (mode == healthui::SMTimePeriodSeriesDataSource::Mode::Count) {
              QMInteractiveChartNumberData d;
              d.value = value;
              return d;
            }
            QMInteractiveChartTimePeriodData d;
            d.timePeriod = value;
            d.timePeriodPrefix = prefix;
            d.recordCount = count;
            d.statisticsInterval = interval;
            return d;
          });
    }
    case 8: {
      // Copied so the callback owns its labels and does not depend on the display type staying
      // alive.
      auto labels = type.enumeratedValueLabels;
      return std::make_shared<healthui::SMDailySleepSeriesDataSource>(
          store, type.sampleType, [labels](std::int64_t value, double duration) {
            QMInteractiveChartTimePeriodData d;
            d.timePeriod = duration;
            auto found = labels.find(value);
            // A sleep value without a label keeps its duration but gets no prefix here.
            if (found != labels.end()) d.timePeriodPrefix = found->second;
            d.recordCount = 1;
            return std::any(d);
          },
          // A night carries both of its times, for the sleep chart's box.
          [](double day, const healthui::SMSleepDay& night) { return std::any(SMSleepChartPointUserInfo::forNight(day, night)); });
    }
    default:
      // No data source exists for other chart styles, so callers must be ready for null.
      return nullptr;
  }
}

}  // namespace viduva

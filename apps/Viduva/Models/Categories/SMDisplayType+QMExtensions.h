// The one place that turns a display type into Viduva's machinery: by identifier and
// presentation option bits it picks the current-value, alternate current-value, chart and
// secondary-value providers, and says how charts of the type cut their days.
//
// Option bits of a scope (SMDisplayType::presentationOptionsForTimeScope), first set wins:
// - current value (week scope): 0x2 day sum, 0x10 day count, 0x1 most recent, 0x4 day
//   duration, 0x8 sleep; 0x100 the alternate: day of the last update;
// - chart (the chart's scope): 0x8000 min/max statistics, 0x20000 averages, 0x40000 sums,
//   0x100000 time-period lines, 0x200000 cumulative durations, 0x400000 stacked categories,
//   0x800000 samples exist, 0x80000 counts, 0x1000000 blood pressure, 0x4000000 daily sleep;
// - secondary value: 0x20 min/max and 0x40 average (both the chart provider itself),
//   0x1000000 the blood pressure chart provider, 0x80 the date of the most recent sample.
//
// The classes of other screens come through QMDisplayTypeConstructors, a table their
// issues fill (list providers, the interactive chart, the activity-summary provider);
// an empty entry means the screen is not built yet, and asking for it answers nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "apps/Viduva/Models/QMPortraitDataProvider.h"
#include "platform/healthui/SMDateCache.h"

namespace viduva {

namespace QMPresentationOption {
inline constexpr std::uint64_t kMostRecent = 0x1, kDaySum = 0x2, kDayDuration = 0x4, kSleep = 0x8, kDayCount = 0x10,
                               kMinMaxSecondary = 0x20, kAverageSecondary = 0x40, kMostRecentDateSecondary = 0x80,
                               kLastUpdatedDay = 0x100, kMinMaxStatistics = 0x8000, kMinInsteadOfAverage = 0x10000,
                               kAverageStatistics = 0x20000, kSumStatistics = 0x40000, kCountChart = 0x80000,
                               kTimePeriodLines = 0x100000, kCumulativeDuration = 0x200000, kStackedCategories = 0x400000,
                               kSamplesExist = 0x800000, kBloodPressure = 0x1000000, kDailySleep = 0x4000000,
                               kOneValuePerDay = 0x8000000;
}  // namespace QMPresentationOption

class QMChartDataCacheController;

struct QMDisplayTypeExtensions {
  static std::shared_ptr<QMPortraitDataProvider> createCurrentValueDataProvider(
      const SMDisplayType& t, const std::shared_ptr<QMProfileServices>& profile);
  static std::shared_ptr<QMPortraitDataProvider> createAlternateCurrentValueDataProvider(
      const SMDisplayType& t, const std::shared_ptr<QMProfileServices>& profile);
  static std::shared_ptr<QMPortraitChartDataProvider> createChartDataProvider(
      const SMDisplayType& t, std::int64_t timeScope, const std::shared_ptr<QMProfileServices>& profile);
  // The chart provider (taken from the cache) for 0x20, 0x40 and 0x1000000, else a new one.
  static std::shared_ptr<QMPortraitDataProvider> createSecondaryValueDataProvider(
      const SMDisplayType& t, std::int64_t timeScope, const std::shared_ptr<QMProfileServices>& profile,
      QMChartDataCacheController& cache);
  static platform::healthui::SMCalendarDateTransform qm_startOfDayTransform(const SMDisplayType& t);
  static bool qm_interactiveChartsDataSourceDependsOnTimeScope(const SMDisplayType& t);
};

// What the summary cells (Today's and the Data tab's activity rows) read their rings and
// bars from; the application makes it.
class QMActivitySummaryCellProvider {
 public:
  virtual ~QMActivitySummaryCellProvider() = default;
};

// Constructors of classes that other screens' issues provide; empty until they land.
struct QMDisplayTypeConstructors {
  // The shared activity-summary provider.
  std::function<std::shared_ptr<QMPortraitDataProvider>(std::weak_ptr<QMProfileServices>)> activitySummaryProvider;
  // The summary cells' activity provider, one per profile.
  std::function<std::shared_ptr<QMActivitySummaryCellProvider>(std::shared_ptr<QMProfileServices>)>
      activitySummaryCellProvider;
  static QMDisplayTypeConstructors& shared();
};

}  // namespace viduva

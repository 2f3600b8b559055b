// The concrete portrait chart providers and the most-recent-date secondary value:
// - QMPortraitStatisticsChartDataProvider: quantity types, one statistic per chart
//   interval of the scope (daily averages of cumulative types over long scopes);
// - QMPortraitCountChartDataProvider: the number of matching samples per interval;
// - QMPortraitTimePeriodCumulativeDurationDataProvider: the coalesced duration per interval;
// - QMPortraitDailySleepChartDataProvider: one bar per night (6 PM to 6 PM) of the time
//   asleep (or in bed), monthly averages in the year scope;
// - QMPortraitBloodPressureChartDataProvider: per interval the range from the lowest
//   diastolic to the highest systolic reading; it is also its own secondary value (the
//   ranges of both sides);
// - QMMostRecentDateSecondaryValueDataProvider: "Last recorded" and the day.
//
// Contract: the providers' values are their query results, restricted to the chart range;
// points are in the unit controller's unit; a point is made only from finite values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Models/QMPortraitDataProvider.h"

namespace viduva {

class QMPortraitStatisticsChartDataProvider : public QMPortraitChartDataProvider {
 public:
  using QMPortraitChartDataProvider::QMPortraitChartDataProvider;
  std::int64_t chartStyle() const { return chartStyle_; }
  void setChartStyle(std::int64_t s) { chartStyle_ = s; }
  std::uint64_t statisticsOptions() const { return options_; }
  void setStatisticsOptions(std::uint64_t o) { options_ = o; }
  std::optional<double> generateAverageValue() override;
  std::string averageSecondaryValueFormatString() override;
  bool shouldUseDailyAverageForTimeScope(std::int64_t scope) const;

 protected:
  std::shared_ptr<SMHealthQueryFetchOperation> fetchOperationWithCompletion(FetchCompletion completion) override;
  std::optional<QMChartPoints> generateChartPoints() override;

 private:
  std::vector<platform::health::SMStatistics> statisticsForChart() const;
  std::int64_t chartStyle_ = 0;
  std::uint64_t options_ = 0;
};

// Counts and durations of samples per chart interval.
class QMPortraitSampleIntervalChartDataProvider : public QMPortraitChartDataProvider {
 public:
  using QMPortraitChartDataProvider::QMPortraitChartDataProvider;

 protected:
  std::shared_ptr<SMHealthQueryFetchOperation> fetchOperationWithCompletion(FetchCompletion completion) override;
  std::optional<QMChartPoints> generateChartPoints() override;
  // The point value of one interval's samples, or nothing.
  virtual std::optional<double> valueOfInterval(const std::vector<platform::health::SMSample>& samples, double start,
                                                double end) const = 0;
};

class QMPortraitCountChartDataProvider : public QMPortraitSampleIntervalChartDataProvider {
 public:
  using QMPortraitSampleIntervalChartDataProvider::QMPortraitSampleIntervalChartDataProvider;

 protected:
  std::optional<double> valueOfInterval(const std::vector<platform::health::SMSample>& samples, double start,
                                        double end) const override;
};

class QMPortraitTimePeriodCumulativeDurationDataProvider : public QMPortraitSampleIntervalChartDataProvider {
 public:
  using QMPortraitSampleIntervalChartDataProvider::QMPortraitSampleIntervalChartDataProvider;

 protected:
  std::optional<double> valueOfInterval(const std::vector<platform::health::SMSample>& samples, double start,
                                        double end) const override;
};

// Time periods on one line: the samples' coalesced periods, each as (start, 0), (end, 0).
class QMPortraitTimePeriodHorizontalLineChartDataProvider : public QMPortraitSampleIntervalChartDataProvider {
 public:
  using QMPortraitSampleIntervalChartDataProvider::QMPortraitSampleIntervalChartDataProvider;

 protected:
  std::optional<QMChartPoints> generateChartPoints() override;
  std::optional<double> valueOfInterval(const std::vector<platform::health::SMSample>&, double, double) const override {
    return std::nullopt;
  }
};

// One row per category value: each value's coalesced periods as (start, value), (end, value).
class QMPortraitStackedCategoryValueChartDataProvider : public QMPortraitTimePeriodHorizontalLineChartDataProvider {
 public:
  using QMPortraitTimePeriodHorizontalLineChartDataProvider::QMPortraitTimePeriodHorizontalLineChartDataProvider;

 protected:
  std::optional<QMChartPoints> generateChartPoints() override;
};

// Runs of samples no more than kMaximumGapForConsecutiveSections apart, as (start, 0),
// (end, 0), then accent points at 1 (an ovulation test's positive results).
class QMPortraitSamplesExistChartDataProvider : public QMPortraitTimePeriodHorizontalLineChartDataProvider {
 public:
  static constexpr double kMaximumGapForConsecutiveSections = 60;
  using QMPortraitTimePeriodHorizontalLineChartDataProvider::QMPortraitTimePeriodHorizontalLineChartDataProvider;

 protected:
  std::optional<QMChartPoints> generateChartPoints() override;
};

class QMPortraitDailySleepChartDataProvider : public QMPortraitChartDataProvider {
 public:
  using QMPortraitChartDataProvider::QMPortraitChartDataProvider;
  std::optional<double> generateAverageValue() override;

 protected:
  std::shared_ptr<SMHealthQueryFetchOperation> fetchOperationWithCompletion(FetchCompletion completion) override;
  std::optional<QMChartPoints> generateChartPoints() override;
};

class QMPortraitBloodPressureChartDataProvider : public QMPortraitChartDataProvider {
 public:
  using QMPortraitChartDataProvider::QMPortraitChartDataProvider;
  QMDataProviderValueRef secondaryValue() override;

 protected:
  std::shared_ptr<SMHealthQueryFetchOperation> fetchOperationWithCompletion(FetchCompletion completion) override;
  std::optional<QMChartPoints> generateChartPoints() override;
};

class QMMostRecentDateSecondaryValueDataProvider : public QMPortraitDataProvider {
 public:
  using QMPortraitDataProvider::QMPortraitDataProvider;
  QMDataProviderValueRef secondaryValue() override;

 protected:
  std::shared_ptr<SMHealthQueryFetchOperation> fetchOperationWithCompletion(FetchCompletion completion) override;
};

// The blood pressure ranges of the chart's points ("Range 118–135/76–88 mmHg").
class QMBloodPressureRangeSecondaryValue : public QMDataProviderValue {
 public:
  QMBloodPressureRangeSecondaryValue(QMValueRange systolic, QMValueRange diastolic)
      : systolic_(systolic), diastolic_(diastolic) {}
  std::string stringWithDisplayType(const SMDisplayType&, const SMUnitPreferenceController&,
                                    const SMDateCache&) const override;
  const QMValueRange& systolicRange() const { return systolic_; }
  const QMValueRange& diastolicRange() const { return diastolic_; }

 private:
  QMValueRange systolic_, diastolic_;
};

// The chart intervals' boundaries of a scope over a chart range, in the local calendar.
std::vector<double> QMChartIntervalBoundaries(const QMValueRange& range, const platform::health::SMIntervalComponents& interval);

}  // namespace viduva

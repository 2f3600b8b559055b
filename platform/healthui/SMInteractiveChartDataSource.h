// The interactive charts' data sources and their range arithmetic: each source reads one
// display type's points from the health store for a span at a zoom level (0 year, 1 month,
// 2 week, 3 day, 4 hour), one point per calendar interval of the level, and hands every
// point's statistics to the app's user-info block, whose result travels with the point to
// the selection and the annotation.
//
// Contract:
// - Intervals are local-calendar ones (TZ): a month at the year level, a day at the month
//   and week levels, an hour at the day level, a minute at the hour level. A day is the
//   calendar's day, 23 or 25 hours long across a daylight-saving change.
// - fetchPoints answers once, on any thread: the points whose interval starts inside the
//   span, in time order, or nothing when the store did not answer (never an empty list
//   for a failure).
// - Points are made only from finite values; a statistic without the value the source
//   reads gives no point.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMChartCache.h"

namespace platform::healthui {

struct SMSleepDay;

struct SMChartPointRecord {
  double x = 0;  // the middle of its interval
  double y = 0;
  std::optional<double> minY, maxY;  // a range point
  double start = 0, end = 0;         // its interval
  std::any userInfo;                 // what the app's block made of it
};
using SMChartPoints = std::vector<SMChartPointRecord>;

// A span of dates; either end may be missing.
struct SMDateSpan {
  double start = 0, end = 0;
  bool operator==(const SMDateSpan&) const = default;
  double mid() const { return start + (end - start) / 2; }
  bool contains(double t) const { return t >= start && t < end; }
};

// The calendar arithmetic of the graph's zoom levels.
struct SMGraphZoomLevels {
  static health::SMIntervalComponents intervalForZoomLevel(std::int64_t zoom);
  static double intervalStart(double t, std::int64_t zoom);
  static double nextIntervalStart(double t, std::int64_t zoom);
  // The period of a time scope that holds t: its hour, day, week (from Sunday), month or year.
  static SMDateSpan periodHolding(double t, std::int64_t timeScope);
  // The visible window of a scope around an anchor, kept inside the axis where it can be.
  static SMDateSpan visibleRange(std::int64_t timeScope, double anchor, const SMDateSpan& axis);
  // The axis of a scope that covers a data range: whole periods from its start to its end.
  static SMDateSpan axisRange(std::int64_t timeScope, const SMDateSpan& data);
  // The length of one visible window of a scope, in seconds (a month as 30 days).
  static double canonicalSize(std::int64_t timeScope);
  // The scope that suits a span: the finest whose canonical window holds it.
  static std::int64_t timeScopeForDateRange(const SMDateSpan& span);
};

class SMInteractiveChartDataSource : public SMChartDataSource {
 public:
  using Completion = std::function<void(std::optional<SMChartPoints>)>;
  virtual void fetchPoints(double start, double end, std::int64_t zoom, Completion completion) = 0;
};

// Statistics of a quantity type per interval. `options` as the store's (2 average, 4 min,
// 8 max, 16 sum); y is the sum, the minimum or the average by that choice, and the range
// when both min and max are asked for. `toDisplayUnit` turns stored values into shown ones.
class SMQuantityTypeDataSource : public SMInteractiveChartDataSource {
 public:
  using UserInfoBlock = std::function<std::any(const health::SMStatistics&)>;
  SMQuantityTypeDataSource(std::shared_ptr<health::SMHealthStore> store, std::string sampleType, std::int64_t options,
                           std::function<double(double)> toDisplayUnit, UserInfoBlock block);
  void fetchPoints(double start, double end, std::int64_t zoom, Completion completion) override;
  std::int64_t options() const { return options_; }
  const std::string& sampleType() const { return type_; }
  // Statistics of one type per interval of the zoom level, over [start, end).
  static void fetchStatistics(const std::shared_ptr<health::SMHealthStore>& store, const std::string& type,
                              std::int64_t options, double start, double end, std::int64_t zoom,
                              std::function<void(std::optional<std::vector<health::SMStatistics>>)> done);
  // Only of the samples the predicate takes (its dates are the interval's own).
  static void fetchStatistics(const std::shared_ptr<health::SMHealthStore>& store, const std::string& type,
                              std::int64_t options, const health::SMPredicate& predicate, double start, double end,
                              std::int64_t zoom,
                              std::function<void(std::optional<std::vector<health::SMStatistics>>)> done);
  // The minute buckets of the hour level, made from samples.
  static std::vector<health::SMStatistics> minuteStatistics(const std::vector<health::SMSample>& samples, double start,
                                                            double end);

 private:
  std::shared_ptr<health::SMHealthStore> store_;
  std::string type_;
  std::int64_t options_;
  std::function<double(double)> convert_;
  UserInfoBlock block_;
};

// Heart rate as ranges: the average with the minimum and maximum of every interval.
//
// With a context style, only the readings taken during that context's sessions count:
// 1 breathing sessions a paired wrist device recorded, 2 workouts, 3 stationary
// discordance events (0 is every reading). A reading counts when it starts inside a
// session; specific dates, when given, narrow everything to [start, end) (one session's
// chart). A session query or a reading query that fails fails the whole block.
enum SMHeartRateContextStyle : std::int64_t {
  kSMHeartRateContextStyleAll = 0, kSMHeartRateContextStyleBreathe = 1, kSMHeartRateContextStyleWorkouts = 2,
  kSMHeartRateContextStyleSession = 3,
};

class SMHeartRateHistogramDataSource : public SMInteractiveChartDataSource {
 public:
  using UserInfoBlock = std::function<std::any(double minY, double maxY)>;
  SMHeartRateHistogramDataSource(std::shared_ptr<health::SMHealthStore> store, std::string sampleType,
                                 UserInfoBlock block);
  SMHeartRateHistogramDataSource(std::shared_ptr<health::SMHealthStore> store, std::int64_t contextStyle,
                                 std::optional<double> specificStartDate, std::optional<double> specificEndDate,
                                 UserInfoBlock block);
  void fetchPoints(double start, double end, std::int64_t zoom, Completion completion) override;
  std::int64_t heartRateContextStyle() const { return style_; }
  // The type whose sessions the context style picks out; none for style 0 or an unknown one.
  static const char* sessionTypeForContextStyle(std::int64_t style);
  // The readings of [start, end) that start inside a session, as range points per interval
  // of the zoom level (in count/min; readings in other units are left out).
  static SMChartPoints pointsDuringSessions(const std::vector<health::SMSample>& readings,
                                            const std::vector<std::pair<double, double>>& sessions, double start,
                                            double end, std::int64_t zoom, const UserInfoBlock& block);

 private:
  void fetchContextPoints(double start, double end, std::int64_t zoom, Completion completion);
  std::shared_ptr<health::SMHealthStore> store_;
  std::string type_;
  UserInfoBlock block_;
  std::int64_t style_ = kSMHeartRateContextStyleAll;
  std::optional<double> specificStart_, specificEnd_;
};

// Blood pressure: per interval the systolic and diastolic minimum and maximum; the point
// spans the lowest diastolic to the highest systolic.
class SMBloodPressureDataSource : public SMInteractiveChartDataSource {
 public:
  using UserInfoBlock = std::function<std::any(const std::optional<health::SMStatistics>& systolic,
                                               const std::optional<health::SMStatistics>& diastolic)>;
  SMBloodPressureDataSource(std::shared_ptr<health::SMHealthStore> store, std::string systolicType,
                            std::string diastolicType, UserInfoBlock block);
  void fetchPoints(double start, double end, std::int64_t zoom, Completion completion) override;

 private:
  std::shared_ptr<health::SMHealthStore> store_;
  std::string systolic_, diastolic_;
  UserInfoBlock block_;
};

// A cumulative quantity with a part of it per interval: the sum of all its samples and the
// sum of those the part's predicate takes (insulin delivered, and delivered as basal).
class SMPartitionedSumDataSource : public SMInteractiveChartDataSource {
 public:
  using UserInfoBlock = std::function<std::any(double total, double part)>;
  SMPartitionedSumDataSource(std::shared_ptr<health::SMHealthStore> store, std::string sampleType,
                             health::SMPredicate part, std::function<double(double)> toDisplayUnit, UserInfoBlock block);
  void fetchPoints(double start, double end, std::int64_t zoom, Completion completion) override;

 private:
  std::shared_ptr<health::SMHealthStore> store_;
  std::string type_;
  health::SMPredicate part_;
  std::function<double(double)> convert_;
  UserInfoBlock block_;
};

// Samples per interval: their count, or their coalesced duration (overlaps counted once);
// or each sample a point of its own over its own period, its y 0 and its value its
// duration (a day's workouts, drawn along one row).
class SMTimePeriodSeriesDataSource : public SMInteractiveChartDataSource {
 public:
  enum class Mode { Duration, Count, EachSample };
  using UserInfoBlock = std::function<std::any(double value, std::int64_t recordCount, health::SMIntervalComponents)>;
  SMTimePeriodSeriesDataSource(std::shared_ptr<health::SMHealthStore> store, std::string sampleType,
                               health::SMPredicate predicate, Mode mode, UserInfoBlock block);
  void fetchPoints(double start, double end, std::int64_t zoom, Completion completion) override;
  static double coalescedDuration(std::vector<std::pair<double, double>> periods);

 private:
  std::shared_ptr<health::SMHealthStore> store_;
  std::string type_;
  health::SMPredicate predicate_;
  Mode mode_;
  UserInfoBlock block_;
};

// Sleep by night (6 PM to 6 PM): the time of each category value; y is the time asleep
// (value 1), in bed (0) when nothing asleep was recorded. At the day and hour levels each
// sample is a point of its own, its y the category value.
class SMDailySleepSeriesDataSource : public SMInteractiveChartDataSource {
 public:
  using UserInfoBlock = std::function<std::any(std::int64_t categoryValue, double duration)>;
  // A night's point, where given, is made from the whole night (its times in bed and asleep).
  using NightBlock = std::function<std::any(double day, const SMSleepDay& night)>;
  SMDailySleepSeriesDataSource(std::shared_ptr<health::SMHealthStore> store, std::string sampleType,
                               UserInfoBlock block, NightBlock nightBlock = nullptr);
  void fetchPoints(double start, double end, std::int64_t zoom, Completion completion) override;

 private:
  std::shared_ptr<health::SMHealthStore> store_;
  std::string type_;
  UserInfoBlock block_;
  NightBlock nightBlock_;
};

}  // namespace platform::healthui

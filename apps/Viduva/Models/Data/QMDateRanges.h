// Date types of the charts: the chart date range of a time scope (from the date cache's
// rolling year, month, week or day, under a display type's start-of-day transform),
// QMDateRange (a start and end, also from one of nine time periods around an anchor) and
// QMTimePeriod (a start and end value object).
//
// Contract:
// - Dates are seconds since 1970. The hour scope, and any scope outside 0 to 3, has an
//   empty chart range (both bounds absent).
// - QMDateRange from a time period outside 0 to 8 has no start and no end. Every period
//   counts from its anchor (six months to ten years as well, never from the moment the
//   range is made).
// - QMTimePeriod is immutable: a period used as a key or set member cannot change under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/health/SMHealthTypes.h"
#include "platform/healthui/SMDateCache.h"

namespace viduva {

struct QMValueRange {
  std::optional<double> minValue, maxValue;
  bool operator==(const QMValueRange&) const = default;
};

std::optional<double> QMStartForTimeScope(const platform::healthui::SMDateCache& cache, std::int64_t timeScope,
                                          platform::healthui::SMCalendarDateTransform transform);
std::optional<double> QMEndForTimeScope(const platform::healthui::SMDateCache& cache, std::int64_t timeScope,
                                        platform::healthui::SMCalendarDateTransform transform);
QMValueRange QMGenerateDateRangeForCharts(const platform::healthui::SMDateCache& cache, std::int64_t timeScope,
                                          platform::healthui::SMCalendarDateTransform transform);

class QMDateRange {
 public:
  QMDateRange(std::optional<double> start, std::optional<double> end) : start_(start), end_(end) {}
  // 0 day, 1 week, 2 month, 3 three months, 4 six months, 5 year, 6 two, 7 five, 8 ten years.
  static QMDateRange dateRangeWithTimePeriod(std::int64_t timePeriod, double anchorDate);
  std::optional<double> startDate() const { return start_; }
  std::optional<double> endDate() const { return end_; }
  bool dateInRange(double date) const { return start_ && end_ && *start_ <= date && date <= *end_; }
  std::string description() const;

 private:
  std::optional<double> start_, end_;
};

class QMTimePeriod {
 public:
  QMTimePeriod(double start, double end) : start_(start), end_(end) {}
  static QMTimePeriod timePeriodWithSample(const platform::health::SMSample& s) { return {s.startDate, s.endDate}; }
  double startDate() const { return start_; }
  double endDate() const { return end_; }
  bool operator==(const QMTimePeriod&) const = default;
  bool operator<(const QMTimePeriod& o) const { return start_ != o.start_ ? start_ < o.start_ : end_ < o.end_; }
  std::size_t hash() const;
  std::string description() const;
  // The night's title in the sleep list ("Mar 3 – Mar 4").
  std::string sleep_titleString() const;

 private:
  double start_, end_;
};

}  // namespace viduva

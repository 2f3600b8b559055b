// What the interactive charts (their issue completes them) keep of a selected point, and
// the shared holder of the selected chart time scope.
//
// Contract:
// - The point records are plain values: every field settable, nothing derived.
// - QMSelectedTimeScopeController starts at the week (2), holds its observers weakly and
//   tells them, on the caller's (main) queue, when the scope changes to another one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Models/Data/QMDateRanges.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/healthui/SMHeartRooms.h"

namespace viduva {

struct QMInteractiveChartSinglePointData {
  double value = 0, minValue = 0, maxValue = 0;
  std::string unit;
  std::int64_t recordCount = 0;
  platform::health::SMIntervalComponents statisticsInterval;
  bool representsRange = false;

  // A heart-rate bucket's range, as every heart-rate histogram gives its points.
  static QMInteractiveChartSinglePointData heartRateRange(double minY, double maxY) {
    QMInteractiveChartSinglePointData d;
    d.minValue = minY;
    d.maxValue = maxY;
    d.value = minY;
    d.unit = "count/min";
    d.representsRange = true;
    return d;
  }
};

struct QMInteractiveChartBloodPressureData {
  std::optional<QMValueRange> systolicRange, diastolicRange;  // mmHg
};

struct QMInteractiveChartTimePeriodData {
  double timePeriod = 0;  // seconds
  std::optional<std::string> timePeriodPrefix;
  std::int64_t recordCount = 0;
  platform::health::SMIntervalComponents statisticsInterval;
};

// A night on the sleep chart: its day, and one title and value per column (in bed, asleep).
struct SMSleepChartPointUserInfo {
  double date = 0;  // the night's day
  platform::healthui::SMSleepDay sleepDay;
  std::vector<std::string> titles, values;
  // What the time period formatter reads of the night: the time asleep, else in bed.
  QMInteractiveChartTimePeriodData period;
  std::size_t numberOfColumns() const { return std::min(titles.size(), values.size()); }
  static SMSleepChartPointUserInfo forNight(double day, const platform::healthui::SMSleepDay& night);
};

struct QMInteractiveChartCategoryValueData {
  std::int64_t value = 0;
};

struct QMInteractiveChartNumberData {
  double value = 0;
  int fractionDigits = 0;  // the number formatter's
};

struct QMInteractiveChartInsulinData {
  double basalValue = 0, totalValue = 0;
  // What was not basal is bolus, as the store has it (never clamped).
  double bolusValue() const { return totalValue - basalValue; }
};

class QMSelectedTimeScopeObserver {
 public:
  virtual ~QMSelectedTimeScopeObserver() = default;
  virtual void selectedTimeScopeDidChange(std::int64_t timeScope) = 0;
};

class QMSelectedTimeScopeController {
 public:
  std::int64_t selectedTimeScope() const { return scope_; }
  void setSelectedTimeScope(std::int64_t scope);
  void addObserver(std::weak_ptr<QMSelectedTimeScopeObserver> observer) { observers_.push_back(std::move(observer)); }

 private:
  std::int64_t scope_ = 2;
  std::vector<std::weak_ptr<QMSelectedTimeScopeObserver>> observers_;
};

}  // namespace viduva

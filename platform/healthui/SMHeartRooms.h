// The health UI library's pieces behind the heart and sleep rooms: the heart-rate query
// utility (one result per context kind for an interval), the sleep analysis of nights,
// and the numbers they show (heart rates, durations).
//
// Contract:
// - SMHeartRateQueryUtility asks health-service once per execute() for the six context
//   ranges of its interval (SMHealthRooms.h); the handler runs on the store's queue,
//   once, with six results in kind order or with the error. After stop() it is not called.
// - A heart rate is shown as a whole number of beats per minute; a duration as hours and
//   minutes ("7 hr 30 min", "45 min", "0 min" under a minute).
// - An empty analysis has no sleep days; a day's durations are seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/health/SMHealthRooms.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"

namespace platform::healthui {

inline constexpr double kSMDoubleEpsilon = 2.220446049250313e-16;

// An empty result of a context kind: no statistics at all.
struct SMHeartRateDisplayTypeContextResult {
  std::int64_t context = 0;
  std::optional<health::SMStatistics> statistics;
  static SMHeartRateDisplayTypeContextResult emptyResultForContext(std::int64_t context) { return {context, {}}; }
};

class SMHeartRateQueryUtility : public std::enable_shared_from_this<SMHeartRateQueryUtility> {
 public:
  using Handler = std::function<void(std::vector<SMHeartRateDisplayTypeContextResult>, std::optional<Error>)>;
  SMHeartRateQueryUtility(std::shared_ptr<health::SMHealthStore> store, SMDateSpan interval, std::int64_t timeScope,
                          Handler handler);
  void execute();
  void stop();
  bool isStopped() const;
  const SMDateSpan& dateInterval() const { return interval_; }
  std::int64_t timeScope() const { return scope_; }

 private:
  std::shared_ptr<health::SMHealthStore> store_;
  SMDateSpan interval_;
  std::int64_t scope_;
  std::shared_ptr<Handler> handler_;
};

// One night of sleep and its main period (the first sample's start to the last's end).
// A night's main period as the store analysed it: its times, and how it went against the
// user's sleep goal and intended bedtime. Durations and offsets are seconds.
struct SMSleepPeriod {
  double startDate = 0, endDate = 0;
  // The zone the period was recorded in, when known.
  std::optional<std::string> timeZoneName;
  double asleepDuration = 0, inBedDuration = 0, asleepDurationGoal = 0;
  // 0: no intended bedtime; 1: one the user set; any other value: one inferred.
  long intendedBedtimeType = 0;
  // The intended bedtime and wake time.
  std::optional<std::pair<double, double>> intendedBedtime;
  bool isConsistent = false, startDateConformsToIntendedBedtime = false, endDateConformsToIntendedBedtime = false;
  // Negative: later than intended.
  double startDateOffsetFromIntendedBedtime = 0, endDateOffsetFromIntendedBedtime = 0;
  double efficiency = 0;  // a fraction
  long numberOfInterruptions = 0;
  double timeAwakeDuringIntendedSleepPeriod = 0, timeToFallAsleep = 0;
};

struct SMSleepDay {
  double start = 0, end = 0;
  double periodStart = 0, periodEnd = 0;
  double inBedDuration = 0, asleepDuration = 0;
  std::optional<SMSleepPeriod> primarySleepPeriod = std::nullopt;
};

class SMSleepAnalysis {
 public:
  static SMSleepAnalysis emptyAnalysis() { return SMSleepAnalysis(); }
  static SMSleepAnalysis sleepAnalysisForSleepDays(std::vector<SMSleepDay> days);
  const std::vector<SMSleepDay>& sleepDays() const { return days_; }
  // The sum of the days' durations.
  double inBedDuration() const;
  double asleepDuration() const;

 private:
  std::vector<SMSleepDay> days_;
};

// The nights of [start, end) in the zone the charts are cut in (SMCalendar::timeZoneName);
// the handler runs on the store's queue.
void SMFetchSleepDays(const std::shared_ptr<health::SMHealthStore>& store, double start, double end,
                      std::function<void(std::vector<SMSleepDay>, std::optional<Error>)> handler);

// Texts.
std::string SMHeartRateNumberString(double beatsPerMinute);
// Hours and minutes, brief ("7 hr 30 min").
std::string SMBriefDurationString(double seconds);

}  // namespace platform::healthui

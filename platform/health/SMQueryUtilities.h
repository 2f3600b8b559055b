// Query utilities over the health store's answers, for the charts: coalesced time periods
// and their total duration, the daily-average rule, average sums, counts per interval and
// the sleep query with its preferred intervals.
//
// Contract:
// - Periods are [start, end) in seconds since 1970; coalescing clips every sample's period
//   to the strict bounds, drops what is left empty, and merges overlapping or touching
//   periods, so a duration counts only what lies between the bounds, once.
// - A sleep result holds, for its interval, the coalesced periods asleep (category 1) and
//   in bed (category 0); its preferred duration is the time asleep when there is any, else
//   the time in bed (awake, 2, never counts).
// - The queries made here are ordinary sample queries: the store's "Samples" settings make
//   them fail, lag or stay silent like every other.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/health/SMHealthStore.h"
#include "platform/health/SMHealthTypes.h"

namespace platform::health {

struct SMDateInterval {
  double start = 0;
  double end = 0;
  double duration() const { return end - start; }
  bool operator==(const SMDateInterval&) const = default;
};

struct SMSleepQueryResult {
  double startDate = 0, endDate = 0;
  std::vector<SMDateInterval> asleepIntervals, inBedIntervals;
  // The preferred duration and its category value; false when the interval holds no sleep.
  bool calculatePreferredDuration(double& duration, std::int64_t& categoryValue) const;
  const std::vector<SMDateInterval>& preferredDateIntervals() const;
};

struct SMQueryUtilities {
  static std::vector<SMDateInterval> coalesceTimePeriodsFromSamples(const std::vector<SMSample>& samples,
                                                                    double strictStartDate, double strictEndDate);
  static double totalDurationFromCoalescedDateIntervals(const std::vector<SMDateInterval>& intervals);
  // Whether a chart of a cumulative type over this interval shows daily averages.
  static bool shouldUseDailyAverage(const SMIntervalComponents& interval, bool cumulative);
  // The mean of the sums of the statistics that have one; nothing when none has.
  static std::optional<double> averageSumFromStatistics(const std::vector<SMStatistics>& statistics);
  // The sleep of each interval between the bounds (`boundaries` ascending: interval k runs
  // from boundaries[k] to boundaries[k + 1]), from one sample query of "SleepAnalysis".
  static std::shared_ptr<SMSampleQuery> sleepQuery(
      std::vector<double> boundaries,
      std::function<void(std::vector<SMSleepQueryResult>, std::optional<Error>)> completion);
  static std::vector<SMSleepQueryResult> sleepResults(const std::vector<SMSample>& samples,
                                                      const std::vector<double>& boundaries);
};

}  // namespace platform::health

/*
 * Turns samples into non-overlapping time periods, adds them up, and builds the sleep query on top
 * of that. sleepQuery asks for the whole span from first to last boundary at once; its handler
 * gives the samples to sleepResults, which splits them by category and coalesces both groups anew
 * for each interval. No state is kept between calls.
 */
#include "platform/health/SMQueryUtilities.h"

#include <algorithm>
#include <cmath>

namespace platform::health {

std::vector<SMDateInterval> SMQueryUtilities::coalesceTimePeriodsFromSamples(const std::vector<SMSample>& samples,
                                                                             double strictStartDate,
                                                                             double strictEndDate) {
  std::vector<SMDateInterval> periods;
  for (const SMSample& s : samples) {
    // The sample's date is the first argument, so a NaN date comes through std::max or std::min
    // and the isfinite test drops it; an infinite end is cut to the strict end and kept.
    const double start = std::max(s.startDate, strictStartDate), end = std::min(s.endDate, strictEndDate);
    if (std::isfinite(start) && std::isfinite(end) && end > start) periods.push_back({start, end});
  }
  // The merge below compares only with the last period put out, which is enough only while starts
  // ascend.
  std::sort(periods.begin(), periods.end(), [](const SMDateInterval& a, const SMDateInterval& b) {
    return a.start < b.start;
  });
  std::vector<SMDateInterval> out;
  for (const SMDateInterval& p : periods) {
    // The larger end wins because a period may lie inside the one before: [0, 10] and [2, 5] stay
    // [0, 10], while [0, 10] and [10, 12] become [0, 12].
    if (!out.empty() && p.start <= out.back().end) out.back().end = std::max(out.back().end, p.end);
    else out.push_back(p);
  }
  return out;
}

double SMQueryUtilities::totalDurationFromCoalescedDateIntervals(const std::vector<SMDateInterval>& intervals) {
  double total = 0;
  for (const SMDateInterval& i : intervals) total += i.duration();
  return total;
}

bool SMQueryUtilities::shouldUseDailyAverage(const SMIntervalComponents& interval, bool cumulative) {
  if (!cumulative) return false;
  return interval.unit == SMCalendarUnit::Week || interval.unit == SMCalendarUnit::Month ||
         interval.unit == SMCalendarUnit::Year || (interval.unit == SMCalendarUnit::Day && interval.count > 1);
}

std::optional<double> SMQueryUtilities::averageSumFromStatistics(const std::vector<SMStatistics>& statistics) {
  double total = 0;
  std::size_t n = 0;
  // Statistics without a finite sum stay out of the divisor too: sums of 10, none and 20 average
  // to 15, not 10.
  for (const SMStatistics& s : statistics)
    if (s.sum && std::isfinite(*s.sum)) total += *s.sum, ++n;
  if (n == 0 || !std::isfinite(total)) return std::nullopt;
  return total / static_cast<double>(n);
}

// Both outputs are left untouched when it returns false.
bool SMSleepQueryResult::calculatePreferredDuration(double& duration, std::int64_t& categoryValue) const {
  const double asleep = SMQueryUtilities::totalDurationFromCoalescedDateIntervals(asleepIntervals);
  const double inBed = SMQueryUtilities::totalDurationFromCoalescedDateIntervals(inBedIntervals);
  if (asleep > 0) return duration = asleep, categoryValue = 1, true;
  if (inBed > 0) return duration = inBed, categoryValue = 0, true;
  return false;
}

// The reference points into this result and must not outlive it.
const std::vector<SMDateInterval>& SMSleepQueryResult::preferredDateIntervals() const {
  return asleepIntervals.empty() ? inBedIntervals : asleepIntervals;
}

std::vector<SMSleepQueryResult> SMQueryUtilities::sleepResults(const std::vector<SMSample>& samples,
                                                               const std::vector<double>& boundaries) {
  std::vector<SMSleepQueryResult> out;
  // Fewer than two boundaries give no interval. A sample from 50 to 150 over boundaries 0, 100,
  // 200 is clipped into both intervals, 50 seconds in each.
  for (std::size_t k = 0; k + 1 < boundaries.size(); ++k) {
    SMSleepQueryResult r;
    r.startDate = boundaries[k];
    r.endDate = boundaries[k + 1];
    std::vector<SMSample> asleep, inBed;
    for (const SMSample& s : samples) {
      if (s.categoryValue == 1) asleep.push_back(s);
      else if (s.categoryValue == 0) inBed.push_back(s);
    }
    r.asleepIntervals = coalesceTimePeriodsFromSamples(asleep, r.startDate, r.endDate);
    r.inBedIntervals = coalesceTimePeriodsFromSamples(inBed, r.startDate, r.endDate);
    out.push_back(std::move(r));
  }
  return out;
}

std::shared_ptr<SMSampleQuery> SMQueryUtilities::sleepQuery(
    std::vector<double> boundaries,
    std::function<void(std::vector<SMSleepQueryResult>, std::optional<Error>)> completion) {
  // Both ends are read here because the list is moved into the handler below.
  const double start = boundaries.empty() ? 0 : boundaries.front();
  const double end = boundaries.empty() ? 0 : boundaries.back();
  return std::make_shared<SMSampleQuery>(
      "SleepAnalysis", SMPredicate::between(start, end), 0, SMSampleQuery::StartAscending,
      [boundaries = std::move(boundaries), completion = std::move(completion)](
          SMSampleQuery&, std::vector<SMSample> samples, std::optional<Error> error) {
        if (error) return completion({}, error);
        completion(sleepResults(samples, boundaries), std::nullopt);
      });
}

}  // namespace platform::health

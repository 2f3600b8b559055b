/*
 * Turns health store queries into the chart points, averages and secondary texts of the portrait
 * charts. A provider's fetch operation is completed by its query handlers with one concrete type,
 * and the generating methods later read that value back through std::any_cast to the same type. A
 * cast to another type gives null and is treated as missing data, so a change to what a fetch
 * delivers has to be made in its readers too. Range and time scope are read at the fetch and again
 * when points are made, so the stored value must belong to the current ones. For chart points,
 * absent means nothing is loaded, while an empty list means loaded with nothing to draw.
 */
#include "apps/Viduva/Models/QMPortraitChartDataProviders.h"

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Models/Data/QMServices.h"
#include "platform/health/SMQueryUtilities.h"
#include "platform/healthui/SMChartingRules.h"

namespace viduva {

using platform::Error;
using platform::health::SMCalendarUnit;
using platform::health::SMIntervalComponents;
using platform::health::SMPredicate;
using platform::health::SMQueryUtilities;
using platform::health::SMSample;
using platform::health::SMSampleQuery;
using platform::health::SMStatistics;
using platform::health::SMStatisticsCollectionQuery;
using platform::healthui::SMCalendar;
using platform::healthui::SMChartingRules;

namespace {

// Moves t by k whole intervals at once, so a caller computes each boundary from the range's start
// and not from the boundary before it. With an interval of 2 days and k = 3 the move is 6 days.
double step(double t, const SMIntervalComponents& interval, int k) {
  const int n = static_cast<int>(interval.count) * k;
  switch (interval.unit) {
    // An hour is a fixed 3600 s, while the longer units go through the calendar because days,
    // months and years differ in length.
    case SMCalendarUnit::Hour: return t + 3600.0 * n;
    case SMCalendarUnit::Day: return SMCalendar::addDays(t, n);
    case SMCalendarUnit::Week: return SMCalendar::addDays(t, 7 * n);
    case SMCalendarUnit::Month: return SMCalendar::addMonths(t, n);
    case SMCalendarUnit::Year: return SMCalendar::addMonths(t, 12 * n);
  }
  // Reached only for a unit without a case above. The time does not advance then, which a loop
  // over k must be able to survive.
  return t;
}

// Treats NaN and infinity as missing, so that they reach neither a comparison nor a chart point.
std::optional<double> finite(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// A statistics collection over the chart range, keeping only what lies inside it.
std::shared_ptr<SMStatisticsCollectionQuery> collectionQuery(
    const std::string& type, const QMValueRange& range, std::int64_t options, SMIntervalComponents interval,
    std::function<void(std::vector<SMStatistics>, std::optional<Error>)> done) {
  // A missing bound becomes 0, so a provider without a range still gets a well-formed query.
  const double start = range.minValue.value_or(0), end = range.maxValue.value_or(0);
  // The range's start is passed as the anchor too, which lines the intervals up with the
  // boundaries that QMChartIntervalBoundaries counts from the same start.
  auto query = std::make_shared<SMStatisticsCollectionQuery>(type, SMPredicate::between(start, end), options, start,
                                                             interval, platform::healthui::SMCalendar::timeZoneName(),
                                                             start, end);
  query->setInitialResultsHandler(
      [start, end, done](SMStatisticsCollectionQuery&, std::vector<SMStatistics> all, std::optional<Error> error) {
        // Only intervals wholly inside the range are kept. With a range of 10 days and weekly
        // intervals, the week from day 7 to day 14 ends after the range and is dropped.
        std::vector<SMStatistics> kept;
        for (const SMStatistics& s : all)
          if (s.startDate >= start && s.endDate <= end) kept.push_back(s);
        // An error is passed on together with whatever was kept; the receiver decides what to do
        // with both.
        done(std::move(kept), error);
      });
  return query;
}

}  // namespace

// The edges of the chart's intervals, where interval k is [out[k], out[k + 1]). The last one is
// cut at the range's end: 0 to 9000 s by the hour gives 0, 3600, 7200, 9000. A missing, empty or
// reversed range gives no edges at all, which is why callers loop on k + 1 < size() and not on
// size() - 1, which would wrap around.
std::vector<double> QMChartIntervalBoundaries(const QMValueRange& range, const SMIntervalComponents& interval) {
  std::vector<double> out;
  if (!range.minValue || !range.maxValue || !(*range.maxValue > *range.minValue)) return out;
  // The cap ends the loop even if step() does not advance.
  for (int k = 0; k < 2000; ++k) {
    const double b = step(*range.minValue, interval, k);
    // An edge that falls on the maximum is left to the push after the loop, so the maximum appears
    // once.
    if (b >= *range.maxValue) break;
    out.push_back(b);
  }
  out.push_back(*range.maxValue);
  return out;
}

// The fetch and statisticsForChart() both ask this, and their answers must agree: it decides
// whether the stored statistics are single days or already the chart's intervals.
bool QMPortraitStatisticsChartDataProvider::shouldUseDailyAverageForTimeScope(std::int64_t scope) const {
  return SMQueryUtilities::shouldUseDailyAverage(SMChartingRules::intervalComponentsForTimeScope(scope),
                                                 displayType().cumulative);
}

std::shared_ptr<SMHealthQueryFetchOperation> QMPortraitStatisticsChartDataProvider::fetchOperationWithCompletion(
    FetchCompletion completion) {
  auto profile = this->profile();
  if (!profile) return nullptr;
  auto operation = std::make_shared<SMHealthQueryFetchOperation>(profile->healthStore(), std::move(completion));
  // When daily averages are shown, days are fetched even though the chart's intervals are longer,
  // because a sum over a whole interval could not be split into days again.
  const SMIntervalComponents interval = shouldUseDailyAverageForTimeScope(timeScope())
                                            ? SMIntervalComponents{SMCalendarUnit::Day, 1}
                                            : SMChartingRules::intervalComponentsForTimeScope(timeScope());
  // The handler belongs to a query that is handed to the operation, so a strong pointer here could
  // keep the operation alive through itself. If the operation has gone by the time the answer
  // comes, the answer is dropped.
  std::weak_ptr<SMHealthQueryFetchOperation> weak = operation;
  operation->setQueries({collectionQuery(displayType().sampleType, chartDateRange(),
                                         static_cast<std::int64_t>(options_), interval,
                                         [weak](std::vector<SMStatistics> stats, std::optional<Error> error) {
                                           if (auto op = weak.lock()) op->completedWithResults(std::move(stats), error);
                                         })});
  return operation;
}

// Gives one statistic per chart interval, whichever way the data was fetched. Nothing stored, or a
// value of another type, gives an empty list.
std::vector<SMStatistics> QMPortraitStatisticsChartDataProvider::statisticsForChart() const {
  const auto* stored = std::any_cast<std::vector<SMStatistics>>(&storedValue());
  if (!stored) return {};
  if (!shouldUseDailyAverageForTimeScope(timeScope())) return *stored;
  // Each chart interval shows the average of its days' sums.
  std::vector<SMStatistics> out;
  const auto bounds = QMChartIntervalBoundaries(chartDateRange(), SMChartingRules::intervalComponentsForTimeScope(timeScope()));
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    std::vector<SMStatistics> days;
    // A day belongs to the interval its start lies in. The end is exclusive, so a day that begins
    // on an edge is counted once, in the later interval.
    for (const SMStatistics& s : *stored)
      if (s.startDate >= bounds[k] && s.startDate < bounds[k + 1]) days.push_back(s);
    // An interval without an average is left out, so the result can have fewer entries than the
    // chart has intervals.
    if (auto average = SMQueryUtilities::averageSumFromStatistics(days)) {
      SMStatistics interval;
      interval.startDate = bounds[k];
      interval.endDate = bounds[k + 1];
      interval.sum = average;
      // Here count is the number of daily statistics in the interval, not a number of samples.
      interval.count = static_cast<std::int64_t>(days.size());
      out.push_back(interval);
    }
  }
  return out;
}

std::optional<QMChartPoints> QMPortraitStatisticsChartDataProvider::generateChartPoints() {
  if (!storedValue().has_value()) return std::nullopt;
  auto profile = this->profile();
  if (!profile) return std::nullopt;
  const auto& units = profile->unitController();
  // Checks for a finite value before and after the conversion to the preferred unit, since the
  // conversion itself could give a value that cannot be drawn.
  auto in = [&](std::optional<double> v) -> std::optional<double> {
    v = finite(v);
    if (!v) return std::nullopt;
    return finite(units.valueInPreferredUnit(displayType(), *v));
  };
  std::vector<QMChartPointRef> points;
  for (const SMStatistics& s : statisticsForChart()) {
    // The point sits in the middle of its interval: an hour from 3600 to 7200 is drawn at 5400.
    const double x = (s.startDate + s.endDate) / 2;
    // Style 3 draws a range from minimum to maximum, the other styles from 1 to 8 a single value,
    // and a style outside them yields no points.
    if (chartStyle_ == 3) {
      auto lo = in(s.minimum), hi = in(s.maximum);
      if (!lo && !hi) continue;
      points.push_back(QMChartPointDictionary::chartPointWithXValue(
          x, {{QMMinMaxSeriesMinKey, lo.value_or(*hi)}, {QMMinMaxSeriesMaxKey, hi.value_or(*lo)}}));
    } else if (chartStyle_ >= 1 && chartStyle_ <= 8) {
      // An average takes precedence, and the sum is used only when the statistic has none.
      // Averaged days from statisticsForChart() carry only a sum and so take the second way.
      auto y = s.average ? in(s.average) : in(s.sum);
      points.push_back(QMChartPointNumeric::chartPointWithXValue(x, y.value_or(0)));
    }
  }
  return QMChartPoints{std::move(points)};
}

// A cumulative type is averaged from the stored sums, not from the chart points, and converted
// once at the end. Other types are left to the base class.
std::optional<double> QMPortraitStatisticsChartDataProvider::generateAverageValue() {
  const auto* stored = std::any_cast<std::vector<SMStatistics>>(&storedValue());
  if (!stored || stored->empty()) return std::nullopt;
  if (!displayType().cumulative) return QMPortraitChartDataProvider::generateAverageValue();
  auto profile = this->profile();
  auto sum = SMQueryUtilities::averageSumFromStatistics(*stored);
  if (!sum || !profile) return std::nullopt;
  return finite(profile->unitController().valueInPreferredUnit(displayType(), *sum));
}

// Makes the same cumulative choice as generateAverageValue(), so the label fits the number it is
// shown with.
std::string QMPortraitStatisticsChartDataProvider::averageSecondaryValueFormatString() {
  return displayType().cumulative ? "DAILY_AVERAGE %@" : "AVERAGE %@";
}

// Fetches the samples themselves, in ascending order of start, and leaves the grouping into
// intervals to generateChartPoints().
std::shared_ptr<SMHealthQueryFetchOperation> QMPortraitSampleIntervalChartDataProvider::fetchOperationWithCompletion(
    FetchCompletion completion) {
  auto profile = this->profile();
  if (!profile) return nullptr;
  auto operation = std::make_shared<SMHealthQueryFetchOperation>(profile->healthStore(), std::move(completion));
  const QMValueRange range = chartDateRange();
  std::weak_ptr<SMHealthQueryFetchOperation> weak = operation;
  operation->setQueries({std::make_shared<SMSampleQuery>(
      displayType().sampleType, SMPredicate::between(range.minValue.value_or(0), range.maxValue.value_or(0)), 0,
      SMSampleQuery::StartAscending, [weak](SMSampleQuery&, std::vector<SMSample> samples, std::optional<Error> error) {
        if (auto op = weak.lock()) op->completedWithResults(std::move(samples), error);
      })});
  return operation;
}

// Gathers the samples touching each interval and lets valueOfInterval() reduce them to one number.
// An interval without samples, or for which that method answers absent, gets no point instead of a
// zero.
std::optional<QMChartPoints> QMPortraitSampleIntervalChartDataProvider::generateChartPoints() {
  const auto* samples = std::any_cast<std::vector<SMSample>>(&storedValue());
  if (!samples) return std::nullopt;
  const auto bounds = QMChartIntervalBoundaries(chartDateRange(), SMChartingRules::intervalComponentsForTimeScope(timeScope()));
  std::vector<QMChartPointRef> points;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    std::vector<SMSample> in;
    // Tests for overlap, so a sample across an edge is offered to both intervals. With hourly
    // edges, a sample from 3000 to 4000 is seen by 0–3600 and by 3600–7200, and valueOfInterval()
    // must settle whether it counts twice.
    for (const SMSample& s : *samples)
      if (s.endDate > bounds[k] && s.startDate < bounds[k + 1]) in.push_back(s);
    if (in.empty()) continue;
    if (auto v = valueOfInterval(in, bounds[k], bounds[k + 1]))
      points.push_back(QMChartPointNumeric::chartPointWithXValue((bounds[k] + bounds[k + 1]) / 2, *v));
  }
  return QMChartPoints{std::move(points)};
}

std::optional<double> QMPortraitCountChartDataProvider::valueOfInterval(const std::vector<SMSample>& samples,
                                                                        double start, double) const {
  // A sample counts in the interval it starts in; stand hours count only the hours stood.
  double n = 0;
  // Only the start is compared, as the caller has already ruled out samples that begin at or after
  // the interval's end. The sample from 3000 to 4000 counts in 0–3600 and is refused by 3600–7200,
  // because 3000 < 3600.
  for (const SMSample& s : samples)
    if (s.startDate >= start && (displayType().identifier != 75 || s.categoryValue == 1)) ++n;
  if (n == 0) return std::nullopt;
  return n;
}

// Coalesces the samples before adding up, so that time covered by two overlapping samples is not
// counted twice.
std::optional<double> QMPortraitTimePeriodCumulativeDurationDataProvider::valueOfInterval(
    const std::vector<SMSample>& samples, double start, double end) const {
  const double total = SMQueryUtilities::totalDurationFromCoalescedDateIntervals(
      SMQueryUtilities::coalesceTimePeriodsFromSamples(samples, start, end));
  // Written as a negated comparison so that NaN is refused along with zero.
  if (!(total > 0)) return std::nullopt;
  return total;
}

// Draws each coalesced period as two successive points at height 0, its start and its end. The
// points have to be read in pairs.
std::optional<QMChartPoints> QMPortraitTimePeriodHorizontalLineChartDataProvider::generateChartPoints() {
  const auto* samples = std::any_cast<std::vector<SMSample>>(&storedValue());
  if (!samples) return std::nullopt;
  std::vector<QMChartPointRef> points;
  const double inf = std::numeric_limits<double>::infinity();
  // Infinite limits leave the periods uncut, including one that reaches beyond the chart range.
  for (const auto& period : SMQueryUtilities::coalesceTimePeriodsFromSamples(*samples, -inf, inf)) {
    points.push_back(QMChartPointNumeric::chartPointWithXValue(period.start, 0.0));
    points.push_back(QMChartPointNumeric::chartPointWithXValue(period.end, 0.0));
  }
  return QMChartPoints{std::move(points)};
}

std::optional<QMChartPoints> QMPortraitStackedCategoryValueChartDataProvider::generateChartPoints() {
  const auto* samples = std::any_cast<std::vector<SMSample>>(&storedValue());
  if (!samples) return std::nullopt;
  // Samples are coalesced separately for each category value; together, overlapping periods of
  // different categories would merge and lose their value. The map is ordered, so the points come
  // out by ascending value and not by time, again as start and end pairs with the value as height.
  std::map<std::int64_t, std::vector<SMSample>> byValue;
  for (const SMSample& s : *samples) byValue[s.categoryValue].push_back(s);
  std::vector<QMChartPointRef> points;
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [value, group] : byValue)
    for (const auto& period : SMQueryUtilities::coalesceTimePeriodsFromSamples(group, -inf, inf)) {
      points.push_back(QMChartPointNumeric::chartPointWithXValue(period.start, static_cast<double>(value)));
      points.push_back(QMChartPointNumeric::chartPointWithXValue(period.end, static_cast<double>(value)));
    }
  return QMChartPoints{std::move(points)};
}

// Joins samples with small gaps between them into sections, each drawn by a start and an end point
// at height 0. The walk compares a sample only with the section now open, so it needs the samples
// in order of start.
std::optional<QMChartPoints> QMPortraitSamplesExistChartDataProvider::generateChartPoints() {
  const auto* samples = std::any_cast<std::vector<SMSample>>(&storedValue());
  if (!samples) return std::nullopt;
  std::vector<QMChartPointRef> points;
  std::optional<double> runEnd;
  // The index is not advanced here because a sample that closes a section is looked at a second
  // time, to open the next one.
  for (std::size_t i = 0; i < samples->size();) {
    const SMSample& s = (*samples)[i];
    if (!runEnd) {
      points.push_back(QMChartPointNumeric::chartPointWithXValue(s.startDate, 0.0));
      runEnd = s.endDate;
      ++i;
    } else if (s.startDate - *runEnd > kMaximumGapForConsecutiveSections) {
      points.push_back(QMChartPointNumeric::chartPointWithXValue(*runEnd, 0.0));
      runEnd.reset();
    } else {
      runEnd = s.endDate;
      ++i;
    }
  }
  // The last section has no later sample to close it, so it is closed here. Without samples runEnd
  // was never set and nothing is added.
  if (runEnd) points.push_back(QMChartPointNumeric::chartPointWithXValue(*runEnd, 0.0));
  // These marks at height 1 follow all the section points, so the list as a whole is not ordered
  // by x.
  if (displayType().identifier == 78)
    for (const SMSample& s : *samples)
      if (s.categoryValue == 2) points.push_back(QMChartPointNumeric::chartPointWithXValue(s.startDate, 1.0));
  return QMChartPoints{std::move(points)};
}

// Asks for day by day results in every scope; the year chart averages them into months later, and
// the average duration needs single nights too.
std::shared_ptr<SMHealthQueryFetchOperation> QMPortraitDailySleepChartDataProvider::fetchOperationWithCompletion(
    FetchCompletion completion) {
  auto profile = this->profile();
  if (!profile) return nullptr;
  auto operation = std::make_shared<SMHealthQueryFetchOperation>(profile->healthStore(), std::move(completion));
  std::weak_ptr<SMHealthQueryFetchOperation> weak = operation;
  operation->setQueries({SMQueryUtilities::sleepQuery(
      QMChartIntervalBoundaries(chartDateRange(), {SMCalendarUnit::Day, 1}),
      [weak](std::vector<platform::health::SMSleepQueryResult> nights, std::optional<Error> error) {
        if (auto op = weak.lock()) op->completedWithResults(std::move(nights), error);
      })});
  return operation;
}

std::optional<QMChartPoints> QMPortraitDailySleepChartDataProvider::generateChartPoints() {
  const auto* nights = std::any_cast<std::vector<platform::health::SMSleepQueryResult>>(&storedValue());
  if (!nights) return std::nullopt;
  std::vector<QMChartPointRef> points;
  // The offsets are seconds from the night's own startDate, not clock times, which lets nights of
  // different dates be compared and averaged.
  auto nightPoint = [](double x, std::vector<double> offsets) {
    auto p = std::make_shared<QMDailySleepSeriesChartPoint>();
    p->setXValue(x);
    p->setTimeIntervalOffsets(std::move(offsets));
    return p;
  };
  if (timeScope() != 0) {
    for (const auto& night : *nights) {
      std::vector<double> offsets;
      // Pushes start and end in turn, so offsets at even positions begin an interval and those at
      // odd positions end it. A night without intervals gets no point.
      for (const auto& i : night.preferredDateIntervals()) {
        offsets.push_back(i.start - night.startDate);
        offsets.push_back(i.end - night.startDate);
      }
      if (!offsets.empty()) points.push_back(nightPoint((night.startDate + night.endDate) / 2, std::move(offsets)));
    }
  } else {
    // The year: per month, the average night from its average start to its average end.
    const auto months = QMChartIntervalBoundaries(chartDateRange(), {SMCalendarUnit::Month, 1});
    for (std::size_t k = 0; k + 1 < months.size(); ++k) {
      double starts = 0, ends = 0, n = 0;
      // Only the first start and the last end of a night count, so waking gaps do not show in the
      // year. Two nights with offsets 36000 to 64800 and 39600 to 68400 give the month 37800 to
      // 66600. A night belongs to the month its startDate lies in, and nights without intervals do
      // not weigh on the average.
      for (const auto& night : *nights) {
        const auto& intervals = night.preferredDateIntervals();
        if (intervals.empty() || night.startDate < months[k] || night.startDate >= months[k + 1]) continue;
        starts += intervals.front().start - night.startDate;
        ends += intervals.back().end - night.startDate;
        ++n;
      }
      if (n > 0) points.push_back(nightPoint((months[k] + months[k + 1]) / 2, {starts / n, ends / n}));
    }
  }
  return QMChartPoints{std::move(points)};
}

std::optional<double> QMPortraitDailySleepChartDataProvider::generateAverageValue() {
  const auto* nights = std::any_cast<std::vector<platform::health::SMSleepQueryResult>>(&storedValue());
  if (!nights) return std::nullopt;
  double total = 0, n = 0;
  for (const auto& night : *nights) {
    double duration = 0;
    std::int64_t category = 0;
    // A night without a usable duration is left out of the divisor as well, so it does not pull
    // the average down. The category is required by the call but not used.
    if (night.calculatePreferredDuration(duration, category)) total += duration, ++n;
  }
  if (n == 0) return std::nullopt;
  return total / n;
}

namespace {

// The value the blood pressure fetch delivers. The type is local to this source file, so the code
// that reads it back has to stay here.
struct BloodPressureStatistics {
  std::vector<SMStatistics> systolic, diastolic;
};

}  // namespace

std::shared_ptr<SMHealthQueryFetchOperation> QMPortraitBloodPressureChartDataProvider::fetchOperationWithCompletion(
    FetchCompletion completion) {
  auto profile = this->profile();
  // The member types are taken by position, systolic first and diastolic second, so both must be
  // present.
  if (!profile || displayType().memberSampleTypes.size() < 2) return nullptr;
  auto operation = std::make_shared<SMHealthQueryFetchOperation>(profile->healthStore(), std::move(completion));
  // Shared by the handlers of the two queries, which may answer in either order. The mutex guards
  // the fields in case they run on different threads.
  struct Join {
    std::mutex mutex;
    BloodPressureStatistics result;
    int pending = 2;
    std::optional<Error> error;
  };
  auto join = std::make_shared<Join>();
  std::weak_ptr<SMHealthQueryFetchOperation> weak = operation;
  auto part = [join, weak](bool systolic) {
    return [join, weak, systolic](std::vector<SMStatistics> stats, std::optional<Error> error) {
      std::unique_lock<std::mutex> lock(join->mutex);
      (systolic ? join->result.systolic : join->result.diastolic) = std::move(stats);
      // The first error is kept and a later one does not replace it.
      if (error && !join->error) join->error = error;
      // Whichever handler comes last completes the operation, so it is told once, with both
      // halves.
      if (--join->pending > 0) return;
      // Released before completing, so that the completion does not run under the lock. Both
      // handlers have written their part by now, so the result can be read without it.
      lock.unlock();
      if (auto op = weak.lock()) {
        // One failed half fails the whole fetch, and the other half's statistics are not
        // delivered.
        if (join->error) op->completedWithResults({}, join->error);
        else op->completedWithResults(join->result, std::nullopt);
      }
    };
  };
  const auto interval = SMChartingRules::intervalComponentsForTimeScope(timeScope());
  const std::int64_t options = platform::health::kSMStatisticsMin | platform::health::kSMStatisticsMax;
  operation->setQueries({collectionQuery(displayType().memberSampleTypes[0], chartDateRange(), options, interval, part(true)),
                         collectionQuery(displayType().memberSampleTypes[1], chartDateRange(), options, interval, part(false))});
  return operation;
}

std::optional<QMChartPoints> QMPortraitBloodPressureChartDataProvider::generateChartPoints() {
  const auto* stats = std::any_cast<BloodPressureStatistics>(&storedValue());
  if (!stats) return std::nullopt;
  // The start time can serve as the key because both queries use the same range and interval, so
  // matching statistics start at the same instant. The map also puts the points in order of time.
  std::map<double, std::pair<std::optional<double>, std::optional<double>>> byStart;  // lowest, highest
  // Widens the entry with either kind of statistic, so the order of the two loops does not matter.
  // Systolic 110 to 130 and diastolic 70 to 85 become a range of 70 to 130.
  auto add = [&](const SMStatistics& s) {
    auto& entry = byStart[s.startDate];
    auto lo = finite(s.minimum), hi = finite(s.maximum);
    // The range runs from the lowest diastolic to the highest systolic; a side that is
    // missing leaves the other side's own range.
    if (lo && (!entry.first || *lo < *entry.first)) entry.first = lo;
    if (hi && (!entry.second || *hi > *entry.second)) entry.second = hi;
  };
  for (const SMStatistics& s : stats->systolic) add(s);
  for (const SMStatistics& s : stats->diastolic) add(s);
  std::vector<QMChartPointRef> points;
  const auto interval = SMChartingRules::intervalComponentsForTimeScope(timeScope());
  for (const auto& [start, range] : byStart) {
    if (!range.first && !range.second) continue;
    // The end is worked out from the start, since the map keeps no end times. An hour that starts
    // at 7200 is drawn at 9000.
    const double x = (start + step(start, interval, 1)) / 2;
    points.push_back(QMChartPointDictionary::chartPointWithXValue(
        x, {{QMMinMaxSeriesMinKey, range.first.value_or(*range.second)},
            {QMMinMaxSeriesMaxKey, range.second.value_or(*range.first)}}));
  }
  return QMChartPoints{std::move(points)};
}

// Keeps systolic and diastolic apart, unlike the chart points, and takes the extremes over the
// whole chart range. Without statistics both ranges stay empty, and the text shows the no-data
// wording for them.
QMDataProviderValueRef QMPortraitBloodPressureChartDataProvider::secondaryValue() {
  const auto* stats = std::any_cast<BloodPressureStatistics>(&value());
  QMValueRange sys, dia;
  auto widen = [](QMValueRange& r, const std::vector<SMStatistics>& all) {
    for (const SMStatistics& s : all) {
      if (auto lo = finite(s.minimum); lo && (!r.minValue || *lo < *r.minValue)) r.minValue = lo;
      if (auto hi = finite(s.maximum); hi && (!r.maxValue || *hi > *r.maxValue)) r.maxValue = hi;
    }
  };
  if (stats) {
    widen(sys, stats->systolic);
    widen(dia, stats->diastolic);
  }
  return std::make_shared<QMBloodPressureRangeSecondaryValue>(sys, dia);
}

std::string QMBloodPressureRangeSecondaryValue::stringWithDisplayType(const SMDisplayType&,
                                                                      const SMUnitPreferenceController&,
                                                                      const SMDateCache&) const {
  auto range = [](const QMValueRange& r) {
    if (!r.minValue && !r.maxValue) return std::string(kSMLocalizedNoDataString);
    const std::string lo = QMValueFormatter::formatNumber(r.minValue.value_or(*r.maxValue), 0);
    const std::string hi = QMValueFormatter::formatNumber(r.maxValue.value_or(*r.minValue), 0);
    // Compares the formatted texts and not the numbers, so two values that differ only in digits
    // not shown appear once. Ranges of 110 to 130 and 70 to 85 read 110–130/70–85 mmHg.
    return lo == hi ? lo : lo + "\u2013" + hi;
  };
  return QMLocalizedFormat("RANGE %@", range(systolic_) + "/" + range(diastolic_) + " mmHg");
}

std::shared_ptr<SMHealthQueryFetchOperation> QMMostRecentDateSecondaryValueDataProvider::fetchOperationWithCompletion(
    FetchCompletion completion) {
  auto profile = this->profile();
  if (!profile) return nullptr;
  auto operation = std::make_shared<SMHealthQueryFetchOperation>(profile->healthStore(), std::move(completion));
  std::weak_ptr<SMHealthQueryFetchOperation> weak = operation;
  operation->setQueries({QMQueryForMostRecentSampleOfType(
      displayType().sampleType, std::nullopt,
      [weak](std::optional<SMSample> sample, std::optional<Error> error) {
        auto op = weak.lock();
        if (!op) return;
        // Having no sample is not an error: the operation then completes with an empty value and
        // no error, and secondaryValue() turns that into an absent date.
        if (error || !sample) return op->completedWithResults({}, error);
        // Delivers the bare end time, which secondaryValue() must read back as a double.
        op->completedWithResults(sample->endDate, std::nullopt);
      },
      profile->dateCache().endOfRollingDay(platform::healthui::SMCalendarDateTransform::None))});
  return operation;
}

namespace {

// Carries the date both as a number and as text; an absent date still gives a text, with the
// no-data wording in its place.
class QMMostRecentDateSecondaryValue : public QMDataProviderValue {
 public:
  explicit QMMostRecentDateSecondaryValue(std::optional<double> date) : date_(date) {}
  std::optional<double> date() const override { return date_; }
  std::string stringWithDisplayType(const SMDisplayType&, const SMUnitPreferenceController&,
                                    const SMDateCache&) const override {
    return QMLocalizedFormat("MOST_RECENT %@", date_ ? QMDayText(*date_) : std::string(kSMLocalizedNoDataString));
  }

 private:
  std::optional<double> date_;
};

}  // namespace

QMDataProviderValueRef QMMostRecentDateSecondaryValueDataProvider::secondaryValue() {
  const auto* date = std::any_cast<double>(&value());
  return std::make_shared<QMMostRecentDateSecondaryValue>(date ? std::optional<double>(*date) : std::nullopt);
}

}  // namespace viduva

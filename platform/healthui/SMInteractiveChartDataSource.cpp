/*
 * Turns health store queries into chart points for a time span and a zoom level. SMGraphZoomLevels
 * supplies the interval and period arithmetic. Quantities, plain heart rate, blood pressure and
 * partitioned sums all go through fetchStatistics, which asks the store for interval statistics
 * or, at minute detail, builds them from samples; sessions, time periods and sleep read samples
 * and group them here. Sources that need several answers gather them in a shared, locked Join and
 * complete on the last one. A completion gets nullopt for a failure and an empty list for no data,
 * and the handlers capture copies of the members, not the source itself.
 */
#include "platform/healthui/SMInteractiveChartDataSource.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/health/SMHealthRooms.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/healthui/SMHeartRooms.h"

namespace platform::healthui {

using health::SMCalendarUnit;
using health::SMIntervalComponents;
using health::SMPredicate;
using health::SMSample;
using health::SMSampleQuery;
using health::SMStatistics;
using health::SMStatisticsCollectionQuery;

namespace {

// False for an empty optional as well as for NaN and the infinities, so a caller may dereference
// the value after a true result.
bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

// Goes to the start of the month first, then back by whole months: from a date in March, 1 March
// less 2 months is 1 January.
double startOfYear(double t) { return SMCalendar::addMonths(SMCalendar::startOfMonth(t), -(SMCalendar::month(t) - 1)); }

// The end of the span rounded up to a whole interval, so the last interval is whole.
double intervalEndCovering(double end, std::int64_t zoom) {
  // An end already on a boundary is kept, so no extra interval is added. At the hour level 7200
  // stays 7200, while 9000 falls back to 7200 and then moves on to 10800.
  const double s = SMGraphZoomLevels::intervalStart(end, zoom);
  return s < end ? SMGraphZoomLevels::nextIntervalStart(s, zoom) : s;
}

// Reads samples in ascending order of start and folds an error into nullopt. The store is
// dereferenced at once, so callers check it for null first.
void fetchSamples(const std::shared_ptr<health::SMHealthStore>& store, const std::string& type, SMPredicate predicate,
                  std::function<void(std::optional<std::vector<SMSample>>)> done) {
  auto query = std::make_shared<SMSampleQuery>(
      type, std::move(predicate), 0, SMSampleQuery::StartAscending,
      [done](SMSampleQuery&, std::vector<SMSample> samples, std::optional<Error> error) {
        if (error) done(std::nullopt);
        else done(std::move(samples));
      });
  store->executeQuery(query);
}

}  // namespace

// ---- zoom levels

SMIntervalComponents SMGraphZoomLevels::intervalForZoomLevel(std::int64_t zoom) {
  // These units have to match the steps of intervalStart and nextIntervalStart below level 4,
  // because fetchStatistics combines all three in one query.
  switch (zoom) {
    case 0: return {SMCalendarUnit::Month, 1};
    case 1:
    case 2: return {SMCalendarUnit::Day, 1};
    default: return {SMCalendarUnit::Hour, 1};  // the hour level's minutes are made from samples
  }
}

// Rounds a time down to its interval. Months and days come from the calendar; hours and minutes
// are plain multiples of seconds, so 7500 gives 7200 at level 3. Using floor rather than
// truncation keeps times before zero rounding down too.
double SMGraphZoomLevels::intervalStart(double t, std::int64_t zoom) {
  switch (zoom) {
    case 0: return SMCalendar::startOfMonth(t);
    case 1:
    case 2: return SMCalendar::startOfDay(t);
    case 3: return std::floor(t / 3600) * 3600;
    default: return std::floor(t / 60) * 60;
  }
}

// Expects the start of an interval: it adds one step and does not round, so 7500 at level 3 would
// give 11100, which is no boundary. Months go through the calendar because their length in seconds
// varies.
double SMGraphZoomLevels::nextIntervalStart(double t, std::int64_t zoom) {
  switch (zoom) {
    case 0: return SMCalendar::addMonths(t, 1);
    case 1:
    case 2: return SMCalendar::addDays(t, 1);
    case 3: return t + 3600;
    default: return t + 60;
  }
}

// Gives the whole year, month, week, day or hour around a time, for scopes 0 to 4. The end is the
// start of the next period and so does not belong to this one.
SMDateSpan SMGraphZoomLevels::periodHolding(double t, std::int64_t timeScope) {
  switch (timeScope) {
    case 0: {
      const double s = startOfYear(t);
      return {s, SMCalendar::addMonths(s, 12)};
    }
    case 1: {
      const double s = SMCalendar::startOfMonth(t);
      return {s, SMCalendar::addMonths(s, 1)};
    }
    case 2: {
      const double day = SMCalendar::startOfDay(t);
      // Weekdays count from 1, so a day with weekday 4 goes back 3 days to the first day of its
      // week.
      const double s = SMCalendar::addDays(day, -(SMCalendar::weekday(day) - 1));
      return {s, SMCalendar::addDays(s, 7)};
    }
    case 3: {
      const double s = SMCalendar::startOfDay(t);
      return {s, SMCalendar::addDays(s, 1)};
    }
    default: {
      const double s = std::floor(t / 3600) * 3600;
      return {s, s + 3600};
    }
  }
}

// Picks the whole period to show around the anchor and keeps it on the axis. With the hour scope,
// an axis of 0 to 7200 and no finite anchor, the anchor becomes 7200, whose period 7200 to 10800
// lies past the end; the period holding 7199 then gives 3600 to 7200.
SMDateSpan SMGraphZoomLevels::visibleRange(std::int64_t timeScope, double anchor, const SMDateSpan& axis) {
  if (!std::isfinite(anchor)) anchor = axis.end;
  SMDateSpan period = periodHolding(anchor, timeScope);
  // A window past either end of the axis moves back inside it.
  if (axis.end > axis.start) {
    // One second is taken off because the axis end is itself the start of the following period.
    if (period.start >= axis.end) period = periodHolding(axis.end - 1, timeScope);
    if (period.end <= axis.start) period = periodHolding(axis.start, timeScope);
  }
  return period;
}

// Widens the data's span to whole periods, so that paging by period begins and ends on a boundary.
SMDateSpan SMGraphZoomLevels::axisRange(std::int64_t timeScope, const SMDateSpan& data) {
  const SMDateSpan first = periodHolding(data.start, timeScope);
  // The millisecond keeps data that ends on a boundary from adding an empty period: 3600 to 7200
  // at the hour scope stays one hour. The max keeps a span of no length from looking up a period
  // before its start.
  const SMDateSpan last = periodHolding(std::max(data.start, data.end - 1e-3), timeScope);
  return {first.start, last.end};
}

// Nominal lengths for comparing spans, with every month 30 days and every year 365. Real period
// bounds come from periodHolding.
double SMGraphZoomLevels::canonicalSize(std::int64_t timeScope) {
  switch (timeScope) {
    case 0: return 365 * 86400.0;
    case 1: return 30 * 86400.0;
    case 2: return 7 * 86400.0;
    case 3: return 86400.0;
    default: return 3600.0;
  }
}

// Finds the shortest scope whose nominal length holds the span, trying the hour first. Two days
// are 172800 s, more than a day's 86400 but within a week, so the scope is 2. A span longer than
// 30 days gives 0, and one of no length gives 4.
std::int64_t SMGraphZoomLevels::timeScopeForDateRange(const SMDateSpan& span) {
  const double length = span.end - span.start;
  for (std::int64_t scope = 4; scope > 0; --scope)
    if (length <= canonicalSize(scope)) return scope;
  return 0;
}

// ---- quantities

SMQuantityTypeDataSource::SMQuantityTypeDataSource(std::shared_ptr<health::SMHealthStore> store, std::string sampleType,
                                                   std::int64_t options, std::function<double(double)> toDisplayUnit,
                                                   UserInfoBlock block)
    : store_(std::move(store)), type_(std::move(sampleType)), options_(options), convert_(std::move(toDisplayUnit)),
      block_(std::move(block)) {
  // With the identity in place of an empty function, fetchPoints can call the converter without a
  // check.
  if (!convert_) convert_ = [](double v) { return v; };
}

// Groups samples by the minute they start in. Values 60 and 80 at 61 s and 119 s share the minute
// 60 to 120, giving minimum 60, maximum 80, sum 140 and average 70. Minutes without samples are
// left out.
std::vector<SMStatistics> SMQuantityTypeDataSource::minuteStatistics(const std::vector<SMSample>& samples, double start,
                                                                    double end) {
  std::map<double, SMStatistics> buckets;
  for (const SMSample& s : samples) {
    // The end is exclusive, so a sample on the border of two adjoining spans counts in one of them
    // only. A single NaN would spoil the sum of its whole minute.
    if (!std::isfinite(s.value) || s.startDate < start || s.startDate >= end) continue;
    const double minute = std::floor(s.startDate / 60) * 60;
    // The first sample of a minute creates an empty record; its unset minimum, maximum and sum
    // then take that sample's value.
    SMStatistics& b = buckets[minute];
    b.startDate = minute;
    b.endDate = minute + 60;
    b.minimum = b.minimum ? std::min(*b.minimum, s.value) : s.value;
    b.maximum = b.maximum ? std::max(*b.maximum, s.value) : s.value;
    b.sum = b.sum.value_or(0) + s.value;
    ++b.count;
  }
  std::vector<SMStatistics> out;
  // A bucket exists only once a sample has fallen in it, so the count is at least 1 here. The
  // map's order makes the result ascend by time.
  for (auto& [minute, b] : buckets) {
    b.average = *b.sum / static_cast<double>(b.count);
    out.push_back(b);
  }
  return out;
}

void SMQuantityTypeDataSource::fetchStatistics(const std::shared_ptr<health::SMHealthStore>& store,
                                               const std::string& type, std::int64_t options, double start, double end,
                                               std::int64_t zoom,
                                               std::function<void(std::optional<std::vector<SMStatistics>>)> done) {
  fetchStatistics(store, type, options, SMPredicate{}, start, end, zoom, std::move(done));
}

// The shared route to statistics per interval, which the quantity, heart rate, blood pressure and
// partitioned sum sources build on. The options shape only the store's own statistics; at the
// minute level every field is filled in whatever they say.
void SMQuantityTypeDataSource::fetchStatistics(const std::shared_ptr<health::SMHealthStore>& store,
                                               const std::string& type, std::int64_t options,
                                               const SMPredicate& predicate, double start, double end, std::int64_t zoom,
                                               std::function<void(std::optional<std::vector<SMStatistics>>)> done) {
  // The answer comes before this call returns, so callers must have their state ready for done
  // beforehand.
  if (!store) {
    done(std::nullopt);
    return;
  }
  if (zoom >= 4) {
    fetchSamples(store, type, predicate.matching(SMPredicate::between(start, end)), [done, start, end](auto samples) {
      if (!samples) done(std::nullopt);
      else done(minuteStatistics(*samples, start, end));
    });
    return;
  }
  // Whole intervals: from the start of the one holding `start` to the end of the one holding `end`.
  const double anchor = SMGraphZoomLevels::intervalStart(start, zoom);
  // At the hour level a span of 5000 to 9000 is queried as 3600 to 10800, two whole hours.
  const double stop = intervalEndCovering(end, zoom);
  auto query = std::make_shared<SMStatisticsCollectionQuery>(type, predicate, options, anchor,
                                                             SMGraphZoomLevels::intervalForZoomLevel(zoom),
                                                             SMCalendar::timeZoneName(), anchor, stop);
  // The handler is set before the query is executed, so the results have somewhere to go however
  // soon they arrive.
  query->setInitialResultsHandler(
      [done, start, end](SMStatisticsCollectionQuery&, std::vector<SMStatistics> stats, std::optional<Error> error) {
        if (error) {
          done(std::nullopt);
          return;
        }
        std::vector<SMStatistics> kept;
        // The query covers whole intervals, but only those that start inside the span are kept.
        // For 5000 to 9000 by the hour, the one at 3600 is dropped and the one at 7200 is kept
        // with its full hour. Intervals with a count of 0 make no point.
        for (auto& s : stats)
          if (s.startDate >= start && s.startDate < end && s.count > 0) kept.push_back(std::move(s));
        done(std::move(kept));
      });
  store->executeQuery(query);
}

void SMQuantityTypeDataSource::fetchPoints(double start, double end, std::int64_t zoom, Completion completion) {
  // The handler may run after this object is gone, so it works on copies of what it needs.
  const auto options = options_;
  auto convert = convert_;
  auto block = block_;
  fetchStatistics(store_, type_, options, start, end, zoom, [=](std::optional<std::vector<SMStatistics>> stats) {
    if (!stats) {
      completion(std::nullopt);
      return;
    }
    SMChartPoints points;
    // Taken by value because the fields are converted in place; the block below thus sees display
    // units as well.
    for (SMStatistics s : *stats) {
      // A value that is missing or not finite is cleared, so the converter is never given one.
      auto in = [&](std::optional<double>& v) {
        if (finite(v)) v = convert(*v);
        else v.reset();
      };
      in(s.average), in(s.minimum), in(s.maximum), in(s.sum);
      // Chooses the plotted value from the options: the sum if asked for, then the minimum if it
      // is asked for without the maximum, then the maximum if both are, and otherwise the average.
      // Minimum, maximum and average together therefore plot the maximum, with the range beside
      // it.
      const std::optional<double> y = (options & health::kSMStatisticsSum) ? s.sum
                                      : (options & health::kSMStatisticsMin) && !(options & health::kSMStatisticsMax)
                                          ? s.minimum
                                      : (options & health::kSMStatisticsMin) ? s.maximum
                                                                             : s.average;
      // Checked after the conversion, since a converter that divides by its input can turn a 0
      // into infinity.
      if (!finite(y)) continue;
      SMChartPointRecord p;
      p.start = s.startDate;
      p.end = s.endDate;
      p.x = s.startDate + (s.endDate - s.startDate) / 2;
      p.y = *y;
      if ((options & health::kSMStatisticsMin) && (options & health::kSMStatisticsMax) && finite(s.minimum) &&
          finite(s.maximum)) {
        p.minY = s.minimum;
        p.maxY = s.maximum;
      }
      if (block) p.userInfo = block(s);
      points.push_back(std::move(p));
    }
    completion(std::move(points));
  });
}

// ---- heart rate

SMHeartRateHistogramDataSource::SMHeartRateHistogramDataSource(std::shared_ptr<health::SMHealthStore> store,
                                                               std::string sampleType, UserInfoBlock block)
    : store_(std::move(store)), type_(std::move(sampleType)), block_(std::move(block)) {}

// Fixes the type to heart rate and limits the points to one kind of session. The two dates narrow
// the span in fetchContextPoints, which is reached only with a style other than
// kSMHeartRateContextStyleAll.
SMHeartRateHistogramDataSource::SMHeartRateHistogramDataSource(std::shared_ptr<health::SMHealthStore> store,
                                                               std::int64_t contextStyle,
                                                               std::optional<double> specificStartDate,
                                                               std::optional<double> specificEndDate, UserInfoBlock block)
    : store_(std::move(store)), type_(health::kSMHeartRateType), block_(std::move(block)), style_(contextStyle),
      specificStart_(specificStartDate), specificEnd_(specificEndDate) {}

namespace {
// Sessions closer than this are read together.
constexpr double kSessionReadGap = 6 * 3600;
}  // namespace

// Maps a style to the sample type that marks its sessions. Null means the style has no sessions,
// and fetchContextPoints then answers with no points.
const char* SMHeartRateHistogramDataSource::sessionTypeForContextStyle(std::int64_t style) {
  switch (style) {
    case kSMHeartRateContextStyleBreathe: return health::kSMMindfulSessionType;
    case kSMHeartRateContextStyleWorkouts: return health::kSMWorkoutType;
    case kSMHeartRateContextStyleSession: return health::kSMStationaryDiscordanceType;
    default: return nullptr;
  }
}

// Keeps the readings taken during a session and groups them by zoom interval into a mean with its
// low and high. The values come out in beats per minute whichever of the two accepted units they
// were stored in: 1.2 count/s becomes 72.
SMChartPoints SMHeartRateHistogramDataSource::pointsDuringSessions(const std::vector<health::SMSample>& readings,
                                                                   const std::vector<std::pair<double, double>>& sessions,
                                                                   double start, double end, std::int64_t zoom,
                                                                   const UserInfoBlock& block) {
  struct Bucket {
    double end = 0, low = 0, high = 0, sum = 0;
    std::size_t count = 0;
  };
  std::map<double, Bucket> buckets;
  for (const auto& r : readings) {
    if (!(r.startDate >= start && r.startDate < end)) continue;
    double bpm = r.value;
    // A reading stored without a unit holds no quantity: its 0 is no heart rate.
    if (r.unit == "count/s") bpm *= 60;
    else if (r.unit != "count/min") continue;
    if (!std::isfinite(bpm)) continue;
    // A reading at the very end of a session is outside it. A reading that falls in two
    // overlapping sessions still counts once, since the test only asks whether some session holds
    // it.
    const bool during = std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) {
      return r.startDate >= s.first && r.startDate < s.second;
    });
    if (!during) continue;
    const double at = SMGraphZoomLevels::intervalStart(r.startDate, zoom);
    auto [it, fresh] = buckets.try_emplace(at);
    Bucket& b = it->second;
    // A new bucket starts with this reading as both low and high; left at 0, the low could never
    // rise to a real rate. Sum and count start at 0 because the lines below add the reading.
    if (fresh) b = {SMGraphZoomLevels::nextIntervalStart(at, zoom), bpm, bpm, 0, 0};
    b.low = std::min(b.low, bpm);
    b.high = std::max(b.high, bpm);
    b.sum += bpm;
    ++b.count;
  }
  SMChartPoints points;
  for (const auto& [at, b] : buckets) {
    SMChartPointRecord p;
    p.start = at;
    p.end = b.end;
    p.x = at + (b.end - at) / 2;
    // The mean of the readings themselves, each with equal weight; 60, 60 and 90 give 70, not the
    // middle of the range.
    p.y = b.sum / static_cast<double>(b.count);
    p.minY = b.low;
    p.maxY = b.high;
    if (block) p.userInfo = block(b.low, b.high);
    points.push_back(std::move(p));
  }
  return points;
}

// Works in two stages: a query for the sessions, then one query for the readings of each run of
// sessions. The completion is called once, after the last of those reads or as soon as there is
// nothing left to read.
void SMHeartRateHistogramDataSource::fetchContextPoints(double start, double end, std::int64_t zoom,
                                                        Completion completion) {
  if (specificStart_) start = std::max(start, *specificStart_);
  if (specificEnd_) end = std::min(end, *specificEnd_);
  const char* sessionType = sessionTypeForContextStyle(style_);
  // Written as a negation so that a NaN bound also ends here, as does a span the specific dates
  // have narrowed to nothing.
  if (!sessionType || !(end > start)) {
    completion(SMChartPoints{});
    return;
  }
  auto store = store_;
  auto block = block_;
  const std::int64_t style = style_;
  const std::string readingType = type_;
  auto sessionsQuery = std::make_shared<health::SMSampleQuery>(
      sessionType, health::SMPredicate::between(start, end), 0, health::SMSampleQuery::StartAscending,
      [=](health::SMSampleQuery&, std::vector<SMSample> found, std::optional<Error> e) {
        if (e) {
          completion(std::nullopt);
          return;
        }
        std::vector<std::pair<double, double>> sessions;
        // Only the Breathe style also tests the session's device. Sessions are cut to the span, so
        // one that runs over its edge does not widen the reads.
        for (const auto& s : found)
          if (style != kSMHeartRateContextStyleBreathe || health::SMIsWristDevice(s.device))
            sessions.emplace_back(std::max(s.startDate, start), std::min(s.endDate, end));
        if (sessions.empty()) {
          completion(SMChartPoints{});
          return;
        }
        // Only the readings of the sessions' own spans are read, not the whole block's: one
        // read per run of sessions that lie close together.
        std::sort(sessions.begin(), sessions.end());
        // Relies on the sort by start, so only the last span can be joined. Sessions at 0 to 600
        // and 18000 to 18600 are 17400 s apart, within the 21600 allowed, and become one span; one
        // starting at 50000 opens another.
        std::vector<std::pair<double, double>> spans;
        for (const auto& session : sessions) {
          if (!spans.empty() && session.first - spans.back().second <= kSessionReadGap)
            spans.back().second = std::max(spans.back().second, session.second);
          else
            spans.push_back(session);
        }
        // Shared by all the reading queries, whose handlers may run at the same time; each holds
        // it through the shared pointer until it has answered.
        struct Join {
          std::mutex mutex;
          std::vector<SMSample> readings;
          std::size_t left = 0;
          bool failed = false;
        };
        auto join = std::make_shared<Join>();
        // Set in full before the first query starts; counting up inside the loop would let a quick
        // answer reach 0 and complete too early. There is at least one span, as an empty session
        // list has already returned.
        join->left = spans.size();
        for (const auto& [from, to] : spans) {
          auto readingsQuery = std::make_shared<health::SMSampleQuery>(
              readingType, health::SMPredicate::between(from, to), 0, health::SMSampleQuery::StartAscending,
              [=](health::SMSampleQuery&, std::vector<SMSample> readings, std::optional<Error> e2) {
                // Filled under the lock by the last answer only, so that the grouping and the
                // completion run with the lock released.
                std::vector<SMSample> all;
                bool failed = false;
                {
                  std::lock_guard lock(join->mutex);
                  if (e2) join->failed = true;
                  else join->readings.insert(join->readings.end(), readings.begin(), readings.end());
                  // Failed reads count down too, otherwise one error would leave the completion
                  // waiting for ever.
                  if (--join->left > 0) return;
                  all = std::move(join->readings);
                  failed = join->failed;
                }
                // One failed read fails the whole fetch rather than showing a partial chart. The
                // sessions are passed unmerged, which drops readings that were fetched only
                // because they lie in the gap between two joined sessions. The order in which the
                // spans answered does not matter to the grouping.
                if (failed) completion(std::nullopt);
                else completion(pointsDuringSessions(all, sessions, start, end, zoom, block));
              });
          store->executeQuery(readingsQuery);
        }
      });
  store->executeQuery(sessionsQuery);
}

// For all heart rates the store's statistics per interval are enough; a context style needs the
// single readings, to tell which of them fell within a session.
void SMHeartRateHistogramDataSource::fetchPoints(double start, double end, std::int64_t zoom, Completion completion) {
  if (style_ != kSMHeartRateContextStyleAll) {
    fetchContextPoints(start, end, zoom, std::move(completion));
    return;
  }
  auto block = block_;
  SMQuantityTypeDataSource::fetchStatistics(
      store_, type_, health::kSMStatisticsAverage | health::kSMStatisticsMin | health::kSMStatisticsMax, start, end,
      zoom, [=](std::optional<std::vector<SMStatistics>> stats) {
        if (!stats) {
          completion(std::nullopt);
          return;
        }
        SMChartPoints points;
        for (const SMStatistics& s : *stats) {
          // The histogram draws a range, so an interval lacking either end of it is left out.
          if (!finite(s.minimum) || !finite(s.maximum)) continue;
          SMChartPointRecord p;
          p.start = s.startDate;
          p.end = s.endDate;
          p.x = s.startDate + (s.endDate - s.startDate) / 2;
          // Without an average the point goes midway: a range of 60 to 100 gives 80.
          p.y = finite(s.average) ? *s.average : (*s.minimum + *s.maximum) / 2;
          p.minY = s.minimum;
          p.maxY = s.maximum;
          if (block) p.userInfo = block(*s.minimum, *s.maximum);
          points.push_back(std::move(p));
        }
        completion(std::move(points));
      });
}

// ---- blood pressure

SMBloodPressureDataSource::SMBloodPressureDataSource(std::shared_ptr<health::SMHealthStore> store,
                                                     std::string systolicType, std::string diastolicType,
                                                     UserInfoBlock block)
    : store_(std::move(store)), systolic_(std::move(systolicType)), diastolic_(std::move(diastolicType)),
      block_(std::move(block)) {}

// Fetches both pressures at the same time and pairs them by interval: the top of each range comes
// from the systolic statistics and the bottom from the diastolic ones.
void SMBloodPressureDataSource::fetchPoints(double start, double end, std::int64_t zoom, Completion completion) {
  struct Join {
    std::mutex mutex;
    std::optional<std::vector<SMStatistics>> systolic, diastolic;
    int answered = 0;
    bool failed = false;
  };
  auto join = std::make_shared<Join>();
  auto block = block_;
  // Runs once, after both answers. Each answer either stores its list or sets failed, so both
  // lists are present past this check.
  auto finish = [join, block, completion] {
    if (join->failed) {
      completion(std::nullopt);
      return;
    }
    // Both queries use the same span and zoom, so matching intervals have exactly equal starts and
    // can be paired by that key.
    std::map<double, std::pair<std::optional<SMStatistics>, std::optional<SMStatistics>>> byStart;
    for (const auto& s : *join->systolic) byStart[s.startDate].first = s;
    for (const auto& s : *join->diastolic) byStart[s.startDate].second = s;
    SMChartPoints points;
    for (const auto& [startDate, pair] : byStart) {
      const auto& [sys, dia] = pair;
      // The highest systolic and the lowest diastolic value are preferred; each side falls back on
      // its other extreme if that one is missing. With systolic 110 to 130 and diastolic 70 to 85,
      // the range is 70 to 130.
      std::optional<double> low, high;
      if (sys && finite(sys->maximum)) high = sys->maximum;
      if (dia && finite(dia->minimum)) low = dia->minimum;
      if (!high && sys && finite(sys->minimum)) high = sys->minimum;
      if (!low && dia && finite(dia->maximum)) low = dia->maximum;
      if (!high && !low) continue;
      SMChartPointRecord p;
      p.start = startDate;
      // An entry is made only by one of the two loops above, so the diastolic side is set whenever
      // the systolic one is not.
      p.end = sys ? sys->endDate : dia->endDate;
      p.x = p.start + (p.end - p.start) / 2;
      p.minY = low.value_or(*high);
      p.maxY = high.value_or(*low);
      p.y = *p.maxY;
      if (block) p.userInfo = block(sys, dia);
      points.push_back(std::move(p));
    }
    completion(std::move(points));
  };
  // Makes the handler for one side. The flag tells it which list to fill, as the answers may come
  // in either order.
  auto part = [join, finish](bool systolic) {
    return [join, finish, systolic](std::optional<std::vector<SMStatistics>> stats) {
      bool last = false;
      {
        std::lock_guard<std::mutex> lock(join->mutex);
        if (!stats) join->failed = true;
        else (systolic ? join->systolic : join->diastolic) = std::move(stats);
        // Decided under the lock, so exactly one of the two handlers sees the count reach 2. It
        // calls finish after unlocking, when nothing else writes to the join any more.
        last = ++join->answered == 2;
      }
      if (last) finish();
    };
  };
  const std::int64_t minMax = health::kSMStatisticsMin | health::kSMStatisticsMax;
  // With no store both calls answer nullopt at once, and the second one completes with the
  // failure.
  SMQuantityTypeDataSource::fetchStatistics(store_, systolic_, minMax, start, end, zoom, part(true));
  SMQuantityTypeDataSource::fetchStatistics(store_, diastolic_, minMax, start, end, zoom, part(false));
}

// ---- a sum and a part of it

SMPartitionedSumDataSource::SMPartitionedSumDataSource(std::shared_ptr<health::SMHealthStore> store, std::string sampleType,
                                                       SMPredicate part, std::function<double(double)> toDisplayUnit,
                                                       UserInfoBlock block)
    : store_(std::move(store)), type_(std::move(sampleType)), part_(std::move(part)), convert_(std::move(toDisplayUnit)),
      block_(std::move(block)) {}

// Fetches the sum of all samples and the sum of those matching the part's predicate, then joins
// them by interval. The total is plotted and the part reaches the chart through the block: with
// 100 in all and 30 in the part, y is 100 and the block gets 100 and 30.
void SMPartitionedSumDataSource::fetchPoints(double start, double end, std::int64_t zoom, Completion completion) {
  struct Join {
    std::mutex mutex;
    std::optional<std::vector<SMStatistics>> total, part;
    int answered = 0;
    bool failed = false;
  };
  auto join = std::make_shared<Join>();
  auto block = block_;
  // The constructor keeps an empty converter as it is, so the identity is chosen here.
  auto convert = convert_ ? convert_ : std::function<double(double)>([](double v) { return v; });
  auto finish = [join, block, convert, completion] {
    if (join->failed) {
      completion(std::nullopt);
      return;
    }
    // Keyed by the interval's start, which is the same in both queries because only their
    // predicates differ.
    std::map<double, double> parts;
    for (const auto& s : *join->part)
      if (finite(s.sum)) parts[s.startDate] = convert(*s.sum);
    SMChartPoints points;
    for (const auto& s : *join->total) {
      if (!finite(s.sum)) continue;
      SMChartPointRecord p;
      p.start = s.startDate;
      p.end = s.endDate;
      p.x = p.start + (p.end - p.start) / 2;
      p.y = convert(*s.sum);
      const auto found = parts.find(s.startDate);
      // An interval with a total but no matching samples reports a part of 0. One with a part but
      // no finite total makes no point.
      if (block) p.userInfo = block(p.y, found == parts.end() ? 0 : found->second);
      points.push_back(std::move(p));
    }
    completion(std::move(points));
  };
  // Works as the blood pressure handlers do: store or fail under the lock, then let the second
  // answer finish outside it.
  auto arrived = [join, finish](bool total) {
    return [join, finish, total](std::optional<std::vector<SMStatistics>> stats) {
      bool last = false;
      {
        std::lock_guard<std::mutex> lock(join->mutex);
        if (!stats) join->failed = true;
        else (total ? join->total : join->part) = std::move(stats);
        last = ++join->answered == 2;
      }
      if (last) finish();
    };
  };
  SMQuantityTypeDataSource::fetchStatistics(store_, type_, health::kSMStatisticsSum, start, end, zoom, arrived(true));
  SMQuantityTypeDataSource::fetchStatistics(store_, type_, health::kSMStatisticsSum, part_, start, end, zoom, arrived(false));
}

// ---- time periods

SMTimePeriodSeriesDataSource::SMTimePeriodSeriesDataSource(std::shared_ptr<health::SMHealthStore> store,
                                                           std::string sampleType, SMPredicate predicate, Mode mode,
                                                           UserInfoBlock block)
    : store_(std::move(store)), type_(std::move(sampleType)), predicate_(std::move(predicate)), mode_(mode),
      block_(std::move(block)) {}

// Adds up the time the periods cover, counting overlaps once. 0 to 60, 30 to 90 and 120 to 150
// form the runs 0 to 90 and 120 to 150, 120 s in all. The list is taken by value because it is
// sorted here; an empty one gives 0.
double SMTimePeriodSeriesDataSource::coalescedDuration(std::vector<std::pair<double, double>> periods) {
  std::sort(periods.begin(), periods.end());
  double total = 0, runStart = 0, runEnd = 0;
  bool open = false;
  for (const auto& [s, e] : periods) {
    // A period of no length, or one that ends before it starts, covers no time and must not open a
    // run.
    if (!(e > s)) continue;
    // After the sort a period can only touch the current run or begin a later one. The max matters
    // when a period lies wholly inside the run and ends before it does.
    if (open && s <= runEnd) {
      runEnd = std::max(runEnd, e);
      continue;
    }
    if (open) total += runEnd - runStart;
    runStart = s, runEnd = e, open = true;
  }
  // The loop adds a run only when the next one opens, so the last one is still due here.
  if (open) total += runEnd - runStart;
  return total;
}

// Reads the matching samples once, then makes either a point for each sample or one for each
// interval that holds some, depending on the mode.
void SMTimePeriodSeriesDataSource::fetchPoints(double start, double end, std::int64_t zoom, Completion completion) {
  if (!store_) {
    completion(std::nullopt);
    return;
  }
  // The source's own filter and the requested span are joined, so the store returns only samples
  // that meet both.
  SMPredicate predicate = predicate_.matching(SMPredicate::between(start, end));
  const Mode mode = mode_;
  auto block = block_;
  fetchSamples(store_, type_, predicate, [=](std::optional<std::vector<SMSample>> samples) {
    if (!samples) {
      completion(std::nullopt);
      return;
    }
    std::map<double, std::vector<std::pair<double, double>>> byInterval;
    if (mode == Mode::EachSample) {
      SMChartPoints points;
      for (const SMSample& s : *samples) {
        // A period belongs to the span in which it starts, so one that crosses the border of two
        // spans is not shown twice.
        if (s.startDate < start || s.startDate >= end) continue;
        SMChartPointRecord p;
        p.start = s.startDate;
        // A sample whose end lies before its start becomes a point of no length instead of a
        // negative one.
        p.end = std::max(s.startDate, s.endDate);
        p.x = p.start + (p.end - p.start) / 2;
        // These points have no height of their own; their length reaches the block as the
        // duration, with a count of 1.
        p.y = 0;
        if (block) p.userInfo = block(p.end - p.start, 1, SMGraphZoomLevels::intervalForZoomLevel(zoom));
        points.push_back(std::move(p));
      }
      completion(std::move(points));
      return;
    }
    for (const SMSample& s : *samples) {
      if (s.startDate < start || s.startDate >= end) continue;
      // The whole period goes to the interval it starts in and is not split. At the day level, one
      // from 23:50 to 0:20 counts all its 30 minutes on the first day.
      byInterval[SMGraphZoomLevels::intervalStart(s.startDate, zoom)].push_back({s.startDate, s.endDate});
    }
    SMChartPoints points;
    for (const auto& [intervalStart, periods] : byInterval) {
      SMChartPointRecord p;
      p.start = intervalStart;
      p.end = SMGraphZoomLevels::nextIntervalStart(intervalStart, zoom);
      p.x = p.start + (p.end - p.start) / 2;
      // Counting takes each sample on its own, overlapping or not, while the duration merges
      // overlaps. Two samples over the same 10 minutes give 2 in the first case and 600 in the
      // second.
      p.y = mode == Mode::Count ? static_cast<double>(periods.size()) : coalescedDuration(periods);
      if (block)
        p.userInfo = block(p.y, static_cast<std::int64_t>(periods.size()), SMGraphZoomLevels::intervalForZoomLevel(zoom));
      points.push_back(std::move(p));
    }
    completion(std::move(points));
  });
}

// ---- sleep

SMDailySleepSeriesDataSource::SMDailySleepSeriesDataSource(std::shared_ptr<health::SMHealthStore> store,
                                                           std::string sampleType, UserInfoBlock block,
                                                           NightBlock nightBlock)
    : store_(std::move(store)), type_(std::move(sampleType)), block_(std::move(block)), nightBlock_(std::move(nightBlock)) {}

// At the hour and minute levels each sample becomes a point; at the coarser ones the samples are
// gathered into nights, one point for each day that has any.
void SMDailySleepSeriesDataSource::fetchPoints(double start, double end, std::int64_t zoom, Completion completion) {
  if (!store_) {
    completion(std::nullopt);
    return;
  }
  auto block = block_;
  auto nightBlock = nightBlock_;
  // A night that starts at 6 PM before the span's first day still belongs to that day.
  fetchSamples(store_, type_, SMPredicate::between(start - 86400, end + 86400), [=](auto samples) {
    if (!samples) {
      completion(std::nullopt);
      return;
    }
    SMChartPoints points;
    // The query reaches a day beyond the span on both sides for the sake of the nights, so single
    // samples have to be cut back to it here. The height is the category value, and the block gets
    // the length.
    if (zoom >= 3) {
      for (const SMSample& s : *samples) {
        if (s.startDate < start || s.startDate >= end || !(s.endDate > s.startDate)) continue;
        SMChartPointRecord p;
        p.start = s.startDate;
        p.end = s.endDate;
        p.x = p.start + (p.end - p.start) / 2;
        p.y = static_cast<double>(s.categoryValue);
        if (block) p.userInfo = block(s.categoryValue, s.endDate - s.startDate);
        points.push_back(std::move(p));
      }
      completion(std::move(points));
      return;
    }
    // Night of a sample: the day its 6-PM-to-6-PM span ends on.
    std::map<double, std::map<std::int64_t, std::vector<std::pair<double, double>>>> nights;
    for (const SMSample& s : *samples) {
      // From the 6 PM at or before the sample, one day on is the closing 6 PM, and its date names
      // the night. Sleep from 23:00 on Monday and a nap at 14:00 on Tuesday both go to Tuesday; a
      // sample at 19:00 on Tuesday goes to Wednesday.
      const double night = SMCalendar::addDays(
          SMCalendar::startOfRollingDayForDate(s.startDate, SMCalendarDateTransform::Preceding6PM), 1);
      const double day = SMCalendar::startOfDay(night);
      // Drops the nights that came in only through the widened query.
      if (day < start || day >= end) continue;
      // Kept apart by category value, so time is merged only among samples of the same kind and a
      // stretch recorded twice counts once.
      nights[day][s.categoryValue].push_back({s.startDate, s.endDate});
    }
    for (const auto& [day, values] : nights) {
      // Value 1, whose time is reported below as asleepDuration, is preferred; without it the
      // lowest value present is used. A day is entered only together with a sample, so begin() is
      // valid.
      std::int64_t value = values.count(1) ? 1 : values.begin()->first;
      const double duration = SMTimePeriodSeriesDataSource::coalescedDuration(values.at(value));
      SMChartPointRecord p;
      p.start = day;
      p.end = SMCalendar::addDays(day, 1);
      p.x = p.start + (p.end - p.start) / 2;
      p.y = duration;
      // The night block takes the place of the plain one when both are set. It gets both durations
      // side by side, while the other gets only the chosen value and its duration. A category
      // without samples leaves its field of SMSleepDay as constructed.
      if (nightBlock) {
        SMSleepDay night;
        night.start = p.start;
        night.end = p.end;
        if (auto bed = values.find(0); bed != values.end())
          night.inBedDuration = SMTimePeriodSeriesDataSource::coalescedDuration(bed->second);
        if (auto asleep = values.find(1); asleep != values.end())
          night.asleepDuration = SMTimePeriodSeriesDataSource::coalescedDuration(asleep->second);
        p.userInfo = nightBlock(day, night);
      } else if (block) {
        p.userInfo = block(value, duration);
      }
      points.push_back(std::move(p));
    }
    completion(std::move(points));
  });
}

}  // namespace platform::healthui

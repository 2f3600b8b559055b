/*
 * Fetches the current value shown for a display type, by one of several rules: the latest sample,
 * the day of the latest sample summed, counted or timed, or the latest night of sleep. Each fetch
 * builds an operation whose first queries look for the most recent sample; the day and sleep rules
 * then run a second query over the day that sample picks. Results travel as a
 * QMDataProviderValueRef inside a std::any, which currentValue unpacks later. An error completes
 * with an error, while a successful search that finds nothing completes with an explicit no-data
 * value.
 */
#include "apps/Viduva/Models/QMCurrentValueDataProviders.h"

#include <cmath>
#include <mutex>

#include "apps/Viduva/Models/Data/QMServices.h"
#include "platform/health/SMQueryUtilities.h"

namespace viduva {

using platform::Error;
using platform::health::SMPredicate;
using platform::health::SMQueryUtilities;
using platform::health::SMSample;
using platform::health::SMSampleQuery;
using platform::health::SMStatistics;
using platform::health::SMStatisticsQuery;
using platform::healthui::SMCalendar;
using platform::healthui::SMCalendarDateTransform;

SMPredicate QMDefaultValuePredicate(const SMDisplayType& t) {
  SMPredicate p;
  // Type 75 counts only samples whose category value is 1; for every other type the predicate
  // stays open.
  if (t.identifier == 75) p.categoryValue = 1;
  return p;
}

namespace {

using Operation = std::shared_ptr<SMHealthQueryFetchOperation>;

// Type 58 is measured over days that turn at 6 PM; all others use the plain calendar day.
SMCalendarDateTransform transformOf(const SMDisplayType& t) {
  return t.identifier == 58 ? SMCalendarDateTransform::Preceding6PM : SMCalendarDateTransform::None;
}

// The most recent sample of the type ending before the end of today.
std::shared_ptr<SMSampleQuery> mostRecent(const std::string& type, SMPredicate predicate, double endOfToday,
                                          std::function<void(std::optional<SMSample>, std::optional<Error>)> done) {
  return QMQueryForMostRecentSampleOfType(type, predicate, std::move(done), endOfToday);
}

// The night's cut-off is on its start: a night that began before the end of today's 6 PM
// day counts while it still runs.
std::shared_ptr<SMSampleQuery> mostRecentStartingBefore(const std::string& type, SMPredicate predicate, double cutoff,
                                                        std::function<void(std::optional<SMSample>, std::optional<Error>)> done) {
  SMPredicate before;
  before.endDate = cutoff;
  // Sorted by end, latest first, with a limit of 1: of the samples that pass the cut-off, the one
  // that ends last is taken.
  return std::make_shared<SMSampleQuery>(type, predicate.matching(before), 1, SMSampleQuery::EndDescending,
                                         [done](SMSampleQuery&, std::vector<SMSample> samples, std::optional<Error> e) {
                                           // There are three outcomes: an error with no sample,
                                           // neither of the two when nothing matched, or a sample
                                           // with no error. Callers test them in that order.
                                           if (e) return done(std::nullopt, e);
                                           if (samples.empty()) return done(std::nullopt, std::nullopt);
                                           done(samples.front(), std::nullopt);
                                         });
}

QMDataProviderValueRef valueOf(const std::any& value) {
  // The pointer form of any_cast gives null for an empty or differently typed value instead of
  // throwing. It matches the exact type only, which is why results are wrapped in
  // QMDataProviderValueRef before they are stored; a shared_ptr to a derived value would not be
  // found.
  if (const auto* v = std::any_cast<QMDataProviderValueRef>(&value)) return *v;
  return nullptr;
}

}  // namespace

std::shared_ptr<SMHealthQueryFetchOperation> QMMostRecentValueDataProvider::fetchOperationWithCompletion(
    FetchCompletion completion) {
  auto profile = this->profile();
  // Without a profile there is no store to ask, so the caller gets no operation and the completion
  // is not called.
  if (!profile) return nullptr;
  auto operation = std::make_shared<SMHealthQueryFetchOperation>(profile->healthStore(), std::move(completion));
  // The operation is given queries whose handlers need it back; a weak pointer keeps the two from
  // holding each other alive.
  std::weak_ptr<SMHealthQueryFetchOperation> weak = operation;
  const double endOfToday = profile->dateCache().endOfRollingDay(SMCalendarDateTransform::None);
  const auto& members = displayType().memberSampleTypes;
  // With two or more members the first is read as systolic and the second as diastolic; further
  // members are not queried.
  if (members.size() >= 2) {
    // Blood pressure: both sides' latest readings.
    struct Join {
      // The two queries answer independently, perhaps at the same time, so the shared fields are
      // changed under a lock.
      std::mutex mutex;
      std::optional<SMSample> systolic, diastolic;
      // Counts the answers still to come, failures included, so it must equal the number of
      // queries set below.
      int pending = 2;
      std::optional<Error> error;
    };
    auto join = std::make_shared<Join>();
    // Makes the handler for one side. Both handlers share one Join, which lives until the last of
    // them is gone.
    auto part = [join, weak](bool systolic) {
      return [join, weak, systolic](std::optional<SMSample> s, std::optional<Error> e) {
        std::unique_lock<std::mutex> lock(join->mutex);
        (systolic ? join->systolic : join->diastolic) = s;
        // Only the first error is kept; a second one does not replace it.
        if (e && !join->error) join->error = e;
        // The first answer stops here, even a failed one, and the second completes the operation,
        // so it is completed once.
        if (--join->pending > 0) return;
        auto op = weak.lock();
        if (!op) return;
        // One failed side fails the whole reading, even if the other side was found.
        if (join->error) return op->completedWithResults({}, join->error);
        if (!join->systolic && !join->diastolic)
          return op->completedWithResults(QMDataProviderValueRef(std::make_shared<QMDataProviderNoDataCurrentValue>()),
                                          std::nullopt);
        // The later end time is the reading's date; a missing side counts as 0 and so cannot win
        // against a real date.
        const double date = std::max(join->systolic ? join->systolic->endDate : 0.0,
                                     join->diastolic ? join->diastolic->endDate : 0.0);
        // A side read at another moment than the latest reading is not part of it.
        auto side = [date](const std::optional<SMSample>& s) -> std::optional<double> {
          // With systolic ending at 5000 and diastolic at 4000 the date is 5000, systolic keeps
          // its value and diastolic is left empty, so two separate readings are never shown as
          // one.
          if (!s || s->endDate != date) return std::nullopt;
          return s->value;
        };
        op->completedWithResults(QMDataProviderValueRef(std::make_shared<QMBloodPressureDataProviderCurrentValue>(
                                     side(join->systolic), side(join->diastolic), date)),
                                 std::nullopt);
      };
    };
    // The order follows the members: index 0 goes with part(true), the systolic side.
    operation->setQueries({mostRecent(members[0], {}, endOfToday, part(true)),
                           mostRecent(members[1], {}, endOfToday, part(false))});
    return operation;
  }
  operation->setQueries({mostRecent(displayType().sampleType, {}, endOfToday,
                                    [weak](std::optional<SMSample> s, std::optional<Error> e) {
                                      auto op = weak.lock();
                                      if (!op) return;
                                      // An error carries an empty value, which valueOf turns into
                                      // null. Finding no sample is not an error and gives a
                                      // no-data object instead.
                                      if (e) return op->completedWithResults({}, e);
                                      if (!s)
                                        return op->completedWithResults(
                                            QMDataProviderValueRef(std::make_shared<QMDataProviderNoDataCurrentValue>()),
                                            std::nullopt);
                                      op->completedWithResults(QMDataProviderValueForSample(*s), std::nullopt);
                                    })});
  return operation;
}

// Null as long as no usable value is held, so callers have to test it.
QMDataProviderValueRef QMMostRecentValueDataProvider::currentValue() { return valueOf(value()); }

QMDataProviderValueRef QMLastUpdatedDayCurrentValueDataProvider::currentValue() {
  auto fetched = valueOf(value());
  // Only the date of the fetched value is used; the value itself is not shown. A value without a
  // date, such as none fetched yet, becomes a no-data object rather than null.
  if (fetched && fetched->date()) return std::make_shared<QMLastUpdatedDayDataProviderCurrentValue>(*fetched->date());
  return std::make_shared<QMDataProviderNoDataCurrentValue>();
}

std::shared_ptr<SMHealthQueryFetchOperation> QMDayOfMostRecentSampleDataProvider::fetchOperationWithCompletion(
    FetchCompletion completion) {
  auto profile = this->profile();
  if (!profile) return nullptr;
  auto operation = std::make_shared<SMHealthQueryFetchOperation>(profile->healthStore(), std::move(completion));
  std::weak_ptr<SMHealthQueryFetchOperation> weak = operation;
  // The second query is started from the first one's handler, possibly much later, so the profile
  // is held weakly until then.
  std::weak_ptr<QMProfileServices> weakProfile = profile;
  // The type and the measure are copied because the handler does not keep this provider alive and
  // must not read its members.
  const SMDisplayType type = displayType();
  const Measure measure = measure_;
  // Only the duration measure may use the 6 PM day; sums and counts keep the calendar day.
  const SMCalendarDateTransform transform = measure == Measure::Duration ? transformOf(type) : SMCalendarDateTransform::None;
  // Today's bounds are read now, when the fetch is created, not when the answers arrive.
  const double todayStart = profile->dateCache().startOfRollingDay(transform);
  const double todayEnd = profile->dateCache().endOfRollingDay(transform);
  // The count's most recent sample is one it would count, so the day it picks holds one.
  const SMPredicate predicate = measure == Measure::Sum ? SMPredicate{} : QMDefaultValuePredicate(type);
  operation->setQueries({mostRecent(
      type.sampleType, predicate, profile->dateCache().endOfRollingDay(SMCalendarDateTransform::None),
      [weak, weakProfile, type, measure, transform, todayStart, todayEnd, predicate](std::optional<SMSample> recent,
                                                                                    std::optional<Error> e) {
        auto op = weak.lock();
        if (!op) return;
        if (e) return op->completedWithResults({}, e);
        if (!recent)
          return op->completedWithResults(QMDataProviderValueRef(std::make_shared<QMDataProviderNoDataCurrentValue>()),
                                          std::nullopt);
        // The sample's end, not its start, picks the day: one running from 23:50 to 00:10 belongs
        // to the second day.
        const double date = recent->endDate;
        double start = SMCalendar::startOfRollingDayForDate(date, transform);
        double end = SMCalendar::endOfRollingDayWithStart(start);
        if (measure == Measure::Duration) {
          // Keeps the interval from lying later than today's. If the sample's day is 200 to 300
          // and today's is 100 to 200, the result is 100 to 200; an earlier day, 0 to 100, stays
          // as it is.
          start = std::min(start, todayStart);
          end = std::min(end, todayEnd);
        }
        auto profile = weakProfile.lock();
        // The profile went away between the two queries; the operation is still completed, with an
        // empty value and no error, so that its caller is not left waiting.
        if (!profile) return op->completedWithResults({}, std::nullopt);
        // Shared ending of all three measures. It holds the operation strongly, because the second
        // query is not among the operation's own and its answer must still find it. No number
        // means a no-data value, passed on with whatever error came along.
        auto finish = [op, date](std::optional<double> number, bool quantity, std::optional<Error> error) {
          if (!number) {
            return op->completedWithResults(QMDataProviderValueRef(std::make_shared<QMDataProviderNoDataCurrentValue>()),
                                            error);
          }
          std::shared_ptr<QMGenericDataProviderCurrentValue> v =
              quantity ? std::make_shared<QMGenericQuantityDataProviderCurrentValue>(*number)
                       : std::make_shared<QMGenericDataProviderCurrentValue>(*number);
          // The date shown is the end of the latest sample, not the start of the day that was
          // added up.
          v->setDate(date);
          op->completedWithResults(QMDataProviderValueRef(v), std::nullopt);
        };
        if (measure == Measure::Sum) {
          // Filters by the day alone, in line with the open predicate that found the latest sample
          // for a sum.
          profile->healthStore()->executeQuery(std::make_shared<SMStatisticsQuery>(
              type.sampleType, SMPredicate::between(start, end), platform::health::kSMStatisticsSum,
              [finish](SMStatisticsQuery&, std::optional<SMStatistics> s, std::optional<Error> error) {
                std::optional<double> sum;
                // A missing or non-finite sum leaves the number empty, so it is reported as no
                // data instead of reaching the screen.
                if (s && s->sum && std::isfinite(*s->sum)) sum = s->sum;
                finish(sum, true, error);
              }));
          return;
        }
        // Uses the same predicate that found the latest sample, now narrowed to its day, so
        // samples that could not pick the day are not counted in it either.
        profile->healthStore()->executeQuery(std::make_shared<SMSampleQuery>(
            type.sampleType, predicate.matching(SMPredicate::between(start, end)), 0, SMSampleQuery::StartAscending,
            [finish, measure, start, end](SMSampleQuery&, std::vector<SMSample> samples, std::optional<Error> error) {
              if (error) return finish(std::nullopt, false, error);
              // A count is reported as it is, even 0, unlike a duration of 0 below.
              if (measure == Measure::Count) return finish(static_cast<double>(samples.size()), false, std::nullopt);
              // Periods are merged before they are added up, so time covered by two overlapping
              // samples is counted once.
              const double total = SMQueryUtilities::totalDurationFromCoalescedDateIntervals(
                  SMQueryUtilities::coalesceTimePeriodsFromSamples(samples, start, end));
              // A total of 0 is treated as no data.
              finish(total > 0 ? std::optional<double>(total) : std::nullopt, false, std::nullopt);
            }));
      })});
  return operation;
}

QMDataProviderValueRef QMDayOfMostRecentSampleDataProvider::currentValue() { return valueOf(value()); }

std::shared_ptr<SMHealthQueryFetchOperation> QMSleepCurrentValueDataProvider::fetchOperationWithCompletion(
    FetchCompletion completion) {
  auto profile = this->profile();
  if (!profile) return nullptr;
  auto operation = std::make_shared<SMHealthQueryFetchOperation>(profile->healthStore(), std::move(completion));
  std::weak_ptr<SMHealthQueryFetchOperation> weak = operation;
  std::weak_ptr<QMProfileServices> weakProfile = profile;
  // Samples with category value 2 are left out of the search, so they cannot decide which night is
  // shown.
  SMPredicate notAwake;
  notAwake.categoryValue = 2;
  notAwake.categoryComparison = platform::health::SMComparison::NotEqual;
  const double end = profile->dateCache().endOfRollingDay(SMCalendarDateTransform::Preceding6PM);
  operation->setQueries({mostRecentStartingBefore(
      "SleepAnalysis", notAwake, end, [weak, weakProfile](std::optional<SMSample> recent, std::optional<Error> e) {
        auto op = weak.lock();
        if (!op) return;
        if (e) return op->completedWithResults({}, e);
        if (!recent)
          return op->completedWithResults(QMDataProviderValueRef(std::make_shared<QMDataProviderNoDataCurrentValue>()),
                                          std::nullopt);
        // The start of the sample picks the night, to match the cut-off on starts: one that begins
        // at 23:00 on Monday belongs to the night from 6 PM Monday to 6 PM Tuesday.
        const double night = SMCalendar::startOfRollingDayForDate(recent->startDate, SMCalendarDateTransform::Preceding6PM);
        auto profile = weakProfile.lock();
        if (!profile) return op->completedWithResults({}, std::nullopt);
        // The end is found by adding a calendar day, not a fixed 24 hours, so the night also ends
        // at the right hour when the clocks change. The handler holds the operation strongly, as
        // nothing else here ties it to this second query.
        profile->healthStore()->executeQuery(SMQueryUtilities::sleepQuery(
            {night, SMCalendar::addDays(night, 1)},
            [op](std::vector<platform::health::SMSleepQueryResult> results, std::optional<Error> error) {
              if (error) return op->completedWithResults({}, error);
              std::optional<platform::health::SMSleepQueryResult> first;
              // Only the first result is used; with none, the empty optional goes on and the
              // value's own factory decides what to show.
              if (!results.empty()) first = results.front();
              op->completedWithResults(QMSleepDataProviderCurrentValue::dataProviderValueWithSleepQueryResult(first),
                                       std::nullopt);
            }));
      })});
  return operation;
}

// Null before a fetch has delivered a value and after one that completed with an error.
QMDataProviderValueRef QMSleepCurrentValueDataProvider::currentValue() { return valueOf(value()); }

}  // namespace viduva

/*
 * Reads daily activity summaries from the health store and serves them as lists and chart points
 * for time scopes 0 (year) to 3 (day), with hourly summaries read separately in fixed-length
 * pages. A request answers from the caches; when the data is absent it returns nullopt, starts a
 * read unless one is running or backing off, and observers are told later so that they ask again.
 * Changes of date, energy unit or stored samples drop the affected caches and tell the observers.
 * Answers to reads cross to the main queue before they touch the caches, which have no lock, so
 * requests belong on that queue too. Generations (for days) and tokens (for hourly pages) keep an
 * answer that was overtaken by a change out of the caches.
 */
#include "apps/Viduva/Models/QMPortraitActivitySummaryChartDataProvider.h"

#include <algorithm>
#include <any>
#include <cmath>

#include "apps/Viduva/Models/Data/QMDateRanges.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMFetchOperation.h"
#include "platform/log/Log.h"

namespace viduva {

namespace health = platform::health;
namespace healthui = platform::healthui;
using platform::dispatch::Queue;
using healthui::SMCalendar;
using healthui::SMCalendarDateTransform;

namespace {

platform::log::Logger& activitySummaryLog() { return platform::log::Logger::get("com.orvek.Viduva", "activity"); }

// Reads in one run of tries: fetch(3), fetch(2) and fetch(1) each query the store, and fetch(0)
// queries nothing but starts the long back-off.
constexpr int kFetchTries = 3;

}  // namespace

// Pages are counted from the reference date in steps of kQMHourlyPageSeconds. submitHourlyQuery()
// does the reverse to find a page's first instant, so both must use the same origin and length or
// pages are stored under the wrong hours.
std::int64_t QMHourlyActivityPageNumber(double unixTime) {
  const double since = std::floor(unixTime - kQMReferenceDate);
  return static_cast<std::int64_t>(since / kQMHourlyPageSeconds);
}

// Takes the values as they are to be drawn, with no unit conversion. Six plain doubles follow x,
// each value before its goal, so a swapped pair would compile unnoticed.
QMActivitySummaryChartPointSet QMActivitySummaryChartPointSet::make(double x, double move, double moveGoal, double exercise,
                                                                     double exerciseGoal, double standHours,
                                                                     double standHoursGoal) {
  QMActivitySummaryChartPointSet out;
  out.x = x;
  out.activeEnergyBurnedChartPoint = QMChartPointNumeric::chartPointWithXValue(x, move);
  out.activeEnergyGoalChartPoint = QMChartPointNumeric::chartPointWithXValue(x, moveGoal);
  out.exerciseTimeChartPoint = QMChartPointNumeric::chartPointWithXValue(x, exercise);
  out.exerciseTimeGoalChartPoint = QMChartPointNumeric::chartPointWithXValue(x, exerciseGoal);
  out.standHoursChartPoint = QMChartPointNumeric::chartPointWithXValue(x, standHours);
  out.standHoursGoalChartPoint = QMChartPointNumeric::chartPointWithXValue(x, standHoursGoal);
  return out;
}

// Uses the energies just as the summary stores them; the provider's pointSet() is the variant that
// converts them to the preferred unit first.
QMActivitySummaryChartPointSet QMActivitySummaryChartPointSet::make(double x, const health::SMActivitySummary& s) {
  return make(x, s.activeEnergy, s.activeEnergyGoal, s.exerciseMinutes, s.exerciseGoal, s.standHours, s.standGoal);
}

// Groups neighbouring days by calendar month and averages each group. The days must come in
// ascending order, as partition() sorts them, since a month that reappears after another one would
// open a second group. No days give no months.
std::vector<QMMonthActivitySummary> QMMonthActivitySummaries(const std::vector<health::SMActivitySummary>& days,
                                                             const std::string& zone) {
  std::vector<QMMonthActivitySummary> out;
  int lastKey = -1;
  double count = 0;
  for (const auto& day : days) {
    const double date = health::SMStartOfCacheIndex(day.cacheIndex, zone);
    // The same month of another year (after a gap of whole years) is a group of its own.
    const int key = SMCalendar::year(date) * 12 + SMCalendar::month(date);
    if (key != lastKey) {
      if (!out.empty()) out.back().groupEnd = date;
      QMMonthActivitySummary m;
      // groupStart is the first day that has a summary, which may be later than the first of the
      // month; the summary's own cacheIndex below is that of the month's first day.
      m.groupStart = m.groupEnd = date;
      m.summary = day;
      m.summary.cacheIndex = health::SMCacheIndexForDate(SMCalendar::startOfMonth(date), zone);
      // The copy of the first day supplied the other fields. Its measured values are zeroed
      // because that day is averaged in below like the rest; steps are not averaged and stay 0.
      m.summary.activeEnergy = m.summary.exerciseMinutes = m.summary.standHours = m.summary.steps = 0;
      out.push_back(m);
      count = 0;
      lastKey = key;
    }
    auto& m = out.back();
    count += 1;
    m.groupEnd = date;
    // Running mean: days of 300, 500 and 400 give 300, then 300 + 200/2 = 400, then 400 + 0/3 =
    // 400. Days without a summary are not counted, so gaps in the month do not lower the average.
    m.summary.activeEnergy += (day.activeEnergy - m.summary.activeEnergy) / count;
    m.summary.exerciseMinutes += (day.exerciseMinutes - m.summary.exerciseMinutes) / count;
    m.summary.standHours += (day.standHours - m.summary.standHours) / count;
    // Goals are not averaged: the last day of the group wins, so a month shows the goal in force
    // at its end.
    m.summary.activeEnergyGoal = day.activeEnergyGoal;
    m.summary.exerciseGoal = day.exerciseGoal;
    m.summary.standGoal = day.standGoal;
  }
  return out;
}

// Walks the hours once with one cursor per kind of data, merging three lists into one item per
// hour. Each list must be in ascending time order, and its entries must start exactly on start
// plus a multiple of 3600 seconds, since matching is by equality.
std::vector<QMHourlyActivitySummary> QMHourlySummariesFromStatistics(double start, double end, const std::string& zone,
                                                                     const health::SMHourlyActivityStatistics& data,
                                                                     const std::vector<health::SMActivitySummary>& days) {
  std::vector<QMHourlyActivitySummary> out;
  std::size_t mi = 0, ei = 0, si = 0;
  // A statistic that lies before the hour of the walk can never be taken: pass over it
  // rather than let it hold its cursor (and every later hour of its kind) back.
  auto take = [](const std::vector<health::SMStatistics>& list, std::size_t& i, double hour) -> std::optional<double> {
    while (i < list.size() && list[i].startDate < hour) ++i;
    // A statistic without a sum counts as 0, not as absent, so its hour still gets an item.
    if (i < list.size() && list[i].startDate == hour) return list[i++].sum.value_or(0);
    return std::nullopt;
  };
  // `end` is included, which is why the caller passes one second less than the page's end: from 0
  // to 7199 this visits 0 and 3600, while 7200 would add the next page's first hour.
  for (double hour = start; hour <= end; hour += 3600) {
    const auto move = take(data.move, mi, hour);
    const auto exercise = take(data.exercise, ei, hour);
    std::optional<double> stand;
    while (si < data.stand.size() && data.stand[si].timeStamp < hour) ++si;
    // State 0 is an hour stood and gives 1; another state gives 0, which is still a value and
    // keeps the hour in the list.
    if (si < data.stand.size() && data.stand[si].timeStamp == hour) stand = data.stand[si++].state == 0 ? 1.0 : 0.0;
    // An hour with no data of any kind is left out, so the result can have gaps and must not be
    // indexed by hour.
    if (!move && !exercise && !stand) continue;
    // The goals in force on the hour's day.
    const health::SMActivitySummary* day = nullptr;
    // The hour's day is found in the same zone as the summaries' cache indexes. If no day matches,
    // the move and exercise goals stay unset.
    const auto index = health::SMCacheIndexForDate(hour, zone);
    for (const auto& d : days)
      if (d.cacheIndex == index) day = &d;
    QMHourlyActivitySummary h;
    h.hourStart = hour;
    if (exercise) {
      h.exerciseTime = exercise;
      if (day) h.exerciseTimeGoal = day->exerciseGoal;
    }
    if (move) {
      h.activeEnergy = move;
      if (day) h.activeEnergyGoal = day->activeEnergyGoal;
    }
    if (stand) {
      h.standHours = stand;
      // Without a matching day, or with a stand goal of zero or less, the goal falls back to 1.
      h.standHoursGoal = day && day->standGoal > 0 ? day->standGoal : 1.0;
    }
    out.push_back(h);
  }
  return out;
}

std::shared_ptr<QMPortraitActivitySummaryChartDataProvider> QMPortraitActivitySummaryChartDataProvider::create(
    std::shared_ptr<QMProfileServices> profile) {
  // Registration is a second step because weak_from_this() is empty until a shared_ptr owns the
  // object; called from the constructor, start() would register nothing usable.
  std::shared_ptr<QMPortraitActivitySummaryChartDataProvider> p(new QMPortraitActivitySummaryChartDataProvider(profile));
  p->start();
  return p;
}

// The profile is held weakly, so each use has to lock it and cope with its absence. The zone is
// kept as a copy so that cache indexes are made and read back in one zone until
// dateCacheDidUpdate() replaces it.
QMPortraitActivitySummaryChartDataProvider::QMPortraitActivitySummaryChartDataProvider(std::shared_ptr<QMProfileServices> profile)
    : profile_(profile), zone_(SMCalendar::timeZoneName()) {}

// Registers for changes but reads no summaries for the caches: the first request does that through
// missing().
void QMPortraitActivitySummaryChartDataProvider::start() {
  auto profile = profile_.lock();
  if (!profile) return;
  profile->dateCache().addObserver(weak_from_this());
  profile->unitController().addObserver(weak_from_this());
  setUpActivitySummaryChangeObserver();
}

QMPortraitActivitySummaryChartDataProvider::~QMPortraitActivitySummaryChartDataProvider() { stopActivitySummaryChangeObserver(); }

// Expired entries are swept here, and an observer that is already listed is not added again, so
// one change does not reach it twice.
void QMPortraitActivitySummaryChartDataProvider::addObserver(std::weak_ptr<QMActivitySummaryDataProviderObserver> observer) {
  std::erase_if(observers_, [](const auto& w) { return w.expired(); });
  auto o = observer.lock();
  if (!o) return;
  for (const auto& w : observers_)
    if (w.lock() == o) return;
  observers_.push_back(std::move(observer));
}

void QMPortraitActivitySummaryChartDataProvider::removeObserver(const QMActivitySummaryDataProviderObserver* observer) {
  // Entries that no longer lock go as well. That also covers an observer removing itself from its
  // destructor, when its weak pointer has already expired.
  std::erase_if(observers_, [observer](const auto& w) {
    auto o = w.lock();
    return !o || o.get() == observer;
  });
}

void QMPortraitActivitySummaryChartDataProvider::tellObservers() {
  // Walks a copy because an observer may add or remove observers while it is told, which would
  // invalidate the iteration. One removed during the round can still be told once if it is alive.
  auto keep = observers_;
  for (const auto& w : keep)
    if (auto o = w.lock()) o->activitySummaryDataProviderDidUpdateActivitySummaries(*this);
}

// More than a test: an absent scope also starts a run of reads, unless one is running or its
// back-off has not passed. partition() fills all four scopes together, so one read serves them
// all.
bool QMPortraitActivitySummaryChartDataProvider::missing(std::int64_t scope) {
  // Only the year to the day scopes are ever filled: any other scope would start a
  // five-year read at every request and never be answered by it.
  if (scope < 0 || scope > 3) return true;
  if (summaries_.count(scope) && points_.count(scope)) return false;
  if (!fetching_ && !waitingToRetry_) fetch(kFetchTries);
  return true;
}

// nullopt means not read yet, ask again when told; an empty list means the read found no days for
// this scope.
std::optional<std::vector<health::SMActivitySummary>> QMPortraitActivitySummaryChartDataProvider::activitySummariesForTimeScope(
    std::int64_t scope) {
  if (missing(scope)) return std::nullopt;
  return summaries_[scope];
}

std::optional<std::vector<QMActivitySummaryChartPointSet>>
QMPortraitActivitySummaryChartDataProvider::activitySummaryChartPointsForTimeScope(std::int64_t scope) {
  if (missing(scope)) return std::nullopt;
  return points_[scope];
}

// Relies on the ascending order partition() gives scope 0. The last entry is the newest day that
// has a summary, which need not be today.
std::optional<health::SMActivitySummary> QMPortraitActivitySummaryChartDataProvider::latestActivitySummary() {
  auto all = activitySummariesForTimeScope(0);
  if (!all || all->empty()) return std::nullopt;
  return all->back();
}

// One try of a run, with `budget` the tries left including this one. A failure calls it again with
// one less after a pause; success ends in partition(), which tells the observers.
void QMPortraitActivitySummaryChartDataProvider::fetch(int budget) {
  if (budget == 0) {
    activitySummaryLog().log("%@: Reached max retry count for Activity Summary. Aborting", "QMPortraitActivitySummaryChartDataProvider");
    fetching_ = false;
    outstanding_.reset();
    // The next run of tries waits its back-off, so that observers asking again do not
    // hammer a failing store; they are told when it may be asked again.
    retryDelay_ = retryDelay_ == 0 ? kQMFirstRetryDelay : std::min(kQMLongestRetryDelay, retryDelay_ * 2);
    waitingToRetry_ = true;
    std::weak_ptr<QMPortraitActivitySummaryChartDataProvider> weak = weak_from_this();
    // Telling the observers is what restarts reading: they ask again, missing() finds the flag
    // cleared and begins a new run. Successive failed runs wait the first delay, then 2 and 4
    // times it, up to the longest delay, until a read succeeds.
    Queue::main()->after(retryDelay_, [weak] {
      auto self = weak.lock();
      if (!self || !self->waitingToRetry_) return;
      self->waitingToRetry_ = false;
      self->tellObservers();
    });
    return;
  }
  auto profile = profile_.lock();
  if (!profile) return;
  fetching_ = true;
  ++fetches_;
  // Remembered so the answer can be compared with the count at arrival; clearCaches() raises the
  // count, which marks a read begun earlier as stale.
  const std::uint64_t generation = generation_;
  std::weak_ptr<QMPortraitActivitySummaryChartDataProvider> weak = weak_from_this();
  auto operation = std::make_shared<healthui::SMHealthQueryFetchOperation>(
      profile->healthStore(),
      [weak, budget, generation](healthui::SMHealthQueryFetchOperation&, std::any results, std::optional<platform::Error> error) {
        Queue::main()->async([weak, budget, generation, results = std::move(results), error] {
          auto self = weak.lock();
          if (!self) return;
          self->fetching_ = false;
          self->outstanding_.reset();
          if (error) {
            activitySummaryLog().error("%@: Received error fetching activity summaries %@", "QMPortraitActivitySummaryChartDataProvider",
                        *error);
            // Tried again after a pause, not at once against a store that just failed.
            self->fetching_ = true;
            // fetching_ remains true during the pause so that a request does not start a second
            // run beside this one. It is cleared just before the retry because fetch() may return
            // early when the profile is gone, and a flag left set would block later reads.
            Queue::main()->after(kQMFirstRetryDelay, [weak, budget] {
              if (auto s = weak.lock()) {
                s->fetching_ = false;
                s->fetch(budget - 1);
              }
            });
            return;
          }
          // Cleared while the read ran: its answer may predate the change.
          if (generation != self->generation_) return self->tellObservers();
          self->retryDelay_ = 0;
          // The cast throws on another type, so it must name exactly the vector that the query's
          // handler below wraps.
          auto summaries = std::any_cast<std::vector<health::SMActivitySummary>>(results);
          self->partition(std::move(summaries));
        });
      });
  // The end is exclusive, so one second is taken off to stay within the last day. With a last day
  // of 20 March 2025, going back 60 months gives 20 March 2020 and the read starts at 1 March
  // 2020, so the oldest month is read from its first day.
  const double endOfToday = profile->dateCache().endOfRollingDay(SMCalendarDateTransform::None);
  const double from = SMCalendar::startOfMonth(SMCalendar::addMonths(endOfToday - 1, -60));
  // The operation is given the query, and the query's handler needs the operation. A strong
  // pointer in the handler could make the two keep each other alive.
  std::weak_ptr<healthui::SMHealthQueryFetchOperation> weakOperation = operation;
  auto query = std::make_shared<health::SMActivitySummaryQuery>(
      health::SMCacheIndexForDate(from, zone_), health::SMCacheIndexForDate(endOfToday - 1, zone_), zone_,
      [weakOperation](health::SMActivitySummaryQuery&, std::vector<health::SMActivitySummary> s, std::optional<platform::Error> e) {
        if (auto op = weakOperation.lock()) op->completedWithResults(std::any(std::move(s)), e);
      });
  operation->setQueries({query});
  outstanding_ = operation;
  operation->setClientPriority(1);
  operation->setOperationPriority(1);
  healthui::SMOutstandingFetchOperationManager::sharedOperationManager().addFetchOperation(operation);
}

// Falls back to the value in kcal when the profile or the display type is missing. Callers also
// use energy(1) as a scale factor, which holds as long as the conversion is a pure multiplication.
double QMPortraitActivitySummaryChartDataProvider::energy(double kcal) const {
  auto profile = profile_.lock();
  const auto type = healthui::SMDisplayTypeController::shared().displayTypeForSampleType(health::kSMActiveEnergyType);
  if (!profile || !type) return kcal;
  return profile->unitController().valueInPreferredUnit(*type, kcal);
}

QMActivitySummaryChartPointSet QMPortraitActivitySummaryChartDataProvider::pointSet(const health::SMActivitySummary& s,
                                                                                     double x) const {
  return QMActivitySummaryChartPointSet::make(x, energy(s.activeEnergy), energy(s.activeEnergyGoal), s.exerciseMinutes,
                                              s.exerciseGoal, s.standHours, s.standGoal);
}

// Turns one complete read into the lists and points of all four scopes, then tells the observers.
// Scope 0 pairs a list of days with points of monthly averages, so its two results differ in
// length; in the other scopes list and points match one to one.
void QMPortraitActivitySummaryChartDataProvider::partition(std::vector<health::SMActivitySummary> all) {
  auto profile = profile_.lock();
  if (!profile) return;
  // The month grouping, the early break below and latestActivitySummary() all depend on this
  // order.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.cacheIndex < b.cacheIndex; });
  std::vector<QMActivitySummaryChartPointSet> year;
  for (const auto& m : QMMonthActivitySummaries(all, zone_)) {
    const double month = SMCalendar::startOfMonth(m.groupEnd);
    year.push_back(pointSet(m.summary, SMCalendar::addDays(month, 14)));
  }
  const auto monthRange = QMGenerateDateRangeForCharts(profile->dateCache(), 1, SMCalendarDateTransform::None);
  const auto weekRange = QMGenerateDateRangeForCharts(profile->dateCache(), 2, SMCalendarDateTransform::None);
  const auto dayRange = QMGenerateDateRangeForCharts(profile->dateCache(), 3, SMCalendarDateTransform::None);
  std::map<std::int64_t, std::vector<health::SMActivitySummary>> lists;
  std::map<std::int64_t, std::vector<QMActivitySummaryChartPointSet>> sets;
  for (const auto& s : all) {
    const double date = health::SMStartOfCacheIndex(s.cacheIndex, zone_);
    // The days are sorted, so the first one at or past the end of the month range ends the loop.
    // Later days remain in scope 0.
    if (monthRange.maxValue && date >= *monthRange.maxValue) break;
    const double end = health::SMStartOfCacheIndex(s.cacheIndex + 1, zone_);
    // The middle is taken between this day's start and the next one's, not as a fixed 12 hours: a
    // day of 23 hours gets its point 11.5 hours after its start.
    const auto set = pointSet(s, date + (end - date) / 2);
    // The ranges overlap, so one day may enter several lists. Per scope just the lower bound is
    // tested; the upper limit is the month range's, applied above.
    const std::pair<std::int64_t, const QMValueRange*> scopes[] = {{3, &dayRange}, {2, &weekRange}, {1, &monthRange}};
    for (const auto& [scope, range] : scopes)
      if (range->minValue && date >= *range->minValue) {
        lists[scope].push_back(s);
        sets[scope].push_back(set);
      }
  }
  // Moved only now because the loop above still reads `all`.
  summaries_[0] = std::move(all);
  points_[0] = std::move(year);
  // Indexing creates an empty list for a scope that had no days. Without that entry missing()
  // would call the scope absent, and each round of telling and asking would start another read.
  for (std::int64_t scope = 1; scope <= 3; ++scope) {
    summaries_[scope] = std::move(lists[scope]);
    points_[scope] = std::move(sets[scope]);
  }
  tellObservers();
}

// Does not stop a read in flight; the raised generation makes its answer be dropped. Callers must
// tell the observers afterwards, since nothing is read again until someone asks.
void QMPortraitActivitySummaryChartDataProvider::clearCaches() {
  summaries_.clear();
  points_.clear();
  ++generation_;
}

void QMPortraitActivitySummaryChartDataProvider::clearHourlyPages() {
  // Loaded and loading pages go: the next request reads them again, and an answer still
  // in flight no longer finds its token. A failed page keeps waiting out its back-off.
  std::erase_if(hourly_, [](const auto& entry) { return entry.second.page.has_value(); });
}

// The order matters: the zone is replaced before the observer query is rebuilt, as that computes
// its day indexes from it, and observers are told last so that their new requests find empty
// caches and the new zone.
void QMPortraitActivitySummaryChartDataProvider::dateCacheDidUpdate() {
  clearCaches();
  // The hours were laid out, and given their days' goals, in the zone they were read in.
  clearHourlyPages();
  zone_ = SMCalendar::timeZoneName();
  setUpActivitySummaryChangeObserver();
  tellObservers();
}

void QMPortraitActivitySummaryChartDataProvider::unitPreferencesDidChange(const std::set<std::string>& changed) {
  std::weak_ptr<QMPortraitActivitySummaryChartDataProvider> weak = weak_from_this();
  // An empty set is treated as a change of energy too. The cached points hold converted energies
  // and must be rebuilt; hourly pages hold unconverted ones that are scaled at each request, so
  // they are kept.
  const bool energyChanged = changed.empty() || changed.count(health::kSMActiveEnergyType);
  if (!energyChanged) return;
  Queue::main()->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->clearCaches();
    self->tellObservers();
  });
}

// Replaces the running query, so at most one is active. It serves as a change signal: the
// summaries it delivers are ignored and the caches are filled by fetch(). If the year range has no
// bounds, nothing is observed until the next date change.
void QMPortraitActivitySummaryChartDataProvider::setUpActivitySummaryChangeObserver() {
  stopActivitySummaryChangeObserver();
  auto profile = profile_.lock();
  if (!profile) return;
  const auto year = QMGenerateDateRangeForCharts(profile->dateCache(), 0, SMCalendarDateTransform::None);
  if (!year.minValue || !year.maxValue) return;
  std::weak_ptr<QMPortraitActivitySummaryChartDataProvider> weak = weak_from_this();
  observerQuery_ = std::make_shared<health::SMActivitySummaryQuery>(
      health::SMCacheIndexForDate(*year.minValue, zone_), health::SMCacheIndexForDate(*year.maxValue - 1, zone_), zone_,
      [](health::SMActivitySummaryQuery&, std::vector<health::SMActivitySummary>, std::optional<platform::Error>) {});
  observerQuery_->setUpdateHandler(
      [weak](health::SMActivitySummaryQuery&, std::vector<health::SMActivitySummary>, std::optional<platform::Error>) {
        Queue::main()->async([weak] {
          auto self = weak.lock();
          if (!self) return;
          self->clearCaches();
          // A sample added or deleted changes the hours it falls in as much as its day.
          self->clearHourlyPages();
          self->tellObservers();
        });
      });
  profile->healthStore()->executeQuery(observerQuery_);
}

// May be called with no query running. When the profile has already gone there is no store to
// tell, and just the reference is dropped.
void QMPortraitActivitySummaryChartDataProvider::stopActivitySummaryChangeObserver() {
  if (!observerQuery_) return;
  if (auto profile = profile_.lock()) profile->healthStore()->stopQuery(observerQuery_);
  observerQuery_.reset();
}

std::optional<std::vector<QMActivityPeriodSummary>> QMPortraitActivitySummaryChartDataProvider::activitySummariesForDateRange(
    double start, double end, std::int64_t scope) {
  auto period = [](const health::SMActivitySummary& s, double from, double to, double energyScale) {
    QMActivityPeriodSummary p;
    p.start = from, p.end = to;
    p.activeEnergy = s.activeEnergy * energyScale, p.activeEnergyGoal = s.activeEnergyGoal * energyScale;
    p.exerciseTime = s.exerciseMinutes, p.exerciseTimeGoal = s.exerciseGoal;
    p.standHours = s.standHours, p.standHoursGoal = s.standGoal;
    return p;
  };
  const double scale = energy(1);
  // Days are picked from the scope 0 list, which holds all the days read, so a chart scrolled back
  // past the current week or month still gets its values. A day that starts exactly at `end` is
  // included.
  if (scope == 1 || scope == 2) {
    auto all = activitySummariesForTimeScope(0);
    if (!all) return std::nullopt;
    std::vector<QMActivityPeriodSummary> out;
    for (const auto& s : *all) {
      const double date = health::SMStartOfCacheIndex(s.cacheIndex, zone_);
      if (date >= start && date <= end) out.push_back(period(s, date, health::SMStartOfCacheIndex(s.cacheIndex + 1, zone_), scale));
    }
    return out;
  }
  if (scope == 0) {
    auto all = activitySummariesForTimeScope(0);
    if (!all) return std::nullopt;
    std::vector<QMActivityPeriodSummary> out;
    // A month that touches the range is returned whole: both its bounds and its averages cover the
    // calendar month, not just the part inside the range.
    for (const auto& m : QMMonthActivitySummaries(*all, zone_)) {
      if (m.groupEnd < start || end < m.groupStart) continue;
      const double month = SMCalendar::startOfMonth(m.groupStart);
      out.push_back(period(m.summary, month, SMCalendar::addMonths(month, 1), scale));
    }
    return out;
  }
  if (scope == 3) return hourActivitySummariesForDateRange(start, end);
  return std::nullopt;
}

// An hourly_ entry has three states: a page without items is loading, a page with items is loaded,
// and no page at all means it failed and is waiting out its back-off. One page that is not loaded
// makes the whole answer nullopt, even if the others are there.
std::optional<std::vector<QMActivityPeriodSummary>> QMPortraitActivitySummaryChartDataProvider::hourActivitySummariesForDateRange(
    double start, double end) {
  std::vector<QMActivityPeriodSummary> out;
  const double scale = energy(1);
  // The range ends before `end`: a range up to a page's first instant needs no more of it.
  const auto last = QMHourlyActivityPageNumber(end > start ? std::nextafter(end, start) : end);
  for (auto p = QMHourlyActivityPageNumber(start); p <= last; ++p) {
    auto it = hourly_.find(p);
    if (it == hourly_.end()) {
      // Only the first missing page: the next follows when the observers ask again.
      submitHourlyQuery(p);
      return std::nullopt;
    }
    if (!it->second.page || !it->second.page->activitySummaryItems) return std::nullopt;
    for (const auto& h : *it->second.page->activitySummaryItems) {
      // Pages usually reach beyond the range, so hours are filtered here. The end is exclusive,
      // unlike in the day scopes.
      if (h.hourStart < start || h.hourStart >= end) continue;
      QMActivityPeriodSummary s;
      s.start = h.hourStart, s.end = h.hourStart + 3600, s.hourly = true;
      if (h.activeEnergy) s.activeEnergy = *h.activeEnergy * scale;
      if (h.activeEnergyGoal) s.activeEnergyGoal = *h.activeEnergyGoal * scale;
      s.exerciseTime = h.exerciseTime, s.exerciseTimeGoal = h.exerciseTimeGoal;
      s.standHours = h.standHours, s.standHoursGoal = h.standHoursGoal;
      out.push_back(s);
    }
  }
  return out;
}

// Reads one page in two steps, the hourly statistics and then the summaries of its days for their
// goals. A page that already has an entry, even a failed one, is not asked for again.
void QMPortraitActivitySummaryChartDataProvider::submitHourlyQuery(std::int64_t page) {
  auto profile = profile_.lock();
  if (!profile || hourly_.count(page)) return;
  // The answer and the timeout both carry this token, so they act only while the entry is still
  // the one created here.
  const std::uint64_t token = ++nextToken_;
  auto& state = hourly_[page];
  state.page = QMHourlyActivitySummaryPage{};
  state.token = token;
  // The entry is new, so the wait reached by earlier failures is brought back; otherwise a page
  // that keeps failing would start from the first delay each time.
  if (auto b = backoffs_.find(page); b != backoffs_.end()) state.backoff = b->second;
  ++pagesSubmitted_;
  const double start = kQMReferenceDate + static_cast<double>(page) * kQMHourlyPageSeconds;
  const double end = start + kQMHourlyPageSeconds;
  std::weak_ptr<QMPortraitActivitySummaryChartDataProvider> weak = weak_from_this();
  auto arrive = [weak, page, token](std::optional<std::vector<QMHourlyActivitySummary>> items, std::optional<platform::Error> e) {
    Queue::main()->async([weak, page, token, items = std::move(items), e]() mutable {
      if (auto self = weak.lock()) self->hourlyPageDataArrived(page, token, std::move(items), e);
    });
  };
  std::weak_ptr<health::SMHealthStore> weakStore = profile->healthStore();
  // Copied for the handlers, so both steps use the zone the page was asked in even if zone_
  // changes meanwhile.
  const std::string zone = zone_;
  health::SMFetchHourlyActivityStatistics(
      *profile->healthStore(), start, end, zone,
      [arrive, weakStore, start, end, zone](std::optional<health::SMHourlyActivityStatistics> data, std::optional<platform::Error> e) {
        auto store = weakStore.lock();
        if (!data || !store) return arrive(std::nullopt, e);
        auto goals = std::make_shared<health::SMActivitySummaryQuery>(
            health::SMCacheIndexForDate(start, zone), health::SMCacheIndexForDate(end - 1, zone), zone,
            [arrive, data = std::move(*data), start, end, zone](health::SMActivitySummaryQuery&,
                                                                std::vector<health::SMActivitySummary> days,
                                                                std::optional<platform::Error> error) {
              // No day summaries counts as a failure even if hourly statistics came, and it can
              // arrive without an error.
              if (days.empty()) return arrive(std::nullopt, error);
              arrive(QMHourlySummariesFromStatistics(start, end - 1, zone, data, days), error);
            });
        store->executeQuery(goals);
      });
  // A page that never answers is given up as failed rather than left loading for ever.
  Queue::main()->after(kQMHourlyPageTimeout, [weak, page, token] {
    auto self = weak.lock();
    if (!self) return;
    // Nothing to do if the page was cleared, asked for again, has failed already or is loaded.
    auto it = self->hourly_.find(page);
    if (it == self->hourly_.end() || it->second.token != token || !it->second.page || it->second.page->activitySummaryItems)
      return;
    activitySummaryLog().error("%@: Hourly activity page %lld did not answer", "QMPortraitActivitySummaryChartDataProvider",
                static_cast<long long>(page));
    self->hourlyPageFailed(page);
  });
}

void QMPortraitActivitySummaryChartDataProvider::hourlyPageDataArrived(std::int64_t page, std::uint64_t token,
                                                                       std::optional<std::vector<QMHourlyActivitySummary>> items,
                                                                       std::optional<platform::Error> error) {
  auto it = hourly_.find(page);
  // A late answer of a page given up (or asked again since) changes nothing.
  if (it == hourly_.end() || it->second.token != token || !it->second.page) return;
  // Items decide: they are accepted even when an error comes with them, and an empty list is a
  // loaded page without activity. Success also forgets the page's earlier back-off.
  if (items) {
    it->second.page->activitySummaryItems = std::move(items);
    it->second.backoff = 0;
    backoffs_.erase(page);
    tellObservers();
    return;
  }
  if (error)
    activitySummaryLog().error("%@: Received error fetching hourly activity summaries %@", "QMPortraitActivitySummaryChartDataProvider", *error);
  else
    activitySummaryLog().error("%@: Received error fetching hourly activity summaries %@", "QMPortraitActivitySummaryChartDataProvider",
                "no summaries");
  hourlyPageFailed(page);
}

// Reached from a failed answer and from the timeout. Dropping the page marks the entry as failed,
// and the new token turns away a late answer to the old query.
void QMPortraitActivitySummaryChartDataProvider::hourlyPageFailed(std::int64_t page) {
  auto& state = hourly_[page];
  state.page.reset();
  state.backoff = state.backoff == 0 ? kQMFirstRetryDelay : std::min(kQMLongestRetryDelay, state.backoff * 2);
  const std::uint64_t token = ++nextToken_;
  state.token = token;
  std::weak_ptr<QMPortraitActivitySummaryChartDataProvider> weak = weak_from_this();
  // The page may be asked for again once its back-off has passed; until then a request
  // answers absent without a query, so observers asking again do not loop.
  Queue::main()->after(state.backoff, [weak, page, token] {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->hourly_.find(page);
    if (it == self->hourly_.end() || it->second.token != token) return;
    // Read before the entry is erased, then stored in backoffs_. Erasing lets the next request
    // submit the page again, and the saved value makes another failure wait twice as long, up to
    // the longest delay.
    const double backoff = it->second.backoff;
    self->hourly_.erase(it);
    self->backoffs_[page] = backoff;
    self->tellObservers();
  });
  tellObservers();
}

}  // namespace viduva

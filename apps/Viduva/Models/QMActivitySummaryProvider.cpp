/*
 * Keeps one long-running query over the 366 days that end today and answers every scope from the
 * summaries it last delivered. Each answer is moved to the main queue, sorted by cache index and
 * stored whole; then the change handlers run, and the getters read the stored vector without
 * querying again. start must run before anything arrives, and dayMayHaveChanged has no effect
 * until it has. The range getters work with day start times in seconds, derived from cache indices
 * in the calendar's current time zone.
 */
#include "apps/Viduva/Models/QMActivitySummaryProvider.h"

#include <algorithm>

#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"

namespace viduva {

namespace health = platform::health;
namespace healthui = platform::healthui;

namespace {

platform::log::Logger& summaryCellsLog() { return platform::log::Logger::get("com.orvek.Viduva", "activity"); }
constexpr std::int64_t kSummaryYearScope = 0, kSummaryDayScope = 3;

}  // namespace

// Shared ownership is required: start takes weak_from_this, which is empty for an object no
// shared_ptr owns, and every answer would then be dropped.
std::shared_ptr<QMActivitySummaryProvider> QMActivitySummaryProvider::create(std::shared_ptr<QMProfileServices> profile) {
  return std::make_shared<QMActivitySummaryProvider>(Private{}, std::move(profile));
}

// Reached even while the query runs, because its handler holds the provider only weakly.
QMActivitySummaryProvider::~QMActivitySummaryProvider() {
  if (query_ && profile_) profile_->healthStore()->stopQuery(query_);
}

double QMActivitySummaryProvider::dateOfIndex(std::int64_t index) const {
  return health::SMStartOfCacheIndex(index, healthui::SMCalendar::timeZoneName());
}

void QMActivitySummaryProvider::start() {
  // A second call leaves the running query alone, so dayMayHaveChanged has to clear query_ before
  // it calls here.
  if (query_) return;
  const std::string zone = healthui::SMCalendar::timeZoneName();
  // Set before the query is built, since both ends of its range are counted from this index.
  todayIndex_ = health::SMCacheIndexForDate(profile_->dateCache().startOfRollingDay(healthui::SMCalendarDateTransform::None), zone);
  // The provider holds the query and the query holds the handler; a strong pointer here would
  // close a cycle and the destructor would never stop the query.
  std::weak_ptr<QMActivitySummaryProvider> weak = weak_from_this();
  auto handler = [weak](health::SMActivitySummaryQuery&, std::vector<health::SMActivitySummary> summaries,
                        std::optional<platform::Error> error) {
    // summaries_, loading_ and handlers_ have no lock, so they are changed on the main queue only.
    // The provider may go before the block runs, hence the lock inside it.
    platform::dispatch::Queue::main()->async([weak, summaries = std::move(summaries), error]() mutable {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        // Keeps what it had; the long-running query answers again after the next change.
        summaryCellsLog().error("The activity summaries could not be read: %{public}@", error->description());
      } else {
        // latestActivitySummary relies on this order: it takes the last element as the newest day.
        std::sort(summaries.begin(), summaries.end(),
                  [](const auto& a, const auto& b) { return a.cacheIndex < b.cacheIndex; });
        self->summaries_ = std::move(summaries);
      }
      // Cleared after a failure too, so a first answer that is an error also ends the loading
      // state.
      self->loading_ = false;
      // Owners gone are dropped; a handler may add another while they run.
      std::erase_if(self->handlers_, [](const auto& h) { return h.first.expired(); });
      // The loop walks a copy, as an addition could reallocate handlers_ under it. A handler added
      // during the run is first called at the next answer.
      auto handlers = self->handlers_;
      // The owner is tested again here because an earlier handler in this same run may have
      // released it.
      for (const auto& [owner, handler] : handlers)
        if (!owner.expired() && handler) handler();
    });
  };
  // Both ends count: with today at index 1000 the range is 635 to 1000, which is 366 days and the
  // same span holdsCacheIndex accepts.
  query_ = std::make_shared<health::SMActivitySummaryQuery>(todayIndex_ - kHeldDays + 1, todayIndex_, zone, handler);
  // Later updates take the same path as the first answer, so each one replaces the whole stored
  // vector rather than merging into it.
  query_->setUpdateHandler(handler);
  profile_->healthStore()->executeQuery(query_);
}

std::optional<health::SMActivitySummary> QMActivitySummaryProvider::activitySummaryForCacheIndex(std::int64_t index) const {
  for (const auto& s : summaries_)
    if (s.cacheIndex == index) return s;
  return std::nullopt;
}

// The handler is not called on registration; whoever registers after an answer reads the present
// state itself. Adding twice for one owner keeps both handlers.
void QMActivitySummaryProvider::addChangeHandler(std::weak_ptr<const void> owner, std::function<void()> handler) {
  handlers_.emplace_back(std::move(owner), std::move(handler));
}

std::shared_ptr<QMActivitySummaryProvider> QMActivitySummaryProvider::sharedProviderForProfile(
    const std::shared_ptr<QMProfileServices>& profile) {
  if (!profile) return nullptr;
  // The container that made `profile` taught its chart data cache to make these.
  return std::dynamic_pointer_cast<QMActivitySummaryProvider>(
      profile->dataCacheController().activitySummaryCellProviderWithProfile(profile));
}

void QMActivitySummaryProvider::dayMayHaveChanged() {
  if (!query_) return;
  const std::string zone = healthui::SMCalendar::timeZoneName();
  const auto today =
      health::SMCacheIndexForDate(profile_->dateCache().startOfRollingDay(healthui::SMCalendarDateTransform::None), zone);
  // Calls within the same day end here and cost no new query.
  if (today == todayIndex_) return;
  profile_->healthStore()->stopQuery(query_);
  // Without this reset, start would return at once and nothing would be queried.
  query_.reset();
  // Until the new year answers, what is held is the old one's.
  loading_ = true;
  // Moves todayIndex_ on while the old summaries stay. After midnight the day scope is therefore
  // empty until the new answer, while wider scopes still show held days.
  start();
}

std::pair<double, double> QMActivitySummaryProvider::dateRangeForTimeScope(std::int64_t scope) const {
  const auto& cache = profile_->dateCache();
  const auto none = healthui::SMCalendarDateTransform::None;
  switch (scope) {
    case 0: return {cache.startOfRollingYear(none), cache.endOfRollingYear(none)};
    case 1: return {cache.startOfRollingMonth(none), cache.endOfRollingMonth(none)};
    case 2: return {cache.startOfRollingWeek(none), cache.endOfRollingWeek(none)};
    // Scope 3 and any value outside 0 to 2 get today's range.
    default: return {cache.startOfRollingDay(none), cache.endOfRollingDay(none)};
  }
}

std::vector<health::SMActivitySummary> QMActivitySummaryProvider::activitySummariesForTimeScope(std::int64_t scope) const {
  std::vector<health::SMActivitySummary> out;
  // Matches today by index, so no date conversion is needed. The result has one element or none as
  // long as the store gives one summary per day.
  if (scope == kSummaryDayScope) {
    for (const auto& s : summaries_)
      if (s.cacheIndex == todayIndex_) out.push_back(s);
    return out;
  }
  const auto [start, end] = dateRangeForTimeScope(scope);
  for (const auto& s : summaries_) {
    const double day = dateOfIndex(s.cacheIndex);
    // The end is exclusive: a day that starts exactly at the end belongs to the next range.
    if (day >= start && day < end) out.push_back(s);
  }
  return out;
}

std::optional<health::SMActivitySummary> QMActivitySummaryProvider::latestActivitySummary() const {
  if (summaries_.empty()) return std::nullopt;
  return summaries_.back();
}

std::vector<QMActivitySummaryChartPointSet> QMActivitySummaryProvider::activitySummaryChartPointsForTimeScope(
    std::int64_t scope) const {
  std::vector<QMActivitySummaryChartPointSet> out;
  const auto days = activitySummariesForTimeScope(scope);
  if (scope == kSummaryYearScope) {
    // One bar per month: the mean of its days, at the middle of the month.
    const std::string zone = healthui::SMCalendar::timeZoneName();
    for (const auto& m : QMMonthActivitySummaries(days, zone)) {
      // Going back to the start of the month means it does not matter which day's index the
      // month's summary carries.
      const double month = healthui::SMCalendar::startOfMonth(dateOfIndex(m.summary.cacheIndex));
      out.push_back(QMActivitySummaryChartPointSet::make((month + healthui::SMCalendar::addMonths(month, 1)) / 2, m.summary));
    }
    return out;
  }
  // The midpoint lies between this day's start and the next one's, not at a fixed twelve hours: a
  // 23-hour day gets its point 11.5 hours in.
  for (const auto& d : days)
    out.push_back(QMActivitySummaryChartPointSet::make((dateOfIndex(d.cacheIndex) + dateOfIndex(d.cacheIndex + 1)) / 2, d));
  return out;
}

}  // namespace viduva

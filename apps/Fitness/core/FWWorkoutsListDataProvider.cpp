/*
 * Keeps a live, newest-first list of health samples of one type and derives from it the month and
 * year groups, statistics, workout kinds and matching activity summaries. An anchored query feeds
 * apply, which merges each change into the list, calls regroup to rebuild the derived tables, and
 * only then notifies observers and handlers. Filter changes go through regroup as well, while the
 * lookup methods just read what it left. Query answers are moved to the main queue before they
 * touch members; there is no lock, so callers belong on that queue too. Deletions go to the store
 * and reach the list only when the query reports them.
 */
#include "apps/Fitness/core/FWWorkoutsListDataProvider.h"

#include <algorithm>
#include <functional>
#include <set>

#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"

namespace fitness {

namespace {
platform::log::Logger& workoutsLog() { return platform::log::Logger::get("com.orvek.healthd", "workouts"); }
}  // namespace

using platform::health::SMAnchoredObjectQuery;
using platform::health::SMSample;

// Nothing is requested here; the lists stay empty until startFetching has run and its first answer
// has been applied.
FWWorkoutsListDataProvider::FWWorkoutsListDataProvider(std::shared_ptr<platform::health::SMHealthStore> store,
                                                       std::string timeZone, std::string type, std::string notification)
    : store_(std::move(store)), timeZone_(std::move(timeZone)), type_(std::move(type)), notification_(std::move(notification)) {}

FWWorkoutsListDataProvider::~FWWorkoutsListDataProvider() { stopFetching(); }

// Does nothing while a query is already held, so repeated calls are harmless. The object must be
// owned by a shared_ptr: otherwise the weak pointer taken here is empty and each answer is
// dropped.
void FWWorkoutsListDataProvider::startFetching() {
  if (query_) return;
  std::weak_ptr<FWWorkoutsListDataProvider> weak = weak_from_this();
  auto deliver = [weak](SMAnchoredObjectQuery& query, std::vector<SMSample> added, std::vector<platform::Uuid> deleted,
                        std::int64_t, std::optional<platform::Error> error) {
    // Holding the query keeps it alive until the queued block runs, so its address can still be
    // compared with query_.
    auto q = query.shared_from_this();
    platform::dispatch::Queue::main()->async([weak, q, added = std::move(added), deleted = std::move(deleted), error]() mutable {
      auto self = weak.lock();
      // The identity check also covers a stop followed by a new start: an answer queued by the old
      // query differs from the new query_ and is ignored. The locked self keeps the provider alive
      // while handlers run.
      if (!self || self->query_ != q) return;  // stopped meanwhile: dropped
      if (error) {
        workoutsLog().error("[FWProvider] The workout query failed: %{public}@", error->description());
        return;
      }
      self->apply(std::move(added), deleted);
    });
  };
  // Each start begins without an anchor, so a restart may deliver samples already held; apply
  // replaces those by uuid instead of duplicating them.
  query_ = std::make_shared<SMAnchoredObjectQuery>(type_, platform::health::SMPredicate{},
                                                   SMAnchoredObjectQuery::kNoAnchor, 0, deliver);
  // The first answer and all later updates take the same path. The handler is set before the query
  // is executed so that no update can come without one.
  query_->setUpdateHandler(deliver);
  store_->executeQuery(query_);
}

// Clears query_, which also makes answers still waiting on the main queue fail their identity
// check. The lists already fetched are kept.
void FWWorkoutsListDataProvider::stopFetching() {
  if (!query_) return;
  store_->stopQuery(query_);
  query_.reset();
}

// Merges one answer. Deletions win over additions: a uuid found in both is removed and not added
// again. All members are brought up to date before anyone is notified, because observers and
// handlers may read the lists at once.
void FWWorkoutsListDataProvider::apply(std::vector<SMSample> added, const std::vector<platform::Uuid>& deleted) {
  // The first answer is processed even when empty, so that listeners learn that loading is over.
  const bool first = !fetched_;
  ++answers_;
  // A resumed query may answer with nothing new: the lists stand, and nobody is told.
  if (!first && added.empty() && deleted.empty()) return;
  std::set<platform::Uuid> gone(deleted.begin(), deleted.end());
  std::vector<platform::Uuid> removed;
  // Collected before the erase, and only for samples held here, so deletions of unknown uuids are
  // not announced.
  for (const SMSample& w : workouts_)
    if (gone.count(w.uuid)) removed.push_back(w.uuid);
  std::set<platform::Uuid> fresh;
  for (const SMSample& s : added) fresh.insert(s.uuid);
  // Samples about to be added are taken out as well, so an updated sample replaces its older copy.
  // With A and B held, B and C added and A deleted, this leaves nothing and the later step adds B
  // and C.
  workouts_.erase(std::remove_if(workouts_.begin(), workouts_.end(),
                                 [&](const SMSample& w) { return gone.count(w.uuid) || fresh.count(w.uuid); }),
                  workouts_.end());
  std::vector<SMSample> arrived;
  for (const SMSample& s : added)
    if (!gone.count(s.uuid)) arrived.push_back(s);
  // Must come before the loop below, which moves the samples out of added.
  fetchActivitySummariesForWorkouts(arrived);
  for (SMSample& s : added)
    if (!gone.count(s.uuid)) workouts_.push_back(std::move(s));
  // The other methods rely on this order. Being stable, the sort leaves samples with equal starts
  // in their previous order, new ones last.
  std::stable_sort(workouts_.begin(), workouts_.end(), [](const SMSample& a, const SMSample& b) { return a.startDate > b.startDate; });
  fetched_ = true;
  // A filter whose kind is gone would leave the list empty: it falls back to every workout.
  const bool filterDropped = !filter_.isEmpty() && std::none_of(workouts_.begin(), workouts_.end(),
                                                                [&](const SMSample& w) { return filter_.matches(w); });
  if (filterDropped) {
    workoutsLog().log("[FWProvider] No %{public}@ workout is left; the filter falls back to all", filter_.identifier());
    // Reset after the log line that still needs the old identifier and before regroup, which reads
    // the filter.
    filter_ = FWWorkoutTypeKey::emptyKey();
  }
  regroup();
  workoutsLog().log("[FWProvider] %{public}zu of %{public}@", workouts_.size(), type_);
  auto& center = platform::ui::NSNotificationCenter::defaultCenter();
  center.postNotificationName(notification_, this);
  for (const platform::Uuid& uuid : removed)
    center.postNotificationName(FitnessWorkoutWasDeletedNotification, this, platform::Dictionary{{"uuid", platform::Value(uuid.string())}});
  if (filterDropped) run(filterHandlers_);
  // The animated handlers run only for later answers that removed nothing from the list; the first
  // load and removals use the plain update handlers.
  if (first || !removed.empty()) run(updateHandlers_);
  else run(animatedHandlers_);
}

// Asks for the summaries of the whole span of days the given workouts cover, in one query. Other
// sample types, an empty list or a missing store ask for nothing.
void FWWorkoutsListDataProvider::fetchActivitySummariesForWorkouts(const std::vector<SMSample>& workouts) {
  if (workouts.empty() || type_ != platform::health::kSMWorkoutType || !store_) return;
  // From the day the earliest starts to the day the one starting last ends.
  const auto first = std::min_element(workouts.begin(), workouts.end(),
                                      [](const SMSample& a, const SMSample& b) { return a.startDate < b.startDate; });
  const auto last = std::max_element(workouts.begin(), workouts.end(),
                                     [](const SMSample& a, const SMSample& b) { return a.startDate < b.startDate; });
  const std::int64_t from = platform::health::SMCacheIndexForDate(first->startDate, timeZone_);
  // The range never runs backwards: should the end fall on an earlier day than the start, it
  // shrinks to the single day from.
  const std::int64_t to = std::max(from, platform::health::SMCacheIndexForDate(last->endDate, timeZone_));
  std::weak_ptr<FWWorkoutsListDataProvider> weak = weak_from_this();
  auto query = std::make_shared<platform::health::SMActivitySummaryQuery>(
      from, to, timeZone_,
      [weak](platform::health::SMActivitySummaryQuery&, std::vector<platform::health::SMActivitySummary> found,
             std::optional<platform::Error>) {
        // Merged on the main queue, one answer after another, so two answers leave both.
        platform::dispatch::Queue::main()->async([weak, found = std::move(found)] {
          auto self = weak.lock();
          if (!self) return;
          // Keyed by day, so a newer summary replaces the older one for the same day and other
          // days stay.
          for (const auto& summary : found) self->summaries_[summary.cacheIndex] = summary;
          std::vector<platform::health::SMActivitySummary> sorted;
          sorted.reserve(self->summaries_.size());
          for (const auto& [index, summary] : self->summaries_) sorted.push_back(summary);
          self->sortedSummaries_ = std::move(sorted);
          // Counts each answer that reaches a living provider, including empty ones.
          ++self->summaryAnswers_;
        });
      });
  store_->executeQuery(query);
}

// Picks the summary of the day in which the workout ends: one running from 23:30 to 00:20 gets
// that of the second day.
std::vector<platform::health::SMActivitySummary> FWWorkoutsListDataProvider::activitySummariesForWorkout(const SMSample& w) const {
  std::vector<platform::health::SMActivitySummary> out;
  for (const auto& summary : sortedSummaries_) {
    const double dayStart = platform::health::SMStartOfCacheIndex(summary.cacheIndex, timeZone_);
    // The day ends where the next index starts, not 24 hours later, so days made shorter or longer
    // by a clock change are measured correctly.
    const double dayEnd = platform::health::SMStartOfCacheIndex(summary.cacheIndex + 1, timeZone_);
    if (dayStart < w.endDate && w.endDate < dayEnd) out.push_back(summary);
  }
  return out;
}

void FWWorkoutsListDataProvider::run(const std::vector<Handler>& handlers) {
  // A handler may add handlers; only those present now run.
  const std::vector<Handler> now = handlers;
  for (const Handler& h : now)
    if (h) h();
}

// Rebuilds the derived tables from scratch, so it must run after each change of workouts_ or
// filter_. Months, years and types come from all workouts, while the monthly lists and the
// statistics totals count only those that match the filter.
void FWWorkoutsListDataProvider::regroup() {
  years_.clear();
  months_.clear();
  monthsByYear_.clear();
  filteredByMonth_.clear();
  monthStatistics_.clear();
  yearStatistics_.clear();
  std::map<FWWorkoutTypeKey, std::size_t> uses;
  const FWMonthCalendar calendar(timeZone_);
  for (const SMSample& w : workouts_) {  // newest first
    // A workout belongs to the month of its start in the provider's time zone: one from 31 January
    // 23:50 to 1 February 00:30 counts for January.
    const FWMonthKey month = calendar.monthOf(w.startDate);
    // Month 0 marks a key that stands for a whole year.
    const FWMonthKey year{month.year, 0};
    if (months_.empty() || months_.back() != month) {
      if (std::find(months_.begin(), months_.end(), month) == months_.end()) months_.push_back(month);
    }
    if (years_.empty() || years_.back() != year) {
      if (std::find(years_.begin(), years_.end(), year) == years_.end()) years_.push_back(year);
    }
    auto& list = monthsByYear_[year];
    if (std::find(list.begin(), list.end(), month) == list.end()) list.push_back(month);
    ++uses[FWWorkoutTypeKey::forWorkout(w)];
    // Creates an empty entry before the filter is applied, so a month whose workouts are all
    // filtered out is still listed, with blank statistics.
    monthStatistics_.try_emplace(month);
    yearStatistics_.try_emplace(year);
    if (!filter_.matches(w)) continue;
    filteredByMonth_[month].push_back(w);
    monthStatistics_[month].add(w, month);
    yearStatistics_[year].add(w, month);
  }
  // Workouts of other zones may not arrive in month order: keep every list newest first.
  std::sort(months_.begin(), months_.end(), std::greater<>());
  std::sort(years_.begin(), years_.end(), std::greater<>());
  for (auto& [year, list] : monthsByYear_) std::sort(list.begin(), list.end(), std::greater<>());
  types_.clear();
  for (const auto& [key, n] : uses) types_.push_back(key);
  // Most used kind first, ties by display name: with 5 runs, 2 walks and 2 rides outdoors, the
  // order is Outdoor Run, Outdoor Cycle, Outdoor Walk.
  std::stable_sort(types_.begin(), types_.end(), [&](const FWWorkoutTypeKey& a, const FWWorkoutTypeKey& b) {
    if (uses[a] != uses[b]) return uses[a] > uses[b];
    return nameOfType(a) < nameOfType(b);
  });
}

// The reference points into a table that regroup clears, so copy the list if it must outlive the
// next answer or filter change. A month without matches yields a shared empty list.
const std::vector<SMSample>& FWWorkoutsListDataProvider::workoutsForMonth(FWMonthKey month) const {
  static const std::vector<SMSample> none;
  auto found = filteredByMonth_.find(month);
  return found == filteredByMonth_.end() ? none : found->second;
}

FIUIWorkoutStatistics FWWorkoutsListDataProvider::workoutStatisticsForMonthAndYear(FWMonthKey month) const {
  auto found = monthStatistics_.find(month);
  return found == monthStatistics_.end() ? FIUIWorkoutStatistics{} : found->second;
}

// Only the year part of the key counts; the month is replaced by 0 to match the keys regroup
// stores.
FIUIWorkoutStatistics FWWorkoutsListDataProvider::workoutStatisticsForYear(FWMonthKey year) const {
  auto found = yearStatistics_.find({year.year, 0});
  return found == yearStatistics_.end() ? FIUIWorkoutStatistics{} : found->second;
}

// Four activities have separate indoor and outdoor names; any other is shown under its raw
// activity type, and the empty key gives an empty string.
std::string FWWorkoutsListDataProvider::nameOfType(const FWWorkoutTypeKey& key) {
  if (key.isEmpty()) return "";
  const std::string& t = key.activityType;
  if (t == "Running") return key.indoor ? "Indoor Run" : "Outdoor Run";
  if (t == "Walking") return key.indoor ? "Indoor Walk" : "Outdoor Walk";
  if (t == "Cycling") return key.indoor ? "Indoor Cycle" : "Outdoor Cycle";
  if (t == "Swimming") return key.indoor ? "Pool Swim" : "Open Water Swim";
  return t;
}

std::map<FWWorkoutTypeKey, std::string> FWWorkoutsListDataProvider::localizedWorkoutTypeNamesByTypeIdentifier() const {
  std::map<FWWorkoutTypeKey, std::string> out;
  for (const FWWorkoutTypeKey& k : types_) out[k] = nameOfType(k);
  return out;
}

// The key is taken even if no workout matches it; the fallback to all happens in apply. The filter
// handlers run even when the key is unchanged.
void FWWorkoutsListDataProvider::setCurrentFilteredTypeIdentifier(FWWorkoutTypeKey key) {
  filter_ = std::move(key);
  regroup();
  workoutsLog().log("[FWProvider] Filter now %{public}@", filter_.isEmpty() ? std::string("all") : filter_.identifier());
  run(filterHandlers_);
}

std::optional<SMSample> FWWorkoutsListDataProvider::workoutWithUUID(const platform::Uuid& uuid) const {
  for (const SMSample& w : workouts_)
    if (w.uuid == uuid) return w;
  return std::nullopt;
}

// Leaves workouts_ alone. The completion, which may be empty, is called on the main queue. The
// lambdas hold the store and not this provider, so a deletion under way goes on if the provider is
// destroyed.
void FWWorkoutsListDataProvider::deleteWorkout(const SMSample& workout, bool withAssociatedSamples,
                                               std::function<void(std::optional<platform::Error>)> completion) {
  auto main = platform::dispatch::Queue::main();
  auto finish = [main, completion](std::optional<platform::Error> error) {
    main->async([completion, error] {
      if (completion) completion(error);
    });
  };
  auto store = store_;
  auto remove = [store, finish, uuid = workout.uuid](std::vector<platform::Uuid> uuids) {
    uuids.insert(uuids.begin(), uuid);
    // One write: the workout and its samples all go or all stay.
    store->deleteSamples(uuids, [finish](std::int64_t, std::optional<platform::Error> error) { finish(error); });
  };
  if (!withAssociatedSamples) {
    remove({});
    return;
  }
  // The samples that name the workout, type by type; any failed lookup deletes nothing.
  struct Gather {
    // Shared by the lookups and changed only on the main queue, which is why the plain counter
    // needs no lock.
    std::vector<platform::Uuid> uuids;
    std::size_t pending = 0;
    std::optional<platform::Error> error;
  };
  auto gather = std::make_shared<Gather>();
  const auto& types = FWWorkoutAssociatedTypes();
  // Set to the full count before any query starts, so an early answer cannot bring it to zero too
  // soon.
  gather->pending = types.size();
  platform::health::SMPredicate mine;
  mine.metadataKey = kFWWorkoutUUIDKey;
  mine.metadataValue = workout.uuid.string();
  for (const std::string& type : types) {
    auto query = std::make_shared<platform::health::SMSampleQuery>(
        type, mine, 0, platform::health::SMSampleQuery::StartAscending,
        [main, gather, remove, finish](platform::health::SMSampleQuery&, std::vector<SMSample> found, std::optional<platform::Error> error) {
          main->async([gather, remove, finish, found = std::move(found), error] {
            if (error && !gather->error) gather->error = error;
            for (const SMSample& s : found) gather->uuids.push_back(s.uuid);
            // Only the last answer goes on: with three types the counter goes 2, 1, 0, and the
            // deletion or the error report happens once, at 0.
            if (--gather->pending) return;
            if (gather->error) {
              workoutsLog().error("[FWProvider] The workout's samples could not be listed: %{public}@", gather->error->description());
              return finish(gather->error);
            }
            remove(gather->uuids);
          });
        });
    store_->executeQuery(query);
  }
}

// Ignores the filter and goes by the day a workout starts, so one running past midnight appears
// only under its first day.
std::vector<SMSample> FWWorkoutsListDataProvider::workoutsForIndex(std::int64_t cacheIndex) const {
  std::vector<SMSample> out;
  for (const SMSample& w : workouts_)
    if (platform::health::SMCacheIndexForDate(w.startDate, timeZone_) == cacheIndex) out.push_back(w);
  std::reverse(out.begin(), out.end());  // the day's in the order they happened
  return out;
}

}  // namespace fitness

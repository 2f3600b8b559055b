/*
 * Makes data providers and interactive chart caches on first request and hands the same objects
 * out again from maps keyed by display type, by type and time scope, or by profile address. A new
 * interactive cache is tied to changes in one of two ways: through a store observer query if
 * followChanges has given a store, otherwise through the sample type update controller. Either way
 * a change ends in an invalidation of the caches concerned, with fetch buffering switched off
 * around it. The maps have no lock, so everything runs on the main queue, and store notices are
 * moved there first.
 */
#include "apps/Viduva/Models/QMChartDataCacheController.h"

#include <set>

#include "apps/Viduva/Models/Categories/SMDisplayType+QMExtensions.h"
#include "platform/dispatch/Queue.h"

namespace viduva {

using platform::healthui::SMChartCache;
using platform::healthui::SMGraphSeriesDataBlockPath;
using platform::healthui::SMGraphSeriesDataBlockPathContainingDate;
using platform::healthui::SMGraphZoomLevelConfiguration;

void QMChartDataCacheController::subscribe(const SMDisplayType& t) {
  auto controller = updateController_.lock();
  // With the update controller gone the cache is still made and handed out; it just gets no
  // updates by this path.
  if (!controller) return;
  // shared_from_this throws if no shared_ptr owns the controller, so it must be created as a
  // shared object.
  std::weak_ptr<QMSampleTypeObserver> self = shared_from_this();
  // A type with members is observed through its members alone: two members give two registrations
  // and none for the type itself.
  if (t.memberSampleTypes.empty()) controller->addObserver(self, t.sampleType);
  for (const auto& member : t.memberSampleTypes) controller->addObserver(self, member);
}

std::shared_ptr<SMChartCache> QMChartDataCacheController::interactiveChartsCacheForDisplayType(const SMDisplayType& t,
                                                                                             std::int64_t timeScope) {
  // Decides which map holds the cache. A type whose source does not depend on the scope has one
  // cache for all scopes, and the scope asked for then reaches only the factory.
  const bool perScope = QMDisplayTypeExtensions::qm_interactiveChartsDataSourceDependsOnTimeScope(t);
  TypeCaches* found = nullptr;
  if (perScope) {
    auto it = byScope_.find({t.identifier, timeScope});
    if (it != byScope_.end()) found = &it->second;
  } else {
    auto it = byType_.find(t.identifier);
    if (it != byType_.end()) found = &it->second;
  }
  if (found) return found->cache;
  TypeCaches made{t.sampleType, t.memberSampleTypes, std::make_shared<SMChartCache>()};
  std::vector<std::string> types;
  if (!t.sampleType.empty()) types.push_back(t.sampleType);
  // The type's own sample type comes first if it has one, then the members; a type with no sample
  // type of its own and two members gives a list of two.
  types.insert(types.end(), t.memberSampleTypes.begin(), t.memberSampleTypes.end());
  made.cache->setSampleTypes(std::move(types));
  made.cache->setShouldBufferFetchOperations(true);
  // Without a factory the cache starts with no source; resetInteractiveDataSources can supply one
  // after a factory is set.
  if (factory_) made.cache->setDataSource(factory_(t, timeScope));
  // The pointer is copied out first because made is moved into the map on the next step.
  auto cache = made.cache;
  if (perScope) byScope_[{t.identifier, timeScope}] = std::move(made);
  else byType_[t.identifier] = std::move(made);
  // The choice is made once, when the cache is created, so followChanges has to come before the
  // first request for a cache that is to follow the store.
  if (store_) follow(cache);
  else subscribe(t);
  return cache;
}

void QMChartDataCacheController::followChanges(std::shared_ptr<platform::health::SMHealthStore> store) {
  store_ = std::move(store);
}

QMChartDataCacheController::~QMChartDataCacheController() {
  // The notice queries are never stopped one by one; they run until the controller goes.
  if (store_)
    for (const auto& q : noticeQueries_) store_->stopQuery(q);
}

void QMChartDataCacheController::follow(const std::shared_ptr<SMChartCache>& cache) {
  // The controller and the store may keep the query for long, so its handler must not keep the
  // cache alive as well.
  std::weak_ptr<SMChartCache> weak = cache;
  auto query = std::make_shared<platform::health::SMObserverQuery>(
      cache->sampleTypes(), [weak](platform::health::SMObserverQuery&, const std::vector<std::string>& types,
                                   const std::optional<platform::health::SMDateRange>& span) {
        // The types and the span arrive as references, so the block copies them to have them still
        // when it runs on the main queue.
        platform::dispatch::Queue::main()->async([weak, types, span] {
          auto cache = weak.lock();
          if (!cache) return;
          // Off, change, on again: the same bracket updateControllerDidReceiveUpdateForType uses.
          // The last step restores the state every cache is created with.
          cache->setShouldBufferFetchOperations(false);
          cache->samplesChanged(types, span);
          cache->setShouldBufferFetchOperations(true);
        });
      });
  // Kept so that the destructor has the query to stop.
  noticeQueries_.push_back(query);
  store_->executeQuery(query);
}

void QMChartDataCacheController::resetInteractiveDataSources() {
  if (!factory_) return;
  auto reset = [this](const SMDisplayType& t, std::int64_t scope, TypeCaches& caches) {
    // The new source goes in before the invalidation, so whatever is read again afterwards comes
    // from it. The cache object stays the same, and charts that hold it need no new one.
    caches.cache->setDataSource(factory_(t, scope));
    caches.cache->invalidateCache();
  };
  // An entry whose identifier no longer resolves to a display type is passed over and keeps its
  // source.
  for (auto& [key, caches] : byScope_)
    if (auto t = platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(key.first))
      reset(*t, key.second, caches);
  // These caches serve all scopes and their key names none, so the factory is given the week
  // scope, 2.
  for (auto& [id, caches] : byType_)
    if (auto t = platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(id)) reset(*t, 2, caches);
}

std::vector<std::shared_ptr<SMChartCache>> QMChartDataCacheController::allInteractiveChartsCaches() const {
  std::vector<std::shared_ptr<SMChartCache>> out;
  // Gives a fixed order: scope 0 for every type, then scope 1 and so on to 4, and last the caches
  // shared by all scopes. The map alone would order by type first.
  for (std::int64_t scope = 0; scope < 5; ++scope)
    for (const auto& [key, caches] : byScope_)
      if (key.second == scope) out.push_back(caches.cache);
  for (const auto& [id, caches] : byType_) out.push_back(caches.cache);
  return out;
}

std::shared_ptr<QMPortraitDataProvider> QMChartDataCacheController::currentValueDataProviderForDisplayType(
    const SMDisplayType& t, const std::shared_ptr<QMProfileServices>& profile) {
  // The key is the identifier alone; the profile is used only when the provider is made, so a
  // later call with another profile gets the provider already held.
  auto found = current_.find(t.identifier);
  if (found != current_.end()) return found->second;
  auto made = QMDisplayTypeExtensions::createCurrentValueDataProvider(t, profile);
  if (made) current_[t.identifier] = made;
  return made;
}

std::shared_ptr<QMPortraitDataProvider> QMChartDataCacheController::alternateCurrentValueDataProviderForDisplayType(
    const SMDisplayType& t, const std::shared_ptr<QMProfileServices>& profile) {
  auto found = alternate_.find(t.identifier);
  if (found != alternate_.end()) return found->second;
  auto made = QMDisplayTypeExtensions::createAlternateCurrentValueDataProvider(t, profile);
  // A type without an alternate rule falls back to its current value provider. Both maps then hold
  // the same object, so its value is not fetched twice.
  if (!made) made = currentValueDataProviderForDisplayType(t, profile);
  if (made) alternate_[t.identifier] = made;
  return made;
}

std::shared_ptr<QMPortraitChartDataProvider> QMChartDataCacheController::chartDataProviderForDisplayType(
    const SMDisplayType& t, std::int64_t timeScope, const std::shared_ptr<QMProfileServices>& profile) {
  auto found = charts_.find({t.identifier, timeScope});
  if (found != charts_.end()) return found->second;
  auto made = QMDisplayTypeExtensions::createChartDataProvider(t, timeScope, profile);
  // A null result is not stored, since a stored null would be found next time and the rule never
  // asked again.
  if (made) charts_[{t.identifier, timeScope}] = made;
  return made;
}

std::shared_ptr<QMPortraitDataProvider> QMChartDataCacheController::secondaryValueDataProviderForDisplayType(
    const SMDisplayType& t, std::int64_t timeScope, const std::shared_ptr<QMProfileServices>& profile) {
  // For a type with a single secondary value, requests at scopes 0 and 3 both become scope 2 and
  // share one entry.
  const std::int64_t scope = t.shouldUseSingleSecondaryValue ? 2 : timeScope;
  auto found = secondary_.find({t.identifier, scope});
  if (found != secondary_.end()) return found->second;
  // The controller passes itself so that the rule can take a provider from these maps instead of
  // making a second one.
  auto made = QMDisplayTypeExtensions::createSecondaryValueDataProvider(t, scope, profile, *this);
  if (made) secondary_[{t.identifier, scope}] = made;
  return made;
}

std::shared_ptr<QMPortraitDataProvider> QMChartDataCacheController::activitySummaryDataProviderWithProfile(
    const std::shared_ptr<QMProfileServices>& profile) {
  if (!profile) return nullptr;
  // Entries of containers that are gone would otherwise match a new one at the same address.
  for (auto it = activity_.begin(); it != activity_.end();)
    it = it->second.first.expired() ? activity_.erase(it) : std::next(it);
  auto found = activity_.find(profile.get());
  if (found != activity_.end()) return found->second.second;
  auto& make = QMDisplayTypeConstructors::shared().activitySummaryProvider;
  if (!make) return nullptr;
  auto made = make(profile);
  // The profile is kept weakly beside the provider only so that the sweep above can tell when the
  // address in the key is stale.
  if (made) activity_[profile.get()] = {profile, made};
  return made;
}

std::shared_ptr<QMActivitySummaryCellProvider> QMChartDataCacheController::activitySummaryCellProviderWithProfile(
    const std::shared_ptr<QMProfileServices>& profile) {
  if (!profile) return nullptr;
  // Two things make an entry stale here: the profile is gone, or no cell holds the provider any
  // longer.
  for (auto it = cellActivity_.begin(); it != cellActivity_.end();)
    it = it->second.first.expired() || it->second.second.expired() ? cellActivity_.erase(it) : std::next(it);
  // The lock gives the caller a strong reference, which keeps the provider alive from here on.
  if (auto found = cellActivity_.find(profile.get()); found != cellActivity_.end())
    if (auto held = found->second.second.lock()) return held;
  auto& make = QMDisplayTypeConstructors::shared().activitySummaryCellProvider;
  if (!make) return nullptr;
  auto made = make(profile);
  // The map keeps only a weak reference, so the caller must hold the result; if it drops it, the
  // provider ends and the next request makes a new one.
  if (made) cellActivity_[profile.get()] = {profile, made};
  return made;
}

std::vector<SMGraphSeriesDataBlockPath> QMChartDataCacheController::chartCacheIdentifiersFromStartDate(double start,
                                                                                                     double end) {
  std::vector<SMGraphSeriesDataBlockPath> out;
  for (std::int64_t z = 0; z < 5; ++z) {
    const double i = SMGraphZoomLevelConfiguration::configurationForZoomLevel(z).approximateSeriesPointInterval;
    // Half a point interval is added on each side. With an interval of 60, a sample at exactly
    // 1000 is looked up from 970 to 1030, so near a block's edge the neighbouring block is
    // included too.
    const auto first = SMGraphSeriesDataBlockPathContainingDate(start - i * 0.5, z);
    const auto last = SMGraphSeriesDataBlockPathContainingDate(end + i * 0.5, z);
    // A hostile span (years of blocks) is bounded: past that the caller drops the cache whole.
    if (last.index - first.index > 10000) continue;
    // Both ends count: first 7 and last 9 give blocks 7, 8 and 9. A level skipped for its size
    // does not stop the other levels from being listed.
    for (std::int64_t b = first.index; b <= last.index; ++b) out.push_back({b, z});
  }
  return out;
}

void QMChartDataCacheController::updateControllerDidReceiveUpdateForType(
    const std::string& type, const std::vector<platform::health::SMSample>& added,
    const std::vector<platform::Uuid>& deleted) {
  // A set, because samples close together touch the same blocks and each block needs to be named
  // only once.
  std::set<SMGraphSeriesDataBlockPath> blocks;
  for (const auto& s : added)
    for (const auto& b : chartCacheIdentifiersFromStartDate(s.startDate, s.endDate)) blocks.insert(b);
  auto touch = [&](TypeCaches& caches) {
    // A cache is concerned if the type is its own sample type or one of its members.
    bool mine = caches.sampleType == type;
    for (const auto& m : caches.memberTypes) mine = mine || m == type;
    if (!mine) return;
    caches.cache->setShouldBufferFetchOperations(false);
    // Deleted samples come as identifiers without dates, so their blocks cannot be worked out and
    // the whole cache goes. That covers any samples added in the same update as well.
    if (!deleted.empty()) caches.cache->invalidateCache();
    else if (!blocks.empty()) caches.cache->invalidateResultsForIdentifiers({blocks.begin(), blocks.end()});
    caches.cache->setShouldBufferFetchOperations(true);
  };
  // One update can concern several caches, such as one type's caches at different scopes, so both
  // maps are walked to the end.
  for (auto& [key, caches] : byScope_) touch(caches);
  for (auto& [id, caches] : byType_) touch(caches);
}

}  // namespace viduva

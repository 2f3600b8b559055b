/*
 * Keeps the days on which a workout started, so asking about one day needs no scan of the list.
 * The provider's handlers trigger a refresh that copies the start dates, builds the map on a
 * private serial queue and then posts the change on the main queue. Reads go through the same
 * serial queue, so they see a whole map.
 */
#include "apps/Fitness/core/FitnessWorkoutsCache.h"

#include <vector>

#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/ui/Notifications.h"

namespace fitness {

// Handlers are registered here and not in the constructor, since a weak pointer needs the shared
// owner to exist first. Held weakly, the cache can die while the provider keeps the handlers.
std::shared_ptr<FitnessWorkoutsCache> FitnessWorkoutsCache::create(std::shared_ptr<FWWorkoutsListDataProvider> provider,
                                                                   std::string timeZone) {
  std::shared_ptr<FitnessWorkoutsCache> cache(new FitnessWorkoutsCache(std::move(provider), std::move(timeZone)));
  std::weak_ptr<FitnessWorkoutsCache> weak = cache;
  auto refresh = [weak] {
    if (auto self = weak.lock()) self->refreshCache();
  };
  cache->provider_->addUpdateHandler(refresh);
  cache->provider_->addAnimatedUpdateHandler(refresh);
  // Made after the first answer came: no later change may be needed to fill it.
  if (cache->provider_->dataAvailable()) cache->refreshCache();
  return cache;
}

FitnessWorkoutsCache::FitnessWorkoutsCache(std::shared_ptr<FWWorkoutsListDataProvider> provider, std::string timeZone)
    : provider_(std::move(provider)),
      timeZone_(std::move(timeZone)),
      cacheQueue_(platform::dispatch::Queue::serial("com.orvek.Fitness.WorkoutCacheQueue")) {}

void FitnessWorkoutsCache::refreshCache() {
  // The provider changes its list on the main queue: the start dates are taken here, whole.
  std::vector<double> starts;
  starts.reserve(provider_->allWorkouts().size());
  for (const auto& w : provider_->allWorkouts()) starts.push_back(w.startDate);
  std::weak_ptr<FitnessWorkoutsCache> weak = shared_from_this();
  cacheQueue_->async([weak, starts = std::move(starts)] {
    auto self = weak.lock();
    if (!self) return;
    std::map<std::int64_t, int> days;
    // Each day is stored as 1 however many workouts start on it: the value marks presence and is
    // no count.
    for (double start : starts) days[platform::health::SMCacheIndexForDate(start, self->timeZone_)] = 1;
    self->numberOfWorkoutsForCacheKey_ = std::move(days);
    ++self->refreshes_;
    platform::dispatch::Queue::main()->async([weak] {
      if (auto cache = weak.lock())
        platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(FitnessWorkoutsCacheChangedNotification, cache.get());
    });
  });
}

// Waits for refreshes queued earlier, and must not be called on the cache queue itself, where sync
// would deadlock.
bool FitnessWorkoutsCache::existsWorkoutOnCacheIndex(std::int64_t index) const {
  bool found = false;
  cacheQueue_->sync([&] {
    auto it = numberOfWorkoutsForCacheKey_.find(index);
    found = it != numberOfWorkoutsForCacheKey_.end() && it->second == 1;
  });
  return found;
}

std::size_t FitnessWorkoutsCache::refreshCount() const {
  std::size_t n = 0;
  cacheQueue_->sync([&] { n = refreshes_; });
  return n;
}

}  // namespace fitness

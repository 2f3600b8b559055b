// Which days hold at least one workout, by cache index, for the marks of the month calendar.
//
// Contract:
// - Recomputed from the provider's whole list after each of its updates (plain or animated),
//   and at once when the provider already delivered its first answer; a refresh reads one
//   snapshot of the list taken on the main queue, never the list while it changes.
// - Each refresh replaces the map whole on the cache's own queue, then posts
//   FitnessWorkoutsCacheChangedNotification on the main queue with the cache as its object.
// - existsWorkoutOnCacheIndex reads on that queue, synchronously; a day without an entry
//   has no workout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "apps/Fitness/core/FWWorkoutsListDataProvider.h"
#include "platform/dispatch/Queue.h"

namespace fitness {

class FitnessWorkoutsCache : public std::enable_shared_from_this<FitnessWorkoutsCache> {
 public:
  static std::shared_ptr<FitnessWorkoutsCache> create(std::shared_ptr<FWWorkoutsListDataProvider> provider, std::string timeZone);
  bool existsWorkoutOnCacheIndex(std::int64_t index) const;
  // How many refreshes have been posted (for the tests of a refresh that must come).
  std::size_t refreshCount() const;
  const std::shared_ptr<FWWorkoutsListDataProvider>& dataProvider() const { return provider_; }

 private:
  FitnessWorkoutsCache(std::shared_ptr<FWWorkoutsListDataProvider> provider, std::string timeZone);
  void refreshCache();
  std::shared_ptr<FWWorkoutsListDataProvider> provider_;
  std::string timeZone_;
  std::shared_ptr<platform::dispatch::Queue> cacheQueue_;
  std::map<std::int64_t, int> numberOfWorkoutsForCacheKey_;  // on cacheQueue_
  std::size_t refreshes_ = 0;                                // on cacheQueue_
};

}  // namespace fitness

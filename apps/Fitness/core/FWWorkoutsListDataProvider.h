// The activity app's workouts: one long-running anchored query of health-service's
// workouts, kept sorted newest first and grouped by day for the day pages.
//
// Contract:
// - Changes arrive on the store's queue and are applied on the main queue, in order; after
//   each, FitnessWorkoutsCacheChangedNotification is posted on the main queue.
// - The first answer and the updates come from one query whose anchor moves with each
//   answer, so no workout is missed or counted twice between them; an answer arriving
//   after stopFetching() is dropped.
// - A deleted workout leaves every list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/health/SMHealthStore.h"

namespace fitness {

class FWWorkoutsListDataProvider : public std::enable_shared_from_this<FWWorkoutsListDataProvider> {
 public:
  // Over the workouts by default; the badges' list is the same over the achievement type.
  FWWorkoutsListDataProvider(std::shared_ptr<platform::health::SMHealthStore> store, std::string timeZone,
                             std::string type = platform::health::kSMWorkoutType,
                             std::string notification = "FitnessActivityWorkoutsChangedNotification");
  ~FWWorkoutsListDataProvider();
  void startFetching();
  void stopFetching();
  bool hasFetched() const { return fetched_; }
  // Newest first.
  const std::vector<platform::health::SMSample>& allWorkouts() const { return workouts_; }
  std::vector<platform::health::SMSample> workoutsForIndex(std::int64_t cacheIndex) const;
  // Applies an answer (main queue); exposed for its tests.
  void apply(std::vector<platform::health::SMSample> added, const std::vector<platform::Uuid>& deleted);

 private:
  std::shared_ptr<platform::health::SMHealthStore> store_;
  std::string timeZone_;
  std::string type_, notification_;
  std::shared_ptr<platform::health::SMAnchoredObjectQuery> query_;
  std::vector<platform::health::SMSample> workouts_;
  bool fetched_ = false;
};

}  // namespace fitness

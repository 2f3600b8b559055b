// The workout detail's derived values, fetched from health-service once a workout and kept
// per workout (at most 100 workouts): heart rate during the workout and its recovery, the
// average, distance and stroke samples, distance splits, the swimming values and the route.
//
// Contract:
// - Each request's completion runs exactly once: at once, on the caller's thread, when the
//   value is known; otherwise on the main queue. A request the store does not answer
//   within kFWCalculatorTimeout seconds (virtual clock) completes with what arrived, and a
//   later answer is dropped.
// - A failed fetch is reported and not kept: the next request asks again. An empty answer
//   is kept.
// - The pool and the open-water distances by stroke style are kept apart.
// - Swim samples go to the log as private values only.
// - Distance splits are a kilometre or a mile each, as the unit manager has the workout's
//   distance type; they are kept with the unit they were made in and made again from the
//   kept samples once the unit changed. Swim splits are 100, 50 and 25 of the user's
//   swimming unit, kept likewise.
// - Segments: from the workout's segment events, else between its markers (a marker less
//   than half a second after the last boundary is skipped); fewer than two give none. A
//   segment's elapsed time is the part of it inside the workout's active periods; it has a
//   distance when the workout has one, else the active energy burned in it.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "apps/Fitness/core/FIUIUnitManager.h"
#include "apps/Fitness/core/FWWorkoutModel.h"
#include "platform/health/SMHealthStore.h"

namespace fitness {

inline constexpr double kFWCalculatorTimeout = 20;
// How long after the workout its recovery heart rate is charted.
inline constexpr double kFWRecoveryPeriod = 180;
inline constexpr const char* kFWBasalEnergyType = "BasalEnergyBurned";

class FWWorkoutDataCalculator : public std::enable_shared_from_this<FWWorkoutDataCalculator> {
 public:
  using Samples = std::vector<platform::health::SMSample>;
  using Error = std::optional<platform::Error>;
  struct HeartRateData {
    Samples samples, recovery;
    std::optional<double> average;
  };
  // Without a unit manager the units are the metric ones.
  explicit FWWorkoutDataCalculator(std::shared_ptr<platform::health::SMHealthStore> store,
                                   std::shared_ptr<FIUIUnitManager> units = nullptr);

  // The basal energy (kcal) burned during the workout, from the stored samples; a workout
  // shorter than a second has none ("Workout has zero duration").
  void basalEnergyBurnForWorkout(const platform::health::SMSample& w, std::function<void(std::optional<double>, Error)> done);
  void heartRateDataForWorkout(const platform::health::SMSample& w, std::function<void(const HeartRateData&, Error)> done);
  void distanceSamplesForWorkout(const platform::health::SMSample& w, std::function<void(const Samples&, Error)> done);
  void strokeSamplesForWorkout(const platform::health::SMSample& w, std::function<void(const Samples&, Error)> done);
  // One kilometre or mile each, in the user's unit for the workout.
  void splitsForWorkout(const platform::health::SMSample& w, std::function<void(const std::vector<FIUIWorkoutSplit>&, Error)> done);
  void swimmingSplitsForWorkout(const platform::health::SMSample& w,
                                std::function<void(const std::map<int, std::vector<FWWorkoutSwimmingSplit>>&)> done);
  void swimmingSetsForWorkout(const platform::health::SMSample& w, std::function<void(const std::vector<FWWorkoutSwimmingSet>&)> done);
  void swimDistanceByStrokeStyleForWorkout(const platform::health::SMSample& w, std::function<void(const std::map<int, double>&)> done);
  void openWaterSwimDistanceByStrokeStyleForWorkout(const platform::health::SMSample& w,
                                                    std::function<void(const std::map<int, double>&)> done);
  void routeForWorkout(const platform::health::SMSample& w, std::function<void(const std::vector<FWRouteLocation>&, Error)> done);
  // Never an error: a failed fetch leaves the segments' distances or energies empty.
  void segmentsForWorkout(const platform::health::SMSample& w, std::function<void(const std::vector<FWWorkoutSegment>&)> done);
  // Segments split at a third and two thirds of every workout without segment events.
  bool shouldUseFakeSegmentMarkers = false;
  // The unit the splits are a length of, for the workout.
  std::string splitUnitForWorkout(const platform::health::SMSample& w) const;

  std::size_t cachedWorkoutCount() const { return cache_.size(); }

 private:
  struct Entry {
    std::optional<HeartRateData> heartRate;
    std::optional<double> basalEnergy;
    std::optional<Samples> distances, strokes;
    std::optional<std::vector<FIUIWorkoutSplit>> splits;
    std::string userPreferredDistanceUnit, swimSplitsUnit;  // the units those were made in
    std::optional<std::map<int, std::vector<FWWorkoutSwimmingSplit>>> swimSplits;
    std::optional<std::vector<FWWorkoutSegment>> segments;
    std::optional<std::vector<FWWorkoutSwimmingSet>> swimSets;
    std::optional<std::map<int, double>> poolDistances, openWaterDistances;
    std::optional<std::vector<FWRouteLocation>> route;
  };
  std::shared_ptr<Entry> entryFor(const platform::Uuid& uuid);
  // A sample query answered once on the main queue, or with an error after the timeout.
  void query(const std::string& type, platform::health::SMPredicate predicate, std::function<void(Samples, Error)> done);
  void bothSampleLists(const platform::health::SMSample& w, std::function<void(const Samples&, const Samples&)> done);

  std::shared_ptr<platform::health::SMHealthStore> store_;
  std::shared_ptr<FIUIUnitManager> units_;
  std::map<platform::Uuid, std::shared_ptr<Entry>> cache_;
  std::list<platform::Uuid> order_;  // oldest use first
};

}  // namespace fitness

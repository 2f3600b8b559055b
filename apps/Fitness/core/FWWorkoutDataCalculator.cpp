/*
 * Answers requests for one workout's derived values from a kept entry when that entry has the
 * value. On a miss most requests ask the health store, hop to the main queue, write the result
 * into the entry and then call the completion. Splits, swim values and paced segments are built on
 * the distance and stroke requests, so they reuse samples already kept. The cache, the entries and
 * the pending counters have no lock and are written on the main queue, so requests belong on that
 * queue too. Two equal requests made before the first answer each query the store.
 */
#include "apps/Fitness/core/FWWorkoutDataCalculator.h"

#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace fitness {

using platform::health::SMPredicate;
using platform::health::SMSample;

namespace {

platform::log::Logger& calculatorActivityLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }
platform::log::Logger& calculatorWorkoutsLog() { return platform::log::Logger::get("com.orvek.healthd", "workouts"); }
constexpr std::size_t kCacheLimit = 100;

// Selects by the workout's UUID in a sample's metadata, so a sample without it stays out even when
// it overlaps the workout in time. Heart rate and energy are selected by time interval instead.
SMPredicate ofWorkout(const SMSample& w) {
  SMPredicate p;
  p.metadataKey = kFWWorkoutUUIDKey;
  p.metadataValue = w.uuid.string();
  return p;
}

std::string describe(const std::vector<SMSample>& samples) {
  std::string out;
  for (const SMSample& s : samples) out += (out.empty() ? "" : ", ") + std::to_string(s.value) + "@" + std::to_string(s.startDate);
  return "[" + out + "]";
}

}  // namespace

// The store is used without a null check, so it must be a real one. The units may be null here but
// units_ never is, which is why later calls do not test it.
FWWorkoutDataCalculator::FWWorkoutDataCalculator(std::shared_ptr<platform::health::SMHealthStore> store,
                                                 std::shared_ptr<FIUIUnitManager> units)
    : store_(std::move(store)), units_(units ? std::move(units) : std::make_shared<FIUIUnitManager>(FIUIUnitManager::metric())) {}

std::string FWWorkoutDataCalculator::splitUnitForWorkout(const SMSample& w) const {
  return units_->userDistanceUnitForDistanceType(FWDistanceTypeForWorkout(w));
}

// Finds or makes the workout's entry and marks it as the latest used. Ownership is shared: a
// callback that holds the entry can still write to it and answer from it after the cache has let
// it go.
std::shared_ptr<FWWorkoutDataCalculator::Entry> FWWorkoutDataCalculator::entryFor(const platform::Uuid& uuid) {
  auto found = cache_.find(uuid);
  if (found != cache_.end()) {
    // Taking the id out before adding it at the back keeps it in the list once. A leftover earlier
    // place would let a workout still in use be evicted.
    order_.remove(uuid);
    order_.push_back(uuid);
    return found->second;
  }
  // Makes room before the new entry goes in: with 100 kept, the front id is dropped, 99 remain and
  // the new one makes 100 again. The empty test keeps front() from being called on an empty list.
  while (cache_.size() >= kCacheLimit && !order_.empty()) {
    cache_.erase(order_.front());
    order_.pop_front();
  }
  auto entry = std::make_shared<Entry>();
  cache_[uuid] = entry;
  order_.push_back(uuid);
  return entry;
}

void FWWorkoutDataCalculator::query(const std::string& type, SMPredicate predicate, std::function<void(Samples, Error)> done) {
  // One answer wins: the store's, or the timeout's. Both land on the main queue, so the
  // flag needs no lock.
  auto answered = std::make_shared<bool>(false);
  auto main = platform::dispatch::Queue::main();
  // Captures the completion but not the calculator, so a request still completes when the
  // calculator has gone in the meantime.
  auto finish = [answered, done](Samples samples, Error error) {
    if (*answered) return;
    *answered = true;
    done(std::move(samples), std::move(error));
  };
  auto q = std::make_shared<platform::health::SMSampleQuery>(
      type, std::move(predicate), 0, platform::health::SMSampleQuery::StartAscending,
      [main, finish](platform::health::SMSampleQuery&, Samples samples, Error error) {
        // The handler may run on another thread. Only this hop to the main queue makes the
        // unlocked flag sound, so finish must not be called directly from here.
        main->async([finish, samples = std::move(samples), error]() mutable { finish(std::move(samples), error); });
      });
  store_->executeQuery(q);
  // The timer is not cancelled by an answer. It still fires after 20 seconds, finds the flag set
  // and does nothing, but until then it keeps the completion and whatever that captured alive.
  main->after(kFWCalculatorTimeout, [finish, type] {
    finish({}, platform::Error::withDescription("com.orvek.Activity", 1011, "No answer for " + type + " in time"));
  });
}

void FWWorkoutDataCalculator::basalEnergyBurnForWorkout(const SMSample& w, std::function<void(std::optional<double>, Error)> done) {
  auto entry = entryFor(w.uuid);
  if (entry->basalEnergy) return done(entry->basalEnergy, std::nullopt);
  auto main = platform::dispatch::Queue::main();
  // Written as a negated comparison so that a NaN duration is refused as well. A workout from 100
  // to 100.5 lasts 0.5 and is refused; one from 100 to 101 goes on to the query.
  if (!(w.endDate - w.startDate >= 1)) {
    main->async([done] { done(std::nullopt, platform::Error::withDescription("com.orvek.Activity", 1010, "Workout has zero duration")); });
    return;
  }
  auto answered = std::make_shared<bool>(false);
  auto finish = [answered, entry, done](std::optional<double> kcal, Error error) {
    if (*answered) return;
    *answered = true;
    // Comes after the flag test, so a sum that arrives once the timeout has answered is not kept
    // either.
    if (kcal) entry->basalEnergy = kcal;
    done(kcal, error);
  };
  auto q = std::make_shared<platform::health::SMStatisticsQuery>(
      kFWBasalEnergyType, SMPredicate::between(w.startDate, w.endDate), platform::health::kSMStatisticsSum,
      [main, finish](platform::health::SMStatisticsQuery&, std::optional<platform::health::SMStatistics> stats, Error error) {
        std::optional<double> kcal;
        // A missing, non-finite or negative sum leaves the value empty instead of passing on a
        // number that no workout can have.
        if (stats && stats->sum && std::isfinite(*stats->sum) && *stats->sum >= 0) kcal = *stats->sum;
        if (error) calculatorActivityLog().error("Error getting basal energy for workout: %{public}@", error->description());
        main->async([finish, kcal, error] { finish(kcal, error); });
      });
  store_->executeQuery(q);
  main->after(kFWCalculatorTimeout, [finish] {
    finish(std::nullopt, platform::Error::withDescription("com.orvek.Activity", 1011, "No answer for basal energy in time"));
  });
}

// Runs two queries side by side, one for the workout and one for the recovery after it, and
// answers when both have reported. Each has its own timeout through query(), so the count always
// reaches zero.
void FWWorkoutDataCalculator::heartRateDataForWorkout(const SMSample& w, std::function<void(const HeartRateData&, Error)> done) {
  auto entry = entryFor(w.uuid);
  if (entry->heartRate) return done(*entry->heartRate, std::nullopt);
  struct Pending {
    HeartRateData data;
    Error error;
    int left = 2;
  };
  auto pending = std::make_shared<Pending>();
  // Weak, so that a pending request does not extend the calculator's life.
  std::weak_ptr<FWWorkoutDataCalculator> weak = weak_from_this();
  auto step = [pending, entry, done, weak, w] {
    // Both callbacks arrive on the main queue, so a plain counter is enough: the first takes it
    // from 2 to 1 and leaves, the second takes it to 0 and goes on.
    if (--pending->left) return;
    // The average can be taken only here, as the order in which the two answers come is open and
    // the samples may be the later one.
    pending->data.average = FWWeightedAverageHeartRate(pending->data.samples, w.startDate, w.endDate);
    if (!pending->error) {
      entry->heartRate = pending->data;
      if (auto self = weak.lock()) self->cache_[w.uuid] = entry;
    }
    done(pending->data, pending->error);
  };
  query(kFWHeartRateType, SMPredicate::between(w.startDate, w.endDate), [pending, step, w](Samples s, Error e) {
    if (e) {
      calculatorActivityLog().error("Error getting heart rate for workout: %{public}@", e->description());
      pending->error = e;
    }
    // Only the samples that start inside the workout count.
    for (SMSample& x : s)
      if (x.startDate >= w.startDate && x.startDate <= w.endDate) pending->data.samples.push_back(std::move(x));
    step();
  });
  // The two ranges meet at the end time without sharing a sample. For a workout ending at 1000, a
  // sample starting at exactly 1000 belongs to the workout, and one starting after 1000 and up to
  // 1180 to the recovery.
  query(kFWHeartRateType, SMPredicate::between(w.endDate, w.endDate + kFWRecoveryPeriod), [pending, step, w](Samples s, Error e) {
    if (e) calculatorActivityLog().error("Error getting recovery heart rates: %{public}@", e->description());
    for (SMSample& x : s)
      if (x.startDate > w.endDate && x.startDate <= w.endDate + kFWRecoveryPeriod) pending->data.recovery.push_back(std::move(x));
    step();
  });
}

void FWWorkoutDataCalculator::distanceSamplesForWorkout(const SMSample& w, std::function<void(const Samples&, Error)> done) {
  auto entry = entryFor(w.uuid);
  // The completion gets a reference into the entry. The local pointer keeps it valid for the
  // length of the call, even if the completion makes requests that evict this workout.
  if (entry->distances) return done(*entry->distances, std::nullopt);
  query(FWDistanceTypeForWorkout(w), ofWorkout(w), [entry, done](Samples s, Error e) {
    // Kept only without an error, so a failure or a timeout leaves the field unset and the next
    // request queries again. An empty list without an error counts as known.
    if (!e) entry->distances = s;
    done(s, e);
  });
}

void FWWorkoutDataCalculator::strokeSamplesForWorkout(const SMSample& w, std::function<void(const Samples&, Error)> done) {
  auto entry = entryFor(w.uuid);
  if (entry->strokes) return done(*entry->strokes, std::nullopt);
  query(kFWSwimmingStrokeCountType, ofWorkout(w), [entry, done](Samples s, Error e) {
    if (!e) entry->strokes = s;
    done(s, e);
  });
}

void FWWorkoutDataCalculator::splitsForWorkout(const SMSample& w,
                                               std::function<void(const std::vector<FIUIWorkoutSplit>&, Error)> done) {
  auto entry = entryFor(w.uuid);
  const std::string unit = splitUnitForWorkout(w);
  // Kept splits are valid only for the unit they were cut in, so both must match. After a change
  // of unit the code below cuts them again, at once if the distance samples are kept.
  if (entry->splits && entry->userPreferredDistanceUnit == unit) return done(*entry->splits, std::nullopt);
  // A swim's splits are 100 of its unit; any other workout's one kilometre or mile.
  const double length = FIUIMetersPerDistanceUnit(unit) * (FIUIIsShortDistanceUnit(unit) ? 100 : 1);
  // The unit is captured with the length it produced. If the user changes units while the query
  // runs, the splits are still stored under the unit they were really made in.
  distanceSamplesForWorkout(w, [entry, done, length, unit](const Samples& s, Error e) {
    if (e) return done({}, e);
    entry->splits = FWSplitsFromDistanceSamples(s, length);
    entry->userPreferredDistanceUnit = unit;
    done(*entry->splits, std::nullopt);
  });
}

// Fetches both lists together and hands them over once, whichever comes last. When both are kept,
// the completion runs before this returns.
void FWWorkoutDataCalculator::bothSampleLists(const SMSample& w, std::function<void(const Samples&, const Samples&)> done) {
  // A list that fails or comes late stays empty.
  struct Both {
    Samples strokes, distances;
    int left = 2;
  };
  auto both = std::make_shared<Both>();
  auto step = [both, done] {
    if (--both->left == 0) done(both->strokes, both->distances);
  };
  strokeSamplesForWorkout(w, [both, step](const Samples& s, Error) {
    both->strokes = s;
    step();
  });
  distanceSamplesForWorkout(w, [both, step](const Samples& s, Error) {
    both->distances = s;
    step();
  });
}

void FWWorkoutDataCalculator::swimmingSplitsForWorkout(
    const SMSample& w, std::function<void(const std::map<int, std::vector<FWWorkoutSwimmingSplit>>&)> done) {
  auto entry = entryFor(w.uuid);
  // Asks for the swimming unit directly instead of going through the workout's own distance type.
  const std::string unit = units_->userDistanceUnitForDistanceType(kFWDistanceSwimmingType);
  if (entry->swimSplits && entry->swimSplitsUnit == unit) return done(*entry->swimSplits);
  const double metersPerUnit = FIUIMetersPerDistanceUnit(unit);
  bothSampleLists(w, [entry, done, w, unit, metersPerUnit](const Samples& strokes, const Samples& distances) {
    if (strokes.size() != distances.size()) {
      if (FWWorkoutIsOpenWaterSwim(w))
        calculatorWorkoutsLog().log("Open water swim with differing count of distance and stroke count samples. Adding empty stroke samples.");
      else
        calculatorWorkoutsLog().error("Differing count of distance and stroke count samples found! Bailing out of splits calculation.");
    }
    entry->swimSplits = FWSwimmingSplits(w, strokes, distances, metersPerUnit);
    entry->swimSplitsUnit = unit;
    done(*entry->swimSplits);
  });
}

void FWWorkoutDataCalculator::swimmingSetsForWorkout(const SMSample& w,
                                                     std::function<void(const std::vector<FWWorkoutSwimmingSet>&)> done) {
  auto entry = entryFor(w.uuid);
  // Needs no unit test, unlike the splits: no unit goes into making the sets.
  if (entry->swimSets) return done(*entry->swimSets);
  bothSampleLists(w, [entry, done, w](const Samples& strokes, const Samples& distances) {
    entry->swimSets = FWSwimmingSets(w, strokes, distances);
    done(*entry->swimSets);
  });
}

// Works from the workout alone without querying the store, so the completion always runs before
// this returns.
void FWWorkoutDataCalculator::swimDistanceByStrokeStyleForWorkout(const SMSample& w,
                                                                  std::function<void(const std::map<int, double>&)> done) {
  auto entry = entryFor(w.uuid);
  if (!entry->poolDistances) entry->poolDistances = FWPoolDistanceByStrokeStyle(w);
  done(*entry->poolDistances);
}

void FWWorkoutDataCalculator::openWaterSwimDistanceByStrokeStyleForWorkout(
    const SMSample& w, std::function<void(const std::map<int, double>&)> done) {
  auto entry = entryFor(w.uuid);
  if (entry->openWaterDistances) return done(*entry->openWaterDistances);
  bothSampleLists(w, [entry, done](const Samples& strokes, const Samples& distances) {
    calculatorActivityLog().log("Stroke samples: %{private}@", describe(strokes));
    calculatorActivityLog().log("Distance samples: %{private}@", describe(distances));
    entry->openWaterDistances = FWOpenWaterDistanceByStrokeStyle(strokes, distances);
    done(*entry->openWaterDistances);
  });
}

void FWWorkoutDataCalculator::routeForWorkout(const SMSample& w,
                                              std::function<void(const std::vector<FWRouteLocation>&, Error)> done) {
  auto entry = entryFor(w.uuid);
  if (entry->route) return done(*entry->route, std::nullopt);
  query(kFWWorkoutRouteType, ofWorkout(w), [entry, done, w](Samples s, Error e) {
    calculatorWorkoutsLog().log("[routes] Finished fetching data for workout %{public}@", w.uuid.string());
    if (e) return done({}, e);
    std::vector<FWRouteLocation> all;
    // One workout can have several route samples. Their locations are joined in the order of the
    // samples' start, which the query asks for.
    for (const SMSample& route : s) {
      auto part = FWRouteLocations(route);
      all.insert(all.end(), part.begin(), part.end());
    }
    entry->route = all;
    done(all, std::nullopt);
  });
}

void FWWorkoutDataCalculator::segmentsForWorkout(const SMSample& w, std::function<void(const std::vector<FWWorkoutSegment>&)> done) {
  auto entry = entryFor(w.uuid);
  if (entry->segments) return done(*entry->segments);
  // Shared because the callbacks fill in the segments after this method has returned. The marker
  // flag is read only when the bounds are made; a list already kept is returned without looking at
  // it.
  auto segments = std::make_shared<std::vector<FWWorkoutSegment>>(FWWorkoutSegmentBounds(w, shouldUseFakeSegmentMarkers));
  auto finish = [entry, done, segments] {
    entry->segments = *segments;
    done(*entry->segments);
  };
  if (segments->empty()) return finish();
  if (FWWorkoutSupportsPace(w)) {
    // A single distance fetch serves all the segments, each taking its share by interval. With no
    // samples the distances stay unset, which is different from a distance of zero.
    distanceSamplesForWorkout(w, [segments, finish](const Samples& samples, Error e) {
      if (e) calculatorWorkoutsLog().error("Segment distances were not read: %{public}@", e->description());
      else if (!samples.empty())
        for (FWWorkoutSegment& s : *segments) s.distanceMeters = FWDistanceOverInterval(samples, s.startDate, s.endDate);
      finish();
    });
    return;
  }
  // One sum of the active energy per segment; an answer that fails or comes late leaves its
  // segment without energy.
  auto left = std::make_shared<std::size_t>(segments->size());
  auto main = platform::dispatch::Queue::main();
  for (std::size_t i = 0; i < segments->size(); ++i) {
    // One flag per segment, as each has its own race between answer and timeout. A shared flag
    // would let the first segment's answer silence all the others.
    auto answered = std::make_shared<bool>(false);
    auto one = [segments, finish, left, answered, i](std::optional<double> kcal) {
      if (*answered) return;
      *answered = true;
      (*segments)[i].activeEnergyKcal = kcal;
      if (--*left == 0) finish();
    };
    auto q = std::make_shared<platform::health::SMStatisticsQuery>(
        "ActiveEnergyBurned", SMPredicate::between((*segments)[i].startDate, (*segments)[i].endDate), platform::health::kSMStatisticsSum,
        [main, one](platform::health::SMStatisticsQuery&, std::optional<platform::health::SMStatistics> stats, Error error) {
          std::optional<double> kcal;
          if (!error && stats && stats->sum && std::isfinite(*stats->sum) && *stats->sum >= 0) kcal = *stats->sum;
          if (error) calculatorWorkoutsLog().error("A segment's energy was not read: %{public}@", error->description());
          main->async([one, kcal] { one(kcal); });
        });
    store_->executeQuery(q);
    main->after(kFWCalculatorTimeout, [one] { one(std::nullopt); });
  }
}

}  // namespace fitness

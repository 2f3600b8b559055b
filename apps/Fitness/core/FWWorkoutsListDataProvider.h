// The activity app's workouts: one long-running anchored query of health-service's
// workouts, kept sorted newest first and grouped by day for the day pages.
//
// Contract:
// - Changes arrive on the store's queue and are applied on the main queue, in order; after
//   each, FitnessWorkoutsCacheChangedNotification is posted on the main queue.
// - The first answer and the updates come from one query whose anchor moves with each
//   answer, so no workout is missed or counted twice between them; an answer arriving
//   after stopFetching() is dropped.
// - A deleted workout leaves every list, and FitnessWorkoutWasDeletedNotification tells
//   its UUID.
// - The workouts tab's view: years newest first, each year's months newest first (every
//   month holding a workout of any type), and the statistics of each month and year of
//   the workouts that pass the current type filter. It is rebuilt from the whole list after
//   each answer and each filter change, before any handler runs, so handlers always read
//   one consistent snapshot.
// - Handlers run on the main queue: the update handlers after the first answer and after
//   any answer that removes workouts, the animated ones after a later answer that only
//   adds or changes some, the filter-finished ones after a filter change. A later answer
//   that neither adds nor deletes anything changes nothing and runs no handler.
// - Once no workout of the filtered kind is left, the filter falls back to the empty key
//   (every workout), and the filter-finished handlers run before the update ones.
// - The activity summaries of the days that hold workouts are fetched as workouts arrive and
//   only grow; sortedSummaries holds them in day order, replaced on the main queue after
//   each answer. A workout's summaries are those whose day holds its end strictly inside
//   (one ending at midnight has none).
// - deleteWorkout removes the workout, and with its samples every sample that names it,
//   in one write; the completion (main queue) gets the store's error, and the list changes
//   only when the query reports the deletion.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/Fitness/core/FWWorkoutModel.h"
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
  // How many of the query's answers have been taken in, those that changed nothing among them.
  std::size_t answerCount() const { return answers_; }

  // ---- the workouts tab
  using Handler = std::function<void()>;
  void addUpdateHandler(Handler h) { updateHandlers_.push_back(std::move(h)); }
  void addAnimatedUpdateHandler(Handler h) { animatedHandlers_.push_back(std::move(h)); }
  void addFilterActionFinishedHandler(Handler h) { filterHandlers_.push_back(std::move(h)); }
  bool dataAvailable() const { return fetched_; }
  bool hasWorkouts() const { return !workouts_.empty(); }
  const std::vector<FWMonthKey>& sortedYearDateComponents() const { return years_; }
  const std::map<FWMonthKey, std::vector<FWMonthKey>>& dateComponentsByYear() const { return monthsByYear_; }
  // Every month, newest first: the sections of the full list.
  const std::vector<FWMonthKey>& sortedDateComponentKeys() const { return months_; }
  // The month's workouts passing the filter, newest first.
  const std::vector<platform::health::SMSample>& workoutsForMonth(FWMonthKey month) const;
  FIUIWorkoutStatistics workoutStatisticsForMonthAndYear(FWMonthKey month) const;
  FIUIWorkoutStatistics workoutStatisticsForYear(FWMonthKey year) const;
  // The types of the stored workouts, most used first (then by name).
  const std::vector<FWWorkoutTypeKey>& sortedTypeIdentifiers() const { return types_; }
  std::map<FWWorkoutTypeKey, std::string> localizedWorkoutTypeNamesByTypeIdentifier() const;
  const FWWorkoutTypeKey& currentFilteredTypeIdentifier() const { return filter_; }
  void setCurrentFilteredTypeIdentifier(FWWorkoutTypeKey key);
  std::optional<platform::health::SMSample> workoutWithUUID(const platform::Uuid& uuid) const;
  void deleteWorkout(const platform::health::SMSample& workout, bool withAssociatedSamples,
                     std::function<void(std::optional<platform::Error>)> completion);
  // The activity summaries fetched for the workouts' days, oldest day first.
  const std::vector<platform::health::SMActivitySummary>& sortedSummaries() const { return sortedSummaries_; }
  std::vector<platform::health::SMActivitySummary> activitySummariesForWorkout(const platform::health::SMSample& workout) const;
  // How many summary fetches have answered, for a caller that waits for one.
  std::size_t summaryAnswers() const { return summaryAnswers_; }
  // How a type is named in lists ("Outdoor Run").
  static std::string nameOfType(const FWWorkoutTypeKey& key);

 private:
  void regroup();
  void fetchActivitySummariesForWorkouts(const std::vector<platform::health::SMSample>& workouts);
  static void run(const std::vector<Handler>& handlers);
  std::shared_ptr<platform::health::SMHealthStore> store_;
  std::string timeZone_;
  std::string type_, notification_;
  std::shared_ptr<platform::health::SMAnchoredObjectQuery> query_;
  std::vector<platform::health::SMSample> workouts_;
  bool fetched_ = false;
  std::size_t answers_ = 0;
  std::vector<Handler> updateHandlers_, animatedHandlers_, filterHandlers_;
  FWWorkoutTypeKey filter_;
  std::vector<FWMonthKey> years_, months_;
  std::map<FWMonthKey, std::vector<FWMonthKey>> monthsByYear_;
  std::map<FWMonthKey, std::vector<platform::health::SMSample>> filteredByMonth_;
  std::map<FWMonthKey, FIUIWorkoutStatistics> monthStatistics_, yearStatistics_;
  std::vector<FWWorkoutTypeKey> types_;
  std::map<std::int64_t, platform::health::SMActivitySummary> summaries_;
  std::vector<platform::health::SMActivitySummary> sortedSummaries_;
  std::size_t summaryAnswers_ = 0;
};

}  // namespace fitness

// The data providers of the all-data list:
// - QMSampleListDataProvider lists every sample of a display type's sample types, newest
//   first by end date, 200 per type and page, each page a keyset query that goes on from
//   the last sample answered (its end date and anchor), so no sample is repeated or lost
//   at a page boundary; it follows the store's changes through the update controller.
// - QMSampleListStatisticsDataProvider lists one row per day with its statistic (minimum and
//   maximum of a discrete quantity, the sum of a cumulative one), from a daily statistics
//   collection: the last month first, then everything.
// - QMSleepListDataProvider lists sleep by night: a section per night (the night of the
//   day its samples end on), its samples as rows.
//
// Contract:
// - Every change of what a provider lists happens on the main queue; results of a query
//   made before collectAgain() or stopCollecting() are dropped.
// - Pushed additions are taken only when they pass both the default predicate and the
//   type's own predicate, and a sample already listed is never listed twice.
// - A single deletion hands the whole options set to the store; a correlation goes with
//   its members in one transaction.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>

#include "apps/Viduva/all-data-lists/QMDataListViewController.h"
#include "apps/Viduva/Models/Data/QMServices.h"
#include "platform/healthui/SMDataMetadataViewController.h"

namespace viduva {

inline constexpr std::int64_t kQMSampleListPageSize = 200;
// What a list keeps on a listed sample for its own rows is keyed under this prefix.
inline constexpr std::string_view kQMListOwnKeyPrefix = "QMList";

// Both, when both are given; else the one given.
std::optional<platform::health::SMPredicate> QMPredicateMatchingPredicates(
    const std::optional<platform::health::SMPredicate>& first, const std::optional<platform::health::SMPredicate>& second);
// Whether the sample passes the predicate's fields (as the store would).
bool QMPredicateAcceptsSample(const platform::health::SMPredicate& predicate, const platform::health::SMSample& sample);
// "2027-01-14 09:30" in the charts' zone.
std::string QMFormattedStringForDate(double t);
// The sample's value as a row shows it.
std::string QMValueTextForSample(const platform::healthui::SMDisplayType& type, const platform::health::SMSample& sample);

class QMSampleListDataProvider : public QMDataListDataProvider,
                                 public QMSampleTypeObserver,
                                 public platform::healthui::SMDataMetadataViewControllerDelegate,
                                 public std::enable_shared_from_this<QMSampleListDataProvider> {
 public:
  QMSampleListDataProvider(platform::healthui::SMDisplayType displayType, std::shared_ptr<QMProfileServices> profile);
  ~QMSampleListDataProvider() override;

  virtual std::vector<std::string> sampleTypes();
  virtual std::optional<platform::health::SMPredicate> predicateForType(const std::string& type);

  long numberOfSections() override { return 1; }
  std::string titleForSection(long) override;
  long numberOfObjects(long) override { return static_cast<long>(samples_.size()); }
  std::string textForObject(long section, long row) override;
  std::optional<std::string> secondaryTextForObject(long section, long row) override;
  std::optional<std::string> sourceForObject(long section, long row) override;
  void startCollecting(std::function<void()> update) override;
  void stopCollecting() override;
  void collectAgain() override;
  void deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store, std::uint64_t options,
                       Completion completion) override;
  bool didRemoveObjectAt(platform::ui::NSIndexPath path) override;
  void didDeleteAllData() override { samples_.clear(); }
  void nearEndOfScreen() override { requestNextPage(); }
  std::vector<std::string> sampleTypesForDeleteAll() override;
  // A row opens the sample's own screen.
  std::shared_ptr<platform::ui::UIViewController> detailViewControllerForObject(long section, long row) override;
  std::string metadataValueTextForSample(const platform::health::SMSample& sample) override;
  // A correlation's members of one type, in a list of their own under the member's title.
  std::shared_ptr<platform::ui::UIViewController> viewControllerForSampleType(
      const std::string& sampleType, const platform::health::SMPredicate& subSamplePredicate,
      const std::string& title) override;
  std::shared_ptr<platform::ui::UIViewController> accessViewControllerForSample(
      const platform::health::SMSample& sample) override;

  void updateControllerDidReceiveUpdateForType(const std::string& type, const std::vector<platform::health::SMSample>& added,
                                               const std::vector<platform::Uuid>& deleted) override;

  const std::vector<platform::health::SMSample>& samples() const { return samples_; }
  std::size_t pageQueries() const { return pageQueries_; }
  // Whether some type may still have another page.
  bool mayHaveMore() const;
  bool isFetching() const;
  void requestNextPage();

 protected:
  // Subclasses that group the samples rebuild their groups here.
  virtual void samplesChanged() {}
  // A page as the store answered it, on the store's queue, before it reaches the list;
  // `done` takes the page (once, on any queue). By default the page goes on as it is.
  virtual void annotatePage(std::vector<platform::health::SMSample> page,
                            std::function<void(std::vector<platform::health::SMSample>)> done) {
    done(std::move(page));
  }
  void callUpdateHandler();
  void insertSamples(std::vector<platform::health::SMSample> samples);
  bool removeSamplesWithUUIDs(const std::set<platform::Uuid>& uuids);
  platform::healthui::SMDisplayType displayType_;
  std::shared_ptr<QMProfileServices> profile_;
  std::vector<platform::health::SMSample> samples_;  // end date descending, then anchor

 private:
  struct PagingContext {
    bool requiresPaging = true, fetching = false;
    std::optional<double> endDate;
    std::optional<std::int64_t> anchor;
    std::shared_ptr<platform::health::SMSampleQuery> query;
  };
  void requestNextPage(const std::string& type);
  void handlePage(const std::string& type, std::vector<platform::health::SMSample> results);
  std::map<std::string, PagingContext> contexts_;
  std::unordered_set<platform::Uuid> listed_;
  std::function<void()> update_;
  std::uint64_t generation_ = 0;
  std::size_t pageQueries_ = 0;
  bool observing_ = false;
};

class QMSampleListStatisticsDataProvider : public QMDataListDataProvider,
                                     public QMSampleTypeObserver,
                                     public std::enable_shared_from_this<QMSampleListStatisticsDataProvider> {
 public:
  QMSampleListStatisticsDataProvider(platform::healthui::SMDisplayType displayType, std::shared_ptr<QMProfileServices> profile);
  ~QMSampleListStatisticsDataProvider() override;
  long numberOfSections() override { return 1; }
  std::string titleForSection(long) override;
  long numberOfObjects(long) override { return static_cast<long>(days_.size()); }
  std::string textForObject(long section, long row) override;
  std::optional<std::string> secondaryTextForObject(long section, long row) override;
  void startCollecting(std::function<void()> update) override;
  void stopCollecting() override;
  void collectAgain() override;
  void deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store, std::uint64_t options,
                       Completion completion) override;
  bool didRemoveObjectAt(platform::ui::NSIndexPath path) override;
  void didDeleteAllData() override { days_.clear(); }
  std::optional<bool> hasCompleteDataSet() override { return complete_; }
  std::vector<std::string> sampleTypesForDeleteAll() override { return {displayType_.sampleType}; }
  // A day opens the list of its samples, as they are stored.
  std::shared_ptr<platform::ui::UIViewController> detailViewControllerForObject(long section, long row) override;
  void updateControllerDidReceiveUpdateForType(const std::string&, const std::vector<platform::health::SMSample>&,
                                               const std::vector<platform::Uuid>&) override {
    collectAgain();
  }
  const std::vector<platform::health::SMStatistics>& days() const { return days_; }
  // The start of the partial window: a month before `now`, never after it.
  static double partialWindowStart(double now);

 protected:
  // The samples a deleted day takes with it: the day's own, by default.
  virtual void deleteDay(const platform::health::SMStatistics& day, SMHealthStore& store, Completion completion);
  platform::healthui::SMDisplayType displayType_;

 private:
  void query(double start, double end, bool complete);
  std::shared_ptr<QMProfileServices> profile_;
  std::vector<platform::health::SMStatistics> days_;  // newest first
  std::function<void()> update_;
  std::vector<std::shared_ptr<platform::health::SMStatisticsCollectionQuery>> queries_;
  std::uint64_t generation_ = 0;
  bool complete_ = false, observing_ = false;
};

// A quantity type's days; a display type of another kind is refused when it is made.
class QMQuantityListStatisticsDataProvider : public QMSampleListStatisticsDataProvider {
 public:
  QMQuantityListStatisticsDataProvider(platform::healthui::SMDisplayType displayType,
                                       std::shared_ptr<QMProfileServices> profile);
};

// Heart rate variability by day: a deleted day takes each reading's heartbeat series.
class QMHeartRateVariabilityListStatisticsDataProvider : public QMQuantityListStatisticsDataProvider {
 public:
  using QMQuantityListStatisticsDataProvider::QMQuantityListStatisticsDataProvider;
  std::vector<std::string> sampleTypesForDeleteAll() override { return {displayType_.sampleType, "HeartbeatSeries"}; }

 protected:
  void deleteDay(const platform::health::SMStatistics& day, SMHealthStore& store, Completion completion) override;
};

// Every sample of a quantity type; a display type of another kind is refused when it is made.
class QMQuantityListDataProvider : public QMSampleListDataProvider {
 public:
  QMQuantityListDataProvider(platform::healthui::SMDisplayType displayType, std::shared_ptr<QMProfileServices> profile);
};

// Every heart rate variability reading; a deleted reading takes its heartbeat series.
class QMHeartRateVariabilityDataProvider : public QMQuantityListDataProvider {
 public:
  using QMQuantityListDataProvider::QMQuantityListDataProvider;
  std::vector<std::string> sampleTypesForDeleteAll() override { return {displayType_.sampleType, "HeartbeatSeries"}; }
  void deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store, std::uint64_t options,
                       Completion completion) override;
};

// Every sample of a category type, each row its value's label ("Stood", "Light").
class QMCategoryListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  std::string textForObject(long section, long row) override;
};

// Mindful sessions: a row is how long the session lasted.
class QMMindfulSessionListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  std::vector<std::string> sampleTypes() override { return {"MindfulSession"}; }
  std::string titleForSection(long) override { return samples_.empty() ? "" : "Mindful Minutes"; }
  std::string textForObject(long section, long row) override;
};

class QMSleepListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  long numberOfSections() override { return static_cast<long>(nights_.size()); }
  std::string titleForSection(long section) override;
  long numberOfObjects(long section) override;
  std::string textForObject(long section, long row) override;
  std::optional<std::string> secondaryTextForObject(long section, long row) override;
  void deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store, std::uint64_t options,
                       Completion completion) override;
  bool didRemoveObjectAt(platform::ui::NSIndexPath path) override;
  void didDeleteAllData() override;
  // Rows go by night: a row opens the screen of the sample it shows.
  std::shared_ptr<platform::ui::UIViewController> detailViewControllerForObject(long section, long row) override;
  std::string metadataValueTextForSample(const platform::health::SMSample& sample) override;

 protected:
  void samplesChanged() override;

 private:
  const platform::health::SMSample* sampleAt(long section, long row) const;
  struct Night {
    double day = 0;                  // start of the day the night ends on
    std::vector<std::size_t> rows;   // indexes into samples_
  };
  std::vector<Night> nights_;
};

// Blood pressure: one row per reading (the correlation), its systolic and diastolic
// values read from its members; a member the store no longer holds reads as no data.
// Deleting a row deletes the reading with its members in one transaction.
class QMBloodPressureListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  std::vector<std::string> sampleTypes() override { return {"BloodPressure"}; }
  std::string textForObject(long section, long row) override;
  void updateControllerDidReceiveUpdateForType(const std::string& type, const std::vector<platform::health::SMSample>& added,
                                               const std::vector<platform::Uuid>& deleted) override;
  static const std::vector<std::string>& systolicAndDiastolicTypes();
  // The text of a reading whose members were read (as annotatePage leaves it).
  static std::string textForReading(const platform::health::SMSample& correlation);

 protected:
  void annotatePage(std::vector<platform::health::SMSample> page,
                    std::function<void(std::vector<platform::health::SMSample>)> done) override;
};

// Workouts: one row per workout with the time it was under way (its stored duration,
// which leaves out its pauses; the span of its dates when it has none).
class QMWorkoutListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  std::vector<std::string> sampleTypes() override { return {"Workout"}; }
  std::string titleForSection(long) override { return samples_.empty() ? "" : "Workouts"; }
  std::string textForObject(long section, long row) override;
};

// Sexual activity: a row tells whether protection was used, as its sample's metadata says;
// a sample that does not say reads as no data.
class QMSexualActivityListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  std::string textForObject(long section, long row) override;
  static std::string textForSample(const platform::health::SMSample& sample);
};

// Insulin delivery: a row is the amount in its unit and the reason it was delivered
// (basal or bolus); a sample without a known reason shows the amount alone.
class QMInsulinDeliveryListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  std::string textForObject(long section, long row) override;
  static std::string textForSample(const platform::healthui::SMDisplayType& type, const platform::health::SMSample& sample);
};

// A workout's routes (or all of them), a row per route with the time it ended; a row opens
// the route's screen of times and locations.
class QMWorkoutRouteListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  std::vector<std::string> sampleTypes() override { return {"WorkoutRoute"}; }
  std::string titleForSection(long) override { return samples_.empty() ? "" : "Workout Routes"; }
  std::string textForObject(long section, long row) override;
  std::optional<std::string> secondaryTextForObject(long, long) override { return std::nullopt; }
  std::shared_ptr<platform::ui::UIViewController> detailViewControllerForObject(long section, long row) override;
};

// Stand hours by day: a row per day with the hours stood in it (the samples of value 1,
// "Stood", by the day they start in), latest day first. Deleting a row deletes exactly
// the stood hours the row counts, in one transaction: never an idle hour, nor an hour of
// the day before that ends at the row's midnight.
class QMOrvekStandHourStatisticsListDataProvider : public QMSampleListDataProvider {
 public:
  using QMSampleListDataProvider::QMSampleListDataProvider;
  std::optional<platform::health::SMPredicate> predicateForType(const std::string& type) override;
  std::string titleForSection(long) override { return days_.empty() ? "" : displayType_.displayName; }
  long numberOfObjects(long) override { return static_cast<long>(days_.size()); }
  std::string textForObject(long section, long row) override;
  std::optional<std::string> secondaryTextForObject(long section, long row) override;
  void deleteObjectsAt(platform::ui::NSIndexPath path, SMHealthStore& store, std::uint64_t options,
                       Completion completion) override;
  bool didRemoveObjectAt(platform::ui::NSIndexPath path) override;
  void didDeleteAllData() override;
  // Delete All removes every stand hour, idle ones included: the user asked for all data.
  std::vector<std::string> sampleTypesForDeleteAll() override { return {displayType_.sampleType}; }
  // A day opens the list of its stand-hour samples, stood and idle, as they are stored.
  std::shared_ptr<platform::ui::UIViewController> detailViewControllerForObject(long section, long row) override;
  static constexpr std::int64_t kStoodValue = 1;

 protected:
  void samplesChanged() override;

 private:
  struct Day {
    double start = 0, end = 0;
    double hours = 0;
    std::vector<platform::Uuid> samples;
  };
  std::vector<Day> days_;  // latest first
};

// The provider the display type lists with, by its identifier and whether it lists by day
// (`isHierarchical`, the display type's own flag unless given): a row per day for a
// hierarchical quantity type and for stand hours, by night for sleep, else every sample.
std::shared_ptr<QMDataListDataProvider> QMListDataProviderForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                         std::shared_ptr<QMProfileServices> profile);
std::shared_ptr<QMDataListDataProvider> QMListDataProviderForDisplayType(const platform::healthui::SMDisplayType& type,
                                                                         std::shared_ptr<QMProfileServices> profile,
                                                                         bool isHierarchical);


}  // namespace viduva

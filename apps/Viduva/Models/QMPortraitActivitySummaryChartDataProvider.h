// The activity rings' data (move, exercise, stand and their goals) for the activity chart
// and cells: the daily summaries of five years read in one query and split once into the
// year, month, week and day scopes, each with its chart point sets; date-range questions
// at month, day and hour granularity; and the hours of a day, built from the hourly
// activity statistics in pages of five days.
//
// Contract:
// - Requests answer absent on a miss and start one fetch (three tries, each retry after a
//   back-off) unless one runs; the caller asks again when its observer is told. Scopes
//   outside year..day have no entry and start nothing.
// - Year points average each calendar month of each year: the same month of two years is
//   two points, with the month's last goals and x on its 15th.
// - A change of activity or goals, a day change or an energy unit change clears the scope
//   caches and tells the observers; the next request fetches again. A change in the store
//   or of the day also drops the hourly pages read so far (an energy unit change need not:
//   hours are kept in kilocalories), so the next request reads them again.
// - Hourly pages: page p covers [p, p + 1) × 432000 s since 2001-01-01 UTC. A range answers
//   absent while any of its pages is missing or loading, and submits only its first missing
//   page. A failed page, or one that did not answer within kQMHourlyPageTimeout, is missing
//   again only after a back-off, and the observers are told when it may be asked again.
// - Everything but the store's answers runs on the main queue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/Viduva/Charts/QMChartPoint.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "platform/health/SMActivityStatistics.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/healthui/SMFetchOperation.h"
#include "platform/healthui/SMUnitPreferenceController.h"

namespace viduva {

class QMPortraitActivitySummaryChartDataProvider;

// The six chart points of one period, all at its x value: energy, exercise minutes and
// stand hours, each with its goal.
struct QMActivitySummaryChartPointSet {
  double x = 0;
  QMChartPointRef activeEnergyBurnedChartPoint, activeEnergyGoalChartPoint;
  QMChartPointRef exerciseTimeChartPoint, exerciseTimeGoalChartPoint;
  QMChartPointRef standHoursChartPoint, standHoursGoalChartPoint;
  static QMActivitySummaryChartPointSet make(double x, double move, double moveGoal, double exercise, double exerciseGoal,
                                             double standHours, double standHoursGoal);
  // The summary's values as stored (energy in kilocalories).
  static QMActivitySummaryChartPointSet make(double x, const platform::health::SMActivitySummary& s);
};

// One hour of the day scope. Values are set only when the hour had them.
struct QMHourlyActivitySummary {
  double hourStart = 0;  // seconds since 1970, a local hour
  std::optional<double> activeEnergy, activeEnergyGoal, exerciseTime, exerciseTimeGoal, standHours, standHoursGoal;
  bool useHourlyGoalComparison() const { return true; }
};

struct QMHourlyActivitySummaryPage {
  std::optional<std::vector<QMHourlyActivitySummary>> activitySummaryItems;  // absent while loading
};

// A summary of the period [start, end) as the chart shows it: a day, a month's averages,
// or an hour (whose values may be missing).
struct QMActivityPeriodSummary {
  double start = 0, end = 0;
  std::optional<double> activeEnergy, activeEnergyGoal, exerciseTime, exerciseTimeGoal, standHours, standHoursGoal;
  bool hourly = false;
};

class QMActivitySummaryDataProviderObserver {
 public:
  virtual ~QMActivitySummaryDataProviderObserver() = default;
  virtual void activitySummaryDataProviderDidUpdateActivitySummaries(QMPortraitActivitySummaryChartDataProvider& provider) = 0;
};

inline constexpr double kQMHourlyPageSeconds = 432000;
inline constexpr double kQMReferenceDate = 978307200;  // 2001-01-01 00:00:00 UTC
std::int64_t QMHourlyActivityPageNumber(double unixTime);

// The month groups of daily summaries in date order, each with its range (first to last
// day of the group) and the averages and last goals, as the year chart and the monthly
// range question see them.
struct QMMonthActivitySummary {
  double groupStart = 0, groupEnd = 0;
  platform::health::SMActivitySummary summary;  // cacheIndex: the month's first day
};
std::vector<QMMonthActivitySummary> QMMonthActivitySummaries(const std::vector<platform::health::SMActivitySummary>& days,
                                                             const std::string& timeZone);

// The hours of [start, end] with any move, exercise or stand value, each with the goals of
// its day (the day summaries in date order). A statistic that is not on an hour of the
// walk is passed over, never holding back the hours after it.
std::vector<QMHourlyActivitySummary> QMHourlySummariesFromStatistics(
    double start, double end, const std::string& timeZone, const platform::health::SMHourlyActivityStatistics& data,
    const std::vector<platform::health::SMActivitySummary>& dayGoalData);

class QMPortraitActivitySummaryChartDataProvider
    : public std::enable_shared_from_this<QMPortraitActivitySummaryChartDataProvider>,
      public platform::healthui::SMDateCacheObserver,
      public platform::healthui::SMUnitPreferenceObserver {
 public:
  static constexpr double kQMHourlyPageTimeout = 30;
  static constexpr double kQMFirstRetryDelay = 1, kQMLongestRetryDelay = 60;

  // Registers with the date cache and the unit controller and starts watching the store.
  static std::shared_ptr<QMPortraitActivitySummaryChartDataProvider> create(std::shared_ptr<QMProfileServices> profile);
  ~QMPortraitActivitySummaryChartDataProvider() override;

  std::optional<std::vector<platform::health::SMActivitySummary>> activitySummariesForTimeScope(std::int64_t timeScope);
  std::optional<std::vector<QMActivitySummaryChartPointSet>> activitySummaryChartPointsForTimeScope(std::int64_t timeScope);
  std::optional<platform::health::SMActivitySummary> latestActivitySummary();
  bool activitySummariesAreLoading() const { return fetching_; }
  // Scopes 1 and 2: days; 3: hours; 0: month averages; any other: absent.
  std::optional<std::vector<QMActivityPeriodSummary>> activitySummariesForDateRange(double start, double end,
                                                                                    std::int64_t timeScope);
  void addObserver(std::weak_ptr<QMActivitySummaryDataProviderObserver> observer);
  void removeObserver(const QMActivitySummaryDataProviderObserver* observer);

  // For tests and the runner: fetches and hourly page queries started.
  std::size_t fetchesStarted() const { return fetches_; }
  std::size_t hourlyPagesSubmitted() const { return pagesSubmitted_; }

  void dateCacheDidUpdate() override;
  void unitPreferencesDidChange(const std::set<std::string>& changedSampleTypes) override;

 private:
  explicit QMPortraitActivitySummaryChartDataProvider(std::shared_ptr<QMProfileServices> profile);
  void start();
  bool missing(std::int64_t timeScope);
  void fetch(int budget);
  void partition(std::vector<platform::health::SMActivitySummary> summaries);
  void clearCaches();
  void clearHourlyPages();
  void tellObservers();
  void setUpActivitySummaryChangeObserver();
  void stopActivitySummaryChangeObserver();
  std::optional<std::vector<QMActivityPeriodSummary>> hourActivitySummariesForDateRange(double start, double end);
  void submitHourlyQuery(std::int64_t page);
  void hourlyPageDataArrived(std::int64_t page, std::uint64_t token,
                             std::optional<std::vector<QMHourlyActivitySummary>> items,
                             std::optional<platform::Error> error);
  void hourlyPageFailed(std::int64_t page);
  QMActivitySummaryChartPointSet pointSet(const platform::health::SMActivitySummary& s, double x) const;
  double energy(double kcal) const;

  std::weak_ptr<QMProfileServices> profile_;
  std::string zone_;
  std::vector<std::weak_ptr<QMActivitySummaryDataProviderObserver>> observers_;
  std::map<std::int64_t, std::vector<platform::health::SMActivitySummary>> summaries_;
  std::map<std::int64_t, std::vector<QMActivitySummaryChartPointSet>> points_;
  bool fetching_ = false;
  std::shared_ptr<platform::healthui::SMHealthQueryFetchOperation> outstanding_;
  double retryDelay_ = 0;
  bool waitingToRetry_ = false;
  std::uint64_t generation_ = 0;  // a clear makes an answer in flight stale
  std::size_t fetches_ = 0, pagesSubmitted_ = 0;
  std::shared_ptr<platform::health::SMActivitySummaryQuery> observerQuery_;
  struct PageState {
    std::optional<QMHourlyActivitySummaryPage> page;  // absent: failed, waiting for its back-off
    std::uint64_t token = 0;
    double backoff = 0;
  };
  std::map<std::int64_t, PageState> hourly_;
  std::map<std::int64_t, double> backoffs_;  // of pages that failed last time
  std::uint64_t nextToken_ = 0;
};

}  // namespace viduva

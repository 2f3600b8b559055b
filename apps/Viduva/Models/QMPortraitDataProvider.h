// Portrait data providers: the data of one display type read from the health store for
// the summary rows' small charts, current values and secondary values.
// QMPortraitDataProvider fetches lazily with retries and tells its observers;
// QMPortraitChartDataProvider turns the value into chart points, one series for the
// display type's chart style and a secondary value, and is its row renderer's data source.
//
// Contract:
// - Everything runs on the main queue; fetch results hop there before they touch state.
// - Nothing is read until value() is asked. One fetch at most runs at a time; an
//   invalidation during a fetch marks it stale, its result is published and a new fetch
//   starts at once.
// - A fetch is tried three times in a row at once. After the third failure the provider
//   keeps its old value, tells its observers, and waits before the next run of tries (1 s,
//   then twice as long after each failed run, at most 64 s); when the wait is over it tells
//   its observers again, who ask and so start the next run. A success ends the waiting.
// - A missing result without an error is a valid, loaded result.
// - Observers are held weakly; a provider registers itself weakly with the update
//   controller (not for activity summaries), the unit controller and the date cache, so it
//   never has to unregister.
// - A chart provider reports only as many series as it has both points and a series for,
//   so a chart style without a series gives the renderer none to ask for.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apps/Viduva/Charts/QMChartRenderer.h"
#include "apps/Viduva/Models/Data/QMDateRanges.h"
#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "platform/healthui/SMFetchOperation.h"

namespace viduva {

using platform::healthui::SMHealthQueryFetchOperation;

class QMPortraitDataProvider;

class QMPortraitDataProviderObserver {
 public:
  virtual ~QMPortraitDataProviderObserver() = default;
  virtual void dataProviderDidUpdateValues(QMPortraitDataProvider& provider) = 0;
};

class QMPortraitDataProvider : public QMSampleTypeObserver,
                               public platform::healthui::SMDateCacheObserver,
                               public platform::healthui::SMUnitPreferenceObserver,
                               public std::enable_shared_from_this<QMPortraitDataProvider> {
 public:
  static constexpr int kMaxTries = 3;
  QMPortraitDataProvider(std::weak_ptr<QMProfileServices> profile, SMDisplayType displayType);
  // Registers with the container's controllers; the maker calls it once, after making it.
  void startObserving();

  const std::any& value();
  virtual QMDataProviderValueRef currentValue() { return nullptr; }
  virtual QMDataProviderValueRef secondaryValue() { return nullptr; }
  bool hasLoadedData();
  void invalidateValue();
  void addObserver(std::weak_ptr<QMPortraitDataProviderObserver> observer);
  void removeObserver(const QMPortraitDataProviderObserver* observer);
  const SMDisplayType& displayType() const { return displayType_; }
  std::shared_ptr<QMProfileServices> profile() const { return profile_.lock(); }
  bool isFetching() const { return outstanding_ != nullptr; }
  bool isWaitingToRetry() const { return waiting_; }
  std::size_t fetchesStarted() const { return fetches_; }
  std::string description() const;

  void updateControllerDidReceiveUpdateForType(const std::string& type,
                                               const std::vector<platform::health::SMSample>& added,
                                               const std::vector<platform::Uuid>& deleted) override;
  void dateCacheDidUpdate() override { invalidateValue(); }
  void unitPreferencesDidChange(const std::set<std::string>& changedSampleTypes) override;

 protected:
  using FetchCompletion = SMHealthQueryFetchOperation::Completion;
  // An unstarted operation whose queries end in completedWithResults.
  virtual std::shared_ptr<SMHealthQueryFetchOperation> fetchOperationWithCompletion(FetchCompletion completion) = 0;
  virtual void didUpdateValue() {}
  virtual void unitPreferencesDidUpdate() { tellObservers(); }
  void tellObservers();
  const std::any& storedValue() const { return value_; }
  platform::health::SMHealthStore* store() const;

 private:
  void fetch(int budget);
  void storeResult(std::any results);

  std::weak_ptr<QMProfileServices> profile_;
  SMDisplayType displayType_;
  std::any value_;
  bool resultsLoaded_ = false;
  bool needsToReFetchValue_ = false;
  std::shared_ptr<SMHealthQueryFetchOperation> outstanding_;
  std::vector<std::weak_ptr<QMPortraitDataProviderObserver>> observers_;
  bool waiting_ = false;
  double retryDelay_ = 0;
  std::size_t fetches_ = 0;
};

using QMChartPoints = std::vector<std::vector<QMChartPointRef>>;

class QMPortraitChartDataProvider : public QMPortraitDataProvider, public QMChartRendererDataSource {
 public:
  using QMPortraitDataProvider::QMPortraitDataProvider;
  std::int64_t timeScope() const { return timeScope_; }
  void setTimeScope(std::int64_t s) { timeScope_ = s; }
  // 0 none, 1 min/max of the points, 2 their average.
  std::int64_t secondaryValueType() const { return secondaryValueType_; }
  void setSecondaryValueType(std::int64_t t) { secondaryValueType_ = t; }
  // Absent until the first result.
  const std::optional<QMChartPoints>& chartPoints();
  // Counts the regenerations of the points (a new result, a unit change).
  std::size_t pointsGeneration() const { return generation_; }
  const std::vector<std::shared_ptr<QMChartSeries>>& chartSeries();
  QMDataProviderValueRef secondaryValue() override;
  virtual std::optional<double> generateAverageValue();
  virtual std::string averageSecondaryValueFormatString() { return "AVERAGE %@"; }
  static QMValueRange minMaxRangeForChartPoints(const std::vector<QMChartPointRef>& points);
  // The chart's span: the chart date range of the time scope.
  QMValueRange chartDateRange() const;

  bool dataForChartRendererIsFinishedLoading(QMChartRenderer&) override { return hasLoadedData(); }
  std::size_t numberOfSeriesInChartRenderer(QMChartRenderer&) override;
  std::shared_ptr<QMChartSeries> chartRendererSeriesAtIndex(QMChartRenderer&, std::size_t index) override;
  std::size_t chartRendererNumberOfDataPointsForSeriesAtIndex(QMChartRenderer&, std::size_t series) override;
  QMChartPointRef chartRendererDataPointAtIndex(QMChartRenderer&, std::size_t point, std::size_t series) override;
  void adjustChartBounds(double min, double max, double& minOut, double& maxOut, std::int64_t& precision) override;

 protected:
  virtual std::optional<QMChartPoints> generateChartPoints() = 0;
  virtual std::vector<std::shared_ptr<QMChartSeries>> generateChartSeries();
  void didUpdateValue() override;
  void unitPreferencesDidUpdate() override;
  // The display type's start-of-day transform (sleep's day from 6 PM).
  platform::healthui::SMCalendarDateTransform startOfDayTransform() const;

 private:
  std::int64_t timeScope_ = 2;
  std::int64_t secondaryValueType_ = 0;
  std::optional<QMChartPoints> points_;
  std::size_t generation_ = 0;
  std::optional<std::vector<std::shared_ptr<QMChartSeries>>> series_;
  QMDataProviderValueRef secondary_;
};

// The min/max secondary value of chart providers ("Min 52 BPM  Max 118 BPM").
class QMPortraitChartDataProviderMinMaxSecondaryValue : public QMDataProviderValue {
 public:
  explicit QMPortraitChartDataProviderMinMaxSecondaryValue(QMValueRange range) : range_(range) {}
  const QMValueRange& minMaxValueRange() const { return range_; }
  std::string stringWithDisplayType(const SMDisplayType& t, const SMUnitPreferenceController& u,
                                    const SMDateCache&) const override;

 private:
  QMValueRange range_;
};

}  // namespace viduva

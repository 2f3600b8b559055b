// The chart data cache: the one owner of every display type's data providers (current
// value, alternate current value, chart and secondary value per time scope) and of the
// interactive charts' caches. Whatever it hands out it makes on first use and keeps, so
// every screen showing a display type shares one provider and the store is read once.
//
// Contract:
// - Main queue only. Entries are only ever added; a creation rule that makes nothing
//   stores nothing and is asked again next time.
// - The secondary value of a type with one secondary value is the week scope's; where the
//   options make the chart provider the secondary value, it is the very same object.
// - New or removed samples of a type touch only that type's interactive caches: added
//   samples invalidate the data blocks their spans touch (widened by half a point
//   interval, at every zoom level), a removal the type's caches whole; fetch buffering is
//   switched off for the invalidation and back on after it. Once it follows the store's
//   change notices (followChanges), those say the span of what was saved or deleted, so a
//   removal too touches only its span's blocks, and nothing is fetched to learn it.
// - The activity-summary provider is one per container: a request with another container
//   gets that container's own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/Viduva/Models/QMPortraitDataProvider.h"
#include "platform/healthui/SMChartCache.h"

namespace viduva {

class QMActivitySummaryCellProvider;

class QMChartDataCacheController : public QMSampleTypeObserver,
                                   public std::enable_shared_from_this<QMChartDataCacheController> {
 public:
  explicit QMChartDataCacheController(std::weak_ptr<QMSampleTypeUpdateController> updateController)
      : updateController_(std::move(updateController)) {}

  std::shared_ptr<platform::healthui::SMChartCache> interactiveChartsCacheForDisplayType(const SMDisplayType& t,
                                                                                        std::int64_t timeScope);
  // What a new interactive cache reads through (the profile sets it: the store and units).
  using DataSourceFactory = std::function<std::shared_ptr<platform::healthui::SMChartDataSource>(const SMDisplayType&,
                                                                                                std::int64_t timeScope)>;
  void setInteractiveDataSourceFactory(DataSourceFactory factory) { factory_ = std::move(factory); }
  // After a unit change: every interactive cache gets a new source in the new unit and is
  // read again.
  void resetInteractiveDataSources();
  // From now on the interactive caches hear of changes through the store's notices rather
  // than through the sample type update controller.
  void followChanges(std::shared_ptr<platform::health::SMHealthStore> store);
  ~QMChartDataCacheController() override;
  std::vector<std::shared_ptr<platform::healthui::SMChartCache>> allInteractiveChartsCaches() const;
  std::shared_ptr<QMPortraitDataProvider> currentValueDataProviderForDisplayType(
      const SMDisplayType& t, const std::shared_ptr<QMProfileServices>& profile);
  std::shared_ptr<QMPortraitDataProvider> alternateCurrentValueDataProviderForDisplayType(
      const SMDisplayType& t, const std::shared_ptr<QMProfileServices>& profile);
  std::shared_ptr<QMPortraitChartDataProvider> chartDataProviderForDisplayType(
      const SMDisplayType& t, std::int64_t timeScope, const std::shared_ptr<QMProfileServices>& profile);
  std::shared_ptr<QMPortraitDataProvider> secondaryValueDataProviderForDisplayType(
      const SMDisplayType& t, std::int64_t timeScope, const std::shared_ptr<QMProfileServices>& profile);
  std::shared_ptr<QMPortraitDataProvider> activitySummaryDataProviderWithProfile(
      const std::shared_ptr<QMProfileServices>& profile);
  // The one activity provider every summary cell of the profile shares (one long-running
  // query however many cells show it, while any does); nothing until the application gives
  // a constructor.
  std::shared_ptr<QMActivitySummaryCellProvider> activitySummaryCellProviderWithProfile(
      const std::shared_ptr<QMProfileServices>& profile);

  // The data blocks a span touches at every zoom level.
  static std::vector<platform::healthui::SMGraphSeriesDataBlockPath> chartCacheIdentifiersFromStartDate(double start,
                                                                                                       double end);

  void updateControllerDidReceiveUpdateForType(const std::string& type,
                                               const std::vector<platform::health::SMSample>& added,
                                               const std::vector<platform::Uuid>& deleted) override;

 private:
  using Key = std::pair<long, std::int64_t>;  // display type identifier, time scope
  struct TypeCaches {
    std::string sampleType;
    std::vector<std::string> memberTypes;
    std::shared_ptr<platform::healthui::SMChartCache> cache;
  };
  void subscribe(const SMDisplayType& t);
  void follow(const std::shared_ptr<platform::healthui::SMChartCache>& cache);
  std::shared_ptr<platform::health::SMHealthStore> store_;
  std::vector<std::shared_ptr<platform::health::SMObserverQuery>> noticeQueries_;
  std::weak_ptr<QMSampleTypeUpdateController> updateController_;
  DataSourceFactory factory_;
  std::map<Key, TypeCaches> byScope_;   // types whose interactive source follows the scope
  std::map<long, TypeCaches> byType_;   // all others
  std::map<long, std::shared_ptr<QMPortraitDataProvider>> current_, alternate_;
  std::map<Key, std::shared_ptr<QMPortraitChartDataProvider>> charts_;
  std::map<Key, std::shared_ptr<QMPortraitDataProvider>> secondary_;
  std::map<const QMProfileServices*, std::pair<std::weak_ptr<QMProfileServices>, std::shared_ptr<QMPortraitDataProvider>>>
      activity_;
  // Held weakly: the provider holds its profile, which holds this cache; the cells that
  // show it keep it.
  std::map<const QMProfileServices*,
           std::pair<std::weak_ptr<QMProfileServices>, std::weak_ptr<QMActivitySummaryCellProvider>>>
      cellActivity_;
};

}  // namespace viduva

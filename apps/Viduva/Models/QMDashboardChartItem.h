// A summary row's model (the category pages' chart item): it asks the chart data cache for
// its display type's current-value, chart and secondary-value providers at a time scope,
// is the data source of its row's renderer (passing the questions on to the chart
// provider) and gives the row its texts.
//
// Contract:
// - A missing provider means nothing to show: no chart (hasChart false), no value text.
// - onChange (main queue) runs whenever one of its providers tells of new values; the row
//   then asks again, which starts the fetches a stale provider needs.
// - As a row's primary, secondary and chart source it tells each delegate of its own
//   provider's news only. A new time scope takes that scope's providers.
// - An activity summary type has none of those providers: it holds the profile's shared
//   activity summary provider (whose news go to the chart delegate) and one three-band
//   renderer, whose data source it is. Its range is worked out from the date cache at each
//   updateDateRangeWithDateCache; when range or scope changed the renderer takes the new
//   x range and insets and drops its last picture.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/Viduva/Models/QMActivitySummaryChartRenderer.h"
#include "apps/Viduva/Models/QMActivitySummaryProvider.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMDashboardCellSources.h"

namespace viduva {

class QMDashboardChartItem : public QMChartRendererDataSource,
                             public QMPortraitDataProviderObserver,
                             public QMDashboardCellPrimaryValueSource,
                             public QMDashboardCellSecondaryValueSource,
                             public QMDashboardCellChartSource,
                             public QMActivitySummaryChartRendererDataSource,
                             public std::enable_shared_from_this<QMDashboardChartItem> {
 public:
  static std::shared_ptr<QMDashboardChartItem> create(SMDisplayType displayType, std::int64_t timeScope,
                                                      std::shared_ptr<QMProfileServices> profile);
  struct Private {};
  QMDashboardChartItem(Private, SMDisplayType displayType, std::int64_t timeScope,
                       std::shared_ptr<QMProfileServices> profile);

  SMDisplayType displayType() const override { return displayType_; }
  std::int64_t timeScope() const override { return timeScope_; }
  platform::healthui::SMDisplayCategory displayCategory() const override;
  std::string mostRecentValue() const override;
  std::optional<std::string> primaryValueContextualText() const override;
  double lastUpdated() const override;
  void updateDateRangeWithDateCache(const platform::healthui::SMDateCache& dateCache, std::int64_t timeScope) override;
  std::optional<double> startDate() const override { return chartDateRange().minValue; }
  std::optional<double> endDate() const override { return chartDateRange().maxValue; }
  std::string secondaryValue() const override;
  bool shouldHideChartForTimeScope(std::int64_t timeScope) const override;
  bool shouldHideAverageLineForTimeScope(std::int64_t timeScope) const override;
  bool shouldHideMinMaxOnBackgroundForTimeScope(std::int64_t timeScope) const override;
  void invalidateChart() override;
  std::shared_ptr<QMChartRenderer> chartRenderer() override;
  std::shared_ptr<QMActivitySummaryChartRenderer> activitySummaryRenderer() override { return activityRenderer_; }
  std::shared_ptr<QMActivitySummaryProvider> activitySummaryProvider() override { return activityProvider_; }
  bool hasChart() const { return chart_ != nullptr; }
  const std::shared_ptr<QMPortraitChartDataProvider>& chartProvider() const { return chart_; }
  const std::shared_ptr<QMPortraitDataProvider>& currentValueProvider() const { return current_; }
  const std::shared_ptr<QMPortraitDataProvider>& secondaryValueProvider() const { return secondary_; }
  // The current value's text ("" while it loads), its "Updated ..." line and the secondary text.
  std::string currentValueText() const;
  std::string contextualText() const;
  std::string secondaryValueText() const;
  // Whether every provider has its data.
  bool isLoaded();
  // The chart's x range and the average the background's line shows.
  QMValueRange chartDateRange() const;
  std::optional<double> averageValue();
  // The text of a chart value (the background's labels).
  std::string formattedStringWithValue(std::optional<double> value) const;
  std::function<void()> onChange;

  bool dataForChartRendererIsFinishedLoading(QMChartRenderer& r) override;
  std::size_t numberOfSeriesInChartRenderer(QMChartRenderer& r) override;
  std::shared_ptr<QMChartSeries> chartRendererSeriesAtIndex(QMChartRenderer& r, std::size_t i) override;
  std::size_t chartRendererNumberOfDataPointsForSeriesAtIndex(QMChartRenderer& r, std::size_t s) override;
  QMChartPointRef chartRendererDataPointAtIndex(QMChartRenderer& r, std::size_t p, std::size_t s) override;
  void adjustChartBounds(double min, double max, double& minOut, double& maxOut, std::int64_t& precision) override;
  void dataProviderDidUpdateValues(QMPortraitDataProvider&) override;
  bool activitySummaryDataSourceIsLoadingForRenderer(QMActivitySummaryChartRenderer&) override;
  std::vector<QMActivitySummaryChartPointSet> activitySummaryChartPointsForRenderer(QMActivitySummaryChartRenderer&) override;
  std::int64_t activitySummaryTimeScopeForRenderer(QMActivitySummaryChartRenderer&) override { return timeScope_; }

 private:
  void observeProviders();
  void takeProviders(const std::shared_ptr<QMProfileServices>& profile);
  void takeActivitySummaryProvider(const std::shared_ptr<QMProfileServices>& profile);
  void updateActivitySummaryDateRange(const platform::healthui::SMDateCache& dateCache, std::int64_t timeScope);
  SMDisplayType displayType_;
  std::int64_t timeScope_;
  std::weak_ptr<QMProfileServices> profile_;
  std::shared_ptr<QMPortraitChartDataProvider> chart_;
  std::shared_ptr<QMPortraitDataProvider> current_, secondary_;
  std::shared_ptr<QMChartRenderer> renderer_;
  std::shared_ptr<QMActivitySummaryProvider> activityProvider_;
  std::shared_ptr<QMActivitySummaryChartRenderer> activityRenderer_;
  QMValueRange activityRange_;
};

}  // namespace viduva

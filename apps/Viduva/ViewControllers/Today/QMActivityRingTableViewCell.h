// The activity summary row: a dark card with the move, exercise and stand bands. At the
// day scope it shows today's rings beside the bands; at week, month and year a three-band
// bar chart (move on top, stand at the bottom) with a dashed goal line per band. Also the
// single ring (one band's ring with its arrow glyph) and the provider the card reads.
//
// Contract:
// - The provider holds one long-running query of the last 366 days; every scope's points
//   come from it, one point set per day (per month at the year scope, the days' mean).
// - A render's completion runs on the client queue exactly once per request; with no
//   points, a zero size or a loading source it gives no image, finished only when loading
//   has ended, so "no data" is shown only once the answer is in.
// - The band maximum counts the goals, so a day under its goal never reaches the top.
// - At the year scope only the value bars are drawn; elsewhere the goal bars (alpha 0.4)
//   stand behind them.
// - A render draws with the x range and chart insets of its request, whatever the owner
//   sets while it runs.
// - A chart ignores an image from a renderer it no longer uses.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Charts/QMChartPoint.h"
#include "apps/Viduva/Models/Categories/SMDisplayType+QMExtensions.h"
#include "apps/Viduva/Models/QMPortraitActivitySummaryChartDataProvider.h"
#include "apps/Viduva/InteractiveCharts/QMSingleRingView.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/FIWheelchairUseCache.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/Table.h"

namespace viduva {

// Today's summary and the chart points of a scope, from the store, kept current.
class QMActivitySummaryProvider : public QMActivitySummaryCellProvider,
                                  public std::enable_shared_from_this<QMActivitySummaryProvider> {
 public:
  static std::shared_ptr<QMActivitySummaryProvider> create(std::shared_ptr<QMScreenServices> profile);
  ~QMActivitySummaryProvider();
  void start();
  // After a change of day: the query moves on to the year that ends today.
  void dayMayHaveChanged();
  bool activitySummariesAreLoading() const { return loading_; }
  // Day scope (3): today's summary alone, when the store has one; other scopes: every day
  // of the scope's range that the store holds.
  std::vector<platform::health::SMActivitySummary> activitySummariesForTimeScope(std::int64_t scope) const;
  std::vector<QMActivitySummaryChartPointSet> activitySummaryChartPointsForTimeScope(std::int64_t scope) const;
  // The x range of a scope: [start, end) in seconds.
  std::pair<double, double> dateRangeForTimeScope(std::int64_t scope) const;
  // Whether a day (a cache index) lies in the year the query reads, and its summary once
  // the query has answered (nothing for a day the store holds no summary of).
  bool holdsCacheIndex(std::int64_t index) const {
    return query_ && index <= todayIndex_ && index > todayIndex_ - kHeldDays;
  }
  std::optional<platform::health::SMActivitySummary> activitySummaryForCacheIndex(std::int64_t index) const;
  static constexpr std::int64_t kHeldDays = 366;
  // The newest day the store holds, whose goals the goal lines show.
  std::optional<platform::health::SMActivitySummary> latestActivitySummary() const;
  // Each handler runs on the main queue after each answer while its owner lives; the
  // provider is shared by every summary cell of the profile.
  void addChangeHandler(std::weak_ptr<const void> owner, std::function<void()> handler);
  // The one of the profile's chart data cache, made on first use.
  static std::shared_ptr<QMActivitySummaryProvider> sharedProviderForProfile(const std::shared_ptr<QMScreenServices>& profile);

  struct Private {};
  QMActivitySummaryProvider(Private, std::shared_ptr<QMScreenServices> profile) : profile_(std::move(profile)) {}

 private:
  double dateOfIndex(std::int64_t index) const;
  std::shared_ptr<QMScreenServices> profile_;
  std::shared_ptr<platform::health::SMActivitySummaryQuery> query_;
  std::vector<platform::health::SMActivitySummary> summaries_;  // ascending cache index
  std::int64_t todayIndex_ = 0;
  bool loading_ = true;
  std::vector<std::pair<std::weak_ptr<const void>, std::function<void()>>> handlers_;
};

class QMActivitySummaryChartRenderer;

class QMActivitySummaryChartRendererDataSource {
 public:
  virtual ~QMActivitySummaryChartRendererDataSource() = default;
  virtual bool activitySummaryDataSourceIsLoadingForRenderer(QMActivitySummaryChartRenderer&) = 0;
  virtual std::vector<QMActivitySummaryChartPointSet> activitySummaryChartPointsForRenderer(QMActivitySummaryChartRenderer&) = 0;
  virtual std::int64_t activitySummaryTimeScopeForRenderer(QMActivitySummaryChartRenderer&) = 0;
};

class QMActivitySummaryChartRenderer : public QMChartDataGroupDataSource,
                                       public std::enable_shared_from_this<QMActivitySummaryChartRenderer> {
 public:
  using Completion = std::function<void(std::shared_ptr<platform::ui::UIImage> image, bool finished)>;
  static std::shared_ptr<QMActivitySummaryChartRenderer> create(
      std::shared_ptr<platform::dispatch::Queue> clientQueue,
      std::weak_ptr<QMActivitySummaryChartRendererDataSource> dataSource);
  struct Private {};
  QMActivitySummaryChartRenderer(Private, std::shared_ptr<platform::dispatch::Queue> clientQueue,
                                 std::weak_ptr<QMActivitySummaryChartRendererDataSource> dataSource);

  // On the client queue's thread.
  void renderChart(platform::ui::CGSize size, double segmentTopPadding, double segmentBottomInset, double viewScale,
                   Completion completion);

  void setMinXValue(double v) { minX_ = v; }
  void setMaxXValue(double v) { maxX_ = v; }
  double minXValue() const { return minX_; }
  double maxXValue() const { return maxX_; }
  void setChartInsets(const platform::ui::UIEdgeInsets& i) { chartInsets_ = i; }
  const platform::ui::UIEdgeInsets& chartInsets() const { return chartInsets_; }
  // Band k: 0 move, 1 exercise, 2 stand.
  std::optional<double> maxValue(int band) const { return max_[static_cast<std::size_t>(band)]; }
  std::optional<double> minValue(int band) const { return min_[static_cast<std::size_t>(band)]; }
  bool dataGroupLoaded() const { return dataGroupLoaded_; }
  void setDataGroupLoaded(bool l) { dataGroupLoaded_ = l; }
  const std::shared_ptr<platform::ui::UIImage>& cachedImage() const { return cachedImage_; }
  void setCachedImage(std::shared_ptr<platform::ui::UIImage> i) { cachedImage_ = std::move(i); }
  // Where drawing runs: a background queue unless a test replaces it.
  void setJobRunner(std::function<void(std::function<void()>)> runner) { jobs_ = std::move(runner); }

  std::size_t numberOfDataSetsInGroup(const QMChartDataGroup&) override { return 2; }
  std::size_t numberOfPointsInSetAtIndex(const QMChartDataGroup&, std::size_t) override { return points_.size(); }
  QMChartPointRef pointForSetAtIndex(const QMChartDataGroup& group, std::size_t set, std::size_t point) override;

 private:
  std::shared_ptr<platform::dispatch::Queue> client_;
  std::weak_ptr<QMActivitySummaryChartRendererDataSource> source_;
  std::function<void(std::function<void()>)> jobs_;
  std::vector<QMActivitySummaryChartPointSet> points_;
  std::array<QMChartDataGroup, 3> groups_;
  std::array<std::optional<double>, 3> max_, min_;
  bool dataGroupLoaded_ = false;
  double minX_ = 0, maxX_ = 0;
  platform::ui::UIEdgeInsets chartInsets_;
  std::shared_ptr<platform::ui::UIImage> cachedImage_;
};

class QMActivitySummaryChart;

class QMActivitySummaryChartDelegate {
 public:
  virtual ~QMActivitySummaryChartDelegate() = default;
  virtual void activitySummaryChartDidToggleNoDataVisibility(QMActivitySummaryChart& chart, bool visible) = 0;
};

// Shows its renderer's images: the cached one at once, the new one when it is drawn.
class QMActivitySummaryChart : public platform::ui::UIImageView {
 public:
  QMActivitySummaryChart() : UIImageView(platform::ui::CGRect{}) {}
  std::string className() const override { return "QMActivitySummaryChart"; }
  void setChartRenderer(std::shared_ptr<QMActivitySummaryChartRenderer> r) { renderer_ = std::move(r); }
  const std::shared_ptr<QMActivitySummaryChartRenderer>& chartRenderer() const { return renderer_; }
  void reloadData(bool animated);
  platform::ui::CGRect chartCanvasBounds() const { return bounds(); }
  std::weak_ptr<QMActivitySummaryChartDelegate> delegate;
  double segmentTopPadding = 33;
  double segmentBottomInset = 6;
  double animationDuration = 0.5;
  std::size_t reloads() const { return reloads_; }

 private:
  std::shared_ptr<QMActivitySummaryChartRenderer> renderer_;
  std::size_t reloads_ = 0;
};

class QMActivityRingTableViewCell : public platform::ui::UITableViewCell,
                                    public QMActivitySummaryChartDelegate,
                                    public QMActivitySummaryChartRendererDataSource,
                                    public platform::healthui::SMDateCacheObserver {
 public:
  static std::shared_ptr<QMActivityRingTableViewCell> create(const std::string& reuseIdentifier,
                                                             std::shared_ptr<QMScreenServices> profile);
  struct Private {};
  QMActivityRingTableViewCell(Private, const std::string& reuseIdentifier, std::shared_ptr<QMScreenServices> profile);
  std::string className() const override { return "QMActivityRingTableViewCell"; }
  static constexpr double kPreferredCellHeight = 261;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override { return {size.width, kPreferredCellHeight}; }

  // The provider whose summaries the card shows; the cell renders its points.
  void setActivitySummaryProvider(std::shared_ptr<QMActivitySummaryProvider> provider);
  const std::shared_ptr<QMActivitySummaryProvider>& activitySummaryProvider() const { return provider_; }
  // 0 year, 1 month, 2 week, 3 day, 4 hour.
  void setTimeScope(std::int64_t scope);
  std::int64_t timeScope() const { return timeScope_; }
  void setMarginMode(unsigned m) { marginMode_ = m; }
  unsigned marginMode() const { return marginMode_; }
  void setActivitySummary(const std::optional<platform::health::SMActivitySummary>& s, bool animated);
  void setIsWheelchairUser(bool wheelchair);
  // The provider answered again.
  void chartSourceDidUpdateHistoricalData();
  void layoutSubviews() override;

  // What the card shows, for the runner and the tests: the scope, the bands' texts, the
  // goal lines' values and whether the chart's no-data text shows.
  std::string summaryLine() const;
  const std::shared_ptr<QMActivitySummaryChart>& chartView() const { return chart_; }
  const std::shared_ptr<platform::healthui::SMActivityRingsView>& activityRingView() const { return rings_; }
  const std::shared_ptr<platform::ui::UILabel>& standTitleLabel() const { return bandTitles_[2]; }
  const std::shared_ptr<platform::ui::UIView>& goalLine(int band) const { return goalLines_[static_cast<std::size_t>(band)]; }
  const std::shared_ptr<QMActivitySummaryChartRenderer>& renderer() const { return renderer_; }
  bool noDataVisible() const { return !noData_->isHidden(); }
  // The summaries are in and, at a chart scope, the chart shows its picture or no data.
  bool isSettled() const;
  // The card as the user sees it.
  std::shared_ptr<platform::ui::UIImage> snapshotImage();

  void activitySummaryChartDidToggleNoDataVisibility(QMActivitySummaryChart& chart, bool visible) override;
  bool activitySummaryDataSourceIsLoadingForRenderer(QMActivitySummaryChartRenderer&) override;
  std::vector<QMActivitySummaryChartPointSet> activitySummaryChartPointsForRenderer(QMActivitySummaryChartRenderer&) override;
  std::int64_t activitySummaryTimeScopeForRenderer(QMActivitySummaryChartRenderer&) override { return timeScope_; }
  void dateCacheDidUpdate() override {
    if (provider_) provider_->dayMayHaveChanged();
    updateTimeBasedUI();
  }

 private:
  void setupSubviews();
  void updateTimeBasedUI();
  void updateUI();
  void updateStandTitleLabel();
  void setGoalLinesForCurrentTimeScope();
  void layoutBand(int band, double originY, double width);

  std::shared_ptr<QMScreenServices> profile_;
  std::shared_ptr<QMActivitySummaryProvider> provider_;
  std::shared_ptr<QMActivitySummaryChartRenderer> renderer_;
  std::shared_ptr<platform::health::FIWheelchairUseCharacteristicCache> wheelchair_;
  std::int64_t timeScope_ = 0;
  bool previousTimeScopeIsDay_ = false;
  unsigned marginMode_ = 0;
  bool isWheelchairUser_ = false;
  std::optional<platform::health::SMActivitySummary> summary_;
  std::shared_ptr<platform::ui::UIImageView> card_;
  std::shared_ptr<platform::ui::UILabel> title_, date_, noData_;
  std::array<std::shared_ptr<platform::ui::UILabel>, 3> bandTitles_, bandGoals_, goalLineLabels_;
  std::array<std::shared_ptr<platform::ui::UIView>, 3> separators_, goalLines_;
  std::array<std::optional<double>, 3> goalLineValues_;
  std::shared_ptr<QMActivitySummaryChart> chart_;
  std::shared_ptr<platform::healthui::SMActivityRingsView> rings_;
  platform::ui::CGSize chartSize_;
};

}  // namespace viduva

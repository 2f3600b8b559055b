// The activity summary row: a dark card with the move, exercise and stand bands. At the
// day scope it shows today's rings beside the bands; at week, month and year a three-band
// bar chart (move on top, stand at the bottom) with a dashed goal line per band. Also the
// chart view that shows the bar chart's pictures.
//
// Contract:
// - The row is fed through its three sources at once (setPrimaryValueSource): the
//   secondary source owns the range of the scope, the chart source the renderer whose
//   pictures the chart shows and the provider whose summaries the rings, the band texts
//   and the goal lines show. Sources are held strongly; the row is their chart delegate.
// - News of a source the row no longer shows changes nothing.
// - A chart source marked after a locale change has its dated texts redrawn once when it
//   is handed over again, and the mark cleared.
// - A chart ignores an image from a renderer it no longer uses.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/Charts/QMChartAxis.h"
#include "apps/Viduva/Charts/QMChartPoint.h"
#include "apps/Viduva/InteractiveCharts/QMSingleRingView.h"
#include "apps/Viduva/Models/QMActivitySummaryChartRenderer.h"
#include "apps/Viduva/Models/QMActivitySummaryProvider.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMDashboardCellSources.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/FIWheelchairUseCache.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/Table.h"

namespace viduva {

class QMActivitySummaryChart;

class QMActivitySummaryChartDelegate {
 public:
  virtual ~QMActivitySummaryChartDelegate() = default;
  virtual void activitySummaryChartDidToggleNoDataVisibility(QMActivitySummaryChart& chart, bool visible) = 0;
};

// Shows its renderer's images: the cached one at once, the new one when it is drawn. Below
// the pictures a gutter holds the time axis's labels, each centred under the place of its
// date in the renderer's range.
class QMActivitySummaryChart : public platform::ui::UIImageView {
 public:
  QMActivitySummaryChart();
  std::string className() const override { return "QMActivitySummaryChart"; }
  void setChartRenderer(std::shared_ptr<QMActivitySummaryChartRenderer> r) { renderer_ = std::move(r); }
  const std::shared_ptr<QMActivitySummaryChartRenderer>& chartRenderer() const { return renderer_; }
  void reloadData(bool animated);
  // The bounds less the axis gutter at the bottom: where the bands are drawn.
  platform::ui::CGRect chartCanvasBounds() const;
  // The time axis; it takes over the range of the one it replaces. None leaves the gutter
  // empty.
  void setXAxisDescriptor(std::unique_ptr<QMAxisDescriptor> descriptor);
  QMAxisDescriptor* xAxisDescriptor() const { return axis_.get(); }
  // The labels are laid out again at the next layout pass, whatever the bounds.
  void setNeedsLayoutAxis() { boundsCacheForAxisLayout_ = {}; }
  void setXAxisGutterHeight(double height) {
    xAxisGutterHeight_ = height;
    setNeedsLayoutAxis();
    setNeedsLayout();
  }
  double xAxisGutterHeight() const { return xAxisGutterHeight_; }
  // The label views, left to right.
  const std::vector<std::shared_ptr<platform::ui::UILabel>>& xAxisLabels() const { return labels_; }
  void layoutSubviews() override;
  std::weak_ptr<QMActivitySummaryChartDelegate> delegate;
  double segmentTopPadding = 33;
  double segmentBottomInset = 6;
  double animationDuration = 0.5;
  std::size_t reloads() const { return reloads_; }

 private:
  void layoutXAxisLabels();
  std::shared_ptr<QMActivitySummaryChartRenderer> renderer_;
  std::unique_ptr<QMAxisDescriptor> axis_;
  std::vector<std::shared_ptr<platform::ui::UILabel>> labels_;
  platform::ui::CGRect boundsCacheForAxisLayout_;
  double xAxisGutterHeight_ = 33;
  std::size_t reloads_ = 0;
};

class QMActivityRingTableViewCell : public platform::ui::UITableViewCell,
                                    public QMActivitySummaryChartDelegate,
                                    public QMDashboardCellChartSourceDelegate,
                                    public platform::healthui::SMDateCacheObserver {
 public:
  static std::shared_ptr<QMActivityRingTableViewCell> create(const std::string& reuseIdentifier,
                                                             std::shared_ptr<QMScreenServices> profile);
  struct Private {};
  QMActivityRingTableViewCell(Private, const std::string& reuseIdentifier, std::shared_ptr<QMScreenServices> profile);
  std::string className() const override { return "QMActivityRingTableViewCell"; }
  static constexpr double kPreferredCellHeight = 261;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override { return {size.width, kPreferredCellHeight}; }

  // Stores each source that differs from the one held; when any did, the chart takes the
  // chart source's renderer and the row updates for its scope. A chart source marked after
  // a locale change is then unmarked and the dated texts redrawn.
  void setPrimaryValueSource(std::shared_ptr<QMDashboardCellPrimaryValueSource> primary,
                             std::shared_ptr<QMDashboardCellSecondaryValueSource> secondary,
                             std::shared_ptr<QMDashboardCellChartSource> chart);
  const std::shared_ptr<QMDashboardCellPrimaryValueSource>& primaryValueSource() const { return primary_; }
  const std::shared_ptr<QMDashboardCellSecondaryValueSource>& secondaryValueSource() const { return secondary_; }
  const std::shared_ptr<QMDashboardCellChartSource>& chartSource() const { return chartSource_; }
  // 0 year, 1 month, 2 week, 3 day, 4 hour.
  void setTimeScope(std::int64_t scope);
  std::int64_t timeScope() const { return timeScope_; }
  void setMarginMode(unsigned m) { marginMode_ = m; }
  unsigned marginMode() const { return marginMode_; }
  void setActivitySummary(const std::optional<platform::health::SMActivitySummary>& s, bool animated);
  void setIsWheelchairUser(bool wheelchair);
  // New chart data of the row's own chart source: the chart, the rings and the goal lines
  // follow it.
  void chartSourceDidUpdateHistoricalData(QMDashboardCellChartSource& source) override;
  void layoutSubviews() override;

  // What the card shows, for the runner and the tests: the scope, the bands' texts, the
  // goal lines' values and whether the chart's no-data text shows.
  std::string summaryLine() const;
  const std::shared_ptr<QMActivitySummaryChart>& chartView() const { return chart_; }
  const std::shared_ptr<platform::healthui::SMActivityRingsView>& activityRingView() const { return rings_; }
  const std::shared_ptr<platform::ui::UILabel>& standTitleLabel() const { return bandTitles_[2]; }
  const std::shared_ptr<platform::ui::UIView>& goalLine(int band) const { return goalLines_[static_cast<std::size_t>(band)]; }
  bool noDataVisible() const { return !noData_->isHidden(); }
  // The summaries are in and, at a chart scope, the chart shows its picture or no data.
  bool isSettled() const;
  // The card as the user sees it.
  std::shared_ptr<platform::ui::UIImage> snapshotImage();

  void activitySummaryChartDidToggleNoDataVisibility(QMActivitySummaryChart& chart, bool visible) override;
  void dateCacheDidUpdate() override { updateTimeBasedUI(); }

 private:
  std::shared_ptr<QMActivitySummaryProvider> provider() const;
  std::shared_ptr<QMActivitySummaryChartRenderer> renderer() const;
  std::optional<platform::health::SMActivitySummary> todaysSummary() const;
  void setupSubviews();
  void updateTimeBasedUI();
  void updateUI();
  void updateStandTitleLabel();
  void setGoalLinesForCurrentTimeScope();
  void layoutBand(int band, double originY, double width);

  std::shared_ptr<QMScreenServices> profile_;
  std::shared_ptr<QMDashboardCellPrimaryValueSource> primary_;
  std::shared_ptr<QMDashboardCellSecondaryValueSource> secondary_;
  std::shared_ptr<QMDashboardCellChartSource> chartSource_;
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

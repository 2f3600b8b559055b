// The renderer of the activity row's three-band bar chart (move on top, stand at the
// bottom), and the data source it asks for points, loading state and time scope. The row's
// chart source (the summary row model) makes one and is its data source.
//
// Contract:
// - A render's completion runs on the client queue exactly once per request; with no
//   points, a zero size or a loading source it gives no image, finished only when loading
//   has ended, so "no data" is shown only once the answer is in. A data source that is
//   gone reads as no points and not loading.
// - The band maximum counts the goals, so a day under its goal never reaches the top; the
//   minimums are absent after every render that draws.
// - At the year scope only the value bars are drawn; elsewhere the goal bars (alpha 0.4)
//   stand behind them.
// - A render draws with the x range and chart insets of its request, whatever the owner
//   sets while it runs; the image it draws becomes cachedImage on the client queue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/Viduva/Charts/QMChartPoint.h"
#include "apps/Viduva/Models/QMPortraitActivitySummaryChartDataProvider.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Graphics.h"

namespace viduva {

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

}  // namespace viduva

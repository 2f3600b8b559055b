// The chart renderer: turns the series and points of one portrait chart into bitmaps (the
// chart, its fill and its secondary fill) off the client queue.
//
// Contract:
// - A request reloads the data group and adjusts the y bounds on the client queue, takes a
//   snapshot there (a copy of the group, copies of the series, the bounds and the chart
//   insets of that moment), draws on a concurrent queue, and hands the images back on the
//   client queue: exactly one completion per request.
// - Jobs may finish in any order; the images of the newest request that has finished are
//   the ones kept. A job that finishes after a newer one has its images dropped, and its
//   completion gets the newer images, so an owner never shows an older picture over a
//   newer one.
// - A zero size or an empty group draws nothing: no images, and the completion still comes.
// - A data source that is gone yields an empty group.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "apps/Viduva/Charts/QMChartPoint.h"
#include "apps/Viduva/Charts/QMChartSeries.h"
#include "platform/dispatch/Queue.h"

namespace viduva {

class QMChartRenderer;

class QMChartRendererDataSource {
 public:
  virtual ~QMChartRendererDataSource() = default;
  virtual bool dataForChartRendererIsFinishedLoading(QMChartRenderer& renderer) = 0;
  virtual std::size_t numberOfSeriesInChartRenderer(QMChartRenderer& renderer) = 0;
  virtual std::shared_ptr<QMChartSeries> chartRendererSeriesAtIndex(QMChartRenderer& renderer, std::size_t index) = 0;
  virtual std::size_t chartRendererNumberOfDataPointsForSeriesAtIndex(QMChartRenderer& renderer, std::size_t series) = 0;
  virtual QMChartPointRef chartRendererDataPointAtIndex(QMChartRenderer& renderer, std::size_t point,
                                                        std::size_t series) = 0;
  virtual void adjustChartBounds(double min, double max, double& minOut, double& maxOut,
                                 std::int64_t& decimalPrecision) = 0;
};

class QMChartRenderer : public QMChartDataGroupDataSource, public std::enable_shared_from_this<QMChartRenderer> {
 public:
  using Completion = std::function<void(std::shared_ptr<UIImage> chart, std::shared_ptr<UIImage> fill,
                                        std::shared_ptr<UIImage> secondaryFill, bool finishedLoading)>;
  using JobRunner = std::function<void(std::function<void()>)>;

  static std::shared_ptr<QMChartRenderer> create(std::shared_ptr<platform::dispatch::Queue> clientQueue,
                                                 std::weak_ptr<QMChartRendererDataSource> dataSource);
  struct Private {};
  QMChartRenderer(Private, std::shared_ptr<platform::dispatch::Queue> clientQueue,
                  std::weak_ptr<QMChartRendererDataSource> dataSource);

  // From any thread.
  void renderChart(CGSize size, const UIEdgeInsets& renderInsets, double viewScale, bool shouldRenderFillSeparately,
                   Completion completion);
  void setMinXValue(double v) { minX_ = v; }
  void setMaxXValue(double v) { maxX_ = v; }
  double minXValue() const { return minX_; }
  double maxXValue() const { return maxX_; }
  void setChartInsets(const UIEdgeInsets& i) { chartInsets_ = i; }
  const UIEdgeInsets& chartInsets() const { return chartInsets_; }
  std::optional<double> minYValue() const { return minY_; }
  std::optional<double> maxYValue() const { return maxY_; }
  std::optional<double> maxYValueInData() const { return maxYInData_; }
  std::int64_t decimalPrecision() const { return precision_; }
  QMChartDataGroup& dataGroup() { return group_; }
  const std::shared_ptr<UIImage>& chartImage() const { return chart_; }
  const std::shared_ptr<UIImage>& chartFillImage() const { return fill_; }
  const std::shared_ptr<UIImage>& chartSecondaryFillImage() const { return secondaryFill_; }
  bool finishedLoadingData() const { return finished_; }
  bool shouldInvertAxis();
  void clearCachedImages();
  // Where jobs run: the default-class concurrent queue unless a test replaces it.
  void setJobRunner(JobRunner runner) { jobs_ = std::move(runner); }

  std::size_t numberOfDataSetsInGroup(const QMChartDataGroup&) override;
  std::size_t numberOfPointsInSetAtIndex(const QMChartDataGroup&, std::size_t set) override;
  QMChartPointRef pointForSetAtIndex(const QMChartDataGroup&, std::size_t set, std::size_t point) override;

 private:
  void prepareAndSchedule(CGSize size, UIEdgeInsets renderInsets, double scale, bool separate, Completion completion);
  void adjustBounds();

  std::shared_ptr<platform::dispatch::Queue> client_;
  std::weak_ptr<QMChartRendererDataSource> source_;
  std::shared_ptr<QMChartRendererDataSource> lockedSource_;  // only during a reload
  JobRunner jobs_;
  double minX_ = 0, maxX_ = 0;
  UIEdgeInsets chartInsets_;
  std::optional<double> minY_, maxY_, maxYInData_;
  std::int64_t precision_ = 0;
  QMChartDataGroup group_;
  std::shared_ptr<UIImage> chart_, fill_, secondaryFill_;
  bool finished_ = false;
  std::uint64_t requested_ = 0, stored_ = 0;
};

}  // namespace viduva

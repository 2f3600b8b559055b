/*
 * Gathers chart data on the client queue, draws it in a job elsewhere and posts the bitmaps back
 * to the client queue. renderChart enters through that queue; prepareAndSchedule pulls the data in
 * through the group's callbacks, freezes it in a Snapshot and gives it to draw, a free function
 * that touches no renderer member. Request numbers, taken on the client queue, decide which
 * finished job may replace the cached images.
 */
#include "apps/Viduva/Charts/QMChartRenderer.h"

#include <cmath>

namespace viduva {

using platform::dispatch::Queue;

std::shared_ptr<QMChartRenderer> QMChartRenderer::create(std::shared_ptr<Queue> clientQueue,
                                                         std::weak_ptr<QMChartRendererDataSource> dataSource) {
  // make_shared gives the object the shared owner that shared_from_this needs in renderChart;
  // without one that call throws.
  return std::make_shared<QMChartRenderer>(Private{}, std::move(clientQueue), std::move(dataSource));
}

QMChartRenderer::QMChartRenderer(Private, std::shared_ptr<Queue> clientQueue,
                                 std::weak_ptr<QMChartRendererDataSource> dataSource)
    : client_(std::move(clientQueue)), source_(std::move(dataSource)) {
  group_.setDataSource(this);
  jobs_ = [](std::function<void()> job) { Queue::global(platform::dispatch::QoS::UserInitiated)->async(std::move(job)); };
}

// The three group callbacks answer from lockedSource_, which is set just for the span of a reload;
// at other times they report no data.
std::size_t QMChartRenderer::numberOfDataSetsInGroup(const QMChartDataGroup&) {
  return lockedSource_ ? lockedSource_->numberOfSeriesInChartRenderer(*this) : 0;
}
std::size_t QMChartRenderer::numberOfPointsInSetAtIndex(const QMChartDataGroup&, std::size_t set) {
  return lockedSource_ ? lockedSource_->chartRendererNumberOfDataPointsForSeriesAtIndex(*this, set) : 0;
}
QMChartPointRef QMChartRenderer::pointForSetAtIndex(const QMChartDataGroup&, std::size_t set, std::size_t point) {
  // The group names the set first and the data source the point first, so the indices swap places.
  return lockedSource_ ? lockedSource_->chartRendererDataPointAtIndex(*this, point, set) : nullptr;
}

// Takes its own lock, since lockedSource_ is empty outside a reload. The first series decides for
// the whole chart; a missing source, no series or a null one means not inverted.
bool QMChartRenderer::shouldInvertAxis() {
  auto source = source_.lock();
  if (!source || source->numberOfSeriesInChartRenderer(*this) == 0) return false;
  auto series = source->chartRendererSeriesAtIndex(*this, 0);
  return series && series->shouldInvertAxis();
}

// stored_ keeps its value, so a late job with a lower number still cannot put its images into the
// cache.
void QMChartRenderer::clearCachedImages() {
  chart_ = fill_ = secondaryFill_ = nullptr;
  finished_ = false;
}

void QMChartRenderer::adjustBounds() {
  auto lo = group_.minYValue(), hi = group_.maxYValue();
  if (!lo || !hi) {
    minY_ = maxY_ = std::nullopt;
    return;
  }
  // Starting from the data's own bounds keeps them when the source leaves the outputs alone. A NaN
  // output becomes an absent bound.
  double minOut = *lo, maxOut = *hi;
  std::int64_t precision = 0;
  if (lockedSource_) lockedSource_->adjustChartBounds(*lo, *hi, minOut, maxOut, precision);
  minY_ = std::isnan(minOut) ? std::nullopt : std::optional<double>(minOut);
  maxY_ = std::isnan(maxOut) ? std::nullopt : std::optional<double>(maxOut);
  maxYInData_ = std::isnan(*hi) ? std::nullopt : hi;
  precision_ = precision;
}

void QMChartRenderer::renderChart(CGSize size, const UIEdgeInsets& renderInsets, double viewScale,
                                  bool shouldRenderFillSeparately, Completion completion) {
  auto self = shared_from_this();
  client_->async([self, size, renderInsets, viewScale, shouldRenderFillSeparately, completion = std::move(completion)] {
    self->prepareAndSchedule(size, renderInsets, viewScale, shouldRenderFillSeparately, completion);
  });
}

namespace {

struct Snapshot {
  std::unique_ptr<QMChartDataGroup> group;
  std::vector<std::shared_ptr<QMChartSeries>> series;
  bool finished = false;
  double minX = 0, maxX = 0;
  std::optional<double> minY, maxY;
  UIEdgeInsets insets;
};

struct Images {
  std::shared_ptr<UIImage> chart, fill, secondary;
};

Images draw(Snapshot& s, CGSize size, double scale, bool separate) {
  Images out;
  // The negated comparisons also turn away a NaN size, which a test for <= 0 would let through.
  if (!(size.width > 0) || !(size.height > 0) || !s.group || s.group->isEmpty()) return out;
  for (std::size_t i = 0; i < s.series.size(); ++i)
    s.series[i]->prepareForRendering(size, s.minX, s.maxX, s.minY, s.maxY, s.insets, s.group->dataSetAtIndex(i));
  {
    QMCairoChartContext ctx(size, scale);
    // The fills of all series go down before the first line, so one series' fill cannot cover
    // another's line.
    if (!separate) {
      for (auto& series : s.series) series->renderFill(ctx);
      for (auto& series : s.series) series->renderSecondaryFill(ctx);
    }
    for (auto& series : s.series) series->renderChart(ctx);
    out.chart = ctx.image();
  }
  if (separate) {
    QMCairoChartContext fill(size, scale);
    for (auto& series : s.series) series->renderFill(fill);
    out.fill = fill.image();
    QMCairoChartContext secondary(size, scale);
    for (auto& series : s.series) series->renderSecondaryFill(secondary);
    out.secondary = secondary.image();
  }
  return out;
}

}  // namespace

void QMChartRenderer::prepareAndSchedule(CGSize size, UIEdgeInsets renderInsets, double scale, bool separate,
                                         Completion completion) {
  // Held by shared_ptr because std::function needs copyable captures and the unique_ptr inside
  // makes Snapshot move-only.
  auto snapshot = std::make_shared<Snapshot>();
  // The lock comes before reloadData, whose callbacks read it, and adjustBounds comes after, since
  // it reads the reloaded extremes.
  lockedSource_ = source_.lock();
  group_.reloadData();
  adjustBounds();
  if (lockedSource_) {
    snapshot->finished = lockedSource_->dataForChartRendererIsFinishedLoading(*this);
    const std::size_t n = lockedSource_->numberOfSeriesInChartRenderer(*this);
    for (std::size_t i = 0; i < n; ++i)
      if (auto series = lockedSource_->chartRendererSeriesAtIndex(*this, i)) snapshot->series.push_back(series->copy());
  }
  // Dropped here so that the renderer does not keep its source alive between requests.
  lockedSource_.reset();
  snapshot->group = group_.copy();
  snapshot->minX = minX_;
  snapshot->maxX = maxX_;
  snapshot->minY = minY_;
  snapshot->maxY = maxY_;
  // The insets of this request's moment: a later change is for later requests.
  snapshot->insets = {chartInsets_.top + renderInsets.top, chartInsets_.left + renderInsets.left,
                      chartInsets_.bottom + renderInsets.bottom, chartInsets_.right + renderInsets.right};
  const std::uint64_t number = ++requested_;
  auto self = shared_from_this();
  jobs_([self, snapshot, size, scale, separate, number, completion] {
    Images images = draw(*snapshot, size, scale, separate);
    self->client_->async([self, images, number, finished = snapshot->finished, completion] {
      // If request 2 finishes before request 1, stored_ is 2 and 1 > 2 fails: request 1 stores
      // nothing and its completion receives the images of request 2.
      if (number > self->stored_) {
        self->stored_ = number;
        self->chart_ = images.chart;
        self->fill_ = images.fill;
        self->secondaryFill_ = images.secondary;
        self->finished_ = finished;
      }
      if (completion) completion(self->chart_, self->fill_, self->secondaryFill_, self->finished_);
    });
  });
}

}  // namespace viduva

/*
 * Draws the three-band chart in two stages. On the caller's thread it pulls points, loading state
 * and scope from the data source, reloads the groups and copies what the drawing needs. A job on a
 * serial queue then draws from those copies and posts the image to the client queue. The groups
 * call back into this object for their points, so points_ must be filled before they reload, and
 * the job must not touch points_ or groups_, which a newer request may be changing.
 */
#include "apps/Viduva/Models/QMActivitySummaryChartRenderer.h"

#include <cmath>

#include "apps/Viduva/Charts/QMChartContext.h"
#include "apps/Viduva/Charts/Series/QMBarSeries.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/healthui/SMChartingRules.h"

namespace viduva {

namespace ui = platform::ui;
namespace healthui = platform::healthui;
using platform::dispatch::Queue;

namespace {

constexpr double kSummaryValueBarAlpha = 1.0, kSummaryGoalBarAlpha = 0.4, kSummaryBarWidth = 5;
// Also stands in for the scope when the data source is gone.
constexpr std::int64_t kSummaryChartYearScope = 0;

double summaryChartScreenScale() { return ui::currentScreenScale() > 0 ? ui::currentScreenScale() : 2; }

}  // namespace

// Ownership by shared_ptr is required, because renderChart calls shared_from_this to keep the
// renderer alive while a job runs.
std::shared_ptr<QMActivitySummaryChartRenderer> QMActivitySummaryChartRenderer::create(
    std::shared_ptr<Queue> clientQueue, std::weak_ptr<QMActivitySummaryChartRendererDataSource> dataSource) {
  return std::make_shared<QMActivitySummaryChartRenderer>(Private{}, std::move(clientQueue), std::move(dataSource));
}

QMActivitySummaryChartRenderer::QMActivitySummaryChartRenderer(
    Private, std::shared_ptr<Queue> clientQueue, std::weak_ptr<QMActivitySummaryChartRendererDataSource> dataSource)
    : client_(std::move(clientQueue)), source_(std::move(dataSource)) {
  // One drawing at a time, in the order asked: on the pool's concurrent queue an earlier
  // request could finish last and put the picture of a scope left behind over the new one.
  auto drawing = Queue::serial("com.orvek.Viduva.activity-summary-chart", platform::dispatch::QoS::UserInitiated,
                               Queue::global(platform::dispatch::QoS::UserInitiated));
  jobs_ = [drawing](std::function<void()> job) { drawing->async(std::move(job)); };
  // The groups are members, so the pointer they are given lives as long as they do.
  for (auto& g : groups_) g.setDataSource(this);
}

QMChartPointRef QMActivitySummaryChartRenderer::pointForSetAtIndex(const QMChartDataGroup& group, std::size_t set,
                                                                   std::size_t point) {
  if (point >= points_.size()) return nullptr;
  const auto& p = points_[point];
  // Bands are told apart by the group's address, so a copy of a group passed here would be taken
  // for the stand band. Set 0 is the day's value, set 1 its goal.
  if (&group == &groups_[0]) return set == 0 ? p.activeEnergyBurnedChartPoint : p.activeEnergyGoalChartPoint;
  if (&group == &groups_[1]) return set == 0 ? p.exerciseTimeChartPoint : p.exerciseTimeGoalChartPoint;
  return set == 0 ? p.standHoursChartPoint : p.standHoursGoalChartPoint;
}

void QMActivitySummaryChartRenderer::renderChart(ui::CGSize size, double segmentTopPadding, double segmentBottomInset,
                                                 double viewScale, Completion completion) {
  // Locked once for the whole call, so the source cannot vanish between the three questions put to
  // it.
  auto source = source_.lock();
  points_ = source ? source->activitySummaryChartPointsForRenderer(*this) : std::vector<QMActivitySummaryChartPointSet>{};
  const bool loading = source && source->activitySummaryDataSourceIsLoadingForRenderer(*this);
  const std::int64_t scope = source ? source->activitySummaryTimeScopeForRenderer(*this) : kSummaryChartYearScope;
  // Written as !(x > 0) so that a NaN size counts as no size too. Leaving here keeps the earlier
  // maximums and cachedImage_, though points_ has already been replaced.
  if (!(size.width > 0) || !(size.height > 0) || points_.empty() || loading) {
    client_->async([completion = std::move(completion), loading] {
      if (completion) completion(nullptr, !loading);
    });
    return;
  }
  // One band's height, on the screen's pixels.
  const double screenScale = summaryChartScreenScale();
  // A height of 100 at scale 2 gives 66.67 pixels a band, rounded to 67, so s is 33.5. Band edges
  // then fall on whole pixels.
  const double s = std::round(size.height / 3 * screenScale) / screenScale;
  std::array<std::shared_ptr<QMChartDataGroup>, 3> copies;
  for (std::size_t k = 0; k < 3; ++k) {
    // The reload comes first: both the maximum and the copy are taken from what it has loaded.
    groups_[k].reloadData();
    max_[k] = groups_[k].maxYValue();
    min_[k] = std::nullopt;
    copies[k] = groups_[k].copy();
  }
  dataGroupLoaded_ = true;
  const double minX = minX_, maxX = maxX_;
  // Taken with the request like the range: the owner sets them on this thread while the
  // job draws on another.
  const ui::UIEdgeInsets chartInsets = chartInsets_;
  auto self = shared_from_this();
  // The lambda is mutable so that completion can be moved on to the client queue; in a const one
  // std::move would quietly copy it.
  jobs_([self, copies, minX, maxX, chartInsets, scope, size, s, segmentTopPadding, segmentBottomInset, viewScale,
         completion = std::move(completion)]() mutable {
    std::vector<std::shared_ptr<QMBarSeries>> series;  // goal, value per band; absent goals skipped
    for (int k = 0; k < 3; ++k) {
      const auto& colors = healthui::SMRingColorsForRing(k);
      auto style = std::make_shared<healthui::SMFillStyle>(colors.start.red, colors.start.green, colors.start.blue,
                                                          colors.end.red, colors.end.green, colors.end.blue);
      // The bottom is 0 because segmentBottomInset enters through baselineAdjustment below.
      const ui::UIEdgeInsets insets{segmentTopPadding, chartInsets.left, 0, chartInsets.right};
      auto make = [&](double alpha, std::size_t set) {
        auto bars = std::make_shared<QMBarSeries>();
        bars->fillStyle = style;
        bars->fillAlpha = alpha;
        bars->barWidth = kSummaryBarWidth;
        // Each band shifts by one more band height: with an inset of 4 and s at 33.5 the three
        // values are 4, -29.5 and -63.
        bars->baselineAdjustment = segmentBottomInset - k * s;
        // Goal and value bars take the same group maximum, so their heights can be compared within
        // a band.
        bars->prepareForRendering({size.width, s}, minX, maxX, std::nullopt, copies[static_cast<std::size_t>(k)]->maxYValue(),
                                  insets, copies[static_cast<std::size_t>(k)]->dataSetAtIndex(set));
        return bars;
      };
      // Goals are added before values and the series are painted in this order, so the value bar
      // lands on top. That makes six series, or three at the year scope.
      if (scope != kSummaryChartYearScope) series.push_back(make(kSummaryGoalBarAlpha, 1));
      series.push_back(make(kSummaryValueBarAlpha, 0));
    }
    std::shared_ptr<ui::UIImage> image;
    {
      // A view scale that is zero, negative or NaN is drawn at 2.
      QMCairoChartContext ctx(size, viewScale > 0 ? viewScale : 2);
      for (auto& bars : series) bars->renderFill(ctx);
      image = ctx.image();
    }
    self->client_->async([self, image, completion = std::move(completion)] {
      // Set on the client queue, where the owner works, and before the completion, so a completion
      // that reads cachedImage() finds the new picture.
      self->cachedImage_ = image;
      if (completion) completion(image, true);
    });
  });
}

}  // namespace viduva

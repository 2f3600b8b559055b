/*
 * Draws each bar as a vertical stroke between two points. prepareForRendering turns the data set
 * into pairs in bars_, and renderFill strokes them all as one path with a single paint. The sleep
 * series replaces only the preparation, so that one point can give several floating bars, and
 * shares the drawing and the settings.
 */
#include "apps/Viduva/Charts/Series/QMBarSeries.h"

#include <algorithm>
#include <cmath>

#include "platform/charts/CanvasMarks.h"

namespace viduva {

namespace charts = platform::charts;
namespace canvas = platform::charts::canvas;

// Both copy methods go through here, so a new setting needs adding in one place. bars_ is left
// out, as preparing the copy rebuilds it.
void QMBarSeries::copySettingsInto(QMBarSeries& other) const {
  other.fillColor = fillColor;
  other.barWidth = barWidth;
  other.bottomPadding = bottomPadding;
  other.lineCapStyle = lineCapStyle;
  other.baselineAdjustment = baselineAdjustment;
  other.fillStyle = fillStyle;
  other.fillAlpha = fillAlpha;
}

std::shared_ptr<QMChartSeries> QMBarSeries::copy() const {
  auto out = std::make_shared<QMBarSeries>();
  copySettingsInto(*out);
  return out;
}

std::shared_ptr<QMChartSeries> QMDailySleepSeries::copy() const {
  // The copy must have this same type, or the renderer would prepare it with the plain bar rules.
  auto out = std::make_shared<QMDailySleepSeries>();
  copySettingsInto(*out);
  return out;
}

void QMBarSeries::prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                                      std::optional<double> maxY, const UIEdgeInsets& insets,
                                      std::shared_ptr<QMChartDataSet> dataSet) {
  QMChartSeries::prepareForRendering(size, minX, maxX, minY, maxY, insets, std::move(dataSet));
  bars_.clear();
  if (!dataSet_) return;
  const double baseY = imageSize_.height - bottomPadding - baselineAdjustment;
  for (const auto& point : dataSet_->allDataPoints()) {
    CGPoint p = getPointFromChartPoint(*point);
    p.y -= baselineAdjustment;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    // Pixel y grows downwards, so min keeps the top from falling below the base. With a height of
    // 200 and a padding of 10 the base is 190: a point at 50 gives a bar from 190 to 50, one at
    // 195 a bar of no length.
    bars_.push_back({{p.x, baseY}, {p.x, std::min(p.y, baseY)}});
  }
}

void QMDailySleepSeries::prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                                             std::optional<double> maxY, const UIEdgeInsets& insets,
                                             std::shared_ptr<QMChartDataSet> dataSet) {
  QMChartSeries::prepareForRendering(size, minX, maxX, minY, maxY, insets, std::move(dataSet));
  bars_.clear();
  if (!dataSet_) return;
  for (const auto& point : dataSet_->allDataPoints()) {
    auto* night = dynamic_cast<const QMDailySleepSeriesChartPoint*>(point.get());
    // Points of another type carry no offsets and are skipped.
    if (!night) continue;
    const double x = getXValueForPointFromChartPoint(*night);
    const auto& offsets = night->timeIntervalOffsets();
    // Offsets come in (start, end) pairs; an unpaired last one has no bar.
    for (std::size_t i = 0; i + 1 < offsets.size(); i += 2) {
      // Both ends come from the data, so these bars need not start at the base line, and
      // bottomPadding does not move them.
      const CGPoint a{x, getYValueForPointFromChartPointValue(offsets[i])};
      const CGPoint b{x, getYValueForPointFromChartPointValue(offsets[i + 1])};
      if (std::isfinite(a.y) && std::isfinite(b.y) && std::isfinite(x)) bars_.push_back({a, b});
    }
  }
}

void QMBarSeries::renderFill(QMChartContext& ctx) {
  // The points are stored two per bar, from and then to, and the path relies on that order to keep
  // the bars separate.
  canvas::Path path{{}, canvas::Curve::Pairs};
  path.points.reserve(2 * bars_.size());
  for (const auto& [from, to] : bars_) {
    path.points.push_back(from);
    path.points.push_back(to);
  }
  canvas::Stroke stroke{{std::move(path)}, barWidth, lineCapStyle};
  if (!fillStyle) {
    stroke.paint = fillColor;
  } else {
    const auto& t = fillStyle->topColor();
    const auto& b = fillStyle->bottomColor();
    // Moves the whole gradient down for round caps and up by the baseline adjustment: round caps
    // with an adjustment of 2 start it at 1. It spans the image height, so a bar's colors depend
    // on where it lies, not on its own length.
    const double offset = (lineCapStyle == QMLineCap::Round ? 3.0 : 0.0) - baselineAdjustment;
    stroke.paint = canvas::GradientPaint{
        charts::Gradient({UIColor::colorWithRGBA(t.r, t.g, t.b), UIColor::colorWithRGBA(b.r, b.g, b.b)}, {0, 1}),
        {0, offset},
        {0, offset + imageSize_.height},
        fillAlpha};
  }
  canvas::render(ctx, {canvas::Group{{}, {std::move(stroke)}}});
}

}  // namespace viduva

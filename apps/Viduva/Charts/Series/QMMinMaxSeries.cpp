/*
 * Draws a range per point as a bar with a marker at either end. Preparing turns each point into a
 * record of two pixel positions and clamp flags; the fill pass then draws the bars with the marker
 * shapes clipped out, and the chart pass stamps the markers into those holes. Both passes use
 * isCentre to decide whether a record gets a bar and two markers or a single marker, so they have
 * to agree on it.
 */
#include "apps/Viduva/Charts/Series/QMMinMaxSeries.h"

#include <cmath>

#include "platform/charts/CanvasMarks.h"

namespace viduva {

namespace canvas = platform::charts::canvas;

std::shared_ptr<QMChartSeries> QMMinMaxSeries::copy() const {
  auto out = std::make_shared<QMMinMaxSeries>();
  out->maxPointStyle = maxPointStyle;
  out->minPointStyle = minPointStyle;
  out->pointColor = pointColor;
  out->fillColor = fillColor;
  out->pointRadius = pointRadius;
  out->pointLineWidth = pointLineWidth;
  return out;
}

void QMMinMaxSeries::prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                                         std::optional<double> maxY, const UIEdgeInsets& insets,
                                         std::shared_ptr<QMChartDataSet> dataSet) {
  QMChartSeries::prepareForRendering(size, minX, maxX, minY, maxY, insets, std::move(dataSet));
  // Clearing comes before the early return, so preparing without data leaves no records from the
  // previous run.
  records_.clear();
  if (!dataSet_) return;
  for (const auto& p : dataSet_->allDataPoints()) {
    const CGPoint lo = getPointFromChartPoint(*p, QMMinMaxSeriesMinKey);
    const CGPoint hi = getPointFromChartPoint(*p, QMMinMaxSeriesMaxKey);
    // A point lacking a finite position for either end is dropped whole; half a range is never
    // kept.
    if (!std::isfinite(lo.y) || !std::isfinite(hi.y) || !std::isfinite(lo.x)) continue;
    Record r;
    r.absoluteMinPoint = lo;
    r.absoluteMaxPoint = hi;
    if (yValueIsClamped(p->yValueForKey(QMMinMaxSeriesMinKey))) r.minMaxOptions |= 1;
    if (yValueIsClamped(p->yValueForKey(QMMinMaxSeriesMaxKey))) r.minMaxOptions |= 2;
    records_.push_back(r);
  }
}

// Measured in pixels, not values. With radius 5 the limit is 10: ends 9 apart share a marker, ends
// exactly 10 apart do not.
bool QMMinMaxSeries::isCentre(const Record& r) const {
  return std::fabs(r.absoluteMaxPoint.y - r.absoluteMinPoint.y) < 2 * pointRadius;
}

std::optional<canvas::Shape> QMMinMaxSeries::cutOutForPoint(std::int64_t style, bool minimumEnd, CGPoint p) const {
  const double r = pointRadius;
  if (style == 0 || style == 1) return canvas::Ellipse{{{p.x - r, p.y - r}, {2 * r, 2 * r}}};
  if (style != 2 && style != 3) return std::nullopt;
  // Arrow sizes use the rounded radius. At a minimum end with radius 5 and p.y 80, base is 82 and
  // tip is 77, since y grows downward.
  const double q = std::round(r);
  const double left = p.x - q, right = p.x + q;
  const double base = minimumEnd ? p.y + ArrowPointBleedingOffset : p.y - ArrowPointBleedingOffset;
  const double tip = minimumEnd ? base - q : base + q;
  canvas::Path outline{{}, canvas::Curve::Polyline};
  outline.closed = true;
  // An arrow pointing into the bar cuts a triangle. One pointing out of it cuts the two corners
  // beside the arrow, which leaves the bar's end pointed.
  if ((style == 2 && minimumEnd) || (style == 3 && !minimumEnd))
    outline.points = {{left, base}, {right, base}, {p.x, tip}};
  else
    outline.points = {{left, base}, {right, base}, {right, tip}, {p.x, base}, {left, tip}};
  return outline;
}

void QMMinMaxSeries::renderFill(QMChartContext& ctx) {
  canvas::Group group;
  // With style 4 at either end nothing is cut out at all, and the bars get round caps in place of
  // the flat ones that meet a marker.
  const bool anyNone = minPointStyle == 4 || maxPointStyle == 4;
  if (!anyNone) {
    canvas::Clip cutOut{{}, true};
    auto add = [&](std::int64_t style, bool minimumEnd, CGPoint p) {
      if (auto shape = cutOutForPoint(style, minimumEnd, p)) cutOut.shapes.push_back(std::move(*shape));
    };
    for (const Record& r : records_) {
      if (isCentre(r)) {
        add(maxPointStyle, true,
            {(r.absoluteMinPoint.x + r.absoluteMaxPoint.x) / 2, (r.absoluteMinPoint.y + r.absoluteMaxPoint.y) / 2});
        continue;
      }
      // A clamped end gets no hole of its own; the bar runs on under its arrow.
      if (!(r.minMaxOptions & 1)) add(minPointStyle, true, r.absoluteMinPoint);
      if (!(r.minMaxOptions & 2)) add(maxPointStyle, false, r.absoluteMaxPoint);
    }
    group.clips.push_back(std::move(cutOut));
  }
  auto arrow = [](std::int64_t s) { return s == 2 || s == 3; };
  canvas::Path bars{{}, canvas::Curve::Pairs};
  for (const Record& r : records_) {
    if (isCentre(r)) continue;
    // At arrow ends the bar is lengthened by the same offset that cutOutForPoint uses for its
    // base, so bar and cut-out finish on one line. Two points are added per record, which keeps
    // the pairs in step.
    bars.points.push_back({r.absoluteMinPoint.x, r.absoluteMinPoint.y + (arrow(minPointStyle) ? ArrowPointBleedingOffset : 0)});
    bars.points.push_back({r.absoluteMaxPoint.x, r.absoluteMaxPoint.y - (arrow(maxPointStyle) ? ArrowPointBleedingOffset : 0)});
  }
  group.marks.emplace_back(
      canvas::Stroke{{std::move(bars)}, 2 * pointRadius, anyNone ? QMLineCap::Round : QMLineCap::Butt, false, std::nullopt,
                     fillColor});
  canvas::render(ctx, {std::move(group)});
}

void QMMinMaxSeries::renderChart(QMChartContext& ctx) {
  canvas::Stamps stamps;
  if (!(minPointStyle == 4 && maxPointStyle == 4)) {
    const double s = ctx.scale();
    auto maxMarker = QMChartSeriesPointMarker::chartPointWithColor(pointColor, pointRadius, pointLineWidth, maxPointStyle, s);
    auto upMarker = QMChartSeriesPointMarker::chartPointWithColor(pointColor, pointRadius, pointLineWidth, 2, s);
    // Equal styles share one marker image. A style without a marker gives null, which the checks
    // below skip.
    auto minMarker = minPointStyle == maxPointStyle
                         ? maxMarker
                         : QMChartSeriesPointMarker::chartPointWithColor(pointColor, pointRadius, pointLineWidth,
                                                                         minPointStyle, s);
    for (const Record& r : records_) {
      if (isCentre(r)) {
        // A centre record follows the maximum's style alone, and only the maximum's clamp flag
        // turns it into the style 2 arrow.
        if (maxMarker)
          stamps.stamps.push_back({r.minMaxOptions & 2 ? upMarker : maxMarker,
                                   {(r.absoluteMinPoint.x + r.absoluteMaxPoint.x) / 2,
                                    (r.absoluteMinPoint.y + r.absoluteMaxPoint.y) / 2}});
        continue;
      }
      if (maxMarker) stamps.stamps.push_back({r.minMaxOptions & 2 ? upMarker : maxMarker, r.absoluteMaxPoint});
      if (minMarker) stamps.stamps.push_back({r.minMaxOptions & 1 ? upMarker : minMarker, r.absoluteMinPoint});
    }
  }
  canvas::render(ctx, {canvas::Group{{}, {std::move(stamps)}}});
}

}  // namespace viduva

#include "apps/Viduva/Charts/Series/QMMinMaxSeries.h"

#include <cmath>

namespace viduva {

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
  records_.clear();
  if (!dataSet_) return;
  for (const auto& p : dataSet_->allDataPoints()) {
    const CGPoint lo = getPointFromChartPoint(*p, QMMinMaxSeriesMinKey);
    const CGPoint hi = getPointFromChartPoint(*p, QMMinMaxSeriesMaxKey);
    if (!std::isfinite(lo.y) || !std::isfinite(hi.y) || !std::isfinite(lo.x)) continue;
    Record r;
    r.absoluteMinPoint = lo;
    r.absoluteMaxPoint = hi;
    if (yValueIsClamped(p->yValueForKey(QMMinMaxSeriesMinKey))) r.minMaxOptions |= 1;
    if (yValueIsClamped(p->yValueForKey(QMMinMaxSeriesMaxKey))) r.minMaxOptions |= 2;
    records_.push_back(r);
  }
}

bool QMMinMaxSeries::isCentre(const Record& r) const {
  return std::fabs(r.absoluteMaxPoint.y - r.absoluteMinPoint.y) < 2 * pointRadius;
}

void QMMinMaxSeries::addClipForPoint(QMChartContext& ctx, std::int64_t style, bool minimumEnd, CGPoint p) const {
  const double r = pointRadius;
  if (style == 0 || style == 1) {
    ctx.addEllipseInRect({{p.x - r, p.y - r}, {2 * r, 2 * r}});
    return;
  }
  if (style != 2 && style != 3) return;
  const double q = std::round(r);
  const double left = p.x - q, right = p.x + q;
  const double base = minimumEnd ? p.y + ArrowPointBleedingOffset : p.y - ArrowPointBleedingOffset;
  const double tip = minimumEnd ? base - q : base + q;
  if ((style == 2 && minimumEnd) || (style == 3 && !minimumEnd)) {
    ctx.moveTo({left, base});
    ctx.lineTo({right, base});
    ctx.lineTo({p.x, tip});
    ctx.closePath();
  } else {
    ctx.moveTo({left, base});
    ctx.lineTo({right, base});
    ctx.lineTo({right, tip});
    ctx.lineTo({p.x, base});
    ctx.lineTo({left, tip});
    ctx.closePath();
  }
}

void QMMinMaxSeries::renderFill(QMChartContext& ctx) {
  ctx.saveGState();
  const bool anyNone = minPointStyle == 4 || maxPointStyle == 4;
  if (!anyNone) {
    for (const Record& r : records_) {
      if (isCentre(r)) {
        const CGPoint mid{(r.absoluteMinPoint.x + r.absoluteMaxPoint.x) / 2,
                          (r.absoluteMinPoint.y + r.absoluteMaxPoint.y) / 2};
        addClipForPoint(ctx, maxPointStyle, true, mid);
        continue;
      }
      if (!(r.minMaxOptions & 1)) addClipForPoint(ctx, minPointStyle, true, r.absoluteMinPoint);
      if (!(r.minMaxOptions & 2)) addClipForPoint(ctx, maxPointStyle, false, r.absoluteMaxPoint);
    }
    ctx.addInfiniteRect();
    ctx.clip(true);
  }
  auto arrow = [](std::int64_t s) { return s == 2 || s == 3; };
  for (const Record& r : records_) {
    if (isCentre(r)) continue;
    ctx.moveTo({r.absoluteMinPoint.x, r.absoluteMinPoint.y + (arrow(minPointStyle) ? ArrowPointBleedingOffset : 0)});
    ctx.lineTo({r.absoluteMaxPoint.x, r.absoluteMaxPoint.y - (arrow(maxPointStyle) ? ArrowPointBleedingOffset : 0)});
  }
  ctx.setLineWidth(2 * pointRadius);
  ctx.setLineCap(anyNone ? QMLineCap::Round : QMLineCap::Butt);
  ctx.strokePath(fillColor);
  ctx.restoreGState();
}

void QMMinMaxSeries::renderChart(QMChartContext& ctx) {
  ctx.saveGState();
  if (!(minPointStyle == 4 && maxPointStyle == 4)) {
    const double s = ctx.scale();
    auto maxMarker = QMChartSeriesPointMarker::chartPointWithColor(pointColor, pointRadius, pointLineWidth, maxPointStyle, s);
    auto upMarker = QMChartSeriesPointMarker::chartPointWithColor(pointColor, pointRadius, pointLineWidth, 2, s);
    auto minMarker = minPointStyle == maxPointStyle
                         ? maxMarker
                         : QMChartSeriesPointMarker::chartPointWithColor(pointColor, pointRadius, pointLineWidth,
                                                                         minPointStyle, s);
    auto draw = [&](const std::shared_ptr<UIImage>& image, CGPoint p) {
      const CGSize m = image->size();
      ctx.drawImage(*image, {{p.x - m.width / 2, p.y - m.height / 2}, m}, false);
    };
    for (const Record& r : records_) {
      if (isCentre(r)) {
        if (maxMarker)
          draw(r.minMaxOptions & 2 ? upMarker : maxMarker,
               {(r.absoluteMinPoint.x + r.absoluteMaxPoint.x) / 2, (r.absoluteMinPoint.y + r.absoluteMaxPoint.y) / 2});
        continue;
      }
      if (maxMarker) draw(r.minMaxOptions & 2 ? upMarker : maxMarker, r.absoluteMaxPoint);
      if (minMarker) draw(r.minMaxOptions & 1 ? upMarker : minMarker, r.absoluteMinPoint);
    }
  }
  ctx.restoreGState();
}

}  // namespace viduva

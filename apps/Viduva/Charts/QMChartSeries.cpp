#include "apps/Viduva/Charts/QMChartSeries.h"

#include <cmath>

#include "apps/Viduva/Charts/QMChartCoordinates.h"

namespace viduva {

void QMChartSeries::prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                                        std::optional<double> maxY, const UIEdgeInsets& insets,
                                        std::shared_ptr<QMChartDataSet> dataSet) {
  imageSize_ = size;
  renderSize_ = {size.width - insets.left - insets.right, size.height - insets.top - insets.bottom};
  minX_ = minX;
  maxX_ = maxX;
  minY_ = minY;
  maxY_ = maxY;
  insets_ = insets;
  dataSet_ = std::move(dataSet);
}

double QMChartSeries::getXValueForPointFromChartPoint(const QMChartPoint& point) const {
  const double f = QMChartRelativePositionForXPlaneValue(QMChartXAxisDoubleValue(point.xValue()),
                                                         QMChartXAxisDoubleValue(minX_), QMChartXAxisDoubleValue(maxX_));
  return QMChartAbsoluteXPosition(f, renderSize_) + insets_.left;
}

double QMChartSeries::getYValueForPointFromChartPointValue(std::optional<double> value) const {
  const double f = QMChartRelativePositionForYPlaneValue(shouldInvertAxis(), value.value_or(0), minY_.value_or(0),
                                                         maxY_.value_or(0));
  return QMChartAbsoluteYPosition(f, renderSize_) + insets_.top;
}

CGPoint QMChartSeries::getPointFromChartPoint(const QMChartPoint& point) const {
  auto all = point.allYValues();
  std::optional<double> y;
  if (!all.empty()) y = all.back();
  return {getXValueForPointFromChartPoint(point), getYValueForPointFromChartPointValue(y)};
}

CGPoint QMChartSeries::getPointFromChartPoint(const QMChartPoint& point, std::int64_t key) const {
  return {getXValueForPointFromChartPoint(point), getYValueForPointFromChartPointValue(point.yValueForKey(key))};
}

bool QMChartSeries::yValueIsClamped(std::optional<double> value) const { return value && maxY_ && *value > *maxY_; }

std::shared_ptr<QMChartSeries> QMLineSeries::copy() const {
  auto out = std::make_shared<QMLineSeries>();
  out->waveForm = waveForm;
  out->lineWidth = lineWidth;
  out->lineColor = lineColor;
  out->fillGradient = fillGradient;
  out->secondaryFillGradient = secondaryFillGradient;
  out->pointColor = pointColor;
  out->pointStyle = pointStyle;
  out->pointRadius = pointRadius;
  out->pointLineWidth = pointLineWidth;
  out->sineWaveSmoothingFactor = sineWaveSmoothingFactor;
  return out;
}

void QMLineSeries::prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                                       std::optional<double> maxY, const UIEdgeInsets& insets,
                                       std::shared_ptr<QMChartDataSet> dataSet) {
  QMChartSeries::prepareForRendering(size, minX, maxX, minY, maxY, insets, std::move(dataSet));
  dataPoints_.clear();
  if (!dataSet_) return;
  for (const auto& p : dataSet_->allDataPoints()) {
    if (!p->yNumber()) continue;
    CGPoint px = getPointFromChartPoint(*p);
    if (std::isfinite(px.y) && std::isfinite(px.x)) dataPoints_.push_back(px);
  }
}

std::vector<CGRect> QMLineSeries::regions(bool wantConnected) const {
  std::vector<CGRect> out;
  if (!dataSet_) return out;
  const auto& points = dataSet_->allDataPoints();
  auto valued = [&](std::size_t i) { return i < points.size() && points[i]->yNumber().has_value(); };
  bool connected = false;
  std::vector<std::size_t> run;
  auto report = [&](bool state) {
    if (state == wantConnected && run.size() >= 2) {
      const double x0 = getXValueForPointFromChartPoint(*points[run.front()]);
      const double x1 = getXValueForPointFromChartPoint(*points[run.back()]);
      out.push_back({{x0, 0}, {x1 - x0, imageSize_.height}});
    }
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!connected) {
      run.push_back(i);
      if (valued(i) && valued(i + 1)) {
        report(false);
        run = {i};
        connected = true;
      }
    } else {
      if (valued(i)) run.push_back(i);
      if (valued(i) && valued(i + 1)) continue;
      report(true);
      run = {i};
      connected = false;
    }
  }
  if (!run.empty()) report(connected);
  return out;
}

bool QMLineSeries::clipToRegions(QMChartContext& ctx, bool connected) const {
  auto rects = regions(connected);
  if (rects.empty()) return false;
  for (const CGRect& r : rects) ctx.addRect(r);
  ctx.clip(false);
  return true;
}

void QMLineSeries::applyPointClip(QMChartContext& ctx) const {
  for (const CGPoint& p : dataPoints_)
    ctx.addEllipseInRect({{p.x - pointRadius, p.y - pointRadius}, {2 * pointRadius, 2 * pointRadius}});
  ctx.addInfiniteRect();
  ctx.clip(true);
}

void QMLineSeries::addLinePath(QMChartContext& ctx, bool closedForm) const {
  const auto& p = dataPoints_;
  if (p.empty()) return;
  switch (waveForm) {
    case 0: {
      const double f = sineWaveSmoothingFactor;
      ctx.moveTo(p[0]);
      for (std::size_t k = 1; k + 1 < p.size(); ++k) {
        ctx.lineTo({p[k].x - (p[k].x - p[k - 1].x) * f, p[k].y - (p[k].y - p[k - 1].y) * f});
        ctx.quadCurveTo(p[k], {p[k].x + (p[k + 1].x - p[k].x) * f, p[k].y + (p[k + 1].y - p[k].y) * f});
      }
      if (p.size() >= 2) ctx.lineTo(p.back());
      break;
    }
    case 1:
      if (closedForm) {
        ctx.moveTo(p[0]);
        for (std::size_t k = 1; k < p.size(); ++k) ctx.lineTo(p[k]);
      } else {
        for (std::size_t k = 1; k < p.size(); ++k) {
          ctx.moveTo(p[k - 1]);
          ctx.lineTo(p[k]);
        }
      }
      break;
    case 2:
      ctx.moveTo(p[0]);
      for (std::size_t k = 1; k < p.size(); ++k) {
        ctx.lineTo({p[k].x, p[k - 1].y});
        ctx.lineTo(p[k]);
      }
      break;
    default: break;
  }
}

void QMLineSeries::renderChart(QMChartContext& ctx) {
  ctx.saveGState();
  applyPointClip(ctx);
  if (lineColor) {
    ctx.saveGState();
    if (clipToRegions(ctx, true)) {
      addLinePath(ctx, false);
      ctx.setLineWidth(lineWidth);
      ctx.strokePath(*lineColor);
    }
    ctx.restoreGState();
    ctx.saveGState();
    if (clipToRegions(ctx, false)) {
      addLinePath(ctx, false);
      ctx.setLineWidth(lineWidth);
      ctx.setDash({3, 5}, 0);
      ctx.strokePath(*lineColor);
    }
    ctx.restoreGState();
  }
  ctx.restoreGState();
  ctx.saveGState();
  if (auto marker = QMChartSeriesPointMarker::chartPointWithColor(pointColor, pointRadius, pointLineWidth, pointStyle,
                                                                   ctx.scale())) {
    const CGSize m = marker->size();
    for (const CGPoint& p : dataPoints_) {
      ctx.saveGState();
      ctx.drawImage(*marker, {{p.x - m.width / 2, p.y - m.height / 2}, m}, false);
      ctx.restoreGState();
    }
  }
  ctx.restoreGState();
}

void QMLineSeries::renderGradientFill(QMChartContext& ctx, const std::shared_ptr<QMGradientObject>& gradient,
                                      bool connected) {
  if (dataPoints_.size() < 2) return;
  ctx.saveGState();
  applyPointClip(ctx);
  if (gradient && gradient->isValid() && clipToRegions(ctx, connected)) {
    ctx.saveGState();
    addLinePath(ctx, true);
    ctx.lineTo({dataPoints_.back().x, imageSize_.height});
    ctx.lineTo({dataPoints_.front().x, imageSize_.height});
    ctx.closePath();
    ctx.clip(false);
    ctx.drawLinearGradient(*gradient, {0, 0}, {0, imageSize_.height});
    ctx.restoreGState();
  }
  ctx.restoreGState();
}

void QMLineSeries::renderFill(QMChartContext& ctx) { renderGradientFill(ctx, fillGradient, true); }
void QMLineSeries::renderSecondaryFill(QMChartContext& ctx) { renderGradientFill(ctx, secondaryFillGradient, false); }

}  // namespace viduva

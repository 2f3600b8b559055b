/*
 * Turns chart points into marks on horizontal lines, either one centred line or one row per
 * category value. For the stacked series, preparing runs the base set-up and then groups the
 * points by value, and drawing walks the rows and replaces each stored y with the row's own. Fill
 * and chart drawing read what preparing left behind, so a series has to be prepared before it is
 * drawn. Copies carry settings only and need preparing themselves.
 */
#include "apps/Viduva/Charts/Series/QMHorizontalLineSeries.h"

#include <cmath>

#include "platform/charts/CanvasMarks.h"

namespace viduva {

namespace canvas = platform::charts::canvas;

std::shared_ptr<QMChartSeries> QMCenteredHorizontalLineSeries::copy() const {
  auto out = std::make_shared<QMCenteredHorizontalLineSeries>();
  out->fillColor = fillColor;
  out->accentColor = accentColor;
  out->lineWidth = lineWidth;
  return out;
}

// The cast cuts toward zero, so a value of 0.7 counts as kind 0. Data order is kept because
// renderFill joins the first point with the second, the third with the fourth, and so on.
std::vector<CGPoint> QMCenteredHorizontalLineSeries::pointsOfKind(std::int64_t kind) const {
  std::vector<CGPoint> out;
  if (!dataSet_) return out;
  for (const auto& p : dataSet_->allDataPoints()) {
    auto y = p->yNumber();
    // Casting a double that does not fit the integer type is undefined, so non-finite and huge
    // values are dropped before the cast.
    if (!y || !std::isfinite(*y) || std::fabs(*y) > 1e15) continue;
    if (static_cast<std::int64_t>(*y) != kind) continue;
    const double x = getXValueForPointFromChartPoint(*p);
    if (std::isfinite(x)) out.push_back({x, imageSize_.height / 2});
  }
  return out;
}

void QMCenteredHorizontalLineSeries::renderFill(QMChartContext& ctx) {
  canvas::Stroke periods{{canvas::Path{pointsOfKind(0), canvas::Curve::Pairs}}, lineWidth, QMLineCap::Round, false,
                         std::nullopt, fillColor};
  canvas::render(ctx, {canvas::Group{{}, {std::move(periods)}}});
}

// With lineWidth 8 the dot has radius 4 and the hole radius 2, which leaves a ring 2 points thick.
// Without an accent colour the rings are drawn clear.
void QMCenteredHorizontalLineSeries::renderChart(QMChartContext& ctx) {
  auto points = pointsOfKind(1);
  if (points.empty()) return;
  const canvas::Path dots{std::move(points), canvas::Curve::Dots};
  // The mask: white everywhere but a dot of half the line width at each event, so each
  // event shows as a ring.
  canvas::Masked rings{{imageSize_.width, imageSize_.height}, {}, {}};
  // White goes down first; the black dots must follow it or they would be painted over and the
  // rings would fill up.
  rings.mask.emplace_back(canvas::Fill{{CGRect{{0, 0}, {imageSize_.width, imageSize_.height}}}, UIColor::whiteColor()});
  rings.mask.emplace_back(
      canvas::Stroke{{dots}, lineWidth / 2, QMLineCap::Round, false, std::nullopt, UIColor::blackColor()});
  rings.content.emplace_back(canvas::Stroke{{dots}, lineWidth, QMLineCap::Round, false, std::nullopt,
                                            accentColor.value_or(UIColor::clearColor())});
  canvas::render(ctx, {canvas::Group{{}, {std::move(rings)}}});
}

void QMStackedValueSeries::prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                                               std::optional<double> maxY, const UIEdgeInsets& insets,
                                               std::shared_ptr<QMChartDataSet> dataSet) {
  // The base call comes first because the grouping reads dataSet_ and imageSize_. The grouping is
  // virtual, so each subclass decides which rows a point joins.
  QMChartSeries::prepareForRendering(size, minX, maxX, minY, maxY, insets, std::move(dataSet));
  chartPointsByValue_ = createChartPointsByValueFromDataSet();
}

// Three rows on a height of 100 give a step of 100 / 4 = 25 and rows at 25, 50 and 75, with none
// on an edge. A row without points still gets its call, with a null pointer; other pointers lead
// into chartPointsByValue_ and hold until the next prepare.
void QMStackedValueSeries::enumerateChartPoints(
    const std::function<void(const std::vector<CGPoint>*, std::int64_t, double)>& block) const {
  const std::size_t n = enumeratedValueOrder.size();
  if (n < 1) return;
  const double step = imageSize_.height / static_cast<double>(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t value = enumeratedValueOrder[i];
    auto found = chartPointsByValue_.find(value);
    block(found == chartPointsByValue_.end() ? nullptr : &found->second, value, step * static_cast<double>(i + 1));
  }
}

void QMStackedValueSeries::renderChart(QMChartContext& ctx) {
  canvas::Marks labels;
  enumerateChartPoints([&](const std::vector<CGPoint>*, std::int64_t value, double y) {
    auto label = valueLabels.find(value);
    if (label == valueLabels.end() || label->second.empty()) return;
    const CGSize size = ctx.measureText(label->second, labelFont);
    const double s = ctx.scale() > 0 ? ctx.scale() : 1;
    // The text ends about 12 points from the right edge, rounded down to whole pixels. At scale 2
    // an x of 257.6 becomes floor(515.2) / 2 = 257.5.
    const CGPoint origin{std::floor((imageSize_.width - size.width - 12) * s) / s,
                         std::floor((y - size.height / 2) * s) / s};
    labels.emplace_back(canvas::Text{label->second, labelFont, labelColor, origin});
  });
  canvas::render(ctx, labels);
}

// chartPointsByValue_ is left out on purpose of the settings: it belongs to one prepared size and
// data set.
void QMStackedValueSeries::copyStackedInto(QMStackedValueSeries& other) const {
  other.labelColor = labelColor;
  other.labelFont = labelFont;
  other.valueLabels = valueLabels;
  other.enumeratedValueOrder = enumeratedValueOrder;
}

std::shared_ptr<QMChartSeries> QMStackedHorizontalLineSeries::copy() const {
  auto out = std::make_shared<QMStackedHorizontalLineSeries>();
  copyStackedInto(*out);
  out->fillColor = fillColor;
  out->lineWidth = lineWidth;
  return out;
}

std::map<std::int64_t, std::vector<CGPoint>> QMStackedHorizontalLineSeries::createChartPointsByValueFromDataSet() const {
  std::map<std::int64_t, std::vector<CGPoint>> out;
  if (!dataSet_) return out;
  for (const auto& p : dataSet_->allDataPoints()) {
    auto y = p->yNumber();
    if (!y || !std::isfinite(*y) || std::fabs(*y) > 1e15) continue;
    // Only x matters here; the middle height is a placeholder that renderFill replaces with the
    // row's y.
    out[static_cast<std::int64_t>(*y)].push_back({getPointFromChartPoint(*p).x, imageSize_.height / 2});
  }
  return out;
}

void QMStackedHorizontalLineSeries::renderFill(QMChartContext& ctx) {
  canvas::Marks rows;
  enumerateChartPoints([&](const std::vector<CGPoint>* points, std::int64_t, double y) {
    if (!points) return;
    canvas::Path periods{{}, canvas::Curve::Pairs};
    periods.points.reserve(points->size());
    for (const CGPoint& p : *points) periods.points.push_back({p.x, y});
    rows.emplace_back(canvas::Group{
        {}, {canvas::Stroke{{std::move(periods)}, lineWidth, QMLineCap::Round, false, std::nullopt, fillColor}}});
  });
  canvas::render(ctx, rows);
}

std::shared_ptr<QMChartSeries> QMStackedDotSeries::copy() const {
  auto out = std::make_shared<QMStackedDotSeries>();
  copyStackedInto(*out);
  out->pointColor = pointColor;
  out->pointStyle = pointStyle;
  out->pointRadius = pointRadius;
  out->pointLineWidth = pointLineWidth;
  return out;
}

// A point joins each row whose key it holds with a non-zero value, so one point can appear in
// several rows. The rows are fixed at prepare time, and a later change to enumeratedValueOrder
// needs another prepare.
std::map<std::int64_t, std::vector<CGPoint>> QMStackedDotSeries::createChartPointsByValueFromDataSet() const {
  std::map<std::int64_t, std::vector<CGPoint>> out;
  if (!dataSet_) return out;
  for (const auto& p : dataSet_->allDataPoints()) {
    const CGPoint at{getPointFromChartPoint(*p).x, imageSize_.height / 2};
    for (std::int64_t value : enumeratedValueOrder)
      if (auto has = p->yValueForKey(value); has && *has != 0) out[value].push_back(at);
  }
  return out;
}

void QMStackedDotSeries::renderChart(QMChartContext& ctx) {
  // The labels are drawn before the marker check, so they appear even when the style has no
  // marker, and the dots land on top of them.
  QMStackedValueSeries::renderChart(ctx);
  auto marker = QMChartSeriesPointMarker::chartPointWithColor(pointColor, pointRadius, pointLineWidth, pointStyle,
                                                               ctx.scale());
  if (!marker) return;
  canvas::Marks rows;
  enumerateChartPoints([&](const std::vector<CGPoint>* points, std::int64_t, double y) {
    if (!points) return;
    canvas::Stamps dots;
    for (const CGPoint& p : *points) dots.stamps.push_back({marker, {p.x, y}});
    rows.emplace_back(canvas::Group{{}, {std::move(dots)}});
  });
  canvas::render(ctx, rows);
}

}  // namespace viduva

/*
 * Turns the points of a data set into pixel positions and describes the line, gap and fill marks
 * that the canvas engine draws from them. prepareForRendering must run before the render methods,
 * because it records the geometry and fills dataPoints_, which they all read. regions splits the x
 * axis into connected and gap spans; the line and both fills use these as clips over one common
 * path, so a single curve can look different in each span.
 */
#include "apps/Viduva/Charts/QMChartSeries.h"

#include <cmath>

#include "apps/Viduva/Charts/QMChartCoordinates.h"
#include "platform/charts/CanvasMarks.h"

namespace viduva {

namespace canvas = platform::charts::canvas;

void QMChartSeries::prepareForRendering(CGSize size, double minX, double maxX, std::optional<double> minY,
                                        std::optional<double> maxY, const UIEdgeInsets& insets,
                                        std::shared_ptr<QMChartDataSet> dataSet) {
  imageSize_ = size;
  // The render area is what the insets leave: a width of 300 with insets of 10 and 20 gives 270.
  // Positions are computed inside it and then shifted by the left or top inset, which makes them
  // image coordinates.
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

// shouldInvertAxis is virtual, so a subclass can flip the direction of its y axis without
// replacing this mapping.
double QMChartSeries::getYValueForPointFromChartPointValue(std::optional<double> value) const {
  const double f = QMChartRelativePositionForYPlaneValue(shouldInvertAxis(), value.value_or(0), minY_.value_or(0),
                                                         maxY_.value_or(0));
  return QMChartAbsoluteYPosition(f, renderSize_) + insets_.top;
}

// Without a key the last of the point's y values sets the height, so values of 120 and 80 place it
// at 80. A point with no values is placed as if its value were 0.
CGPoint QMChartSeries::getPointFromChartPoint(const QMChartPoint& point) const {
  auto all = point.allYValues();
  std::optional<double> y;
  if (!all.empty()) y = all.back();
  return {getXValueForPointFromChartPoint(point), getYValueForPointFromChartPointValue(y)};
}

CGPoint QMChartSeries::getPointFromChartPoint(const QMChartPoint& point, std::int64_t key) const {
  return {getXValueForPointFromChartPoint(point), getYValueForPointFromChartPointValue(point.yValueForKey(key))};
}

// The test is strict: with a maximum of 100, the value 101 is clamped and 100 is not. An absent
// value or maximum gives false.
bool QMChartSeries::yValueIsClamped(std::optional<double> value) const { return value && maxY_ && *value > *maxY_; }

// A setting added to the class must be added here too, or rendered copies fall back to its
// default. The gradients are shared with the original, not duplicated; geometry and dataPoints_
// start out empty until the copy is prepared.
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
    // A point without a value is left out rather than drawn at 0, so dataPoints_ can be shorter
    // than the data set and its indices do not match the set's.
    if (!p->yNumber()) continue;
    CGPoint px = getPointFromChartPoint(*p);
    if (std::isfinite(px.y) && std::isfinite(px.x)) dataPoints_.push_back(px);
  }
}

// Walks the points once, collecting indices in run and switching state where two valued neighbours
// begin or end. For points valued yes, yes, yes, no, yes, yes it finds connected spans 0 to 2 and
// 4 to 5 and the gap span 2 to 4. Points without a value at either end of the set also belong to
// gap runs.
std::vector<CGRect> QMLineSeries::regions(bool wantConnected) const {
  std::vector<CGRect> out;
  if (!dataSet_) return out;
  const auto& points = dataSet_->allDataPoints();
  // The range check lets the loop ask about i + 1 at the last point, where the answer is no.
  auto valued = [&](std::size_t i) { return i < points.size() && points[i]->yNumber().has_value(); };
  bool connected = false;
  std::vector<std::size_t> run;
  auto report = [&](bool state) {
    if (state == wantConnected && run.size() >= 2) {
      const double x0 = getXValueForPointFromChartPoint(*points[run.front()]);
      const double x1 = getXValueForPointFromChartPoint(*points[run.back()]);
      // The rectangle covers the full image height, so as a clip it limits x alone.
      out.push_back({{x0, 0}, {x1 - x0, imageSize_.height}});
    }
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!connected) {
      run.push_back(i);
      if (valued(i) && valued(i + 1)) {
        report(false);
        // The boundary point opens the new run as well as closing the old one, so neighbouring
        // spans meet without a hole.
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
  // The loop reports a run only when the state changes, so a gap run still open at the end is
  // reported here.
  if (!run.empty()) report(connected);
  return out;
}

namespace {

// How a wave form joins its points; `closedForm` for fills, where the saw tooth is one
// polyline rather than a piece per pair. Other wave forms draw nothing.
std::optional<canvas::Curve> curveOf(std::int32_t waveForm, bool closedForm) {
  switch (waveForm) {
    case 0: return canvas::Curve::Smoothed;
    case 1: return closedForm ? canvas::Curve::Polyline : canvas::Curve::Segments;
    case 2: return canvas::Curve::Steps;
    default: return std::nullopt;
  }
}

}  // namespace

canvas::Clip QMLineSeries::regionClip(bool connected) const {
  canvas::Clip clip;
  for (const CGRect& r : regions(connected)) clip.shapes.emplace_back(r);
  return clip;
}

canvas::Clip QMLineSeries::pointCutOut() const {
  canvas::Clip clip{{}, true};
  clip.shapes.reserve(dataPoints_.size());
  // An ellipse is given by its bounding box: radius 5 at (20, 30) gives a 10 by 10 box with its
  // corner at (15, 25).
  for (const CGPoint& p : dataPoints_)
    clip.shapes.emplace_back(canvas::Ellipse{{{p.x - pointRadius, p.y - pointRadius}, {2 * pointRadius, 2 * pointRadius}}});
  return clip;
}

// The same path is stroked twice, solid under the connected clip and dashed under the gap clip.
// This works because the path skips points without values and so runs straight on across each gap.
// With no line color just the markers are drawn.
void QMLineSeries::renderChart(QMChartContext& ctx) {
  canvas::Group line{{pointCutOut()}, {}};
  if (lineColor) {
    canvas::Group solid{{regionClip(true)}, {}}, dashed{{regionClip(false)}, {}};
    if (auto curve = curveOf(waveForm, false)) {
      const canvas::Path path{dataPoints_, *curve, sineWaveSmoothingFactor};
      solid.marks.emplace_back(canvas::Stroke{{path}, lineWidth, std::nullopt, false, std::nullopt, *lineColor});
      dashed.marks.emplace_back(
          canvas::Stroke{{path}, lineWidth, std::nullopt, false, canvas::Dash{{3, 5}, 0}, *lineColor});
    }
    line.marks.emplace_back(std::move(solid));
    line.marks.emplace_back(std::move(dashed));
  }
  // The markers sit in a group of their own, outside the cut-out that would otherwise remove them.
  // One marker, made for the context's scale, is stamped at each point.
  canvas::Stamps stamps{{}, true};
  if (auto marker = QMChartSeriesPointMarker::chartPointWithColor(pointColor, pointRadius, pointLineWidth, pointStyle,
                                                                   ctx.scale())) {
    stamps.stamps.reserve(dataPoints_.size());
    for (const CGPoint& p : dataPoints_) stamps.stamps.push_back({marker, p});
  }
  canvas::Marks marks;
  marks.emplace_back(std::move(line));
  marks.emplace_back(canvas::Group{{}, {std::move(stamps)}});
  canvas::render(ctx, marks);
}

void QMLineSeries::renderGradientFill(QMChartContext& ctx, const std::shared_ptr<QMGradientObject>& gradient,
                                      bool connected) {
  // A single point spans no width, so there is no area to fill.
  if (dataPoints_.size() < 2) return;
  canvas::Group fill{{pointCutOut()}, {}};
  const auto curve = curveOf(waveForm, true);
  if (gradient && gradient->isValid() && curve) {
    const double bottom = imageSize_.height;
    // The area under the curve is closed at the bottom of the image, not of the render area, and
    // the gradient runs over that same height. The region clip then keeps just the connected or
    // the gap part.
    canvas::Clip area{{canvas::Path{dataPoints_, *curve, sineWaveSmoothingFactor, false, bottom}}};
    fill.marks.emplace_back(canvas::Group{{regionClip(connected), std::move(area)},
                                          {canvas::GradientFill{*gradient, {0, 0}, {0, bottom}}}});
  }
  canvas::render(ctx, {std::move(fill)});
}

void QMLineSeries::renderFill(QMChartContext& ctx) { renderGradientFill(ctx, fillGradient, true); }
void QMLineSeries::renderSecondaryFill(QMChartContext& ctx) { renderGradientFill(ctx, secondaryFillGradient, false); }

}  // namespace viduva

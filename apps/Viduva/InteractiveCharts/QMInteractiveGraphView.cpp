/*
 * Draws a stack of time-based charts and turns touches into range changes and selections. A drag
 * shifts the drawing through panOffset_ and the range actually shown, live_, while visible_ keeps
 * the last settled range; when the drag or glide ends, panBy settles on a new visible_ and brings
 * live_ back to it. Drawing, hit testing and axis labels go through the same plot rectangles, date
 * mapping and y range, so a change to one of those moves them together. Points belong to the
 * series, which must be reloaded whenever live_ changes, and a selection holds copies that are
 * dropped once they may be stale.
 */
#include "apps/Viduva/InteractiveCharts/QMInteractiveGraphView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartFormatters.h"
#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "platform/charts/Renderer.h"
#include "platform/charts/Scale.h"
#include "platform/charts/Steps.h"
#include "platform/healthui/SMDateCache.h"

namespace viduva {

namespace ui = platform::ui;
namespace charts = platform::charts;
using platform::healthui::SMDateSpan;
using platform::healthui::SMGraphZoomLevels;
using platform::healthui::SMChartPoints;
using platform::healthui::SMChartPointRecord;

namespace {

// A press that stays put for half a second selects; moving on after that selects a range.
class QMPressGestureRecognizer : public ui::UIGestureRecognizer {
 public:
  using ui::UIGestureRecognizer::UIGestureRecognizer;
  // Judges a whole touch track at once. With samples at 0, 0.2 and 0.6 seconds, the third is the
  // first at or past half a second, so held becomes 2; the second must lie within 10 points of the
  // first or the press fails. Movement from the held sample on is unrestricted and ends up in
  // `to`.
  bool recognize(const std::vector<ui::UITouch>& t) override {
    if (t.size() < 2) return false;
    const auto& first = t.front();
    std::size_t held = t.size();
    for (std::size_t i = 1; i < t.size(); ++i) {
      const double dx = t[i].locationInWindow.x - first.locationInWindow.x;
      const double dy = t[i].locationInWindow.y - first.locationInWindow.y;
      if (t[i].timestamp - first.timestamp >= 0.5) {
        held = i;
        break;
      }
      if (std::hypot(dx, dy) > 10) return false;
    }
    // No sample reached half a second, so this was a tap or a short touch, left to the other
    // recognisers.
    if (held == t.size()) return false;
    // Both ends are stored before firing, because the target reads them when it sees Ended.
    from = first.locationInWindow;
    to = t.back().locationInWindow;
    location_ = from;
    fire(ui::UIGestureRecognizerState::Began);
    fire(ui::UIGestureRecognizerState::Ended);
    return true;
  }
  ui::CGPoint from, to;
};

// Period rows, one per category value, from the top of the plot.
constexpr double kPeriodRowCount = 4;
// Fraction of the plot's height, measured down from its top: value 0 gives 0.2, 1 gives 0.4, and 3
// or more gives 0.8. Values outside the four rows are drawn in the nearest one.
double periodRowFraction(double value) { return 0.2 + 0.2 * std::clamp(value, 0.0, kPeriodRowCount - 1); }

// A stack's values up its plot: the lowest at the bottom edge, the highest at the top.
charts::LinearScale valueScale(const CGRect& plot, double yMin, double yMax) {
  // The range starts at the bottom edge and has a negative length, since y grows downwards in the
  // view while values grow upwards.
  return charts::LinearScale(yMin, yMax, plot.origin.y + plot.size.height, -plot.size.height);
}

// About a quarter of the span, in steps of 1, 2, 2.5 or 5 times a power of ten.
double niceStep(double span) {
  // Written as a negation so that NaN is caught along with zero and negative spans; all of them
  // get a step of 1. Otherwise a span of 7 asks for at least 1.75 and gets 2, and a span of 100
  // gets 25.
  if (!(span > 0) || !std::isfinite(span)) return 1;
  return charts::stepAtLeast(span / 4, charts::kStepsOneTwoTwoAndAHalfFive);
}

// The values a y axis marks: whole steps up from its lower bound, a dozen at most.
std::vector<double> yTicks(double yMin, double yMax, double step) { return charts::steppedTicks(yMin, yMax, step, 1e-9, 12); }

// Copies the half-open range [from, to). Callers keep from <= to <= points.size(), as the unsigned
// subtraction below would otherwise wrap.
std::vector<charts::XY> placesOf(const SMChartPoints& points, std::size_t from, std::size_t to) {
  std::vector<charts::XY> out;
  out.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) out.push_back({points[i].x, points[i].y});
  return out;
}

// A dashed stroke is 4 on and 3 off; an empty dash list means a solid line.
charts::Stroke strokeOf(const ui::UIColor& color, double width, bool dashed) {
  return {.color = color, .width = width, .dashes = dashed ? std::vector<double>{4, 3} : std::vector<double>{}};
}

}  // namespace

QMInteractiveGraphView::QMInteractiveGraphView(std::int64_t timeScope) : zoom_(timeScope) {
  setAccessibilityIdentifier("chart-graph");
  setBackgroundColor(ui::UIColor::whiteColor());
  setClipsToBounds(true);
  auto press = std::make_shared<QMPressGestureRecognizer>();
  // The handler gets a raw pointer because a shared one, held in the recogniser's own target,
  // would keep the recogniser alive for good.
  auto* pressRaw = press.get();
  press->addTarget([this, pressRaw](ui::UIGestureRecognizer& g) {
    if (g.state() != ui::UIGestureRecognizerState::Ended) return;
    // The recogniser stores window coordinates, and a null source view stands for the window, so
    // both ends are brought into this view's coordinates before they are compared with plot
    // rectangles.
    const ui::CGPoint a = convertPointFromView(pressRaw->from, nullptr);
    const ui::CGPoint b = convertPointFromView(pressRaw->to, nullptr);
    // Only horizontal travel makes a range; a press that drifts straight up or down still picks a
    // single point.
    if (std::fabs(b.x - a.x) > 10) selectRange(a, b);
    else selectAt(a);
  });
  addGestureRecognizer(press);
  auto pan = std::make_shared<ui::UIPanGestureRecognizer>();
  auto* panRaw = pan.get();
  pan->addTarget([this, panRaw](ui::UIGestureRecognizer& g) {
    if (disableScrolling_) return;
    // A finger that lands on a decelerating chart stops it where it is.
    if (g.state() == ui::UIGestureRecognizerState::Began && decelerator_) stopDecelerating();
    const double dx = panRaw->translationInView(this).x;
    if (g.state() == ui::UIGestureRecognizerState::Ended) {
      const double v = panRaw->velocityInView(this).x;
      if (std::fabs(v) > kMinimumVelocity) {
        // Applies the finger's last position first, so the glide continues from there and not from
        // the previous touch update.
        setPanOffset(dx, true);
        decelerateWithVelocity(v);
      } else {
        // The drag is about to become part of visible_, so the offset is cleared first; left in
        // place, dateScale would shift the settled range a second time.
        panOffset_ = 0;
        panBy(dx);
      }
    } else {
      setPanOffset(dx, true);
    }
  });
  addGestureRecognizer(pan);
  auto tap = std::make_shared<ui::UITapGestureRecognizer>([this](ui::UIGestureRecognizer& g) {
    if (g.state() != ui::UIGestureRecognizerState::Ended) return;
    const ui::CGPoint p = g.locationInView(this);
    // Everything right of the plots counts as the y axis. Elsewhere a tap just dismisses a
    // selection; picking a point takes the longer press.
    if (p.x >= bounds().size.width - kYAxisWidth - accessoryWidth_) {
      if (onTapYAxis) onTapYAxis();
    } else if (selection_) {
      clearSelection();
    }
  });
  addGestureRecognizer(tap);
}

QMInteractiveGraphView::~QMInteractiveGraphView() {
  if (decelerator_) decelerator_->invalidate();
}

// Ends a glide directly and not through stopDecelerating, which would settle on a period and
// report a range change. Clearing the selection may call onDeselect, by which time the stacks are
// already empty.
void QMInteractiveGraphView::removeSeries() {
  if (decelerator_) decelerator_->invalidate();
  decelerator_.reset();
  panOffset_ = 0;
  live_ = visible_;
  stacks_.clear();
  clearSelection();
  setNeedsDisplay();
}

// Moves the content without settling. A positive offset drags it right and so shows earlier dates:
// with 100 to 200 visible on a plot 300 wide, an offset of 150 gives a shift of -50 and a live
// range of 50 to 150. visible_ stays as it was, because the offset is measured from it.
void QMInteractiveGraphView::setPanOffset(double points, bool report) {
  const CGRect plot = plotRectForStack(0);
  const double span = visible_.end - visible_.start;
  if (!(plot.size.width > 0) || !(span > 0)) return;
  // Never past the axis: the content stops where the axis ends.
  const double most = (visible_.start - axis_.start) / span * plot.size.width;
  const double least = -(axis_.end - visible_.end) / span * plot.size.width;
  // A visible period may stick out past the axis, which would give a limit the wrong sign.
  // Bounding both limits by 0 keeps the lower one at or below the upper, as std::clamp requires,
  // and allows no further movement in that direction.
  panOffset_ = std::clamp(points, std::min(least, 0.0), std::max(most, 0.0));
  const double shift = -panOffset_ / plot.size.width * span;
  live_ = {visible_.start + shift, visible_.end + shift};
  // The points of what is shown now, from the cache; the period settled on reads its own.
  for (auto& stack : stacks_)
    for (auto& s : stack) s->reload(live_.start, live_.end, zoom_);
  setNeedsDisplay();
  // The second argument tells the listener the phase: 1 while the content is moving, then from
  // panBy 2 if it settled on a different range or 0 if it came back to the same one.
  if (report && onVisibleRangeChange) onVisibleRangeChange(live_, 1);
}

void QMInteractiveGraphView::decelerateWithVelocity(double pointsPerSecond) {
  if (decelerator_) decelerator_->invalidate();
  velocity_ = pointsPerSecond;
  // The link calls back on the main queue only while this view lives: it is invalidated
  // when the view goes.
  decelerator_ = ui::CADisplayLink::displayLinkWithTarget([this](ui::CADisplayLink& link) { decelerationFrame(link.duration()); });
  decelerator_->addToRunLoop();
}

// One step of the glide: move by velocity times time, then slow down. The decay is raised to the
// elapsed milliseconds, so two 8 ms frames slow the glide exactly as much as one of 16 ms. An
// offset that did not change means setPanOffset clamped it at the end of the axis, so waiting
// longer would move nothing.
void QMInteractiveGraphView::decelerationFrame(double seconds) {
  const double before = panOffset_;
  setPanOffset(panOffset_ + velocity_ * seconds, true);
  velocity_ *= std::pow(kDecelerationRate, seconds * 1000);
  // Slow enough, or held by the axis's end.
  if (std::fabs(velocity_) < kMinimumVelocity || panOffset_ == before) stopDecelerating();
}

// Does nothing without a running glide. Otherwise the offset is saved and cleared before panBy
// turns it into a settled range, for the same reason as at the end of a slow drag.
void QMInteractiveGraphView::stopDecelerating() {
  if (!decelerator_) return;
  decelerator_->invalidate();
  decelerator_.reset();
  velocity_ = 0;
  const double offset = panOffset_;
  panOffset_ = 0;
  panBy(offset);
}

void QMInteractiveGraphView::setStacks(std::vector<std::vector<std::shared_ptr<QMGraphSeries>>> stacks) {
  // The new stacks are in place before the selection is cleared, so an onDeselect handler that
  // asks the view for its axes or labels gets the new ones. The series are not reloaded here.
  stacks_ = std::move(stacks);
  // A selection of a series that is gone would show values no longer drawn.
  if (selection_) clearSelection();
  setNeedsDisplay();
}

// Sets both ranges without reading points or touching the selection; the series keep the points
// they hold until reloadSeries or a later range change.
void QMInteractiveGraphView::setEffectiveAxisRange(SMDateSpan axis, SMDateSpan visible) {
  axis_ = axis;
  visible_ = live_ = visible;
  setNeedsDisplay();
}

void QMInteractiveGraphView::setEffectiveVisibleRangeActive(SMDateSpan visible) {
  // Equal ranges are not enough to skip the work: after a drag that returns to the same period,
  // live_ still differs from visible_ and the series hold points for live_, so they have to be
  // read again.
  if (visible == visible_ && live_ == visible_) return;
  visible_ = live_ = visible;
  if (selection_) clearSelection();
  reloadSeries();
  setNeedsDisplay();
}

// Asks each series even after one has answered false, so that a series still waiting for data does
// not keep the others from loading. Returns true only when all of them had their points, which is
// also so when there are no series.
bool QMInteractiveGraphView::reloadSeries() {
  bool all = true;
  for (auto& stack : stacks_)
    for (auto& s : stack)
      if (!s->reload(live_.start, live_.end, zoom_)) all = false;
  loaded_ = all;
  setNeedsDisplay();
  return all;
}

// Reloads after the data may have changed, keeping the selection if its stack still shows the same
// points. The points are copied beforehand because reloading replaces them, and the selection's
// own copies would otherwise go on showing old values. A change in another stack leaves the
// selection alone.
bool QMInteractiveGraphView::refreshSeries() {
  if (!selection_ || selection_->stack >= stacks_.size()) return reloadSeries();
  const auto& stack = stacks_[selection_->stack];
  std::vector<SMChartPoints> before;
  for (const auto& s : stack) before.push_back(s->visiblePoints());
  const bool loaded = reloadSeries();
  auto same = [](const SMChartPoints& a, const SMChartPoints& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SMChartPointRecord& p, const SMChartPointRecord& q) {
      return p.x == q.x && p.y == q.y && p.minY == q.minY && p.maxY == q.maxY && p.start == q.start && p.end == q.end;
    });
  };
  for (std::size_t i = 0; i < stack.size(); ++i)
    if (!same(before[i], stack[i]->visiblePoints())) {
      clearSelection();
      break;
    }
  return loaded;
}

// Settles a finished drag. Dragging right gives a negative time shift: 150 points on a plot 300
// wide that shows seven days moves the middle three and a half days back, and the period found
// there becomes the visible one. The listener is told even when nothing moved, so it can leave its
// moving state.
void QMInteractiveGraphView::panBy(double points) {
  if (disableScrolling_) return;
  const CGRect plot = plotRectForStack(0);
  if (!(plot.size.width > 0) || !(visible_.end > visible_.start)) return;
  const double seconds = -points / plot.size.width * (visible_.end - visible_.start);
  if (numericXAxis_) {
    // Plain numbers have no periods: the range moves by what was dragged, inside the axis.
    const double span = visible_.end - visible_.start;
    double start = visible_.start + seconds;
    // The lower bound is applied last so that it wins when the axis is shorter than the span: with
    // an axis of 0 to 50 and a span of 100, start first becomes at most -50 and then 0.
    start = std::min(start, axis_.end - span);
    start = std::max(start, axis_.start);
    const SMDateSpan next{start, start + span};
    const bool moved = !(next == visible_);
    setEffectiveVisibleRangeActive(next);
    if (onVisibleRangeChange) onVisibleRangeChange(visible_, moved ? 2 : 0);
    return;
  }
  // The period the middle of the dragged content shows, kept inside the axis.
  SMDateSpan next = SMGraphZoomLevels::visibleRange(zoom_, visible_.mid() + seconds, axis_);
  // The axis end is exclusive: a period starting exactly there lies outside, so the period is
  // looked up one second earlier. The check against the axis start comes second and therefore has
  // the last word.
  if (next.end > axis_.end) next = SMGraphZoomLevels::periodHolding(axis_.end - 1, zoom_);
  if (next.start < axis_.start) next = SMGraphZoomLevels::periodHolding(axis_.start, zoom_);
  const bool moved = !(next == visible_);
  setEffectiveVisibleRangeActive(next);
  if (onVisibleRangeChange) onVisibleRangeChange(visible_, moved ? 2 : 0);
}

// Divides the height above the x axis equally and leaves 12 points between neighbouring plots. Two
// stacks sharing 400 points get 200 each: the plots start at 8 and 208 and are 188 high. With no
// stacks, stack 0 still has a rectangle, which the pan and date arithmetic depend on.
CGRect QMInteractiveGraphView::plotRectForStack(std::size_t stack) const {
  const CGRect b = bounds();
  const std::size_t n = std::max<std::size_t>(1, stacks_.size());
  const double height = std::max(0.0, b.size.height - kXAxisHeight) / static_cast<double>(n);
  return {{0, 8 + height * static_cast<double>(stack)}, {std::max(0.0, b.size.width - kYAxisWidth - accessoryWidth_), std::max(0.0, height - 12)}};
}

charts::LinearScale QMInteractiveGraphView::dateScale() const {
  const CGRect plot = plotRectForStack(0);
  // No span in view: every date at the plot's left edge.
  if (!(visible_.end - visible_.start > 0)) return charts::LinearScale(0, 0, plot.origin.x, 0);
  // Maps visible_, not live_, and adds the drag as an offset in points. Using live_ here as well
  // would count the drag twice.
  return charts::LinearScale(visible_.start, visible_.end, plot.origin.x + panOffset_, plot.size.width);
}

double QMInteractiveGraphView::xForDate(double t) const { return dateScale().position(t); }

// The inverse of xForDate, including the drag offset, so a press during a drag finds the date
// drawn under it. A plot without width answers with the start of the visible range and avoids a
// division by zero.
double QMInteractiveGraphView::dateForX(double x) const {
  const CGRect plot = plotRectForStack(0);
  if (!(plot.size.width > 0)) return visible_.start;
  return visible_.start + (x - plot.origin.x - panOffset_) / plot.size.width * (visible_.end - visible_.start);
}

void QMInteractiveGraphView::setAxesToShowSimultaneously(std::vector<std::shared_ptr<const QMGraphYAxis>> axes,
                                                         std::size_t stack) {
  // Nulls are removed here because yAxisForStack dereferences the first entry unchecked. A list
  // left empty counts as none, and the series' own axes apply again.
  std::erase(axes, nullptr);
  axesShownTogether_[stack] = std::move(axes);
  setNeedsDisplay();
}

std::vector<std::shared_ptr<const QMGraphYAxis>> QMInteractiveGraphView::axesToShowSimultaneously(std::size_t stack) const {
  const auto it = axesShownTogether_.find(stack);
  return it == axesShownTogether_.end() ? std::vector<std::shared_ptr<const QMGraphYAxis>>{} : it->second;
}

// Picks the axis that decides a stack's range, steps, labels and style: the first of those set for
// the stack, else that of the first visible series that has one. The pointer is borrowed from the
// view or the series, so it must not be kept across a change to either.
const QMGraphYAxis* QMInteractiveGraphView::yAxisForStack(std::size_t stack) const {
  if (const auto it = axesShownTogether_.find(stack); it != axesShownTogether_.end() && !it->second.empty())
    return it->second.front().get();
  if (stack < stacks_.size())
    for (const auto& s : stacks_[stack])
      if (!s->hidden && s->yAxis) return s->yAxis.get();
  return nullptr;
}

// An axis with its own step table chooses from that; others get round steps. Both aim at about
// four intervals, and for a span that is empty or not finite the table is asked for a step of at
// least 0.
double QMInteractiveGraphView::yStepForStack(std::size_t stack, double span) const {
  const auto* axis = yAxisForStack(stack);
  if (!axis || !axis->steps) {
    const double step = niceStep(span);
    // 1, 2, 5, 10, 20, 25 …: 2.5 becomes 2, anything below one becomes one.
    return axis && axis->wholeNumbers ? std::max(1.0, std::floor(step)) : step;
  }
  return axis->stepOfAtLeast(span > 0 && std::isfinite(span) ? span / 4 : 0);
}

// The one source of a stack's y range: axis, series, annotations and label queries all call it, so
// changing it moves lines and grid together. Hidden series do not count, and period series do not
// either, as their values are rows and not heights.
std::pair<double, double> QMInteractiveGraphView::yRangeForStack(std::size_t stack) const {
  double lo = INFINITY, hi = -INFINITY;
  bool fromZero = false;
  if (stack < stacks_.size())
    for (const auto& s : stacks_[stack]) {
      if (s->hidden) continue;
      const auto kind = s->kind();
      if (kind == QMGraphSeriesKind::Bar || kind == QMGraphSeriesKind::DailySleep || kind == QMGraphSeriesKind::ActivityBar)
        fromZero = true;
      if (kind == QMGraphSeriesKind::TimePeriod) continue;
      // A companion is drawn on the same scale as its series, so its points must fit too. Lows and
      // highs count as well as y, otherwise range bars could run out of the plot.
      for (const QMGraphSeries* one : {s.get(), s->companion.get()}) {
        if (!one) continue;
        for (const auto& p : one->visiblePoints())
          for (double v : {p.y, p.minY.value_or(p.y), p.maxY.value_or(p.y)})
            if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
      }
    }
  if (const auto* axis = yAxisForStack(stack); axis && axis->defaultBounds) {
    // Never less than the axis's own bounds, and them alone when there are no points.
    lo = std::min(lo, axis->defaultBounds->first), hi = std::max(hi, axis->defaultBounds->second);
    // Bounds from the axis are returned as they stand, without rounding out to whole steps. Bounds
    // of no height fall through to the cases below.
    if (hi - lo > 1e-9) return {lo, hi};
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    // Nothing to show: sixty of the table's smallest steps (an hour of durations), else 0 to 100.
    const auto* axis = yAxisForStack(stack);
    return {0, axis && axis->steps ? axis->stepOfAtLeast(0) * 60 : 100.0};
  }
  // Bars need their foot in view, so the range is stretched down to zero; negative values keep
  // their own lower bound.
  if (fromZero) lo = std::min(0.0, lo);
  if (hi - lo < 1e-9) {
    // One value (or one point): a span around it, never a zero-height axis.
    const double pad = std::max(1.0, std::fabs(hi) * 0.1);
    // A lone reading of 72 gets a pad of 7.2 and a range of 64.8 to 79.2. For bars this is reached
    // when all values are zero, which gives 0 to 1.
    return {fromZero ? lo : lo - pad, hi + pad};
  }
  const double step = yStepForStack(stack, hi - lo);
  // Rounds outwards so the edges fall on grid lines: with round steps, values from 63 to 118 ask
  // for at least 13.75, get a step of 20, and the range becomes 60 to 120.
  return {fromZero ? lo : std::floor(lo / step) * step, std::ceil(hi / step) * step};
}

// Collects what lies under a press or a range in one stack, without changing the view. Series that
// are hidden or do not allow selection are passed over. The result is empty when no series
// contributes a point, so a selection that exists holds at least one.
std::optional<QMGraphSelection> QMInteractiveGraphView::selectionBetween(std::size_t stack, double x0, double x1,
                                                                         bool range) const {
  if (stack >= stacks_.size()) return std::nullopt;
  QMGraphSelection sel;
  sel.stack = stack;
  sel.isRange = range;
  // A range may be dragged leftwards, so its ends are put in order first.
  const double t0 = dateForX(std::min(x0, x1)), t1 = dateForX(std::max(x0, x1));
  double bestStart = INFINITY, bestEnd = -INFINITY;
  for (const auto& s : stacks_[stack]) {
    if (s->hidden || !s->allowsSelection) continue;
    SMChartPoints chosen;
    if (range) {
      for (const auto& p : s->visiblePoints())
        if (p.x >= t0 && p.x <= t1) chosen.push_back(p);
    } else {
      // The point whose interval holds the press, else the nearest within its own width.
      const SMChartPointRecord* best = nullptr;
      double bestDistance = INFINITY;
      for (const auto& p : s->visiblePoints()) {
        // A press inside a point's interval has distance 0 even if another point's x is nearer.
        // The comparison below is strict, so the earlier of two equally near points wins.
        const double d = (t0 >= p.start && t0 < p.end) ? 0 : std::fabs(p.x - t0);
        if (d < bestDistance) bestDistance = d, best = &p;
      }
      // A miss is tolerated up to a twenty-fourth of the visible span: one hour when a day is
      // shown, seven hours for a week.
      const double slack = (visible_.end - visible_.start) / 24;
      if (best && bestDistance <= slack) chosen.push_back(*best);
    }
    // The selection's extent is the union of the chosen points' intervals over all series, not the
    // place pressed. It has to be read before the points are moved into the selection.
    for (const auto& p : chosen) bestStart = std::min(bestStart, p.start), bestEnd = std::max(bestEnd, p.end);
    if (!chosen.empty()) sel.points.push_back({s, std::move(chosen)});
  }
  if (sel.points.empty()) return std::nullopt;
  sel.startX = bestStart;
  sel.endX = bestEnd;
  return sel;
}

bool QMInteractiveGraphView::selectInStackAt(CGPoint from, CGPoint to, bool range) {
  if (disableSelection_) return false;
  for (std::size_t k = 0; k < stacks_.size(); ++k) {
    const CGRect plot = plotRectForStack(k);
    // The bands reach a little beyond each plot so the gaps can be pressed too. In the overlap the
    // upper stack wins: with plots at 8 and 208, each 188 high, the bands are 0 to 208 and 200 to
    // 408, and a press at 204 goes to the first. Only the starting point counts, so a range stays
    // in the stack where it began.
    if (from.y < plot.origin.y - 8 || from.y > plot.origin.y + plot.size.height + 12) continue;
    auto sel = selectionBetween(k, from.x, to.x, range);
    // Pressing on an empty place leaves an earlier selection as it was; it does not clear it.
    if (!sel) return false;
    selection_ = std::move(sel);
    setNeedsDisplay();
    if (onSelect) onSelect(*selection_);
    return true;
  }
  return false;
}

bool QMInteractiveGraphView::selectAt(CGPoint point) { return selectInStackAt(point, point, false); }

bool QMInteractiveGraphView::selectRange(CGPoint from, CGPoint to) { return selectInStackAt(from, to, true); }

// The selection is already gone when onDeselect runs, and the callback is skipped when there was
// none, so calling this repeatedly is harmless.
void QMInteractiveGraphView::clearSelection() {
  const bool had = selection_.has_value();
  selection_.reset();
  setNeedsDisplay();
  if (had && onDeselect) onDeselect();
}

// Draws a line that has separate looks for its states. Without a selection the whole line takes
// the unhighlighted style. With one it is drawn whole in the highlighted style, and the part
// inside the selection is then added again in the selected style.
void QMInteractiveGraphView::describeStyledLine(charts::Chart& chart, const QMGraphSeries& s, const CGRect& plot,
                                                double yMin, double yMax, const QMGraphSelection* selection) const {
  const QMLineSeriesStyles& styles = *s.lineStyles;
  const auto& points = s.visiblePoints();
  if (points.empty()) return;
  const charts::LinearScale x = dateScale(), y = valueScale(plot, yMin, yMax);
  auto mark = [&](const QMGraphPointMarker& m, std::size_t from, std::size_t to) {
    charts::DotSeries dots{.points = placesOf(points, from, to), .x = x, .y = y, .color = m.color, .radius = m.radius};
    // A ring: white inside, where the dot is big enough to show one.
    if (m.style == 1 && m.radius > 1.5) dots.hole = charts::DotSeries::Hole{};
    chart.add(std::move(dots));
  };
  // One state over the points [from, to): its fill, its stroke, then its point marks.
  auto draw = [&](const QMLinePresentationStyle& style, std::size_t from, std::size_t to, bool runOn) {
    if (from >= to) return;
    charts::PolylineSeries line{.points = placesOf(points, from, to), .x = x, .y = y,
                                .stroke = strokeOf(style.strokeColor, style.lineWidth, style.dashed)};
    // A flat last value carries the line on to the plot's right edge, beyond its last point.
    if (runOn) line.runOnTo = plot.origin.x + plot.size.width;
    if (style.gradientColor)
      line.area = charts::PolylineSeries::GradientArea{
          .color = *style.gradientColor, .top = plot.origin.y, .bottom = plot.origin.y + plot.size.height};
    chart.add(std::move(line));
    if (style.pointMarker) mark(*style.pointMarker, from, to);
  };
  if (!selection) {
    draw(styles.unhighlighted, 0, points.size(), s.flatLastValue);
    // The cap is a mark over the last point alone; the early return for an empty series is what
    // keeps size() - 1 from wrapping.
    if (styles.lineEndCap) mark(*styles.lineEndCap, points.size() - 1, points.size());
    return;
  }
  draw(styles.highlighted, 0, points.size(), s.flatLastValue);
  // Finds the half-open index range covering the points inside the selection. The starting values
  // describe an empty range, so when no point lies inside, first stays at or above last and just
  // the highlighted line is drawn.
  std::size_t first = points.size(), last = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].x >= selection->startX && points[i].x <= selection->endX) first = std::min(first, i), last = i + 1;
  if (first >= last) return;
  draw(styles.selected, first, last, false);
  if (styles.selectedPointMarker) mark(*styles.selectedPointMarker, first, last);
}

// Adds one series' shapes to the chart. It is also called for a companion, with the range of the
// stack, so both share one scale. Styled lines are handed on; the other kinds are handled here.
void QMInteractiveGraphView::describeSeries(charts::Chart& chart, const QMGraphSeries& s, const CGRect& plot,
                                            double yMin, double yMax, const QMGraphSelection* selection) const {
  if (s.kind() == QMGraphSeriesKind::Line && s.lineStyles) return describeStyledLine(chart, s, plot, yMin, yMax, selection);
  const charts::LinearScale x = dateScale(), y = valueScale(plot, yMin, yMax);
  const auto& c = s.color();
  const auto& points = s.visiblePoints();
  switch (s.kind()) {
    case QMGraphSeriesKind::Line:
      chart.add(charts::PolylineSeries{.points = placesOf(points, 0, points.size()), .x = x, .y = y,
                                       .stroke = strokeOf(c, s.lineWidth.value_or(2), s.dashed)});
      chart.add(charts::DotSeries{.points = placesOf(points, 0, points.size()), .x = x, .y = y, .color = c,
                                  .radius = s.markerRadius.value_or(3)});
      break;
    case QMGraphSeriesKind::Bar:
    case QMGraphSeriesKind::DailySleep:
    case QMGraphSeriesKind::ActivityBar: {
      const double slots = static_cast<double>(std::max<std::size_t>(1, s.horizontalCount));
      // Bars stand on zero, or on the plot's lower edge when the range starts above zero. The slot
      // and the number of slots place bars of several series side by side within one interval.
      charts::IntervalBarSeries bars{.x = x, .y = y, .base = std::max(yMin, 0.0), .color = c,
                                     .minGroupWidth = s.lineWidth.value_or(1.0), .slot = s.horizontalIndex,
                                     .slots = s.horizontalCount};
      // A picked bar in the selected stroke, at least its width, centred on its slot.
      if (s.lineStyles)
        bars.emphasis = charts::IntervalBarSeries::Emphasis{.color = s.lineStyles->selected.strokeColor,
                                                            .minWidth = s.lineStyles->selected.lineWidth / slots};
      // A bar whose goal was missed keeps its series' colour at 35 percent of its opacity; without
      // a goalMissed test no bar is faded.
      const ui::UIColor faded{c.red, c.green, c.blue, c.alpha * 0.35};
      for (const auto& p : points) {
        const bool missed = s.goalMissed && s.goalMissed(p);
        const bool picked = s.lineStyles && selection && p.x >= selection->startX && p.x <= selection->endX;
        bars.bars.push_back({.start = p.start, .end = p.end, .value = p.y,
                             .color = missed ? std::optional(faded) : std::nullopt, .emphasised = picked});
      }
      chart.add(std::move(bars));
      break;
    }
    case QMGraphSeriesKind::Scatter:
      chart.add(charts::DotSeries{.points = placesOf(points, 0, points.size()), .x = x, .y = y, .color = c,
                                  .radius = s.markerRadius.value_or(4)});
      break;
    case QMGraphSeriesKind::Distribution: {
      // The interval's lowest to highest reading as one stroke with round ends.
      charts::SegmentSeries ranges{.x = x, .y = y, .stroke = {.color = c, .width = 6.5, .cap = charts::LineCap::Round}};
      // A point without a lowest or highest reading uses its y for the absent end, the same
      // fallback yRangeForStack uses when it measures the points.
      for (const auto& p : points) ranges.segments.push_back({{p.x, p.maxY.value_or(p.y)}, {p.x, p.minY.value_or(p.y)}});
      chart.add(std::move(ranges));
      break;
    }
    case QMGraphSeriesKind::MinMax:
    case QMGraphSeriesKind::BloodPressure: {
      charts::CapsuleSeries ranges{.x = x, .y = y, .color = c};
      for (const auto& p : points)
        ranges.capsules.push_back(
            {.x = p.x, .start = p.start, .end = p.end, .low = p.minY.value_or(p.y), .high = p.maxY.value_or(p.y)});
      chart.add(std::move(ranges));
      break;
    }
    case QMGraphSeriesKind::TimePeriod: {
      // One row per category value, the periods as bars along it.
      charts::SpanSeries periods{.x = x, .color = c, .minLength = 1};
      // The row's fraction gives the bar's centre, so half of its 12 points is taken off for the
      // top: in a plot starting at 8 and 200 high, value 1 is centred on 88 and its bar starts at
      // 82.
      for (const auto& p : points)
        periods.spans.push_back({.start = p.start, .end = p.end,
                                 .top = plot.origin.y + plot.size.height * periodRowFraction(p.y) - 6, .height = 12});
      chart.add(std::move(periods));
      break;
    }
    case QMGraphSeriesKind::GoalLine: {
      charts::SegmentSeries goals{.x = x, .y = y, .stroke = strokeOf(c, 1.5, true)};
      // Each goal spans its own interval, so a goal that changes over time appears as separate
      // level pieces.
      for (const auto& p : points) goals.segments.push_back({{p.start, p.y}, {p.end, p.y}});
      chart.add(std::move(goals));
      break;
    }
  }
}

// Positions and texts of the x axis marks, empty when the axis is off, the range has no length or
// the plot has no width. Positions follow a drag because they come from xForDate, and those
// outside the plot are dropped. A tick may have an empty text: its grid line is drawn without a
// label.
std::vector<std::pair<double, std::string>> QMInteractiveGraphView::xAxisTicks() const {
  std::vector<std::pair<double, std::string>> ticks;
  const double width = bounds().size.width - kYAxisWidth - accessoryWidth_;
  if (disableXAxis_ || !(live_.end > live_.start) || !(width > 0)) return ticks;
  if (numericXAxis_) {
    const double step = niceStep(live_.end - live_.start);
    for (double v : charts::steppedTicks(live_.start, live_.end, step, step * 1e-9, 40)) {
      const double x = xForDate(v);
      if (x >= 0 && x <= width) ticks.emplace_back(x, QMValueFormatter::formatNumber(v, step < 1 ? 1 : 0));
    }
    return ticks;
  }
  // Marks are finer than the period shown, so levels 1 and 2 take their intervals from levels 2
  // and 1; the other levels use their own and may skip several intervals per mark.
  std::int64_t labelZoom = zoom_ == 0 ? 0 : zoom_ == 1 ? 2 : zoom_ == 2 ? 1 : zoom_;
  double t = SMGraphZoomLevels::intervalStart(visible_.start, labelZoom);
  int guard = 0;
  // The counter bounds the loop to 80 marks, whatever the range and interval length.
  while (t < visible_.end && guard++ < 80) {
    const double x = xForDate(t);
    if (x >= 0 && x <= width) {
      std::string text;
      switch (zoom_) {
        case 0: text = QMStringForPointInterval(t, t + 40 * 86400).substr(0, 3); break;
        case 1: text = std::to_string(platform::healthui::SMCalendar::dayOfMonth(t)); break;
        case 2: text = QMStringForPointInterval(t, t + 86400).substr(0, 6); break;
        case 3: text = std::to_string(platform::healthui::SMCalendar::hour(t)); break;
        default: {
          const std::string full = QMStringForValueRange({t, t + 60}, 4);  // "15 Jan 2027, 09:41–09:42"
          const auto comma = full.find(", ");
          text = comma == std::string::npos ? full : full.substr(comma + 2, 5);
          break;
        }
      }
      // Keeps the numbers 1, 8, 15, 22 and 29, as days in between would run into each other; their
      // ticks stay.
      if (zoom_ == 1 && platform::healthui::SMCalendar::dayOfMonth(t) % 7 != 1) text.clear();
      ticks.emplace_back(x, text);
    }
    const double step = zoom_ == 1 ? 1 : zoom_ == 3 ? 6 : zoom_ == 4 ? 15 : 1;
    // Walks from boundary to boundary instead of adding a fixed number of seconds, because
    // calendar intervals such as months differ in length. Level 3 advances six intervals per mark
    // and level 4 fifteen.
    for (int i = 0; i < static_cast<int>(step); ++i) t = SMGraphZoomLevels::nextIntervalStart(t, labelZoom);
  }
  return ticks;
}

void QMInteractiveGraphView::drawAxes(cairo_t* cr) const {
  const CGRect b = bounds();
  const auto grid = ui::UIColor::separatorColor().colorWithAlphaComponent(1);
  ui::TextLayoutParams labelStyle;
  labelStyle.font = ui::UIFont::systemFontOfSize(10);
  labelStyle.color = ui::UIColor::systemGrayColor();
  charts::Chart chart;
  // The x axis: a tick and a label at each interval boundary (or round number) that fits.
  charts::Axis times{.orientation = charts::AxisOrientation::Horizontal,
                     .grid = charts::GridLines{.from = 8, .to = b.size.height - kXAxisHeight, .color = grid, .thickness = 0.5},
                     .labelLine = b.size.height - kXAxisHeight,
                     .labelOffset = {2, 4},
                     .labelStyle = labelStyle};
  for (const auto& [x, text] : xAxisTicks()) times.ticks.push_back({.position = x, .label = text});
  chart.add(std::move(times));
  // A stack's plain y axis: a grid line across its plot at each tick, the label right of it.
  auto plainAxis = [&](const CGRect& plot) {
    return charts::Axis{.orientation = charts::AxisOrientation::Vertical,
                        .grid = charts::GridLines{.from = 0, .to = plot.size.width, .color = grid, .thickness = 0.5},
                        .labelLine = plot.size.width,
                        .labelOffset = {4, -6},
                        .labelStyle = labelStyle};
  };
  // Each stack's y axis: gridlines and labels at round values.
  for (std::size_t k = 0; k < std::max<std::size_t>(1, stacks_.size()); ++k) {
    const CGRect plot = plotRectForStack(k);
    // Category rows replace the numeric axis entirely, so a stack of periods skips the value range
    // and any axis style.
    if (auto rows = periodRowsForStack(k)) {
      charts::Axis periods = plainAxis(plot);
      for (const auto& [fraction, text] : *rows)
        periods.ticks.push_back({.position = plot.origin.y + plot.size.height * fraction, .label = text});
      chart.add(std::move(periods));
      continue;
    }
    const auto [yMin, yMax] = yRangeForStack(k);
    const double step = yStepForStack(k, yMax - yMin);
    const charts::LinearScale values = valueScale(plot, yMin, yMax);
    const auto* axis = yAxisForStack(k);
    // Points into the axis object, which outlives this drawing pass, so the style is not copied.
    const QMGraphYAxisStyle* style = axis && axis->style ? &*axis->style : nullptr;
    if (!style) {
      charts::Axis plain = plainAxis(plot);
      for (double v : yTicks(yMin, yMax, step))
        plain.ticks.push_back({.position = values.position(v), .label = yAxisLabel(k, v, step)});
      chart.add(std::move(plain));
      continue;
    }
    // The labels' fill, bordered, inside the outer padding; the axis line at the plot's edge;
    // the grid lines centred on their values; each label a line's middle above its value.
    chart.add(charts::Panel{.rect = {{plot.size.width + style->fillOuterPadding, plot.origin.y},
                                     {kYAxisWidth - 2 * style->fillOuterPadding, plot.size.height}},
                            .fill = style->fillColor,
                            .border = style->borderColor,
                            .borderWidth = style->borderWidth});
    ui::TextLayoutParams styledLabel;
    styledLabel.font = ui::UIFont::systemFontOfSize(style->labelFontSize);
    styledLabel.color = style->labelColor;
    charts::Axis styled{
        .orientation = charts::AxisOrientation::Vertical,
        .line = charts::Rule{.rect = {plot.size.width - style->lineWidth / 2, plot.origin.y, style->lineWidth, plot.size.height},
                             .color = style->lineColor},
        .labelLine = plot.size.width + style->fillOuterPadding,
        .labelOffset = {style->fillInnerPadding, -style->labelFontSize / 2},
        .labelStyle = styledLabel};
    if (style->showGridLines)
      styled.grid = charts::GridLines{.from = 0, .to = plot.size.width, .color = style->gridLineColor,
                                      .thickness = style->gridLineWidth, .drawing = charts::GridDrawing::Filled,
                                      .centred = true};
    for (double v : yTicks(yMin, yMax, step))
      styled.ticks.push_back({.position = values.position(v), .label = yAxisLabel(k, v, step), .labelShift = {0, -1}});
    chart.add(std::move(styled));
  }
  charts::render(cr, chart);
}

// Names the rows of a stack made up of period series. One visible series of another kind, or no
// visible series at all, gives no rows, and the caller falls back to a numeric axis. Labels
// outside the four drawable rows are left out, and when two series name the same value the first
// one's label is kept.
std::optional<std::vector<std::pair<double, std::string>>> QMInteractiveGraphView::periodRowsForStack(std::size_t stack) const {
  if (stack >= stacks_.size()) return std::nullopt;
  std::map<std::int64_t, std::string> labels;
  bool any = false;
  for (const auto& s : stacks_[stack]) {
    if (s->hidden) continue;
    if (s->kind() != QMGraphSeriesKind::TimePeriod) return std::nullopt;
    any = true;
    for (const auto& [value, label] : s->displayType().enumeratedValueLabels)
      if (value >= 0 && value < kPeriodRowCount) labels.emplace(value, label);
  }
  if (!any) return std::nullopt;
  std::vector<std::pair<double, std::string>> rows;
  // Runs from the highest value to the lowest. Fractions grow downwards, so this lists rows from
  // the bottom up, the same order as numeric ticks.
  for (auto it = labels.rbegin(); it != labels.rend(); ++it)
    rows.emplace_back(periodRowFraction(static_cast<double>(it->first)), it->second);
  return rows;
}

// Repeats the choices drawAxes makes, through the same helpers, so the texts match what is drawn;
// a new kind of axis has to be added in both places.
std::vector<std::string> QMInteractiveGraphView::yAxisLabelsForStack(std::size_t stack) const {
  std::vector<std::string> out;
  if (auto rows = periodRowsForStack(stack)) {
    for (const auto& row : *rows) out.push_back(row.second);
    return out;
  }
  const auto [yMin, yMax] = yRangeForStack(stack);
  const double step = yStepForStack(stack, yMax - yMin);
  for (double v : yTicks(yMin, yMax, step)) out.push_back(yAxisLabel(stack, v, step));
  return out;
}

// The axis's own text function takes precedence; otherwise steps below one get one decimal and
// larger steps get none.
std::string QMInteractiveGraphView::yAxisLabel(std::size_t stack, double value, double step) const {
  const auto* axis = yAxisForStack(stack);
  if (axis && axis->text) return axis->text(value);
  return QMValueFormatter::formatNumber(value, step < 1 ? 1 : 0);
}

// Paints from back to front: white ground, axes, then for each stack its highlighted periods,
// series and last-value labels, and finally the selection across all stacks. The nested cairo
// saves keep a clip or a changed state from reaching the next layer.
void QMInteractiveGraphView::drawRect(ui::CGContext& ctx, const CGRect& rect) {
  ++draws_;
  cairo_t* cr = ctx.cairo();
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_fill(cr);
  drawAxes(cr);
  for (std::size_t k = 0; k < stacks_.size(); ++k) {
    const CGRect plot = plotRectForStack(k);
    const auto [yMin, yMax] = yRangeForStack(k);
    cairo_save(cr);
    // The clip leaves 6 points above and below the plot so strokes and markers on its edge are not
    // cut in half, but none at the sides, so dragged content cannot run into the y axis.
    cairo_rectangle(cr, plot.origin.x, plot.origin.y - 6, plot.size.width, plot.size.height + 12);
    cairo_clip(cr);
    // Periods an overlay picks out (a context's sessions) lie under the series.
    if (!highlightedPeriods.empty()) {
      const auto& c = highlightColor;
      charts::SpanSeries bands{.x = dateScale(), .color = {c.red, c.green, c.blue, 0.3}, .minLength = 2, .fillAtOnce = true};
      for (const auto& [from, to] : highlightedPeriods)
        bands.spans.push_back({.start = from, .end = to, .top = plot.origin.y, .height = plot.size.height});
      charts::render(cr, charts::Chart{}.add(std::move(bands)));
    }
    const QMGraphSelection* picked = selection_ && selection_->stack == k ? &*selection_ : nullptr;
    for (const auto& s : stacks_[k]) {
      if (s->hidden) continue;
      charts::Chart chart;
      describeSeries(chart, *s, plot, yMin, yMax, picked);
      if (s->companion) describeSeries(chart, *s->companion, plot, yMin, yMax, picked);
      charts::render(cr, chart);
      // An overlay draws straight to the context, so its state is fenced off and cannot affect the
      // next series.
      cairo_save(cr);
      s->drawOverlay(cr, plot);
      cairo_restore(cr);
    }
    // The clip must be lifted here, since the labels below lie to the right of the plot.
    cairo_restore(cr);
    // Last values labelled on the y axis, in their series' colour, each on white over the
    // axis's own labels.
    charts::Chart annotations;
    for (const auto& s : stacks_[k]) {
      if (s->hidden || !s->axisAnnotationColor || s->visiblePoints().empty() || !(yMax > yMin)) continue;
      const double v = s->visiblePoints().back().y;
      const double y = valueScale(plot, yMin, yMax).position(v);
      ui::TextLayoutParams style;
      style.font = ui::UIFont::systemFontOfSize(10);
      style.color = *s->axisAnnotationColor;
      // The axis's line serves as the white patch: 14 points high and starting 7 above the value,
      // it is centred on it. The step of 0.1 passed for the label asks for one decimal, so the
      // last value can be more exact than the ticks around it.
      annotations.add(charts::Axis{
          .orientation = charts::AxisOrientation::Vertical,
          .ticks = {{.position = y, .label = yAxisLabel(k, v, 0.1)}},
          .line = charts::Rule{.rect = {plot.size.width + 2, y - 7, kYAxisWidth - 4, 14}, .color = ui::UIColor::whiteColor()},
          .labelLine = plot.size.width + 4,
          .labelOffset = {0, -6},
          .labelStyle = style});
    }
    charts::render(cr, annotations);
  }
  if (selection_) {
    const auto& c = selectionLineColor;
    charts::SpanSeries band{.spans = {{.start = selection_->startX, .end = selection_->endX, .top = 0,
                                       .height = bounds().size.height - kXAxisHeight}},
                            .x = dateScale(),
                            .color = {c.red, c.green, c.blue, 0.25},
                            .minLength = 2};
    charts::render(cr, charts::Chart{}.add(std::move(band)));
  }
  cairo_restore(cr);
}

}  // namespace viduva

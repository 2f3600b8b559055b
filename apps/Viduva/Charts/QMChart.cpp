/*
 * Shows a renderer's three pictures over a swappable background, with two divider lines and a row
 * of x-axis labels in a gutter at the bottom. A reload or refresh asks the renderer for pictures
 * sized to `chartRect()`; they come back through `showImages`, which swaps them in and passes the
 * renderer's value bounds to the background. The background turns those values into texts and
 * visibility at once, fixes the average line's place in its layout, and draws the line from that
 * stored rectangle. Axis labels take a separate path: they are laid out when the bounds differ
 * from a cached rectangle, so a change of range, descriptor or locale has to clear that cache
 * first.
 */
#include "apps/Viduva/Charts/QMChart.h"

#include <cmath>

#include "apps/Viduva/Charts/QMChartCoordinates.h"
#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "platform/bundle/Localization.h"
#include "platform/charts/Renderer.h"
#include "platform/notify/Notify.h"
#include "platform/ui/CAShapeLayer.h"

namespace viduva {

namespace ui = platform::ui;

// All five values are stored before the single call to `valuesDidChange()`, so an override sees
// one consistent set and not new bounds beside an old average. The base class's hook does nothing.
void QMChartBackgroundView::setMinValue(std::optional<double> min, std::optional<double> max,
                                        std::optional<double> average, std::optional<double> maxData,
                                        std::int64_t decimalPrecision) {
  min_ = min;
  max_ = max;
  average_ = average;
  maxData_ = maxData;
  precision_ = decimalPrecision;
  valuesDidChange();
}

// The view starts in its empty state: both value labels are transparent and the no-data label is
// opaque. The shared lambda gives every label alpha 0 and a 10 point font, so the no-data label
// has to set its own font and alpha after it is made.
QMDottedAverageBackgroundView::QMDottedAverageBackgroundView() {
  setUserInteractionEnabled(false);
  auto label = [this](ui::NSTextAlignment alignment) {
    auto l = std::make_shared<ui::UILabel>();
    l->setFont(ui::UIFont::systemFontOfSize(10));
    l->setTextColor(UIColor::whiteColor().colorWithAlphaComponent(0.5));
    l->setTextAlignment(alignment);
    l->setAlpha(0);
    addSubview(l);
    return l;
  };
  top_ = label(ui::NSTextAlignment::Right);
  bottom_ = label(ui::NSTextAlignment::Right);
  noData_ = label(ui::NSTextAlignment::Center);
  noData_->setText(QMLocalizedString("CHART_NO_DATA"));
  noData_->setAccessibilityIdentifier("CHART_NO_DATA");
  noData_->setFont(ui::UIFont::systemFontOfSize(17));
  noData_->setAlpha(1);
}

// The flag is kept as well as the alpha because `applyVisibility()` works the alpha out afresh at
// each change of values and would otherwise bring the line back. A layout is asked for because a
// hidden line is placed differently from a shown one.
void QMDottedAverageBackgroundView::setHideAverageLine(bool h) {
  hideAverage_ = h;
  lineAlpha_ = h ? 0 : 1;
  setNeedsLayout();
}

void QMDottedAverageBackgroundView::setHideMinMaxLabels(bool h) {
  hideMinMax_ = h;
  top_->setAlpha(h ? 0 : 1);
  bottom_->setAlpha(h ? 0 : 1);
}

void QMDottedAverageBackgroundView::setShowNoDataLabel(bool s) {
  QMChartBackgroundView::setShowNoDataLabel(s);
  noData_->setAlpha(s ? 1 : 0);
}

// The texts are made again here because inversion swaps which label carries the minimum and which
// the maximum.
void QMDottedAverageBackgroundView::setInverted(bool i) {
  QMChartBackgroundView::setInverted(i);
  valuesDidChange();
}

namespace {
// NaN has to be ruled out as well as absence: every ordering comparison with NaN is false, so a
// NaN average would otherwise pass both range tests in `applyVisibility()` and count as inside.
bool usable(const std::optional<double>& v) { return v && !std::isnan(*v); }
}  // namespace

// One usable bound is enough to show the labels. The line needs a usable average too, and a
// missing bound does not limit it: with a minimum of 50 and no maximum, an average of 40 hides the
// line and 60 shows it. An average equal to a bound counts as inside.
void QMDottedAverageBackgroundView::applyVisibility() {
  const bool bound = usable(min_) || usable(max_);
  const double labels = hideMinMax_ ? 0 : (bound ? 1 : 0);
  top_->setAlpha(labels);
  bottom_->setAlpha(labels);
  if (!bound || hideAverage_) {
    lineAlpha_ = 0;
  } else {
    const bool inside = usable(average_) && !(usable(min_) && *average_ < *min_) && !(usable(max_) && *average_ > *max_);
    lineAlpha_ = inside ? 1 : 0;
  }
}

void QMDottedAverageBackgroundView::valuesDidChange() {
  applyVisibility();
  std::string minText, maxText;
  // Without a formatter both texts are empty, whatever the values.
  if (formattedStringWithValue) {
    minText = formattedStringWithValue(min_);
    // The upper text names the larger of the bound and the data's own maximum: for a bound of 100,
    // data reaching 104 gives the text of 104, while data reaching 90 gives that of 100. With no
    // bound the formatter receives an absent value.
    maxText = formattedStringWithValue(max_ && maxData_ && *maxData_ > *max_ ? maxData_ : max_);
  }
  top_->setText(inverted_ ? minText : maxText);
  bottom_->setText(inverted_ ? maxText : minText);
  setNeedsLayout();
}

void QMDottedAverageBackgroundView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const double W = bounds().size.width, H = bounds().size.height;
  // A scale of zero or less is taken as 1, which keeps the pixel size `p` finite.
  const double scale = ui::currentScreenScale() > 0 ? ui::currentScreenScale() : 1;
  const double p = 1 / scale;
  auto floorRect = [scale](CGRect r) { return QMFloorRectToViewScale(scale, r); };
  const CGSize t = top_->intrinsicContentSize(), b = bottom_->intrinsicContentSize();
  // The value axis's two labels, ending a pixel past 4 points in from the right: the
  // maximum's hangs from the top, the minimum's stands on the bottom, each `labelPadding`
  // in. They stay views of their own, so that they fade with the values.
  namespace charts = platform::charts;
  const charts::Axis values{
      .orientation = charts::AxisOrientation::Vertical,
      .ticks = {{.position = 0, .labelShift = {-4, labelPadding}, .labelAnchor = {1, 0}, .labelSize = t},
                {.position = H, .labelShift = {-4, -labelPadding}, .labelAnchor = {1, 1}, .labelSize = b}},
      .labelLine = W,
      .labelOffset = {p, 0}};
  const CGRect topFrame = floorRect({charts::labelOrigin(values, values.ticks[0]), t});
  const CGRect bottomFrame = floorRect({charts::labelOrigin(values, values.ticks[1]), b});
  top_->setFrame(topFrame);
  bottom_->setFrame(bottomFrame);
  // Absent values stand in as 0 here, so the result means something only when the line is visible.
  // The next line puts a hidden line, or one whose position comes out as NaN, at the relative
  // position 0.5.
  double position = QMChartRelativePositionForYPlaneValue(inverted_, average_.value_or(0), min_.value_or(0),
                                                          max_.value_or(0));
  if (lineAlpha_ == 0 || std::isnan(position)) position = 0.5;
  const CGRect area{{0, chartInsets.top}, {W, H - chartInsets.top - chartInsets.bottom}};
  const double y = QMChartAbsolutePositionForYPlaneValue(scale, position, area);
  CGRect line{{0, y}, {W, p}};
  // The line is cut short where it would run through a label. With a label starting at x 270 and a
  // padding of 2, a 300 point line at the same height ends at 268. The second label is tested
  // against the line as already shortened.
  for (const CGRect& label : {bottomFrame, topFrame}) {
    const bool meets = line.origin.y < label.origin.y + label.size.height && line.origin.y + line.size.height > label.origin.y &&
                       line.origin.x + line.size.width > label.origin.x;
    // A label that reaches the left edge would give a negative width; it becomes 0, which
    // `drawRect` takes as nothing to draw.
    if (meets) line.size.width = std::max(0.0, label.origin.x - labelPadding);
  }
  line_ = line;
  const CGSize n = noData_->intrinsicContentSize();
  noData_->setFrame({{std::round((W - n.width) / 2), std::round((H - n.height) / 2)}, n});
}

// Draws from `line_` and `lineAlpha_` alone, so the line's place is that of the last layout.
void QMDottedAverageBackgroundView::drawRect(ui::CGContext& ctx, const CGRect&) {
  if (lineAlpha_ <= 0 || line_.size.width <= 0) return;
  // Dashes of 2 points with gaps of 1, in the average line's colour.
  const UIColor color = averageLineColor.colorWithAlphaComponent(averageLineColor.alpha * lineAlpha_ * 0.8);
  platform::charts::Chart dashes;
  for (double x = line_.origin.x; x < line_.origin.x + line_.size.width; x += 3)
    dashes.add(platform::charts::Rule{
        {{x, line_.origin.y}, {std::min(2.0, line_.origin.x + line_.size.width - x), std::max(line_.size.height, 1.0)}},
        color});
  platform::charts::render(ctx, dashes);
}

QMChart::QMChart(std::int64_t timeScope) : axis_(QMAxisDescriptorForTimeScope(timeScope)) {
  setUserInteractionEnabled(false);
  topDivider_ = std::make_shared<ui::UIView>();
  bottomDivider_ = std::make_shared<ui::UIView>();
  for (auto& divider : {topDivider_, bottomDivider_}) {
    divider->setBackgroundColor(UIColor::whiteColor());
    divider->layer().compositingFilter = ui::kCAFilterOverlay;
    addSubview(divider);
  }
  secondaryView_ = std::make_shared<ui::UIImageView>(CGRect{});
  fillView_ = std::make_shared<ui::UIImageView>(CGRect{});
  chartView_ = std::make_shared<ui::UIImageView>(CGRect{});
  // The order of adding is the stacking order: the secondary fill lies lowest, then the fill, then
  // the chart itself.
  addSubview(secondaryView_);
  addSubview(fillView_);
  addSubview(chartView_);
  auto registration = platform::notify::registerDispatch(
      platform::bundle::kCurrentLocaleDidChangeNotification, platform::dispatch::Queue::main(),
      [this, alive = std::weak_ptr<bool>(alive_)](platform::notify::Token) {
        // The callback holds a bare `this`, so it must see that `alive_` still exists before it
        // touches the chart.
        if (alive.lock()) localeDidChange();
      });
  // A failed registration is tolerated: the token keeps its initial value and the chart works on,
  // but `localeDidChange()` then has to be called from elsewhere.
  if (registration.ok()) localeToken_ = registration.token;
}

// `alive_` is the only strong reference to its flag, so resetting it expires the weak pointer in
// the locale callback. That comes before the cancellation, so a callback that still runs
// afterwards does nothing.
QMChart::~QMChart() {
  alive_.reset();
  if (localeToken_ != platform::notify::kInvalidToken) (void)platform::notify::cancel(localeToken_);
}

// The cache must go before the refresh, since the refresh lays the labels out at once and would
// otherwise pick up the old texts.
void QMChart::localeDidChange() {
  axis_->invalidateCache();
  refreshAxis();
}

// A null descriptor is ignored, because the rest of the class uses `axis_` without testing it. The
// range is copied before the assignment, which destroys the old descriptor.
void QMChart::setXAxisDescriptor(std::unique_ptr<QMAxisDescriptor> descriptor) {
  if (!descriptor) return;
  descriptor->setRange(axis_->minValue(), axis_->maxValue());
  axis_ = std::move(descriptor);
  refreshAxis();
}

// Null is allowed and leaves the chart without a background. A new background gets its frame and
// insets at the next layout, but its values only when `showImages` next runs to its end.
void QMChart::setBackgroundView(std::shared_ptr<QMChartBackgroundView> background) {
  if (background_) background_->removeFromSuperview();
  background_ = std::move(background);
  if (!background_) return;
  // Behind the dividers and the pictures.
  insertSubviewAtIndex(background_, 0);
  setNeedsLayout();
}

// The renderer gets 0 for an absent end, while the axis keeps the absence. The labels move at
// once, but no new picture is asked for. `setChartRenderer` only stores its pointer, so a renderer
// set after this call is not given the range by the chart.
void QMChart::setDateRange(std::optional<double> minX, std::optional<double> maxX) {
  if (renderer_) {
    renderer_->setMinXValue(minX.value_or(0));
    renderer_->setMaxXValue(maxX.value_or(0));
  }
  axis_->setRange(minX, maxX);
  refreshAxis();
}

// For bounds 200 high and a gutter of 33 the rectangle runs from -3 to 170, which is 173 high; the
// gutter begins at 167.
CGRect QMChart::chartRect() const {
  const double top = -3, bottom = xAxisGutterHeight_ - 3;
  return {{0, top}, {bounds().size.width, std::max(0.0, bounds().size.height - top - bottom)}};
}

void QMChart::setChartCompositingFilter(std::string filter) { chartView_->layer().compositingFilter = std::move(filter); }

void QMChart::setChartFillCompositingFilter(std::string filter) {
  fillView_->layer().compositingFilter = std::move(filter);
}

void QMChart::setChartSecondaryFillCompositingFilter(std::string filter) {
  secondaryView_->layer().compositingFilter = std::move(filter);
}

void QMChart::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const CGRect area = chartRect();
  for (auto& v : {secondaryView_, fillView_, chartView_}) v->setFrame(area);
  const double scale = ui::currentScreenScale() > 0 ? ui::currentScreenScale() : 1;
  const double pixel = 1 / scale, width = std::max(0.0, bounds().size.width - 2 * dividerInset_);
  // The lower divider lies just above the gutter: at scale 2, with a height of 200 and a gutter of
  // 33, it starts at 166.5 and ends at 167.
  const double bottomY = bounds().size.height - pixel - xAxisGutterHeight_;
  // The dividers are the value axis's grid lines at the chart's top and at the gutter's
  // line, a pixel thick and `dividerInset` in from either side. They stay views of their
  // own, so that they overlay the card.
  namespace charts = platform::charts;
  const charts::Axis dividers{
      .orientation = charts::AxisOrientation::Vertical,
      .ticks = {{.position = 0}, {.position = bottomY}},
      .grid = charts::GridLines{.from = dividerInset_, .to = dividerInset_ + width, .thickness = pixel}};
  topDivider_->setFrame(charts::gridLineRect(dividers, dividers.ticks[0]));
  bottomDivider_->setFrame(charts::gridLineRect(dividers, dividers.ticks[1]));
  if (background_) {
    // The background starts `dividerInset` to the right of the chart and ends at the line.
    background_->setFrame({{dividerInset_, 0}, {width, std::max(0.0, bottomY)}});
    // The negative side insets undo the background's narrower frame, so that the inset area spans
    // the chart's full width again.
    background_->chartInsets = {3, -dividerInset_, 3, -dividerInset_};
  }
  layoutXAxisLabelsIfNeeded();
}

// Each label has an equal share of the width, so 7 labels on 350 points get 50 each. No labels
// gives 0 instead of a division by zero.
double QMChart::xAxisColumnWidth() const {
  const auto* labels = axis_->axisLabels();
  if (!labels || labels->empty()) return 0;
  return bounds().size.width / static_cast<double>(labels->size());
}

namespace {

CGSize axisMeasuredText(const std::string& text, const ui::UIFont& font) {
  ui::UILabel scratch;
  scratch.setFont(font);
  scratch.setText(text);
  return scratch.intrinsicContentSize();
}

double axisScreenScale() { return ui::currentScreenScale() > 0 ? ui::currentScreenScale() : 1; }

CGRect axisRoundedToPixels(const CGRect& r) {
  const double s = axisScreenScale();
  return {ui::roundToPixel(r.origin.x, s), ui::roundToPixel(r.origin.y, s), ui::roundToPixel(r.size.width, s),
          ui::roundToPixel(r.size.height, s)};
}

// An overflow no larger than this, or a font ratio this close to 1, counts as no difference.
constexpr double kFloatEpsilon = 1.1920928955078125e-07;

}  // namespace

// `targetFrames` runs parallel to `labels`, and the caller indexes both with the same number. If
// every text fits, or there are no labels, the font ratio stays 1.
QMChartAxisLabelLayoutContext QMChart::xAxisLabelLayoutContext(const std::vector<QMAxisLabel>& labels,
                                                              double centerY) const {
  QMChartAxisLabelLayoutContext context;
  if (labels.empty()) return context;
  const double column = bounds().size.width / static_cast<double>(labels.size());
  const double scale = axisScreenScale();
  const QMAxisLabel* widest = nullptr;
  double widestOverflow = 0;
  // Every label gets a frame of one column, centred on its place, whatever its text: the
  // engine's axis hangs each from the gutter's middle line, moved up by half its height.
  platform::charts::Axis axis{.orientation = platform::charts::AxisOrientation::Horizontal,
                              .labelLine = centerY,
                              .labelOffset = {-column / 2, 0}};
  for (const QMAxisLabel& label : labels) {
    const CGSize size = axisMeasuredText(label.text, label.labelFont);
    // The renderer's own range comes first, so that the labels stand where the picture has those
    // values; the axis's range serves only when there is no renderer.
    const double f = renderer_ ? QMChartRelativePositionForXPlaneValue(label.location, renderer_->minXValue(),
                                                                       renderer_->maxXValue())
                               : QMChartRelativePositionForXPlaneValue(label.location, axis_->minValue().value_or(0),
                                                                       axis_->maxValue().value_or(0));
    const platform::charts::AxisTick tick{.position = QMChartAbsolutePositionForXPlaneValue(scale, f, {{0, 0}, bounds().size}),
                                          .labelShift = {0, -size.height / 2}};
    context.targetFrames.push_back(axisRoundedToPixels({platform::charts::labelOrigin(axis, tick), {column, size.height}}));
    const double overflow = size.width - column;
    if (overflow > kFloatEpsilon && overflow > widestOverflow) {
      widest = &label;
      widestOverflow = overflow;
    }
  }
  if (!widest) return context;
  // One shrink for all, so the labels keep one size: the first tenth at which the widest fits.
  context.fontRatio = 0.1;
  // If widths shrink in step with the font, a 64 point text in a 50 point column measures 57.6 at
  // 0.9, 51.2 at 0.8 and 44.8 at 0.7, so 0.7 is taken. Counting in whole tenths avoids the
  // rounding error of repeated subtraction. Where nothing fits, the 0.1 set above stands.
  for (int tenths = 9; tenths >= 1; --tenths) {
    const double ratio = tenths / 10.0;
    const ui::UIFont font = widest->labelFont.fontWithSize(widest->labelFont.pointSize() * ratio);
    if (axisMeasuredText(widest->text, font).width <= column) {
      context.fontRatio = ratio;
      break;
    }
  }
  return context;
}

// Both marks are needed: without the first the label layout returns early on unchanged bounds, and
// without the second `layoutIfNeeded()` may find nothing to do.
void QMChart::refreshAxis() {
  setNeedsLayoutAxis();
  setNeedsLayout();
  // A chart already shown takes the new labels now rather than at the next drawing.
  layoutIfNeeded();
}

void QMChart::layoutXAxisLabelsIfNeeded() {
  const CGRect b = bounds();
  // The cleared cache is an empty rectangle, and empty bounds have already been turned away here,
  // so a cleared cache cannot match and the layout goes ahead.
  if (b.size.width <= 0 || b.size.height <= 0 || b == boundsCacheForAxisLayout_) return;
  std::vector<std::shared_ptr<ui::UILabel>> views = labels_;
  const auto* labels = axis_->axisLabels();
  if (!labels || labels->empty()) {
    // Nothing to show; the bounds stay unrecorded, so the next pass asks again.
    for (auto& v : views) v->removeFromSuperview();
    labels_.clear();
    return;
  }
  boundsCacheForAxisLayout_ = b;
  // With no earlier labels there is nothing to move from, so they appear in place. This also holds
  // after a pass that found no labels and emptied `labels_`.
  const double duration = views.empty() ? 0 : 0.25;
  const double scale = axisScreenScale();
  const double centerY = ui::roundToPixel(b.origin.y + b.size.height - xAxisGutterHeight_ / 2, scale);
  // Only the difference in count is made or removed, alternately at the end and the start.
  for (bool atEnd = true; views.size() < labels->size(); atEnd = !atEnd) {
    auto l = std::make_shared<ui::UILabel>();
    l->setAlpha(0);
    l->setTextAlignment(ui::NSTextAlignment::Center);
    addSubview(l);
    const CGSize size = l->bounds().size;
    const double x = atEnd ? b.origin.x + b.size.width : 0;
    l->setFrame({{x - size.width / 2, centerY - size.height / 2}, size});
    if (atEnd) views.push_back(l);
    else views.insert(views.begin(), l);
  }
  // Shrinking from 5 to 2 drops the last, the first and then the new last, which keeps the old
  // second and third views.
  for (bool atEnd = true; views.size() > labels->size(); atEnd = !atEnd) {
    std::shared_ptr<ui::UILabel> gone = atEnd ? views.back() : views.front();
    if (atEnd) views.pop_back();
    else views.erase(views.begin());
    // The completion holds its own reference, which keeps the label alive until the fade is over
    // and it can be removed; `views` has already let go of it.
    ui::UIView::animateWithDuration(duration, [&gone] { gone->setAlpha(0); },
                                    [gone](bool) { gone->removeFromSuperview(); });
  }
  const QMChartAxisLabelLayoutContext context = xAxisLabelLayoutContext(*labels, centerY);
  // The test comes before the decrement, so the unsigned index reaches 0 without wrapping round.
  for (std::size_t i = labels->size(); i-- > 0;) {
    const QMAxisLabel& label = (*labels)[i];
    const std::shared_ptr<ui::UILabel>& view = views[i];
    ui::UIFont font = label.labelFont;
    if (std::fabs(context.fontRatio - 1.0) > kFloatEpsilon) font = font.fontWithSize(font.pointSize() * context.fontRatio);
    view->setFont(font);
    view->setText(label.text);
    view->setTextColor(label.labelColor.value_or(UIColor::whiteColor()));
    view->layer().compositingFilter = label.compositingFilter;
    const CGRect target = context.targetFrames[i];
    const double currentX = view->frame().origin.x + view->frame().size.width / 2;
    // The new size is applied outside the animation, about the label's present centre, so that the
    // label slides to its place without being stretched on the way.
    view->setFrame({{currentX - target.size.width / 2, centerY - target.size.height / 2}, target.size});
    ui::UIView::animateWithDuration(duration, [&view, target] {
      view->setFrame(target);
      view->setAlpha(1);
    });
  }
  labels_ = std::move(views);
}

// A cross-fade needs both `animated` and animation style 1; the choice is kept in `crossFadeNext_`
// because the picture may arrive later.
void QMChart::reloadData(bool animated) {
  crossFadeNext_ = animated && animationStyle_ == 1;
  if (!renderer_) {
    // Nothing to show, and nothing to wait for.
    showImages(nullptr, nullptr, nullptr, false);
    return;
  }
  if (crossFadeNext_ && renderer_->chartImage()) {
    // What was drawn last stands until the fresh picture arrives.
    chartView_->setImage(renderer_->chartImage());
    fillView_->setImage(renderer_->chartFillImage());
    secondaryView_->setImage(renderer_->chartSecondaryFillImage());
  }
  refreshChart();
}

// The 3 point insets match the overhang in `chartRect()`, so the plotted area runs from the
// chart's top to the gutter. The callback holds the chart weakly, so a pending picture does not
// keep it alive; a chart not owned by a shared pointer yields an empty reference, and its pictures
// are dropped.
void QMChart::refreshChart() {
  if (!renderer_) return;
  const CGSize size = chartRect().size;
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  renderer_->renderChart(size, {3, 0, 3, 0}, ui::currentScreenScale(), true,
                         [weak, asked = renderer_](std::shared_ptr<UIImage> chart, std::shared_ptr<UIImage> fill,
                                                   std::shared_ptr<UIImage> secondary, bool finished) {
                           auto self = std::static_pointer_cast<QMChart>(weak.lock());
                           // A newer renderer owns the chart: its picture is the one to show.
                           if (!self || self->renderer_ != asked) return;
                           self->showImages(std::move(chart), std::move(fill), std::move(secondary), finished);
                         });
}

void QMChart::showImages(std::shared_ptr<UIImage> chart, std::shared_ptr<UIImage> fill,
                         std::shared_ptr<UIImage> secondary, bool finished) {
  // The last condition matters: a null chart goes on even when nothing was shown before, so that
  // the background still learns there is no picture. Leaving here also skips the counters and
  // `onRender`.
  if (chart == chartView_->image() && fill == fillView_->image() && chart) return;  // the picture already shown
  ++renders_;
  auto apply = [&] {
    chartView_->setImage(chart);
    fillView_->setImage(fill);
    secondaryView_->setImage(secondary);
  };
  if (crossFadeNext_) {
    ++crossFades_;
    ui::UIView::transitionWithView(this, animationDuration_, 0, apply);
  } else {
    ++plainReplacements_;
    apply();
  }
  // An unfinished picture leaves the flag set, so the one that follows it cross-fades as well.
  if (finished) crossFadeNext_ = false;
  // This is where the average reaches the background, since `setAverageValue` only stores it. The
  // no-data text waits for a finished result without a chart; while the renderer is still at work
  // it stays hidden.
  if (background_ && renderer_) {
    background_->setInverted(renderer_->shouldInvertAxis());
    background_->setMinValue(renderer_->minYValue(), renderer_->maxYValue(), average_, renderer_->maxYValueInData(),
                             renderer_->decimalPrecision());
    background_->setShowNoDataLabel(finished && !chart);
  } else if (background_) {
    // Without a renderer the old bounds would describe a picture that is gone, so they are
    // cleared, and the no-data text is hidden too.
    background_->setMinValue(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
    background_->setShowNoDataLabel(false);
  }
  setNeedsLayout();
  if (onRender) onRender();
}

}  // namespace viduva

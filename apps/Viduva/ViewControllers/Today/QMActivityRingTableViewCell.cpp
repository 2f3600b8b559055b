/*
 * Builds and lays out the activity summary card and the three-band chart inside it, with one scope
 * value deciding between rings and bars. New sources, another scope and a date cache change all
 * run through updateTimeBasedUI, which sets the range first, then prepares the rings or the axis
 * and chart, and last refreshes the texts and goal lines. The chart asks its renderer for a
 * picture and gets it through a callback; the outcome goes to the cell as its delegate, which
 * shows or hides the no-data text. Goal lines depend on the canvas size, the renderer's data and
 * that text, so a change on any of these paths places them again. Frames are computed by hand in
 * layoutSubviews, from the card inwards.
 */
#include "apps/Viduva/ViewControllers/Today/QMActivityRingTableViewCell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/Viduva/Charts/QMChartContext.h"
#include "apps/Viduva/Charts/QMChartCoordinates.h"
#include "apps/Viduva/Charts/QMChartPalette.h"
#include "apps/Viduva/Charts/QMLocalizedStrings.h"
#include "apps/Viduva/Models/QMDataProviderValue.h"
#include "platform/charts/Renderer.h"
#include "platform/healthui/SMChartingRules.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
namespace healthui = platform::healthui;

namespace {

constexpr double kCellHeight = QMActivityRingTableViewCell::kPreferredCellHeight;
constexpr double kHeaderHeight = 33;
constexpr double kMargin = 12;
constexpr double kSeparatorWidth = 110;
constexpr double kRingSize = 132;
constexpr double kRingY = 77;
constexpr double kFade = 0.5;
constexpr std::int64_t kRingDayScope = 3;

// A scale of zero or less falls back to 2, so onePixel has no zero to divide by.
double ringScreenScale() { return ui::currentScreenScale() > 0 ? ui::currentScreenScale() : 2; }
// Moves a length to the nearest device pixel: 1.3 at scale 2 becomes round(2.6) / 2 = 1.5.
double roundToScale(double v, double scale) { return std::round(v * scale) / scale; }
double onePixel() { return 1.0 / ringScreenScale(); }

// A label at the size of its whole text (sizeToFit would keep it within its old width).
void fitLabel(ui::UILabel& label) {
  const ui::CGSize size = label.sizeThatFits({0, 0});
  label.setFrame({label.frame().origin, size});
}

// The bands' ring colours: 0 move, 1 exercise, 2 stand.
ui::UIColor textColorOfBand(int band) { return healthui::SMRingColorsForRing(band).start; }

// A value that is not finite prints as 0. The buffer keeps at most 31 characters of a very long
// number.
std::string formatCount(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.0f", std::isfinite(v) ? v : 0.0);
  return b;
}

// The dark card: a gradient from a dim gray at the top to black at the bottom, rounded.
std::shared_ptr<ui::UIImage> roundedCornerGradient(double height) {
  QMCairoChartContext ctx({24, height}, ringScreenScale());
  ctx.addRect({{0, 0}, {24, height}});
  ctx.clip(false);
  QMGradientObject gradient({ui::UIColor::colorWithWhite(0.2), ui::UIColor::colorWithWhite(0)}, {0, 1});
  ctx.drawLinearGradient(gradient, {0, 0}, {0, height});
  auto image = ctx.image();
  // The caps take 12 points on the left and 11 on the right of a 24 point strip, which leaves one
  // column to stretch. The gradient changes only downwards, so stretching that column to the
  // card's width does not show.
  return image ? image->resizableImageWithCapInsets({0, 12, 0, 11}) : nullptr;
}

}  // namespace

// ---- chart view

QMActivitySummaryChart::QMActivitySummaryChart() : UIImageView(ui::CGRect{}) {
  // The pictures are of the canvas, which leaves the gutter free at the bottom.
  setContentMode(ui::UIViewContentMode::Top);
}

// The height is what the axis gutter leaves, and never below zero. In a content view 261 high the
// card is 257, the chart 224 and the canvas 191 with the default gutter of 33.
ui::CGRect QMActivitySummaryChart::chartCanvasBounds() const {
  const ui::CGRect b = bounds();
  return {b.origin, {b.size.width, std::max(0.0, b.size.height - xAxisGutterHeight_)}};
}

void QMActivitySummaryChart::setXAxisDescriptor(std::unique_ptr<QMAxisDescriptor> descriptor) {
  // The range has to be copied before the assignment below, which destroys the old axis. Passing
  // none drops the range with the axis, so the next descriptor then inherits nothing.
  if (descriptor && axis_) descriptor->setRange(axis_->minValue(), axis_->maxValue());
  axis_ = std::move(descriptor);
  // The bounds have not changed here, so without clearing the cache layoutXAxisLabels would return
  // early and keep the old axis's texts.
  setNeedsLayoutAxis();
  setNeedsLayout();
}

void QMActivitySummaryChart::layoutSubviews() {
  ui::UIImageView::layoutSubviews();
  layoutXAxisLabels();
}

void QMActivitySummaryChart::layoutXAxisLabels() {
  const ui::CGRect b = bounds();
  const std::vector<QMAxisLabel>* labels = axis_ ? axis_->axisLabels() : nullptr;
  if (!labels || labels->empty() || b.size.width <= 0 || b.size.height <= 0) {
    for (auto& v : labels_) v->removeFromSuperview();
    labels_.clear();
    // Nothing recorded: the next pass asks again.
    boundsCacheForAxisLayout_ = {};
    return;
  }
  // Only the bounds are compared. New labels or a new range at the same size are picked up only
  // after setNeedsLayoutAxis has cleared the cache.
  if (b == boundsCacheForAxisLayout_) return;
  boundsCacheForAxisLayout_ = b;
  // The label views are reused and only their number is matched to the axis; font, text, colour
  // and frame are set again for each of them below.
  while (labels_.size() > labels->size()) {
    labels_.back()->removeFromSuperview();
    labels_.pop_back();
  }
  while (labels_.size() < labels->size()) {
    auto l = std::make_shared<ui::UILabel>();
    l->setTextAlignment(ui::NSTextAlignment::Center);
    addSubview(l);
    labels_.push_back(l);
  }
  // The labels go where the renderer draws the bars: its range over the width less its
  // insets, so each date stands under its own bar.
  const double minX = renderer_ ? renderer_->minXValue() : axis_->minValue().value_or(0);
  const double maxX = renderer_ ? renderer_->maxXValue() : axis_->maxValue().value_or(0);
  const ui::UIEdgeInsets insets = renderer_ ? renderer_->chartInsets() : ui::UIEdgeInsets{};
  const double scale = ringScreenScale();
  // Labels share the width equally: seven on 350 points get 50 each. The offset of minus half a
  // column, here -25, puts the middle of the centred text on its tick.
  const double column = b.size.width / static_cast<double>(labels->size());
  const ui::CGRect plane{{insets.left, 0}, {std::max(0.0, b.size.width - insets.left - insets.right), b.size.height}};
  // The axis base is the middle of the gutter; every label hangs from it by half its height.
  const double base = ui::roundToPixel(b.size.height - xAxisGutterHeight_ / 2, scale);
  const platform::charts::Axis axis{.orientation = platform::charts::AxisOrientation::Horizontal,
                                    .labelLine = base,
                                    .labelOffset = {-column / 2, 0}};
  for (std::size_t i = 0; i < labels->size(); ++i) {
    const QMAxisLabel& label = (*labels)[i];
    auto& view = labels_[i];
    view->setFont(label.labelFont);
    view->setText(label.text);
    view->setTextColor(label.labelColor.value_or(ui::UIColor::whiteColor()));
    view->layer().compositingFilter = label.compositingFilter;
    // A text wider than its column shrinks instead of being cut off.
    view->setAdjustsFontSizeToFitWidth(true);
    const double height = view->intrinsicContentSize().height;
    const double f = QMChartRelativePositionForXPlaneValue(label.location, minX, maxX);
    const platform::charts::AxisTick tick{.position = QMChartAbsolutePositionForXPlaneValue(scale, f, plane),
                                          .labelShift = {0, -height / 2}};
    const ui::CGPoint origin = platform::charts::labelOrigin(axis, tick);
    view->setFrame({{ui::roundToPixel(origin.x, scale), ui::roundToPixel(origin.y, scale)}, {column, height}});
  }
}

void QMActivitySummaryChart::reloadData(bool) {
  // Counts calls, including those that end at once because there is no renderer.
  ++reloads_;
  if (!renderer_) return;
  // With no cached picture this empties the view until the renderer answers.
  setImage(renderer_->cachedImage());
  // The callback holds the chart weakly, so a drawing still under way does not keep a discarded
  // chart alive. It holds the renderer strongly, so the comparison below cannot be fooled by a new
  // renderer at the same address.
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  auto renderer = renderer_;
  renderer_->renderChart(chartCanvasBounds().size, segmentTopPadding, segmentBottomInset, ringScreenScale(),
                         [weak, renderer](std::shared_ptr<ui::UIImage> image, bool finished) {
                           auto locked = std::static_pointer_cast<QMActivitySummaryChart>(weak.lock());
                           // An answer of a renderer this chart has since let go of.
                           if (!locked || locked->renderer_ != renderer) return;
                           // An unfinished answer changes nothing. A finished one without an image
                           // clears the picture and tells the delegate that there is no data.
                           if (finished) locked->setImage(image);
                           if (finished)
                             if (auto d = locked->delegate.lock())
                               d->activitySummaryChartDidToggleNoDataVisibility(*locked, image == nullptr);
                         });
}


// ---- the cell

std::shared_ptr<QMActivityRingTableViewCell> QMActivityRingTableViewCell::create(const std::string& reuseIdentifier,
                                                                                 std::shared_ptr<QMScreenServices> profile) {
  auto cell = std::make_shared<QMActivityRingTableViewCell>(Private{}, reuseIdentifier, std::move(profile));
  // Observers and delegates are connected here and not in the constructor, because they need the
  // shared pointer that exists only once make_shared has returned. The profile must not be null,
  // as its date cache is used at once.
  cell->profile_->dateCache().addObserver(std::static_pointer_cast<healthui::SMDateCacheObserver>(cell));
  std::weak_ptr<QMActivityRingTableViewCell> weak = cell;
  // The cell owns this cache, so its callback holds the cell weakly; a strong capture would make a
  // cycle.
  if (cell->wheelchair_)
    cell->wheelchair_->addObserver([weak](bool wheelchair) {
      if (auto c = weak.lock()) c->setIsWheelchairUser(wheelchair);
    });
  cell->chart_->delegate = std::static_pointer_cast<QMActivitySummaryChartDelegate>(cell);
  return cell;
}

QMActivityRingTableViewCell::QMActivityRingTableViewCell(Private, const std::string& reuseIdentifier,
                                                         std::shared_ptr<QMScreenServices> profile)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, reuseIdentifier), profile_(std::move(profile)) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  // Read before setupSubviews, which writes the stand title from this flag. Without a health store
  // the flag stays false and the title is "Stand".
  if (profile_ && profile_->healthStore()) {
    wheelchair_ = health::FIWheelchairUseCharacteristicCache::create(profile_->healthStore());
    isWheelchairUser_ = wheelchair_->isWheelchairUser();
  }
  setupSubviews();
  setAccessibilityIdentifier("activity-ring-cell");
}

void QMActivityRingTableViewCell::setupSubviews() {
  card_ = std::make_shared<ui::UIImageView>(contentView().bounds());
  card_->setImage(roundedCornerGradient(kCellHeight));
  card_->setBackgroundColor(ui::UIColor::colorWithWhite(0.1));
  // The gradient picture has square corners; it is the layer's radius together with this clipping
  // that rounds the card.
  card_->setClipsToBounds(true);
  card_->layer().cornerRadius = 6;
  contentView().addSubview(card_);

  // Adds the label to the card, so card_ has to exist before the first call. Frames stay empty
  // until layoutSubviews.
  auto label = [this](const ui::UIFont& font, const ui::UIColor& color) {
    auto l = std::make_shared<ui::UILabel>(ui::CGRect{});
    l->setFont(font);
    l->setTextColor(color);
    card_->addSubview(l);
    return l;
  };
  title_ = label(ui::UIFont::systemFontOfSize(17, ui::UIFontWeight::Semibold), ui::UIColor::whiteColor());
  title_->setText("Activity Summary");
  date_ = label(ui::UIFont::systemFontOfSize(11), ui::UIColor::grayColor());
  date_->setAdjustsFontSizeToFitWidth(true);
  // The third title is left empty because it depends on the wheelchair flag; updateStandTitleLabel
  // fills it once the label exists.
  static const char* const kTitles[] = {"Move", "Exercise", ""};
  for (int k = 0; k < 3; ++k) {
    const auto i = static_cast<std::size_t>(k);
    bandTitles_[i] = label(ui::UIFont::systemFontOfSize(14), textColorOfBand(k));
    bandTitles_[i]->setText(kTitles[k]);
    bandGoals_[i] = label(ui::UIFont::systemFontOfSize(14), ui::UIColor::whiteColor());
  }
  updateStandTitleLabel();
  for (std::size_t k = 0; k < 3; ++k) {
    separators_[k] = std::make_shared<ui::UIView>(ui::CGRect{});
    separators_[k]->setBackgroundColor(k == 0 ? ui::UIColor::grayColor() : ui::UIColor::darkGrayColor());
    card_->addSubview(separators_[k]);
    goalLines_[k] = std::make_shared<ui::UIView>(ui::CGRect{});
    goalLines_[k]->setBackgroundColor(ui::UIColor::darkGrayColor());
    goalLines_[k]->setHidden(true);
    card_->addSubview(goalLines_[k]);
  }
  for (auto& l : goalLineLabels_) {
    l = label(ui::UIFont::systemFontOfSize(11), ui::UIColor::colorWithWhite(0.5, 0.8));
    l->setHidden(true);
  }
  chart_ = std::make_shared<QMActivitySummaryChart>();
  chart_->animationDuration = kFade;
  chart_->segmentTopPadding = kHeaderHeight;
  chart_->segmentBottomInset = 6;
  // Added after the texts and goal lines, so the chart's picture lies over them.
  card_->addSubview(chart_);
  noData_ = std::make_shared<ui::UILabel>(ui::CGRect{});
  noData_->setFont(ui::UIFont::systemFontOfSize(27));
  noData_->setTextColor(ui::UIColor::colorWithWhite(1, 0.5));
  noData_->setText(QMLocalizedString("CHART_NO_DATA"));
  noData_->setHidden(true);
  // As a child of the chart the text disappears with it at the day scope, although its own hidden
  // flag does not change. noDataVisible reads only that flag.
  chart_->addSubview(noData_);
  // Fills in the placeholders, such as "--/-- kcal". It comes last because it writes to the date
  // and goal labels made above.
  setActivitySummary(std::nullopt, false);
}

void QMActivityRingTableViewCell::updateStandTitleLabel() {
  bandTitles_[2]->setText(isWheelchairUser_ ? "Roll" : "Stand");
}

void QMActivityRingTableViewCell::setIsWheelchairUser(bool wheelchair) {
  if (wheelchair == isWheelchairUser_) return;
  isWheelchairUser_ = wheelchair;
  updateStandTitleLabel();
  // The same summary is set again for the layout pass it requests: "Roll" and "Stand" differ in
  // width, and layoutBand fits the label to its text.
  setActivitySummary(summary_, false);
}

std::shared_ptr<QMActivitySummaryProvider> QMActivityRingTableViewCell::provider() const {
  return chartSource_ ? chartSource_->activitySummaryProvider() : nullptr;
}

std::shared_ptr<QMActivitySummaryChartRenderer> QMActivityRingTableViewCell::renderer() const {
  return chartSource_ ? chartSource_->activitySummaryRenderer() : nullptr;
}

std::optional<health::SMActivitySummary> QMActivityRingTableViewCell::todaysSummary() const {
  auto p = provider();
  if (!p) return std::nullopt;
  // Asks for the day scope whatever scope the row shows, so the band texts beside a week or year
  // chart are still those of the last day summary. An empty list gives no summary, and the texts
  // become dashes.
  const auto today = p->activitySummariesForTimeScope(kRingDayScope);
  if (today.empty()) return std::nullopt;
  return today.back();
}

void QMActivityRingTableViewCell::setPrimaryValueSource(std::shared_ptr<QMDashboardCellPrimaryValueSource> primary,
                                                        std::shared_ptr<QMDashboardCellSecondaryValueSource> secondary,
                                                        std::shared_ptr<QMDashboardCellChartSource> chart) {
  bool changed = false;
  if (primary != primary_) {
    primary_ = std::move(primary);
    changed = true;
  }
  if (secondary != secondary_) {
    secondary_ = std::move(secondary);
    changed = true;
  }
  // The delegate is set through shared_from_this, so the cell must already be owned by a shared
  // pointer. The former source's delegate is not reset here; chartSourceDidUpdateHistoricalData
  // ignores its news by comparing addresses.
  if (chart != chartSource_) {
    chartSource_ = std::move(chart);
    if (chartSource_)
      chartSource_->chartSourceDelegate =
          std::static_pointer_cast<QMDashboardCellChartSourceDelegate>(
              std::static_pointer_cast<QMActivityRingTableViewCell>(shared_from_this()));
    changed = true;
  }
  if (changed) {
    updateUI();
    // The chart needs its renderer before updateTimeBasedUI runs, because that reloads the chart
    // only if it has one. A null chart source takes the renderer away.
    chart_->setChartRenderer(renderer());
    updateTimeBasedUI();
  }
  // Marked after a locale change while the row was away: its dated texts are redrawn once.
  if (chartSource_ && chartSource_->localeDidChange()) {
    chartSource_->setLocaleDidChange(false);
    updateTimeBasedUI();
  }
}

void QMActivityRingTableViewCell::setTimeScope(std::int64_t scope) {
  // Written before the early return, so setting the day scope twice leaves the flag true. Going
  // from 3 to 2 sets it, and the following change from 2 to 1 clears it.
  previousTimeScopeIsDay_ = timeScope_ == kRingDayScope;
  // The scope starts at 0, so asking a fresh row for 0 does nothing here; its first update then
  // comes from setPrimaryValueSource.
  if (scope == timeScope_) return;
  timeScope_ = scope;
  updateTimeBasedUI();
}

void QMActivityRingTableViewCell::setActivitySummary(const std::optional<health::SMActivitySummary>& s, bool) {
  summary_ = s;
  // The rings view is made at the first day scope, so until then there is nothing to fill. A
  // diameter of 124 in a view of 132 leaves 4 points free on every side.
  if (rings_) {
    healthui::SMRingGroup group;
    group.diameter = kRingSize - 8;
    group.thickness = 16;
    group.interspacing = 2;
    group.centre = {kRingSize / 2, kRingSize / 2};
    group.empty = !s;
    if (s) group.fractions = {s->moveFraction(), s->exerciseFraction(), s->standFraction()};
    rings_->setGroups({group});
    rings_->setNeedsDisplay();
  }
  if (!s) {
    date_->setText(kSMLocalizedNoDataString);
  } else {
    // The text follows the summary's own day, not the time it arrived. The same summary therefore
    // turns from "Today" into its date when dateCacheDidUpdate leads here again on a later day.
    const double day = health::SMStartOfCacheIndex(s->cacheIndex, healthui::SMCalendar::timeZoneName());
    date_->setText(profile_->dateCache().isDateInToday(day) ? std::string("Today") : QMDayText(day));
  }
  // The default value only gives the lines below something to name; without a summary they take
  // the dashes. With one, 320.4 of 500 reads "320/500 kcal".
  const health::SMActivitySummary v = s.value_or(health::SMActivitySummary{});
  bandGoals_[0]->setText(s ? formatCount(v.activeEnergy) + "/" + formatCount(v.activeEnergyGoal) + " kcal" : "--/-- kcal");
  bandGoals_[1]->setText(s ? formatCount(v.exerciseMinutes) + "/" + formatCount(v.exerciseGoal) + " min" : "--/-- min");
  bandGoals_[2]->setText(s ? formatCount(v.standHours) + "/" + formatCount(v.standGoal) + " hr" : "--/-- hr");
  setNeedsLayout();
}

void QMActivityRingTableViewCell::chartSourceDidUpdateHistoricalData(QMDashboardCellChartSource& source) {
  if (&source != chartSource_.get()) return;
  chart_->reloadData(true);
  setActivitySummary(todaysSummary(), true);
  setGoalLinesForCurrentTimeScope();
}

void QMActivityRingTableViewCell::activitySummaryChartDidToggleNoDataVisibility(QMActivitySummaryChart&, bool visible) {
  // The flag must change before the goal lines are placed, since setGoalLinesForCurrentTimeScope
  // hides them while the text is visible.
  noData_->setHidden(!visible);
  setGoalLinesForCurrentTimeScope();
  // The text gets its font size and position only in layoutSubviews, and only while it is not
  // hidden, so showing it needs a new pass.
  if (visible) setNeedsLayout();
}

void QMActivityRingTableViewCell::updateTimeBasedUI() {
  // The secondary source owns the scope's range; the chart source's renderer draws it.
  if (secondary_) secondary_->updateDateRangeWithDateCache(profile_->dateCache(), timeScope_);
  const bool animated = !previousTimeScopeIsDay_;
  if (timeScope_ == kRingDayScope) {
    // Made once and then kept for later visits to the day scope. The view has to exist before
    // setActivitySummary below, which fills it; updateUI then raises its alpha from 0, and
    // layoutSubviews replaces the provisional x of 0.
    if (!rings_) {
      rings_ = std::make_shared<healthui::SMActivityRingsView>(ui::CGRect{{0, kRingY}, {kRingSize, kRingSize}});
      rings_->setBackgroundColor(ui::UIColor::clearColor());
      rings_->setAlpha(0);
      rings_->setAccessibilityIdentifier("activity-ring-cell-rings");
      card_->addSubview(rings_);
    }
  } else {
    // A new axis per update, so that texts made before a locale change are not kept; the
    // hour scope has none.
    chart_->setXAxisDescriptor(timeScope_ >= 0 && timeScope_ <= 2 ? QMAxisDescriptorForTimeScope(timeScope_) : nullptr);
    if (auto* axis = chart_->xAxisDescriptor()) {
      // Without a secondary source the range is cleared, because setXAxisDescriptor has just
      // carried over that of the previous axis.
      if (secondary_)
        axis->setRange(secondary_->startDate(), secondary_->endDate());
      else
        axis->setRange(std::nullopt, std::nullopt);
    }
    if (chart_->chartRenderer()) chart_->reloadData(animated);
  }
  // Without a provider the held summary is shown again, so that its date text and newly made rings
  // are still brought up to date.
  if (provider())
    setActivitySummary(todaysSummary(), animated);
  else
    setActivitySummary(summary_, false);
  setGoalLinesForCurrentTimeScope();
  updateUI();
  setNeedsLayout();
}

void QMActivityRingTableViewCell::updateUI() {
  const bool day = timeScope_ == kRingDayScope;
  chart_->setAlpha(day ? 0 : 1);
  chart_->setHidden(day);
  if (rings_) {
    rings_->setAlpha(day ? 1 : 0);
    rings_->setHidden(!day);
  }
  for (auto& s : separators_) s->setHidden(!day);
}

void QMActivityRingTableViewCell::setGoalLinesForCurrentTimeScope() {
  auto hideAll = [this] {
    for (std::size_t k = 0; k < 3; ++k) {
      goalLines_[k]->setHidden(true);
      goalLineLabels_[k]->setHidden(true);
      goalLineValues_[k].reset();
    }
  };
  const auto provider = this->provider();
  const auto renderer = this->renderer();
  const auto latest = provider ? provider->latestActivitySummary() : std::nullopt;
  // With any of these missing the lines are hidden and their values dropped, so summaryLine does
  // not report goals that are no longer shown.
  if (timeScope_ == kRingDayScope || !latest || noDataVisible() || !renderer || !renderer->dataGroupLoaded()) {
    hideAll();
    return;
  }
  const double d = 0;  // the chart has no divider inset
  const ui::CGRect canvas = chart_->chartCanvasBounds();
  const double renderWidth = canvas.size.width - 2 * d;
  // One band's height, rounded to pixels. A canvas of 191 gives 63.67, which is 63.5 at scale 2,
  // and less the 33 points of band header 30.5 remain for the bars.
  const double s = roundToScale(canvas.size.height / 3, ringScreenScale());
  const double bandHeight = s - kHeaderHeight;
  // The goals are those of the latest summary and apply to the whole range, even where earlier
  // days had others.
  const double goals[] = {latest->activeEnergyGoal, latest->exerciseGoal, latest->standGoal};
  for (int k = 0; k < 3; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const double v = goals[k];
    const double max = renderer->maxValue(k).value_or(0), min = renderer->minValue(k).value_or(0);
    // 0 is the top of the band and 1 the bottom. With a range of 0 to 600 a goal of 500 gives -100
    // / -600 = 0.167, and 0.167 * 30.5 floors to 5. Equal limits, including two missing ones, give
    // the middle and avoid dividing by zero.
    const double relative = min == max ? 0.5 : (v - max) / (min - max);
    // A goal beyond the drawn range stays at the edge of its band. The inner max keeps the upper
    // limit at or above the lower one, which clamp requires, when the chart is too low for its
    // headers.
    const double offset = std::clamp(std::floor(relative * bandHeight), 0.0, std::max(0.0, bandHeight));
    // lineY takes the header height off again, which leaves offset + 24 + k * s. With an offset of
    // 5 and s of 63.5 the first two lines are at 29 and 92.5 in the chart, and 33 lower in the
    // card.
    const double origin = kHeaderHeight + k * s;
    // In the chart's coordinates, which start below the card's header.
    const double lineY = offset + kHeaderHeight - 6 - 3 + origin - kHeaderHeight;
    goalLineValues_[i] = v;
    auto& label = goalLineLabels_[i];
    label->setText(formatCount(v));
    fitLabel(*label);
    const auto size = label->frame().size;
    double top = lineY;
    // The label hangs below its line unless it would pass the end of the last band. With s of 63.5
    // that end is 190.5: a line at 181 with a label 14 high would reach 195, so the label moves up
    // to 167.
    if (lineY + size.height > 3 * s) top = lineY - size.height;
    const ui::CGRect inChart{{renderWidth + d - size.width, top}, size};
    // The line and its label are children of the card, not of the chart, hence the added header
    // height.
    goalLines_[i]->setFrame({{d, lineY + kHeaderHeight}, {renderWidth, onePixel()}});
    label->setFrame({{inChart.origin.x, inChart.origin.y + kHeaderHeight}, size});
    goalLines_[i]->setHidden(false);
    label->setHidden(false);
  }
}

void QMActivityRingTableViewCell::layoutBand(int band, double originY, double width) {
  const bool day = timeScope_ == kRingDayScope;
  auto& title = bandTitles_[static_cast<std::size_t>(band)];
  auto& goal = bandGoals_[static_cast<std::size_t>(band)];
  fitLabel(*title);
  fitLabel(*goal);
  // Texts are placed by baseline: a frame's top is the baseline less the font's ascender. At the
  // day scope the goal stands 18 points under the title at the left; otherwise both share one
  // baseline, with the goal at the right margin.
  const double baseline = originY + (day ? 31 : 17);
  const ui::CGSize t = title->frame().size, g = goal->frame().size;
  const double titleTop = baseline - title->font().ascender();
  title->setFrame({{kMargin, titleTop}, t});
  if (day)
    goal->setFrame({{kMargin, baseline + 18 - goal->font().ascender()}, g});
  else
    goal->setFrame({{width - g.width - kMargin, titleTop}, g});
}

void QMActivityRingTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect b = contentView().bounds();
  // Modes 0, 1 and 2 give side margins of 8, 20 and 4; any other mode leaves the card's frame as
  // it is. In mode 0 a width of 375 leaves a card of 359.
  if (marginMode_ <= 2) {
    const double side = marginMode_ == 0 ? 8 : marginMode_ == 1 ? 20 : 4;
    card_->setFrame({{b.origin.x + side, b.origin.y + 4}, {std::max(0.0, b.size.width - 2 * side), std::max(0.0, b.size.height - 4)}});
  }
  const double w = card_->bounds().size.width;
  const double scale = ringScreenScale();
  chart_->setFrame({{0, kHeaderHeight}, {w, std::max(0.0, card_->bounds().size.height - kHeaderHeight)}});
  // A new size needs a new picture: the old one would be stretched.
  if (chart_->bounds().size != chartSize_) {
    // Noted before the reload, so that further passes at this size leave the picture alone. The
    // cached picture is dropped because reloadData would otherwise show it first, at the old size.
    chartSize_ = chart_->bounds().size;
    if (auto renderer = this->renderer(); renderer && timeScope_ != kRingDayScope) {
      renderer->setCachedImage(nullptr);
      chart_->reloadData(false);
    }
  }
  // The same band height as in setGoalLinesForCurrentTimeScope; the two must agree, or titles and
  // goal lines drift apart.
  const double s = roundToScale(chart_->chartCanvasBounds().size.height / 3, scale);
  const bool day = timeScope_ == kRingDayScope;
  separators_[0]->setFrame({{kMargin, kHeaderHeight}, {std::max(0.0, w - 2 * kMargin), onePixel()}});

  fitLabel(*title_);
  const bool ltr = effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::LeftToRight;
  const ui::CGSize ts = title_->frame().size;
  const double titleY = 23 - title_->font().ascender();
  title_->setFrame({{ltr ? kMargin : w - kMargin - ts.width, titleY}, ts});
  fitLabel(*date_);
  ui::CGSize ds = date_->frame().size;
  // The date gets what the title leaves: on a card of 359 with a title of 140 that is 359 - 140 -
  // 24 - 4 = 191. A longer text shrinks, as the label adjusts its font to the width.
  ds.width = std::max(0.0, std::min(ds.width, w - ts.width - 2 * kMargin - 4));
  const double dateY = roundToScale((kHeaderHeight - ds.height) / 2, scale);
  date_->setFrame({{ltr ? w - kMargin - ds.width : kMargin, dateY}, ds});

  // At the day scope the bands must be laid out in this order, as each starts 21 points under the
  // goal baseline of the one above. The first starts at 38 with its goal baseline at 38 + 31 + 18
  // = 87, so the others start at 108 and 178. With s of 63.5 the chart scopes use 33, 96.5 and
  // 160.
  layoutBand(0, day ? 38 : kHeaderHeight, w);
  auto baselineOf = [](const std::shared_ptr<ui::UILabel>& l) { return l->frame().origin.y + l->font().ascender(); };
  const double exerciseOrigin = day ? baselineOf(bandGoals_[0]) + 21 : s + kHeaderHeight;
  separators_[1]->setFrame({{kMargin, exerciseOrigin}, {kSeparatorWidth, onePixel()}});
  layoutBand(1, exerciseOrigin, w);
  const double standOrigin = day ? baselineOf(bandGoals_[1]) + 21 : 2 * s + kHeaderHeight;
  separators_[2]->setFrame({{kMargin, standOrigin}, {kSeparatorWidth, onePixel()}});
  layoutBand(2, standOrigin, w);
  // Centres the rings between the short separators' right end, at 122, and the card's right edge:
  // on a card of 359, (359 + 122 - 132) / 2 = 174.5.
  if (rings_)
    rings_->setFrame({{roundToScale(((w + kMargin + kSeparatorWidth) - kRingSize) / 2, scale), kRingY}, {kRingSize, kRingSize}});

  // The no-data text, centred in the chart, shrinks until it clears the exercise title;
  // a floor keeps the loop finite where it never does.
  if (!noData_->isHidden()) {
    // Each pass starts again at the full size, so the text grows back when there is more room.
    // Steps of half a point down to 10 allow at most 35 tries.
    ui::UIFont font = ui::UIFont::systemFontOfSize(27);
    for (;;) {
      noData_->setFont(font);
      fitLabel(*noData_);
      const ui::CGSize n = noData_->frame().size;
      const ui::CGRect canvas = chart_->chartCanvasBounds();
      const ui::CGRect inChart{{std::round((canvas.size.width - n.width) / 2), std::round((canvas.size.height - n.height) / 2)}, n};
      noData_->setFrame(inChart);
      // The text is a child of the chart and the title one of the card, so the text is moved into
      // the card's coordinates before comparing. The chart starts at x 0, so only y changes.
      const ui::CGRect inCard{{inChart.origin.x, inChart.origin.y + kHeaderHeight}, n};
      const ui::CGRect e = bandTitles_[1]->frame();
      const bool overlaps = inCard.origin.x < e.origin.x + e.size.width && e.origin.x < inCard.origin.x + inCard.size.width &&
                            inCard.origin.y < e.origin.y + e.size.height && e.origin.y < inCard.origin.y + inCard.size.height;
      if (!overlaps || font.pointSize() <= 10) break;
      font = ui::UIFont::systemFontOfSize(font.pointSize() - 0.5);
    }
  }
  // Runs last because the lines are measured from the canvas that this pass has just resized.
  setGoalLinesForCurrentTimeScope();
}

bool QMActivityRingTableViewCell::isSettled() const {
  auto provider = this->provider();
  // A row without a provider never counts as settled. At a chart scope a picture taken from the
  // cache is enough, even while a new one is being drawn.
  if (!provider || provider->activitySummariesAreLoading()) return false;
  return timeScope_ == kRingDayScope || chart_->image() != nullptr || noDataVisible();
}

std::shared_ptr<ui::UIImage> QMActivityRingTableViewCell::snapshotImage() {
  // Pending layout is applied first, so the picture has the current frames. The size test below is
  // written so that a width or height that is not a number also gives no image.
  layoutIfNeeded();
  const ui::CGSize size = bounds().size;
  if (!(size.width > 0) || !(size.height > 0)) return nullptr;
  ui::UIGraphicsBeginImageContextWithOptions(size, true, 0);
  ui::CGContext* ctx = ui::UIGraphicsGetCurrentContext();
  if (ctx) {
    // The context is opaque and the card does not reach the cell's edges, so the margins need a
    // background of their own.
    ctx->setFillColor(ui::UIColor::groupTableViewBackgroundColor());
    ctx->fillRect({{0, 0}, size});
    layer().renderInContext(*ctx);
  }
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  // Ends the context even if none could be fetched above, to keep begin and end paired.
  ui::UIGraphicsEndImageContext();
  return image;
}

std::string QMActivityRingTableViewCell::summaryLine() const {
  static const char* const kScopes[] = {"year", "month", "week", "day", "hour"};
  std::string out = std::string("scope ") + (timeScope_ >= 0 && timeScope_ <= 4 ? kScopes[timeScope_] : "?");
  for (std::size_t k = 0; k < 3; ++k) out += " | " + bandTitles_[k]->text() + " " + bandGoals_[k]->text();
  if (timeScope_ == kRingDayScope) {
    out += " | rings";
    // An empty group stands for a missing summary and prints "none", which keeps it apart from
    // rings whose fractions are all zero.
    if (rings_ && !rings_->groups().empty() && !rings_->groups()[0].empty) {
      char b[64];
      const auto& f = rings_->groups()[0].fractions;
      std::snprintf(b, sizeof b, " %.2f %.2f %.2f", f[0], f[1], f[2]);
      out += b;
    } else {
      out += " none";
    }
    return out;
  }
  auto provider = this->provider();
  out += " | bars " + std::to_string(provider ? provider->activitySummaryChartPointsForTimeScope(timeScope_).size() : 0);
  out += " | goal lines";
  bool any = false;
  for (std::size_t k = 0; k < 3; ++k)
    if (goalLineValues_[k] && !goalLines_[k]->isHidden()) {
      out += " " + formatCount(*goalLineValues_[k]);
      any = true;
    }
  if (!any) out += " none";
  if (noDataVisible()) out += " | " + noData_->text();
  return out;
}

}  // namespace viduva

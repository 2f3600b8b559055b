/*
 * Shows one workout as a table of sections, and draws the weather glyph and heart-rate chart that
 * go with it. create makes the screen and calls createTableItems, which fills sections_ from the
 * workout at once and then asks the calculator for the rest. Each answer stores its data, rewrites
 * its rows in sections_ and calls reloadSections, which brings the table from the counts in
 * reported_ to the present ones. The table's callbacks read sections_ and choose a cell by the
 * item's kind. Collapsing a section changes its visible rows, not its items.
 */
#include "apps/Fitness/workouts/FWWorkoutDetail.h"
#include "apps/Fitness/workouts/FWWorkoutDetailSummaryCells.h"

#include <cairo.h>

#include <algorithm>
#include <filesystem>
#include <cmath>

#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/core/FitnessDateCache.h"
#include "apps/Fitness/history/FWWeekPalette.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "apps/Fitness/workouts/FWNoHeartRateDataViewController.h"
#include "platform/base/Files.h"
#include "platform/charts/Renderer.h"
#include "platform/charts/Ticks.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIImageView.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/UISegmentedControl.h"

namespace fitness {

namespace ui = platform::ui;
namespace charts = platform::charts;
using platform::health::SMSample;

namespace {

platform::log::Logger& workoutsLog() { return platform::log::Logger::get("com.orvek.healthd", "workouts"); }

// These values index sections_ and reported_, and also the header keys and the names in
// description(), so a new section has to take the same place in those tables. The header code
// relies on the order too: it treats everything up to kPace as having no header.
enum Section { kSummary = 0, kValues, kPace, kSwimSets, kSplits, kSegments, kHeartRate, kRouteWeather };

// Condition indices 0..47 of the weather service; 44 is "not available".
const char* const kConditionNames[] = {
    "Tornado", "Tropical Storm", "Hurricane", "Severe Thunderstorms", "Thunderstorms", "Rain and Snow", "Rain and Sleet",
    "Snow and Sleet", "Freezing Drizzle", "Drizzle", "Freezing Rain", "Showers", "Showers", "Snow Flurries", "Light Snow",
    "Blowing Snow", "Snow", "Hail", "Sleet", "Dust", "Fog", "Haze", "Smoke", "Blustery", "Windy", "Cold", "Cloudy",
    "Mostly Cloudy", "Mostly Cloudy", "Partly Cloudy", "Partly Cloudy", "Clear", "Sunny", "Fair", "Fair", "Rain and Hail",
    "Hot", "Isolated Thunderstorms", "Scattered Thunderstorms", "Scattered Thunderstorms", "Scattered Showers", "Heavy Snow",
    "Scattered Snow", "Heavy Snow", "Not Available", "Thundershowers", "Snow Showers", "Isolated Thundershowers"};
constexpr int kNoCondition = 44;

// Takes the time of day straight from the seconds, with no time-zone step. The second remainder
// keeps dates before zero in range: -60 gives -60, then 86340, which prints as 23:59. Seconds are
// cut, not rounded, so 86399.9 is also 23:59 and not 24:00.
std::string clock(double date) {
  const long t = static_cast<long>(std::floor(date));
  const long inDay = ((t % 86400) + 86400) % 86400;
  char out[16];
  std::snprintf(out, sizeof out, "%02ld:%02ld", inDay / 3600, inDay / 60 % 60);
  return out;
}

// A value row's value in the display font, in its metric's colour where it has one.
ui::NSTextAttributes valueAttributes(const std::string& title) {
  // The colour is found by comparing the localized title, so a row must take its title from the
  // same key as here or its value stays white.
  ui::NSTextAttributes a;
  a.font = platform::fitnessui::fu_sausageFontOfSize(30);
  a.foregroundColor = ui::UIColor::whiteColor();
  if (title == FWLocalized("WORKOUT_ACTIVE_ENERGY_TITLE") || title == FWLocalized("WORKOUT_TOTAL_ENERGY_TITLE"))
    a.foregroundColor = FWMetricTextColor(FWMetric::Energy);
  else if (title == FWLocalized("WORKOUT_DISTANCE_TITLE")) a.foregroundColor = FWMetricTextColor(FWMetric::Distance);
  else if (title == FWLocalized("WORKOUT_TIME_TITLE")) a.foregroundColor = FWMetricTextColor(FWMetric::ElapsedTime);
  return a;
}

// Two columns of a title over a value. Labels 0 and 1 show the first pair, 2 and 3 the second, so
// an item's third pair and later ones are not shown. The style passed in is ignored in favour of
// Value1.
class FWDetailTextCell : public ui::UITableViewCell {
 public:
  FWDetailTextCell(ui::UITableViewCellStyle, std::string id) : ui::UITableViewCell(ui::UITableViewCellStyle::Value1, std::move(id)) {
    setBackgroundColor(ui::UIColor::blackColor());
    contentView().setBackgroundColor(ui::UIColor::blackColor());
    for (int i = 0; i < 4; ++i) {
      auto l = std::make_shared<ui::UILabel>();
      // Even labels are the small grey titles, odd ones the larger values; configure() and
      // layoutSubviews() count on this order.
      l->setFont(ui::UIFont::systemFontOfSize(i % 2 ? 20 : 13, i % 2 ? ui::UIFontWeight::Medium : ui::UIFontWeight::Regular));
      l->setTextColor(i % 2 ? ui::UIColor::colorWithRGBA(0.65, 1, 0.0) : ui::UIColor::grayColor());
      labels_.push_back(l);
      contentView().addSubview(l);
    }
  }
  std::string className() const override { return "FWDetailTextCell"; }
  // Every label is set again: a reused cell keeps nothing of its last item.
  void configure(const FWWorkoutDetailItem& item) {
    // Label 3, for example, is pair 3 / 2 = 1 and odd, so it takes that pair's value. Where the
    // item has no such pair the label is emptied.
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      const std::size_t pair = i / 2;
      labels_[i]->setText(pair < item.pairs.size() ? (i % 2 ? item.pairs[pair].second : item.pairs[pair].first) : "");
    }
    setNeedsLayout();
  }
  void layoutSubviews() override {
    ui::UITableViewCell::layoutSubviews();
    const double w = contentView().bounds().width();
    // The second column starts further right on rows wider than 320. The first column is 24
    // narrower than that start: with 169 it runs from 16 to 161, which leaves 8 points between the
    // two.
    const double second = w > 320 ? 169 : 153;
    labels_[0]->setFrame({16, 8, second - 24, 16});
    labels_[1]->setFrame({16, 26, second - 24, 26});
    labels_[2]->setFrame({second, 8, w - second - 8, 16});
    labels_[3]->setFrame({second, 26, w - second - 8, 26});
  }

 private:
  std::vector<std::shared_ptr<ui::UILabel>> labels_;
};

// The pace row; a swim's carries the control of its split length (100, 50 or 25 of the
// pool's unit), which re-shows the splits and the pace in the length picked.
class FWWorkoutDetailPaceTableViewCell : public FWDetailTextCell {
 public:
  // In the order of the control's segments, since the selected index is looked up here. A change
  // to one list needs the same change in the other.
  static constexpr int kPaceFormats[3] = {100, 50, 25};
  FWWorkoutDetailPaceTableViewCell(ui::UITableViewCellStyle style, std::string id) : FWDetailTextCell(style, std::move(id)) {
    segmentedControl_ = std::make_shared<ui::UISegmentedControl>(std::vector<std::string>{"100", "50", "25"});
    segmentedControl_->setAccessibilityIdentifier("detail.pace.length");
    segmentedControl_->addTarget(nullptr, [this](ui::UIControl&) {
      const long i = segmentedControl_->selectedSegmentIndex();
      // The index is -1 when no segment is selected, so it is checked before it reaches the array.
      if (i < 0 || i > 2) return;
      if (auto d = paceSelectionDelegate.lock()) d->setSwimSplitLength(kPaceFormats[i]);
    }, ui::UIControlEventValueChanged);
    contentView().addSubview(segmentedControl_);
  }
  std::string className() const override { return "FWWorkoutDetailPaceTableViewCell"; }
  // The delegate is set last, so a cell being configured reports nothing.
  void configure(const FWWorkoutDetailItem& item, bool swim, int selectedLength) {
    // A report during configuration would reach setSwimSplitLength, which reloads sections while
    // the table is still asking for this very cell.
    paceSelectionDelegate.reset();
    FWDetailTextCell::configure(item);
    segmentedControl_->setHidden(!swim);
    // A length that matches no segment leaves the selection as it was.
    for (long i = 0; i < 3; ++i)
      if (kPaceFormats[i] == selectedLength) segmentedControl_->setSelectedSegmentIndex(i);
  }
  // The control sits at y = 66 and is 32 high, so it ends at 98 and needs the taller row; the
  // labels alone end at 52.
  static double preferredHeight(bool swim) { return swim ? 116 : 74; }
  void layoutSubviews() override {
    FWDetailTextCell::layoutSubviews();
    const double w = contentView().bounds().width();
    segmentedControl_->setFrame({16, 66, w - 32, 32});
  }
  // Weak, because the screen holds the table and the table holds its cells: a shared pointer here
  // would close a cycle.
  std::weak_ptr<FWWorkoutDetailViewController> paceSelectionDelegate;

 private:
  std::shared_ptr<ui::UISegmentedControl> segmentedControl_;
};

// The glyph code of the workout's stored condition, when it has a glyph.
std::optional<int> conditionOf(const FWWorkoutFormattingManager& f, const SMSample& w) {
  // A code outside 0..47 or the "not available" one becomes nullopt, so callers have a single case
  // for "no condition".
  const int code = f.weatherConditionForWorkout(w);
  if (!FWWeatherConditionIsKnown(code)) return std::nullopt;
  return code;
}

}  // namespace

// Guards the index into kConditionNames, which has 48 entries; the name and the glyph both go
// through it.
bool FWWeatherConditionIsKnown(int condition) { return condition >= 0 && condition <= 47 && condition != kNoCondition; }

std::string FWWeatherConditionName(int condition) {
  return FWWeatherConditionIsKnown(condition) ? kConditionNames[condition] : std::string();
}

std::shared_ptr<ui::UIImage> FWWeatherConditionGlyph(int condition, double size) {
  // Written as a negated comparison so that a NaN size is refused along with zero and negative
  // ones; a caller has to expect a null image.
  if (!FWWeatherConditionIsKnown(condition) || !(size > 0) || size > 512) return nullptr;
  // Two pixels to a point, rounded up so that a fractional size is not cut: 15.3 points give 30.6
  // and so 31 pixels.
  const int px = static_cast<int>(std::ceil(size * 2));
  auto image = ui::drawnImage(px, px, 2, [&](cairo_t* cr) {
    cairo_scale(cr, 2, 2);
    const double c = size / 2;
    // One code can set several of these flags, and the drawing below settles it. 16 gives a cloud
    // with snow. 46 is both rain and snow, and snow wins because the colour and the marks test it
    // first. 19 to 25 are in no group and get the bare cloud through the !sun test.
    const bool sun = condition >= 31 && condition <= 34;
    const bool cloud = (condition >= 26 && condition <= 30) || condition < 19 || condition >= 35;
    const bool rain = condition <= 12 || condition == 35 || (condition >= 37 && condition <= 40) || condition >= 45;
    const bool snow = (condition >= 13 && condition <= 18) || (condition >= 41 && condition <= 43) || condition == 46;
    // For 29 and 30 the sun moves up and left, to three quarters of the centre's distance, and is
    // painted first so that the cloud covers part of it.
    if (sun || condition == 29 || condition == 30) {
      cairo_set_source_rgb(cr, 1, 0.8, 0.1);
      cairo_arc(cr, sun ? c : c * 0.75, sun ? c : c * 0.75, size * 0.22, 0, 2 * M_PI);
      cairo_fill(cr);
    }
    if (cloud || !sun) {
      cairo_set_source_rgb(cr, 0.9, 0.9, 0.92);
      cairo_arc(cr, c * 0.8, c * 1.05, size * 0.18, 0, 2 * M_PI);
      cairo_arc(cr, c * 1.2, c * 0.95, size * 0.22, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_rectangle(cr, c * 0.62, c * 1.05, c * 0.95, size * 0.18);
      cairo_fill(cr);
    }
    if (rain || snow) {
      cairo_set_source_rgb(cr, snow ? 1 : 0.35, snow ? 1 : 0.65, 1);
      // Three marks side by side under the cloud: at size 24 they stand at x = 8.4, 12 and 15.6.
      // Drops are short lines leaning left towards the bottom, flakes are dots.
      for (int i = 0; i < 3; ++i) {
        const double x = c * 0.7 + i * size * 0.15;
        if (snow) {
          cairo_arc(cr, x, c * 1.65, size * 0.04, 0, 2 * M_PI);
          cairo_fill(cr);
        } else {
          cairo_set_line_width(cr, size * 0.05);
          cairo_move_to(cr, x, c * 1.5);
          cairo_line_to(cr, x - size * 0.05, c * 1.8);
          cairo_stroke(cr);
        }
      }
    }
  });
  return image;
}

// ---- heart-rate chart

void FWWorkoutHeartRateChartView::setData(std::vector<std::optional<double>> buckets, std::vector<std::optional<double>> recovery,
                                          double duration) {
  // Replaces all three values together, so bars of one workout are not drawn against the duration
  // of another, and asks for a redraw.
  buckets_ = std::move(buckets);
  recovery_ = std::move(recovery);
  duration_ = duration;
  setNeedsDisplay();
}

// Buckets without a reading are gaps and do not count; recovery bars are left out as well.
std::size_t FWWorkoutHeartRateChartView::barCount() const {
  return static_cast<std::size_t>(std::count_if(buckets_.begin(), buckets_.end(), [](const auto& b) { return b.has_value(); }));
}

void FWWorkoutHeartRateChartView::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  const ui::CGRect b = bounds();
  // The lowest 18 points are kept for the time labels, and the bars use the height above them.
  const double axis = 18, plotH = b.height() - axis;
  // Recovery, when there is any, takes the right quarter of the width; otherwise the workout has
  // all of it.
  const double recoveryShare = recovery_.empty() ? 0 : 0.25;
  const double plotW = b.width() * (1 - recoveryShare);
  // Both lists go into one range because they are drawn on the same scale, which lets the recovery
  // be read against the workout. With no value in either, nothing is drawn, the axes included.
  const auto span = charts::rangeOf(recovery_, charts::rangeOf(buckets_));
  if (!span) return;
  // Beats per minute in whole tens, with room above and below the extremes.
  const charts::Range bpm = charts::roundedOut(*span, 5, 10);
  // Starts at the bottom of the plot and runs upwards by a negative length, because y grows
  // downwards on screen: the lower bound lies at plotH and the upper one at 0.
  const charts::LinearScale y(bpm.lower, bpm.upper, plotH, -plotH);
  ui::TextLayoutParams labelStyle;
  labelStyle.font = ui::UIFont::systemFontOfSize(9);
  labelStyle.color = ui::UIColor::colorWithWhite(0.6);
  labelStyle.numberOfLines = 1;
  // The time axis: start, middle and end of the workout.
  charts::Axis time{.orientation = charts::AxisOrientation::Horizontal,
                    .ticks = {{.position = 0, .label = "0:00"},
                              {.position = plotW / 2, .label = FWWorkoutFormattingManager::formatDuration(duration_ / 2), .labelShift = {-12, 0}},
                              {.position = plotW, .label = FWWorkoutFormattingManager::formatDuration(duration_), .labelShift = {-30, 0}}},
                    .line = charts::Rule{{0, plotH, b.width(), 0.5}, ui::UIColor::colorWithRGBA(1, 1, 1, 0.3)},
                    .labelLine = plotH,
                    .labelOffset = {0, 4},
                    .labelStyle = labelStyle};
  // The bounds, at the right edge: the top one hangs down from its line, the bottom one sits on it.
  charts::Axis beats{.orientation = charts::AxisOrientation::Vertical,
                     .ticks = {{.position = y.position(bpm.upper), .label = std::to_string(static_cast<int>(bpm.upper))},
                               {.position = y.position(bpm.lower), .label = std::to_string(static_cast<int>(bpm.lower)), .labelShift = {0, -12}}},
                     .labelLine = b.width() - 20,
                     .labelStyle = labelStyle};
  charts::Chart chart;
  chart.add(std::move(time)).add(std::move(beats));
  // Floating bars: each bucket a short bar around its mean.
  auto bars = [&](const std::vector<std::optional<double>>& list, double x0, double width, const ui::UIColor& color) {
    // Without recovery plotW is the whole width, so the band asked for below would be -28 wide.
    // Leaving here keeps that from reaching the scale.
    if (list.empty()) return;
    chart.add(charts::PointSeries{.values = list,
                                  .x = charts::BandScale(x0, width, list.size()),
                                  .placement = {.inset = 0.15, .width = 0.7, .minWidth = 1},
                                  .y = y,
                                  .height = 6,
                                  .color = color});
  };
  bars(buckets_, 0, plotW, ui::UIColor::colorWithRGBA(1, 0.23, 0.3));
  // Starts 4 points after the workout's part and stops 24 short of the right edge, clear of the
  // rate labels. At a width of 320, plotW is 240, the bars run from 244 to 296 and the labels
  // begin at 300.
  bars(recovery_, plotW + 4, b.width() - plotW - 28, ui::UIColor::colorWithWhite(0.6));
  charts::render(ctx, chart);
}

// ---- the chart row

namespace {

// A white "i" in a ring.
std::shared_ptr<ui::UIImage> heartRateNoDataInfoIcon() {
  // Drawn once and then shared by every cell that asks. There is no scaling here, so the
  // coordinates are pixels: 44 at scale 2 make an icon of 22 points in the middle of its 44 point
  // button.
  static const std::shared_ptr<ui::UIImage> image = ui::drawnImage(44, 44, 2, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, 22, 22, 10, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_arc(cr, 22, 16.5, 1.6, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, 20.8, 19.5, 2.4, 8.5);
    cairo_fill(cr);
  });
  return image;
}

const ui::UIColor kHeartRateColor = ui::UIColor::colorWithRGBA(1, 0.23, 0.3);

}  // namespace

// The overlay is added after the chart and so lies on top of it. Both exist for the whole life of
// the cell, and setHeartRate decides which one has something to show.
FWWorkoutDetailHeartRateChartTableViewCell::FWWorkoutDetailHeartRateChartTableViewCell(ui::UITableViewCellStyle style,
                                                                                       std::string reuseIdentifier)
    : ui::UITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(ui::UIColor::blackColor());
  chart_ = std::make_shared<FWWorkoutHeartRateChartView>();
  chart_->setAccessibilityIdentifier("detail.heartrate");
  contentView().addSubview(chart_);
  noDataOverlay_ = std::make_shared<ui::UIView>();
  noDataOverlay_->setBackgroundColor(kHeartRateColor.colorWithAlphaComponent(0.3));
  noDataOverlay_->setClipsToBounds(true);
  noDataOverlay_->layer().cornerRadius = 8;
  noDataLabel_ = std::make_shared<ui::UILabel>();
  noDataLabel_->setText(FWLocalized("HEART_RATE_NO_DATA_MODAL_TITLE"));
  noDataLabel_->setTextColor(ui::UIColor::whiteColor());
  noDataLabel_->setFont(ui::UIFont::systemFontOfSize(16));
  noDataOverlay_->addSubview(noDataLabel_);
  infoButton_ = std::make_shared<ui::UIButton>(ui::UIButtonType::Custom);
  infoButton_->setImage(heartRateNoDataInfoIcon(), ui::UIControlStateNormal);
  infoButton_->setAccessibilityIdentifier("detail.heartrate.nodata");
  // The handler belongs to whoever fills the cell and may be unset, so a tap before that does
  // nothing.
  infoButton_->addTarget(this, [this](ui::UIControl&) {
    if (onNoDataInfo) onNoDataInfo();
  }, ui::UIControlEventTouchUpInside);
  noDataOverlay_->addSubview(infoButton_);
  contentView().addSubview(noDataOverlay_);
}

// The adequacy test on the workout's samples governs everything: if it fails, both bar lists are
// empty and the overlay shows; if it passes, the overlay is hidden. Since each part is set on each
// call, a reused cell carries no state over.
void FWWorkoutDetailHeartRateChartTableViewCell::setHeartRate(const std::vector<SMSample>& samples, const std::vector<SMSample>& recovery,
                                                              double start, double end) {
  const bool adequate = FWHeartRateChartHasAdequateData(samples, start, end);
  std::vector<std::optional<double>> recoveryBuckets;
  // Recovery has its own time window, which begins where the workout ends, and is dropped when the
  // workout's own samples are too sparse.
  if (adequate && !recovery.empty()) recoveryBuckets = FWHeartRateBuckets(recovery, end, end + kFWRecoveryPeriod);
  // Sparse samples draw no bars: a reused row shows none of the last workout's either.
  chart_->setData(adequate ? FWHeartRateBuckets(samples, start, end) : std::vector<std::optional<double>>{}, recoveryBuckets,
                  end - start);
  noDataOverlay_->setHidden(adequate);
  setNeedsLayout();
}

void FWWorkoutDetailHeartRateChartTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect b = contentView().bounds();
  chart_->setFrame(ui::CGRect{8, 4, b.width() - 16, b.height() - 8});
  const double width = std::max(0.0, b.width() - 30);
  // Centred in the row but at least 4 points from its top: a row of 160 puts the 92 point panel at
  // y = 34.
  noDataOverlay_->setFrame({15, std::max(4.0, (b.height() - 92) / 2), width, 92});
  // The label and the button centred together.
  const ui::CGSize label = noDataLabel_->sizeThatFits({std::max(0.0, width - 47), 40});
  const double x = std::max(0.0, (width - label.width - 47) / 2);
  const double baseline = 48;
  // Placed by its baseline, not its top, so the text sits on the line at 48 whatever the font's
  // ascender; the button then follows the label's middle.
  noDataLabel_->setFrame({x, baseline - noDataLabel_->font().ascender(), label.width, label.height});
  infoButton_->setFrame({x + label.width + 3, noDataLabel_->frame().midY() - 22, 44, 44});
}

// ---- route

// ---- the detail

std::shared_ptr<FWWorkoutDetailViewController> FWWorkoutDetailViewController::create(FWWorkoutsContext context, SMSample workout) {
  // Construction has two steps because the callbacks need a weak pointer to the screen, and inside
  // the constructor no shared pointer owns it yet. Use this function, or the sections stay empty
  // and the deletion goes unnoticed.
  auto self = std::shared_ptr<FWWorkoutDetailViewController>(new FWWorkoutDetailViewController(std::move(context), std::move(workout)));
  // The observer must not own the screen: the notification centre would then keep it alive, and
  // the destructor that removes the observer would not run.
  std::weak_ptr<FWWorkoutDetailViewController> weak = self;
  self->onShared = self->context_.workoutShared;
  self->deletedToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      FitnessWorkoutWasDeletedNotification, nullptr, [weak](const ui::NSNotification& n) {
        auto s = weak.lock();
        if (!s || n.userInfo["uuid"].stringValue() != s->workout_.uuid.string()) return;
        auto nav = s->navigationController();
        if (!nav) return;
        // Only this workout's screen goes, with what was pushed over it.
        const auto& stack = nav->viewControllers();
        auto at = std::find_if(stack.begin(), stack.end(), [&](const auto& vc) { return vc.get() == s.get(); });
        // With no screen beneath this one there is nothing to pop to, and at - 1 would step before
        // the start of the stack.
        if (at == stack.end() || at == stack.begin()) return;
        nav->popToViewController((at - 1)->get(), true);
      });
  self->createTableItems();
  return self;
}

FWWorkoutDetailViewController::FWWorkoutDetailViewController(FWWorkoutsContext context, SMSample workout)
    : context_(std::move(context)), workout_(std::move(workout)), sections_(kSectionCount) {
  // A unit picked since the last detail shows from this one on.
  context_.formatting->unitManager().reload();
  // Uses the members, because the parameters have been moved from by now.
  setTitle(context_.formatting->activityName(workout_));
}

FWWorkoutDetailViewController::~FWWorkoutDetailViewController() {
  // The centre keeps the observer until it is told otherwise, so the token is given back with the
  // screen.
  if (deletedToken_) ui::NSNotificationCenter::defaultCenter().removeObserver(deletedToken_);
}

// Stops at zero, so an answer that comes more than once cannot take the count below it.
void FWWorkoutDetailViewController::fetched() {
  if (pending_ > 0) --pending_;
}

// The order matters: summary, values and pace are filled before the first fetch, because an answer
// may run inside its call and it edits those rows in place. Each callback holds a weak pointer and
// gives up if the screen has gone.
void FWWorkoutDetailViewController::createTableItems() {
  const SMSample& w = workout_;
  auto& f = *context_.formatting;
  auto calc = context_.calculator;
  std::weak_ptr<FWWorkoutDetailViewController> weak = FWWeakSelf(this);
  // Summary.
  FWWorkoutDetailItem summary{FWWorkoutDetailItem::Summary, {}, 0};
  summary.pairs.push_back({f.dayViewDescription(w), clock(w.startDate) + " – " + clock(w.endDate)});
  sections_[kSummary] = {summary};
  createValuesSection();
  createPaceSection();
  // Each fetch counts until it answers; cached ones answer inside the call.
  const bool swim = FWWorkoutIsSwim(w);
  // Set before either call is made. Were the count raised afterwards, an answer given inside the
  // call would find zero, be ignored by fetched(), and leave the count one too high. The optional
  // fetches below add theirs before calling for the same reason.
  pending_ = 2;  // basal energy, heart rate
  calc->basalEnergyBurnForWorkout(w, [weak](std::optional<double> kcal, FWWorkoutDataCalculator::Error) {
    auto s = weak.lock();
    if (!s) return;
    // Counted before the value is looked at, so an answer without energy still ends the wait.
    s->fetched();
    if (!kcal) return;
    // A late answer still reaches the shown total.
    s->basalEnergy_ = kcal;
    // The row is looked up by its title, not by its position, so the order of the value list can
    // change without touching this code.
    for (auto& row : s->sections_[kValues])
      for (auto& pair : row.pairs)
        if (pair.first == FWLocalized("WORKOUT_TOTAL_ENERGY_TITLE")) pair.second = s->totalEnergyText();
    s->reloadSection(kValues);
  });
  if (swim) {
    ++pending_;
    // One handler for both kinds of swim, since pool and open water deliver the same map of stroke
    // style to metres.
    auto strokes = [weak](const std::map<int, double>& byStroke) {
      auto s = weak.lock();
      if (!s) return;
      s->strokeDistances_ = byStroke;
      auto& item = s->sections_[kSummary][0];
      // Keeps the first pair, the workout's description and times, and drops strokes from an
      // earlier answer, so a second one does not list them twice.
      item.pairs.resize(1);
      for (const auto& [style, meters] : byStroke)
        item.pairs.push_back({FWStrokeStyleName(style), s->context_.formatting->localizedDistance(meters, s->workout_)});
      s->fetched();
      s->reloadSection(kSummary);
    };
    if (FWWorkoutIsPoolSwim(w)) calc->swimDistanceByStrokeStyleForWorkout(w, strokes);
    else calc->openWaterSwimDistanceByStrokeStyleForWorkout(w, strokes);
  }
  calc->heartRateDataForWorkout(w, [weak](const FWWorkoutDataCalculator::HeartRateData& data, FWWorkoutDataCalculator::Error) {
    auto s = weak.lock();
    if (!s) return;
    s->heartRate_ = data;
    for (auto& row : s->sections_[kValues])
      for (auto& pair : row.pairs)
        if (pair.first == FWLocalized("WORKOUT_HEART_RATE_TITLE")) pair.second = FWWorkoutFormattingManager::formatHeartRate(data.average);
    // Emptied first, and filled again only when there are samples; an empty section also loses its
    // header.
    s->sections_[kHeartRate].clear();
    if (!data.samples.empty()) {
      FWWorkoutDetailItem item{FWWorkoutDetailItem::HeartRate, {}, 0};
      item.pairs.push_back({FWLocalized("HEART_RATE"), FWWorkoutFormattingManager::formatHeartRate(data.average)});
      if (!data.recovery.empty()) item.pairs.push_back({FWLocalized("RECOVERY"), std::to_string(data.recovery.size()) + " readings"});
      s->sections_[kHeartRate].push_back(item);
    }
    s->fetched();
    // The average and the chart row come from the same answer, so both sections change in a single
    // batch.
    s->reloadSections({kValues, kHeartRate});
  });
  // Splits.
  if (FWWorkoutSupportsPace(w)) {
    ++pending_;
    if (swim) {
      calc->swimmingSplitsForWorkout(w, [weak](const std::map<int, std::vector<FWWorkoutSwimmingSplit>>& splits) {
        auto s = weak.lock();
        if (!s) return;
        s->swimSplits_ = splits;
        // Setting the length already in use is the way to rebuild the split rows and the pace row
        // from the new splits, and it reloads both.
        s->setSwimSplitLength(s->swimSplitLength_);
        s->fetched();
      });
    } else {
      calc->splitsForWorkout(w, [weak](const std::vector<FIUIWorkoutSplit>& splits, FWWorkoutDataCalculator::Error) {
        auto s = weak.lock();
        if (!s) return;
        auto& f = *s->context_.formatting;
        auto& items = s->sections_[kSplits];
        items.clear();
        for (std::size_t i = 0; i < splits.size(); ++i) {
          // The item's last field counts from 0 for splits, but from 1 for segments and swim sets;
          // the text shown starts at 1 in each case.
          FWWorkoutDetailItem item{FWWorkoutDetailItem::Split, {}, static_cast<int>(i)};
          item.pairs.push_back({"Split " + std::to_string(i + 1) + " · " + f.localizedDistance(splits[i].distanceMeters, s->workout_),
                                FWWorkoutFormattingManager::formatDuration(splits[i].duration)});
          // Each split's pace comes from its own time and distance, so a short last split is not
          // judged against a full length.
          item.pairs.push_back({FWLocalized("WORKOUT_PACE_TITLE"), f.localizedPace(splits[i].duration, splits[i].distanceMeters, s->workout_)});
          items.push_back(item);
        }
        s->fetched();
        s->reloadSection(kSplits);
      });
    }
  }
  // Segments (first-party workouts other than pool swims): their time is the part of them
  // that was not paused, so a pause changes neither the duration nor the pace shown.
  if (FWWorkoutIsFirstParty(w) && !FWWorkoutIsPoolSwim(w) && !FWWorkoutSegmentBounds(w, calc->shouldUseFakeSegmentMarkers).empty()) {
    ++pending_;
    calc->segmentsForWorkout(w, [weak](const std::vector<FWWorkoutSegment>& segments) {
      auto s = weak.lock();
      if (!s) return;
      auto& f = *s->context_.formatting;
      auto& items = s->sections_[kSegments];
      items.clear();
      for (std::size_t i = 0; i < segments.size(); ++i) {
        const FWWorkoutSegment& seg = segments[i];
        FWWorkoutDetailItem item{FWWorkoutDetailItem::Segment, {}, static_cast<int>(i + 1)};
        item.pairs.push_back({"Segment " + std::to_string(i + 1), FWWorkoutFormattingManager::formatDuration(seg.elapsedTime)});
        // A segment with a distance shows that and its pace, worked out from paceDuration() and
        // not from the elapsed time in the first pair. One without a distance shows its active
        // energy instead.
        if (seg.distanceMeters)
          item.pairs.push_back({f.localizedDistance(*seg.distanceMeters, s->workout_),
                                f.localizedPace(seg.paceDuration(), *seg.distanceMeters, s->workout_)});
        else
          item.pairs.push_back({FWLocalized("WORKOUT_ACTIVE_ENERGY_TITLE"), f.localizedEnergy(seg.activeEnergyKcal)});
        items.push_back(item);
      }
      s->fetched();
      s->reloadSection(kSegments);
    });
  }
  // Swim sets (first-party pool swims).
  if (FWWorkoutIsFirstParty(w) && FWWorkoutIsPoolSwim(w)) {
    ++pending_;
    calc->swimmingSetsForWorkout(w, [weak](const std::vector<FWWorkoutSwimmingSet>& sets) {
      auto s = weak.lock();
      if (!s) return;
      auto& items = s->sections_[kSwimSets];
      items.clear();
      for (std::size_t i = 0; i < sets.size(); ++i) {
        const auto& set = sets[i];
        FWWorkoutDetailItem item{FWWorkoutDetailItem::SwimSet, {}, static_cast<int>(i + 1)};
        auto& f = *s->context_.formatting;
        item.pairs.push_back({"Set " + std::to_string(i + 1) + " · " + FWStrokeStyleName(set.dominantStrokeStyle),
                              f.localizedDistance(set.distanceMeters, s->workout_)});
        // The pace divides the active time alone by the distance, so the rest named in the title
        // does not make the set look slower.
        item.pairs.push_back({"Rest " + FWWorkoutFormattingManager::formatDuration(set.restingDuration()),
                              f.localizedPace(set.activeDuration(), set.distanceMeters, s->workout_)});
        items.push_back(item);
      }
      s->fetched();
      s->reloadSection(kSwimSets);
    });
  }
  // Route and weather.
  auto condition = conditionOf(f, w);
  const std::string weather = f.weatherText(w);
  // Either a known condition or a weather text is enough for the row; without both it appears only
  // if a route arrives.
  if (condition || !weather.empty()) sections_[kRouteWeather] = {FWWorkoutDetailItem{FWWorkoutDetailItem::RouteWeather, {}, 0}};
  // Any workout that may have moved outdoors: a run with no "indoor" entry or with "0" is asked
  // for, one with "1" is not. Among swims only open-water ones qualify.
  const bool routeable = (!swim && w.metadata.count("indoor") && w.metadata.at("indoor") != "1") ||
                         (!swim && !w.metadata.count("indoor")) || FWWorkoutIsOpenWaterSwim(w);
  if (routeable) {
    ++pending_;
    calc->routeForWorkout(w, [weak](const std::vector<FWRouteLocation>& route, FWWorkoutDataCalculator::Error) {
      auto s = weak.lock();
      if (!s) return;
      // Counted before the test for an empty route, since having no route is an answer too.
      s->fetched();
      if (route.empty()) return;
      s->route_ = route;
      // A new object is made for each answer and handed to the cell through routeReadings_,
      // together with the workout it belongs to.
      auto readings = std::make_shared<platform::healthui::SMLocationReadings>();
      for (const auto& l : route) readings->locations.push_back({l.latitude, l.longitude});
      readings->workout = s->workout_;
      s->routeReadings_ = readings;
      // The row may already be there because of the weather, and then it is kept and just
      // reloaded.
      if (s->sections_[kRouteWeather].empty())
        s->sections_[kRouteWeather] = {FWWorkoutDetailItem{FWWorkoutDetailItem::RouteWeather, {}, 0}};
      s->reloadSection(kRouteWeather);
    });
  }
  // Comes after the route fetch so that a row added by an answer inside the call is filled too.
  // Condition and text are joined by a comma when both are present: "Cloudy" and a text T give
  // "Cloudy, T".
  for (auto& item : sections_[kRouteWeather]) {
    item.pairs.clear();
    std::string text = condition ? FWWeatherConditionName(*condition) : std::string();
    if (!weather.empty()) text += (text.empty() ? "" : ", ") + weather;
    item.pairs.push_back({FWLocalized("WEATHER"), text});
  }
}

// Collects the values in one flat list, leaving out those the workout lacks, and only then cuts it
// into rows of two. A missing metric thus closes up and leaves no hole in the middle.
void FWWorkoutDetailViewController::createValuesSection() {
  const SMSample& w = workout_;
  auto& f = *context_.formatting;
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.push_back({FWLocalized("WORKOUT_ACTIVE_ENERGY_TITLE"), f.localizedEnergy(FWWorkoutNumber(w, "energy"))});
  pairs.push_back({FWLocalized("WORKOUT_TOTAL_ENERGY_TITLE"), totalEnergyText()});
  if (auto d = FWWorkoutDistanceMeters(w))
    pairs.push_back({FWLocalized("WORKOUT_DISTANCE_TITLE"), f.localizedDistance(*d, w)});
  pairs.push_back({FWLocalized("WORKOUT_TIME_TITLE"), f.durationText(w)});
  // Put in without a value on purpose: the heart-rate answer fills in an existing pair and does
  // not add one.
  pairs.push_back({FWLocalized("WORKOUT_HEART_RATE_TITLE"), FWWorkoutFormattingManager::formatHeartRate(std::nullopt)});
  std::size_t laps = 0;
  for (const FWWorkoutEvent& e : FWWorkoutEvents(w))
    if (e.type == static_cast<int>(FWWorkoutEventType::Lap)) ++laps;
  if (laps) pairs.push_back({FWLocalized(FWWorkoutIsSwim(w) ? "SWIMMING_LAPS_LONG_DESCRIPTION" : "WORKOUT_LAPS_TITLE"), std::to_string(laps)});
  // Pool swims only, and a length of zero or less is treated as not recorded.
  if (auto lap = FWWorkoutNumber(w, "lapLength"); lap && FWWorkoutIsPoolSwim(w) && *lap > 0)
    pairs.push_back({FWLocalized("SUMMARY_LAP_LENGTH"), f.localizedDistance(*lap, w)});
  // The metrics only some workouts record, each in the detail context's template.
  const struct {
    const char* title;
    std::optional<FWWorkoutFormattingManager::Styled> text;
  } recorded[] = {
      {"WORKOUT_ELEVATION_GAIN_TITLE", f.formattedElevationGainForWorkout(w, kFWWorkoutDetailDisplayContext)},
      {"WORKOUT_CADENCE_TITLE", f.formattedAverageCadenceForWorkout(w, kFWWorkoutDetailDisplayContext)},
      {"WORKOUT_POWER_TITLE", f.formattedAveragePowerForWorkout(w, kFWWorkoutDetailDisplayContext)},
      {"WORKOUT_STEPS_TITLE", f.formattedStepCountForWorkout(w, kFWWorkoutDetailDisplayContext)},
      {"WORKOUT_FLIGHTS_TITLE", f.formattedFlightsClimbedForWorkout(w, kFWWorkoutDetailDisplayContext)},
  };
  // The array's order is the order on screen, and an empty optional is skipped.
  for (const auto& metric : recorded)
    if (metric.text) pairs.push_back({FWLocalized(metric.title), metric.text->string()});
  auto& rows = sections_[kValues];
  rows.clear();
  // Five pairs give rows of 2, 2 and 1; the cell code shows the missing half of the last row as
  // blank.
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    FWWorkoutDetailItem row{FWWorkoutDetailItem::Values, {pairs[i]}, 0};
    if (i + 1 < pairs.size()) row.pairs.push_back(pairs[i + 1]);
    rows.push_back(row);
  }
}

// Without active energy the total is the placeholder, even if the basal part is known. Basal
// energy counts as 0 until it arrives: an active 300 shows 300 first, then 380 once a basal 80 has
// come in.
std::string FWWorkoutDetailViewController::totalEnergyText() const {
  auto active = FWWorkoutNumber(workout_, "energy");
  if (!active) return context_.formatting->localizedEnergy(std::nullopt);
  return context_.formatting->localizedEnergy(*active + basalEnergy_.value_or(0));
}

// Gives an empty list both before the splits arrive and when there are none of this length;
// callers treat the two alike.
std::vector<FWWorkoutSwimmingSplit> FWWorkoutDetailViewController::currentSwimSplits() const {
  auto found = swimSplits_.find(swimSplitLength_);
  return found == swimSplits_.end() ? std::vector<FWWorkoutSwimmingSplit>{} : found->second;
}

// Called again whenever the splits or their length change. The section is emptied first, so a
// workout without a pace ends with no row and a repeated call does not add a second one.
void FWWorkoutDetailViewController::createPaceSection() {
  auto& items = sections_[kPace];
  items.clear();
  if (!FWWorkoutSupportsPace(workout_)) return;
  FWWorkoutDetailItem item{FWWorkoutDetailItem::Pace, {}, 0};
  if (FWWorkoutIsSwim(workout_)) {
    // The average over this screen's split length, from the splits scaled to full length.
    const auto splits = currentSwimSplits();
    double seconds = 0, strokes = 0;
    // A plain mean over the scaled splits: 60 s and 70 s give 65 s. Stroke counts are averaged the
    // same way and rounded at the end, so 20 and 23 give 21.5 and show as 22. The division happens
    // only when there are splits.
    for (const auto& s : splits) seconds += s.durationScaledToFillSplit(), strokes += static_cast<double>(s.strokeCountScaledToFillSplit());
    const std::string per = "/" + std::to_string(swimSplitLength_) + FIUIShortUnitString(context_.formatting->distanceUnitForWorkout(workout_));
    item.pairs.push_back({FWLocalized("WORKOUT_PACE_TITLE") + " " + per,
                          splits.empty() ? std::string(FWWorkoutFormattingManager::kPlaceholder)
                                         : FWWorkoutFormattingManager::formatDuration(seconds / static_cast<double>(splits.size())) + per});
    item.pairs.push_back({"Strokes " + per, splits.empty() ? std::string(FWWorkoutFormattingManager::kPlaceholder)
                                                          : std::to_string(std::lround(strokes / static_cast<double>(splits.size())))});
  } else {
    // A ride shows its speed, any other workout its time per kilometre.
    const bool ride = workout_.metadata.count("activityType") && workout_.metadata.at("activityType") == "Cycling";
    item.pairs.push_back({FWLocalized(ride ? "WORKOUT_SPEED_TITLE" : "WORKOUT_PACE_TITLE"),
                          context_.formatting->formattedPaceOrSpeedForWorkout(workout_, kFWWorkoutDetailDisplayContext).string()});
  }
  items.push_back(item);
}

// Reached from the pace row's control and from the arrival of the splits. The length is stored
// first because both currentSwimSplits and createPaceSection read it; a length other than the
// three offered changes nothing.
void FWWorkoutDetailViewController::setSwimSplitLength(int length) {
  if (length != 100 && length != 50 && length != 25) return;
  swimSplitLength_ = length;
  if (!FWWorkoutIsSwim(workout_)) return;
  auto& items = sections_[kSplits];
  items.clear();
  const auto splits = currentSwimSplits();
  for (std::size_t i = 0; i < splits.size(); ++i) {
    FWWorkoutDetailItem item{FWWorkoutDetailItem::Split, {}, static_cast<int>(i)};
    item.pairs.push_back({std::to_string(length) + " " + FIUIShortUnitString(context_.formatting->distanceUnitForWorkout(workout_)) + " · " +
                              std::to_string(i + 1),
                          FWWorkoutFormattingManager::formatDuration(splits[i].durationScaledToFillSplit())});
    item.pairs.push_back({"Strokes", std::to_string(splits[i].strokeCountScaledToFillSplit())});
    items.push_back(item);
  }
  // The average depends on the length just set, so the pace row is rebuilt along with the splits.
  createPaceSection();
  reloadSections({kPace, kSplits});
}

void FWWorkoutDetailViewController::reloadSection(int section) { reloadSections({section}); }

void FWWorkoutDetailViewController::reloadSections(const std::vector<int>& sections) {
  // Before the view loads there is nothing to update: the table reads sections_ for itself when it
  // first asks.
  if (!table_) return;
  // One batch for every section that changed together, whatever the counts: the rows the
  // table was last given go, the rows there are come, so an emptied or grown section is as
  // consistent as a refilled one. The batch's start may ask the counts again; only then is
  // what the table holds known.
  table_->beginUpdates();
  for (int section : sections) {
    const auto animation = section == kHeartRate ? ui::UITableViewRowAnimation::Automatic : ui::UITableViewRowAnimation::Top;
    // Going from 3 rows to 5 deletes 0 to 2 and inserts 0 to 4; collapsing the section makes this
    // 0, so there are only deletions. A negative recorded count is taken as no rows.
    const long now = visibleRows(section);
    const long before = std::max(0L, reported_[static_cast<std::size_t>(section)]);
    std::vector<ui::NSIndexPath> gone, come;
    for (long r = 0; r < before; ++r) gone.push_back({section, r});
    for (long r = 0; r < now; ++r) come.push_back({section, r});
    if (!gone.empty()) table_->deleteRowsAtIndexPaths(gone, animation);
    if (!come.empty()) table_->insertRowsAtIndexPaths(come, animation);
  }
  table_->endUpdates();
}

void FWWorkoutDetailViewController::loadView() {
  ui::UIViewController::loadView();
  view()->setBackgroundColor(ui::UIColor::blackColor());
  table_ = std::make_shared<ui::UITableView>(view()->bounds(), ui::UITableViewStyle::Plain);
  table_->setBackgroundColor(ui::UIColor::blackColor());
  table_->separatorColor = FitnessCellGrayColor();
  table_->setAccessibilityIdentifier("workout.detail");
  // The identifiers registered here must match those in tableViewCellForRowAtIndexPath letter for
  // letter; a new kind of cell needs both places.
  table_->registerClass<FWDetailTextCell>("FWDetailTextCell");
  table_->registerClass<FWWorkoutDetailSummaryTableViewCell>("FWWorkoutDetailSummaryTableViewCell");
  table_->registerClass<FWWorkoutDetailTwoValueTableViewCell>("FWWorkoutDetailTwoValueTableViewCell");
  table_->registerClass<FWWorkoutDetailPaceTableViewCell>("FWWorkoutDetailPaceTableViewCell");
  table_->registerClass<FWWorkoutDetailHeartRateChartTableViewCell>("FWWorkoutDetailHeartRateChartTableViewCell");
  table_->registerHeaderFooterClass("FWWorkoutDetailExpandingHeaderView", [](const std::string& id) {
    return std::make_shared<FWWorkoutDetailExpandingHeaderView>(id);
  });
  table_->registerClass<FWWorkoutDetailMapAndWeatherTableViewCell>("FWWorkoutDetailMapAndWeatherTableViewCell");
  table_->setDataSource(FWWeakSelf(this).lock());
  table_->setDelegate(FWWeakSelf(this).lock());
  view()->addSubview(table_);
  auto shareButton = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Action, [this](ui::UIBarButtonItem&) { share(); });
  shareButton->accessibilityIdentifier = "detail.share";
  navigationItem().setRightBarButtonItem(shareButton);
}

void FWWorkoutDetailViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // Does nothing in a navigation controller of another type, where the cast gives null.
  if (auto* nav = dynamic_cast<FitnessPaletteNavigationController*>(navigationController())) nav->detachPalette();
}

void FWWorkoutDetailViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  // Only when it leaves the stack: a screen pushed over it keeps the palette away.
  if (!isMovingFromParentViewController()) return;
  // Undoes the detaching in viewWillAppear, with the palette expanded and animated as the
  // transition is.
  if (auto* nav = dynamic_cast<FitnessPaletteNavigationController*>(navigationController()))
    nav->attachPaletteIfNeededExpanded(true, animated);
}

void FWWorkoutDetailViewController::viewWillLayoutSubviews() {
  if (table_) table_->setFrame(view()->bounds());
}

// Besides answering, this records what the table has been told. reloadSections deletes exactly
// that many rows next time, so a count must not reach the table by any other way.
long FWWorkoutDetailViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section < 0 || section >= kSectionCount) return 0;
  const long n = visibleRows(section);
  reported_[static_cast<std::size_t>(section)] = n;
  return n;
}

// The count as it should be now, without recording it; reloadSections needs it next to the
// recorded one. A collapsed section counts 0 though its items stay in sections_.
long FWWorkoutDetailViewController::visibleRows(long section) const {
  if (section < 0 || section >= kSectionCount) return 0;
  if (!sectionIsExpanded(section)) return 0;
  return static_cast<long>(sections_[static_cast<std::size_t>(section)].size());
}

bool FWWorkoutDetailViewController::sectionIsExpanded(long section) const {
  // Swim sets exist for pool swims and segments for everything else, so one workout does not fill
  // both and a shared flag is enough.
  if (section == kSwimSets || section == kSegments) return segmentsExpanded_;
  if (section == kSplits) return splitsExpanded_;
  return true;
}

void FWWorkoutDetailViewController::setSectionExpanded(long section, bool expanded) {
  bool* flag = section == kSwimSets || section == kSegments ? &segmentsExpanded_ : section == kSplits ? &splitsExpanded_ : nullptr;
  // Other sections cannot be collapsed and have no flag. Leaving when the state is unchanged
  // avoids an animation that replaces rows by the same rows.
  if (!flag || *flag == expanded) return;
  *flag = expanded;
  // Sets and segments share the state, so both change in the one batch.
  if (flag == &segmentsExpanded_) reloadSections({kSwimSets, kSegments});
  else reloadSections({kSplits});
}

void FWWorkoutDetailViewController::expandingHeaderViewDidChangeExpanded(FWWorkoutDetailExpandingHeaderView& header, bool expanded) {
  setSectionExpanded(header.section(), expanded);
}

void FWWorkoutDetailViewController::presentNoHeartRateData() {
  presentViewController(FWNoHeartRateDataViewController::heartRateModalNavigationController());
}

std::shared_ptr<FWWorkoutDetailHeartRateChartTableViewCell> FWWorkoutDetailViewController::heartRateCell() const {
  // Null before the view has loaded and while there are no samples, so callers must check it.
  if (!table_ || sections_[kHeartRate].empty()) return nullptr;
  return std::dynamic_pointer_cast<FWWorkoutDetailHeartRateChartTableViewCell>(table_->cellForRowAtIndexPath({kHeartRate, 0}));
}

std::shared_ptr<ui::UITableViewCell> FWWorkoutDetailViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                  ui::NSIndexPath p) {
  // There is no range check: the path has to agree with sections_. Code that adds or removes items
  // must therefore reload the section before the table asks for its rows again.
  const auto& item = sections_[static_cast<std::size_t>(p.section)][static_cast<std::size_t>(p.row)];
  if (item.kind == FWWorkoutDetailItem::HeartRate) {
    auto cell = std::dynamic_pointer_cast<FWWorkoutDetailHeartRateChartTableViewCell>(
        table.dequeueReusableCellWithIdentifier("FWWorkoutDetailHeartRateChartTableViewCell", p));
    if (cell && heartRate_) {
      cell->setHeartRate(heartRate_->samples, heartRate_->recovery, workout_.startDate, workout_.endDate);
      std::weak_ptr<FWWorkoutDetailViewController> weak = FWWeakSelf(this);
      // The table keeps the cell and the cell keeps this handler, so it holds the screen weakly to
      // avoid a cycle.
      cell->onNoDataInfo = [weak] {
        if (auto self = weak.lock()) self->presentNoHeartRateData();
      };
    }
    // A failed dequeue or cast yields an empty cell instead of null; the other kinds do the same.
    return cell ? std::static_pointer_cast<ui::UITableViewCell>(cell) : std::make_shared<ui::UITableViewCell>();
  }
  if (item.kind == FWWorkoutDetailItem::RouteWeather) {
    auto cell = std::dynamic_pointer_cast<FWWorkoutDetailMapAndWeatherTableViewCell>(
        table.dequeueReusableCellWithIdentifier("FWWorkoutDetailMapAndWeatherTableViewCell", p));
    if (!cell) return std::make_shared<ui::UITableViewCell>();
    cell->navigationDelegate = FWWeakSelf(this);
    cell->setWeatherForWorkout(workout_, context_.formatting);
    // Null until a route has arrived; that answer reloads the section, which brings the cell
    // through here again.
    cell->setLocationReadings(routeReadings_);
    return cell;
  }
  if (item.kind == FWWorkoutDetailItem::Pace) {
    auto pace = std::dynamic_pointer_cast<FWWorkoutDetailPaceTableViewCell>(
        table.dequeueReusableCellWithIdentifier("FWWorkoutDetailPaceTableViewCell", p));
    if (!pace) return std::make_shared<ui::UITableViewCell>();
    pace->configure(item, FWWorkoutIsSwim(workout_), swimSplitLength_);
    pace->paceSelectionDelegate = FWWeakSelf(this);
    return pace;
  }
  if (item.kind == FWWorkoutDetailItem::Summary) {
    auto summary = std::dynamic_pointer_cast<FWWorkoutDetailSummaryTableViewCell>(
        table.dequeueReusableCellWithIdentifier("FWWorkoutDetailSummaryTableViewCell", p));
    if (!summary) return std::make_shared<ui::UITableViewCell>();
    summary->summaryConfigureWithWorkout(workout_, context_.formatting);
    // The strokes come with a later answer, and its reload runs this code again with the map
    // filled.
    if (!strokeDistances_.empty()) summary->setSwimDistanceByStrokeStyle(strokeDistances_);
    return summary;
  }
  if (item.kind == FWWorkoutDetailItem::Values) {
    auto values = std::dynamic_pointer_cast<FWWorkoutDetailTwoValueTableViewCell>(
        table.dequeueReusableCellWithIdentifier("FWWorkoutDetailTwoValueTableViewCell", p));
    if (!values) return std::make_shared<ui::UITableViewCell>();
    // A half without a value shows neither title nor value.
    for (std::size_t i = 0; i < 2; ++i) {
      const bool has = i < item.pairs.size();
      const std::string title = has ? item.pairs[i].first : "";
      const ui::NSAttributedString value(has ? item.pairs[i].second : "", valueAttributes(title));
      if (i == 0) values->configureWithTitle1(title, value);
      else values->configureWithTitle2(title, value);
    }
    // Only the last row of values goes without its separator.
    values->setHidesSeparator(p.row + 1 == static_cast<long>(sections_[kValues].size()));
    return values;
  }
  // Splits, segments and swim sets share the plain text cell with its two pairs.
  auto cell = std::dynamic_pointer_cast<FWDetailTextCell>(table.dequeueReusableCellWithIdentifier("FWDetailTextCell", p));
  if (!cell) return std::make_shared<ui::UITableViewCell>();
  FWWorkoutDetailItem shown = item;
  if (item.kind == FWWorkoutDetailItem::Summary && shown.pairs.size() > 2) {
    // The summary shows its title and the distance of each stroke style on one line.
    std::string strokes;
    for (std::size_t i = 1; i < shown.pairs.size(); ++i) strokes += (i > 1 ? ", " : "") + shown.pairs[i].first + " " + shown.pairs[i].second;
    shown.pairs.resize(1);
    shown.pairs.push_back({"", strokes});
  }
  cell->configure(shown);
  return cell;
}

std::optional<double> FWWorkoutDetailViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  const auto& item = sections_[static_cast<std::size_t>(p.section)][static_cast<std::size_t>(p.row)];
  if (item.kind == FWWorkoutDetailItem::HeartRate) return 160.0;
  if (item.kind == FWWorkoutDetailItem::RouteWeather) return FWWorkoutDetailMapAndWeatherTableViewCell::preferredHeightForWorkout(workout_);
  if (item.kind == FWWorkoutDetailItem::Pace) return FWWorkoutDetailPaceTableViewCell::preferredHeight(FWWorkoutIsSwim(workout_));
  if (item.kind == FWWorkoutDetailItem::Values) return FWWorkoutDetailTwoValueTableViewCell::preferredHeightForWorkout(workout_);
  if (item.kind == FWWorkoutDetailItem::Summary) return FWWorkoutDetailSummaryTableViewCell::preferredHeightForWorkout(workout_);
  // Enough for the text cell, whose labels end at 52.
  return 60.0;
}

std::optional<double> FWWorkoutDetailViewController::tableViewHeightForHeaderInSection(ui::UITableView&, long s) {
  // Looks at the items and not at the visible rows: a collapsed section keeps its header, which is
  // what the user taps to open it again. Summary, values and pace have none.
  if (s <= kPace || s >= kSectionCount || sections_[static_cast<std::size_t>(s)].empty()) return 0.0;
  if (s == kSwimSets || s == kSplits || s == kSegments) return FWWorkoutDetailExpandingHeaderView::preferredHeight();
  return 32.0;
}

std::shared_ptr<ui::UIView> FWWorkoutDetailViewController::tableViewViewForHeaderInSection(ui::UITableView& table, long s) {
  auto title = tableViewTitleForHeaderInSection(table, s);
  // The title applies the same test as the header height, so a section of height 0 gets no view
  // either.
  if (!title) return nullptr;
  if (s == kSwimSets || s == kSplits || s == kSegments) {
    auto header = std::dynamic_pointer_cast<FWWorkoutDetailExpandingHeaderView>(
        table.dequeueReusableHeaderFooterViewWithIdentifier("FWWorkoutDetailExpandingHeaderView"));
    if (!header) return nullptr;
    header->delegate = std::static_pointer_cast<FWWorkoutDetailViewController>(FWWeakSelf(this).lock());
    // Headers are reused between sections, so the title, the section number and the open state are
    // all set each time.
    header->configureWithTitle(*title, s, sectionIsExpanded(s));
    return header;
  }
  // As high as the 32 points given for plain headers above; the two numbers belong together.
  auto header = std::make_shared<ui::UIView>(ui::CGRect{0, 0, table.bounds().width(), 32});
  header->setBackgroundColor(ui::UIColor::blackColor());
  auto l = std::make_shared<ui::UILabel>(ui::CGRect{16, 8, table.bounds().width() - 32, 20});
  l->setText(*title);
  l->setFont(ui::UIFont::systemFontOfSize(13, ui::UIFontWeight::Semibold));
  l->setTextColor(ui::UIColor::grayColor());
  header->addSubview(l);
  return header;
}

std::optional<std::string> FWWorkoutDetailViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long s) {
  if (s <= kPace || s >= kSectionCount || sections_[static_cast<std::size_t>(s)].empty()) return std::nullopt;
  // Indexed by section. The first three are blank because the test above has already returned for
  // them.
  static const char* const keys[] = {"", "", "", "SWIM_SETS", "SPLITS", "SEGMENTS", "HEART_RATE", "ROUTE"};
  return FWLocalized(keys[s]);
}

// Gives a line of plain text for each section with items, collapsed or not. Pairs in a row are
// separated by "; " and rows by " /", so two rows read "splits: A 1; B 2 / C 3; D 4". A pair
// without a title gives just its value.
std::vector<std::string> FWWorkoutDetailViewController::description() const {
  static const char* const names[] = {"summary", "values", "pace", "sets", "splits", "segments", "heart rate", "route and weather"};
  std::vector<std::string> out;
  for (int s = 0; s < kSectionCount; ++s) {
    const auto& items = sections_[static_cast<std::size_t>(s)];
    if (items.empty()) continue;
    std::string line = std::string(names[s]) + ":";
    for (const auto& item : items) {
      std::string row;
      for (const auto& [t, v] : item.pairs) row += (row.empty() ? " " : "; ") + (t.empty() ? v : t + " " + v);
      line += (line.back() == ':' ? "" : " /") + row;
    }
    if (s == kHeartRate && heartRate_) {
      // Puts the samples into buckets again instead of asking the chart, so the text does not
      // depend on a cell having been made.
      const auto buckets = FWHeartRateBuckets(heartRate_->samples, workout_.startDate, workout_.endDate);
      const auto bars = std::count_if(buckets.begin(), buckets.end(), [](const auto& b) { return b.has_value(); });
      line += " (" + std::to_string(heartRate_->samples.size()) + " samples in " + std::to_string(bars) + " bars, " +
              std::to_string(heartRate_->recovery.size()) + " after)";
    }
    if (s == kRouteWeather && !route_.empty()) line += " (route of " + std::to_string(route_.size()) + " points)";
    out.push_back(line);
  }
  return out;
}

std::shared_ptr<FWWorkoutDetailMapAndWeatherTableViewCell> FWWorkoutDetailViewController::mapAndWeatherCell() const {
  if (!table_ || sections_[kRouteWeather].empty()) return nullptr;
  return std::dynamic_pointer_cast<FWWorkoutDetailMapAndWeatherTableViewCell>(table_->cellForRowAtIndexPath({kRouteWeather, 0}));
}

void FWWorkoutDetailViewController::pushViewController(std::shared_ptr<ui::UIViewController> vc) {
  // Without a navigation controller the new screen is simply dropped.
  if (auto nav = navigationController()) nav->pushViewController(std::move(vc), true);
}

void FWWorkoutDetailViewController::presentViewController(std::shared_ptr<ui::UIViewController> vc) {
  ui::UIViewController::presentViewController(std::move(vc), true);
}

std::string FWWorkoutDetailViewController::shareText() const { return context_.formatting->shareTextForWorkout(workout_); }

std::shared_ptr<ui::UIImage> FWWorkoutDetailViewController::sharePicture() const {
  return context_.formatting->shareImageForWorkout(workout_);
}

void FWWorkoutDetailViewController::share() {
  // The share sheet takes files by URL: the picture goes to the app's temporary folder first.
  const auto folder = platform::files::devicePath(kFitnessShareFolder);
  // With an error code the call reports a failure instead of throwing, and it is tested together
  // with the picture below.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Named after the workout's identifier, so sharing the same workout again uses the same file and
  // different workouts do not collide.
  const auto file = folder / ("Workout-" + workout_.uuid.string() + ".png");
  auto image = sharePicture();
  // The order of the tests counts: the picture is checked for null before it is asked to write
  // itself. Any failure is logged and no sheet opens, since its URL would point to no file.
  if (ec || !image || !image->writePNG(file)) {
    workoutsLog().error("[WDVC] The share picture was not written to %{public}@", file.string());
    return;
  }
  auto sheet = std::make_shared<ui::UIActivityViewController>(
      std::vector<ui::UIActivityItem>{{"file://" + file.string(), nullptr}, {shareText(), nullptr}});
  sheet->excludedActivityTypes = FWSharingExcludedActivityTypes();
  std::weak_ptr<FWWorkoutDetailViewController> weak = FWWeakSelf(this);
  // The screen may be gone when the sheet finishes, hence the weak pointer. With no activity
  // chosen, the name passed on is empty.
  sheet->setCompletionWithItemsHandler([weak](std::optional<std::string> activity, bool completed) {
    auto self = weak.lock();
    if (self && self->onShared) self->onShared(completed, activity.value_or(""));
  });
  presentViewController(sheet, true);
}

}  // namespace fitness

/*
 * Builds the day page's chart cells and the bars they show. Values pushed into the setters become
 * text in labels owned by the base cell, while the bars come from FWQuantityChartPointsForDay or,
 * for Stand, straight from the list of hours. The base places everything in layoutSubviews from
 * sizes measured there, so setters that change text ask for a new layout. Each subclass keeps a
 * typed pointer to its chart and hands the same view to the base, which positions it. The Move
 * cell also runs a main-queue timer that raises its basal energy between pushes.
 */
#include "apps/Fitness/history/FWChartDetailCells.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMActivityRingsView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Notifications.h"

namespace fitness {

namespace ui = platform::ui;

namespace {

constexpr double kCellHeight = 220;
constexpr double kChartHeight = 132;
constexpr double kTopMarginPlatter = 5;
constexpr std::size_t kRows = 3;

double onePixel() { return 1 / std::max(1.0, ui::UIScreen::mainScreen().scale()); }
// Snaps a coordinate to whole device pixels: at scale 2, 13.3 becomes round(26.6) / 2 = 13.5.
double toPixel(double v) {
  const double scale = std::max(1.0, ui::UIScreen::mainScreen().scale());
  return std::round(v * scale) / scale;
}
// The quantity chart's bar width on small, medium and large screens.
double barWidth() {
  const double w = ui::UIScreen::mainScreen().bounds().width();
  return w <= 320 ? 2 : w <= 375 ? 2.5 : 2.9;
}

std::string pluralKey(const char* base, long n) {
  return std::string(base) + (n == 0 ? "_ZERO" : n == 1 ? "_ONE" : "_OTHER");
}

std::string goalProgress(long current, long goal, const std::string& unit) {
  return std::to_string(current) + "/" + std::to_string(goal) + " " + unit;
}

}  // namespace

// Runs once over the values in the given order, which matters twice: a later value overwrites an
// earlier one in the same bin and series, and an app's name is written where the app changes from
// the last one named.
FWQuantityChartPoints FWQuantityChartPointsForDay(double dayStart, double dayEnd,
                                                  const std::vector<platform::health::FIUIQuantityInfo>& values,
                                                  const std::vector<FWActivityChartWorkout>& workouts) {
  FWQuantityChartPoints out;
  const double length = dayEnd - dayStart;
  // A day of 86400 seconds gives 96 bins, a 23-hour day 92. A NaN, infinite or non-positive length
  // gives 0 bins, so the cast stays defined and every value is skipped below.
  const auto bins = std::isfinite(length) && length > 0 ? static_cast<std::size_t>(std::floor(length / 900)) : 0;
  out.primary.assign(bins, 0);
  out.secondary.assign(bins, 0);
  out.labels.assign(bins, "");
  // Half-open spans: a value that ends as a workout starts, or starts as one ends, meets it.
  const auto between = [](double d, double a, double b) { return a <= d && d < b; };
  std::string lastName;
  for (const auto& v : values) {
    const FWActivityChartWorkout* workout = nullptr;
    for (const auto& w : workouts) {
      // Either span may contain the other, so the ends of both are tested: a value from 1000 to
      // 1900 around a workout from 1200 to 1500 is caught just by the last two tests.
      if (between(v.startDate, w.startDate, w.endDate) || between(v.endDate, w.startDate, w.endDate) ||
          between(w.startDate, v.startDate, v.endDate) || between(w.endDate, v.startDate, v.endDate)) {
        workout = &w;
        break;
      }
    }
    const double rounded = std::isfinite(v.value) ? std::round(v.value) : 0;
    out.maximum = std::max(out.maximum, rounded);
    const double offset = (v.startDate - dayStart) / 900;
    // Written as a negation so that a NaN offset is skipped too. A value that began before the day
    // is dropped even if it ends inside it; one starting 8100 seconds into the day has offset 9
    // and goes to bin 9.
    if (!(offset >= 0) || offset >= static_cast<double>(bins)) continue;
    const auto bin = static_cast<std::size_t>(std::floor(offset));
    if (!workout) {
      out.primary[bin] = rounded;
      continue;
    }
    out.secondary[bin] = rounded;
    // For marked values from apps A, A, B, A, the first, third and fourth get a label. A workout
    // without a name leaves lastName alone, so A, unnamed, A is labelled once.
    if (!workout->sourceName.empty() && workout->sourceName != lastName) {
      std::string upper = workout->sourceName;
      // toupper is defined for unsigned char values and EOF, so bytes above 127 in a UTF-8 name
      // must be cast first where char is signed.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.labels[bin] = upper;
      lastName = workout->sourceName;
    }
  }
  return out;
}

// A key missing from the table comes back unchanged and is shown as it is.
std::string FWDayLocalized(const std::string& key) {
  static const std::map<std::string, std::string> table{
      {"MOVE", "Move"},
      {"EXERCISE", "Exercise"},
      {"STAND", "Stand"},
      {"STAND_WHEELCHAIR", "Roll"},
      {"ACTIVE_ENERGY", "Active Calories"},
      {"TOTAL_ENERGY", "Total Calories"},
      {"BRISK_MINUTES", "Exercise Minutes"},
      {"TOTAL_ACTIVE_TIME", "Total Active Time"},
      {"HOURS_STOOD", "Hours Stood"},
      {"HOURS_STOOD_WHEELCHAIR", "Hours Rolled"},
      {"IDLE_HOURS", "Idle Hours"},
      {"MIN", "MIN"},
      {"HR", "HR"},
      {"KCAL", "kcal"},
      {"CAL", "CAL"},
      {"MINUTES_ZERO", "minutes"},
      {"MINUTES_ONE", "minute"},
      {"MINUTES_OTHER", "minutes"},
      {"HOURS_ZERO", "hours"},
      {"HOURS_ONE", "hour"},
      {"HOURS_OTHER", "hours"},
  };
  auto found = table.find(key);
  return found == table.end() ? key : found->second;
}

// ---- the key-and-value row

FWPairedLabels::FWPairedLabels() {
  keyLabel_ = std::make_shared<ui::UILabel>();
  keyLabel_->setFont(ui::UIFont::systemFontOfSize(18));
  keyLabel_->setTextColor(ui::UIColor::whiteColor());
  keyLabel_->setAdjustsFontSizeToFitWidth(true);
  valueLabel_ = std::make_shared<ui::UILabel>();
  valueLabel_->setFont(ui::UIFont::systemFontOfSize(18));
  valueLabel_->setTextColor(ui::UIColor::whiteColor());
  topDivider_ = std::make_shared<ui::UIView>();
  topDivider_->setBackgroundColor(ui::UIColor::colorWithWhite(0.3));
  for (const auto& v : std::initializer_list<std::shared_ptr<ui::UIView>>{topDivider_, keyLabel_, valueLabel_}) addSubview(v);
  // In a left-to-right layout the labels stand beyond the row's own right edge, on page two;
  // clipping would hide them.
  setClipsToBounds(false);
}

void FWPairedLabels::setRightToLeft(bool rightToLeft) {
  // The cell passes the direction on each of its layouts, so an unchanged one must not ask for
  // another.
  if (rightToLeft_ == rightToLeft) return;
  rightToLeft_ = rightToLeft;
  setNeedsLayout();
}

// Coordinates are relative to a row that covers page one, so at a width of 375 the key starts at
// 391 and the value ends at 2 * 375 - 16 = 734. Right to left, page two is where the row itself
// lies, and the sides are swapped.
void FWPairedLabels::layoutSubviews() {
  const double w = bounds().width();
  topDivider_->setFrame({rightToLeft_ ? 0 : 16 + w, 10, std::max(0.0, w - 16), onePixel()});
  const double line = topDivider_->frame().maxY() + 20;
  const ui::CGSize key = keyLabel_->sizeThatFits({w / 2, 1e9});
  const ui::CGSize value = valueLabel_->sizeThatFits({std::max(0.0, w - 32), 1e9});
  // The taller label is centred on the line; both share their baseline.
  double keyY, valueY;
  // A baseline lies one ascender below a label's top, so in both branches keyY plus the key's
  // ascender equals valueY plus the value's.
  if (key.height > value.height) {
    keyY = line - key.height / 2;
    valueY = keyY + keyLabel_->font().ascender() - valueLabel_->font().ascender();
  } else {
    valueY = line - value.height / 2;
    keyY = valueY - keyLabel_->font().ascender() + valueLabel_->font().ascender();
  }
  if (rightToLeft_) {
    keyLabel_->setFrame({w - w / 2 - 16, keyY, w / 2, key.height});
    valueLabel_->setFrame({16, valueY, value.width, value.height});
  } else {
    keyLabel_->setFrame({16 + w, keyY, w / 2, key.height});
    valueLabel_->setFrame({2 * w - 16 - value.width, valueY, value.width, value.height});
  }
}

// ---- the one-ring icon

class ChartDetailCell::RingIcon : public ui::UIView {
 public:
  explicit RingIcon(int ring) : ring_(ring) { setOpaque(false); }
  std::string className() const override { return "ChartDetailCellRingIcon"; }
  void setPercent(double p) {
    percent_ = std::isfinite(p) ? std::max(0.0, p) : 0;
    setNeedsDisplay();
  }
  void drawRect(ui::CGContext& ctx, const ui::CGRect&) override {
    cairo_t* cr = ctx.cairo();
    const auto& colours = platform::healthui::SMRingColorsForRing(ring_);
    const double side = std::min(bounds().width(), bounds().height());
    const double thickness = 6, r = side / 2 - thickness / 2;
    const double cx = bounds().width() / 2, cy = bounds().height() / 2;
    cairo_save(cr);
    cairo_set_line_width(cr, thickness);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    ui::UIColor track = colours.end;
    track.alpha = 0.25;
    ui::setSourceColor(cr, track);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_stroke(cr);
    if (percent_ > 0) {
      ui::setSourceColor(cr, colours.end);
      cairo_new_path(cr);
      // Cairo's angles grow clockwise here, from three o'clock, so -pi/2 starts at the top and a
      // fraction of 0.25 ends on the right. The cap at 1 stops a fraction of 1.5 from running past
      // the full circle.
      cairo_arc(cr, cx, cy, r, -M_PI / 2, -M_PI / 2 + 2 * M_PI * std::min(percent_, 1.0));
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  }

 private:
  int ring_;
  double percent_ = 0;
};

// ---- the cell

ChartDetailCell::ChartDetailCell(double dayStart, double dayEnd, int ring) : date_(dayStart), dayEnd_(dayEnd) {
  setBackgroundColor(ui::UIColor::blackColor());
  scrollview_ = std::make_shared<ui::UIScrollView>();
  scrollview_->pagingEnabled = true;
  scrollview_->showsHorizontalScrollIndicator = false;
  scrollview_->alwaysBounceHorizontal = true;
  pageControl_ = std::make_shared<ui::UIPageControl>();
  pageControl_->setNumberOfPages(2);
  const ui::UIColor key = platform::healthui::SMRingColorsForRing(ring).end;
  pageControl_->currentPageIndicatorTintColor = key;
  title_ = std::make_shared<ui::UILabel>();
  title_->setFont(ui::UIFont::systemFontOfSize(22));
  title_->setTextColor(key);
  value_ = std::make_shared<ui::UILabel>();
  value_->setFont(ui::UIFont::systemFontOfSize(22));
  value_->setTextColor(ui::UIColor::whiteColor());
  addSubview(scrollview_);
  addSubview(pageControl_);
  addSubview(title_);
  addSubview(value_);
  for (std::size_t i = 0; i < kRows; ++i) {
    auto row = std::make_shared<FWPairedLabels>();
    rowLabels_.push_back(row);
    scrollview_->addSubview(row);
  }
  ringIconView_ = std::make_shared<RingIcon>(ring);
  addSubview(ringIconView_);
  foregroundToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIApplicationWillEnterForegroundNotification, nullptr, [this](const ui::NSNotification&) { updatePageControl(); });
}

// The foreground observer captures a plain this, so its token has to be removed before the cell is
// gone.
ChartDetailCell::~ChartDetailCell() { ui::NSNotificationCenter::defaultCenter().removeObserver(foregroundToken_); }

void ChartDetailCell::addChart(std::shared_ptr<ui::UIView> chart) {
  chart_ = std::move(chart);
  scrollview_->addSubview(chart_);
}

// Prints with fixed decimals, drops trailing zeros, then groups: 1234567.5 with one decimal
// becomes 1,234,567.5, and 30 goes from 30.0 to 30. The zeros are stripped just when decimals were
// asked for, or 250 would turn into 25.
std::string ChartDetailCell::formatNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "-";
  char out[48];
  std::snprintf(out, sizeof out, "%.*f", decimals, value);
  std::string s = out;
  if (decimals > 0) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A small negative such as -0.04 prints as -0.0 and is trimmed to -0.
  if (s == "-0") s = "0";
  // Thousands grouped as the rest of the day page does.
  const std::size_t dot = s.find('.');
  std::size_t end = dot == std::string::npos ? s.size() : dot;
  const std::size_t first = s[0] == '-' ? 1 : 0;
  // Works leftwards from the decimal point, so a comma does not shift the positions still to come:
  // for 1234567 end goes 7, 4, 1. Starting at first keeps the minus sign out of the count, so -123
  // gets no comma.
  while (end > first + 3) {
    end -= 3;
    s.insert(end, ",");
  }
  return s;
}

void ChartDetailCell::addChartLabelWithUnit(const std::string& unit) {
  chartLabel_ = std::make_shared<ui::UILabel>();
  chartLabel_->setFont(ui::UIFont::systemFontOfSize(11));
  chartLabel_->setTextColor(ui::UIColor::colorWithWhite(1, 0.2));
  chartLabel_->setText(formatNumber(0, 1) + " " + unit);
  scrollview_->addSubview(chartLabel_);
}

void ChartDetailCell::setChartLabelText(const std::string& text) {
  if (!chartLabel_) return;
  chartLabel_->setText(text);
  setNeedsLayout();
}

// Shown rows go back to a dash, so a caller that changes the title has to set the values again.
// Keys past the third are ignored; with two keys the third row is hidden.
void ChartDetailCell::setTitle(const std::string& title, const std::vector<std::string>& keys) {
  title_->setText(title);
  for (std::size_t i = 0; i < kRows; ++i) {
    const bool shown = i < keys.size();
    rowLabels_[i]->setHidden(!shown);
    if (!shown) continue;
    rowLabels_[i]->keyLabel().setText(keys[i]);
    rowLabels_[i]->valueLabel().setText("-");
  }
  setNeedsLayout();
}

void ChartDetailCell::setTitleForValueRow(const std::string& key, std::size_t row) {
  if (row >= kRows) return;
  rowLabels_[row]->keyLabel().setText(key);
  setNeedsLayout();
}

void ChartDetailCell::setSubtitle(const std::string& subtitle) {
  value_->setText(subtitle);
  setNeedsLayout();
}

void ChartDetailCell::setValueText(const std::string& value, std::size_t row) {
  if (row >= kRows) return;
  rowLabels_[row]->valueLabel().setText(value);
  rowLabels_[row]->setNeedsLayout();
  setNeedsLayout();
}

void ChartDetailCell::setPercentageOfRingIcon(double percent) {
  ringPercent_ = percent;
  ringIconView_->setPercent(percent);
}

ui::CGSize ChartDetailCell::sizeThatFits(ui::CGSize size) const { return {size.width, kCellHeight}; }

bool ChartDetailCell::isRightToLeft() const {
  return effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
}

void ChartDetailCell::layoutSubviews() {
  const double w = bounds().width(), h = bounds().height();
  const double m = kMarginInDayViewPlatter;
  const bool rtl = isRightToLeft();
  scrollview_->setFrame({0, 0, w, h});
  scrollview_->setContentSize({2 * w, h});
  const ui::CGSize title = title_->sizeThatFits({w, 1e9});
  title_->setFrame({rtl ? w - title.width - m : m, kTopMarginPlatter, title.width, title.height});
  const ui::CGSize subtitle = value_->sizeThatFits({w, 1e9});
  // Placing the subtitle by its bottom edge makes top the title's lower edge plus 23 whatever the
  // subtitle's height, so the chart does not move when the progress text changes.
  value_->setFrame({rtl ? w - subtitle.width - m : m, title_->frame().maxY() + 23 - subtitle.height, subtitle.width, subtitle.height});
  const ui::CGRect ring{rtl ? m : toPixel(w - 38 - m), toPixel(9), 38, 38};
  ringIconView_->setFrame(ring);
  const double top = value_->frame().maxY();
  // Room for 96 quarter-hour bars, each one point more than the bar width, plus 12: a 375-point
  // screen gives 3.5 * 96 + 12 = 348, and a cell as wide as the screen an inset of 13.5.
  const double chartWidth = (barWidth() + 1) * 96 + 12;
  const double inset = (w - chartWidth) / 2;
  if (chart_) chart_->setFrame({rtl ? w + inset : toPixel(inset), top + 10, chartWidth, kChartHeight});
  if (chartLabel_) {
    const ui::CGSize label = chartLabel_->sizeThatFits({w, 1e9});
    chartLabel_->setFrame({rtl ? 2 * w - label.width - inset - 6 : inset + 6, top + 15, label.width, label.height});
  }
  for (std::size_t i = 0; i < kRows; ++i) {
    rowLabels_[i]->setRightToLeft(rtl);
    rowLabels_[i]->setFrame({0, toPixel(top + static_cast<double>(i) * kChartHeight / kRows), w, kChartHeight / kRows});
  }
  pageControl_->setFrame({w / 2 - 10, top + kChartHeight + 10, 20, 20});
  // Runs once, on the first layout with a width: before that there is no page to scroll to, and
  // shared_from_this cannot be used in the constructor. Clearing the flag keeps later layouts from
  // throwing the user back to page one.
  if (shouldScrollToFirstPage_ && w > 0) {
    shouldScrollToFirstPage_ = false;
    // The cell is its pager's delegate for as long as both live.
    scrollview_->setDelegate(std::dynamic_pointer_cast<ChartDetailCell>(shared_from_this()));
    scrollview_->setContentOffset({rtl ? scrollview_->contentSize().width / 2 : 0, 0});
    updatePageControl();
  }
}

// The middle of the content divides the pages. At width 375 the content is 750: left to right, an
// offset of 375 is page two; right to left, 375 is page one and 0 is page two.
void ChartDetailCell::updatePageControl() {
  const double x = scrollview_->contentOffset().x, c = scrollview_->contentSize().width;
  const bool second = isRightToLeft() ? x < c / 2 : x >= c / 2;
  pageControl_->setCurrentPage(c > 0 && second ? 1 : 0);
}

std::string ChartDetailCell::description() const {
  std::string out = title_->text() + " " + value_->text() + ";";
  bool first = true;
  for (const auto& row : rowLabels_) {
    if (row->isHidden()) continue;
    out += (first ? " " : ", ") + row->keyLabel().text() + " " + row->valueLabel().text();
    first = false;
  }
  if (chartLabel_) out += "; scale " + chartLabel_->text();
  out += "; page " + std::to_string(pageControl_->currentPage() + 1);
  return out;
}

// ---- Move

MoveChartDetailCell::MoveChartDetailCell(double dayStart, double dayEnd) : ChartDetailCell(dayStart, dayEnd, 0) {
  setTitle(FWDayLocalized("MOVE"), {FWDayLocalized("ACTIVE_ENERGY"), FWDayLocalized("TOTAL_ENERGY")});
  addChartLabelWithUnit(FWDayLocalized("CAL"));
  chart_ = std::make_shared<platform::fitnessui::FIUIChartView>(platform::fitnessui::FIUIChartView::Kind::Move);
  chart_->setAccessibilityIdentifier("day.chart.Move.bars");
  addChart(chart_);
  // A cell that was not counting is left alone, and one whose day is no longer today stops and
  // keeps its last figure.
  timeChangeToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIApplicationSignificantTimeChangeNotification, nullptr, [this](const ui::NSNotification&) {
        // The count starts again from the new time of day, while the day is still today.
        if (!timer_) return;
        invalidateBMRTimer();
        if (isToday()) createTimerAndSetBasalEnergyIfToday();
      });
}

MoveChartDetailCell::~MoveChartDetailCell() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(timeChangeToken_);
  invalidateBMRTimer();
}

bool MoveChartDetailCell::isToday() const {
  const double now = platform::Date::now().unixTime();
  return now >= date() && now < dayEnd();
}

void MoveChartDetailCell::setActiveEnergy(double active, double goal, double percent) {
  active_ = std::isfinite(active) ? active : 0;
  // Floored, so 399.9 of 400 reads 399/400 and the goal is not shown as met too early.
  const long a = static_cast<long>(std::floor(*active_));
  const long g = std::isfinite(goal) ? static_cast<long>(std::floor(goal)) : 0;
  setSubtitle(goalProgress(a, g, FWDayLocalized("KCAL")));
  setValueText(formatNumber(*active_, 0) + " " + FWDayLocalized("KCAL"), 0);
  setPercentageOfRingIcon(percent);
  // Until a basal figure exists the total row keeps its dash; active energy alone is no total.
  if (basal_) updateTotalEnergy();
}

void MoveChartDetailCell::setBasalEnergy(double kcal) {
  if (!std::isfinite(kcal) || kcal < 0) return;
  basal_ = kcal;
  updateTotalEnergy();
}

void MoveChartDetailCell::updateTotalEnergy() {
  const double total = active_.value_or(0) + basal_.value_or(0);
  setValueText(formatNumber(total, 0) + " " + FWDayLocalized("KCAL"), 1);
}

// Today the old timer is cancelled before a new one is made, so two never add at once. For another
// day the whole length is charged at once: a rate of 0.02 over 86400 seconds is 1728 kilocalories,
// over a 23-hour day 1656.
void MoveChartDetailCell::setBmrkCalPerSecond(double rate) {
  if (!std::isfinite(rate) || rate <= 0) return;  // a rate that counts nothing
  rate_ = rate;
  if (isToday()) {
    invalidateBMRTimer();
    createTimerAndSetBasalEnergyIfToday();
  } else {
    setBasalEnergy(rate * std::floor(dayEnd() - date()));
  }
}

// Callers cancel a running timer first, since timer_ is overwritten here. The figure is worked out
// afresh from the clock, so drift of earlier ticks is dropped: ten hours into the day, a rate of
// 0.02 gives 36000 * 0.02 = 720.
void MoveChartDetailCell::createTimerAndSetBasalEnergyIfToday() {
  if (!rate_) return;
  const double elapsed = std::floor(std::max(0.0, platform::Date::now().unixTime() - date()));
  setBasalEnergy(elapsed * *rate_);
  timer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  timer_->setEventHandler([weak] {
    if (auto self = std::dynamic_pointer_cast<MoveChartDetailCell>(weak.lock())) self->onTick();
  });
  // Seconds per kilocalorie, matching the step of 1 in onTick: a rate of 0.02 ticks every 50
  // seconds. setBmrkCalPerSecond stores positive rates alone, so the division is defined.
  const double interval = 1 / *rate_;
  timer_->scheduleRepeating(interval, interval);
  timer_->start();
}

void MoveChartDetailCell::invalidateBMRTimer() {
  if (!timer_) return;
  timer_->cancel();
  timer_.reset();
}

void MoveChartDetailCell::onTick() { setBasalEnergy(basal_.value_or(0) + 1); }

void MoveChartDetailCell::setChartData(const std::vector<platform::health::FIUIQuantityInfo>& values,
                                       const std::vector<FWActivityChartWorkout>& workouts) {
  FWQuantityChartPoints points = FWQuantityChartPointsForDay(date(), dayEnd(), values, workouts);
  chart_->setValues(std::move(points.primary));
  chart_->setSecondaryValues(std::move(points.secondary), std::move(points.labels));
  if (points.maximum > 0) setChartLabelText(formatNumber(points.maximum, 0) + FWDayLocalized("CAL"));
}

// ---- Exercise

ExerciseChartDetailCell::ExerciseChartDetailCell(double dayStart, double dayEnd) : ChartDetailCell(dayStart, dayEnd, 1) {
  setTitle(FWDayLocalized("EXERCISE"), {FWDayLocalized("BRISK_MINUTES"), FWDayLocalized("TOTAL_ACTIVE_TIME")});
  addChartLabelWithUnit(FWDayLocalized("MIN"));
  chart_ = std::make_shared<platform::fitnessui::FIUIChartView>(platform::fitnessui::FIUIChartView::Kind::Exercise);
  chart_->setAccessibilityIdentifier("day.chart.Exercise.bars");
  addChart(chart_);
}

void ExerciseChartDetailCell::setBriskMinutes(double minutes, double goal, double percent) {
  // The plural follows the current count, not the goal: 1 of 30 reads 1/30 minute.
  const long c = std::isfinite(minutes) ? std::lround(minutes) : 0;
  const long g = std::isfinite(goal) ? std::lround(goal) : 0;
  setSubtitle(goalProgress(c, g, FWDayLocalized(pluralKey("MINUTES", c))));
  setPercentageOfRingIcon(percent);
  setValueText(formatNumber(static_cast<double>(c), 1) + " " + FWDayLocalized("MIN"), 0);
}

void ExerciseChartDetailCell::setActiveMinutes(std::int64_t minutes) {
  if (minutes < 0) minutes = 0;
  // 125 minutes read 2 HR 5 MIN and 45 read 45 MIN; a full hour keeps its 0 MIN.
  const std::int64_t hours = minutes / 60, rest = minutes % 60;
  std::string text;
  if (hours > 0) text = std::to_string(hours) + " " + FWDayLocalized("HR") + " ";
  text += std::to_string(rest) + " " + FWDayLocalized("MIN");
  setValueText(text, 1);
}

void ExerciseChartDetailCell::setChartData(const std::vector<platform::health::FIUIQuantityInfo>& values,
                                           const std::vector<FWActivityChartWorkout>& workouts) {
  FWQuantityChartPoints points = FWQuantityChartPointsForDay(date(), dayEnd(), values, workouts);
  chart_->setValues(std::move(points.primary));
  chart_->setSecondaryValues(std::move(points.secondary), std::move(points.labels));
  if (points.maximum > 0) setChartLabelText(formatNumber(points.maximum, 1) + FWDayLocalized("MIN"));
}

// ---- Stand

StandChartDetailCell::StandChartDetailCell(double dayStart, double dayEnd, bool wheelchairUser) : ChartDetailCell(dayStart, dayEnd, 2) {
  chart_ = std::make_shared<platform::fitnessui::FIUIChartView>(platform::fitnessui::FIUIChartView::Kind::Stand);
  chart_->setAccessibilityIdentifier("day.chart.Stand.bars");
  addChart(chart_);
  setWheelchairUser(wheelchairUser);
}

// Goes through setTitle and so puts both values back to a dash; setActive and setTotalIdleHours
// have to follow a change.
void StandChartDetailCell::setWheelchairUser(bool wheelchairUser) {
  const std::string suffix = wheelchairUser ? "_WHEELCHAIR" : "";
  setTitle(FWDayLocalized("STAND" + suffix), {FWDayLocalized("HOURS_STOOD" + suffix), FWDayLocalized("IDLE_HOURS")});
}

void StandChartDetailCell::setActive(double hours, double goal, double percent) {
  const long c = std::isfinite(hours) ? std::lround(hours) : 0;
  const long g = std::isfinite(goal) ? std::lround(goal) : 0;
  setSubtitle(goalProgress(c, g, FWDayLocalized(pluralKey("HOURS", c))));
  setPercentageOfRingIcon(percent);
  setValueText(formatNumber(static_cast<double>(c), 1), 0);
}

void StandChartDetailCell::setTotalIdleHours(std::int64_t idle, const std::vector<int>& stand) {
  setValueText(formatNumber(static_cast<double>(std::max<std::int64_t>(0, idle)), 1), 1);
  std::vector<double> stood;
  for (int s : stand) stood.push_back(s > 0 ? 1 : 0);
  chart_->setValues(std::move(stood));
}

// Runs after the base, which has set the chart's left edge: in a 375-point cell with that edge at
// 13.5 the width becomes 375 - 27 + 6 = 354 instead of 348. Right to left the edge lies past page
// one, at 388.5, and the same sum would fall below 0, so the base's frame stays.
void StandChartDetailCell::layoutSubviews() {
  ChartDetailCell::layoutSubviews();
  if (isRightToLeft()) return;
  // The hour bars run wider than the quantity charts' quarter hours.
  ui::CGRect f = chart_->frame();
  f.size.width = std::max(0.0, bounds().width() - 2 * f.origin.x + 6);
  chart_->setFrame(f);
}

}  // namespace fitness

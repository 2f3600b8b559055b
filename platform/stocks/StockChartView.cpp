/*
 * Shows one stock's price series with a row of interval buttons, and a status line while there is
 * nothing to show. A new stock or interval goes through reloadData to the updater, whose
 * completion tells the delegate and asks for layout. layoutSubviews then picks the status text and
 * drawRect turns the updater's series into a chart, both reading the same chart data rather than a
 * copy. The display mode changes through prepare, animate and finish steps that share the noted
 * target mode.
 */
#include "platform/stocks/StockChartView.h"

#include <algorithm>
#include <cmath>

#include "platform/charts/Renderer.h"
#include "platform/charts/Ticks.h"
#include "platform/stocks/Formatting.h"

namespace platform::stocks {

namespace ui = platform::ui;
namespace charts = platform::charts;

namespace {
// A mantissa of 18732 with scale 2 gives 187.32. Text that does not parse counts as 0, which keeps
// the number of points, and so their horizontal places, unchanged. The double serves drawing only.
double valueOf(const std::string& text) {
  auto d = DecimalNumber::parse(text);
  if (!d) return 0;
  return static_cast<double>(d->mantissa) / std::pow(10.0, d->scale);
}
// Shared by layout and drawing, so that the plot starts below the buttons.
constexpr double kButtonsHeight = 30;
}  // namespace

// The preferred interval is clamped into the valid range, so 12 becomes 8 and -1 becomes 0.
// Nothing is loaded until a stock is set. The delegate is held as a plain pointer and must outlive
// the view or be replaced through setDelegate.
StockChartView::StockChartView(StockChartDisplayMode mode, int preferredInterval, StockChartViewDelegate* delegate)
    : mode_(mode), interval_(std::clamp(preferredInterval, 0, kChartIntervalCount - 1)), delegate_(delegate) {
  setBackgroundColor(ui::UIColor::clearColor());
  setOpaque(false);
  setAccessibilityIdentifier("chart");
  tapArea_ = std::make_shared<ui::UIView>();
  tapArea_->setAccessibilityIdentifier("chart-area");
  tapArea_->setBackgroundColor(ui::UIColor::clearColor());
  tapArea_->setOpaque(false);
  // The handler is looked up at the time of the tap, so onChartTapped may be set or changed after
  // construction.
  auto tap = std::make_shared<ui::UITapGestureRecognizer>([this](ui::UIGestureRecognizer&) {
    if (onChartTapped) onChartTapped();
  });
  tapArea_->addGestureRecognizer(tap);
  addSubview(tapArea_);
  for (int i = 0; i < kChartIntervalCount; ++i) {
    auto button = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
    button->setTitle(chartIntervalLabel(i), ui::UIControlStateNormal);
    button->setTitleColor(ui::UIColor::colorWithWhite(0.7), ui::UIControlStateNormal);
    button->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateSelected);
    button->titleLabel().setFont(ui::UIFont::systemFontOfSize(13, ui::UIFontWeight::Medium));
    button->setAccessibilityIdentifier(std::string("interval:") + chartIntervalLabel(i));
    button->addTarget(this, [this, i](ui::UIControl&) { intervalTapped(i); }, ui::UIControlEventTouchUpInside);
    button->setSelected(i == interval_);
    buttons_.push_back(button);
    addSubview(button);
  }
  status_ = std::make_shared<ui::UILabel>();
  status_->setTextColor(ui::UIColor::colorWithWhite(0.7));
  status_->setFont(ui::UIFont::systemFontOfSize(14));
  status_->setTextAlignment(ui::NSTextAlignment::Center);
  addSubview(status_);
}

// Stocks are compared by identity. The old series is dropped before the load so that it cannot
// pass for the new stock's data; a null stock only clears and lays out.
void StockChartView::setStock(StockPtr stock) {
  if (stock == stock_) return;
  stock_ = std::move(stock);
  updater_.clear();
  reloadData();
}

void StockChartView::reloadData() {
  if (!stock_) {
    setNeedsLayout();
    return;
  }
  // The completion may come after the view is gone, for the updater answers a pending update when
  // it is destroyed. The weak pointer is therefore tested before anything is reached through this.
  // It also means the view must be owned by a shared_ptr, or the completion would do nothing.
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  const int interval = interval_;
  updater_.updateChartForStock(stock_, interval, [weak, this](bool) {
    if (weak.expired()) return;
    if (delegate_) delegate_->stockChartViewNeedsLoadingStatusUpdated(*this);
    // Told once in the view's life, after a failed load as well. Without a delegate the flag stays
    // unset, so one set later still hears it after the next load.
    if (!initialLoadTold_ && delegate_) {
      initialLoadTold_ = true;
      delegate_->stockChartViewFinishedInitialLoad(*this);
    }
    setNeedsLayout();
  });
  // Laid out at once too, so that the loading text appears while the request is under way.
  setNeedsLayout();
}

void StockChartView::reloadDataIfStale() {
  // A load under way brings the data in hand.
  if (updater_.isLoading()) return;
  const auto& data = updater_.chartData();
  if (!data || data->interval != interval_ || data->symbol != (stock_ ? stock_->symbol() : "") ||
      data->isExpired(Date::now().unixTime())) {
    reloadData();
  }
}

void StockChartView::clearData() {
  updater_.clear();
  setNeedsLayout();
}

void StockChartView::resetLocale() {
  setNeedsLayout();
  setNeedsDisplay();
}

// Every button is set again, which leaves exactly one selected. A value out of range or equal to
// the current one starts no load.
void StockChartView::setSelectedInterval(int interval) {
  if (interval < 0 || interval >= kChartIntervalCount || interval == interval_) return;
  interval_ = interval;
  for (int i = 0; i < kChartIntervalCount; ++i) buttons_[static_cast<std::size_t>(i)]->setSelected(i == interval_);
  reloadData();
}

void StockChartView::intervalTapped(int interval) {
  // Tested here as well as in setSelectedInterval, because otherwise a second tap on the selected
  // button would still tell the delegate of a change.
  if (interval == interval_) return;
  setSelectedInterval(interval);
  if (delegate_) delegate_->stockChartViewChartIntervalDidChange(*this, interval);
}

void StockChartView::setDisplayMode(StockChartDisplayMode mode) {
  mode_ = mode;
  setNeedsLayout();
}

void StockChartView::addDisplayMode(StockChartDisplayMode mode) {
  if (std::find(knownModes_.begin(), knownModes_.end(), mode) == knownModes_.end()) knownModes_.push_back(mode);
}

// A mode that was not added first is ignored, and the later steps then find no target and do
// nothing.
void StockChartView::prepareForTransitionToDisplayMode(StockChartDisplayMode mode) {
  if (std::find(knownModes_.begin(), knownModes_.end(), mode) == knownModes_.end()) return;
  transitionMode_ = mode;
}

void StockChartView::animateTransitionToDisplayMode(StockChartDisplayMode mode) {
  // An empty optional is unequal to every mode, so this also stops a step that was never prepared.
  if (transitionMode_ != mode) return;
  mode_ = mode;
  setNeedsLayout();
  // The layout is forced here so that the new frames are set inside the caller's animation, not in
  // a later pass outside it.
  layoutIfNeeded();
}

void StockChartView::didTransitionToDisplayMode(StockChartDisplayMode mode) {
  if (transitionMode_ != mode) return;
  // Clearing the target ends the transition: a second call for the same mode returns above.
  transitionMode_.reset();
  mode_ = mode;
  setNeedsLayout();
  setNeedsDisplay();
  if (stock_) reloadDataIfStale();
}

void StockChartView::layoutSubviews() {
  UIView::layoutSubviews();
  const double w = bounds().width(), h = bounds().height();
  // Eight points stay free at each side. At a width of 376 each button is 40 wide, the first at 8
  // and the last ending at 368.
  const double bw = (w - 16) / kChartIntervalCount;
  for (int i = 0; i < kChartIntervalCount; ++i) {
    buttons_[static_cast<std::size_t>(i)]->setFrame({8 + i * bw, 0, bw, kButtonsHeight});
  }
  tapArea_->setFrame({0, kButtonsHeight, w, std::max(0.0, h - kButtonsHeight)});
  const auto& data = updater_.chartData();
  // Data of another stock or interval do not count as shown, so the loading text appears even
  // while an older series is still held.
  const bool shows = data && stock_ && data->symbol == stock_->symbol() && data->interval == interval_;
  std::string text;
  if (!stock_) text = "";
  else if (updater_.isLoading() && !shows) text = "Loading chart…";
  else if (!shows) text = updater_.hadError() ? "Chart unavailable" : "";
  status_->setText(text);
  status_->setHidden(text.empty());
  status_->setFrame({0, h / 2 - 10, w, 20});
}

// Describes the series in hand, not the selected button: for example "AAPL 1D 78 points".
std::string StockChartView::visibleText() const {
  const auto& data = updater_.chartData();
  if (!data) return "";
  return data->symbol + " " + chartIntervalLabel(data->interval) + " " + std::to_string(data->values.size()) + " points";
}

void StockChartView::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  UIView::drawRect(ctx, rect);
  const auto& data = updater_.chartData();
  const double w = bounds().width(), h = bounds().height();
  charts::Chart chart;
  if (drawsBottomLine_) chart.add(charts::Rule{{16, h - 0.5, w - 32, 0.5}, ui::UIColor::colorWithWhite(0.8)});
  // Two values are the least that span the horizontal scale, which runs from 0 to the last index.
  // The interval is not compared here, so a held series of the former interval can still be drawn
  // while the new one loads.
  if (data && data->values.size() >= 2 && stock_ && data->symbol == stock_->symbol()) {
    std::vector<double> prices;
    for (const auto& text : data->values) prices.push_back(valueOf(text));
    // Both are iterators into prices, which must not change from here on.
    const auto [lo, hi] = std::minmax_element(prices.begin(), prices.end());
    const double top = kButtonsHeight + 10, bottom = h - 20, left = 16, right = w - 16;
    charts::Axis grid{.orientation = charts::AxisOrientation::Vertical};
    for (double y : charts::evenTicks(top, bottom, 4)) grid.ticks.push_back({.position = y});
    grid.grid = charts::GridLines{.from = left,
                                  .to = right,
                                  .color = ui::UIColor::colorWithWhite(1, 0.15),
                                  .thickness = 0.5,
                                  .drawing = charts::GridDrawing::Stroked};
    chart.add(std::move(grid));
    // The series in green when the price rose over the interval, red when it fell, filled below.
    const ui::UIColor color = prices.back() >= prices.front() ? ui::UIColor::systemGreenColor() : ui::UIColor::systemRedColor();
    const double last = static_cast<double>(prices.size() - 1);
    // Each scale takes a start and a length. The vertical length is negative because y grows
    // downwards: at a height of 200 the lowest price lies at 180 and the highest at 40.
    chart.add(charts::LineSeries{.values = charts::Values(prices.begin(), prices.end()),
                                 .x = charts::LinearScale(0, last, left, right - left),
                                 .y = charts::LinearScale(*lo, *hi, bottom, -(bottom - top)),
                                 .color = color,
                                 .width = 2,
                                 .area = charts::LineSeries::Area{bottom, color.colorWithAlphaComponent(0.2)}});
  }
  charts::render(ctx, chart);
}

}  // namespace platform::stocks

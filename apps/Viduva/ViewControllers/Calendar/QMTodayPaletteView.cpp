/*
 * Lays out the band under the Today tab's navigation bar: seven weekday letters, the week strip
 * and a centred date label, stacked from top to bottom. The header builds and measures its labels
 * once, in its constructor, and later layouts only move them. The palette asks the header and the
 * strip for their heights and places the next view below them, while its own preferred height
 * depends on whether it is expanded.
 */
#include "apps/Viduva/ViewControllers/Calendar/QMTodayPaletteView.h"

#include <algorithm>
#include <cmath>

namespace viduva {

namespace ui = platform::ui;

namespace {
// Sunday first, as the week strip and the month grid lay their weeks.
const char* const kVeryShortWeekdays[] = {"S", "M", "T", "W", "T", "F", "S"};
// Weekdays count from 1 for Sunday here, as isWeekend takes them, while the array of letters
// counts from 0; hence the - 1 and + 1 in the constructor.
constexpr int kFirstWeekday = 1;
bool isWeekend(int weekday) { return weekday == 1 || weekday == 7; }
const ui::UIColor kWeekendColor = ui::UIColor::colorWithWhite(0.64, 1);
// Rounds to the nearest half point: 10.3 doubles to 20.6, rounds to 21 and gives 10.5.
double roundToScale(double v) { return std::round(v * 2) / 2; }
}  // namespace

QMWeekdayHeaderPaletteView::QMWeekdayHeaderPaletteView(ui::CGRect frame, bool shouldSupportRTL) : ui::UIView(frame) {
  for (int k = 0; k < 7; ++k) {
    const int index = (kFirstWeekday - 1 + k) % 7;
    auto label = std::make_shared<ui::UILabel>();
    label->setText(kVeryShortWeekdays[index]);
    label->setTextColor(isWeekend(index + 1) ? kWeekendColor : ui::UIColor::blackColor());
    label->setFont(weekdayFont());
    // Measured here because layoutSubviews reuses the label's frame size and does not measure
    // again.
    label->sizeToFit();
    // The vector runs from left to right on screen in both directions, so layoutSubviews and
    // description need no case for right-to-left: there Sunday, made first, ends up last.
    if (shouldSupportRTL) weekdayLabels_.insert(weekdayLabels_.begin(), label);
    else weekdayLabels_.push_back(label);
    addSubview(label);
  }
}

ui::UIFont QMWeekdayHeaderPaletteView::weekdayFont() { return ui::UIFont::systemFontOfSize(10); }

double QMWeekdayHeaderPaletteView::preferredHeight() {
  // The font's leading, never under 17 points.
  return std::max(17.0, roundToScale(weekdayFont().lineHeight()));
}

void QMWeekdayHeaderPaletteView::layoutSubviews() {
  const double width = bounds().size.width, height = bounds().size.height;
  // At a width of 375 a column is (375 - 10) / 7, about 52.14 points, and the first letter is
  // centred near 5 + 26.07 = 31.07.
  const double column = (width - 2 * kSideMargin) / 7;
  for (std::size_t i = 0; i < weekdayLabels_.size(); ++i) {
    auto& label = *weekdayLabels_[i];
    const ui::CGSize size = label.frame().size;
    const double x = roundToScale(column / 2 + static_cast<double>(i) * column + kSideMargin - size.width / 2);
    label.setFrame({{x, height - size.height - 3}, size});
  }
}

std::string QMWeekdayHeaderPaletteView::description() const {
  std::string out;
  for (const auto& label : weekdayLabels_) out += (out.empty() ? "" : " ") + label->text();
  return out;
}

QMTodayPaletteView::QMTodayPaletteView(double currentDate, platform::healthui::SMDateCache& dateCache, bool shouldSupportRTL)
    : header_(std::make_shared<QMWeekdayHeaderPaletteView>(ui::CGRect{}, shouldSupportRTL)),
      strip_(QMTodayPaletteScrollView::create(currentDate, dateCache)),
      dateLabel_(std::make_shared<ui::UILabel>()) {
  header_->setAccessibilityIdentifier("today-weekday-header");
  addSubview(header_);
  strip_->setClipsToBounds(false);
  addSubview(strip_);
  dateLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  dateLabel_->setFont(ui::UIFont::systemFontOfSize(16));
  addSubview(dateLabel_);
}

double QMTodayPaletteView::preferredHeight(bool expanded) {
  return QMWeekdayHeaderPaletteView::preferredHeight() + (expanded ? QMTodayPaletteScrollView::preferredHeight() + kDateBandHeight : 0);
}

// Lays out the strip and the date label whether expanded or not; collapsing changes the preferred
// height alone.
void QMTodayPaletteView::layoutSubviews() {
  const double width = bounds().size.width;
  const double headerHeight = header_->sizeThatFits({width, 1e9}).height;
  header_->setFrame({{0, 0}, {width, headerHeight}});
  const double stripHeight = strip_->sizeThatFits({width, 1e9}).height;
  strip_->setFrame({{0, headerHeight}, {width, stripHeight}});
  const double h = std::min(kDateBandHeight, dateLabel_->sizeThatFits({width, kDateBandHeight}).height);
  const double band = headerHeight + stripHeight;
  // Centres the label in the date band on a whole point: with the band starting at 52 and a label
  // 19.5 high, 52 + 18 - 9.75 = 60.25 becomes 60.
  dateLabel_->setFrame({{0, std::floor(static_cast<float>(band + kDateBandHeight / 2 - h / 2))}, {width, h}});
}

}  // namespace viduva

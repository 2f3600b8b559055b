/*
 * Lays out one week of a month calendar and splits the row where a month begins: the old month's
 * days keep the upper line, while the title and the new month's days go below. A new week start
 * passes through the base class, then adjusts the border and drops the former week's accessory
 * views. The next layout places title, divider, cells and border from the index of the 1st, and
 * accessory views are built on request from the resulting cell frames.
 */
#include "apps/Viduva/ViewControllers/Calendar/QMMonthWeekView.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/ui/Application.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMCalendar;
using platform::healthui::SMCalendarDayCell;

namespace {

// One device pixel in points; the lower bound of 1 on the scale keeps a zero scale from dividing
// by zero.
double pixel() { return 1.0 / std::max(1.0, ui::UIScreen::mainScreen().scale()); }
double roundToPixel(double v) { return std::round(v / pixel()) * pixel(); }

const ui::UIColor& hairlineColor() {
  static const ui::UIColor colour = ui::UIColor::colorWithWhite(0.85);
  return colour;
}

}  // namespace

// ---- the month title

QMMonthTitleView::QMMonthTitleView() {
  label_ = std::make_shared<ui::UILabel>();
  label_->setTextAlignment(ui::NSTextAlignment::Center);
  // The body style's growth stops at the accessibility sizes' first step.
  label_->setFont(ui::UIFont::boldSystemFontOfSize(
      std::min(20.0 * ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body).pointSize() / 17.0, 28.0)));
  divider_ = std::make_shared<ui::UIView>();
  divider_->setBackgroundColor(hairlineColor());
  addSubview(label_);
  addSubview(divider_);
}

// Takes Unix seconds and reads them in the local time zone, so the same instant can name different
// months in different zones.
void QMMonthTitleView::setDate(double date) {
  const std::time_t t = static_cast<std::time_t>(date);
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%b", &tm);
  label_->setText(name);
  // layoutSubviews never frames the label, so it has to get its size here.
  label_->sizeToFit();
  setNeedsLayout();
}

void QMMonthTitleView::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  label_->setTextColor(highlighted ? ui::UIColor::systemRedColor() : ui::UIColor::blackColor());
}

ui::CGSize QMMonthTitleView::sizeThatFits(ui::CGSize size) const {
  const ui::CGSize label = label_->sizeThatFits(size);
  return {label.width, label.height + topPadding + bottomPadding};
}

void QMMonthTitleView::layoutSubviews() {
  // The label keeps its place at the top left; only the divider follows the row's layout.
  divider_->setFrame({dividerOriginX, bounds().height() - pixel(), dividerWidth, pixel()});
}

// ---- the week row

QMMonthWeekView::QMMonthWeekView(platform::healthui::SMDateCache& dateCache, bool displaysMonthTitle, bool displaysTopBorderLine)
    : SMCalendarWeekView(dateCache), displaysMonthTitle_(displaysMonthTitle), displaysTopBorderLine_(displaysTopBorderLine) {
  setBackgroundColor(ui::UIColor::colorWithWhite(0.97));
  leadingMargin = 5;
  dateTopMargin = 2;
  dateBottomMargin = 18;
  monthTitleTopMargin = 2;
  monthTitleBottomMargin = 2;
  dateDiameter = 35;
  if (displaysTopBorderLine_) {
    border_ = std::make_shared<ui::UIView>();
    border_->setBackgroundColor(hairlineColor());
    addSubview(border_);
  }
}

bool QMMonthWeekView::containsMonthTitle() const { return displaysMonthTitle_ && SMCalendarWeekView::containsMonthTitle(); }

// The base call comes first because indexOfFirstDayOfMonth must answer for the new week.
void QMMonthWeekView::setMonthWeekStart(double date) {
  SMCalendarWeekView::setMonthWeekStart(date);
  if (border_) {
    const long first = indexOfFirstDayOfMonth();
    border_->setHidden(first == (isRTL() ? 6 : 0));
  }
  clearAccessoryViews();
}

SMCalendarDayCell* QMMonthWeekView::cellMatchingDate(double date) const {
  if (!containsDate(date)) return nullptr;
  // Adding 7 before the remainder keeps the offset from going negative: a weekday number one below
  // the week start's gives -1 + 7 = 6, the last day. Right to left, that day is cell 0.
  const long position = (SMCalendar::weekday(date) - SMCalendar::weekday(weekStart()) + 7) % 7;
  return cells()[static_cast<std::size_t>(isRTL() ? 6 - position : position)].get();
}

void QMMonthWeekView::setTitleHighlighted(bool highlighted) {
  if (auto* title = dynamic_cast<QMMonthTitleView*>(monthTitleView()); title && containsMonthTitle()) title->setHighlighted(highlighted);
}

const std::vector<std::shared_ptr<QMMonthWeekViewAccessoryView>>& QMMonthWeekView::accessoryViews() {
  if (accessories_.empty()) {
    // The frames below are copied from the cells, so a pending layout has to run first. A cell 35
    // points wide gets a centred square of 17.5 that begins 2 points above the cell's bottom edge.
    layoutIfNeeded();
    for (const auto& cell : cells()) {
      auto accessory = std::make_shared<QMMonthWeekViewAccessoryView>();
      const auto c = cell->frame();
      const double side = c.width() / 2;
      accessory->setFrame({c.midX() - side / 2, c.maxY() - 2, side, side});
      addSubview(accessory);
      accessories_.push_back(accessory);
    }
  }
  return accessories_;
}

void QMMonthWeekView::clearAccessoryViews() {
  // Cleared along with the views, so that an owner checking the flag fetches again for the new
  // week.
  accessoryContentsFetched = false;
  for (const auto& a : accessories_) a->removeFromSuperview();
  accessories_.clear();
}

void QMMonthWeekView::layoutSubviews() {
  SMCalendarWeekView::layoutSubviews();
  const double width = bounds().width();
  const double column = (width - 2 * leadingMargin) / 7;
  const bool rtl = isRTL();
  auto* title = dynamic_cast<QMMonthTitleView*>(monthTitleView());
  const bool titled = containsMonthTitle() && title;
  const long first = titled ? indexOfFirstDayOfMonth() : -1;
  // Whether the month begins at the row's first cell in reading order.
  const bool beginsRow = first == (rtl ? 6 : 0);
  double titleHeight = 0;
  if (titled) {
    const ui::CGSize fits = title->sizeThatFits(bounds().size);
    titleHeight = fits.height;
    const double w = fits.width;
    // Centres the title on the 1st's column. With width 375, margin 5 and first 3, a column is
    // 52.14 and its centre 187.5, so a title 30 wide starts at 172.5. The two checks below keep a
    // wide title inside the row at the outer columns.
    double x = roundToPixel(leadingMargin + column * static_cast<double>(first) + column / 2 - w / 2);
    if (x < 0) x = leadingMargin;
    if (x + w > width) x = width - w - leadingMargin;
    double y = dateTopMargin + monthTitleTopMargin;
    // Old days share the row, so the title drops below their line: 2 + 2 + 18 + 35 = 57 instead of
    // 4.
    if (!beginsRow) y += dateBottomMargin + dateDiameter;
    title->setFrame({x, y, width, titleHeight});
    // The divider is placed in the title's coordinates, so -x brings it back to the row's left
    // edge. Right to left it ends after the 1st's column; left to right the extra column in its
    // width carries it to the row's right edge.
    title->dividerOriginX = rtl ? -x : -17;
    title->dividerWidth = rtl ? leadingMargin + column * static_cast<double>(first + 1) : column * static_cast<double>(7 + 1 - first);
    title->setNeedsLayout();
  }
  for (std::size_t i = 0; i < cells().size(); ++i) {
    const auto& cell = cells()[i];
    const long index = static_cast<long>(i);
    const double d = cell->dayDiameter();
    const double x = roundToPixel(leadingMargin + column * static_cast<double>(index) + column / 2 - dateDiameter / 2);
    double y = dateTopMargin;
    const double belowTitle = dateTopMargin + titleHeight + monthTitleTopMargin + monthTitleBottomMargin;
    // With a title 41 high, belowTitle is 47. If the 1st opens the row, all seven days go to 49;
    // otherwise the 1st and the days after it in reading order go to 102 for a diameter of 35, and
    // the earlier ones stay at 2.
    if (titled && beginsRow) y = belowTitle + dateTopMargin;
    else if (titled && (rtl ? index <= first : index >= first)) y = belowTitle + d + dateTopMargin + dateBottomMargin;
    cell->setFrame({x, y, d, d});
  }
  if (border_) border_->setFrame(frameForTopBorderLine(first));
}

// Covers only the old month's days when the 1st falls inside the row, since the title's divider
// marks off the new ones. For width 375 and first 3 the line is 161.4 long, from 0 left to right
// and from 213.6 right to left, where it ends at 375. A negative index means no title and gives
// the full width.
ui::CGRect QMMonthWeekView::frameForTopBorderLine(long first) const {
  const double width = bounds().width(), column = (width - 2 * leadingMargin) / 7;
  if (first < 0) return {0, 0, width, pixel()};
  if (isRTL() && first != 6) {
    return {leadingMargin + column * static_cast<double>(first + 1), 0, leadingMargin + column * static_cast<double>(6 - first),
            pixel()};
  }
  if (!isRTL() && first >= 1) return {0, 0, leadingMargin + column * static_cast<double>(first), pixel()};
  return {0, 0, width, pixel()};
}

}  // namespace viduva

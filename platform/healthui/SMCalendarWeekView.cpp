/*
 * Draws a row of seven days and reports a tap on one of them. setMonthWeekStart does the building:
 * its first call makes the cells and later calls give the same cells new dates, so until it has
 * run the row has no cells and contains no date. The first of the month is found from the dates
 * the cells hold. A tap travels from the cell's onTap through the virtual selectedCalendarDay,
 * where a subclass can step in, to the weakly held delegate.
 */
#include "platform/healthui/SMCalendarWeekView.h"

#include "platform/base/Value.h"
#include "platform/ui/Application.h"
#include "platform/ui/Graphics.h"

namespace platform::healthui {

SMCalendarDayCell::SMCalendarDayCell() { setBackgroundColor(ui::UIColor::clearColor()); }

void SMCalendarDayCell::setDate(double date) {
  date_ = date;
  setNeedsDisplay();
}

void SMCalendarDayCell::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  setNeedsDisplay();
}

void SMCalendarDayCell::touchesEnded(const ui::UITouch&) {
  if (onTap) onTap(*this);
}

std::string SMCalendarDayCell::visibleText() const { return std::to_string(SMCalendar::dayOfMonth(date_)); }

void SMCalendarDayCell::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  // The circle is the largest that fits, centred: a rect 50 wide and 35 high gives a side of 35, a
  // margin of 7.5 on the left and a font size of 17.5.
  const double side = std::min(rect.width(), rect.height());
  const ui::CGRect circle{rect.midX() - side / 2, rect.midY() - side / 2, side, side};
  const bool today = SMCalendar::startOfDay(date_) == SMCalendar::startOfDay(Date::now().unixTime());
  if (selected_) {
    ctx.setFillColor(today ? ui::UIColor::systemRedColor() : ui::UIColor::blackColor());
    ctx.fillEllipseInRect(circle);
  }
  ui::TextLayoutParams p;
  p.text = ui::NSAttributedString(visibleText());
  p.font = ui::UIFont::systemFontOfSize(side * 0.5);
  p.color = selected_ ? ui::UIColor::whiteColor() : today ? ui::UIColor::systemRedColor() : ui::UIColor::blackColor();
  p.alignment = ui::NSTextAlignment::Center;
  p.width = circle.width();
  p.numberOfLines = 1;
  const ui::TextMetrics m = ui::measureText(p);
  ui::drawText(ctx.cairo(), p, {circle.minX(), circle.midY() - m.size.height / 2});
}

SMCalendarWeekView::SMCalendarWeekView(SMDateCache& dateCache) : dateCache_(dateCache) {}

bool SMCalendarWeekView::isRTL() const {
  return supportsRTL() &&
         ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
}

void SMCalendarWeekView::setMonthWeekStart(double date) {
  weekStart_ = SMCalendar::startOfDay(date);
  // Made here rather than in the constructor, where a call to the virtual makeCell would not reach
  // a subclass's override.
  if (cells_.empty()) {
    for (int i = 0; i < 7; ++i) {
      auto cell = makeCell();
      cell->setDayDiameter(dateDiameter);
      cell->onTap = [this](SMCalendarDayCell& c) { selectedCalendarDay(c); };
      addSubview(cell);
      cells_.push_back(cell);
    }
  }
  for (int i = 0; i < 7; ++i) {
    // cells_ is in visual order, so right to left the week's first day goes to cell 6 and its last
    // to cell 0.
    const int visual = isRTL() ? 6 - i : i;
    cells_[static_cast<std::size_t>(visual)]->setDate(SMCalendar::addDays(weekStart_, i));
  }
  // Must follow the dating of the cells, because the base containsMonthTitle looks for the 1st
  // among their dates.
  if (containsMonthTitle()) {
    if (!title_) {
      title_ = makeMonthTitle();
      if (title_) addSubview(title_);
    }
    if (title_) {
      title_->setHidden(false);
      title_->setDate(cells_[static_cast<std::size_t>(indexOfFirstDayOfMonth())]->date());
    }
  } else if (title_) {
    title_->setHidden(true);
  }
  setNeedsLayout();
}

bool SMCalendarWeekView::containsDate(double date) const {
  const double day = SMCalendar::startOfDay(date);
  return !cells_.empty() && day >= weekStart_ && day < nextWeekStart();
}

long SMCalendarWeekView::indexOfFirstDayOfMonth() const {
  // Seven consecutive days hold at most one 1st, so the first match is the answer.
  for (std::size_t i = 0; i < cells_.size(); ++i)
    if (SMCalendar::dayOfMonth(cells_[i]->date()) == 1) return static_cast<long>(i);
  return -1;
}

void SMCalendarWeekView::selectedCalendarDay(SMCalendarDayCell& cell) {
  if (auto d = delegate.lock()) d->weekCellSelected(*this, cell);
}

}  // namespace platform::healthui

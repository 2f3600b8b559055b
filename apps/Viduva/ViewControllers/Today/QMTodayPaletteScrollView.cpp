/*
 * Shows one week of days as the middle of three week rows laid side by side, each as wide as the
 * strip. loadWeeks builds the rows around currentDate_, and layoutSubviews and
 * centerOnCurrentWeekView keep the middle one in view. Once a swipe has come to rest,
 * reloadWeeksIfNeeded rotates the rows, gives the freed one a new week and ends in
 * weekCellSelected, where the day is stored and the delegate told. Objects come from create, as
 * the rows need a shared owner.
 */
#include "apps/Viduva/ViewControllers/Today/QMTodayPaletteScrollView.h"

#include <algorithm>

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMCalendar;
using platform::healthui::SMCalendarDayCell;
using platform::healthui::SMCalendarWeekView;

namespace {

// The first day (Sunday) of the week holding `date`.
double paletteWeekStartOf(double date) {
  const double day = SMCalendar::startOfDay(date);
  // Weekdays count from 1 for Sunday, so a Wednesday (4) goes back 1 - 4 = -3 days and a Sunday
  // (1) stays where it is.
  return SMCalendar::addDays(day, 1 - SMCalendar::weekday(day));
}

}  // namespace

std::shared_ptr<QMTodayPaletteScrollView> QMTodayPaletteScrollView::create(double currentDate, platform::healthui::SMDateCache& dateCache) {
  // The rows are made after construction because makeWeek calls shared_from_this, which has no
  // owner to return inside the constructor.
  auto palette = std::make_shared<QMTodayPaletteScrollView>(currentDate, dateCache);
  palette->loadWeeks();
  return palette;
}

QMTodayPaletteScrollView::QMTodayPaletteScrollView(double currentDate, platform::healthui::SMDateCache& dateCache)
    : dateCache_(dateCache), currentDate_(SMCalendar::startOfDay(currentDate)) {
  pagingEnabled = true;
  showsHorizontalScrollIndicator = false;
  bounces = false;
  setAccessibilityIdentifier("today-palette");
}

std::shared_ptr<QMMonthWeekView> QMTodayPaletteScrollView::makeWeek() {
  auto week = std::make_shared<QMMonthWeekView>(dateCache_, false, false);
  week->dateTopMargin = 5;
  // The strip is one line of days: they fit its height under their top margin.
  week->dateDiameter = preferredHeight() - week->dateTopMargin;
  week->setBackgroundColor(ui::UIColor::clearColor());
  week->delegate = std::dynamic_pointer_cast<platform::healthui::SMCalendarWeekViewDelegate>(shared_from_this());
  addSubview(week);
  return week;
}

void QMTodayPaletteScrollView::loadWeeks() {
  for (auto* old : {left_.get(), current_.get(), right_.get()})
    if (old) old->removeFromSuperview();
  // A raw pointer into the old rows, dropped before they are replaced; select would otherwise call
  // setSelected on a destroyed cell.
  selected_ = nullptr;
  left_ = makeWeek();
  current_ = makeWeek();
  right_ = makeWeek();
  current_->setMonthWeekStart(paletteWeekStartOf(currentDate_));
  const bool rtl = current_->isRTL();
  // Read right to left, later weeks lie on the left, so the two side rows swap their weeks.
  left_->setMonthWeekStart(rtl ? current_->nextWeekStart() : current_->previousWeekStart());
  right_->setMonthWeekStart(rtl ? current_->previousWeekStart() : current_->nextWeekStart());
  select(current_->cellMatchingDate(currentDate_));
  for (std::size_t i = 0; i < current_->cells().size(); ++i)
    current_->cells()[i]->setAccessibilityIdentifier("week-day-" + std::to_string(i));
  setNeedsLayout();
}

void QMTodayPaletteScrollView::setCurrentDate(double date) {
  currentDate_ = SMCalendar::startOfDay(date);
  loadWeeks();
  centerOnCurrentWeekView();
}

void QMTodayPaletteScrollView::select(SMCalendarDayCell* cell) {
  if (selected_) selected_->setSelected(false);
  selected_ = cell;
  if (selected_) selected_->setSelected(true);
}

void QMTodayPaletteScrollView::layoutSubviews() {
  UIScrollView::layoutSubviews();
  const double w = bounds().width(), h = current_ ? current_->preferredHeight() : preferredHeight();
  if (!current_) return;
  left_->setFrame({0, 0, w, h});
  current_->setFrame({w, 0, w, h});
  right_->setFrame({2 * w, 0, w, h});
  setContentSize({3 * w, bounds().height()});
}

void QMTodayPaletteScrollView::centerOnCurrentWeekView() {
  layoutIfNeeded();
  setContentOffset({bounds().width(), 0});
}

void QMTodayPaletteScrollView::setFrame(const ui::CGRect& frame) {
  // Compared before the base class stores the new frame. The rows are as wide as the strip, so
  // after a resize the old offset no longer points at the middle one.
  const bool resized = frame.size != this->frame().size;
  UIScrollView::setFrame(frame);
  if (resized) centerOnCurrentWeekView();
}

void QMTodayPaletteScrollView::reloadWeeksIfNeeded() {
  const double w = bounds().width(), x = contentOffset().x;
  const auto& cells = current_->cells();
  // The weekday position is noted before the rotation, since select(nullptr) below would lose it.
  long index = -1;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (cells[i].get() == selected_) index = static_cast<long>(i);
  const bool rtl = current_->isRTL();
  std::shared_ptr<QMMonthWeekView> reused;
  // With a width of 375, offset 0 is the left row, 750 the right one, and 375 the middle one,
  // which needs no rotation.
  if (x == 0) {
    if (right_->containsDate(currentDate_)) select(nullptr);
    reused = right_;
    right_ = current_;
    current_ = left_;
    left_ = reused;
    left_->setMonthWeekStart(rtl ? current_->nextWeekStart() : current_->previousWeekStart());
  } else if (x > w) {
    if (left_->containsDate(currentDate_)) select(nullptr);
    reused = left_;
    left_ = current_;
    current_ = right_;
    right_ = reused;
    right_->setMonthWeekStart(rtl ? current_->previousWeekStart() : current_->nextWeekStart());
  } else {
    return;
  }
  if (reused->containsDate(currentDate_)) select(reused->cellMatchingDate(currentDate_));
  // The ids follow the week in view, so a script's "week-day-3" is always what it sees.
  for (auto* week : {left_.get(), right_.get()})
    for (const auto& cell : week->cells()) cell->setAccessibilityIdentifier("");
  for (std::size_t i = 0; i < current_->cells().size(); ++i)
    current_->cells()[i]->setAccessibilityIdentifier("week-day-" + std::to_string(i));
  setNeedsLayout();
  centerOnCurrentWeekView();
  // Paging keeps the weekday: the same position of the new week is the chosen day.
  if (index < 0) index = 0;
  weekCellSelected(*current_, *current_->cells()[static_cast<std::size_t>(index)]);
}

void QMTodayPaletteScrollView::weekCellSelected(SMCalendarWeekView&, SMCalendarDayCell& cell) {
  select(&cell);
  // Stored before the delegate is told, so that a delegate comparing currentDate() with the new
  // day finds them equal and does not make the rows again while this cell is in use.
  currentDate_ = cell.date();
  if (auto d = paletteDelegate.lock()) d->todayPaletteScrollViewDidSelectDate(*this, currentDate_);
}

}  // namespace viduva

/*
 * Shows a calendar that scrolls without end on a fixed set of week rows. When the offset comes
 * near either end of the strip, the same rows are given new weeks around the one in the middle and
 * the offset is put back. The rows are placed at the first layout, which centres the starting
 * date; scroll callbacks before that are ignored. The selection is a plain pointer to a cell, and
 * as cells change their dates it is carried over by date. The delegate hears of the middle week
 * during scrolling and is asked for accessory views once it rests.
 */
#include "apps/Viduva/ViewControllers/Calendar/QMCalendarScrollViewController.h"

#include <cassert>
#include <cstdio>
#include <cmath>
#include <limits>

#include "platform/base/Value.h"
#include "platform/ui/Application.h"

namespace viduva {

namespace ui = platform::ui;
using platform::healthui::SMCalendar;
using platform::healthui::SMCalendarDayCell;
using platform::healthui::SMCalendarWeekView;

namespace {

constexpr double kSecondsInAWeek = 7 * 86'400.0;
constexpr std::size_t kNotFound = std::numeric_limits<std::size_t>::max();

// The first day (Sunday) of the week holding `date`.
double weekStartOf(double date) {
  const double day = SMCalendar::startOfDay(date);
  // weekday counts from 1 for Sunday, so a Wednesday, 4, goes back 3 days and a Sunday stays put.
  return SMCalendar::addDays(day, 1 - SMCalendar::weekday(day));
}

bool sameDay(double a, double b) { return SMCalendar::startOfDay(a) == SMCalendar::startOfDay(b); }

double now() { return platform::Date::now().unixTime(); }

}  // namespace

std::shared_ptr<QMCalendarScrollViewController> QMCalendarScrollViewController::create(double selectedDate) {
  auto controller = std::make_shared<QMCalendarScrollViewController>(selectedDate);
  // Registering needs a shared pointer to the controller, which does not exist yet inside the
  // constructor; a controller built without create is not registered here for day changes.
  controller->dateCache_.addObserver(std::static_pointer_cast<platform::healthui::SMDateCacheObserver>(controller));
  return controller;
}

QMCalendarScrollViewController::QMCalendarScrollViewController(double selectedDate) {
  if (std::isfinite(selectedDate)) initiallyCenteredDate_ = selectedDate;
  weekViews_.reserve(kNumberOfRows);
}

ui::UIScrollView& QMCalendarScrollViewController::scrollView() {
  auto* scroll = dynamic_cast<ui::UIScrollView*>(view().get());
  assert(scroll && "the calendar's view is its scroll view");
  return *scroll;
}

void QMCalendarScrollViewController::loadView() {
  auto scroll = std::make_shared<ui::UIScrollView>();
  scroll->setDelegate(std::dynamic_pointer_cast<ui::UIScrollViewDelegate>(shared_from_this()));
  scroll->bounces = false;
  scroll->showsVerticalScrollIndicator = false;
  scroll->showsHorizontalScrollIndicator = false;
  scroll->setContentInset({});
  scroll->setContentSize({});
  scroll->setBackgroundColor(ui::UIColor::colorWithWhite(0.97));
  scroll->setAccessibilityIdentifier("month-calendar");
  // The rows are added through scrollView(), so the view has to be set before createWeekViews
  // runs.
  setView(scroll);
  createWeekViews();
}

void QMCalendarScrollViewController::createWeekViews() {
  auto self = std::dynamic_pointer_cast<platform::healthui::SMCalendarWeekViewDelegate>(shared_from_this());
  for (std::size_t i = 0; i < kNumberOfRows; ++i) {
    auto row = std::make_shared<QMMonthWeekView>(dateCache_, true, true);
    row->delegate = self;
    scrollView().addSubview(row);
    weekViews_.push_back(row);
  }
}

// Does its work once, at layout time, as the row widths and the centring need the view's size. The
// flag is cleared last, so the offset set here does not make scrollViewDidScroll re-tile.
void QMCalendarScrollViewController::viewWillLayoutSubviews() {
  if (!needsInitialOffset_) return;
  const double centre = initiallyCenteredDate_.value_or(now());
  const ui::CGPoint offset = setWeekViewsToCenterDate(centre, false);
  scrollView().setContentSize({scrollView().bounds().width(), heightOfAllWeekCells()});
  scrollView().setContentOffset(offset, false);
  if (!selectedCell_) selectCellForDate(centre);
  needsInitialOffset_ = false;
}

void QMCalendarScrollViewController::viewDidAppear(bool animated) {
  ui::UIViewController::viewDidAppear(animated);
  updateVisibleAccessoryViews();
}

double QMCalendarScrollViewController::rowHeight(QMMonthWeekView& row) const {
  // A row that holds a month title stands taller: the new month's days drop below it.
  row.layoutIfNeeded();
  double bottom = row.preferredHeight();
  for (const auto& cell : row.cells()) bottom = std::max(bottom, cell->frame().maxY() + row.dateBottomMargin);
  return bottom;
}

double QMCalendarScrollViewController::heightOfAllWeekCells() const {
  double total = 0;
  for (const auto& row : weekViews_) total += row->frame().height();
  return total;
}

double QMCalendarScrollViewController::startDateToTileWeekViews(double date) const {
  // Puts the date's week just above the strip's middle: a strip of 20 rows would start 9 weeks
  // earlier, with the date in the tenth row.
  const int before = static_cast<int>(kNumberOfRows / 2) - 1;
  return weekStartOf(SMCalendar::addDays(date, -7 * before));
}

QMMonthWeekView* QMCalendarScrollViewController::weekForDate(double date) const {
  for (const auto& row : weekViews_)
    if (row->containsDate(date)) return row.get();
  return nullptr;
}

void QMCalendarScrollViewController::highlightTitleOfThisMonth() {
  // If no row holds the first of this month the pointer is null, matches no row, and every title
  // loses its highlight.
  QMMonthWeekView* titled = weekForDate(SMCalendar::startOfMonth(now()));
  for (const auto& row : weekViews_) row->setTitleHighlighted(row.get() == titled);
}

// Gives the rows new weeks around the date and returns the offset that centres it; the caller
// applies that offset. Without force, a date already in the centred week changes nothing and gives
// the present offset back.
ui::CGPoint QMCalendarScrollViewController::setWeekViewsToCenterDate(double date, bool force) {
  if (QMMonthWeekView* centred = currentlyCenteredVisibleWeek(); centred && !force && centred->containsDate(date))
    return scrollView().contentOffset();
  const double start = startDateToTileWeekViews(date);
  // Read before the loop, because the selected cell may show another date once its row has a new
  // week.
  const std::optional<double> selected = selectedCell_ ? std::optional<double>(selectedCell_->date()) : std::nullopt;
  SMCalendarDayCell* keep = nullptr;
  const double width = scrollView().bounds().width();
  double y = 0;
  for (std::size_t i = 0; i < weekViews_.size(); ++i) {
    QMMonthWeekView& row = *weekViews_[i];
    row.setMonthWeekStart(SMCalendar::addDays(start, 7 * static_cast<int>(i)));
    labelCells(row);
    // Re-tiling replaces the cells' dates, so the selection follows its date, not its cell.
    if (selected && row.containsDate(*selected)) keep = row.cellMatchingDate(*selected);
    // A provisional height of 1000 lets the row lay its cells out at the right width; rowHeight
    // then measures them and the true height replaces it.
    row.setFrame({0, y, width, 1000});
    row.setNeedsLayout();
    const double h = rowHeight(row);
    row.setFrame({0, y, width, h});
    y += h;
    row.setTitleHighlighted(false);
  }
  // A selected date that left the strip loses its selection, since its old cell now stands for
  // another day.
  if (selectedCell_ && selectedCell_ != keep) selectedCell_->setSelected(false);
  selectedCell_ = nullptr;
  if (keep) setSelectedCell(keep);
  highlightTitleOfThisMonth();
  scrollView().setContentSize({width, heightOfAllWeekCells()});
  return centerPointToCenterDate(date);
}

ui::CGPoint QMCalendarScrollViewController::centerPointToCenterDate(double date) {
  QMMonthWeekView* row = weekForDate(date);
  if (!row) return {0, 0};
  SMCalendarDayCell* cell = row->cellMatchingDate(date);
  if (!cell) return {0, 0};
  const ui::CGRect f = cell->frame();
  const double top = f.minY() + row->frame().minY();
  const double inset = view()->safeAreaInsets().top;
  const double height = scrollView().frame().height();
  // Centres the cell in the part below the safe area's top. A cell with its middle at 1040, a view
  // height of 700 and an inset of 100 give 1040 - (100 + 300) = 640.
  return {0, top + f.height() / 2 - (inset + std::round((height - inset) / 2))};
}

void QMCalendarScrollViewController::scrollViewDidScroll(ui::UIScrollView& scroll) {
  if (weekViews_.empty() || needsInitialOffset_) return;
  const double y = scroll.contentOffset().y;
  const double upper = scroll.contentSize().height - scroll.frame().height() - kRetileMargin;
  if (y < kRetileMargin || y > upper) {
    QMMonthWeekView* anchor = currentlyCenteredVisibleWeek();
    if (!anchor) anchor = weekViews_.back().get();
    const double week = anchor->weekStart();
    // Where the row stands on screen: its place in the content less the offset.
    const auto onScreen = [&scroll](const QMMonthWeekView& row) { return row.frame().minY() - scroll.contentOffset().y; };
    const double before = onScreen(*anchor);
    // Forced, because a centred anchor already contains this date and the call would otherwise
    // return early without re-tiling.
    const ui::CGPoint offset = setWeekViewsToCenterDate(week, true);
    scroll.setContentOffset(offset, false);
    QMMonthWeekView* again = weekForDate(week);
    if (again) {
      const double after = onScreen(*again);
      // The anchor row goes back to where it stood on screen.
      for (const auto& row : weekViews_) {
        ui::CGRect f = row->frame();
        // If the week stood at 300 on screen and now stands at 320, the rows move up by 20. Moving
        // them all by the same amount keeps them edge to edge, and the anchor week does not jump.
        f.origin.y -= after - before;
        row->setFrame(f);
      }
    }
  }
  findCenteredWeekAndUpdateTitleIfNecessary();
}

void QMCalendarScrollViewController::scrollViewDidEndDragging(ui::UIScrollView&, bool willDecelerate) {
  // A drag that glides on is left to scrollViewDidEndDecelerating, so accessory views are not
  // asked for weeks that only pass by.
  if (!willDecelerate) updateVisibleAccessoryViews();
}

void QMCalendarScrollViewController::scrollViewDidEndDecelerating(ui::UIScrollView&) { updateVisibleAccessoryViews(); }

void QMCalendarScrollViewController::scrollViewDidEndScrollingAnimation(ui::UIScrollView&) { updateVisibleAccessoryViews(); }

void QMCalendarScrollViewController::findCenteredWeekAndUpdateTitleIfNecessary() {
  auto d = delegate.lock();
  if (!d) return;
  const ui::CGRect b = scrollView().bounds();
  // A scroll view's bounds start at its content offset, so this is in the rows' coordinates. The
  // delegate is told on each scroll, even when the week in the middle is still the same.
  const double middle = b.midY();
  for (const auto& row : weekViews_) {
    const ui::CGRect f = row->frame();
    if (f.minY() < middle && middle < f.maxY()) d->calendarScrollViewControllerDidUpdateCenteredMonth(*this, row->weekStart());
  }
}

ui::CGRect QMCalendarScrollViewController::visibleContentRect() {
  const auto& app = ui::UIApplication::sharedApplication();
  const double top = (app.statusBarHidden ? 0.0 : app.statusBarFrame().height()) + view()->safeAreaInsets().top;
  const ui::CGRect f = scrollView().frame();
  return {f.minX(), top + scrollView().contentOffset().y, f.width(), f.height() - top};
}

std::size_t QMCalendarScrollViewController::firstVisibleWeekIndex() {
  const double top = visibleContentRect().minY();
  // Only a row whose top edge lies below the covered part counts; one cut off at the top is passed
  // over.
  for (std::size_t i = 0; i < weekViews_.size(); ++i)
    if (weekViews_[i]->frame().minY() > top) return i;
  return kNotFound;
}

QMMonthWeekView* QMCalendarScrollViewController::currentlyCenteredVisibleWeek() {
  const std::size_t first = firstVisibleWeekIndex();
  if (first == kNotFound) return nullptr;
  // With a height of 700 the limit is 350: of rows ending at 300 and 360 on screen, the second is
  // the centred one. A centred row whose week start is 0 is treated as having no week, and the
  // result is null.
  const double half = std::floor(scrollView().frame().height() / 2);
  const double offset = scrollView().contentOffset().y;
  for (std::size_t i = first; i < weekViews_.size(); ++i) {
    QMMonthWeekView& row = *weekViews_[i];
    // The row's bottom edge as it stands in the view.
    if (row.frame().maxY() - offset > half) return row.weekStart() != 0 ? &row : nullptr;
  }
  return nullptr;
}

bool QMCalendarScrollViewController::dateIsVisible(double date) {
  const std::size_t first = firstVisibleWeekIndex();
  if (first == kNotFound) return false;
  const double bottom = visibleContentRect().maxY();
  // The strip's last row counts too: a week shown at the very bottom is on screen.
  for (std::size_t i = first; i < weekViews_.size() && weekViews_[i]->frame().minY() < bottom; ++i)
    if (weekViews_[i]->containsDate(date)) return true;
  return false;
}

void QMCalendarScrollViewController::scrollToDate(double date, bool animateIfPossible) {
  if (!std::isfinite(date)) return;
  loadViewIfNeeded();
  if (needsInitialOffset_) {
    // Not laid out yet: the first layout centres the date.
    initiallyCenteredDate_ = date;
    selectCellForDate(date);
    return;
  }
  ui::UIScrollView& scroll = scrollView();
  QMMonthWeekView* centred = currentlyCenteredVisibleWeek();
  if (!centred || !centred->containsDate(date)) {
    // Whole weeks, cut towards zero, so 16.9 counts as 16 in either direction. Without a centred
    // week, 1e9 forces the re-tiling.
    const double weeks = centred ? std::trunc((centred->weekStart() - date) / kSecondsInAWeek) : 1e9;
    ui::CGPoint offset;
    bool animated = false;
    // Near dates are scrolled to on the present rows. The 17 has to suit kNumberOfRows, since
    // centerPointToCenterDate gives the top of the content for a date that no row holds.
    if (std::fabs(weeks) < 17) {
      offset = centerPointToCenterDate(date);
      animated = animateIfPossible;
    } else {
      offset = setWeekViewsToCenterDate(date, false);
    }
    scroll.setContentOffset(offset, animated);
    // An animated move loads them from scrollViewDidEndScrollingAnimation; a move without
    // animation has to do it here.
    if (!animated) updateVisibleAccessoryViews();
  }
  selectCellForDate(date);
}

// When today is off screen, scrollToDate selects its cell first, so selectTodayCell then finds it
// selected and counts a pulse.
void QMCalendarScrollViewController::scrollToToday() {
  if (!dateIsVisible(now())) scrollToDate(now(), true);
  selectTodayCell();
}

// Keeps at most one cell selected; null clears the selection. The pointer does not own the cell,
// its row does.
void QMCalendarScrollViewController::setSelectedCell(SMCalendarDayCell* cell) {
  if (selectedCell_ && selectedCell_ != cell) selectedCell_->setSelected(false);
  if (cell) cell->setSelected(true);
  selectedCell_ = cell;
}

void QMCalendarScrollViewController::selectCellForDate(double date) {
  if (selectedCell_ && sameDay(selectedCell_->date(), date)) return;
  for (const auto& row : weekViews_)
    for (const auto& cell : row->cells())
      if (sameDay(cell->date(), date)) {
        setSelectedCell(cell.get());
        return;
      }
}

void QMCalendarScrollViewController::selectTodayCell() {
  if (selectedCell_ && dateCache_.isDateInToday(selectedCell_->date())) {
    ++pulses_;
    return;
  }
  for (const auto& row : weekViews_)
    for (const auto& cell : row->cells())
      if (dateCache_.isDateInToday(cell->date())) {
        setSelectedCell(cell.get());
        return;
      }
}

void QMCalendarScrollViewController::weekCellSelected(SMCalendarWeekView&, SMCalendarDayCell& cell) {
  setSelectedCell(&cell);
  if (auto d = delegate.lock()) d->calendarScrollViewControllerDidSelectDate(*this, cell.date());
}

void QMCalendarScrollViewController::dateCacheDidUpdate() { refreshViewsAndUpdateToday(); }

void QMCalendarScrollViewController::refreshViewsAndUpdateToday() {
  for (const auto& row : weekViews_) {
    row->setMonthWeekStart(row->weekStart());
    labelCells(*row);
  }
  highlightTitleOfThisMonth();
  // At the change of day a selected today has become yesterday, so the selection moves on, say
  // from the 4th to the 5th. Another selected day stays, and its cell is marked again.
  if (!selectedCell_ || dateCache_.isDateInYesterday(selectedCell_->date())) selectTodayCell();
  else setSelectedCell(selectedCell_);
}

// Has to run after each setMonthWeekStart, because the identifier and whether the day can be
// tapped depend on the cell's date. The 7th of March 2024 becomes month-day-2024-03-07.
void QMCalendarScrollViewController::labelCells(QMMonthWeekView& row) {
  for (const auto& cell : row.cells()) {
    const double d = cell->date();
    char id[40];
    std::snprintf(id, sizeof id, "month-day-%04d-%02d-%02d", SMCalendar::year(d) % 10000, SMCalendar::month(d) % 100,
                  SMCalendar::dayOfMonth(d) % 100);
    cell->setAccessibilityIdentifier(id);
    cell->setUserInteractionEnabled(!dayOffered || dayOffered(d));
  }
}

void QMCalendarScrollViewController::updateVisibleAccessoryViews() {
  auto d = delegate.lock();
  if (!d || !d->providesAccessoryViews() || !isViewLoaded()) return;
  ui::UIScrollView& scroll = scrollView();
  const ui::CGRect visible{scroll.contentOffset().x, scroll.contentOffset().y, scroll.frame().width(), scroll.frame().height()};
  std::weak_ptr<ui::UIViewController> weakSelf = weak_from_this();
  for (const auto& row : weekViews_) {
    if (row->accessoryContentsFetched || row->bounds().isEmpty() || !row->frame().intersects(visible)) continue;
    const auto& containers = row->accessoryViews();
    for (const auto& c : containers)
      while (!c->subviews().empty()) c->subviews().back()->removeFromSuperview();
    // Set before asking, so that a further call while answers are pending does not ask for the
    // same week again.
    row->accessoryContentsFetched = true;
    for (std::size_t i = 0; i < row->cells().size() && i < containers.size(); ++i) {
      const double date = row->cells()[i]->date();
      std::weak_ptr<ui::UIView> container = containers[i];
      d->accessoryViewForDate(*this, date, [container](std::shared_ptr<ui::UIView> v) {
        auto box = container.lock();
        // A row re-tiled meanwhile dropped this container: the answer is for a week no longer shown.
        if (!v || !box || !box->superview()) return;
        v->setFrame(box->bounds());
        v->setAlpha(0);
        box->addSubview(v);
        ui::UIView::animateWithDuration(0.25, [v] { v->setAlpha(1); });
      });
    }
  }
}

}  // namespace viduva

/*
 * Keeps one chosen day, date_, in step across a pager of three day pages, the week strip and date
 * label above it, and the month calendar. A day from the strip, the calendar, the tab icon or a
 * restored activity goes through setCurrentDate, which refuses days after today, moves the pages,
 * refreshes the header and can record the day for restoration. A swipe between pages runs the
 * other way: the pager has already moved, and pageViewControllerDidFinishAnimating rotates the
 * pages and takes date_ from the one in view. viewDidLoad does the wiring, so before it there is
 * only the current page.
 */
#include "apps/Viduva/ViewControllers/Today/QMTodayViewController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartTableViewCell.h"
#include "apps/Viduva/ViewControllers/Calendar/QMTodayMonthViewController.h"
#include "apps/Viduva/all-data-lists/QMSampleListDataProviders.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace viduva {

namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;
using platform::healthui::SMCalendar;
using platform::healthui::SMDisplayType;

namespace {
platform::log::Logger& todayScreenLog() { return platform::log::Logger::get("com.orvek.Viduva", "today"); }
// Set in viewDidLoad, so current() gives null until the screen's view has loaded. Being weak, it
// does not keep the screen alive and gives null again once the screen is gone.
std::weak_ptr<QMTodayViewController> gCurrentToday;
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

double nowSeconds() { return platform::Date::now().unixTime(); }
}  // namespace

// ---- the Today screen

std::shared_ptr<QMTodayViewController> QMTodayViewController::current() { return gCurrentToday.lock(); }

// lastToday_ is initialised from date_, so date_ has to be declared before it. No shared owner
// exists yet, which is why makePage leaves this first page without a delegate and without a loaded
// view; viewDidLoad sets the delegate later.
QMTodayViewController::QMTodayViewController(std::shared_ptr<QMScreenServices> profile)
    : profile_(std::move(profile)),
      date_(SMCalendar::startOfDay(nowSeconds())),
      lastToday_(date_),
      isRTL_(ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft) {
  setTitle("Today");
  tabBarItem().setTitle("Today");
  dayPageViewController_ = std::make_shared<QMTodayDayPageViewController>(ui::UIPageViewControllerTransitionStyle::Scroll,
                                                                         ui::UIPageViewControllerNavigationOrientation::Horizontal);
  dayPageViewController_->automaticallyAdjustsScrollViewInsets = false;
  // Only today's page at first: its neighbours come when the pages are first shown.
  current_ = makePage(date_);
  dayPageViewController_->setViewControllers({current_}, ui::UIPageViewControllerNavigationDirection::Forward, false);
}

QMTodayViewController::~QMTodayViewController() {
  // The token exists only if viewDidLoad has run; a screen that was never shown has nothing to
  // remove.
  if (foregroundToken_) ui::NSNotificationCenter::defaultCenter().removeObserver(*foregroundToken_);
}

void QMTodayViewController::viewDidLoad() {
  auto self = std::static_pointer_cast<QMTodayViewController>(shared_from_this());
  // Days that ended before the screen was first shown went unwatched: it catches up as at
  // midnight (the day it was made on moves on to today, a day put on it since stays).
  const double today = SMCalendar::startOfDay(nowSeconds());
  // The exchange stores the new day and yields the old one in a single step. Made on Monday and
  // first shown on Tuesday, a screen still on Monday moves to Tuesday, while one set to the Friday
  // before keeps it. The test date_ > today covers a clock that was turned back.
  if (const double endedDay = std::exchange(lastToday_, today); endedDay != today) {
    if (monthViewController_) monthViewController_->dayDidChange();
    if (date_ == endedDay || date_ > today) {
      todayScreenLog().log("The day has changed; today's page is shown");
      date_ = today;
      current_->setCurrentDate(today);
      recordDate();
    }
  }
  gCurrentToday = self;
  std::weak_ptr<QMTodayViewController> weakToday = self;
  foregroundToken_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      ui::UIApplicationWillEnterForegroundNotification, nullptr, [weakToday](const ui::NSNotification&) {
        if (auto today = weakToday.lock()) today->applicationWillEnterForeground();
      });
  // Registered weakly; updates arrive in dateCacheDidUpdate, which is how the screen notices
  // midnight while it is open.
  profile_->dateCache().addObserver(std::weak_ptr<platform::healthui::SMDateCacheObserver>(self));
  view()->setBackgroundColor(ui::UIColor::whiteColor());
  // The palette's content: under the bar while in a stack, else at the top of this view.
  paletteView_ = std::make_shared<QMTodayPaletteView>(date_, profile_->dateCache(), isRTL_);
  paletteView_->setAccessibilityIdentifier("today-header");
  paletteView_->setClipsToBounds(true);
  paletteView_->setBackgroundColor(ui::UIColor::whiteColor());
  // The width of 375 is only a starting value: viewWillLayoutSubviews or layoutPalette sets the
  // real one.
  paletteView_->setFrame({{0, 0}, {375, QMTodayPaletteView::preferredHeight(true)}});
  view()->addSubview(paletteView_);
  dateLabel_ = paletteView_->dateLabel();
  dateLabel_->setAccessibilityIdentifier("today-date");
  auto* header = paletteView_.get();
  // The profile and the month calendar from the navigation bar, leaving the header to the date.
  auto profileButton = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  profileButton->setTitle("Profile", ui::UIControlStateNormal);
  profileButton->setFrame({{0, 0}, {70, 40}});
  profileButton->setAccessibilityIdentifier("profile");
  // onProfileTapped is read at the moment of the tap, so it can be set or replaced after the view
  // has loaded.
  profileButton->addTarget(this, [this](ui::UIControl&) {
    if (onProfileTapped) onProfileTapped();
  }, ui::UIControlEventTouchUpInside);
  navigationItem().setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(profileButton));
  auto month = ui::UIButton::buttonWithType(ui::UIButtonType::System);
  month->setTitle("Month", ui::UIControlStateNormal);
  month->setFrame({{0, 0}, {70, 40}});
  month->setAccessibilityIdentifier("today-month");
  month->addTarget(this, [this](ui::UIControl&) { presentMonthCalendar(); }, ui::UIControlEventTouchUpInside);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::UIBarButtonItem>(month));
  palette_ = paletteView_->todayPaletteScrollView();
  // The strip has two delegates, both this screen: paletteDelegate hears the chosen day, and the
  // scroll delegate hears when a swipe ends, which is what sets off reloadWeeksIfNeeded.
  palette_->paletteDelegate = self;
  palette_->setDelegate(self);
  // The header turns the day pages as the pages themselves do: a swipe to the right shows
  // the left page, one to the left the right page.
  auto back = std::make_shared<ui::UISwipeGestureRecognizer>([this](ui::UIGestureRecognizer& g) {
    if (g.state() == ui::UIGestureRecognizerState::Ended) dayPageViewController_->turnPage(ui::UIPageViewControllerNavigationDirection::Reverse);
  });
  back->direction = ui::UISwipeGestureRecognizerDirection::Right;
  header->addGestureRecognizer(back);
  auto forward = std::make_shared<ui::UISwipeGestureRecognizer>([this](ui::UIGestureRecognizer& g) {
    if (g.state() == ui::UIGestureRecognizerState::Ended) dayPageViewController_->turnPage(ui::UIPageViewControllerNavigationDirection::Forward);
  });
  forward->direction = ui::UISwipeGestureRecognizerDirection::Left;
  header->addGestureRecognizer(forward);

  // The page from the constructor gets its delegate here; pages made from now on get theirs in
  // makePage.
  current_->delegate = self;
  dayPageViewController_->setDataSource(std::weak_ptr<ui::UIPageViewControllerDataSource>(self));
  dayPageViewController_->setDayPageDelegate(self);
  addChildViewController(dayPageViewController_);
  view()->addSubview(dayPageViewController_->view());
  dayPageViewController_->didMoveToParentViewController(this);
  std::weak_ptr<ui::UIViewController> weakSelf = self;
  // The screen holds profile_, and this callback is stored under it, so a strong capture would
  // form a cycle that keeps both alive. The side pages are tested for null because they may not
  // have been made yet.
  profile_->favoritesController().onChange = [weakSelf] {
    auto today = std::static_pointer_cast<QMTodayViewController>(weakSelf.lock());
    if (!today) return;
    for (const auto& page : {today->left_, today->current_, today->right_})
      if (page) page->favoritesDidChange();
  };
  // The current page already shows date_, so this only makes the two neighbours and returns before
  // touching the pager.
  loadDayViewControllersForDate(date_, false);
  updateHeader();
}

// Moves the header out of this view and into a palette under the navigation bar. Without a
// navigation controller it returns early, and the header stays at the top of the view, where
// viewWillLayoutSubviews places it.
void QMTodayViewController::viewWillAppear(bool animated) {
  ui::UIViewController::viewWillAppear(animated);
  auto* nav = navigationController();
  if (!nav || !paletteView_) return;
  if (!containingPalette_)
    containingPalette_ = ui::paletteForEdge(*nav, ui::kUINavigationPaletteEdgeBottom, {0, QMTodayPaletteView::preferredHeight(true)});
  if (paletteView_->superview() != containingPalette_.get()) containingPalette_->addSubview(paletteView_);
  // On the way back from the month calendar the palette is still attached, so it is only pinned
  // again; after a detail, which detached it, it has to be attached anew.
  if (ui::existingPaletteForEdge(*nav, ui::kUINavigationPaletteEdgeBottom) == containingPalette_) containingPalette_->setPinned(true);
  else ui::attachPalette(*nav, containingPalette_, false);
  // Back from the month calendar (or first shown): the strip and the date come out.
  setPaletteExpanded(true, animated);
}

void QMTodayViewController::viewWillDisappear(bool animated) {
  ui::UIViewController::viewWillDisappear(animated);
  auto* nav = navigationController();
  if (!nav || !containingPalette_) return;
  // By now the stack's top is the screen taking over. If it is still this one, as when another tab
  // is chosen, neither branch applies and the palette stays where it is.
  auto* top = nav->topViewController();
  // Going back to the month calendar: the weekday header stays as its columns' names.
  if (monthViewController_ && top == monthViewController_.get()) setPaletteExpanded(false, animated);
  // A detail pushed from a day page (or restored) takes the whole screen under the bar.
  else if (pushingDetailViewController_ || (top && top != this)) ui::detachPalette(*nav, *containingPalette_);
  pushingDetailViewController_ = false;
}

// Opens the header fully or folds it down to the weekday names. The closure sets the state first
// and then measures, as layoutPalette asks the header for the size that fits its new state.
void QMTodayViewController::setPaletteExpanded(bool expanded, bool animated) {
  if (!paletteView_) return;
  auto apply = [this, expanded, animated] {
    paletteView_->setExpanded(expanded);
    if (palette_) palette_->setAlpha(expanded ? 1 : 0);
    dateLabel_->setAlpha(expanded ? 1 : 0);
    layoutPalette(animated);
  };
  if (animated) ui::UIView::animateWithDuration(kPaletteAnimationDuration, apply);
  else apply();
}

void QMTodayViewController::layoutPalette(bool animating) {
  const double width = isViewLoaded() ? view()->bounds().size.width : 375;
  // The height of 1e9 stands for no limit, so the answer is the height the header needs at this
  // width.
  const ui::CGSize size = paletteView_->sizeThatFits({width, 1e9});
  paletteView_->setFrame({paletteView_->frame().origin, size});
  if (containingPalette_ && containingPalette_->isAttached()) {
    containingPalette_->setFrame({containingPalette_->frame().origin, size}, animating);
    // The inset tells the content below how much of its top the palette covers, so it has to
    // change together with the palette's height.
    containingPalette_->setPreferredContentInsets({size.height, 0, 0, 0});
  }
}

void QMTodayViewController::viewWillLayoutSubviews() {
  const auto bounds = view()->bounds();
  // In a stack the palette stands under the bar and the pages take the whole view.
  const bool inPalette = containingPalette_ && paletteView_ && paletteView_->superview() == containingPalette_.get();
  // Stays 0 when the header is in the bar's palette. Otherwise the pages start below the header,
  // and they keep a height of at least 100: with 160 points of view and a header of 90, the 70
  // left over is raised to 100.
  double top = 0;
  if (paletteView_ && !inPalette && paletteView_->superview() == view().get()) {
    paletteView_->setFrame({{0, bounds.origin.y}, {bounds.size.width, QMTodayPaletteView::preferredHeight(true)}});
    top = QMTodayPaletteView::preferredHeight(true);
  } else if (inPalette) {
    layoutPalette(false);
  }
  // The page takes what the header leaves, so its last row can be reached.
  if (dayPageViewController_->isViewLoaded())
    dayPageViewController_->view()->setFrame({{0, bounds.origin.y + top},
                                              {bounds.size.width, std::max(100.0, bounds.size.height - top)}});
}

// Returns false and changes nothing for a date that is not finite or falls after today. Times are
// cut to their day before the comparison, so this evening is accepted in the morning, while
// tomorrow at 00:00 is refused. Callers rely on the result to undo a choice or to report a
// restored date that does not fit.
bool QMTodayViewController::setCurrentDate(double date, bool record, bool animated) {
  const double today = SMCalendar::startOfDay(nowSeconds());
  if (!std::isfinite(date)) return false;
  const double day = SMCalendar::startOfDay(date);
  if (day > today) {
    todayScreenLog().log("A day after today is not shown");
    return false;
  }
  // Set before updateHeader, which reads date_ and passes it on to the strip and the month
  // calendar.
  date_ = day;
  // Before the screen is first shown there is only the current page; its neighbours are
  // made around this date then.
  if (isViewLoaded()) loadDayViewControllersForDate(day, animated);
  else if (current_->currentDate() != day) current_->setCurrentDate(day);
  updateHeader();
  if (record) recordDate();
  return true;
}

void QMTodayViewController::recordDate(double date) {
  // The stored number is relative to kQMReferenceDateOffset; applyTransitionActivity adds the same
  // offset back, so the two have to change together.
  profile_->userActivityManager().transitionActivityForResponder(
      this, this, Dictionary{{kQMTodayChangeDateKey, Value(date - kQMReferenceDateOffset)}});
}

// ---- the day moving on, and the tab's icon

void QMTodayViewController::showTodayAfterDayChange() {
  todayScreenLog().log("The day has changed; today's page is shown");
  // The neighbour that holds the new day keeps its queries open, so it is not read again.
  setCurrentDate(SMCalendar::startOfDay(nowSeconds()), true, false);
}

// Stricter than dateCacheDidUpdate: on a return to the foreground, even a past day the user had
// chosen gives way to today.
void QMTodayViewController::applicationWillEnterForeground() {
  if (SMCalendar::startOfDay(current_->currentDate()) != SMCalendar::startOfDay(nowSeconds())) showTodayAfterDayChange();
}

// When the 10th turns into the 11th, a page on the 10th moves to the 11th, while a page on the 7th
// stays and only its header is refreshed. The refresh matters because the label depends on today:
// the 10th changes from "Today" to "Yesterday". If the day has not changed and today is in view,
// the call below moves no page.
void QMTodayViewController::dateCacheDidUpdate() {
  const double today = SMCalendar::startOfDay(nowSeconds());
  const double shown = SMCalendar::startOfDay(current_->currentDate());
  const double endedDay = std::exchange(lastToday_, today);
  // The calendar kept under the day pages offers the new day.
  if (monthViewController_) monthViewController_->dayDidChange();
  // The day that has just ended (or, after the clock went back, one that has not begun).
  if (shown == endedDay || shown > today) showTodayAfterDayChange();
  else updateHeader();
}

// Made on first use and then kept, so later calls return the same calendar. Its callbacks hold
// this screen weakly, because the screen owns the calendar and a strong capture would keep both
// alive.
const std::shared_ptr<QMTodayMonthViewController>& QMTodayViewController::monthViewController() {
  if (monthViewController_) return monthViewController_;
  monthViewController_ = std::make_shared<QMTodayMonthViewController>(date_);
  monthViewController_->weekdayHeaderAbove = true;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  monthViewController_->owner = weak;
  monthViewController_->onSelectDate = [weak](double date) {
    auto self = std::static_pointer_cast<QMTodayViewController>(weak.lock());
    if (!self) return;
    self->setCurrentDate(date);
    self->showDayPages(true);
  };
  monthViewController_->onCancel = [weak] {
    if (auto self = std::static_pointer_cast<QMTodayViewController>(weak.lock())) self->showDayPages(true);
  };
  return monthViewController_;
}

// Pushes this screen on top of its month calendar, and only when that calendar is the top of its
// stack. If the day pages or a detail are already above it, nothing happens, so the screen is not
// pushed twice.
void QMTodayViewController::showDayPages(bool animated) {
  if (!monthViewController_) return;
  auto* nav = monthViewController_->navigationController();
  if (!nav || nav->topViewController() != monthViewController_.get()) return;
  nav->pushViewController(shared_from_this(), animated);
}

// Looks for a visible calendar in two places: the kept one at the top of its stack, then the one
// shown modally by presentMonthCalendar. A modal calendar that is already being dismissed counts
// as gone.
std::shared_ptr<QMTodayMonthViewController> QMTodayViewController::shownMonthCalendar() const {
  if (monthViewController_) {
    auto* nav = monthViewController_->navigationController();
    if (nav && nav->topViewController() == monthViewController_.get()) return monthViewController_;
  }
  auto month = month_.lock();
  if (!month) return nullptr;
  auto* nav = month->navigationController();
  if (!nav || !nav->presentingViewController() || nav->isBeingDismissed()) return nullptr;
  return month;
}

// Each tap takes one step towards today. A calendar on another day first moves to today; a
// calendar already on today gives way to today's page; a detail above the day pages is popped with
// the day unchanged; and with the day pages on top, they go to today.
void QMTodayViewController::didTapTabBarIcon() {
  const double today = SMCalendar::startOfDay(nowSeconds());
  if (auto month = shownMonthCalendar()) {
    if (SMCalendar::startOfDay(month->currentDate()) == today) {
      if (month == monthViewController_) showDayPages(true);
      else month->navigationController()->presentingViewController()->dismissViewControllerAnimated(true);
      setCurrentDate(today, true, true);
    } else {
      // The calendar goes to today's month; the day pages stay as they were.
      month->setCurrentDate(today, true);
      recordDate(today);
    }
    return;
  }
  auto* nav = navigationController();
  if (nav && nav->topViewController() != this) {
    nav->popToViewController(this, true);
    return;
  }
  setCurrentDate(today, true, true);
}

// ---- the day pages

std::shared_ptr<QMTodayDayViewController> QMTodayViewController::makePage(double date) {
  auto page = std::make_shared<QMTodayDayViewController>(profile_, date);
  ++pagesMade_;
  // Inside the constructor weak_from_this is empty, so this block is skipped and the page is
  // returned bare.
  if (auto self = std::static_pointer_cast<QMTodayViewController>(weak_from_this().lock())) {
    page->delegate = self;
    // A neighbour reads its day now, so that a swipe shows it filled.
    page->loadViewIfNeeded();
  }
  return page;
}

void QMTodayViewController::applyPendingDates() {
  // The list is moved out before the loop, so a call that comes back here while a page changes its
  // day finds it empty and does not apply it twice. A page that is gone, or already shows its day,
  // is skipped.
  auto pending = std::move(pending_);
  pending_.clear();
  for (const auto& p : pending)
    if (auto page = p.page.lock(); page && SMCalendar::startOfDay(page->currentDate()) != p.date) page->setCurrentDate(p.date);
}

// Puts the wanted day in the middle with its neighbours on either side, keeping pages that already
// show one of the three days. From the 10th to the 9th, pages 9 and 10 are kept as current and
// right, and page 11 becomes the left one and waits for the 8th. Only a page with no matching day
// has to read again.
void QMTodayViewController::loadDayViewControllersForDate(double date, bool animated) {
  using Direction = ui::UIPageViewControllerNavigationDirection;
  using Page = std::shared_ptr<QMTodayDayViewController>;
  const double day = SMCalendar::startOfDay(date);
  // In a right-to-left layout the left page holds the next day and the right page the day before.
  const double leftDate = SMCalendar::addDays(day, isRTL_ ? 1 : -1);
  const double rightDate = SMCalendar::addDays(day, isRTL_ ? -1 : 1);
  if (!current_) current_ = makePage(day);
  if (!left_) left_ = makePage(leftDate);
  if (!right_) right_ = makePage(rightDate);
  const double shownDay = SMCalendar::startOfDay(current_->currentDate());
  // The neighbours were made above if they were missing, so with the day already in view the pager
  // needs no change.
  if (shownDay == day) return;
  // Pages still waiting for the day of an earlier move take it first: pages are matched
  // below by the days they show.
  applyPendingDates();
  Direction direction = isRTL_ ? Direction::Reverse : Direction::Forward;
  // Going back in time slides the other way, and right-to-left layouts mirror both. Without
  // animation the direction makes no visible difference, so the default stands.
  if (animated && shownDay > day) direction = isRTL_ ? Direction::Forward : Direction::Reverse;
  const Page onScreen = current_;
  std::vector<Page> spares{left_, current_, right_};
  // A page found here leaves the spares, so that one page cannot fill two slots.
  auto take = [&spares](double wanted) -> Page {
    for (auto it = spares.begin(); it != spares.end(); ++it) {
      if (SMCalendar::startOfDay((*it)->currentDate()) != wanted) continue;
      Page page = *it;
      spares.erase(it);
      return page;
    }
    return nullptr;
  };
  Page newLeft = take(leftDate), newCurrent = take(day), newRight = take(rightDate);
  if (!newCurrent) {
    // Never the page on screen: it is what the pager slides away from.
    auto it = std::find_if(spares.begin(), spares.end(), [&](const Page& p) { return p != onScreen; });
    if (it != spares.end()) {
      newCurrent = *it;
      spares.erase(it);
      // The day is set at once, not left pending, because this page is about to slide into view.
      newCurrent->setCurrentDate(day);
    } else {
      newCurrent = makePage(day);
    }
  }
  // A leftover page takes its slot now but its day later, since one of them may be the page still
  // sliding off screen. From the 20th to the 5th, with pages 19, 20 and 21, page 19 is set to the
  // 5th, page 20 becomes the left one waiting for the 4th, and page 21 the right one waiting for
  // the 6th.
  std::vector<PendingDate> pending;
  for (auto [slot, wanted] : {std::pair{&newLeft, leftDate}, std::pair{&newRight, rightDate}}) {
    if (*slot) continue;
    if (spares.empty()) {
      *slot = makePage(wanted);
      continue;
    }
    *slot = spares.front();
    spares.erase(spares.begin());
    pending.push_back({*slot, wanted});
  }
  left_ = newLeft;
  current_ = newCurrent;
  right_ = newRight;
  pending_ = std::move(pending);
  // A newer move replaces pending_ and raises the number, so the completion of an older slide
  // finds a mismatch and leaves the new dates for the slide they belong to.
  const std::uint64_t generation = ++pendingGeneration_;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  dayPageViewController_->setViewControllers({current_}, direction, animated, [weak, generation](bool) {
    auto self = std::static_pointer_cast<QMTodayViewController>(weak.lock());
    if (self && self->pendingGeneration_ == generation) self->applyPendingDates();
  });
}

std::shared_ptr<ui::UIViewController> QMTodayViewController::offered(const std::shared_ptr<QMTodayDayViewController>& page) {
  if (!page) return nullptr;
  // The neighbour is about to be shown: a day it still waits for is taken now.
  applyPendingDates();
  // Checked after the pending dates are applied, as the page may have shown another day until
  // then. Null tells the pager there is no page on that side, so with today in view a swipe
  // towards tomorrow finds nothing.
  if (SMCalendar::startOfDay(page->currentDate()) > SMCalendar::startOfDay(nowSeconds())) return nullptr;
  return page;
}

std::shared_ptr<ui::UIViewController> QMTodayViewController::pageViewControllerViewControllerBefore(ui::UIPageViewController&,
                                                                                                   ui::UIViewController& shown) {
  // Neighbours are known only for the page in the middle; for another page the answer is none.
  return &shown == current_.get() ? offered(left_) : nullptr;
}

std::shared_ptr<ui::UIViewController> QMTodayViewController::pageViewControllerViewControllerAfter(ui::UIPageViewController&,
                                                                                                  ui::UIViewController& shown) {
  return &shown == current_.get() ? offered(right_) : nullptr;
}

// Brings the three slots in line with the page a finished swipe has reached. With 9, 10 and 11 in
// a left-to-right layout, a swipe to the 11th leaves 10 on the left and 11 in the middle, and the
// old page 9 goes to the right with the 12th. A swipe that springs back is not completed and
// changes nothing.
void QMTodayViewController::pageViewControllerDidFinishAnimating(ui::UIPageViewController& pager, bool,
                                                                 const std::vector<std::shared_ptr<ui::UIViewController>>&,
                                                                 bool completed) {
  if (!completed || pager.viewControllers().empty()) return;
  const auto& shown = pager.viewControllers().front();
  // Done before the rotation, because the new outer day is counted from the date of the page that
  // was reached.
  applyPendingDates();
  if (shown == right_) {
    // The left page, the farthest from the new day, goes round to the other side.
    const double newRight = SMCalendar::addDays(SMCalendar::startOfDay(right_->currentDate()), isRTL_ ? -1 : 1);
    auto oldLeft = left_;
    left_ = current_;
    current_ = right_;
    right_ = oldLeft;
    right_->setCurrentDate(newRight);
  } else if (shown == left_) {
    const double newLeft = SMCalendar::addDays(SMCalendar::startOfDay(left_->currentDate()), isRTL_ ? 1 : -1);
    auto oldRight = right_;
    right_ = current_;
    current_ = left_;
    left_ = oldRight;
    left_->setCurrentDate(newLeft);
  }
  date_ = SMCalendar::startOfDay(current_->currentDate());
  updateHeader();
  recordDate();
}

void QMTodayViewController::dayPageViewControllerViewWillAppear(QMTodayDayPageViewController&, bool) {
  // Does nothing once both neighbours exist, so repeated appearances of the pager make no new
  // pages.
  if (!left_ || !right_) loadDayViewControllersForDate(date_, false);
}

// Copies date_ into the label, the strip and the kept month calendar. Before viewDidLoad there is
// no label and it returns at once. If today is 5 March 2021 and date_ is the day before, the label
// reads "Yesterday, 4 March 2021"; older days carry no prefix.
void QMTodayViewController::updateHeader() {
  if (!dateLabel_) return;
  const double today = SMCalendar::startOfDay(nowSeconds());
  static const char* kMonths[] = {"January", "February", "March", "April", "May", "June", "July", "August",
                                  "September", "October", "November", "December"};
  const int m = SMCalendar::month(date_);
  std::string text = date_ == today ? "Today, " : SMCalendar::addDays(date_, 1) == today ? "Yesterday, " : "";
  text += std::to_string(SMCalendar::dayOfMonth(date_)) + " " + (m >= 1 && m <= 12 ? kMonths[m - 1] : "") + " " +
          std::to_string(SMCalendar::year(date_));
  // The exchange uses up the request even when the text is the same. The fade is added before
  // setText, since a transition runs from what the layer shows now to what it shows next.
  if (std::exchange(animateLabel_, false) && dateLabel_->text() != text) {
    auto fade = ui::CATransition::animation();
    fade->duration = kPaletteAnimationDuration;
    fade->type = ui::kCATransitionFade;
    fade->timingFunction = ui::kCAMediaTimingFunctionEaseInEaseOut;
    dateLabel_->layer().addAnimation(fade, "fade");
  }
  dateLabel_->setText(text);
  if (paletteView_) paletteView_->setNeedsLayout();
  // A day chosen on the strip is already its currentDate, so the rows holding the tapped cell are
  // not made again. The strip's setCurrentDate does not call its delegate, so this does not loop
  // back here.
  if (palette_ && palette_->currentDate() != date_) palette_->setCurrentDate(date_);
  if (monthViewController_ && monthViewController_->currentDate() != date_) monthViewController_->setCurrentDate(date_, false);
}

// Describes the week in view as text, in the order of its cells, with a star after the chosen day,
// such as "Wed 6*". Weekdays start at 1 for Sunday, hence the - 1 for the name table.
std::vector<std::string> QMTodayViewController::weekStripTitles() const {
  std::vector<std::string> out;
  if (!palette_) return out;
  for (const auto& cell : palette_->currentWeek().cells()) {
    const double day = cell->date();
    out.push_back(std::string(kWeekdays[SMCalendar::weekday(day) - 1]) + " " + std::to_string(SMCalendar::dayOfMonth(day)) +
                  (day == date_ ? "*" : ""));
  }
  return out;
}

void QMTodayViewController::todayPaletteScrollViewDidSelectDate(QMTodayPaletteScrollView&, double date) {
  animateLabel_ = true;
  const bool shown = setCurrentDate(date, true, true);
  // Cleared here as well, because a refused day returns from setCurrentDate before updateHeader
  // can use up the flag, and a later, unrelated change would then fade.
  animateLabel_ = false;
  if (shown) return;
  // A day after today stays unchosen: the strip goes back to the day shown, once the tap that
  // chose it has ended (the strip's rows are made again).
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak] {
    if (auto self = std::static_pointer_cast<QMTodayViewController>(weak.lock()))
      if (self->palette_) self->palette_->setCurrentDate(self->date_);
  });
}

void QMTodayViewController::scrollViewDidEndDecelerating(ui::UIScrollView& scroll) {
  if (palette_ && &scroll == palette_.get()) palette_->reloadWeeksIfNeeded();
}

void QMTodayViewController::scrollViewDidEndDragging(ui::UIScrollView& scroll, bool willDecelerate) {
  // A drag released without momentum is followed by no deceleration event, so the strip is already
  // at rest and its rows have to be rotated here.
  if (!willDecelerate) scrollViewDidEndDecelerating(scroll);
}

// If the kept calendar lies in this screen's own stack, the screen goes back to it, after moving
// it to the day in view. Otherwise a new calendar is presented modally in its own navigation
// controller.
void QMTodayViewController::presentMonthCalendar() {
  if (monthViewController_ && monthViewController_->navigationController() &&
      monthViewController_->navigationController() == navigationController()) {
    monthViewController_->setCurrentDate(date_, false);
    navigationController()->popToViewController(monthViewController_.get(), true);
    return;
  }
  auto month = std::make_shared<QMTodayMonthViewController>(date_);
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  month->onSelectDate = [weak](double date) {
    auto self = std::static_pointer_cast<QMTodayViewController>(weak.lock());
    if (!self) return;
    self->setCurrentDate(date);
    self->dismissViewControllerAnimated(true);
  };
  month->onCancel = [weak] {
    if (auto self = weak.lock()) self->dismissViewControllerAnimated(true);
  };
  auto nav = std::make_shared<ui::UINavigationController>(month);
  // Kept weakly: the presented stack owns the calendar, and month_ empties by itself once that is
  // gone.
  month_ = month;
  presentViewController(nav, true);
}

std::shared_ptr<QMDisplayTypeDetailStandIn> QMTodayViewController::detailViewControllerForDisplayType(const SMDisplayType& type,
                                                                                                     double date) {
  return std::make_shared<QMDisplayTypeDetailStandIn>(profile_, type, date);
}

// Pushes the detail and records it, so that applyTransitionActivity can open it again. Returns
// null, with nothing pushed or recorded, when there is no navigation controller. The raw pointer
// stays valid through the stack, which holds the detail.
QMUserActivityResponder* QMTodayViewController::openDetail(const SMDisplayType& type, double date, bool animated) {
  auto detail = detailViewControllerForDisplayType(type, date);
  auto* nav = navigationController();
  if (!nav) return nullptr;
  // The palette leaves the bar with the day pages.
  pushingDetailViewController_ = true;
  nav->pushViewController(detail, animated);
  profile_->userActivityManager().transitionActivityForResponder(
      this, detail.get(),
      Dictionary{{kQMTodayTransitionTypeKey, Value(static_cast<std::int64_t>(type.identifier))},
                 {kQMTodayTransitionScopeKey, Value(static_cast<std::int64_t>(3))},
                 {kQMTodayTransitionDateKey, Value(date - kQMReferenceDateOffset)}});
  return detail.get();
}

void QMTodayViewController::dayViewControllerDidSelectDisplayType(QMTodayDayViewController& page, const SMDisplayType& type) {
  // Uses the day of the page that was tapped, not date_.
  openDetail(type, page.currentDate(), true);
}

// Restores a recorded state and returns the responder now in charge, or null if nothing could be
// restored. A changed date is looked at first, and if one is present the detail keys are not read.
QMUserActivityResponder* QMTodayViewController::applyTransitionActivity(const Dictionary& transition) {
  const Value& change = transition[kQMTodayChangeDateKey];
  if (!change.isNull()) {
    // The date is converted only after the number check. A stored day can be refused too, for
    // example when the clock now stands earlier than when it was recorded.
    if (!change.isNumber() || !setCurrentDate(change.doubleValue() + kQMReferenceDateOffset)) {
      todayScreenLog().error("A restored date is not a day up to today; today is shown");
      return nullptr;
    }
    showDayPages(false);
    return this;
  }
  const Value& type = transition[kQMTodayTransitionTypeKey];
  if (type.isNull()) return nullptr;
  // An identifier that is not an integer is treated like an unknown one: both leave displayType
  // empty.
  auto displayType = type.isInteger() ? platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(
                                            static_cast<long>(type.int64Value()))
                                      : std::nullopt;
  if (!displayType) {
    todayScreenLog().error("A restored detail names a display type this app does not know");
    return nullptr;
  }
  const Value& date = transition[kQMTodayTransitionDateKey];
  // The result is not needed: if the date is missing or refused, date_ keeps its value and the
  // detail opens for that day.
  if (date.isNumber()) setCurrentDate(date.doubleValue() + kQMReferenceDateOffset);
  return openDetail(*displayType, date_, false);
}

}  // namespace viduva

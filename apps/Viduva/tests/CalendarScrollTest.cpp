// The endless month calendar on its own: the strip around the centre date, re-tiling near
// either end without moving what is on screen, the selection across re-tiling and day
// changes, centred-week reports and accessory views asked once per shown week.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "apps/Viduva/ViewControllers/Calendar/QMCalendarScrollViewController.h"
#include "platform/base/Value.h"
#include "platform/healthui/SMDateCache.h"

namespace calendar_scroll {

using namespace viduva;
namespace ui = platform::ui;
using platform::healthui::SMCalendar;

namespace {

double weekStartOf(double date) {
  const double day = SMCalendar::startOfDay(date);
  return SMCalendar::addDays(day, 1 - SMCalendar::weekday(day));
}

struct Recorder : QMCalendarScrollViewControllerDelegate {
  std::vector<double> selected, centred;
  std::map<double, int> asked;
  bool accessories = false;
  std::vector<std::function<void(std::shared_ptr<ui::UIView>)>> pending;
  void calendarScrollViewControllerDidSelectDate(QMCalendarScrollViewController&, double date) override { selected.push_back(date); }
  void calendarScrollViewControllerDidUpdateCenteredMonth(QMCalendarScrollViewController&, double week) override {
    centred.push_back(week);
  }
  bool providesAccessoryViews() const override { return accessories; }
  void accessoryViewForDate(QMCalendarScrollViewController&, double date,
                            std::function<void(std::shared_ptr<ui::UIView>)> completion) override {
    ++asked[date];
    pending.push_back(std::move(completion));
  }
};

struct Calendar {
  std::shared_ptr<QMCalendarScrollViewController> controller;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  explicit Calendar(double date, bool accessories = false) {
    recorder->accessories = accessories;
    controller = QMCalendarScrollViewController::create(date);
    controller->delegate = recorder;
    controller->view()->setFrame({0, 0, 375, 600});
    controller->viewWillLayoutSubviews();
    controller->viewDidAppear(false);
  }
  ui::UIScrollView& scroll() { return controller->scrollView(); }
  // Where a row's top stands on screen.
  double onScreen(const QMMonthWeekView& row) { return row.frame().minY() - scroll().contentOffset().y; }
  const QMMonthWeekView* rowOf(double date) {
    for (const auto& r : controller->weekViews())
      if (r->containsDate(date)) return r.get();
    return nullptr;
  }
};

const double kCentre = SMCalendar::startOfDay(platform::Date::now().unixTime()) - 40 * 86'400.0 + 12 * 3600;

}  // namespace

TEST(CalendarScrollTest, TheStripSurroundsTheCentreDateWhichSitsMidViewAndSelected) {
  Calendar c(kCentre);
  const auto& rows = c.controller->weekViews();
  ASSERT_EQ(rows.size(), QMCalendarScrollViewController::kNumberOfRows);
  // 15 weeks before the centre's week, then week after week with no gap or overlap.
  EXPECT_EQ(rows[15]->weekStart(), weekStartOf(kCentre));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->weekStart(), SMCalendar::addDays(rows[i - 1]->weekStart(), 7)) << i;
    EXPECT_DOUBLE_EQ(rows[i]->frame().minY(), rows[i - 1]->frame().maxY()) << i;
  }
  EXPECT_DOUBLE_EQ(c.scroll().contentSize().height, rows.back()->frame().maxY());
  ASSERT_TRUE(c.controller->selectedCell());
  EXPECT_EQ(c.controller->selectedCell()->date(), SMCalendar::startOfDay(kCentre));
  const auto* cell = c.rowOf(kCentre)->cellMatchingDate(kCentre);
  const double middle = c.rowOf(kCentre)->frame().minY() + cell->frame().midY() - c.scroll().contentOffset().y;
  EXPECT_NEAR(middle, 300, 0.5);
  EXPECT_TRUE(c.controller->dateIsVisible(kCentre));
  EXPECT_FALSE(c.controller->dateIsVisible(SMCalendar::addDays(kCentre, 7 * 14)));
}

TEST(CalendarScrollTest, NearEitherEndTheStripIsRetiledWithoutMovingTheRowOnScreen) {
  for (const int direction : {-1, 1}) {
    Calendar c(kCentre);
    const double firstWeek = c.controller->weekViews().front()->weekStart();
    // Scroll in steps towards the end until the strip moves on.
    double anchorWeek = 0, anchorTop = 0;
    bool retiled = false;
    for (int step = 0; step < 40 && !retiled; ++step) {
      ui::UIScrollView& s = c.scroll();
      const double y = s.contentOffset().y + direction * 60.0;
      s.setContentOffset({0, std::clamp(y, 0.0, s.contentSize().height - s.frame().height())}, false);
      retiled = c.controller->weekViews().front()->weekStart() != firstWeek;
      if (!retiled) {
        // The row in the middle now, and where it stands, to compare after re-tiling.
        for (const auto& r : c.controller->weekViews())
          if (r->frame().minY() - s.contentOffset().y < 300 && r->frame().maxY() - s.contentOffset().y > 300) {
            anchorWeek = r->weekStart();
            anchorTop = c.onScreen(*r);
          }
      }
    }
    ASSERT_TRUE(retiled) << direction;
    EXPECT_EQ(c.controller->weekViews().size(), QMCalendarScrollViewController::kNumberOfRows);
    EXPECT_EQ(direction > 0, c.controller->weekViews().front()->weekStart() > firstWeek);
    const auto* anchor = c.rowOf(anchorWeek);
    ASSERT_TRUE(anchor) << direction;
    // At most one step of 60 points moved the row since it was measured.
    EXPECT_NEAR(c.onScreen(*anchor), anchorTop - direction * 60.0, 61) << direction;
    // The selected day is still selected while the strip holds it.
    if (c.rowOf(kCentre)) {
      ASSERT_TRUE(c.controller->selectedCell());
      EXPECT_EQ(c.controller->selectedCell()->date(), SMCalendar::startOfDay(kCentre));
      EXPECT_TRUE(c.controller->selectedCell()->isSelected());
    }
    EXPECT_FALSE(c.recorder->centred.empty());
    // And on without end: a year of scrolling in the same direction keeps finding weeks.
    for (int step = 0; step < 400; ++step) {
      ui::UIScrollView& s = c.scroll();
      const double y = s.contentOffset().y + direction * 60.0;
      s.setContentOffset({0, std::clamp(y, 0.0, s.contentSize().height - s.frame().height())}, false);
    }
    EXPECT_GT(std::fabs(c.controller->weekViews().front()->weekStart() - firstWeek), 300 * 86'400.0) << direction;
    EXPECT_EQ(direction > 0, c.controller->weekViews().front()->weekStart() > firstWeek);
  }
}

TEST(CalendarScrollTest, ScrollingToADateTapsAndDayChangesMoveTheSelection) {
  Calendar c(kCentre);
  // Far away: the strip is tiled around the date, which is selected; the old cell is not.
  const double far = SMCalendar::addDays(kCentre, -400);
  c.controller->scrollToDate(far, true);
  ASSERT_TRUE(c.rowOf(far));
  EXPECT_EQ(c.controller->selectedCell()->date(), SMCalendar::startOfDay(far));
  std::size_t selectedCount = 0;
  for (const auto& r : c.controller->weekViews())
    for (const auto& cell : r->cells()) selectedCount += cell->isSelected();
  EXPECT_EQ(selectedCount, 1u);
  EXPECT_TRUE(c.controller->dateIsVisible(far));

  // A tap selects the day and tells the delegate.
  auto* tapped = c.rowOf(far)->cells()[3].get();
  tapped->onTap(*tapped);
  ASSERT_EQ(c.recorder->selected.size(), 1u);
  EXPECT_EQ(c.recorder->selected.back(), tapped->date());
  EXPECT_EQ(c.controller->selectedCell(), tapped);

  // Today, then a day change with yesterday selected: today's cell takes the selection.
  const double now = platform::Date::now().unixTime();
  c.controller->scrollToToday();
  EXPECT_EQ(c.controller->selectedCell()->date(), SMCalendar::startOfDay(now));
  // Asked again with today selected, today's circle pulses.
  const std::size_t pulses = c.controller->pulseCount();
  c.controller->scrollToToday();
  EXPECT_EQ(c.controller->pulseCount(), pulses + 1);
  EXPECT_EQ(c.controller->selectedCell()->date(), SMCalendar::startOfDay(now));
  c.controller->scrollToDate(SMCalendar::addDays(now, -1), false);
  c.controller->dateCacheDidUpdate();
  EXPECT_EQ(c.controller->selectedCell()->date(), SMCalendar::startOfDay(now));
  // Another day selected stays selected over a day change.
  c.controller->scrollToDate(SMCalendar::addDays(now, -5), false);
  c.controller->dateCacheDidUpdate();
  EXPECT_EQ(c.controller->selectedCell()->date(), SMCalendar::startOfDay(SMCalendar::addDays(now, -5)));
  // Not a date: nothing moves.
  c.controller->scrollToDate(std::nan(""), false);
  EXPECT_EQ(c.controller->selectedCell()->date(), SMCalendar::startOfDay(SMCalendar::addDays(now, -5)));
}

TEST(CalendarScrollTest, AccessoriesAreAskedOncePerShownWeekAndLateAnswersForOldWeeksAreDropped) {
  Calendar c(kCentre, true);
  // Only the rows in view were asked, each day once.
  std::size_t askedRows = 0;
  for (const auto& r : c.controller->weekViews()) {
    const bool visible = r->frame().intersects({0, c.scroll().contentOffset().y, 375, 600});
    EXPECT_EQ(r->accessoryContentsFetched, visible);
    askedRows += visible;
  }
  EXPECT_EQ(c.recorder->asked.size(), askedRows * 7);
  for (const auto& [date, times] : c.recorder->asked) EXPECT_EQ(times, 1) << date;
  c.controller->updateVisibleAccessoryViews();
  EXPECT_EQ(c.recorder->pending.size(), askedRows * 7);

  // An answer lands in its day's container.
  auto* row = const_cast<QMMonthWeekView*>(c.rowOf(kCentre));
  const auto first = c.recorder->pending.front();
  auto late = c.recorder->pending.back();
  std::size_t before = 0;
  for (const auto& box : row->accessoryViews()) before += box->subviews().size();
  for (auto& complete : c.recorder->pending) complete(std::make_shared<ui::UIView>());
  std::size_t after = 0;
  for (const auto& box : row->accessoryViews()) after += box->subviews().size();
  EXPECT_EQ(after - before, 7u);
  first(nullptr);  // no view: nothing added, nothing breaks

  // Far away and back: the rows show new weeks and are asked again; an answer for a week
  // no longer shown lands nowhere.
  c.recorder->pending.clear();
  c.controller->scrollToDate(SMCalendar::addDays(kCentre, -400), false);
  EXPECT_FALSE(c.recorder->pending.empty());
  std::size_t shown = 0;
  for (const auto& r : c.controller->weekViews())
    for (const auto& box : r->accessoryViews()) shown += box->subviews().size();
  late(std::make_shared<ui::UIView>());
  std::size_t shownAfter = 0;
  for (const auto& r : c.controller->weekViews())
    for (const auto& box : r->accessoryViews()) shownAfter += box->subviews().size();
  EXPECT_EQ(shown, shownAfter);
}

}  // namespace calendar_scroll

// The month calendar page of the Today tab and the date pickers: the endless calendar of
// week rows embedded under the month in view as the title; a day up to today picks the
// date, later days are shown but not offered.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/Calendar/QMCalendarScrollViewController.h"
#include "platform/ui/Controllers.h"

namespace viduva {

// A month's days as the calendar lays them out: rows of seven (Sunday first), 0 for the
// cells before the first and after the last day.
std::vector<std::array<int, 7>> QMMonthWeekRows(int year, int month);

// "January 2027": the month title of the week starting at `weekStart` (its Sunday's month
// unless the week holds a 1st, which names the new month).
std::string QMMonthTitleForWeek(double weekStart);

class QMTodayMonthViewController : public platform::ui::UIViewController, public QMCalendarScrollViewControllerDelegate {
 public:
  explicit QMTodayMonthViewController(double selectedDate);
  std::string className() const override { return "QMTodayMonthViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillLayoutSubviews() override;
  std::function<void(double)> onSelectDate;
  std::function<void()> onCancel;
  // The screen this calendar stands under at the root of a stack (Today's), which answers
  // for the stack's tab.
  std::weak_ptr<platform::ui::UIViewController> owner;
  // Days that hold samples get a dot of this colour (the chart's calendar).
  std::function<bool(double day)> dayHasSamples;
  platform::ui::UIColor sampleColor = platform::ui::UIColor::systemRedColor();
  // A weekday header stands over the calendar (Today's palette).
  bool weekdayHeaderAbove = false;
  // Picks the day as a tap on it would (false when it is after today or not a date).
  bool selectDate(double date);
  double currentDate() const { return selected_; }
  // Selects the day and scrolls the calendar to it; only a tap tells onSelectDate.
  void setCurrentDate(double date, bool animateIfPossible);
  // A new day: the rows and the days offered are drawn again up to it.
  void dayDidChange();
  QMCalendarScrollViewController& calendarScrollViewController() { return *calendar_; }
  // Days of the rows on screen that carry a sample mark.
  std::size_t markedDays() const;
  static std::shared_ptr<QMTodayMonthViewController> current();

  void calendarScrollViewControllerDidSelectDate(QMCalendarScrollViewController&, double date) override;
  void calendarScrollViewControllerDidUpdateCenteredMonth(QMCalendarScrollViewController&, double weekStart) override;
  bool providesAccessoryViews() const override { return static_cast<bool>(dayHasSamples); }
  void accessoryViewForDate(QMCalendarScrollViewController&, double date,
                            std::function<void(std::shared_ptr<platform::ui::UIView>)> completion) override;

 private:
  double selected_;
  std::shared_ptr<QMCalendarScrollViewController> calendar_;
  int titleYear_ = 0, titleMonth_ = 0;
};

}  // namespace viduva

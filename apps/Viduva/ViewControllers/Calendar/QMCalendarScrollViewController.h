// The endless month calendar: a fixed strip of 32 week rows in a vertical scroll view,
// re-tiled around the week in view whenever the user comes within 150 points of either
// end and shifted so that nothing moves on screen. It keeps one selected day, marks today,
// reports taps and the week in the middle of the view, and asks its delegate for a small
// view under each visible day.
//
// Contract:
// - The strip covers 15 weeks before the centre date's week, that week and 16 after it;
//   only the rows' weeks and frames ever change.
// - The selected day stays selected across re-tiling while the strip still holds it; a
//   date outside the strip leaves the selection as it was.
// - A row is asked for accessories once per week it shows, and only while visible; a
//   completion adds its view to that day's container.
// - A day change redraws the rows and moves a selection of yesterday to today.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/Viduva/ViewControllers/Calendar/QMMonthWeekView.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIScrollView.h"

namespace viduva {

class QMCalendarScrollViewController;

class QMCalendarScrollViewControllerDelegate {
 public:
  virtual ~QMCalendarScrollViewControllerDelegate() = default;
  virtual void calendarScrollViewControllerDidSelectDate(QMCalendarScrollViewController&, double date) = 0;
  // The week start of the row in the vertical middle of the view; sent on every scroll.
  virtual void calendarScrollViewControllerDidUpdateCenteredMonth(QMCalendarScrollViewController&, double weekStart) = 0;
  // Whether accessoryViewForDate is offered at all.
  virtual bool providesAccessoryViews() const { return false; }
  // Calls the completion at most once, on the main queue, with the view to show under the day.
  virtual void accessoryViewForDate(QMCalendarScrollViewController&, double /*date*/,
                                    std::function<void(std::shared_ptr<platform::ui::UIView>)> /*completion*/) {}
};

class QMCalendarScrollViewController : public platform::ui::UIViewController,
                                       public platform::ui::UIScrollViewDelegate,
                                       public platform::healthui::SMCalendarWeekViewDelegate,
                                       public platform::healthui::SMDateCacheObserver {
 public:
  static constexpr std::size_t kNumberOfRows = 32;
  static constexpr double kRetileMargin = 150;

  static std::shared_ptr<QMCalendarScrollViewController> create(double selectedDate);
  explicit QMCalendarScrollViewController(double selectedDate);
  std::string className() const override { return "QMCalendarScrollViewController"; }

  platform::ui::UIScrollView& scrollView();
  void scrollToDate(double date, bool animateIfPossible);
  void scrollToToday();
  void updateVisibleAccessoryViews();
  std::weak_ptr<QMCalendarScrollViewControllerDelegate> delegate;
  // Days that take a tap; all of them when unset.
  std::function<bool(double day)> dayOffered;

  const std::vector<std::shared_ptr<QMMonthWeekView>>& weekViews() const { return weekViews_; }
  platform::healthui::SMCalendarDayCell* selectedCell() const { return selectedCell_; }
  platform::healthui::SMDateCache& dateCache() { return dateCache_; }
  // The times today's cell was pulsed (tapping today again, or scrolling to it when selected).
  std::size_t pulseCount() const { return pulses_; }
  bool dateIsVisible(double date);

  void loadView() override;
  void viewWillLayoutSubviews() override;
  void viewDidAppear(bool animated) override;
  void scrollViewDidScroll(platform::ui::UIScrollView&) override;
  void scrollViewDidEndDragging(platform::ui::UIScrollView&, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(platform::ui::UIScrollView&) override;
  void scrollViewDidEndScrollingAnimation(platform::ui::UIScrollView&) override;
  void weekCellSelected(platform::healthui::SMCalendarWeekView& week, platform::healthui::SMCalendarDayCell& cell) override;
  void dateCacheDidUpdate() override;

 private:
  void createWeekViews();
  void refreshViewsAndUpdateToday();
  void selectTodayCell();
  void selectCellForDate(double date);
  void setSelectedCell(platform::healthui::SMCalendarDayCell* cell);
  double heightOfAllWeekCells() const;
  double startDateToTileWeekViews(double date) const;
  platform::ui::CGPoint centerPointToCenterDate(double date);
  platform::ui::CGPoint setWeekViewsToCenterDate(double date, bool force);
  QMMonthWeekView* weekForDate(double date) const;
  void highlightTitleOfThisMonth();
  platform::ui::CGRect visibleContentRect();
  QMMonthWeekView* currentlyCenteredVisibleWeek();
  std::size_t firstVisibleWeekIndex();
  void findCenteredWeekAndUpdateTitleIfNecessary();
  double rowHeight(QMMonthWeekView& row) const;
  // Each cell named by its date ("month-day-2027-01-15") and offered or not, after a row's week changes.
  void labelCells(QMMonthWeekView& row);

  platform::healthui::SMDateCache dateCache_;
  std::vector<std::shared_ptr<QMMonthWeekView>> weekViews_;
  platform::healthui::SMCalendarDayCell* selectedCell_ = nullptr;
  std::optional<double> initiallyCenteredDate_;
  bool needsInitialOffset_ = true;
  std::size_t pulses_ = 0;
};

}  // namespace viduva

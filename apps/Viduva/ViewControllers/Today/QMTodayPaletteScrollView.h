// The Today tab's one-week strip: the week of the chosen day between the week before and
// the week after, paged by a swipe, a day chosen by a tap.
//
// Contract:
// - Three week rows, always resting with the middle one in view; a swipe that ends on a
//   side page rotates them, and the day at the same position of the new week is chosen.
// - A chosen day (tap or page) becomes currentDate and the delegate hears it once.
// - A swipe that springs back changes nothing; a change of size brings the middle week back.
#pragma once

#include <memory>
#include <string>

#include "apps/Viduva/ViewControllers/Calendar/QMMonthWeekView.h"
#include "platform/ui/UIScrollView.h"

namespace viduva {

class QMTodayPaletteScrollView;
class QMTodayPaletteScrollViewDelegate : public platform::ui::UIScrollViewDelegate {
 public:
  virtual void todayPaletteScrollViewDidSelectDate(QMTodayPaletteScrollView& palette, double date) = 0;
};

class QMTodayPaletteScrollView : public platform::ui::UIScrollView, public platform::healthui::SMCalendarWeekViewDelegate {
 public:
  static std::shared_ptr<QMTodayPaletteScrollView> create(double currentDate, platform::healthui::SMDateCache& dateCache);
  QMTodayPaletteScrollView(double currentDate, platform::healthui::SMDateCache& dateCache);
  std::string className() const override { return "QMTodayPaletteScrollView"; }
  static double preferredHeight() { return 35; }
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override { return {size.width, preferredHeight()}; }
  double currentDate() const { return currentDate_; }
  void setCurrentDate(double date);
  // After a swipe has come to rest.
  void reloadWeeksIfNeeded();
  void weekCellSelected(platform::healthui::SMCalendarWeekView& week, platform::healthui::SMCalendarDayCell& cell) override;
  void setFrame(const platform::ui::CGRect& frame) override;
  void layoutSubviews() override;
  std::weak_ptr<QMTodayPaletteScrollViewDelegate> paletteDelegate;
  QMMonthWeekView& leftWeek() const { return *left_; }
  QMMonthWeekView& currentWeek() const { return *current_; }
  QMMonthWeekView& rightWeek() const { return *right_; }
  platform::healthui::SMCalendarDayCell* selectedCell() const { return selected_; }

 private:
  std::shared_ptr<QMMonthWeekView> makeWeek();
  void loadWeeks();
  void select(platform::healthui::SMCalendarDayCell* cell);
  void centerOnCurrentWeekView();
  platform::healthui::SMDateCache& dateCache_;
  double currentDate_;
  std::shared_ptr<QMMonthWeekView> left_, current_, right_;
  platform::healthui::SMCalendarDayCell* selected_ = nullptr;
};

}  // namespace viduva

// The health UI library's week of days: seven day cells in visual order (right to left when
// the row supports it and the application reads that way), the week they show, which of
// them is the first day of a month, and a delegate told when the user taps a day.
//
// Contract:
// - setMonthWeekStart gives the row a week (any instant of its first day); the cells then
//   hold that week's days, each at the start of its day.
// - indexOfFirstDayOfMonth is the visual index of the cell holding the 1st, -1 when the week
//   holds none; containsMonthTitle says whether a subclass shows a title for it.
// - Subclasses choose the cell and title kinds (makeCell, makeMonthTitle) and the layout.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/healthui/SMDateCache.h"
#include "platform/ui/View.h"

namespace platform::healthui {

class SMCalendarDayCell : public ui::UIView {
 public:
  SMCalendarDayCell();
  std::string className() const override { return "SMCalendarDayCell"; }
  double date() const { return date_; }
  void setDate(double date);
  double dayDiameter() const { return diameter_; }
  void setDayDiameter(double d) { diameter_ = d; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  // The user's tap, passed to the row.
  std::function<void(SMCalendarDayCell&)> onTap;
  void touchesEnded(const ui::UITouch&) override;
  void drawRect(ui::CGContext& ctx, const ui::CGRect& rect) override;
  std::string visibleText() const override;
  // The cells draw their day directly: nothing is cached between them, so nothing to clear.
  static void clearImageCache() {}

 private:
  double date_ = 0, diameter_ = 35;
  bool selected_ = false;
};

// The title a row shows over the first day of a month.
class SMCalendarMonthTitle : public ui::UIView {
 public:
  virtual void setDate(double date) = 0;
};

class SMCalendarWeekView;
class SMCalendarWeekViewDelegate {
 public:
  virtual ~SMCalendarWeekViewDelegate() = default;
  virtual void weekCellSelected(SMCalendarWeekView& week, SMCalendarDayCell& cell) = 0;
};

class SMCalendarWeekView : public ui::UIView {
 public:
  explicit SMCalendarWeekView(SMDateCache& dateCache);
  std::string className() const override { return "SMCalendarWeekView"; }
  virtual void setMonthWeekStart(double date);
  double weekStart() const { return weekStart_; }
  double nextWeekStart() const { return SMCalendar::addDays(weekStart_, 7); }
  double previousWeekStart() const { return SMCalendar::addDays(weekStart_, -7); }
  const std::vector<std::shared_ptr<SMCalendarDayCell>>& cells() const { return cells_; }
  bool containsDate(double date) const;
  long indexOfFirstDayOfMonth() const;
  virtual bool containsMonthTitle() const { return indexOfFirstDayOfMonth() >= 0; }
  SMCalendarMonthTitle* monthTitleView() const { return title_.get(); }
  // A tap on a day cell lands here; the base tells the delegate.
  virtual void selectedCalendarDay(SMCalendarDayCell& cell);
  bool isRTL() const;

  std::weak_ptr<SMCalendarWeekViewDelegate> delegate;
  double leadingMargin = 5, dateTopMargin = 2, dateBottomMargin = 18, monthTitleTopMargin = 2, monthTitleBottomMargin = 2,
         dateDiameter = 35;
  // The height one line of days takes.
  double preferredHeight() const { return dateTopMargin + dateDiameter + dateBottomMargin; }

 protected:
  virtual std::shared_ptr<SMCalendarDayCell> makeCell() { return std::make_shared<SMCalendarDayCell>(); }
  virtual std::shared_ptr<SMCalendarMonthTitle> makeMonthTitle() { return nullptr; }
  virtual bool supportsRTL() const { return false; }
  SMDateCache& dateCache_;

 private:
  double weekStart_ = 0;
  std::vector<std::shared_ptr<SMCalendarDayCell>> cells_;
  std::shared_ptr<SMCalendarMonthTitle> title_;
};

}  // namespace platform::healthui

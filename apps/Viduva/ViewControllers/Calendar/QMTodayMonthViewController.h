// The month calendar of the Today tab: months in a list that goes on into the past as the
// user scrolls (this month first), each a grid of weeks under the weekday header; a day up
// to today picks the date, later days are shown but not offered.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"

namespace viduva {

// A month's days as the calendar lays them out: rows of seven (Sunday first), 0 for the
// cells before the first and after the last day.
std::vector<std::array<int, 7>> QMMonthWeekRows(int year, int month);

class QMMonthTableViewCell : public platform::ui::UITableViewCell {
 public:
  static constexpr double kHeight = 300;
  QMMonthTableViewCell();
  // The month starting at `monthStart`; `selected` and `today` are day starts.
  void setMonth(double monthStart, double selected, double today, std::function<void(double)> pick,
                const std::function<bool(double)>& dayHasSamples = {}, platform::ui::UIColor markColor = {});
  std::size_t markedDays() const { return marked_; }
  // Under a weekday header that names the columns, the cell's own letters are not shown.
  void setWeekdayLettersHidden(bool hidden);
  std::string title() const { return title_->text(); }

 private:
  std::shared_ptr<platform::ui::UILabel> title_;
  std::vector<std::shared_ptr<platform::ui::UILabel>> letters_;
  std::vector<std::shared_ptr<platform::ui::UIButton>> days_;
  std::vector<double> dates_;
  std::vector<std::shared_ptr<platform::ui::UIView>> marks_;
  std::size_t marked_ = 0;
  std::function<void(double)> pick_;
};

class QMTodayMonthViewController : public platform::ui::UITableViewController {
 public:
  explicit QMTodayMonthViewController(double selectedDate);
  std::string className() const override { return "QMTodayMonthViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override { return months_; }
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override {
    return QMMonthTableViewCell::kHeight;
  }
  void scrollViewDidScroll(platform::ui::UIScrollView& scrollView) override;
  std::function<void(double)> onSelectDate;
  std::function<void()> onCancel;
  // The screen this calendar stands under at the root of a stack (Today's), which answers
  // for the stack's tab.
  std::weak_ptr<platform::ui::UIViewController> owner;
  // Days that hold samples get a dot of this colour (the chart's calendar).
  std::function<bool(double day)> dayHasSamples;
  platform::ui::UIColor sampleColor = platform::ui::UIColor::systemRedColor();
  // A weekday header stands over the calendar (Today's palette): the months show no letters.
  bool weekdayHeaderAbove = false;
  // Picks the day as a tap on it would (false when it is after today or not shown).
  bool selectDate(double date);
  double currentDate() const { return selected_; }
  // Selects the day and brings its month to the top; only a tap tells onSelectDate.
  void setCurrentDate(double date, bool animateIfPossible);
  // A new day: the months and the days offered are drawn again up to it.
  void dayDidChange();
  long monthCount() const { return months_; }
  double monthStart(long row) const;
  static std::shared_ptr<QMTodayMonthViewController> current();

 private:
  void scrollToSelectedMonth(bool animated);
  double selected_;
  long months_ = 24;
};

}  // namespace viduva

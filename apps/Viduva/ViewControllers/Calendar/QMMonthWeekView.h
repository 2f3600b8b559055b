// One week row of the Today tab's calendars: seven days and, in the row that holds the
// first day of a month, that month's name with a divider, placed so that the days of the
// new month sit one line below those of the old one; a small accessory view under each
// day for its owner's markers, a top border line, right-to-left layout.
//
// Contract:
// - A row made without a month title or top border line (the palette's) keeps every day on
//   one line.
// - cellMatchingDate gives the cell of a date the row holds, none for any other date.
// - accessoryViews are made on first request, one per day in the cells' order, and the same
//   until the next week is set, which clears them and their fetched flag.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/healthui/SMCalendarWeekView.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMMonthDayCell : public platform::healthui::SMCalendarDayCell {
 public:
  std::string className() const override { return "QMMonthDayCell"; }
};

class QMMonthWeekViewAccessoryView : public platform::ui::UIView {
 public:
  std::string className() const override { return "QMMonthWeekViewAccessoryView"; }
};

class QMMonthTitleView : public platform::healthui::SMCalendarMonthTitle {
 public:
  QMMonthTitleView();
  std::string className() const override { return "_QMMonthTitleView"; }
  void setDate(double date) override;
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override;
  void layoutSubviews() override;
  platform::ui::UILabel& monthTitle() { return *label_; }
  double topPadding = 10, bottomPadding = 7, dividerOriginX = 0, dividerWidth = 0;

 private:
  std::shared_ptr<platform::ui::UILabel> label_;
  std::shared_ptr<platform::ui::UIView> divider_;
  bool highlighted_ = false;
};

class QMMonthWeekView : public platform::healthui::SMCalendarWeekView {
 public:
  QMMonthWeekView(platform::healthui::SMDateCache& dateCache, bool displaysMonthTitle, bool displaysTopBorderLine);
  std::string className() const override { return "QMMonthWeekView"; }
  bool containsMonthTitle() const override;
  void setMonthWeekStart(double date) override;
  platform::healthui::SMCalendarDayCell* cellMatchingDate(double date) const;
  void setTitleHighlighted(bool highlighted);
  const std::vector<std::shared_ptr<QMMonthWeekViewAccessoryView>>& accessoryViews();
  void clearAccessoryViews();
  bool accessoryContentsFetched = false;
  platform::ui::UIView* topBorderLine() const { return border_.get(); }
  void layoutSubviews() override;

 protected:
  std::shared_ptr<platform::healthui::SMCalendarDayCell> makeCell() override { return std::make_shared<QMMonthDayCell>(); }
  std::shared_ptr<platform::healthui::SMCalendarMonthTitle> makeMonthTitle() override { return std::make_shared<QMMonthTitleView>(); }
  bool supportsRTL() const override { return true; }

 private:
  platform::ui::CGRect frameForTopBorderLine(long first) const;
  bool displaysMonthTitle_, displaysTopBorderLine_;
  std::shared_ptr<platform::ui::UIView> border_;
  std::vector<std::shared_ptr<QMMonthWeekViewAccessoryView>> accessories_;
};

}  // namespace viduva

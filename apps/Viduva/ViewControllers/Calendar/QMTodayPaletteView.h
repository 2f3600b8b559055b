// What the Today tab shows under its navigation bar: the weekday header over the week
// strip and the shown date, collapsing to the header alone over the month calendar, where
// the header names the grid's columns.
//
// Contract:
// - The header's seven columns are the week strip's and the month grid's: 5 points in from
//   each side, the rest in seven equal parts; weekend days are grey.
// - Expanded, the view is header + 35 (strip) + 36 (date band) high; collapsed, the header
//   alone, its owner clipping the rest away.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/Today/QMTodayPaletteScrollView.h"
#include "platform/ui/UILabel.h"

namespace viduva {

class QMWeekdayHeaderPaletteView : public platform::ui::UIView {
 public:
  explicit QMWeekdayHeaderPaletteView(platform::ui::CGRect frame = {}, bool shouldSupportRTL = false);
  std::string className() const override { return "QMWeekdayHeaderPaletteView"; }
  static platform::ui::UIFont weekdayFont();
  static double preferredHeight();
  static constexpr double kSideMargin = 5;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override { return {size.width, preferredHeight()}; }
  void layoutSubviews() override;
  const std::vector<std::shared_ptr<platform::ui::UILabel>>& weekdayLabels() const { return weekdayLabels_; }
  // The letters as shown, left to right ("S M T W T F S").
  std::string description() const;

 private:
  std::vector<std::shared_ptr<platform::ui::UILabel>> weekdayLabels_;
};

class QMTodayPaletteView : public platform::ui::UIView {
 public:
  QMTodayPaletteView(double currentDate, platform::healthui::SMDateCache& dateCache, bool shouldSupportRTL);
  std::string className() const override { return "QMTodayPaletteView"; }
  static double preferredHeight(bool expanded);
  static constexpr double kDateBandHeight = 36;
  platform::ui::CGSize sizeThatFits(platform::ui::CGSize size) const override { return {size.width, preferredHeight(expanded_)}; }
  bool expanded() const { return expanded_; }
  // The owner lays the palette out again.
  void setExpanded(bool expanded) { expanded_ = expanded; }
  void layoutSubviews() override;
  const std::shared_ptr<QMWeekdayHeaderPaletteView>& weekdayHeaderPaletteView() const { return header_; }
  const std::shared_ptr<QMTodayPaletteScrollView>& todayPaletteScrollView() const { return strip_; }
  const std::shared_ptr<platform::ui::UILabel>& dateLabel() const { return dateLabel_; }

 private:
  std::shared_ptr<QMWeekdayHeaderPaletteView> header_;
  std::shared_ptr<QMTodayPaletteScrollView> strip_;
  std::shared_ptr<platform::ui::UILabel> dateLabel_;
  bool expanded_ = true;
};

}  // namespace viduva

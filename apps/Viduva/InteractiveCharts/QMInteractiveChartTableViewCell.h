// The table cell that hosts a chart's view: the view fills the cell's content (less the
// margins of its margin mode) and takes its own touches (presses, drags and taps on the
// graph), which a plain cell would take as a tap on the row.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Table.h"

namespace viduva {

class QMInteractiveChartTableViewCell : public platform::ui::UITableViewCell {
 public:
  static constexpr const char* kDefaultReuseIdentifier = "ChartTableViewCell";
  explicit QMInteractiveChartTableViewCell(const std::string& reuseIdentifier = kDefaultReuseIdentifier);
  std::string className() const override { return "QMInteractiveChartTableViewCell"; }
  void setHostedView(std::shared_ptr<platform::ui::UIView> view);
  const std::shared_ptr<platform::ui::UIView>& hostedView() const { return hosted_; }
  // 0: no margins; 1 and 2: the hosted view is inset by 8 points at the sides.
  void setMarginMode(unsigned mode) { marginMode_ = mode; setNeedsLayout(); }
  unsigned marginMode() const { return marginMode_; }
  void layoutSubviews() override;
  platform::ui::UIView* hitTest(platform::ui::CGPoint p) override;

 private:
  std::shared_ptr<platform::ui::UIView> hosted_;
  unsigned marginMode_ = 0;
};

}  // namespace viduva

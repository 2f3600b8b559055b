/*
 * Keeps one hosted view inside a table cell: setHostedView swaps it and asks for layout, and
 * layoutSubviews then fits it to the content view.
 */
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartTableViewCell.h"

namespace viduva {

namespace ui = platform::ui;

QMInteractiveChartTableViewCell::QMInteractiveChartTableViewCell(const std::string& reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, reuseIdentifier) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
}

void QMInteractiveChartTableViewCell::setHostedView(std::shared_ptr<ui::UIView> view) {
  if (hosted_ == view) return;
  if (hosted_) hosted_->removeFromSuperview();
  hosted_ = std::move(view);
  if (hosted_) contentView().addSubview(hosted_);
  setNeedsLayout();
}

void QMInteractiveChartTableViewCell::layoutSubviews() {
  // The base class goes first, because the content view's bounds read below are its work.
  ui::UITableViewCell::layoutSubviews();
  if (!hosted_) return;
  const ui::CGRect b = contentView().bounds();
  // With 320 points of width, a margin leaves the view 304 from x 8; below 16 points the width
  // stops at 0.
  const double inset = marginMode_ == 0 ? 0 : 8;
  hosted_->setFrame({{b.origin.x + inset, b.origin.y}, {std::max(0.0, b.size.width - 2 * inset), b.size.height}});
}

ui::UIView* QMInteractiveChartTableViewCell::hitTest(ui::CGPoint p) {
  // The chart's own views answer; only a touch outside them is the row's.
  ui::UIView* hit = ui::UIView::hitTest(p);
  return hit;
}

}  // namespace viduva

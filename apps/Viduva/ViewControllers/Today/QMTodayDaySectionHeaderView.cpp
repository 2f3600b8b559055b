#include "apps/Viduva/ViewControllers/Today/QMTodayDaySectionHeaderView.h"

#include <algorithm>

#include "apps/Viduva/ViewControllers/Common/QMSmallViews.h"

namespace viduva {

namespace ui = platform::ui;

QMTodayDaySectionHeaderView::QMTodayDaySectionHeaderView(std::string reuseIdentifier)
    : ui::UITableViewHeaderFooterView(std::move(reuseIdentifier)) {
  titleLabel_ = std::make_shared<ui::UILabel>();
  titleLabel_->setNumberOfLines(0);
  titleLabel_->setTextAlignment(ui::NSTextAlignment::Natural);
  titleLabel_->setFont(ui::UIFont::systemFontOfSize(20, ui::UIFontWeight::Bold));
  titleLabel_->setTextColor(ui::UIColor::blackColor());
  contentView().addSubview(titleLabel_);
  // The rows scroll under a pinned title: a light blur, whitened, behind it.
  background_ = QMVisualEffectView::ultraLightTintView();
  insertSubviewAtIndex(background_, 0);
}

void QMTodayDaySectionHeaderView::setTitle(const std::string& title) {
  titleLabel_->setText(title);
  setNeedsLayout();
}

ui::CGSize QMTodayDaySectionHeaderView::sizeThatFits(ui::CGSize size) const {
  const double width = std::max(0.0, size.width - 2 * kInset);
  const double text = titleLabel_->sizeThatFits({width, 0}).height;
  return {size.width, std::max(preferredHeight(), text + kInset)};
}

void QMTodayDaySectionHeaderView::layoutSubviews() {
  ui::UITableViewHeaderFooterView::layoutSubviews();
  background_->setFrame(bounds());
  const double width = std::max(0.0, bounds().width() - 2 * kInset);
  const double height = titleLabel_->sizeThatFits({width, 0}).height;
  // A long title wraps rather than being cut; it sits at the foot, above the first row.
  titleLabel_->setFrame({kInset, std::max(0.0, bounds().height() - height - 4), width, height});
}

}  // namespace viduva

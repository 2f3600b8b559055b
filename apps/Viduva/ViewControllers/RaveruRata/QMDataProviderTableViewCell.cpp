#include "apps/Viduva/ViewControllers/RaveruRata/QMDataProviderTableViewCell.h"

#include <algorithm>

namespace viduva {

namespace ui = platform::ui;

QMDataProviderTableViewCell::QMDataProviderTableViewCell(std::string reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Subtitle, std::move(reuseIdentifier)) {
  inactive_ = std::make_shared<ui::UILabel>();
  inactive_->setText("Inactive");
  inactive_->setTextColor(ui::UIColor::lightGrayColor());
  inactive_->setHidden(true);
  contentView().addSubview(inactive_);
}

void QMDataProviderTableViewCell::setDisplayName(const std::string& name) { textLabel()->setText(name); }

void QMDataProviderTableViewCell::setActive(bool active) {
  active_ = active;
  inactive_->setHidden(active);
  textLabel()->setTextColor(active ? ui::UIColor::blackColor() : ui::UIColor::grayColor());
  setNeedsLayout();
}

void QMDataProviderTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const auto b = contentView().bounds();
  const double width = std::min(80.0, b.size.width);
  // Ten points in from the trailing edge of the content, never past it.
  inactive_->setFrame({{std::max(0.0, b.size.width - 10 - width), 0}, {width, b.size.height}});
}

}  // namespace viduva

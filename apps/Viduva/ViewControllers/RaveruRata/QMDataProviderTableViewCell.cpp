/*
 * Builds a data source's row on top of the subtitle cell. The setters mostly store state and ask
 * for layout; layoutSubviews then derives colours, the "Inactive" line, the tick and the checkmark
 * column from active_ and isEditing(). sizeThatFits adds the height of the same extra line, so a
 * table that sizes rows with it leaves room for what the layout places.
 */
#include "apps/Viduva/ViewControllers/RaveruRata/QMDataProviderTableViewCell.h"

#include <algorithm>

#include "platform/ui/DrawnImage.h"

namespace viduva {

namespace ui = platform::ui;

namespace {

constexpr int kCheckmarkWidth = 14, kCheckmarkHeight = 11;

// The table's checkmark, and a clear image of its size for an unticked row.
std::shared_ptr<ui::UIImage> checkmarkImage(bool ticked) {
  // Drawn once on first use and shared by all the cells.
  static const auto tick = ui::drawnImage(kCheckmarkWidth, kCheckmarkHeight, 2, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0, 0.48, 1);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 1, 6);
    cairo_line_to(cr, 5, 10);
    cairo_line_to(cr, 13, 1);
    cairo_stroke(cr);
  });
  static const auto clear = ui::drawnImage(kCheckmarkWidth, kCheckmarkHeight, 2, [](cairo_t*) {});
  return ticked ? tick : clear;
}

}  // namespace

QMDataProviderTableViewCell::QMDataProviderTableViewCell(std::string reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Subtitle, std::move(reuseIdentifier)) {
  inactive_ = std::make_shared<ui::UILabel>();
  inactive_->setText("Inactive");
  inactive_->setFont(detailTextLabel()->font());
  inactive_->setNumberOfLines(0);
  inactive_->setHidden(true);
  contentView().addSubview(inactive_);
  checkmark_ = std::make_shared<ui::UIButton>(ui::UIButtonType::Custom);
  checkmark_->setImage(checkmarkImage(false), ui::UIControlStateNormal);
  checkmark_->setImage(checkmarkImage(true), ui::UIControlStateSelected);
  checkmark_->setTitleColor(ui::UIColor::blackColor(), ui::UIControlStateNormal);
  // Taps go to the row.
  checkmark_->setUserInteractionEnabled(false);
  // Outside editing the button's frame is 0 wide; without clipping its image would still show past
  // that frame.
  checkmark_->setClipsToBounds(true);
  contentView().addSubview(checkmark_);
}

ui::UIColor QMDataProviderTableViewCell::inactiveColor() { return ui::UIColor::colorWithRGBA(0.749, 0.749, 0.776, 1.0); }

void QMDataProviderTableViewCell::setDisplayName(const std::string& name) { textLabel()->setText(name); }

void QMDataProviderTableViewCell::setIconImage(std::shared_ptr<ui::UIImage> image) {
  imageView()->setImage(std::move(image));
  setNeedsLayout();
}

ui::CGSize QMDataProviderTableViewCell::iconSize() {
  const auto& image = imageView()->image();
  return image ? image->size() : ui::CGSize{0, 0};
}

void QMDataProviderTableViewCell::setActive(bool active) {
  active_ = active;
  setNeedsLayout();
}

// The base class is told not to animate because the block itself may run inside an animation.
// layoutIfNeeded forces the new frames to be set within the block; left to a later layout pass,
// they would jump instead of slide.
void QMDataProviderTableViewCell::setEditing(bool editing, bool animated) {
  const auto change = [this, editing] {
    ui::UITableViewCell::setEditing(editing, false);
    setNeedsLayout();
    layoutIfNeeded();
  };
  if (animated) ui::UIView::animateWithDuration(0.25, change);
  else change();
}

ui::CGSize QMDataProviderTableViewCell::sizeThatFits(ui::CGSize size) const {
  ui::CGSize fits = ui::UITableViewCell::sizeThatFits(size);
  if (!active_) fits.height += inactive_->sizeThatFits({size.width, 1000}).height;
  return fits;
}

// The base layout runs first, since the shifts below are added to the frames it gives the icon and
// name.
void QMDataProviderTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  textLabel()->setTextColor(active_ ? ui::UIColor::blackColor() : inactiveColor());
  inactive_->setTextColor(inactiveColor());
  inactive_->setHidden(active_);
  checkmark_->setSelected(active_);
  checkmarkWidth_ = isEditing() ? kCheckmarkWidth : 0;
  auto* icon = imageView();
  auto* name = textLabel();
  ui::CGRect iconFrame = icon->frame(), nameFrame = name->frame();
  iconFrame.origin.x += checkmarkWidth_;
  nameFrame.origin.x += checkmarkWidth_;
  const auto b = contentView().bounds();
  // The second line: from the name's leading edge to 10 points short of the trailing one.
  const double width = std::max(0.0, b.size.width - 10 - nameFrame.origin.x);
  const double lineHeight = active_ ? 0 : inactive_->sizeThatFits({width, 1000}).height;
  iconFrame.origin.y -= lineHeight / 2;
  nameFrame.origin.y -= lineHeight / 2;
  icon->setFrame(iconFrame);
  name->setFrame(nameFrame);
  inactive_->setFrame({{nameFrame.origin.x, nameFrame.origin.y + nameFrame.size.height}, {width, lineHeight}});
  // Centred on the icon: with an icon at y 10 and 30 high, the 11-point checkmark starts at 10 +
  // 15 - 5.5 = 19.5.
  checkmark_->setFrame({{10, iconFrame.origin.y + iconFrame.size.height / 2 - kCheckmarkHeight / 2.0}, {checkmarkWidth_, kCheckmarkHeight}});
}

// Only the column width is cleared; name, icon and active state stay until the next user of the
// cell sets them.
void QMDataProviderTableViewCell::prepareForReuse() {
  ui::UITableViewCell::prepareForReuse();
  checkmarkWidth_ = 0;
}

}  // namespace viduva

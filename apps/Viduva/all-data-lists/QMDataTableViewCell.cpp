/*
 * Shows a value and a date on one line by moving the standard cell's own labels after the base
 * class has laid them out. The setters keep the text, hand it to the label and ask for layout. A
 * layout pass must go in order: margins, then the value, then the date in the room the value left,
 * then the separator under the value.
 */
#include "apps/Viduva/all-data-lists/QMDataTableViewCell.h"

#include <algorithm>

#include "platform/ui/Geometry.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace viduva {

namespace ui = platform::ui;

QMDataTableViewCell::QMDataTableViewCell(const std::string& reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Value1, reuseIdentifier) {
  textLabel()->setTextAlignment(ui::NSTextAlignment::Natural);
  textLabel()->setAdjustsFontSizeToFitWidth(true);
  if (auto* detail = detailTextLabel()) {
    detail->setTextAlignment(ui::NSTextAlignment::Natural);
    detail->setTextColor(ui::UIColor::grayColor());
    detail->setAdjustsFontSizeToFitWidth(true);
  }
  contentSizeCategoryDidChange();
}

// Within this class only the constructor calls it, so the cell's owner has to call it when the
// text size changes.
void QMDataTableViewCell::contentSizeCategoryDidChange() {
  const ui::UIFont body = ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body);
  textLabel()->setFont(body);
  if (auto* detail = detailTextLabel()) detail->setFont(body);
  setNeedsLayout();
}

void QMDataTableViewCell::setDisplayValue(const std::string& value) {
  displayValue_ = value;
  textLabel()->setText(value);
  contentView().setNeedsLayout();
  setNeedsLayout();
}

void QMDataTableViewCell::setDateString(const std::string& date) {
  dateString_ = date;
  if (auto* detail = detailTextLabel()) detail->setText(date);
  contentView().setNeedsLayout();
  setNeedsLayout();
}

void QMDataTableViewCell::setDisplayValueAdjustsFontSizeToFitWidth(bool adjusts) {
  adjusts_ = adjusts;
  textLabel()->setAdjustsFontSizeToFitWidth(adjusts);
}

// The margins hold left and right, not leading and trailing, so a right-to-left layout swaps the
// two.
void QMDataTableViewCell::updateMarginInsets() {
  const bool rtl = effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
  const double leading = 15, trailing = isEditing() ? 15 : 5;
  margins_ = {7, rtl ? trailing : leading, 7, rtl ? leading : trailing};
}

void QMDataTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  // Leaving here keeps the base class's frames; the margins and the separator inset are not worked
  // out again.
  if (ui::isAccessibilityCategory(ui::currentContentSizeCategory())) return;
  updateMarginInsets();
  const bool rtl = effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
  const ui::CGRect bounds = contentView().bounds();
  const ui::CGRect r{{bounds.origin.x + margins_.left, bounds.origin.y + margins_.top},
                     {std::max(0.0, bounds.size.width - margins_.left - margins_.right),
                      std::max(0.0, bounds.size.height - margins_.top - margins_.bottom)}};
  const double h = bounds.size.height;
  double lead = rtl ? r.maxX() : r.minX();
  // A hidden or missing icon takes no room, and the value then starts at the margin.
  if (auto* icon = imageView(); icon && icon->image() && !icon->isHidden())
    lead = rtl ? icon->frame().minX() - 5 : icon->frame().maxX() + 5;
  const double available = std::max(0.0, rtl ? lead - r.minX() : r.maxX() - lead);
  auto* value = textLabel();
  const ui::CGSize valueSize = value->sizeThatFits({});
  // In a content view 320 wide without an icon, the margins leave 15 to 315, so 300 are available
  // and the value stops at 150 however long its text is.
  const double valueWidth = std::min(std::max(value->frame().size.width, valueSize.width), available * 0.5);
  const double valueHeight = valueSize.height;
  value->setFrame(ui::CGRectIntegralAtScale({{rtl ? lead - valueWidth : lead, (h - valueHeight) * 0.5}, {valueWidth, valueHeight}}, 2));
  if (auto* date = detailTextLabel()) {
    const ui::CGSize dateSize = date->sizeThatFits({});
    // Measured from the value's frame as just set, after rounding. With the value ending at 165
    // and the margin at 315, the date gets at most 315 - 165 - 5 = 145.
    const double room = rtl ? value->frame().minX() - r.minX() - 5 : r.maxX() - value->frame().maxX() - 5;
    const double dateWidth = std::max(0.0, std::min(std::max(date->frame().size.width, dateSize.width), room));
    date->setFrame(ui::CGRectIntegralAtScale(
        {{rtl ? r.minX() : r.maxX() - dateWidth, (h - dateSize.height) * 0.5}, {dateWidth, dateSize.height}}, 2));
  }
  const ui::CGRect inCell = value->convertRectToView(value->bounds(), this);
  separatorInset = {0, rtl ? bounds.size.width - inCell.maxX() : inCell.minX(), 0, 0};
}

}  // namespace viduva

/*
 * Arranges one list row by arithmetic: the constructor creates the three views once, and each
 * layout pass sets their frames. Measuring and layout derive the text widths from the same
 * margins, icon size and largeText_ flag, so a change to one must be made in the other or the
 * row's height no longer fits its content. A new text size goes through
 * updateForCurrentSizeCategory, which renews the fonts and the flag before it asks for layout.
 */
#include "apps/Viduva/all-data-lists/QMDataListViewControllerCell.h"

#include <algorithm>

namespace viduva {

namespace ui = platform::ui;

QMDataListViewControllerCell::QMDataListViewControllerCell(const std::string& reuseIdentifier)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Subtitle, reuseIdentifier) {
  icon_ = std::make_shared<ui::UIImageView>(ui::CGRect{});
  icon_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  subtitle_ = std::make_shared<ui::UILabel>();
  subtitle_->setTextColor(ui::UIColor::lightGrayColor());
  subtitle_->setAccessibilityIdentifier("data-list-subtitle");
  title_ = std::make_shared<ui::UILabel>();
  title_->setNumberOfLines(0);
  title_->setTextColor(textLabel()->textColor());
  title_->setAccessibilityIdentifier("data-list-title");
  for (const std::shared_ptr<ui::UIView>& v : std::vector<std::shared_ptr<ui::UIView>>{icon_, subtitle_, title_})
    contentView().addSubview(v);
  updateForCurrentSizeCategory();
  accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
}

void QMDataListViewControllerCell::updateFont() {
  // The subtitle in the standard detail text's font, the title in the reader's body size.
  if (auto* detail = detailTextLabel()) subtitle_->setFont(detail->font());
  title_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
}

// The flag is kept rather than asked for during layout, so measuring and placing use one
// arrangement until the next change of category.
void QMDataListViewControllerCell::updateForCurrentSizeCategory() {
  updateFont();
  largeText_ = ui::isAccessibilityCategory(ui::currentContentSizeCategory());
  setNeedsLayout();
}

void QMDataListViewControllerCell::traitCollectionDidChange(const ui::UITraitCollection& previous) {
  ui::UITableViewCell::traitCollectionDidChange(previous);
  if (previous.preferredContentSizeCategory != traitCollection().preferredContentSizeCategory)
    updateForCurrentSizeCategory();
}

// Without an image the size is zero: the texts then start at 16 + 0 + 16 = 32 points.
ui::CGSize QMDataListViewControllerCell::iconSize() const {
  const auto& image = icon_->image();
  return image ? image->size() : ui::CGSize{};
}

// With 320 points, no accessory and an icon 29 wide, the texts start at 16 + 29 + 16 = 61 and get
// 320 - 61 - 16 = 243. A subtitle 16 high and a title 20 high give 9 + 16 + 1 + 20 + 6 = 52, which
// beats the icon's height.
ui::CGSize QMDataListViewControllerCell::sizeThatFits(ui::CGSize size) const {
  // The texts lie in the content view, narrower than the row by its accessory.
  const double accessory = std::max(0.0, bounds().size.width - contentView().bounds().size.width);
  const double width = std::max(0.0, size.width - accessory);
  const double textLead = kMargin + iconSize().width + kMargin;
  const double titleLead = largeText_ ? kMargin : textLead;
  const double subtitleHeight = subtitle_->sizeThatFits({std::max(0.0, width - textLead - kMargin), 0}).height;
  const double titleHeight = title_->sizeThatFits({std::max(0.0, width - titleLead - kMargin), 0}).height;
  const double texts = kSubtitleTop + subtitleHeight + kTitleGap + titleHeight + kTitleBottom;
  return {size.width, std::max(texts, iconSize().height)};
}

void QMDataListViewControllerCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect content = contentView().bounds();
  const double W = content.size.width, H = content.size.height;
  const bool rtl = effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
  // Positions are worked out left to right and mirrored only here: in a content width of 300, a
  // view at 16 that is 29 wide moves to 300 - 16 - 29 = 255.
  auto place = [&](const std::shared_ptr<ui::UIView>& v, ui::CGRect r) {
    if (rtl) r.origin.x = W - r.origin.x - r.size.width;
    v->setFrame(r);
  };
  const ui::CGSize icon = iconSize();
  const double textLead = kMargin + icon.width + kMargin;
  const double subtitleWidth = std::min(subtitle_->sizeThatFits({0, 0}).width, std::max(0.0, W - textLead - kMargin));
  const double subtitleHeight = subtitle_->sizeThatFits({subtitleWidth, 0}).height;
  place(subtitle_, {textLead, kSubtitleTop, subtitleWidth, subtitleHeight});
  const double titleLead = largeText_ ? kMargin : textLead;
  const double titleWidth = std::max(0.0, W - titleLead - kMargin);
  const double titleHeight = title_->sizeThatFits({titleWidth, 0}).height;
  // Held to the bottom, never above the subtitle.
  const double titleY = std::max(kSubtitleTop + subtitleHeight + kTitleGap, H - kTitleBottom - titleHeight);
  place(title_, {titleLead, titleY, titleWidth, titleHeight});
  double iconCenterY = H / 2;
  // Half the capital height above the baseline is the middle of the first line's capitals: a
  // baseline at 12 and capitals 10 high give 9 + 12 - 5 = 16.
  if (largeText_) iconCenterY = kSubtitleTop + subtitle_->firstBaselineFromTop() - 0.5 * subtitle_->font().capHeight();
  place(icon_, {kMargin, iconCenterY - icon.height / 2, icon.width, icon.height});
  // The separator starts under the title, in the cell's coordinates.
  const ui::CGRect titleFrame = title_->frame();
  // The title's frame is in the content view's coordinates, so that view's own offset is added.
  const double contentX = contentView().frame().origin.x;
  separatorInset = {0, rtl ? bounds().size.width - (contentX + titleFrame.origin.x + titleFrame.size.width)
                           : contentX + titleFrame.origin.x,
                    0, 0};
}

}  // namespace viduva

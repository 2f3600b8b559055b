#include "apps/Viduva/ViewControllers/Today/QMCurrentValueTableViewCell.h"

#include <algorithm>

#include "platform/healthui/SMListIcons.h"
#include "platform/ui/Graphics.h"

namespace viduva {

namespace ui = platform::ui;

namespace {

constexpr double kCardSideMargin = 12, kCardIconSize = 25, kCardIconTop = 6, kCardIconGap = 4, kCardTitleValueGap = 12;
constexpr double kCardValueShare = 0.75, kCardValueBaseline = 44, kCardContextBaseline = 65, kCardValueFontSize = 45;
constexpr double kCardStackedTop = 4, kCardStackedExtra = 16;

ui::UIColor cardTint(unsigned rgb) {
  return ui::UIColor::colorWithRGBA(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

bool cardUsesAccessibilityTextSize() { return ui::isAccessibilityCategory(ui::currentContentSizeCategory()); }

}  // namespace

QMCurrentValueTableViewCell::QMCurrentValueTableViewCell(const std::string& reuseIdentifier,
                                                         std::weak_ptr<QMCurrentValueTableViewCellDelegate> delegate)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, reuseIdentifier), delegate_(std::move(delegate)) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  card_ = std::make_shared<ui::UIImageView>(ui::CGRect{});
  card_->setOpaque(true);
  card_->setClipsToBounds(true);
  card_->layer().cornerRadius = 10;
  card_->setBackgroundColor(cardTint(0x888888));
  card_->setAccessibilityIdentifier("current-value-card");
  icon_ = std::make_shared<ui::UIImageView>(ui::CGRect{});
  icon_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  title_ = std::make_shared<ui::UILabel>();
  title_->setFont(ui::UIFont::systemFontOfSize(15, ui::UIFontWeight::Semibold));
  title_->setTextColor(ui::UIColor::whiteColor());
  title_->setNumberOfLines(2);
  title_->setAccessibilityIdentifier("current-value-title");
  value_ = std::make_shared<ui::UILabel>();
  value_->setFont(ui::UIFont::systemFontOfSize(kCardValueFontSize, ui::UIFontWeight::Light));
  value_->setTextColor(ui::UIColor::whiteColor());
  value_->setAccessibilityIdentifier("current-value-value");
  context_ = std::make_shared<ui::UILabel>();
  context_->setFont(ui::UIFont::systemFontOfSize(12));
  context_->setTextColor(ui::UIColor::colorWithWhite(1, 0.5));
  context_->setNumberOfLines(0);
  context_->setAccessibilityIdentifier("current-value-context");
  contentView().addSubview(card_);
  for (const std::shared_ptr<ui::UIView>& v : std::vector<std::shared_ptr<ui::UIView>>{icon_, title_, value_, context_})
    card_->addSubview(v);
}

std::string QMCurrentValueTableViewCell::valueLine(const std::string& value, const std::string& unit) {
  return unit.empty() ? value : value + " " + unit;
}

void QMCurrentValueTableViewCell::setTexts(const std::string& title, const std::string& value, const std::string& unit,
                                           const std::string& context) {
  source_.reset();
  title_->setText(title);
  value_->setText(valueLine(value, unit));
  context_->setText(context);
  setNeedsLayout();
}

void QMCurrentValueTableViewCell::setPrimaryValueSource(std::shared_ptr<QMDashboardCellPrimaryValueSource> source) {
  if (source == source_) return;
  source_ = std::move(source);
  // A cell not yet owned by a shared pointer (being built) is told of nothing.
  if (source_) {
    if (auto self = weak_from_this().lock())
      source_->primaryValueSourceDelegate = std::shared_ptr<QMDashboardCellPrimaryValueSourceDelegate>(self, this);
  }
  updateUI();
}

void QMCurrentValueTableViewCell::primaryValueSourceDidUpdate(QMDashboardCellPrimaryValueSource& source) {
  // A source this cell showed before it was reused for another row.
  if (&source != source_.get()) return;
  updateUI();
}

void QMCurrentValueTableViewCell::setMarginMode(unsigned mode) {
  if (mode == marginMode_) return;
  marginMode_ = mode;
  setNeedsLayout();
}

void QMCurrentValueTableViewCell::updateUI() {
  if (!source_) return;
  const auto type = source_->displayType();
  const auto category = source_->displayCategory();
  card_->setBackgroundColor(cardTint(category.color));
  auto image = type.listIconImageName.empty() ? nullptr : platform::healthui::SMListIconImageNamed(type.listIconImageName);
  icon_->setImage(image ? image : platform::healthui::SMDisplayCategoryListIcon(category));
  title_->setText(type.displayName);
  value_->setText(source_->mostRecentValue());
  context_->setText(source_->primaryValueContextualText().value_or(""));
  setNeedsLayout();
}

bool QMCurrentValueTableViewCell::stacksTexts() const { return cardUsesAccessibilityTextSize(); }

double QMCurrentValueTableViewCell::stackedHeight() const {
  const double width = std::max(0.0, card_->bounds().size.width - 2 * kCardSideMargin);
  double h = kCardStackedTop;
  for (const auto& l : {title_, value_, context_}) h += l->sizeThatFits({width, 0}).height;
  return h + kCardStackedExtra;
}

void QMCurrentValueTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect b = bounds();
  ui::CGRect card = card_->frame();
  if (marginMode_ == 0) card = {{8, 0}, {b.size.width - 16, b.size.height - 4}};
  else if (marginMode_ == 1) card = {{20, 4}, {b.size.width - 40, b.size.height - 4}};
  card_->setFrame(card);
  const double width = card.size.width;
  const bool rtl = effectiveUserInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
  auto place = [&](const std::shared_ptr<ui::UIView>& v, ui::CGRect r) {
    // Right-to-left layouts mirror every position.
    if (rtl) r.origin.x = width - r.origin.x - r.size.width;
    v->setFrame(r);
  };
  const bool hasIcon = icon_->image() != nullptr;
  icon_->setHidden(!hasIcon);
  if (stacksTexts()) {
    double y = kCardStackedTop;
    const double inner = std::max(0.0, width - 2 * kCardSideMargin);
    if (hasIcon) {
      place(icon_, {{kCardSideMargin, y}, {kCardIconSize, kCardIconSize}});
      y += kCardIconSize + kCardIconGap;
    }
    for (const auto& l : {title_, value_, context_}) {
      const double h = l->sizeThatFits({inner, 0}).height;
      place(l, {{kCardSideMargin, y}, {inner, h}});
      y += h;
    }
    fitScale_ = 1;
    const double needed = stackedHeight() + (hasIcon ? kCardIconSize + kCardIconGap : 0);
    // Asked once per height, so a relayout at the new height does not ask again.
    if (auto d = delegate_.lock(); d && needed != askedHeight_) {
      askedHeight_ = needed;
      d->updateHeightForCell(needed, *this);
    }
    return;
  }
  const double lead = kCardSideMargin + (hasIcon ? kCardIconSize + kCardIconGap : 0);
  const double shared = std::max(0.0, width - lead - kCardSideMargin - kCardTitleValueGap);
  // The largest scale at which the value fits its share of the row.
  fitScale_ = 1;
  for (double scale = 1.0; scale >= 0.5 - 1e-9; scale -= 0.05) {
    fitScale_ = scale;
    value_->setFont(ui::UIFont::systemFontOfSize(kCardValueFontSize * scale, ui::UIFontWeight::Light));
    if (value_->sizeThatFits({}).width <= shared * kCardValueShare) break;
  }
  // A label's last baseline is read at its final size, then the label is moved onto it.
  auto onBaseline = [&](const std::shared_ptr<ui::UILabel>& l, double x, ui::CGSize size, double baseline) {
    l->setFrame({{0, 0}, size});
    place(l, {{x, baseline - l->lastBaselineFromTop()}, size});
  };
  const ui::CGSize valueSize = value_->sizeThatFits({});
  const double valueWidth = std::min(valueSize.width, shared * kCardValueShare);
  onBaseline(value_, width - kCardSideMargin - valueWidth, {valueWidth, valueSize.height}, kCardValueBaseline);
  if (hasIcon) place(icon_, {{kCardSideMargin, kCardIconTop}, {kCardIconSize, kCardIconSize}});
  const double titleWidth = std::max(0.0, shared - valueWidth);
  const ui::CGSize titleSize = title_->sizeThatFits({titleWidth, 0});
  // One line of title stands by the icon; two end on the value's baseline.
  if (titleSize.height > title_->font().lineHeight() * 1.5) {
    onBaseline(title_, lead, {titleWidth, titleSize.height}, kCardValueBaseline);
  } else {
    place(title_, {{lead, kCardIconTop}, {titleWidth, std::max(titleSize.height, kCardIconSize)}});
  }
  const ui::CGSize contextSize = context_->sizeThatFits({width - 2 * kCardSideMargin, 0});
  const double contextWidth = std::min(contextSize.width, width - 2 * kCardSideMargin);
  onBaseline(context_, width - kCardSideMargin - contextWidth, {contextWidth, contextSize.height}, kCardContextBaseline);
}

}  // namespace viduva

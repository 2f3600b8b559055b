/*
 * Shows one current value on a category-coloured card, with texts taken from an observed source or
 * from fixed strings. A new source, or an update from the current one, goes through updateUI,
 * which refills card, icon and labels and asks for a layout; layoutSubviews then settles fonts and
 * frames. At ordinary text sizes value and title share the width and shrink together until they
 * fit; at accessibility sizes the texts stack and the delegate is asked for another row height.
 * Measuring has side effects: the const sizing methods change the value label's font and text, so
 * the label keeps the scale tried last.
 */
#include "apps/Viduva/ViewControllers/Today/QMCurrentValueTableViewCell.h"

#include <algorithm>
#include <cmath>

#include "apps/Viduva/ViewControllers/Common/QMSmallViews.h"
#include "platform/healthui/SMListIcons.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/Graphics.h"

namespace viduva {

namespace ui = platform::ui;

namespace {

constexpr double kCardSideMargin = 12, kCardIconSize = 25, kCardIconTop = 6, kCardIconGap = 4, kCardTitleValueGap = 12;
constexpr double kCardValueShare = 0.75, kCardValueBaseline = 44, kCardContextBaseline = 65, kCardValueFontSize = 45;
// Stacked texts start 4 points down the card, and the row is 16 points taller than the texts. In
// margin modes 0 and 1 the card is 4 points shorter than the row: texts of 134 give a row of 150
// and a card of 146, with the last line ending at 138.
constexpr double kCardStackedTop = 4, kCardStackedExtra = 16;

// Splits 0xRRGGBB into components from 0 to 1; 0x888888 gives 136/255, about 0.53, three times.
// Bits above the low 24 are ignored.
ui::UIColor cardTint(unsigned rgb) {
  return ui::UIColor::colorWithRGBA(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

bool cardUsesAccessibilityTextSize() { return ui::isAccessibilityCategory(ui::currentContentSizeCategory()); }

constexpr double kCardTitleFontSize = 15, kCardCornerRadius = 10;

ui::UIFont cardTitleFont(double scale) { return ui::UIFont::systemFontOfSize(kCardTitleFontSize * scale, ui::UIFontWeight::Semibold); }
ui::UIFont cardValueFont(double scale) { return ui::UIFont::systemFontOfSize(kCardValueFontSize * scale, ui::UIFontWeight::Light); }
// The unit beside the figures: the Headline style at its default size (at an accessibility
// size, the dynamic one), shrunk with the figures.
ui::UIFont cardUnitFont(double scale) {
  const ui::UIFont headline = cardUsesAccessibilityTextSize()
                                  ? ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Headline)
                                  : ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Headline,
                                                                          ui::UIContentSizeCategory::Large);
  // The exact comparison holds because the first fitting step computes 1.0 - 0.05 * 0, which is
  // exactly 1.0.
  return scale == 1.0 ? headline : headline.fontWithSize(headline.pointSize() * scale);
}

}  // namespace

std::shared_ptr<ui::UIImage> QMCategoryCardGradient(unsigned rgb, double height) {
  // Written as a negation so that a NaN height is refused along with zero and negative ones.
  if (!(height > 0)) return nullptr;
  const double scale = ui::currentScreenScale() > 0 ? ui::currentScreenScale() : 2;
  // As narrow as the two rounded corners allow; the middle column stretches across the card.
  const double width = 2 * kCardCornerRadius + 1;
  const double r = ((rgb >> 16) & 0xff) / 255.0, g = ((rgb >> 8) & 0xff) / 255.0, b = (rgb & 0xff) / 255.0;
  // The bitmap is sized in pixels: at scale 2 a card of 82 points is 42 by 164. The cast drops any
  // fraction of a pixel.
  auto image = ui::drawnImage(static_cast<int>(width * scale), static_cast<int>(height * scale), scale, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    const double k = kCardCornerRadius;
    // The arcs run clockwise from the top right corner, and cairo joins each to the next with a
    // straight edge.
    cairo_new_sub_path(cr);
    cairo_arc(cr, width - k, k, k, -M_PI / 2, 0);
    cairo_arc(cr, width - k, height - k, k, 0, M_PI / 2);
    cairo_arc(cr, k, height - k, k, M_PI / 2, M_PI);
    cairo_arc(cr, k, k, k, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    // The category's colour, lighter at the top.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, height);
    // Each component moves 18% of its way to white, so 0.5 becomes 0.59 at the top edge.
    cairo_pattern_add_color_stop_rgb(gradient, 0, r + (1 - r) * 0.18, g + (1 - g) * 0.18, b + (1 - b) * 0.18);
    cairo_pattern_add_color_stop_rgb(gradient, 1, r, g, b);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    // The context took its own reference in cairo_set_source; this releases the one from creation.
    cairo_pattern_destroy(gradient);
  });
  if (!image) return nullptr;
  return image->resizableImageWithCapInsets({kCardCornerRadius, kCardCornerRadius, kCardCornerRadius, kCardCornerRadius});
}

namespace {

}  // namespace

QMCurrentValueTableViewCell::QMCurrentValueTableViewCell(const std::string& reuseIdentifier,
                                                         std::weak_ptr<QMCurrentValueTableViewCellDelegate> delegate)
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, reuseIdentifier), delegate_(std::move(delegate)) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  card_ = std::make_shared<ui::UIImageView>(ui::CGRect{});
  card_->setOpaque(true);
  card_->setClipsToBounds(true);
  // Same radius as kCardCornerRadius, so the background colour behind the gradient is clipped to
  // the corners the image draws.
  card_->layer().cornerRadius = 10;
  card_->setBackgroundColor(cardTint(0x888888));
  card_->setAccessibilityIdentifier("current-value-card");
  icon_ = std::make_shared<ui::UIImageView>(ui::CGRect{});
  icon_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  title_ = std::make_shared<ui::UILabel>();
  title_->setFont(ui::UIFont::systemFontOfSize(15, ui::UIFontWeight::Semibold));
  title_->setTextColor(ui::UIColor::whiteColor());
  title_->setNumberOfLines(2);
  title_->setLineBreakMode(ui::NSLineBreakMode::ByTruncatingTail);
  title_->hyphenationFactor = 0.5;
  title_->setAccessibilityIdentifier("current-value-title");
  value_ = std::make_shared<ui::UILabel>();
  value_->setFont(ui::UIFont::systemFontOfSize(kCardValueFontSize, ui::UIFontWeight::Light));
  value_->setTextColor(ui::UIColor::whiteColor());
  value_->hyphenationFactor = 0.55;
  value_->setAccessibilityIdentifier("current-value-value");
  context_ = std::make_shared<ui::UILabel>();
  context_->setFont(ui::UIFont::systemFontOfSize(12));
  context_->setTextColor(ui::UIColor::colorWithWhite(1, 0.5));
  context_->setNumberOfLines(0);
  context_->layer().compositingFilter = "plusL";  // lightens the card below it
  context_->setAccessibilityIdentifier("current-value-context");
  // Stands for the height of a two-line title; never shown.
  measure_ = std::make_shared<ui::UILabel>();
  measure_->setText(" \n ");
  measure_->setNumberOfLines(2);
  contentView().addSubview(card_);
  // The labels and icon are children of the card, so their frames in layoutSubviews count from the
  // card's corner, not the cell's.
  for (const std::shared_ptr<ui::UIView>& v : std::vector<std::shared_ptr<ui::UIView>>{icon_, title_, value_, context_})
    card_->addSubview(v);
}

std::string QMCurrentValueTableViewCell::valueLine(const std::string& value, const std::string& unit) {
  return unit.empty() ? value : value + " " + unit;
}

void QMCurrentValueTableViewCell::setTexts(const std::string& title, const std::string& value, const std::string& unit,
                                           const std::string& context) {
  // Without a source, a late callback from the old one fails the identity test, and
  // setValueTextAtScale changes only the font, so the fixed value text survives layout.
  source_.reset();
  title_->setText(title);
  value_->setText(valueLine(value, unit));
  context_->setText(context);
  setNeedsLayout();
}

void QMCurrentValueTableViewCell::setPrimaryValueSource(std::shared_ptr<QMDashboardCellPrimaryValueSource> source) {
  // Compares pointers, not contents: new data in the same source arrives through
  // primaryValueSourceDidUpdate instead.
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

// A mode other than 0 or 1 is accepted: layoutSubviews then leaves the card's frame as it is, and
// the height calculation takes off no margin.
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
  // Kept so that layoutSubviews can redraw the gradient for another height without asking the
  // source.
  cardColor_ = category.color;
  // A cell that has no size yet gets a gradient for the preferred 82 points; layout replaces it if
  // the row turns out different.
  card_->setImage(QMCategoryCardGradient(category.color, bounds().size.height > 0 ? bounds().size.height : kPreferredHeight));
  auto image = type.listIconImageName.empty() ? nullptr : platform::healthui::SMListIconImageNamed(type.listIconImageName);
  // The type's own icon wins; the category's icon stands in when the type names none or the named
  // image is not found.
  icon_->setImage(image ? image : platform::healthui::SMDisplayCategoryListIcon(category));
  title_->setText(type.displayName);
  // Starts at full size; the next layout looks for the scale that fits.
  setValueTextAtScale(1.0);
  context_->setText(source_->primaryValueContextualText().value_or(""));
  setNeedsLayout();
}

void QMCurrentValueTableViewCell::setValueTextAtScale(double scale) const {
  value_->setFont(cardValueFont(scale));
  // The text carries its own fonts, so it is fetched again for each scale rather than only
  // changing the label's font.
  if (source_) value_->setAttributedText(source_->mostRecentValueWithValueFont(cardValueFont(scale), cardUnitFont(scale)));
}

bool QMCurrentValueTableViewCell::stacksTexts() const { return cardUsesAccessibilityTextSize(); }

// A cell at (0, 164) whose card sits at (8, 0) gives an origin of (8, 164), with the card's size.
ui::CGRect QMCurrentValueTableViewCell::deeppressFrame() const {
  const ui::CGRect cell = frame(), card = card_->frame();
  return {{cell.origin.x + card.origin.x, cell.origin.y + card.origin.y}, card_->bounds().size};
}

double QMCurrentValueTableViewCell::stackedHeight() const {
  return calculatedContentHeightForLargeTextWithSize({bounds().size.width, 0});
}

double QMCurrentValueTableViewCell::stackedValueFit(double width) const {
  // The largest of ten scales (1.0 down to 0.55) at which the value fits the line.
  double scale = 1.0;
  for (int step = 0; step < 10; ++step) {
    scale = 1.0 - 0.05 * step;
    setValueTextAtScale(scale);
    // Leaving here keeps the fitting font on the label. If no step fits, the loop ends with 0.55
    // in place, and that is returned although the value is still too wide.
    if (value_->sizeThatFits({width, 0}).width <= width) break;
  }
  return scale;
}

double QMCurrentValueTableViewCell::calculatedContentHeightForLargeTextWithSize(ui::CGSize size) const {
  double inner = size.width;
  // 16 and 40 are twice the side insets layoutSubviews uses (8 and 20), and must change with them.
  // In mode 0 a width of 320 leaves 280 for value and context, and 251 for a title beside an icon.
  if (marginMode_ == 0) inner -= 16;
  else if (marginMode_ == 1) inner -= 40;
  inner = std::max(0.0, inner - 2 * kCardSideMargin);
  const bool hasIcon = icon_->image() != nullptr;
  const double iw = hasIcon ? kCardIconSize : 0, ig = hasIcon ? kCardIconGap : 0;
  // Called for its effect on the label: the value has to be at its fitted scale before its height
  // is measured below.
  stackedValueFit(inner);
  return context_->sizeThatFits({inner, size.height}).height + value_->sizeThatFits({inner, size.height}).height +
         title_->sizeThatFits({std::max(0.0, inner - iw - ig), size.height}).height + kCardStackedExtra;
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
  const bool hasIcon = icon_->image() != nullptr;
  icon_->setHidden(!hasIcon);
  // The gradient is made for the row's height, which grows with stacked texts.
  if (source_ && card_->image() && card_->image()->size().height != b.size.height && b.size.height > 0)
    card_->setImage(QMCategoryCardGradient(cardColor_, b.size.height));
  if (stacksTexts()) {
    for (const auto& l : {value_, context_}) l->setTextAlignment(ui::NSTextAlignment::Left);
    // The side-by-side layout may have left the title at a reduced scale.
    title_->setFont(cardTitleFont(1));
    const double inner = std::max(0.0, width - 2 * kCardSideMargin);
    const double iw = hasIcon ? kCardIconSize : 0, ig = hasIcon ? kCardIconGap : 0;
    const double titleWidth = std::max(0.0, inner - iw - ig);
    QMLabelSizeToFitWidth(*context_, inner);
    QMLabelSizeToFitWidth(*title_, titleWidth);
    // Must come before the value's height is measured, since it sets the font that height depends
    // on.
    fitScale_ = stackedValueFit(inner);
    const double titleHeight = title_->bounds().size.height;
    const double valueHeight = value_->sizeThatFits({inner, 0}).height;
    // Title beside the icon on the first row, then the value and the context line below.
    title_->setFrame({{rtl ? kCardSideMargin : kCardSideMargin + iw + ig, kCardStackedTop}, {titleWidth, titleHeight}});
    value_->setFrame({{kCardSideMargin, kCardStackedTop + titleHeight}, {inner, valueHeight}});
    context_->setFrame({{kCardSideMargin, kCardStackedTop + titleHeight + valueHeight}, {inner, context_->bounds().size.height}});
    icon_->setFrame({{rtl ? width - kCardSideMargin - iw : kCardSideMargin, kCardIconTop}, {kCardIconSize, kCardIconSize}});
    const double needed = calculatedContentHeightForLargeTextWithSize({b.size.width, 0});
    // Asked only when the row's height differs, so a relayout at the new height does not ask again.
    if (auto d = delegate_.lock(); d && needed != b.size.height && needed != askedHeight_) {
      // Recorded before the call, so a layout triggered from inside the delegate does not ask for
      // the same height again.
      askedHeight_ = needed;
      d->updateHeightForCell(needed, *this);
    }
    return;
  }
  for (const auto& l : {value_, context_}) l->setTextAlignment(ui::NSTextAlignment::Right);
  const double iw = hasIcon ? kCardIconSize : 0, ig = hasIcon ? kCardIconGap : 0;
  // A card 304 wide with an icon shares 304 - 24 - 25 - 4 - 12 = 239 points, of which the value
  // may take 179.25.
  const double shared = std::max(0.0, width - 2 * kCardSideMargin - iw - ig - kCardTitleValueGap);
  const double valueLimit = kCardValueShare * shared;
  // Lines are unlimited during the search so that a long title shows its true height; capped at
  // two, it could not reveal that it needs more.
  title_->setNumberOfLines(0);
  // The first of ten scales (1.0 down to 0.55) at which the value keeps to its share and
  // the title to two lines; the last is kept even when it does not fit.
  for (int step = 0; step < 10; ++step) {
    fitScale_ = 1.0 - 0.05 * step;
    setValueTextAtScale(fitScale_);
    QMLabelSizeToFitWidth(*value_, valueLimit);
    title_->setFont(cardTitleFont(fitScale_));
    // The title gets what the value really leaves, not a fixed quarter: beside a value 100 wide it
    // has 139 of the 239 points.
    QMLabelSizeToFitWidth(*title_, std::max(0.0, shared - value_->bounds().size.width));
    measure_->setFont(cardTitleFont(fitScale_));
    QMLabelSizeToFitWidth(*measure_, std::max(0.0, shared));
    if (value_->bounds().size.width <= valueLimit && title_->bounds().size.height <= measure_->bounds().size.height) break;
  }
  // Matters when even the last scale was too wide. The value is cut first because the title's
  // final width is worked out from it.
  QMLabelSizeToStrictlyFitWidth(*value_, valueLimit);
  title_->setNumberOfLines(2);
  QMLabelSizeToStrictlyFitWidth(*title_, std::max(0.0, shared - value_->bounds().size.width));
  double titleX = kCardSideMargin + iw + ig;
  if (!rtl) {
    QMLabelMoveToXBaselineOffset(*value_, width - kCardSideMargin - value_->frame().size.width, kCardValueBaseline);
  } else {
    QMLabelMoveToXBaselineOffset(*value_, kCardSideMargin, kCardValueBaseline);
    // Mirrored, the title ends beside the icon on the right, so its final width must be known by
    // now.
    titleX = width - kCardSideMargin - iw - ig - title_->frame().size.width;
  }
  // The title block starts where a two-line title ending on the value's baseline would.
  QMLabelMoveToXBaselineOffset(*measure_, titleX, kCardValueBaseline);
  QMLabelMoveToOriginOf(*title_, *measure_);
  icon_->setFrame({{rtl ? width - kCardSideMargin - iw : kCardSideMargin, kCardIconTop}, {kCardIconSize, kCardIconSize}});
  QMLabelSizeToFitWidth(*context_, std::max(0.0, width - 2 * kCardSideMargin));
  const double contextWidth = context_->frame().size.width;
  // The context was sized just above because its right-aligned position depends on its width. Its
  // baseline at 65 lies 21 points below the value's.
  QMLabelMoveToXBaselineOffset(*context_, rtl ? kCardSideMargin : width - kCardSideMargin - contextWidth, kCardContextBaseline);
}

}  // namespace viduva

/*
 * Formats an operand into a label that shrinks to fit, and places that label by its baseline
 * instead of its box. Setters store their value, update the label concerned and request layout;
 * layoutSubviews then places the value label first and the mode label on the same baseline. During
 * a size change a picture of the digits stands in for the hidden value label. That takes three
 * calls in order: prepareForSizeTransition, animateTransitionToSize and completeSizeTransition.
 */
#include "apps/calculator/interface/DisplayView.h"

#include <cairo.h>

#include <algorithm>

#include "apps/calculator/interface/Constants.h"
#include "apps/calculator/interface/Geometry.h"
#include "apps/calculator/interface/TokenStrings.h"
#include "platform/ui/Application.h"

namespace calculator {

using platform::ui::CGRect;
using platform::ui::CGSize;
using platform::ui::UIColor;
using platform::ui::UIFont;
using platform::ui::UILabel;
using platform::ui::UIView;

namespace {
// The display's digits: DejaVu's extra-light face stands in for the thin and light system
// weights (its digits are of equal width).
UIFont displayFont(double size) { return UIFont("DejaVu Sans", size, platform::ui::UIFontWeight::Light); }
}  // namespace

UIFont scaledFont(const UILabel& label) { return label.font().fontWithSize(label.effectiveFontSize()); }

// Finds the box of the drawn glyphs in the label's own coordinates, using the font size after
// shrinking. In a right-aligned label 300 wide, text measuring 120 starts at x 180. The descender
// is negative, so an ascender of 45 and a descender of -11 give a height of 56. Empty text gives a
// box of zero width.
CGRect effectiveTextBounds(const UILabel& label) {
  const UIFont font = scaledFont(label);
  const double a = font.ascender(), d = font.descender();
  double w = 0;
  if (!label.text().empty()) {
    platform::ui::TextLayoutParams p;
    p.text = platform::ui::NSAttributedString(label.text());
    p.font = font;
    p.numberOfLines = 1;
    w = platform::ui::measureText(p).size.width;
  }
  const double width = label.frame().width();
  double x = 0;
  if (label.textAlignment() == platform::ui::NSTextAlignment::Center) x = (width - w) * 0.5;
  else if (label.textAlignment() == platform::ui::NSTextAlignment::Right) x = width - w;
  const double y = label.lastBaselineFromTop() - a;
  return {x, y, w, a - d};
}

// The same box moved into the coordinates of the label's superview.
CGRect effectiveTextFrame(const UILabel& label) {
  CGRect r = effectiveTextBounds(label);
  return {r.minX() + label.frame().minX(), r.minY() + label.frame().minY(), r.width(), r.height()};
}

DisplayView::DisplayView(CGRect frame)
    : UIView(frame), maximumResultDigits_(kDefaultMaximumResultDigits),
      valueLabel_(std::make_shared<UILabel>()), modeLabel_(std::make_shared<UILabel>()) {
  valueLabel_->setTextColor(UIColor::whiteColor());
  valueLabel_->setTextAlignment(platform::ui::NSTextAlignment::Right);
  valueLabel_->setAdjustsFontSizeToFitWidth(true);
  valueLabel_->setAccessibilityIdentifier("display.value");
  addSubview(valueLabel_);
  modeLabel_->setTextColor(UIColor::whiteColor());
  modeLabel_->setFont(UIFont::systemFontOfSize(15));
  modeLabel_->setAccessibilityIdentifier("display.mode");
  addSubview(modeLabel_);
  setAccessibilityIdentifier("display");
}

void DisplayView::setOperand(std::optional<DisplayedOperand> operand) {
  operand_ = std::move(operand);
  updateLabelText();
}

void DisplayView::setModeLabelText(std::optional<std::string> text) {
  modeText_ = std::move(text);
  modeLabel_->setText(modeText_.value_or(""));
  setNeedsLayout();
}

void DisplayView::setMaximumResultDigits(std::int64_t digits) {
  maximumResultDigits_ = digits;
  updateLabelText();
}

// The font is chosen here and not in the constructor, so the value label has no display font until
// a style is set.
void DisplayView::setStyle(CalculationViewStyle style) {
  style_ = style;
  configureValueLabel();
  setNeedsLayout();
}

void DisplayView::updateLabelText() {
  if (!operand_) {
    valueLabel_->setText("");
  } else {
    ExpressionDisplayFormatOptions options;
    options.maxDisplayedDigits = maximumResultDigits_;
    // Digits typed by the user keep their fraction as entered, so a trailing zero does not vanish
    // while typing.
    options.matchOperandFractionDigits = operand_->userEntered;
    valueLabel_->setText(displayStringForOperand(operand_->value, options));
  }
  setNeedsLayout();
}

// The large style uses 140 points from the AccessibilityMedium text size upwards, otherwise 88 on
// a compact device and 93 elsewhere. The compact style is fixed at 48, and Regular leaves the
// current font alone.
void DisplayView::configureValueLabel() {
  const auto category = platform::ui::UIApplication::sharedApplication().preferredContentSizeCategory();
  const bool largeText = category >= platform::ui::UIContentSizeCategory::AccessibilityMedium;
  if (style_ == CalculationViewStyle::Large) {
    valueLabel_->setFont(displayFont(largeText ? 140 : isCompactDevice() ? 88 : 93));
  } else if (style_ == CalculationViewStyle::Compact) {
    valueLabel_->setFont(displayFont(48));
  }
}

// Centres the mode label in the leftmost tenth of the view, shifted by 1.5, and puts its baseline
// on the value's. In a view 667 wide, a label 28 wide starts at 20.85. Only the vertical position
// depends on the value label's frame.
CGRect DisplayView::modeLabelRect() const {
  const CGSize fit = modeLabel_->sizeThatFits({0, 0});
  const double baseline = valueLabel_->frame().minY() + valueLabel_->lastBaselineFromTop();
  const double top = baseline - modeLabel_->firstBaselineFromTop();
  const double x = 1.5 + (bounds().width() / 10 - fit.width) / 2;
  return {x, top, fit.width, fit.height};
}

// Computes the value label's frame: right-aligned with 16 points at each side, and clear of the
// mode label when there is one. At width 375 without a mode, text 120 wide starts at x 239; text
// 500 wide is cut to 343, starts at 16 and has to shrink. Although const, this may resize the
// label itself.
CGRect DisplayView::labelFrameForSize(CGSize size) const {
  const double W = size.width, H = size.height;
  const bool mode = modeText_.has_value() && !modeText_->empty();
  const double M = mode ? modeLabelRect().maxX() : 0;
  const double available = mode ? W - 32 - M : W - 32;
  // The natural size of the text at the label's font, no wider than the room there is.
  CGSize fit = valueLabel_->sizeThatFits({0, H});
  fit.width = std::min(fit.width, std::max(0.0, available));
  const double leftLimit = mode ? M + kDisplaySidePadding : kDisplaySidePadding;
  const double x = std::max(W - fit.width - kDisplaySidePadding, leftLimit);
  const double width = W - x - kDisplaySidePadding;
  const double height = std::min(fit.height, H);
  const double p = style_ == CalculationViewStyle::Large ? (isCompactDevice() ? 20 : 32) : 14;
  // The baseline sits p above the bottom at the size the label draws after shrinking: the
  // label is given its width first, so that it knows that size.
  if (valueLabel_->frame().width() != width || valueLabel_->frame().height() != height)
    valueLabel_->setFrame({x, valueLabel_->frame().minY(), width, height});
  // With height 64, p of 14 and a first baseline at 45, y is 5 and the baseline lands at 50, which
  // is 14 above the bottom.
  const double y = H - p - valueLabel_->firstBaselineFromTop();
  return {x, y, width, height};
}

void DisplayView::layoutSubviews() {
  UIView::layoutSubviews();
  // The value label goes first, because modeLabelRect reads its frame and baseline.
  valueLabel_->setFrame(labelFrameForSize(bounds().size));
  modeLabel_->setFrame(modeLabelRect());
}

// Fades the digits out and back in, 0.1 seconds each way. The blocks hold the label and not the
// view, so they stay valid if the view goes away.
void DisplayView::flashValue() {
  auto label = valueLabel_;
  UIView::animateWithDuration(0.1, [label] { label->setAlpha(0); }, [label](bool) {
    UIView::animateWithDuration(0.1, [label] { label->setAlpha(1); });
  });
}

// Draws the digits as they look now into an image cropped to the glyphs, puts it exactly over them
// and hides the label. It has to run before the style or the size changes.
void DisplayView::prepareForSizeTransition() {
  const CGRect textBounds = effectiveTextBounds(*valueLabel_);
  auto label = valueLabel_;
  auto image = drawInGraphicsContext(textBounds.size, false, [&](cairo_t* cr) {
    platform::ui::CGContext ctx(cr, UIScreenScale());
    // Moves the glyph box's corner to the image's origin, since the image is only as large as the
    // text.
    cairo_translate(cr, -textBounds.minX(), -textBounds.minY());
    label->drawRect(ctx, {0, 0, label->bounds().width(), label->bounds().height()});
  });
  snapshot_ = std::make_shared<platform::ui::UIImageView>(image);
  snapshot_->setFrame({textBounds.minX() + valueLabel_->frame().minX(), textBounds.minY() + valueLabel_->frame().minY(),
                       textBounds.width(), textBounds.height()});
  addSubview(snapshot_);
  valueLabel_->setHidden(true);
}

// Lays out the hidden label for the new size, then stretches the snapshot to where its text will
// lie. The style for the new size must already be set, as the font decides that frame.
void DisplayView::animateTransitionToSize(CGSize size) {
  valueLabel_->setFrame(labelFrameForSize(size));
  if (snapshot_) snapshot_->setFrame(effectiveTextFrame(*valueLabel_));
}

void DisplayView::completeSizeTransition() {
  valueLabel_->setHidden(false);
  if (snapshot_) snapshot_->removeFromSuperview();
  snapshot_.reset();
}

}  // namespace calculator

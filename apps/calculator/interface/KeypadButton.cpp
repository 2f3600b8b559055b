/*
 * Draws one key and switches between its looks. The key's own drawing fills the pill with the
 * colour of its group and active state, the highlight is a second pill slipped in under the title,
 * and the title is a label or, when one is set, a picture. Highlighted and active are separate
 * flags and can both be set. Each setter returns early when its flag already has the wanted value,
 * so a repeated call restarts no animation.
 */
#include "apps/calculator/interface/KeypadButton.h"

#include "apps/calculator/interface/Geometry.h"
#include "platform/ui/UIImageView.h"

namespace calculator {

using platform::ui::CGContext;
using platform::ui::CGRect;
using platform::ui::UIColor;
using platform::ui::UIView;

namespace {

using B = CalculatorButton;

enum class Group { Digit, Operator, TopRow, Other };

// The digit and operator groups are ranges of raw values, so the order of the CalculatorButton
// enumerators decides the colours. An enumerator placed inside a range joins its group.
Group groupOf(B id) {
  const auto raw = rawValue(id);
  if (id == B::Decimal || id == B::Comma || (raw >= rawValue(B::Digit0) && raw <= rawValue(B::Digit9))) return Group::Digit;
  if (raw >= rawValue(B::Divide) && raw <= rawValue(B::Equals)) return Group::Operator;
  if (id == B::Clear || id == B::Invert || id == B::Percent || id == B::AllClear) return Group::TopRow;
  return Group::Other;
}

}  // namespace

// The button's string value wins; the fixed names serve only identifiers that have none.
std::string keyAccessibilityIdentifier(CalculatorButton id) {
  if (auto s = stringValue(id)) return "key." + std::string(*s);
  if (id == B::Delete) return "key.delete";
  if (id == B::CubeRoot) return "key.cbrt";
  return "key.none";
}

CalculatorKeypadButton::HighlightView::HighlightView(CGRect frame) : UIView(frame) {
  setUserInteractionEnabled(false);
  setOpaque(false);
}

// The black pill goes down first, so a partly transparent fillColor mixes with black and not with
// the key's own pill beneath.
void CalculatorKeypadButton::HighlightView::drawRect(CGContext& ctx, const CGRect&) {
  fillPill(ctx.cairo(), bounds(), UIColor::blackColor());
  if (fillColor) fillPill(ctx.cairo(), bounds(), *fillColor);
}

CalculatorKeypadButton::CalculatorKeypadButton(CGRect frame, CalculatorButton id)
    : UIView(frame), id_(id), label_(std::make_shared<platform::ui::UILabel>()),
      highlightView_(std::make_shared<HighlightView>(CGRect{})) {
  setOpaque(false);
  // The keypad follows the finger itself; its keys take no touches of their own.
  setUserInteractionEnabled(false);
  highlightView_->fillColor = highlightColor(id);
  label_->setTextAlignment(platform::ui::NSTextAlignment::Center);
  label_->setLineBreakMode(platform::ui::NSLineBreakMode::ByCharWrapping);
  updateLabelTextColor();
  addSubview(label_);
  setAccessibilityIdentifier(keyAccessibilityIdentifier(id));
}

// Changes the identifier and the accessibility name only. The title and the highlight colour stay
// as they were, so a caller that swaps a key's face sets the text as well.
void CalculatorKeypadButton::setCalculatorButtonID(CalculatorButton id) {
  id_ = id;
  setAccessibilityIdentifier(keyAccessibilityIdentifier(id));
}

UIColor CalculatorKeypadButton::fillColor(CalculatorButton id) {
  switch (groupOf(id)) {
    case Group::Digit: return UIColor::colorWithWhite(0.2);
    case Group::Operator: return UIColor::systemOrangeColor();
    case Group::TopRow: return UIColor::colorWithWhite(0.65);
    case Group::Other: return UIColor::colorWithWhite(0.13);
  }
  return UIColor::colorWithWhite(0.13);
}

UIColor CalculatorKeypadButton::highlightColor(CalculatorButton id) {
  switch (groupOf(id)) {
    case Group::Digit: return UIColor::colorWithWhite(0.45);
    case Group::Operator: return UIColor::colorWithRGBA(252 / 255.0, 199 / 255.0, 141 / 255.0);
    case Group::TopRow: return UIColor::colorWithWhite(0.85);
    case Group::Other: return UIColor::colorWithWhite(0.3);
  }
  return UIColor::colorWithWhite(0.3);
}

// An empty result means the key has no fill of its own for the active state, and currentFillColor
// then uses the normal one.
std::optional<UIColor> CalculatorKeypadButton::activeFillColor(CalculatorButton id) {
  switch (id) {
    case B::Divide: case B::Multiply: case B::Subtract: case B::Add: return UIColor::whiteColor();
    case B::MemoryRecall: case B::Shift: case B::Power: case B::Root: case B::TimesPowerOfTen:
    case B::ReversePower: case B::Logarithm:
      return UIColor::colorWithWhite(0.5);
    default: return std::nullopt;
  }
}

// An active key from Divide to Add swaps its colours: an orange title on a white pill instead of
// white on orange. Other active keys get a black title.
UIColor CalculatorKeypadButton::titleColor(CalculatorButton id, bool active) {
  if (active) {
    const auto raw = rawValue(id);
    if (raw >= rawValue(B::Divide) && raw <= rawValue(B::Add)) return UIColor::systemOrangeColor();
    return UIColor::blackColor();
  }
  return groupOf(id) == Group::TopRow ? UIColor::blackColor() : UIColor::whiteColor();
}

UIColor CalculatorKeypadButton::currentFillColor() const {
  // A key without an active colour keeps its own fill while active: the pill never takes
  // whatever colour the drawing context happened to hold.
  if (active_) return activeFillColor(id_).value_or(fillColor(id_));
  return fillColor(id_);
}

void CalculatorKeypadButton::updateLabelTextColor() {
  label_->setTextColor(titleColor(id_, active_));
  if (picture_) picture_->setTintColor(titleColor(id_, active_));
}

void CalculatorKeypadButton::setHighlighted(bool highlighted, bool animated) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  auto hv = highlightView_;
  if (highlighted) {
    // The highlight view joins the key on the first press and sits below the label, so the title
    // stays visible over it.
    if (hv->superview() != this) insertSubviewBelow(hv, label_.get());
    hv->setAlpha(animated ? 0 : 1);
    if (animated) UIView::animateWithDuration(0.5, [hv] { hv->setAlpha(1); });
    return;
  }
  if (!animated) {
    hv->setAlpha(0);
    hv->removeFromSuperview();
    return;
  }
  hv->setAlpha(1);
  // shared_from_this needs the key to be owned by a shared_ptr, as the keypad's make_shared
  // provides.
  auto self = std::static_pointer_cast<CalculatorKeypadButton>(shared_from_this());
  std::weak_ptr<CalculatorKeypadButton> weak = self;
  // The completion holds the highlight view strongly but the key weakly, so a running fade does
  // not keep a removed key alive.
  UIView::animateWithDuration(0.5, [hv] { hv->setAlpha(0); }, [weak, hv](bool) {
    // A key pressed again while it faded keeps its highlight.
    auto button = weak.lock();
    if (button && button->highlighted_) {
      hv->setAlpha(1);
      return;
    }
    hv->removeFromSuperview();
  });
}

void CalculatorKeypadButton::setActive(bool active, bool animated) {
  if (active == active_) return;
  // The old look, pill and title, is kept as a picture that fades out over the new one.
  std::shared_ptr<platform::ui::UIImageView> oldLook;
  const CGRect area = bounds();
  // An empty area gives nothing to picture, so such a key changes its look at once.
  if (animated && area.size.width > 0 && area.size.height > 0) {
    platform::ui::UIGraphicsBeginImageContextWithOptions(area.size, false, 0);
    // The picture has to be taken before active_ changes, since rendering shows the current state.
    if (CGContext* ctx = platform::ui::UIGraphicsGetCurrentContext()) layer().renderInContext(*ctx);
    auto picture = platform::ui::UIGraphicsGetImageFromCurrentImageContext();
    // Closes the context opened above, whether or not an image came out of it.
    platform::ui::UIGraphicsEndImageContext();
    if (picture) {
      oldLook = std::make_shared<platform::ui::UIImageView>(std::move(picture));
      oldLook->setFrame(area);
    }
  }
  active_ = active;
  updateLabelTextColor();
  setNeedsDisplay();
  // Without a picture of the old look the new one simply appears with the next drawing.
  if (!oldLook) return;
  addSubview(oldLook);
  UIView::animateWithDuration(0.5, [oldLook] { oldLook->setAlpha(0); },
                              [oldLook](bool) { oldLook->removeFromSuperview(); });
}

// No text empties the title. The colour is set again after the text, so that it follows the key's
// identifier and active state.
void CalculatorKeypadButton::setAttributedText(const std::optional<platform::ui::NSAttributedString>& text) {
  label_->setAttributedText(text.value_or(platform::ui::NSAttributedString()));
  updateLabelTextColor();
}

void CalculatorKeypadButton::setTitlePicture(std::shared_ptr<platform::ui::UIImage> picture) {
  if (picture_) picture_->removeFromSuperview();
  picture_.reset();
  // The pointer is tested here, before it is moved into the image view below. Passing null removes
  // the old picture and brings the label back.
  label_->setHidden(picture != nullptr);
  if (!picture) return;
  picture_ = std::make_shared<platform::ui::UIImageView>(std::move(picture));
  picture_->setTintColor(titleColor(id_, active_));
  addSubview(picture_);
  setNeedsLayout();
}

// The frame is in the key's own coordinates; without one the title takes the whole key. The wide
// zero key uses it to keep its title in the left cell.
void CalculatorKeypadButton::setLabelFrame(std::optional<CGRect> frame) {
  labelFrame_ = frame;
  setNeedsLayout();
}

void CalculatorKeypadButton::layoutSubviews() {
  UIView::layoutSubviews();
  const CGRect local{0, 0, bounds().width(), bounds().height()};
  label_->setFrame(labelFrame_.value_or(local));
  highlightView_->setFrame(local);
  if (picture_ && picture_->image()) {
    const CGRect place = labelFrame_.value_or(local);
    const auto size = picture_->image()->size();
    // The picture keeps its own size and is centred: one 20 points wide in a place 44 wide from x
    // 0 starts at 12.
    picture_->setFrame({place.minX() + (place.width() - size.width) / 2, place.minY() + (place.height() - size.height) / 2,
                        size.width, size.height});
  }
}

void CalculatorKeypadButton::drawRect(CGContext& ctx, const CGRect&) {
  fillPill(ctx.cairo(), bounds(), currentFillColor());
}

}  // namespace calculator

/*
 * Implements the concrete views of the toolkit, from labels and buttons to pickers, scroll views,
 * stacks and text inputs, and paints them with cairo and the shared text calls. Touches enter
 * through touchesBegan, touchesMoved and touchesEnded; a control turns them into event bits, and
 * most value controls override touchUpInside to change their value first and then send
 * ValueChanged to the registered targets. Values set from code on those controls are clamped or
 * stored without sending anything. A label and a text view each build their layout parameters in
 * one place, so that measuring, baselines and drawing agree. Typed edits in the text inputs pass
 * one gate that asks the delegate before the text changes, and delegates and data sources may be
 * absent at any time.
 */
#include "platform/ui/Views.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"

namespace platform::ui {

// ---- labels

UILabel::UILabel(CGRect frame) : UIView(frame) {
  // A label takes no touches by default. UIControl::hitTest looks at this flag to claim a touch
  // that lands on one of its own labels.
  setUserInteractionEnabled(false);
  setBackgroundColor(std::nullopt);
  setOpaque(false);
}

// Builds a fresh attributed string, so attributes the former text carried are dropped. The text
// decides the natural size, hence the invalidation here and in the setters below.
void UILabel::setText(const std::string& t) {
  text_ = NSAttributedString(t);
  invalidateIntrinsicContentSize();
  setNeedsLayout();
}
void UILabel::setAttributedText(const NSAttributedString& t) {
  text_ = t;
  invalidateIntrinsicContentSize();
}
void UILabel::setFont(const UIFont& f) {
  font_ = f;
  invalidateIntrinsicContentSize();
}
void UILabel::setNumberOfLines(std::size_t n) {
  lines_ = n;
  invalidateIntrinsicContentSize();
}
void UILabel::setLineBreakMode(NSLineBreakMode m) {
  lineBreak_ = m;
  invalidateIntrinsicContentSize();
}

// Gathers all that measuring and drawing need to know. A width of zero or less stands for no width
// limit, which sizeThatFits and the shrink search use to get the natural line width.
TextLayoutParams UILabel::params(double width) const {
  TextLayoutParams p;
  p.text = text_;
  p.font = font_;
  // The width test also ends a recursion: effectiveFontSize measures through params(-1), and that
  // call must not ask for the effective size again.
  if (adjustsToFit_ && width > 0) p.font = font_.fontWithSize(effectiveFontSize());
  // Disabled wins over highlighted: a disabled label fades its normal colour even when a highlight
  // colour is set. A highlighted label without such a colour keeps the normal one.
  p.color = enabled_ ? (highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_)
                     : textColor_.colorWithAlphaComponent(textColor_.alpha * UIColor::kDisabledAlpha);
  p.width = width;
  p.numberOfLines = lines_;
  p.lineBreakMode = lineBreak_;
  p.alignment = alignment_;
  p.direction = effectiveUserInterfaceLayoutDirection();
  return p;
}

// Shrinks only a single line in a label that already has a width; otherwise the nominal size
// stands. Example: nominal 17, full width 200 and bounds 150 point to 17 - 12.75 = 4.25 points
// less, which is 9 half-point steps, so 12.5 is tried first and 12 next if that is still too wide.
double UILabel::effectiveFontSize() const {
  if (!adjustsToFit_ || bounds().width() <= 0 || lines_ != 1) return font_.pointSize();
  const double nominal = font_.pointSize();
  // The tiny slack keeps a text exactly as wide as the bounds from being shrunk by a rounding
  // error. The same slack is used in lineMetrics.
  const double width = bounds().width() + 1e-6;
  // Layout asks for it many times a pass: the last answer is kept for its text, font and width.
  if (shrinkMemo_.valid && shrinkMemo_.width == width && shrinkMemo_.font == font_ && shrinkMemo_.text == text_)
    return shrinkMemo_.size;
  // Without a minimum scale the floor is half the nominal size, so 17 never goes below 8.5.
  const double min = minimumScale_ > 0 ? nominal * minimumScale_ : nominal * 0.5;
  // A half-point step down from the nominal size (or the minimum) at which the line fits.
  // Text grows about in proportion to its size, so the step the nominal width points to is
  // tried first, and smaller ones only when it does not fit. The nominal measure is the
  // one sizeThatFits makes without a width.
  auto widthAt = [&](double size) {
    TextLayoutParams p = params(-1);
    p.font = font_.fontWithSize(size);
    return measureText(p).size.width;
  };
  auto step = [&](double k) { return std::max(min, nominal - 0.5 * k); };
  double size = nominal;
  const double full = widthAt(nominal);
  if (full > width && nominal > min) {
    // At least one step is taken, since the nominal size is known to be too wide here. The loop
    // ends at the floor whether or not the text fits there; the line break mode then deals with
    // the rest.
    double k = std::max(1.0, std::ceil((nominal - nominal * width / full) / 0.5));
    while (step(k) > min && widthAt(step(k)) > width) ++k;
    size = step(k);
  }
  shrinkMemo_ = {true, text_, font_, width, size};
  return size;
}

// The width comes from the caller, else from preferredMaxLayoutWidth when more than one line is
// allowed, else there is no limit. Fractions are rounded up, so that 40.2 by 20.3 becomes 41 by 21
// and the last glyph still has its room. An empty text needs no space at all.
CGSize UILabel::sizeThatFits(CGSize size) const {
  if (text_.string().empty()) return {0, 0};
  double w = size.width > 0 ? size.width : (preferredMaxLayoutWidth > 0 && lines_ != 1 ? preferredMaxLayoutWidth : -1);
  TextLayoutParams p = params(w);
  // Puts the nominal font back, because params may have shrunk it to the current bounds. Otherwise
  // a label squeezed once would report the squeezed size as its natural one and could not grow
  // again.
  p.font = font_;
  TextMetrics m = measureText(p);
  CGSize out{std::ceil(m.size.width), std::ceil(m.size.height)};
  if (size.height > 0) out.height = std::min(out.height, size.height);
  return out;
}

CGSize UILabel::intrinsicContentSize() const {
  double w = lines_ != 1 && preferredMaxLayoutWidth > 0 ? preferredMaxLayoutWidth : 0;
  return sizeThatFits({w, 0});
}

// A text taller than the label starts at the top and overflows below: 20 in a height of 40 gives
// 10, while 50 in 40 gives 0 and not -5.
double UILabel::textTop(const TextMetrics& m) const {
  // The text sits centred vertically in the label's bounds.
  return std::max(0.0, (bounds().height() - m.size.height) / 2);
}

TextMetrics UILabel::lineMetrics() const {
  // A single line that fits measures as it does without a width: the measure the shrink to
  // fit made already.
  if (lines_ == 1) {
    TextLayoutParams p = params(-1);
    p.font = font_.fontWithSize(effectiveFontSize());
    TextMetrics m = measureText(p);
    // Only a line that fits may use the measure made without a limit. A longer one is measured
    // again with the real width, so that truncation enters the metrics.
    if (m.size.width <= bounds().width() + 1e-6) return m;
  }
  return measureText(params(bounds().width()));
}

double UILabel::firstBaselineFromTop() const {
  TextMetrics m = lineMetrics();
  // With no text there is no line to centre, so the baseline is taken straight from the font,
  // measured from the top edge.
  if (text_.string().empty()) return font_.ascender();
  return textTop(m) + m.firstBaseline;
}
double UILabel::lastBaselineFromTop() const {
  TextMetrics m = lineMetrics();
  if (text_.string().empty()) return font_.ascender();
  return textTop(m) + m.lastBaseline;
}
double UILabel::capTopFromTop() const {
  TextMetrics m = measureText(params(bounds().width()));
  return textTop(m) + m.capTop;
}

std::vector<std::string> UILabel::visibleLines() const { return layoutLines(params(bounds().width())); }
// The parameters already carry the shrunken font, so a label that could shrink enough does not
// count as truncated.
bool UILabel::isTruncated() const { return measureText(params(bounds().width())).truncated; }

void UILabel::drawRect(CGContext& ctx, const CGRect& rect) {
  TextLayoutParams p = params(rect.width());
  // lineMetrics measures against the bounds, so it stands in only when the target rectangle is
  // just as wide; any other width needs a measure of its own.
  TextMetrics m = rect.width() == bounds().width() ? lineMetrics() : measureText(p);
  // A block narrower than the box still aligns inside the box's width.
  drawText(ctx.cairo(), p, {rect.minX(), rect.minY() + textTop(m)});
}

std::string UILabel::dumpState() const {
  std::string s = UIView::dumpState();
  if (!enabled_) s += s.empty() ? "disabled" : " disabled";
  if (isTruncated()) s += s.empty() ? "truncated" : " truncated";
  return s;
}

// Only a font made from a text style can follow the user's size category; it is looked up again by
// that style. Going through setFont also invalidates the natural size. A font of fixed size is
// left alone.
void UILabel::traitCollectionDidChange(const UITraitCollection&) {
  if (adjustsForCategory_ && font_.textStyle()) setFont(UIFont::preferredFontForTextStyle(*font_.textStyle()));
}

// ---- image views

UIImageView::UIImageView(std::shared_ptr<UIImage> image) : image_(std::move(image)) {
  setUserInteractionEnabled(false);
  // The view takes the image's size as its frame, at the origin. Without an image the frame is
  // left as it was.
  if (image_) setFrame({0, 0, image_->size().width, image_->size().height});
}

// No image means no natural size in either direction, which differs from a size of zero: layout
// may then choose freely.
CGSize UIImageView::intrinsicContentSize() const {
  if (!image_) return {UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric};
  return image_->size();
}

void drawImageInRect(CGContext& ctx, const UIImage& image, const CGRect& b, UIViewContentMode mode, const UIColor& tint,
                     bool rtl) {
  // s is the natural image size, b the box and r the place the image is drawn. An image of 100 by
  // 50 in a box of 200 by 200 has scale factors 2 and 4: aspect fit takes 2 and gives 200 by 100
  // at y 50, aspect fill takes 4 and gives 400 by 200 at x -100. Modes not listed stretch the
  // image over the whole box.
  CGSize s = image.size();
  CGRect r = b;
  // An image without area is left at the box, since the scale factors below divide by its width
  // and height.
  if (s.width > 0 && s.height > 0) {
    switch (mode) {
      case UIViewContentMode::ScaleAspectFit:
      case UIViewContentMode::ScaleAspectFill: {
        double k = mode == UIViewContentMode::ScaleAspectFit ? std::min(b.width() / s.width, b.height() / s.height)
                                                             : std::max(b.width() / s.width, b.height() / s.height);
        r = {b.midX() - s.width * k / 2, b.midY() - s.height * k / 2, s.width * k, s.height * k};
        break;
      }
      case UIViewContentMode::Center: r = {b.midX() - s.width / 2, b.midY() - s.height / 2, s.width, s.height}; break;
      case UIViewContentMode::Top: r = {b.midX() - s.width / 2, b.minY(), s.width, s.height}; break;
      case UIViewContentMode::Bottom: r = {b.midX() - s.width / 2, b.maxY() - s.height, s.width, s.height}; break;
      case UIViewContentMode::Left: r = {b.minX(), b.midY() - s.height / 2, s.width, s.height}; break;
      case UIViewContentMode::Right: r = {b.maxX() - s.width, b.midY() - s.height / 2, s.width, s.height}; break;
      default: break;
    }
  }
  cairo_t* cr = ctx.cairo();
  cairo_save(cr);
  // Aspect fill spills over the box on one axis by design and must be cut. The other modes are not
  // clipped here, so a centred image larger than the box shows in full.
  if (mode == UIViewContentMode::ScaleAspectFill) {
    cairo_rectangle(cr, b.minX(), b.minY(), b.width(), b.height());
    cairo_clip(cr);
  }
  if (rtl && image.flipsForRightToLeftLayoutDirection()) {
    // Translating by twice the middle and then flipping maps x to 2 * midX - x: with the middle at
    // 50, 40 lands on 60. The image is mirrored but still covers the same rectangle.
    cairo_translate(cr, r.midX() * 2, 0);
    cairo_scale(cr, -1, 1);
  }
  // Only template images are coloured with the tint; others keep their own colours.
  image.drawInRect(cr, r, image.isTemplate() ? std::optional<UIColor>(tint) : std::nullopt);
  cairo_restore(cr);
}

// A highlighted view falls back to its normal image when it has no highlighted one, and draws
// nothing when the chosen image is null.
void UIImageView::drawRect(CGContext& ctx, const CGRect& rect) {
  const auto& img = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
  if (!img) return;
  drawImageInRect(ctx, *img, rect, contentMode(), tintColor(),
                  effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft);
}

std::string UIImageView::dumpState() const { return image_ ? "" : "no-image"; }

// ---- controls

void UIControl::addTarget(const void* target, Action action, unsigned events) {
  // An empty action or an empty mask could never fire, so it is not stored.
  if (!action || events == 0) return;
  // The target is kept as a bare address, used only to find the entry again and never followed.
  // Adding the same target twice makes two entries, and both run. The action sits behind a shared
  // pointer, so the snapshot made for a send shares it and its captured state.
  targets_.push_back({target, std::make_shared<Action>(std::move(action)), events});
}

// Clears the given bits and drops an entry once none are left. An entry for TouchDown and
// TouchUpInside that loses TouchDown still answers to TouchUpInside. A null target matches every
// entry.
void UIControl::removeTarget(const void* target, unsigned events) {
  for (auto& r : targets_) {
    if (target == nullptr || r.target == target) r.events &= ~events;
  }
  std::erase_if(targets_, [](auto& r) { return r.events == 0; });
}

// Counts entries that share at least one bit with the mask, not distinct targets.
std::size_t UIControl::targetCount(unsigned events) const {
  return static_cast<std::size_t>(std::count_if(targets_.begin(), targets_.end(), [&](auto& r) { return (r.events & events) != 0; }));
}

// An entry runs at most once for each send, however many bits match. The combined TouchUpInside
// and PrimaryActionTriggered send thus calls a target registered for both a single time.
void UIControl::sendActionsForControlEvents(unsigned events) {
  // A snapshot: an action that adds or removes targets changes the next send only.
  auto snapshot = targets_;
  for (auto& r : snapshot) {
    if ((r.events & events) && *r.action) (*r.action)(*this);
  }
}

// The flags combine, so a control can be disabled and selected at once. UIButton uses the combined
// value as the key to its title, colour and image tables.
unsigned UIControl::state() const {
  unsigned s = UIControlStateNormal;
  if (highlighted_) s |= UIControlStateHighlighted;
  if (!enabled_) s |= UIControlStateDisabled;
  if (selected_) s |= UIControlStateSelected;
  return s;
}

// A nested control, or a plain child that accepts touches, keeps its touch. A child that does not
// is replaced by the control itself, so a tap on a button's title counts as a tap on the button.
UIView* UIControl::hitTest(CGPoint p) {
  if (!enabled_) {
    // A disabled control swallows nothing: the touch goes to what lies below.
    return nullptr;
  }
  UIView* hit = UIView::hitTest(p);
  // The control's own labels and images take no touches of their own.
  if (hit && hit != this && !dynamic_cast<UIControl*>(hit) && !hit->isUserInteractionEnabled()) return this;
  return hit;
}

void UIControl::touchesBegan(const UITouch&) {
  // The highlight is set before the event goes out, so an action that reads the state sees the
  // pressed control.
  setHighlighted(true);
  sendActionsForControlEvents(UIControlEventTouchDown);
}
void UIControl::touchesMoved(const UITouch& t) {
  // A negative inset widens the rectangle: a control 100 wide still counts a finger between x -70
  // and 170 as inside. touchesEnded has to use the same margin, or a control could look pressed
  // and then report a release outside.
  bool inside = bounds().insetBy(-70, -70).contains(t.locationInView(this));
  setHighlighted(inside);
  sendActionsForControlEvents(inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside);
}
void UIControl::touchesEnded(const UITouch& t) {
  // Cleared before any event, so actions already see the control as released. In a button this
  // also brings back the normal title and image.
  setHighlighted(false);
  // The slack around the control is the one touch tracking allows a finger.
  if (bounds().insetBy(-70, -70).contains(t.locationInView(this))) touchUpInside(t);
  else sendActionsForControlEvents(UIControlEventTouchUpOutside);
}
void UIControl::touchesCancelled(const UITouch&) {
  setHighlighted(false);
  sendActionsForControlEvents(UIControlEventTouchCancel);
}
// The hook for subclasses, reached only by a release within the margin. An override that does not
// call this version, as in the segmented, stepper and page controls, sends no TouchUpInside.
void UIControl::touchUpInside(const UITouch&) {
  sendActionsForControlEvents(UIControlEventTouchUpInside | UIControlEventPrimaryActionTriggered);
}

std::string UIControl::dumpState() const {
  std::string s;
  if (!enabled_) s += "disabled";
  if (selected_) s += s.empty() ? "selected" : " selected";
  if (highlighted_) s += s.empty() ? "highlighted" : " highlighted";
  return s;
}

// ---- buttons

UIButton::UIButton(UIButtonType type, CGRect frame) : UIControl(frame), type_(type) {
  // Both children must exist before refresh runs, as it writes to them without a null check. The
  // image view is added first and so lies below the title.
  titleLabel_ = std::make_shared<UILabel>();
  titleLabel_->setFont(UIFont::systemFontOfSize(type == UIButtonType::System ? 17 : 18));
  titleLabel_->setTextAlignment(NSTextAlignment::Center);
  titleLabel_->setLineBreakMode(NSLineBreakMode::ByTruncatingMiddle);
  imageView_ = std::make_shared<UIImageView>();
  imageView_->setContentMode(UIViewContentMode::Center);
  addSubview(imageView_);
  addSubview(titleLabel_);
  refresh();
}

template <typename T>
std::optional<T> UIButton::forState(const std::map<unsigned, T>& m, unsigned state) {
  // Looks for the exact combination first, then for each single flag in the order disabled,
  // selected, highlighted, and last for normal. With entries for normal and highlighted only, a
  // button both selected and highlighted gets the highlighted one. Other combinations are not
  // tried.
  if (auto it = m.find(state); it != m.end()) return it->second;
  // Fall back through the single flags, then to normal.
  for (unsigned flag : {UIControlStateDisabled, UIControlStateSelected, UIControlStateHighlighted}) {
    if ((state & flag) == 0) continue;
    if (auto it = m.find(flag); it != m.end()) return it->second;
  }
  if (auto it = m.find(UIControlStateNormal); it != m.end()) return it->second;
  return std::nullopt;
}

// No value removes the entry, so the fallback in forState applies again. An empty string is an
// entry like any other and hides the normal title for that state.
void UIButton::setTitle(std::optional<std::string> t, unsigned state) {
  if (t) titles_[state] = *t;
  else titles_.erase(state);
  refresh();
}
std::optional<std::string> UIButton::titleForState(unsigned state) const { return forState(titles_, state); }
// Attributed titles win as a group: one set for normal beats a plain title set for exactly the
// current state, since the attributed lookup falls back to normal before the plain table is asked.
// refresh follows the same order.
std::string UIButton::currentTitle() const {
  if (auto a = forState(attributedTitles_, state())) return a->string();
  return titleForState(state()).value_or("");
}
void UIButton::setTitleColor(std::optional<UIColor> c, unsigned state) {
  if (c) titleColors_[state] = *c;
  else titleColors_.erase(state);
  refresh();
}
// With a colour set only for normal, a disabled button shows that colour faded by the disabled
// alpha; an entry for disabled turns the fading off. With no colour at all, a custom button starts
// from white and other types from the tint.
UIColor UIButton::titleColorForState(unsigned state) const {
  if (auto c = forState(titleColors_, state)) {
    // Only the exact disabled entry is drawn as given; otherwise a disabled title fades.
    if ((state & UIControlStateDisabled) && !titleColors_.count(UIControlStateDisabled)) {
      return c->colorWithAlphaComponent(c->alpha * UIColor::kDisabledAlpha);
    }
    return *c;
  }
  UIColor base = type_ == UIButtonType::Custom ? UIColor::whiteColor() : tintColor();
  if (state & UIControlStateDisabled) return UIColor::systemGrayColor();
  if (state & UIControlStateHighlighted) return base.colorWithAlphaComponent(0.2 + 0.0 * base.alpha);
  return base;
}
void UIButton::setImage(std::shared_ptr<UIImage> i, unsigned state) {
  if (i) images_[state] = std::move(i);
  else images_.erase(state);
  refresh();
}
std::shared_ptr<UIImage> UIButton::imageForState(unsigned state) const { return forState(images_, state).value_or(nullptr); }
// Needs no refresh: drawRect looks the background up for the current state on each draw, and no
// child view holds a copy of it.
void UIButton::setBackgroundImage(std::shared_ptr<UIImage> i, unsigned state) {
  if (i) backgrounds_[state] = std::move(i);
  else backgrounds_.erase(state);
}
std::shared_ptr<UIImage> UIButton::backgroundImageForState(unsigned state) const {
  return forState(backgrounds_, state).value_or(nullptr);
}
void UIButton::setAttributedTitle(std::optional<NSAttributedString> t, unsigned state) {
  if (t) attributedTitles_[state] = *t;
  else attributedTitles_.erase(state);
  refresh();
}

// Copies the title, colour and image of the current state into the two children. Whatever changes
// the state or one of these tables has to call it, because the children know nothing of states and
// would go on showing the old values.
void UIButton::refresh() {
  unsigned s = state();
  if (auto a = forState(attributedTitles_, s)) titleLabel_->setAttributedText(*a);
  else titleLabel_->setText(titleForState(s).value_or(""));
  titleLabel_->setTextColor(titleColorForState(s));
  imageView_->setImage(imageForState(s));
  setNeedsLayout();
}

void UIButton::setEnabled(bool e) {
  // The base class stores the flag first, as refresh reads it back through state(). The same order
  // holds in the two setters below.
  UIControl::setEnabled(e);
  refresh();
}
void UIButton::setHighlighted(bool h) {
  UIControl::setHighlighted(h);
  refresh();
}
void UIButton::setSelected(bool s) {
  UIControl::setSelected(s);
  refresh();
}

// Adds up title, title insets, image and content insets along the width and takes the taller of
// title and image. A title of 60 by 20, an image of 20 by 24 and content insets of 10 at the sides
// and 5 above and below give 100 by 34. The size offered by the caller is ignored.
CGSize UIButton::sizeThatFits(CGSize) const {
  CGSize t = titleLabel_->text().empty() ? CGSize{} : titleLabel_->sizeThatFits({});
  t.width += titleEdgeInsets.left + titleEdgeInsets.right;
  t.height += titleEdgeInsets.top + titleEdgeInsets.bottom;
  CGSize i = imageView_->image() ? imageView_->image()->size() : CGSize{};
  CGSize out{t.width + i.width + contentEdgeInsets.left + contentEdgeInsets.right,
             std::max(t.height, i.height) + contentEdgeInsets.top + contentEdgeInsets.bottom};
  // The normal background acts as a minimum, so the button is never smaller than its artwork.
  if (auto bg = backgroundImageForState(UIControlStateNormal)) {
    out.width = std::max(out.width, bg->size().width);
    out.height = std::max(out.height, bg->size().height);
  }
  if (type_ == UIButtonType::System && out.height < 30) out.height = 30;
  return {std::ceil(out.width), std::ceil(out.height)};
}

// Image and title are centred together as one block, image on the left. In a content width of 200,
// an image of 20 and a title of 60 without insets take 80, so the image starts at 60 and the title
// at 80.
void UIButton::layoutSubviews() {
  CGRect content = UIEdgeInsetsInsetRect(bounds(), contentEdgeInsets);
  CGSize i = imageView_->image() ? imageView_->image()->size() : CGSize{};
  CGSize t = titleLabel_->text().empty() ? CGSize{} : titleLabel_->sizeThatFits({});
  // When room runs out the title gives way and the image keeps its width. The inner maximum stops
  // the title's width from going negative in a very narrow button.
  double tw = std::min(t.width, std::max(0.0, content.width() - i.width - titleEdgeInsets.left - titleEdgeInsets.right));
  double total = i.width + tw + titleEdgeInsets.left + titleEdgeInsets.right;
  double x = content.minX() + (content.width() - total) / 2;
  imageView_->setFrame({x, content.midY() - i.height / 2, i.width, i.height});
  double th = std::min(t.height, content.height());
  // Title insets at top and bottom move the title by half their difference: 6 above and 0 below
  // shift it down by 3.
  titleLabel_->setFrame({x + i.width + titleEdgeInsets.left, content.midY() - th / 2 + (titleEdgeInsets.top - titleEdgeInsets.bottom) / 2, tw, th});
}

void UIButton::drawRect(CGContext& ctx, const CGRect& rect) {
  // A title without a colour of its own takes the tint it inherits now: the bar or page
  // that holds the button may have been tinted after the title was set.
  if (!forState(titleColors_, state())) {
    const UIColor now = titleColorForState(state());
    if (!(titleLabel_->textColor() == now)) titleLabel_->setTextColor(now);
  }
  if (auto bg = backgroundImageForState(state())) bg->drawInRect(ctx.cairo(), rect, tintColor());
  if (type_ == UIButtonType::DetailDisclosure || type_ == UIButtonType::InfoLight || type_ == UIButtonType::InfoDark) {
    // The info glyph: a ring with an "i", in the tint.
    cairo_t* cr = ctx.cairo();
    // The radius is at most 11 and stays a point short of the edge, which leaves room for the
    // stroke. A square of 30 gives 11, one of 16 gives 7.
    const double radius = std::min(11.0, std::min(rect.width(), rect.height()) / 2 - 1);
    const double cx = rect.midX(), cy = rect.midY();
    setSourceColor(cr, state() & UIControlStateDisabled ? UIColor::systemGrayColor() : tintColor());
    cairo_set_line_width(cr, 1.2);
    // Starts a separate path, so that no line is drawn from an earlier current point to the start
    // of the ring.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_stroke(cr);
    // Stem and dot are laid out for a radius of 11 and scaled with it: at full size the stem runs
    // from 2.5 above the centre to 5.5 below, and the dot sits above that with a gap of 2.
    const double k = radius / 11;
    cairo_rectangle(cr, cx - 1 * k, cy - 2.5 * k, 2 * k, 8 * k);
    cairo_rectangle(cr, cx - 1 * k, cy - 6.5 * k, 2 * k, 2 * k);
    cairo_fill(cr);
  }
}

double UIButton::firstBaselineFromTop() const {
  // The label's baseline is relative to its own frame, so the frame's top is added. The result
  // holds only once layoutSubviews has placed the title.
  return titleLabel_->frame().minY() + titleLabel_->firstBaselineFromTop();
}
double UIButton::lastBaselineFromTop() const {
  return titleLabel_->frame().minY() + titleLabel_->lastBaselineFromTop();
}

// ---- switches

UISwitch::UISwitch(CGRect frame) : UIControl({frame.origin, {51, 31}}) {}

// Sends no event and ignores the animation flag; only a touch reports a change.
void UISwitch::setOn(bool on, bool) { on_ = on; }

void UISwitch::touchUpInside(const UITouch& t) {
  // The value flips before any event, so each handler reads the new one. ValueChanged goes out
  // ahead of the TouchUpInside sent by the base class.
  on_ = !on_;
  sendActionsForControlEvents(UIControlEventValueChanged);
  UIControl::touchUpInside(t);
}

void UISwitch::drawRect(CGContext& ctx, const CGRect& r) {
  cairo_t* cr = ctx.cairo();
  UIColor track = on_ ? onTintColor.value_or(UIColor::systemGreenColor()) : UIColor::colorWithWhite(0.9);
  if (!isEnabled()) track = track.colorWithAlphaComponent(0.5);
  setSourceColor(cr, track);
  roundedRectPath(cr, r, r.height() / 2);
  cairo_fill(cr);
  // The knob leaves a margin of 2 all round. At 51 by 31 it is 27 across and starts at x 2 when
  // off and at 22 when on.
  double d = r.height() - 4;
  CGRect knob{on_ ? r.maxX() - 2 - d : r.minX() + 2, r.minY() + 2, d, d};
  ctx.setFillColor(thumbTintColor.value_or(UIColor::whiteColor()));
  ctx.fillEllipseInRect(knob);
}

std::string UISwitch::dumpState() const {
  std::string s = on_ ? "on" : "off";
  if (!isEnabled()) s += " disabled";
  return s;
}

// ---- sliders

UISlider::UISlider(CGRect frame) : UIControl(frame) {}

// std::clamp requires that the upper bound is not below the lower. The inner maximum ensures it
// while the limits are being changed one at a time: with a minimum of 5 and a maximum of 3 the
// value becomes 5.
void UISlider::setValue(float v, bool) { value_ = std::clamp(v, minimumValue, std::max(minimumValue, maximumValue)); }

// The 14 points at either end leave room for the thumb, whose radius is 13. A width of 200 without
// images gives a track from 14 to 186; an image takes its own width and 8 more. In a very narrow
// slider the width stops at zero.
CGRect UISlider::trackRect() const {
  CGRect b = bounds();
  double left = b.minX() + (minimumValueImage ? minimumValueImage->size().width + 8 : 0) + 14;
  double right = b.maxX() - (maximumValueImage ? maximumValueImage->size().width + 8 : 0) - 14;
  return {left, b.midY() - 1, std::max(0.0, right - left), 2};
}

// Turns a position into a share of the track, held between 0 and 1, and then into the range. With
// a range of 0 to 10 and a track from 14 to 186, x 100 is halfway and gives 5. A track without
// width yields the minimum instead of a division by zero.
float UISlider::valueForX(double x) const {
  CGRect t = trackRect();
  double f = t.width() > 0 ? std::clamp((x - t.minX()) / t.width(), 0.0, 1.0) : 0;
  return static_cast<float>(minimumValue + f * (maximumValue - minimumValue));
}

// sent_ remembers the last value reported in the current gesture, so a finger that moves without
// changing the value causes no repeated events.
void UISlider::sendValueChangedIfNew() {
  if (sent_ && *sent_ == value_) return;
  sent_ = value_;
  sendActionsForControlEvents(UIControlEventValueChanged);
}
void UISlider::touchesBegan(const UITouch& t) {
  UIControl::touchesBegan(t);
  // Forgetting the last report makes each new gesture report at least once, even if the finger
  // lands on the value already set. When continuous is off, the value still moves but the report
  // waits for the release.
  sent_.reset();
  setValue(valueForX(t.locationInView(this).x));
  if (continuous) sendValueChangedIfNew();
}
void UISlider::touchesMoved(const UITouch& t) {
  setValue(valueForX(t.locationInView(this).x));
  if (continuous) sendValueChangedIfNew();
}
void UISlider::touchesEnded(const UITouch& t) {
  setValue(valueForX(t.locationInView(this).x));
  // Replaces the base class handling: there is no test of distance, so a drag that ends far from
  // the slider still sets the value and sends TouchUpInside. ValueChanged goes first.
  setHighlighted(false);
  // A tap, or a drag that ends where it last moved, already told the value.
  sendValueChangedIfNew();
  sent_.reset();
  sendActionsForControlEvents(UIControlEventTouchUpInside);
}

void UISlider::drawRect(CGContext& ctx, const CGRect& r) {
  CGRect t = trackRect();
  // With equal limits the share is taken as 0, which avoids dividing by zero and puts the thumb at
  // the left end. The two track colours meet at x, under the thumb that is painted after them.
  double f = maximumValue > minimumValue ? (value_ - minimumValue) / (maximumValue - minimumValue) : 0;
  double x = t.minX() + f * t.width();
  ctx.setFillColor(minimumTrackTintColor.value_or(tintColor()));
  ctx.fillRect({t.minX(), t.minY(), x - t.minX(), t.height()});
  ctx.setFillColor(maximumTrackTintColor.value_or(UIColor::colorWithWhite(0.85)));
  ctx.fillRect({x, t.minY(), t.maxX() - x, t.height()});
  ctx.setFillColor(UIColor::whiteColor());
  ctx.fillEllipseInRect({x - 13, r.midY() - 13, 26, 26});
  ctx.setStrokeColor(UIColor::colorWithWhite(0.8));
  UIBezierPath::bezierPathWithOvalInRect({x - 13, r.midY() - 13, 26, 26}).strokeInContext(ctx);
  if (minimumValueImage) minimumValueImage->drawInRect(ctx.cairo(), {r.minX(), r.midY() - minimumValueImage->size().height / 2, minimumValueImage->size().width, minimumValueImage->size().height}, tintColor());
  if (maximumValueImage) maximumValueImage->drawInRect(ctx.cairo(), {r.maxX() - maximumValueImage->size().width, r.midY() - maximumValueImage->size().height / 2, maximumValueImage->size().width, maximumValueImage->size().height}, tintColor());
}

std::string UISlider::dumpState() const {
  char buf[32];
  // The %g format prints at most six significant digits, so the text stays well within the buffer.
  std::snprintf(buf, sizeof buf, "value=%g", value_);
  std::string s = buf;
  if (!isEnabled()) s += " disabled";
  return s;
}

// ---- segmented controls

UISegmentedControl::UISegmentedControl(std::vector<std::string> items) : titles_(std::move(items)) {
  // enabled_ runs parallel to titles_, one flag for each segment. touchUpInside and drawRect index
  // it without a check, so every change in the number of titles must be made to both.
  enabled_.assign(titles_.size(), true);
  setFrame({0, 0, sizeThatFits({}).width, 32});
}

void UISegmentedControl::insertSegmentWithTitle(const std::string& t, std::size_t i, bool) {
  // An index past the end appends.
  i = std::min(i, titles_.size());
  titles_.insert(titles_.begin() + static_cast<long>(i), t);
  enabled_.insert(enabled_.begin() + static_cast<long>(i), true);
  // Keeps the same title selected: with segment 1 selected, an insert at 0 or 1 moves the
  // selection to 2, while an insert at 2 leaves it.
  if (selected_ >= static_cast<long>(i)) ++selected_;
  invalidateIntrinsicContentSize();
}
void UISegmentedControl::removeAllSegments() {
  titles_.clear();
  enabled_.clear();
  selected_ = UISegmentedControlNoSegment;
}
void UISegmentedControl::setTitle(const std::string& t, std::size_t i) {
  if (i < titles_.size()) titles_[i] = t;
}
void UISegmentedControl::setSelectedSegmentIndex(long i) {
  // An index outside the segments clears the selection rather than being clamped to the nearest
  // one. No event is sent.
  selected_ = i >= 0 && i < static_cast<long>(titles_.size()) ? i : UISegmentedControlNoSegment;
}
std::optional<NSTextAttributes> UISegmentedControl::titleTextAttributesForState(unsigned s) const {
  auto it = attributes_.find(s);
  if (it == attributes_.end()) return std::nullopt;
  return it->second;
}
void UISegmentedControl::setEnabledForSegmentAtIndex(bool e, std::size_t i) {
  if (i < enabled_.size()) enabled_[i] = e;
}
bool UISegmentedControl::isEnabledForSegmentAtIndex(std::size_t i) const { return i < enabled_.size() && enabled_[i]; }

// Tries the attributes of the given state, then those of the normal state, then the default font.
// An entry that sets only a colour counts as having no font and falls through.
UIFont UISegmentedControl::fontFor(unsigned s) const {
  if (auto a = titleTextAttributesForState(s); a && a->font) return *a->font;
  if (auto a = titleTextAttributesForState(UIControlStateNormal); a && a->font) return *a->font;
  return UIFont::systemFontOfSize(13);
}

// Adds 16 to the widest title and multiplies by the count: a widest title of 40 in three segments
// gives 168 by 32. The selected title is measured in its own font, so the width can depend on the
// selection.
CGSize UISegmentedControl::sizeThatFits(CGSize) const {
  // Every segment is as wide as the widest title.
  double widest = 0;
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    TextLayoutParams p;
    p.text = NSAttributedString(titles_[i]);
    p.font = fontFor(static_cast<long>(i) == selected_ ? UIControlStateSelected : UIControlStateNormal);
    widest = std::max(widest, measureText(p).size.width);
  }
  return {std::ceil((widest + 16) * static_cast<double>(titles_.size())), 32};
}

void UISegmentedControl::touchUpInside(const UITouch& t) {
  // Without segments the division for the segment width would be by zero.
  if (titles_.empty()) return;
  double w = bounds().width() / static_cast<double>(titles_.size());
  // With three segments in a width of 300, x 150 falls in segment 1. The clamp matters because the
  // release may lie up to 70 points outside: x -30 counts as the first segment and x 340 as the
  // last.
  long i = std::clamp(static_cast<long>(t.locationInView(this).x / w), 0L, static_cast<long>(titles_.size()) - 1);
  // A disabled segment absorbs the tap. A tap on the segment already selected is silent too, as
  // nothing changes.
  if (!enabled_[static_cast<std::size_t>(i)]) return;
  if (i != selected_) {
    selected_ = i;
    sendActionsForControlEvents(UIControlEventValueChanged);
  }
}

void UISegmentedControl::drawRect(CGContext& ctx, const CGRect& r) {
  cairo_t* cr = ctx.cairo();
  UIColor tint = tintColor();
  if (titles_.empty()) return;
  double w = r.width() / static_cast<double>(titles_.size());
  for (std::size_t i = 0; i < titles_.size(); ++i) {
    CGRect seg{r.minX() + w * static_cast<double>(i), r.minY(), w, r.height()};
    bool sel = static_cast<long>(i) == selected_;
    if (sel) {
      ctx.setFillColor(tint);
      ctx.fillRect(seg);
    }
    TextLayoutParams p;
    p.text = NSAttributedString(titles_[i]);
    p.font = fontFor(sel ? UIControlStateSelected : UIControlStateNormal);
    p.color = sel ? UIColor::whiteColor() : tint;
    if (!enabled_[i]) p.color = p.color.colorWithAlphaComponent(UIColor::kDisabledAlpha);
    p.width = seg.width();
    p.numberOfLines = 1;
    p.alignment = NSTextAlignment::Center;
    p.lineBreakMode = NSLineBreakMode::ByTruncatingTail;
    TextMetrics m = measureText(p);
    drawText(cr, p, {seg.minX(), seg.midY() - m.size.height / 2});
  }
  // The border is stroked last, so the fill of the selected segment does not cover it. The
  // half-point inset keeps a line one point wide within the rectangle.
  setSourceColor(cr, tint);
  cairo_set_line_width(cr, 1);
  roundedRectPath(cr, r.insetBy(0.5, 0.5), 4);
  cairo_stroke(cr);
}

std::string UISegmentedControl::visibleText() const {
  std::string s;
  // The bar is added only once there is text before it, so leading empty titles leave no bar of
  // their own.
  for (auto& t : titles_) s += (s.empty() ? "" : "|") + t;
  return s;
}
std::string UISegmentedControl::dumpState() const {
  std::string s = "selected=" + std::to_string(selected_);
  if (!isEnabled()) s += " disabled";
  return s;
}

// ---- steppers

UIStepper::UIStepper(CGRect frame) : UIControl({frame.origin, {94, 32}}) {}

// The limits must be in order, as std::clamp requires the lower one not to exceed the upper.
void UIStepper::setValue(double v) { value_ = std::clamp(v, minimumValue, maximumValue); }

// The right half steps up, the middle included, and the left half steps down. In a wrapping range
// of 0 to 10, a step of 1 from 10 leads to 0 and a step down from 0 leads to 10. Without wrapping,
// setValue holds the value at 10, and since nothing changed no event is sent.
void UIStepper::touchUpInside(const UITouch& t) {
  bool up = t.locationInView(this).x >= bounds().midX();
  double next = value_ + (up ? stepValue : -stepValue);
  if (wraps) {
    if (next > maximumValue) next = minimumValue;
    if (next < minimumValue) next = maximumValue;
  }
  double before = value_;
  setValue(next);
  if (value_ != before) sendActionsForControlEvents(UIControlEventValueChanged);
}

void UIStepper::drawRect(CGContext& ctx, const CGRect& r) {
  cairo_t* cr = ctx.cairo();
  UIColor tint = tintColor();
  setSourceColor(cr, tint);
  cairo_set_line_width(cr, 1);
  roundedRectPath(cr, r.insetBy(0.5, 0.5), 4);
  cairo_stroke(cr);
  cairo_move_to(cr, r.midX(), r.minY());
  cairo_line_to(cr, r.midX(), r.maxY());
  cairo_stroke(cr);
  // The signs sit at one and three quarters of the width, the middles of the two halves that
  // touchUpInside tells apart. Each fades when the value has reached the limit on its side.
  double cy = r.midY(), lx = r.minX() + r.width() / 4, rx = r.minX() + 3 * r.width() / 4;
  setSourceColor(cr, value_ <= minimumValue ? tint.colorWithAlphaComponent(0.3) : tint);
  cairo_move_to(cr, lx - 6, cy);
  cairo_line_to(cr, lx + 6, cy);
  cairo_stroke(cr);
  setSourceColor(cr, value_ >= maximumValue ? tint.colorWithAlphaComponent(0.3) : tint);
  cairo_move_to(cr, rx - 6, cy);
  cairo_line_to(cr, rx + 6, cy);
  cairo_move_to(cr, rx, cy - 6);
  cairo_line_to(cr, rx, cy + 6);
  cairo_stroke(cr);
}

std::string UIStepper::dumpState() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "value=%g", value_);
  return buf;
}

// ---- progress and activity

UIProgressView::UIProgressView(UIProgressViewStyle style) : style_(style) { setFrame({0, 0, 150, 2}); }
// The range of 0 to 1 lets drawRect use the value directly as a share of the width: 0.4 of 150
// fills 60.
void UIProgressView::setProgress(float p, bool) { progress_ = std::clamp(p, 0.0f, 1.0f); }
void UIProgressView::drawRect(CGContext& ctx, const CGRect& r) {
  ctx.setFillColor(trackTintColor.value_or(UIColor::colorWithWhite(0.85)));
  ctx.fillRect(r);
  ctx.setFillColor(progressTintColor.value_or(tintColor()));
  ctx.fillRect({r.minX(), r.minY(), r.width() * progress_, r.height()});
}
std::string UIProgressView::dumpState() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "progress=%g", progress_);
  return buf;
}

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style) : style_(style) {
  // Stays hidden until startAnimating is called. The frame is taken from the style, 37 square for
  // the large ones and 20 for the rest.
  setHidden(true);
  setUserInteractionEnabled(false);
  CGSize s = intrinsicContentSize();
  setFrame({0, 0, s.width, s.height});
}
void UIActivityIndicatorView::setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle s) { style_ = s; }
CGSize UIActivityIndicatorView::intrinsicContentSize() const {
  bool large = style_ == UIActivityIndicatorViewStyle::WhiteLarge || style_ == UIActivityIndicatorViewStyle::Large;
  return large ? CGSize{37, 37} : CGSize{20, 20};
}
void UIActivityIndicatorView::startAnimating() {
  animating_ = true;
  setHidden(false);
}
void UIActivityIndicatorView::stopAnimating() {
  animating_ = false;
  // With hidesWhenStopped off the spinner remains visible after a stop; startAnimating makes it
  // visible in either case.
  if (hidesWhenStopped) setHidden(true);
}
void UIActivityIndicatorView::drawRect(CGContext& ctx, const CGRect& r) {
  // A fixed spinner glyph: twelve spokes fading round the circle.
  cairo_t* cr = ctx.cairo();
  UIColor c = color.value_or(style_ == UIActivityIndicatorViewStyle::Gray || style_ == UIActivityIndicatorViewStyle::Medium
                                 ? UIColor::grayColor()
                                 : UIColor::whiteColor());
  double rad = std::min(r.width(), r.height()) / 2;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, rad / 5);
  for (int i = 0; i < 12; ++i) {
    double a = i * M_PI / 6;
    // Each spoke needs its own stroke because its opacity differs: from 0.25 for the first to 1
    // for the last, both scaled by the alpha of the chosen colour. The angle grows by 30 degrees
    // from spoke to spoke.
    setSourceColor(cr, c.colorWithAlphaComponent(c.alpha * (0.25 + 0.75 * i / 11.0)));
    cairo_move_to(cr, r.midX() + std::cos(a) * rad * 0.5, r.midY() + std::sin(a) * rad * 0.5);
    cairo_line_to(cr, r.midX() + std::cos(a) * rad * 0.95, r.midY() + std::sin(a) * rad * 0.95);
    cairo_stroke(cr);
  }
}

// ---- page controls

void UIPageControl::setNumberOfPages(long n) {
  // A negative count becomes zero, and the current page is pulled back into the new range: page 4
  // of five becomes 2 when three remain. With no pages it is 0.
  pages_ = std::max(0L, n);
  current_ = std::clamp(current_, 0L, std::max(0L, pages_ - 1));
}
void UIPageControl::setCurrentPage(long p) { current_ = std::clamp(p, 0L, std::max(0L, pages_ - 1)); }
CGSize UIPageControl::sizeThatFits(CGSize) const { return {std::max(0L, pages_) * 16.0 + 16, 37}; }
void UIPageControl::touchUpInside(const UITouch& t) {
  double dots = pages_ * 16.0;
  // The centre of the current dot, using the same 16-point cells as drawRect; the two must stay in
  // step. With three pages in a width of 100, the row starts at 26 and the dot of page 1 lies at
  // 50.
  double currentX = bounds().midX() - dots / 2 + current_ * 16.0 + 8;
  long before = current_;
  // A tap to the right of that dot goes forward, any other goes back. At either end setCurrentPage
  // clamps, the page stays and no event is sent.
  setCurrentPage(t.locationInView(this).x > currentX ? current_ + 1 : current_ - 1);
  if (current_ != before) sendActionsForControlEvents(UIControlEventValueChanged);
}
void UIPageControl::drawRect(CGContext& ctx, const CGRect& r) {
  if (pages_ <= 0 || (hidesForSinglePage && pages_ == 1)) return;
  double x = r.midX() - pages_ * 8.0;
  for (long i = 0; i < pages_; ++i) {
    ctx.setFillColor(i == current_ ? currentPageIndicatorTintColor.value_or(UIColor::whiteColor())
                                   : pageIndicatorTintColor.value_or(UIColor::colorWithWhite(1, 0.3)));
    // A dot of 7 with 4.5 on both sides fills its cell of 16.
    ctx.fillEllipseInRect({x + i * 16.0 + 4.5, r.midY() - 3.5, 7, 7});
  }
}
std::string UIPageControl::dumpState() const {
  return "page=" + std::to_string(current_) + "/" + std::to_string(pages_);
}

// ---- pickers

UIPickerView::UIPickerView(CGRect frame) : UIView(frame.isEmpty() ? CGRect{frame.origin, {320, 216}} : frame) {}

long UIPickerView::numberOfComponents() const {
  // The data source is held weakly. Once it is gone the picker counts as having no components and
  // no rows, so drawing and touches do nothing. The cast is needed because the data source takes
  // the picker as non-const.
  auto ds = dataSource_.lock();
  return ds ? ds->numberOfComponentsInPickerView(const_cast<UIPickerView&>(*this)) : 0;
}
long UIPickerView::numberOfRowsInComponent(long c) const {
  auto ds = dataSource_.lock();
  return ds ? ds->pickerViewNumberOfRowsInComponent(const_cast<UIPickerView&>(*this), c) : 0;
}
void UIPickerView::reloadAllComponents() {
  long n = numberOfComponents();
  // Resized first, as reloadComponent ignores columns beyond selected_. Columns that remain keep
  // their row and new ones start at 0.
  selected_.resize(static_cast<std::size_t>(std::max(0L, n)), 0);
  for (long c = 0; c < n; ++c) reloadComponent(c);
}
void UIPickerView::reloadComponent(long c) {
  if (c < 0 || c >= static_cast<long>(selected_.size())) return;
  long rows = numberOfRowsInComponent(c);
  auto& s = selected_[static_cast<std::size_t>(c)];
  // A selection that no longer exists moves to the last row: row 9 becomes 3 when four rows are
  // left. An empty column is kept at 0.
  s = rows > 0 ? std::clamp(s, 0L, rows - 1) : 0;
}
void UIPickerView::selectRow(long row, long c, bool) {
  if (c < 0) return;
  // Lets a row be selected before the first reload by growing the table up to that column. The
  // delegate is not told; only pickRow does that.
  if (c >= static_cast<long>(selected_.size())) selected_.resize(static_cast<std::size_t>(c + 1), 0);
  long rows = numberOfRowsInComponent(c);
  selected_[static_cast<std::size_t>(c)] = rows > 0 ? std::clamp(row, 0L, rows - 1) : 0;
}
long UIPickerView::selectedRowInComponent(long c) const {
  return c >= 0 && c < static_cast<long>(selected_.size()) ? selected_[static_cast<std::size_t>(c)] : -1;
}
std::string UIPickerView::titleForRow(long row, long c) const {
  auto d = delegate_.lock();
  if (!d) return "";
  return d->pickerViewTitleForRow(const_cast<UIPickerView&>(*this), row, c).value_or("");
}
// Acts as a choice by the user. A row out of range is ignored here, whereas selectRow would clamp
// it, and the delegate hears of the choice after it is stored.
void UIPickerView::pickRow(long row, long c) {
  if (row < 0 || row >= numberOfRowsInComponent(c)) return;
  selectRow(row, c);
  if (auto d = delegate_.lock()) d->pickerViewDidSelectRow(*this, row, c);
}
void UIPickerView::touchesEnded(const UITouch& t) {
  // A tap above or below the selection band moves one row that way.
  long comps = numberOfComponents();
  if (comps <= 0) return;
  CGPoint p = t.locationInView(this);
  // With two columns in a width of 320, x 200 falls in column 1. The clamp holds positions beyond
  // the edges in the outer columns.
  long c = std::clamp(static_cast<long>(p.x / (bounds().width() / static_cast<double>(comps))), 0L, comps - 1);
  double band = 32;
  // For a column never loaded this is -1, so a tap below the band picks row 0 and a tap above it
  // is ignored by pickRow.
  long cur = selectedRowInComponent(c);
  if (p.y < bounds().midY() - band / 2) pickRow(cur - 1, c);
  else if (p.y > bounds().midY() + band / 2) pickRow(cur + 1, c);
}
void UIPickerView::drawRect(CGContext& ctx, const CGRect& r) {
  long comps = numberOfComponents();
  if (comps <= 0) return;
  double cw = r.width() / static_cast<double>(comps), rh = 32;
  ctx.setFillColor(bandColor_);
  ctx.fillRect({r.minX(), r.midY() - rh / 2, r.width(), rh});
  for (long c = 0; c < comps; ++c) {
    long sel = selectedRowInComponent(c), rows = numberOfRowsInComponent(c);
    // Paints the selected row and up to three on each side, 32 apart. That spacing equals the band
    // height in touchesEnded, so what lies outside the band on screen is also what moves the
    // selection.
    for (long d = -3; d <= 3; ++d) {
      long row = sel + d;
      if (row < 0 || row >= rows) continue;
      TextLayoutParams p;
      p.text = NSAttributedString(titleForRow(row, c));
      p.font = UIFont::systemFontOfSize(d == 0 ? 21 : 18);
      p.color = d == 0 ? textColor_ : UIColor::grayColor();
      p.width = cw;
      p.numberOfLines = 1;
      p.alignment = NSTextAlignment::Center;
      TextMetrics m = measureText(p);
      drawText(ctx.cairo(), p, {r.minX() + cw * static_cast<double>(c), r.midY() + d * rh - m.size.height / 2});
    }
  }
}
// Returns the first row whose title is exactly equal, or -1. Each row asks the delegate for its
// title, so the cost grows with the number of rows.
long UIPickerView::rowWithTitle(const std::string& title, long component) const {
  const long rows = numberOfRowsInComponent(component);
  for (long row = 0; row < rows; ++row)
    if (titleForRow(row, component) == title) return row;
  return -1;
}
std::string UIPickerView::visibleText() const {
  std::string s;
  for (long c = 0; c < numberOfComponents(); ++c) s += (s.empty() ? "" : "|") + titleForRow(selectedRowInComponent(c), c);
  return s;
}

// ---- scroll views

UIScrollView::UIScrollView(CGRect frame)
    : UIView(frame),
      frameGuide_(std::make_shared<UILayoutGuide>("UIScrollView-frameLayoutGuide", UILayoutGuide::Role::ScrollFrame)),
      contentGuide_(
          std::make_shared<UILayoutGuide>("UIScrollView-contentLayoutGuide", UILayoutGuide::Role::ScrollContent)) {
  // Scrolling shifts the bounds under fixed subviews, so content beyond the frame has to be cut
  // off.
  setClipsToBounds(true);
  addLayoutGuide(frameGuide_);
  addLayoutGuide(contentGuide_);
}

// Insets widen the range of offsets: a top inset of 20 lets the content rest at -20.
CGPoint UIScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }
// Content 1000 high in a view of 400 with a bottom inset of 50 can go to 650. Content smaller than
// the view gives the minimum, so the maximum is never below it and both can serve as bounds for
// std::clamp.
CGPoint UIScrollView::maximumContentOffset() const {
  CGPoint min = minimumContentOffset();
  return {std::max(min.x, contentSize_.width + contentInset_.right - bounds().width()),
          std::max(min.y, contentSize_.height + contentInset_.bottom - bounds().height())};
}

void UIScrollView::setContentOffset(CGPoint p, bool animated) {
  CGRect b = bounds();
  // The offset is the origin of the bounds. Stopping when it is unchanged saves a layout and also
  // ends the loop when a delegate sets the same offset again from its scroll callback.
  if (b.origin == p) return;
  b.origin = p;
  setBounds(b);
  setNeedsLayout();
  // Called after the bounds are set, so the delegate reads the new offset.
  didScroll();
  if (animated) {
    // The offset has already jumped; only the end callback is delayed by 0.3 seconds. A weak
    // reference lets the view go away in the meantime, in which case nothing is called.
    auto weak = weak_from_this();
    UIViewAnimator::shared().schedule(0.3, [weak](bool) {
      if (auto self = std::static_pointer_cast<UIScrollView>(weak.lock())) {
        if (auto d = self->scrollDelegate()) d->scrollViewDidEndScrollingAnimation(*self);
      }
    });
  }
}

void UIScrollView::setContentInset(const UIEdgeInsets& i) {
  contentInset_ = i;
  setNeedsLayout();
}

void UIScrollView::didScroll() {
  if (auto d = scrollDelegate()) d->scrollViewDidScroll(*this);
}

void UIScrollView::setRefreshControl(std::shared_ptr<UIRefreshControl> r) {
  if (refreshControl_) refreshControl_->removeFromSuperview();
  refreshControl_ = std::move(r);
  if (refreshControl_) {
    // Placed just above the content, from -60 to 0, so it appears only when the content is pulled
    // down. Its height equals the pull that dragBy requires before it starts a refresh.
    refreshControl_->setFrame({0, -60, bounds().width(), 60});
    insertSubviewAtIndex(refreshControl_, 0);
  }
}

// Moves by the least amount that brings the rectangle in: with a view height of 400 at offset 0, a
// rectangle from 500 to 550 gives 150. One that is visible already changes nothing. The clamp
// keeps the result within the scroll range.
void UIScrollView::scrollRectToVisible(const CGRect& r, bool animated) {
  CGPoint o = contentOffset();
  if (r.minY() < o.y) o.y = r.minY();
  else if (r.maxY() > o.y + bounds().height()) o.y = r.maxY() - bounds().height();
  if (r.minX() < o.x) o.x = r.minX();
  else if (r.maxX() > o.x + bounds().width()) o.x = r.maxX() - bounds().width();
  CGPoint min = minimumContentOffset(), max = maximumContentOffset();
  o = {std::clamp(o.x, min.x, max.x), std::clamp(o.y, min.y, max.y)};
  setContentOffset(o, animated);
}

void UIScrollView::dragBy(double dx, double dy) { dragBy(dx, dy, CGPoint{0, 0}); }

CGPoint UIScrollView::projectedContentOffset(CGPoint offset, CGPoint velocity) const {
  // The speed falls by the rate each millisecond: the distance it still covers is the sum
  // of that series.
  const double rate = std::clamp(decelerationRate, 0.0, 0.999999);
  // The sum of rate + rate^2 + ... is rate / (1 - rate), and the 1000 turns a speed for each
  // second into one for each millisecond. A rate of 0.998 gives 0.499, so 1000 points a second
  // carry on for 499 points.
  const double reach = rate / (1000.0 * (1.0 - rate));
  return {offset.x + velocity.x * reach, offset.y + velocity.y * reach};
}

// Plays a whole drag in one call: begin, follow the finger, release, settle, refresh. The delegate
// hears the begin, any scroll, the coming end with the resting place, the end of the drag, the
// settling scroll and the end of the deceleration, in that order.
void UIScrollView::dragBy(double dx, double dy, CGPoint velocity) {
  if (!scrollEnabled) return;
  lastVelocity_ = velocity;
  dragging_ = true;
  if (auto d = scrollDelegate()) d->scrollViewWillBeginDragging(*this);
  CGPoint min = minimumContentOffset(), max = maximumContentOffset();
  CGPoint o = contentOffset();
  CGPoint target{o.x + dx, o.y + dy};
  bool horizontalAllowed = contentSize_.width > bounds().width() || alwaysBounceHorizontal;
  // Bouncing alone permits a vertical drag, so even content shorter than the view can be pulled
  // down to refresh. The horizontal axis has no such rule and needs wide content or its own flag.
  bool verticalAllowed = contentSize_.height > bounds().height() || alwaysBounceVertical || bounces;
  if (!horizontalAllowed) target.x = o.x;
  if (!verticalAllowed) target.y = o.y;
  // Judged by where the finger pulled to, before the offset settles back into range and the pull
  // can no longer be seen. With no top inset the target must reach -60. A refresh already running
  // is not started again.
  bool pulledToRefresh = refreshControl_ && !refreshControl_->isRefreshing() && target.y <= min.y - 60;
  // The finger may pull past the ends while it holds; on release the content settles.
  if (bounces) setContentOffset(target);
  // A speed carries the content on from where the finger let go, along the axes it moves.
  CGPoint carried = target;
  if (decelerates) {
    carried = projectedContentOffset(target, velocity);
    // An axis that may not move takes no part of the speed either.
    if (!horizontalAllowed) carried.x = target.x;
    if (!verticalAllowed) carried.y = target.y;
  }
  double settledX = std::clamp(carried.x, min.x, max.x), settledY = std::clamp(carried.y, min.y, max.y);
  // Rounds to the nearest page: 500 in a width of 320 is 1.56 pages and settles at 640. The
  // vertical axis snaps to pages only when the horizontal one cannot move.
  if (pagingEnabled && bounds().width() > 0) settledX = std::round(settledX / bounds().width()) * bounds().width();
  if (pagingEnabled && bounds().height() > 0 && !horizontalAllowed)
    settledY = std::round(settledY / bounds().height()) * bounds().height();
  {
    const CGPoint asked = targetContentOffsetForEndOfDrag({settledX, settledY}, velocity);
    // The resting place is clamped once more, since paging or the answer just received may lie
    // outside the range.
    settledX = std::clamp(asked.x, min.x, max.x);
    settledY = std::clamp(asked.y, min.y, max.y);
  }
  if (auto d = scrollDelegate()) {
    CGPoint settled{settledX, settledY};
    // The delegate can write another resting place through the pointer, and its answer is the one
    // used.
    d->scrollViewWillEndDragging(*this, velocity, &settled);
    settledX = settled.x;
    settledY = settled.y;
  }
  // Cleared before the callback, so a delegate that asks finds the drag finished.
  dragging_ = false;
  if (auto d = scrollDelegate()) d->scrollViewDidEndDragging(*this, false);
  setContentOffset({settledX, settledY});
  if (pulledToRefresh) {
    // The control is marked as refreshing before its targets run, so a target that finishes at
    // once can call endRefreshing and have it last.
    refreshControl_->beginRefreshing();
    refreshControl_->sendActionsForControlEvents(UIControlEventValueChanged);
  }
  if (auto d = scrollDelegate()) d->scrollViewDidEndDecelerating(*this);
}

void UIScrollView::touchesBegan(const UITouch& t) {
  // Window coordinates are used because the view's own move along with the offset during a drag.
  dragStart_ = t.locationInWindow;
  dragOffset_ = contentOffset();
  moved_ = false;
}
// Only records the latest move, for the speed; the content itself is scrolled when the touch ends.
void UIScrollView::touchesMoved(const UITouch& t) {
  lastMove_ = t.locationInWindow;
  lastMoveTime_ = t.timestamp;
  moved_ = true;
}
bool UIScrollView::isDragTouch(const UITouch& t) const {
  // A movement of 10 points or more is a drag, so 6 across and 8 down just counts. touchesEnded
  // uses the same limit.
  return std::hypot(dragStart_.x - t.locationInWindow.x, dragStart_.y - t.locationInWindow.y) >= 10;
}
void UIScrollView::touchesEnded(const UITouch& t) {
  // Start minus end, so a finger that goes from y 300 up to 200 adds 100 to the offset.
  double dx = dragStart_.x - t.locationInWindow.x, dy = dragStart_.y - t.locationInWindow.y;
  if (std::hypot(dx, dy) < 10) return;
  // The speed over the finger's last move, in content movement (a finger going up
  // scrolls towards the end); none without a move or times apart.
  CGPoint velocity{0, 0};
  const double dt = t.timestamp - lastMoveTime_;
  // A last move at 220 and a release at 200 after 0.02 seconds give 1000 points a second. The
  // moved_ flag keeps the position and time of an earlier touch out of the sum.
  if (moved_ && dt > 0) velocity = {(lastMove_.x - t.locationInWindow.x) / dt, (lastMove_.y - t.locationInWindow.y) / dt};
  moved_ = false;
  dragBy(dx, dy, velocity);
}

void UIScrollView::drawRect(CGContext&, const CGRect&) {}

std::string UIScrollView::dumpState() const {
  CGPoint o = contentOffset();
  if (o.x == 0 && o.y == 0) return UIView::dumpState();
  return "offset=" + NSStringFromCGPoint(o);
}

UIRefreshControl::UIRefreshControl() { setFrame({0, 0, 320, 60}); }
// Sets the flag and sends nothing. When a pull starts the refresh, dragBy sends ValueChanged
// itself, so a start from code does not call the targets.
void UIRefreshControl::beginRefreshing() { refreshing_ = true; }
void UIRefreshControl::endRefreshing() { refreshing_ = false; }
void UIRefreshControl::drawRect(CGContext& ctx, const CGRect& r) {
  if (!refreshing_) return;
  // A temporary spinner serves as a brush. It is hidden by its own constructor, but drawRect is
  // called on it directly and does not look at that. The shift by 10 centres its 20 by 20 square.
  UIActivityIndicatorView spinner(UIActivityIndicatorViewStyle::Gray);
  ctx.saveGState();
  ctx.translate(r.midX() - 10, r.midY() - 10);
  spinner.drawRect(ctx, {0, 0, 20, 20});
  ctx.restoreGState();
}

// ---- stack views

CGSize fittingSize(const UIView& v, CGSize limit) {
  // A complete intrinsic size is taken as it is if its width fits the limit. Otherwise the view is
  // asked for its size within the limit, and the axes it does know are put back. An intrinsic 150
  // by 20 with a limit of 100 gives width 100 and the height sizeThatFits reports for it.
  CGSize i = v.intrinsicContentSize();
  if (i.width >= 0 && i.height >= 0 && (limit.width <= 0 || i.width <= limit.width)) return i;
  CGSize s = v.sizeThatFits(limit);
  if (i.width >= 0) s.width = std::min(i.width, limit.width > 0 ? limit.width : i.width);
  // Restored only without a width limit, because text wrapped into less width needs more height
  // than its intrinsic one.
  if (i.height >= 0 && limit.width <= 0) s.height = i.height;
  return s;
}

UIStackView::UIStackView(std::vector<std::shared_ptr<UIView>> arranged) {
  for (auto& v : arranged) addArrangedSubview(v);
}

// Updates the entry of the view or adds one. Entries are keyed by bare address, so they have to go
// when the view leaves the stack; otherwise a later view at the same address would inherit the
// gap.
void UIStackView::setCustomSpacingAfterView(double s, const UIView* v) {
  for (auto& [view, sp] : customSpacing_) {
    if (view == v) {
      sp = s;
      setNeedsLayout();
      return;
    }
  }
  customSpacing_.push_back({v, s});
  setNeedsLayout();
}

double UIStackView::customSpacingAfterView(const UIView* v) const {
  for (auto& [view, sp] : customSpacing_) {
    if (view == v) return sp;
  }
  return spacing_;
}

void UIStackView::addArrangedSubview(std::shared_ptr<UIView> v) { insertArrangedSubviewAtIndex(std::move(v), arranged_.size()); }

void UIStackView::insertArrangedSubviewAtIndex(std::shared_ptr<UIView> v, std::size_t index) {
  if (!v) return;
  // A view moved from another stack leaves that stack's arrangement.
  if (auto* other = dynamic_cast<UIStackView*>(v->superview()); other && other != this) other->removeArrangedSubview(v.get());
  auto it = std::find(arranged_.begin(), arranged_.end(), v);
  if (it != arranged_.end()) {
    std::size_t cur = static_cast<std::size_t>(it - arranged_.begin());
    arranged_.erase(it);
    // The index counts positions before the view is taken out. Moving A to 2 in A, B, C first
    // leaves B, C, then lowers the index to 1 and gives B, A, C, so A still lands in front of C.
    if (index > cur) --index;
  }
  arranged_.insert(arranged_.begin() + static_cast<long>(std::min(index, arranged_.size())), v);
  if (v->superview() != this) addSubview(v);
  setNeedsLayout();
  invalidateIntrinsicContentSize();
}

// Ends the arrangement only: the view remains a subview and keeps its last frame until something
// else moves it.
void UIStackView::removeArrangedSubview(const UIView* v) {
  std::erase_if(arranged_, [&](auto& a) { return a.get() == v; });
  std::erase_if(customSpacing_, [&](auto& c) { return c.first == v; });
  setNeedsLayout();
  invalidateIntrinsicContentSize();
}

// Does the same bookkeeping when a view is removed from the hierarchy, so that the stack does not
// keep a departed view alive or go on placing it.
void UIStackView::willRemoveSubview(UIView* v) {
  std::erase_if(arranged_, [&](auto& a) { return a.get() == v; });
  std::erase_if(customSpacing_, [&](auto& c) { return c.first == v; });
}

// Hidden views take neither space nor a gap. The bare pointers hold as long as arranged_ keeps the
// views, so they are for use within one pass.
std::vector<const UIView*> UIStackView::visibleArranged() const {
  std::vector<const UIView*> out;
  for (auto& v : arranged_) {
    if (!v->isHidden()) out.push_back(v.get());
  }
  return out;
}

double UIStackView::gapAfter(const UIView* v) const { return customSpacingAfterView(v); }

// Sums sizes and gaps along the axis and takes the largest across it: 30 by 20 and 50 by 40 with a
// spacing of 8 make 88 by 40 in a row. A vertical stack passes its width limit on, so that wrapped
// text reports its true height.
CGSize UIStackView::sizeThatFits(CGSize limit) const {
  auto views = visibleArranged();
  bool h = axis_ == UILayoutConstraintAxis::Horizontal;
  double along = 0, across = 0;
  for (std::size_t i = 0; i < views.size(); ++i) {
    CGSize s = fittingSize(*views[i], h ? CGSize{} : CGSize{limit.width, 0});
    along += h ? s.width : s.height;
    across = std::max(across, h ? s.height : s.width);
    if (i + 1 < views.size()) along += gapAfter(views[i]);
  }
  // Equal slots must all hold the largest view, so the two views of 30 and 50 with a gap of 8 need
  // 2 * 50 + 8 = 108.
  if (distribution_ == UIStackViewDistribution::FillEqually && !views.empty()) {
    double biggest = 0;
    for (auto* v : views) {
      CGSize s = fittingSize(*v, {});
      biggest = std::max(biggest, h ? s.width : s.height);
    }
    double gaps = 0;
    for (std::size_t i = 0; i + 1 < views.size(); ++i) gaps += gapAfter(views[i]);
    along = biggest * static_cast<double>(views.size()) + gaps;
  }
  UIEdgeInsets m = layoutMarginsRelativeArrangement ? layoutMargins() : UIEdgeInsets{};
  CGSize out = h ? CGSize{along, across} : CGSize{across, along};
  return {out.width + m.left + m.right, out.height + m.top + m.bottom};
}

// Works in three steps: measure each visible view, adapt sizes or gaps to the length by the
// distribution, then walk along the axis and place each view by the alignment. sizes and spaces
// carry the result from one step to the next.
void UIStackView::layoutSubviews() {
  UIView::layoutSubviews();
  auto views = visibleArranged();
  if (views.empty()) return;
  bool h = axis_ == UILayoutConstraintAxis::Horizontal;
  CGRect box = layoutMarginsRelativeArrangement ? UIEdgeInsetsInsetRect(bounds(), layoutMargins()) : bounds();
  double length = h ? box.width() : box.height();
  double thickness = h ? box.height() : box.width();
  std::size_t n = views.size();
  std::vector<double> sizes(n), acrossSizes(n);
  double gaps = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) gaps += gapAfter(views[i]);
  for (std::size_t i = 0; i < n; ++i) {
    CGSize s = fittingSize(*views[i], h ? CGSize{} : CGSize{box.width(), 0});
    sizes[i] = h ? s.width : s.height;
    acrossSizes[i] = h ? s.height : s.width;
  }
  auto axisKey = h ? UILayoutConstraintAxis::Horizontal : UILayoutConstraintAxis::Vertical;
  std::vector<double> spaces(n > 0 ? n - 1 : 0);
  for (std::size_t i = 0; i + 1 < n; ++i) spaces[i] = gapAfter(views[i]);
  double total = std::accumulate(sizes.begin(), sizes.end(), 0.0) + gaps;
  switch (distribution_) {
    case UIStackViewDistribution::FillEqually: {
      // Three views in 300 with two gaps of 10 get 93.3 each. If the gaps alone exceed the length,
      // the size is zero rather than negative.
      double each = std::max(0.0, (length - gaps) / static_cast<double>(n));
      std::fill(sizes.begin(), sizes.end(), each);
      break;
    }
    case UIStackViewDistribution::FillProportionally: {
      double content = total - gaps;
      // Natural sizes of 50 and 100 in 310 with a gap of 10 grow to 100 and 200. If all are zero
      // there is no proportion to keep, and the division is skipped.
      if (content > 0) {
        for (auto& s : sizes) s = s / content * (length - gaps);
      }
      break;
    }
    case UIStackViewDistribution::EqualSpacing:
    case UIStackViewDistribution::EqualCentering:
      // Both modes widen the gaps evenly and leave the sizes alone: with 60 to spare among three
      // views, each of the two gaps grows by 30. When there is no room to spare the views keep
      // their sizes and may run past the end.
      if (total < length && n > 1) {
        double extra = (length - total) / static_cast<double>(n - 1);
        for (auto& s : spaces) s += extra;
      }
      break;
    case UIStackViewDistribution::Fill: {
      double delta = length - total;
      if (delta > 0) {
        // Extra room to the view that hugs least (the last of equals).
        std::size_t pick = 0;
        for (std::size_t i = 0; i < n; ++i) {
          if (views[i]->contentHuggingPriorityForAxis(axisKey) <= views[pick]->contentHuggingPriorityForAxis(axisKey)) pick = i;
        }
        sizes[pick] += delta;
      } else if (delta < 0) {
        // Take the shortfall from the least resistant views first.
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        // A stable sort keeps the arranged order among views of equal resistance, so the earlier
        // one shrinks first.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
          return views[a]->contentCompressionResistancePriorityForAxis(axisKey) <
                 views[b]->contentCompressionResistancePriorityForAxis(axisKey);
        });
        double need = -delta;
        for (std::size_t i : order) {
          // A view can give no more than it has, and the rest falls to the next: sizes of 100 and
          // 80 with 120 missing become 0 and 60.
          double take = std::min(need, sizes[i]);
          sizes[i] -= take;
          need -= take;
          if (need <= 0) break;
        }
      }
      break;
    }
  }
  bool rtl = h && effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft;
  // Baseline alignment puts every view's baseline where the first view's falls.
  double baseline = 0;
  bool baselineAlign = !h ? false
                          : alignment_ == UIStackViewAlignment::FirstBaseline || alignment_ == UIStackViewAlignment::LastBaseline;
  if (baselineAlign) {
    for (std::size_t i = 0; i < n; ++i) {
      UIView* v = const_cast<UIView*>(views[i]);
      // A baseline can depend on the view's size, so each view gets a provisional frame before it
      // is asked.
      v->setFrame({0, 0, sizes[i], acrossSizes[i]});
      double b = alignment_ == UIStackViewAlignment::FirstBaseline ? v->firstBaselineFromTop() : v->lastBaselineFromTop();
      // The largest value becomes the common line, so no view is pushed above the top: baselines
      // of 12 and 18 lead to offsets of 6 and 0.
      baseline = std::max(baseline, b);
    }
  }
  // From right to left, pos is the right edge of the next view and moves towards the left;
  // otherwise it is the left or top edge.
  double pos = h ? (rtl ? box.maxX() : box.minX()) : box.minY();
  for (std::size_t i = 0; i < n; ++i) {
    UIView* v = const_cast<UIView*>(views[i]);
    double across = acrossSizes[i], offset = 0;
    switch (alignment_) {
      case UIStackViewAlignment::Fill: across = thickness; break;
      case UIStackViewAlignment::Leading: break;
      case UIStackViewAlignment::Center: offset = (thickness - across) / 2; break;
      case UIStackViewAlignment::Trailing: offset = thickness - across; break;
      case UIStackViewAlignment::FirstBaseline:
      case UIStackViewAlignment::LastBaseline:
        // In a vertical stack baselines do not apply: the view keeps its natural width and an
        // offset of 0, which is the left edge.
        if (baselineAlign) {
          v->setFrame({0, 0, sizes[i], across});
          double b = alignment_ == UIStackViewAlignment::FirstBaseline ? v->firstBaselineFromTop() : v->lastBaselineFromTop();
          offset = baseline - b;
        }
        break;
    }
    if (!h && (alignment_ == UIStackViewAlignment::Leading || alignment_ == UIStackViewAlignment::Trailing) &&
        effectiveUserInterfaceLayoutDirection() == UIUserInterfaceLayoutDirection::RightToLeft) {
      // Swaps the two sides for right-to-left layouts: with 100 available and a view of 30,
      // leading goes from 0 to 70 and trailing from 70 to 0.
      offset = thickness - across - offset;
    }
    CGRect f = h ? CGRect{rtl ? pos - sizes[i] : pos, box.minY() + offset, sizes[i], across}
                 : CGRect{box.minX() + offset, pos, across, sizes[i]};
    v->setFrame(f);
    double step = sizes[i] + (i + 1 < n ? spaces[i] : 0);
    pos += rtl ? -step : step;
  }
}

// Reads the frame of the first visible view, so the stack must have been laid out before. A stack
// with nothing visible answers like a plain view.
double UIStackView::firstBaselineFromTop() const {
  auto views = visibleArranged();
  if (views.empty()) return UIView::firstBaselineFromTop();
  const UIView* v = views.front();
  return v->frame().minY() + v->firstBaselineFromTop();
}
double UIStackView::lastBaselineFromTop() const {
  auto views = visibleArranged();
  if (views.empty()) return UIView::lastBaselineFromTop();
  // In a column the last baseline belongs to the bottom view; in a row the first view speaks for
  // all.
  const UIView* v = axis_ == UILayoutConstraintAxis::Vertical ? views.back() : views.front();
  return v->frame().minY() + v->lastBaselineFromTop();
}

// ---- text fields

UITextField::UITextField(CGRect frame) : UIControl(frame) {}

namespace {
Dictionary keyboardInfo(UIView& v) {
  Dictionary info;
  CGRect screen = UIScreen::mainScreen().bounds();
  CGRect shown{0, screen.height() - kKeyboardHeight, screen.width(), kKeyboardHeight};
  CGRect hidden{0, screen.height(), screen.width(), kKeyboardHeight};
  // The two frames have the same size and differ only in y, the hidden one starting at the bottom
  // edge of the screen. Whether the view is first responder at the moment of the call decides
  // which is the start and which is the end.
  bool showing = v.isFirstResponder();
  info.set(UIKeyboardFrameBeginUserInfoKey, Value(NSStringFromCGRect(showing ? hidden : shown)));
  info.set(UIKeyboardFrameEndUserInfoKey, Value(NSStringFromCGRect(showing ? shown : hidden)));
  info.set(UIKeyboardAnimationDurationUserInfoKey, Value(0.25));
  return info;
}
}  // namespace

// Every refusal comes before the field's own state changes: its own check, the delegate, and the
// input that is still editing, which may decline to give up. Only then do the announcements
// follow, with the delegate told ahead of the targets.
bool UITextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  auto d = delegate();
  if (d && !d->textFieldShouldBeginEditing(*this)) return false;
  // Another text input that was editing ends first (its own keyboard notifications).
  if (auto* current = UIResponder::currentFirstResponder()) {
    if (!current->resignFirstResponder()) return false;
  }
  bool keyboardWasUp = false;
  if (!UIResponder::becomeFirstResponder()) return false;
  // The text is emptied before anyone is told, so the begin callbacks see the cleared field. No
  // change event is sent for it.
  if (clearsOnBeginEditing) text_.clear();
  auto& nc = NSNotificationCenter::defaultCenter();
  if (!keyboardWasUp) nc.postNotificationName(UIKeyboardWillShowNotification, nullptr, keyboardInfo(*this));
  if (d) d->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(UIControlEventEditingDidBegin);
  nc.postNotificationName(UITextFieldTextDidBeginEditingNotification, this);
  if (!keyboardWasUp) nc.postNotificationName(UIKeyboardDidShowNotification, nullptr, keyboardInfo(*this));
  return true;
}

// A refusal by the delegate leaves the field editing, and since becomeFirstResponder checks this
// result, it also keeps another input from taking over. A field that is not editing reports
// success.
bool UITextField::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  auto d = delegate();
  if (d && !d->textFieldShouldEndEditing(*this)) return false;
  auto& nc = NSNotificationCenter::defaultCenter();
  nc.postNotificationName(UIKeyboardWillHideNotification, nullptr, keyboardInfo(*this));
  UIResponder::resignFirstResponder();
  // Delegate and targets are called after the responder state is given up, so isFirstResponder
  // should no longer be relied on in these callbacks.
  if (d) d->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(UIControlEventEditingDidEnd);
  nc.postNotificationName(UITextFieldTextDidEndEditingNotification, this);
  nc.postNotificationName(UIKeyboardDidHideNotification, nullptr, keyboardInfo(*this));
  return true;
}

// The gate for typing and deleting. The range counts UTF-16 units, as the delegate receives it,
// while the text is stored as UTF-8. The change is stored before the event and the notification,
// so listeners read the new text.
bool UITextField::replace(NSRange range, const std::string& replacement) {
  if (auto d = delegate(); d && !d->textFieldShouldChangeCharactersInRange(*this, range, replacement)) return false;
  text_ = replaceUtf16Range(text_, range, replacement);
  sendActionsForControlEvents(UIControlEventEditingChanged);
  NSNotificationCenter::defaultCenter().postNotificationName(UITextFieldTextDidChangeNotification, this);
  return true;
}

// Offers the characters one at a time, each at the end of the text as it then stands. A delegate
// that allows only digits turns "12a4" into "124", and the result is 3.
std::size_t UITextField::insertText(const std::string& utf8) {
  std::size_t accepted = 0;
  for (const std::string& ch : utf8Characters(utf8)) {
    if (replace({utf16Length(text_), 0}, ch)) ++accepted;
  }
  return accepted;
}

bool UITextField::deleteBackward() {
  if (text_.empty()) return false;
  std::size_t n = utf16Length(text_);
  // The last character: two UTF-16 units for one outside the basic plane.
  std::size_t back = 1;
  // Steps back over UTF-8 continuation bytes, those of the form 10xxxxxx, to the first byte of the
  // last character. A two-byte letter such as é is found two bytes from the end and still counts
  // as one UTF-16 unit.
  std::size_t lastStart = text_.size() - 1;
  while (lastStart > 0 && (static_cast<unsigned char>(text_[lastStart]) & 0xC0) == 0x80) --lastStart;
  if (text_.size() - lastStart == 4) back = 2;
  return replace({n - back, back}, "");
}

// A delegate that refuses suppresses the event. The field goes on editing either way unless a
// delegate or target ends it.
bool UITextField::pressReturn() {
  auto d = delegate();
  bool ok = !d || d->textFieldShouldReturn(*this);
  if (ok) sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
  return ok;
}

// Has a question of its own for the delegate and does not go through replace, so the check on
// single changes is not asked. Listeners get the same change event and notification as after
// typing.
bool UITextField::clear() {
  if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return false;
  text_.clear();
  sendActionsForControlEvents(UIControlEventEditingChanged);
  NSNotificationCenter::defaultCenter().postNotificationName(UITextFieldTextDidChangeNotification, this);
  return true;
}

void UITextField::touchUpInside(const UITouch& t) {
  // The result is not looked at: the touch event goes out even if the field refuses to start
  // editing.
  becomeFirstResponder();
  UIControl::touchUpInside(t);
}

CGSize UITextField::sizeThatFits(CGSize) const {
  // Keeps the current width, as a field does not grow with its text. A line height of 20.3 is
  // rounded up to 21 and gives 35 with a rounded border or 25 without.
  return {bounds().width(), std::ceil(font.lineHeight()) + (borderStyle == UITextBorderStyle::RoundedRect ? 14 : 4)};
}

std::string UITextField::visibleText() const {
  if (text_.empty()) return attributedPlaceholder ? attributedPlaceholder->string() : placeholder;
  if (secureTextEntry) {
    std::string dots;
    // One bullet for each UTF-16 unit, so a character outside the basic plane shows as two.
    for (std::size_t i = 0, n = utf16Length(text_); i < n; ++i) dots += "\u2022";
    return dots;
  }
  return text_;
}

void UITextField::drawRect(CGContext& ctx, const CGRect& r) {
  cairo_t* cr = ctx.cairo();
  if (background) background->drawInRect(cr, r, tintColor());
  if (borderStyle == UITextBorderStyle::RoundedRect || borderStyle == UITextBorderStyle::Line ||
      borderStyle == UITextBorderStyle::Bezel) {
    setSourceColor(cr, UIColor::colorWithWhite(0.8));
    cairo_set_line_width(cr, 1);
    roundedRectPath(cr, r.insetBy(0.5, 0.5), borderStyle == UITextBorderStyle::RoundedRect ? 5 : 0);
    cairo_stroke(cr);
  }
  CGRect box = r.insetBy(borderStyle == UITextBorderStyle::None ? 0 : 7, 0);
  TextLayoutParams p;
  if (text_.empty()) {
    p.text = attributedPlaceholder ? *attributedPlaceholder : NSAttributedString(placeholder);
    p.color = UIColor::colorWithWhite(0.7);
  } else {
    // Taken from visibleText, so that a secure field paints bullets and not its text.
    p.text = NSAttributedString(visibleText());
    p.color = isEnabled() ? textColor : textColor.colorWithAlphaComponent(UIColor::kDisabledAlpha);
  }
  p.font = font;
  p.width = box.width();
  p.numberOfLines = 1;
  p.lineBreakMode = NSLineBreakMode::ByTruncatingTail;
  p.alignment = textAlignment;
  p.direction = effectiveUserInterfaceLayoutDirection();
  TextMetrics m = measureText(p);
  drawText(cr, p, {box.minX(), box.midY() - m.size.height / 2});
  if (isFirstResponder()) {
    // For an empty field m measures the placeholder, so the caret goes to the left edge instead of
    // after it. Otherwise it follows the text, but never past the box when the line is truncated.
    double x = text_.empty() ? box.minX() : box.minX() + std::min(box.width(), m.size.width) + 1;
    if (textAlignment == NSTextAlignment::Center) x = box.midX() + m.size.width / 2 + 1;
    setSourceColor(cr, tintColor());
    cairo_rectangle(cr, x, box.midY() - font.lineHeight() / 2, 2, font.lineHeight());
    cairo_fill(cr);
  }
}

std::string UITextField::dumpState() const {
  std::string s = UIControl::dumpState();
  if (isFirstResponder()) s += s.empty() ? "editing" : " editing";
  if (secureTextEntry) s += s.empty() ? "secure" : " secure";
  return s;
}

// ---- text views

UITextView::UITextView(CGRect frame) : UIScrollView(frame) {}

void UITextView::setText(const std::string& t) {
  text_ = NSAttributedString(t);
  setNeedsLayout();
}
void UITextView::setAttributedText(const NSAttributedString& t) {
  text_ = t;
  setNeedsLayout();
}
void UITextView::setTextViewDelegate(std::weak_ptr<UITextViewDelegate> d) {
  delegate_ = d;
  // The same object also serves as the scroll view's delegate, so scroll callbacks reach it
  // without a second call. Both references are weak; an object already gone leaves the scroll
  // delegate empty.
  setDelegate(std::weak_ptr<UIScrollViewDelegate>(d.lock()));
}

void UITextView::setSelectedRange(NSRange r) {
  std::size_t n = text_.length();
  // The start is limited first, so that the subtraction for the length cannot wrap below zero. In
  // a text of 10 units, {8, 5} becomes {8, 2} and {20, 3} becomes {10, 0}.
  r.location = std::min(r.location, n);
  r.length = std::min(r.length, n - r.location);
  // An unchanged selection is not reported, which also ends the loop when the delegate sets the
  // same range from its callback.
  if (r == selected_) return;
  selected_ = r;
  if (auto d = textViewDelegate()) d->textViewDidChangeSelection(*this);
}

TextLayoutParams UITextView::params() const { return paramsAtWidth(bounds().width()); }

TextLayoutParams UITextView::paramsAtWidth(double width) const {
  TextLayoutParams p;
  p.text = text_;
  p.font = font;
  p.color = textColor;
  // What is left for the text after the side insets and the padding, which applies on both sides:
  // 320 with no side insets and a padding of 5 leaves 310. It never goes below zero.
  p.width = std::max(0.0, width - textContainerInset.left - textContainerInset.right - 2 * textContainer.lineFragmentPadding);
  p.numberOfLines = textContainer.maximumNumberOfLines;
  p.lineBreakMode = textContainer.lineBreakMode;
  p.alignment = textAlignment;
  p.direction = effectiveUserInterfaceLayoutDirection();
  // Link colours are added to the copy in p, so the stored text keeps its own attributes and a
  // later change of tint shows on the next pass. The tint serves only when the link attributes
  // name no colour.
  for (auto& [url, range] : links()) {
    NSTextAttributes a = linkTextAttributes;
    if (!a.foregroundColor) a.foregroundColor = tintColor();
    p.text.addAttributes(a, range);
  }
  return p;
}

// Follows the order of the text field, but tells only the delegate and the notification centre, as
// a text view is not a control and has no targets.
bool UITextView::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  auto d = textViewDelegate();
  if (d && !d->textViewShouldBeginEditing(*this)) return false;
  // Another text input that was editing ends first (its own keyboard notifications).
  if (auto* current = UIResponder::currentFirstResponder()) {
    if (!current->resignFirstResponder()) return false;
  }
  if (!UIResponder::becomeFirstResponder()) return false;
  auto& nc = NSNotificationCenter::defaultCenter();
  nc.postNotificationName(UIKeyboardWillShowNotification, nullptr, keyboardInfo(*this));
  if (d) d->textViewDidBeginEditing(*this);
  nc.postNotificationName(UITextViewTextDidBeginEditingNotification, this);
  nc.postNotificationName(UIKeyboardDidShowNotification, nullptr, keyboardInfo(*this));
  return true;
}

bool UITextView::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  auto d = textViewDelegate();
  if (d && !d->textViewShouldEndEditing(*this)) return false;
  auto& nc = NSNotificationCenter::defaultCenter();
  nc.postNotificationName(UIKeyboardWillHideNotification, nullptr, keyboardInfo(*this));
  UIResponder::resignFirstResponder();
  if (d) d->textViewDidEndEditing(*this);
  nc.postNotificationName(UITextViewTextDidEndEditingNotification, this);
  nc.postNotificationName(UIKeyboardDidHideNotification, nullptr, keyboardInfo(*this));
  return true;
}

// Lists marked links first and then, if detection is on, addresses found in the plain text. An
// address runs to the next space, tab or line feed, so a full stop directly after it becomes part
// of it.
std::vector<std::pair<std::string, NSRange>> UITextView::links() const {
  std::vector<std::pair<std::string, NSRange>> out;
  for (auto& r : text_.runs()) {
    if (r.attributes.link) out.push_back({*r.attributes.link, r.range});
  }
  if (dataDetectorTypes & UIDataDetectorTypeLink) {
    // Addresses written out in the text count as links too.
    const std::string& s = text_.string();
    for (const char* scheme : {"https://", "http://"}) {
      for (std::size_t at = s.find(scheme); at != std::string::npos; at = s.find(scheme, at + 1)) {
        std::size_t end = s.find_first_of(" \n\t", at);
        if (end == std::string::npos) end = s.size();
        std::string url = s.substr(at, end - at);
        // The search works in bytes, while ranges count UTF-16 units, so both the start and the
        // length are converted. Without this, any accented letter before an address would shift
        // its range.
        NSRange r{utf16Length(s.substr(0, at)), utf16Length(url)};
        // A marked link that spans the same range wins, so its own target is kept and it is not
        // listed twice.
        bool dup = std::any_of(out.begin(), out.end(), [&](auto& l) { return l.second == r; });
        if (!dup) out.push_back({url, r});
      }
    }
  }
  return out;
}

// Takes the first link with this address; if it occurs twice, the delegate is given the first
// range. Without a delegate the link is opened. The result tells whether it was opened, and is
// false for an unknown address.
bool UITextView::tapLink(const std::string& url) {
  for (auto& [u, range] : links()) {
    if (u != url) continue;
    auto d = textViewDelegate();
    bool act = !d || d->textViewShouldInteractWithURL(*this, u, range, UITextItemInteraction::InvokeDefaultAction);
    if (act) UIApplication::sharedApplication().openURL(u);
    return act;
  }
  return false;
}

// Rebuilds the text and lays the old attributes over it again at their old positions. That is
// right only for changes at the end, where nothing before the change moves. In a text of 10 units,
// a run {6, 4} becomes {6, 3} when the last unit is deleted.
bool UITextView::replaceAtEnd(NSRange at, const std::string& replacement) {
  if (auto d = textViewDelegate(); d && !d->textViewShouldChangeTextInRange(*this, at, replacement)) return false;
  NSAttributedString next(replaceUtf16Range(text_.string(), at, replacement));
  for (auto& r : text_.runs()) {
    // A run that began in the deleted part has nothing left to cover, and skipping it also keeps
    // the subtraction below from wrapping.
    if (r.range.location >= next.length()) continue;
    next.addAttributes(r.attributes, {r.range.location, std::min(r.range.length, next.length() - r.range.location)});
  }
  text_ = next;
  setNeedsLayout();
  invalidateIntrinsicContentSize();
  if (auto d = textViewDelegate()) d->textViewDidChange(*this);
  NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidChangeNotification, this);
  return true;
}

std::size_t UITextView::insertText(const std::string& utf8) {
  if (!editable) return 0;
  std::size_t accepted = 0;
  for (const std::string& ch : utf8Characters(utf8)) {
    if (replaceAtEnd({text_.length(), 0}, ch)) ++accepted;
  }
  return accepted;
}

bool UITextView::deleteBackward() {
  const std::string& t = text_.string();
  if (!editable || t.empty()) return false;
  // The last character: two UTF-16 units for one outside the basic plane.
  std::size_t lastStart = t.size() - 1;
  while (lastStart > 0 && (static_cast<unsigned char>(t[lastStart]) & 0xC0) == 0x80) --lastStart;
  // Four UTF-8 bytes mean a surrogate pair, which must go as a whole; removing one unit would
  // leave half a character.
  const std::size_t back = t.size() - lastStart == 4 ? 2 : 1;
  return replaceAtEnd({text_.length() - back, back}, "");
}

// A line feed is ordinary text here and passes the delegate like any other character; the result
// is false if it was refused or the view is not editable.
bool UITextView::pressReturn() { return insertText("\n") > 0; }

// With a given width the answer keeps that width and only the height follows the text: 80.4 of
// text with insets of 8 above and below gives 97. Without one, the text is laid out in the present
// bounds and the side padding is added to its width.
CGSize UITextView::sizeThatFits(CGSize size) const {
  const double pad = textContainerInset.left + textContainerInset.right + 2 * textContainer.lineFragmentPadding;
  TextLayoutParams p = size.width > 0 ? paramsAtWidth(size.width) : params();
  TextMetrics m = measureText(p);
  return {size.width > 0 ? size.width : m.size.width + pad, std::ceil(m.size.height + textContainerInset.top + textContainerInset.bottom)};
}

double UITextView::intrinsicHeightAtWidth(double width) const {
  // An empty text is one line tall, as the caret is.
  if (text_.string().empty()) return std::ceil(font.lineHeight() + textContainerInset.top + textContainerInset.bottom);
  // A width of zero or less makes sizeThatFits use the present bounds.
  return sizeThatFits({width > 0 ? width : 0, 0}).height;
}

// While it scrolls, the view needs no height of its own, as longer text moves inside it. With
// scrolling off it asks for the full height of its text at the present width and leaves the width
// to layout.
CGSize UITextView::intrinsicContentSize() const {
  if (scrollEnabled) return UIScrollView::intrinsicContentSize();
  return {UIViewNoIntrinsicMetric, intrinsicHeightAtWidth(bounds().width())};
}

std::pair<double, double> UITextView::baselinesAtWidth(double width) const {
  // An empty view answers with the baseline its first line would have, so neighbours aligned to it
  // have a line to follow before any text is typed.
  if (text_.string().empty()) return {textContainerInset.top + font.ascender(), textContainerInset.top + font.ascender()};
  TextMetrics m = measureText(width > 0 ? paramsAtWidth(width) : params());
  return {textContainerInset.top + m.firstBaseline, textContainerInset.top + m.lastBaseline};
}

std::vector<std::string> UITextView::visibleLines() const { return layoutLines(params()); }

void UITextView::layoutSubviews() {
  UIScrollView::layoutSubviews();
  // Repeated on each layout pass, so the scroll range follows both the text and the width. The
  // content is as wide as the view, which leaves only vertical scrolling.
  setContentSize({bounds().width(), sizeThatFits({bounds().width(), 0}).height});
}

void UITextView::drawRect(CGContext& ctx, const CGRect&) {
  // The origin holds the same insets and padding that paramsAtWidth takes off the width, so the
  // text sits evenly between both sides. The offset is not added here, as the text is placed in
  // content coordinates.
  drawText(ctx.cairo(), params(), {textContainerInset.left + textContainer.lineFragmentPadding, textContainerInset.top});
}

}  // namespace platform::ui

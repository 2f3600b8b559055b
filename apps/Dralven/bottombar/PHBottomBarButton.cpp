/*
 * Draws a round button with its title beneath the circle and paints its pressed, selected and
 * disabled looks. A configuration supplies the icons, background, title and action at
 * construction, and refreshForCallState later takes icons and background from a new one. The
 * action number steers the look: which overlay a press gets, and whether enabling repaints the
 * button. layoutSubviews places glyph and title from the two rect methods, which read the
 * orientation and the label's settings.
 */
#include "apps/Dralven/bottombar/PHBottomBarButton.h"

#include <algorithm>
#include <cmath>

#include "apps/Dralven/common/PHUIConfiguration.h"
#include "apps/Dralven/bottombar/PHRingHighlightView.h"
#include "platform/ui/Application.h"
#include "platform/ui/UIImageView.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

constexpr double kTitleMaxHeight = 45;
constexpr double kOverlayFade = 0.5;

bool isCombinedAcceptAction(std::int64_t action) { return action == 2 || action == 3 || action == 4; }
bool changesLookWhenEnabled(std::int64_t action) { return action == 1 || action == 5 || action == 9 || action == 10; }

}  // namespace

// Worked out once, from the screen height in pixels: 667 points at scale 2 is 1334 and gets 16,
// 812 at scale 3 is 2436 and gets 13. Rounding makes the whole-number comparison exact.
ui::UIFont PHBottomBarButton::defaultFont() {
  static const double size = [] {
    const auto& screen = ui::UIScreen::mainScreen();
    const long tall = std::lround(screen.bounds().height() * screen.scale());
    return tall == 2208 || tall == 1334 ? 16.0 : 13.0;
  }();
  return ui::UIFont::systemFontOfSize(size);
}

PHBottomBarButton::PHBottomBarButton(const PHBottomBarButtonConfiguration& configuration)
    : ui::UIButton(ui::UIButtonType::Custom, {}), diameter_(configuration.diameter()) {
  auto& title = titleLabel();
  title.setAdjustsFontSizeToFitWidth(false);
  title.setTextAlignment(ui::NSTextAlignment::Center);
  title.setFont(defaultFont());
  title.setLineBreakMode(ui::NSLineBreakMode::ByTruncatingTail);
  // titleRectForContentRect reads this width as its wrapping limit.
  title.preferredMaxLayoutWidth = PHUIConfiguration::metrics().inCallBottomBarMaxTitleSize == 1 ? 100 : 105;
  title.setNumberOfLines(0);
  layer().cornerRadius = diameter_ / 2;
  // The title lies below the bounds, so clipping would cut it off.
  setClipsToBounds(false);
  adjustsImageWhenHighlighted = false;
  setTitle(configuration.title(), ui::UIControlStateNormal);
  setImage(configuration.icon(), ui::UIControlStateNormal);
  setBackgroundColor(configuration.backgroundColor());
  if (auto selected = configuration.selectedIcon()) setImage(selected, ui::UIControlStateSelected);
  PHSetBottomBarAction(*this, configuration.action());
}

void PHBottomBarButton::setUsesSmallerFontSize(bool smaller) {
  usesSmallerFontSize_ = smaller;
  // Either way: the flag asks for the small title, and the regular size is the class's.
  titleLabel().setFont(ui::UIFont::systemFontOfSize(10));
}

// Only the glyph turns, not the button or its title. Values other than 2, 3 and 4 mean no
// rotation, and a new layout is needed because a quarter turn swaps the glyph's width and height.
void PHBottomBarButton::setOrientation(std::int64_t orientation) {
  if (orientation == orientation_) return;
  double angle = 0;
  if (orientation == 2) angle = 3.141592;
  else if (orientation == 4) angle = -M_PI / 2;
  else if (orientation == 3) angle = M_PI / 2;
  imageView().setTransform(angle == 0 ? ui::CGAffineTransform::identity() : ui::CGAffineTransform::makeRotation(angle));
  orientation_ = orientation;
  setNeedsLayout();
}

// Centres the glyph and rounds its origin up: a 30 by 40 image in a 75 by 75 circle gets (23, 18),
// and in orientation 3 or 4 its 40 by 30 frame gets (18, 23). With no image the size is zero.
ui::CGRect PHBottomBarButton::imageRectForContentRect(const ui::CGRect& content) const {
  const auto image = imageView().image();
  ui::CGSize size = image ? image->size() : ui::CGSize{};
  if (orientation_ == 3 || orientation_ == 4) std::swap(size.width, size.height);
  ui::CGRect r{std::ceil(content.width() / 2 - size.width / 2), std::ceil(content.height() / 2 - size.height / 2), size.width, size.height};
  if (ui::UIScreen::mainScreen().scale() == 1) {
    r = {std::floor(r.minX()), std::floor(r.minY()), std::ceil(r.width()), std::ceil(r.height())};
  }
  return r;
}

// Measures on one line first and wraps only when that reaches the limit: with a limit of 105, an
// 80 wide title stays 80, while a 140 wide one becomes 105 wide and at most 45 high. In a 75 by 75
// circle the latter starts at x -15 and y 83, which is 75 + 8.
ui::CGRect PHBottomBarButton::titleRectForContentRect(const ui::CGRect& content) {
  const std::string title = currentTitle();
  if (title.empty()) return {};
  auto& label = titleLabel();
  const double maxWidth = label.preferredMaxLayoutWidth;
  ui::TextLayoutParams oneLine;
  oneLine.text = ui::NSAttributedString(title);
  oneLine.font = label.font();
  oneLine.numberOfLines = 1;
  const auto line = ui::measureText(oneLine);
  const double width = std::min(maxWidth, std::ceil(line.size.width));
  double height = std::ceil(line.size.height);
  if (width == maxWidth) {
    ui::TextLayoutParams wrapped = oneLine;
    wrapped.numberOfLines = 0;
    wrapped.width = maxWidth;
    height = std::min(kTitleMaxHeight, std::ceil(ui::measureText(wrapped).size.height));
    // A title at the whole height still does not fit: it shrinks rather than loses words.
    if (height == kTitleMaxHeight) label.setAdjustsFontSizeToFitWidth(true);
  }
  return {std::ceil(content.width() / 2 - width / 2), std::ceil(content.height() + 8), width, height};
}

void PHBottomBarButton::layoutSubviews() {
  const ui::CGRect content = bounds();
  imageView().setFrame(imageRectForContentRect(content));
  titleLabel().setFrame(titleRectForContentRect(content));
  titleLabel().setHidden(currentTitle().empty());
}

std::shared_ptr<ui::UIView> PHBottomBarButton::newOverlayView() {
  std::shared_ptr<ui::UIView> overlay;
  if (isCombinedAcceptAction(action())) {
    // Those circles are clear: the glyph itself darkens.
    const auto image = imageView().image();
    auto imageView = std::make_shared<ui::UIImageView>(image ? image->imageWithTintColor(ui::UIColor::blackColor()) : nullptr);
    imageView->setFrame(this->imageView().frame());
    imageView->setBackgroundColor(ui::UIColor::clearColor());
    overlay = imageView;
  } else {
    overlay = std::make_shared<ui::UIView>(ui::CGRect{{0, 0}, bounds().size});
    overlay->setBackgroundColor(ui::UIColor::blackColor());
    overlay->layer().cornerRadius = bounds().width() / 2;
  }
  overlay->setAlpha(0.4);
  // The overlay covers the button and must not take touches meant for it.
  overlay->setUserInteractionEnabled(false);
  return overlay;
}

void PHBottomBarButton::setHighlighted(bool highlighted) {
  const bool was = isHighlighted();
  ui::UIButton::setHighlighted(highlighted);
  if (was == highlighted) return;
  if (highlighted) {
    // A quick second press can find the last overlay still fading; taking it off keeps two from
    // darkening the button together.
    if (overlay_) overlay_->removeFromSuperview();
    overlay_ = newOverlayView();
    addSubview(overlay_);
    return;
  }
  if (!overlay_) return;
  // A selected button drops the overlay at once, so its selected look shows without a fade.
  if (isSelected()) {
    overlay_->removeFromSuperview();
    overlay_.reset();
    return;
  }
  auto fade = ui::CABasicAnimation::animationWithKeyPath("opacity");
  fade->toValue = 0;
  fade->duration = kOverlayFade;
  fade->removedOnCompletion = false;
  // The layer's own value goes to 0 as well, so the overlay stays clear once the animation is
  // over.
  overlay_->layer().opacity = 0;
  overlay_->layer().addAnimation(fade, "opacityAnimation");
  // The fade's transaction ends by taking that overlay off; a newer press has its own.
  std::weak_ptr<ui::UIView> fading = overlay_;
  std::weak_ptr<ui::UIView> self = weak_from_this();
  ui::UIViewAnimator::shared().schedule(kOverlayFade, [fading, self](bool) {
    auto overlay = fading.lock();
    if (!overlay) return;
    overlay->removeFromSuperview();
    if (auto button = std::static_pointer_cast<PHBottomBarButton>(self.lock()); button && button->overlay_ == overlay) button->overlay_.reset();
  });
}

void PHBottomBarButton::setSelected(bool selected) {
  const bool was = isSelected();
  ui::UIButton::setSelected(selected);
  if (was == selected) return;
  if (selected) {
    // Saved to be restored on deselection. The selected colour is the same one made opaque, so
    // alpha 0.2 becomes 1; a button with no background keeps none.
    originalBackground_ = backgroundColor();
    if (originalBackground_) setBackgroundColor(ui::UIColor{originalBackground_->red, originalBackground_->green, originalBackground_->blue, 1});
  } else {
    setBackgroundColor(originalBackground_);
  }
}

void PHBottomBarButton::setEnabled(bool enabled) {
  const bool was = isEnabled();
  ui::UIButton::setEnabled(enabled);
  // Other actions keep their look, and a repeated call does not tint the image again.
  if (was == enabled || !changesLookWhenEnabled(action())) return;
  const auto current = imageView().image();
  if (enabled) {
    setAlpha(1);
    // Of the four repainted actions, 1 is the green one; 5, 9 and 10 are red.
    setBackgroundColor(action() == 1 ? ui::UIColor::systemGreenColor() : ui::UIColor::systemRedColor());
    layer().compositingFilter.clear();
    layer().allowsGroupOpacity = true;
    if (current) setImage(current->imageWithTintColor(ui::UIColor::whiteColor()), ui::UIControlStateNormal);
  } else {
    setBackgroundColor(ui::UIColor::whiteColor());
    setAlpha(0.05);
    if (current) {
      auto black = current->imageWithTintColor(ui::UIColor::blackColor());
      setImage(black, ui::UIControlStateNormal);
      setImage(black, ui::UIControlStateHighlighted);
    }
    layer().allowsGroupOpacity = false;
    layer().compositingFilter = "overlayBlendMode";
  }
}

// Uses the action the button holds now and the diameter from construction. Without a configuration
// nothing changes, and without a selected icon the earlier one stays.
void PHBottomBarButton::refreshForCallState(std::int64_t callState) {
  const auto configuration = PHBottomBarButtonConfiguration::make(action(), diameter_, callState);
  if (!configuration) return;
  setImage(configuration->icon(), ui::UIControlStateNormal);
  setBackgroundColor(configuration->backgroundColor());
  if (auto selected = configuration->selectedIcon()) setImage(selected, ui::UIControlStateSelected);
}

}  // namespace dralven

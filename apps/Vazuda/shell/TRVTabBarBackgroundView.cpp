/*
 * Draws a bar background from two stacked subviews, a tinted backdrop and a thin border line. A
 * style change goes through setBackdropStyle, which recolours both together so that they match.
 * Frames are assigned only in layoutSubviews, so neither subview has its proper size before the
 * first layout pass.
 */
#include "apps/Vazuda/shell/TRVTabBarBackgroundView.h"

#include "platform/ui/Application.h"

namespace vazuda {

using namespace platform::ui;

namespace {

UIColor backdropColor(std::int64_t style) {
  // Any style other than the dark one gets the light colour, so an unknown number still draws.
  return style == kTRVDarkBackdropStyle ? UIColor::colorWithWhite(0.07, 0.94) : UIColor::colorWithWhite(0.97, 0.94);
}

}  // namespace

TRVBackdropView::TRVBackdropView(std::int64_t style) : style_(style) { setBackgroundColor(backdropColor(style)); }

void TRVBackdropView::transitionToStyle(std::int64_t style) {
  style_ = style;
  setBackgroundColor(backdropColor(style));
}

UIColor TRVTabBarBackgroundView::barHairlineShadowColor() { return UIColor::colorWithWhite(0, 0.3); }
UIColor TRVTabBarBackgroundView::blackBarHairlineShadowColor() { return UIColor::colorWithWhite(1, 0.15); }

TRVTabBarBackgroundView::TRVTabBarBackgroundView(CGRect frame) : UIView(frame) {
  setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setUserInteractionEnabled(false);
  backdrop_ = std::make_shared<TRVBackdropView>(kTRVLightBackdropStyle);
  backdrop_->setAccessibilityIdentifier("tabBar.backdrop");
  // The backdrop goes in before the border; reversed, it would cover the line.
  addSubview(backdrop_);
  border_ = std::make_shared<UIView>();
  border_->setAccessibilityIdentifier("tabBar.border");
  border_->setBackgroundColor(barHairlineShadowColor());
  addSubview(border_);
}

void TRVTabBarBackgroundView::setBackdropGroupName(const std::string& name) {
  if (name != backdrop_->groupName()) backdrop_->setGroupName(name);
}

void TRVTabBarBackgroundView::setBackdropStyle(std::int64_t style) {
  backdropStyle_ = style;
  // The line must contrast with its backdrop: faint white on dark, faint black otherwise.
  border_->setBackgroundColor(style == kTRVDarkBackdropStyle ? blackBarHairlineShadowColor() : barHairlineShadowColor());
  backdrop_->transitionToStyle(style);
}

void TRVTabBarBackgroundView::layoutSubviews() {
  UIView::layoutSubviews();
  const CGRect b = bounds();
  backdrop_->setFrame(b);
  const double scale = UIScreen::mainScreen().scale();
  // One device pixel high: at scale 3 this is a third of a point. A scale of zero or less counts
  // as 1, avoiding a division by zero.
  border_->setFrame({b.origin.x, b.origin.y, b.size.width, 1.0 / (scale > 0 ? scale : 1.0)});
}

}  // namespace vazuda

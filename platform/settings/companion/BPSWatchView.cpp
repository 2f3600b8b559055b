/*
 * Sizes and draws the wrist device's picture, either as a single image or as a view with a screen
 * image centred in it. Both take the case width from one table by style and derive the height from
 * it. The image function prefers a bundled asset and draws a case only when there is none, while
 * the view just manages its screen image here.
 */
#include "platform/settings/companion/BPSWatchView.h"

#include <algorithm>
#include <cmath>

namespace platform::settings {
namespace {

// Case widths in points by style; the case is 1.22 times as tall as wide and the screen
// takes 0.72 of the case's width.
double caseWidth(long style) {
  // Styles start at 1 and the array at 0. Clamping keeps the index in range: style 0 gives 90 and
  // style 12 gives 320.
  static constexpr double kWidths[] = {90, 120, 150, 184, 230, 260, 290, 320};
  return kWidths[std::clamp<long>(style, 1, 8) - 1];
}

}  // namespace

ui::CGSize BPSWatchImageSizeForStyle(long style) {
  // Whole points, so the image's pixels hold the size exactly at any scale.
  double width = caseWidth(style);
  // Style 4 gives 184 × 1.22 = 224.48, which becomes 224.
  return {width, std::round(width * 1.22)};
}

std::shared_ptr<ui::UIImage> BPSWatchImageForStyle(long style, const std::string& versionModifier) {
  // Clamped before the asset name is built, so style 9 looks for the picture of style 8.
  style = std::clamp<long>(style, 1, 8);
  if (auto asset = ui::UIImage::imageNamed("DeviceAssets/Watch-" + std::to_string(style) + versionModifier)) {
    return asset;
  }
  ui::CGSize size = BPSWatchImageSizeForStyle(style);
  // Not opaque, so the corners outside the case stay transparent; scale 0 means the scale of the
  // device's screen.
  ui::UIGraphicsBeginImageContextWithOptions(size, false, 0);
  ui::CGContext* ctx = ui::UIGraphicsGetCurrentContext();
  ui::CGRect bounds{0, 0, size.width, size.height};
  // The newer device's case is rounder and its screen reaches further to the edges.
  bool newer = !versionModifier.empty();
  ctx->setFillColor(ui::UIColor::colorWithWhite(0.16));
  ui::UIBezierPath::bezierPathWithRoundedRect(bounds.insetBy(size.width * 0.04, 0), size.width * (newer ? 0.24 : 0.18))
      .fillInContext(*ctx);
  // The inset is taken from the width on all four sides, so the border is equally thick. At 184
  // wide without a modifier it is 25.76, leaving a screen 132.48 wide.
  double inset = size.width * (newer ? 0.1 : 0.14);
  ctx->setFillColor(ui::UIColor::blackColor());
  ui::UIBezierPath::bezierPathWithRoundedRect(bounds.insetBy(inset, inset), size.width * (newer ? 0.16 : 0.1))
      .fillInContext(*ctx);
  // The image has to be taken before the context ends.
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

// The view stops at style 5, although the width table goes to 8; a request for style 7 gives a
// view 230 wide.
BPSWatchView::BPSWatchView(long style) : style_(std::clamp<long>(style, 1, 5)) {
  screen_ = std::make_shared<ui::UIImageView>(ui::CGRect{});
  screen_->setAccessibilityIdentifier("watchScreen");
  addSubview(screen_);
}

ui::CGSize BPSWatchView::deviceSize() const {
  double width = caseWidth(style_);
  return {width, width * 1.22};
}

ui::CGSize BPSWatchView::screenImageSize() const {
  ui::CGSize device = deviceSize();
  // Style 1 has a case of 90 by 109.8, so its screen is 64.8 by about 68.1.
  return {device.width * 0.72, device.height * 0.62};
}

void BPSWatchView::setScreenImageName(std::string name) {
  screenImageName_ = std::move(name);
  screen_->setImage(screenImageName_.empty() ? nullptr : ui::UIImage::imageNamed(screenImageName_));
  setNeedsLayout();
}

void BPSWatchView::overrideMaterial(long material, long size) {
  material_ = material;
  size_ = size;
  setNeedsDisplay();
}

// The proposed size is ignored: the style alone decides, which is why the opt-in page can pass an
// empty size.
ui::CGSize BPSWatchView::sizeThatFits(ui::CGSize) const { return deviceSize(); }

void BPSWatchView::layoutSubviews() {
  ui::CGSize screen = screenImageSize();
  const ui::CGRect& b = bounds();
  screen_->setFrame(ui::CGRect(b.midX() - screen.width / 2, b.midY() - screen.height / 2, screen.width, screen.height));
}

}  // namespace platform::settings

#include "platform/settings/companion/BPSWatchView.h"

#include <algorithm>

namespace platform::settings {
namespace {

// Case widths in points by style; the case is 1.22 times as tall as wide and the screen
// takes 0.72 of the case's width.
double caseWidth(long style) {
  static constexpr double kWidths[] = {90, 120, 150, 184, 230};
  return kWidths[std::clamp<long>(style, 1, 5) - 1];
}

}  // namespace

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

ui::CGSize BPSWatchView::sizeThatFits(ui::CGSize) const { return deviceSize(); }

void BPSWatchView::layoutSubviews() {
  ui::CGSize screen = screenImageSize();
  const ui::CGRect& b = bounds();
  screen_->setFrame(ui::CGRect(b.midX() - screen.width / 2, b.midY() - screen.height / 2, screen.width, screen.height));
}

}  // namespace platform::settings

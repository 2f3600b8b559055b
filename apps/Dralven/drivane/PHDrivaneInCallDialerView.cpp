#include "apps/Dralven/drivane/PHDrivaneInCallDialerView.h"

namespace dralven {

namespace ui = platform::ui;

PHDrivaneInCallDialerView::PHDrivaneInCallDialerView(ui::CGRect) : PHAbstractDialerView(ui::CGRect{0, 0, kWidth, kHeight}) {
  setBackgroundColor(ui::UIColor::clearColor());
  display_ = std::make_shared<PHDrivaneInCallDialerLCDView>(ui::CGRect{0, 0, kWidth, kDisplayHeight});
  display_->mainNumberLabel->setAccessibilityIdentifier("car.incallkeypad.display");
  setLcdView(display_);
  pad_ = std::make_shared<PHStaticDialerPad>(kDialerTypeDrivaneInCall);
  pad_->setFrame({0, kPadTop, PHStaticDialerPad::kWidth, PHStaticDialerPad::kHeight});
  pad_->setPlaysSounds(true);
  pad_->setBackgroundColor(ui::UIColor::clearColor());
  pad_->setOpaque(false);
  pad_->setKeyIdentifierPrefix("car.incallkeypad.key.");
  phonePadView = pad_;
  addSubview(display_);
  addSubview(pad_);
}

void PHDrivaneInCallDialerView::layoutSubviews() {
  PHAbstractDialerView::layoutSubviews();
  const ui::CGRect b = bounds();
  // The display's line and the pad, both centred; the pad keeps 8 points above the bottom
  // when the view is short.
  display_->setFrame({(b.size.width - kWidth) / 2, 0, kWidth, kDisplayHeight});
  const double padTop = std::min(kPadTop, std::max(0.0, b.size.height - 8 - PHStaticDialerPad::kHeight));
  pad_->setFrame({(b.size.width - PHStaticDialerPad::kWidth) / 2, padTop, PHStaticDialerPad::kWidth, PHStaticDialerPad::kHeight});
}

}  // namespace dralven

#include "apps/Dralven/drivane/PHDrivaneInCallDialerView.h"

#include <algorithm>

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
  // The pad sits in a box of its own size, which is drawn larger to fill the screen.
  padBox_ = std::make_shared<ui::UIView>(ui::CGRect{0, kPadTop, PHStaticDialerPad::kWidth, PHStaticDialerPad::kHeight});
  pad_->setFrame({0, 0, PHStaticDialerPad::kWidth, PHStaticDialerPad::kHeight});
  padBox_->addSubview(pad_);
  addSubview(display_);
  addSubview(padBox_);
}

void PHDrivaneInCallDialerView::layoutSubviews() {
  PHAbstractDialerView::layoutSubviews();
  const ui::CGRect b = bounds();
  // The display's line and the pad, both centred; the pad keeps 8 points above the bottom
  // when the view is short.
  display_->setFrame({(b.size.width - kWidth) / 2, 0, kWidth, kDisplayHeight});
  const double padTop = std::min(kPadTop, std::max(0.0, b.size.height - 8 - PHStaticDialerPad::kHeight));
  // The pad's art keeps its proportions and grows, to scale, into the room under the
  // display that the car's screen leaves (a margin below it), as the car keypad does;
  // touches go through the same scale.
  const double room = std::max(0.0, b.size.height - padTop - 24);
  const double scale = std::max(1.0, std::min((b.size.width - 48) / PHStaticDialerPad::kWidth, room / PHStaticDialerPad::kHeight));
  padBox_->setTransform(ui::CGAffineTransform::identity());
  padBox_->setFrame({(b.size.width - PHStaticDialerPad::kWidth) / 2, padTop, PHStaticDialerPad::kWidth, PHStaticDialerPad::kHeight});
  padBox_->setCenter({b.midX(), padTop + PHStaticDialerPad::kHeight * scale / 2});
  padBox_->setTransform(ui::CGAffineTransform::makeScale(scale, scale));
}

}  // namespace dralven

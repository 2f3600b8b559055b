// The car's in-call keypad view, the dialer view of dialer type 2: the in-call display
// over a static pad that plays its key sounds, 147 by 180 points whatever frame it is
// given. Its pad's key cells are named "car.incallkeypad.key.N".
#pragma once

#include <memory>

#include "apps/Dralven/drivane/PHDrivaneDialerLCDView.h"
#include "apps/Dralven/keypad/PHDialerViews.h"

namespace dralven {

class PHDrivaneInCallDialerView : public PHAbstractDialerView {
 public:
  explicit PHDrivaneInCallDialerView(platform::ui::CGRect frame = {});
  std::string className() const override { return "PHDrivaneInCallDialerView"; }
  void layoutSubviews() override;

  PHDrivaneInCallDialerLCDView& display() const { return *display_; }
  PHStaticDialerPad& pad() const { return *pad_; }

  static constexpr double kWidth = 147, kHeight = 180, kDisplayHeight = 44, kPadTop = 52;

 private:
  std::shared_ptr<PHDrivaneInCallDialerLCDView> display_;
  std::shared_ptr<PHStaticDialerPad> pad_;
  std::shared_ptr<platform::ui::UIView> padBox_;
};

}  // namespace dralven

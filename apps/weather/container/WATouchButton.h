// A button whose touch area can be a fixed size centred on it, larger than what it draws:
// the small glyph buttons on the weather app's bars stay easy to hit. With no touch size set
// it takes touches as any button does.
#pragma once

#include "platform/ui/UIButton.h"

namespace weather {

class WATouchButton : public platform::ui::UIButton {
 public:
  using UIButton::UIButton;
  std::string className() const override { return "WATouchButton"; }

  platform::ui::CGSize touchSize() const { return touchSize_; }
  void setTouchSize(platform::ui::CGSize size) { touchSize_ = size; }

  bool pointInside(platform::ui::CGPoint p) const override {
    if (touchSize_ == platform::ui::CGSize{}) return UIButton::pointInside(p);
    const auto b = bounds();
    const platform::ui::CGRect area{b.midX() - touchSize_.width / 2, b.midY() - touchSize_.height / 2, touchSize_.width,
                                    touchSize_.height};
    return area.contains(p);
  }

 private:
  platform::ui::CGSize touchSize_{0, 0};
};

}  // namespace weather

// The backdrop (blur) view of the platform's styles, drawn here as a flat tint: style 2030
// is the dark translucent band behind the stocks screens; any other style a light one.
#pragma once

#include "platform/ui/View.h"

namespace platform::ui {

class UIBackdropView : public UIView {
 public:
  static constexpr long kStyleDarkTranslucent = 2030;
  explicit UIBackdropView(long style = kStyleDarkTranslucent, CGRect frame = {}) : UIView(frame), style_(style) {
    setOpaque(false);
    setBackgroundColor(tintForStyle(style));
  }
  std::string className() const override { return "UIBackdropView"; }
  long style() const { return style_; }
  static UIColor tintForStyle(long style) {
    return style == kStyleDarkTranslucent ? UIColor::colorWithWhite(0.11, 0.92) : UIColor::colorWithWhite(0.97, 0.9);
  }

 private:
  long style_;
};

}  // namespace platform::ui

// Small helpers of the fitness UI library that the activity app and its widget share:
// mirroring views for right-to-left layouts, the text-style fonts fixed at the Large
// content-size category, the display font for numbers and the metric colour sets.
#pragma once

#include <optional>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

namespace platform::fitnessui {

// Mirrors each view horizontally inside its superview: x becomes the superview's width
// minus the view's width minus the old x; y and the size stay. A view without a superview
// is mirrored inside a zero width.
void ch_transformViewsForRightToLeftLanguages(const std::vector<ui::UIView*>& views);

// The font of a text style at the Large content-size category, whatever the user's text
// size. Made once per style and kept for the process. Main queue only: elsewhere it
// answers nothing and caches nothing.
std::optional<ui::UIFont> ch_largeFontForTextStyle(ui::UIFontTextStyle style);

// The rounded, heavy display font the activity app shows its numbers in.
ui::UIFont fu_sausageFontOfSize(double size);

// The colours of one metric (move: energy, exercise: key, stand: sedentary).
struct FIUIMetricColors {
  ui::UIColor gradientLightColor, gradientDarkColor;
  ui::UIColor nonGradientTextColor;
  static const FIUIMetricColors& energyColors();
  static const FIUIMetricColors& keyColors();
  static const FIUIMetricColors& sedentaryColors();
};

}  // namespace platform::fitnessui

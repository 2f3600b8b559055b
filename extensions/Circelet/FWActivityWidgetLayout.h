// The activity widget's sizes and the arithmetic of its row, apart from any view so that
// it can be checked alone.
#pragma once

#include <optional>
#include <string>

#include "extensions/Circelet/FWActivityWidgetHealthStore.h"
#include "platform/ui/Geometry.h"

namespace circelet {

// The sizes of the row for a screen width: narrow below 375 points.
struct FWActivityWidgetMetrics {
  bool narrow = false;
  double ringSide = 72;
  double sideMargin = 18;
  double valueFontSize = 25;
  double standColumnOffset = 112;
  double baselineGapBase = 18;
  double moveToExerciseGap = 20;
  double preferredContentHeight = 110;
};
FWActivityWidgetMetrics FWActivityWidgetMetricsForScreenWidth(double screenWidth);

struct FWActivityWidgetFrames {
  platform::ui::CGRect rings, textContainer;
};
// The rings at the side margin, centred vertically, the text container from the rings'
// right edge plus the margin to the root's right edge; mirrored in a right-to-left layout.
FWActivityWidgetFrames FWActivityWidgetFramesForBounds(const platform::ui::CGRect& root, const FWActivityWidgetMetrics& metrics,
                                                       bool rightToLeft);

// Whole numbers, no grouping, halves to the even neighbour (12.5 -> 12, 13.5 -> 14).
std::string FWIntegerString(double value);

// One metric's line before styling: value, goal and unit filled into the format.
struct FWActivityValueText {
  std::string text;
  std::string unit;
};

}  // namespace circelet

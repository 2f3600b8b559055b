/*
 * Works out the activity row's sizes, its two frames and its number texts from the arguments
 * alone, with no view and no stored state. The metrics chosen for a screen width feed the frame
 * calculation, which lays the row out left to right and then mirrors it.
 */
#include "extensions/Circelet/FWActivityWidgetLayout.h"

#include <cfenv>
#include <cmath>
#include <cstdio>

namespace circelet {

FWActivityWidgetMetrics FWActivityWidgetMetricsForScreenWidth(double screenWidth) {
  FWActivityWidgetMetrics m;
  if (screenWidth < 375) {
    m.narrow = true;
    m.ringSide = 66;
    m.sideMargin = 16;
    m.valueFontSize = 22;
    m.standColumnOffset = 100;
    m.baselineGapBase = 16;
    m.moveToExerciseGap = 22;
    m.preferredContentHeight = 98;
  }
  return m;
}

FWActivityWidgetFrames FWActivityWidgetFramesForBounds(const platform::ui::CGRect& root, const FWActivityWidgetMetrics& m,
                                                       bool rightToLeft) {
  FWActivityWidgetFrames f;
  f.rings = {m.sideMargin, root.height() / 2 - m.ringSide / 2, m.ringSide, m.ringSide};
  const double ringsRight = f.rings.origin.x + f.rings.width();
  f.textContainer = {m.sideMargin + ringsRight, 0, root.width() - ringsRight - m.sideMargin, root.height()};
  if (rightToLeft) {
    f.rings.origin.x = root.width() - f.rings.width() - f.rings.origin.x;
    f.textContainer.origin.x = root.width() - f.textContainer.width() - f.textContainer.origin.x;
  }
  return f;
}

std::string FWIntegerString(double value) {
  if (!std::isfinite(value)) return "0";
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(value);
  std::fesetround(mode);
  char out[32];
  // The conditional turns a negative zero into a plain one: -0.4 rounds to -0, which would
  // otherwise print as "-0". Values that are not finite have already left as "0".
  std::snprintf(out, sizeof out, "%.0f", rounded == 0 ? 0.0 : rounded);
  return out;
}

}  // namespace circelet

// The presentation settings of each place a workout is shown: the day pages' rows, the
// workout list, a friend's day, the workout detail and its open-goal header. The formatting
// manager takes a context's name with every styled text and uses its fonts, template and
// icon sizes, so screens carry none of these numbers.
//
// Contract:
// - displayContextWithName: "DayViewDisplayContext", "WorkoutListDisplayContext",
//   "FriendDetailDisplayContext", "WorkoutDetailDisplayContext" and
//   "WorkoutDetailOpenGoalDisplayContext" each name one shared context, built on first use
//   and kept; any other name (a prefix, an empty one) is the workout list's.
// - appIconWidth is in pixels: points times the main screen's scale when first built.
// - Fonts named "large font of a style" are that style at the Large text size. Built off
//   the main queue they are made directly at that size, so no context is left without a
//   date or type font.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Graphics.h"

namespace fitness {

// A localised template's "%@" filled in order; a template with fewer takes what it has room for.
std::string FWFillFormat(const std::string& format, const std::vector<std::string>& args);

inline constexpr const char* kFWDayViewDisplayContext = "DayViewDisplayContext";
inline constexpr const char* kFWWorkoutListDisplayContext = "WorkoutListDisplayContext";
inline constexpr const char* kFWFriendDetailDisplayContext = "FriendDetailDisplayContext";
inline constexpr const char* kFWWorkoutDetailDisplayContext = "WorkoutDetailDisplayContext";
inline constexpr const char* kFWWorkoutDetailOpenGoalDisplayContext = "WorkoutDetailOpenGoalDisplayContext";

// Upper case as small capitals, as the font feature registry numbers them.
inline constexpr int kFWUpperCaseFeatureType = 38;
inline constexpr int kFWUpperCaseSmallCapsSelector = 1;

struct FWWorkoutDisplayContext {
  std::string name;
  double ringDiameter = 0;
  double ringThickness = 0;
  double appIconWidth = 0;      // pixels
  double treadloIconWidth = 0;  // points
  platform::ui::UIFont valueFont;
  platform::ui::UIFont goalDescriptionFont;
  platform::ui::UIFont pace100UnitFont;
  platform::ui::UIFont dateFont;
  platform::ui::UIFont workoutTypeFont;
  std::string unitFormatString;  // value first, unit second: "FITNESS_UNIT_FORMAT_NO_SPACE"

  static const FWWorkoutDisplayContext& displayContextWithName(const std::string& name);
  static const FWWorkoutDisplayContext& displayContextWithName(const char* name);
  static const FWWorkoutDisplayContext& workoutDetailDisplayContext();
  // A context of that name built afresh with the screen scale and text size in force; the
  // shared ones are made by it once.
  static FWWorkoutDisplayContext make(const std::string& name);
  // The template filled with a value and a unit.
  std::string joinValueAndUnit(const std::string& value, const std::string& unit) const;
};

}  // namespace fitness

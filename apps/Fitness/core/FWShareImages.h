// The square picture a workout is shared as: the sharing artwork in the colour of the
// workout's goal, the workout's end date under it.
//
// Contract:
// - 1200 by 1200 pixels at every screen scale: 1200 / scale points drawn at the scale.
// - The date is the long date of the current locale and zone in the system font of 60
//   pixels, centred, its baseline 124 pixels above the bottom edge.
// - The colour of a goal: distance (1), time (2) and energy (3) have their own; any other
//   goal type, an open goal, takes the key colour.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Graphics.h"

namespace fitness {

inline constexpr double kFWSharePictureSizeInPixels = 1200;

struct FWGoalColors {
  platform::ui::UIColor light, dark, text;
};
const FWGoalColors& FWColorsForGoalType(int goalType);

// The picture's side in points on a screen of this scale.
double FWSharePictureSizeInPoints(double screenScale);
// The rectangle (points) the date caption takes in a picture of side `side` points.
platform::ui::CGRect FWShareDateCaptionRect(double date, double side, double screenScale);
std::string FWShareDateText(double date);
std::shared_ptr<platform::ui::UIImage> FWGenerateSharingPNGForWorkout(int goalType, double endDate, double screenScale);

}  // namespace fitness

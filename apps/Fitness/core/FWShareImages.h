// The square pictures a workout and an award are shared as: for a workout, the sharing
// artwork in the colour of the workout's goal with the sport, distance and time inside its ring,
// the workout's end date under it; for an
// award, its badge on black, with the date it was earned.
//
// Contract:
// - 1200 by 1200 pixels at every screen scale: 1200 / scale points drawn at the scale.
// - The date is the long date of the current locale and zone in the system font of 60
//   pixels, centred, its baseline 124 pixels above the bottom edge.
// - The colour of a goal: distance (1), time (2) and energy (3) have their own; any other
//   goal type, an open goal, takes the key colour.
// - An earned award's badge has the size and top its shape gives (circle, circle-with-hole,
//   hexagon, banner, star), scaled with the picture; another shape gets a badge of no size
//   at the top. An award not yet earned shows its large image centred, without a date.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/health/SMAchievements.h"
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
// `lines` (the sport, its distance, its time) stand centred inside the ring, the middle one
// large in the goal's text colour; empty ones are left out.
std::shared_ptr<platform::ui::UIImage> FWGenerateSharingPNGForWorkout(int goalType, double endDate, double screenScale,
                                                                      const std::vector<std::string>& lines = {});

// Badge shapes: 0 none (no or another name), 1 circle, 2 circle-with-hole, 3 hexagon, 4 banner, 5 star.
int FWBadgeShapeFromName(const std::string& name);
// The earned badge's size (points) in a picture of side `side` points.
platform::ui::CGSize FWSizeOfBadgeImageForShape(int shape, double side);
// Where the badge's top-left corner goes: centred, or at its shape's top once earned.
platform::ui::CGPoint FWOriginForBadgeImage(platform::ui::CGSize badge, double side, int shape, bool completed, double screenScale);
std::shared_ptr<platform::ui::UIImage> FWGenerateSharingPNGForAchievement(const platform::health::SMAchievement& achievement,
                                                                          double screenScale);

}  // namespace fitness

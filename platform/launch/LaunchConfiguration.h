// What a daemon's launch configuration (project_launch_events in Launch.cmake) carries for
// the daemon itself: the criteria of the background activities it declares.
//
// Contract:
// - The configuration of a bus name is "<directory>/<bus name>.json", the directory being
//   the environment's LAUNCH_EVENTS_DIR, else the build's own.
// - An activity's criteria come from the file's "activities" array, an object per
//   activity: "identifier", "interval" and "gracePeriod" (seconds, positive). Declared
//   activities repeat at their interval, at maintenance priority, on battery too.
// - A missing or unreadable file, or an activity not declared or declared with bad
//   numbers, gives none.
#pragma once

#include <optional>
#include <string>

#include "platform/launch/BackgroundActivity.h"

namespace platform::launch {

std::optional<ActivityCriteria> configuredActivityCriteria(const std::string& busName, const std::string& identifier);

}  // namespace platform::launch

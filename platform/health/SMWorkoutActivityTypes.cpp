/*
 * Holds the fixed table of workout kinds and finds an entry in it by code.
 */
#include "platform/health/SMWorkoutActivityTypes.h"

namespace platform::health {

// The table is built at the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<SMWorkoutActivityType>& SMWorkoutActivityTypes() {
  static const std::vector<SMWorkoutActivityType> types{
      {13, "Cycling", "DistanceCycling"},
      {16, "Elliptical", std::nullopt},
      {20, "Functional Strength Training", std::nullopt},
      {24, "Hiking", "DistanceWalkingRunning"},
      {35, "Rowing", std::nullopt},
      {kSMWorkoutActivityTypeRunning, "Running", "DistanceWalkingRunning"},
      {46, "Swimming", "DistanceSwimming"},
      {50, "Traditional Strength Training", std::nullopt, true},
      {52, "Walking", "DistanceWalkingRunning"},
      {57, "Yoga", std::nullopt},
      {63, "High Intensity Interval Training", std::nullopt},
      {71, "Wheelchair Run Pace", "DistanceWheelchair"},
      {kSMWorkoutActivityTypeOther, "Other", std::nullopt},
  };
  return types;
}

// Answers a copy of the entry, found by a linear search; deprecated kinds are found like the
// others, and an unlisted code gives nothing.
std::optional<SMWorkoutActivityType> SMWorkoutActivityTypeForCode(std::int64_t code) {
  for (const SMWorkoutActivityType& t : SMWorkoutActivityTypes())
    if (t.code == code) return t;
  return std::nullopt;
}

}  // namespace platform::health

// The workouts the Fitness unit tests make: a "Workout" sample of a type, indoors or out,
// from a start for some seconds, with more metadata.
#pragma once

#include <map>
#include <string>

#include "platform/health/SMHealthTypes.h"

namespace fitness::testing {

inline platform::health::SMSample workout(const std::string& type, bool indoor, double start, double seconds,
                                          std::map<std::string, std::string> more = {}) {
  platform::health::SMSample w;
  w.uuid = platform::Uuid::random();
  w.type = platform::health::kSMWorkoutType;
  w.kind = platform::health::SMSampleKind::Workout;
  w.startDate = start;
  w.endDate = start + seconds;
  w.value = seconds;
  w.metadata = std::move(more);
  w.metadata["activityType"] = type;
  w.metadata["indoor"] = indoor ? "1" : "0";
  return w;
}

}  // namespace fitness::testing
